// The view page's shared rules that the design screens use too: which field
// types a view without columns shows, the default board card, and a record
// type's title field. The view page itself is drawn elsewhere.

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

export function titleFieldFor(detail, type) {
  const app = detail && (detail.application || (detail.payload ? detail.payload : null));
  const types = (app && app.documentTypes) || [];
  const t = types.find((x) => x && x.name === type);
  return (t && t.titleField) || "title";
}
