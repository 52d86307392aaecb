// The record page's edit mode: the form of a record's fields, show-when
// conditions as values change, the problems a save finds, the save itself
// and a save another one overtook. Its methods are the record page's own
// (docpage.js installs them on RecordPage) and work on the page's state.
import * as api from "../api.js";
import { editorFor, evalCondition, fieldLabel, fieldsBySection, fieldWidth, isEmptyValue, resolveDefault } from "../fields.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { clear, confirmModal, h, icon, toast, uniqueId } from "../ui.js";
import { attachmentsSection } from "./docfiles.js";
import { collectPayload, overlayEdits, ownEdits, validatePayload, withFullStop } from "./docrules.js";
import { armLeaveGuard, topbarCrumbs } from "./shell.js";

export const editMode = {
  editFields() {
    const all = (this.form && this.form.fields) || [];
    const hasTitleField = all.some((f) => f.name === this.titleField);
    return all.filter((f) => !(hasTitleField && f.name === this.titleField));
  },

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
  },

  applyConditions() {
    if (this.mode !== "edit") return;
    const values = this.currentValues();
    const probe = { ...(this.doc.payload || {}), ...values };
    for (const { cell, field } of this.cells.values()) {
      cell.hidden = !evalCondition(field.condition, probe, this.titleBox.value);
    }
  },

  currentValues() {
    const out = {};
    for (const [name, ed] of this.editors) out[name] = ed.value();
    return out;
  },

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
  },

  snapshotText() {
    const c = this.collect();
    return JSON.stringify([c.title, c.payload]);
  },

  isDirty() {
    if (this.mode !== "edit" || !this.titleBox) return false;
    if ((this.edits && Object.keys(this.edits).length) || (this.titleEdit !== null && this.titleEdit !== undefined)) return true;
    return this.snapshotText() !== this.snapshot;
  },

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
  },

  disarm() {
    if (this.root._leaveGuard && !this.stale_()) this.root._leaveGuard = null;
    if (this.unload) {
      window.removeEventListener("beforeunload", this.unload);
      this.unload = null;
    }
  },

  confirmDiscard() {
    return confirmModal("Discard changes?", "You have unsaved changes to this record. Leave without saving?", {
      danger: true, confirmLabel: "Discard", cancelLabel: "Keep editing",
    });
  },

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
  },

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
  },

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
  },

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
  },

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
  },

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
  },
};
