// The date formats of imported files: 64 keys (sent to the backend and stored) with upper-case
// labels, a strict matcher used by the column type guess, and the reading of a cell as the
// import reads dates.

// The two-digit formats in list order; the one-digit ones follow in the same arrangement.
const TWO_DIGIT = [
  "dd-mm-yyyy",
  "dd-mm-yy",
  "yyyy-mm-dd",
  "yy-mm-dd",
  "ddmmyyyy",
  "ddmmyy",
  "yyyymmdd",
  "yymmdd",
  "mm-dd-yyyy",
  "mm-dd-yy",
  "yyyy-dd-mm",
  "yy-dd-mm",
  "mmddyyyy",
  "mmddyy",
  "yyyyddmm",
  "yyddmm",
  "dd/mm/yyyy",
  "dd/mm/yy",
  "yyyy/mm/dd",
  "yy/mm/dd",
  "mm/dd/yyyy",
  "mm/dd/yy",
  "yyyy/dd/mm",
  "yy/dd/mm",
  "dd.mm.yyyy",
  "dd.mm.yy",
  "yyyy.mm.dd",
  "yy.mm.dd",
  "mm.dd.yyyy",
  "mm.dd.yy",
  "yyyy.dd.mm",
  "yy.dd.mm",
];

function buildKeys(): string[] {
  return [...TWO_DIGIT, ...TWO_DIGIT.map((k) => k.replace("dd", "d").replace("mm", "m"))];
}

/** Every date format key in list order; the first is the default. */
export const DATE_FORMATS: readonly string[] = buildKeys();
export const DEFAULT_DATE_FORMAT = DATE_FORMATS[0];

export const DATE_FORMAT_OPTIONS = DATE_FORMATS.map((key) => ({ label: key.toUpperCase(), value: key }));

/** The list's key for a format, found without regard to case; the default when it is unknown. */
export function findDateFormat(format: string): string {
  const lower = format.toLowerCase();
  return DATE_FORMATS.find((f) => f === lower) ?? DEFAULT_DATE_FORMAT;
}

type Token = { kind: "d" | "m" | "y"; min: number; max: number } | { kind: "sep"; text: string };

function tokens(format: string): Token[] {
  const out: Token[] = [];
  const f = format.toLowerCase();
  for (let i = 0; i < f.length;) {
    const c = f[i];
    let n = 1;
    while (f[i + n] === c) n++;
    if (c === "y") out.push({ kind: "y", min: n, max: n });
    else if (c === "d" || c === "m") out.push({ kind: c, min: n === 2 ? 2 : 1, max: 2 });
    else out.push({ kind: "sep", text: f.slice(i, i + n) });
    i += n;
  }
  return out;
}

function daysIn(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

// Two-digit years: 69-99 are 1900s, 00-68 2000s.
function fullYear(text: string): number {
  const y = Number(text);
  if (text.length !== 2) return y;
  return y > 68 ? 1900 + y : 2000 + y;
}

/** True when the whole text is a valid date in the format (day and month in range, real day). */
export function matchesDateFormat(text: string, format: string): boolean {
  const toks = tokens(format);
  const parts: Record<string, string> = {};
  const walk = (ti: number, pos: number): boolean => {
    if (ti === toks.length) {
      if (pos !== text.length) return false;
      const year = fullYear(parts.y);
      const month = Number(parts.m);
      const day = Number(parts.d);
      return month >= 1 && month <= 12 && day >= 1 && day <= daysIn(year, month);
    }
    const t = toks[ti];
    if (t.kind === "sep") return text.startsWith(t.text, pos) && walk(ti + 1, pos + t.text.length);
    for (let n = t.max; n >= t.min; n--) {
      const digits = text.slice(pos, pos + n);
      if (digits.length !== n || !/^\d+$/.test(digits)) continue;
      parts[t.kind] = digits;
      if (walk(ti + 1, pos + n)) return true;
    }
    return false;
  };
  return walk(0, 0);
}

/** True when some format of the list reads the text strictly. */
export function isDateText(text: string): boolean {
  return DATE_FORMATS.some((f) => matchesDateFormat(text, f));
}

/**
 * True when the import reads the text as a date in the format: its first ten characters, or
 * their part before a time ("1-2-2023 08:15", "2001-01-01 00:01:00").
 */
export function readsAsDate(text: string, format: string): boolean {
  const head = text.slice(0, 10);
  if (matchesDateFormat(head, format)) return true;
  const cut = head.search(/[ T]/);
  return cut > 0 && matchesDateFormat(head.slice(0, cut), format);
}

/** The first format of the list in which the import reads every text; null when none does (or no text). */
export function commonDateFormat(texts: readonly string[]): string | null {
  if (texts.length === 0) return null;
  return DATE_FORMATS.find((f) => texts.every((t) => readsAsDate(t, f))) ?? null;
}
