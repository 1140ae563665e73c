// The library of ready-made formula columns for inventory work, in a manufacturing
// variant (consumption columns) and a wholesale variant (sales columns).

import type { legacy } from "../../../bridge/records";
import { formulaRecord, emptyFormula } from "../../../domain/formulaCheck";
import { formulaReferences } from "../../../domain/formulaColumns";

export interface RequiredColumn {
  name: string;
  type: string;
  description: string;
  is_template: boolean;
}

export interface FormulaTemplate {
  name: string;
  defaultFormula: legacy.XmlFormula;
  requiredColumns: RequiredColumn[];
  perCategory: boolean;
  description: string;
}

export type TemplateTab = "Manufacturing" | "Wholesale";
export const TEMPLATE_TABS: TemplateTab[] = ["Manufacturing", "Wholesale"];

interface Spec {
  name: string;
  formula: string;
  description: string;
  perCategory?: boolean;
}

const DATE_COLUMNS = new Set(["First day in stock", "Last date of consumption", "Last date of sale"]);
const CREATABLE = new Set([
  "Safety Stock",
  "Reorder Quantity",
  "Simulated Inventory Units",
  "Days Since First Stocking",
  "30 Days",
  "365 Days",
  "Maximum",
  "Excess Inventory Units",
  "Demand Lead Time",
  "Estimated on-time delivery %",
]);

const COMMON: Spec[] = [
  {
    name: "Round up to the nearest pack size",
    formula: "MCeil([Order suggestion],[Pack size])",
    description:
      "Rounds the order suggestion up to a whole number of packs, so that every purchase order can be placed in full packs of the supplier.",
  },
  {
    name: "Simulated Inventory Units",
    formula: "[Safety Stock] + ([Reorder Quantity]/2)",
    description:
      "The average stock an item carries when it is replenished by the reorder quantity: the safety stock plus half a reorder quantity (the cycle stock).",
  },
  {
    name: "Simulated Inventory Value",
    formula: "[Simulated Inventory Units]*[Cost price]",
    description: "The simulated average stock valued at cost price: the capital the replenishment policy ties up.",
  },
  {
    name: "30 Days",
    formula: "If([Days Since First Stocking] < 30, [Days Since First Stocking], 30)",
    description:
      "The number of days of the last month in which the item could have been in stock: 30, or fewer for an item stocked less than a month ago.",
  },
  {
    name: "365 Days",
    formula: "If([Days Since First Stocking] < 365, [Days Since First Stocking], 365)",
    description:
      "The number of days of the last year in which the item could have been in stock: 365, or fewer for an item stocked less than a year ago. Used to turn yearly totals into fair daily rates.",
  },
  {
    name: "Availability % 12 mos.",
    formula: "([Days Available 12 mos.]/[365 Days])*100",
    description: "The share of the last twelve months' stocking days on which the item was available.",
  },
  {
    name: "Availability % mo.",
    formula: "([Days Available mo.]/[30 Days])*100",
    description: "The share of the last month's stocking days on which the item was available.",
  },
  {
    name: "Days Since First Stocking",
    formula: "FileDate()-Days([First day in stock])",
    description: "The number of days from the item's first day in stock to the date of the data file.",
  },
  {
    name: "Excess Inventory Units",
    formula: "If([Inventory Units]<=[Maximum],0, [Inventory Units]-[Maximum])",
    description: "The units on hand above the maximum stock level: stock that the replenishment policy does not need.",
  },
  {
    name: "Excess Inventory Value",
    formula: "[Excess Inventory Units]*[Cost price]",
    description: "The excess inventory valued at cost price: capital that could be released.",
  },
  {
    name: "Maximum",
    formula: "[Safety Stock]+[Reorder Quantity]",
    description: "The highest stock level an item should reach: the safety stock plus one reorder quantity.",
  },
  {
    name: "OTD Inbound Confirmed % 12 mos.",
    formula: "If([Inbound Lines 12 mos.]<=0,0,([Inbound Lines On Time 12 mos.]/[Inbound Lines 12 mos.])*100)",
    description:
      "On-time delivery of the suppliers over the last twelve months: the share of purchase order lines received by the confirmed date. Shown per group as the share of all the group's lines.",
    perCategory: true,
  },
  {
    name: "OTD Inbound Confirmed % mo.",
    formula: "If([Inbound Lines mo.]<=0,0,([Inbound Lines On Time mo.]/[Inbound Lines mo.])*100)",
    description:
      "On-time delivery of the suppliers in the last month: the share of purchase order lines received by the confirmed date.",
    perCategory: true,
  },
  {
    name: "OTD Outbound Confirmed % 12 mos.",
    formula: "If([Outbound Lines 12 mos.]<=0,0,([Outbound Lines On Time 12 mos.]/[Outbound Lines 12 mos.])*100)",
    description:
      "On-time delivery to customers over the last twelve months: the share of order lines shipped by the confirmed date.",
    perCategory: true,
  },
  {
    name: "OTD Outbound Confirmed % mo.",
    formula: "If([Outbound Lines mo.]<=0,0,([Outbound Lines On Time mo.]/[Outbound Lines mo.])*100)",
    description:
      "On-time delivery to customers in the last month: the share of order lines shipped by the confirmed date.",
    perCategory: true,
  },
  {
    name: "Reorder Point",
    formula: "[Safety Stock]+[Demand Lead Time]",
    description:
      "The stock level at which a new order must be placed: the demand expected during the lead time plus the safety stock.",
  },
  {
    name: "Safety Stock Value",
    formula: "[Safety Stock]*[Cost price]",
    description: "The safety stock valued at cost price.",
  },
];

const MANUFACTURING: Spec[] = [
  {
    name: "Avg Consumption Day",
    formula:
      "If([Total Consumption Units 12 mos.]<=0,0,[Total Consumption Units 12 mos.]/(If([Days Since First Stocking]<365,[Days Since First Stocking],365)))",
    description:
      "The average daily consumption over the last twelve months, counted over the days the item has been stocked (at most 365).",
  },
  {
    name: "Demand Lead Time",
    formula: "Round([Lead Time]*[Avg Consumption Day])",
    description:
      "The units consumed while a replenishment order is under way: lead time in days times the daily consumption.",
  },
  {
    name: "Inventory Days",
    formula:
      "If([Inventory Units]<=0,0,If(AND([Avg Consumption Day]<=0,[Inventory Units]>0),99999,[Inventory Units]/[Avg Consumption Day]))",
    description:
      "How many days the stock on hand lasts at the average consumption; 99999 for stock without any consumption.",
  },
  {
    name: "Inventory Turnover Ratio",
    formula: "If([Inventory Units]<=0,0,[Total Consumption Units 12 mos.]/[Inventory Units])",
    description:
      "How many times a year the stock is turned over: yearly consumption divided by the stock on hand. Shown per group on the group's totals.",
    perCategory: true,
  },
  {
    name: "MOQ Inventory Days",
    formula: "If([Avg Consumption Day]<=0,0,[MOQ]/[Avg Consumption Day])",
    description:
      "How many days of consumption one minimum order quantity covers; long coverage points at minimum order quantities that build stock.",
    perCategory: true,
  },
  {
    name: "Reorder Quantity",
    formula:
      "If([Lead Time]>[Inventory Days Requirement],[Demand Lead Time],Maximum(Round([Avg Consumption Day]*[Inventory Days Requirement]),1))",
    description:
      "The quantity to order each time: the consumption of the required inventory days, at least one unit, or the lead-time demand when the lead time is longer.",
  },
  {
    name: "Safety Stock",
    formula:
      "Round(If([Total Consumption Units 12 mos.]<=0, 0, If(([Lead Time]/7)=0,0,[Standard Deviation Units]*ZScore([Service Level Requirement %])*Sqrt(([Lead Time]/7)))))",
    description:
      "The buffer against uncertain consumption during the lead time: weekly standard deviation times the z-score of the required service level times the square root of the lead time in weeks.",
  },
  {
    name: "Days since last consumption",
    formula: "FileDate()-Days([Last date of consumption])",
    description:
      "The days from the item's last consumption to the date of the data file; long gaps point at obsolete stock.",
  },
  {
    name: "Stock surplus over 12 months",
    formula:
      "If([Avg Consumption Day]=0,[Inventory Units]*[Cost price],If([Inventory Units]-[Avg Consumption Day]*365<=0,0,[Inventory Units]-[Avg Consumption Day]*365)*[Cost price])",
    description:
      "The value of the stock that will not be consumed within a year at the current rate; all of the stock for items without consumption.",
  },
  {
    name: "Estimated on-time delivery %",
    formula: "If([Demand Lead Time]<=0,100,Minimum(100,([Inventory Units]/[Demand Lead Time])*100))",
    description:
      "An estimate of the chance to deliver on time: how much of the demand during the lead time the stock on hand covers, at most 100 %.",
  },
  {
    name: "Service Level Total",
    formula:
      "If([Total Consumption Lines 12 mos.]<=0,0,(([Total Consumption Lines 12 mos.]-[Backorder Lines 12 mos.])/[Total Consumption Lines 12 mos.])*100)",
    description:
      "The share of demand lines of the last twelve months served from stock without a backorder. Shown per group on the group's totals.",
    perCategory: true,
  },
  {
    name: "Simulated Inventory Turnover Ratio",
    formula: "If([Simulated Inventory Units]<=0,0,[Total Consumption Units 12 mos.]/[Simulated Inventory Units])",
    description:
      "The turnover the stock would reach under the simulated replenishment policy: yearly consumption divided by the simulated average stock.",
    perCategory: true,
  },
];

const TO_WHOLESALE: [string, string][] = [
  ["Total Consumption Units 12 mos.", "Sales Units 12 mos."],
  ["Avg Consumption Day", "Avg Sales Day"],
  ["Total Consumption Lines 12 mos.", "Sales Lines 12 mos."],
  ["Last date of consumption", "Last date of sale"],
];

function toWholesale(s: Spec): Spec {
  let { name, formula, description } = s;
  for (const [from, to] of TO_WHOLESALE) {
    formula = formula.replaceAll(`[${from}]`, `[${to}]`);
    if (name === from) name = to;
  }
  description = description.replaceAll("consumption", "sales").replaceAll("consumed", "sold");
  if (name === "Days since last consumption") name = "Days since last sale";
  return { ...s, name, formula, description };
}

function build(s: Spec, creatable: Set<string>): FormulaTemplate {
  const names = [...new Set(formulaReferences(s.formula))];
  return {
    name: s.name,
    defaultFormula: formulaRecord(emptyFormula(s.name), s.formula),
    requiredColumns: names.map((n) => ({
      name: n,
      type: DATE_COLUMNS.has(n) ? "Date" : "Number",
      description: "",
      is_template: creatable.has(n),
    })),
    perCategory: !!s.perCategory,
    description: s.description,
  };
}

const MANUFACTURING_CREATABLE = new Set([...CREATABLE, "Avg Consumption Day"]);
const WHOLESALE_CREATABLE = new Set([...CREATABLE, "Avg Sales Day"]);

export const TEMPLATES: Record<TemplateTab, FormulaTemplate[]> = {
  Manufacturing: [...COMMON, ...MANUFACTURING].map((s) => build(s, MANUFACTURING_CREATABLE)),
  Wholesale: [...COMMON, ...MANUFACTURING.map(toWholesale)].map((s) => build(s, WHOLESALE_CREATABLE)),
};
