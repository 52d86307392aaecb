// The form editor's rules that need no page, run in Node against the staged
// front-end tree: how an edit becomes the stored field (and what a type
// change shelves and restores), option values that survive a corrected
// label, the layout rows, field names, held values offered as options, the
// access rules as stored and the warnings about states no rule covers.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const m = await import(pathToFileURL(path.join(webDir, "js/views/formmodel.js")).href);

const edit = (type, extra = {}) => ({ name: "f", label: "F", type, ...extra });

test("fieldPayload keeps what the editor does not manage and shelves what a type change would lose", () => {
  const cases = [
    ["unknown keys survive", { name: "f", label: "F", type: "text", section: "Main", x: 1 }, edit("text"),
      { name: "f", label: "F", type: "text", section: "Main", x: 1 }],
    ["empty label becomes the readable name", null, { name: "due_dateSoon", label: "", type: "date" },
      { name: "due_dateSoon", label: "Due Date Soon", type: "date" }],
    ["select to text shelves options", { name: "f", label: "F", type: "select", options: [{ value: "a", label: "A", color: "#f00" }] }, edit("text"),
      { name: "f", label: "F", type: "text", shelvedOptions: [{ value: "a", label: "A", color: "#f00" }] }],
    ["back to select drops the shelf", { name: "f", label: "F", type: "text", shelvedOptions: [{ value: "a", label: "A" }] },
      edit("select", { options: [{ value: "a", label: "A" }] }), { name: "f", label: "F", type: "select", options: [{ value: "a", label: "A" }] }],
    ["slider to text shelves its scale", { name: "f", label: "F", type: "slider", min: 1, max: 10 }, edit("text"),
      { name: "f", label: "F", type: "text", shelvedScale: { type: "slider", min: 1, max: 10 } }],
    ["number range and two decimals", { name: "f", label: "F", type: "number", decimals: 2 }, edit("number", { min: 1, max: 9, decimals: false }),
      { name: "f", label: "F", type: "number", min: 1, max: 9 }],
    ["currency to text shelves the code", { name: "f", label: "F", type: "currency", currency: "EUR" }, edit("text"),
      { name: "f", label: "F", type: "text", shelvedCurrency: "EUR" }],
    ["a mask only on text", { name: "f", label: "F", type: "text", format: "##" }, edit("email", { format: "##" }),
      { name: "f", label: "F", type: "email" }],
    ["one target drops targetTypes; an empty reverse goes, other keys stay",
      { name: "f", label: "F", type: "reference", reference: { targetType: "a", targetTypes: ["a", "b"], reverse: { order: 1 }, keep: true } },
      edit("reference", { reference: { targetType: "b" } }), { name: "f", label: "F", type: "reference", reference: { targetType: "b", keep: true } }],
    ["link to text shelves the configuration", { name: "f", label: "F", type: "reference", reference: { targetType: "a" } }, edit("text"),
      { name: "f", label: "F", type: "text", shelvedReference: { targetType: "a" } }],
    ["required and help, then cleared", { name: "f", label: "F", type: "text", required: true, help: "h" }, edit("text", { required: false, help: "" }),
      { name: "f", label: "F", type: "text" }],
    ["a condition given empty is removed", { name: "f", label: "F", type: "text", condition: { field: "x" } }, edit("text", { condition: undefined }),
      { name: "f", label: "F", type: "text" }],
  ];
  for (const [what, stored, e, want] of cases) assert.deepEqual(m.fieldPayload(e, stored), want, what);
});

test("optionValues keeps values across corrected labels and keeps colours", () => {
  const stored = [{ value: "red", label: "Red", color: "#f00" }, { value: "blu", label: "Blu" }];
  const cases = [
    ["a label corrected in place keeps its value", ["Red", "Blue"], [["red", "Red"], ["blu", "Blue"]]],
    ["a new line gets its slug", ["Red", "Blu", "Dark green"], [["red", "Red"], ["blu", "Blu"], ["dark_green", "Dark green"]]],
    ["a moved label keeps its value", ["Blu", "Red"], [["blu", "Blu"], ["red", "Red"]]],
    ["a line at a stored option's place takes its value", ["Red", "red"], [["red", "Red"], ["blu", "red"]]],
    ["same text in another case gets another value", ["Red", "Blu", "red"], [["red", "Red"], ["blu", "Blu"], ["red_2", "red"]]],
    ["punctuation only", ["Red", "Blu", "!!"], [["red", "Red"], ["blu", "Blu"], ["option", "!!"]]],
  ];
  for (const [what, lines, want] of cases) {
    const got = m.optionValues(stored, lines);
    assert.deepEqual(got.map((o) => [o.value, o.label]), want, what);
    assert.equal(got.find((o) => o.value === "red")?.color ?? "#f00", "#f00", `${what}: colour`);
  }
});

test("packRows fills rows of twelve and pads a short one", () => {
  const f = (type, width) => ({ name: `${type}${width ?? ""}`, type, ...(width ? { width } : {}) });
  const cases = [
    ["6 6 6", [f("text", 6), f("text", 6), f("text", 6)], [[[6, 6], 0], [[6], 6]]],
    ["a date without a width is half", [f("date"), f("text")], [[[6], 6], [[12], 0]]],
    ["a width out of range takes the type's", [f("number", 20), f("number")], [[[6, 6], 0]]],
    ["four quarters", [f("text", 3), f("text", 3), f("text", 3), f("text", 3), f("text", 4)], [[[3, 3, 3, 3], 0], [[4], 8]]],
  ];
  for (const [what, fields, want] of cases) {
    assert.deepEqual(m.packRows(fields).map((r) => [r.items.map((i) => i.width), r.pad]), want, what);
  }
});

test("names made unique and slugs", () => {
  assert.deepEqual(m.uniqueName("link", ["link"]), { name: "link_2", n: 2 });
  assert.equal(m.uniqueName("email_copy", ["email", "email_copy"]).name, "email_copy_2");
  assert.equal(m.optionSlug("  Très bien!  "), "tr_s_bien");
  assert.equal(m.optionSlug("---"), "option");
  assert.equal(m.fieldSlug("---"), "");
});

test("values records hold are offered as options, none past fifty", () => {
  const recs = (vals) => vals.map((v) => ({ fields: { f: v } }));
  assert.deepEqual(m.heldChoices(recs(["b", " a ", "", "B", 3, null, "a"]), "f"), ["3", "a", "b", "B"]);
  assert.deepEqual(m.heldChoices(recs(Array.from({ length: 51 }, (_, i) => `v${i}`)), "f"), []);
  assert.equal(m.heldChoices(recs(Array.from({ length: 50 }, (_, i) => `v${i}`)), "f").length, 50);
  assert.deepEqual(m.restoredChoices([{ value: "hi", label: "High", color: "#f00" }], ["High", "low", "hi"]),
    [{ value: "hi", label: "High", color: "#f00" }, { value: "low", label: "low" }]);
});

test("access rules are packed as stored", () => {
  const cases = [
    ["nobody granted: no access at all", { readers: [{ audience: [], fields: [] }], authors: [] }, undefined],
    ["a condition without values is left out", { readers: [{ audience: ["role:x"], fields: [], when: { field: "s", values: [] } }], authors: [] },
      { readers: [{ audience: ["role:x"] }] }],
    ["both sides", { readers: [{ audience: [], fields: ["p"], when: { field: "s", values: ["a"] } }], authors: [{ audience: ["user:u"], fields: [] }] },
      { readers: [{ fields: ["p"], when: { field: "s", values: ["a"] } }], authors: [{ audience: ["user:u"] }] }],
  ];
  for (const [what, e, want] of cases) assert.deepEqual(m.packAccess(e), want, what);
});

test("coverage warnings name the states no rule grants", () => {
  const fields = [
    { name: "stage", label: "Stage", type: "select", options: [{ value: "a", label: "Alpha" }, { value: "b", label: "Beta" }, { value: "c", label: "Gamma" }] },
    { name: "done", type: "checkbox" },
  ];
  const rule = (field, values) => ({ audience: ["role:x"], fields: [], when: field ? { field, values } : null });
  const cases = [
    ["no rules", [], "readers", ""],
    ["an unconditional rule covers all", [rule("stage", ["a"]), rule(null)], "readers", ""],
    ["two of three ticked", [rule("stage", ["a"]), rule("stage", ["b"])], "readers",
      "When “Stage” is Gamma, no rule grants access — those records are visible only to managers."],
    ["two fields", [rule("stage", ["a"]), rule("done", ["true"])], "authors",
      "Some states are covered by no editor rule — records in them become read-only (managers can still edit)."],
    ["a checkbox", [rule("done", ["true"])], "authors", "When “Done” is Unchecked, records become read-only (managers can still edit)."],
    ["a gone field", [rule("gone", ["x"])], "readers", "Some states are covered by no reader rule — records in them are visible only to managers."],
  ];
  for (const [what, rules, side, want] of cases) assert.equal(m.coverageWarning(rules, fields, side), want, what);
});

test("the removal text names the workflows that use a field", () => {
  const workflows = [
    { payload: { name: "Notify", trigger: { documentType: "task", where: [{ field: "due" }] }, steps: [{ op: "send_email", params: { body: "Due {{doc.payload.due}}" } }] } },
    { payload: { trigger: { documentType: "other" }, steps: [{ op: "create_document", params: { type: "task", payload: { due: "x" } } }] } },
    { payload: { name: "Quiet", trigger: { documentType: "task" }, steps: [] } },
  ];
  const users = m.workflowsUsingField(workflows, "task", "due");
  assert.deepEqual(users, [{ name: "Notify", reasons: ["when it fires", "a message or value it writes"] }, { name: "a workflow", reasons: ["a record it creates"] }]);
  assert.equal(m.removalText({ name: "due", label: "Due" }, "Task", users),
    "\"Due\" will be removed from the Task form. 2 workflows use it (“Notify” — when it fires, a message or value it writes; “a workflow” — a record it creates); they will keep running and treat it as empty. It comes off every list that shows it. Existing records keep their data.");
  assert.equal(m.removalText({ name: "due" }, "Task", []), "\"due\" will be removed from the Task form. It comes off every list that shows it. Existing records keep their data.");
});
