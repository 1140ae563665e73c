// The column type guessed from a preview whose first row is the header.

import { isDateText } from "./dateFormats";

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

function removeFirst(text: string, part: string): string {
  const i = text.indexOf(part);
  return i < 0 ? text : text.slice(0, i) + text.slice(i + part.length);
}

/** A cell that may belong to a Number column: separators allowed, codes with a leading zero not. */
export function isNumberCandidate(cell: string): boolean {
  const plain = removeFirst(removeFirst(removeFirst(cell, ","), "."), " ");
  if (!NUMBER.test(plain)) return false;
  return !(cell.length > 1 && !cell.includes(".") && !cell.includes(",") && cell.startsWith("0"));
}

export function isDateCandidate(cell: string): boolean {
  return cell.length >= 6 && isDateText(cell);
}

/** "ID", "Number", "Date" or "Text" for the column at position p. */
export function guessColumnType(preview: readonly (readonly string[])[], p: number): string {
  const rows = preview.slice(1);
  if (rows.length === 0) return "Text";
  if (p === 0) {
    const values = rows.map((r) => r[p]);
    if (new Set(values).size === values.length) return "ID";
  }
  let numbers = true;
  let dates = true;
  for (const row of rows) {
    const cell = row[p];
    if (cell === undefined || cell === "") return "Text";
    if (numbers && !isNumberCandidate(cell)) numbers = false;
    if (dates && !isDateCandidate(cell)) dates = false;
    if (!numbers && !dates) return "Text";
  }
  // Dotted dates (31.12.2023) also read as numbers once a "." is dropped: separated dates win.
  if (numbers && dates && rows.every((r) => /[-./]/.test(r[p]))) return "Date";
  return numbers ? "Number" : dates ? "Date" : "Text";
}
