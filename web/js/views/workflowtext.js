// The workflow screens' words: a failed run's cause, a send the outbox did
// not deliver, the question before a workflow button runs, one run's outcome
// and the values a rehearsal shows. Pure: text in, text out.

const OP_WORDS = {
  notify_user: "the notification", create_document: "creating a record", update_document: "updating a record",
  query_documents: "finding records", call_webhook: "the webhook", generate_pdf: "the PDF",
  send_email: "the email", ask_ai: "the AI step",
};

// The word the read-back shows beside each kind of line.
export const LINE_LABELS = {
  when: "When", only_if: "Only if", find: "Find", then: "Then", uses_ai: "Uses AI", runs_on: "Runs on",
};

// {text, step}: a failed run's cause as a sentence, and the failing step's
// position from 0 (-1 when the message names none).
export function readableRunError(message) {
  const raw = String(message ?? "");
  const m = /^(?:workflow \S+ )?step (\d+) \(([^)]*)\):\s*([\s\S]*)$/.exec(raw);
  if (!m) return { text: raw || "The workflow could not run.", step: -1 };
  const step = Number(m[1]);
  const op = m[2];
  let cause = m[3];
  const prefix = `${op}:`;
  while (cause.startsWith(prefix)) cause = cause.slice(prefix.length).trimStart();
  cause = cause.trim();
  if (!cause) cause = "it could not run.";
  else if (/document not found/i.test(cause)) cause = "the record it points at no longer exists.";
  cause = cause.replace(/^validation failed:\s*/, "");
  return { text: `Step ${step + 1} (${OP_WORDS[op] || op}) failed — ${cause}`, step };
}

// The text for one send ({kind, error}) that the outbox did not deliver.
export function undeliveredText(action) {
  const kind = String((action && action.kind) ?? "");
  let err = String((action && action.error) ?? "").trim();
  if (kind && err.startsWith(`${kind}:`)) err = err.slice(kind.length + 1).trim();
  err = err.replace(/:\s*delivery skipped on purpose$/, "").replace(/\s*[-–—]+\s*refusing to send$/, "").trim();
  const recipient = /recipient "([^"]*)"/.exec(err);
  if (recipient && /must come from a field/i.test(err)) {
    return `Not sent to ${recipient[1]} — an address outside your team has to come from a field on the record.`;
  }
  return `Not sent — ${err || "it could not be delivered."}`;
}

// The question shown before a workflow button runs on a record.
export function runConfirmText(lines, prompt) {
  const then = (Array.isArray(lines) ? lines : [])
    .filter((l) => l && l.kind === "then" && String(l.text ?? "").trim())
    .map((l) => String(l.text).trim());
  if (then.length) return `This will ${then.join(", then ")}.`;
  const p = String(prompt ?? "").trim();
  return p || "Run this workflow on this record?";
}

// What one logged run came to, in the run list's words.
export function runOutcome(run) {
  const status = String((run && run.status) ?? "");
  if (status === "failed") return readableRunError(run.error).text;
  if (status === "pending" || status === "running") return "Running…";
  const steps = Array.isArray(run && run.steps) ? run.steps : [];
  const undelivered = Array.isArray(run && run.undelivered) ? run.undelivered.filter(Boolean) : [];
  const notes = steps.filter((s) => s && s.status === "ok" && String(s.note ?? "").trim());
  // A send the outbox refused is told by its own text; the step's "queued"
  // note would say the opposite.
  for (const u of undelivered) {
    const i = notes.findIndex((s) => s.op === u.kind);
    if (i >= 0) notes.splice(i, 1);
  }
  const parts = notes.map((s) => String(s.note).trim());
  if (!parts.length && !undelivered.length) parts.push("Done");
  const skipped = steps.filter((s) => s && s.status === "skipped").length;
  if (skipped) parts.push(`${skipped} ${skipped === 1 ? "step skipped" : "steps skipped"}`);
  for (const u of undelivered) parts.push(undeliveredText(u));
  return parts.join(" · ");
}

// The bold words of a run's line: the record it ran on, else how it started.
export function runSubject(run) {
  const trigger = (run && run.trigger) || {};
  const title = String(trigger.docTitle ?? "").trim();
  if (title) return title;
  return trigger.kind === "scheduled" ? "On schedule" : "Run";
}

// The run list's line while a workflow has no runs, from its trigger kind
// and the text of its "when" line.
export function waitingText(kind, whenText) {
  const when = String(whenText ?? "").trim();
  if (kind === "manual") return "Nothing yet — it runs when someone presses its button.";
  if (kind === "scheduled") return when ? `Waiting for the first run: ${when}.` : "Waiting for the first scheduled run.";
  return when ? `Waiting for the first time ${when}.` : "Waiting for the first run.";
}

// A value as a rehearsal shows it: text as it stands, objects as JSON, cut
// to 57 characters and "…" when longer than 60.
export function shownValue(v) {
  let s;
  if (v === null || v === undefined) s = "";
  else if (typeof v === "string") s = v;
  else if (typeof v === "object") s = JSON.stringify(v);
  else s = String(v);
  const chars = [...s];
  return chars.length > 60 ? `${chars.slice(0, 57).join("")}…` : s;
}

// The "label: value" pieces of a rehearsed write: its screen words when the
// program gave them, else the raw field names and values. With `changes`,
// a piece reads "label: before → after", or "label = after" without a
// before.
export function writeFieldTexts(write, changes = false) {
  const shown = Array.isArray(write && write.shown) ? write.shown.filter(Boolean) : [];
  const rows = shown.length
    ? shown.map((f) => ({ label: String(f.label ?? ""), before: f.before, after: f.after }))
    : Object.entries((write && write.fields && typeof write.fields === "object") ? write.fields : {})
      .filter(([k]) => !(k === "title" && String(write.fields[k] ?? "") === String(write.title ?? "")))
      .map(([k, v]) => ({
        label: k, after: v,
        before: write.before && Object.hasOwn(write.before, k) ? write.before[k] : undefined,
      }));
  return rows.map((r) => {
    const after = shownValue(r.after);
    if (!changes) return `${r.label}: ${after}`;
    const before = shownValue(r.before);
    return before ? `${r.label}: ${before} → ${after}` : `${r.label} = ${after}`;
  });
}

// The recipients of a rehearsed e-mail, joined, or "(no address)".
export function emailRecipients(to) {
  const list = (Array.isArray(to) ? to : [to]).filter((x) => x !== null && x !== undefined).map((x) => String(x).trim()).filter(Boolean);
  return list.length ? list.join(", ") : "(no address)";
}
