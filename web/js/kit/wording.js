// Names and labels turned into words for sentences: readable names, the case
// of a label inside a sentence, plurals, slugs.
import { fmtNumber } from "./format.js";

export function slugify(text) {
  const s = String(text ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return s || "app";
}

export function slugifyType(text) {
  return String(text ?? "").trim().toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_+|_+$/g, "");
}

export function retiredOptionLabel(value) {
  const s = String(value ?? "");
  if (!/^[a-z0-9]+(?:[_-][a-z0-9]+)*$/.test(s)) return s;
  const words = s.split(/[_-]/).join(" ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function labelize(text) {
  return String(text ?? "")
    .replace(/[_-]+/g, " ")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .split(" ")
    .map((w) => (w ? w.charAt(0).toUpperCase() + w.slice(1) : w))
    .join(" ")
    .trim();
}

export function humanizeName(name) {
  return String(name ?? "")
    .split("_")
    .map((p) => (p ? p.charAt(0).toUpperCase() + p.slice(1) : p))
    .join(" ");
}

const SMALL_WORDS = new Set(["a", "an", "the", "and", "or", "nor", "but", "of", "to", "in", "on", "at", "by", "for", "per", "via", "vs", "with", "from", "as", "into"]);
// One capital first, then no capital and no digit.
const PLAIN_CAP = /^\p{Lu}[^\p{Lu}\d]*$/u;

export function midSentence(label) {
  const s = String(label ?? "");
  const words = s.split(" ");
  const titleCase = words.length > 1 && words.every((w, i) =>
    !w || (i > 0 && SMALL_WORDS.has(w)) || /^\p{Lu}/u.test(w) || /\d/.test(w));
  if (titleCase) return words.map((w) => (PLAIN_CAP.test(w) ? w.toLowerCase() : w)).join(" ");
  if (words.length && PLAIN_CAP.test(words[0])) words[0] = words[0].toLowerCase();
  return words.join(" ");
}

const BRANDS = new Set(["PayPal", "Stripe", "Etsy", "IMDb", "Zoom", "Substack"]);

export function nounInSentence(text) {
  return String(text ?? "")
    .split(" ")
    .map((w) => (BRANDS.has(w) || /\p{Lu}/u.test(w.slice(1)) ? w : w.toLowerCase()))
    .join(" ");
}

const UNCOUNTABLE = new Set(["data", "information", "equipment", "staff", "stock", "feedback", "research", "software", "hardware", "furniture", "luggage", "cattle", "sheep", "fish", "series", "news", "money", "mail", "traffic", "personnel", "evidence", "advice", "knowledge", "maintenance", "insurance", "weather"]);
const IRREGULAR = { person: "people", child: "children", man: "men", woman: "women", foot: "feet", tooth: "teeth", mouse: "mice", datum: "data", leaf: "leaves" };
const IRREGULAR_PLURALS = new Set(Object.values(IRREGULAR));

function pluralWord(word) {
  const lower = word.toLowerCase();
  if (UNCOUNTABLE.has(lower) || IRREGULAR_PLURALS.has(lower)) return word;
  if (Object.hasOwn(IRREGULAR, lower)) {
    const p = IRREGULAR[lower];
    return /^\p{Lu}/u.test(word) ? p.charAt(0).toUpperCase() + p.slice(1) : p;
  }
  if (!/[a-zA-Z]$/.test(word)) return word;
  if (/(ungen|heiten|keiten|schaften|ionen)$/.test(lower)) return word;
  if (/(heit|keit|schaft)$/.test(lower) || (lower.endsWith("ung") && lower.length >= 7)) return `${word}en`;
  if (lower.endsWith("s")) return word;
  if (/(x|z|ch|sh)$/.test(lower)) return `${word}es`;
  if (/[^aeiou]y$/.test(lower)) return `${word.slice(0, -1)}ies`;
  return `${word}s`;
}

export function pluralize(text) {
  const s = String(text ?? "");
  const cut = Math.max(s.lastIndexOf(" "), s.lastIndexOf("_"), s.lastIndexOf("-"));
  return s.slice(0, cut + 1) + pluralWord(s.slice(cut + 1));
}

export function plural(count, word = "document") {
  return `${fmtNumber(count)} ${count === 1 ? word : pluralize(word)}`;
}

export function humanizeValue(v) {
  if (Array.isArray(v)) {
    const items = v.map(humanizeValue).filter((x) => x !== "");
    return items.length ? items.join(", ") : "(empty list)";
  }
  if (v && typeof v === "object") {
    for (const k of ["label", "name", "title", "email"]) if (v[k]) return String(v[k]);
    if (typeof v.count === "number") return plural(v.count, "item");
    return "(complex value)";
  }
  return v === null || v === undefined ? "" : String(v);
}

export function shortId(id) {
  return String(id ?? "").slice(0, 8);
}
