// Pure helpers of the import wizard.

import type { dataimport, legacy } from "../../bridge/records";
import { guessColumnType } from "../columns/typeGuess";
import type { SetupMessage } from "../columns/SetupMessages";

/** Column name to type, in the order the names first received a type. */
export type TypeMap = ReadonlyArray<readonly [string, string]>;

/** Adds a guessed type for every header name that has none yet. */
export function withGuessedTypes(types: TypeMap, preview: readonly (readonly string[])[]): TypeMap {
  const header = preview[0] ?? [];
  const known = new Set(types.map(([n]) => n));
  const added: [string, string][] = [];
  header.forEach((name, p) => {
    if (known.has(name)) return;
    known.add(name);
    added.push([name, guessColumnType(preview, p)]);
  });
  return added.length === 0 ? types : [...types, ...added];
}

export function setType(types: TypeMap, name: string, type: string): TypeMap {
  return types.some(([n]) => n === name)
    ? types.map(([n, t]) => [n, n === name ? type : t] as const)
    : [...types, [name, type] as const];
}

/** The import columns: typed names that occur in the header, in typing order. */
export function importColumns(types: TypeMap, header: readonly string[]): legacy.XmlColumn[] {
  const inHeader = new Set(header);
  return types.filter(([n]) => inHeader.has(n)).map(([Name, ColumnType]) => ({ Name, ColumnType }));
}


/** The messages of the column stage; `blocking` is true while saving is not allowed. */
export function stageMessages(
  columns: readonly legacy.XmlColumn[],
  hasRows: boolean,
): { messages: SetupMessage[]; blocking: boolean } {
  const ids = columns.filter((c) => c.ColumnType === "ID").map((c) => c.Name);
  const numbers = columns.some((c) => c.ColumnType === "Number");
  const messages: SetupMessage[] = [];
  if (!hasRows) {
    messages.push({
      text: "The file contains no data rows. Only the columns will be imported, so the column types must be selected manually.",
      error: false,
    });
  }
  if (ids.length === 0) messages.push({ text: "Data must have at least one ID column.", error: true });
  if (!numbers) messages.push({ text: "Data must have at least one number column.", error: true });
  if (ids.length > 1) {
    messages.push({
      text: `Multiple ID columns will have their values combined in a new column: "${ids.join("_")}".`,
      error: false,
    });
  }
  return { messages, blocking: ids.length === 0 || !numbers };
}

export function withColumns(
  options: dataimport.ImportSettings,
  columns: legacy.XmlColumn[],
): dataimport.ImportSettings {
  return { ...options, import_columns: columns };
}
