// A view's rows as a CSV file, with the words a person reads on screen
// rather than stored identifiers. Spreadsheets run a cell that starts like a
// formula, so every such cell is defused unless the file writes a number
// there.
import { optionsOf } from "../fields.js";

const NUMBER_LIKE = new Set(["number", "currency", "rating", "nps", "slider"]);
const IDENTITY = /^(user|group):[0-9a-f-]{36}$/i;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvEscape(text) {
  const s = String(text ?? "");
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

// A leading apostrophe makes a spreadsheet read the cell as text.
export function guardFormula(text) {
  return FORMULA_START.test(text) ? `'${text}` : text;
}

const pad = (n) => String(n).padStart(2, "0");
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const ymdhm = (d) => `${ymd(d)} ${pad(d.getHours())}:${pad(d.getMinutes())}`;

function moment(v) {
  if (typeof v === "number" && Number.isFinite(v)) return new Date(v);
  if (typeof v === "string" && /^\d+$/.test(v.trim())) return new Date(Number(v.trim()));
  if (typeof v === "string" && v.trim()) {
    const d = new Date(v.trim());
    if (!Number.isNaN(d.getTime())) return d;
  }
  return null;
}

const isEmpty = (v) => v === undefined || v === null || v === "" || (Array.isArray(v) && !v.length);

function finiteNumber(v) {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// Plain digits: no grouping, no currency sign, no exponent for everyday sizes.
function plainNumber(n) {
  if (Object.is(n, -0)) return "0";
  const s = String(n);
  if (!/e/i.test(s)) return s;
  return n.toLocaleString("en-US", { useGrouping: false, maximumFractionDigits: 20 });
}

function choiceLabel(field, v) {
  const s = String(v ?? "");
  const o = optionsOf(field).find((x) => x.value === s);
  if (o) return o.label || o.value;
  const old = optionsOf({ options: field && field.shelvedOptions }).find((x) => x.value === s);
  return old ? old.label || old.value : s;
}

function richWords(html) {
  return String(html ?? "")
    .replace(/<br\s*\/?>/gi, " ")
    .replace(/<\/(p|div|li|h[1-6])\s*>/gi, " ")
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;/g, " ").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"')
    .replace(/&#39;|&apos;/g, "'").replace(/&amp;/g, "&")
    .replace(/\s+/g, " ").trim();
}

function name(options, v) {
  const s = String(v ?? "");
  return (options.personName && options.personName(s)) || s;
}

// {text, number}: the cell's words, and whether they are a number the file
// writes as one (the only cells the formula guard leaves alone).
function cellOf(column, row, options) {
  const field = column.fieldDef || { name: column.field, type: column.type || "text" };
  const type = field.type;
  const text = (t) => ({ text: String(t ?? ""), number: false });
  if (column.title || column.field === "title") return text(row.title);
  if (column.field === "updatedAt" || column.field === "createdAt") {
    const d = moment(row[column.field]);
    return text(d ? ymdhm(d) : "");
  }
  const v = (row.fields || {})[column.field];
  const label = row.labels ? row.labels[column.field] : undefined;
  if (type === "checkbox") {
    if (v === true || v === "true") return text("Yes");
    if (v === false || v === "false" || isEmpty(v)) return text("No");
    return text(typeof v === "object" ? JSON.stringify(v) : v);
  }
  if (isEmpty(v)) return text("");
  switch (type) {
    case "reference": return text(label || "");
    case "person": return text(label || name(options, v));
    case "people": case "group":
      return text((Array.isArray(v) ? v : [v]).map((x) => name(options, x)).join("; "));
    case "date": {
      if (typeof v === "string" && /^\d{4}-\d{2}-\d{2}/.test(v)) return text(v.slice(0, 10));
      const d = moment(v);
      return text(d ? ymd(d) : v);
    }
    case "datetime": {
      const d = moment(v);
      return text(d ? ymdhm(d) : v);
    }
    case "select": return text(choiceLabel(field, v));
    case "multiselect": case "ranking":
      return text((Array.isArray(v) ? v : [v]).map((x) => choiceLabel(field, x)).join("; "));
    case "richtext": return text(richWords(v));
    case "address": return text(String(v).split(/\r?\n/).map((s) => s.trim()).filter(Boolean).join(", "));
    case "signature": return text("Signed");
    case "matrix": return text(v && typeof v === "object" && !Array.isArray(v) ? `${Object.keys(v).length} answered` : v);
    default: break;
  }
  if (NUMBER_LIKE.has(type)) {
    const n = finiteNumber(v);
    return n === null ? text(typeof v === "object" ? JSON.stringify(v) : v) : { text: plainNumber(n), number: true };
  }
  if (label !== undefined && label !== null && label !== "") return text(label);
  return text(otherWords(field, v, options));
}

function otherWords(field, v, options) {
  if (typeof v === "boolean") return v ? "Yes" : "No";
  if (typeof v === "string" && UUID.test(v) && field.shelvedReference) {
    return (options.heldTitle && options.heldTitle(v)) || "";
  }
  if (Array.isArray(v)) {
    return v.map((x) => {
      if (x && typeof x === "object") return JSON.stringify(x);
      if (typeof x === "string" && IDENTITY.test(x)) return name(options, x);
      return choiceLabel(field, x);
    }).join("; ");
  }
  if (v && typeof v === "object") return JSON.stringify(v);
  const s = String(v);
  if (IDENTITY.test(s)) return name(options, s);
  const old = optionsOf({ options: field.shelvedOptions }).find((o) => o.value === s);
  if (old && old.label && old.label !== s) return old.label;
  return s;
}

// One cell's text, defused when it could start a formula.
export function csvCell(column, row, options = {}) {
  const cell = cellOf(column, row, options);
  return cell.number ? cell.text : guardFormula(cell.text);
}

// The file: a byte-order mark, the header line, one line per row, every
// line ending in CR LF.
export function buildCsv(columns, rows, options = {}) {
  const line = (cells) => `${cells.map(csvEscape).join(",")}\r\n`;
  let out = `\uFEFF${line(columns.map((c) => guardFormula(String(c.label || c.field || ""))))}`;
  for (const row of rows) out += line(columns.map((c) => csvCell(c, row, options)));
  return out;
}

export function csvFileName(title, now = new Date()) {
  let s = String(title ?? "")
    // eslint-disable-next-line no-control-regex
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f]+/g, " - ")
    .replace(/\s+/g, " ")
    .replace(/\s*(?:-\s*){2,}/g, " - ")
    .replace(/^[\s.-]+|[\s.-]+$/g, "");
  s = [...s].slice(0, 100).join("").replace(/[\s.-]+$/g, "");
  return `${s || "Export"} - ${ymd(now)}.csv`;
}
