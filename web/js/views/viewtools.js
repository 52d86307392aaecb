// The view page's toolbar: Filter, Group and Sort over the viewer's lens,
// the chips of the lens's conditions, Clear, and the bulk tools. It edits a
// copy of the lens and hands every change to one apply function.
import { editorFor, fieldLabel, loadPeople, optionLabel, optionsOf } from "../fields.js";
import {
  confirmModal, h, icon, menuHeader, menuItem, openModal, openPopover, toast, uniqueId,
} from "../ui.js";
import { bulkFields, changeField, deleteRecords, NUMBERABLE } from "./bulkchange.js";
import { renderConditionList } from "./filterbuilder.js";
import {
  ADDRESS_PARTS, buildFilterTree, conditionComplete, isWindowName, lensFilterTree, lensIsEmpty, opLabel,
  WITHIN_TOKENS,
} from "./filterlens.js";

const NO_GROUP = new Set(["attachment", "signature", "matrix", "ranking", "hidden", "richtext", "textarea", "computed"]);
const NO_SORT = new Set(["attachment", "signature", "matrix", "hidden"]);
const QUICK_CHIPS = 3;
const WINDOW_WORDS = new Map(WITHIN_TOKENS);

// The fields a filter may name: the form's own, each address followed by its
// five looked-up parts.
export function filterFields(form) {
  const out = [];
  for (const f of (form && form.fields) || []) {
    out.push(f);
    if (f.type === "address") {
      for (const [part, word] of ADDRESS_PARTS) {
        out.push({ name: `${f.name}.${part}`, label: `${fieldLabel(f)} › ${word}`, type: "text", part });
      }
    }
  }
  return out;
}

export function groupChoices(form) {
  return ((form && form.fields) || []).filter((f) => !NO_GROUP.has(f.type));
}

export function sortChoices(form, titleField) {
  return ((form && form.fields) || []).filter((f) => f.name !== titleField && !NO_SORT.has(f.type));
}

// The words of a condition's value, for its chip.
function valueWords(cond, field, titleOf) {
  const v = cond.value;
  const one = (x) => {
    if (x === "@me") return "Me";
    if (typeof x === "boolean") return x ? "Checked" : "Unchecked";
    if (isWindowName(x) && /within|anniversary/.test(cond.op)) return WINDOW_WORDS.get(x);
    if (field && optionsOf(field).length) return optionLabel(field, x);
    if (field && field.type === "reference") return titleOf(String(x)) || "a linked record";
    return String(x ?? "");
  };
  return Array.isArray(v) ? v.map(one).join(", ") : one(v);
}

// {el}: the toolbar for a lens. ctx: {form, titleField, titleLabel, viewGroup
// (the designed group field or ""), effectiveSort ({field, desc} or null),
// count, canAdd, onApply(lens, {sortMenu}), onCsv(), titleOf(uuid)}.
// Wide enough for a condition's field, operator and value side by side.
const FILTER_WIDTH = 520;

export function renderViewTools(lens, ctx) {
  const fields = filterFields(ctx.form);
  const byName = new Map(fields.map((f) => [f.name, f]));
  const labelOf = (name) => {
    if (name === "title" || name === ctx.titleField) return ctx.titleLabel || "Title";
    if (name === "updatedAt") return "Last updated";
    if (name === "createdAt") return "Created";
    const f = byName.get(name);
    return f ? fieldLabel(f) : name;
  };
  const copy = () => ({ ...lens, conditions: lens.conditions.map((c) => ({ ...c })) });
  const apply = (next, opts = {}) => ctx.onApply(next, opts);

  const bar = h("div", { class: "view-tools", role: "toolbar", "aria-label": "Filter, group and sort" });
  const complete = lens.conditions.filter(conditionComplete).length;

  const filterBtn = h("button", {
    class: `btn btn-sm vt-btn${complete || lens.advanced ? " active" : ""}`, type: "button", "aria-haspopup": "dialog",
    onclick: () => openPopover(filterBtn, () => filterPanel(), { width: FILTER_WIDTH }),
  }, icon("filter", 15), "Filter", complete ? h("span", { class: "vt-count" }, String(complete)) : null);

  function filterPanel() {
    if (lens.advanced) {
      return h("p", { class: "vt-note" }, "This is an advanced filter (nested groups). Remove it from its chip to start over, or edit it with the assistant.");
    }
    const working = copy();
    let last = JSON.stringify(lensFilterTree(lens) ?? null);
    return h("div", { class: "vt-filter", role: "dialog", "aria-label": "Filter" },
      renderConditionList(working, fields, () => {
        const tree = JSON.stringify(buildFilterTree(working.combinator, working.conditions) ?? null);
        if (tree === last) return;
        last = tree;
        apply(working, { keepTools: true });
      }, ctx.app, true, "Only show records that match…", ctx.docTypes));
  }

  const groupField = lens.groupBy === "-" ? "" : (lens.groupBy || ctx.viewGroup || "");
  const groupBtn = h("button", {
    class: `btn btn-sm vt-btn${lens.groupBy ? " active" : ""}`, type: "button", "aria-haspopup": "menu",
    onclick: () => openPopover(groupBtn, (close) => {
      const pick = (g) => { close(); apply({ ...copy(), groupBy: g }); };
      const items = [menuHeader("Group by")];
      if (ctx.viewGroup) {
        items.push(menuItem(`View default (${labelOf(ctx.viewGroup)})`, null, () => pick(null), false, "", !lens.groupBy));
        items.push(menuItem("No grouping", null, () => pick("-"), false, "", lens.groupBy === "-"));
      } else {
        items.push(menuItem("No grouping", null, () => pick(null), false, "", !lens.groupBy));
      }
      for (const f of groupChoices(ctx.form)) items.push(menuItem(fieldLabel(f), null, () => pick(f.name), false, "", lens.groupBy === f.name));
      return h("div", { class: "menu" }, items);
    }, { width: 260 }),
  }, icon("grid", 15), groupField ? `Group: ${labelOf(groupField)}` : "Group");

  const sort = ctx.effectiveSort;
  const sortBtn = h("button", {
    class: `btn btn-sm vt-btn${lens.sort || ctx.headerSort ? " active" : ""}`, type: "button", "aria-haspopup": "menu",
    onclick: () => openPopover(sortBtn, (close) => {
      const active = lens.sort && lens.sort.field;
      const pick = (field) => {
        close();
        const next = copy();
        next.sort = field === null ? null : { field, desc: field === active ? !lens.sort.desc : false };
        apply(next, { sortMenu: true });
      };
      const items = [menuHeader("Sort by"), menuItem("View default order", null, () => pick(null), false, "", !lens.sort)];
      const add = (name, label) => items.push(menuItem(label, null, () => pick(name), false,
        active === name ? (lens.sort.desc ? "↓" : "↑") : "", false));
      add(ctx.titleField || "title", ctx.titleLabel || "Title");
      add("updatedAt", "Last updated");
      add("createdAt", "Created");
      for (const f of sortChoices(ctx.form, ctx.titleField)) add(f.name, fieldLabel(f));
      return h("div", { class: "menu" }, items);
    }, { width: 260 }),
  }, icon("chevUD", 15), sort ? `Sort: ${labelOf(sort.field)} ${sort.desc ? "↓" : "↑"}` : "Sort");

  bar.append(filterBtn, groupBtn, sortBtn);

  const chips = h("div", { class: "vt-chips" });
  if (lens.advanced) {
    chips.appendChild(chip("Advanced filter", null, () => apply({ ...copy(), advanced: false, tree: undefined, conditions: [] })));
  } else {
    lens.conditions.forEach((c, i) => {
      if (!conditionComplete(c)) return;
      const f = byName.get(c.field);
      const words = ["eq", "neq", "in", "contains", "gt", "gte", "lt", "lte", "within", "not_within", "anniversary"].includes(c.op)
        ? ` ${valueWords(c, f, ctx.titleOf || (() => ""))}` : "";
      const text = `${labelOf(c.field)} ${opLabel(c.op, f && f.type)}${words}`;
      chips.appendChild(chip(text, () => openPopover(chips.children[i] || filterBtn, () => filterPanel(), { width: FILTER_WIDTH }), () => {
        const next = copy();
        next.conditions.splice(i, 1);
        apply(next);
      }));
    });
    const filtered = new Set(lens.conditions.filter(conditionComplete).map((c) => c.field));
    const quick = (ctx.quickFields || []).filter((f) => optionsOf(f).length && !filtered.has(f.name)).slice(0, QUICK_CHIPS);
    for (const f of quick) {
      const b = h("button", {
        class: "vt-chip vt-quick", type: "button", "aria-haspopup": "menu", "aria-label": `Filter by ${fieldLabel(f)}`,
        onclick: () => openPopover(b, (close) => h("div", { class: "menu" }, menuHeader(fieldLabel(f)),
          optionsOf(f).map((o) => menuItem(o.label || o.value, null, () => {
            close();
            const next = copy();
            next.conditions.push({ field: f.name, op: "in", value: [o.value] });
            apply(next);
          }))), { width: 220 }),
      }, `${fieldLabel(f)} `, icon("chevD", 12));
      chips.appendChild(b);
    }
  }
  if (!lensIsEmpty(lens)) {
    chips.appendChild(h("button", {
      class: "link-btn vt-clear", type: "button",
      onclick: () => apply({ combinator: "and", conditions: [], advanced: false, tree: undefined, sort: null, groupBy: null }, { sortMenu: true }),
    }, "Clear"));
  }
  bar.appendChild(chips);

  const bulk = h("div", { class: "vt-bulk" });
  const tools = [];
  if (ctx.count > 0 && ctx.canAdd && ctx.onChangeField) tools.push(["Change a field", "doc", ctx.onChangeField]);
  if (ctx.count > 0 && ctx.canAdd && ctx.onDeleteThese) tools.push(["Delete these", "trash", ctx.onDeleteThese]);
  if (ctx.count > 0 && ctx.onCsv) tools.push(["Download as CSV", "download", ctx.onCsv]);
  // A phone keeps them behind "More" (the style sheet picks which shows).
  for (const [label, glyph, run] of tools) {
    bulk.appendChild(h("button", { class: "btn btn-sm btn-ghost vt-bulk-wide", type: "button", "aria-label": label, onclick: () => run() },
      icon(glyph, 15), h("span", { class: "vt-wide" }, label)));
  }
  if (tools.length) {
    const more = h("button", {
      class: "btn btn-sm btn-ghost vt-bulk-more", type: "button", "aria-haspopup": "menu",
      onclick: () => openPopover(more, (close) => h("div", { class: "menu" },
        tools.map(([label, glyph, run]) => menuItem(label, glyph, () => { close(); run(); }))), { width: 220, align: "right" }),
    }, "More");
    bulk.appendChild(more);
  }
  bar.appendChild(bulk);
  return bar;
}

function chip(text, onEdit, onRemove) {
  const el = h("span", { class: "vt-chip" });
  const label = onEdit
    ? h("button", { class: "vt-chip-text", type: "button", title: "Edit this filter", onclick: onEdit }, text)
    : h("span", { class: "vt-chip-text" }, text);
  el.append(label, h("button", { class: "vt-chip-x", type: "button", "aria-label": `Remove ${text}`, onclick: onRemove }, icon("x", 12)));
  return el;
}

// ---------------------------------------------------------------- bulk tools

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// "Change a field" over every record the lens admits. b: {app, form,
// titleField, rows() (every matching record in list order), repaint()}.
export async function openChangeField(b) {
  const fields = bulkFields(b.form, b.titleField);
  if (!fields.length) {
    toast("This collection has no field that can be set on many records at once.");
    return;
  }
  // The person pickers list the app's members.
  const fieldCtx = { app: b.app, people: await loadPeople(b.app).catch(() => null) };
  const pick = h("select", { class: "input", "aria-label": "Field" },
    fields.map((f) => h("option", { value: f.name }, fieldLabel(f))));
  const howName = uniqueId("how");
  const same = h("input", { type: "radio", name: howName, value: "same", checked: true });
  const numbered = h("input", { type: "radio", name: howName, value: "number" });
  const start = h("input", { class: "input", type: "number", step: "1", value: "1", "aria-label": "Start at" });
  const howBox = h("fieldset", { class: "bulk-how" },
    h("legend", null, "How"),
    h("label", null, same, " Give every record the same value"),
    h("label", null, numbered, " Number them 1, 2, 3… in list order"),
    h("label", { class: "bulk-start", hidden: true }, "Start at ", start));
  const valueBox = h("div", { class: "bulk-value" });
  let editor = null;
  const fieldNow = () => fields.find((f) => f.name === pick.value) || fields[0];
  const redraw = () => {
    const f = fieldNow();
    howBox.hidden = !NUMBERABLE.has(f.type);
    if (howBox.hidden) {
      same.checked = true;
      howBox.querySelector(".bulk-start").hidden = true;
    }
    const lid = uniqueId("val");
    editor = editorFor(f, undefined, fieldCtx, lid);
    valueBox.replaceChildren(h("div", { class: "field-label", id: lid }, "New value"), editor.el,
      h("p", { class: "vt-note" }, "Leave it empty to clear the field."));
    valueBox.hidden = numbered.checked;
  };
  pick.addEventListener("change", redraw);
  const startBox = howBox.querySelector(".bulk-start");
  same.addEventListener("change", () => { valueBox.hidden = false; startBox.hidden = true; });
  numbered.addEventListener("change", () => { valueBox.hidden = true; startBox.hidden = false; });
  redraw();
  const cancel = h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel");
  const go = h("button", { class: "btn btn-primary", type: "button" }, "Change");
  const close = openModal("Change a field", h("div", { class: "bulk-change" },
    h("label", { class: "field-label" }, "Field ", pick), howBox, valueBox), [cancel, go], 460);
  go.addEventListener("click", async () => {
    const f = fieldNow();
    const how = numbered.checked && NUMBERABLE.has(f.type) ? "number" : "same";
    const from = Math.trunc(Number(start.value));
    if (how === "number" && !Number.isFinite(from)) {
      toast("Start at needs a whole number.", "error");
      return;
    }
    const value = how === "number" ? undefined : editor.value();
    go.disabled = true;
    let rows;
    try {
      rows = await b.rows();
    } catch (err) {
      go.disabled = false;
      toast(`Couldn’t read the records: ${err.message}`, "error");
      return;
    }
    close();
    const busy = toast(`Changing ${plural(rows.length, "record", "records")}…`, "", { keep: true });
    const r = await changeField(b.app, rows, f, how, value, from);
    busy();
    b.repaint();
    const refused = r.refused ? ` ${plural(r.refused, "record", "records")} could not be changed (you may not edit them, or someone changed them just now).` : "";
    toast(`Changed ${fieldLabel(f)} on ${plural(r.changed, "record", "records")}.${refused}`, r.refused ? "error" : "", {
      keep: true,
      action: r.changed ? {
        label: "Undo",
        run: async () => {
          const back = await r.undo();
          b.repaint();
          const left = back.leftAlone + back.failed;
          toast(`Put back ${plural(back.restored, "record", "records")}.${left ? ` Left ${left} alone: changed again since.` : ""}`);
        },
      } : undefined,
    });
  });
}

// "Delete these": every record the lens admits goes to the trash once the
// person confirms. b: {app, count, noun (plural), filtered, rows(),
// repaint(), openTrash()}.
export async function confirmDeleteThese(b) {
  const ok = await confirmModal(`Delete ${b.count} ${b.noun}`,
    `Every record ${b.filtered ? "the filter" : "the view"} shows moves to the trash. You can put them all back from Trash with one click.`,
    { danger: true, confirmLabel: "Delete" });
  if (!ok) return;
  let rows;
  try {
    rows = await b.rows();
  } catch (err) {
    toast(`Couldn’t read the records: ${err.message}`, "error");
    return;
  }
  const busy = toast(`Moving ${plural(rows.length, "record", "records")} to the trash…`, "", { keep: true });
  const r = await deleteRecords(b.app, rows);
  busy();
  b.repaint();
  const refused = r.refused ? ` ${plural(r.refused, "record", "records")} could not be deleted (you may not delete them, or someone changed them just now).` : "";
  toast(`Moved ${plural(r.deleted, "record", "records")} to the trash.${refused}`, r.refused ? "error" : "", {
    keep: true, action: { label: "Open Trash", run: b.openTrash },
  });
}
