// Pure helpers of the import wizard.

import type { dataimport, legacy } from "../../bridge/records";
import { guessColumnType } from "../columns/typeGuess";
import { commonDateFormat, readsAsDate } from "../columns/dateFormats";
import { DELIMITERS } from "../columns/options";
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

/**
 * The date format that reads every preview cell of the columns a guess just typed Date; null when
 * the guess typed none, when a Date column was there before (its format is in use), or when no
 * format reads them all.
 */
export function guessedDateFormat(
  before: TypeMap,
  after: TypeMap,
  preview: readonly (readonly string[])[],
): string | null {
  if (before.some(([, t]) => t === "Date")) return null;
  return commonDateFormat(dateCells(after, preview));
}

/**
 * The date format once a column was typed Date by hand, as a guess would have chosen it: null
 * while the current format reads every preview date of the Date columns (or no format reads
 * them all), else the first format that does.
 */
export function typedDateFormat(
  types: TypeMap,
  preview: readonly (readonly string[])[],
  current: string,
): string | null {
  const cells = dateCells(types, preview);
  if (cells.every((c) => readsAsDate(c, current))) return null;
  return commonDateFormat(cells);
}

/**
 * The decimal mark a number text shows: the later of the two marks when it holds both; a lone
 * mark followed by one, two or more than three digits; the other mark when one mark repeats
 * (groups of thousands). Null when the text does not tell, as a lone mark before three digits
 * may be either.
 */
export function decimalMarkOf(cell: string): "," | "." | null {
  const comma = cell.lastIndexOf(",");
  const point = cell.lastIndexOf(".");
  if (comma >= 0 && point >= 0) return comma > point ? "," : ".";
  const at = Math.max(comma, point);
  if (at < 0) return null;
  const mark = cell[at] === "," ? "," : ".";
  if (cell.indexOf(mark) !== at) return mark === "," ? "." : ",";
  const digits = /^\d*/.exec(cell.slice(at + 1))![0].length;
  return digits === 0 || digits === 3 ? null : mark;
}

/**
 * The decimal and thousand separators the preview values of the Number columns show, as most of
 * the values that tell; null when none tells, or as many tell one way as the other.
 */
export function proposedSeparators(
  types: TypeMap,
  preview: readonly (readonly string[])[],
): { decimal_separator: string; thousand_separator: string } | null {
  const header = preview[0] ?? [];
  let commas = 0;
  let points = 0;
  for (const [name, type] of types) {
    const p = header.indexOf(name);
    if (type !== "Number" || p < 0) continue;
    for (const row of preview.slice(1)) {
      const mark = decimalMarkOf((row[p] ?? "").trim());
      if (mark === ",") commas++;
      else if (mark === ".") points++;
    }
  }
  if (commas === points) return null;
  return commas > points
    ? { decimal_separator: ",", thousand_separator: "." }
    : { decimal_separator: ".", thousand_separator: "," };
}

/** The non-empty preview cells of the columns typed Date (an empty cell takes no format). */
function dateCells(types: TypeMap, preview: readonly (readonly string[])[]): string[] {
  const header = preview[0] ?? [];
  return types
    .filter(([, t]) => t === "Date")
    .flatMap(([name]) => {
      const p = header.indexOf(name);
      return p < 0 ? [] : preview.slice(1).map((r) => r[p] ?? "");
    })
    .filter((c) => c !== "");
}

/** The encoding whose byte-order mark begins a header read as Windows-1252, or null. */
export function encodingFromMark(firstName: string | undefined): string | null {
  if (firstName === undefined) return null;
  if (firstName.startsWith("\u00ef\u00bb\u00bf")) return "UTF-8 BOM";
  if (firstName.startsWith("\u00ff\u00fe")) return "UTF-16 LE BOM";
  return null;
}

/** The number of fields of one line split at the delimiter; quoted parts keep theirs. */
export function fieldCount(line: string, delimiter: string): number {
  let count = 1;
  let quoted = false;
  for (const ch of line) {
    if (ch === '"') quoted = !quoted;
    else if (ch === delimiter && !quoted) count++;
  }
  return count;
}

/**
 * The offered delimiter (other than the one in use) that splits the header and the first rows
 * of a one-column preview into the same number of columns, more than one; null when none does.
 */
export function delimiterOfLines(lines: readonly string[], inUse: string): string | null {
  const sample = lines.slice(0, 6);
  if (sample.length === 0) return null;
  for (const { value } of DELIMITERS) {
    if (value === inUse) continue;
    const n = fieldCount(sample[0], value);
    if (n > 1 && sample.every((l) => fieldCount(l, value) === n)) return value;
  }
  return null;
}

type Table = string[][];
type ReadCsv = (delimiter: string, encoding: string) => Promise<Table>;

/**
 * The first guess of a delimited file's encoding and delimiter: the encoding of a byte-order mark
 * when the file begins with one; another offered delimiter when the one in use yields one column
 * (or cannot read the file) and the other splits the header and the first rows alike. The
 * preview comes along when it was read with the guessed choices.
 */
export async function guessCsvFormat(
  read: ReadCsv,
  delimiter: string,
  encoding: string,
): Promise<{ field_delimiter: string; encoding: string; preview?: Table }> {
  const attempt = (d: string, e: string) =>
    read(d, e).then(
      (t) => t,
      () => null,
    );
  // Windows-1252 maps every byte, so a mark shows as its own characters in the first name.
  const markOf = async (d: string, known?: Table | null) =>
    encodingFromMark((known !== undefined ? known : await attempt(d, "Windows-1252"))?.[0]?.[0]);
  let enc = encoding;
  let first = await attempt(delimiter, enc);
  const mark = await markOf(delimiter, enc === "Windows-1252" ? first : undefined);
  if (mark && mark !== enc) {
    enc = mark;
    first = await attempt(delimiter, enc);
  }
  if (first && (first[0]?.length ?? 0) > 1) return { field_delimiter: delimiter, encoding: enc, preview: first };
  if (first) {
    const lines = first.map((r) => r[0] ?? "");
    const other = delimiterOfLines(lines, delimiter);
    return { field_delimiter: other ?? delimiter, encoding: enc };
  }
  // The delimiter in use cannot read the file (quotes around the other delimiter): take the
  // first other one that reads it into more than one column.
  for (const { value } of DELIMITERS) {
    if (value === delimiter) continue;
    const otherMark = mark ?? (await markOf(value));
    const table = await attempt(value, otherMark ?? enc);
    if (table && (table[0]?.length ?? 0) > 1)
      return { field_delimiter: value, encoding: otherMark ?? enc, preview: table };
  }
  return { field_delimiter: delimiter, encoding: enc };
}
