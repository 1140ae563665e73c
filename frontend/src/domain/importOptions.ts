import type { app, dataimport } from "../bridge/records";
import { fileName, fileType } from "../format/format";
import type { NumberFormat } from "../format/localNumbers";

/** How a wizard starts: a new project, a change of data file, or the data setup of the loaded project. */
export type ImportKind = "new" | "change" | "edit";

const text = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);

/** The import options a wizard starts from: defaults for a new project, the project's own otherwise. */
export function initialImportSettings(
  path: string,
  time: string,
  kind: ImportKind,
  settings: app.ProjectSettings | null,
): dataimport.ImportSettings {
  const s: Partial<app.ProjectSettings> = kind === "new" || settings === null ? {} : settings;
  const type = fileType(path);
  return {
    filename: fileName(path),
    file_modified_date_time: time,
    import_columns: [],
    date_format: text(s.ImportDateFormat, "dd-mm-yyyy"),
    decimal_separator: text(s.ImportDecimalSeparator, "."),
    encoding: text(s.ImportEncoding, "Windows-1252"),
    file_type: type,
    sheet_name: type === "CSV" ? "" : text(s.ImportSheetName, ""),
    text_qualifier: text(s.ImportTextQualifier, '"'),
    thousand_separator: text(s.ImportThousandSeparator, ","),
    field_delimiter: text(s.ImportFieldDelimiter, ";"),
  };
}

/** The decimal mark and thousands separator of the project's numbers, as its imports read them. */
export function projectNumberFormat(settings: Partial<app.ProjectSettings> | null | undefined): NumberFormat {
  return {
    decimal: text(settings?.ImportDecimalSeparator, "."),
    thousands: text(settings?.ImportThousandSeparator, ","),
  };
}
