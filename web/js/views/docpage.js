// The record page: one record in view, edit and create modes, with its
// related lists, its files and its history. Every write goes through the live
// sync's write wrapper; a save that lost a race keeps the person's own edits
// and lays them over the other person's version; unsaved edits are never left
// behind without asking.
import * as api from "../api.js";
import {
  checkboxWord, DISPLAY_ONLY, displayValue, docTypeDef, docTypeLabel, editorFor, evalCondition, fieldLabel, fieldWidth,
  fieldsBySection, isEmptyValue, loadPeople, looksLikeEmail, looksLikePhone, looksLikeUrl, matchesFormat,
  optionsOf, resolveDefault, sameValue, titleFieldName,
} from "../fields.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  clear, confirmModal, deferSkeleton, errorState, fmtRel, h, icon, isNumberValue, labelize, menuItem,
  openModal, openPopover, pluralize, retryAction, saveBlob, shortId, toast, uniqueId,
} from "../ui.js";
import { openAccessDialog } from "./docaccess.js";
import { attachmentsSection } from "./docfiles.js";
import { relatedPanel } from "./doclists.js";
import { renderHistoryPanel } from "./history.js";
import { armLeaveGuard, canCreateRecords, shellOrError, topbarCrumbs } from "./shell.js";

const TAB_MEMORY = 80;
const TABS_WIDE = 4;
const TABS_NARROW = 1;
const NARROW_TABS = "(max-width: 520px)";
const PEOPLE_WAIT_MS = 2500;
const TITLE_CUT = 80;

// ---------------------------------------------------------------- remembered tabs

const tabs = new Map();

function recallTab(app, uuid) {
  return tabs.get(`${app}/${uuid}`) || "document";
}

function rememberTab(app, uuid, tab) {
  const key = `${app}/${uuid}`;
  tabs.delete(key);
  tabs.set(key, tab);
  while (tabs.size > TAB_MEMORY) tabs.delete(tabs.keys().next().value);
}

// ---------------------------------------------------------------- rules

export function canEditApp(detail) {
  return canCreateRecords(detail);
}

function withFullStop(s) {
  const t = String(s ?? "").trim();
  return /[.!?…]$/.test(t) ? t : `${t}.`;
}

function quote(label) {
  return `“${label}”`;
}

// The payload the edit form holds: the stored one, each edited field that
// its condition does not hide set (or removed when empty).
export function collectPayload(stored, fields, values) {
  const out = JSON.parse(JSON.stringify(stored || {}));
  const probe = { ...out };
  for (const f of fields) if (Object.hasOwn(values, f.name)) probe[f.name] = values[f.name];
  for (const f of fields) {
    if (DISPLAY_ONLY.has(f.type) || !Object.hasOwn(values, f.name)) continue;
    if (!evalCondition(f.condition, probe, probe.title)) continue;
    const v = values[f.name];
    if (v === undefined || isEmptyValue(v)) delete out[f.name];
    else out[f.name] = v;
  }
  return out;
}

function boundText(n) {
  const x = Number(n);
  return Number.isFinite(x) ? String(x) : String(n);
}

// The problems of a payload about to be saved, by field name. `before` is
// the stored payload (empty for a new record), `changed` names the fields the
// person edited.
export function validatePayload(fields, payload, before, changed, isNew) {
  const problems = {};
  for (const f of fields) {
    if (DISPLAY_ONLY.has(f.type)) continue;
    if (!evalCondition(f.condition, payload, payload.title)) continue;
    const v = payload[f.name];
    const label = quote(fieldLabel(f));
    const edited = changed.has(f.name);
    if (f.type === "checkbox" && edited && !isEmptyValue(v) && typeof v !== "boolean") {
      problems[f.name] = `${label} needs a Yes or No before this record can be saved.`;
      continue;
    }
    if (isEmptyValue(v)) {
      if (f.required && (isNew || !isEmptyValue(before[f.name]))) problems[f.name] = `${label} is required.`;
      continue;
    }
    if (!edited) continue;
    const text = typeof v === "string" ? v.trim() : "";
    if (f.type === "email" && !looksLikeEmail(text)) problems[f.name] = `${label} is not a valid email address.`;
    else if (f.type === "url" && !looksLikeUrl(text)) problems[f.name] = `${label} is not a valid web address.`;
    else if (f.type === "phone" && !looksLikePhone(text)) problems[f.name] = `${label} is not a valid phone number.`;
    else if ((f.type === "number" || f.type === "currency") && !isNumberValue(v)) {
      problems[f.name] = `${label} must hold a number before this record can be saved.`;
    } else if (f.type === "text" && f.format && typeof v === "string" && !matchesFormat(f.format, text)) {
      problems[f.name] = `${label} must look like ${f.format} (# is a number, ? is a letter).`;
    } else if ((f.type === "number" || f.type === "currency") && f.min !== undefined && f.min !== null && Number(v) < Number(f.min)) {
      problems[f.name] = `${label} must be ${boundText(f.min)} or more.`;
    } else if ((f.type === "number" || f.type === "currency") && f.max !== undefined && f.max !== null && Number(v) > Number(f.max)) {
      problems[f.name] = `${label} must be ${boundText(f.max)} or less.`;
    }
  }
  return problems;
}

// The person's own edits since the form opened: each changed key with its
// value, each cleared key as null.
export function ownEdits(opened, now) {
  const out = {};
  const keys = new Set([...Object.keys(opened || {}), ...Object.keys(now || {})]);
  for (const k of keys) {
    const a = (opened || {})[k];
    const b = (now || {})[k];
    if (sameValue(a, b)) continue;
    out[k] = b === undefined ? null : b;
  }
  return out;
}

export function overlayEdits(payload, edits) {
  const out = JSON.parse(JSON.stringify(payload || {}));
  for (const [k, v] of Object.entries(edits || {})) {
    if (v === null) delete out[k];
    else out[k] = JSON.parse(JSON.stringify(v));
  }
  return out;
}

// ---------------------------------------------------------------- routes

export async function renderDocPage(root, app, uuid, query) {
  return renderRecord(root, app, { uuid, edit: query && query.edit === "1" });
}

export async function renderNewDoc(root, app, type, query) {
  return renderRecord(root, app, { newType: type, parent: query.parent || "", via: query.via || "", copy: query.copy || "" });
}

async function renderRecord(root, app, route) {
  const gen = root._renderGen;
  const frame = await shellOrError(root, app, "doc:");
  if (!frame) return;
  const page = new RecordPage(frame, app, route, gen);
  await page.load();
}

// ---------------------------------------------------------------- the page

class RecordPage {
  constructor(frame, app, route, gen) {
    this.frame = frame;
    this.app = app;
    this.route = route;
    this.gen = gen;
    this.detail = frame.detail || {};
    this.application = this.detail.application || null;
    this.me = (frame.me && frame.me.user) || {};
    this.root = document.getElementById("root");
    this.isNew = Boolean(route.newType);
    this.mode = "view";
    this.doc = null;
    this.form = null;
    this.children = [];
    this.labels = {};
    this.attachments = [];
    this.people = { members: [], groups: [] };
    this.design = null;
    this.edits = null;
    this.titleEdit = null;
    this.stale = false;
    this.saving = false;
    this.parent = null;
    this.groupState = new Map();
    this.unload = null;
  }

  stale_() {
    return this.root._renderGen !== this.gen;
  }

  get canEdit() {
    return canEditApp(this.detail);
  }

  get type() {
    return this.doc ? this.doc.type : this.route.newType;
  }

  typeLabel(type = this.type) {
    return docTypeLabel(this.application, type);
  }

  get titleField() {
    return titleFieldName(this.application, this.type);
  }

  get suffixField() {
    const d = docTypeDef(this.application, this.type);
    return (d && d.titleSuffixField) || "";
  }

  fieldsCtx() {
    return {
      app: this.app, labels: this.labels, me: this.me, people: this.people,
      fileCount: this.attachments.length, selfUuid: this.doc && this.doc.uuid,
      typeLabel: (t) => this.typeLabel(t),
    };
  }

  async loadPeople() {
    const wait = new Promise((r) => setTimeout(() => r(null), PEOPLE_WAIT_MS));
    const got = await Promise.race([loadPeople(this.app), wait]);
    if (got) this.people = got;
  }

  // ------------------------------------------------------------ loading

  async load() {
    const content = this.frame.content;
    const cancel = deferSkeleton(content, { stale: () => this.stale_() });
    try {
      if (this.isNew) await this.loadNew();
      else await this.loadExisting();
    } finally {
      cancel();
    }
  }

  async loadExisting() {
    const { uuid } = this.route;
    topbarCrumbs(this.frame, { crumbs: this.crumbs(), here: "Record" });
    let r;
    try {
      [r] = await Promise.all([api.getDoc(this.app, uuid), this.loadPeople()]);
    } catch (err) {
      if (this.stale_()) return;
      this.loadFailed(err);
      return;
    }
    if (this.stale_()) return;
    this.take(r);
    this.design = await state.design(this.app).catch(() => null);
    if (this.stale_()) return;
    this.attachChildForms();
    const wantEdit = this.route.edit && this.canEdit && !this.doc.deletedAt;
    if (wantEdit) this.enterEdit();
    else this.renderView();
  }

  loadFailed(err) {
    const content = clear(this.frame.content);
    if (err && err.status === 404 && String(err.detail || "") !== "application not found") {
      topbarCrumbs(this.frame, { crumbs: this.crumbs(), here: "Record not found" });
      content.appendChild(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("doc", 26)),
        h("h2", null, "This record isn’t here any more"),
        h("p", null, "It may have been deleted, or it may not have reached this device yet. A deleted record can be restored from Trash."),
        h("div", { class: "empty-actions" },
          h("a", { class: "btn btn-primary", href: routes.app(this.app) }, "Open this app"),
          h("a", { class: "btn", href: routes.trash(this.app) }, icon("trash", 16), "Open Trash"))));
      return;
    }
    content.appendChild(errorState("Couldn’t load this record", err && err.message,
      retryAction(err, () => this.load()) || h("button", { class: "btn", type: "button", onclick: () => this.load() }, "Try again")));
  }

  take(r) {
    this.doc = r.doc;
    this.form = r.form || null;
    this.children = Array.isArray(r.children) ? r.children : [];
    this.labels = r.labels && typeof r.labels === "object" ? { ...r.labels } : {};
    this.attachments = Array.isArray(r.attachments) ? r.attachments : [];
    state.trailPushDoc(this.app, this.doc.uuid, this.doc.title || "Untitled", this.doc.type);
  }

  // The child forms from the design, so rows can format their values.
  attachChildForms() {
    for (const g of this.children) g.form = this.design ? state.formFor(this.design, g.documentType) : null;
  }

  async reload() {
    const r = await api.getDoc(this.app, this.doc.uuid);
    if (this.stale_()) return false;
    this.take(r);
    this.attachChildForms();
    return true;
  }

  async loadNew() {
    const type = this.route.newType;
    topbarCrumbs(this.frame, { crumbs: this.crumbs(), here: `New ${this.typeLabel(type).toLowerCase()}` });
    const declared = this.application && Array.isArray(this.application.documentTypes) ? this.application.documentTypes : [];
    const content = this.frame.content;
    if (declared.length && !declared.some((d) => d && d.name === type)) {
      clear(content).appendChild(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("grid", 26)),
        h("h2", null, "There’s no “", type, "” collection in this app"),
        h("a", { class: "btn", href: routes.app(this.app) }, "Open this app")));
      return;
    }
    if (!this.canEdit) {
      clear(content).appendChild(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("lock", 26)),
        h("h2", null, "You can read this app, but not add records"),
        h("a", { class: "btn", href: routes.app(this.app) }, "Open this app")));
      return;
    }
    try {
      const [design] = await Promise.all([state.design(this.app), this.loadPeople()]);
      this.design = design;
    } catch (err) {
      if (this.stale_()) return;
      clear(content).appendChild(errorState("Couldn’t open this form", err && err.message,
        h("button", { class: "btn", type: "button", onclick: () => this.load() }, "Try again")));
      return;
    }
    if (this.stale_()) return;
    this.form = state.formFor(this.design, type);
    const now = new Date();
    const payload = {};
    for (const f of (this.form && this.form.fields) || []) {
      if (f.default === undefined || f.default === null) continue;
      payload[f.name] = f.default === "@me" ? (this.me.uuid ? `user:${this.me.uuid}` : undefined) : resolveDefault(f.default, now);
      if (payload[f.name] === undefined) delete payload[f.name];
    }
    let title = "";
    if (this.route.copy) {
      const src = await api.getDoc(this.app, this.route.copy).catch(() => null);
      if (src && src.doc && !src.doc.deletedAt && src.doc.type === type) {
        title = src.doc.title || "";
        Object.assign(payload, JSON.parse(JSON.stringify(src.doc.payload || {})));
        this.labels = { ...(src.labels || {}) };
      }
    }
    this.parentLinked = false;
    if (this.route.parent) {
      const p = await api.getDoc(this.app, this.route.parent).catch(() => null);
      if (p && p.doc && !p.doc.deletedAt) {
        this.parent = p.doc;
        const refs = ((this.form && this.form.fields) || []).filter((f) => f.type === "reference");
        const targets = (f) => {
          const r = f.reference || {};
          return [r.targetType, ...(Array.isArray(r.targetTypes) ? r.targetTypes : [])].filter(Boolean);
        };
        let link = this.route.via ? refs.find((f) => f.name === this.route.via) : null;
        if (link) this.parentLinked = true;
        else {
          const matching = refs.filter((f) => targets(f).includes(p.doc.type));
          if (matching.length === 1) link = matching[0];
        }
        if (link) {
          payload[link.name] = p.doc.uuid;
          this.labels[link.name] = p.doc.title || "Untitled";
        }
      }
      topbarCrumbs(this.frame, { crumbs: this.crumbs(), here: `New ${this.typeLabel(type).toLowerCase()}` });
    }
    this.doc = {
      uuid: "", type, title, payload, revisionId: "", meta: {}, parentUuid: this.route.parent || "",
    };
    this.enterEdit();
  }

  // ------------------------------------------------------------ top bar

  crumbs() {
    const trail = state.trail(this.app);
    const own = this.doc && this.doc.uuid;
    const out = [];
    if (trail.length && trail[0].route) out.push({ label: trail[0].label, route: trail[0].route });
    for (const e of trail.slice(1)) {
      if (e.uuid === own) break;
      out.push({ label: e.title || "Untitled", route: routes.doc(this.app, e.uuid) });
    }
    if (this.isNew && this.parent && !out.some((c) => c.route === routes.doc(this.app, this.parent.uuid))) {
      out.push({ label: this.parent.title || "Untitled", route: routes.doc(this.app, this.parent.uuid) });
    }
    if (!out.length) {
      const view = (this.detail.views || []).find((v) => v.documentType === this.type);
      if (view) out.push({ label: view.label || view.name, route: routes.view(this.app, view.name) });
      else out.push({ label: (this.detail.manifest && this.detail.manifest.name) || "App", route: routes.app(this.app) });
    }
    return out;
  }

  barButton(label, glyph, onclick, extra = {}) {
    return h("button", { class: `btn${extra.primary ? " btn-primary" : ""}${extra.cls ? ` ${extra.cls}` : ""}`, type: "button", onclick, "aria-label": extra.aria || label, title: extra.title || null },
      glyph ? icon(glyph, 16) : null, h("span", { class: "btn-word" }, label));
  }

  async viewActions() {
    const doc = this.doc;
    if (!this.canEdit) return [];
    if (doc.deletedAt) return [this.barButton("Restore", "restore", () => this.restore(), { primary: true })];
    const out = [
      this.barButton("Edit", "edit", () => this.enterEdit(), { primary: true }),
      this.barButton("Duplicate", "copy", () => this.duplicate()),
      this.barButton("Delete", "trash", () => this.remove()),
    ];
    if (await state.routeReady("recordPdf", () => api.probeDocPDF(this.app))) {
      out.push(this.barButton("PDF", "download", () => this.pdf(), { aria: "Download as PDF" }));
    }
    for (const w of await this.manualWorkflows()) {
      out.push(this.barButton(w.payload.name || w.title || "Run", "play", () => this.runWorkflow(w), { cls: "wf-btn", aria: `Run ${w.payload.name || w.title || "workflow"}` }));
    }
    return out;
  }

  async manualWorkflows() {
    const list = ((this.design && this.design.workflows) || []).filter((w) => {
      const p = w && w.payload;
      const t = p && p.trigger;
      return p && p.enabled !== false && t && (t.kind || "manual") === "manual" && t.documentType === this.type;
    });
    if (!list.length) return [];
    return (await state.routeReady("workflows", () => api.probeWorkflows(this.app))) ? list : [];
  }

  async runWorkflow(w) {
    const name = w.payload.name || w.title || "this workflow";
    let lines = [];
    try {
      const r = await api.describeWorkflow(this.app, w.payload);
      lines = (r && r.lines) || [];
    } catch {
      lines = [];
    }
    const ok = await new Promise((resolve) => {
      let result = false;
      const body = h("div", { class: "wf-describe" },
        h("p", { class: "modal-text" }, "Run “", name, "” on “", this.doc.title || "Untitled", "”?"),
        lines.length ? h("ul", { class: "wf-lines" }, lines.map((l) => h("li", null,
          typeof l === "string" ? l : String((l && l.text) || ""),
          l && l.sub ? h("span", { class: "muted" }, ` — ${l.sub}`) : null))) : null);
      const close = openModal(`Run ${name}?`, body, [
        h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"),
        h("button", { class: "btn btn-primary", type: "button", onclick: () => { result = true; close(); } }, "Run"),
      ], 440, () => resolve(result));
    });
    if (!ok) return;
    try {
      await livesync.localWrite(api.runWorkflow(this.app, w.docUuid, this.doc.uuid));
      toast(`Ran “${name}”`);
      state.drainNotifications(this.app);
      if (await this.reload()) this.renderView();
    } catch (err) {
      toast(err.message, "error");
    }
  }

  // ------------------------------------------------------------ view mode

  async renderView() {
    this.mode = "view";
    this.disarm();
    const doc = this.doc;
    const actions = await this.viewActions();
    if (this.stale_()) return;
    topbarCrumbs(this.frame, { crumbs: this.crumbs(), here: doc.title || "Untitled", actions });
    this.root._editShortcut = this.canEdit && !doc.deletedAt ? () => this.enterEdit() : null;
    this.root._duplicateShortcut = this.canEdit && !doc.deletedAt ? () => this.duplicate() : null;
    this.root._saveShortcut = null;

    const pageEl = h("article", { class: "doc-page", "aria-label": doc.title || "Untitled" });
    pageEl.append(...this.banners());
    pageEl.appendChild(this.heading());
    const tabs = this.tabList();
    const panel = h("section", { class: "doc-panel", role: "tabpanel", tabindex: "-1" });
    pageEl.append(tabs.el, panel);
    pageEl.addEventListener("dblclick", (e) => {
      if (!this.canEdit || doc.deletedAt) return;
      if (e.target.closest("a, button, input, select, textarea, label, [contenteditable], .doc-tabs, .doc-files, .rel-list, .hz-panel")) return;
      this.enterEdit();
    });
    clear(this.frame.content).appendChild(pageEl);
    this.panel = panel;
    this.tabs = tabs;
    this.showTab(tabs.current);
  }

  banners() {
    const doc = this.doc;
    const out = [];
    if (doc.deletedAt) {
      out.push(h("div", { class: "doc-banner banner-warn", role: "status" }, icon("trash", 16),
        h("span", null, this.canEdit ? "This record is in the trash. Restore it to edit or link to it again." : "This record is in the trash.")));
    }
    if (this.stale) {
      out.push(h("div", { class: "doc-banner banner-warn", role: "status" }, icon("warn", 16),
        h("span", null, "Someone else saved this record while you were editing. Their version is shown with your changes on top — check it, then save again.")));
    }
    if (doc.conflictState === "conflict") {
      const link = h("a", { href: routes.conflicts(this.app) }, "Review and resolve");
      api.listConflicts(this.app).then((r) => {
        const c = ((r && r.conflicts) || []).find((x) => x.docUuid === doc.uuid);
        if (c) link.href = routes.conflict(this.app, c.uuid);
      }).catch(() => {});
      out.push(h("div", { class: "doc-banner banner-attn", role: "status" }, icon("warn", 16),
        h("span", null, "This record was edited in two places and the versions differ. "), link));
    }
    return out;
  }

  heading() {
    const doc = this.doc;
    const sec = doc.security || {};
    const readers = Array.isArray(sec.readers) ? sec.readers : [];
    const authors = Array.isArray(sec.authors) ? sec.authors : [];
    let lock = null;
    if (readers.length || authors.length) {
      lock = h("button", { class: "link-btn doc-lock", type: "button", onclick: () => openAccessDialog(this) },
        icon("lock", 14), readers.length ? "Restricted" : "Edit-restricted");
    }
    const suffix = this.suffixField ? doc.payload && doc.payload[this.suffixField] : null;
    return h("header", { class: "doc-head" },
      h("div", { class: "doc-type" }, this.typeLabel()),
      h("h1", { class: "doc-title" }, doc.title || "Untitled",
        !isEmptyValue(suffix) && !String(doc.title || "").includes(String(suffix)) ? h("span", { class: "doc-suffix" }, ` ${suffix}`) : null),
      h("div", { class: "doc-meta" },
        h("span", null, "updated ", fmtRel(doc.updatedAt)),
        lock));
  }

  tabList() {
    const groups = this.children;
    const all = [{ key: "document", label: "Record" }];
    for (const g of groups) all.push({ key: `child:${g.documentType}:${g.via || ""}`, label: g.label || labelize(g.documentType), count: g.count, group: g });
    all.push({ key: "history", label: "History" });
    let current = recallTab(this.app, this.doc.uuid);
    if (!all.some((t) => t.key === current)) current = "document";
    const narrow = window.matchMedia(NARROW_TABS).matches;
    const room = narrow ? TABS_NARROW : TABS_WIDE;
    const groupTabs = all.filter((t) => t.group);
    // The chosen tab stays in view even when it would fold into More.
    let shown = groupTabs.slice(0, room);
    const chosen = groupTabs.find((t) => t.key === current);
    if (chosen && !shown.includes(chosen)) shown = [...shown.slice(0, room - 1), chosen];
    const folded = groupTabs.filter((t) => !shown.includes(t));
    const ordered = [all[0], ...shown, all[all.length - 1]];
    const list = h("div", { class: "doc-tabs", role: "tablist", "aria-label": "Record sections" });
    const buttons = new Map();
    const self = this;
    const result = { el: list, current, select };
    function select(key, focus = false) {
      result.current = key;
      rememberTab(self.app, self.doc.uuid, key);
      for (const [k, b] of buttons) {
        const on = k === key;
        b.setAttribute("aria-selected", on ? "true" : "false");
        b.tabIndex = on ? 0 : -1;
        b.classList.toggle("on", on);
      }
      if (!buttons.has(key)) {
        // A folded tab was chosen: draw the bar again with it in view.
        const fresh = self.tabList();
        list.replaceWith(fresh.el);
        self.tabs = fresh;
        self.showTab(key);
        if (focus) fresh.el.querySelector(".doc-tab.on")?.focus();
        return;
      }
      self.showTab(key);
      if (focus) buttons.get(key).focus();
    }
    for (const t of ordered) {
      const b = h("button", {
        class: "doc-tab", type: "button", role: "tab", id: uniqueId("tab"),
        onclick: () => select(t.key),
      }, t.label, t.group ? h("span", { class: "tab-count" }, String(t.count ?? (t.group.docs || []).length)) : null);
      buttons.set(t.key, b);
      list.appendChild(b);
    }
    if (folded.length) {
      const more = h("button", {
        class: "doc-tab doc-tab-more", type: "button", "aria-haspopup": "menu", "aria-expanded": "false",
        onclick: () => openPopover(more, (close) => folded.map((t) => menuItem(`${t.label} (${t.count ?? 0})`, null, () => {
          close();
          select(t.key, true);
        }))),
      }, "More", icon("chevD", 14));
      list.insertBefore(more, buttons.get("history"));
    }
    list.addEventListener("keydown", (e) => {
      const keys = [...buttons.keys()];
      const i = keys.indexOf(result.current);
      let j;
      if (e.key === "ArrowRight") j = (i + 1) % keys.length;
      else if (e.key === "ArrowLeft") j = (i - 1 + keys.length) % keys.length;
      else if (e.key === "Home") j = 0;
      else if (e.key === "End") j = keys.length - 1;
      else return;
      if (!e.target.closest('[role="tab"]')) return;
      e.preventDefault();
      select(keys[j], true);
    });
    for (const [k, b] of buttons) {
      const on = k === current;
      b.setAttribute("aria-selected", on ? "true" : "false");
      b.tabIndex = on ? 0 : -1;
      b.classList.toggle("on", on);
    }
    return result;
  }

  showTab(key) {
    const panel = this.panel;
    if (!panel) return;
    const tabBtn = this.tabs && this.tabs.el.querySelector(".doc-tab.on");
    if (tabBtn) panel.setAttribute("aria-labelledby", tabBtn.id);
    clear(panel);
    if (key === "history") {
      const box = h("div", { class: "hz-host" });
      panel.appendChild(box);
      renderHistoryPanel(box, {
        appUuid: this.app,
        docUuid: this.doc.uuid,
        selfId: this.me.uuid || null,
        selfName: this.me.name || "",
        currentRevision: () => this.doc.revisionId,
        canRestore: this.canEdit && !this.doc.deletedAt,
        form: this.form,
        labels: this.labels,
        currentValue: (name) => (this.doc.payload || {})[name],
        titleField: this.titleField,
        people: this.people,
        onRestored: async () => {
          try {
            await this.reload();
            const head = this.frame.content.querySelector(".doc-head");
            if (head) head.replaceWith(this.heading());
          } catch (err) {
            toast(err.message, "error");
          }
        },
      });
      return;
    }
    if (key.startsWith("child:")) {
      const g = this.children.find((x) => `child:${x.documentType}:${x.via || ""}` === key);
      if (g) {
        panel.appendChild(relatedPanel(this, g));
        return;
      }
    }
    panel.appendChild(this.recordTab());
  }

  // The fields of the record tab in view mode.
  recordTab() {
    const doc = this.doc;
    const payload = doc.payload || {};
    const wrap = h("div", { class: "doc-fields" });
    if (!this.form) {
      const keys = Object.keys(payload);
      if (!keys.length) wrap.appendChild(h("p", { class: "muted doc-empty" }, "This record has no fields."));
      else {
        wrap.appendChild(h("dl", { class: "field-grid" }, keys.map((k) => {
          const v = payload[k];
          return h("div", { class: "field-cell w12" },
            h("dt", { class: "field-label" }, labelize(k)),
            h("dd", { class: "field-value" }, typeof v === "boolean"
              ? h("label", { class: "check-item" }, h("input", { type: "checkbox", checked: v, disabled: true }), checkboxWord(v))
              : h("span", { class: "value-text" }, typeof v === "object" && v !== null ? JSON.stringify(v) : String(v ?? ""))));
        })));
      }
      wrap.appendChild(attachmentsSection(this));
      return wrap;
    }
    const skip = new Set([this.titleField, this.suffixField].filter(Boolean));
    const tickable = (f) => f.type === "checkbox" && !optionsOf(f).length && this.canEdit && !doc.deletedAt;
    const formFields = (this.form.fields || []).filter((f) => !skip.has(f.name));
    const shownField = (f) => {
      if (!evalCondition(f.condition, payload, doc.title)) return !isEmptyValue(payload[f.name]);
      return f.required || !isEmptyValue(payload[f.name]) || tickable(f) || (f.type === "attachment" && this.attachments.length);
    };
    const groups = fieldsBySection({ ...this.form, fields: formFields }, shownField);
    if (!groups.length) {
      const anyFields = formFields.length > 0;
      wrap.appendChild(h("p", { class: "muted doc-empty" }, anyFields || !this.canEdit
        ? "Nothing filled in yet — choose Edit to add details"
        : "No fields yet — add them in Design → Collections → Edit fields"));
    }
    const ctx = this.fieldsCtx();
    for (const g of groups) {
      const sec = h("section", { class: "doc-section" }, g.section ? h("h2", { class: "section-title" }, g.section) : null);
      const grid = h("dl", { class: "field-grid" });
      for (const f of g.fields) {
        const v = payload[f.name];
        let value;
        if (tickable(f)) value = this.tickBox(f);
        else if (isEmptyValue(v) && f.required && f.type !== "attachment" && f.type !== "computed") value = h("span", { class: "value-missing" }, "Missing");
        else value = displayValue(f, v, ctx);
        grid.appendChild(h("div", { class: `field-cell w${fieldWidth(f)}` },
          h("dt", { class: "field-label" }, fieldLabel(f)),
          h("dd", { class: "field-value" }, value)));
      }
      sec.appendChild(grid);
      wrap.appendChild(sec);
    }
    wrap.appendChild(attachmentsSection(this));
    return wrap;
  }

  // A plain checkbox ticked in place, without entering edit mode.
  tickBox(field) {
    const label = fieldLabel(field);
    const value = (this.doc.payload || {})[field.name];
    const box = h("input", { type: "checkbox", checked: value === true, "aria-label": label });
    box.addEventListener("change", () => this.tick(field, box));
    return h("label", { class: "check-item tick" }, box, h("span", null, checkboxWord(value) || "—"));
  }

  async tick(field, box) {
    const want = box.checked;
    const caption = box.nextSibling;
    const before = caption.textContent;
    caption.textContent = checkboxWord(want);
    box.disabled = true;
    const send = (doc) => {
      const payload = JSON.parse(JSON.stringify(doc.payload || {}));
      payload[field.name] = want;
      return livesync.localWrite(api.updateDoc(this.app, doc.uuid, { payload, baseRevision: doc.revisionId }));
    };
    try {
      let r;
      try {
        r = await send(this.doc);
      } catch (err) {
        if (!(err && err.status === 409 && /stale base revision/.test(String(err.detail)))) throw err;
        // Someone saved meanwhile: read their version and set only this box
        // on it, never sending back the payload this page held.
        const fresh = await api.getDoc(this.app, this.doc.uuid);
        r = await send(fresh.doc);
      }
      this.doc = r.doc;
      if (r.labels) this.labels = { ...r.labels };
      toast("Saved");
      state.drainNotifications(this.app);
      if (!this.stale_() && this.mode === "view") {
        const head = this.frame.content.querySelector(".doc-head");
        if (head) head.replaceWith(this.heading());
      }
    } catch (err) {
      box.checked = !want;
      caption.textContent = before;
      toast(err && err.status === 409 ? "This record is changing elsewhere, try again in a moment" : `Couldn’t save “${fieldLabel(field)}”`, "error");
    } finally {
      box.disabled = false;
    }
  }

  // ------------------------------------------------------------ edit mode

  editFields() {
    const all = (this.form && this.form.fields) || [];
    const hasTitleField = all.some((f) => f.name === this.titleField);
    return all.filter((f) => !(hasTitleField && f.name === this.titleField));
  }

  enterEdit(base = null) {
    if (!this.canEdit) return;
    this.mode = "edit";
    const doc = this.doc;
    const stored = base || doc.payload || {};
    this.opened = JSON.parse(JSON.stringify(stored));
    const shownPayload = this.edits ? overlayEdits(stored, this.edits) : stored;
    const fields = this.editFields();
    const all = (this.form && this.form.fields) || [];
    const titleDef = all.find((f) => f.name === this.titleField) || null;
    const ctx = this.fieldsCtx();

    let titleValue = titleDef && !isEmptyValue(shownPayload[this.titleField]) ? String(shownPayload[this.titleField]) : doc.title || "";
    if (this.titleEdit !== null && this.titleEdit !== undefined) titleValue = this.titleEdit;
    if (this.isNew && titleDef && isEmptyValue(titleValue) && titleDef.default) titleValue = String(resolveDefault(titleDef.default) ?? "");
    this.openedTitle = titleDef && !isEmptyValue(stored[this.titleField]) ? String(stored[this.titleField]) : doc.title || "";

    const save = h("button", { class: "btn btn-primary", type: "button", onclick: () => this.save() }, icon("check", 16), h("span", null, "Save"));
    const cancel = h("button", { class: "btn", type: "button", onclick: () => this.cancelEdit() }, "Cancel");
    this.saveBtn = save;
    const crumbsHere = this.isNew ? `New ${this.typeLabel().toLowerCase()}` : doc.title || "Untitled";
    topbarCrumbs(this.frame, { crumbs: this.crumbs(), here: crumbsHere, actions: [cancel, save], commitBar: true });

    const titleId = uniqueId("lbl");
    const titleBox = h("input", {
      class: "input input-title", type: "text", value: titleValue, "aria-labelledby": titleId, autocomplete: "off",
      placeholder: titleDef ? fieldLabel(titleDef) : "Title",
    });
    const titleErr = h("div", { class: "field-error", id: uniqueId("err") });
    this.titleBox = titleBox;
    this.titleErr = titleErr;
    const generic = this.isNew && this.titleField === "title";
    const titleCell = h("div", { class: "title-cell" },
      h("label", { class: "field-label", id: titleId }, titleDef ? fieldLabel(titleDef) : "Title", titleDef && titleDef.required ? h("span", { class: "req", "aria-hidden": "true" }, " *") : null),
      titleBox,
      generic ? h("p", { class: "field-hint" }, `The name this ${this.typeLabel().toLowerCase()} is listed under and found by.`) : null,
      titleErr);

    this.editors = new Map();
    this.cells = new Map();
    const formEl = h("form", { class: "doc-form", novalidate: true, onsubmit: (e) => { e.preventDefault(); this.save(); } });
    formEl.appendChild(titleCell);
    for (const g of fieldsBySection({ ...this.form, fields }, () => true)) {
      const sec = h("section", { class: "doc-section" }, g.section ? h("h2", { class: "section-title" }, g.section) : null);
      const grid = h("div", { class: "field-grid" });
      for (const f of g.fields) {
        const lid = uniqueId("lbl");
        const ed = editorFor(f, shownPayload[f.name], ctx, lid);
        const err = h("div", { class: "field-error", id: uniqueId("err") });
        const cell = h("div", { class: `field-cell w${fieldWidth(f)}`, dataset: { field: f.name } },
          h(["checkbox", "select", "multiselect", "rating", "nps", "matrix", "ranking", "person", "people", "group", "signature", "richtext"].includes(f.type) ? "div" : "label",
            { class: "field-label", id: lid }, fieldLabel(f), f.required ? h("span", { class: "req", "aria-hidden": "true" }, " *") : null),
          ed.el,
          f.help ? h("p", { class: "field-hint" }, f.help) : null,
          err);
        if (ed.control) ed.control.setAttribute("aria-describedby", err.id);
        const labelEl = cell.querySelector(".field-label");
        if (labelEl.tagName === "LABEL" && ed.control && /^(INPUT|TEXTAREA|SELECT)$/.test(ed.control.tagName)) {
          if (!ed.control.id) ed.control.id = uniqueId("f");
          labelEl.htmlFor = ed.control.id;
        }
        this.editors.set(f.name, ed);
        this.cells.set(f.name, { cell, err, field: f });
        grid.appendChild(cell);
      }
      sec.appendChild(grid);
      formEl.appendChild(sec);
    }
    if (!fields.length && this.form) {
      formEl.appendChild(h("p", { class: "muted doc-empty" }, "No fields yet — add them in Design → Collections → Edit fields"));
    }

    const pageEl = h("article", { class: "doc-page doc-editing", "aria-label": this.isNew ? crumbsHere : `Editing ${doc.title || "Untitled"}` });
    pageEl.append(...this.banners());
    pageEl.appendChild(formEl);
    if (!this.isNew) pageEl.appendChild(attachmentsSection(this));
    clear(this.frame.content).appendChild(pageEl);
    this.panel = null;

    const conditions = () => {
      this.applyConditions();
      this.recheckProblems();
    };
    formEl.addEventListener("input", conditions);
    formEl.addEventListener("change", conditions);
    formEl.addEventListener("click", () => queueMicrotask(conditions));
    conditions();
    formEl.addEventListener("keydown", (e) => {
      if (e.key !== "Tab" || e.shiftKey) return;
      const focusables = [...formEl.querySelectorAll("input, select, textarea, button, [contenteditable=true], [tabindex]:not([tabindex='-1'])")]
        .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length);
      if (focusables.length && e.target === focusables[focusables.length - 1]) {
        e.preventDefault();
        save.focus();
      }
    });

    this.snapshot = this.snapshotText();
    this.arm();
    this.root._editShortcut = null;
    this.root._duplicateShortcut = null;
    this.root._saveShortcut = (o) => this.save(o);
    if (this.isNew || !this.stale) titleBox.focus();
  }

  applyConditions() {
    if (this.mode !== "edit") return;
    const values = this.currentValues();
    const probe = { ...(this.doc.payload || {}), ...values };
    for (const { cell, field } of this.cells.values()) {
      cell.hidden = !evalCondition(field.condition, probe, this.titleBox.value);
    }
  }

  currentValues() {
    const out = {};
    for (const [name, ed] of this.editors) out[name] = ed.value();
    return out;
  }

  // What the form would send: {title, payload, changed}.
  collect() {
    const fields = this.editFields();
    const values = this.currentValues();
    const all = (this.form && this.form.fields) || [];
    const titleDef = all.find((f) => f.name === this.titleField);
    const base = this.opened || {};
    const payload = collectPayload(overlayEdits(base, this.edits || {}), fields, values);
    const titleText = this.titleBox.value;
    if (titleDef) {
      if (titleText.trim() === "") delete payload[this.titleField];
      else payload[this.titleField] = titleText;
    }
    const changed = new Set();
    for (const [name, ed] of this.editors) if (ed.changed()) changed.add(name);
    if (titleText !== this.openedTitle) changed.add(this.titleField);
    return { title: titleText, payload, changed };
  }

  snapshotText() {
    const c = this.collect();
    return JSON.stringify([c.title, c.payload]);
  }

  isDirty() {
    if (this.mode !== "edit" || !this.titleBox) return false;
    if ((this.edits && Object.keys(this.edits).length) || (this.titleEdit !== null && this.titleEdit !== undefined)) return true;
    return this.snapshotText() !== this.snapshot;
  }

  arm() {
    armLeaveGuard(() => this.isDirty(), () => this.confirmDiscard());
    if (!this.unload) {
      this.unload = (e) => {
        // A page that was left (a route change draws a new one) holds nothing.
        if (this.stale_() || !this.titleBox || !this.titleBox.isConnected) {
          this.disarm();
          return;
        }
        if (!this.isDirty()) return;
        e.preventDefault();
        e.returnValue = "";
      };
      window.addEventListener("beforeunload", this.unload);
    }
  }

  disarm() {
    if (this.root._leaveGuard && !this.stale_()) this.root._leaveGuard = null;
    if (this.unload) {
      window.removeEventListener("beforeunload", this.unload);
      this.unload = null;
    }
  }

  confirmDiscard() {
    return confirmModal("Discard changes?", "You have unsaved changes to this record. Leave without saving?", {
      danger: true, confirmLabel: "Discard", cancelLabel: "Keep editing",
    });
  }

  async cancelEdit() {
    if (this.isDirty() && !(await this.confirmDiscard())) return;
    this.edits = null;
    this.titleEdit = null;
    this.stale = false;
    this.disarm();
    if (this.isNew) {
      const to = this.parent ? routes.doc(this.app, this.parent.uuid) : (this.crumbs().slice(-1)[0] || {}).route || routes.app(this.app);
      navigate(to);
      return;
    }
    this.renderView();
  }

  showProblems(problems) {
    let first = null;
    for (const [name, { err, field }] of this.cells) {
      const msg = problems[name] || "";
      err.textContent = msg;
      const ed = this.editors.get(name);
      if (ed.control) {
        if (msg) ed.control.setAttribute("aria-invalid", "true");
        else ed.control.removeAttribute("aria-invalid");
      }
      if (msg && !first) first = { ed, field };
    }
    const titleMsg = problems[this.titleField] && !this.cells.has(this.titleField) ? problems[this.titleField] : "";
    this.titleErr.textContent = titleMsg;
    if (titleMsg) this.titleBox.setAttribute("aria-invalid", "true");
    else this.titleBox.removeAttribute("aria-invalid");
    if (titleMsg) this.titleBox.focus();
    else if (first) first.ed.focus();
  }

  // A message shown by a refused save follows the value as it is edited: it
  // goes once the value is fixed and changes with what is still wrong. Fields
  // without a message get none until the next save.
  recheckProblems() {
    if (this.mode !== "edit" || !this.titleErr) return;
    const shown = [...this.cells.values()].filter((c) => c.err.textContent);
    if (!shown.length && !this.titleErr.textContent) return;
    const { payload, changed } = this.collect();
    const problems = validatePayload((this.form && this.form.fields) || [], payload, this.isNew ? {} : this.opened || {}, changed, this.isNew);
    const follow = (err, control, msg) => {
      if (err.textContent === msg) return;
      err.textContent = msg;
      if (!control) return;
      if (msg) control.setAttribute("aria-invalid", "true");
      else control.removeAttribute("aria-invalid");
    };
    for (const [name, { err }] of this.cells) {
      if (err.textContent) follow(err, this.editors.get(name).control, problems[name] || "");
    }
    if (this.titleErr.textContent) {
      follow(this.titleErr, this.titleBox, problems[this.titleField] && !this.cells.has(this.titleField) ? problems[this.titleField] : "");
    }
  }

  async save(opts = {}) {
    if (this.mode !== "edit" || this.saving) return;
    const { title, payload, changed } = this.collect();
    const all = (this.form && this.form.fields) || [];
    const before = this.isNew ? {} : this.opened || {};
    const problems = validatePayload(all, payload, before, changed, this.isNew);
    this.showProblems(problems);
    if (Object.keys(problems).length) return;
    const sendTitle = this.suffixField ? "" : title;
    this.saving = true;
    const saveBtn = this.saveBtn;
    saveBtn.disabled = true;
    saveBtn.lastChild.textContent = "Saving…";
    try {
      if (this.isNew) {
        const body = { type: this.type, title: sendTitle, payload };
        if (this.route.parent && this.parent && !this.parentLinked) body.parentUuid = this.parent.uuid;
        const r = await livesync.localWrite(api.createDoc(this.app, body));
        this.disarm();
        toast(`${this.typeLabel()} created`);
        state.drainNotifications(this.app);
        if (opts.another) {
          const before = location.hash;
          navigate(routes.newDoc(this.app, this.type, this.route.parent, this.route.via), { replace: true });
          if (location.hash === before && this.root._rerender) this.root._rerender();
        } else {
          navigate(routes.doc(this.app, r.doc.uuid), { replace: true });
        }
        return;
      }
      const r = await livesync.localWrite(api.updateDoc(this.app, this.doc.uuid, { title: sendTitle, payload, baseRevision: this.doc.revisionId }));
      if (this.stale_()) return;
      this.doc = r.doc;
      if (r.labels) this.labels = { ...r.labels };
      else this.labels = {};
      this.edits = null;
      this.titleEdit = null;
      this.stale = false;
      this.disarm();
      state.trailPushDoc(this.app, this.doc.uuid, this.doc.title || "Untitled", this.doc.type);
      toast("Saved");
      state.drainNotifications(this.app);
      await this.refreshAfterSave();
      this.renderView();
    } catch (err) {
      if (!this.isNew && err && err.status === 409 && /stale base revision/.test(String(err.detail || ""))) {
        await this.staleSave(title, payload);
        return;
      }
      toast(`Couldn’t save: ${withFullStop(err && err.message)} Your changes are still here.`, "error");
    } finally {
      this.saving = false;
      if (saveBtn.isConnected) {
        saveBtn.disabled = false;
        saveBtn.lastChild.textContent = "Save";
      }
    }
  }

  // Related lists and files may have moved with the save: read them again,
  // keeping the record the save answered.
  async refreshAfterSave() {
    try {
      const r = await api.getDoc(this.app, this.doc.uuid);
      if (this.stale_()) return;
      const doc = this.doc;
      const labels = this.labels;
      this.take(r);
      if (r.doc.revisionId === doc.revisionId) this.labels = { ...labels, ...(r.labels || {}) };
      this.attachChildForms();
    } catch {
      // the save stands; the lists show what they showed
    }
  }

  // Another save came first: keep only this person's edits, read the other
  // version, lay the edits over it and stay in edit mode.
  async staleSave(title, payload) {
    const mine = ownEdits(this.opened, payload);
    const titleEdit = title !== this.openedTitle ? title : null;
    let fresh;
    try {
      fresh = await api.getDoc(this.app, this.doc.uuid);
    } catch (err) {
      toast(`Couldn’t save: ${withFullStop(err.message)} Your changes are still here.`, "error");
      return;
    }
    if (this.stale_()) return;
    const d = fresh.doc;
    this.doc = { ...this.doc, revisionId: d.revisionId, conflictState: d.conflictState, payload: d.payload || {}, title: d.title, updatedAt: d.updatedAt };
    if (fresh.labels) this.labels = { ...this.labels, ...fresh.labels };
    this.edits = mine;
    this.titleEdit = titleEdit;
    this.stale = true;
    this.enterEdit(this.doc.payload);
    // The banner at the top says what happened; bring it into view.
    window.scrollTo(0, 0);
    toast("This record changed elsewhere", "error");
  }

  // ------------------------------------------------------------ other actions

  duplicate() {
    if (this.isDirty()) return false;
    navigate(routes.copyDoc(this.app, this.doc.type, this.doc.uuid));
    return true;
  }

  async remove() {
    const doc = this.doc;
    const ok = await confirmModal("Move to trash?", `“${doc.title || "Untitled"}” moves to Trash, where it can be restored.`, {
      danger: true, confirmLabel: "Move to trash",
    });
    if (!ok) return;
    try {
      await livesync.localWrite(api.deleteDoc(this.app, doc.uuid, doc.revisionId));
    } catch (err) {
      toast(err.message, "error");
      return;
    }
    state.drainNotifications(this.app);
    const app = this.app;
    toast("Moved to trash", "", {
      action: {
        label: "Undo",
        run: async () => {
          try {
            await livesync.localWrite(api.restoreDoc(app, doc.uuid));
            navigate(routes.doc(app, doc.uuid));
          } catch (err) {
            toast(err.message, "error");
          }
        },
      },
    });
    const crumbs = this.crumbs();
    const to = doc.parentUuid ? routes.doc(this.app, doc.parentUuid) : (crumbs[crumbs.length - 1] || {}).route || routes.app(this.app);
    navigate(to);
  }

  async restore() {
    try {
      await livesync.localWrite(api.restoreDoc(this.app, this.doc.uuid));
      state.drainNotifications(this.app);
      if (await this.reload()) {
        toast("Restored");
        this.renderView();
      }
    } catch (err) {
      toast(err.message, "error");
    }
  }

  async pdf() {
    const name = `${String(this.doc.title || "").trim().slice(0, TITLE_CUT) || "record"}.pdf`;
    try {
      const bytes = await api.downloadDocPDF(this.app, this.doc.uuid);
      if (state.isNativeShell()) {
        const saved = await api.shellSaveFile(name, bytes);
        toast(`Saved “${(saved && saved.filename) || name}” to Downloads`);
      } else {
        await saveBlob(new Blob([bytes], { type: "application/pdf" }), name);
      }
    } catch (err) {
      toast(err.message, "error");
    }
  }

  // Called by the related lists and the files after a write.
  async refresh(tabKey) {
    try {
      if (!(await this.reload())) return;
    } catch (err) {
      toast(err.message, "error");
      return;
    }
    if (this.mode === "edit") {
      const files = this.frame.content.querySelector(".doc-files");
      if (files) files.replaceWith(attachmentsSection(this));
      return;
    }
    if (tabKey) rememberTab(this.app, this.doc.uuid, tabKey);
    this.renderView();
  }

  typePlural(type) {
    return pluralize(this.typeLabel(type).toLowerCase());
  }

  shortAuthor(id) {
    return `user ${shortId(String(id || "").replace(/^[a-z]+:/i, ""))}`;
  }
}

