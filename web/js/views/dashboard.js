// The dashboard page: one dashboard of an app as a grid of cards, its numbers
// from one call for the whole dashboard and its table cards' rows from their
// views. The cards and the grid are drawn by dashcards.js, which the designer
// shares.
import * as api from "../api.js";
import { routes } from "../router.js";
import * as state from "../state.js";
import { clear, deferSkeleton, errorState, h, humanizeName, icon } from "../ui.js";
import { createDashGrid, fillDashGrid, refitStats } from "./dashcards.js";
import { shellOrError, topbarMain } from "./shell.js";

export {
  DEFAULT_WIDGET_SIZE, WIDGET_SIZES, WIDGET_TYPES, columnsForWidth, createDashGrid, defaultTitle, layoutSizes,
  renderWidgetCard, viewLabel, widgetSize,
} from "./dashcards.js";

const DESIGN_ROLES = new Set(["designer", "manager", "owner"]);

function mayDesign(detail) {
  return !!detail && (detail.standalone === true || DESIGN_ROLES.has(detail.selfRole));
}

// The cards of the named dashboard in the design, else those of the data.
export function dashboardCards(design, name, data) {
  for (const d of (design && design.dashboards) || []) {
    const p = d && (d.payload || d);
    if (p && p.name === name && Array.isArray(p.widgets) && p.widgets.length) return p.widgets.filter((w) => w && typeof w === "object");
  }
  return data && Array.isArray(data.widgets) ? data.widgets.filter((w) => w && typeof w === "object") : [];
}

export async function renderDashboard(root, app, name) {
  const frame = await shellOrError(root, app, `dashboard:${name}`);
  if (!frame) return;
  const gen = root._renderGen;
  const detail = frame.detail || {};
  const entry = (detail.dashboards || []).find((d) => d && d.name === name);
  const title = (entry && String(entry.label || "").trim()) || humanizeName(name);
  topbarMain(frame, app, { title, docLabel: "Dashboard" });
  state.trailStart(app, title, routes.dashboard(app, name));
  const canDesign = mayDesign(detail);

  const cancel = deferSkeleton(frame.content, { stale: () => root._renderGen !== gen });
  let design;
  let data;
  try {
    [design, data] = await Promise.all([state.design(app), api.dashboardData(app, name)]);
  } catch (err) {
    cancel();
    if (root._renderGen !== gen) return;
    state.leaveGoneApp(app, err);
    if (err && err.status === 404 && String(err.detail || "").toLowerCase() === "application not found") return;
    if (err && err.status === 404) {
      clear(frame.content).appendChild(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("chart", 26)),
        h("h2", null, `There’s no dashboard named “${name}” any more`),
        h("p", null, "It may have been renamed or deleted. This app’s views and dashboards are listed in the sidebar."),
        h("a", { class: "btn btn-primary", href: routes.app(app) }, "Open this app")));
      return;
    }
    const retry = h("button", { class: "btn", type: "button", onclick: () => root._rerender && root._rerender() }, "Try again");
    clear(frame.content).appendChild(errorState("Couldn’t load this dashboard", err && err.message, retry));
    return;
  }
  cancel();
  if (root._renderGen !== gen) return;

  const cards = dashboardCards(design, name, data);
  const page = h("div", { class: "dash-page" });
  clear(frame.content).appendChild(page);
  if (!cards.length) {
    page.appendChild(h("section", { class: "empty-state" },
      h("span", { class: "empty-icon" }, icon("chart", 26)),
      h("h2", null, "No cards yet"),
      canDesign
        ? [h("p", null, "Add numbers, charts and lists to bring this dashboard to life."),
          h("a", { class: "btn btn-primary", href: routes.dashboardEditor(app, name) }, "Configure")]
        : h("p", null, "Nobody has added cards to this dashboard yet.")));
    return;
  }
  if (canDesign) {
    page.appendChild(h("div", { class: "dash-toolbar" },
      h("a", { class: "btn btn-sm", href: routes.dashboardEditor(app, name) }, icon("gear", 16), "Configure")));
  }
  const byId = new Map();
  for (const w of (data && Array.isArray(data.widgets) ? data.widgets : [])) {
    if (w && typeof w === "object" && typeof w.id === "string" && !byId.has(w.id)) byId.set(w.id, w);
  }
  const { host, grid } = createDashGrid();
  page.appendChild(host);
  fillDashGrid(grid, cards, byId, { app, design, interactive: true });
  refitStats(host);
}
