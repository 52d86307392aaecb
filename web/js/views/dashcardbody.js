// The body of a card on the dashboard editor's canvas: its title and what
// its numbers say, drawn plainly and not interactive. The element that holds
// the title carries data-card-title, so a new title is written in place
// without drawing the numbers again.
import { fmtNumber, h } from "../ui.js";

const SHOWN_POINTS = 6;

export function drawCardBody(app, card, data, design, size) {
  void app;
  void design;
  if (card.type === "heading") {
    return h("div", { class: "dde-body dash-heading", "data-size": size }, h("h2", { class: "dash-heading-t", "data-card-title": "" }, card.title));
  }
  const title = h("h3", { class: "dash-widget-h", "data-card-title": "" }, card.title);
  return h("div", { class: "dde-body dash-widget", "data-size": size }, title, figure(card, data));
}

function figure(card, data) {
  if (card.type === "table") return h("p", { class: "dde-quiet" }, card.view ? "The first rows of the view show here." : "Choose a view to list.");
  if (!data) return h("div", { class: "dde-loading", "aria-hidden": "true" }, h("span"), h("span"), h("span"));
  if (card.type === "stat") return h("p", { class: "dde-figure" }, fmtNumber(typeof data.value === "number" ? data.value : 0));
  if (card.type === "activity") {
    const items = Array.isArray(data.items) ? data.items : [];
    if (!items.length) return h("p", { class: "dde-quiet" }, "No changes yet.");
    return h("ul", { class: "dde-points" }, items.slice(0, SHOWN_POINTS).map((it) => h("li", null, h("span", null, String(it.title || "Untitled")))));
  }
  const series = Array.isArray(data.series) ? data.series : [];
  if (!series.length) return h("p", { class: "dde-quiet" }, "No records to count yet.");
  const top = Math.max(1, ...series.map((p) => Number(p.value) || 0));
  return h("ul", { class: "dde-points" }, series.slice(-SHOWN_POINTS).map((p) => h("li", null,
    h("span", { class: "dde-point-label" }, String(p.label ?? "")),
    h("span", { class: "dde-point-bar", style: { width: `${Math.round(((Number(p.value) || 0) / top) * 100)}%` } }),
    h("span", { class: "dde-point-value" }, fmtNumber(Number(p.value) || 0)))));
}
