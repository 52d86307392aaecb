// What the design screens use of the workflow screen before it is drawn here:
// the sentence for a failed run.

const OP_WORDS = {
  notify_user: "the notification", create_document: "creating a record", update_document: "updating a record",
  query_documents: "finding records", call_webhook: "the webhook", generate_pdf: "the PDF",
  send_email: "the email", ask_ai: "the AI step",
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
