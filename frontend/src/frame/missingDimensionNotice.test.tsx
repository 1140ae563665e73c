import { configure, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/transport";
import type { Categorization } from "../domain/categories";
import { installFakeBridge } from "../test/fakeBridge";
import { renderLoaded } from "../test/screen";
import { MissingDimensionNotice, missingDimensionColumns } from "./MissingDimensionNotice";

vi.setConfig({ testTimeout: 60_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 30_000 }); // bounds a hang only

afterEach(() => setBridge(null));

const dimension = {
  Column: { Name: "Sales", ColumnType: "Number" },
  LimitType: "Percentage",
  Limits: [80, 15, 5],
  NamingSchemeVariant: "_ABC",
  Priority: 0,
};
const abc = (dimensions: (typeof dimension)[]): Categorization => ({
  Name: "ABC",
  Dimensions: dimensions,
  CustomCategories: [],
  GroupColumn: "",
});

describe("missing dimension columns", () => {
  it.each([
    ["noted, and still without dimensions", { ABC: ["Total Cost"] }, abc([]), ["Total Cost"]],
    ["noted under another letter case", { abc: ["Total Cost"] }, abc([]), ["Total Cost"]],
    ["given dimensions again", { ABC: ["Total Cost"] }, abc([dimension]), []],
    ["another categorization's note", { XYZ: ["Total Cost"] }, abc([]), []],
    ["no notes", undefined, abc([]), []],
    ["nothing shown", { ABC: ["Total Cost"] }, null, []],
  ] as const)("%s", (_name, notes, categorization, want) => {
    expect(missingDimensionColumns(notes, categorization)).toEqual(want);
  });

  // What the backend reports of the noted columns, what the data's columns are now, and the
  // one sentence shown.
  it.each([
    [
      "a column the data no longer has",
      { MissingDimensionColumns: { ABC: ["Total Cost"] } },
      [],
      'Column "Total Cost" is missing from the data. Edit the categorization and give it dimensions on another column.',
    ],
    [
      "a column kept as text, under another letter case",
      { FormerDimensionColumns: { ABC: ["total cost"] } },
      [{ name: "Total Cost", type: "Text" }],
      'Column "total cost" is no longer a number column, so it is no longer a dimension of this categorization. Edit the categorization and give it dimensions on a number column.',
    ],
    [
      "a number column back in the data",
      { FormerDimensionColumns: { ABC: ["Total Cost"] } },
      [{ name: "Total Cost", type: "Number" }],
      'Column "Total Cost" is in the data but no longer a dimension of this categorization. Edit the categorization to give it dimensions on it again.',
    ],
  ])("says over the shown categorization what became of %s", async (_name, notes, columns, text) => {
    installFakeBridge({
      GetAllColumns: () => [{ name: "Item", type: "ID" }, ...columns],
      GetImportColumns: () => [{ name: "Item", type: "ID" }, ...columns],
      GetSettings: () => ({
        ActiveCategorizationSetting: "ABC",
        OverviewSettings: { content: "Item", aggregation: "COUNT" },
        ...notes,
      }),
      GetFixedSlicerCriteriaFromSession: () => [],
      GetOtherSlicerCriteriaFromSession: () => [],
      GetCategorizations: () => [abc([])],
    });
    renderLoaded("/categorizations", <MissingDimensionNotice />);
    await waitFor(() => expect(screen.getByTestId("missing-dimension-columns")).toHaveTextContent(text));
    expect(screen.getAllByText(/^Column "/)).toHaveLength(1);
  });
});
