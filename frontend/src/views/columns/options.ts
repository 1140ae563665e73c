// The value lists of the column setup screens.

import type { SelectOption } from "../../shared/components/SearchSelect";

export const DELIMITERS: SelectOption[] = [
  { label: "Comma", value: "," },
  { label: "Semicolon", value: ";" },
  { label: "Tab", value: "\t" },
];

export const ENCODINGS: SelectOption[] = ["UTF-8", "UTF-8 BOM", "UTF-16 LE BOM", "Windows-1252"].map((e) => ({
  label: e,
  value: e,
}));

export const SEPARATORS: SelectOption[] = [
  { label: "Comma ,", value: "," },
  { label: "Period .", value: "." },
];

export const TEXT_QUALIFIERS: SelectOption[] = [
  { label: 'Double quote "', value: '"' },
  { label: "Single quote '", value: "'" },
];

/** The column types the import screens offer. */
export const IMPORT_TYPES = ["ID", "Number", "Text", "Date"] as const;

const TEXT_AGGREGATIONS: SelectOption[] = [
  { label: "FIRST", value: "FIRST" },
  { label: "LAST", value: "LAST" },
  { label: "CONCAT", value: "GROUP_CONCAT" },
  { label: "COUNT", value: "COUNT" },
];

/** The aggregation functions offered for a column type; the first is the default. */
export function aggregationChoices(type: string): SelectOption[] {
  switch (type) {
    case "Text":
    case "ID":
    case "NewABC":
    case "OldABC":
      return TEXT_AGGREGATIONS;
    case "Number":
      return [
        { label: "SUM", value: "SUM" },
        { label: "AVG", value: "AVG" },
        { label: "MAX", value: "MAX" },
        { label: "MIN", value: "MIN" },
        { label: "COUNT", value: "COUNT" },
      ];
    // A counted column would no longer hold dates: the backend takes only MAX and MIN.
    case "Date":
      return [
        { label: "MAX", value: "MAX" },
        { label: "MIN", value: "MIN" },
      ];
    default:
      return TEXT_AGGREGATIONS.slice(0, 2);
  }
}

/** The other separator of the pair "," and ".". */
export function otherSeparator(sep: string): string {
  return sep === "," ? "." : ",";
}
