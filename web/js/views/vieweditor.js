// The view editor: how one existing view shows (mode, grouping, sort, board
// card, colour, columns) and which records it holds (its filter). The edited
// view starts as a copy of the stored one and only what the person changed is
// replaced, so sort keys past the first, layouts and keys this page does not
// know survive a save. Saved as one update_view claiming the loaded revision.
import { claimOf, changedNotice, commitDesignChange, loadDesignFor } from "../designsave.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { clear, confirmModal, h, labelize, readableDesignError, toast } from "../ui.js";
import { DISPLAY_MODES } from "./design.js";
import { firstAddressField, firstDateField, quotedDate } from "./fields.js";
import { fieldLabelFor, renderConditionList } from "./filterbuilder.js";
import { OPS_NO_VALUE, buildFilterTree, parseFilterTree } from "./filterlens.js";
import { armLeaveGuard, buildShell, topbarMain } from "./shell.js";
import { AUTO_COLUMN, deriveCardLayout } from "./viewrules.js";

const SLOTS = [["title", "Title"], ["subtitle", "Subtitle"], ["highlight", "Highlight"], ["avatar", "Footer · avatar"], ["date", "Footer · date"]];
const COLUMN_CARD = {
  table: ["Columns", "Check to show; use the arrows to order."],
  cards: ["On each card", "Check what a card shows under its title; use the arrows to order."],
  timeline: ["On each entry", "Check what an entry shows under its title; use the arrows to order."],
};

const fieldName = (f) => (f && (f.label || labelize(f.name))) || "";
const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// The working state seeded from a stored view and its form's fields.
export function seedViewState(view, fields, titleField) {
  const stored = view || {};
  const names = fields.map((f) => f.name);
  const storedCols = Array.isArray(stored.columns) ? stored.columns.filter((c) => c && c.field) : [];
  const shown = storedCols.length
    ? storedCols.map((c) => c.field)
    : fields.filter((f) => AUTO_COLUMN.has(f.type)).map((f) => f.name);
  const order = [...shown, ...names.filter((n) => !shown.includes(n))];
  const group = (stored.groupBy && stored.groupBy.field) || "";
  const first = Array.isArray(stored.sort) && stored.sort[0] ? stored.sort[0] : null;
  const derived = deriveCardLayout(fields, titleField, group);
  const card = {};
  for (const [slot] of SLOTS) card[slot] = (stored.cardLayout && stored.cardLayout[slot]) || derived[slot] || "";
  const filter = parseFilterTree(stored.filter);
  return {
    mode: stored.displayMode || "table",
    group,
    sortField: (first && first.field) || "",
    sortDesc: Boolean(first && first.desc),
    card,
    colorBy: stored.colorBy || "",
    order,
    shown: new Set(shown),
    remembered: new Map(storedCols.map((c) => [c.field, c])),
    filter: { combinator: filter.combinator, conditions: filter.rows.map((r) => ({ ...r })) },
    advanced: filter.advanced,
  };
}

// The rows that block a save: a field and an operator that takes a value,
// but no value.
export function incompleteRows(conditions) {
  return conditions.filter((c) => c.field && c.op && !OPS_NO_VALUE.has(c.op)
    && (c.value === null || c.value === undefined || c.value === "" || (Array.isArray(c.value) && !c.value.length)));
}

// The operations that save the working state `s` over the stored view, given
// the seed it started from: a copy of the stored view with only the changed
// parts replaced.
export function viewSaveOperations(stored, s, seed, fields) {
  const next = clone(stored);
  const name = stored.name;
  if (s.mode !== seed.mode) next.displayMode = s.mode;

  const sortChanged = s.sortField !== seed.sortField || (s.sortField && s.sortDesc !== seed.sortDesc);
  if (sortChanged) {
    if (s.sortField) {
      const key = s.sortDesc ? { field: s.sortField, desc: true } : { field: s.sortField };
      next.sort = [key, ...(Array.isArray(stored.sort) ? stored.sort.slice(1) : [])];
    } else {
      delete next.sort;
    }
  }

  const shownNow = s.order.filter((n) => s.shown.has(n));
  const shownSeed = seed.order.filter((n) => seed.shown.has(n));
  const asColumn = (n) => (s.remembered.has(n) ? { ...s.remembered.get(n), field: n } : { field: n });
  let columns = sameList(shownNow, shownSeed) ? null : shownNow.map(asColumn);
  if (s.mode === "calendar" || s.mode === "timeline") {
    const date = firstDateField(fields);
    const sortKeys = (next.sort || []).map((k) => k && k.field);
    const base = columns || (Array.isArray(stored.columns) && stored.columns.length ? stored.columns : shownNow.map(asColumn));
    if (date && !base.some((c) => c.field === date.name) && !sortKeys.includes(date.name)) columns = [...base, { field: date.name }];
  }
  if (columns) {
    if (columns.length) next.columns = columns;
    else delete next.columns;
  }

  if (s.group !== seed.group) {
    if (s.group) next.groupBy = { field: s.group };
    else delete next.groupBy;
  }

  if (s.mode === "board") {
    if (SLOTS.some(([slot]) => s.card[slot] !== seed.card[slot])) {
      const layout = {};
      for (const [slot] of SLOTS) if (s.card[slot]) layout[slot] = s.card[slot];
      next.cardLayout = layout;
    }
    if (s.colorBy !== seed.colorBy) {
      if (s.colorBy) next.colorBy = s.colorBy;
      else delete next.colorBy;
    }
  } else if (s.mode !== seed.mode) {
    delete next.cardLayout;
    delete next.colorBy;
  }

  if (!s.advanced) {
    const tree = buildFilterTree(s.filter.combinator, s.filter.conditions);
    const before = buildFilterTree(seed.filter.combinator, seed.filter.conditions);
    if (JSON.stringify(tree ?? null) !== JSON.stringify(before ?? null)) {
      if (tree) next.filter = tree;
      else delete next.filter;
    }
  }

  const ops = [{ op: "update_view", params: { name, view: next } }];
  // A view stored without columns gets every other field of its form added
  // to the first columns sent to it; the second write states the columns
  // chosen here, so a field left unticked stays hidden.
  const hadColumns = Array.isArray(stored.columns) && stored.columns.length > 0;
  if (!hadColumns && Array.isArray(next.columns) && next.columns.length) {
    ops.push({ op: "update_view", params: { name, view: clone(next) } });
  }
  return ops;
}

function select(label, choices, current, onChange) {
  const sel = h("select", { class: "input", "aria-label": label }, choices.map(([v, t]) => h("option", { value: v }, t)));
  const i = choices.findIndex(([v]) => v === current);
  sel.selectedIndex = i >= 0 ? i : 0;
  sel.addEventListener("change", () => onChange(sel.value));
  return sel;
}

function labelled(text, control) {
  return h("label", { class: "ve-field" }, h("span", { class: "field-label" }, text), control);
}

function modeNote(mode, group, fields) {
  if (mode === "board" && !group) return "A board splits records into columns by the Group by field — pick one below.";
  if (mode === "calendar" || mode === "timeline") {
    const date = firstDateField(fields);
    const lead = mode === "calendar" ? "Calendar places each record on its " : "Timeline orders records along their ";
    if (date) return `${lead}${quotedDate(fieldName(date))}.`;
    return `${mode === "calendar" ? "Calendar" : "Timeline"} needs a date field on this type; add one in Edit fields, or records show under “No date”.`;
  }
  if (mode === "map") {
    const addr = firstAddressField(fields);
    if (!addr) return "Map needs an address field on this type; add one in Edit fields, or nothing can be placed on the map.";
    const words = fieldName(addr);
    return `Map places each record by its “${words}”${/address$/i.test(words) ? "" : " address"}.`;
  }
  return "";
}

export async function renderViewEditor(root, app, viewName) {
  // A screen the person has already left draws nothing, not even its top bar.
  const gen = root._renderGen;
  const frame = await buildShell(app, "design");
  if (!frame || gen !== root._renderGen) return;
  topbarMain(frame, app, { title: "Configure view", docLabel: viewName });
  const d = await loadDesignFor(root, frame, app);
  if (!d) return;
  const doc = (d.views || []).find((v) => v && v.payload && v.payload.name === viewName);
  if (!doc) {
    clear(frame.content).appendChild(h("section", { class: "empty-state" },
      h("h2", null, "View not found"),
      h("a", { class: "btn", href: routes.design(app) }, "Back to Design")));
    return;
  }
  const stored = doc.payload;
  const appPayload = (d.application && d.application.payload) || {};
  const docTypes = Array.isArray(appPayload.documentTypes) ? appPayload.documentTypes : [];
  const decl = docTypes.find((t) => t && t.name === stored.documentType);
  const titleField = (decl && decl.titleField) || "title";
  const form = state.formFor(d, stored.documentType);
  const fields = ((form && form.fields) || []).filter((f) => f && f.name);
  const seed = seedViewState(stored, fields, titleField);
  const s = seedViewState(stored, fields, titleField);
  let dirty = false;
  armLeaveGuard(() => dirty, () => confirmModal("Discard changes?", "You have unsaved changes to this view. Leave without saving?",
    { danger: true, confirmLabel: "Discard" }));
  const touch = () => { dirty = true; };
  const fieldChoices = (none) => [["", none], ...fields.map((f) => [f.name, fieldName(f)])];
  const body = h("div", { class: "ed" });
  body.addEventListener("input", touch);
  body.addEventListener("change", touch);

  function card(title, ...children) {
    const id = `ve-${title.toLowerCase().replace(/[^a-z]+/g, "-")}`;
    return h("section", { class: "dp-card ve-card", "aria-labelledby": id }, h("h2", { class: "dp-title", id }, title), children);
  }

  function columnsCard() {
    const words = COLUMN_CARD[s.mode];
    if (!words) return null;
    const list = h("ul", { class: "ve-cols" });
    const drawCols = (focus) => {
      clear(list);
      s.order.forEach((n, i) => {
        const f = fields.find((x) => x.name === n);
        const label = f ? fieldName(f) : fieldLabelFor(fields, n);
        const box = h("input", {
          type: "checkbox", checked: s.shown.has(n),
          onchange: () => { if (box.checked) s.shown.add(n); else s.shown.delete(n); },
        });
        const mv = (by, which) => {
          [s.order[i], s.order[i + by]] = [s.order[i + by], s.order[i]];
          touch();
          drawCols({ index: i + by, which });
        };
        const up = h("button", { class: "icon-btn ve-up", type: "button", title: "Move up", "aria-label": `Move ${label} up`, disabled: i === 0, onclick: () => mv(-1, "up") }, "↑");
        const down = h("button", { class: "icon-btn ve-down", type: "button", title: "Move down", "aria-label": `Move ${label} down`, disabled: i === s.order.length - 1, onclick: () => mv(1, "down") }, "↓");
        list.appendChild(h("li", { class: "ve-col" }, h("label", { class: "ve-col-label" }, box, h("span", null, label)), h("span", { class: "ne-moves" }, up, down)));
      });
      if (focus) {
        const li = list.children[focus.index];
        const want = li && li.querySelector(`.ve-${focus.which}`);
        const other = li && li.querySelector(`.ve-${focus.which === "up" ? "down" : "up"}`);
        (want && !want.disabled ? want : other).focus();
      }
    };
    drawCols();
    return card(words[0], h("p", { class: "dp-help" }, words[1]), fields.length ? list : h("p", { class: "dp-empty" }, "This collection has no fields yet."));
  }

  function filterCard() {
    if (s.advanced) {
      return card("Filter", h("p", { class: "dp-help" }, "This view uses an advanced filter. Edit it with the assistant; it is preserved when you save here."));
    }
    const list = renderConditionList(s.filter, fields, () => {}, app, false, "No conditions, so every record is shown.", docTypes);
    list.addEventListener("click", (e) => { if (e.target.closest(".fb-add, .fb-remove")) touch(); });
    return card("Filter", list);
  }

  function draw() {
    const focusedLabel = document.activeElement && body.contains(document.activeElement) ? document.activeElement.getAttribute("aria-label") : "";
    clear(body);
    const modeSel = select("Show as", DISPLAY_MODES, s.mode, (v) => { s.mode = v; draw(); });
    const note = modeNote(s.mode, s.group, fields);
    body.appendChild(card("Display", labelled("Show as", modeSel), note ? h("p", { class: "field-hint ve-note" }, note) : null));
    if (s.mode === "board") {
      body.appendChild(card("Card layout", h("p", { class: "dp-help" }, "Map a field to each part of the board card."),
        h("div", { class: "ve-grid" }, SLOTS.map(([slot, text]) => labelled(text, select(text, fieldChoices("None"), s.card[slot], (v) => { s.card[slot] = v; }))))));
    }
    const grouping = [labelled("Group by", select("Group by", fieldChoices("No grouping"), s.group, (v) => { s.group = v; draw(); }))];
    if (s.mode === "board") {
      grouping.push(labelled("Color by", select("Color by", fieldChoices(s.group ? "Same as Group by" : "None"), s.colorBy, (v) => { s.colorBy = v; })));
    }
    grouping.push(labelled("Sort by", select("Sort by", fieldChoices("No sort"), s.sortField, (v) => { s.sortField = v; draw(); })));
    if (s.sortField) {
      grouping.push(labelled("Sort direction", select("Sort direction", [["asc", "Ascending"], ["desc", "Descending"]], s.sortDesc ? "desc" : "asc", (v) => { s.sortDesc = v === "desc"; })));
    }
    body.appendChild(card("Grouping & sort", h("div", { class: "ve-grid" }, grouping)));
    body.appendChild(filterCard());
    const cols = columnsCard();
    if (cols) body.appendChild(cols);
    body.appendChild(h("div", { class: "ed-actions" },
      h("button", { class: "btn", type: "button", onclick: () => navigate(routes.view(app, viewName)) }, "Cancel"), saveBtn));
    if (focusedLabel) {
      const again = [...body.querySelectorAll("[aria-label]")].find((el) => el.getAttribute("aria-label") === focusedLabel);
      if (again) again.focus();
    }
  }

  const saveBtn = h("button", { class: "btn btn-primary", type: "button" }, "Save view");
  saveBtn.addEventListener("click", async () => {
    if (!s.advanced) {
      const missing = incompleteRows(s.filter.conditions);
      if (missing.length) {
        toast(`Pick a value for ${missing.map((c) => fieldLabelFor(fields, c.field)).join(", ")}, or remove the condition — a filter with no value matches nothing.`, "error");
        return;
      }
    }
    const operations = viewSaveOperations(stored, s, seed, fields);
    saveBtn.disabled = true;
    try {
      const answer = await commitDesignChange(app, `configure view ${viewName}`, operations,
        { baseRevisions: claimOf(doc), subject: `“${viewName}”` });
      saveBtn.disabled = false;
      if (!answer) return;
      dirty = false;
      changedNotice(app, answer, "View updated");
      navigate(routes.view(app, viewName));
    } catch (err) {
      saveBtn.disabled = false;
      toast(readableDesignError(err.detail || err.message), "error");
    }
  });
  draw();
  clear(frame.content).appendChild(body);
}
