// The record page: one record in view, edit and create modes, with its
// related lists, its files and its history. Every write goes through the live
// sync's write wrapper; a save that lost a race keeps the person's own edits
// and lays them over the other person's version; unsaved edits are never left
// behind without asking.
import * as api from "../api.js";
import {
  checkboxWord, displayValue, docTypeDef, docTypeLabel, evalCondition, fieldLabel, fieldWidth, fieldsBySection,
  isEmptyValue, loadPeople, optionsOf, resolveDefault, titleFieldName,
} from "../fields.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  clear, confirmModal, deferSkeleton, errorState, fmtRel, h, icon, labelize, menuItem,
  openModal, openPopover, pluralize, retryAction, saveBlob, shortId, toast, uniqueId,
} from "../ui.js";
import { openAccessDialog } from "./docaccess.js";
import { editMode } from "./docedit.js";
import { attachmentsSection } from "./docfiles.js";
import { relatedPanel } from "./doclists.js";
import { renderHistoryPanel } from "./history.js";
import { canCreateRecords, shellOrError, topbarCrumbs } from "./shell.js";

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

Object.assign(RecordPage.prototype, editMode);
