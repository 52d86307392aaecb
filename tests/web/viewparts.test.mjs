// The view page's pure parts, run in Node against the staged front-end
// tree: the CSV file read back by a strict parser with every formula
// defused, its file name, the value a board move writes for each field type,
// and the totals row's starting choice and arithmetic.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { parseCsv } from "./csvparse.mjs";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const csv = await load("js/views/csvexport.js");
const board = await load("js/views/viewboard.js");
const totals = await load("js/views/tabletotals.js");

const col = (field, type, label = field, extra = {}) => ({ field, label, type, fieldDef: { name: field, type, label, ...extra } });

test("a CSV of hostile cells parses back with every formula defused except written numbers", () => {
  const columns = [
    { field: "name", label: "=Name", title: true },
    col("notes", "text", "Notes, short"),
    col("phone", "phone"),
    col("amount", "number"),
    col("price", "currency"),
    col("stage", "select", "Stage", { options: [{ value: "a", label: "=cmd|' /C calc'!A0" }, { value: "b", label: "B" }] }),
    col("tags", "multiselect", "Tags", { options: [{ value: "x", label: "@x" }] }),
    col("brief", "richtext"),
    col("address", "address"),
    col("day", "date"),
    col("done", "checkbox"),
    col("other", "email"),
  ];
  const hostile = ["=HYPERLINK(\"http://x\")", "+SUM(A1:A9)", "-2+3", "@SUM(1)", "\t=1", "\r=1", "+44 20 7946 0958", "line\nbreak \"q\""];
  const rows = hostile.map((text, i) => ({
    title: text,
    fields: {
      notes: text, phone: text, amount: i === 0 ? -5 : i === 1 ? "=1+1" : i === 2 ? " -7.25 " : 3,
      price: i === 0 ? -12.5 : "+1", stage: i % 2 ? "a" : "b", tags: ["x"], brief: `<p>${text.replace(/[<>]/g, "")}</p>`,
      address: `${text}\n  Bristol `, day: "2025-03-01T23:30:00Z", done: i % 2 === 0, other: text,
    },
  }));
  const text = csv.buildCsv(columns, rows);
  assert.ok(text.startsWith("\uFEFF"));
  assert.ok(text.endsWith("\r\n"));
  const [header, ...body] = parseCsv(text.slice(1));
  assert.deepEqual(header, ["'=Name", "Notes, short", "phone", "amount", "price", "Stage", "Tags", "brief", "address", "day", "done", "other"]);
  assert.equal(body.length, rows.length);
  const numeric = new Set([3, 4]);
  for (const [r, rec] of body.entries()) {
    assert.equal(rec.length, columns.length);
    for (const [c, cell] of rec.entries()) {
      if (!/^[=+\-@\t\r]/.test(cell)) continue;
      assert.ok(numeric.has(c) && /^-?\d+(\.\d+)?$/.test(cell), `row ${r} column ${header[c]} runs as a formula: ${JSON.stringify(cell)}`);
    }
  }
  assert.equal(body[0][0], "'=HYPERLINK(\"http://x\")");
  assert.equal(body[6][2], "'+44 20 7946 0958", "a phone written as text is guarded too");
  assert.equal(body[0][3], "-5", "a negative number stays a number");
  assert.equal(body[1][3], "'=1+1", "text in a number column is guarded");
  assert.equal(body[2][3], "-7.25");
  assert.equal(body[0][4], "-12.5");
  assert.equal(body[1][4], "1");
  assert.equal(body[1][5], "'=cmd|' /C calc'!A0", "an option label is guarded");
  assert.equal(body[0][6], "'@x");
  assert.equal(body[7][0], "line\nbreak \"q\"");
  assert.equal(body[0][9], "2025-03-01", "a date keeps its written day");
  assert.deepEqual([body[0][10], body[1][10]], ["Yes", "No"]);
  assert.equal(body[0][8], "'=HYPERLINK(\"http://x\"), Bristol");
});

test("CSV cells read as the screen does", () => {
  const rowOf = (fields, labels) => ({ fields, labels });
  const members = { "user:0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b": "Ada Byrne" };
  const opts = { personName: (id) => members[id] || "", heldTitle: (id) => (id === "0190a5b2-0000-7000-8000-000000000001" ? "Old client" : "") };
  const cases = [
    ["reference with a label", col("client", "reference"), rowOf({ client: "0190a5b2-0000-7000-8000-000000000009" }, { client: "Acme" }), "Acme"],
    ["reference without a label", col("client", "reference"), rowOf({ client: "0190a5b2-0000-7000-8000-000000000009" }), ""],
    ["people", col("team", "people"), rowOf({ team: ["user:0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b", "group:x"] }), "Ada Byrne; group:x"],
    ["retyped link", col("was", "text", "was", { shelvedReference: { targetType: "client" } }), rowOf({ was: "0190a5b2-0000-7000-8000-000000000001" }), "Old client"],
    ["rich text", col("b", "richtext"), rowOf({ b: "<h1>Head</h1><p>a&nbsp;&lt;b&gt; &amp; c</p><ul><li>one</li><li>two</li></ul>" }), "Head a <b> & c one two"],
    ["matrix", col("m", "matrix"), rowOf({ m: { speed: "ok", quality: "great" } }), "2 answered"],
    ["signature", col("s", "signature"), rowOf({ s: "data:image/png;base64,xx" }), "Signed"],
    ["empty list", col("t", "multiselect"), rowOf({ t: [] }), ""],
    ["unknown option", col("st", "select", "st", { options: ["a"] }), rowOf({ st: "zz" }), "zz"],
    ["identity in a text field", col("x", "text"), rowOf({ x: "user:0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b" }), "Ada Byrne"],
    ["boolean in a text field", col("x", "text"), rowOf({ x: true }), "Yes"],
    ["big number", col("n", "number"), rowOf({ n: 1e21 }), "1000000000000000000000"],
  ];
  for (const [name, c, row, want] of cases) assert.equal(csv.csvCell(c, row, opts), want, name);
});

test("a CSV file name is the view's title made safe, with the day", () => {
  const day = new Date(2026, 11, 15, 10, 0);
  for (const [title, want] of [
    ["Sales/Leads", "Sales - Leads - 2026-12-15.csv"],
    ['  a:b*c?"d"<e>|f  ', "a - b - c - d - e - f - 2026-12-15.csv"],
    ["...", "Export - 2026-12-15.csv"],
    ["tab\there\nline", "tab - here - line - 2026-12-15.csv"],
    ["x".repeat(150), `${"x".repeat(100)} - 2026-12-15.csv`],
    ["Q1 -- / -- report", "Q1 - report - 2026-12-15.csv"],
  ]) assert.equal(csv.csvFileName(title, day), want, JSON.stringify(title));
});

test("a board move writes the lane's value in the field's own type", () => {
  const f = (type) => ({ name: "g", type });
  const cases = [
    ["select", f("select"), "won", { value: "won" }],
    ["number", f("number"), "8", { value: 8 }],
    ["decimal currency", f("currency"), "-12.5", { value: -12.5 }],
    ["rating", f("rating"), "4", { value: 4 }],
    ["number lane holding text", f("number"), "n/a", { value: "n/a" }],
    ["checkbox on", f("checkbox"), "true", { value: true }],
    ["checkbox off", f("checkbox"), "false", { value: false }],
    ["people list", f("people"), '["user:a","user:b"]', { value: ["user:a", "user:b"] }],
    ["multiselect of one", f("multiselect"), '["x"]', { value: ["x"] }],
    ["multiselect bare key", f("multiselect"), "x", { value: ["x"] }],
    ["person", f("person"), "user:a", { value: "user:a" }],
    ["empty lane", f("number"), "", { remove: true }],
    ["empty list lane", f("people"), "[]", { remove: true }],
  ];
  for (const [name, field, key, want] of cases) assert.deepEqual(board.laneValue(field, key), want, name);
  assert.deepEqual(board.withLaneValue({ g: 3, keep: 1 }, f("number"), "g", ""), { keep: 1 });
  for (const [group, title, movable] of [["stage", "name", true], ["name", "name", false], ["title", "name", false], ["createdAt", "name", false], ["updatedAt", "name", false], ["", "name", false]]) {
    assert.equal(board.boardMovable(group, title), movable, group || "no group");
  }
});

test("a totals column starts with the figure its name suggests", () => {
  for (const [label, name, want] of [
    ["Order number", "order_no", "off"], ["Amount", "amount", "sum"], ["Unit price", "unit_price", "avg"],
    ["Year", "built", "off"], ["Invoice #", "inv", "off"], ["Tax %", "tax", "avg"], ["Rate", "hourly_rate", "avg"],
    ["Hours", "hours", "sum"], ["Total", "zip_code", "off"], ["Nominal", "nominal", "sum"],
  ]) assert.equal(totals.defaultTotal({ label, name }), want, label);
  assert.equal(totals.totalOf([0.1, 0.2, "0.3", "x", null, " 1 "], "sum"), 1.6);
  assert.equal(totals.totalOf([2, "4", "six"], "avg"), 3);
  assert.equal(totals.totalOf(["", null, "abc"], "sum"), null);
  assert.equal(totals.totalOf([3, -1, 7], "min"), -1);
  assert.equal(totals.totalOf([3, -1, 7], "max"), 7);
  assert.equal(totals.totalsParam([{ name: "a" }, { name: "b" }, { name: "c" }], { a: "sum", b: "off", c: "avg" }), "a:sum,c:avg");
});

test("the title column's heading joins the two labels only when they share nothing", async () => {
  const { titleHeaderLabel } = await load("js/views/titlelabel.js");
  for (const [a, b, want] of [
    ["", "", "Title"], ["", "Code", "Code"], ["Name", "", "Name"],
    ["Address – street", "Address: town", "Address"], ["Size (cm)", "size [in]", "Size"],
    ["First name", "Last name", "Name"], ["Home phone number", "Home fax number", "Home number"],
    ["Name", "Code", "Name + Code"],
  ]) assert.equal(titleHeaderLabel(a, b), want, `${a} / ${b}`);
});
