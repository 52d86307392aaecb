// The view page's lens model and orders, run in Node against the staged
// front-end tree: the lens read from and written to the address and the
// saved copy, the request it makes, the in-page sort agreeing with the
// server's order (over the shared table of cases and of texts), the title
// column, and lens writes landing in order.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { repoRoot, webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const lensm = await load("js/views/filterlens.js");
const page = await load("js/views/viewpage.js");
const rules = await load("js/views/viewrules.js");
const empty = await load("js/views/viewempty.js");

test("a lens goes through the address and the saved copy unchanged", () => {
  const one = { kind: "condition", field: "stage", op: "in", value: ["won"] };
  const two = { kind: "or", children: [one, { kind: "condition", field: "amount", op: "empty" }] };
  const nested = { kind: "and", children: [two, one] };
  for (const [name, query] of [
    ["one condition", { f: JSON.stringify(one), s: "amount:desc", g: "stage" }],
    ["an or of two", { f: JSON.stringify(two) }],
    ["nested stays whole", { f: JSON.stringify(nested), g: "-" }],
    ["sort only, field with a colon", { s: "a:b:asc" }],
  ]) {
    const lens = lensm.lensFromQuery(query);
    assert.deepEqual(lensm.lensToQuery(lens), query, name);
    const back = lensm.lensFromSaved(lensm.lensToSaved(lens));
    assert.deepEqual(lensm.lensToQuery(back), query, name);
  }
  assert.equal(lensm.lensFromQuery({ f: JSON.stringify(nested) }).advanced, true);
});

test("malformed or incomplete parts of a lens count as nothing", () => {
  const cases = [
    { f: "{not json" }, { s: "amount" }, { s: "amount:up" }, { s: ":asc" }, { g: "" },
    { f: JSON.stringify({ kind: "condition", field: "stage", op: "eq", value: "" }) },
    { f: JSON.stringify({ kind: "condition", field: "stage", op: "in", value: [] }) },
  ];
  for (const q of cases) {
    const lens = lensm.lensFromQuery(q);
    assert.equal(lensm.lensIsEmpty(lens), true, JSON.stringify(q));
    assert.deepEqual(lensm.lensToSaved(lens), {}, JSON.stringify(q));
  }
  assert.equal(lensm.lensIsEmpty(lensm.lensFromQuery({ f: JSON.stringify({ kind: "condition", field: "x", op: "empty" }) })), false);
});

test("the view request takes a header sort over the lens sort", () => {
  const q = { f: JSON.stringify({ kind: "condition", field: "n", op: "gt", value: 2 }), s: "n:asc", g: "-" };
  assert.deepEqual(lensm.lensApiQuery(q), { filter: q.f, sort: "n:asc", groupBy: "-" });
  assert.deepEqual(lensm.lensApiQuery(q, { field: "title", desc: true }), { filter: q.f, sort: "title:desc", groupBy: "-" });
  assert.deepEqual(lensm.lensApiQuery({}), {});
});

test("rows sorted in the page land in the server's order", () => {
  const values = ["b", 10, "2", null, "A", -1, " 3 ", "", undefined, "Ä", "a10", "a9", "Skärgårds", "Épicerie"];
  const rows = values.map((v, i) => ({ i, v }));
  const asc = lensm.sortRows(rows, { type: "text" }, false, (r) => r.v).map((r) => r.v);
  // Numbers (and texts that are wholly a number) first by value, then words
  // ignoring case and accents with digit runs by value, then no value, ties
  // in arrival order. A number text with spaces round it is a word.
  assert.deepEqual(asc, [-1, "2", 10, "", " 3 ", "A", "Ä", "a9", "a10", "b", "Épicerie", "Skärgårds", null, undefined]);
  const desc = lensm.sortRows(rows, { type: "text" }, true, (r) => r.v).map((r) => r.v);
  assert.deepEqual(desc, [null, undefined, "Skärgårds", "Épicerie", "b", "a10", "a9", "A", "Ä", " 3 ", "", 10, "2", -1]);

  const stage = { type: "select", options: [{ value: "plan" }, { value: "build" }, "done"] };
  const st = ["done", "zzz", "plan", "", "build", null].map((v, i) => ({ i, v }));
  assert.deepEqual(lensm.sortRows(st, stage, false, (r) => r.v).map((r) => r.v), ["", "plan", "build", "done", "zzz", null]);
});

// The orders the server's sort is tested with: each case's values, held by
// rows in the order given, sorted by its field; a null field is a key that
// names no field.
const sortCases = JSON.parse(readFileSync(path.join(repoRoot, "src/design/testdata/view_sort_cases.json"), "utf8"));

test("rows sorted in the page follow the server's order for the shared cases", () => {
  assert.ok(sortCases.length > 10);
  for (const c of sortCases) {
    const rows = c.values.map((v, i) => ({ i, v }));
    const got = lensm.sortRows(rows, c.field, Boolean(c.desc), (r) => r.v).map((r) => r.i);
    assert.deepEqual(got, c.order, c.name);
  }
});

// The table of names in several scripts the server's tests read too:
// texts of one list are equal to the order, lists go in order.
const textOrder = JSON.parse(readFileSync(path.join(repoRoot, "src/design/testdata/text_order.json"), "utf8"))
  .order.flatMap((equal, place) => equal.map((text) => ({ text, place })));

test("the page orders texts as the server does, by the shared table", () => {
  assert.ok(textOrder.length > 50);
  const wrong = [];
  for (const a of textOrder) {
    for (const b of textOrder) {
      const got = lensm.compareViewValues(a.text, b.text, { type: "text" });
      if (got !== Math.sign(a.place - b.place)) wrong.push(`${a.text} against ${b.text}: ${got}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test("a table without its title column gets it first; without columns it shows the shown types", () => {
  const form = { fields: [
    { name: "name", label: "Name", type: "text" }, { name: "status", label: "Status", type: "select" },
    { name: "amount", label: "Amount", type: "currency" }, { name: "sig", label: "Sig", type: "signature" },
  ] };
  const declared = rules.tableColumns({ columns: [{ field: "status" }, { field: "amount", label: "Total" }] }, form, "name", "Name");
  assert.deepEqual(declared.map((c) => [c.field, c.label, Boolean(c.title)]),
    [["name", "Name", true], ["status", "Status", false], ["amount", "Total", false]]);
  const auto = rules.tableColumns({}, form, "name", "Name");
  assert.deepEqual(auto.map((c) => c.field), ["name", "status", "amount"]);
});

test("lens writes go one at a time per view and the last one carries the latest lens", async () => {
  const sent = [];
  const gates = [];
  const put = (app, view, lens) => {
    sent.push([view, lens.sort]);
    return new Promise((resolve, reject) => gates.push(lens.sort === "fail:asc" ? reject : resolve));
  };
  const first = page.saveLens("a", "v", { sort: "fail:asc" }, put);
  page.saveLens("a", "v", { sort: "b:asc" }, put);
  page.saveLens("a", "v", { sort: "c:asc" }, put);
  page.saveLens("a", "w", { sort: "x:asc" }, put);
  assert.deepEqual(sent, [["v", "fail:asc"], ["w", "x:asc"]]);
  gates[0](new Error("offline"));
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(sent.slice(2), [["v", "c:asc"]]);
  gates[2]();
  gates[1]();
  await first;
  assert.equal(sent.length, 3);
});

test("an empty list says why, the first reason that applies", () => {
  const rules = { fields: [], access: { readers: [{ audience: ["user:u1"] }] } };
  const member = { standalone: false, selfRole: "editor" };
  for (const [name, args, want] of [
    ["a lens hides records before anything else", { lensActive: true, form: rules, detail: member, viewNarrows: true }, "lens"],
    ["reader rules may hide records from a member", { form: rules, detail: member, viewNarrows: true }, "shared"],
    ["a manager sees every record", { form: rules, detail: { standalone: false, selfRole: "manager" } }, "none"],
    ["the owner sees every record", { form: rules, detail: { standalone: false, selfRole: "owner" } }, "none"],
    ["an app of one's own hides nothing", { form: rules, detail: { standalone: true, selfRole: "editor" } }, "none"],
    ["no reader rules", { form: { fields: [] }, detail: member, viewNarrows: true }, "view"],
    ["nothing yet", { form: { fields: [] }, detail: member }, "none"],
  ]) {
    assert.equal(empty.emptyKind({ lensActive: false, viewNarrows: false, ...args }), want, name);
  }
});
