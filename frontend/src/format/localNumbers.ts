// Numbers the user types, read in the project's number format (its import settings), and
// the plain numbers the backend reads ("1234.5"), written back in that format.

/** The separators a project's numbers are written with (its import settings). */
export interface NumberFormat {
  decimal: string;
  thousands: string;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * A number typed in the project's format: an optional sign, digits (with the thousands
 * separator between groups of three, or none at all) and the decimal mark before the
 * decimals ("-1.234,5" with "," and "."); blanks around it are ignored. Null for any other text.
 */
export function parseLocalNumber(text: string, format: NumberFormat): number | null {
  const decimal = escapeRegExp(format.decimal || ".");
  const grouped =
    format.thousands && format.thousands !== format.decimal
      ? `\\d{1,3}(?:${escapeRegExp(format.thousands)}\\d{3})+|`
      : "";
  const m = new RegExp(`^([+-]?)(${grouped}\\d+)?(?:${decimal}(\\d+))?$`).exec(text.trim());
  if (!m || (m[2] === undefined && m[3] === undefined)) return null;
  const digits = (m[2] ?? "0").replace(/\D/g, "");
  const n = Number(`${m[1]}${digits}.${m[3] ?? "0"}`);
  return Number.isFinite(n) ? n : null;
}

/** A typed number as the plain number the backend stores ("1000.5"); null when it is no number in the format. */
export function readLocalNumber(text: string, format: NumberFormat): string | null {
  const n = parseLocalNumber(text, format);
  return n === null ? null : String(n);
}

/** What a Number field says of text that is no number in the format. */
export const notANumberText = (format: NumberFormat) =>
  `Not a number: write numbers as 1${format.thousands}234${format.decimal}5`;

/** A number as the backend reads it: digits with "." as decimal point, maybe an exponent. */
export const isPlainNumber = (text: string) => /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/.test(text);

// The decimal digits of a plain number with its exponent applied ("1.5e3" -> "1500"),
// moved as text so that no digit changes; an exponent out of any double's range stays.
function withoutExponent(text: string): string {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?[eE]([+-]?\d+)$/.exec(text);
  if (!m) return text;
  const [, sign, whole, fraction = "", expText] = m;
  const exp = Number(expText);
  if (Math.abs(exp) > 400) return text;
  let digits = whole + fraction;
  let point = whole.length + exp;
  if (point < 0) {
    digits = "0".repeat(-point) + digits;
    point = 0;
  }
  if (point > digits.length) digits += "0".repeat(point - digits.length);
  const intPart = digits.slice(0, point).replace(/^0+(?=\d)/, "") || "0";
  const fracPart = digits.slice(point).replace(/0+$/, "");
  return sign + intPart + (fracPart ? `.${fracPart}` : "");
}

/**
 * A stored plain number written with the project's decimal mark and without grouping, so
 * that the field reads it back as the same number ("1e3" -> "1000", ".5" -> "0,5"); any
 * other text unchanged.
 */
export function localNumberText(value: string, format: NumberFormat): string {
  if (!isPlainNumber(value)) return value;
  let t = withoutExponent(value).replace(/^\+/, "");
  if (!/[eE]/.test(t)) t = t.replace(/\.$/, "").replace(/^(-?)\./, "$10.");
  return t.replace(".", format.decimal || ".");
}

const SEARCH_OPERATORS = [">=", "<=", ">", "<", "="];

/**
 * A Number column's filter text with its value read in the format: "> 1.000,5" becomes
 * ">1000.5", a value without operator its plain number. Text without a value goes as
 * typed (it filters nothing); null when the value is no number in the format.
 */
export function readNumberSearch(text: string, format: NumberFormat): string | null {
  const t = text.trim();
  const op = SEARCH_OPERATORS.find((o) => t.startsWith(o)) ?? "";
  const value = t.slice(op.length).trim();
  if (value === "") return text;
  const n = readLocalNumber(value, format);
  return n === null ? null : op + n;
}

/** What a whole-number field says of a number with decimals. */
export const notAWholeNumberText = (format: NumberFormat) => `Not a whole number: write it as 1${format.thousands}234`;

/** What a field that needs a number says of an empty text. */
export const EMPTY_NUMBER_TEXT = "Enter a number";

export interface EntryRules {
  /** Only whole numbers. */
  whole?: boolean;
  /** What an empty text stands for; without it an empty text is refused. */
  emptyValue?: string;
}

/** A typed text as a Number field reads it: its plain number, or the words that refuse it. */
export function readEntry(
  text: string,
  format: NumberFormat,
  rules: EntryRules = {},
): { plain: string; refusal?: undefined } | { plain?: undefined; refusal: string } {
  if (text.trim() === "")
    return rules.emptyValue !== undefined ? { plain: rules.emptyValue } : { refusal: EMPTY_NUMBER_TEXT };
  const plain = readLocalNumber(text, format);
  if (plain === null) return { refusal: notANumberText(format) };
  if (rules.whole && !Number.isInteger(Number(plain))) return { refusal: notAWholeNumberText(format) };
  return { plain };
}

/** Two stored values that are the same number ("1000" and "1e3"), or the same text. */
export const sameNumber = (a: string, b: string) =>
  a === b || (isPlainNumber(a) && isPlainNumber(b) && Number(a) === Number(b));
