// The page's import rules that need no browser: which dropped files are
// taken, pasted rows read as a table with their header, the analysis sample
// spread over a file, and keys repeated across a file.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const drop = await load("js/filedrop.js");
const paste = await load("js/views/pasterows.js");
const importfile = await load("js/importfile.js");

test("dropped files: one at a time, of the kinds the import reads or explains", () => {
  assert.equal(drop.importAccept(), ".csv,.txt,.mer,.xlsx,.dbf,.vcf,.zip,text/csv");
  const cases = [
    [["a.csv"], ""],
    [["A.XLSX"], ""],
    [["old.xls"], ""],
    // Let through for the program to name and say how to convert.
    [["Sales.ods"], ""],
    [["db.accdb"], ""],
    [["a.csv", "b.csv"], "Drop one file at a time. Each file makes its own app."],
    [[], "Drop one file at a time. Each file makes its own app."],
    [["report.pdf"], "That looks like a .pdf file. This reads CSV, Excel (.xlsx), .dbf and .vcf files."],
    [["Folder"], "That looks like a folder, or a file with no type. This reads CSV, Excel (.xlsx), .dbf and .vcf files."],
  ];
  for (const [names, want] of cases) {
    assert.equal(drop.dropRefusal(names.map((name) => ({ name }))), want, names.join("|"));
  }
});

test("pasted rows: tab-separated text, quotes, blank rows and headers", () => {
  assert.equal(paste.parsePasted("one word"), null);
  assert.equal(paste.parsePasted("Ann\nBo\n"), null);
  assert.equal(paste.parsePasted("\t\n \t \n"), null);
  assert.deepEqual(paste.parsePasted('Ann\t"a ""b""\tc"\r\n\t\nBo\t2\r'), [["Ann", 'a "b"\tc'], ["Bo", "2"]]);
  const fields = [{ name: "full_name", label: "Full name" }, { name: "email", label: "" }];
  const headed = [["E-mail", "Full Name"], ["a@x", "Ann"]];
  assert.equal(paste.headedRows(headed, fields, ["Name"]), headed);
  assert.deepEqual(paste.headedRows([["a@x", "Ann"]], fields, ["Email", "Name", "City"]), [["Email", "Name"], ["a@x", "Ann"]]);
  assert.throws(() => paste.headedRows([["a", "b", "c"]], fields, ["Email", "Name"]),
    { message: "That paste has 3 columns and this table shows 2. Copy the header row too, so each column can be matched." });
  assert.equal(paste.toCsv([["a", 'say "hi"'], ["x,y", "1\n2"]]), 'a,"say ""hi"""\r\n"x,y","1\n2"\r\n');
  // Headers of any script name their fields as the program matches them.
  const kana = [["顧客 番号", "STRASSE"], ["K-1", "Hauptstr. 1"]];
  assert.equal(paste.headedRows(kana, [{ name: "顧客番号", label: "顧客番号" }], ["A", "B"]), kana);
  const street = [["STRASSE"], ["Hauptstr. 1"]];
  assert.equal(paste.headedRows(street, [{ name: "strasse", label: "Straße" }], ["A"]), street);
});

test("the analysis sample: runs spread over the file, within a chunk's size", () => {
  const rows = Array.from({ length: 12000 }, (_, i) => `r${i},${"x".repeat(10)}`);
  const at = (line) => Number(line.split(",")[0].slice(1));
  const sample = importfile.spreadSample("a,b", rows);
  assert.equal(sample.length, 5000);
  // Fifty runs of a hundred consecutive rows, the last at the file's end.
  assert.equal(at(sample[0]), 0);
  assert.equal(at(sample[99]), 99);
  assert.equal(at(sample[100]), 243);
  assert.equal(at(sample.at(-1)), 11999);
  // A small file is sent whole and in order, whatever its count of rows:
  // runs spread over 450 rows would overlap and repeat rows.
  assert.deepEqual(importfile.spreadSample("a,b", rows.slice(0, 300)), rows.slice(0, 300));
  assert.deepEqual(importfile.spreadSample("a,b", rows.slice(0, 450)), rows.slice(0, 450));
  // Wide rows: fewer of them, still spread to the end of the file.
  const wide = Array.from({ length: 9000 }, (_, i) => `r${i},${"y".repeat(4000)}`);
  const cut = importfile.spreadSample("a,b", wide);
  const size = cut.reduce((n, r) => n + r.length + 1, 4);
  assert.ok(size < 6291456, `${size} bytes`);
  assert.ok(cut.length > 1000 && cut.length < 1600, `${cut.length} rows`);
  assert.equal(at(cut.at(-1)), 8999);
});

test("keys repeated anywhere in the file are found before anything is sent", () => {
  const cut = (rows, head = "SKU,Name") => ({ head, rows });
  const proposal = { matchField: "sku", columns: [{ column: "SKU", field: "sku" }, { column: "Name", field: "name" }] };
  assert.equal(importfile.repeatedKey(cut(["A,1", "B,2"]), proposal), null);
  assert.deepEqual(importfile.repeatedKey(cut(["A,1", "B,2", " a ,3"]), proposal), { rows: [2, 4], texts: ["A", "a"] });
  assert.equal(importfile.repeatedKey(cut(["A,1", "A,2"]), { ...proposal, matchField: "" }), null);
  // Blank keys are the program's to refuse; a skipped column is no key.
  assert.equal(importfile.repeatedKey(cut([",1", ",2"]), proposal), null);
  const skipped = { matchField: "sku", columns: [{ column: "SKU", field: "sku", skip: true }] };
  assert.equal(importfile.repeatedKey(cut(["A,1", "A,2"]), skipped), null);
  // Rows named as the spreadsheet shows them, below titles and empty rows.
  const numbered = importfile.chunkCsvText("Stock 2024\n\nSKU,Name\nA,1\n\nB,2\na,3\n", "f.csv");
  assert.deepEqual(importfile.repeatedKey(numbered, proposal), { rows: [4, 7], texts: ["A", "a"] });
});

test("chunks: each row keeps the row the spreadsheet shows it on", () => {
  // A title and an empty row above the header (row 3); thirty rows, with an
  // empty row after the fifth and a cell over two lines in the twentieth.
  const lines = Array.from({ length: 30 }, (_, i) => (i === 19 ? `S${i},"two\nlines"` : `S${i},${i}`));
  const text = `Stock 2024\n\nSKU,Name\n${lines.slice(0, 5).join("\n")}\n\n${lines.slice(5).join("\n")}\n`;
  const cut = importfile.chunkCsvText(text, "f.csv", 10);
  const want = Array.from({ length: 30 }, (_, i) => (i < 5 ? 4 + i : 5 + i));
  assert.deepEqual(cut.numbers, want);
  const parts = cut.chunks.map((c) => [c.rows, c.rowOffset, c.firstLine, c.lastLine]);
  assert.deepEqual(parts, [[10, 1, 4, 14], [10, 12, 15, 24], [10, 22, 25, 34]]);
  // The empty row between two rows of a chunk stays in it, so that the
  // program, counting rows from the chunk's own header, needs one offset.
  assert.ok(cut.chunks[0].text.startsWith("Stock 2024\nSKU,Name\nS0,0\nS1,1\nS2,2\nS3,3\nS4,4\n\nS5,5\n"));
  assert.ok(cut.chunks[1].text.endsWith('S18,18\nS19,"two\nlines"\n'));
});
