// The workflow screens' words, checked in Node against the staged page: a
// failed run's sentence, a send the outbox refused, the question before a
// workflow button runs, one run's outcome and its waiting line, the values a
// rehearsal shows and where a notification leads.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const words = await load("js/views/workflowtext.js");
const editor = await load("js/views/workfloweditor.js");
const notes = await load("js/views/notifications.js");

test("the screen's module gives the functions other screens use", () => {
  for (const name of ["readableRunError", "undeliveredText", "runConfirmText"]) {
    assert.equal(editor[name], words[name], name);
  }
  assert.deepEqual(editor.readableRunError("workflow w1 step 4 (update_document): update_document: update_document: Document Not Found"),
    { text: "Step 5 (updating a record) failed — the record it points at no longer exists.", step: 4 });
});

test("a send the outbox did not deliver reads as what happened to it", () => {
  const cases = [
    [{ kind: "send_email", error: "send_email: recipient \"ann@outside.test\" is not in the team: the address must come from a field" },
      "Not sent to ann@outside.test — an address outside your team has to come from a field on the record."],
    [{ kind: "send_email", error: "send_email: the account has no mail quota left: delivery skipped on purpose" },
      "Not sent — the account has no mail quota left"],
    [{ kind: "call_webhook", error: "call_webhook: the address is private — refusing to send" }, "Not sent — the address is private"],
    [{ kind: "call_webhook", error: "timed out" }, "Not sent — timed out"],
    [{ kind: "notify_user", error: "" }, "Not sent — it could not be delivered."],
    [{ kind: "send_email", error: "send_email:" }, "Not sent — it could not be delivered."],
    [{}, "Not sent — it could not be delivered."],
  ];
  for (const [action, want] of cases) assert.equal(words.undeliveredText(action), want, JSON.stringify(action));
});

test("the question before a workflow button runs", () => {
  const cases = [
    [[{ kind: "when", text: "someone presses its button" }, { kind: "then", text: "set Status to Done" }, { kind: "find", text: "find tasks" },
      { kind: "then", text: "  " }, { kind: "then", text: "notify you" }], "x", "This will set Status to Done, then notify you."],
    [[{ kind: "when", text: "someone presses its button" }], "  Close the deal  ", "Close the deal"],
    [[], "", "Run this workflow on this record?"],
    [null, null, "Run this workflow on this record?"],
  ];
  for (const [lines, prompt, want] of cases) assert.equal(words.runConfirmText(lines, prompt), want, want);
});

test("one run's line: its subject and what it came to", () => {
  const ok = (op, note) => ({ op, status: "ok", note });
  const cases = [
    ["a failed run names its step", { status: "failed", error: "step 0 (notify_user): boom", trigger: { kind: "manual" } },
      "Run", "Step 1 (the notification) failed — boom"],
    ["pending", { status: "pending", trigger: { kind: "document_created", docTitle: "Buy milk" } }, "Buy milk", "Running…"],
    ["running on schedule", { status: "running", trigger: { kind: "scheduled" } }, "On schedule", "Running…"],
    ["the notes of its steps", { status: "succeeded", trigger: { kind: "document_updated", docTitle: "  " },
      steps: [ok("update_document", "updated a record"), ok("query_documents", ""), ok("notify_user", "notification queued")] },
    "Run", "updated a record · notification queued"],
    ["nothing to say", { status: "succeeded", steps: [ok("query_documents", "")] }, "Run", "Done"],
    ["skipped steps are counted", { status: "succeeded", steps: [ok("notify_user", "notification queued"), { op: "send_email", status: "skipped", note: "x" }] },
      "Run", "notification queued · 1 step skipped"],
    ["two skipped", { status: "succeeded", steps: [{ status: "skipped" }, { status: "skipped" }] }, "Run", "Done · 2 steps skipped"],
    ["a refused send drops one queued note of its kind", { status: "succeeded", trigger: { kind: "manual", docTitle: "Acme" },
      steps: [ok("send_email", "email queued")], undelivered: [{ kind: "send_email", error: "send_email: nope" }] },
    "Acme", "Not sent — nope"],
    ["only one note per refusal goes", { status: "succeeded",
      steps: [ok("send_email", "email queued"), ok("send_email", "email queued"), ok("notify_user", "notification queued")],
      undelivered: [{ kind: "send_email", error: "bounced" }] },
    "Run", "email queued · notification queued · Not sent — bounced"],
  ];
  for (const [name, run, subject, outcome] of cases) {
    assert.equal(words.runSubject(run), subject, name);
    assert.equal(words.runOutcome(run), outcome, name);
  }
});

test("the run list's line while a workflow has not run", () => {
  const cases = [
    ["manual", "someone runs it", "Nothing yet — it runs when someone presses its button."],
    ["scheduled", "every Monday at 08:00", "Waiting for the first run: every Monday at 08:00."],
    ["scheduled", "", "Waiting for the first scheduled run."],
    ["document_created", "a Task is created", "Waiting for the first time a Task is created."],
    ["document_updated", undefined, "Waiting for the first run."],
  ];
  for (const [kind, when, want] of cases) assert.equal(words.waitingText(kind, when), want, want);
});

test("the values a rehearsal shows", () => {
  const long = "x".repeat(61);
  const values = [
    ["text", "text"], [3, "3"], [true, "true"], [null, ""], [{ a: 1 }, "{\"a\":1}"], [["a", "b"], "[\"a\",\"b\"]"],
    ["y".repeat(60), "y".repeat(60)], [long, `${"x".repeat(57)}…`], ["😀".repeat(61), `${"😀".repeat(57)}…`],
  ];
  for (const [v, want] of values) assert.equal(words.shownValue(v), want, JSON.stringify(v));

  const writes = [
    ["screen words win", { shown: [{ label: "Status", before: "Open", after: "Done" }, { label: "Note", after: "seen" }], fields: { status: "done" } },
      ["Status: Done", "Note: seen"], ["Status: Open → Done", "Note = seen"]],
    ["raw names without them, the title left out when it is the record's", {
      title: "Buy milk", fields: { title: "Buy milk", qty: 2, tags: ["a"] }, before: { qty: 1 } },
    ["qty: 2", "tags: [\"a\"]"], ["qty: 1 → 2", "tags = [\"a\"]"]],
    ["a renamed record keeps its new title", { title: "New", fields: { title: "Old" } }, ["title: Old"], ["title = Old"]],
    ["nothing written", { title: "A" }, [], []],
  ];
  for (const [name, write, created, changed] of writes) {
    assert.deepEqual(words.writeFieldTexts(write), created, name);
    assert.deepEqual(words.writeFieldTexts(write, true), changed, name);
  }
  const recipients = [
    ["ann@example.test", "ann@example.test"], [["a@x.test", " ", "b@x.test"], "a@x.test, b@x.test"], ["", "(no address)"], [undefined, "(no address)"], [[], "(no address)"],
  ];
  for (const [to, want] of recipients) assert.equal(words.emailRecipients(to), want, JSON.stringify(to));
});

test("where a notification leads", () => {
  const cases = [
    ["http://x.localhost:1234/#/app/a1/doc/d1", "#/app/a1/doc/d1"],
    ["#/app/a1/view/open", "#/app/a1/view/open"],
    ["https://example.test/page", ""],
    ["", ""],
    [undefined, ""],
  ];
  for (const [link, want] of cases) assert.equal(notes.notificationRoute(link), want, String(link));
});
