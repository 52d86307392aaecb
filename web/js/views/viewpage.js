// The view page: one view in its display mode with the viewer's lens.
import * as api from "../api.js";
import { docTypeLabel, fieldLabel, groupHue, loadPeople } from "../fields.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { clear, errorState, h, pluralize, retryAction, toast } from "../ui.js";
import { lensWithCondition } from "./cellmatch.js";
import {
  emptyLens, lensApiQuery, lensFilterTree, lensFromQuery, lensFromSaved, lensIsEmpty, lensToQuery, lensToSaved,
} from "./filterlens.js";
import { renderMap } from "./mapview.js";
import { canCreateRecords, shellOrError, topbarMain } from "./shell.js";
import { titleHeaderLabel } from "./titlelabel.js";
import { renderBoard } from "./viewboard.js";
import { renderCalendar, renderTimeline } from "./viewcalendar.js";
import { cardSnippet, renderCards } from "./viewcards.js";
import { downloadCsv, fetchEvery } from "./viewcsv.js";
import { emptyState } from "./viewempty.js";
import { headerSorts, shownTotals, viewKey } from "./viewmemory.js";
import {
  deriveCardLayout, derivedBoardLane, groupHeading, humanName, tableColumns, titleFieldFor,
} from "./viewrules.js";
import { PAGE_LIMIT, renderTable } from "./viewtable.js";
import { confirmDeleteThese, openChangeField, renderViewTools } from "./viewtools.js";

// ---------------------------------------------------------------- the view page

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

// ---------------------------------------------------------------- the page

// One view in its display mode, with the viewer's lens (carried in the
// address, saved per view on the server) and the toolbar that edits it. Rows
// arrive a page at a time; the page draws what is shown and asks for more as
// the person scrolls.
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

