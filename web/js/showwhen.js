// Whether a record meets a field's show-when condition, compared as the
// program compares values in filters.
import { isEmptyValue } from "./fieldvalues.js";

function numberOf(v) {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v !== "string" || v === "" || v.trim() !== v) return null;
  const n = Number(v);
  return Number.isNaN(n) && !/^[+-]?nan$/i.test(v) ? null : n;
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;
const DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(Z|[+-]\d{2}:\d{2})?$/;

function millisOf(v) {
  const n = numberOf(v);
  if (n !== null) return Math.trunc(n);
  if (typeof v !== "string") return null;
  if (DATE_ONLY.test(v)) return Date.parse(`${v}T00:00:00Z`);
  const m = DATE_TIME.exec(v);
  if (m) {
    const t = Date.parse(m[1] ? v : `${v}Z`);
    return Number.isNaN(t) ? null : t;
  }
  return null;
}

function textForm(v) {
  if (v === null || v === undefined) return "";
  if (typeof v === "string") return v;
  if (typeof v === "boolean") return String(v);
  if (typeof v === "number") return String(v);
  if (Array.isArray(v)) return `[${v.map((x) => (x === null ? "<nil>" : textForm(x))).join(" ")}]`;
  if (typeof v === "object") return `map[${Object.keys(v).sort().map((k) => `${k}:${textForm(v[k])}`).join(" ")}]`;
  return String(v);
}

function valueEq(a, b) {
  const na = numberOf(a);
  const nb = numberOf(b);
  if (na !== null && nb !== null) return na === nb;
  if (typeof a === "boolean" || typeof b === "boolean") {
    if (typeof a === "boolean" && typeof b === "boolean") return a === b;
    const [bool, other] = typeof a === "boolean" ? [a, b] : [b, a];
    return other === String(bool);
  }
  if (a === null || a === undefined || b === null || b === undefined) return false;
  return textForm(a) === textForm(b);
}

function compareValues(a, b) {
  const na = numberOf(a);
  const nb = numberOf(b);
  if (na !== null && nb !== null) return Math.sign(na - nb);
  const ma = millisOf(a);
  const mb = millisOf(b);
  if (ma !== null && mb !== null) return Math.sign(ma - mb);
  if (typeof a === "string" && typeof b === "string") return a < b ? -1 : a > b ? 1 : 0;
  return null;
}

// Whether a record (its payload and title) meets a field's show-when
// condition; an absent condition always does.
export function evalCondition(cond, payload, title = "") {
  if (!cond || typeof cond !== "object") return true;
  const kids = Array.isArray(cond.children) ? cond.children : [];
  if (cond.kind === "or") return kids.some((c) => evalCondition(c, payload, title));
  if (cond.kind === "and") return kids.every((c) => evalCondition(c, payload, title));
  const field = String(cond.field || "");
  let v = field === "title" ? title : (payload || {})[field];
  if (v === null) v = undefined;
  const x = cond.value;
  switch (cond.op) {
    case "empty": return isEmptyValue(v) && typeof v !== "number" && typeof v !== "boolean";
    case "not_empty": return !(isEmptyValue(v) && typeof v !== "number" && typeof v !== "boolean");
    case "eq": return v !== undefined && valueEq(v, x);
    case "neq": return v === undefined || !valueEq(v, x);
    case "contains": {
      if (Array.isArray(v)) return v.some((item) => valueEq(item, x));
      const a = textForm(v);
      const b = textForm(x);
      return a !== "" && b !== "" && a.toLowerCase().includes(b.toLowerCase());
    }
    case "in": {
      if (!Array.isArray(x)) return false;
      if (Array.isArray(v)) return v.some((item) => x.some((y) => valueEq(item, y)));
      return v !== undefined && x.some((y) => valueEq(v, y));
    }
    case "gt": case "gte": case "lt": case "lte": {
      if (v === undefined) return false;
      const c = compareValues(v, x);
      if (c === null) return false;
      return { gt: c > 0, gte: c >= 0, lt: c < 0, lte: c <= 0 }[cond.op];
    }
    default: return false;
  }
}
