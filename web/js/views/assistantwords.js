// The assistant panel's words and rules that need no page: the title of a
// conversation, the history a question carries, the starter suggestions, the
// sentences of a proposal card and of an import card, and which question an
// import asks next. Nothing here touches the document, so the rules are
// checked on their own.
import { fmtNumber, humanizeName, humanizeValue, labelize, midSentence, pluralize } from "../ui.js";

const TITLE_MAX = 72;

// The title of a conversation from its first message.
export function chatTitle(message) {
  const text = String(message ?? "").replace(/\s+/g, " ").trim();
  if (!text) return "New chat";
  const chars = Array.from(text);
  return chars.length > TITLE_MAX ? `${chars.slice(0, TITLE_MAX - 1).join("")}…` : text;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// How old a stored conversation is: "now", "5m", "3h", or the day and month.
export function ageText(at, now = Date.now()) {
  const t = Number(at);
  if (!at || !Number.isFinite(t)) return "";
  const s = Math.max(0, now - t) / 1000;
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  const d = new Date(t);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

export const s = (n) => (n === 1 ? "" : "s");
export const num = (n) => fmtNumber(Number(n) || 0);

// ---------------------------------------------------------------- history

// Whether an assistant turn is a reply the model gave (not a failure, not a
// stopped answer, not a file's card).
export function isReply(t) {
  return Boolean(t && t.role === "assistant" && !t.error && !t.stopped && !t.importKind);
}

export function fateOf(t) {
  if (t.resolved === "applied") return "applied";
  if (t.resolved === "dismissed") return "dismissed by the user";
  if (t.resolved === "stale") return "not applied: the app changed first";
  return "not applied yet";
}

// The content an assistant turn stands for in the history: a proposal's
// fate follows its text, so the model knows what became of it.
export function historyContent(t) {
  const text = String(t.content ?? "");
  if (!t.proposal) return text;
  const what = (t.proposal && t.proposal.summary) || "a change";
  return `${text}\n[Proposed: ${what} — ${fateOf(t)}]`;
}

// The conversation as the model reads it: each question that was answered
// and its answer, in order; failed exchanges left out in pairs.
export function historyOf(turns) {
  const out = [];
  for (let i = 0; i < turns.length; i++) {
    const t = turns[i];
    if (t.role !== "user") continue;
    const next = turns[i + 1];
    if (!isReply(next)) continue;
    out.push({ role: "user", content: String(t.content ?? "") });
    out.push({ role: "assistant", content: historyContent(next) });
  }
  return out;
}

// ---------------------------------------------------------------- links

const SHEET_LINK = /https?:\/\/[^\s<>"]*\/spreadsheets\/d\/[^\s<>"]+/i;

// The spreadsheet link a message holds, or "".
export function sheetLinkIn(text) {
  const m = SHEET_LINK.exec(String(text ?? ""));
  return m ? m[0].replace(/[).,;]+$/, "") : "";
}

// ---------------------------------------------------------------- the app's words

const optLabel = (o) => (o && typeof o === "object" ? String(o.label || o.value || "") : String(o ?? ""));
const optValue = (o) => (o && typeof o === "object" ? String(o.value ?? o.label ?? "") : String(o ?? ""));

// Names as the app shows them, from the app detail and (once loaded) its
// design: `detail` is the app detail, `design` the design answer or null.
export function appWords(detail, design) {
  const d = detail || {};
  const types = ((d.application && d.application.documentTypes) || []);
  const forms = new Map();
  for (const f of ((design && design.forms) || [])) {
    const p = f && (f.payload || f);
    if (p && p.documentType) forms.set(p.documentType, p);
  }
  const nav = ((d.application && d.application.navigation) || []);
  const typeLabel = (name) => {
    const t = types.find((x) => x && x.name === name);
    return (t && (t.label || t.name)) || labelize(name);
  };
  const form = (type) => forms.get(type) || null;
  const field = (type, name) => ((form(type) || {}).fields || []).find((x) => x && x.name === name) || null;
  const fieldLabel = (type, name) => {
    const f = field(type, name);
    return (f && (f.label || f.name)) || labelize(name);
  };
  const viewLabel = (name) => {
    const n = nav.find((x) => x && x.view === name && x.label);
    if (n) return n.label;
    const v = (d.views || []).find((x) => x && x.name === name);
    return (v && v.label) || humanizeName(name);
  };
  const dashboardLabel = (name) => {
    const x = (d.dashboards || []).find((y) => y && y.name === name);
    return (x && x.label) || humanizeName(name);
  };
  // The view a collection's records open in: the first table view (or one
  // without a display mode), else its first view; null without one.
  const viewFor = (type) => {
    const views = (d.views || []).filter((v) => v && v.documentType === type);
    return views.find((v) => !v.displayMode || v.displayMode === "table") || views[0] || null;
  };
  return { typeLabel, form, field, fieldLabel, viewLabel, dashboardLabel, viewFor, hasDesign: Boolean(design), types };
}

// "a" or "an" before a word.
export const article = (word) => (/^[aeiou]/i.test(String(word ?? "").replace(/^[“"']/, "")) ? "an" : "a");

const FIELD_WORDS = {
  select: "dropdown", multiselect: "multi-select", checkbox: "tick box", textarea: "long text field",
  richtext: "rich text field", datetime: "date-and-time field", reference: "link", person: "person picker",
  people: "people picker", nps: "NPS score", matrix: "rating grid", ranking: "ranking", url: "web address",
  email: "email address", phone: "phone number", currency: "amount", attachment: "file upload", signature: "signature box",
};
export const fieldWord = (type) => FIELD_WORDS[type] || `${type || "text"} field`;

const MODE_WORDS = { table: "table", list: "list", cards: "card wall", board: "board", calendar: "calendar", timeline: "timeline" };
const modeWord = (mode) => MODE_WORDS[mode || "table"] || "view";

const isNum = (v) => typeof v === "number" && Number.isFinite(v);

function rangeOf(f) {
  if (!f || !["number", "currency"].includes(f.type)) return "";
  const lo = isNum(f.min) ? f.min : null;
  const hi = isNum(f.max) ? f.max : null;
  if (lo !== null && hi !== null) return `${lo} to ${hi}`;
  if (lo !== null) return `${lo} or more`;
  if (hi !== null) return `${hi} or less`;
  return "";
}

const formatOf = (f) => (f && f.type === "text" && f.format ? String(f.format) : "");

// What a field's change does to its input rule, as ": must look like …",
// compared with the field as the app has it now (null for a new one).
export function ruleText(now, before) {
  const parts = [];
  const fmt = formatOf(now);
  const oldFmt = formatOf(before);
  const range = rangeOf(now);
  const oldRange = rangeOf(before);
  if (fmt && fmt !== oldFmt) parts.push(`must look like ${fmt}`);
  if (range && range !== oldRange) parts.push(`must be ${range}`);
  if (!fmt && oldFmt) parts.push(`no longer has to look like ${oldFmt}`);
  if (!range && oldRange) parts.push(`no longer has to be ${oldRange}`);
  return parts.length ? `: ${parts.join(", ")}` : "";
}

const quoted = (t) => `“${t}”`;
const plainValue = (v) => humanizeValue(v && typeof v === "object" && !Array.isArray(v) ? JSON.stringify(v) : v);

// One operation as a sentence about the app, or "" when it has none.
export function opSentence(op, params, words) {
  const p = params || {};
  const w = words;
  const type = p.documentType;
  const coll = (t) => w.typeLabel(t);
  const many = (t) => midSentence(pluralize(w.typeLabel(t)));
  switch (op) {
    case "add_field": {
      const f = p.field || {};
      const label = f.label || labelize(f.name);
      const word = fieldWord(f.type);
      return `Add ${quoted(label)} as ${article(word)} ${word} on ${coll(type)}${ruleText(f, null)}`;
    }
    case "update_field": {
      const f = p.field || {};
      const before = w.field(type, p.name);
      const label = (before && before.label) || f.label || labelize(p.name);
      return `Change the ${quoted(label)} field on ${coll(type)}${w.hasDesign ? ruleText(f, before) : ruleText(f, null)}`;
    }
    case "remove_field":
      return `Remove the ${quoted(w.fieldLabel(type, p.name))} field from ${coll(type)}`;
    case "add_view": {
      const v = p.view || {};
      const mode = modeWord(v.displayMode);
      const group = v.groupBy && (typeof v.groupBy === "string" ? v.groupBy : v.groupBy.field);
      const grouped = group ? `, grouped by ${midSentence(w.fieldLabel(v.documentType, group))}` : "";
      return `Add ${article(mode)} ${mode} of ${many(v.documentType)} called ${quoted(v.label || humanizeName(v.name))}${grouped}`;
    }
    case "update_view":
      return `Change what the ${quoted(w.viewLabel(p.name))} view shows`;
    case "remove_view":
      return `Remove the ${quoted(w.viewLabel(p.name))} view`;
    case "add_document_type": {
      const d = p.documentType || {};
      const label = d.label || labelize(d.name);
      return `Add ${article(label)} ${quoted(label)} collection`;
    }
    case "remove_document_type":
      return `Remove the ${quoted(coll(p.name))} collection and everything in it`;
    case "add_dashboard": {
      const d = p.dashboard || {};
      return `Add the ${quoted(d.label || humanizeName(d.name))} dashboard`;
    }
    case "update_dashboard":
      return `Change the ${quoted(w.dashboardLabel(p.name))} dashboard`;
    case "remove_dashboard":
      return `Remove the ${quoted(w.dashboardLabel(p.name))} dashboard`;
    case "add_workflow":
      return `Add the ${quoted((p.workflow && p.workflow.name) || "new")} automation`;
    case "update_workflow":
      return `Change the ${quoted(p.name || (p.workflow && p.workflow.name) || "")} automation`;
    case "remove_workflow":
      return `Remove the ${quoted(p.name || "")} automation`;
    case "set_related_order": {
      const keys = Array.isArray(p.order) ? p.order : [];
      if (!keys.length) return `Put the tabs on ${coll(type)} back in name order`;
      const lists = keys.map((k) => midSentence(pluralize(w.typeLabel(String(k).split(":")[0]))));
      return `Show ${lists.join(", then ")} first on ${coll(type)}`;
    }
    default:
      return "";
  }
}

// An operation without a sentence: its name and parameters.
export function opFallback(op, params) {
  const name = labelize(op).toLowerCase();
  const parts = Object.entries(params || {}).map(([k, v]) => `${k}: ${plainValue(v)}`);
  return parts.length ? `${name} ${parts.join(" · ")}` : name;
}

// ---------------------------------------------------------------- proposal cards

const hasOps = (p) => Array.isArray(p && p.operations) && p.operations.length > 0;
const addCount = (p) => Number((p && p.addData && p.addData.count) || 0);
const groups = (p) => ((p && p.changeData && Array.isArray(p.changeData.changes)) ? p.changeData.changes : []);

// Whether a card has something Apply would do.
export function canApply(p) {
  return hasOps(p) || addCount(p) > 0 || groups(p).length > 0;
}

// The label in a proposal card's header.
export function cardKind(p) {
  const ops = hasOps(p);
  const adds = addCount(p) > 0;
  const changes = groups(p);
  const cd = (p && p.changeData) || {};
  if (!ops && !adds && !changes.length && cd.none) return Number(cd.already) > 0 ? "nothing to change" : "no records match";
  if (!ops && !adds && !changes.length && tooLargeOf(cd).length) return "too many records";
  if (!ops && !adds && changes.length) return changes.every((g) => g.delete) ? "move to trash" : "update records";
  if (!ops && adds && !changes.length) return "add records";
  if (ops && (adds || changes.length)) return "change this app + records";
  return "change this app";
}

export const FATE_WORDS = { applied: "applied", dismissed: "dismissed", stale: "out of date" };

// "will create 3 tasks, 1 contact".
export function createLine(addData, words) {
  const types = Array.isArray(addData.types) && addData.types.length
    ? addData.types
    : [{ documentType: addData.documentType, count: addData.count }];
  const parts = types.map((t) => {
    const n = Number(t.count) || 0;
    const name = midSentence(words.typeLabel(t.documentType));
    return `${num(n)} ${n === 1 ? name : pluralize(name)}`;
  });
  return `will create ${parts.join(", ")}`;
}

// An example record as "Label: value · Label: value", in form order.
export function exampleLine(example, type, words) {
  if (!example || typeof example !== "object") return "";
  const form = words.form(type);
  const order = ((form && form.fields) || []).map((f) => f.name);
  const keys = Object.keys(example).sort((a, b) => {
    const ia = order.indexOf(a);
    const ib = order.indexOf(b);
    return (ia < 0 ? Infinity : ia) - (ib < 0 ? Infinity : ib);
  });
  return keys
    .filter((k) => example[k] !== null && example[k] !== undefined && example[k] !== "")
    .map((k) => `${words.fieldLabel(type, k)}: ${plainValue(example[k])}`)
    .join(" · ");
}

// A record-change group as "will update 3 tasks: A, B and 1 more".
export function groupLine(g) {
  const n = Number(g.count) || 0;
  const label = String(g.label || labelize(g.documentType));
  const what = n === 1 ? label.toLowerCase() : `${num(n)} ${pluralize(label).toLowerCase()}`;
  const titles = (Array.isArray(g.titles) ? g.titles : []).map(String);
  const rest = n - titles.length;
  const who = titles.join(", ") + (rest > 0 ? ` and ${num(rest)} more` : "");
  return g.delete ? `will move ${what} to Trash: ${who}` : `will update ${what}: ${who}`;
}

// What a card says when nothing matched, or nothing needs changing.
export function noneSentence(cd) {
  const already = Number((cd && cd.already) || 0);
  if (already === 1) return "The 1 record that matches already has that — nothing to change.";
  if (already > 1) return `The ${num(already)} records that match already have that — nothing to change.`;
  return "No records match that, so there is nothing to change. Try naming the record, or the status or date it has.";
}


// The collections a change would have to go through whole, each with the
// number of its records when the program tells it.
export function tooLargeOf(cd) {
  if (cd && Array.isArray(cd.tooLarge)) return cd.tooLarge.filter((t) => t && typeof t === "object");
  return (cd && Array.isArray(cd.tooMany) ? cd.tooMany : []).map((label) => ({ label }));
}

// What a change too large to make says: how many records it would go
// through, and how to narrow it.
export function tooLargeSentence(t) {
  const label = String(t.label || labelize(t.documentType));
  const n = Number(t.count);
  const plural = pluralize(label).toLowerCase();
  const known = t.count !== undefined && t.count !== null && Number.isFinite(n) && n > 0;
  const what = known
    ? `This change would go through all ${num(n)} ${n === 1 ? label.toLowerCase() : plural} — more than the 5,000 records one change can touch.`
    : `This change would go through more than 5,000 ${plural} — too many to change in one go.`;
  return `${what} Narrow it down — a status, a date range, a customer — and ask again.`;
}

// The toast after an apply.
export function appliedToast(r) {
  const created = Number((r && r.created) || 0);
  const updated = Number((r && r.updated) || 0);
  const deleted = Number((r && r.deleted) || 0);
  const skipped = Number((r && r.skipped) || 0);
  const parts = [];
  if (created > 0) parts.push(`Added ${num(created)} record${s(created)}`);
  if (updated > 0) parts.push(`Updated ${num(updated)} record${s(updated)}`);
  if (deleted > 0) parts.push(`Moved ${num(deleted)} record${s(deleted)} to Trash`);
  if (parts.length) return parts.join(" · ") + (skipped > 0 ? ` (${num(skipped)} skipped)` : "");
  if (skipped > 0) return `Nothing changed — ${num(skipped)} record${skipped === 1 ? " was" : "s were"} skipped. Ask again to retry.`;
  return "Change applied";
}

// ---------------------------------------------------------------- failed asks

export const API_KEY_REJECTED = "The assistant isn’t set up on this server — its API key was rejected. Trying again won’t help until that is fixed.";
export const UNREACHABLE = "Couldn’t reach the assistant. Check your connection and try again.";
// The codes of a model service's refusals that trying again cannot mend; the
// program sends their sentences.
const REFUSALS = new Set(["key_rejected", "no_credit", "unknown_model"]);

// What a failed ask shows: {error, detail, retry, said}. A refusal of the
// model service is said in its own sentence without a retry; only a failure
// that may pass (no answer, too many asks, the program's own failure) offers
// one and blames the connection.
export function askFailure(err) {
  const code = err && err.body && err.body.code;
  if (REFUSALS.has(code) && err.message) {
    return { error: err.message, detail: "", retry: false, said: err.message };
  }
  const text = `${(err && err.detail) || ""} ${(err && err.message) || ""}`;
  if (/authentication_error|api[ _-]?key|\b401\b/i.test(text)) {
    return { error: API_KEY_REJECTED, detail: "", retry: false, said: "The assistant is not set up on this server." };
  }
  const status = err && err.status;
  if (!status || status === 429 || status >= 500) {
    return { error: UNREACHABLE, detail: (err && err.message) || "", retry: true, said: "The assistant is unavailable. You can retry." };
  }
  const shown = (err && err.message) || "The assistant couldn’t take that request.";
  return { error: shown, detail: "", retry: false, said: shown };
}

export const STALE_SENTENCE = "This app changed after the assistant made that suggestion, so nothing was applied. Ask again to get a new one.";
export const EXPIRED_SENTENCE = "That proposal has expired — ask again and apply the new one.";
export const ALREADY_SENTENCE = "That suggestion was already applied, in this window or another one — nothing was applied twice.";

// ---------------------------------------------------------------- starters

const firstOpt = (f, i) => (f && Array.isArray(f.options) && f.options[i] !== undefined ? optLabel(f.options[i]).toLowerCase() : "");
const hasType = (form, types) => ((form && form.fields) || []).some((f) => types.includes(f.type));

// The starter suggestions of an empty conversation.
export function starters(detail, design, { mayDesign, mayWrite }) {
  const d = detail || {};
  const w = appWords(d, design);
  const types = (w.types || []).map((t) => t.name).filter(Boolean);
  if (!types.length) return ["Set up a simple task tracker", "Create a Customers collection", "What can you change in this app?"];
  const withDropdown = types.find((t) => ((w.form(t) || {}).fields || []).some((f) => f.type === "select" && Array.isArray(f.options) && f.options.length >= 2));
  const navView = ((d.application && d.application.navigation) || []).map((n) => n && n.view).find(Boolean);
  const navType = navView ? ((d.views || []).find((v) => v.name === navView) || {}).documentType : "";
  const type = withDropdown || (navType && types.includes(navType) ? navType : "") || types[0];
  const one = w.typeLabel(type);
  const many = pluralize(one).toLowerCase();
  const form = w.form(type);
  const dropdown = ((form && form.fields) || []).find((f) => f.type === "select" && Array.isArray(f.options) && f.options.length >= 2) || null;
  const out = [];
  out.push(dropdown ? `How many ${many} per ${(dropdown.label || labelize(dropdown.name)).toLowerCase()}?` : `How many ${many} are there?`);
  if (dropdown) out.push(`Which ${many} are ${firstOpt(dropdown, 0)}?`);
  else if (hasType(form, ["date", "datetime"])) out.push(`Which ${many} are coming up this week?`);
  else out.push(`List the ${many}`);
  if (hasType(form, ["person"])) out.push(`Which ${many} are assigned to me?`);
  else if (dropdown && mayWrite) out.push(`Mark the ${many} that are ${firstOpt(dropdown, 0)} as ${firstOpt(dropdown, 1)}`);
  if (mayDesign) {
    const labels = ((form && form.fields) || []).map((f) => String(f.label || f.name || "").toLowerCase());
    const has = (word) => labels.some((l) => l.includes(word));
    const ideas = [["priority", "a priority field"], ["notes", "a notes field"], ["due date", "a due date field"], ["warranty", "a warranty checkbox"]]
      .filter(([word]) => !(word === "due date" && hasType(form, ["date"])))
      .filter(([word]) => !has(word));
    out.push(`Add ${ideas.length ? ideas[0][1] : "a field"} to ${one}`);
  } else if (out.length < 4) {
    out.push("What can you change in this app?");
  }
  return out;
}

// ---------------------------------------------------------------- files

export const TABLE_NAME = /\.(csv|mer|xlsx|dbf|zip|accdb|mdb|vcf)$/i;
export const ATTACH_ACCEPT = ".csv,.mer,.xlsx,.dbf,.zip,text/csv,.pdf,.docx,.txt,.vcf,.eml,.html,.htm,.md";

// The message that asks the assistant to propose a document's records.
// A reason the program gives as a clause, shown as a sentence: a capital
// first letter and a full stop unless it ends with one of its own.
export function asSentence(text) {
  const t = String(text || "").trim();
  if (!t) return "";
  const out = t.charAt(0).toUpperCase() + t.slice(1);
  return /[.!?…]$/.test(out) ? out : `${out}.`;
}

export function documentMessage(name, text, truncated) {
  const lines = [
    `The file “${name}” is below. Add the people or records in it to this app, into the collections and fields that fit them; do not change the app's design unless no collection fits them.`,
    "Copy each value as the document gives it, write dates as year-month-day with four-digit years, and leave out anything the document does not say.",
  ];
  if (truncated) lines.push("Only the first part of the document could be read; say so in your reply.");
  return `${lines.join(" ")}\n\n---\n${text}`;
}

// ---------------------------------------------------------------- imports

// The proposal an import writes with: the analysis's columns, the answers
// given, and the new choices when they were accepted.
export function importProposal(turn, docType) {
  const a = turn.importProposal || {};
  const columns = (a.columns || []).map((c) => {
    const out = { column: c.column, field: c.field, label: c.label, type: c.type };
    for (const k of ["options", "section", "currency", "unit", "decimals"]) if (c[k] !== undefined && c[k] !== null) out[k] = c[k];
    if (turn.addChoices === true && Array.isArray(c.newOptions) && c.newOptions.length) out.addOptions = c.newOptions;
    return out;
  });
  const p = { docType, dateLayout: turn.dateLayout || "", matchField: turn.matchField || "", columns };
  if (a.lineItems) p.lineItems = a.lineItems;
  return p;
}

export const DAY_FIRST = "02/01/2006";
export const MONTH_FIRST = "01/02/2006";

// The columns of an existing collection whose values its list lacks.
export const choiceColumns = (a) => ((a && a.columns) || []).filter((c) => c.existing && Array.isArray(c.newOptions) && c.newOptions.length);

// The next question an import asks, or "" when it can run.
export function nextQuestion(turn, { mayDesign }) {
  const a = turn.importProposal || {};
  if (turn.mergeOffer && turn.mergeTabs === undefined) return "tabs";
  if (a.unrelated && turn.fit === undefined) return "fit";
  if ((a.columns || []).some((c) => c.needsDateFormat) && !turn.dateLayout) return "date";
  if (mayDesign && choiceColumns(a).length && turn.addChoices === undefined) return "choices";
  // Key candidates come only for a collection that already holds records.
  if (Array.isArray(a.keyCandidates) && a.keyCandidates.length && turn.matchField === undefined) return "match";
  return "";
}

// The announcement of a question.
export function questionAnnouncement(ask, file) {
  switch (ask) {
    case "tabs": return "One question: your link names one tab, and other tabs hold the same kind of record.";
    case "fit": return `One question: most of the columns in ${file} do not match this collection.`;
    case "date": return "One question before the import runs: which way do the dates read?";
    case "choices": return "One question: this file has a choice your list does not have.";
    case "match": return "One question: are some of these rows records you already have?";
    default: return "";
  }
}

// The fit question's sentence.
export function fitSentence(a, file, collection) {
  const cols = (a && a.columns) || [];
  const total = cols.length;
  const m = Number((a && a.matchedColumns) || 0);
  const added = cols.filter((c) => !c.existing).length;
  const lead = m > 0
    ? `Only ${num(m)} of the ${num(total)} columns in ${file} ${m === 1 ? "matches" : "match"} “${collection}”.`
    : `None of the columns in ${file} match “${collection}”.`;
  return `${lead} Adding it there would put its rows among your ${collection} records and add ${num(added)} new field${s(added)} to “${collection}”.`;
}

// One line per column with new choices.
export function choiceLines(a, file) {
  return choiceColumns(a).map((c) => {
    const vals = c.newOptions.map((v) => `“${optValue(v)}”`).join(", ");
    return `${file} has ${vals} under ${c.label || c.column}, and that list does not have ${c.newOptions.length === 1 ? "it" : "them"} yet.`;
  });
}

export const PROBLEMS_SHOWN = 50;

// What an imported card states, from the apply's answer alone.
export function importedLines(turn) {
  const r = turn.result || {};
  const file = turn.fileName || "the file";
  const coll = turn.collection || labelize(r.docType || "");
  const created = Number(r.created || 0);
  const updated = Number(r.updated || 0);
  const unchanged = Number(r.unchanged || 0);
  let first;
  if (r.created === undefined || r.created === null) first = `${file} → “${coll}”`;
  else if (!created && !updated && unchanged > 0) first = `“${coll}” is already up to date with ${file}`;
  else if (!created && updated > 0) first = `${num(updated)} record${s(updated)} in “${coll}” corrected from ${file}`;
  else first = `${num(created)} record${s(created)} from ${file} → “${coll}”`;
  const bits = [];
  const was = (n) => (n === 1 ? "was" : "were");
  if (updated > 0) bits.push(`${num(updated)} record${updated === 1 ? " that was" : "s that were"} already here ${was(updated)} corrected rather than added again`);
  if (unchanged > 0) bits.push(`${num(unchanged)} came back unchanged and ${was(unchanged)} left alone`);
  const second = bits.length ? `Imported. ${bits.join("; ")}.` : "Imported.";
  const more = [];
  for (const k of ["links", "notes", "leftOut"]) for (const line of (Array.isArray(r[k]) ? r[k] : [])) more.push(String(line));
  return [first, second, ...more];
}

// The toast of a finished import.
export function importedToast(r) {
  const n = Number((r && r.created) || 0);
  const links = Array.isArray(r && r.links) && r.links.length > 0;
  return `Imported ${num(n)} record${s(n)}${links ? ", and linked them up" : ""}`;
}

// The notes under a failed import's problem lines.
export function failedNotes(problems) {
  const n = (problems || []).length;
  const out = [];
  if (n >= PROBLEMS_SHOWN) out.push(`Only the first ${PROBLEMS_SHOWN} problems are listed — there may be more.`);
  out.push(n ? "Nothing was imported. Fix these in the file and attach it again." : "Nothing was imported. Attach the file again to retry.");
  return out;
}

// The collection a sheet import writes into: the analysis's, unless its
// readable name is one of the merged tabs' names; then the app's own name
// made a type name.
export function sheetCollection(docType, mergedTabNames, appName) {
  const readable = labelize(docType).toLowerCase();
  const clash = (mergedTabNames || []).some((n) => String(n).trim().toLowerCase() === readable);
  if (!clash) return docType;
  const own = String(appName || "").normalize("NFKC").toLowerCase().replace(/[^\p{L}\p{M}\p{N}]+/gu, "_").replace(/^_+|_+$/g, "");
  return own || docType;
}
