// One plan's rehearsal as the workflow screen shows it: the record it was
// tried on, what would be sent, written and skipped, and the other records
// it could be tried on. Everything a record or a person wrote is text.
import { h } from "../ui.js";
import { emailRecipients, readableRunError, shownValue, writeFieldTexts } from "./workflowtext.js";

const b = (text) => h("strong", null, text);
const quoted = (text) => `“${text}”`;

function actionLine(action) {
  const p = (action && action.payload && typeof action.payload === "object") ? action.payload : {};
  const text = (k) => shownValue(p[k]);
  switch (action && action.kind) {
    case "send_email": {
      const subject = String(p.subject ?? "").trim();
      return h("div", { class: "wf-mail" },
        h("div", { class: "wf-mail-row" }, h("span", { class: "wf-mail-key" }, "To"), h("span", null, emailRecipients(p.to))),
        h("div", { class: "wf-mail-row" }, h("span", { class: "wf-mail-key" }, "Subject"), h("span", null, subject ? String(p.subject) : "(no subject)")),
        String(p.body ?? "").trim() ? h("div", { class: "wf-mail-body" }, String(p.body)) : null,
        p.attachPdf === true ? h("div", { class: "wf-mail-pdf" }, "With the record’s latest PDF attached.") : null);
    }
    case "notify_user": {
      const who = text("toName") || text("to") || "whoever is in the app";
      return h("p", null, "Would notify ", b(who), ": ", String(p.message ?? ""));
    }
    case "call_webhook":
      return h("p", null, "Would send the details to ", String(p.url ?? ""));
    case "generate_pdf":
      return h("p", null, "Would make a PDF: ", text("title") || text("filename") || "document.pdf");
    case "ask_ai":
      return h("p", null, "Would ask AI: ", String(p.prompt ?? ""));
    default:
      return h("p", null, "Would ", String((action && action.kind) ?? "act").replace(/_/g, " "));
  }
}

function writeLine(write, typeLabel) {
  const type = typeLabel(String(write.type ?? ""));
  const title = String(write.title ?? "").trim();
  const named = title || type;
  switch (write.op) {
    case "create": {
      const fields = writeFieldTexts(write);
      return h("p", null, "Would create a ", b(type),
        title ? [" called ", quoted(title)] : null,
        fields.length ? [" with ", fields.join(", ")] : null);
    }
    case "update": {
      const fields = writeFieldTexts(write, true);
      if (!fields.length) return h("p", null, b(named), " already holds these values, so nothing about it would change.");
      return h("p", null, "Would change ", b(named), ": ", fields.join(", "));
    }
    case "delete":
      return h("p", null, "Would move ", b(named), " to the trash");
    case "restore":
      return h("p", null, "Would restore ", b(named));
    default:
      return h("p", null, "Would write ", b(named));
  }
}

// The result box of one plan's answer: {error}, {noRecord, message} or the
// dry-run endpoint's {result, record, candidates}. `typeLabel` names a
// record type; `onCandidate(uuid)` tries the plan again on another record
// (absent while it runs).
export function rehearsalBox(answer, { typeLabel, onCandidate, heading }) {
  const box = h("div", { class: "wf-try-box" }, heading ? h("h4", { class: "wf-try-plan" }, heading) : null);
  if (answer && answer.error) {
    const err = answer.error;
    box.classList.add("wf-try-failed");
    box.appendChild(h("p", null, String((err && (err.message || err.detail)) || "The try-out could not run.")));
    return box;
  }
  if (answer && answer.noRecord) {
    box.appendChild(h("p", null, String(answer.message ?? "").trim() || "There is nothing to try it on yet."));
    return box;
  }
  const result = (answer && answer.result) || {};
  const record = answer && answer.record;
  if (record) {
    const title = String(record.title ?? "").trim();
    box.appendChild(h("p", { class: "wf-try-on" }, "On ", title ? b(title) : "an untitled record"));
  }
  const actions = Array.isArray(result.actions) ? result.actions : [];
  const writes = Array.isArray(result.writes) ? result.writes : [];
  const steps = Array.isArray(result.steps) ? result.steps : [];
  for (const a of actions) box.appendChild(actionLine(a));
  for (const w of writes) box.appendChild(writeLine(w, typeLabel));
  for (const s of steps) {
    const note = String((s && s.note) ?? "").trim();
    if (s && s.status === "skipped") box.appendChild(h("p", { class: "wf-try-skip" }, `One step would not run: ${note}`));
    else if (s && s.status === "ok" && note && (s.op === "ask_ai" || note.startsWith("Tried as if "))) box.appendChild(h("p", { class: "wf-try-note" }, note));
  }
  const failed = result.status === "failed";
  if (failed) box.appendChild(h("p", { class: "wf-try-error" }, readableRunError(result.error).text));
  if (!failed && !actions.length && !writes.length) box.appendChild(h("p", null, "Nothing would happen for this record."));
  box.appendChild(h("p", { class: "wf-try-safe" }, "Nothing was sent. Nothing was changed."));
  const others = (Array.isArray(answer && answer.candidates) ? answer.candidates : [])
    .filter((c) => c && c.uuid && !(record && c.uuid === record.uuid));
  if (others.length) {
    box.appendChild(h("div", { class: "wf-chips wf-try-others" }, h("span", { class: "wf-chips-lead" }, "Try another: "),
      others.map((c) => h("button", {
        class: "wf-chip", type: "button", disabled: !onCandidate,
        onclick: () => onCandidate && onCandidate(c.uuid),
      }, String(c.title ?? "").trim() || "Untitled"))));
  }
  return box;
}
