// The record screens' pure rules, run in Node against the staged front-end
// tree: show-when conditions, the save's payload and checks, a stale save's
// own edits, colours, the history's filters, folding and restore preview, the
// to-do flip, list paging and the combined record of a conflict.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const fields = await load("js/fields.js");
const docrules = await load("js/views/docrules.js");
const history = await load("js/views/history.js");
const lists = await load("js/views/doclists.js");
const conflicts = await load("js/views/conflicts.js");
const files = await load("js/views/docfiles.js");
const trash = await load("js/views/trash.js");

test("show-when conditions compare numbers, dates and text as the program does", () => {
  const rec = { n: "007", d: "2024-05-01", t: "Hello world", tags: ["a", "b"], yes: true, zero: 0, empty: "" };
  const cases = [
    [{ field: "n", op: "eq", value: 7 }, true],
    [{ field: "n", op: "gt", value: "10" }, false],
    [{ field: "d", op: "gte", value: "2024-04-30" }, true],
    [{ field: "d", op: "lt", value: "2024-05-01T00:00:00Z" }, false],
    [{ field: "t", op: "contains", value: "WORLD" }, true],
    [{ field: "tags", op: "contains", value: "a" }, true],
    [{ field: "tags", op: "contains", value: "A" }, false],
    [{ field: "tags", op: "eq", value: "a" }, false],
    [{ field: "tags", op: "in", value: ["b", "c"] }, true],
    [{ field: "yes", op: "eq", value: "true" }, true],
    [{ field: "missing", op: "eq", value: false }, false],
    [{ field: "missing", op: "neq", value: "x" }, true],
    [{ field: "zero", op: "empty" }, false],
    [{ field: "empty", op: "empty" }, true],
    [{ field: "t", op: "within", value: "today" }, false],
    [{ kind: "or", children: [] }, false],
    [{ kind: "and", children: [] }, true],
    [{ kind: "or", children: [{ field: "n", op: "lt", value: 1 }, { field: "title", op: "eq", value: "Dock" }] }, true],
    [null, true],
  ];
  for (const [cond, want] of cases) assert.equal(fields.evalCondition(cond, rec, "Dock"), want, JSON.stringify(cond));
});

test("the save sends the stored payload with the edited fields set or removed", () => {
  const form = [
    { name: "a", type: "text" },
    { name: "b", type: "text", condition: { field: "a", op: "eq", value: "show" } },
    { name: "c", type: "computed", computed: "x" },
    { name: "d", type: "multiselect" },
  ];
  const stored = { a: "show", b: "old", c: 5, d: ["x"], extra: 1 };
  // Empty values remove their key; a field hidden by its condition keeps
  // its stored value; display-only fields are never written.
  assert.deepEqual(docrules.collectPayload(stored, form, { a: "show", b: "new", c: 9, d: [] }), { a: "show", b: "new", c: 5, extra: 1 });
  assert.deepEqual(docrules.collectPayload(stored, form, { a: "hide", b: "", d: ["x"] }), { a: "hide", b: "old", c: 5, d: ["x"], extra: 1 });
  assert.deepEqual(stored, { a: "show", b: "old", c: 5, d: ["x"], extra: 1 }, "the stored payload is not changed");
});

test("the save's checks: required, typed values, masks and bounds, only for what was edited", () => {
  const f = (type, name, extra = {}) => ({ type, name, label: name.toUpperCase(), ...extra });
  const form = [
    f("text", "req", { required: true }), f("email", "mail"), f("url", "site"), f("phone", "tel"), f("number", "n", { min: 5, max: 10 }),
    f("currency", "money"), f("text", "code", { format: "INV-###" }), f("checkbox", "ok"),
    f("text", "cond", { required: true, condition: { field: "n", op: "gt", value: 7 } }),
  ];
  const check = (payload, before = {}, changed = Object.keys(payload), isNew = true) =>
    docrules.validatePayload(form, payload, before, new Set(changed), isNew);
  assert.deepEqual(check({ req: "x", mail: "a@b", site: "nope", tel: "12345", n: 4, money: "lots", code: " inv-042 ", ok: "yes" }), {
    mail: "“MAIL” is not a valid email address.",
    site: "“SITE” is not a valid web address.",
    tel: "“TEL” is not a valid phone number.",
    n: "“N” must be 5 or more.",
    money: "“MONEY” must hold a number before this record can be saved.",
    ok: "“OK” needs a Yes or No before this record can be saved.",
  });
  assert.deepEqual(check({ req: "x", n: 11, code: "INV-42" }), {
    n: "“N” must be 10 or less.",
    code: "“CODE” must look like INV-### (# is a number, ? is a letter).",
    cond: "“COND” is required.",
  });
  assert.deepEqual(check({}), { req: "“REQ” is required." });
  // An update may leave an empty required field empty, and values the
  // person did not touch are not checked again.
  assert.deepEqual(check({ mail: "bad" }, {}, [], false), {});
  assert.deepEqual(check({}, { req: "had one" }, ["req"], false), { req: "“REQ” is required." });
});

test("a stale save keeps the person's own edits, clearings included, over the other version", () => {
  const opened = { a: 1, b: "x", c: ["k"], d: "same" };
  const now = { a: 2, c: ["k"], d: "same", e: "new" };
  const mine = docrules.ownEdits(opened, now);
  assert.deepEqual(mine, { a: 2, b: null, e: "new" });
  const theirs = { a: 9, b: "y", c: ["k", "m"], d: "changed", f: true };
  assert.deepEqual(docrules.overlayEdits(theirs, mine), { a: 2, c: ["k", "m"], d: "changed", e: "new", f: true });
});

test("colours: fallback hues by position and field name, laps mixed lighter and darker", () => {
  assert.equal(fields.mixHex("#000000", "#FFFFFF", 0.5), "#808080");
  assert.equal(fields.mixHex("#0C7A6B", "#1A1712", 0), "#0C7A6B");
  const palette = ["#0C7A6B", "#B4791F"];
  assert.deepEqual([0, 1, 2, 3, 4].map((n) => fields.cycleHue(palette, n)),
    ["#0C7A6B", "#B4791F", fields.mixHex("#0C7A6B", "#FFFFFF", 0.38), fields.mixHex("#B4791F", "#FFFFFF", 0.38), fields.mixHex("#0C7A6B", "#1A1712", 0.34)]);
  assert.equal(fields.groupHue("", 3), "#9A968F");
  assert.equal(fields.groupHue("x", 0, "#123456"), "#123456");
  assert.equal(fields.groupHue("x", 1), "#B4791F");
  // Two fields with the same options get different colours; an option's own
  // colour wins.
  const opts = [{ value: "a" }, { value: "b" }];
  const hues = (name) => opts.map((o, i) => fields.optionColor({ name }, o, i));
  assert.notDeepEqual(hues("status"), hues("phase"));
  assert.equal(fields.optionColor({ name: "x" }, { value: "a", color: "#ABCDEF" }, 0), "#ABCDEF");
  assert.deepEqual(fields.pillTones("#777777"), { wash: "#EDEAE3", ink: "#777777" });
});

test("labels, widths, sections, defaults and retired choices", () => {
  assert.equal(fields.fieldLabel({ name: "due_date" }), "Due Date");
  assert.deepEqual([{ type: "select" }, { type: "rating" }, { type: "text" }, { type: "text", width: 3 }, { type: "number", width: 20 }].map(fields.fieldWidth), [6, 6, 12, 3, 6]);
  const form = { sections: ["Money", "Dates"], fields: [{ name: "a", section: "Dates" }, { name: "b" }, { name: "c", section: "Money" }, { name: "d", section: "Gone" }] };
  assert.deepEqual(fields.fieldsBySection(form).map((g) => [g.section, g.fields.map((x) => x.name)]), [["Money", ["c"]], ["Dates", ["a"]], ["", ["b", "d"]]]);
  const when = new Date(2025, 0, 2, 3, 4, 5);
  assert.deepEqual(["@today", "@now", "x"].map((v) => fields.resolveDefault(v, when)), ["2025-01-02", "2025-01-02T03:04:00", "x"]);
  const sel = { options: [{ value: "a", label: "Alpha" }, { value: "b", label: "" }], shelvedOptions: [{ value: "old", label: "Old one" }] };
  assert.deepEqual(["a", "b", "old", "on_hold", "Odd Value"].map((v) => fields.optionLabel(sel, v)), ["Alpha", "b", "Old one", "On hold", "Odd Value"]);
});

test("history: filters by person, field and range; edits folded per person and pause", () => {
  const now = Date.UTC(2025, 5, 10, 12, 0, 0);
  const min = 60 * 1000;
  const ev = (verb, authorId, ago, field) => ({ verb, authorId, timestamp: now - ago * min, field, id: `${verb}${ago}` });
  const events = [
    ev("moved", "u1", 0, "a"), ev("set", "u1", 20, "b"), ev("moved", "u1", 40, "a"), ev("moved", "u1", 71, "c"),
    ev("attached", "u1", 72), ev("moved", "u1", 73, "a"), ev("moved", "u2", 74, "a"), ev("created", "u2", 60 * 24 * 9),
  ];
  const rows = history.groupSessions(events);
  assert.deepEqual(rows.map((r) => r.events.map((e) => e.id)), [
    ["moved0", "set20", "moved40"], ["moved71"], ["attached72"], ["moved73"], ["moved74"], [`created${60 * 24 * 9}`],
  ]);
  const base = history.defaultFilters();
  assert.equal(history.applyFilters(events, { ...base, fields: ["a"] }, now).length, 4);
  assert.equal(history.applyFilters(events, { ...base, people: ["u2"] }, now).length, 2);
  assert.equal(history.applyFilters(events, { ...base, range: "7d" }, now).length, 7);
  assert.equal(history.authorLabel({ authorId: "user:abcdef123" }, "abcdef123"), "You");
  assert.equal(history.authorLabel({ authorId: "user:abcdef123", authorName: "Ann" }, "x"), "Ann");
  assert.equal(history.authorLabel({ authorId: "user:abcdef123" }, "x"), "user:abcdef");
  assert.equal(history.authorLabel({}, "x"), "Someone");
});

test("the restore preview lists what would change, names first and files last", () => {
  const form = { fields: [{ name: "name", type: "text" }, { name: "stage", type: "select", options: [{ value: "p", label: "Plan" }] }, { name: "notes", type: "richtext" }] };
  const current = { title: "New", payload: { name: "New", stage: "p", notes: "<p>x</p>", extra: [] }, meta: { attachments: [{ filename: "b.pdf" }] } };
  const target = { title: "Old", payload: { name: "Old", notes: "<p></p>", extra: "" }, attachments: [{ filename: "a.pdf" }] };
  const rows = history.revertPlan(current, target, form, "name");
  assert.deepEqual(rows.map((r) => [r.key, r.label, r.current, r.target, r.prose, r.emptied, r.filled]), [
    ["name", "name", "New", "Old", false, false, false],
    ["stage", "stage", "Plan", "", false, true, false],
    ["notes", "notes", "<p>x</p>", "<p></p>", true, true, false],
    ["__files__", "File", "b.pdf", "a.pdf", false, false, false],
  ]);
  // Without a title field the name change comes first as "Name".
  assert.equal(history.revertPlan(current, target, null, "")[0].label, "Name");
  assert.deepEqual(history.revertPlan(current, { ...current, attachments: current.meta.attachments }, form, "name"), []);
});

test("to-dos flip to the done value and back to the first other option; yes-or-no negates", () => {
  const select = { type: "select", options: [{ value: "todo" }, { value: "done" }, { value: "later" }] };
  assert.equal(lists.flipDone(select, "done", "todo"), "done");
  assert.equal(lists.flipDone(select, "done", "done"), "todo");
  assert.equal(lists.flipDone({ type: "select", options: [{ value: "done" }] }, "done", "done"), null);
  assert.equal(lists.flipDone({ type: "checkbox" }, "", undefined), true);
  assert.equal(lists.flipDone({ type: "checkbox" }, "", true), false);
});

test("paging steps name what they add and what is left", () => {
  assert.deepEqual(lists.pagingStep(20, 300), { n: 20, left: 260 });
  assert.deepEqual(lists.pagingStep(20, 25), { n: 5, left: 0 });
  assert.deepEqual(lists.pagingStep(40, 25), { n: 0, left: 0 });
  assert.deepEqual([0, 1023, 1024, 5 * 1024 * 1024 + 1].map(files.fileSize), ["0 B", "1023 B", "1.0 KB", "5.0 MB"]);
});

test("a combined record takes each changed field from its picked side", () => {
  const server = { title: "S", payload: { a: 1, b: 2, gone: "s" }, parentUuid: "p1" };
  const mine = { title: "M", payload: { a: 10, b: 20, only: "m" }, parentUuid: "" };
  const paths = ["title", "payload.a", "payload.gone", "payload.only", "parentUuid", "security.readers", "deletedAt"];
  assert.deepEqual(conflicts.combinedRecord(server, mine, paths, { "payload.a": "server", "payload.gone": "server", "payload.only": "server", parentUuid: "server" }),
    { title: "M", payload: { a: 1, b: 20, gone: "s" }, parentUuid: "p1" });
  assert.deepEqual(conflicts.combinedRecord(server, null, ["title"], {}).title, "", "with no version of this device an unpicked title is empty");
  assert.deepEqual(conflicts.conflictWording(true, "Ann", "Bob").deletedByServer, ["Bob", "Ann still has it"]);
  assert.equal(conflicts.conflictWording(false, "", "Bob").keepServer, "Keep Bob’s version");
  assert.equal(conflicts.conflictWording(false, "", "").deletedByMine[1], "the other version still has it");
});

test("the trash filter and restoring in batches", async () => {
  assert.equal(trash.matchesTrashFilter({ title: "North Bridge", type: "project" }, "bridge"), true);
  assert.equal(trash.matchesTrashFilter({ title: "x", type: "project" }, "PROJ"), true);
  assert.equal(trash.matchesTrashFilter({ title: "x", type: "t1" }, "client", "Client"), true);
  assert.equal(trash.matchesTrashFilter({ title: "x", type: "t1" }, "zz"), false);
  let running = 0;
  let most = 0;
  const seen = [];
  const failed = await trash.inBatches([...Array(19).keys()], 8, async (i) => {
    running += 1;
    most = Math.max(most, running);
    await new Promise((r) => setTimeout(r, 1));
    running -= 1;
    if (i % 5 === 0) throw new Error("no");
  }, (done, total) => seen.push(`${done}/${total}`));
  assert.equal(failed, 4);
  assert.equal(most, 8);
  assert.deepEqual(seen, ["8/19", "16/19", "19/19"]);
});
