import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useEffect, useState } from "react";
import { installFakeBridge } from "../../test/fakeBridge";
import { setBridge } from "../../bridge/transport";
import { ConfiguratorModeProvider } from "../../state/ConfiguratorMode";
import { LoadingProvider } from "../../state/Loading";
import { EditModeProvider, useEditMode } from "../../state/EditMode";
import { FixedSlicerSelect } from "./FixedSlicerSelect";

afterEach(() => setBridge(null));

let setEdit: (v: boolean) => Promise<void> = async () => {};
function Harness({ onChange }: { onChange: (v: string[]) => void }) {
  const [value, setValue] = useState<string[]>(["b"]);
  const edit = useEditMode();
  useEffect(() => {
    setEdit = edit.setEditMode;
  });
  return (
    <FixedSlicerSelect
      column="Group"
      value={value}
      onChange={(v) => {
        setValue(v);
        onChange(v);
      }}
    />
  );
}

function renderSelect(onChange = vi.fn()) {
  render(
    <ConfiguratorModeProvider>
      <LoadingProvider>
        <EditModeProvider>
          <Harness onChange={onChange} />
        </EditModeProvider>
      </LoadingProvider>
    </ConfiguratorModeProvider>,
  );
  return onChange;
}

describe("fixed slicer select", () => {
  it("lists the column's values sorted by label, the empty value as No value, filtered loosely", async () => {
    const bridge = installFakeBridge({ GetDistinctColumnValues: () => ["c", "", "a", "b"] });
    const onChange = renderSelect();
    expect(bridge.callsOf("GetDistinctColumnValues")).toEqual([["Group"]]);
    const input = screen.getByRole("combobox");
    await waitFor(() => expect(screen.getByText("b")).toBeInTheDocument());
    fireEvent.mouseDown(input);
    const options = await screen.findAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["a", "b", "c", "No value"]);
    await userEvent.type(screen.getByRole("combobox"), "nv");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["No value"]);
    fireEvent.click(screen.getByText("No value"));
    expect(onChange).toHaveBeenLastCalledWith(["b", ""]);
  });

  it("shows no values and accepts no change in edit mode", async () => {
    installFakeBridge({ GetDistinctColumnValues: () => ["a", "b"] });
    renderSelect();
    await waitFor(() => expect(screen.getByText("b")).toBeInTheDocument());
    await act(() => setEdit(true));
    expect(screen.queryByText("b")).toBeNull();
    expect(screen.getByRole("combobox")).toBeDisabled();
  });
});
