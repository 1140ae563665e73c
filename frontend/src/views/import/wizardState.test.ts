import { describe, expect, it } from "vitest";
import {
  guessCsvFormat,
  guessedDateFormat,
  proposedSeparators,
  setType,
  typedDateFormat,
  withGuessedTypes,
  type TypeMap,
} from "./wizardState";

// A reader of delimited files as the backend's preview reads them: the four encodings, double
// quotes, a bare quote in an unquoted field failing the whole read, a UTF-8 mark removed from
// the first name read as UTF-8, rows padded to the header.
function previewReader(bytes: Uint8Array) {
  const calls: string[] = [];
  const read = async (delimiter: string, encoding: string): Promise<string[][]> => {
    calls.push(`${JSON.stringify(delimiter)} ${encoding}`);
    let text: string;
    if (encoding === "Windows-1252") text = Array.from(bytes, (b) => String.fromCharCode(b)).join("");
    else if (encoding === "UTF-8") text = new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
    else if (encoding === "UTF-8 BOM") text = new TextDecoder("utf-8").decode(bytes);
    else text = new TextDecoder("utf-16le").decode(bytes);
    const rows: string[][] = [];
    for (const line of text.split(/\r?\n/)) {
      if (line === "") continue;
      const cells: string[] = [];
      let cell = "";
      let quoted = false;
      let wasQuoted = false;
      for (let i = 0; i < line.length; i++) {
        const ch = line[i];
        if (quoted) {
          if (ch === '"' && line[i + 1] === '"') {
            cell += '"';
            i++;
          } else if (ch === '"') quoted = false;
          else cell += ch;
        } else if (ch === delimiter) {
          cells.push(cell);
          cell = "";
          wasQuoted = false;
        } else if (ch === '"') {
          if (cell !== "" || wasQuoted) throw new Error("error reading data :: bare quote");
          quoted = wasQuoted = true;
        } else {
          if (wasQuoted) throw new Error("error reading data :: text after a quoted field");
          cell += ch;
        }
      }
      cells.push(cell);
      rows.push(cells);
    }
    if (rows.length > 0 && encoding === "UTF-8") rows[0][0] = rows[0][0].replace(/^\uFEFF/, "");
    const width = rows[0]?.length ?? 0;
    return rows.map((r) => Array.from({ length: width }, (_, i) => r[i] ?? ""));
  };
  return { read, calls };
}

const utf8 = (text: string, mark = false) => {
  const body = new TextEncoder().encode(text);
  return mark ? new Uint8Array([0xef, 0xbb, 0xbf, ...body]) : body;
};
const utf16 = (text: string) => {
  const out = [0xff, 0xfe];
  for (const ch of text) out.push(ch.charCodeAt(0) & 0xff, ch.charCodeAt(0) >> 8);
  return new Uint8Array(out);
};

const ISO = 'Row ID,Order Date,Product,Sales\n1,2023-01-15,"Staples, 5/Pack",3.5\n2,2023-02-01,Chair,120\n';
const ISO_PLAIN = "Row ID,Order Date,Sales\n1,2023-01-15,3.5\n2,2023-02-01,120\n";
const DOTTED = "Item;Since;Sales\nA;31.12.2023;1.234,5\nB;01.02.2024;17\n";
const TAB = "Item\tSince\tSales\nA\t31.12.2023\t5\nB\t01.02.2024\t7\n";

describe("first guess of a delimited file's encoding and delimiter", () => {
  it.each([
    ["UTF-8 with a mark, comma, quoted commas", utf8(ISO, true), ",", "UTF-8 BOM", "Row ID"],
    ["UTF-8 without a mark, comma, quoted commas", utf8(ISO), ",", "Windows-1252", "Row ID"],
    ["UTF-8 with a mark, comma, no quotes", utf8(ISO_PLAIN, true), ",", "UTF-8 BOM", "Row ID"],
    ["no mark, comma, no quotes", utf8(ISO_PLAIN), ",", "Windows-1252", "Row ID"],
    ["no mark, semicolon", utf8(DOTTED), ";", "Windows-1252", "Item"],
    ["UTF-8 with a mark, semicolon", utf8(DOTTED, true), ";", "UTF-8 BOM", "Item"],
    ["no mark, tab", utf8(TAB), "\t", "Windows-1252", "Item"],
    ["UTF-16 with its mark, tab", utf16(TAB), "\t", "UTF-16 LE BOM", "Item"],
  ])("%s", async (_name, bytes, delimiter, encoding, firstName) => {
    const { read } = previewReader(bytes);
    const { preview: known, ...guess } = await guessCsvFormat(read, ";", "Windows-1252");
    expect(guess).toEqual({ field_delimiter: delimiter, encoding });
    const preview = await read(guess.field_delimiter, guess.encoding);
    if (known) expect(known).toEqual(preview);
    expect(preview[0][0]).toBe(firstName);
    expect(preview[0].length).toBeGreaterThan(2);
  });

  it("keeps the choices when no other delimiter splits the lines alike", async () => {
    const { read } = previewReader(utf8("Item\nA,1\nB\n"));
    expect(await guessCsvFormat(read, ";", "Windows-1252")).toMatchObject({
      field_delimiter: ";",
      encoding: "Windows-1252",
    });
  });

  it("reads a file whose first choices hold once", async () => {
    const { read, calls } = previewReader(utf8(DOTTED));
    await guessCsvFormat(read, ";", "Windows-1252");
    expect(calls).toEqual(['";" Windows-1252']);
  });
});

describe("first guess of the column types and the date format", () => {
  const table = (text: string, d: string) =>
    text
      .trim()
      .split("\n")
      .map((l) => l.split(d));

  it.each([
    ["ISO dates", "Item,Since,Sales\nA,2023-12-31,5\nB,2024-01-02,7", ",", "yyyy-mm-dd"],
    ["dotted dates", "Item;Since;Sales\nA;31.12.2023;1.234,5\nB;01.02.2024;17", ";", "dd.mm.yyyy"],
    ["dotted dates, month first", "Item;Since;Sales\nA;12.31.2023;5\nB;01.02.2024;7", ";", "mm.dd.yyyy"],
    ["slashed dates, one digit", "Item,Since,Sales\nA,5/1/2024,5\nB,12/31/2023,7", ",", "m/d/yyyy"],
  ])("%s: Since is a Date in the layout read, Sales a Number", (_name, text, d, format) => {
    const preview = table(text, d);
    const types = withGuessedTypes([], preview);
    expect(types).toEqual([
      ["Item", "ID"],
      ["Since", "Date"],
      ["Sales", "Number"],
    ]);
    expect(guessedDateFormat([], types, preview)).toBe(format);
  });

  it("leaves the format alone without a guessed Date column, or with a Date column already typed", () => {
    const preview = table("Item,Sales\nA,5\nB,7", ",");
    expect(guessedDateFormat([], withGuessedTypes([], preview), preview)).toBeNull();
    const dated = table("Item,Since\nA,2023-12-31\nB,2024-01-02", ",");
    expect(guessedDateFormat([["Old", "Date"]], withGuessedTypes([["Old", "Date"]], dated), dated)).toBeNull();
  });

  it.each([
    [
      "dates with a time, under the default format",
      "A,2001-01-01 00:01:00\nB,2001-12-31 23:59:00",
      "dd-mm-yyyy",
      "yyyy-mm-dd",
    ],
    ["short dates with a time", "A,5/1/2024 08:15\nB,12/31/2023 17:00", "dd-mm-yyyy", "m/d/yyyy"],
    ["dates with an empty cell", "A,31.12.2023\nB,", "dd-mm-yyyy", "dd.mm.yyyy"],
    ["dates the current format reads", "A,31-12-2023\nB,01-02-2024", "dd-mm-yyyy", null],
    ["text no format reads", "A,soon\nB,2023-12-31", "dd-mm-yyyy", null],
  ])("a column typed Date by hand, %s, takes the format its values show", (_name, rows, current, format) => {
    const preview = table(`Item,When\n${rows}`, ",");
    const types = setType(withGuessedTypes([], preview), "When", "Date");
    expect(typedDateFormat(types, preview, current)).toBe(format);
  });

  it("keeps the format that another Date column needs when no format reads both", () => {
    const preview = table("Item,Since,When\nA,31/12/2023,2023-01-02\nB,01/02/2024,2023-01-03", ",");
    const bothDates: TypeMap = [
      ["Since", "Date"],
      ["When", "Date"],
    ];
    const whenOnly: TypeMap = [
      ["Since", "Text"],
      ["When", "Date"],
    ];
    expect(typedDateFormat(bothDates, preview, "dd/mm/yyyy")).toBeNull();
    expect(typedDateFormat(whenOnly, preview, "dd/mm/yyyy")).toBe("yyyy-mm-dd");
  });

  it("keeps numbers with separators and compact digits as Number", () => {
    const preview = table("Item;A;B\nx;1.234.567;20230115\ny;2.345.678;20240101", ";");
    expect(withGuessedTypes([], preview)).toEqual([
      ["Item", "ID"],
      ["A", "Number"],
      ["B", "Number"],
    ]);
  });
});

describe("proposedSeparators", () => {
  const comma = { decimal_separator: ",", thousand_separator: "." };
  const point = { decimal_separator: ".", thousand_separator: "," };
  it.each([
    { name: "a comma before two digits", sales: ["261,96", "5"], want: comma },
    { name: "a comma before one or four digits", sales: ["0,5", "1,2345"], want: comma },
    { name: "both marks, the comma last", sales: ["1.234,56", "7"], want: comma },
    { name: "both marks, the point last", sales: ["1,234.56", "7"], want: point },
    { name: "a point before two digits", sales: ["-12.50", "3"], want: point },
    { name: "repeated commas group thousands", sales: ["1,234,567", "7"], want: point },
    { name: "repeated points group thousands", sales: ["1.234.567", "7"], want: comma },
    { name: "a lone mark before three digits tells nothing", sales: ["219,582", "1.500"], want: null },
    { name: "whole numbers tell nothing", sales: ["12", "7"], want: null },
    { name: "the most values decide", sales: ["2,5", "3,75", "1.5"], want: comma },
    { name: "as many each way tell nothing", sales: ["2,5", "1.5"], want: null },
  ])("$name", ({ sales, want }) => {
    const preview = [["Item", "Sales", "Code"], ...sales.map((v, i) => [`I${i}`, v, "1.5"])];
    const types: TypeMap = [
      ["Item", "ID"],
      ["Sales", "Number"],
      ["Code", "Text"],
    ];
    expect(proposedSeparators(types, preview)).toEqual(want);
  });
});
