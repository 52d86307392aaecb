// Making a new app: the dialog with its routes (describe it to the assistant,
// a template, blank, or a spreadsheet file or link), what this version offers
// of them, and the usage events of the app list and the dialog.
import * as api from "../api.js";
import { IMPORT_ACCEPT, watchFileDrag } from "../filedrop.js";
import { importAnalyze, importApplyChunked } from "../importfile.js";
import { navigate, routes } from "../router.js";
import { biggestGroupElsewhere, extraTabsOfTheSameKind, mergeOffer, mergeSentence } from "../sheetplan.js";
import * as state from "../state.js";
import {
  appIcon, clear, h, icon, isNotInThisVersion, isTransient, openModal, plural, slugify, tieFieldLabels, toast,
} from "../ui.js";
import { iconColorPicker } from "./iconpicker.js";

// A message as a sentence: a capital first letter, for the program's terse
// refusals ("not available yet").
function sentence(text) {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

export function beacon(name) {
  api.shellEvent(name);
}

export const AI_NOT_HERE = "Designing an app from a description is not available in this version. Choose a template or start blank instead.";
export const SHEET_NOT_HERE = "Making an app from a spreadsheet is not available in this version. Choose a template or start blank instead.";

// What the assistant can do with no language model behind it, in one
// sentence for someone about to make their first app.
export const OFFLINE_ASSISTANT = "No language model is set up here, so the assistant works offline: it can set up an app from a list of what you keep (“an app to track customers, contacts and tasks”), and inside an app add fields and views when you ask in plain sentences.";

// Which ways of making an app this version serves: {ai, sheet}, and whether
// a language model stands behind the assistant now (model). Asked of the
// program once per page load, so a version that gains them offers them.
export function newAppOffers() {
  return Promise.all([
    state.routeReady("assistant-new-app", api.probeNewAppAssistant),
    state.routeReady("import-analyze", api.probeImport),
    state.me().then((m) => Boolean(m && m.assistant === "model"), () => false),
  ]).then(([ai, sheet, model]) => ({ ai, sheet, model }));
}

// ---------------------------------------------------------------- new app

const ROUTE_TITLES = {
  choice: "Create a new app",
  ai: "Describe with AI",
  template: "Choose a template",
  blank: "Start blank",
  sheet: "From a spreadsheet",
};

export function assistantFailure(err) {
  beacon("app_create_ai_refused");
  if (isTransient(err)) beacon("app_create_ai_refused_transient");
  else if (err && err.status === 403) beacon("app_create_ai_refused_verify");
  else beacon("app_create_ai_refused_other");
  if (isNotInThisVersion(err)) return AI_NOT_HERE;
  if (isTransient(err)) return "Couldn’t reach the assistant. Check your connection and try again.";
  return (err && err.message) || "The assistant couldn’t take that request.";
}

export function openCreateAppModal(start = "choice", seed = "") {
  const route0 = typeof start === "string" && ROUTE_TITLES[start] ? start : "choice";
  beacon("app_create_started");
  // null when the list could not be loaded: the picker then keeps saying it
  // is loading rather than claiming there are none.
  const templates = api.listTemplates().then((r) => (r && r.templates) || []).catch(() => null);
  const closeHooks = new Set();
  const title = h("span", null, "");
  const back = h("button", { class: "icon-btn modal-back", type: "button", "aria-label": "Back", onclick: () => show("choice") }, icon("chevL", 18));
  const body = h("div", { class: "create-body" });
  let closed = false;
  const close = openModal(h("span", { class: "create-title" }, back, title), body, null, 480, () => {
    closed = true;
    for (const fn of closeHooks) fn();
  });
  const ctx = { close, isClosed: () => closed, onClose: (fn) => closeHooks.add(fn), templates, show, offers: newAppOffers() };

  function show(route, text = "") {
    title.textContent = ROUTE_TITLES[route];
    back.hidden = route === "choice";
    clear(body);
    if (route !== "choice") beacon(`app_create_route_${route}`);
    const draw = { choice: drawChoice, ai: drawAI, template: drawTemplates, blank: drawBlank, sheet: drawSheet }[route];
    draw(body, ctx, text);
    tieFieldLabels(body);
  }
  show(route0, seed);
  return close;
}

function drawChoice(body, ctx) {
  const card = (route, glyph, name, text, pill) => h("button", { class: "route-card", type: "button", onclick: () => ctx.show(route) },
    h("span", { class: "route-icon" }, icon(glyph, 20)),
    h("span", { class: "route-text" },
      h("span", { class: "route-name" }, name, pill ? h("span", { class: "pill" }, pill) : null),
      h("span", { class: "route-desc" }, text)),
    icon("chevR", 16));
  const cards = {
    ai: card("ai", "spark", "Describe with AI", "Tell the assistant what you need — it designs the whole app.", "recommended"),
    offline: card("ai", "spark", "Describe with AI", "Offline, the assistant sets up an app from a list of what you keep — “an app to track customers, contacts and tasks”."),
    template: card("template", "grid", "Start from a template", "CRM, Project Hub, and more — customize after."),
    sheet: card("sheet", "table", "From a spreadsheet", "Drop a CSV export, or paste a Google Sheet link — columns become fields, rows become records."),
    blank: card("blank", "plus", "Start blank", "A clean app you build field by field."),
  };
  const list = h("div", { class: "route-list" });
  body.append(h("p", { class: "create-lead" }, "How do you want to start?"), list);
  ctx.offers.then((offers) => {
    if (ctx.isClosed() || !list.isConnected) return;
    // What this version does not do is not offered: the templates lead, and
    // a line says what is missing.
    // Without a model the assistant comes last, and says what it does.
    const order = !offers.ai ? ["template", "blank", "sheet"]
      : offers.model ? ["ai", "template", "sheet", "blank"] : ["template", "blank", "sheet", "offline"];
    list.append(...order.filter((k) => k !== "sheet" || offers.sheet).map((k) => cards[k]));
    const missing = [!offers.ai && "describing an app to the assistant", !offers.sheet && "making one from a spreadsheet"].filter(Boolean);
    if (missing.length) {
      const words = missing.join(" and ");
      list.after(h("p", { class: "field-hint create-missing" }, `${words.charAt(0).toUpperCase()}${words.slice(1)} ${missing.length > 1 ? "are" : "is"} not available in this version.`));
    }
    list.querySelector(".route-card").focus();
  });
}

function actionsRow(...buttons) {
  return h("div", { class: "create-actions" }, buttons);
}

function drawAI(body, ctx, seed) {
  const text = h("textarea", {
    class: "input", rows: "5", value: seed || "", "aria-label": "Describe your app",
    placeholder: "Tell me what you want to track…  e.g. “A CRM for customers by status, with contacts and follow-up tasks.”",
    oninput: () => {
      error.textContent = "";
      liveLine.hidden = true;
      card.hidden = true;
      generate.hidden = false;
    },
  });
  const error = h("p", { class: "field-error", role: "alert" });
  const liveLine = h("p", { class: "live-line", "aria-live": "polite", hidden: true });
  const card = h("div", { class: "proposal", hidden: true });
  const generate = h("button", { class: "btn btn-primary", type: "button", onclick: run }, icon("spark", 16), "Generate app");
  const hint = h("p", { class: "field-hint" }, "Assistant designs the name, icon & fields");
  // Offline the hint says what the assistant can build.
  ctx.offers.then((offers) => { if (!offers.model) hint.textContent = OFFLINE_ASSISTANT; });
  body.append(text, hint, liveLine, card, error,
    actionsRow(h("button", { class: "btn", type: "button", onclick: () => ctx.show("choice") }, "Back"), generate));

  async function run() {
    const message = text.value.trim();
    error.textContent = "";
    if (!message) {
      error.textContent = "Describe what you want to track first — e.g. “a bug tracker with bugs by status and priority.”";
      text.focus();
      return;
    }
    generate.disabled = true;
    generate.lastChild.textContent = "Generating…";
    liveLine.hidden = false;
    liveLine.textContent = "";
    try {
      const p = await api.assistantNewAppStream(message, (frag) => { liveLine.textContent += frag; });
      if (ctx.isClosed()) return;
      liveLine.textContent = p.message || "";
      drawProposal(p);
      generate.hidden = true;
    } catch (err) {
      if (ctx.isClosed()) return;
      if (err && err.body && err.body.kind === "question") {
        liveLine.textContent = err.message;
        text.focus();
      } else {
        liveLine.hidden = true;
        error.textContent = assistantFailure(err);
      }
    } finally {
      generate.disabled = false;
      generate.lastChild.textContent = "Generate app";
    }
  }

  function drawProposal(p) {
    clear(card);
    const types = (p.documentTypes || []).map((t) => t.label || t.name);
    const line = (k, v) => h("p", { class: "prop-line" }, h("span", { class: "prop-key" }, k), v);
    const create = h("button", {
      class: "btn btn-primary", type: "button",
      onclick: async () => {
        create.disabled = true;
        create.textContent = "Creating…";
        try {
          const d = await api.assistantNewAppApply(p.proposalId, false);
          ctx.close();
          toast(`“${p.name}” created`);
          navigate(routes.app(d.uuid));
        } catch (err) {
          error.textContent = assistantFailure(err);
          create.disabled = false;
          create.textContent = `Create “${p.name}”`;
        }
      },
    }, `Create “${p.name}”`);
    card.append(
      h("div", { class: "prop-head" }, appIcon(p.icon, 34), h("div", null, h("div", { class: "prop-name" }, p.name || ""), h("div", { class: "prop-desc" }, p.description || ""))),
      types.length ? line("COLLECTIONS ", types.join(" · ")) : null,
      (p.screens || []).length ? line("SCREENS ", p.screens.join(" · ")) : line("SCREENS ", plural((p.views || []).length, "view")),
      (p.automations || []).length ? line("AUTOMATIONS ", p.automations.join(" · ")) : null,
      (p.restricted || []).length ? line("PRIVATE ", `${p.restricted.join(" · ")} — not everyone sees every record`) : null,
      typeof p.sampleDocs === "number" ? h("p", { class: "prop-line" }, plural(p.sampleDocs, "example record")) : null,
      h("p", { class: "field-hint" }, "You can change the icon later in the app’s settings."),
      create);
    card.hidden = false;
  }

  if (seed && seed.trim()) run();
  else text.focus();
}

function drawTemplates(body, ctx) {
  let list = null;
  let selected = null;
  const search = h("input", { class: "input", type: "search", placeholder: "Search templates", "aria-label": "Search templates", oninput: () => draw() });
  const grid = h("div", { class: "template-grid", role: "listbox", "aria-label": "Templates" }, h("p", { class: "grid-note" }, "Loading templates…"));
  const error = h("p", { class: "field-error", role: "alert" });
  const create = h("button", {
    class: "btn btn-primary", type: "button", disabled: true,
    onclick: async () => {
      if (!selected) return;
      create.disabled = true;
      create.textContent = "Creating…";
      error.textContent = "";
      const name = selected.name || "New app";
      try {
        const d = await api.createApp({ name, template: selected.id });
        ctx.close();
        toast(`${name} ready — open a record and change something`);
        navigate(routes.app(d.uuid));
      } catch (err) {
        error.textContent = err.message;
        create.textContent = "Create app";
        draw();
      }
    },
  }, "Create app");
  function draw() {
    if (!list) return;
    const q = search.value.trim().toLowerCase();
    const shown = list.filter((t) => `${t.name || ""} ${t.description || ""}`.toLowerCase().includes(q));
    clear(grid);
    for (const t of shown) {
      grid.appendChild(h("button", {
        class: `template-card${selected === t ? " on" : ""}`, type: "button", role: "option",
        "aria-selected": selected === t ? "true" : "false",
        onclick: () => { selected = t; draw(); },
      }, appIcon(t.icon, 32), h("span", { class: "tc-name" }, t.name || ""), h("span", { class: "tc-desc" }, t.description || "")));
    }
    if (!shown.length) grid.appendChild(h("p", { class: "grid-note" }, "No templates match"));
    create.disabled = !selected || !shown.includes(selected);
  }
  body.append(search, grid, error, actionsRow(h("button", { class: "btn", type: "button", onclick: () => ctx.show("choice") }, "Back"), create));
  search.focus();
  ctx.templates.then((t) => {
    if (ctx.isClosed() || !grid.isConnected || !t) return;
    list = t;
    draw();
  });
}

function drawBlank(body, ctx) {
  const name = h("input", {
    class: "input", type: "text", placeholder: "e.g. Field Projects", required: true,
    oninput: () => { nameError.textContent = ""; },
    onkeydown: (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        create.click();
      }
    },
  });
  const desc = h("input", { class: "input", type: "text", placeholder: "What is this app for? (optional)" });
  const picker = iconColorPicker({ value: "" });
  const nameError = h("p", { class: "field-error", role: "alert" });
  const error = h("p", { class: "field-error", role: "alert" });
  const create = h("button", {
    class: "btn btn-primary", type: "button",
    onclick: async () => {
      const n = name.value.trim();
      nameError.textContent = "";
      error.textContent = "";
      if (!n) {
        nameError.textContent = "A name is required.";
        name.focus();
        return;
      }
      const d0 = desc.value.trim();
      beacon(d0 ? "app_create_blank_described" : "app_create_blank_bare");
      create.disabled = true;
      try {
        const d = await api.createApp({ name: n, description: d0, icon: picker.getValue() });
        ctx.close();
        toast(`“${n}” created`);
        // A blank app has nothing to show yet: it opens where its first
        // collection is made.
        navigate(routes.design(d.uuid));
      } catch (err) {
        error.textContent = err.message;
        create.disabled = false;
      }
    },
  }, "Create app");
  body.append(
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Name"), name, nameError),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Description"), desc),
    h("div", { class: "field" }, h("span", { class: "field-label" }, "Icon & color"), picker.el),
    error,
    actionsRow(h("button", { class: "btn", type: "button", onclick: () => ctx.show("choice") }, "Back"), create));
  name.focus();
}

// ---------------------------------------------------------------- from a spreadsheet

function drawSheet(body, ctx) {
  let file = null;
  let nameTouched = false;
  let createdApp = "";
  let owned = false;
  const name = h("input", {
    class: "input", type: "text", placeholder: "e.g. Volunteer List",
    oninput: () => { nameTouched = true; },
    onkeydown: (e) => { if (e.key === "Enter") { e.preventDefault(); go(); } },
  });
  const chooser = h("input", { type: "file", accept: IMPORT_ACCEPT, hidden: true, onchange: () => { if (chooser.files[0]) take(chooser.files[0]); chooser.value = ""; } });
  const zoneMain = h("span", { class: "dz-main" }, "Drop your file here");
  const zoneSub = h("span", { class: "dz-sub" }, "or click to choose one");
  const zone = h("button", {
    class: "dropzone", type: "button", "aria-label": "CSV, Excel, .dbf or .vcf file",
    onclick: async () => {
      if (state.isNativeShell()) {
        try {
          const f = await api.shellPickImport();
          if (f) take(f);
        } catch (e) {
          toast(e.message, "error");
        }
        return;
      }
      chooser.click();
    },
  }, icon("download", 22), zoneMain, zoneSub);
  const link = h("input", {
    class: "input", type: "url", placeholder: "https://docs.google.com/spreadsheets/d/…/edit#gid=0",
    oninput: () => { if (link.value.trim() && file) { file = null; drawZone(); } },
    onkeydown: (e) => { if (e.key === "Enter") { e.preventDefault(); go(); } },
  });
  const error = h("p", { class: "field-error", role: "alert" });
  const form = h("div", { class: "sheet-form" },
    h("div", { class: "field" }, h("label", { class: "field-label" }, "App name"), name),
    chooser, zone,
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Or a Google Sheet link"), link),
    h("p", { class: "field-hint" }, "A CSV from Access, an Excel file, a FoxPro .dbf, a phone’s contacts (.vcf) - or a sheet shared as “Anyone with the link”"),
    error,
    actionsRow(h("button", { class: "btn", type: "button", onclick: () => ctx.show("choice") }, "Back"), h("button", { class: "btn btn-primary", type: "button", onclick: () => go() }, "Import")));
  const meter = h("div", { class: "meter", hidden: true });
  body.append(form, meter);
  name.focus();

  function drawZone(over = false) {
    if (over) {
      zoneMain.textContent = "Let go to use this file";
      zoneSub.textContent = "";
    } else if (file) {
      zoneMain.textContent = file.name;
      zoneSub.textContent = "Drop another or click to change it";
    } else {
      zoneMain.textContent = "Drop your file here";
      zoneSub.textContent = "or click to choose one";
    }
    zone.classList.toggle("over", over);
  }

  function take(f) {
    file = f;
    link.value = "";
    drawZone();
    if (!name.value.trim()) {
      name.value = f.name.replace(/\.[^.]*$/, "");
      nameTouched = false;
      const before = name.value;
      api.importName(f.name).then((r) => {
        if (!nameTouched && name.value === before && r && r.name) name.value = r.name;
      }).catch(() => {});
    }
  }

  const stopDrag = watchFileDrag({
    isLive: () => !ctx.isClosed() && form.isConnected && !form.hidden,
    onOver: (v) => drawZone(v),
    onFile: (f) => take(f),
    onRefuse: (m) => { error.textContent = m; },
  });
  ctx.onClose(() => {
    stopDrag();
    if (createdApp && !owned) api.deleteApp(createdApp).catch(() => {});
  });
  const onUnload = () => { if (createdApp && !owned) api.deleteAppOnUnload(createdApp); };
  window.addEventListener("pagehide", onUnload);
  ctx.onClose(() => window.removeEventListener("pagehide", onUnload));

  function showMeter(title, sub, pulse, fraction) {
    clear(meter).append(
      h("p", { class: "meter-title", role: "status" }, title),
      sub ? h("p", { class: "meter-sub" }, sub) : null,
      h("div", { class: `meter-bar${pulse ? " pulse" : ""}` }, h("span", { style: { width: pulse ? "40%" : `${Math.round((fraction || 0) * 100)}%` } })));
  }

  async function go() {
    error.textContent = "";
    const n = name.value.trim();
    const url = link.value.trim();
    if (!n) {
      error.textContent = "A name for the app is required.";
      name.focus();
      return;
    }
    if (!file && !url) {
      error.textContent = "Choose a CSV, Excel, .dbf or .vcf file, or paste the link to your Google Sheet.";
      return;
    }
    if (!(await ctx.offers).sheet) {
      error.textContent = SHEET_NOT_HERE;
      return;
    }
    form.hidden = true;
    meter.hidden = false;
    showMeter(file ? "Reading your file…" : "Reading your spreadsheet…", "", true);
    try {
      if (createdApp && !owned) await api.deleteApp(createdApp).catch(() => {});
      createdApp = "";
      const d = await api.createApp({ name: n });
      createdApp = d.uuid;
      if (ctx.isClosed()) {
        await api.deleteApp(createdApp).catch(() => {});
        return;
      }
      const result = file ? await importFile(d.uuid) : await importSheet(d.uuid, url, n);
      if (ctx.isClosed()) return;
      showMeter("Done", `${plural(result.created, "record")} imported`, false, 1);
      ctx.close();
      const notes = (result.leftOut || []).join(" ");
      toast(`Imported ${plural(result.created, "record")} from your ${file ? "file" : "sheet"}${notes ? `. ${notes}` : ""}`);
      navigate(routes.app(d.uuid));
    } catch (err) {
      if (ctx.isClosed()) return;
      if (createdApp && !owned) {
        await api.deleteApp(createdApp).catch(() => {});
        createdApp = "";
      }
      const problems = (err && err.body && err.body.details && err.body.details.problems) || (err && err.cause && err.cause.body && err.cause.body.details && err.cause.body.details.problems) || [];
      clear(meter).append(
        h("p", { class: "meter-title" }, owned ? "The import stopped part way" : "Nothing was imported"),
        h("p", { class: "field-error", role: "alert" }, isNotInThisVersion(err) ? SHEET_NOT_HERE
          : [sentence(String((err && err.message) || err)), problems[0] ? ` ${problems[0]}` : ""].join("")),
        actionsRow(
          h("button", { class: "btn", type: "button", onclick: () => { meter.hidden = true; form.hidden = false; name.focus(); } }, "Back"),
          owned ? h("button", { class: "btn btn-primary", type: "button", onclick: () => { const id = createdApp; ctx.close(); navigate(routes.app(id)); } }, "Open the app") : null));
    }
  }

  async function askDateLayout() {
    return new Promise((resolve) => {
      clear(meter).append(
        h("p", { class: "meter-title" }, "One question before it goes in"),
        h("p", { class: "meter-sub" }, "Some dates could read either way. Is 03/04 the 3rd of April, or March 4th?"),
        actionsRow(
          h("button", { class: "btn", type: "button", onclick: () => resolve("02/01/2006") }, "Day first (3 April)"),
          h("button", { class: "btn", type: "button", onclick: () => resolve("01/02/2006") }, "Month first (March 4th)")));
      meter.querySelector("button").focus();
    });
  }

  function proposalOf(analysis, dateLayout, docType) {
    const columns = (analysis.columns || []).map((c) => {
      const out = { column: c.column, field: c.field, label: c.label, type: c.type };
      for (const k of ["options", "section", "currency", "unit", "decimals"]) if (c[k] !== undefined) out[k] = c[k];
      return out;
    });
    const p = { docType, dateLayout, columns };
    if (analysis.lineItems) p.lineItems = analysis.lineItems;
    return p;
  }

  async function importFile(app) {
    const analysis = await importAnalyze(app, file);
    const dateLayout = (analysis.columns || []).some((c) => c.needsDateFormat) ? await askDateLayout() : "";
    const total = analysis.rowsRead || 0;
    showMeter(`Importing ${total} records…`, "", true);
    return importApplyChunked(app, file, proposalOf(analysis, dateLayout, analysis.docType), (p) => {
      if (p.phase === "checking") {
        showMeter(`Checking ${p.rowsTotal} records…`, "", true);
      } else {
        if (p.rowsDone > 0 || p.done > 0) owned = true;
        showMeter(`Importing ${p.rowsTotal} records…`, `${p.rowsDone} of ${p.rowsTotal}`, false, p.rowsTotal ? p.rowsDone / p.rowsTotal : 0);
      }
    });
  }

  // Whether to merge the tabs of the linked tab's kind into it: the tab the
  // link names is proposed first.
  async function askMerge(offer) {
    return new Promise((resolve) => {
      const n = offer.others.length + 1;
      clear(meter).append(
        h("p", { class: "meter-title" }, "One question before it goes in"),
        h("p", { class: "meter-sub" }, mergeSentence(offer)),
        actionsRow(
          h("button", { class: "btn btn-primary", type: "button", onclick: () => resolve(false) }, `Only “${offer.tab}”`),
          h("button", { class: "btn", type: "button", onclick: () => resolve(true) }, `Merge the ${n} tabs`)));
      meter.querySelector("button").focus();
    });
  }

  // A spreadsheet link: a link that names a tab imports that tab, and asks
  // whether the other tabs of its kind join it; a bare link takes the tab it
  // lands on merged with the other tabs of its kind, or, for a tab of no such
  // group, the largest group elsewhere. Each tab after the first is analysed
  // and applied into the first's record type, with a column naming the tab
  // of each record.
  async function importSheet(app, url, appName) {
    let plan;
    try {
      plan = await api.importSheetPlan(app, url);
    } catch {
      plan = null;
    }
    const offer = plan ? mergeOffer(plan, url) : null;
    const group = plan && !offer ? biggestGroupElsewhere(plan, url) : null;
    const target = group ? group.url : url;
    let siblings = plan ? extraTabsOfTheSameKind(plan, target) : [];
    if (offer && !(await askMerge(offer))) siblings = [];
    const merging = siblings.length > 0;
    const source = merging ? api.SHEET_SOURCE_COLUMN : undefined;
    if (merging) showMeter(`${siblings.length + 1} tabs hold the same kind of record, so they become one set.`, "", true);
    const analysis = await api.importSheetAnalyze(app, target, undefined, siblings.map((t) => t.gid), source);
    const dateLayout = (analysis.columns || []).some((c) => c.needsDateFormat) ? await askDateLayout() : "";
    let docType = analysis.docType;
    const label = String(docType || "").replace(/_/g, " ").toLowerCase();
    if (analysis.docTypeNew && merging && (plan.tabs || []).some((t) => String(t.name || "").toLowerCase() === label)) {
      docType = slugify(appName).replace(/-/g, "_") || analysis.docType;
    }
    showMeter(`Importing ${analysis.rowsRead || 0} records…`, "", true);
    const r = await api.importSheetApply(app, target, proposalOf(analysis, dateLayout, docType), source);
    owned = true;
    let created = (r && r.created) || 0;
    // A spreadsheet of more tabs than the plan reads says so.
    const leftOut = [...((r && r.leftOut) || []), ...(plan && plan.note ? [plan.note] : [])];
    const failed = [];
    for (let i = 0; i < siblings.length; i++) {
      const tab = siblings[i];
      showMeter(`Importing ${tab.name}…`, `${i + 1} of ${siblings.length} more tabs`, true);
      try {
        const others = siblings.filter((t) => t !== tab).map((t) => t.gid);
        const a2 = await api.importSheetAnalyze(app, tab.url, docType, others, source);
        const r2 = await api.importSheetApply(app, tab.url, proposalOf(a2, dateLayout, docType), source);
        created += (r2 && r2.created) || 0;
      } catch {
        failed.push(tab.name);
      }
    }
    if (failed.length) toast(`Could not import ${failed.join(", ")} — open the app and try those tabs again`, "error");
    return { created, leftOut };
  }
}

