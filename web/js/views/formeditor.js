// The form editor: one record type's fields on a canvas laid out in rows, a
// rail with the palette, the selected field's properties and the access
// rules. Every edit is a design change with the same operations the
// assistant and the import send, posted one at a time through a queue so
// two quick clicks never race on one base revision.
import { claimOf, commitDesignChange } from "../designsave.js";
import { editorFor, titleFieldName } from "../fields.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { clear, confirmModal, deferSkeleton, errorState, h, icon, readableDesignError, rovingGrid, toast } from "../ui.js";
import { renderAccessTab } from "./formaccess.js";
import {
  EQUAL_WIDTH, PALETTE, fieldSlug, packRows, readableName, removalText, typeName,
  uniqueName, workflowsUsingField,
} from "./formmodel.js";
import { renderFieldPanel, renderTabOrder } from "./formpanel.js";
import { armLeaveGuard, buildShell, topbarMain } from "./shell.js";

const DRAG_NEW = "application/x-orvane-new-field";
const DRAG_MOVE = "application/x-orvane-move-field";
const fieldTitle = (f) => (f && (f.label || readableName(f.name))) || "";

export async function renderFormEditor(root, app, type) {
  const gen = root._renderGen;
  const frame = await buildShell(app, "design");
  if (!frame || gen !== root._renderGen) return;
  const stale = () => gen !== root._renderGen;

  const ed = {
    app, type, form: null, design: null, selectedName: "", freshName: "", tab: "fields",
    baseRev: undefined, roles: [], documentTypes: [], workflows: [], relatedTabs: [], label: type,
  };
  let queue = Promise.resolve();
  let panel = null; // {flush(), update(field)}
  let access = null; // {dirty()}
  const page = h("div", { class: "fe" });
  const canvas = h("div", { class: "fe-canvas", role: "region", "aria-label": "Form canvas" });
  const rail = h("aside", { class: "fe-rail", "aria-label": "Form editor tools" });
  page.append(canvas, rail);

  armLeaveGuard(() => Boolean(access && access.dirty()), () => confirmDiscard());

  function confirmDiscard() {
    return confirmModal("Discard these access rules?", "You have unsaved changes on the Access tab. Leave without saving them?",
      { danger: true, confirmLabel: "Discard changes" });
  }

  // Before anything replaces the panel or moves fields: what the panel holds
  // is written, and unsaved access rules are only dropped when the person
  // agrees. False when the action should not go on.
  async function beforeReplace() {
    if (panel) await panel.flush();
    if (access && access.dirty()) {
      if (!(await confirmDiscard())) return false;
      access = null;
    }
    return true;
  }

  const fields = () => ((ed.form && ed.form.fields) || []).filter((f) => f && f.name);
  // A collection as people see it named: its label, else its name in words.
  const typeLabelOf = (t) => {
    const decl = ed.documentTypes.find((x) => x.name === t);
    return (decl && decl.label) || readableName(t);
  };

  async function readDesign(fresh) {
    const d = await state.design(app, fresh);
    ed.design = d;
    const appPayload = (d.application && d.application.payload) || {};
    ed.roles = Array.isArray(appPayload.roles) ? appPayload.roles : [];
    ed.documentTypes = (Array.isArray(appPayload.documentTypes) ? appPayload.documentTypes : []).filter((t) => t && t.name);
    ed.workflows = d.workflows || [];
    ed.relatedTabs = (d.relatedTabs && d.relatedTabs[type]) || [];
    const decl = ed.documentTypes.find((t) => t.name === type);
    ed.label = (decl && decl.label) || readableName(type);
    ed.titleField = titleFieldName(appPayload, type);
    const doc = (d.forms || []).find((f) => f && f.payload && f.payload.documentType === type);
    ed.formDoc = doc || null;
    ed.form = doc ? doc.payload : { documentType: type, fields: [] };
    ed.baseRev = claimOf(doc);
    if (ed.selectedName && !fields().some((f) => f.name === ed.selectedName)) ed.selectedName = "";
    return d;
  }

  // Runs one design change after the ones before it; resolves once it is
  // stored and the design reloaded. `operations` may be a function, called
  // when the change's turn comes, so it is built on the design as the
  // changes before it left it.
  function apply(summary, operations, opts = {}) {
    const run = async () => {
      try {
        const ops = typeof operations === "function" ? operations() : operations;
        if (!ops) return null;
        const answer = await commitDesignChange(app, summary, ops, {
          baseRevisions: ed.baseRev, subject: `the “${ed.label}” collection`, quiet: true,
        });
        if (!answer) {
          // The person kept the other version: it is shown, but a panel's
          // save keeps the panel with what was typed in it, so nothing is
          // lost and the next edit saves over the version now shown.
          const keep = ed.selectedName;
          await readDesign(true);
          if (!stale()) {
            if (opts.canvasOnly && panel) {
              ed.selectedName = keep;
              paintCanvas();
              const f = fields().find((x) => x.name === ed.selectedName);
              if (f) panel.update(f);
            } else {
              paint(opts);
            }
          }
          throw new Error("Not saved — this collection changed somewhere else.");
        }
        await readDesign(true);
        if (!stale()) paint(opts);
        return answer;
      } catch (err) {
        const said = String((err && (err.detail || err.message)) || "").trim();
        const e = new Error(readableDesignError(said));
        // Whether the failure said what went wrong, or only the general
        // sentence stands for it.
        e.said = Boolean(said);
        e.cause = err;
        throw e;
      }
    };
    const p = queue.then(run, run);
    queue = p.catch(() => {});
    return p;
  }

  // A failure shows its message, or `failed` (when given) when it carries
  // none.
  async function applyOrToast(summary, operations, opts, failed = "") {
    try {
      await apply(summary, operations, opts);
      return true;
    } catch (err) {
      toast(!err.said && failed ? failed : err.message, "error");
      return false;
    }
  }

  function newFieldFor(fieldType, paletteLabel, taken) {
    const field = { type: fieldType };
    if (fieldType === "reference") {
      const other = ed.documentTypes.find((t) => t.name !== type) || ed.documentTypes[0];
      if (!other) {
        toast("Add another collection first, then point a Link at it.", "error");
        return null;
      }
      field.reference = { targetType: other.name };
    }
    if (fieldType === "computed") field.computed = "0";
    const base = fieldSlug(paletteLabel || "") || fieldType;
    const { name, n } = uniqueName(base, taken);
    field.name = name;
    field.label = paletteLabel ? (n > 1 ? `${paletteLabel} ${n}` : paletteLabel) : readableName(name);
    return { name: field.name, label: field.label, type: field.type, ...field };
  }

  // Where the palette stood when a field was taken from it: the cell that
  // had the focus, known again by its name ("" for none), and how far the
  // rail was scrolled. The page is drawn anew after the change.
  function paletteSpot() {
    const el = document.activeElement;
    const cell = el && el.closest ? el.closest(".fe-cell") : null;
    return { cell: cell ? cell.getAttribute("aria-label") : "", railTop: rail.scrollTop };
  }

  async function addFieldOfType(fieldType, position, paletteLabel) {
    const spot = paletteSpot();
    if (!(await beforeReplace())) return;
    let field = null;
    const ops = () => {
      field = newFieldFor(fieldType, paletteLabel, fields().map((f) => f.name));
      if (!field) return null;
      const params = { documentType: type, field };
      if (position !== undefined && position !== null) params.index = position;
      return [{ op: "add_field", params }];
    };
    if (await applyOrToast(`add ${fieldType} field to ${type}`, ops) && field) revealAdded(field.name, spot);
  }

  // Selects a field made on this page and puts the cursor in its label.
  function reveal(name) {
    ed.selectedName = name;
    ed.freshName = name;
    ed.tab = "settings";
    paint();
    const card = canvas.querySelector(`[data-field="${CSS.escape(name)}"]`);
    if (card) card.scrollIntoView({ block: "center" });
    const box = rail.querySelector(".fp-label-input");
    if (box) { box.focus(); box.select(); }
  }

  // A field added from the palette: selected and shown on the canvas, while
  // the palette stays open for the next one (its properties are one tab
  // away) and keeps the focus on the cell that added it.
  function revealAdded(name, spot) {
    ed.selectedName = name;
    ed.freshName = name;
    paint();
    rail.scrollTop = spot.railTop;
    const card = canvas.querySelector(`[data-field="${CSS.escape(name)}"]`);
    // Beside the canvas the card is brought into view; on a phone the list
    // stands above the canvas and stays where the person is, with a word
    // that the field was added.
    if (getComputedStyle(rail).position === "sticky") {
      if (card) card.scrollIntoView({ block: "center" });
    } else {
      const f = fields().find((x) => x.name === name);
      toast(`${(f && f.label) || readableName(name)} added`);
    }
    if (!spot.cell) return;
    const cell = [...rail.querySelectorAll(".fe-cell")].find((c) => c.getAttribute("aria-label") === spot.cell);
    if (cell) {
      for (const c of rail.querySelectorAll(".fe-cell")) c.tabIndex = c === cell ? 0 : -1;
      cell.focus({ preventScroll: true });
    }
  }

  async function select(name) {
    if (name === ed.selectedName && ed.tab === "settings") return;
    if (!(await beforeReplace())) return;
    ed.selectedName = name;
    if (ed.freshName !== name) ed.freshName = "";
    ed.tab = "settings";
    paint();
    railIntoView();
  }

  // On a phone the rail stands above the canvas: a field picked far down
  // the canvas would open its properties out of sight, so they are brought
  // into view under the top bar.
  function railIntoView() {
    const r = rail.getBoundingClientRect();
    if (r.bottom > canvas.getBoundingClientRect().top + 1) return;
    const bar = document.querySelector(".topbar");
    const top = bar ? Math.max(0, bar.getBoundingClientRect().bottom) : 0;
    if (r.top >= top && r.top < window.innerHeight / 2) return;
    window.scrollTo({ top: window.scrollY + r.top - top - 8 });
  }

  async function move(index, by, which) {
    if (!(await beforeReplace())) return;
    const list = fields();
    const f = list[index];
    const to = index + by;
    if (!f || to < 0 || to >= list.length) return;
    const ok = await applyOrToast(`reorder ${f.name} on ${type}`, [
      { op: "remove_field", params: { documentType: type, name: f.name } },
      { op: "add_field", params: { documentType: type, field: f, index: to } },
    ]);
    if (!ok) return;
    const card = canvas.querySelector(`[data-field="${CSS.escape(f.name)}"]`);
    if (!card) return;
    const want = card.querySelector(`.fe-${which}`);
    const other = card.querySelector(`.fe-${which === "up" ? "down" : "up"}`);
    (want && !want.disabled ? want : other).focus();
  }

  async function duplicate(index) {
    if (!(await beforeReplace())) return;
    const f = fields()[index];
    const copy = JSON.parse(JSON.stringify(f));
    copy.name = uniqueName(`${f.name}_copy`, fields().map((x) => x.name)).name;
    if (await applyOrToast(`duplicate ${f.name} on ${type}`, [
      { op: "add_field", params: { documentType: type, field: copy, index: index + 1 } }])) {
      reveal(copy.name);
      toast("Field duplicated — rename it here");
    }
  }

  async function removeField(name, afterPanel = false) {
    if (!afterPanel && !(await beforeReplace())) return;
    const list = fields();
    const index = list.findIndex((f) => f.name === name);
    const f = list[index];
    if (!f) return;
    const users = workflowsUsingField(ed.workflows, type, name);
    const ok = await confirmModal("Remove this field?", removalText(f, ed.label, users), { danger: true, confirmLabel: "Remove field" });
    if (!ok) return;
    if (panel && panel.drop) panel.drop();
    if (ed.selectedName === name) ed.selectedName = "";
    if (await applyOrToast(`remove field ${name} from ${type}`, [{ op: "remove_field", params: { documentType: type, name } }])) {
      const rest = fields();
      const next = rest[index] || rest[index - 1];
      const card = next && canvas.querySelector(`[data-field="${CSS.escape(next.name)}"]`);
      if (card) card.focus();
    }
  }

  // The fields of the row that holds `index`, with the row's other cards.
  function rowOf(index) {
    return packRows(fields()).find((r) => r.items.some((it) => it.index === index));
  }

  function refitOps(row, leaving, width) {
    return row.items.filter((it) => it.field.name !== leaving).map((it) => ({
      op: "update_field", params: { documentType: type, name: it.field.name, field: { ...it.field, width } },
    }));
  }

  // A field dropped beside a card joins that card's row.
  async function dropColumn(target, side, drag) {
    const spot = paletteSpot();
    const list = fields();
    const row = rowOf(target);
    if (!row) return;
    if (drag.move !== undefined && drag.move === target) return;
    const moving = drag.move !== undefined ? list[drag.move] : null;
    const staying = row.items.filter((it) => !moving || it.field.name !== moving.name);
    const count = staying.length + 1;
    if (count > 4) {
      toast("Up to 4 fields per row", "error");
      return;
    }
    if (!(await beforeReplace())) return;
    const width = EQUAL_WIDTH[count];
    let at = side === "before" ? target : target + 1;
    const ops = [];
    let made = null;
    if (moving) {
      if (drag.move < at) at -= 1;
      ops.push({ op: "remove_field", params: { documentType: type, name: moving.name } });
      ops.push({ op: "add_field", params: { documentType: type, field: { ...moving, width }, index: at } });
      const old = rowOf(drag.move);
      if (old && old !== row && old.items.length >= 2) ops.push(...refitOps(old, moving.name, EQUAL_WIDTH[old.items.length - 1]));
    } else {
      made = newFieldFor(drag.type, drag.label, list.map((f) => f.name));
      if (!made) return;
      ops.push({ op: "add_field", params: { documentType: type, field: { ...made, width }, index: at } });
    }
    ops.push(...refitOps({ items: staying }, "", width));
    if (await applyOrToast(`arrange ${ed.label} layout`, ops) && made) revealAdded(made.name, spot);
  }

  // A field dropped between rows becomes a full-width row of its own there;
  // `pos` undefined is the end.
  async function dropRow(pos, drag) {
    if (drag.move === undefined) {
      await addFieldOfType(drag.type, pos, drag.label);
      return;
    }
    const list = fields();
    const moving = list[drag.move];
    if (!moving) return;
    let at = pos === undefined ? list.length : pos;
    if (drag.move < at) at -= 1;
    const old = rowOf(drag.move);
    if (at === drag.move && old && old.items.length === 1) return;
    if (!(await beforeReplace())) return;
    const ops = [
      { op: "remove_field", params: { documentType: type, name: moving.name } },
      { op: "add_field", params: { documentType: type, field: { ...moving, width: 12 }, index: Math.min(at, list.length - 1) } },
    ];
    if (old && old.items.length >= 2) ops.push(...refitOps(old, moving.name, EQUAL_WIDTH[old.items.length - 1]));
    await applyOrToast(`move ${moving.name} on ${type}`, ops);
  }

  function readDrag(e) {
    const dt = e.dataTransfer;
    const moved = dt.getData(DRAG_MOVE);
    if (moved !== "") return { move: Number(moved) };
    const raw = dt.getData(DRAG_NEW);
    if (!raw) return null;
    try {
      const { type: t, label } = JSON.parse(raw);
      return { type: t, label };
    } catch {
      return null;
    }
  }
  const carries = (e) => [...e.dataTransfer.types].some((t) => t === DRAG_MOVE || t === DRAG_NEW);

  function strip(pos) {
    const el = h("div", { class: "fe-strip", "aria-hidden": "true" });
    el.addEventListener("dragover", (e) => { if (carries(e)) { e.preventDefault(); el.classList.add("over"); } });
    el.addEventListener("dragleave", () => el.classList.remove("over"));
    el.addEventListener("drop", (e) => {
      e.preventDefault();
      e.stopPropagation();
      el.classList.remove("over");
      const drag = readDrag(e);
      if (drag) dropRow(pos, drag);
    });
    return el;
  }

  function preview(f) {
    const box = h("div", { class: "fe-preview", inert: "" });
    if (f.type === "attachment") {
      box.appendChild(h("input", { type: "file", disabled: true, "aria-label": fieldTitle(f) }));
      return box;
    }
    try {
      const value = f.default === "@me" || f.default === "@today" || f.default === "@now" ? undefined : f.default;
      const editor = editorFor(f, value, { app, appUuid: app, docTypes: ed.documentTypes, typeLabel: typeLabelOf }, "");
      box.appendChild(editor.el);
    } catch {
      box.appendChild(h("div", { class: "fe-kind" }, typeName(f.type)));
    }
    return box;
  }

  function fieldCard(f, index, total, width) {
    const title = fieldTitle(f);
    const names = f.name === ed.titleField;
    const btn = (cls, label, text, run, disabled = false) => h("button", {
      class: `icon-btn ${cls}`, type: "button", title: label, "aria-label": label, disabled,
      onclick: (e) => { e.stopPropagation(); run(); },
    }, text);
    const marks = [];
    if (f.required) marks.push(h("span", { class: "fe-req", "aria-label": "required" }, "*"));
    if (f.condition || (Array.isArray(f.visibility) ? f.visibility.length : f.visibility)) {
      marks.push(h("span", { class: "fe-cond", title: f.condition ? "Conditional visibility" : "Restricted" }, "⚡"));
    }
    const help = f.help || (names ? `Names every ${ed.label} record — shown in tables, search results, and links from other records.` : "");
    const card = h("div", {
      class: `fe-card${ed.selectedName === f.name ? " selected" : ""}`, draggable: "true", tabindex: "0",
      role: "button", "aria-pressed": ed.selectedName === f.name ? "true" : "false",
      "aria-label": `${title}, ${typeName(f.type)}`,
      dataset: { field: f.name, index: String(index) }, style: { gridColumn: `span ${width}` },
    },
    h("div", { class: "fe-card-head" },
      h("span", { class: "fe-card-title" }, title, ...marks),
      names ? h("span", { class: "fe-badge", title: "Every record is named by one field. Pick a different one in Design → Collections → Collection settings." }, "names the record") : null,
      h("span", { class: "fe-actions" },
        btn("fe-up", `Move ${title} up`, "↑", () => move(index, -1, "up"), index === 0),
        btn("fe-down", `Move ${title} down`, "↓", () => move(index, 1, "down"), index === total - 1),
        btn("fe-dup", "Duplicate field", icon("copy", 15), () => duplicate(index)),
        btn("fe-del", "Remove field", "✕", () => removeField(f.name)))),
    help ? h("div", { class: "fe-help" }, help) : null,
    preview(f));
    card.addEventListener("click", () => select(f.name));
    card.addEventListener("keydown", (e) => {
      if (e.target === card && (e.key === "Enter" || e.key === " ")) { e.preventDefault(); select(f.name); }
    });
    card.addEventListener("dragstart", (e) => {
      if (e.target.closest && e.target.closest("button")) { e.preventDefault(); return; }
      e.dataTransfer.setData(DRAG_MOVE, String(index));
      e.dataTransfer.effectAllowed = "move";
      card.classList.add("dragging");
    });
    card.addEventListener("dragend", () => card.classList.remove("dragging"));
    card.addEventListener("dragover", (e) => {
      if (!carries(e)) return;
      e.preventDefault();
      const r = card.getBoundingClientRect();
      const before = e.clientX < r.left + r.width / 2;
      card.classList.toggle("drop-before", before);
      card.classList.toggle("drop-after", !before);
    });
    card.addEventListener("dragleave", () => card.classList.remove("drop-before", "drop-after"));
    card.addEventListener("drop", (e) => {
      e.preventDefault();
      e.stopPropagation();
      card.classList.remove("drop-before", "drop-after");
      const drag = readDrag(e);
      if (!drag) return;
      const r = card.getBoundingClientRect();
      dropColumn(index, e.clientX < r.left + r.width / 2 ? "before" : "after", drag);
    });
    new ResizeObserver(() => card.classList.toggle("compact", card.clientWidth < 220)).observe(card);
    return card;
  }

  // The canvas marks the selected card without being drawn again.
  function markSelected() {
    for (const card of canvas.querySelectorAll(".fe-card")) {
      const on = card.dataset.field === ed.selectedName;
      card.classList.toggle("selected", on);
      card.setAttribute("aria-pressed", on ? "true" : "false");
    }
  }

  function paintCanvas() {
    clear(canvas);
    const list = fields();
    const head = h("div", { class: "fe-canvas-head" }, h("h2", { class: "fe-form-title" }, ed.label));
    canvas.appendChild(head);
    if (list.length <= 1) {
      canvas.appendChild(h("div", { class: "fe-invite" },
        h("strong", null, list.length ? "Add your next field" : "No fields yet"),
        h("p", null, "Add a field from the Fields tab on the right, or drag one onto the canvas.")));
    }
    const rows = packRows(list);
    const sections = Array.isArray(ed.form.sections) ? ed.form.sections : [];
    let section = "";
    rows.forEach((row) => {
      const first = row.items[0].field;
      if (sections.length && first.section && first.section !== section) {
        section = first.section;
        canvas.appendChild(h("h3", { class: "fe-section" }, section));
      }
      canvas.appendChild(strip(row.items[0].index));
      const grid = h("div", { class: "fe-row" });
      for (const it of row.items) grid.appendChild(fieldCard(it.field, it.index, list.length, it.width));
      if (row.pad) grid.appendChild(h("div", { class: "fe-pad", style: { gridColumn: `span ${row.pad}` }, "aria-hidden": "true" }));
      canvas.appendChild(grid);
    });
    canvas.appendChild(strip(undefined));
  }

  canvas.addEventListener("click", (e) => {
    if (e.target === canvas && ed.selectedName) {
      beforeReplace().then((ok) => {
        if (!ok) return;
        ed.selectedName = "";
        ed.freshName = "";
        paint();
      });
    }
  });
  canvas.addEventListener("dragover", (e) => { if (carries(e)) e.preventDefault(); });
  canvas.addEventListener("drop", (e) => {
    e.preventDefault();
    const drag = readDrag(e);
    if (drag) dropRow(undefined, drag);
  });

  function palette() {
    const grid = h("div", { class: "fe-palette", role: "group", "aria-label": "Field kinds" });
    for (const [group, cells] of PALETTE) {
      grid.appendChild(h("h3", { class: "fe-pal-group" }, group));
      const box = h("div", { class: "fe-pal-cells" });
      for (const [label, t, glyph, hint] of cells) {
        const cell = h("button", {
          class: "fe-cell", type: "button", draggable: "true", title: hint, tabindex: "-1",
          "aria-label": `Add ${label}. ${hint}`, dataset: { type: t },
          onclick: () => addFieldOfType(t, undefined, label),
        }, h("span", { class: "fe-glyph", "aria-hidden": "true" }, glyph), h("span", null, label));
        cell.addEventListener("dragstart", (e) => {
          e.dataTransfer.setData(DRAG_NEW, JSON.stringify({ type: t, label }));
          e.dataTransfer.effectAllowed = "copy";
        });
        box.appendChild(cell);
      }
      grid.appendChild(box);
    }
    return grid;
  }

  async function switchTab(tab) {
    if (tab === ed.tab) return;
    if (!(await beforeReplace())) return;
    ed.tab = tab;
    paintRail();
    const t = rail.querySelector(`[role="tab"][aria-selected="true"]`);
    if (t) t.focus();
  }

  function paintRail() {
    clear(rail);
    panel = null;
    if (ed.tab !== "access") access = null;
    const tabs = [["fields", "Fields"], ["settings", ed.selectedName ? "Properties" : "Settings"], ["access", "Access"]];
    const list = h("div", { class: "fe-tabs", role: "tablist", "aria-label": "Form editor" });
    const body = h("div", { class: "fe-tabpanel", role: "tabpanel", id: "fe-tabpanel" });
    tabs.forEach(([key, text], i) => {
      const on = ed.tab === key;
      const tab = h("button", {
        class: "fe-tab", type: "button", role: "tab", "aria-selected": on ? "true" : "false",
        "aria-controls": "fe-tabpanel", tabindex: on ? "0" : "-1", onclick: () => switchTab(key),
      }, text);
      tab.addEventListener("keydown", (e) => {
        const d = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
        if (!d) return;
        e.preventDefault();
        switchTab(tabs[(i + d + tabs.length) % tabs.length][0]);
      });
      list.appendChild(tab);
    });
    body.setAttribute("aria-label", tabs.find(([k]) => k === ed.tab)[1]);
    rail.append(list, body);
    if (ed.tab === "fields") {
      const pal = palette();
      body.appendChild(pal);
      rovingGrid(pal, ".fe-cell");
    } else if (ed.tab === "settings") {
      const f = fields().find((x) => x.name === ed.selectedName);
      if (f) {
        panel = renderFieldPanel(ed, f, {
          apply, fields, onRename: (name) => {
            if (ed.freshName === ed.selectedName) ed.freshName = name;
            ed.selectedName = name;
          },
          onRenameBack: (name) => {
            if (ed.freshName === ed.selectedName) ed.freshName = name;
            ed.selectedName = name;
            markSelected();
          },
          remove: (name) => removeField(name, true),
        });
        body.appendChild(panel.el);
      } else {
        body.appendChild(h("p", { class: "fp-hint" }, "Select a field on the canvas to edit it, or add one from the Fields tab."));
        if (ed.relatedTabs.length >= 2) body.appendChild(renderTabOrder(ed, applyOrToast));
      }
    } else {
      access = renderAccessTab(ed, { apply, fields });
      body.appendChild(access.el);
    }
  }

  function paint(opts = {}) {
    paintCanvas();
    if (opts.railKept) return;
    if (opts.canvasOnly && panel) {
      const f = fields().find((x) => x.name === ed.selectedName);
      if (f) {
        panel.update(f);
        return;
      }
    }
    paintRail();
  }

  const cancel = deferSkeleton(frame.content, { stale });
  try {
    await readDesign(true);
  } catch (err) {
    cancel();
    if (stale()) return;
    clear(frame.content).appendChild(errorState("Couldn’t load the app design", err.message,
      h("button", { class: "btn", type: "button", onclick: () => root._rerender() }, "Try again")));
    return;
  }
  cancel();
  if (stale()) return;
  topbarMain(frame, app, { title: "Edit fields", docLabel: ed.label });
  if (ed.documentTypes.length && !ed.documentTypes.some((t) => t.name === type)) {
    clear(frame.content).appendChild(errorState(`There’s no “${type}” collection in this app`,
      "It may have been renamed or deleted. Design lists the collections this app does have.",
      h("button", { class: "btn", type: "button", onclick: () => navigate(routes.design(app)) }, "Back to Design")));
    return;
  }
  paint();
  clear(frame.content).appendChild(page);
}
