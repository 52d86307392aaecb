// The run list of a saved workflow: one line per logged run, newest first,
// or a line saying what it waits for.
import { fmtRel, h } from "../ui.js";
import { runOutcome, runSubject, waitingText } from "./workflowtext.js";

// `runs` is null until loaded; `kind` is the saved trigger's kind and
// `whenText` the text of its "when" line.
export function runList(runs, kind, whenText) {
  const list = Array.isArray(runs) ? runs.filter(Boolean) : null;
  const heading = list && list.length ? `Runs · latest ${list.length}` : "Runs";
  const body = [];
  if (!list) body.push(h("p", { class: "wf-runs-wait" }, "Loading…"));
  else if (!list.length) body.push(h("p", { class: "wf-runs-wait" }, waitingText(kind, whenText)));
  else {
    body.push(h("ul", { class: "wf-runs-list" }, list.map((run) => h("li", {
      class: `wf-run${run.status === "failed" ? " wf-run-failed" : ""}`,
    },
    h("span", { class: "wf-run-when" }, fmtRel(run.startedAt)),
    h("span", { class: "wf-run-text" }, h("strong", null, runSubject(run)), " → ", runOutcome(run))))));
  }
  return h("section", { class: "dp-card wf-runs", "aria-labelledby": "wf-runs-title" },
    h("h2", { class: "dp-title", id: "wf-runs-title" }, heading), body);
}
