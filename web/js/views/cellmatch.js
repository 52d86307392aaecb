// Matching from a table cell: "Show only" or "Hide" the records whose field
// holds what this cell holds. The condition carries the stored value, not
// the shown text, so it means the same thing to the server's filter.

// Column types whose cells never offer a match: a date-time equal to the
// second, or a set of choices or people, makes a condition nobody meant.
const NO_MATCH_TYPES = new Set(["datetime", "multiselect", "people"]);

function isBlank(v) {
  return v === undefined || v === null || v === "";
}

// The stored value behind a cell: the title column holds the title field's
// value when the type has one, else the record's title.
export function storedCellValue(row, col) {
  const fields = (row && row.fields) || {};
  if (col.title) return col.field && col.field !== "title" && Object.hasOwn(fields, col.field) ? fields[col.field] : row.title;
  return fields[col.field];
}

// [{label, condition}] a cell offers: two entries, or none. col is a table
// column ({field, label, type, title}); shown is the cell's text as drawn.
export function cellOffers(col, row, shown) {
  if (!col || !col.field || col.updated || NO_MATCH_TYPES.has(col.type)) return [];
  const v = storedCellValue(row, col);
  if (v !== null && typeof v === "object") return [];
  const label = col.label || col.field;
  if (isBlank(v)) {
    return [
      { label: `Show only ${label} is empty`, condition: { field: col.field, op: "empty" } },
      { label: `Hide ${label} is empty`, condition: { field: col.field, op: "not_empty" } },
    ];
  }
  // A tick mark reads badly in a sentence; the filter chips' words do not.
  const text = typeof v === "boolean" ? (v ? "Checked" : "Unchecked") : String(shown ?? "").trim() || String(v);
  return [
    { label: `Show only ${label} is ${text}`, condition: { field: col.field, op: "eq", value: v } },
    { label: `Hide ${label} is ${text}`, condition: { field: col.field, op: "neq", value: v } },
  ];
}

// The lens with one more condition that narrows it: a plain "and" lens takes
// it as another condition; an "or" over several conditions, or an advanced
// tree, is kept whole under an "and" with the new one.
export function lensWithCondition(lens, condition, filterTree) {
  const conditions = lens.conditions.filter((c) => c.field && c.op);
  const complete = conditions.length;
  if (!lens.advanced && (lens.combinator !== "or" || complete <= 1)) {
    return { ...lens, combinator: "and", conditions: [...lens.conditions.map((c) => ({ ...c })), { ...condition }] };
  }
  const node = { kind: "condition", ...condition };
  return { ...lens, advanced: true, conditions: [], tree: { kind: "and", children: [filterTree, node] } };
}
