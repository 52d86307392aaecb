// The view page: one view in its display mode with the viewer's lens, and
// the search results screen.
import * as api from "../api.js";
import { compactValue, docTypeLabel, fieldLabel, groupHue, loadPeople, personName, trashedTitle } from "../fields.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  clear, errorState, fmtCurrency, fmtDate, fmtDateTime, fmtFieldNumber, fmtRel, isNumberValue, h, highlightTerms, icon, menuItem, openPopover, plainText, pluralize,
  renderSnippet, retryAction, saveBlob, toast,
} from "../ui.js";
import {
  emptyLens, lensApiQuery, lensFilterTree, lensFromQuery, lensFromSaved, lensIsEmpty, lensToQuery, lensToSaved, sortRows,
} from "./filterlens.js";
import { importChooser } from "./assistant.js";
import { canCreateRecords, shellOrError, topbarMain } from "./shell.js";
import { buildCsv, csvFileName } from "./csvexport.js";
import { renderMap } from "./mapview.js";
import { applyWidth, resizeHandle, storedWidths, widthKind } from "./tablecolumns.js";
import { runningFigures, totalledFields, totalsRow } from "./tabletotals.js";
import { PagedRows, morph, setAttr, windowed } from "./tablewindow.js";
import { cardSnippet, renderCards } from "./viewcards.js";
import { titleHeaderLabel } from "./titlelabel.js";
import { renderBoard } from "./viewboard.js";
import { renderCalendar, renderTimeline } from "./viewcalendar.js";
import { confirmDeleteThese, openChangeField, renderViewTools } from "./viewtools.js";
import { cellOffers, lensWithCondition } from "./cellmatch.js";
import { onLongPress } from "../longpress.js";


// Rules the design screens share with the view page: which field types a
// view without columns shows, the default board card, and a record type's
// title field.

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

// ---------------------------------------------------------------- the view page

// One view in its display mode, with the viewer's lens (carried in the
// address, saved per view on the server) and the toolbar that edits it. Rows
// arrive a page at a time; the page draws what is shown and asks for more as
// the person scrolls.
const PAGE_LIMIT = 200;
const GROUP_STEP = 50;
const NEAR_BOTTOM_PX = 600;

// Page memory, for the page's lifetime.
export const headerSorts = new Map();
export const shownTotals = new Map();
const openGroups = new Map();
const viewKey = (app, view) => `${app}/${view}`;

function routeWithQuery(base, query) {
  const q = new URLSearchParams(query).toString();
  return q ? `${base}?${q}` : base;
}

// Saving a lens: one PUT per view at a time, and the one that follows carries
// the latest lens, so an older lens can never land after a newer one.
const lensWrites = new Map();
export function saveLens(app, view, lens, put = api.putLens) {
  const key = viewKey(app, view);
  const slot = lensWrites.get(key);
  if (slot) {
    slot.next = lens;
    return slot.done;
  }
  const entry = { next: undefined, done: null };
  entry.done = (async () => {
    let body = lens;
    while (body !== undefined) {
      entry.next = undefined;
      try {
        await put(app, view, body);
      } catch {
        // The lens stays applied for the page; the saved copy catches up on
        // the next change.
      }
      body = entry.next;
    }
    lensWrites.delete(key);
  })();
  lensWrites.set(key, entry);
  return entry.done;
}

// ---------------------------------------------------------------- columns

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

function humanName(name) {
  const s = String(name || "").replace(/[_-]+/g, " ").trim();
  return s ? s[0].toUpperCase() + s.slice(1) : "";
}

function groupHeading(group, field) {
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

// ---------------------------------------------------------------- the page

export async function renderViewPage(root, app, viewName, query = {}) {
  const gen = root._renderGen;
  const key = viewKey(app, viewName);
  let lens = lensFromQuery(query);
  if (lensIsEmpty(lens)) {
    let saved;
    try {
      saved = await state.lens(app, viewName);
    } catch {
      saved = {};
    }
    if (root._renderGen !== gen) return;
    const savedLens = lensFromSaved(saved);
    if (!lensIsEmpty(savedLens)) {
      navigate(routeWithQuery(routes.view(app, viewName), lensToQuery(savedLens)), { replace: true });
      return;
    }
  }

  const frame = await shellOrError(root, app, `view:${viewName}`);
  if (!frame || root._renderGen !== gen) return;
  const detail = frame.detail || {};
  const entry = (detail.views || []).find((v) => v.name === viewName) || {};
  const title = entry.label || viewName;
  const bar = topbarMain(frame, app, { title, docType: entry.documentType || "" });
  state.trailStart(app, title, routes.view(app, viewName));
  const canAdd = canCreateRecords(detail);
  const host = h("div", { class: "view-page" });
  clear(frame.content).appendChild(host);

  let seq = 0;
  const stillHere = () => root._renderGen === gen && host.isConnected;
  const currentQuery = () => lensToQuery(lens);

  // The toolbar's one path: rewrite the address in place, save the lens and
  // repaint quietly.
  function applyLens(next, opts = {}) {
    if (!stillHere()) return;
    const hs = headerSorts.get(key);
    if (hs && (opts.sortMenu || JSON.stringify(next.sort) !== JSON.stringify(lens.sort))) headerSorts.delete(key);
    lens = next;
    const url = new URL(location.href);
    url.hash = routeWithQuery(routes.view(app, viewName), currentQuery());
    history.replaceState(history.state, "", url.href);
    const saved = lensToSaved(lens);
    state.setLensCache(app, viewName, saved);
    saveLens(app, viewName, saved);
    paint(true, opts);
  }

  async function paint(quiet = false, opts = {}) {
    const mine = ++seq;
    if (!quiet) clear(host).appendChild(h("div", { class: "view-loading", "aria-busy": "true" }, "Loading…"));
    const hs = headerSorts.get(key);
    let data;
    let design;
    try {
      [data, design] = await Promise.all([
        api.getView(app, viewName, { limit: PAGE_LIMIT, ...lensApiQuery(currentQuery(), hs) }),
        state.design(app),
      ]);
    } catch (err) {
      if (mine !== seq || !stillHere()) return;
      if (err && err.status === 400 && hs) {
        // A header sort the design no longer allows goes first, before the
        // saved lens is touched.
        headerSorts.delete(key);
        return paint(quiet, opts);
      }
      if (err && err.status === 400 && !lensIsEmpty(lens)) {
        toast("Your filters no longer match this app’s fields, so they were cleared.");
        return applyLens(emptyLens(), { sortMenu: true });
      }
      if (err && err.status === 404) {
        clear(host).appendChild(errorState(`There’s no view named “${viewName}” any more`,
          "It may have been renamed or deleted. This app’s other views are listed in the sidebar.",
          h("button", { class: "btn btn-primary", type: "button", onclick: () => navigate(routes.app(app)) }, "Open this app")));
        return;
      }
      clear(host).appendChild(errorState("Couldn’t load this view", err && err.message, retryAction(err, () => paint())));
      return;
    }
    if (mine !== seq || !stillHere()) return;
    draw(data, design);
  }

  function draw(data, design) {
    const view = data.view || {};
    const type = view.documentType || entry.documentType || "";
    const form = state.formFor(design, type) || { fields: [] };
    const titleField = titleFieldFor(detail, type);
    const typeLabel = docTypeLabel(detail.application, type) || humanName(type) || "Record";
    const groups = Array.isArray(data.groups) ? data.groups : null;
    const count = Number.isFinite(data.total) ? data.total
      : groups ? groups.reduce((n, g) => n + (Number.isFinite(g.count) ? g.count : (g.docs || []).length), 0)
        : (data.rows || []).length;
    bar.setCount(`${count} ${count === 1 ? typeLabel.toLowerCase() : pluralize(typeLabel).toLowerCase()}`);
    const designed = ((design && design.views) || []).map((v) => (v && v.payload) || v).find((v) => v && v.name === viewName);
    const mode = view.displayMode || entry.displayMode || "table";
    // The view's own grouping: the designed one, else, on a board designed
    // without any, the lane the program derives from the first select field.
    const designGroup = (designed && designed.groupBy && designed.groupBy.field)
      || (mode === "board" && !(designed && designed.groupBy) ? derivedBoardLane(form) : "");
    const typeEntry = ((detail.application && detail.application.documentTypes) || []).find((t) => t && t.name === type) || {};
    const fieldNamed = (n) => (form.fields || []).find((f) => f.name === n);
    const suffix = typeEntry.titleSuffixField && typeEntry.titleSuffixField !== titleField ? fieldNamed(typeEntry.titleSuffixField) : null;
    const columns = tableColumns(designed || view, form, titleField,
      titleHeaderLabel(fieldNamed(titleField) ? fieldLabel(fieldNamed(titleField)) : "", suffix ? fieldLabel(suffix) : ""));
    const hs = headerSorts.get(key);
    const firstSort = Array.isArray(view.sort) && view.sort[0] ? view.sort[0] : null;
    const effectiveSort = hs || lens.sort || (firstSort ? { field: firstSort.field, desc: Boolean(firstSort.desc) } : null);
    const tools = renderViewTools(lens, {
      app, form, titleField, titleLabel: columns[0].label, count, canAdd,
      viewGroup: designGroup,
      effectiveSort, headerSort: hs,
      quickFields: columns.filter((c) => c.fieldDef && c.type === "select").map((c) => c.fieldDef),
      onApply: applyLens,
      onChangeField: () => openChangeField({
        app, form, titleField,
        rows: () => fetchEvery(app, viewName, lensApiQuery(currentQuery(), headerSorts.get(key))),
        repaint: () => { if (stillHere()) paint(true); },
      }),
      onDeleteThese: () => confirmDeleteThese({
        app, count, noun: count === 1 ? typeLabel.toLowerCase() : pluralize(typeLabel).toLowerCase(),
        filtered: Boolean(lensFilterTree(lens)),
        rows: () => fetchEvery(app, viewName, lensApiQuery(currentQuery(), headerSorts.get(key))),
        repaint: () => { if (stillHere()) paint(true); },
        openTrash: () => navigate(routes.trash(app)),
      }),
      onCsv: () => downloadCsv({ app, viewName, title, columns, mode: view.displayMode || entry.displayMode || "table", lensQuery: () => lensApiQuery(currentQuery(), headerSorts.get(key)) }),
    });
    clear(host).appendChild(tools);
    root._lensQuery = lensApiQuery(currentQuery(), hs);
    // An empty board still shows its lanes: adding in a lane is how it fills.
    const emptyBoard = mode === "board" && groups && groups.length && lensIsEmpty(lens) && canAdd;
    if (count === 0 && !emptyBoard) {
      const narrows = Boolean(designed && designed.filter && (designed.filter.field || (Array.isArray(designed.filter.children) && designed.filter.children.length)));
      host.appendChild(emptyState(lens, typeLabel, app, type, canAdd, () => applyLens(emptyLens(), { sortMenu: true }), narrows, form, detail));
      return;
    }
    const groupField = (form.fields || []).find((f) => view.groupBy && f.name === view.groupBy.field);
    const typeDef = ((detail.application && detail.application.documentTypes) || []).find((t) => t && t.name === type);
    const ctx = {
      app, viewName, key, view, form, columns, typeLabel, groups, data, effectiveSort, type, titleField, canAdd,
      bodyField: typeDef && typeDef.bodyField,
      defaultCardLayout: deriveCardLayout(form.fields, titleField, view.groupBy && view.groupBy.field),
      groupHeading: (g) => groupHeading(g, groupField),
      // The calendar's, timeline's and map's extras: a quiet repaint after
      // adding a record, the card snippet, and the key of the groups.
      repaint: () => paint(true),
      snippet: (r) => cardSnippet(r, form, titleField, typeDef && typeDef.bodyField),
      groupKey: groups && groups.map((g, gi) => ({
        hue: groupHue(g.key, gi, g.color), heading: groupHeading(g, groupField),
        count: Number.isFinite(g.count) ? g.count : (g.docs || []).length,
      })),
      lensQuery: () => lensApiQuery(currentQuery(), headerSorts.get(key)),
      // What Print asks for: this lens and the figures the totals row shows.
      onTotals: (param) => {
        shownTotals.set(key, param);
        root._lensQuery = { ...lensApiQuery(currentQuery(), headerSorts.get(key)), ...(param ? { totals: param } : {}) };
      },
      onMatch: (condition) => applyLens(lensWithCondition(lens, condition, lensFilterTree(lens))),
      onHeaderSort: (field) => {
        const cur = headerSorts.get(key);
        const next = { field, desc: cur && cur.field === field ? !cur.desc : false };
        headerSorts.set(key, next);
        const l = { ...lens, sort: next };
        lens = l;
        window.scrollTo(0, 0);
        applyLens(l);
      },
    };
    host.appendChild((DISPLAYS[mode] || renderTable)(ctx));
  }

  loadPeople(app);
  await paint();
}


// ---------------------------------------------------------------- CSV

const ALL_PAGE = 500;
const HELD_BATCH = 20;

// Every record the lens admits, flat, a page at a time; names of people and
// titles of records a retyped link field still holds are looked up first so
// the file reads as the screen does.
// Every record the lens admits, flat, following the cursor while the
// answer says there is more.
export async function fetchEvery(app, viewName, lensQuery) {
  const rows = [];
  let cursor;
  for (;;) {
    const page = await api.getView(app, viewName, { ...lensQuery, groupBy: "-", all: true, limit: ALL_PAGE, cursor });
    rows.push(...(page.rows || []));
    if (!page.paged || !page.cursor) return rows;
    cursor = page.cursor;
  }
}

async function downloadCsv({ app, viewName, title, columns, mode, lensQuery }) {
  const cols = mode === "table" ? [...columns, { field: "updatedAt", label: "Updated", type: "datetime" }] : columns;
  let rows;
  try {
    rows = await fetchEvery(app, viewName, lensQuery());
  } catch (err) {
    toast(`Couldn’t download this view: ${err.message}`, "error");
    return;
  }
  const names = new Map();
  if (cols.some((c) => c.type === "people" || c.type === "group" || c.type === "person")) {
    try {
      const r = await api.listMembers(app);
      for (const m of (r && r.members) || []) {
        if (m && m.principalType === "user" && m.principalUuid) names.set(`user:${m.principalUuid}`, String(m.name || m.email || ""));
      }
    } catch {
      // Names are a courtesy; the file still has the rest.
    }
  }
  const people = await loadPeople(app).catch(() => null);
  const held = new Map();
  const heldCols = cols.filter((c) => c.fieldDef && c.fieldDef.type !== "reference" && c.fieldDef.shelvedReference);
  const wanted = [...new Set(rows.flatMap((r) => heldCols.map((c) => (r.fields || {})[c.field]).filter((v) => typeof v === "string" && v)))];
  for (let i = 0; i < wanted.length; i += HELD_BATCH) {
    await Promise.all(wanted.slice(i, i + HELD_BATCH).map((id) => api.getDoc(app, id)
      .then((r) => {
        const d = r && r.doc;
        if (d) held.set(id, d.deletedAt ? trashedTitle(d.title) : d.title || "Untitled record");
      }).catch(() => {})));
  }
  const text = buildCsv(cols, rows, {
    personName: (id) => names.get(id) || (people ? personName(id, { people }) : ""),
    heldTitle: (id) => held.get(id) || "",
  });
  const file = csvFileName(title || viewName);
  const bytes = new TextEncoder().encode(text);
  try {
    if (state.isNativeShell()) {
      const r = await api.shellSaveFile(file, bytes);
      toast(`Saved “${(r && r.filename) || file}” to Downloads`);
      return;
    }
    const how = await saveBlob(new Blob([bytes], { type: "text/csv;charset=utf-8" }), file);
    if (how === "downloaded") toast(`Downloaded ${rows.length} ${rows.length === 1 ? "row" : "rows"}`);
    else if (how === "shared") toast("Ready — choose where to keep it");
  } catch (err) {
    toast(`Couldn’t save the file: ${err.message}`, "error");
  }
}

// Each display mode draws the view's rows from the display context built in
// draw(): {app, viewName, view, form, columns, typeLabel, type, titleField,
// canAdd, groups, data, effectiveSort, lensQuery(), groupHeading(g), …}.
const DISPLAYS = {
  table: (ctx) => renderTable(ctx),
  cards: (ctx) => renderCards(ctx),
  board: renderBoard,
  calendar: renderCalendar,
  timeline: renderTimeline,
  map: renderMap,
};

// An empty list is not a failure: it is said calmly, without the alert role
// and warning sign of an error.
function emptyBox(iconName, title, message, action) {
  return h("section", { class: "empty-state" },
    h("span", { class: "empty-icon" }, icon(iconName, 26)),
    h("h2", null, title),
    message ? h("p", null, message) : null,
    action || null);
}

// Which empty state an empty list shows, the first that applies: the lens
// hides records; reader rules may hide them from this person (a member of a
// shared app who does not manage it); the view's own filter narrows; or the
// type has no records yet.
export function emptyKind({ lensActive, form, detail, viewNarrows }) {
  if (lensActive) return "lens";
  const readerRules = Boolean(form && form.access && Array.isArray(form.access.readers) && form.access.readers.length);
  if (readerRules && detail && !detail.standalone && !["manager", "owner"].includes(detail.selfRole)) return "shared";
  if (viewNarrows) return "view";
  return "none";
}

function emptyState(lens, typeLabel, app, type, canAdd, clearLens, viewNarrows, form, detail) {
  const plural = pluralize(typeLabel).toLowerCase();
  const kind = emptyKind({ lensActive: !lensIsEmpty(lens), form, detail, viewNarrows });
  if (kind === "lens") {
    return emptyBox("filter", "No records match your filters", "Some records are hidden by your filters. Loosen or clear the filters above to see them again.",
      h("button", { class: "btn btn-primary", type: "button", onclick: clearLens }, "Clear filters"));
  }
  const add = canAdd ? h("button", { class: "btn btn-primary", type: "button", onclick: () => navigate(routes.newDoc(app, type)) }, `New ${typeLabel.toLowerCase()}`) : null;
  if (kind === "shared") {
    return emptyBox("lock", `No ${plural} shared with you yet`, "Access rules decide who sees each record, so some may be hidden from you.", add);
  }
  if (kind === "view") {
    return emptyBox("filter", "Nothing matches this view", "This view only shows some records, and none of them fit right now. Another view may still show them.", add);
  }
  const hint = canAdd ? "Add the first one, import a file, or paste rows from a spreadsheet." : "Nothing has been added here yet.";
  const actions = canAdd ? h("div", { class: "empty-actions" }, add, importChooser(type, "Import CSV, Excel, .dbf or .vcf")) : add;
  const box = emptyBox("doc", `No ${plural} yet`, `${hint} It is kept on this device and in your account.`, actions);
  // Records of this type waiting in the trash are worth pointing at.
  api.trash(app).then((r) => {
    const n = ((r && r.docs) || []).filter((d) => d && d.type === type).length;
    if (!n || !box.isConnected) return;
    box.appendChild(h("p", { class: "vt-note" }, `${n} ${n === 1 ? typeLabel.toLowerCase() : plural} in the trash. `,
      h("button", { class: "link-btn", type: "button", onclick: () => navigate(routes.trash(app)) }, "Open Trash")));
  }).catch(() => {});
  return box;
}

// ---------------------------------------------------------------- table

function cellValue(row, col) {
  if (col.title) return row.title;
  const fields = row.fields || {};
  return fields[col.field];
}

function sortValue(row, col) {
  if (!col || col.title) return row.title;
  if (col.field === "updatedAt") return row.updatedAt;
  const labels = row.labels || {};
  if (labels[col.field] !== undefined) return labels[col.field];
  return cellValue(row, col);
}

// A text node's or an element's only text, set only where it differs: a
// row drawn again in place changes no more than it must.
function setText(el, value) {
  const s = value === null || value === undefined ? "" : String(value);
  if (el.nodeType === 3) {
    if (el.data !== s) el.data = s;
    return;
  }
  const t = el.firstChild;
  if (t && t === el.lastChild && t.nodeType === 3) {
    if (t.data !== s) t.data = s;
  } else if (el.textContent !== s) {
    el.textContent = s;
  }
}

function renderTable(ctx) {
  const { app, columns, data } = ctx;
  const colorMap = (ctx.view.groupBy && ctx.view.groupBy.colorMap) || {};
  const wrap = h("div", { class: "vt-table-wrap" });
  const table = h("table", { class: "view-table" });
  const head = h("tr");
  const shownSort = ctx.effectiveSort;
  const allCols = [...columns, { field: "updatedAt", label: "Updated", updated: true }];
  const widths = storedWidths(app, ctx.viewName);
  const cellClass = (col, extra = "") => `vt-w-${widthKind(col)}${col.type === "number" || col.type === "currency" ? " num" : ""}${extra}`;
  // Each drawn cell of a column takes its class and any dragged width.
  const sized = (td, col) => {
    if (widths[col.field]) applyWidth(td, widths[col.field]);
    return td;
  };
  allCols.forEach((col, i) => {
    const active = shownSort && shownSort.field === col.field;
    const arrow = active ? (shownSort.desc ? "↓" : "↑") : "↕";
    const th = h("th", {
      scope: "col", class: cellClass(col),
      "aria-sort": active ? (shownSort.desc ? "descending" : "ascending") : "none",
    }, h("button", { class: "vt-sort", type: "button", onclick: () => ctx.onHeaderSort(col.field) },
      h("span", null, col.label), h("span", { class: "vt-arrow", "aria-hidden": "true" }, arrow)));
    th.appendChild(resizeHandle(table, th, i, col, app, ctx.viewName, col.label, (px) => {
      if (px) widths[col.field] = px;
      else delete widths[col.field];
    }));
    head.appendChild(sized(th, col));
  });
  table.appendChild(h("thead", null, head));
  const body = h("tbody");
  table.appendChild(body);
  wrap.appendChild(table);
  // The figures run over every row the page holds, group rows included; a
  // flat list's over every row it has fetched, kept as running figures.
  const held = [];
  const running = ctx.groups ? null : runningFigures(totalledFields(columns));
  let paged = null;
  const totals = totalsRow({
    app, view: ctx.viewName, columns, rows: () => held.flatMap((l) => l.rows), running, onChoice: ctx.onTotals,
    complete: () => (paged ? paged.loaded >= paged.total : held.every((l) => !l.cursor && !l.lazy)),
    fetchAll: () => fetchEvery(app, ctx.viewName, ctx.lensQuery()),
  });
  if (totals) {
    for (const tr of totals.el.children) [...tr.children].forEach((td, i) => sized(td, allCols[i]));
  }
  const refreshTotals = () => {
    if (!totals) return;
    totals.refresh();
    for (const tr of totals.el.children) [...tr.children].forEach((td, i) => sized(td, allCols[i]));
  };

  const drawn = new Map();
  const conflictMark = () => h("span", { class: "vt-conflict", title: "Has an unresolved conflict", "aria-label": "Has an unresolved conflict" }, icon("warn", 14));
  // A cell's value: an element, or a figure's text alone.
  const cellContent = (row, col) => compactValue(col.fieldDef, cellValue(row, col), colorMap,
    { label: row.labels ? row.labels[col.field] : undefined, app, clickable: false, plainNumber: true });
  // What each row element's field cells were drawn from (value and label,
  // column by column): a cell whose next row holds the same is left as it is.
  const cellsFrom = new WeakMap();
  const sources = (row) => {
    const out = [];
    for (const col of columns) if (!col.title) out.push(cellValue(row, col), row.labels ? row.labels[col.field] : undefined);
    return out;
  };
  const rowEl = (row, index) => {
    drawn.set(row.uuid, row);
    const tr = h("tr", { class: "vt-row", tabindex: "-1", dataset: index === undefined ? { uuid: row.uuid } : { uuid: row.uuid, index: String(index) } });
    for (const col of columns) {
      if (col.title) {
        tr.appendChild(sized(h("td", { class: cellClass(col, " vt-title") },
          row.title || "Untitled", row.conflictState === "conflict" ? conflictMark() : null), col));
        continue;
      }
      const td = h("td", { class: cellClass(col) }, cellContent(row, col));
      td.title = td.textContent;
      tr.appendChild(sized(td, col));
    }
    tr.appendChild(sized(h("td", { class: cellClass(allCols[allCols.length - 1], " vt-updated") }, fmtRel(row.updatedAt)), allCols[allCols.length - 1]));
    cellsFrom.set(tr, sources(row));
    return tr;
  };
  // Makes a drawn row element show the row at place `index` in place, as
  // rowEl would make it: the row's attributes and its cells' texts change,
  // and only a value's own small element is made, copied into the one the
  // cell holds when of the same tag. The cells themselves, with their
  // classes and dragged widths, stay. False for a placeholder.
  const fillRow = (tr, row, index) => {
    if (!tr.classList.contains("vt-row") || tr.children.length !== allCols.length) {
      // Made over by copying instead, into cells drawn from what is not
      // known here.
      cellsFrom.delete(tr);
      return false;
    }
    const was = cellsFrom.get(tr);
    const now = sources(row);
    cellsFrom.set(tr, now);
    drawn.set(row.uuid, row);
    setAttr(tr, "data-uuid", row.uuid);
    setAttr(tr, "data-index", String(index));
    let td = tr.firstElementChild;
    let k = 0;
    for (const col of columns) {
      if (!col.title && was && now[k] === was[k] && now[k + 1] === was[k + 1]) {
        k += 2;
      } else if (col.title) {
        setText(td.firstChild, row.title || "Untitled");
        const conflict = row.conflictState === "conflict";
        const mark = td.firstChild.nextSibling;
        if (conflict && !mark) td.appendChild(conflictMark());
        else if (!conflict && mark) mark.remove();
      } else {
        const fresh = cellContent(row, col);
        const live = td.firstChild;
        const alone = live && live === td.lastChild;
        if (typeof fresh === "string" && alone && live.nodeType === 3) setText(live, fresh);
        else if (typeof fresh !== "string" && alone && live.nodeType === 1 && live.tagName === fresh.tagName) morph(live, fresh);
        else td.replaceChildren(fresh);
        const text = td.textContent;
        if (td.title !== text) td.title = text;
        k += 2;
      }
      td = td.nextElementSibling;
    }
    setText(td, fmtRel(row.updatedAt));
    return true;
  };
  // A click on a row opens its record; the table listens for every row, as
  // a row element may show another record after a scroll.
  table.addEventListener("click", (e) => {
    const tr = e.target.closest && e.target.closest("tr.vt-row[data-uuid]");
    if (tr && table.contains(tr)) navigate(routes.doc(app, tr.dataset.uuid));
  });

  const firstStop = () => {
    const first = body.querySelector("tr.vt-row");
    if (first && !body.querySelector('tr.vt-row[tabindex="0"]')) first.tabIndex = 0;
  };

  // The rows are one tab stop (across every group): arrow keys, Home and
  // End move, Enter opens.
  table.addEventListener("keydown", (e) => {
    if (!ctx.groups) return;  // the windowed list keeps its own
    if (!e.target.matches || !e.target.matches("tr.vt-row")) return;
    const rows = [...table.querySelectorAll("tr.vt-row")];
    const i = rows.indexOf(e.target);
    let j;
    if (e.key === "ArrowDown") j = Math.min(rows.length - 1, i + 1);
    else if (e.key === "ArrowUp") j = Math.max(0, i - 1);
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = rows.length - 1;
    else if (e.key === "Enter") {
      e.preventDefault();
      navigate(routes.doc(app, e.target.dataset.uuid));
      return;
    } else return;
    e.preventDefault();
    rows.forEach((r) => { r.tabIndex = -1; });
    rows[j].tabIndex = 0;
    rows[j].focus();
  });
  if (ctx.onMatch) matchFromCells(table, allCols, drawn, ctx.onMatch);
  const hs = headerSorts.get(ctx.key);
  const sortCol = hs ? columns.find((c) => c.field === hs.field) || { field: hs.field } : null;
  const order = (rows) => (sortCol ? sortRows(rows, sortCol.fieldDef, hs.desc, (r) => sortValue(r, sortCol)) : rows);

  if (!ctx.groups) {
    // Drawn a window at a time (tablewindow.js); the rows fetched a page at
    // a time as the window reaches them.
    const holder = h("div", { class: "vt-list" }, wrap);
    const status = h("p", { class: "vt-note vt-window-note", role: "status" });
    // A row the keyboard moved to before its page came is focused once drawn.
    let refocus = false;
    paged = new PagedRows({
      first: { rows: order(data.rows || []), cursor: data.paged ? data.cursor : "", total: data.total },
      size: PAGE_LIMIT,
      // A page the scroll bar lands on far down is fetched alone.
      jumps: true,
      fetchPage: async (cursor, limit, offset) => {
        const next = await api.getView(app, ctx.viewName, { ...ctx.lensQuery(), limit, cursor, offset });
        return { rows: next.rows || [], cursor: next.paged ? next.cursor : "" };
      },
      onPage: (rows) => {
        if (running) running.add(rows);
      },
      onChange: (err) => {
        if (!holder.isConnected) {
          paged.close();
          return;
        }
        table.setAttribute("aria-rowcount", String(paged.total + 1));
        if (err) {
          status.replaceChildren(`Couldn’t load more rows: ${err.message} `,
            h("button", { class: "link-btn", type: "button", onclick: () => { status.replaceChildren(); paged.retry(); } }, "Try again"));
          if (!status.isConnected) holder.appendChild(status);
        }
        refreshTotals();
        // A row the keyboard moved to before it arrived takes the focus
        // from the table once it is drawn.
        if (document.activeElement === table) refocus = true;
        list.schedule();
      },
    });
    if (totals) table.appendChild(totals.el);
    refreshTotals();
    table.setAttribute("aria-rowcount", String(paged.total + 1));
    const columnCount = columns.length + 1;
    // The row the keyboard is on, drawn or not.
    let current = 0;
    const list = windowed({
      body,
      spacer: () => h("tr", { class: "vt-pad", "aria-hidden": "true" }, h("td", { colspan: String(columnCount) })),
      count: () => paged.total,
      pending: (i) => !paged.get(i),
      need: (a, b) => paged.need(a, b),
      draw: (i) => {
        const row = paged.get(i);
        if (!row) return h("tr", { class: "vt-pending", "aria-hidden": "true" }, h("td", { colspan: String(columnCount) }, "\u00a0"));
        const tr = rowEl(row, i);
        // Its place among all the list's rows, for whoever reads the table
        // out (the head is row 1).
        tr.setAttribute("aria-rowindex", String(i + 2));
        if (i === current) tr.tabIndex = 0;
        return tr;
      },
      // A row element scrolled far shows its new row in place.
      fill: (tr, i) => {
        const row = paged.get(i);
        if (!row) cellsFrom.delete(tr);
        if (!row || !fillRow(tr, row, i)) return false;
        setAttr(tr, "aria-rowindex", String(i + 2));
        const stop = i === current ? 0 : -1;
        if (tr.tabIndex !== stop) tr.tabIndex = stop;
        return true;
      },
      headHeight: () => head.getBoundingClientRect().height,
      reuse: true,
      screenFirst: true,
      // A focused row scrolled out of the window hands the focus to the
      // table, which keeps the keys going from that row; the record it
      // showed is let go.
      onLeave: (el) => {
        if (el.dataset.uuid) drawn.delete(el.dataset.uuid);
        if (el === document.activeElement) table.focus({ preventScroll: true });
      },
      onUpdate: () => {
        if (!refocus) return;
        refocus = false;
        const tr = list.drawn(current);
        if (document.activeElement === table && tr && tr.matches("tr.vt-row")) tr.focus({ preventScroll: true });
      },
    });
    table.tabIndex = -1;
    const focusRow = (i) => {
      current = Math.max(0, Math.min(i, Math.max(0, paged.total - 1)));
      for (const tr of body.querySelectorAll('tr.vt-row[tabindex="0"]')) tr.tabIndex = -1;
      const tr = list.reveal(current);
      if (tr && tr.matches("tr.vt-row")) {
        tr.tabIndex = 0;
        tr.focus({ preventScroll: true });
      } else {
        table.focus({ preventScroll: true });
      }
    };
    table.addEventListener("focusin", (e) => {
      if (e.target.matches && e.target.matches("tr.vt-row[data-index]")) current = Number(e.target.dataset.index);
    });
    table.addEventListener("keydown", (e) => {
      const onRow = e.target.matches && e.target.matches("tr.vt-row[data-index]");
      if (!onRow && e.target !== table) return;
      const at = onRow ? Number(e.target.dataset.index) : current;
      let j;
      if (e.key === "ArrowDown") j = at + 1;
      else if (e.key === "ArrowUp") j = at - 1;
      else if (e.key === "Home") j = 0;
      else if (e.key === "End") j = paged.total - 1;
      else if (e.key === "Enter") {
        const row = paged.get(at);
        if (!row) return;
        e.preventDefault();
        navigate(routes.doc(app, row.uuid));
        return;
      } else return;
      e.preventDefault();
      focusRow(j);
    });
    list.update();
    return holder;
  }

  // Grouped: every group starts folded; open ones are remembered.
  const opened = openGroups.get(ctx.key) || new Set();
  openGroups.set(ctx.key, opened);
  const groupField = (ctx.form.fields || []).find((f) => ctx.view.groupBy && f.name === ctx.view.groupBy.field);
  const holder = h("div", { class: "vt-list" });
  const toggles = [];
  holder.appendChild(h("div", { class: "vt-fold-all" },
    h("button", { class: "link-btn", type: "button", onclick: () => toggles.forEach((t) => t(true)) }, "Expand all"),
    h("button", { class: "link-btn", type: "button", onclick: () => toggles.forEach((t) => t(false)) }, "Collapse all")));
  holder.appendChild(wrap);
  if (totals) table.appendChild(totals.el);
  ctx.groups.forEach((g, gi) => {
    const gkey = String(g.key ?? "");
    const n = Number.isFinite(g.count) ? g.count : (g.docs || []).length;
    const list = { rows: order(g.docs || []), cursor: g.cursor || "", lazy: Boolean(g.lazy) };
    held.push(list);
    const heading = groupHeading(g, groupField);
    const chevron = h("span", { class: "vt-chev", "aria-hidden": "true" }, icon("chevR", 14));
    const btn = h("button", { class: "vt-group-btn", type: "button", "aria-expanded": "false" },
      chevron, h("span", { class: "vt-dot", style: { background: groupHue(g.key, gi, g.color) } }),
      h("span", { class: "vt-group-name" }, heading), h("span", { class: "vt-group-count" }, String(n)));
    const headRow = h("tr", { class: "vt-group" }, h("th", { colspan: String(columns.length + 1), scope: "rowgroup" }, btn));
    const tbody = h("tbody", { class: "vt-group-body" }, headRow);
    table.appendChild(tbody);
    let shown = 0;
    let sub = null;
    const moreRow = h("tr", { class: "vt-more-row" });
    const more = h("button", { class: "btn btn-sm vt-more", type: "button" });
    moreRow.appendChild(h("td", { colspan: String(columns.length + 1) }, more));
    const fetchGroup = async () => {
      const next = await api.getView(app, ctx.viewName, { ...ctx.lensQuery(), limit: PAGE_LIMIT, group: gkey, cursor: list.cursor || undefined });
      const page = (next.groups || []).find((x) => String(x.key ?? "") === gkey) || { docs: next.rows || [] };
      list.rows.push(...(page.docs || []));
      list.cursor = page.cursor || "";
      list.lazy = false;
      refreshTotals();
    };
    const showMore = async () => {
      if ((list.lazy || (shown + GROUP_STEP > list.rows.length && list.cursor)) && !more.disabled) {
        more.disabled = true;
        try {
          await fetchGroup();
        } catch (err) {
          toast(`Couldn’t load more rows: ${err.message}`, "error");
        } finally {
          more.disabled = false;
        }
      }
      const upto = Math.min(list.rows.length, shown + GROUP_STEP);
      for (; shown < upto; shown++) tbody.insertBefore(rowEl(list.rows[shown]), moreRow.isConnected ? moreRow : null);
      const hidden = Math.max(0, n - shown);
      if (hidden) {
        more.textContent = `Show ${Math.min(GROUP_STEP, hidden)} more (${hidden} hidden)`;
        if (!moreRow.isConnected) tbody.appendChild(moreRow);
      } else moreRow.remove();
      // A group wholly in the page gets its own figures.
      if (totals && !list.cursor && !list.lazy && list.rows.length >= n && !sub) {
        sub = totals.subtotal(list.rows);
        tbody.appendChild(sub.tr);
        [...sub.tr.children].forEach((td, i) => sized(td, allCols[i]));
      }
      if (sub && !hidden) tbody.appendChild(sub.tr);
      firstStop();
    };
    more.addEventListener("click", showMore);
    const set = (open) => {
      btn.setAttribute("aria-expanded", String(open));
      tbody.classList.toggle("open", open);
      if (open) {
        opened.add(gkey);
        if (!shown) showMore();
      } else {
        opened.delete(gkey);
        for (const tr of [...tbody.querySelectorAll("tr.vt-row")]) tr.remove();
        moreRow.remove();
        if (sub) sub.tr.remove();
        shown = 0;
      }
    };
    btn.addEventListener("click", () => set(!opened.has(gkey)));
    toggles.push(set);
    if (opened.has(gkey)) set(true);
  });
  refreshTotals();
  return holder;
}

// Right-click, a touch hold, or the row's menu key (Shift+F10) offers to
// show only or hide the records matching a cell; the key offers every cell
// of the row at once.
function matchFromCells(table, cols, drawn, onMatch) {
  const offersOf = (tr, cells) => {
    const row = drawn.get(tr.dataset.uuid);
    if (!row) return [];
    return cells.flatMap((td) => cellOffers(cols[td.cellIndex], row, td.textContent));
  };
  const open = (anchor, offers) => {
    if (!offers.length) return false;
    openPopover(anchor, (close) => h("div", { class: "menu" }, offers.map((o) => menuItem(o.label, null, () => {
      close();
      onMatch(o.condition);
    }))), { width: 300 });
    return true;
  };
  const fromCell = (e) => {
    const td = e.target.closest && e.target.closest("tr.vt-row > td");
    if (!td || !table.contains(td)) return false;
    return open(td, offersOf(td.parentElement, [td]));
  };
  table.addEventListener("contextmenu", (e) => {
    if (e.defaultPrevented) return;
    if (fromCell(e)) e.preventDefault();
  });
  onLongPress(table, (e) => fromCell(e));
  table.addEventListener("keydown", (e) => {
    if (!(e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey))) return;
    if (!e.target.matches || !e.target.matches("tr.vt-row")) return;
    e.preventDefault();
    open(e.target, offersOf(e.target, [...e.target.children]));
  });
}

// Presses `button` by itself while it is within reach of the bottom of the
// screen (two screens, at least 600 pixels), once per animation frame.
function autoPress(holder, button, press) {
  let pending = false;
  let busy = false;
  const check = () => {
    pending = false;
    if (!holder.isConnected) {
      window.removeEventListener("scroll", onScroll, true);
      return;
    }
    if (busy || !button.isConnected || button.disabled) return;
    const reach = Math.max(NEAR_BOTTOM_PX, 2 * window.innerHeight);
    if (button.getBoundingClientRect().top - window.innerHeight > reach) return;
    busy = true;
    Promise.resolve(press()).finally(() => {
      busy = false;
    });
  };
  const onScroll = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(check);
  };
  window.addEventListener("scroll", onScroll, { capture: true, passive: true });
}

// ---------------------------------------------------------------- search results

export async function renderSearch(root, app, query = {}) {
  const gen = root._renderGen;
  const frame = await shellOrError(root, app, "search");
  if (!frame || root._renderGen !== gen) return;
  const q = String(query.q || "");
  const type = String(query.type || "");
  const detail = frame.detail || {};
  const bar = topbarMain(frame, app, { title: "Search", initialQuery: q, searchType: type });
  const host = h("div", { class: "search-page" });
  clear(frame.content).appendChild(host);
  if (!q.trim()) {
    bar.setCount("type to search");
    host.appendChild(emptyBox("search", "Search this app", "Start typing to find records by title or text field."));
    return;
  }
  const application = detail.application || {};
  const typeLabel = (t) => docTypeLabel(application, t) || humanName(t);
  const declared = (application.documentTypes || []).map((t) => t.name).filter(Boolean);
  const chips = h("div", { class: "vt-chips search-types", role: "group", "aria-label": "Record type" });
  const list = h("ul", { class: "search-hits" });
  const more = h("button", { class: "btn vt-more", type: "button" }, "Show more results");
  host.append(chips, list);
  const hits = [];
  let hasMore = false;
  const drawChips = () => {
    clear(chips);
    const types = declared.length ? declared : [...new Set(hits.map((x) => x.docType).filter(Boolean))];
    const chip = (label, t) => h("button", {
      class: `vt-chip${t === type ? " active" : ""}`, type: "button", "aria-pressed": String(t === type),
      onclick: () => navigate(routes.search(app, q, t)),
    }, label);
    chips.appendChild(chip("All", ""));
    for (const t of types) chips.appendChild(chip(typeLabel(t), t));
  };
  const load = async () => {
    more.disabled = true;
    let r;
    try {
      r = await api.search(app, q, { type: type || undefined, offset: hits.length || undefined });
    } catch (err) {
      if (root._renderGen !== gen) return;
      clear(host).appendChild(errorState("Couldn’t search", err.message, retryAction(err, () => renderSearch(root, app, query))));
      return;
    } finally {
      more.disabled = false;
    }
    if (root._renderGen !== gen) return;
    const page = (r && r.hits) || [];
    hasMore = Boolean(r && r.hasMore);
    for (const hit of page) {
      hits.push(hit);
      const snippet = String(hit.snippet || "");
      const bare = snippet.split("\u0002").join("").split("\u0003").join("");
      const li = h("li", null, h("a", { class: "search-hit", href: routes.doc(app, hit.docUuid) },
        h("span", { class: "search-hit-title" }, highlightTerms(hit.title || "Untitled", q)),
        h("span", { class: "search-hit-meta" }, typeLabel(hit.docType), hit.parent ? ` · in ${hit.parent}` : "",
          " · ", fmtRel(hit.updatedAt)),
        bare && bare.trim() !== String(hit.title || "").trim() ? h("span", { class: "search-hit-snippet" }, renderSnippet(snippet)) : null));
      list.appendChild(li);
    }
    bar.setCount(`${hits.length}${hasMore ? "+" : ""} ${hits.length === 1 ? "result" : "results"}`);
    drawChips();
    if (!hits.length) {
      const named = type ? ` in ${pluralize(typeLabel(type)).toLowerCase()}` : "";
      host.appendChild(errorState(`Nothing found for “${q}”${named}`,
        "Words match from the start — “bever” finds “Beverages”. Several words must all appear. Search looks at titles and text fields.",
        type ? h("button", { class: "btn", type: "button", onclick: () => navigate(routes.search(app, q, "")) }, "Search all types") : null));
    }
    if (hasMore && !more.isConnected) host.appendChild(more);
    if (!hasMore) more.remove();
  };
  more.addEventListener("click", load);
  autoPress(host, more, load);
  await load();
}
