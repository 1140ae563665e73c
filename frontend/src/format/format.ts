// Formatting and small helpers shared by every screen.

import type { legacy } from "../bridge/records";

/** Rounds to 0 or 2 decimals and writes the number with the page's separators. */
export function formatNumber(value: number, twoDecimals: boolean, thousands = ".", decimal = ","): string {
  const v = Number.isFinite(value) ? value : 0;
  const decimals = twoDecimals ? 2 : 0;
  let fixed = roundHalfAway(v, decimals).toFixed(decimals);
  let sign = "";
  if (fixed.startsWith("-")) {
    sign = "-";
    fixed = fixed.slice(1);
  }
  const [intPart, fracPart] = fixed.split(".");
  if (/^[0.]*$/.test(fixed)) sign = ""; // no "-0"
  let grouped = "";
  for (let i = 0; i < intPart.length; i++) {
    const fromRight = intPart.length - i;
    if (i > 0 && fromRight % 3 === 0) grouped += thousands;
    grouped += intPart[i];
  }
  return sign + grouped + (fracPart !== undefined ? decimal + fracPart : "");
}

// toFixed rounds the binary value (1.005 -> "1.00"); round the decimal text instead.
function roundHalfAway(value: number, decimals: number): number {
  const factor = 10 ** decimals;
  const shifted = Number(`${Math.abs(value)}e${decimals}`);
  const rounded = Number.isFinite(shifted)
    ? Math.round(shifted) / factor
    : Math.round(Math.abs(value) * factor) / factor;
  return value < 0 ? -rounded : rounded;
}

export interface RGB {
  r: number;
  g: number;
  b: number;
}

/** "#000" or "#fff", whichever reads better on the colour. */
export function textColorFor(color: RGB): "#000" | "#fff" {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * lin(color.r) + 0.7152 * lin(color.g) + 0.0722 * lin(color.b);
  return luminance > 0.4 ? "#000" : "#fff";
}

/** Reads "#rgb" or "#rrggbb"; null for anything else. */
export function hexToRgb(hex: string): RGB | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  let h = m[1];
  if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
  return { r: parseInt(h.slice(0, 2), 16), g: parseInt(h.slice(2, 4), 16), b: parseInt(h.slice(4, 6), 16) };
}

/** The error's message, a non-empty text as it is, otherwise the fallback. */
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (error !== null && typeof error === "object" && "message" in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === "string" && m !== "") return m;
  }
  if (typeof error === "string" && error !== "") return error;
  return fallback;
}

export const COMPARE_LABELS: Readonly<Record<string, string>> = {
  Equal: "=",
  EqualOrLess: "<=",
  EqualOrMore: ">=",
  Greater: ">",
  Less: "<",
  NotEqual: "!=",
  StartsWith: "starts with",
  EndsWith: "ends with",
  Contains: "contains",
  DoesNotStartWith: "doesn't start with",
  DoesNotEndWith: "doesn't end with",
  DoesNotContain: "doesn't contain",
};

export function compareLabel(compareType: string): string {
  return Object.prototype.hasOwnProperty.call(COMPARE_LABELS, compareType)
    ? COMPARE_LABELS[compareType]
    : "not supported";
}

type CriterionLike = Pick<legacy.XmlCriterion, "LogicOperator" | "CompareType"> & {
  Column?: { Name?: string } | null;
  Target?: string[] | null;
};

/** "[Column] = a, b", with the logic operator first when asked. */
export function criterionText(criterion: CriterionLike, withLogic: boolean): string {
  const parts: string[] = [];
  if (withLogic) parts.push(criterion.LogicOperator ?? "");
  parts.push(`[${criterion.Column?.Name ?? ""}]`);
  parts.push(compareLabel(criterion.CompareType));
  const targets = criterion.Target ?? [];
  parts.push(targets.length > 0 ? targets.join(", ") : "!!MISSING!!");
  return parts.join(" ");
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The local date as YYYY-MM-DD. */
export function dateText(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** The local date as DD-MM-YYYY, the page's way of showing dates. */
export function formatDayMonthYear(date: Date): string {
  return `${pad2(date.getDate())}-${pad2(date.getMonth() + 1)}-${date.getFullYear()}`;
}

/**
 * Reads the date texts the backend writes: ISO forms ("2006-01-02", "2006-01-02 15:04:05",
 * with "T", fractions, "Z" or an offset) and "01/02/2006 15:04:05" (month first).
 * Texts without a zone are local time. Null when nothing fits.
 */
export function parseDateText(text: string | null | undefined): Date | null {
  if (!text) return null;
  const t = text.trim();
  let m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?$/.exec(t);
  if (m) {
    const [, y, mo, d, h = "0", mi = "0", s = "0", frac = "", zone] = m;
    const ms = frac ? Math.round(Number(`0.${frac}`) * 1000) : 0;
    if (zone) {
      let utc = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s, ms);
      if (zone !== "Z") {
        const zm = /^([+-])(\d{2}):?(\d{2})$/.exec(zone)!;
        const offset = (Number(zm[2]) * 60 + Number(zm[3])) * (zm[1] === "-" ? -1 : 1);
        utc -= offset * 60000;
      }
      return validDate(new Date(utc), +mo, +d, true);
    }
    return validDate(new Date(+y, +mo - 1, +d, +h, +mi, +s, ms), +mo, +d, false);
  }
  m = /^(\d{2})\/(\d{2})\/(\d{4})(?: (\d{2}):(\d{2})(?::(\d{2}))?)?$/.exec(t);
  if (m) {
    const [, mo, d, y, h = "0", mi = "0", s = "0"] = m;
    return validDate(new Date(+y, +mo - 1, +d, +h, +mi, +s), +mo, +d, false);
  }
  return null;
}

function validDate(date: Date, month: number, day: number, utc: boolean): Date | null {
  if (Number.isNaN(date.getTime())) return null;
  if (utc) return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? date : null;
  return date.getMonth() + 1 === month && date.getDate() === day ? date : null;
}

/** A grid cell as text: numbers by the number format, dates as DD-MM-YYYY, the rest as they are. */
export function formatCell(value: unknown, type: string, twoDecimals: boolean): string {
  if (value === null || value === undefined) return "";
  if (type === "Number") {
    const n = typeof value === "number" ? value : Number(value);
    return Number.isFinite(n) ? formatNumber(n, twoDecimals) : String(value);
  }
  if (type === "Date") {
    // the calendar date as written, so that no time zone moves it to another day
    const text = String(value);
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
    if (m) return `${m[3]}-${m[2]}-${m[1]}`;
    const d = parseDateText(text);
    return d ? formatDayMonthYear(d) : text;
  }
  return String(value);
}

/** Time since a moment in words: "just now", "a few minutes ago", "3 hours ago", "in 2 days". */
export function relativeTime(from: Date, now: Date = new Date()): string {
  const diff = now.getTime() - from.getTime();
  const future = diff < 0;
  const sec = Math.abs(diff) / 1000;
  const wrap = (s: string) => (future ? `in ${s}` : `${s} ago`);
  if (sec < 45) return future ? "in a few seconds" : "just now";
  if (sec < 90) return wrap("a minute");
  const min = Math.round(sec / 60);
  if (min < 10) return wrap("a few minutes");
  if (min < 45) return wrap(`${min} minutes`);
  if (min < 90) return wrap("an hour");
  const hours = Math.round(min / 60);
  if (hours < 22) return wrap(`${hours} hours`);
  if (hours < 36) return wrap("a day");
  const days = Math.round(hours / 24);
  if (days < 26) return wrap(`${days} days`);
  if (days < 45) return wrap("a month");
  const months = Math.round(days / 30.44);
  if (days < 320) return wrap(`${months} months`);
  if (days < 548) return wrap("a year");
  return wrap(`${Math.round(days / 365.25)} years`);
}

function lastPart(path: string): string {
  const sep = path.includes("/") ? "/" : "\\";
  const i = path.lastIndexOf(sep);
  return i >= 0 ? path.slice(i + 1) : path;
}

/** The text after the last dot of the file name; empty when the name has no dot. */
export function extension(path: string): string {
  const name = lastPart(path);
  const i = name.lastIndexOf(".");
  return i >= 0 ? name.slice(i + 1) : "";
}

/** The part after the last separator, with or without its extension. */
export function fileName(path: string, withExtension = true): string {
  const name = lastPart(path);
  if (withExtension) return name;
  const i = name.lastIndexOf(".");
  return i >= 0 ? name.slice(0, i) : name;
}

/** A delimited text file: ".csv" or ".txt" in any letter case. */
export function isCsv(path: string): boolean {
  const ext = extension(path).toLowerCase();
  return ext === "csv" || ext === "txt";
}

/** The import file type of a path: "CSV" or, for every other file, "Excel". */
export function fileType(path: string): "CSV" | "Excel" {
  return isCsv(path) ? "CSV" : "Excel";
}

/** "0 B", "1023 B", "1.5 KB", "2.0 MB", ... */
export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}

export function percent(value: number, total: number): number {
  return total === 0 ? 0 : (value / total) * 100;
}

/** Upper-cases the first letter and the first letter after ".", "!" or "?". */
export function capitaliseSentences(text: string): string {
  return text.replace(/(^\s*|[.!?]\s*)(\p{Ll})/gu, (_m, lead: string, letter: string) => lead + letter.toUpperCase());
}

const ID_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

export function randomId(length: number): string {
  let out = "";
  const bytes = new Uint32Array(Math.max(0, length));
  globalThis.crypto.getRandomValues(bytes);
  for (const b of bytes) out += ID_CHARS[b % ID_CHARS.length];
  return out;
}

/** True when the query's characters occur in the text in order, ignoring case. */
export function looseMatch(text: string, query: string): boolean {
  if (query === "") return true;
  const t = text.toLowerCase();
  const q = query.toLowerCase();
  let i = 0;
  for (const ch of t) {
    if (ch === q[i]) i++;
    if (i === q.length) return true;
  }
  return false;
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b) return false;
  if (typeof a === "number" && Number.isNaN(a) && Number.isNaN(b)) return true;
  if (a === null || b === null || typeof a !== "object") return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  return ka.every(
    (k) =>
      Object.prototype.hasOwnProperty.call(b, k) &&
      deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

const englishCollator = new Intl.Collator("en");

export function compareLabels(a: string, b: string): number {
  return englishCollator.compare(a, b);
}

export interface PageColumn {
  name: string;
  type: string;
}

/** Columns of type "ID" first, the others by name. */
export function compareColumns(a: PageColumn, b: PageColumn): number {
  const aId = a.type === "ID";
  const bId = b.type === "ID";
  if (aId !== bId) return aId ? -1 : 1;
  return compareLabels(a.name, b.name);
}

export function toXmlColumn(column: PageColumn): legacy.XmlColumn {
  return { Name: column.name, ColumnType: column.type };
}

export function fromXmlColumn(column: Pick<legacy.XmlColumn, "Name" | "ColumnType">): PageColumn {
  return { name: column.Name, type: column.ColumnType };
}

export function lastIndex(list: readonly unknown[] | null | undefined): number {
  return (list?.length ?? 0) - 1;
}

export function last<T>(list: readonly T[] | null | undefined): T | undefined {
  return list && list.length > 0 ? list[list.length - 1] : undefined;
}

export function len(list: readonly unknown[] | null | undefined): number {
  return list?.length ?? 0;
}

export function isEmpty(list: readonly unknown[] | null | undefined): boolean {
  return len(list) === 0;
}

export function lowerBound(value?: number | null): number {
  return value ?? 0;
}

export function upperBound(value?: number | null): number {
  return value ?? 0;
}

export function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
