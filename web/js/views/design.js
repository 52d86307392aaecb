// The app's Design page: the master list of its collections, views,
// dashboards and workflows, with the dialogs that create, configure and
// delete them. Every change is one design change; after each the page drops
// the app's cached data and draws itself again from a fresh design.
import * as api from "../api.js";
import { claimOf, changedNotice, commitDesignChange, loadDesignFor } from "../designsave.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  clear, confirmModal, h, humanizeName, icon, isIconName, labelize, menuItem, menuSeparator,
  openModal, openPopover, plural, pluralize, readableDesignError, slugifyType, toast, viewIcon,
} from "../ui.js";
import { collectionIcon, openCollectionSettings } from "./collectionsettings.js";
import { docTypeLabelFrom, firstAddressField, firstDateField } from "./fields.js";
import { buildShell, topbarMain } from "./shell.js";
import { readableRunError } from "./workfloweditor.js";

export { renamedNavigation } from "./collectionsettings.js";

const RECORD_TRIGGERS = new Set(["document_created", "document_updated", "document_deleted"]);
export const DISPLAY_MODES = [
  ["table", "Table"], ["cards", "Cards"], ["board", "Board"], ["calendar", "Calendar"], ["timeline", "Timeline"], ["map", "Map"],
];

// ---------------------------------------------------------------- reading the design

// The design as the page reads it.
export function readDesign(d) {
  const appDoc = (d && d.application) || null;
  const app = appDoc ? appDoc.payload || {} : null;
  const types = (app && Array.isArray(app.documentTypes) ? app.documentTypes : []).filter((t) => t && t.name);
  const nav = (app && Array.isArray(app.navigation) ? app.navigation : []).filter(Boolean);
  const forms = ((d && d.forms) || []).filter((f) => f && f.payload);
  const formOf = (type) => {
    const f = forms.find((x) => x.payload.documentType === type);
    return f ? f.payload : null;
  };
  const fieldsOf = (type) => ((formOf(type) || {}).fields || []).filter((f) => f && f.name);
  return {
    appDoc, app, types, nav, forms, formOf, fieldsOf,
    views: ((d && d.views) || []).filter((v) => v && v.payload),
    dashboards: ((d && d.dashboards) || []).filter((x) => x && x.payload),
    workflows: ((d && d.workflows) || []).filter((w) => w && w.payload),
    typeLabel: (type) => docTypeLabelFrom(types, type),
  };
}

// The label of the first navigation entry showing the item, trimmed; "" when none.
export function navLabel(nav, key, name) {
  for (const e of nav || []) {
    if (e && e[key] === name && String(e.label ?? "").trim()) return String(e.label).trim();
  }
  return "";
}

// The app's description as the prompt quotes it.
export function quoteDescription(text) {
  const s = String(text ?? "").trim();
  if (s.length <= 90) return `“${s}”`;
  let cut = s.slice(0, 90);
  const blank = cut.lastIndexOf(" ");
  if (blank >= 40) cut = cut.slice(0, blank);
  return `“${cut.trim()}…”`;
}

const fieldName = (f) => (f && (f.label || labelize(f.name))) || "";

// The "titled by" words of a collection row.
function titledBy(type, fields) {
  const tf = type.titleField;
  const f = tf ? fields.find((x) => x.name === tf) : null;
  let words = f ? fieldName(f) : tf ? labelize(tf) : "Title";
  const suffix = type.titleSuffixField ? fields.find((x) => x.name === type.titleSuffixField) : null;
  if (suffix) words += ` + ${fieldName(suffix)}`;
  return words;
}

// ---------------------------------------------------------------- the page

export async function renderDesign(root, app) {
  // A screen the person has already left draws nothing, not even its top bar.
  const gen = root._renderGen;
  const frame = await buildShell(app, "design");
  if (!frame || gen !== root._renderGen) return;
  topbarMain(frame, app, { title: "Design" });
  const d = await loadDesignFor(root, frame, app);
  if (!d) return;
  drawDesign(root, frame, app, d);
}

function drawDesign(root, frame, app, d) {
  const r = readDesign(d);
  const detail = frame.detail || {};
  const appName = (detail.manifest && detail.manifest.name) || (r.app && r.app.name) || "";
  const description = String((r.app && r.app.description) || (detail.manifest && detail.manifest.description) || "").trim();
  const redraw = () => root._rerender();
  const ctx = { root, frame, app, d, r, appName, description, redraw };
  const page = h("div", { class: "dp" });
  const prompt = emptyPrompt(ctx);
  if (prompt) page.appendChild(prompt);
  page.append(collectionsSection(ctx), viewsSection(ctx), dashboardsSection(ctx), workflowsSection(ctx));
  clear(frame.content).appendChild(page);
}

function emptyPrompt(ctx) {
  const { r, appName, description, frame } = ctx;
  const fieldsCase = r.forms.length > 0 && r.forms.every((f) => ((f.payload.fields || []).length) <= 1);
  if (r.types.length > 0 && !fieldsCase) return null;
  const who = appName || "your app";
  const text = fieldsCase
    ? ["Right now each record can only hold a title, so there is nowhere to put the real details. "]
    : ["A collection is a kind of record — like Customers, Projects, or Tickets. ", "Create one to start, then add fields and views. "];
  if (description) {
    text.push("You told us this app is ", quoteDescription(description), " — the assistant can build that now.");
  }
  // Where the assistant is reached depends on the window's width; both
  // sentences are drawn and the stylesheet shows the one that fits.
  const hint = description ? null : [
    h("span", { class: "dp-wide-only" }, "Or describe what you want to the assistant (bottom-right) and it will set it up."),
    h("span", { class: "dp-narrow-only" }, "Or open Assistant and describe what you want — it will set it up."),
  ];
  const shell = frame.root;
  const buttons = h("div", { class: "dp-prompt-actions" });
  if (description) {
    buttons.appendChild(h("button", {
      class: "btn btn-primary", type: "button",
      onclick: () => {
        if (typeof shell._assistantBrief === "function") shell._assistantBrief(description, {});
        else if (typeof shell._assistantOpen === "function") shell._assistantOpen();
      },
    }, icon("spark", 16), "Build it from your description"));
  }
  buttons.appendChild(h("button", {
    class: `btn${description ? "" : " btn-primary"}`, type: "button", onclick: () => openNewCollection(ctx),
  }, icon("plus", 16), fieldsCase ? "Add another collection" : "Create your first collection"));
  return h("div", { class: "dp-prompt-slot" },
    h("section", { class: "dp-card empty-app-prompt" },
      h("h2", { class: "dp-prompt-title" }, fieldsCase ? "Your collections have no fields yet" : `Let’s build ${who}`),
      h("p", { class: "dp-prompt-text" }, text.join(""), hint), buttons),
    h("section", { class: "dp-card empty-app-building", hidden: true },
      h("h2", { class: "dp-prompt-title" }, `Building ${who}…`),
      h("p", { class: "dp-prompt-text" }, "The assistant is working out what to keep track of. This takes about 30 seconds. When it is ready, the plan shows on the right. Nothing changes until you press Apply.")));
}

function section(title, newLabel, onNew, help, rows, empty, extra) {
  const id = `dp-${title.toLowerCase()}`;
  const newBtn = h("button", { class: "btn btn-sm", type: "button", onclick: onNew }, icon("plus", 14), newLabel);
  return h("section", { class: "dp-card dp-section", "aria-labelledby": id },
    h("div", { class: "dp-head" }, h("h2", { id, class: "dp-title" }, title), newBtn),
    h("p", { class: "dp-help" }, help),
    rows.length ? h("ul", { class: "dp-rows" }, rows) : h("p", { class: "dp-empty" }, empty),
    extra || null);
}

function row(glyph, title, line, actions, marker) {
  return h("li", { class: "dp-row" },
    h("span", { class: "dp-row-icon" }, glyph),
    h("div", { class: "dp-row-text" },
      h("div", { class: "dp-row-title" }, h("span", { class: "dp-row-name" }, title), marker || null),
      line ? h("div", { class: "dp-row-line" }, line) : null),
    h("div", { class: "dp-row-actions" }, actions));
}

function moreMenu(label, items) {
  const btn = h("button", {
    class: "icon-btn", type: "button", title: "More options", "aria-label": `More options for ${label}`,
    "aria-haspopup": "menu", "aria-expanded": "false",
  }, icon("dots", 18));
  btn.addEventListener("click", () => openPopover(btn, (close) => items.map((it) => {
    if (it === "sep") return menuSeparator();
    return menuItem(it.label, it.icon || null, () => {
      close();
      it.run();
    }, Boolean(it.danger));
  }), { align: "right", width: 220 }));
  return btn;
}

// Sends one change of a row action; failures become error toasts.
async function rowChange(ctx, button, summary, operations, options, notice) {
  if (button) button.disabled = true;
  try {
    const answer = await commitDesignChange(ctx.app, summary, operations, options);
    if (!answer) {
      if (button) button.disabled = false;
      return;
    }
    changedNotice(ctx.app, answer, notice);
    ctx.redraw();
  } catch (err) {
    if (button) button.disabled = false;
    toast(readableDesignError(err.detail || err.message), "error");
  }
}

// ---------------------------------------------------------------- collections

function collectionsSection(ctx) {
  const { r, app } = ctx;
  const rows = r.types.map((type) => {
    const fields = r.fieldsOf(type.name);
    const label = type.label || labelize(type.name);
    const firstView = r.views.find((v) => v.payload.documentType === type.name && v.payload.name);
    const menu = [
      firstView ? { label: "Open as a table", icon: "table", run: () => navigate(routes.view(app, firstView.payload.name)) } : null,
      { label: "Collection settings…", icon: "gear", run: () => openCollectionSettings(app, ctx.d, type.name, ctx.redraw) },
      "sep",
      { label: "Delete collection", icon: "trash", danger: true, run: () => deleteCollection(ctx, type) },
    ].filter(Boolean);
    return row(icon(collectionIcon(type), 18), label,
      `${plural(fields.length, "field")} · titled by ${titledBy(type, fields)}`,
      [h("a", { class: "btn btn-sm", href: routes.formEditor(app, type.name) }, "Edit fields"), moreMenu(label, menu)]);
  });
  return section("Collections", "New collection", () => openNewCollection(ctx),
    "Each collection is a kind of record. Its fields are the form people fill in — edit them here.",
    rows, "No collections yet.");
}

function deleteCollectionText(r, type) {
  const name = type.name;
  const parts = ["The collection is removed from this app’s design."];
  const views = r.views.filter((v) => v.payload.documentType === name);
  if (views.length) parts.push(` Its ${plural(views.length, "view")} will also be removed.`);
  const trig = (w) => (w.payload.trigger && typeof w.payload.trigger === "object" ? w.payload.trigger : {});
  const quoted = (w) => `“${w.payload.name || "Untitled"}”`;
  const triggered = r.workflows.filter((w) => trig(w).documentType === name);
  if (triggered.length) {
    const n = triggered.length;
    parts.push(` ${n === 1 ? "The workflow" : `These ${n} workflows`} that ${n === 1 ? "runs" : "run"} on it will also be deleted: ${triggered.map(quoted).join(", ")}.`);
  }
  const links = [];
  for (const f of r.forms) {
    const owner = f.payload.documentType;
    if (owner === name) continue;
    for (const fld of f.payload.fields || []) {
      if (!fld || fld.type !== "reference") continue;
      const ref = fld.reference || {};
      const targets = Array.isArray(ref.targetTypes) && ref.targetTypes.length ? ref.targetTypes : [ref.targetType];
      if (targets.includes(name)) links.push(`“${fieldName(fld)}” on ${r.typeLabel(owner)}`);
    }
  }
  if (links.length) {
    parts.push(` ${plural(links.length, "link field")} ${links.length === 1 ? "points" : "point"} here (${links.join(", ")}) and will be left pointing at a collection that no longer exists.`);
  }
  const readers = r.workflows.filter((w) => trig(w).documentType !== name
    && (Array.isArray(w.payload.steps) ? w.payload.steps : []).some((s) => s && s.params && s.params.type === name));
  if (readers.length) {
    const n = readers.length;
    const named = readers.map((w) => `${quoted(w)} (${plural((w.payload.steps || []).length, "step")})`);
    parts.push(` ${plural(n, "workflow")} ${n === 1 ? "has a step" : "have steps"} reading this collection (${named.join(", ")}); ${n === 1 ? "it" : "they"} will keep running and find nothing.`);
  }
  parts.push(" Existing records in this collection stay in the database but will no longer appear in views.");
  return parts.join("");
}

async function deleteCollection(ctx, type) {
  const label = type.label || type.name;
  const ok = await confirmModal(`Delete collection “${label}”?`, deleteCollectionText(ctx.r, type), {
    danger: true, confirmLabel: "Delete collection",
  });
  if (!ok) return;
  await rowChange(ctx, null, `delete document type ${label}`, [{ op: "remove_document_type", params: { name: type.name } }],
    {}, `Deleted “${label}”`);
}

function dialogField(label, control, extra) {
  return h("div", { class: "field" }, h("label", { class: "field-label" }, label), control, extra || null);
}

function enterPresses(input, button) {
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.isComposing) {
      e.preventDefault();
      button.click();
    }
  });
}

// Sends the change of a creating dialog; the error stays in the dialog.
async function dialogChange(ctx, button, error, summary, operations, options, done) {
  button.disabled = true;
  error.textContent = "";
  try {
    const answer = await commitDesignChange(ctx.app, summary, operations, options);
    if (!answer) {
      button.disabled = false;
      return;
    }
    done(answer);
  } catch (err) {
    error.textContent = readableDesignError(err.detail || err.message);
    button.disabled = false;
  }
}

export function openNewCollection(ctx) {
  const name = h("input", { class: "input", type: "text", placeholder: "e.g. Project, Invoice, Ticket" });
  const holds = h("input", { class: "input", type: "text", placeholder: "e.g. name, student ID, class, grade, date enrolled" });
  const error = h("p", { class: "field-error", role: "alert" });
  const create = h("button", { class: "btn btn-primary", type: "button" }, "Create collection");
  const body = h("div", { class: "form-stack" },
    h("p", { class: "modal-text" }, "A collection is a kind of record. Say what one holds and the assistant will build the fields; leave it blank and you get a Title field to build on by hand."),
    dialogField("Name (singular)", name), dialogField("What does each one hold?", holds), error);
  const close = openModal("New collection", body, [create], 480);
  enterPresses(name, create);
  create.addEventListener("click", () => {
    const label = name.value.trim();
    const slug = slugifyType(label);
    if (!slug) {
      error.textContent = "A name is required.";
      name.focus();
      return;
    }
    const shell = ctx.frame.root;
    const what = holds.value.trim();
    if (what && typeof shell._assistantBrief === "function") {
      let message = `Add a collection called ${label}. Each ${label} holds: ${what}.`;
      if (ctx.description) message += ` For context, this app is for: ${ctx.description}`;
      close();
      shell._assistantBrief(message, {});
      return;
    }
    dialogChange(ctx, create, error, `create document type ${label}`, [
      { op: "add_document_type", params: { documentType: { name: slug, label, titleField: "title" } } },
      { op: "add_field", params: { documentType: slug, field: { name: "title", label: "Title", type: "text", required: true } } },
      { op: "add_view", params: { view: { name: `All ${pluralize(label)}`, documentType: slug, displayMode: "table" } } },
    ], {}, (answer) => {
      close();
      changedNotice(ctx.app, answer, `“${label}” created`);
      navigate(routes.formEditor(ctx.app, slug));
    });
  });
}

// ---------------------------------------------------------------- views

// A view is named as the sidebar names it: its navigation label, else its
// name made readable the way the program makes it (humanizeName).
function viewTitle(r, v) {
  const p = v.payload;
  return navLabel(r.nav, "view", p.name) || (p.name ? humanizeName(p.name) : "") || v.title || "Untitled view";
}

function viewsSection(ctx) {
  const { r, app } = ctx;
  const rows = r.views.map((v) => {
    const p = v.payload;
    const shownLabel = navLabel(r.nav, "view", p.name);
    const title = viewTitle(r, v);
    let line = `${r.typeLabel(p.documentType)} · shown as ${p.displayMode || "table"}`;
    if (p.groupBy && p.groupBy.field) {
      const f = r.fieldsOf(p.documentType).find((x) => x.name === p.groupBy.field);
      line += ` · grouped by ${f ? fieldName(f) : labelize(p.groupBy.field)}`;
    }
    if (p.name && (shownLabel || humanizeName(p.name) !== p.name)) line += ` · named “${p.name}”`;
    const actions = p.name ? [
      h("a", { class: "btn btn-sm", href: routes.viewEditor(app, p.name) }, "Configure"),
      moreMenu(title, [{ label: "Delete view", icon: "trash", danger: true, run: () => deleteItem(ctx, "view", p.name, `view “${p.name}”`) }]),
    ] : [];
    return row(icon(viewIcon(p.icon, p.documentType, p.displayMode), 18), title, line, actions);
  });
  const extra = rows.length ? h("div", { class: "dp-foot" },
    h("p", null, "Order the views in the sidebar and rename their labels."),
    h("a", { class: "btn btn-sm", href: routes.navEditor(app) }, icon("menu", 14), "Edit navigation")) : null;
  return section("Views", "New view", () => openNewView(ctx),
    "A view is a way of looking at one collection: a table, board, calendar, timeline, cards, or a map.",
    rows, "No views yet.", extra);
}

const DELETE_NOTES = {
  view: "The view is removed from the sidebar. Its records are not deleted.",
  dashboard: "The dashboard and its cards are removed. Your records are not affected.",
  workflow: "The automation stops running. Records it already changed are not affected.",
};

async function deleteItem(ctx, kind, name, label) {
  const ok = await confirmModal(`Delete ${label}?`, DELETE_NOTES[kind], { danger: true, confirmLabel: "Delete" });
  if (!ok) return;
  const operations = [{ op: `remove_${kind}`, params: { name } }];
  let options = {};
  const { r } = ctx;
  if (kind === "dashboard" && r.app && r.app.name && r.nav.some((e) => e.dashboard === name)) {
    const application = { ...r.app, navigation: r.app.navigation.filter((e) => !(e && e.dashboard === name)) };
    operations.push({ op: "update_application", params: { application } });
    options = { baseRevisions: claimOf(r.appDoc), subject: "this app’s navigation" };
  }
  await rowChange(ctx, null, `delete ${label}`, operations, options, `Deleted ${label}`);
}

// The live note of the New view dialog.
export function newViewNote(r, type, mode) {
  const fields = r.fieldsOf(type);
  const label = r.typeLabel(type);
  if (mode === "calendar" || mode === "timeline") {
    const f = firstDateField(fields);
    if (!f) return `${label} has no date field yet, so every record would sit under “No date”. Add one in Edit fields first.`;
    const words = fieldName(f);
    return `${mode === "calendar" ? "Calendar places each record on" : "Timeline orders records along"} its “${words}”${/\bdate$/i.test(words) ? "" : " date"}.`;
  }
  if (mode === "map") {
    const f = firstAddressField(fields);
    if (!f) return `${label} has no address field yet, so nothing could be placed on a map. Add one in Edit fields first.`;
    const words = fieldName(f);
    return `Map places each record by its “${words}”${/address$/i.test(words) ? "" : " address"}.`;
  }
  if (mode === "board") return "A board splits records into columns by one field — you choose which one next.";
  return "";
}

export function openNewView(ctx) {
  const { r } = ctx;
  if (!r.types.length) {
    const ok = h("button", { class: "btn btn-primary", type: "button" }, "OK");
    const close = openModal("New view", h("p", { class: "modal-text" }, "Create a collection first, then add views for it."), [ok], 420);
    ok.addEventListener("click", () => close());
    return;
  }
  const name = h("input", { class: "input", type: "text", placeholder: "e.g. Open Tickets" });
  const type = h("select", { class: "input" }, r.types.map((t) => h("option", { value: t.name }, t.label || labelize(t.name))));
  const mode = h("select", { class: "input" }, DISPLAY_MODES.map(([v, t]) => h("option", { value: v }, t)));
  const note = h("p", { class: "field-hint", "aria-live": "polite" });
  const error = h("p", { class: "field-error", role: "alert" });
  const create = h("button", { class: "btn btn-primary", type: "button" }, "Create view");
  const update = () => { note.textContent = newViewNote(r, type.value, mode.value); };
  type.addEventListener("change", update);
  mode.addEventListener("change", update);
  update();
  const body = h("div", { class: "form-stack" },
    dialogField("Name", name), dialogField("Collection", type), dialogField("Show as", mode, note), error);
  const close = openModal("New view", body, [create], 480);
  enterPresses(name, create);
  create.addEventListener("click", () => {
    const viewName = name.value.trim();
    if (!viewName) {
      error.textContent = "A name is required.";
      name.focus();
      return;
    }
    const view = { name: viewName, documentType: type.value, displayMode: mode.value };
    const date = firstDateField(r.fieldsOf(type.value));
    if ((mode.value === "calendar" || mode.value === "timeline") && date) {
      view.columns = [{ field: date.name, label: fieldName(date) }];
      view.sort = [{ field: date.name }];
    }
    dialogChange(ctx, create, error, `create view ${viewName}`, [{ op: "add_view", params: { view } }], {}, (answer) => {
      close();
      changedNotice(ctx.app, answer, `“${viewName}” created`);
      navigate(routes.viewEditor(ctx.app, viewName));
    });
  });
}

// ---------------------------------------------------------------- dashboards

function dashboardsSection(ctx) {
  const { r, app } = ctx;
  const rows = r.dashboards.map((x) => {
    const p = x.payload;
    // As the sidebar names it: its navigation label, else its own label,
    // else its name made readable.
    const own = typeof p.label === "string" ? p.label.trim() : "";
    const shown = navLabel(r.nav, "dashboard", p.name) || own || humanizeName(p.name || "") || x.title || "Untitled dashboard";
    const cards = Array.isArray(p.widgets) ? p.widgets.length : 0;
    const actions = p.name ? [
      h("a", { class: "btn btn-sm", href: routes.dashboard(app, p.name) }, "Open"),
      h("a", { class: "btn btn-sm", href: routes.dashboardEditor(app, p.name) }, "Configure"),
      moreMenu(shown, [{ label: "Delete dashboard", icon: "trash", danger: true, run: () => deleteItem(ctx, "dashboard", p.name, `dashboard “${shown}”`) }]),
    ] : [];
    return row(icon(isIconName(p.icon) ? p.icon : "chart", 18), shown, plural(cards, "card"), actions);
  });
  return section("Dashboards", "New dashboard", () => openNewDashboard(ctx),
    "A dashboard is a page of charts and counters over your records.", rows, "No dashboards yet.");
}

export function openNewDashboard(ctx) {
  const { r } = ctx;
  const name = h("input", { class: "input", type: "text", placeholder: "e.g. Overview" });
  const error = h("p", { class: "field-error", role: "alert" });
  const create = h("button", { class: "btn btn-primary", type: "button" }, "Create dashboard");
  const close = openModal("New dashboard", h("div", { class: "form-stack" }, dialogField("Name", name), error), [create], 420);
  enterPresses(name, create);
  create.addEventListener("click", () => {
    const dash = name.value.trim();
    if (!dash) {
      error.textContent = "A name is required.";
      name.focus();
      return;
    }
    const operations = [{ op: "add_dashboard", params: { dashboard: { name: dash, widgets: [] } } }];
    let options = {};
    if (r.app && r.app.name) {
      const application = { ...r.app, navigation: [...r.nav, { dashboard: dash }] };
      operations.push({ op: "update_application", params: { application } });
      options = { baseRevisions: claimOf(r.appDoc), subject: "this app’s navigation" };
    }
    dialogChange(ctx, create, error, `create dashboard ${dash}`, operations, options, (answer) => {
      close();
      changedNotice(ctx.app, answer, `“${dash}” created`);
      navigate(routes.dashboardEditor(ctx.app, dash));
    });
  });
}

// ---------------------------------------------------------------- workflows

function workflowsSection(ctx) {
  const { r, app } = ctx;
  const rows = r.workflows.map((w) => {
    const p = w.payload;
    const on = p.enabled !== false;
    const trigger = p.trigger && typeof p.trigger === "object" ? p.trigger : {};
    const kind = trigger.kind || "manual";
    const steps = Array.isArray(p.steps) ? p.steps.length : 0;
    const line = p.prompt ? String(p.prompt) : `${kind.replace(/_/g, " ")} · ${plural(steps, "step")}`;
    const actions = [];
    if (on && w.docUuid && !RECORD_TRIGGERS.has(kind)) {
      const run = h("button", { class: "btn btn-sm", type: "button" }, "Run now");
      run.addEventListener("click", async () => {
        run.disabled = true;
        try {
          await api.runWorkflow(app, w.docUuid);
          await state.drainNotifications(app);
          toast(`Ran “${p.name || "Untitled"}”`);
        } catch (err) {
          toast(readableRunError(err.detail || err.message).text, "error");
        } finally {
          run.disabled = false;
        }
      });
      actions.push(run);
    }
    if (p.name) {
      actions.push(h("a", { class: "btn btn-sm", href: routes.workflowEditor(app, p.name) }, "Open"));
      actions.push(moreMenu(p.name, [
        { label: on ? "Turn off" : "Turn on", icon: on ? "x" : "check", run: () => toggleWorkflow(ctx, w, !on) },
        { label: "Delete workflow", icon: "trash", danger: true, run: () => deleteItem(ctx, "workflow", p.name, `workflow “${p.name}”`) },
      ]));
    }
    const marker = on ? null : h("span", { class: "badge dp-off" }, "Off");
    return row(icon("spark", 18), p.name || w.title || "Untitled workflow", line, actions, marker);
  });
  return section("Workflows", "New workflow", () => navigate(routes.workflowNew(app)),
    "A workflow is something the app does on its own — when a record changes, on a schedule, or when you press a button. You describe it in a sentence.",
    rows, "No workflows yet — say what should happen, in one sentence, and the app sets it up.");
}

function toggleWorkflow(ctx, w, enabled) {
  const name = w.payload.name;
  rowChange(ctx, null, `${enabled ? "enable" : "disable"} workflow ${name}`,
    [{ op: "update_workflow", params: { name, workflow: { ...w.payload, enabled } } }],
    { baseRevisions: claimOf(w), subject: `“${name}”` }, `“${name}” is ${enabled ? "on" : "off"}`);
}
