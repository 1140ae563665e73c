import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { renderLoaded } from "../../test/screen";
import { COLUMNS, Gate, VALUES } from "../../test/storedCriteria";
import { backendWhereClause } from "../../test/whereClause";
import { setBridge } from "../../bridge/transport";
import { toast } from "../../shared/toast";
import { makeCriterion, type Criterion } from "../../domain/criteria";
import type { CustomCategory } from "../../domain/categories";
import { exclusionFilter, newWizardState, type WizardState } from "../../domain/combinedWizard";
import { CustomCategoryEditor } from "./CustomCategoryEditor";
import { FiltersStep } from "./wizard/FiltersStep";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only

afterEach(() => {
  cleanup();
  toast.clear();
  setBridge(null);
});

function backend(whereClause: (criteria: Criterion[], alias: string) => string = backendWhereClause) {
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({}),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetDistinctColumnValues: (c: string) => VALUES[c] ?? [],
    GetCriteriaWhereClause: whereClause,
  });
}

const WHITE = { Red: 255, Green: 255, Blue: 255 };
const north = (logic = "AND") => makeCriterion({ name: "Group", type: "Text" }, "Equal", ["North"], logic);
const east = (logic = "AND") => makeCriterion({ name: "Region", type: "Text" }, "Equal", ["East"], logic);
const south = (logic = "AND") => makeCriterion({ name: "Group", type: "Text" }, "Equal", ["South"], logic);

/** What the editor holds now, per filter or for the one category. */
let stored: Criterion[][] = [];
const logics = (list: Criterion[]) => list.map((c) => `${c.LogicOperator} ${c.Column?.Name}=${c.Target?.join("|")}`);

function CategoryEditor({ initial }: { initial: Criterion[] }) {
  const [category, setCategory] = useState<CustomCategory>({
    Name: "Promo",
    Color: WHITE,
    Criteria: initial,
    Position: { X: 0, Y: 1 },
    IsExcludeCategory: false,
  });
  stored = [category.Criteria];
  return (
    <Gate>
      <CustomCategoryEditor
        category={category}
        saved={undefined}
        columns={COLUMNS}
        onChange={setCategory}
        onDelete={() => {}}
        onClose={() => {}}
      />
    </Gate>
  );
}

function ExclusionFilters({ initial }: { initial: Criterion[] }) {
  const [state, setState] = useState<WizardState>({
    ...newWizardState(),
    setups: [
      {
        name: "North",
        original_name: "",
        exclude_categories: [exclusionFilter("Not North", WHITE, initial), exclusionFilter("Other", WHITE, [south()])],
      },
    ],
  });
  stored = state.setups[0].exclude_categories.map((f) => f.Criteria);
  return (
    <Gate>
      <FiltersStep state={state} errors={[]} change={(f) => setState(f)} />
    </Gate>
  );
}

const EDITORS = [
  ["custom category", CategoryEditor, () => screen.getByTestId("custom-category-editor")],
  ["exclusion filter", ExclusionFilters, () => screen.getAllByTestId("exclude-filter")[0]],
] as const;

const row = (scope: HTMLElement, i: number) => within(scope).getAllByTestId("criterion-row")[i];
type Action = (scope: HTMLElement) => void;
const press =
  (i: number, label: string): Action =>
  (scope) =>
    fireEvent.click(within(row(scope, i)).getByLabelText(label));

// Each change of the list stores AND first, also from a list stored with OR first.
const CHANGES: [string, Criterion[], Action, string[]][] = [
  ["deleting the first", [north(), east("OR"), south("OR")], press(0, "Delete"), ["AND Region=East", "OR Group=South"]],
  [
    "deleting the middle of a list stored with OR first",
    [north("OR"), east(), south("OR")],
    press(1, "Delete"),
    ["AND Group=North", "OR Group=South"],
  ],
  [
    "duplicating the first of a list stored with OR first",
    [north("OR"), east("OR")],
    press(0, "Duplicate"),
    ["AND Group=North", "AND Group=North", "OR Region=East"],
  ],
  [
    "duplicating the last",
    [north(), east("OR")],
    press(1, "Duplicate"),
    ["AND Group=North", "OR Region=East", "OR Region=East"],
  ],
  [
    "switching a later row's logic in a list stored with OR first",
    [north("OR"), east()],
    (scope) => fireEvent.click(within(row(scope, 1)).getByText("Switch to OR")),
    ["AND Group=North", "OR Region=East"],
  ],
  [
    "adding a criterion to a list stored with OR first",
    [north("OR")],
    (scope) => fireEvent.click(within(scope).getByText("Add Criterion")),
    ["AND Group=North", "AND Item="],
  ],
];

describe("the first criterion of a changed list is AND", () => {
  for (const [editor, Editor, scopeOf] of EDITORS) {
    it.each(CHANGES)(`in the ${editor} rows: %s`, async (_name, initial, act, expected) => {
      backend();
      renderLoaded("/categorizations", <Editor initial={initial} />);
      await waitFor(() => expect(within(scopeOf()).getAllByTestId("criterion-row")).toHaveLength(initial.length));
      // the first row shows no logic of its own
      expect(within(row(scopeOf(), 0)).queryByText(/Switch to/)).toBeNull();
      act(scopeOf());
      await waitFor(() => expect(logics(stored[0])).toEqual(expected));
    });
  }

  it("gives every exclusion filter the criteria of one stored with OR first, AND first", async () => {
    backend();
    renderLoaded("/categorizations", <ExclusionFilters initial={[north("OR"), east("OR")]} />);
    const first = await waitFor(() => screen.getAllByTestId("exclude-filter")[0]);
    fireEvent.click(within(first).getByText("Apply criteria to all"));
    await waitFor(() =>
      expect(stored.map(logics)).toEqual([
        ["AND Group=North", "OR Region=East"],
        ["AND Group=North", "OR Region=East"],
      ]),
    );
  });
});

describe("a list stored with OR on its first criterion", () => {
  const NOTICE =
    "The first criterion was joined with OR, so it matched every item. Saving will apply it, which can change the items that match.";
  for (const [editor, Editor, scopeOf] of EDITORS) {
    it(`is held AND first from the moment the ${editor} opens, and says what saving does`, async () => {
      backend();
      renderLoaded("/categorizations", <Editor initial={[north("OR"), east("OR")]} />);
      await waitFor(() => expect(logics(stored[0])).toEqual(["AND Group=North", "OR Region=East"]));
      expect(within(scopeOf()).getByTestId("or-first-notice")).toHaveTextContent(NOTICE);
      // the word stays after further changes: they are saved with the first criterion applied
      fireEvent.click(within(row(scopeOf(), 1)).getByText("Switch to AND"));
      await waitFor(() => expect(logics(stored[0])).toEqual(["AND Group=North", "AND Region=East"]));
      expect(within(scopeOf()).getByTestId("or-first-notice")).toBeInTheDocument();
    });

    it(`says nothing in the ${editor} of a list stored with AND first`, async () => {
      backend();
      renderLoaded("/categorizations", <Editor initial={[north(), east("OR")]} />);
      await waitFor(() => expect(within(scopeOf()).getAllByTestId("criterion-row")).toHaveLength(2));
      expect(screen.queryByTestId("or-first-notice")).toBeNull();
      expect(logics(stored[0])).toEqual(["AND Group=North", "OR Region=East"]);
    });
  }

  it("is undone to the list as opened, AND first, not to the stored OR", async () => {
    backend();
    const saved: CustomCategory = {
      Name: "Promo",
      Color: WHITE,
      Criteria: [north("OR"), east("OR")],
      Position: { X: 0, Y: 1 },
      IsExcludeCategory: false,
    };
    let held: CustomCategory = saved;
    function Editor() {
      const [category, setCategory] = useState<CustomCategory>(saved);
      held = category;
      return (
        <Gate>
          <CustomCategoryEditor
            category={category}
            saved={saved}
            columns={COLUMNS}
            onChange={setCategory}
            onDelete={() => {}}
            onClose={() => {}}
          />
        </Gate>
      );
    }
    renderLoaded("/categorizations", <Editor />);
    await waitFor(() => expect(logics(held.Criteria)).toEqual(["AND Group=North", "OR Region=East"]));
    const undo = () => within(screen.getByTestId("custom-category-editor")).getByText("Undo").closest("button")!;
    expect(undo()).toBeDisabled();
    fireEvent.click(within(row(screen.getByTestId("custom-category-editor"), 1)).getByText("Switch to AND"));
    await waitFor(() => expect(undo()).toBeEnabled());
    fireEvent.click(undo());
    await waitFor(() => expect(logics(held.Criteria)).toEqual(["AND Group=North", "OR Region=East"]));
    expect(undo()).toBeDisabled();
  });
});

describe("the condition a category or filter shows", () => {
  const CLAUSES: [string, Criterion[], string][] = [
    ["one criterion", [north()], "(`Group` LIKE 'North')"],
    ["two criteria", [north(), east("OR")], "((`Group` LIKE 'North') OR `Region` LIKE 'East')"],
    [
      "a run of one operator",
      [north(), east(), south("OR")],
      "((`Group` LIKE 'North' AND `Region` LIKE 'East') OR `Group` LIKE 'South')",
    ],
    [
      "several targets",
      [makeCriterion({ name: "Group", type: "Text" }, "NotEqual", ["North", "South"])],
      "(`Group` NOT IN ('North', 'South'))",
    ],
  ];

  it.each(CLAUSES)("of a custom category with %s is copied without 1=1 and the alias", async (_n, criteria, want) => {
    backend();
    const writeText = vi.fn((_text: string) => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      renderLoaded("/categorizations", <CategoryEditor initial={criteria} />);
      await screen.findByTestId("custom-category-editor");
      // the copy takes the clause once it has arrived
      await waitFor(() => {
        fireEvent.click(screen.getByText("SQL"));
        expect(writeText).toHaveBeenLastCalledWith(want);
      });
      await waitFor(() => expect(toast.current().map((t) => t.message)).toContain("Copied to clipboard"));
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  it.each(CLAUSES)("of an exclusion filter with %s is shown without 1=1 and the alias", async (_n, criteria, want) => {
    backend();
    renderLoaded("/categorizations", <ExclusionFilters initial={criteria} />);
    await waitFor(() =>
      expect(screen.getAllByTestId("filter-preview")[0].textContent).toBe(
        `This Pre Categorization will exclude items where ${want}`,
      ),
    );
  });
});

describe("a condition the backend cannot build", () => {
  const REFUSAL = "too many changes between AND and OR in the criteria: 51, at most 50 can be combined in one query";
  const refuse = () => {
    throw new Error(REFUSAL);
  };

  it("is told in the custom category's SQL preview, which then copies nothing", async () => {
    backend(refuse);
    renderLoaded("/categorizations", <CategoryEditor initial={[north(), east("OR")]} />);
    await screen.findByTestId("custom-category-editor");
    const sql = screen.getByText("SQL").closest("button")!;
    await waitFor(() => expect(sql).toBeDisabled());
    fireEvent.mouseOver(sql.parentElement!);
    expect((await screen.findByTestId("where-error")).textContent).toBe(
      `The SQL WHERE clause cannot be built: ${REFUSAL}`,
    );
  });

  it("is told in place of an exclusion filter's condition", async () => {
    backend(refuse);
    renderLoaded("/categorizations", <ExclusionFilters initial={[north(), east("OR")]} />);
    await waitFor(() => expect(screen.getAllByTestId("filter-preview")[0].textContent).toBe(REFUSAL));
  });

  it("is not told while a criterion still has no value", async () => {
    const bridge = backend(refuse);
    renderLoaded(
      "/categorizations",
      <CategoryEditor initial={[north(), makeCriterion({ name: "Group", type: "Text" }, "Equal", [])]} />,
    );
    await screen.findByTestId("custom-category-editor");
    await waitFor(() => expect(bridge.callsOf("GetCriteriaWhereClause").length).toBeGreaterThan(0));
    await act(async () => {}); // the refusal has been answered
    const sql = screen.getByText("SQL").closest("button")!;
    expect(sql).toBeEnabled();
    fireEvent.mouseOver(sql.parentElement!);
    expect(await screen.findByText("Generated SQL WHERE clause for this category:")).toBeInTheDocument();
    expect(screen.queryByTestId("where-error")).toBeNull();
  });
});
