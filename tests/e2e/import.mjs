// End-to-end steps of importing CSV and XLSX files into new projects and exporting rows.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { deflateRawSync } from "node:zlib";

// ---------------------------------------------------------------- fixtures

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A ZIP archive of deflated entries. */
function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text, "utf8");
    const packed = deflateRawSync(data);
    const nameBuf = Buffer.from(name, "utf8");
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(8, 8);
    head.writeUInt32LE(crc32(data), 14);
    head.writeUInt32LE(packed.length, 18);
    head.writeUInt32LE(data.length, 22);
    head.writeUInt16LE(nameBuf.length, 26);
    locals.push(head, nameBuf, packed);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc32(data), 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBuf);
    offset += head.length + nameBuf.length + packed.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;");

/** A one-sheet workbook; numbers as number cells, texts as inline strings. */
export function workbook(sheet, rows) {
  const col = (i) => String.fromCharCode(65 + i);
  const xmlRows = rows
    .map(
      (r, ri) =>
        `<row r="${ri + 1}">` +
        r
          .map((v, ci) =>
            typeof v === "number"
              ? `<c r="${col(ci)}${ri + 1}"><v>${v}</v></c>`
              : `<c r="${col(ci)}${ri + 1}" t="inlineStr"><is><t>${esc(v)}</t></is></c>`,
          )
          .join("") +
        "</row>",
    )
    .join("");
  const ns = "http://schemas.openxmlformats.org";
  return zip({
    "[Content_Types].xml":
      `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="${ns}/package/2006/content-types">` +
      `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>` +
      `<Default Extension="xml" ContentType="application/xml"/>` +
      `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>` +
      `<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>`,
    "_rels/.rels":
      `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${ns}/package/2006/relationships">` +
      `<Relationship Id="rId1" Type="${ns}/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    "xl/workbook.xml":
      `<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="${ns}/spreadsheetml/2006/main" xmlns:r="${ns}/officeDocument/2006/relationships">` +
      `<sheets><sheet name="${esc(sheet)}" sheetId="1" r:id="rId1"/></sheets></workbook>`,
    "xl/_rels/workbook.xml.rels":
      `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${ns}/package/2006/relationships">` +
      `<Relationship Id="rId1" Type="${ns}/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`,
    "xl/worksheets/sheet1.xml":
      `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${ns}/spreadsheetml/2006/main"><sheetData>${xmlRows}</sheetData></worksheet>`,
  });
}

/** Splits CSV text into rows of cells (double-quote quoting). */
function parseCsv(text, delimiter) {
  const rows = [];
  let row = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') cell += text[++i];
      else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === delimiter) {
      row.push(cell);
      cell = "";
    } else if (ch === "\n" || ch === "\r") {
      if (ch === "\r" && text[i + 1] === "\n") i++;
      row.push(cell);
      rows.push(row);
      row = [];
      cell = "";
    } else cell += ch;
  }
  if (cell !== "" || row.length > 0) rows.push([...row, cell]);
  return rows;
}

/** Rows of records by the header, keyed by the value of `key`. */
function byKey(rows, key) {
  const [header, ...data] = rows;
  const out = {};
  for (const r of data) out[r[header.indexOf(key)]] = Object.fromEntries(header.map((h, i) => [h, r[i]]));
  return out;
}

/** Picks a file in the host's file dialog: typed as a path to save, picked from its folder to open. */
export async function chooseInDialog(page, folder, fileName, button) {
  const dialog = page.getByTestId("host-file-dialog");
  await dialog.waitFor();
  if (button === "Save") {
    // A typed file path is taken as it is.
    await dialog.getByTestId("host-file-dialog-path").fill(join(folder, fileName));
  } else {
    await dialog.getByTestId("host-file-dialog-path").fill(folder);
    await dialog.getByTestId("host-file-dialog-path").press("Enter");
    await dialog.getByTestId("host-file-dialog-name").fill(fileName);
  }
  await dialog.getByRole("button", { name: button, exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

/** Waits for the grid at /data to show every one of the values. */
export async function gridShowing(page, h, values) {
  await h.waitFor(async () => (await h.route(page)) === "/data", "the route /data");
  await page.getByTestId("data-grid").waitFor();
  await h.waitFor(async () => {
    const text = (await page.getByTestId("data-grid").textContent()) ?? "";
    return values.every((v) => text.includes(v));
  }, `the grid showing ${values.join(", ")}`);
}

// ---------------------------------------------------------------- steps

export async function importSteps(page, home, h) {
  const { step, expect, waitFor, shot, menuItem, route } = h;
  void menuItem;
  const data = join(home, "data");
  execFileSync("mkdir", ["-p", data]);
  const csvPath = join(data, "items.csv");
  // UTF-8 with a BOM and commas: the wizard starts from ";" and Windows-1252 and must be told.
  writeFileSync(
    csvPath,
    "\ufeffItemID,Sales,Group,Since\r\nA1,10.5,Café,31-12-2023\r\nB2,20,Tee,01-01-2024\r\nC3,7,Café,15-06-2024\r\n",
  );
  const dupPath = join(data, "repeated.csv");
  writeFileSync(dupPath, "ItemID;Sales;Group\nA1;10;x\nB2;20;y\nA1;5;z\n");
  const xlsxPath = join(data, "stock.xlsx");
  writeFileSync(
    xlsxPath,
    workbook("Stock", [
      ["Code", "Qty", "Shelf"],
      ["X1", 4, "north"],
      ["X2", 6.25, "south"],
      ["X3", 12, "north"],
    ]),
  );

  const chooseFile = (folder, fileName, button) => chooseInDialog(page, folder, fileName, button);

  const startImport = async (file) => {
    if ((await page.getByTestId("start-page").count()) === 0) {
      await page.getByTestId("exit-project").click();
      const guard = page.getByTestId("confirm-dialog");
      await Promise.race([guard.waitFor(), page.getByTestId("start-page").waitFor()]).catch(() => {});
      if (await guard.isVisible().catch(() => false)) await guard.getByText("Exit without saving", { exact: true }).click();
      await page.getByTestId("start-page").waitFor();
    }
    await page.getByText("New project", { exact: true }).click();
    await chooseFile(data, file, "Open");
    const wizard = page.getByTestId("import-dialog");
    await wizard.waitFor();
    return wizard;
  };

  const wizardSelect = (wizard, id) => wizard.getByTestId(id);
  const previewText = async (wizard) => (await wizard.getByTestId("import-preview").textContent().catch(() => "")) ?? "";
  const headerCells = (wizard) => wizard.getByTestId("import-preview").locator("thead tr").first().locator("th").count();

  const gridShows = (values) => gridShowing(page, h, values);

  await step("import a CSV through the wizard: delimiter, encoding, types, ID column, save", async () => {
    const wizard = await startImport("items.csv");
    await wizard.getByText("Stage 1/2").waitFor();
    // The first guess takes the encoding from the byte-order mark and the comma that splits the lines.
    await waitFor(async () => {
      const text = await previewText(wizard);
      return text.includes("Café") && !text.includes("Ã") && (await headerCells(wizard)) === 4;
    }, "the first preview in four columns reading Café");
    expect((await wizardSelect(wizard, "import-delimiter").inputValue()) === ",", "the comma was not guessed");
    expect((await wizardSelect(wizard, "import-encoding").inputValue()) === "UTF-8 BOM", "UTF-8 BOM was not guessed");
    expect(!(await previewText(wizard)).includes("\ufeff"), "the byte-order mark is in a column name");
    // The user can still change both.
    await wizardSelect(wizard, "import-encoding").selectOption("Windows-1252");
    await waitFor(async () => (await previewText(wizard)).includes("CafÃ©"), "the preview in Windows-1252");
    await wizardSelect(wizard, "import-encoding").selectOption("UTF-8 BOM");
    await waitFor(async () => {
      const text = await previewText(wizard);
      return text.includes("Café") && !text.includes("Ã") && (await headerCells(wizard)) === 4;
    }, "the preview in four columns reading Café");
    await shot(page, "20-import-stage-1");
    await wizard.getByRole("button", { name: "Next", exact: true }).click();
    await wizard.getByText("Stage 2/2").waitFor();
    await wizardSelect(wizard, "type-ItemID").selectOption("ID");
    await wizardSelect(wizard, "type-Sales").selectOption("Number");
    await wizardSelect(wizard, "type-Group").selectOption("Text");
    await wizardSelect(wizard, "type-Since").selectOption("Date");
    await wizardSelect(wizard, "date-format").selectOption("dd-mm-yyyy");
    await shot(page, "21-import-stage-2");
    await wizard.getByRole("button", { name: "Save", exact: true }).click();
    await chooseFile(data, "items.tulx", "Save");
    await wizard.waitFor({ state: "detached" });
    expect(existsSync(join(data, "items.tulx")), "items.tulx was not written");
    await gridShows(["A1", "B2", "C3", "Café"]);
    await shot(page, "22-imported-grid");
  });

  await step("export the grid's rows to CSV and XLSX", async () => {
    await page.getByTestId("top-bar").waitFor();
    const exportTo = async (tab, file, setup) => {
      await (await menuItem(page, "Current Project", "Export")).click();
      const dialog = page.getByTestId("export-dialog");
      await dialog.waitFor();
      await dialog.getByRole("tab", { name: tab }).click();
      if (setup) await setup(dialog);
      // Every column goes out.
      await dialog.getByText("Select all", { exact: true }).click();
      const toasts = (await h.shownToasts(page)).length;
      await dialog.getByRole("button", { name: "Export", exact: true }).click();
      await chooseFile(data, file, "Save");
      await dialog.waitFor({ state: "detached" });
      // Success is told once the file is written.
      await h.toastShown(page, "success", "Successfully exported data", toasts);
      await waitFor(() => existsSync(join(data, file)), `${file} written`);
    };
    await exportTo("CSV", "out.csv", async (d) => {
      await d.getByTestId("export-delimiter").selectOption(",");
      await d.getByTestId("export-encoding").selectOption("UTF-8");
    });
    const text = readFileSync(join(data, "out.csv"), "utf8");
    expect(!text.startsWith("\ufeff"), "UTF-8 output carries no BOM");
    const rows = byKey(parseCsv(text, ","), "ItemID");
    expect(Object.keys(rows).sort().join() === "A1,B2,C3", `exported IDs: ${Object.keys(rows)}`);
    expect(rows.A1.Sales === "10.500000" && rows.B2.Sales === "20", `Sales as exported: ${rows.A1.Sales}, ${rows.B2.Sales}`);
    expect(rows.A1.Group === "Café", `text as exported: ${rows.A1.Group}`);
    expect(rows.C3.Since.startsWith("2024-06-15"), `date as exported: ${rows.C3.Since}`);

    await exportTo("Excel", "out.xlsx");
    const sheet = execFileSync("unzip", ["-p", join(data, "out.xlsx"), "xl/worksheets/sheet1.xml"]).toString();
    let strings = "";
    try {
      strings = execFileSync("unzip", ["-p", join(data, "out.xlsx"), "xl/sharedStrings.xml"]).toString();
    } catch {
      // inline strings only
    }
    const workbookXml = execFileSync("unzip", ["-p", join(data, "out.xlsx"), "xl/workbook.xml"]).toString();
    expect(/<sheet [^>]*name="Data"/.test(workbookXml), "the workbook's sheet is not named Data");
    for (const v of ["ItemID", "Sales", "A1", "B2", "C3", "Café"]) {
      expect((strings + sheet).includes(v), `the workbook lacks ${v}`);
    }
    expect(/<v>10\.5<\/v>/.test(sheet) && /<v>20<\/v>/.test(sheet), "the workbook lacks the Sales numbers");
  });

  await step("repeated IDs: the aggregation dialog and the retry", async () => {
    const wizard = await startImport("repeated.csv");
    await wizardSelect(wizard, "import-delimiter").selectOption(";");
    await waitFor(async () => (await previewText(wizard)).includes("Group"), "the preview split at semicolons");
    await wizard.getByRole("button", { name: "Next", exact: true }).click();
    // Repeating values make the first column a Text guess: the user says it is the ID.
    await wizardSelect(wizard, "type-ItemID").selectOption("ID");
    await wizardSelect(wizard, "type-Sales").selectOption("Number");
    await wizard.getByRole("button", { name: "Save", exact: true }).click();
    await chooseFile(data, "repeated.tulx", "Save");
    const retry = page.getByTestId("retry-dialog");
    await retry.waitFor();
    await retry.getByText("Data aggregation").waitFor();
    await retry.getByText("The data contains non-unique values in the ID column(s) and must be aggregated.").waitFor();
    await retry.getByRole("button", { name: "View duplicate values" }).click();
    const dups = page.getByTestId("duplicates-dialog");
    await dups.locator('[data-duplicate="A1"]').waitFor();
    expect(((await dups.locator('[data-duplicate="A1"]').textContent()) ?? "").includes("2"), "A1 counted twice");
    await shot(page, "23-duplicates");
    await dups.getByRole("button", { name: "Close" }).last().click();
    await dups.waitFor({ state: "detached" });
    await shot(page, "24-aggregation");
    await retry.getByRole("button", { name: "Save", exact: true }).click();
    await wizard.waitFor({ state: "detached" });
    expect(existsSync(join(data, "repeated.tulx")), "repeated.tulx was not written");
    // SUM is the default for a number column: A1 becomes 15.
    await gridShows(["A1", "B2", "15"]);
    await shot(page, "25-aggregated-grid");
  });

  await step("import an XLSX workbook with one sheet", async () => {
    const wizard = await startImport("stock.xlsx");
    await wizard.getByText("Stage 2/2").waitFor();
    expect(await wizard.getByRole("button", { name: "Previous", exact: true }).isDisabled(), "Previous enabled for one sheet");
    await waitFor(async () => (await previewText(wizard)).includes("X3"), "the sheet's preview");
    expect((await wizardSelect(wizard, "type-Code").inputValue()) === "ID", "Code not guessed as ID");
    expect((await wizardSelect(wizard, "type-Qty").inputValue()) === "Number", "Qty not guessed as Number");
    await shot(page, "26-import-xlsx");
    await wizard.getByRole("button", { name: "Save", exact: true }).click();
    await chooseFile(data, "stock.tulx", "Save");
    await wizard.waitFor({ state: "detached" });
    await gridShows(["X1", "X2", "X3", "north"]);
    await shot(page, "27-imported-xlsx-grid");
  });
}
