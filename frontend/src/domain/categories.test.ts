import { describe, expect, it } from "vitest";
import { abcNames, categoryGrid, gridOrder, orderByGrid, schemeNames } from "./categories";

describe("category grid", () => {
  it("names categories by their schemes and places custom categories at their positions", () => {
    expect(schemeNames("_XYZ", 3)).toEqual(["X", "Y", "Z"]);
    expect(schemeNames("_XYZ", 4)).toEqual(["R", "S", "T", "U"]);
    expect(schemeNames("_ABC", 12)).toHaveLength(9);
    expect(schemeNames("_??", 2)).toEqual([]);
    const dim = (variant: string, n: number) => ({
      Column: { Name: "Sales", ColumnType: "Number" },
      LimitType: "Percentage",
      Limits: Array(n).fill(1),
      NamingSchemeVariant: variant,
      Priority: 0,
    });
    expect(abcNames([dim("_ABC", 2), dim("_123", 3)]).map((n) => n.name)).toEqual(["A1", "A2", "A3", "B1", "B2", "B3"]);
    const { cells, rows } = categoryGrid({
      Name: "ABC",
      Dimensions: [dim("_ABC", 3)],
      CustomCategories: [
        {
          Name: "Dead",
          Color: { Red: 1, Green: 2, Blue: 3 },
          Criteria: [],
          Position: { X: 1, Y: 4 },
          IsExcludeCategory: false,
        },
      ],
      GroupColumn: "",
    });
    expect(cells.map((c) => [c.name, c.x, c.y])).toEqual([
      ["A", 0, 0],
      ["B", 1, 0],
      ["C", 2, 0],
      ["Dead", 1, 4],
    ]);
    expect(cells[0].color).toEqual({ Red: 165, Green: 226, Blue: 163 });
    expect(rows).toBe(5);
    // other views order values by the grid, values outside it first
    expect(orderByGrid(["", "C", "Dead", "A"], gridOrder(cells))).toEqual(["", "A", "C", "Dead"]);
  });
});
