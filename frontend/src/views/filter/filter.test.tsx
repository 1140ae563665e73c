import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEffect, useState } from "react";
import { MemoryRouter } from "react-router-dom";
import { installFakeBridge } from "../../test/fakeBridge";
import { setBridge } from "../../bridge/transport";
import { Providers } from "../../frame/Root";
import { useLoading } from "../../state/Loading";
import { fakeLayout } from "../../shared/grid/testing";
import { toast } from "../../shared/toast";
import { makeCriterion } from "../../domain/criteria";
import { AdvancedFilterDialog } from "./AdvancedFilterDialog";
import { CriterionEditor, emptyDraft, summaryText, type EditorDraft } from "./CriterionEditor";

// These tests draw whole screens; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

let restore: () => void;
beforeEach(() => {
  restore = fakeLayout(600);
});
afterEach(() => {
  restore();
  setBridge(null);
  toast.clear();
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Sales", type: "Number" },
];

function backend(initial: unknown[] = [], recalculation?: () => Promise<void>) {
  let filter = initial;
  let release: () => void = () => {};
  const b = installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({ OverviewSettings: { content: "Item", aggregation: "COUNT" } }),
    GetFilter: () => filter,
    UpdateFilter: (list: unknown[]) => {
      filter = JSON.parse(JSON.stringify(list));
    },
    GetFilterPreviewDataCount: (criteria: unknown[], excluded: boolean) =>
      excluded ? criteria.length * 2 : 10 - criteria.length * 2,
    GetFilterPreviewData: (_c: unknown[], excluded: boolean, limit: number, offset: number) => ({
      columns: [COLUMNS[2], COLUMNS[0]],
      rows: excluded ? [] : [{ Item: `R${offset}`, Sales: limit }],
      row_count: excluded ? 0 : 1,
      total_row_count: 1,
    }),
    GetRawDistinctColumnValues: (col: string) => (col === "Group" ? ["a", "b"] : []),
    RecalculateAllData: recalculation ?? (() => new Promise<void>((resolve) => (release = resolve))),
  });
  return { b, release: () => release() };
}

const onClose = vi.fn();
let busy: ReturnType<typeof useLoading>;
function Host() {
  const [open, setOpen] = useState(true);
  busy = useLoading();
  const { setLoadedFile } = busy;
  useEffect(() => setLoadedFile("/p/a.tulx"), [setLoadedFile]);
  // as on the page, the dialog opens only with a project
  if (!busy.isProjectLoaded) return null;
  return (
    <AdvancedFilterDialog
      open={open}
      onClose={() => {
        onClose();
        setOpen(false);
      }}
    />
  );
}

function renderDialog() {
  onClose.mockClear();
  render(
    <MemoryRouter>
      <Providers>
        <Host />
      </Providers>
    </MemoryRouter>,
  );
}

const dialog = () => screen.getByTestId("advanced-filter-dialog");

describe("advanced filter dialog", () => {
  it("closes at once without a recalculation when nothing was saved; no criteria exclude nothing", async () => {
    const { b } = backend();
    renderDialog();
    await waitFor(() => expect(screen.getByTestId("excluded-tab")).toHaveTextContent("Excluded data (0)"));
    expect(screen.getByTestId("included-tab")).toHaveTextContent("Included data (10)");
    expect(b.callsOf("GetFilterPreviewData")[0]).toEqual([[], false, 100, 0, "", "asc", true]);
    expect(await within(dialog()).findByText("R0")).toBeInTheDocument();
    fireEvent.click(within(dialog()).getByText("Close"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(b.callsOf("RecalculateAllData")).toHaveLength(0);
  });

  it("adds a criterion, re-reads the list and recalculates once on close behind the busy overlay", async () => {
    const { b, release } = backend();
    renderDialog();
    await screen.findByTestId("filter-table");
    fireEvent.click(within(dialog()).getByText("New"));
    expect(screen.getByText("New advanced filter")).toBeInTheDocument();
    const combo = within(screen.getByTestId("filter-column")).getByRole("combobox");
    fireEvent.mouseDown(combo);
    fireEvent.change(combo, { target: { value: "Sales" } });
    fireEvent.click(await screen.findByRole("option", { name: "Sales" }));
    fireEvent.change(screen.getByTestId("number-field"), { target: { value: "5" } });
    fireEvent.blur(screen.getByTestId("number-field"));
    expect(screen.getByTestId("filter-summary").textContent).toBe(
      "Include only rows in the filter where `Sales` = {5}",
    );
    fireEvent.click(within(dialog()).getByText("Save"));
    await waitFor(() =>
      expect(b.callsOf("UpdateFilter")).toEqual([[[makeCriterion({ name: "Sales", type: "Number" }, "Equal", ["5"])]]]),
    );
    expect(await within(dialog()).findByText("{5}")).toBeInTheDocument();
    expect(b.callsOf("GetFilter")).toHaveLength(2);
    await waitFor(() => expect(screen.getByTestId("excluded-tab")).toHaveTextContent("Excluded data (2)"));

    fireEvent.click(within(dialog()).getByText("Close"));
    await waitFor(() => expect(b.callsOf("RecalculateAllData")).toHaveLength(1));
    expect(busy.isLoading).toBe(true);
    expect(busy.text).toBe("Processing data");
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => release());
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(busy.isLoading).toBe(false);
  });

  it("shows a failed recalculation after closing to the user", async () => {
    const { b } = backend([], () => Promise.reject(new Error("something went wrong while processing data")));
    renderDialog();
    await screen.findByTestId("filter-table");
    fireEvent.click(within(dialog()).getByText("New"));
    const combo = within(screen.getByTestId("filter-column")).getByRole("combobox");
    fireEvent.mouseDown(combo);
    fireEvent.change(combo, { target: { value: "Sales" } });
    fireEvent.click(await screen.findByRole("option", { name: "Sales" }));
    fireEvent.change(screen.getByTestId("number-field"), { target: { value: "5" } });
    fireEvent.blur(screen.getByTestId("number-field"));
    fireEvent.click(within(dialog()).getByText("Save"));
    await waitFor(() => expect(b.callsOf("UpdateFilter")).toHaveLength(1));
    expect(await within(dialog()).findByText("{5}")).toBeInTheDocument();
    fireEvent.click(within(dialog()).getByText("Close"));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(toast.current().at(-1)).toMatchObject({
      kind: "error",
      message: "something went wrong while processing data",
    });
    expect(busy.isLoading).toBe(false);
  });

  it("deletes the selected criterion after the confirmation; the one that becomes first is stored as AND", async () => {
    const { b } = backend([
      makeCriterion({ name: "Group", type: "Text" }, "Equal", ["a", "b"]),
      makeCriterion({ name: "Sales", type: "Number" }, "Greater", ["3"], "OR"),
    ]);
    renderDialog();
    fireEvent.click(await within(dialog()).findByText("{a, b}"));
    fireEvent.click(within(dialog()).getByText("Delete"));
    expect(await screen.findByText("Are you sure you want to delete the selected criterion?")).toBeInTheDocument();
    fireEvent.click(screen.getAllByText("Delete").at(-1)!);
    await waitFor(() => expect(b.callsOf("UpdateFilter")).toHaveLength(1));
    expect(b.callsOf("UpdateFilter")[0][0]).toEqual([
      makeCriterion({ name: "Sales", type: "Number" }, "Greater", ["3"], "AND"),
    ]);
    await waitFor(() => expect(within(dialog()).queryByText("{a, b}")).toBeNull());
  });

  it("edits the first criterion as AND without a switch, the others with one", async () => {
    const { b } = backend([
      makeCriterion({ name: "Sales", type: "Number" }, "Greater", ["3"], "OR"),
      makeCriterion({ name: "Group", type: "Text" }, "Equal", ["a"], "OR"),
    ]);
    renderDialog();
    fireEvent.click(await within(dialog()).findByText("{a}"));
    fireEvent.click(within(dialog()).getByText("Edit"));
    expect(await screen.findByText("Switch to AND")).toBeInTheDocument();
    fireEvent.click(within(dialog()).getByText("Close"));
    fireEvent.click(await within(dialog()).findByText("{3}"));
    fireEvent.click(within(dialog()).getByText("Edit"));
    // stored with OR first: opened as AND, which is a change to save
    await screen.findByTestId("criterion-editor");
    expect(screen.queryByText(/Switch to/)).toBeNull();
    expect(screen.getByTestId("filter-summary").textContent).toBe(
      "Include only rows in the filter where `Sales` > {3}",
    );
    fireEvent.click(within(dialog()).getByText("Save"));
    await waitFor(() => expect(b.callsOf("UpdateFilter")).toHaveLength(1));
    expect((b.callsOf("UpdateFilter")[0][0] as { LogicOperator: string }[]).map((c) => c.LogicOperator)).toEqual([
      "AND",
      "OR",
    ]);
  });
});

describe("a filter stored with OR on its first criterion", () => {
  it("is named in the list until a save applies the first criterion", async () => {
    const { b } = backend([
      makeCriterion({ name: "Sales", type: "Number" }, "Greater", ["3"], "OR"),
      makeCriterion({ name: "Group", type: "Text" }, "Equal", ["a"], "AND"),
    ]);
    renderDialog();
    await within(dialog()).findByText("{3}");
    expect(within(dialog()).getByTestId("or-first-notice")).toHaveTextContent(
      "The first criterion was joined with OR, so it matched every item. Saving will apply it, which can change the items that match.",
    );
    fireEvent.click(within(dialog()).getByText("{a}"));
    fireEvent.click(within(dialog()).getByText("Delete"));
    fireEvent.click((await screen.findAllByText("Delete")).at(-1)!);
    await waitFor(() => expect(b.callsOf("UpdateFilter")).toHaveLength(1));
    expect(b.callsOf("UpdateFilter")[0][0]).toEqual([
      makeCriterion({ name: "Sales", type: "Number" }, "Greater", ["3"], "AND"),
    ]);
    await waitFor(() => expect(within(dialog()).queryByText("{a}")).toBeNull());
    expect(within(dialog()).queryByTestId("or-first-notice")).toBeNull();
  });

  it("is not named when the first criterion is AND", async () => {
    backend([makeCriterion({ name: "Sales", type: "Number" }, "Greater", ["3"], "AND")]);
    renderDialog();
    await within(dialog()).findByText("{3}");
    expect(within(dialog()).queryByTestId("or-first-notice")).toBeNull();
  });
});

describe("closing the editor", () => {
  it("asks before dropping unsaved changes and goes back to the list without saving", async () => {
    const { b } = backend();
    renderDialog();
    await screen.findByTestId("filter-table");
    fireEvent.click(within(dialog()).getByText("New"));
    const combo = within(screen.getByTestId("filter-column")).getByRole("combobox");
    fireEvent.mouseDown(combo);
    fireEvent.change(combo, { target: { value: "Sales" } });
    fireEvent.click(await screen.findByRole("option", { name: "Sales" }));
    fireEvent.change(screen.getByTestId("number-field"), { target: { value: "5" } });
    fireEvent.blur(screen.getByTestId("number-field"));
    fireEvent.click(within(dialog()).getByText("Close"));
    expect(
      await screen.findByText(
        "You have unsaved changes. Are you sure you want to close without saving? All unsaved changes will be lost.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByText("Save & close")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Close without saving"));
    expect(await screen.findByText("Advanced Filters")).toBeInTheDocument();
    expect(b.callsOf("UpdateFilter")).toHaveLength(0);
    fireEvent.click(within(dialog()).getByText("Close"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(b.callsOf("RecalculateAllData")).toHaveLength(0);
  });
});

describe("criterion editor", () => {
  function Harness({ initial, seen }: { initial: EditorDraft; seen: (d: EditorDraft) => void }) {
    const [d, setD] = useState(initial);
    seen(d);
    const { setLoadedFile } = useLoading();
    useEffect(() => setLoadedFile("/p/a.tulx"), [setLoadedFile]);
    return <CriterionEditor draft={d} onChange={setD} />;
  }

  it("a text criterion moved to a number column loses its targets and a Contains compare type", async () => {
    backend();
    let last = emptyDraft;
    render(
      <MemoryRouter>
        <Providers>
          <Harness
            initial={{ logic: "AND", column: "Group", compare: "Contains", targets: ["ab"] }}
            seen={(d) => (last = d)}
          />
        </Providers>
      </MemoryRouter>,
    );
    const combo = within(await screen.findByTestId("filter-column")).getByRole("combobox");
    await waitFor(() => expect(combo).toHaveValue("Group"));
    fireEvent.click(screen.getByText("Switch to OR"));
    expect(screen.getByText("Switch to AND")).toBeInTheDocument();
    fireEvent.click(within(screen.getByTestId("filter-column")).getByLabelText("Clear"));
    fireEvent.mouseDown(combo);
    fireEvent.change(combo, { target: { value: "Sales" } });
    fireEvent.click(await screen.findByRole("option", { name: "Sales" }));
    expect(last).toEqual({ logic: "OR", column: "Sales", compare: "Equal", targets: [] });
    expect(summaryText(last)).toBe("Add rows to the filter where `Sales` = {}");
  });
});
