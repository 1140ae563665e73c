// Column setup pieces shared by the import wizard, the edit-columns page and the data-setup dialog.
export * from "./dateFormats";
export * from "./typeGuess";
export * from "./options";
export * from "./aggregations";
export * from "./editableColumns";
export * from "./dependencyTooltip";
export { PlainSelect, typeOptions } from "./Select";
export { DataFormatPanel } from "./DataFormatPanel";
export { ColumnEditor } from "./ColumnEditor";
export { MissingColumnsView } from "./MissingColumns";
export { RetryDialog, type Refusal } from "./RetryDialog";
export { SetupHeading, SetupMessages, type SetupMessage } from "./SetupMessages";
