// The sort state of a table kept in a settings document, and what a header click does to it.

export interface SortState {
  column: string;
  direction: "asc" | "desc";
}

/** The data view's sort: without a setting no column and "asc"; any direction other than "asc" is "desc". */
export function sortState(dataView: { sort_column?: string; sort_direction?: string } | null | undefined): SortState {
  if (!dataView) return { column: "", direction: "asc" };
  const dir = dataView.sort_direction ?? "";
  return { column: dataView.sort_column ?? "", direction: dir === "" || dir === "asc" ? "asc" : "desc" };
}

/** A header click: the same column toggles the direction, another keeps it. */
export function clickSort(current: SortState, column: string): SortState {
  if (current.column === column) return { column, direction: current.direction === "asc" ? "desc" : "asc" };
  return { column, direction: current.direction };
}
