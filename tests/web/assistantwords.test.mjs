// The assistant panel's rules without a page, run in Node against the staged
// front-end tree: conversation titles, the history a question carries (failed
// exchanges left out in pairs, a proposal's fate told), the card's kind and
// sentences, the toasts of an apply, the order of an import's questions, and
// what an import card states from the apply's answer alone.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const w = await import(pathToFileURL(path.join(webDir, "js/views/assistantwords.js")).href);

const detail = {
  application: {
    documentTypes: [{ name: "task", label: "Task" }, { name: "contact", label: "" }],
    navigation: [{ view: "open_tasks", label: "Open work" }],
  },
  views: [
    { name: "task_board", label: "Board", documentType: "task", displayMode: "board" },
    { name: "open_tasks", label: "Open work", documentType: "task", displayMode: "table" },
  ],
  dashboards: [{ name: "overview", label: "Overview" }],
};
const design = {
  forms: [{
    payload: {
      documentType: "task",
      fields: [
        { name: "name", label: "Name", type: "text" },
        { name: "status", label: "Status", type: "select", options: [{ value: "open", label: "Open" }, { value: "done", label: "Done" }] },
        { name: "rating", label: "Rating", type: "number", min: 1, max: 5 },
        { name: "code", label: "Code", type: "text", format: "##-??" },
        { name: "due", label: "Due", type: "date" },
      ],
    },
  }],
};
const words = w.appWords(detail, design);

test("a conversation is titled from its first message", () => {
  const long = "x".repeat(100);
  const cases = [
    ["  Add a   priority\nfield  ", "Add a priority field"],
    ["   ", "New chat"],
    [long, `${"x".repeat(71)}…`],
    ["y".repeat(72), "y".repeat(72)],
  ];
  for (const [message, title] of cases) assert.equal(w.chatTitle(message), title, JSON.stringify(message));
  assert.equal(Array.from(w.chatTitle(long)).length, 72);
});

test("the history keeps answered questions in pairs and tells each proposal's fate", () => {
  const turns = [
    { role: "user", content: "first" },
    { role: "assistant", content: "Here is a field.", proposal: { summary: "Add a priority field" }, resolved: "applied" },
    { role: "user", content: "broken" },
    { role: "assistant", error: "Couldn’t reach the assistant.", content: "Half an ans" },
    { role: "user", content: "stopped one" },
    { role: "assistant", stopped: true, content: "Par" },
    { role: "user", content: "Import a.csv" },
    { role: "assistant", importKind: "file", content: "" },
    { role: "user", content: "second" },
    { role: "assistant", content: "A view.", proposal: {} },
    { role: "user", content: "third" },
    { role: "assistant", content: "Gone.", proposal: { summary: "Drop it" }, resolved: "stale" },
    { role: "user", content: "no answer yet" },
  ];
  assert.deepEqual(w.historyOf(turns), [
    { role: "user", content: "first" },
    { role: "assistant", content: "Here is a field.\n[Proposed: Add a priority field — applied]" },
    { role: "user", content: "second" },
    { role: "assistant", content: "A view.\n[Proposed: a change — not applied yet]" },
    { role: "user", content: "third" },
    { role: "assistant", content: "Gone.\n[Proposed: Drop it — not applied: the app changed first]" },
  ]);
  assert.equal(w.fateOf({ resolved: "dismissed" }), "dismissed by the user");
});

test("a spreadsheet link is found in a message; other links are not", () => {
  const cases = [
    ["import https://docs.google.com/spreadsheets/d/1AbC_x-9/edit?gid=7 please", "https://docs.google.com/spreadsheets/d/1AbC_x-9/edit?gid=7"],
    ["(https://docs.google.com/spreadsheets/d/abc).", "https://docs.google.com/spreadsheets/d/abc"],
    ["see https://example.com/docs/d/abc", ""],
    ["spreadsheets/d/abc without an address", ""],
  ];
  for (const [text, link] of cases) assert.equal(w.sheetLinkIn(text), link, text);
});

test("a document goes to the model after its request, cut or whole; the program's reasons read as sentences", () => {
  const whole = w.documentMessage("a.pdf", "Ann Lee\n---\nBob", false);
  assert.match(whole, /^The file “a\.pdf” is below\. Add the people or records in it to this app/);
  assert.ok(whole.endsWith("\n\n---\nAnn Lee\n---\nBob"), whole);
  assert.doesNotMatch(whole, /first part/);
  assert.match(w.documentMessage("a.pdf", "x", true), /Only the first part of the document could be read; say so in your reply\.\n\n---\nx$/);
  for (const [given, want] of [
    ["that PDF could not be read: it is locked with a password", "That PDF could not be read: it is locked with a password."],
    ["  that document is over 25 MB ", "That document is over 25 MB."],
    ["Already a sentence.", "Already a sentence."],
    ["is it?", "Is it?"],
    ["", ""],
    [undefined, ""],
  ]) assert.equal(w.asSentence(given), want, JSON.stringify(given));
});

test("a card's kind follows what it would change", () => {
  const ops = [{ op: "add_field", params: {} }];
  const add = { count: 2, documentType: "task" };
  const upd = { changes: [{ documentType: "task", count: 1, set: [] }] };
  const del = { changes: [{ documentType: "task", count: 2, delete: true }] };
  const cases = [
    [{ changeData: { none: true, already: 2 } }, "nothing to change"],
    [{ changeData: { none: true } }, "no records match"],
    [{ changeData: del }, "move to trash"],
    [{ changeData: { changes: [...del.changes, ...upd.changes] } }, "update records"],
    [{ addData: add }, "add records"],
    [{ operations: ops, addData: add }, "change this app + records"],
    [{ operations: ops, changeData: upd }, "change this app + records"],
    [{ operations: ops }, "change this app"],
    [{ changeData: { tooMany: ["Task"], tooLarge: [{ documentType: "task", label: "Task", count: 12000 }] } }, "too many records"],
    [{ changeData: { tooMany: ["Task"] } }, "too many records"],
    [{ operations: ops, changeData: { tooMany: ["Task"] } }, "change this app"],
  ];
  for (const [p, kind] of cases) assert.equal(w.cardKind(p), kind, JSON.stringify(p));
  assert.equal(w.canApply({ changeData: { tooMany: ["Task"] } }), false);
  const large = [
    [{ documentType: "task", label: "Task", count: 12345 }, "This change would go through all 12,345 tasks — more than the 5,000 records one change can touch. Narrow it down — a status, a date range, a customer — and ask again."],
    [{ documentType: "task", label: "Task" }, "This change would go through more than 5,000 tasks — too many to change in one go. Narrow it down — a status, a date range, a customer — and ask again."],
  ];
  for (const [t, want] of large) assert.equal(w.tooLargeSentence(t), want);
  assert.deepEqual(w.tooLargeOf({ tooMany: ["Task"] }), [{ label: "Task" }], "an answer without counts reads from its labels");
  assert.equal(w.canApply({ changeData: { none: true } }), false);
  assert.equal(w.canApply({ changeData: { none: true }, operations: ops }), true);
});

test("operations read as sentences about the app, input rules compared with the field as it is", () => {
  const cases = [
    ["add_field", { documentType: "contact", field: { name: "work_email", label: "Work email", type: "email" } }, "Add “Work email” as an email address on contact"],
    ["add_field", { documentType: "task", field: { name: "size", label: "Size", type: "number", min: 0 } }, "Add “Size” as a number field on Task: must be 0 or more"],
    ["add_field", { documentType: "task", field: { name: "ok", label: "Checked", type: "checkbox" } }, "Add “Checked” as a tick box on Task"],
    ["update_field", { documentType: "task", name: "rating", field: { name: "rating", label: "Rating", type: "number" } }, "Change the “Rating” field on Task: no longer has to be 1 to 5"],
    ["update_field", { documentType: "task", name: "rating", field: { name: "rating", type: "number", max: 10 } }, "Change the “Rating” field on Task: must be 10 or less"],
    ["update_field", { documentType: "task", name: "code", field: { name: "code", type: "text", format: "###" } }, "Change the “Code” field on Task: must look like ###"],
    ["update_field", { documentType: "task", name: "code", field: { name: "code", type: "text" } }, "Change the “Code” field on Task: no longer has to look like ##-??"],
    ["remove_field", { documentType: "task", name: "due" }, "Remove the “Due” field from Task"],
    ["add_view", { view: { name: "by_status", label: "By status", documentType: "task", displayMode: "board", groupBy: { field: "status" } } }, "Add a board of tasks called “By status”, grouped by status"],
    ["add_view", { view: { name: "all_contacts", documentType: "contact" } }, "Add a table of contacts called “All Contacts”"],
    ["update_view", { name: "open_tasks" }, "Change what the “Open work” view shows"],
    ["remove_view", { name: "task_board" }, "Remove the “Board” view"],
    ["add_document_type", { documentType: { name: "invoice", label: "Invoice" } }, "Add an “Invoice” collection"],
    ["remove_document_type", { name: "task" }, "Remove the “Task” collection and everything in it"],
    ["update_dashboard", { name: "overview" }, "Change the “Overview” dashboard"],
    ["add_workflow", { workflow: { name: "Remind the owner" } }, "Add the “Remind the owner” automation"],
    ["set_related_order", { documentType: "contact", order: ["task:contact", "contact:parent"] }, "Show tasks, then contacts first on contact"],
    ["set_related_order", { documentType: "task" }, "Put the tabs on Task back in name order"],
  ];
  for (const [op, params, sentence] of cases) assert.equal(w.opSentence(op, params, words), sentence, op);
  assert.equal(w.opSentence("update_search", { documentType: "task" }, words), "");
  assert.equal(w.opFallback("update_search", { documentType: "task", fields: ["name", "code"] }), "update search documentType: task · fields: name, code");
});

test("records to add and to change are named as the app names them", () => {
  assert.equal(w.createLine({ count: 3, types: [{ documentType: "task", count: 2 }, { documentType: "contact", count: 1 }] }, words), "will create 2 tasks, 1 contact");
  assert.equal(w.exampleLine({ due: "2026-03-05", extra: "x", name: "Call Ann", status: "open" }, "task", words), "Name: Call Ann · Status: open · Due: 2026-03-05 · Extra: x");
  const cases = [
    [{ documentType: "task", label: "Task", count: 12, titles: ["A", "B", "C", "D", "E"], set: ["Status → Done"] }, "will update 12 tasks: A, B, C, D, E and 7 more"],
    [{ documentType: "task", label: "Task", count: 1, titles: ["A"], set: [] }, "will update task: A"],
    [{ documentType: "task", label: "Task", count: 2, titles: ["A", "B"], delete: true }, "will move 2 tasks to Trash: A, B"],
  ];
  for (const [g, text] of cases) assert.equal(w.groupLine(g), text);
  assert.equal(w.noneSentence({ none: true, already: 1 }), "The 1 record that matches already has that — nothing to change.");
  assert.equal(w.noneSentence({ none: true, already: 3 }), "The 3 records that match already have that — nothing to change.");
  assert.match(w.noneSentence({ none: true }), /^No records match that, so there is nothing to change\./);
});

test("an apply's toast says what happened", () => {
  const cases = [
    [{ created: 2 }, "Added 2 records"],
    [{ created: 1, updated: 3, deleted: 2, skipped: 1 }, "Added 1 record · Updated 3 records · Moved 2 records to Trash (1 skipped)"],
    [{ skipped: 3 }, "Nothing changed — 3 records were skipped. Ask again to retry."],
    [{ skipped: 1 }, "Nothing changed — 1 record was skipped. Ask again to retry."],
    [{ changeDocUuid: "x" }, "Change applied"],
  ];
  for (const [r, text] of cases) assert.equal(w.appliedToast(r), text);
});

test("an import asks one question at a time, in order, and runs when all are answered", () => {
  const a = {
    docType: "customer", unrelated: true, keyCandidates: ["email"],
    columns: [{ column: "Joined", needsDateFormat: true }, { column: "Status", existing: true, newOptions: ["waiting"] }],
  };
  // A link naming one tab of several of its kind asks first whether they
  // join it.
  const turn = { importProposal: a, mergeOffer: { tab: "North", others: [{ name: "South" }] } };
  const steps = [];
  for (let i = 0; i < 7; i++) {
    const ask = w.nextQuestion(turn, { mayDesign: true });
    steps.push(ask);
    if (!ask) break;
    ({ tabs: () => { turn.mergeTabs = false; }, fit: () => { turn.fit = "add"; }, date: () => { turn.dateLayout = w.DAY_FIRST; }, choices: () => { turn.addChoices = false; }, match: () => { turn.matchField = ""; } })[ask]();
  }
  assert.deepEqual(steps, ["tabs", "fit", "date", "choices", "match", ""]);
  // Someone who may not design is never asked about choices.
  assert.deepEqual(w.nextQuestion({ importProposal: { columns: a.columns.slice(1) } }, { mayDesign: false }), "");
  const p = w.importProposal({ importProposal: { columns: [{ column: "Status", field: "status", label: "Status", type: "select", options: ["a"], newOptions: ["waiting"] }] }, addChoices: true, dateLayout: w.MONTH_FIRST }, "customer");
  assert.deepEqual(p, { docType: "customer", dateLayout: "01/02/2006", matchField: "", columns: [{ column: "Status", field: "status", label: "Status", type: "select", options: ["a"], addOptions: ["waiting"] }] });
  assert.equal(w.fitSentence({ columns: [{}, { existing: true }, {}], matchedColumns: 1 }, "x.csv", "Customers"),
    "Only 1 of the 3 columns in x.csv matches “Customers”. Adding it there would put its rows among your Customers records and add 2 new fields to “Customers”.");
  assert.deepEqual(w.choiceLines({ columns: [{ column: "Status", label: "State", existing: true, newOptions: ["waiting", "late"] }] }, "x.csv"),
    ["x.csv has “waiting”, “late” under State, and that list does not have them yet."]);
});

test("an imported card states the outcome from the apply's answer", () => {
  const base = { fileName: "people.csv", collection: "Contact" };
  const cases = [
    [{ created: 3, links: ["Linked each Contact to its Company."], notes: ["A note."] },
      ["3 records from people.csv → “Contact”", "Imported.", "Linked each Contact to its Company.", "A note."]],
    [{ created: 0, updated: 0, unchanged: 4 }, ["“Contact” is already up to date with people.csv", "Imported. 4 came back unchanged and were left alone."]],
    [{ created: 0, updated: 1, unchanged: 1 }, ["1 record in “Contact” corrected from people.csv", "Imported. 1 record that was already here was corrected rather than added again; 1 came back unchanged and was left alone."]],
    [{}, ["people.csv → “Contact”", "Imported."]],
  ];
  for (const [result, lines] of cases) assert.deepEqual(w.importedLines({ ...base, result }), lines, JSON.stringify(result));
  assert.equal(w.importedToast({ created: 1 }), "Imported 1 record");
  assert.equal(w.importedToast({ created: 2, links: ["x"] }), "Imported 2 records, and linked them up");
  const problems = (n) => Array.from({ length: n }, (_, i) => `Row ${i + 2}: bad`);
  assert.deepEqual(w.failedNotes(problems(50)), ["Only the first 50 problems are listed — there may be more.", "Nothing was imported. Fix these in the file and attach it again."]);
  assert.deepEqual(w.failedNotes(problems(49)), ["Nothing was imported. Fix these in the file and attach it again."]);
  assert.deepEqual(w.failedNotes([]), ["Nothing was imported. Attach the file again to retry."]);
});

test("a merged sheet is named after the app when its name is one of the tabs'", () => {
  assert.equal(w.sheetCollection("order", ["Orders", "Order"], "Corner Shop"), "corner_shop");
  assert.equal(w.sheetCollection("order", ["North", "South"], "Corner Shop"), "order");
  assert.equal(w.sheetCollection("order", ["order"], "!!"), "order");
  assert.equal(w.sheetCollection("order", ["Order"], "Café Müller"), "café_müller");
});

test("starter suggestions come from the app's own collections and choices", () => {
  assert.deepEqual(w.starters({}, null, { mayDesign: true, mayWrite: true }),
    ["Set up a simple task tracker", "Create a Customers collection", "What can you change in this app?"]);
  assert.deepEqual(w.starters(detail, design, { mayDesign: true, mayWrite: true }),
    ["How many tasks per status?", "Which tasks are open?", "Mark the tasks that are open as done", "Add a priority field to Task"]);
  assert.deepEqual(w.starters(detail, design, { mayDesign: false, mayWrite: false }),
    ["How many tasks per status?", "Which tasks are open?", "What can you change in this app?"]);
  assert.deepEqual(w.ageText(0), "");
  const now = Date.UTC(2026, 2, 10, 12);
  assert.deepEqual([w.ageText(now - 30e3, now), w.ageText(now - 5 * 60e3, now), w.ageText(now - 3 * 3600e3, now), w.ageText(Date.UTC(2026, 0, 7), now)], ["now", "5m", "3h", "7 Jan"]);
});

test("a failed ask: refusals the program names are said without a retry; only failures that may pass blame the connection", () => {
  const err = (status, message, body, detail = "") => Object.assign(new Error(message), { status, body, detail });
  const refused = "The assistant isn’t set up on this server — the model service has no model by the name it asks for. Trying again won’t help until that setting is fixed.";
  const cases = [
    { name: "a refusal with its code", e: err(502, refused, { error: refused, code: "unknown_model" }), error: refused, retry: false },
    { name: "no credit", e: err(502, "no credit sentence", { code: "no_credit" }), error: "no credit sentence", retry: false },
    { name: "a rejected key in the service's words", e: err(502, "x", null, "claude backend: api error 401 (authentication_error): bad"), error: w.API_KEY_REJECTED, retry: false },
    { name: "an unknown code is a plain failure", e: err(502, "The assistant couldn't do that just now.", { code: "whatever" }), error: w.UNREACHABLE, retry: true },
    { name: "no answer at all", e: err(0, "Failed to fetch"), error: w.UNREACHABLE, retry: true },
    { name: "too many asks", e: err(429, "slow down"), error: w.UNREACHABLE, retry: true },
    { name: "a refusal of the request", e: err(422, "message is required"), error: "message is required", retry: false },
  ];
  for (const c of cases) {
    const f = w.askFailure(c.e);
    assert.equal(f.error, c.error, c.name);
    assert.equal(f.retry, c.retry, c.name);
  }
});
