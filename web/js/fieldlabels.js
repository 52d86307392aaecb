// Fields and record types as people read them, and where fields sit on a
// form: labels, widths on the twelve-column grid, sections.
import { labelize } from "./ui.js";

const HALF_WIDTH = new Set(["select", "checkbox", "date", "datetime", "number", "currency", "rating", "nps", "slider", "person"]);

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
