// A value shown by its field's type: the full view of the record page, the
// one-line form of lists, tables and cards, and plain text for previews.
// Stored values reach the page as text nodes, rich text only through the
// kit's sanitiser, and a value left by an earlier type is shown readably.
import { choiceColor, choicePill, optionLabel } from "./fieldcolors.js";
import { fieldLabel } from "./fieldlabels.js";
import { IDENTITY, lateRefChip, personChip, personName, refChip } from "./fieldlinks.js";
import { isEmptyValue } from "./fieldvalues.js";
import {
  avatar, fmtCurrency, fmtDate, fmtDateTime, fmtFieldNumber, h, icon, isNumberValue, plainText, sanitizeRichText,
} from "./ui.js";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const RASTER = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]+$/i;

const dash = () => h("span", { class: "value-empty" }, "—");

function textBlock(s) {
  return h("span", { class: "value-text" }, String(s));
}

function stars(n, max) {
  const out = [];
  for (let i = 1; i <= max; i++) out.push(h("span", { class: `star${i <= n ? " on" : ""}`, "aria-hidden": "true" }, icon("star", 15)));
  return h("span", { class: "stars", role: "img", "aria-label": `${n} of ${max}` }, out, h("span", { class: "stars-num" }, `${n}/${max}`));
}

export function ratingMax(field) {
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

export function matrixRows(field) {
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
