// Field values compared and filled in: emptiness, sameness by canonical JSON,
// and the defaults "@today" and "@now".
import { isNumberValue } from "./ui.js";

export const NUMERIC_TYPES = new Set(["number", "currency"]);

export function isEmptyValue(v) {
  if (v === null || v === undefined) return true;
  if (typeof v === "string") return v.trim() === "";
  if (Array.isArray(v)) return v.length === 0;
  if (typeof v === "object") return Object.keys(v).length === 0;
  return false;
}

// Two values are the same when their JSON is (keys sorted).
export function sameValue(a, b) {
  if (isEmptyValue(a) && isEmptyValue(b)) return true;
  return canonical(a) === canonical(b);
}

function canonical(v) {
  if (Array.isArray(v)) return `[${v.map(canonical).join(",")}]`;
  if (v && typeof v === "object") {
    return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`).join(",")}}`;
  }
  if (typeof v === "string" && isNumberValue(v)) return JSON.stringify(v);
  return JSON.stringify(v ?? null);
}

function pad(n) {
  return String(n).padStart(2, "0");
}

export function localDate(d = new Date()) {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function resolveDefault(v, now = new Date()) {
  if (v === "@today") return localDate(now);
  if (v === "@now") return `${localDate(now)}T${pad(now.getHours())}:${pad(now.getMinutes())}:00`;
  return v;
}
