// The dashboard editor's rules that need no page: the canonical form cards
// are compared in, normalising stored cards, the app's design read as the
// editor names things (collections by plural label, fields by label, views by
// navigation label), the titles and sentences cards give themselves, and the
// ready-made cards offered for an app. Nothing here touches the document.
import { humanizeName, labelize, midSentence, pluralize } from "../ui.js";
import { defaultTitle as pageDefaultTitle, viewLabel } from "./dashcards.js";
import { DEFAULT_WIDGET_SIZE, WIDGET_SIZES, WIDGET_TYPES, layoutSizes, widgetSize } from "./dashlayout.js";

// Words joined as the dashboard's sentences write them: "a", "a and b",
// "a, b and c".
export function andList(words) {
  const w = words.filter((x) => x !== "");
  if (w.length < 2) return w.join("");
  return `${w.slice(0, -1).join(", ")} and ${w[w.length - 1]}`;
}

export const KIND_LABEL = {
  stat: "Number", bar: "Bar chart", pie: "Donut", line: "Line chart", table: "List", activity: "Recent activity", heading: "Heading",
};
export const SIZE_LABEL = { small: "Small", medium: "Medium", large: "Large" };
export const SIZE_LETTER = { small: "S", medium: "M", large: "L" };
export const COLLECTION_TYPES = ["stat", "bar", "pie", "line"];
export const NUMERIC_TYPES = ["number", "currency"];
export const CHOICE_TYPES = ["select", "multiselect"];
export const SPLIT_FIELD_WORDS = "Dropdown or Checkboxes";
export const DATE_TYPES = ["date", "datetime"];
export const BUILT_IN_FIELDS = ["title", "updatedAt", "createdAt"];
export const ACTIVITY_LIMITS = [5, 8, 12, 20];
export const ACTIVITY_DEFAULT_LIMIT = 8;
// How long typing waits before it is saved, so a burst is one revision.
export const TEXT_DELAY = 700;
export const INTENTS = [
  ["all", "All"], ["number", "A number"], ["compare", "Compare"], ["time", "Over time"],
  ["list", "A list"], ["recent", "Recent changes"], ["heading", "Heading"],
];

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const own = (table, key) => (typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined);
export const kindLabel = (card) => own(KIND_LABEL, card && card.type) || "Card";
export const allowedSizes = (type) => own(WIDGET_SIZES, type) || [];
export const isKnownKind = (type) => WIDGET_TYPES.includes(type);

// ---------------------------------------------------------------- canonical form

function canonicalNode(v) {
  if (Array.isArray(v)) return v.map(canonicalNode);
  if (!isObject(v)) return v;
  const out = {};
  for (const k of Object.keys(v).sort()) {
    const x = v[k];
    if (x === undefined || x === null) continue;
    if (k === "children" && Array.isArray(x) && !x.length) continue;
    out[k] = canonicalNode(x);
  }
  if (out.field !== undefined && out.kind === undefined) {
    out.kind = "condition";
    return Object.fromEntries(Object.keys(out).sort().map((k) => [k, out[k]]));
  }
  return out;
}

// A card as the server writes it back: sorted keys, no empty values, and no
// limit of 0, so that what this screen saved and what is stored compare equal
// whenever they mean the same.
export function canonicalCard(card) {
  if (!isObject(card)) return canonicalNode(card);
  const out = {};
  for (const k of Object.keys(card).sort()) {
    const x = card[k];
    if (x === undefined || x === null || x === "") continue;
    if (Array.isArray(x) && !x.length) continue;
    if (k === "limit" && x === 0) continue;
    out[k] = canonicalNode(x);
  }
  return out;
}

export const cardKey = (card) => JSON.stringify(canonicalCard(card));
export const cardsKey = (cards) => JSON.stringify((Array.isArray(cards) ? cards : []).map(canonicalCard));
export const filterKey = (filter) => JSON.stringify(filter === undefined || filter === null ? null : canonicalNode(filter));

const DATA_KEYS = ["type", "documentType", "field", "agg", "bucket", "view", "filter", "documentTypes", "limit"];
// The key of what a card's numbers depend on: a new title or size changes
// no number, so it keeps the numbers it has.
export function dataKey(card) {
  const reduced = {};
  for (const k of DATA_KEYS) if (card && card[k] !== undefined) reduced[k] = card[k];
  return cardKey(reduced);
}

// ---------------------------------------------------------------- ids and normalising

export function newId(cards, random = Math.random) {
  const taken = new Set((cards || []).map((c) => c && c.id));
  for (;;) {
    const id = `c${random().toString(36).slice(2, 10)}`;
    if (id.length > 1 && !taken.has(id)) return id;
  }
}

// The stored cards as the working copy: every card an id of its own, every
// control's value written once. {stored, cards, healed, healedIds}: a healed
// card is one the server would draw differently until it is saved.
export function normaliseWidgets(widgets, random = Math.random) {
  const stored = (Array.isArray(widgets) ? widgets : []).filter(isObject);
  const cards = [];
  const healedIds = [];
  for (const w of stored) {
    const c = { ...w };
    let healed = false;
    if (typeof c.id !== "string" || !c.id || cards.some((x) => x.id === c.id)) {
      c.id = newId([...stored, ...cards], random);
      healed = true;
    }
    if (c.type === "stat" && !["count", "sum", "avg"].includes(c.agg)) {
      c.agg = "count";
      if (c.field) healed = true;
    }
    if (c.type === "line" && !["day", "week", "month"].includes(c.bucket)) {
      c.bucket = "month";
      healed = true;
    }
    if (c.type === "heading" && !(typeof c.title === "string" && c.title.trim())) c.title = "New section";
    if (healed) healedIds.push(c.id);
    cards.push(c);
  }
  return { stored, cards, healed: healedIds.length > 0, healedIds };
}

// The sizes cards are drawn at; a card with no size of its own anywhere means
// the whole list is laid out automatically.
export const hasOwnSize = (card) => Boolean(card) && typeof card.size === "string" && card.size !== "";

// The next cards with every card's size written as the working copy shows it,
// unless the working copy already names sizes: writing only the edited card's
// size would make the dashboard count as arranged and drop every other card
// to its bare default.
export function withShownSizes(working, next) {
  if (working.some(hasOwnSize)) return next;
  const shown = layoutSizes(working);
  const at = new Map(working.map((c, i) => [c.id, shown[i]]));
  return next.map((c) => (!hasOwnSize(c) && isKnownKind(c.type) && at.has(c.id) ? { ...c, size: at.get(c.id) } : c));
}

export function shownSize(working, card) {
  const i = working.findIndex((c) => c.id === card.id);
  if (i >= 0) return layoutSizes(working)[i];
  return widgetSize(card);
}

// A size the kind allows: the one asked for, else the kind's default.
export function fitSize(type, size) {
  const sizes = allowedSizes(type);
  if (sizes.includes(size)) return size;
  return own(DEFAULT_WIDGET_SIZE, type) || "medium";
}

// The list with the card `id` put after its nearest earlier neighbour in
// `order` that the list still has, else before the nearest later one, else at
// the start or the end.
export function placeByNeighbours(list, card, order) {
  const rest = list.filter((c) => c.id !== card.id);
  const at = order.indexOf(card.id);
  for (let i = at - 1; i >= 0; i -= 1) {
    const j = rest.findIndex((c) => c.id === order[i]);
    if (j >= 0) return [...rest.slice(0, j + 1), card, ...rest.slice(j + 1)];
  }
  for (let i = at + 1; i < order.length; i += 1) {
    const j = rest.findIndex((c) => c.id === order[i]);
    if (j >= 0) return [...rest.slice(0, j), card, ...rest.slice(j)];
  }
  return at <= 0 ? [card, ...rest] : [...rest, card];
}

// ---------------------------------------------------------------- the design as named

// {collections, views, byType}: what the editor names and offers of a design
// bundle. Hidden and nameless fields hold machinery, not something to chart.
export function readModel(design) {
  const app = (design && design.application && design.application.payload) || {};
  const forms = new Map();
  for (const f of (design && design.forms) || []) {
    const p = f && (f.payload || f);
    if (p && p.documentType) forms.set(p.documentType, p);
  }
  const collections = (Array.isArray(app.documentTypes) ? app.documentTypes : [])
    .filter((t) => t && typeof t.name === "string" && t.name)
    .map((t) => {
      const label = t.label || labelize(t.name);
      const form = forms.get(t.name);
      const allFields = ((form && form.fields) || []).filter((f) => f && f.name);
      const fields = allFields.filter((f) => f.type !== "hidden").map((f) => ({ ...f, label: f.label || labelize(f.name) }));
      return {
        name: t.name, label, plural: pluralize(label), fields,
        allFieldNames: allFields.map((f) => f.name),
        number: fields.filter((f) => NUMERIC_TYPES.includes(f.type)),
        choice: fields.filter((f) => CHOICE_TYPES.includes(f.type)),
        date: fields.filter((f) => DATE_TYPES.includes(f.type)),
      };
    });
  const views = ((design && design.views) || []).map((v) => v && (v.payload || v))
    .filter((v) => v && typeof v.name === "string" && v.name)
    .map((v) => ({ name: v.name, documentType: v.documentType || "", label: viewLabel(design, v.name) }));
  const byType = new Map(collections.map((c) => [c.name, c]));
  return { collections, views, byType, design };
}

const fieldOf = (model, card) => {
  const col = model.byType.get(card.documentType);
  return col ? col.fields.find((f) => f.name === card.field) : null;
};
const manyOf = (model, type) => {
  const col = model.byType.get(type);
  return col ? col.plural : "";
};

// The title a card without its own title shows: the dashboard page's own,
// so a name in the rail and the card it adds always agree.
export function defaultTitle(card, model) {
  return pageDefaultTitle(card, model.design);
}

export function cardTitle(card, model) {
  const own = typeof card.title === "string" ? card.title.trim() : "";
  return own || defaultTitle(card, model);
}

// The card's plain sentence: what it counts, of which records. `filterWords`
// describes a filter for the middle of a sentence.
export function describeCard(card, model, filterWords = () => "") {
  const many = midSentence(manyOf(model, card.documentType)) || "records";
  const field = fieldOf(model, card);
  const fl = field ? midSentence(field.label) : "";
  const words = COLLECTION_TYPES.includes(card.type) && card.filter ? filterWords(card.filter, model.byType.get(card.documentType)) : "";
  const tail = words ? ` where ${words}` : "";
  switch (card.type) {
    case "stat":
      if (card.agg === "sum") return fl ? `Adds up ${fl} on ${many}${tail}.` : `Adds up a number on ${many}${tail}, once one is chosen.`;
      if (card.agg === "avg") return fl ? `Averages ${fl} across ${many}${tail}.` : `Averages a number across ${many}${tail}, once one is chosen.`;
      return `Counts ${many}${tail}.`;
    case "bar":
    case "pie":
      return fl ? `Counts ${many}${tail}, split by ${fl}.` : `Counts ${many}${tail}, once something to split them by is chosen.`;
    case "line":
      return field ? `Counts ${many}${tail}, one point per ${card.bucket} of “${field.label}”.`
        : `Counts ${many}${tail}, one point per ${card.bucket}, once a date is chosen.`;
    case "table": {
      const v = model.views.find((x) => x.name === card.view);
      return card.view ? `Shows the first rows of the “${v ? v.label : humanizeName(card.view)}” view.` : "Shows the first rows of a view, once one is chosen.";
    }
    case "activity": {
      const n = card.limit > 0 ? card.limit : ACTIVITY_DEFAULT_LIMIT;
      const types = (Array.isArray(card.documentTypes) ? card.documentTypes : []).filter((t) => typeof t === "string" && t);
      if (!types.length) return `Lists the ${n} latest changes across every collection.`;
      return `Lists the ${n} latest changes to ${andList(types.map((t) => midSentence(manyOf(model, t) || humanizeName(t))))}.`;
    }
    case "heading": return "A heading that starts a new part of the dashboard.";
    default: return "A card this version of the designer cannot edit.";
  }
}

// ---------------------------------------------------------------- ready-made cards

// The cards this app can draw, each {intent, name, source, card}; every
// definition names its size, so an added card never depends on a default.
export function suggestionsFor(model) {
  const rows = [];
  for (const col of model.collections) {
    const P = col.plural;
    const add = (intent, card, source, title) => rows.push({ intent, card: title ? { ...card, title } : card, source });
    add("number", { type: "stat", documentType: col.name, agg: "count", size: "small" }, `${P} · counts them`);
    for (const f of col.number) {
      add("number", { type: "stat", documentType: col.name, agg: "sum", field: f.name, size: "small" }, `${P} · adds up ${midSentence(f.label)}`);
      add("number", { type: "stat", documentType: col.name, agg: "avg", field: f.name, size: "small" }, `${P} · averages ${midSentence(f.label)}`);
    }
    for (const f of col.choice) {
      add("compare", { type: "bar", documentType: col.name, field: f.name, size: "medium" }, `${P} · split by ${midSentence(f.label)}`);
    }
    for (const f of col.date) {
      add("time", { type: "line", documentType: col.name, field: f.name, bucket: "month", size: "medium" }, `${P} · one point per month of “${f.label}”`,
        col.date.length > 1 ? `${P} over time (${f.label})` : "");
    }
  }
  for (const v of model.views) {
    const col = model.byType.get(v.documentType);
    rows.push({ intent: "list", card: { type: "table", view: v.name, size: "medium" }, source: col ? `${col.plural} · the first rows of this view` : "The first rows of this view" });
  }
  if (model.collections.length) rows.push({ intent: "recent", card: { type: "activity", size: "medium" }, source: "Every collection · the latest changes" });
  rows.push({ intent: "heading", card: { type: "heading", title: "New section", size: "large" }, source: "Starts a new part of the dashboard" });
  const order = INTENTS.map(([k]) => k);
  return rows
    .map((r, i) => ({ ...r, name: cardTitle(r.card, model), i }))
    .sort((a, b) => order.indexOf(a.intent) - order.indexOf(b.intent) || a.i - b.i)
    .map((r) => {
      delete r.i;
      return r;
    });
}

// The example sentence in the Ask line: a ready-made card the dashboard does
// not have yet, placed next to its first card.
export function askExample(cards, model) {
  const offers = suggestionsFor(model).filter((r) => r.card.type !== "heading");
  if (!offers.length) return "Add a heading called Summary";
  const have = new Set(cards.filter((c) => c.type !== "heading").map(dataKey));
  const pick = offers.find((r) => !have.has(dataKey(r.card))) || offers[0];
  const first = cards.find((c) => c.type !== "heading");
  const name = pick.name.toLowerCase();
  return first ? `Add ${name} next to ${cardTitle(first, model)}` : `Add ${name}`;
}

export { layoutSizes, widgetSize, DEFAULT_WIDGET_SIZE, WIDGET_SIZES, WIDGET_TYPES };
