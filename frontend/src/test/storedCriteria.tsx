// A project whose column values arrive when the test says, and stored criteria whose
// targets those values do not hold: editors must open them as stored.

import { act, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { expect } from "vitest";
import { installFakeBridge } from "./fakeBridge";
import { useColumns } from "../state/Columns";

export const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Region", type: "Text" },
  { name: "Sales", type: "Number" },
];

export const VALUES: Record<string, string[]> = { Group: ["North", "South"], Region: ["East", "West"] };

/** The column values the data holds ("ab" and "cd" are never among them), sent when the test says. */
export function valuesBackend() {
  const waiting: (() => void)[] = [];
  const bridge = installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({}),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetDistinctColumnValues: (col: string) => new Promise((resolve) => waiting.push(() => resolve(VALUES[col]))),
  });
  /** Answers every value request asked so far, and lets the page apply the answers. */
  const answer = async (count: number) => {
    await waitFor(() => expect(waiting.length).toBe(count));
    await act(async () => {
      for (const send of waiting.splice(0)) send();
    });
  };
  return { bridge, answer };
}

// Stored criteria whose targets the column's values do not hold: each must open as stored.
export const STORED: [string, string, string[]][] = [
  ["Contains", "Contains", ["ab"]],
  ["Starts with", "StartsWith", ["ab"]],
  ["Ends with", "EndsWith", ["cd"]],
  ["Does not contain", "NotContains", ["ab"]],
  ["a typed value the data lacks", "Equal", ["North", "Typed"]],
  ["a value of a category without items", "NotEqual", ["Empty category"]],
];

/** Draws its content once the project's columns are there, so that the value requests are final. */
export function Gate({ children }: { children: ReactNode }) {
  const { columns } = useColumns();
  return columns.length > 0 ? <>{children}</> : null;
}
