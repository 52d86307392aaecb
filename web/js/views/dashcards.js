// One dashboard card, drawn from its definition and its computed data: a
// figure, a bar, donut or line chart, a few rows of a view, a feed of recent
// changes, or a section heading; and the grid the cards sit in. The dashboard
// page and the dashboard designer draw with the same functions, so the
// designer shows exactly what the page shows. Record text reaches the card
// only as text nodes.
import * as api from "../api.js";
import { compactValue, docTypeLabel, fieldLabel, isEmptyValue } from "../fields.js";
import { routes } from "../router.js";
import { formFor } from "../state.js";
import {
  fmtCurrency, fmtRel, h, humanizeName, icon, isIconName, isNumberValue, midSentence, pluralize,
} from "../ui.js";
import { barChart, donutChart, lineChart, seriesColors } from "./dashcharts.js";
import { DEFAULT_WIDGET_SIZE, WIDGET_SIZES, WIDGET_TYPES, layoutSizes, widgetSize } from "./dashlayout.js";
import { AUTO_COLUMN } from "./viewrules.js";

export { DEFAULT_WIDGET_SIZE, WIDGET_SIZES, WIDGET_TYPES, layoutSizes, widgetSize };

export const DASH_TABLE_ROWS = 6;
// Widths charts are first drawn at, before their card has been measured.
const FIRST_WIDTH = {
  bar: { small: 220, medium: 440, large: 900 },
  line: { small: 240, medium: 480, large: 960 },
};
// A redraw only for a width change a person could see.
const REDRAW_STEP = 4;
// Figures this large read as digits no one can take in; they are shown in
// scientific form with the exact value as a tooltip.
const HUGE_FIGURE = 1e15;

// ---------------------------------------------------------------- design look-ups

const payloadOf = (doc) => (doc && doc.payload) || doc || null;
const applicationOf = (design) => payloadOf(design && design.application) || {};

function fieldOf(design, type, name) {
  if (!type || !name) return null;
  const form = formFor(design, type);
  const list = (form && Array.isArray(form.fields)) ? form.fields : [];
  return list.find((f) => f && f.name === name) || null;
}

const capital = (s) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

// The label a dashboard gives a view: its navigation label, else its name.
export function viewLabel(design, name) {
  const nav = applicationOf(design).navigation;
  for (const e of Array.isArray(nav) ? nav : []) {
    if (e && e.view === name && String(e.label ?? "").trim()) return String(e.label).trim();
  }
  return humanizeName(name || "");
}

// The title a card shows when its definition names none.
export function defaultTitle(card, design) {
  const c = card || {};
  const type = c.documentType || "";
  const many = type ? pluralize(midSentence(docTypeLabel(applicationOf(design), type))) : "records";
  const f = fieldOf(design, type, c.field);
  const fieldText = f ? midSentence(fieldLabel(f)) : c.field ? midSentence(humanizeName(c.field)) : "";
  switch (c.type) {
    case "heading": return "New section";
    case "stat":
      if (c.agg === "sum" && f && /\btotal\b/i.test(fieldLabel(f))) return capital(fieldLabel(f));
      if (c.agg === "sum" || c.agg === "avg") return `${c.agg === "sum" ? "Total" : "Average"} ${fieldText || many}`;
      return `Total ${many}`;
    case "bar":
    case "pie": return capital(fieldText ? `${many} by ${fieldText}` : many);
    case "line": return capital(`${many} over time`);
    case "table": return c.view ? viewLabel(design, c.view) : "Table";
    case "activity": return "Recent activity";
    default: return capital(many);
  }
}

// ---------------------------------------------------------------- shared bits

const note = (text) => h("p", { class: "dash-note" }, text);
const NO_DATA = "No data yet.";

function silhouette(kind) {
  const rows = kind === "stat" ? 1 : kind === "activity" || kind === "table" ? 4 : 3;
  const list = [];
  for (let i = 0; i < rows; i++) list.push(h("div", { class: "sk-row" }));
  return h("div", { class: `skeleton dash-skeleton dash-skeleton-${kind}`, "aria-busy": "true", "aria-label": "Loading" }, list);
}

// Draws at the first width, then again at the element's own width whenever it
// changes visibly; bursts of changes are handled once, in the next frame.
function drawAtWidth(host, firstWidth, draw) {
  let drawn = firstWidth;
  draw(firstWidth);
  watchResize(host, host, () => {
    const w = host.clientWidth;
    if (w > 0 && Math.abs(w - drawn) >= REDRAW_STEP) {
      drawn = w;
      draw(w);
    }
  });
}

// Calls `onResize` in the frame after `source` changes size, once for a
// burst of changes, until `host` has left the page.
function watchResize(source, host, onResize) {
  if (typeof ResizeObserver !== "function") return;
  let frame = 0;
  const watcher = new ResizeObserver(() => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (!host.isConnected) {
        watcher.disconnect();
        return;
      }
      onResize();
    });
  });
  watcher.observe(source);
}

// ---------------------------------------------------------------- stat

const groupChar = (() => {
  try {
    const part = new Intl.NumberFormat().formatToParts(1000000).find((p) => p.type === "group");
    return part ? part.value : ",";
  } catch {
    return ",";
  }
})();
const oneDecimal = new Intl.NumberFormat(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const whole = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const scientific = new Intl.NumberFormat(undefined, { notation: "scientific", maximumFractionDigits: 3 });

// The figure of a stat card as text ("" for no value).
export function statText(card, value, field) {
  if (!isNumberValue(value)) return "";
  const n = Number(value);
  if (card && card.agg !== "count" && field && field.type === "currency") {
    if (Math.abs(n) >= HUGE_FIGURE) return `${scientific.format(n)} ${String(field.currency || "USD").toUpperCase()}`;
    return fmtCurrency(n, field.currency || "USD");
  }
  let text;
  if (Math.abs(n) >= HUGE_FIGURE) text = scientific.format(n);
  else text = Number.isInteger(n) ? whole.format(n) : oneDecimal.format(n);
  if (field && field.type === "number" && field.unit) text += field.unit === "%" ? "%" : ` ${field.unit}`;
  return text;
}

function statTile(card, data, design) {
  const field = fieldOf(design, card.documentType, card.field);
  const text = data ? statText(card, data.value, field) : "";
  if (!text) return h("div", { class: "dash-stat" }, h("span", { class: "dash-stat-value dash-stat-none", "aria-label": "No value" }, "—"));
  const length = Array.from(text).length;
  const step = length >= 19 ? " dash-stat-l2" : length >= 15 ? " dash-stat-l1" : "";
  // A soft break after every group separator: a wrapped figure never ends its
  // first line inside a group.
  const parts = [];
  for (const piece of text.split(groupChar)) {
    if (parts.length) parts.push(groupChar, h("wbr"));
    parts.push(piece);
  }
  const figure = h("span", { class: `dash-stat-value${step}`, dataset: { chars: String(length) } }, parts);
  if (Math.abs(Number(data.value)) >= HUGE_FIGURE) figure.title = String(data.value);
  return h("div", { class: "dash-stat" }, figure);
}

// Where the browser lacks container units, a figure's size follows its card's
// width: the width over 0.6 times its characters, between 18 and 40 pixels.
export function refitStats(root) {
  if (typeof CSS !== "undefined" && CSS.supports && CSS.supports("width", "1cqi")) return;
  for (const el of root.querySelectorAll(".dash-stat-value[data-chars]")) {
    const body = el.closest(".dash-card-body");
    const w = body ? body.clientWidth : 0;
    if (!w) continue;
    const px = Math.max(18, Math.min(40, w / (0.6 * Number(el.dataset.chars || 1))));
    el.style.fontSize = `${px}px`;
  }
}

// ---------------------------------------------------------------- charts

const seriesOf = (data) => (data && Array.isArray(data.series) ? data.series.filter((p) => p && typeof p === "object") : []);

function barBody(card, data, design, size) {
  const points = seriesOf(data);
  if (!points.length) return note(NO_DATA);
  const colors = seriesColors(points, fieldOf(design, card.documentType, card.field));
  const host = h("div", { class: "dash-chart-host" });
  drawAtWidth(host, FIRST_WIDTH.bar[size] || FIRST_WIDTH.bar.medium, (w) => host.replaceChildren(barChart(points, w, colors)));
  return host;
}

function pieBody(card, data, design) {
  const points = seriesOf(data);
  const colors = seriesColors(points, fieldOf(design, card.documentType, card.field));
  return donutChart(points, colors) || note(NO_DATA);
}

function lineBody(card, data, design, size) {
  const points = seriesOf(data);
  if (!points.length) return note(NO_DATA);
  const host = h("div", { class: "dash-chart-host" });
  drawAtWidth(host, FIRST_WIDTH.line[size] || FIRST_WIDTH.line.medium, (w) => host.replaceChildren(lineChart(points, w)));
  return host;
}

// ---------------------------------------------------------------- table

// The fields a table card may show beside a row's title.
function tableColumns(answerView, design) {
  const type = (answerView && answerView.documentType) || "";
  const form = formFor(design, type);
  const fields = (form && Array.isArray(form.fields)) ? form.fields : [];
  const byName = new Map(fields.filter((f) => f && f.name).map((f) => [f.name, f]));
  const app = applicationOf(design);
  const types = Array.isArray(app.documentTypes) ? app.documentTypes : [];
  const def = types.find((t) => t && t.name === type);
  const skip = new Set(["title", (def && def.titleField) || "title"]);
  const declared = answerView && Array.isArray(answerView.columns) && answerView.columns.length
    ? answerView.columns.map((c) => ({ name: c && c.field, label: c && c.label }))
    : fields.filter((f) => AUTO_COLUMN.has(f.type)).map((f) => ({ name: f.name }));
  return declared
    .filter((c) => typeof c.name === "string" && !skip.has(c.name) && byName.has(c.name))
    .map((c) => ({ field: byName.get(c.name), label: String(c.label || "").trim() || fieldLabel(byName.get(c.name)) }));
}

function tableRow(app, row, columns, interactive) {
  const values = [];
  for (const c of columns) {
    if (values.length === 2) break;
    const v = row.fields ? row.fields[c.field.name] : undefined;
    if (isEmptyValue(v)) continue;
    const shown = compactValue(c.field, v, null, {
      app, clickable: false, label: row.labels ? row.labels[c.field.name] : undefined,
    });
    values.push(h("span", { class: "dash-row-value" },
      c.field.type === "number" || c.field.type === "currency" ? h("span", { class: "dash-row-label" }, c.label) : null, shown));
  }
  const title = String(row.title ?? "").trim() || "Untitled";
  const inner = [h("span", { class: "dash-row-title" }, title), h("span", { class: "dash-row-values" }, values)];
  if (!interactive || !app || !row.uuid) return h("div", { class: "dash-row" }, inner);
  return h("a", { class: "dash-row", href: routes.doc(app, row.uuid) }, inner);
}

function tableBody(card, data, design, opts) {
  const view = card.view || (data && data.view) || "";
  if (!view) return note(NO_DATA);
  const label = viewLabel(design, view);
  const body = h("div", { class: "dash-table" }, silhouette("table"));
  const footer = (count) => {
    const text = count > DASH_TABLE_ROWS ? `Open ${label} · all ${count}` : `Open ${label}`;
    return opts.interactive && opts.app
      ? h("a", { class: "dash-footer", href: routes.view(opts.app, view) }, text)
      : h("div", { class: "dash-footer" }, text);
  };
  if (!opts.app) {
    body.replaceChildren(note("Nothing here yet."), footer(0));
    return body;
  }
  api.getView(opts.app, view, { limit: DASH_TABLE_ROWS + 1 }).then((answer) => {
    const rows = Array.isArray(answer && answer.groups)
      ? answer.groups.flatMap((g) => (g && Array.isArray(g.docs) ? g.docs : []))
      : Array.isArray(answer && answer.rows) ? answer.rows : [];
    if (!rows.length) {
      body.replaceChildren(note("Nothing here yet."), footer(0));
      return;
    }
    const columns = tableColumns(answer.view, design);
    const total = rows.length > DASH_TABLE_ROWS && Number.isFinite(answer.total) ? answer.total : rows.length;
    body.replaceChildren(
      h("div", { class: "dash-rows" }, rows.slice(0, DASH_TABLE_ROWS).map((r) => tableRow(opts.app, r, columns, opts.interactive))),
      footer(total));
  }, () => {
    body.replaceChildren(h("p", { class: "dash-note dash-error", role: "alert" }, `Couldn’t load ${label}.`), footer(0));
  });
  return body;
}

// ---------------------------------------------------------------- activity

// Who made a change, as a feed line names them.
export function actorName(item) {
  const name = String((item && item.whoName) ?? "").trim();
  if (name) return name;
  const who = String((item && item.who) ?? "").replace(/^user:/, "").slice(0, 8);
  return who || "Someone";
}

function activityBody(data, design, opts) {
  const items = data && Array.isArray(data.items) ? data.items.filter((x) => x && typeof x === "object") : [];
  if (!items.length) return note("No activity yet.");
  const app = applicationOf(design);
  const lines = items.map((it) => {
    const typeLabel = String(it.typeLabel || docTypeLabel(app, it.type)).toLowerCase();
    const when = fmtRel(it.updatedAt || it.createdAt);
    const parts = [
      icon(isIconName(it.icon) ? it.icon : "note", 16),
      h("span", { class: "dash-feed-text" },
        h("span", { class: "dash-feed-who" }, actorName(it)), ` ${it.verb === "added" ? "added" : "updated"} ${typeLabel} `,
        h("span", { class: "dash-feed-title" }, String(it.title ?? "").trim() || "Untitled")),
      when ? h("time", { class: "dash-feed-when" }, when) : null,
    ];
    return h("li", null, opts.interactive && opts.app && it.uuid
      ? h("a", { class: "dash-feed-line", href: routes.doc(opts.app, it.uuid) }, parts)
      : h("div", { class: "dash-feed-line" }, parts));
  });
  return h("ul", { class: "dash-feed" }, lines);
}

// ---------------------------------------------------------------- card

let titleIds = 0;
const WAITS_FOR_DATA = new Set(["stat", "bar", "pie", "line", "activity"]);

// One card as an element. `card` is the dashboard's card definition, `data`
// its entry of the dashboard data (undefined while the designer has not yet
// computed a new card: drawn as loading). Options: `app` (the app's UUID, for
// links and table rows), `design` (the design bundle, for labels, fields and
// colours), `size` (the caller's size, used when the kind allows it) and
// `interactive` (false for the designer's canvas: no links, marked inert).
export function renderCard(card, data, opts = {}) {
  const def = card && typeof card === "object" ? card : {};
  const { app = "", design = null, size = "", interactive = true } = opts;
  const kind = WIDGET_TYPES.includes(def.type) ? def.type
    : data && WIDGET_TYPES.includes(data.type) ? data.type : String(def.type || "");
  const allowed = WIDGET_SIZES[kind] || [];
  const shownSize = allowed.includes(size) ? size : widgetSize({ ...def, type: kind });
  const title = String(def.title ?? "").trim() || defaultTitle({ ...def, type: kind }, design);
  const mark = (el) => {
    if (!interactive) el.inert = true;
    el.dataset.kind = kind;
    if (def.id) el.dataset.card = String(def.id);
    return el;
  };
  if (kind === "heading") return mark(h("h2", { class: "dash-heading dash-size-large" }, title));

  const titleId = `dash-title-${++titleIds}`;
  const ctx = { app, interactive };
  let body;
  if ((data === undefined || data === null) && WAITS_FOR_DATA.has(kind)) body = silhouette(kind);
  else if (kind === "stat") body = statTile(def, data, design);
  else if (kind === "bar") body = barBody(def, data, design, shownSize);
  else if (kind === "pie") body = pieBody(def, data, design);
  else if (kind === "line") body = lineBody(def, data, design, shownSize);
  else if (kind === "table") body = tableBody(def, data, design, ctx);
  else if (kind === "activity") body = activityBody(data, design, ctx);
  else body = note(NO_DATA);
  return mark(h("section", { class: `dash-card dash-kind-${kind || "unknown"} dash-size-${shownSize}`, "aria-labelledby": titleId },
    h("h3", { class: "dash-card-title", id: titleId, title }, title),
    h("div", { class: "dash-card-body" }, body)));
}

// The same card with the argument order the designer uses.
export function renderWidgetCard(app, card, data, design, options = {}) {
  return renderCard(card, data, { app, design, size: options.size, interactive: options.interactive !== false });
}

// ---------------------------------------------------------------- grid

// Columns of the grid for a host of `px` pixels.
export function columnsForWidth(px) {
  const w = Number(px) || 0;
  return w >= 720 ? "4" : w >= 440 ? "2" : "1";
}

// The grid cards are placed in. Its columns follow the host's own width
// through container queries; `columnsFrom` (an element whose width decides
// instead, as the designer's canvas) or a browser without container queries
// sets them from a resize watcher.
export function createDashGrid(options = {}) {
  const grid = h("div", { class: "dash-grid" });
  const host = h("div", { class: "dash-host" }, grid);
  const hasQueries = typeof CSS !== "undefined" && CSS.supports && CSS.supports("container-type", "inline-size");
  const source = options.columnsFrom || (hasQueries ? null : host);
  if (!source || typeof ResizeObserver !== "function") return { host, grid };
  host.classList.add("dash-host-set");
  host.dataset.cols = columnsForWidth(source.clientWidth || 0);
  watchResize(source, host, () => {
    host.dataset.cols = columnsForWidth(source.clientWidth);
    refitStats(host);
  });
  return { host, grid };
}

// Fills a grid with cards at the sizes the layout gives them.
export function fillDashGrid(grid, cards, dataById, opts = {}) {
  const sizes = layoutSizes(cards);
  grid.replaceChildren(...cards.map((card, i) => {
    const data = dataById.has(card && card.id) ? dataById.get(card.id) : {};
    return renderCard(card, data, { ...opts, size: sizes[i] });
  }));
}
