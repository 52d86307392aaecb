// The cards display: the view's records as cards in lines across the
// screen, drawn a window of lines at a time (tablewindow.js) with the rows
// fetched a page at a time as the window reaches them, groups read one after
// another in their order, each card edged in its group's hue.
import * as api from "../api.js";
import { compactValue, groupHue } from "../fields.js";
import { navigate, routes } from "../router.js";
import { fmtRel, h, icon, plainText } from "../ui.js";
import { PagedRows, groupedPages, windowed } from "./tablewindow.js";
import { groupKeyStrip } from "./viewcalendar.js";

const PAGE = 200;
// The narrowest a card gets and the room between cards; as in the sheet.
const CARD_MIN = 250;
const CARD_GAP = 12;
const SNIPPET_TYPES = ["richtext", "textarea", "text"];

// The first text of the row, other than its title, among the declared body
// field, then every rich text, text area and text field in form order.
export function cardSnippet(row, form, titleField, bodyField) {
  const fields = (form && form.fields) || [];
  const skip = new Set(["title", titleField]);
  const names = [];
  const body = fields.find((f) => f.name === bodyField && SNIPPET_TYPES.includes(f.type));
  if (body) names.push(body);
  for (const t of SNIPPET_TYPES) for (const f of fields) if (f.type === t && !names.includes(f)) names.push(f);
  for (const f of names) {
    if (skip.has(f.name)) continue;
    const v = (row.fields || {})[f.name];
    if (typeof v !== "string") continue;
    const text = (f.type === "richtext" ? plainText(v) : v).trim();
    if (text && text !== String(row.title || "").trim()) return text;
  }
  return "";
}

// How many cards stand side by side in a list `width` pixels wide.
export function cardsAcross(width) {
  return Math.max(1, Math.floor((width + CARD_GAP) / (CARD_MIN + CARD_GAP)));
}

export function renderCards(ctx) {
  const { app, columns, form, titleField, bodyField, typeLabel } = ctx;
  const colorMap = (ctx.view.groupBy && ctx.view.groupBy.colorMap) || {};
  const groups = ctx.groups
    ? ctx.groups.map((g, gi) => ({
      key: String(g.key ?? ""), hue: groupHue(g.key, gi, g.color), docs: g.docs || [], cursor: g.cursor || "", lazy: Boolean(g.lazy),
      count: Number.isFinite(g.count) ? g.count : (g.docs || []).length,
    }))
    : [{
      key: null, hue: "", docs: ctx.data.rows || [], cursor: ctx.data.paged ? ctx.data.cursor || "" : "", lazy: false,
      count: Number.isFinite(ctx.data.total) ? ctx.data.total : (ctx.data.rows || []).length,
    }];
  const fetchPage = groupedPages(groups, async (g, cursor, limit, offset) => {
    const next = await api.getView(app, ctx.viewName, {
      ...ctx.lensQuery(), limit, cursor: cursor || undefined, offset, group: g.key === null ? undefined : g.key,
    });
    return g.key === null ? { docs: next.rows || [], cursor: next.paged ? next.cursor : "" }
      : (next.groups || []).find((x) => String(x.key ?? "") === g.key) || { docs: [] };
  }, (r, g) => ({ r, hue: g.hue }));
  const total = ctx.groups ? groups.reduce((n, g) => n + g.count, 0)
    : Number.isFinite(ctx.data.total) ? ctx.data.total : (ctx.data.rows || []).length;

  const meta = columns.filter((c) => !c.title && c.type !== "textarea" && c.type !== "richtext");
  const dates = meta.filter((c) => c.type === "date" || c.type === "datetime").length;
  const card = ({ r, hue }, i, setsize) => {
    const snippet = cardSnippet(r, form, titleField, bodyField);
    const strip = h("div", { class: "vc-meta" });
    for (const c of meta) {
      const v = (r.fields || {})[c.field];
      if (v === undefined || v === null || v === "" || v === false || (Array.isArray(v) && !v.length)) continue;
      if (c.type === "text" && String(v).trim() === snippet) continue;
      const labelled = ["number", "slider", "nps", "checkbox"].includes(c.type) || (dates > 1 && (c.type === "date" || c.type === "datetime"));
      strip.appendChild(h("span", { class: "vc-pair" }, labelled ? h("span", { class: "vc-label" }, `${c.label} `) : null,
        compactValue(c.fieldDef, v, colorMap, { label: r.labels ? r.labels[c.field] : undefined, app, clickable: false })));
    }
    const link = h("a", {
      class: "vc-card", href: routes.doc(app, r.uuid), tabindex: i === current ? "0" : "-1", style: hue ? { borderTopColor: hue } : null,
      dataset: { uuid: r.uuid, index: String(i) },
    },
    h("span", { class: "vc-title" }, r.title || "Untitled",
      r.conflictState === "conflict" ? h("span", { class: "vt-conflict", title: "Has an unresolved conflict", "aria-label": "Has an unresolved conflict" }, icon("warn", 14)) : null),
    snippet ? h("span", { class: "vc-snippet" }, snippet) : null,
    strip.childNodes.length ? strip : null,
    h("span", { class: "vc-time" }, fmtRel(r.updatedAt)));
    // Its place among all the cards, for whoever reads the list out.
    return h("div", { class: "vc-item", role: "listitem", "aria-posinset": String(i + 1), "aria-setsize": String(setsize) }, link);
  };

  const grid = h("div", { class: "vc-grid vc-windowed", role: "list", "aria-label": `${typeLabel} cards`, tabindex: "-1" });
  const status = h("p", { class: "vt-note vt-window-note", role: "status" });
  const holder = h("div", { class: "vt-list" }, groupKeyStrip(ctx.groupKey), grid);
  let across = 1;
  // The card the keyboard is on, drawn or not.
  let current = 0;
  let paged = null;
  let list = null;
  let refocus = false;

  const lineOf = (i) => Math.floor(i / across);
  const start = (first) => {
    paged = new PagedRows({
      first: { ...first, total },
      size: PAGE,
      fetchPage,
      // The cards the scroll bar lands on far down are fetched alone.
      jumps: true,
      onChange: (err) => {
        if (!holder.isConnected) {
          paged.close();
          return;
        }
        if (err) {
          status.replaceChildren(`Couldn’t load more cards: ${err.message} `,
            h("button", { class: "link-btn", type: "button", onclick: () => { status.replaceChildren(); paged.retry(); } }, "Try again"));
          if (!status.isConnected) holder.appendChild(status);
        }
        // A line drawn before all its cards arrived is drawn again whole,
        // in the next frame; the card the keyboard was on in it keeps the
        // focus, and a card the keyboard moved to before it arrived takes it.
        if (grid.contains(document.activeElement)) refocus = true;
        list.schedule();
      },
    });
    const drawnTotal = () => paged.total;
    list = windowed({
      body: grid,
      spacer: () => h("div", { class: "vt-pad", "aria-hidden": "true" }),
      count: () => Math.ceil(paged.total / across),
      need: (a, b) => paged.need(a * across, b * across),
      pending: (line) => {
        const end = Math.min(paged.total, (line + 1) * across);
        for (let i = line * across; i < end; i++) if (!paged.get(i)) return true;
        return false;
      },
      draw: (line) => {
        const el = h("div", { class: "vc-line", role: "none", style: { gridTemplateColumns: `repeat(${across}, minmax(0, 1fr))` } });
        const end = Math.min(paged.total, (line + 1) * across);
        for (let i = line * across; i < end; i++) {
          const row = paged.get(i);
          el.appendChild(row ? card(row, i, drawnTotal()) : h("div", { class: "vc-pending", "aria-hidden": "true" }));
          if (row && i === current) grid.tabIndex = -1;
        }
        return el;
      },
      fallbackHeight: 180,
      cover: holder,
      // A fast scroll draws the lines on the screen alone, the margin once
      // it pauses.
      screenFirst: true,
      // A focused card scrolled out of the window hands the focus to the
      // list, which keeps the keys going from that card.
      // While the keyboard's card is not drawn, the list is the tab stop.
      onLeave: (el) => {
        if (el.querySelector('a.vc-card[tabindex="0"]')) grid.tabIndex = 0;
        if (el.contains(document.activeElement)) grid.focus({ preventScroll: true });
      },
      onUpdate: () => {
        if (!refocus) return;
        refocus = false;
        if (document.activeElement !== grid) return;
        const a = grid.querySelector(`a.vc-card[data-index="${current}"]`);
        if (a) a.focus({ preventScroll: true });
      },
    });
    measureAcross();
    list.update();
  };

  // The number of cards a line holds follows the list's width.
  function measureAcross() {
    const width = grid.getBoundingClientRect().width;
    if (!width) return false;
    const n = cardsAcross(width);
    if (n === across) return false;
    across = n;
    return true;
  }
  // Its width changes with the window and with a scroll bar coming or going.
  const resized = new ResizeObserver(() => {
    if (!list) return;
    if (!holder.isConnected) {
      resized.disconnect();
      return;
    }
    if (measureAcross()) {
      const focused = grid.contains(document.activeElement);
      list.refresh();
      if (focused) focusCard(current);
    }
  });
  resized.observe(grid);

  const focusCard = (i) => {
    current = Math.max(0, Math.min(i, Math.max(0, paged.total - 1)));
    for (const a of grid.querySelectorAll('a.vc-card[tabindex="0"]')) a.tabIndex = -1;
    list.reveal(lineOf(current));
    const a = grid.querySelector(`a.vc-card[data-index="${current}"]`);
    if (a) {
      a.tabIndex = 0;
      a.focus({ preventScroll: true });
    } else {
      grid.focus({ preventScroll: true });
    }
  };
  grid.addEventListener("focusin", (e) => {
    if (e.target.matches && e.target.matches("a.vc-card[data-index]")) current = Number(e.target.dataset.index);
  });
  // The cards are one tab stop: arrow keys move along and between lines,
  // Home and End to the first and last fetched, Enter opens.
  grid.addEventListener("keydown", (e) => {
    if (!paged) return;
    const onCard = e.target.matches && e.target.matches("a.vc-card[data-index]");
    if (!onCard && e.target !== grid) return;
    const at = onCard ? Number(e.target.dataset.index) : current;
    let j;
    if (e.key === "ArrowRight") j = at + 1;
    else if (e.key === "ArrowLeft") j = at - 1;
    else if (e.key === "ArrowDown") j = at + across;
    else if (e.key === "ArrowUp") j = at - across;
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = paged.total - 1;
    else if (e.key === "Enter" && !onCard) {
      const row = paged.get(at);
      if (!row) return;
      e.preventDefault();
      navigate(routes.doc(app, row.r.uuid));
      return;
    } else return;
    e.preventDefault();
    // Down from the last full line stops at the last card.
    if (e.key === "ArrowDown" && j >= paged.total && lineOf(at) < lineOf(paged.total - 1)) j = paged.total - 1;
    if (j < 0 || j >= paged.total) return;
    focusCard(j);
  });

  fetchPage("", PAGE).then(start, (err) => {
    status.replaceChildren(`Couldn’t load the cards: ${err.message}`);
    holder.appendChild(status);
  });
  return holder;
}
