import { screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { makeCriterion } from "../../domain/criteria";
import { Gate, STORED, valuesBackend as backend } from "../../test/storedCriteria";
import { SlicerEditor } from "./SlicerEditor";

afterEach(() => setBridge(null));

describe("the slicer dialog on a stored criterion", () => {
  it.each(STORED)("the slicer dialog opens a criterion with %s as stored", async (_kind, compare, targets) => {
    const { answer } = backend();
    const stored = makeCriterion({ name: "Group", type: "Text" }, compare, targets);
    renderLoaded(
      "/data",
      <Gate>
        <SlicerEditor target={{ kind: "criterion", index: 0, criterion: stored }} onClose={() => undefined} />
      </Gate>,
    );
    await answer(1);
    expect(screen.getByTestId("slicer-summary").textContent).toContain(`{${targets.join(", ")}}`);
  });
});
