// One value of a form field, shown and edited by the field's type, for every
// screen: the record page uses the full view and the editors, lists and cards
// the one-line form and the shared colours, the design screens the labels and
// widths. Stored values are outside input: they reach the page as text nodes,
// rich text only through the kit's sanitiser, and a value that no longer fits
// a retyped field is shown readably and sent back untouched.
import * as api from "./api.js";
import { groupPicker, peoplePicker, personPicker, referencePicker } from "./pickers.js";
import { richTextEditor } from "./richtext.js";
import { signaturePad } from "./signature.js";
import {
  avatar, currencySymbol, fmtCurrency, fmtDate, fmtDateTime, fmtFieldNumber, h, icon, isNumberValue,
  labelize, plainText, retiredOptionLabel, sanitizeRichText, uniqueId,
} from "./ui.js";

export const NUMERIC_TYPES = new Set(["number", "currency"]);
export const CHECKLIST_LIMIT = 5;
const HALF_WIDTH = new Set(["select", "checkbox", "date", "datetime", "number", "currency", "rating", "nps", "slider", "person"]);
// Types whose value the record page never writes.
export const DISPLAY_ONLY = new Set(["computed", "attachment", "hidden"]);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const IDENTITY = /^(user|group):(.+)$/i;
const RASTER = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]+$/i;

// ---------------------------------------------------------------- labels and layout

export function fieldLabel(field) {
  if (!field) return "";
  return field.label || labelize(field.name || "");
}

export function fieldWidth(field) {
  const w = Number(field && field.width);
  if (Number.isInteger(w) && w >= 1 && w <= 12) return w;
  return HALF_WIDTH.has(field && field.type) ? 6 : 12;
}

// [{section, fields}]: the form's sections in order, then the fields that
// sit in none (or in a section the form does not list).
export function fieldsBySection(form, keep = () => true) {
  const fields = ((form && form.fields) || []).filter(keep);
  const sections = (form && Array.isArray(form.sections) ? form.sections : []).filter((s) => typeof s === "string" && s);
  const out = sections.map((s) => ({ section: s, fields: fields.filter((f) => f.section === s) }));
  const rest = fields.filter((f) => !f.section || !sections.includes(f.section));
  if (rest.length) out.push({ section: "", fields: rest });
  return out.filter((g) => g.fields.length);
}

function docTypes(application) {
  const list = application && Array.isArray(application.documentTypes) ? application.documentTypes : [];
  return list.filter((d) => d && typeof d.name === "string");
}

export function docTypeDef(application, type) {
  return docTypes(application).find((d) => d.name === type) || null;
}

export function docTypeLabel(application, type) {
  const d = docTypeDef(application, type);
  return (d && d.label) || labelize(type || "record");
}

// The field whose value is the title of records of this type.
export function titleFieldName(application, type) {
  const d = docTypeDef(application, type);
  return (d && d.titleField) || "title";
}

// ---------------------------------------------------------------- options and colours

export function optionsOf(field) {
  const raw = field && field.options;
  if (typeof raw === "string") {
    return raw.split(/[,;\n]/).map((s) => s.trim()).filter(Boolean).map((s) => ({ value: s, label: s }));
  }
  if (!Array.isArray(raw)) return [];
  return raw.map((o) => (typeof o === "string" ? { value: o, label: o } : {
    value: String((o && o.value) ?? ""), label: String((o && o.label) ?? ""), color: (o && o.color) || "",
  }));
}

function shelvedOptions(field) {
  return optionsOf({ options: field && field.shelvedOptions });
}

// The label of a stored choice: the option's, else a retired option's, else
// the value as people read it.
export function optionLabel(field, value) {
  const v = String(value ?? "");
  const opt = optionsOf(field).find((o) => o.value === v) || shelvedOptions(field).find((o) => o.value === v);
  if (opt) return opt.label || opt.value;
  return retiredOptionLabel(v);
}

const FALLBACK_HUES = ["#0C7A6B", "#B4791F", "#3E6DA6", "#2F6F4F", "#5A6B7B", "#ED6A5E"];
const GROUP_HUES = ["#0C7A6B", "#B4791F", "#3E6E96", "#8A6B94", "#A96470", "#4E8A5E"];
const LAP_MIX = [0.38, -0.34, 0.60, -0.55, 0.22, -0.18];
// Known hues: the light wash a pill is drawn in and its deep text colour.
const PILL_TONES = {
  "#0C7A6B": ["#DCEDE9", "#085C50"],
  "#B4791F": ["#F5E9D3", "#7A4F10"],
  "#3E6DA6": ["#E0E8F3", "#254A78"],
  "#3E6E96": ["#E0E8F1", "#264A68"],
  "#2F6F4F": ["#DDEBE3", "#1F4D36"],
  "#5A6B7B": ["#E4E8EC", "#3A4754"],
  "#ED6A5E": ["#FBE3E0", "#A33A2F"],
  "#8A6B94": ["#EDE5F0", "#5E4668"],
  "#A96470": ["#F3E2E5", "#74404A"],
  "#4E8A5E": ["#E2EEE5", "#335E3F"],
  "#9A968F": ["#EDEAE3", "#5C5953"],
  "#B23A2E": ["#F6E1DD", "#8A2A20"],
  "#9E6A1B": ["#F5E9D3", "#6E4A12"],
};

function nameHash(name) {
  let hash = 0;
  for (const ch of String(name ?? "")) hash = (Math.imul(hash, 31) + ch.codePointAt(0)) >>> 0;
  return hash;
}

// The colour of option i of a field.
export function optionColor(field, option, index) {
  if (option && option.color) return option.color;
  return FALLBACK_HUES[(Math.max(0, index) + (nameHash(field && field.name) % 6)) % 6];
}

export function pillTones(hex) {
  const key = String(hex || "").toUpperCase();
  const known = Object.keys(PILL_TONES).find((k) => k.toUpperCase() === key);
  return known ? { wash: PILL_TONES[known][0], ink: PILL_TONES[known][1] } : { wash: "#EDEAE3", ink: hex || "#4A4740" };
}

function parseHex(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex || "").trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function mixHex(color, toward, amount) {
  const a = parseHex(color);
  const b = parseHex(toward);
  if (!a || !b) return color;
  const t = Math.max(0, Math.min(1, Number(amount) || 0));
  const ch = a.map((c, i) => Math.round(c + (b[i] - c) * t));
  return `#${ch.map((c) => c.toString(16).padStart(2, "0")).join("").toUpperCase()}`;
}

// How many distinct colours the cycle gives over a palette: the palette
// itself, then one tinted or shaded lap per mixing amount.
export function cycleLength(palette) {
  return palette.length * (LAP_MIX.length + 1);
}

export function cycleHue(palette, n) {
  const len = palette.length;
  const i = ((n % len) + len) % len;
  const lap = Math.floor(n / len);
  const base = palette[i];
  if (lap <= 0) return base;
  const amt = LAP_MIX[(lap - 1) % LAP_MIX.length];
  return amt >= 0 ? mixHex(base, "#FFFFFF", amt) : mixHex(base, "#1A1712", -amt);
}

export function groupHue(key, index, explicit) {
  if (explicit) return explicit;
  if (key === "" || key === null || key === undefined) return "#9A968F";
  return cycleHue(GROUP_HUES, index);
}

export function choicePill(text, hex) {
  const t = pillTones(hex);
  return h("span", { class: "choice-pill", style: { background: t.wash, color: t.ink } }, text);
}

function choiceColor(field, value, colorMap) {
  const v = String(value ?? "");
  if (colorMap && typeof colorMap === "object" && colorMap[v]) return colorMap[v];
  const opts = optionsOf(field);
  const i = opts.findIndex((o) => o.value === v);
  if (i >= 0) return optionColor(field, opts[i], i);
  return "#9A968F";
}

// ---------------------------------------------------------------- values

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

// ---------------------------------------------------------------- conditions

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

// ---------------------------------------------------------------- people

const peopleCache = new Map();

// The app's members and the account's groups, once per app for the page's
// life; a refusal (a standalone app, no account) means nobody to name.
export function loadPeople(app) {
  if (!peopleCache.has(app)) {
    const members = api.listMembers(app).then((r) => (r && r.members) || []).catch(() => []);
    const groups = api.listGroups().then((r) => (Array.isArray(r) ? r : (r && r.groups) || [])).catch(() => []);
    const p = Promise.all([members, groups]).then(([m, g]) => ({
      members: m.filter((x) => x && x.principalType === "user" && x.principalUuid)
        .map((x) => ({ uuid: String(x.principalUuid), name: String(x.name || ""), email: String(x.email || "") })),
      groups: g.filter((x) => x && x.uuid).map((x) => ({ uuid: String(x.uuid), name: String(x.name || "") })),
    }));
    peopleCache.set(app, p);
  }
  return peopleCache.get(app);
}

export function forgetPeople(app) {
  peopleCache.delete(app);
}

// The name of a person or group value: "You" for the current user, a
// member's name or e-mail, "Someone" for another user, the group's name;
// other text as it is.
export function personName(value, ctx = {}) {
  const s = String(value ?? "");
  const m = IDENTITY.exec(s);
  if (!m) return s;
  const id = m[2];
  const people = ctx.people || {};
  if (m[1].toLowerCase() === "group") {
    const g = (people.groups || []).find((x) => x.uuid === id);
    return (g && g.name) || "Group";
  }
  const me = ctx.me || {};
  if (me.uuid && id === me.uuid) return "You";
  const p = (people.members || []).find((x) => x.uuid === id);
  return (p && (p.name || p.email)) || "Someone";
}

function personChip(value, ctx, label) {
  const name = label || personName(value, ctx);
  const group = /^group:/i.test(String(value ?? ""));
  return h("span", { class: "person-chip" },
    group ? h("span", { class: "avatar avatar-group", "aria-hidden": "true" }, icon("people", 12)) : avatar(name === "You" ? ((ctx.me && ctx.me.name) || "") : name, 20),
    h("span", { class: "person-name" }, name));
}

// ---------------------------------------------------------------- references

const titleReads = new Map();

// How a linked record in the trash is named, as the program names it in
// labels and exports.
export function trashedTitle(title) {
  return `${title || "Untitled"} (in the trash)`;
}

// The title of a record the page has no label for, read once per page load.
function readTitle(app, uuid) {
  const key = `${app}/${uuid}`;
  if (!titleReads.has(key)) {
    const p = api.getDoc(app, uuid).then((r) => {
      const d = r && r.doc;
      if (!d) return null;
      return d.deletedAt ? trashedTitle(d.title) : d.title || "Untitled";
    }).catch(() => null);
    titleReads.set(key, p);
  }
  return titleReads.get(key);
}

function refChip(app, uuid, title, clickable = true) {
  const text = h("span", { class: "ref-title" }, title);
  const href = `#/app/${encodeURIComponent(app)}/doc/${encodeURIComponent(uuid)}`;
  return clickable && app
    ? h("a", { class: "ref-chip", href }, icon("link", 12), text)
    : h("span", { class: "ref-chip" }, icon("link", 12), text);
}

// A chip whose title is read when no label came with the record.
function lateRefChip(app, uuid, clickable) {
  const chip = refChip(app, uuid, "…", clickable);
  const text = chip.querySelector(".ref-title");
  readTitle(app, uuid).then((t) => {
    text.textContent = t === null ? "Removed record" : t;
  });
  return chip;
}

// ---------------------------------------------------------------- display

const dash = () => h("span", { class: "value-empty" }, "—");

function textBlock(s) {
  return h("span", { class: "value-text" }, String(s));
}

function stars(n, max) {
  const out = [];
  for (let i = 1; i <= max; i++) out.push(h("span", { class: `star${i <= n ? " on" : ""}`, "aria-hidden": "true" }, icon("star", 15)));
  return h("span", { class: "stars", role: "img", "aria-label": `${n} of ${max}` }, out, h("span", { class: "stars-num" }, `${n}/${max}`));
}

function ratingMax(field) {
  const m = Number(field && field.max);
  return Number.isInteger(m) && m >= 1 && m <= 20 ? m : 5;
}

export function looksLikeEmail(s) {
  const t = String(s ?? "").trim();
  return /^[^\s@"<>()[\],;:]+@[^\s@"<>()[\],;:]+\.[^\s@"<>()[\],;:]+$/.test(t);
}

export function looksLikePhone(s) {
  let t = String(s ?? "").trim();
  t = t.replace(/\s*(extension|ext\.?|x|#)\s*\d{1,6}$/i, "").trim();
  if (!t || !/^\+?[\d\s\-.()/]+$/.test(t)) return false;
  return (t.match(/\d/g) || []).length >= 7;
}

export function looksLikeUrl(s) {
  const t = String(s ?? "").trim();
  if (!t || /\s/.test(t)) return false;
  const assumed = !t.includes("://");
  let u;
  try {
    u = new URL(assumed ? `https://${t}` : t);
  } catch {
    return false;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return false;
  if (!u.hostname) return false;
  return !assumed || u.hostname.includes(".");
}

function webHref(s) {
  const t = String(s ?? "").trim();
  if (!looksLikeUrl(t)) return "";
  return t.includes("://") ? t : `https://${t}`;
}

function numberText(field, v) {
  const unit = field.unit && field.unit !== "%" ? ` ${field.unit}` : "";
  const dec = Number.isInteger(field.decimals) && field.decimals > 0 ? field.decimals : undefined;
  return `${fmtFieldNumber(v, field.unit, dec)}${unit}`;
}

function matrixRows(field) {
  return (Array.isArray(field.rows) ? field.rows : []).map((r) => String(r ?? "")).filter(Boolean);
}

// What a Yes/No value reads as on every screen: "Yes", "No", or "" for a box
// never touched (shown as a dash), which is not the same as "No".
export function checkboxWord(value) {
  if (value === true) return "Yes";
  if (value === false) return "No";
  return "";
}

// What a value left by an earlier type reads as, or null when it fits.
function retypedText(field, value, ctx) {
  if (typeof value === "boolean" && field.type !== "checkbox") return value ? "Yes" : "No";
  if (typeof value === "string" && IDENTITY.test(value) && !["person", "people", "group"].includes(field.type)) {
    return personName(value, ctx);
  }
  return null;
}

// The full view of a value, as the record page shows it.
export function displayValue(field, value, ctx = {}) {
  const app = ctx.app || "";
  const t = field.type;
  if (t === "attachment") {
    const n = Number(ctx.fileCount || 0);
    return h("span", { class: "value-note" }, `${n} ${n === 1 ? "file" : "files"} in Attachments below`);
  }
  if (t === "computed") {
    return isEmptyValue(value) ? h("span", { class: "value-note" }, "Worked out from a formula — not evaluated on this page") : textBlock(typeof value === "object" ? JSON.stringify(value) : value);
  }
  if (t === "checkbox") {
    if (typeof value === "boolean") return textBlock(checkboxWord(value));
    return isEmptyValue(value) ? dash() : textBlock(String(value));
  }
  if (isEmptyValue(value)) return dash();
  const old = retypedText(field, value, ctx);
  if (old !== null) return textBlock(old);
  if (typeof value === "string" && UUID.test(value) && field.type !== "reference" && field.shelvedReference) {
    return lateRefChip(app, value, true);
  }
  switch (t) {
    case "richtext": {
      const box = h("div", { class: "rich-view" });
      box.appendChild(sanitizeRichText(String(value)));
      return box;
    }
    case "number":
      return isNumberValue(value) ? textBlock(numberText(field, value)) : textBlock(String(value));
    case "currency":
      return isNumberValue(value) ? textBlock(fmtCurrency(value, field.currency)) : textBlock(String(value));
    case "date": return textBlock(fmtDate(value) || String(value));
    case "datetime": return textBlock(fmtDateTime(value) || String(value));
    case "select": return choicePill(optionLabel(field, value), choiceColor(field, value));
    case "multiselect": {
      const list = Array.isArray(value) ? value : [value];
      return h("span", { class: "pills" }, list.map((v) => choicePill(optionLabel(field, v), choiceColor(field, v))));
    }
    case "rating": {
      const n = Number(value);
      return Number.isFinite(n) ? stars(Math.round(n), ratingMax(field)) : textBlock(String(value));
    }
    case "nps": return textBlock(`${value} / 10`);
    case "slider": {
      const lo = Number.isFinite(Number(field.min)) && field.min !== undefined ? field.min : 0;
      const hi = Number.isFinite(Number(field.max)) && field.max !== undefined ? field.max : 100;
      return h("span", { class: "value-text" }, String(value), h("span", { class: "value-faint" }, ` (${lo}–${hi})`));
    }
    case "matrix": {
      if (typeof value !== "object" || Array.isArray(value)) return textBlock(String(value));
      const rows = matrixRows(field);
      const keys = [...rows.filter((r) => r in value), ...Object.keys(value).filter((k) => !rows.includes(k))];
      return h("dl", { class: "matrix-view" }, keys.map((k) => [h("dt", null, k), h("dd", null, optionLabel(field, value[k]))]));
    }
    case "ranking": {
      const list = Array.isArray(value) ? value : [value];
      return h("ol", { class: "ranking-view" }, list.map((v) => h("li", null, optionLabel(field, v))));
    }
    case "signature":
      return RASTER.test(String(value)) ? h("img", { class: "signature-view", src: String(value), alt: `Signature: ${fieldLabel(field)}` }) : textBlock("✎ signed");
    case "hidden": return h("span", { class: "value-faint" }, typeof value === "object" ? JSON.stringify(value) : String(value));
    case "email": return looksLikeEmail(value) ? h("a", { href: `mailto:${String(value).trim()}` }, String(value).trim()) : textBlock(value);
    case "phone": return looksLikePhone(value) ? h("a", { href: `tel:${String(value).trim().replace(/[^\d+]/g, "")}` }, String(value).trim()) : textBlock(value);
    case "url": {
      const href = webHref(value);
      return href ? h("a", { href, target: "_blank", rel: "noopener noreferrer" }, String(value)) : textBlock(value);
    }
    case "person": return personChip(value, ctx);
    case "people": {
      const list = Array.isArray(value) ? value : [value];
      return h("span", { class: "chips" }, list.map((v) => personChip(v, ctx)));
    }
    case "group": return personChip(value, ctx);
    case "reference": {
      if (typeof value !== "string") return textBlock(JSON.stringify(value));
      const labels = ctx.labels || {};
      if (Object.hasOwn(labels, field.name)) {
        const l = labels[field.name];
        return l === null ? h("span", { class: "ref-chip ref-gone" }, "Removed record") : refChip(app, value, l || "Untitled");
      }
      return lateRefChip(app, value, true);
    }
    default:
      if (Array.isArray(value)) return textBlock(value.map((v) => optionLabel(field, v)).join(", "));
      if (typeof value === "object") return textBlock(JSON.stringify(value));
      return textBlock(String(value));
  }
}

// The one-line form used in lists, tables and cards.
export function compactValue(field, value, colorMap, opts = {}) {
  const { label, app = "", clickable = true } = opts;
  const t = field.type;
  if (t === "checkbox") {
    if (value === true) return h("span", { class: "cell-check", title: "Yes" }, "✓");
    return value === false ? h("span", { class: "cell-no" }, checkboxWord(value)) : dash();
  }
  if (isEmptyValue(value)) return dash();
  switch (t) {
    case "person":
    case "group":
      return personChip(value, opts.ctx || {}, label);
    case "people": {
      const list = Array.isArray(value) ? value : [value];
      const names = list.map((v) => personName(v, opts.ctx || {}));
      return h("span", { class: "avatar-stack", title: names.join(", ") },
        names.slice(0, 4).map((n) => avatar(n, 20)),
        list.length > 4 ? h("span", { class: "avatar-more" }, `+${list.length - 4}`) : null);
    }
    case "reference":
      return refChip(app, String(value), label || "Linked record", clickable);
    case "number":
    case "currency": {
      const text = t === "currency" && isNumberValue(value) ? fmtCurrency(value, field.currency)
        : isNumberValue(value) ? numberText(field, value) : String(value);
      // A table's figure cells set their own figures: the text alone.
      return opts.plainNumber ? text : h("span", { class: "cell-num" }, text);
    }
    case "date":
    case "datetime":
      return h("span", { class: "value-faint" }, (t === "date" ? fmtDate(value) : fmtDateTime(value)) || String(value));
    case "select":
      return choicePill(optionLabel(field, value), choiceColor(field, value, colorMap));
    case "multiselect": {
      const list = Array.isArray(value) ? value : [value];
      return h("span", { class: "pills" }, list.map((v) => choicePill(optionLabel(field, v), choiceColor(field, v, colorMap))));
    }
    case "rating": return stars(Math.round(Number(value) || 0), ratingMax(field));
    case "matrix": return textBlock(`${typeof value === "object" ? Object.keys(value).length : 0} answered`);
    case "ranking": return textBlock((Array.isArray(value) ? value : [value]).map((v) => optionLabel(field, v)).join(" › "));
    case "signature": return textBlock("✎ signed");
    case "richtext": return textBlock(plainText(value));
    case "address": return textBlock(String(value).split(/\r?\n/).map((s) => s.trim()).filter(Boolean).join(", "));
    default: {
      const old = retypedText(field, value, opts.ctx || {});
      if (old !== null) return textBlock(old);
      // A link left in a field that is no longer one reads as its record.
      if (typeof value === "string" && UUID.test(value) && field.shelvedReference) {
        return label ? refChip(app, value, label, clickable) : lateRefChip(app, value, clickable);
      }
      if (Array.isArray(value)) return textBlock(value.map((v) => optionLabel(field, v)).join(", "));
      if (typeof value === "object") return textBlock(JSON.stringify(value));
      return textBlock(String(value));
    }
  }
}

// The text of a value, for previews that show no markup (the trash).
export function valueText(field, value, ctx = {}) {
  if (isEmptyValue(value)) return "";
  if (typeof value === "boolean") return value ? "Yes" : "No";
  switch (field && field.type) {
    case "richtext": return plainText(value);
    case "select": return optionLabel(field, value);
    case "multiselect": case "ranking": return (Array.isArray(value) ? value : [value]).map((v) => optionLabel(field, v)).join(", ");
    case "person": case "group": return personName(value, ctx);
    case "people": { const n = Array.isArray(value) ? value.length : 1; return `${n} ${n === 1 ? "person" : "people"}`; }
    case "reference": return "1 linked record";
    case "signature": return "✎ signed";
    case "currency": return isNumberValue(value) ? fmtCurrency(value, field.currency) : String(value);
    case "date": return fmtDate(value) || String(value);
    case "datetime": return fmtDateTime(value) || String(value);
    default:
      if (Array.isArray(value)) return value.map((v) => String(v)).join(", ");
      if (typeof value === "object") return `${Object.keys(value).length} answered`;
      return String(value);
  }
}

// ---------------------------------------------------------------- editors

// Every editor answers {el, control, value(), changed(), focus()}. value()
// gives what is sent: the stored value itself while the person has not
// touched a control that cannot show it.
function base(el, control, initial, read) {
  return {
    el,
    control,
    value: read,
    changed: () => !sameValue(initial, read()),
    focus: () => control && control.focus(),
  };
}

function labelled(control, lid) {
  if (lid) control.setAttribute("aria-labelledby", lid);
  return control;
}

// A warning for a stored value this control cannot show.
function unshowable(value, onRemove) {
  const note = h("div", { class: "field-warn", role: "note" },
    icon("warn", 14),
    h("span", null, "This value is saved but can’t be shown here: “", String(typeof value === "object" ? JSON.stringify(value) : value), "”."),
    h("button", { class: "link-btn", type: "button", onclick: () => { note.remove(); onRemove(); } }, "Remove it"));
  return note;
}

function textEditor(field, value, lid) {
  const initial = typeof value === "string" ? value : value === undefined || value === null ? "" : null;
  const multi = field.type === "textarea" || field.type === "address" || (field.type === "text" && typeof initial === "string" && initial.includes("\n"));
  const inputType = { email: "email", phone: "tel", url: "url" }[field.type] || "text";
  const shown = initial === null ? "" : initial;
  const ctl = multi
    ? h("textarea", {
      class: "input", rows: field.type === "address" ? 2 : field.type === "text" ? Math.min(6, shown.split("\n").length) : 4,
      value: shown,
    })
    : h("input", {
      class: "input", type: inputType, value: shown,
      inputmode: field.type === "phone" ? "tel" : null,
      placeholder: field.format ? field.format : null,
      autocomplete: "off",
    });
  labelled(ctl, lid);
  let typed = false;
  ctl.addEventListener("input", () => { typed = true; });
  const wrap = h("div", { class: "editor" }, ctl);
  let removed = false;
  if (initial === null) {
    wrap.appendChild(unshowable(value, () => { removed = true; typed = true; }));
  }
  const trim = ["email", "phone", "address"].includes(field.type);
  return base(wrap, ctl, value, () => {
    if (!typed) return removed ? null : value;
    return trim ? ctl.value.trim() : ctl.value;
  });
}

function numberEditor(field, value, lid) {
  const cur = field.type === "currency";
  const fits = value === undefined || value === null || isNumberValue(value);
  const show = (v) => {
    if (!isNumberValue(v)) return "";
    return cur ? Number(v).toFixed(2) : String(v);
  };
  const ctl = labelled(h("input", { class: "input input-num", type: "text", inputmode: "decimal", value: fits ? show(value) : "", autocomplete: "off" }), lid);
  let typed = false;
  ctl.addEventListener("input", () => { typed = true; });
  if (cur) ctl.addEventListener("blur", () => { if (isNumberValue(ctl.value.trim())) ctl.value = Number(ctl.value.trim()).toFixed(2); });
  const row = h("div", { class: "num-row" },
    cur ? h("span", { class: "num-affix" }, currencySymbol(field.currency)) : null,
    ctl,
    !cur && field.unit ? h("span", { class: "num-affix" }, field.unit) : null);
  const wrap = h("div", { class: "editor" }, row);
  let removed = false;
  if (!fits) wrap.appendChild(unshowable(value, () => { removed = true; typed = true; }));
  const ed = base(wrap, ctl, value, () => {
    if (!typed) return removed ? null : value;
    const t = ctl.value.trim();
    if (t === "") return null;
    return isNumberValue(t) ? Number(t) : t;
  });
  return ed;
}

function dateEditor(field, value, lid) {
  const dt = field.type === "datetime";
  const s = typeof value === "string" ? value : "";
  let shown = "";
  if (dt) {
    const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(:\d{2})?/.exec(s);
    if (m) shown = `${m[1]}T${m[2]}${m[3] || ":00"}`;
  } else {
    const m = /^(\d{4}-\d{2}-\d{2})/.exec(s);
    if (m) shown = m[1];
  }
  const fits = isEmptyValue(value) || shown !== "";
  const ctl = labelled(h("input", { class: "input input-date", type: dt ? "datetime-local" : "date", step: dt ? "1" : null, value: shown }), lid);
  let typed = false;
  ctl.addEventListener("input", () => { typed = true; });
  ctl.addEventListener("change", () => { typed = true; });
  const wrap = h("div", { class: "editor" }, ctl);
  let removed = false;
  if (!fits) wrap.appendChild(unshowable(value, () => { removed = true; typed = true; }));
  return base(wrap, ctl, value, () => {
    if (!typed) return removed ? null : value;
    const v = ctl.value;
    if (!v) return null;
    if (dt) return /T\d{2}:\d{2}$/.test(v) ? `${v}:00` : v;
    return v;
  });
}

function checkboxEditor(field, value, lid) {
  let on = value === true;
  let touched = false;
  const caption = h("span", { class: "switch-caption" }, on ? "Yes" : "No");
  const ctl = labelled(h("button", {
    class: `toggle${on ? " on" : ""}`, type: "button", role: "switch", "aria-checked": on ? "true" : "false",
  }, h("span", { class: "toggle-knob", "aria-hidden": "true" })), lid);
  ctl.addEventListener("click", () => {
    on = !on;
    touched = true;
    ctl.classList.toggle("on", on);
    ctl.setAttribute("aria-checked", on ? "true" : "false");
    caption.textContent = on ? "Yes" : "No";
  });
  const wrap = h("div", { class: "editor switch-row" }, ctl, caption);
  if (!isEmptyValue(value) && typeof value !== "boolean") {
    wrap.appendChild(h("span", { class: "value-faint" }, `(saved as “${String(value)}”)`));
  }
  return base(wrap, ctl, value, () => {
    if (!touched) return value;
    return on;
  });
}

// A row of choice buttons that acts as one radio group: arrow keys, Home and
// End choose; clicking the chosen one clears it unless the field is required.
function choiceRow(items, current, required, lid, onPick, extraClass = "") {
  let chosen = current;
  const buttons = items.map((it) => {
    const b = h("button", {
      class: `choice-btn${extraClass}`, type: "button", role: "radio", dataset: { value: it.value },
      "aria-label": it.aria || null,
    }, it.content);
    b.addEventListener("click", () => pick(chosen === it.value && !required ? null : it.value, true));
    return b;
  });
  const group = labelled(h("div", { class: "choice-row", role: "radiogroup" }, buttons), lid);
  const paint = () => {
    const anyChosen = items.some((it) => it.value === chosen);
    buttons.forEach((b, i) => {
      const on = items[i].value === chosen;
      b.classList.toggle("on", on);
      b.setAttribute("aria-checked", on ? "true" : "false");
      b.tabIndex = on || (!anyChosen && i === 0) ? 0 : -1;
      if (items[i].paint) items[i].paint(b, on, chosen);
    });
  };
  function pick(v, fromUser) {
    chosen = v;
    paint();
    if (fromUser) onPick(v);
  }
  group.addEventListener("keydown", (e) => {
    const i = buttons.indexOf(document.activeElement);
    if (i < 0) return;
    let j;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") j = (i + 1) % buttons.length;
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp") j = (i - 1 + buttons.length) % buttons.length;
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = buttons.length - 1;
    else return;
    e.preventDefault();
    pick(items[j].value, true);
    buttons[j].focus();
  });
  paint();
  return { group, focus: () => (buttons.find((b) => b.tabIndex === 0) || buttons[0])?.focus() };
}

function selectEditor(field, value, lid) {
  const opts = optionsOf(field);
  const stored = typeof value === "string" ? value : isEmptyValue(value) ? null : String(value);
  let current = stored;
  let touched = false;
  const items = opts.map((o, i) => ({ value: o.value, label: o.label || o.value, color: optionColor(field, o, i) }));
  if (stored !== null && !items.some((it) => it.value === stored)) {
    items.push({ value: stored, label: optionLabel(field, stored), color: "#9A968F", retired: true });
  }
  const ed = { value: () => (touched ? current : value), changed: () => touched && !sameValue(value, current) };
  if (opts.length >= 1 && opts.length <= 4) {
    const row = choiceRow(items.map((it) => ({
      value: it.value,
      content: [h("span", { class: "dot", style: { background: it.color }, "aria-hidden": "true" }), it.label],
    })), current, Boolean(field.required), lid, (v) => { current = v; touched = true; });
    return { ...ed, el: h("div", { class: "editor" }, row.group), control: row.group, focus: row.focus };
  }
  const dot = h("span", { class: "dot", "aria-hidden": "true" });
  const sel = labelled(h("select", { class: "input select" },
    h("option", { value: "" }, field.required ? "Choose…" : "—"),
    items.map((it) => h("option", { value: it.value, selected: it.value === current }, it.retired ? `${it.label} (no longer an option)` : it.label))), lid);
  const paintDot = () => {
    const it = items.find((x) => x.value === (sel.value || null));
    dot.style.background = it ? it.color : "transparent";
    dot.hidden = !it;
  };
  sel.addEventListener("change", () => {
    current = sel.value || null;
    touched = true;
    paintDot();
  });
  paintDot();
  return { ...ed, el: h("div", { class: "editor select-wrap" }, dot, sel), control: sel, focus: () => sel.focus() };
}

// Free or picked tags: chips with a remove button and a box to add more. With
// options, only those can be added, found by typing.
export function tagsEditor(initial, options, lid, onChange = () => {}) {
  let tags = Array.isArray(initial) ? initial.map((v) => String(v)) : isEmptyValue(initial) ? [] : [String(initial)];
  const list = h("span", { class: "tag-list" });
  const listId = uniqueId("tags");
  const box = labelled(h("input", {
    class: "tag-input", type: "text", autocomplete: "off",
    placeholder: options ? "Type to find an option…" : "Type and press Enter",
    role: options ? "combobox" : null, "aria-expanded": options ? "false" : null, "aria-controls": options ? listId : null,
  }), lid);
  const menu = h("div", { class: "pick-list", id: listId, role: "listbox", hidden: true });
  let active = -1;
  let found = [];
  const labelOf = (v) => {
    const o = options && options.find((x) => x.value === v);
    return o ? (o.label || o.value) : retiredOptionLabel(v);
  };
  const draw = () => {
    list.replaceChildren(...tags.map((t, i) => h("span", { class: "tag" }, labelOf(t),
      h("button", {
        class: "tag-x", type: "button", "aria-label": `Remove ${labelOf(t)}`,
        onclick: () => { tags.splice(i, 1); draw(); onChange(tags.slice()); box.focus(); },
      }, icon("x", 12)))));
  };
  const add = (v) => {
    const t = String(v).trim();
    if (!t || tags.includes(t)) return;
    tags.push(t);
    draw();
    onChange(tags.slice());
  };
  const closeMenu = () => {
    menu.hidden = true;
    active = -1;
    if (options) box.setAttribute("aria-expanded", "false");
    box.removeAttribute("aria-activedescendant");
  };
  const openMenu = () => {
    const q = box.value.trim().toLowerCase();
    found = options.filter((o) => !tags.includes(o.value) && (!q || (o.label || o.value).toLowerCase().includes(q)));
    active = found.length ? 0 : -1;
    menu.replaceChildren(...(found.length ? found.map((o, i) => h("div", {
      class: `pick-item${i === active ? " active" : ""}`, role: "option", id: `${listId}-${i}`, "aria-selected": i === active ? "true" : "false",
      onmousedown: (e) => { e.preventDefault(); add(o.value); box.value = ""; closeMenu(); },
    }, o.label || o.value)) : [h("div", { class: "pick-none" }, "no matches")]));
    menu.hidden = false;
    box.setAttribute("aria-expanded", "true");
    if (active >= 0) box.setAttribute("aria-activedescendant", `${listId}-${active}`);
  };
  const moveActive = (d) => {
    if (!found.length) return;
    active = (active + d + found.length) % found.length;
    [...menu.children].forEach((c, i) => {
      c.classList.toggle("active", i === active);
      c.setAttribute("aria-selected", i === active ? "true" : "false");
    });
    box.setAttribute("aria-activedescendant", `${listId}-${active}`);
  };
  box.addEventListener("keydown", (e) => {
    if (options) {
      if (e.key === "ArrowDown") { e.preventDefault(); if (menu.hidden) openMenu(); else moveActive(1); return; }
      if (e.key === "ArrowUp") { e.preventDefault(); moveActive(-1); return; }
      if (e.key === "Escape" && !menu.hidden) { e.preventDefault(); e.stopPropagation(); closeMenu(); return; }
      if (e.key === "Enter") {
        e.preventDefault();
        if (!menu.hidden && active >= 0) { add(found[active].value); box.value = ""; closeMenu(); }
        return;
      }
    } else if (e.key === "Enter" || e.key === ",") {
      e.preventDefault();
      add(box.value);
      box.value = "";
      return;
    }
    if (e.key === "Backspace" && box.value === "" && tags.length) {
      tags.pop();
      draw();
      onChange(tags.slice());
    }
  });
  if (options) {
    box.addEventListener("input", openMenu);
    box.addEventListener("focus", openMenu);
    box.addEventListener("blur", () => setTimeout(closeMenu, 0));
  } else {
    box.addEventListener("blur", () => { if (box.value.trim()) { add(box.value); box.value = ""; } });
  }
  draw();
  const el = h("div", { class: "tags-editor", onclick: (e) => { if (e.target === el) box.focus(); } }, list, box, menu);
  return { el, control: box, value: () => tags.slice(), focus: () => box.focus() };
}

function multiselectEditor(field, value, lid) {
  const opts = optionsOf(field);
  let touched = false;
  const initial = Array.isArray(value) ? value.map(String) : isEmptyValue(value) ? [] : [String(value)];
  if (opts.length > 0 && opts.length <= CHECKLIST_LIMIT) {
    const chosen = new Set(initial);
    const extra = initial.filter((v) => !opts.some((o) => o.value === v));
    const all = [...opts.map((o, i) => ({ ...o, color: optionColor(field, o, i) })), ...extra.map((v) => ({ value: v, label: optionLabel(field, v), color: "#9A968F" }))];
    const boxes = all.map((o) => {
      const cb = h("input", { type: "checkbox", checked: chosen.has(o.value) });
      cb.addEventListener("change", () => {
        touched = true;
        if (cb.checked) chosen.add(o.value);
        else chosen.delete(o.value);
      });
      return h("label", { class: "check-item" }, cb, h("span", { class: "dot", style: { background: o.color }, "aria-hidden": "true" }), o.label || o.value);
    });
    const group = labelled(h("div", { class: "check-list", role: "group" }, boxes), lid);
    const read = () => (touched ? all.map((o) => o.value).filter((v) => chosen.has(v)) : value);
    return { el: h("div", { class: "editor" }, group), control: group, value: read, changed: () => touched && !sameValue(value, read()), focus: () => group.querySelector("input")?.focus() };
  }
  const tags = tagsEditor(initial, opts.length ? opts : null, lid, () => { touched = true; });
  const read = () => (touched ? tags.value() : value);
  return { el: h("div", { class: "editor" }, tags.el), control: tags.control, value: read, changed: () => touched && !sameValue(value, read()), focus: tags.focus };
}

function ratingEditor(field, value, lid) {
  const max = ratingMax(field);
  const n = Number.isFinite(Number(value)) && !isEmptyValue(value) ? Math.round(Number(value)) : null;
  let current = n;
  let touched = false;
  const items = [];
  for (let i = 1; i <= max; i++) {
    items.push({
      value: i, aria: `${i} of ${max}`, content: icon("star", 20),
      paint: (b, _on, chosen) => b.classList.toggle("lit", chosen !== null && i <= chosen),
    });
  }
  const row = choiceRow(items, current, Boolean(field.required), lid, (v) => { current = v; touched = true; }, " star-btn");
  return { el: h("div", { class: "editor" }, row.group), control: row.group, focus: row.focus, value: () => (touched ? current : value), changed: () => touched && !sameValue(value, current) };
}

function npsEditor(field, value, lid) {
  const n = Number.isInteger(Number(value)) && !isEmptyValue(value) ? Number(value) : null;
  let current = n;
  let touched = false;
  const items = [];
  for (let i = 0; i <= 10; i++) items.push({ value: i, content: String(i) });
  const row = choiceRow(items, current, Boolean(field.required), lid, (v) => { current = v; touched = true; }, " nps-btn");
  // The scale is read as one line: eleven equal cells rather than a wrap
  // that leaves "10" alone on a row of its own in a half-width field.
  row.group.classList.add("nps-row");
  return { el: h("div", { class: "editor" }, row.group), control: row.group, focus: row.focus, value: () => (touched ? current : value), changed: () => touched && !sameValue(value, current) };
}

function sliderEditor(field, value, lid) {
  const lo = field.min !== undefined && Number.isFinite(Number(field.min)) ? Number(field.min) : 0;
  const hi = field.max !== undefined && Number.isFinite(Number(field.max)) ? Number(field.max) : 100;
  const step = field.step !== undefined && Number(field.step) > 0 ? Number(field.step) : 1;
  const has = isNumberValue(value);
  const out = h("output", { class: "slider-out" }, has ? String(value) : "—");
  const ctl = labelled(h("input", { class: "slider", type: "range", min: lo, max: hi, step, value: has ? Number(value) : lo }), lid);
  let touched = false;
  ctl.addEventListener("input", () => { touched = true; out.textContent = ctl.value; });
  const wrap = h("div", { class: "editor slider-row" }, h("span", { class: "value-faint" }, String(lo)), ctl, h("span", { class: "value-faint" }, String(hi)), out);
  return base(wrap, ctl, value, () => (touched ? Number(ctl.value) : value));
}

function matrixEditor(field, value, lid) {
  const rows = matrixRows(field);
  const cols = optionsOf(field);
  const initial = value && typeof value === "object" && !Array.isArray(value) ? value : {};
  const picks = { ...initial };
  let touched = false;
  const gname = uniqueId("mx");
  const table = h("table", { class: "matrix" },
    h("thead", null, h("tr", null, h("th", { scope: "col" }, h("span", { class: "sr-only" }, "Question")), cols.map((c) => h("th", { scope: "col" }, c.label || c.value)))),
    h("tbody", null, rows.map((r, ri) => {
      const rowId = uniqueId("mxr");
      return h("tr", { role: "radiogroup", "aria-labelledby": rowId },
        h("th", { scope: "row", id: rowId }, r),
        cols.map((c) => h("td", null, h("input", {
          type: "radio", name: `${gname}-${ri}`, value: c.value, checked: picks[r] === c.value,
          "aria-label": `${r}: ${c.label || c.value}`,
          onchange: () => { picks[r] = c.value; touched = true; },
        }))));
    })));
  const group = labelled(h("div", { class: "matrix-wrap", role: "group" }, table), lid);
  const read = () => {
    if (!touched) return value;
    const o = {};
    for (const [k, v] of Object.entries(picks)) if (!isEmptyValue(v)) o[k] = v;
    return Object.keys(o).length ? o : null;
  };
  return {
    el: h("div", { class: "editor" }, group,
      h("button", { class: "link-btn", type: "button", onclick: () => { for (const k of Object.keys(picks)) delete picks[k]; touched = true; for (const i of table.querySelectorAll("input")) i.checked = false; } }, "Clear answers")),
    control: group, value: read, changed: () => touched && !sameValue(value, read()), focus: () => table.querySelector("input")?.focus(),
  };
}

function rankingEditor(field, value, lid) {
  const opts = optionsOf(field);
  const stored = Array.isArray(value) ? value.map(String) : [];
  const order = [...stored.filter((v) => opts.some((o) => o.value === v) || v), ...opts.map((o) => o.value).filter((v) => !stored.includes(v))];
  let touched = false;
  const list = labelled(h("ol", { class: "ranking" }), lid);
  let dragFrom = -1;
  const move = (i, j, focusIdx) => {
    if (j < 0 || j >= order.length || i === j) return;
    const [x] = order.splice(i, 1);
    order.splice(j, 0, x);
    touched = true;
    draw();
    const btn = list.children[focusIdx ?? j]?.querySelector(`.rank-${j > i ? "down" : "up"}`) || list.children[j]?.querySelector("button");
    if (btn && !btn.disabled) btn.focus();
    else list.children[j]?.querySelector("button:not(:disabled)")?.focus();
  };
  function draw() {
    list.replaceChildren(...order.map((v, i) => {
      const label = optionLabel(field, v);
      const li = h("li", { class: "rank-item", draggable: "true" },
        h("span", { class: "rank-grip", "aria-hidden": "true" }, icon("grip", 14)),
        h("span", { class: "rank-num" }, `${i + 1}.`),
        h("span", { class: "rank-label" }, label),
        h("button", { class: "icon-btn rank-up", type: "button", "aria-label": `Move ${label} up`, disabled: i === 0, onclick: () => move(i, i - 1) }, icon("up", 15)),
        h("button", { class: "icon-btn rank-down", type: "button", "aria-label": `Move ${label} down`, disabled: i === order.length - 1, onclick: () => move(i, i + 1) }, icon("down", 15)));
      li.addEventListener("dragstart", (e) => { dragFrom = i; e.dataTransfer.effectAllowed = "move"; e.dataTransfer.setData("text/plain", String(i)); });
      li.addEventListener("dragover", (e) => { e.preventDefault(); });
      li.addEventListener("drop", (e) => { e.preventDefault(); if (dragFrom >= 0) move(dragFrom, i); dragFrom = -1; });
      return li;
    }));
  }
  draw();
  const read = () => (touched ? order.slice() : value);
  return { el: h("div", { class: "editor" }, list), control: list, value: read, changed: () => touched && !sameValue(value, read()), focus: () => list.querySelector("button:not(:disabled)")?.focus() };
}

function hiddenEditor(field, value) {
  const text = isEmptyValue(value) ? "(empty)" : typeof value === "object" ? JSON.stringify(value) : String(value);
  const el = h("div", { class: "editor value-note hidden-note" }, icon("eyeOff", 14), h("span", null, "Hidden field — ", text));
  return { el, control: null, value: () => value, changed: () => false, focus: () => {} };
}

function noteEditor(text, value) {
  return { el: h("div", { class: "editor value-note" }, text), control: null, value: () => value, changed: () => false, focus: () => {} };
}

// The editor of a field's value. ctx carries the app, the labels, the
// current user and the people directory; lid names the field's label
// element, which becomes each control's accessible name.
export function editorFor(field, value, ctx = {}, lid = "") {
  switch (field.type) {
    case "textarea": case "email": case "phone": case "url": case "address": case "text":
      return textEditor(field, value, lid);
    case "richtext": return richTextEditor(field, value, lid);
    case "number": case "currency": return numberEditor(field, value, lid);
    case "date": case "datetime": return dateEditor(field, value, lid);
    case "checkbox": return checkboxEditor(field, value, lid);
    case "select": return selectEditor(field, value, lid);
    case "multiselect": return multiselectEditor(field, value, lid);
    case "rating": return ratingEditor(field, value, lid);
    case "nps": return npsEditor(field, value, lid);
    case "slider": return sliderEditor(field, value, lid);
    case "matrix": return matrixEditor(field, value, lid);
    case "ranking": return rankingEditor(field, value, lid);
    case "signature": return signaturePad(field, value, lid);
    case "hidden": return hiddenEditor(field, value);
    case "person": return personPicker(field, value, ctx, lid);
    case "people": return peoplePicker(field, value, ctx, lid);
    case "group": return groupPicker(field, value, ctx, lid);
    case "reference": return referencePicker(field, value, ctx, lid);
    case "computed": {
      const ed = noteEditor("", value);
      ed.el.replaceChildren(displayValue(field, value, ctx));
      return ed;
    }
    case "attachment": return noteEditor("Attachments are managed below the form.", value);
    default: return textEditor({ ...field, type: "text" }, value, lid);
  }
}

// Whether a text fits a mask: "#" a digit, "?" a letter, any other character
// itself, case-insensitive.
export function matchesFormat(mask, text) {
  const m = [...String(mask)];
  const t = [...String(text)];
  if (m.length !== t.length) return false;
  return m.every((c, i) => {
    if (c === "#") return /^[0-9]$/.test(t[i]);
    if (c === "?") return /^\p{L}$/u.test(t[i]);
    return c.toLowerCase() === t[i].toLowerCase();
  });
}
