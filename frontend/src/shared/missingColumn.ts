// A view whose column a data update dropped keeps naming it: it says so instead of failing.

/** Whether a view's column is gone from the data's columns (letter case ignored); nothing is gone before they are known. */
export function isMissingColumn(name: string, columns: readonly { name: string }[]): boolean {
  if (name === "" || columns.length === 0) return false;
  const lower = name.toLowerCase();
  return !columns.some((c) => c.name.toLowerCase() === lower);
}

/** What a view says about its missing column, and what to do. */
export function missingColumnText(name: string, remedy: string): string {
  return `Column "${name}" is missing from the data. ${remedy}`;
}
