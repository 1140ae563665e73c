// Pure helpers of the edit-columns page: the options it starts from, the columns and renames it
// saves, its messages, and the preview rows as text.

import type { app, dataimport, legacy } from "../../bridge/records";
import { isAdded, type EditableColumn } from "../columns/editableColumns";
import type { SetupMessage } from "../columns/SetupMessages";
import { initialImportSettings } from "../../domain/importOptions";

/** The import options of the project as stored, with the given import columns. */
export function storedOptions(
  settings: app.ProjectSettings,
  columns: readonly legacy.XmlColumn[],
): dataimport.ImportSettings {
  const base = initialImportSettings(
    settings.ImportedFilename ?? "",
    settings.ImportedFileModifiedDateTime ?? "",
    "edit",
    settings,
  );
  return {
    ...base,
    file_type: settings.ImportFileType ?? "",
    sheet_name: settings.ImportSheetName ?? "",
    import_columns: [...columns],
  };
}

const newName = (c: EditableColumn) => (c.name.trim() === "" ? (c.loadedName ?? "") : c.name.trim());

/** The columns to save: every column not removed, under its new name, with its type. */
export function savedColumns(columns: readonly EditableColumn[]): legacy.XmlColumn[] {
  return columns.filter((c) => !c.removed).map((c) => ({ Name: newName(c), ColumnType: c.type }));
}

/** Old name to new name for the loaded columns whose trimmed name changed. */
export function renameMap(columns: readonly EditableColumn[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const c of columns) {
    if (isAdded(c) || c.removed || c.loadedName === null) continue;
    const name = c.name.trim();
    if (name !== "" && name !== c.loadedName) out[c.loadedName] = name;
  }
  return out;
}

/** Loaded columns the save takes away: the removed ones and the used ones whose type changed. */
export function removedColumns(columns: readonly EditableColumn[], missing: readonly string[]): string[] {
  const out = new Set<string>(missing);
  for (const c of columns) if (c.removed && c.loadedName !== null) out.add(c.loadedName);
  return [...out];
}

/** True when the columns to save equal the loaded ones: names, types and order. */
export function unchanged(loaded: readonly legacy.XmlColumn[], columns: readonly EditableColumn[]): boolean {
  const now = savedColumns(columns);
  return (
    now.length === loaded.length &&
    now.every((c, i) => c.Name === loaded[i]?.Name && c.ColumnType === loaded[i]?.ColumnType)
  );
}

/** The page's messages; every one but the note on several ID columns blocks saving. */
export function pageMessages(columns: readonly EditableColumn[]): SetupMessage[] {
  const kept = columns.filter((c) => !c.removed);
  const ids = kept.filter((c) => c.type === "ID").map(newName);
  const out: SetupMessage[] = [];
  if (ids.length === 0) out.push({ text: "Data must have at least one ID column.", error: true });
  if (!kept.some((c) => c.type === "Number")) {
    out.push({ text: "Data must have at least one number column.", error: true });
  }
  if (ids.length > 1) {
    out.push({
      text: `Multiple ID columns will have their values combined in a new column: "${ids.join("_")}".`,
      error: false,
    });
  }
  const names = kept.map((c) => c.name.trim().toLowerCase()).filter((n) => n !== "");
  if (new Set(names).size !== names.length) {
    out.push({ text: "Two or more columns share the same name. Column names must be unique.", error: true });
  }
  if (kept.some((c) => c.name.trim() === "")) out.push({ text: "Column names cannot be empty.", error: true });
  return out;
}

export const blocks = (messages: readonly SetupMessage[]) => messages.some((m) => m.error);

/** A cell of the raw-data preview as text; missing values are empty. */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

/** The preview rows in the order of the header. */
export function previewRows(holder: app.DataHolder | null, header: readonly string[]): string[][] {
  return (holder?.rows ?? []).map((row) => header.map((name) => cellText((row ?? {})[name])));
}
