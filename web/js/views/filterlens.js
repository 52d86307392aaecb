// The filter tables shared by every screen that edits conditions: operators
// and their labels per kind of field, the time windows, which values a
// field's own editor can show, and the conversion between a stored filter
// tree and the flat rows an editor works on. Pure: no page, no requests.

export const FILTER_OPS = [
  ["eq", "is"], ["neq", "is not"], ["in", "is any of"], ["contains", "contains"],
  ["within", "is within"], ["not_within", "is not within"], ["anniversary", "falls (any year)"],
  ["gt", ">"], ["gte", "≥"], ["lt", "<"], ["lte", "≤"],
  ["not_empty", "is not empty"], ["empty", "is empty"],
];
const OP_LABELS = new Map(FILTER_OPS);
const DATE_LABELS = { gte: "is on or after", lte: "is on or before", gt: "is after", lt: "is before" };

export const OPS_BY_KIND = {
  numeric: ["eq", "neq", "gt", "gte", "lt", "lte", "not_empty", "empty"],
  date: ["within", "not_within", "anniversary", "gte", "lte", "eq", "not_empty", "empty"],
  choice: ["in", "eq", "neq", "not_empty", "empty"],
  multi: ["in", "contains", "not_empty", "empty"],
  bool: ["eq", "neq"],
  text: ["contains", "eq", "neq", "not_empty", "empty"],
};

const KIND_OF = {
  number: "numeric", currency: "numeric", rating: "numeric", slider: "numeric", nps: "numeric",
  date: "date", datetime: "date",
  select: "choice", status: "choice", reference: "choice", person: "choice", people: "choice", group: "choice",
  multiselect: "multi",
  checkbox: "bool",
};

export const OPS_NO_VALUE = new Set(["empty", "not_empty"]);
const WINDOW_OPS = new Set(["within", "not_within", "anniversary"]);

export const WITHIN_TOKENS = [
  ["today", "Today"], ["yesterday", "Yesterday"], ["tomorrow", "Tomorrow"],
  ["before_today", "Overdue (before today)"], ["last_7_days", "Last 7 days"], ["last_30_days", "Last 30 days"],
  ["next_7_days", "Next 7 days"], ["next_30_days", "Next 30 days"], ["this_week", "This week"],
  ["last_week", "Last week"], ["this_month", "This month"], ["last_month", "Last month"], ["this_year", "This year"],
];
const WINDOW_NAMES = new Set(WITHIN_TOKENS.map(([k]) => k));

export const ADDRESS_PARTS = [
  ["street", "Street"], ["city", "City"], ["region", "State / region"],
  ["postcode", "ZIP / postal code"], ["country", "Country"],
];

export function fieldKind(type) {
  return KIND_OF[type] || "text";
}

export function opLabel(op, type) {
  if (fieldKind(type) === "date" && Object.hasOwn(DATE_LABELS, op)) return DATE_LABELS[op];
  return OP_LABELS.get(op) ?? String(op ?? "");
}

// [operator, label] pairs offered for a field type; an operator a stored
// filter already uses is kept at the top even when the kind does not list it.
export function opsForField(type, current) {
  const ops = type ? OPS_BY_KIND[fieldKind(type)] : FILTER_OPS.map(([op]) => op);
  const list = current && !ops.includes(current) ? [current, ...ops] : ops;
  return list.map((op) => [op, opLabel(op, type)]);
}

export function isWindowOp(op) {
  return WINDOW_OPS.has(op);
}

export function isWindowName(value) {
  return typeof value === "string" && WINDOW_NAMES.has(value);
}

export function valueInputType(type) {
  if (type === "date") return "date";
  if (type === "datetime") return "datetime-local";
  if (fieldKind(type) === "numeric") return "number";
  return "text";
}

const RECORD_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isRecordId(value) {
  return typeof value === "string" && RECORD_ID.test(value);
}

export function isGroupIdentity(value) {
  return typeof value === "string" && value.startsWith("group:") && value.length > "group:".length;
}

// The values of a field's options, as text (an option may be stored as an
// object or, in older designs, as a bare value).
export function optionValues(field) {
  const opts = field && Array.isArray(field.options) ? field.options : [];
  return opts.map((o) => (o && typeof o === "object" ? String(o.value ?? "") : String(o ?? "")));
}

const isPersonValue = (v) => v === "@me" || (typeof v === "string" && /^(user|group):./.test(v));

// Whether the field's own editor can show the value.
export function canHoldValue(field, value) {
  if (value === null || value === undefined || value === "") return true;
  const items = Array.isArray(value) ? value : [value];
  const options = optionValues(field);
  if (options.length) return items.every((v) => options.includes(String(v)));
  const type = field && field.type;
  if (type === "reference") return items.every(isRecordId);
  if (type === "group") return items.every(isGroupIdentity);
  if (type === "person" || type === "people") return items.every(isPersonValue);
  if (Array.isArray(value)) return false;
  // A checkbox condition holds the booleans, never text.
  if (type === "checkbox") return typeof value === "boolean";
  const input = valueInputType(type);
  if (input === "number") {
    if (typeof value === "number") return Number.isFinite(value);
    return typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value));
  }
  if (input === "date" || input === "datetime-local") {
    return typeof value === "string" && !Number.isNaN(Date.parse(value));
  }
  return true;
}

export function isCondition(node) {
  if (!node || typeof node !== "object" || Array.isArray(node)) return false;
  if (node.kind === "condition") return true;
  return (node.kind === undefined || node.kind === null || node.kind === "") && Boolean(node.field);
}

const rowOf = (c) => ({ field: c.field || "", op: c.op || "", value: Object.hasOwn(c, "value") ? c.value : "" });

// {combinator, rows, advanced, tree}: a stored filter read into flat rows; a
// tree the rows cannot hold (groups inside groups) is advanced and kept whole.
export function parseFilterTree(filter) {
  if (filter === null || filter === undefined) return { combinator: "and", rows: [], advanced: false };
  if (isCondition(filter)) return { combinator: "and", rows: [rowOf(filter)], advanced: false };
  if (filter && (filter.kind === "and" || filter.kind === "or")) {
    const children = Array.isArray(filter.children) ? filter.children : [];
    if (children.every(isCondition)) {
      return { combinator: filter.kind, rows: children.map(rowOf), advanced: false };
    }
  }
  return { combinator: "and", rows: [], advanced: true, tree: filter };
}

export function conditionComplete(row) {
  if (!row || !row.field || !row.op) return false;
  if (OPS_NO_VALUE.has(row.op)) return true;
  const v = row.value;
  if (Array.isArray(v)) return v.length > 0;
  return v !== null && v !== undefined && v !== "";
}

// The tree of the complete rows: none gives no filter (undefined), one gives
// that condition, several a group of the combinator.
export function buildFilterTree(combinator, rows) {
  const conditions = (rows || []).filter(conditionComplete).map((r) => {
    const c = { kind: "condition", field: r.field, op: r.op };
    if (!OPS_NO_VALUE.has(r.op)) c.value = r.value;
    return c;
  });
  if (!conditions.length) return undefined;
  if (conditions.length === 1) return conditions[0];
  return { kind: combinator === "or" ? "or" : "and", children: conditions };
}

// ---------------------------------------------------------------- the lens

// A viewer's own filter, sort and grouping over a view, as the page holds it:
// {combinator, conditions, advanced, tree, sort: {field, desc} | null,
// groupBy: field | "-" | null}.
export function emptyLens() {
  return { combinator: "and", conditions: [], advanced: false, tree: undefined, sort: null, groupBy: null };
}

function lensWithFilter(filter) {
  const lens = emptyLens();
  const parsed = parseFilterTree(filter);
  lens.combinator = parsed.combinator;
  lens.conditions = parsed.rows;
  lens.advanced = parsed.advanced;
  if (parsed.advanced) lens.tree = parsed.tree;
  return lens;
}

// "field:asc" or "field:desc" (the last colon splits: a field name may hold
// one); anything else gives no sort.
export function parseSortText(text) {
  const s = typeof text === "string" ? text : "";
  const at = s.lastIndexOf(":");
  if (at <= 0) return null;
  const dir = s.slice(at + 1);
  if (dir !== "asc" && dir !== "desc") return null;
  return { field: s.slice(0, at), desc: dir === "desc" };
}

export function sortText(sort) {
  return sort && sort.field ? `${sort.field}:${sort.desc ? "desc" : "asc"}` : "";
}

// The lens a route's query carries: "f" (the filter tree as JSON; a malformed
// one is ignored), "s" and "g".
export function lensFromQuery(query) {
  const q = query || {};
  let filter;
  if (q.f) {
    try {
      filter = JSON.parse(q.f);
    } catch {
      filter = undefined;
    }
  }
  const lens = lensWithFilter(filter && typeof filter === "object" ? filter : undefined);
  lens.sort = parseSortText(q.s);
  lens.groupBy = typeof q.g === "string" && q.g ? q.g : null;
  return lens;
}

export function lensFilterTree(lens) {
  if (!lens) return undefined;
  if (lens.advanced) return lens.tree;
  return buildFilterTree(lens.combinator, lens.conditions);
}

export function lensIsEmpty(lens) {
  return !lens || (!lens.advanced && lensFilterTree(lens) === undefined && !lens.sort && !lens.groupBy);
}

// The route query of a lens ({} for the empty lens).
export function lensToQuery(lens) {
  const out = {};
  const tree = lensFilterTree(lens);
  if (tree !== undefined) out.f = JSON.stringify(tree);
  if (lens && lens.sort) out.s = sortText(lens.sort);
  if (lens && lens.groupBy) out.g = lens.groupBy;
  return out;
}

// The lens as the server saves it.
export function lensToSaved(lens) {
  const out = {};
  const tree = lensFilterTree(lens);
  if (tree !== undefined) out.filter = tree;
  if (lens && lens.sort) out.sort = sortText(lens.sort);
  if (lens && lens.groupBy) out.groupBy = lens.groupBy;
  return out;
}

export function lensFromSaved(saved) {
  const s = saved && typeof saved === "object" ? saved : {};
  const lens = lensWithFilter(s.filter && typeof s.filter === "object" ? s.filter : undefined);
  lens.sort = parseSortText(s.sort);
  lens.groupBy = typeof s.groupBy === "string" && s.groupBy ? s.groupBy : null;
  return lens;
}

// The view request's query values for a route query and a header sort (which
// wins over the lens sort).
export function lensApiQuery(query, headerSort) {
  const lens = lensFromQuery(query);
  const out = {};
  const tree = lensFilterTree(lens);
  if (tree !== undefined) out.filter = JSON.stringify(tree);
  const sort = headerSort && headerSort.field ? headerSort : lens.sort;
  if (sort) out.sort = sortText(sort);
  if (lens.groupBy) out.groupBy = lens.groupBy;
  return out;
}

// ---------------------------------------------------------------- value order

// The order the server sorts views in, so rows re-sorted in the page land
// where the next answer puts them: for a select field with options, an empty
// text first, then option order, unlisted values last; for any other field
// finite numbers (or texts reading as one) first by value, then words in the
// order text is sorted in for people; no value last. Descending reverses the
// whole order.
function placeOf(field, value, heldLabel) {
  if (value === undefined || value === null) return { cls: 2 };
  const options = field && field.type === "select" ? optionValues(field) : [];
  if (options.length) {
    const text = valueWords(value);
    if (text === "") return { cls: 0 };
    const at = options.indexOf(text);
    return { cls: 1, rank: at < 0 ? options.length : at };
  }
  const n = numberOf(value);
  if (n !== null) return { cls: 0, number: n };
  let word = valueWords(value);
  if (heldLabel) word = heldLabel(word) ?? word;
  return { cls: 1, word };
}

// Words in the Unicode collation algorithm's root order, as the server sorts
// them: case and accents do not part two words, letters that no
// decomposition ties to another stand where readers look for them ("Łukasz"
// among the words in "l"), runs of digits go by value.
// English has no order of its own, so "en" is the root order whatever the
// browser's language.
const words = new Intl.Collator("en", { sensitivity: "base", numeric: true });

// A text reads as a number as the program reads it: whole and untrimmed, in
// decimal with an optional sign, point and exponent, or as a hexadecimal
// floating-point number ("0x1.8p3"); one too large to hold is a word. So
// " 3 ", "0x10" and "1_000" are words, as on the server.
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const HEX_FLOAT = /^([+-]?)0[xX]([0-9a-fA-F]*)(?:\.([0-9a-fA-F]*))?[pP]([+-]?\d+)$/;

function numberOf(v) {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v !== "string") return null;
  let n = null;
  if (DECIMAL.test(v)) {
    n = Number(v);
  } else {
    const m = HEX_FLOAT.exec(v);
    const frac = (m && m[3]) || "";
    if (m && (m[2] || frac)) n = (m[1] === "-" ? -1 : 1) * Number(BigInt(`0x${m[2]}${frac}`)) * 2 ** (Number(m[4]) - 4 * frac.length);
  }
  return n !== null && Number.isFinite(n) ? n : null;
}

// A value's text as the program writes it to rank and sort it: a list as
// "[a b]", an object as "map[key:value …]" with its keys in order, and a
// null inside either as "<nil>".
function valueWords(v, inner = false) {
  if (v === null || v === undefined) return inner ? "<nil>" : "";
  if (Array.isArray(v)) return `[${v.map((x) => valueWords(x, true)).join(" ")}]`;
  if (typeof v === "object") return `map[${Object.keys(v).sort().map((k) => `${k}:${valueWords(v[k], true)}`).join(" ")}]`;
  return String(v);
}

export function compareViewValues(a, b, field, heldLabel) {
  const p = placeOf(field, a, heldLabel);
  const q = placeOf(field, b, heldLabel);
  if (p.cls !== q.cls) return p.cls < q.cls ? -1 : 1;
  if (p.cls === 2) return 0;
  if (p.rank !== undefined || q.rank !== undefined) return Math.sign((p.rank ?? 0) - (q.rank ?? 0));
  if (p.cls === 0) return Math.sign(p.number - q.number);
  return Math.sign(words.compare(p.word, q.word));
}

// Rows sorted by one key in place of the server, stable. `valueOf(row)` gives
// the key's value (a label for reference and person columns).
export function sortRows(rows, field, desc, valueOf) {
  const keyed = rows.map((row, i) => ({ row, i, v: valueOf(row) }));
  keyed.sort((a, b) => {
    const c = compareViewValues(a.v, b.v, field);
    return (desc ? -c : c) || a.i - b.i;
  });
  return keyed.map((k) => k.row);
}
