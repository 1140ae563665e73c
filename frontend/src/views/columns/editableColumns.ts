// The state of the column editor: the loaded columns with their edits, and what follows from it.

export interface EditableColumn {
  /** Stable key of the row. */
  key: string;
  /** The loaded name and type; null for a column added in the editor. */
  loadedName: string | null;
  loadedType: string;
  name: string;
  type: string;
  removed: boolean;
}

export const MAX_COLUMN_NAME = 64;

export function fromColumns(columns: readonly { name: string; type: string }[]): EditableColumn[] {
  return columns.map((c, i) => ({
    key: `c${i}`,
    loadedName: c.name,
    loadedType: c.type,
    name: c.name,
    type: c.type,
    removed: false,
  }));
}

export const isAdded = (c: EditableColumn) => c.loadedName === null;
export const isChanged = (c: EditableColumn) => !isAdded(c) && (c.name !== c.loadedName || c.type !== c.loadedType);

/** The edit of a name field, or null when it must be ignored (brackets, too long). */
export function acceptName(text: string): string | null {
  if (text.includes("[") || text.includes("]")) return null;
  return text.length > MAX_COLUMN_NAME ? text.slice(0, MAX_COLUMN_NAME) : text;
}

const norm = (s: string) => s.trim().toLowerCase();

/** Lower-case names that more than one listed (not removed) column carries. */
export function duplicateNames(columns: readonly EditableColumn[]): Set<string> {
  const seen = new Map<string, number>();
  for (const c of columns) if (!c.removed) seen.set(norm(c.name), (seen.get(norm(c.name)) ?? 0) + 1);
  return new Set([...seen].filter(([, n]) => n > 1).map(([name]) => name));
}

export function isDuplicate(c: EditableColumn, dups: Set<string>): boolean {
  return !c.removed && dups.has(norm(c.name));
}

/** "New Column", else "New Column 1", "New Column 2", ...: the first not used by a current or new name. */
export function newColumnName(columns: readonly EditableColumn[]): string {
  const used = new Set<string>();
  for (const c of columns) {
    used.add(c.name.toLowerCase());
    if (c.loadedName !== null) used.add(c.loadedName.toLowerCase());
  }
  if (!used.has("new column")) return "New Column";
  for (let i = 1; ; i++) if (!used.has(`new column ${i}`)) return `New Column ${i}`;
}

/**
 * Loaded columns the model uses that the edits take away: removed ones and those whose type changed.
 * `isUsed` answers whether a categorization or calculated column uses a column name.
 */
export function missingColumns(columns: readonly EditableColumn[], isUsed: (name: string) => boolean): string[] {
  return columns
    .filter((c) => c.loadedName !== null && isUsed(c.loadedName) && (c.removed || c.type !== c.loadedType))
    .map((c) => c.loadedName as string);
}

/** Removes a column: an added one disappears, a loaded one is marked. */
export function removeColumn(columns: readonly EditableColumn[], key: string): EditableColumn[] {
  const c = columns.find((x) => x.key === key);
  if (!c) return [...columns];
  if (isAdded(c)) return columns.filter((x) => x.key !== key);
  return columns.map((x) => (x.key === key ? { ...x, removed: true } : x));
}

export function updateColumn(
  columns: readonly EditableColumn[],
  key: string,
  change: Partial<Pick<EditableColumn, "name" | "type" | "removed">>,
): EditableColumn[] {
  return columns.map((x) => (x.key === key ? { ...x, ...change } : x));
}

export function undoChanges(columns: readonly EditableColumn[], key: string): EditableColumn[] {
  return columns.map((x) =>
    x.key === key && x.loadedName !== null ? { ...x, name: x.loadedName, type: x.loadedType } : x,
  );
}

let addedCount = 0;

export function addColumn(columns: readonly EditableColumn[]): { columns: EditableColumn[]; key: string } {
  const key = `n${++addedCount}`;
  const name = newColumnName(columns);
  return {
    columns: [...columns, { key, loadedName: null, loadedType: "Text", name, type: "Text", removed: false }],
    key,
  };
}

/** The first non-empty value of a column in the data rows; a Date cut to 10 characters. */
export function exampleValue(rows: readonly (readonly string[])[], index: number, type: string): string {
  for (const row of rows) {
    const v = row[index];
    if (v !== undefined && v !== "") return type === "Date" ? v.slice(0, 10) : v;
  }
  return "";
}
