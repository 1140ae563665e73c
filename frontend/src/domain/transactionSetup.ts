// The column setup of the stock graph, the graph filter editor's rules and the transaction columns dialog.

import type { app, data, legacy, settings } from "../bridge/records";
import { compareLabel } from "../format/format";
import { fitCompare, fitTargets, criterionEquals, hasUnreadableNumber, targetsText } from "./criteria";

export type E2ESettings = settings.E2ETransactionSettings;
export type ColumnWithType = data.ColumnWithType;

export type SetupSource = "state" | "reference" | "procurement" | "sale";

export interface SetupField {
  label: string;
  field: keyof E2ESettings;
  source: SetupSource;
  info: string;
  /** Names picked automatically when the field is empty (ignoring case); the reference takes the ID column's name. */
  names: string[];
  optional?: boolean;
}

const QUANTITY_NAMES = ["quantity", "qty", "amount", "antal", "mængde"];
const DATE_NAMES = ["date", "datum", "dato", "tidspunkt", "bogføringsdato", "posting date"];

export const MASTER_FIELDS: SetupField[] = [
  {
    label: "Inventory Units",
    field: "master_data_units_column",
    source: "state",
    info: "Column in master data that specifies the current amount of the item in stock",
    names: ["inventory units", "stock", "lagerbeholdning", "beholdning"],
  },
  {
    label: "Reorder Point",
    field: "master_data_reorder_column",
    source: "state",
    info: "Column in master data that specifies the reorder point of the item",
    names: ["reorder point", "rop", "genbestillingspunkt", "bestillingspunkt"],
  },
  {
    label: "Reorder Quantity",
    field: "master_data_roq_column",
    source: "state",
    info: "Column in master data that specifies the optimal reorder quantity of the item",
    names: ["reorder quantity", "roq", "ordrestørrelse"],
  },
  {
    label: "Lead Time",
    field: "master_data_lead_time_column",
    source: "state",
    info: "Column in master data that specifies the lead time of the item",
    names: ["lead time", "leveringstid"],
  },
  {
    label: "Safety Stock",
    field: "master_data_safety_column",
    source: "state",
    info: "Column in master data that specifies the safety stock level of the item",
    names: [],
    optional: true,
  },
  {
    label: "Max Stock",
    field: "master_data_max_column",
    source: "state",
    info: "Column in master data that specifies the maximum stock level of the item",
    names: [],
    optional: true,
  },
];

export const REFERENCE_FIELD: SetupField = {
  label: "Reference ID",
  field: "reference_id_column",
  source: "reference",
  info: "Column identifying the item (matches the ID column in master data)",
  names: [],
};

export const PROCUREMENT_FIELDS: SetupField[] = [
  {
    label: "Quantity",
    field: "procurement_units_column",
    source: "procurement",
    info: "Column containing the procurement quantity",
    names: QUANTITY_NAMES,
  },
  {
    label: "Date",
    field: "procurement_date_column",
    source: "procurement",
    info: "Column containing the procurement date",
    names: DATE_NAMES,
  },
];

export const SALE_FIELDS: SetupField[] = [
  {
    label: "Quantity",
    field: "sale_units_column",
    source: "sale",
    info: "Column containing the sale quantity",
    names: QUANTITY_NAMES,
  },
  {
    label: "Date",
    field: "sale_date_column",
    source: "sale",
    info: "Column containing the sale date",
    names: DATE_NAMES,
  },
];

const filled = (v: unknown) => typeof v === "string" && v !== "";

/** The graph needs the item reference, the procurement quantity and date, and the stock column. */
export function isSetupComplete(s: Partial<E2ESettings> | null | undefined): boolean {
  return (
    !!s &&
    filled(s.reference_id_column) &&
    filled(s.procurement_units_column) &&
    filled(s.procurement_date_column) &&
    filled(s.master_data_units_column)
  );
}

export const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);

/** The first option (in option order) whose name is one of the names, ignoring case; null for none. */
export function autoPick(options: { name: string }[], names: string[]): string | null {
  const wanted = new Set(names.map((n) => n.toLowerCase()));
  return options.find((o) => wanted.has(o.name.toLowerCase()))?.name ?? null;
}

/** Procurement columns first, then the sale columns whose names are new. */
export function drilldownUnion(byTable: app.LumexColumnsByTable | null | undefined): ColumnWithType[] {
  const out: ColumnWithType[] = [...(byTable?.procurement_columns ?? [])];
  const seen = new Set(out.map((c) => c.name));
  for (const c of byTable?.sale_columns ?? []) {
    if (!seen.has(c.name)) {
      seen.add(c.name);
      out.push(c);
    }
  }
  return out;
}

/** A drill-down column type as a criterion column type. */
export function filterColumnType(type: string): "Number" | "Date" | "Text" {
  const t = (type ?? "").toLowerCase();
  return t === "number" ? "Number" : t === "date" ? "Date" : "Text";
}

export interface FilterDraft {
  column: legacy.XmlColumn | null;
  compare: string;
  targets: string[];
}

/** A new column keeps the targets and the compare type where the new type allows them. */
export function changeFilterColumn(draft: FilterDraft, column: legacy.XmlColumn): FilterDraft {
  const type = column.ColumnType;
  return { column, compare: fitCompare(type, draft.compare), targets: fitTargets(type, draft.targets, null) };
}

export function draftCriterion(draft: FilterDraft): legacy.XmlCriterion {
  return {
    LogicOperator: "AND",
    Column: draft.column ?? { Name: "", ColumnType: "Text" },
    CompareType: draft.compare,
    Target: draft.targets,
  };
}

/** "Include in graph where `col` >= {a, b}". */
export function filterSummary(draft: FilterDraft): string {
  return `Include in graph where \`${draft.column?.Name ?? ""}\` ${compareLabel(draft.compare)} ${targetsText(draft.targets)}`;
}

/** A column and a target are needed; an edited criterion must differ from what it was. */
export function canSaveFilter(draft: FilterDraft, editing: legacy.XmlCriterion | null): boolean {
  if (!draft.column || draft.column.Name === "") return false;
  if (draft.targets.length === 0 || hasUnreadableNumber(draft.column.ColumnType, draft.targets)) return false;
  return !editing || !criterionEquals(draftCriterion(draft), editing);
}

/** Replaces the edited criterion at its place, or appends a new one. */
export function saveFilter(
  filter: legacy.XmlCriterion[],
  draft: FilterDraft,
  index: number | null,
): legacy.XmlCriterion[] {
  const c = draftCriterion(draft);
  if (index === null || index < 0 || index >= filter.length) return [...filter, c];
  return filter.map((x, i) => (i === index ? c : x));
}

/** A chip's text: the symbol and the value for one target, the count in brackets for several. */
export function chipText(c: legacy.XmlCriterion): string {
  const t = c.Target ?? [];
  return t.length === 1 ? `${compareLabel(c.CompareType)}\u00a0${t[0]}` : `(${t.length})`;
}

/** The dialog's starting list: every available column when none is saved, else the saved ones still available. */
export function initialShownColumns(
  available: ColumnWithType[],
  saved: legacy.XmlColumn[] | null | undefined,
): ColumnWithType[] {
  if (!saved || saved.length === 0) return available;
  const byKey = new Map(available.map((c) => [c.name, c]));
  return saved.map((s) => byKey.get(s.Name)).filter((c): c is ColumnWithType => c !== undefined);
}

export const sameColumns = (a: { name: string }[], b: { name: string }[]) =>
  a.length === b.length && a.every((c, i) => c.name === b[i].name);

export const containsText = (name: string, text: string) => name.toLowerCase().includes(text.trim().toLowerCase());

export const toShownSetting = (list: ColumnWithType[]): legacy.XmlColumn[] =>
  list.map((c) => ({ Name: c.name, ColumnType: c.type }));
