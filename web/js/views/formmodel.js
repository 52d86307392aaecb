// The form editor's rules that need no page: the palette, field names and
// labels, how an edit becomes the stored field (keys the editor does not
// manage survive, and what a type change would lose is shelved so that
// turning a field back restores it), option values that stay put when a
// label is corrected, the layout rows, and the access rules as stored.
import { labelize } from "../ui.js";

export const PALETTE = [
  ["Text Input", [
    ["Short Text", "text", "Aa", "One line of text — a name, a code, a short note"],
    ["Long Text", "textarea", "¶", "Several lines of plain text"],
    ["Rich Text", "richtext", "❡", "Text with bold, lists and links"],
    ["Number", "number", "#", "A plain number, like a count or a quantity"],
    ["Currency", "currency", "$", "An amount of money, shown with its symbol"],
    ["Email", "email", "@", "An email address"],
    ["Phone", "phone", "☎", "A phone number"],
    ["URL", "url", "↗", "A web address"],
    ["Address", "address", "⌖", "A street address — can be shown on a map"],
    ["Date", "date", "▦", "A calendar date"],
    ["Date & Time", "datetime", "◷", "A date and a time of day"],
  ]],
  ["Selection", [
    ["Dropdown", "select", "▾", "Pick one from a list of choices you write"],
    ["Checkboxes", "multiselect", "☑", "Pick several from a list of choices you write"],
    ["Yes / No", "checkbox", "✓", "A single tick — on or off"],
  ]],
  ["Rating & Scale", [
    ["Rating", "rating", "★", "Stars, out of a number you choose"],
    ["NPS", "nps", "0-10", "A score from 0 to 10"],
    ["Slider", "slider", "—", "A number chosen by dragging along a range"],
  ]],
  ["Data & Links", [
    ["Person", "person", "☺", "One person from this app’s members"],
    ["People", "people", "⚇", "Several people from this app’s members"],
    ["Group", "group", "☰", "A group of members rather than one person"],
    ["Link", "reference", "⇢", "Points at one record in another collection"],
  ]],
  ["Advanced", [
    ["Matrix", "matrix", "▤", "A grid — every row rated across the same columns"],
    ["Ranking", "ranking", "≣", "Items dragged into an order"],
    ["Upload", "attachment", "⤒", "Files attached to this record"],
    ["Signature", "signature", "✎", "A signature drawn with a finger or mouse"],
    ["Hidden", "hidden", "⦸", "A fixed value stored on every record, never shown"],
  ]],
];

// The type select's order and the names of types no palette cell makes.
export const TYPE_ORDER = [
  ["text", "Short Text"], ["textarea", "Long Text"], ["richtext", "Rich Text"], ["email", "Email"],
  ["phone", "Phone"], ["url", "URL"], ["address", "Address"], ["number", "Number"], ["currency", "Currency"],
  ["date", "Date"], ["datetime", "Date & Time"], ["checkbox", "Yes / No"], ["select", "Dropdown"],
  ["multiselect", "Checkboxes"], ["rating", "Rating"], ["nps", "NPS"], ["slider", "Slider"], ["matrix", "Matrix"],
  ["ranking", "Ranking"], ["signature", "Signature"], ["hidden", "Hidden"], ["person", "Person"],
  ["people", "People"], ["reference", "Link"], ["attachment", "Upload"], ["computed", "Formula"], ["group", "Group"],
];

export const CHOICE_TYPES = new Set(["select", "multiselect", "ranking", "matrix"]);
export const PERSON_TYPES = new Set(["person", "people", "group"]);
const HALF = new Set(["select", "checkbox", "date", "datetime", "number", "currency", "rating", "nps", "slider", "person"]);

export function typeName(type) {
  for (const [, cells] of PALETTE) {
    const cell = cells.find((c) => c[1] === type);
    if (cell) return cell[0];
  }
  const t = TYPE_ORDER.find(([v]) => v === type);
  return t ? t[1] : String(type || "");
}

export function readableName(name) {
  return labelize(name);
}

function slugBase(label) {
  return String(label ?? "").trim().toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_+|_+$/g, "");
}
export const fieldSlug = (label) => slugBase(label);
export const optionSlug = (label) => slugBase(label) || "option";

// `base`, else base_2, base_3 … whichever is not in `taken`.
export function uniqueName(base, taken) {
  const has = (n) => (taken instanceof Set ? taken.has(n) : taken.includes(n));
  if (!has(base)) return { name: base, n: 1 };
  let n = 2;
  while (has(`${base}_${n}`)) n += 1;
  return { name: `${base}_${n}`, n };
}

export function defaultWidth(field) {
  const w = Number(field && field.width);
  if (Number.isInteger(w) && w >= 1 && w <= 12) return w;
  return HALF.has(field && field.type) ? 6 : 12;
}

// Rows of {items: [{field, index, width}], pad}: a row starts when the next
// width would pass 12 and the row holds a field, and closes at 12; a short
// row is padded so that a lone half-width field shows at half width.
export function packRows(fields) {
  const rows = [];
  let cur = null;
  let used = 0;
  fields.forEach((field, index) => {
    const width = defaultWidth(field);
    if (cur && used + width > 12 && cur.items.length) {
      rows.push(cur);
      cur = null;
    }
    if (!cur) { cur = { items: [] }; used = 0; }
    cur.items.push({ field, index, width });
    used += width;
    if (used >= 12) { rows.push(cur); cur = null; }
  });
  if (cur) rows.push(cur);
  for (const r of rows) {
    const sum = r.items.reduce((s, it) => s + it.width, 0);
    r.pad = sum < 12 ? 12 - sum : 0;
  }
  return rows;
}

export const EQUAL_WIDTH = [12, 12, 6, 4, 3];

// Pairs option label lines with values against the stored options: a label
// already stored keeps its value, a label corrected in place keeps the value
// at its position, a new one gets the slug of its label made unique.
export function optionValues(stored, lines) {
  const opts = (Array.isArray(stored) ? stored : []).map((o) => (typeof o === "object" && o
    ? { ...o, label: o.label ?? o.value } : { value: String(o), label: String(o) }));
  const byLabel = new Map();
  for (const o of opts) byLabel.set(String(o.label), String(o.value));
  const taken = new Set();
  for (const line of lines) if (byLabel.has(line)) taken.add(byLabel.get(line));
  const used = new Set();
  const out = [];
  lines.forEach((line, i) => {
    let value;
    if (byLabel.has(line) && !used.has(byLabel.get(line))) value = byLabel.get(line);
    else if (opts[i] && !taken.has(String(opts[i].value)) && !used.has(String(opts[i].value))) value = String(opts[i].value);
    else value = uniqueName(optionSlug(line), new Set([...taken, ...used])).name;
    used.add(value);
    taken.add(value);
    const keep = opts.find((o) => String(o.value) === value);
    out.push({ ...(keep || {}), value, label: line });
  });
  return out;
}

function asOption(o) {
  if (typeof o === "string") return { value: optionSlug(o), label: o };
  const out = { ...o };
  if (out.label === undefined || out.label === "") out.label = out.value;
  return out;
}

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const given = (v) => v !== undefined && v !== null && v !== "" && !Number.isNaN(v);

// The stored field an edit gives, over the stored field when there is one.
export function fieldPayload(edit, stored) {
  const out = stored ? JSON.parse(JSON.stringify(stored)) : {};
  const oldType = stored ? stored.type : undefined;
  const type = edit.type;
  out.name = edit.name;
  out.label = edit.label ? edit.label : readableName(edit.name);
  out.type = type;
  if (edit.required) out.required = true; else delete out.required;
  if (edit.help) out.help = edit.help; else delete out.help;

  if (CHOICE_TYPES.has(type)) {
    if (Array.isArray(edit.options) && edit.options.length) {
      out.options = edit.options.map(asOption);
      delete out.shelvedOptions;
    } else if (Array.isArray(edit.options)) {
      delete out.options;
    }
  } else {
    if (Array.isArray(out.options) && out.options.length) out.shelvedOptions = out.options;
    delete out.options;
  }
  if (has(edit, "condition")) {
    if (edit.condition) out.condition = edit.condition; else delete out.condition;
  }

  if ((oldType === "rating" || oldType === "slider") && type !== oldType) {
    const shelf = { type: oldType };
    for (const k of ["min", "max", "step"]) if (given(out[k])) shelf[k] = out[k];
    out.shelvedScale = shelf;
  }
  if (out.shelvedScale && out.shelvedScale.type === type) delete out.shelvedScale;
  const storedRows = out.rows;
  for (const k of ["min", "max", "step", "rows"]) delete out[k];
  if (type === "rating") out.max = edit.max;
  if ((type === "number" || type === "currency")) {
    if (given(edit.min)) out.min = edit.min;
    if (given(edit.max)) out.max = edit.max;
  }
  if (type === "slider") for (const k of ["min", "max", "step"]) if (given(edit[k])) out[k] = edit[k];
  if (type === "matrix" && Array.isArray(edit.rows) && edit.rows.length) out.rows = edit.rows;
  if (type === "text" && edit.format) out.format = edit.format; else delete out.format;

  if (type !== "matrix") {
    if (Array.isArray(storedRows) && storedRows.length) out.shelvedRows = storedRows;
  } else {
    delete out.shelvedRows;
  }

  if (type !== "currency") {
    if (stored && stored.currency) out.shelvedCurrency = stored.currency;
    delete out.currency;
  } else {
    delete out.shelvedCurrency;
    if (edit.currency) out.currency = edit.currency; else delete out.currency;
  }

  if (type !== "number") {
    if (stored && stored.unit) out.shelvedUnit = stored.unit;
    delete out.unit;
  } else {
    delete out.shelvedUnit;
    if (edit.unit) out.unit = edit.unit; else delete out.unit;
    if (edit.decimals) out.decimals = 2; else delete out.decimals;
  }

  const storedRef = stored && stored.reference;
  delete out.reference;
  delete out.computed;
  if (type === "reference" && edit.reference && edit.reference.targetType) {
    const ref = { ...(storedRef || out.shelvedReference || {}), ...edit.reference };
    if (!(Array.isArray(edit.reference.targetTypes) && edit.reference.targetTypes.length >= 2)) delete ref.targetTypes;
    if (!ref.reverse || !(ref.reverse.label || ref.reverse.hidden)) delete ref.reverse;
    out.reference = ref;
  }
  if (type !== "reference") {
    if (storedRef && storedRef.targetType) out.shelvedReference = storedRef;
  } else {
    delete out.shelvedReference;
  }
  if (type === "computed" && edit.computed) out.computed = edit.computed;

  if (has(edit, "default")) {
    if (given(edit.default)) out.default = edit.default; else delete out.default;
  }
  if (has(edit, "visibility")) {
    if (edit.visibility && (!Array.isArray(edit.visibility) || edit.visibility.length)) out.visibility = edit.visibility;
    else delete out.visibility;
  }
  if (given(edit.width)) out.width = edit.width;
  return out;
}

// The values records hold for a field, offered as options when it turns
// into a choice type: distinct, trimmed, sorted ignoring case and accents;
// none past 50.
export function heldChoices(records, name) {
  const seen = new Set();
  for (const r of records) {
    const p = (r && (r.fields || r.payload)) || {};
    const v = p[name];
    if (typeof v !== "string" && typeof v !== "number") continue;
    const t = String(v).trim();
    if (t) seen.add(t);
  }
  if (seen.size > 50) return [];
  return [...seen].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: "base" }));
}

export function restoredChoices(shelved, held) {
  const out = (Array.isArray(shelved) ? shelved : []).map((o) => (typeof o === "object" && o
    ? { ...o, label: o.label || o.value } : { value: String(o), label: String(o) }));
  const known = new Set(out.flatMap((o) => [String(o.value), String(o.label)]));
  for (const v of held) if (!known.has(v)) out.push({ value: v, label: v });
  return out;
}

// Access rules as stored: rules granting nobody are dropped, empty parts and
// sides left out.
export function packAccess(edit) {
  const side = (rules) => (rules || []).filter((r) => (r.audience || []).length || (r.fields || []).length).map((r) => {
    const out = {};
    if ((r.audience || []).length) out.audience = [...r.audience];
    if ((r.fields || []).length) out.fields = [...r.fields];
    if (r.when && r.when.field && (r.when.values || []).length) out.when = { field: r.when.field, values: [...r.when.values] };
    return out;
  });
  const readers = side(edit.readers);
  const authors = side(edit.authors);
  if (!readers.length && !authors.length) return undefined;
  const out = {};
  if (readers.length) out.readers = readers;
  if (authors.length) out.authors = authors;
  return out;
}

const READER_WARN = ["Some states are covered by no reader rule — records in them are visible only to managers.",
  (l, v) => `When “${l}” is ${v}, no rule grants access — those records are visible only to managers.`];
const AUTHOR_WARN = ["Some states are covered by no editor rule — records in them become read-only (managers can still edit).",
  (l, v) => `When “${l}” is ${v}, records become read-only (managers can still edit).`];

// The warning for one side's rules when some state of the records is
// granted by none of them, else "".
export function coverageWarning(rules, fields, side) {
  const [general, specific] = side === "authors" ? AUTHOR_WARN : READER_WARN;
  if (!rules || !rules.length) return "";
  if (rules.some((r) => !r.when || !r.when.field)) return "";
  const names = new Set(rules.map((r) => r.when.field));
  const field = fields.find((f) => f.name === [...names][0]);
  if (names.size > 1 || !field) return general;
  const all = field.type === "checkbox"
    ? [["true", "Checked"], ["false", "Unchecked"]]
    : (field.options || []).map((o) => (typeof o === "object" ? [String(o.value), String(o.label || o.value)] : [String(o), String(o)]));
  const ticked = new Set(rules.flatMap((r) => r.when.values || []).map(String));
  const missing = all.filter(([v]) => !ticked.has(v));
  if (!missing.length) return "";
  return specific(field.label || readableName(field.name), missing.map(([, l]) => l).join(" or "));
}

// Which workflows use a field of `type`, each with its reasons.
export function workflowsUsingField(workflows, type, name) {
  const out = [];
  const namesIt = (rows) => Array.isArray(rows) && rows.some((r) => r && r.field === name);
  const mentions = (v) => {
    if (typeof v === "string") return v.includes(`{{doc.payload.${name}`) || v.includes(`{{prev.payload.${name}`);
    if (Array.isArray(v)) return v.some(mentions);
    if (v && typeof v === "object") return Object.values(v).some(mentions);
    return false;
  };
  for (const w of workflows || []) {
    const p = (w && w.payload) || {};
    const trig = p.trigger || {};
    const onTrigger = trig.documentType === type;
    const reasons = [];
    const add = (r) => { if (!reasons.includes(r)) reasons.push(r); };
    if (onTrigger && ((trig.filter && has(trig.filter, name)) || namesIt(trig.where))) add("when it fires");
    for (const step of p.steps || []) {
      const params = (step && step.params) || {};
      if (onTrigger && namesIt(step.onlyIf)) add("a condition on a step");
      if (onTrigger && mentions(params)) add("a message or value it writes");
      if (step.op === "create_document" && params.type === type && params.payload && has(params.payload, name)) add("a record it creates");
      if (step.op === "update_document" && !params.doc && onTrigger
        && ((params.set && has(params.set, name)) || (params.append && has(params.append, name)))) add("a change it makes");
      if (step.op === "query_documents" && params.type === type
        && ((params.filter && has(params.filter, name)) || namesIt(params.where))) add("a search it runs");
      if (step.op === "ask_ai" && onTrigger && params.field === name) add("where it saves an AI answer");
    }
    if (reasons.length) out.push({ name: p.name || "a workflow", reasons });
  }
  return out;
}

export function removalText(field, formLabel, users) {
  let text = `"${field.label || field.name}" will be removed from the ${formLabel} form.`;
  if (users.length) {
    const n = users.length;
    const list = users.map((u) => `“${u.name}” — ${u.reasons.join(", ")}`).join("; ");
    text += ` ${n} ${n === 1 ? "workflow uses" : "workflows use"} it (${list}); ${n === 1 ? "it" : "they"} will keep running and treat it as empty.`;
  }
  return `${text} It comes off every list that shows it. Existing records keep their data.`;
}
