// The design screens' pure rules, run in Node against the staged front-end
// tree: the filter tables and the sentence that reads a filter, the labels a
// renamed collection gives its navigation, the navigation editor's rows, the
// view editor's save (only what changed is replaced), and the wording of the
// design page.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const lens = await load("js/views/filterlens.js");
const fb = await load("js/views/filterbuilder.js");
const settings = await load("js/views/collectionsettings.js");
const nav = await load("js/views/naveditor.js");
const ve = await load("js/views/vieweditor.js");
const design = await load("js/views/design.js");
const wf = await load("js/views/workfloweditor.js");

const UUID = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
const UUID2 = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7c";

test("operators per field kind keep an operator a stored filter already uses", () => {
  const ops = (type, current) => lens.opsForField(type, current).map(([op]) => op);
  assert.deepEqual(ops("date"), ["within", "not_within", "anniversary", "gte", "lte", "eq", "not_empty", "empty"]);
  assert.deepEqual(ops("status"), ["in", "eq", "neq", "not_empty", "empty"]);
  assert.deepEqual(ops("checkbox"), ["eq", "neq"]);
  assert.deepEqual(ops("email", "gt"), ["gt", "contains", "eq", "neq", "not_empty", "empty"]);
  assert.equal(ops("").length, 13);
  assert.equal(lens.opLabel("gte", "datetime"), "is on or after");
  assert.equal(lens.opLabel("gte", "number"), "≥");
  assert.equal(lens.opLabel("odd", "text"), "odd");
});

test("canHoldValue says which values a field's own editor can show", () => {
  const select = { type: "select", options: [{ value: "a", label: "A" }, "b"] };
  const cases = [
    [select, "a", true], [select, "b", true], [select, ["a", "b"], true], [select, ["a", "z"], false], [select, "", true],
    [{ type: "reference" }, UUID, true], [{ type: "reference" }, "Acme", false], [{ type: "reference" }, [UUID, UUID2], true],
    [{ type: "group" }, "group:x", true], [{ type: "group" }, "group:", false],
    [{ type: "person" }, "@me", true], [{ type: "people" }, ["user:u1", "group:g"], true], [{ type: "person" }, "Bob", false],
    [{ type: "number" }, "12", true], [{ type: "number" }, 12, true], [{ type: "number" }, "12 kg", false], [{ type: "currency" }, true, false],
    [{ type: "date" }, "2024-02-29", true], [{ type: "date" }, "last_7_days", false],
    [{ type: "text" }, "last_7_days", true], [{ type: "checkbox" }, false, true], [{ type: "checkbox" }, "true", false], [{ type: "text" }, ["a"], false], [{ type: "text" }, null, true],
  ];
  for (const [field, value, want] of cases) {
    assert.equal(lens.canHoldValue(field, value), want, `${field.type} ${JSON.stringify(value)}`);
  }
});

test("filters read into rows and back; deeper trees stay whole", () => {
  const bare = { field: "status", op: "eq", value: "open" };
  assert.deepEqual(lens.parseFilterTree(bare), { combinator: "and", rows: [bare], advanced: false });
  assert.deepEqual(lens.parseFilterTree(undefined), { combinator: "and", rows: [], advanced: false });
  const flat = { kind: "or", children: [bare, { kind: "condition", field: "due", op: "empty" }] };
  const parsed = lens.parseFilterTree(flat);
  assert.equal(parsed.combinator, "or");
  assert.deepEqual(parsed.rows[1], { field: "due", op: "empty", value: "" });
  const nested = { kind: "and", children: [bare, { kind: "or", children: [bare] }] };
  const deep = lens.parseFilterTree(nested);
  assert.equal(deep.advanced, true);
  assert.equal(deep.tree, nested);

  const rows = [
    { field: "status", op: "eq", value: "open" },
    { field: "due", op: "empty", value: "left over" },
    { field: "tags", op: "in", value: [] },
    { field: "", op: "eq", value: "x" },
  ];
  assert.deepEqual(lens.buildFilterTree("or", rows), {
    kind: "or",
    children: [{ kind: "condition", field: "status", op: "eq", value: "open" }, { kind: "condition", field: "due", op: "empty" }],
  });
  assert.deepEqual(lens.buildFilterTree("and", rows.slice(0, 1)), { kind: "condition", field: "status", op: "eq", value: "open" });
  assert.equal(lens.buildFilterTree("and", rows.slice(2)), undefined);
});

test("describeFilter reads a filter in the middle of a sentence", () => {
  const fields = [
    { name: "due", label: "Due Date", type: "date" },
    { name: "last_visit", label: "Last Visit", type: "datetime" },
    { name: "birthday", type: "date" },
    { name: "status", label: "Status", type: "select", options: [{ value: "open", label: "Open" }, { value: "won", label: "Won" }] },
    { name: "tags", label: "Tags", type: "multiselect", options: ["red", "blue"] },
    { name: "amount", label: "Amount", type: "currency", currency: "EUR" },
    { name: "done", label: "Done", type: "checkbox" },
    { name: "owner", label: "Owner", type: "person" },
    { name: "company", label: "Company", type: "reference" },
    { name: "note", label: "Note", type: "text" },
  ];
  const c = (field, op, value) => ({ kind: "condition", field, op, ...(value === undefined ? {} : { value }) });
  const cases = [
    [c("due", "within", "last_7_days"), "due date is in the last 7 days"],
    [c("last_visit", "not_within", "last_30_days"), "last visit is not in the last 30 days"],
    [c("birthday", "anniversary", "this_month"), "birthday falls this month"],
    [c("birthday", "anniversary", "someday"), "birthday falls within a date range, any year"],
    [c("due", "gte", "2024-03-05"), "due date is on or after Mar 5, 2024"],
    [c("status", "in", ["open"]), "status is Open"],
    [c("status", "in", ["open", "won", "lost"]), "status is any of Open, Won or “lost”"],
    [c("tags", "in", ["red", "blue"]), "tags includes any of red or blue"],
    [c("amount", "gt", "1200"), "amount is more than €1,200.00"],
    [c("done", "eq", true), "done is checked"],
    [c("owner", "eq", "@me"), "owner is me"],
    [c("owner", "in", ["user:a", "user:b", "group:g"]), "owner is any of 2 specific people or a specific group"],
    [c("company", "eq", UUID), "company is a specific record"],
    [c("note", "not_empty"), "note is not empty"],
    [c("gone", "eq", "x"), "a field that’s no longer on this form is “x”"],
    [c("title", "contains", "Acme"), "title contains “Acme”"],
    [{ kind: "and", children: [c("done", "eq", false), { kind: "or", children: [c("note", "empty"), c("status", "eq", "won")] }] },
      "done is unchecked and (note is empty or status is Won)"],
    [{ kind: "or", children: [c("note", "empty"), { kind: "weird" }] }, "note is empty"],
    [undefined, ""],
  ];
  for (const [filter, want] of cases) assert.equal(fb.describeFilter(filter, fields), want, JSON.stringify(filter));
  assert.deepEqual(fb.recordIdsIn({ kind: "or", children: [c("company", "in", [UUID, "x", UUID2]), c("company", "eq", UUID)] }), [UUID, UUID2]);
  assert.equal(fb.fieldLabelFor(fields, "updatedAt"), "Last updated");
  assert.equal(fb.fieldLabelFor(fields, "owner_email"), "Owner Email");
});

test("renamedNavigation relabels the collection's view entries only", () => {
  const views = [
    { name: "All Members", documentType: "member" },
    { name: "member_list", documentType: "member" },
    { name: "Membership fees", documentType: "member" },
    { name: "All Members Two", documentType: "member" },
    { name: "Teams", documentType: "team" },
  ];
  const navigation = [
    { dashboard: "overview", label: "Members overview" },
    { view: "All Members" },
    { view: "member_list", label: "member list" },
    { view: "Membership fees" },
    { view: "Teams", label: "Member teams" },
    { view: "All Members Two", label: "All Readers Two" },
  ];
  const out = settings.renamedNavigation(navigation, views, "member", "Member", "Reader");
  assert.deepEqual(out, [
    { dashboard: "overview", label: "Members overview" },
    { view: "All Members", label: "All Readers" },
    { view: "member_list", label: "reader list" },
    { view: "Membership fees" },
    { view: "Teams", label: "Member teams" },
    { view: "All Members Two", label: "All Readers Two" },
  ]);
  // Back to the view's own name: the label goes.
  assert.deepEqual(settings.renamedNavigation([{ view: "All Members", label: "All Readers" }], views, "member", "Reader", "Member"),
    [{ view: "All Members" }]);
  assert.equal(settings.renamedNavigation(navigation, views, "member", "Member", "member"), navigation);
  assert.equal(settings.renamedNavigation(navigation, views, "member", "", "Reader"), navigation);
  assert.deepEqual(settings.renamedNavigation([{ view: "All Members", label: "Gäste Member" }], views, "member", "Member", "Gast"),
    [{ view: "All Members", label: "Gäste Gast" }]);
});

test("the navigation editor's rows and the navigation it saves", () => {
  const d = (navigation, names) => ({
    application: { payload: { name: "A", navigation } },
    views: names.map((name) => ({ payload: { name } })),
  });
  const stored = [{ dashboard: "overview" }, { view: "b" }, { view: "a", label: "Alpha" }];
  const { rows, kept } = nav.navRows(d(stored, ["a", "b", "c"]));
  assert.deepEqual(rows, [{ view: "b", label: "" }, { view: "a", label: "Alpha" }, { view: "c", label: "" }]);
  assert.deepEqual(nav.navFromRows(rows, kept), [{ dashboard: "overview" }, { view: "b" }, { view: "a", label: "Alpha" }, { view: "c" }]);

  const gone = nav.navRows(d([{ view: "deleted" }, { view: "a" }, { dashboard: "x" }, { view: "a", label: "again" }], ["a"]));
  assert.deepEqual(gone.rows, [{ view: "a", label: "" }]);
  gone.rows[0].label = "   ";
  assert.deepEqual(nav.navFromRows(gone.rows, gone.kept), [{ view: "a" }, { dashboard: "x" }]);
});

const FIELDS = [
  { name: "title", label: "Title", type: "text" },
  { name: "status", label: "Status", type: "select", options: [{ value: "open" }, { value: "won" }] },
  { name: "owner", label: "Owner", type: "person" },
  { name: "due", label: "Due", type: "date" },
  { name: "photo", label: "Photo", type: "attachment" },
];

// Seeds the editor, lets `edit` change the working state, answers the ops.
function save(stored, edit = () => {}) {
  const seed = ve.seedViewState(stored, FIELDS, "title");
  const s = ve.seedViewState(stored, FIELDS, "title");
  edit(s);
  return ve.viewSaveOperations(stored, s, seed, FIELDS);
}

test("the view editor replaces only what the person changed", () => {
  const stored = {
    name: "deals", documentType: "deal", displayMode: "board",
    columns: [{ field: "title", label: "Deal", width: "wide" }, { field: "status" }],
    sort: [{ field: "due" }, { field: "title", desc: true }],
    groupBy: { field: "status", colorMap: { open: "blue" } },
    cardLayout: { title: "title", subtitle: "owner" }, colorBy: "owner",
    filter: { field: "status", op: "eq", value: "open" },
    calendarLayout: { start: "due" }, icon: "board", actions: ["x"], searchFields: ["title"], futureKey: { keep: 1 },
  };
  // Untouched: one update carrying the stored view exactly.
  assert.deepEqual(save(stored), [{ op: "update_view", params: { name: "deals", view: stored } }]);

  // A new first sort key keeps the later ones; new columns keep their labels
  // and widths; the lane colours stay while the group field does.
  const [{ params: { view } }] = save(stored, (s) => {
    s.sortField = "owner";
    s.sortDesc = true;
    s.order = ["status", "title", "owner", "due", "photo"];
    s.shown.add("due");
  });
  assert.deepEqual(view.sort, [{ field: "owner", desc: true }, { field: "title", desc: true }]);
  assert.deepEqual(view.columns, [{ field: "status" }, { field: "title", label: "Deal", width: "wide" }, { field: "due" }]);
  assert.deepEqual(view.groupBy, { field: "status", colorMap: { open: "blue" } });
  assert.deepEqual(view.futureKey, { keep: 1 });
  assert.deepEqual(view.filter, stored.filter, "a condition stored without kind is not rewritten");

  // A board becoming a table drops its card and colour; the rest stays.
  const table = save(stored, (s) => { s.mode = "table"; })[0].params.view;
  assert.equal(table.displayMode, "table");
  assert.equal(table.cardLayout, undefined);
  assert.equal(table.colorBy, undefined);
  for (const k of ["calendarLayout", "icon", "actions", "searchFields"]) assert.deepEqual(table[k], stored[k]);

  // Another group field forgets the lane colours; "No sort" clears the sort.
  const regrouped = save(stored, (s) => { s.group = "owner"; s.sortField = ""; })[0].params.view;
  assert.deepEqual(regrouped.groupBy, { field: "owner" });
  assert.equal(regrouped.sort, undefined);
});

test("view editor columns, dates and filters on save", () => {
  const bare = { name: "all", documentType: "deal" };
  // Without stored columns and untouched, the view keeps showing its defaults.
  assert.deepEqual(save(bare), [{ op: "update_view", params: { name: "all", view: bare } }]);
  // Choosing columns on such a view states them twice: the program fills the
  // first columns sent to a view with every other field of its form.
  const ops = save(bare, (s) => { s.shown.delete("owner"); });
  assert.equal(ops.length, 2);
  for (const op of ops) assert.deepEqual(op.params.view.columns, [{ field: "title" }, { field: "status" }, { field: "due" }]);
  assert.ok(!ops[1].params.view.columns.some((c) => c.field === "photo"), "an attachment is no default column");

  // A calendar gets its date field as a column unless it is already one or a sort key.
  const cal = save({ name: "c", documentType: "deal", columns: [{ field: "title" }] }, (s) => { s.mode = "calendar"; })[0].params.view;
  assert.deepEqual(cal.columns, [{ field: "title" }, { field: "due" }]);
  const sorted = save({ name: "c", documentType: "deal", columns: [{ field: "title" }], sort: [{ field: "due" }] }, (s) => { s.mode = "timeline"; });
  assert.deepEqual(sorted[0].params.view.columns, [{ field: "title" }]);

  // An advanced filter goes back exactly as stored, whatever else changes.
  const advanced = { kind: "and", children: [{ field: "a", op: "eq", value: 1 }, { kind: "or", children: [{ field: "b", op: "empty" }] }] };
  const adv = save({ name: "x", documentType: "deal", filter: advanced }, (s) => { s.mode = "cards"; })[0].params.view;
  assert.equal(JSON.stringify(adv.filter), JSON.stringify(advanced));

  // Rows become conditions; removing every row removes the filter.
  const edited = save({ name: "x", documentType: "deal", filter: { kind: "condition", field: "status", op: "eq", value: "open" } }, (s) => {
    s.filter.conditions.push({ field: "due", op: "within", value: "this_week" }, { field: "owner", op: "", value: "" });
    s.filter.combinator = "or";
  })[0].params.view;
  assert.deepEqual(edited.filter, { kind: "or", children: [
    { kind: "condition", field: "status", op: "eq", value: "open" },
    { kind: "condition", field: "due", op: "within", value: "this_week" },
  ] });
  const cleared = save({ name: "x", documentType: "deal", filter: { field: "status", op: "eq", value: "open" } }, (s) => { s.filter.conditions = []; });
  assert.equal(cleared[0].params.view.filter, undefined);

  assert.deepEqual(ve.incompleteRows([
    { field: "status", op: "eq", value: "" }, { field: "due", op: "empty", value: "" },
    { field: "tags", op: "in", value: [] }, { field: "", op: "eq", value: "" }, { field: "done", op: "eq", value: false },
  ]).map((r) => r.field), ["status", "tags"]);
});

test("design page wording", () => {
  const desc120 = `${"word ".repeat(17)}tail of a description that runs on past ninety characters for sure`.slice(0, 120);
  const quoted = design.quoteDescription(desc120);
  assert.ok(quoted.endsWith("…”"));
  assert.ok(quoted.length - 3 <= 90);
  assert.equal(desc120.slice(0, quoted.length - 3), quoted.slice(1, -2), "cut at the last blank before the 90th character");
  assert.equal(design.quoteDescription("  A short one "), "“A short one”");
  const oneWord = "x".repeat(100);
  assert.equal(design.quoteDescription(oneWord), `“${"x".repeat(90)}…”`);

  assert.equal(design.navLabel([{ view: "a", label: "  " }, { view: "a", label: " Alpha " }], "view", "a"), "Alpha");
  assert.equal(design.navLabel([{ dashboard: "a", label: "Dash" }], "view", "a"), "");

  const r = design.readDesign({
    application: { payload: { name: "A", documentTypes: [{ name: "deal", label: "Deal" }, { name: "lead" }] } },
    forms: [{ payload: { documentType: "deal", fields: [{ name: "close_date", label: "Close date", type: "date" }, { name: "site", label: "Site", type: "address" }] } }],
  });
  const cases = [
    ["deal", "calendar", "Calendar places each record on its “Close date”."],
    ["deal", "timeline", "Timeline orders records along its “Close date”."],
    ["deal", "map", "Map places each record by its “Site” address."],
    ["lead", "calendar", "Lead has no date field yet, so every record would sit under “No date”. Add one in Edit fields first."],
    ["lead", "map", "Lead has no address field yet, so nothing could be placed on a map. Add one in Edit fields first."],
    ["deal", "board", "A board splits records into columns by one field — you choose which one next."],
    ["deal", "table", ""],
  ];
  for (const [type, mode, want] of cases) assert.equal(design.newViewNote(r, type, mode), want, `${type} ${mode}`);
});

test("readableRunError names the failing step", () => {
  const cases = [
    ["workflow nightly step 1 (create_document): create_document: document not found", "Step 2 (creating a record) failed — the record it points at no longer exists.", 1],
    ["step 0 (send_email): ", "Step 1 (the email) failed — it could not run.", 0],
    ["step 2 (teleport): validation failed: too far", "Step 3 (teleport) failed — too far", 2],
    ["not available yet", "not available yet", -1],
    ["", "The workflow could not run.", -1],
  ];
  for (const [message, text, step] of cases) assert.deepEqual(wf.readableRunError(message), { text, step }, message);
});
