// The rules of a view's shape: which field types a view without columns
// shows, the default board card and a record type's title field (shared with
// the design screens), a table's columns and a group's heading.
import { fieldLabel } from "../fields.js";
import { fmtCurrency, fmtDate, fmtDateTime, fmtFieldNumber, isNumberValue, plainText } from "../ui.js";

export const AUTO_COLUMN = new Set([
  "text", "textarea", "richtext", "email", "phone", "url", "address", "number", "currency", "date",
  "datetime", "checkbox", "select", "multiselect", "person", "people", "group", "reference", "computed",
  "rating", "nps", "slider", "ranking",
]);

// The default board card for a form: each part takes the first field of a
// fitting type, skipping the title field, the group field and "title".
export function deriveCardLayout(fields, titleField, groupField) {
  const list = Array.isArray(fields) ? fields : [];
  const skip = new Set(["title", titleField || "", groupField || ""]);
  const first = (...types) => {
    const f = list.find((x) => x && !skip.has(x.name) && types.includes(x.type));
    return f ? f.name : "";
  };
  return {
    title: titleField || "",
    subtitle: first("reference") || first("text"),
    highlight: first("currency"),
    avatar: first("person", "people"),
    date: first("date", "datetime"),
  };
}

// The field a board designed without a group field is grouped by: the
// form's first select field, or none.
export function derivedBoardLane(form) {
  const f = ((form && form.fields) || []).find((x) => x && x.type === "select");
  return (f && f.name) || "";
}

export function titleFieldFor(detail, type) {
  const app = detail && (detail.application || (detail.payload ? detail.payload : null));
  const types = (app && app.documentTypes) || [];
  const t = types.find((x) => x && x.name === type);
  return (t && t.titleField) || "title";
}

// [{field, label, type, fieldDef, title}] for a view over a form: the
// declared columns with the title column put first when missing, or the
// title column and every field of a shown type.
export function tableColumns(view, form, titleField, titleLabel = "Title") {
  const fields = (form && form.fields) || [];
  const byName = new Map(fields.map((f) => [f.name, f]));
  const isTitle = (name) => name === "title" || name === titleField;
  const titleCol = { field: titleField || "title", label: titleLabel, title: true };
  const declared = (view && Array.isArray(view.columns) ? view.columns : []).filter((c) => c && c.field);
  const cols = [];
  if (declared.length) {
    if (!declared.some((c) => isTitle(c.field))) cols.push(titleCol);
    for (const c of declared) {
      if (isTitle(c.field)) {
        cols.push({ ...titleCol, label: c.label || titleLabel });
        continue;
      }
      const f = byName.get(c.field);
      cols.push({ field: c.field, label: c.label || (f ? fieldLabel(f) : humanName(c.field)), type: f ? f.type : "text", fieldDef: f || { name: c.field, type: "text" } });
    }
    return cols;
  }
  cols.push(titleCol);
  for (const f of fields) {
    if (isTitle(f.name) || !AUTO_COLUMN.has(f.type)) continue;
    cols.push({ field: f.name, label: fieldLabel(f), type: f.type, fieldDef: f });
  }
  return cols;
}

export function humanName(name) {
  const s = String(name || "").replace(/[_-]+/g, " ").trim();
  return s ? s[0].toUpperCase() + s.slice(1) : "";
}

export function groupHeading(group, field) {
  const key = group.key;
  // A label that only repeats the key says nothing the type cannot say better.
  if (group.label && String(group.label) !== String(key ?? "")) return String(group.label);
  if (key === undefined || key === null || key === "") return "No value";
  const type = field && field.type;
  if (type === "currency" && isNumberValue(String(key))) return fmtCurrency(key, field.currency);
  if (type === "number" && isNumberValue(String(key))) {
    return `${fmtFieldNumber(key, field.unit, field.decimals)}${field.unit && field.unit !== "%" ? ` ${field.unit}` : ""}`;
  }
  if (type === "checkbox") return String(key) === "true" ? "Yes" : String(key) === "false" ? "No" : String(key);
  if (type === "date") return fmtDate(key) || String(key);
  if (type === "datetime") return /T00:00(:00)?/.test(String(key)) ? fmtDate(key) : fmtDateTime(key) || String(key);
  if (type === "richtext") return plainText(key);
  return String(key);
}
