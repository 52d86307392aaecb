// The dashboard editor's canvas: the dashboard's own cards in the grid the
// dashboard page uses, drawn with real numbers, where a card is selected,
// resized, moved, duplicated, removed, and dragged into place (cards of the
// dashboard, and ready-made cards from the rail). It changes the working copy
// only through the session's commit operations.
import { h, icon } from "../ui.js";
import { drawCardBody, titleElement } from "./dashcardbody.js";
import {
  KIND_LABEL, SIZE_LABEL, SIZE_LETTER, allowedSizes, dataKey, fitSize, hasOwnSize, isKnownKind, newId,
  placeByNeighbours, widgetSize,
} from "./dashwords.js";

const STACK_SLACK = 20;
const PLACE_MIN_MOVE = 6;
const SLIDE_MS = 200;

const reduced = () => window.matchMedia("(prefers-reduced-motion: reduce)").matches;

// Columns of the dashboard grid at a width: the page's own rule.
export function columnsForWidth(px) {
  if (px >= 720) return 4;
  if (px >= 440) return 2;
  return 1;
}

// ---------------------------------------------------------------- mounting

export function mountCanvas(s) {
  if (!s.cardEls) s.cardEls = new Map();
  const add = h("button", {
    class: "btn btn-sm", type: "button", "data-fkey": "canvas-add",
    onclick: () => {
      s.rail = "add";
      s.keepFocus(() => s.repaintRail());
      s.focusKey("add-search");
    },
  }, icon("plus", 16), "Add a card");
  const colsNote = h("p", { class: "dde-cols-note", hidden: true });
  const grid = h("div", { class: "dde-grid", "data-cols": "4" });
  const empty = h("p", { class: "dde-empty", hidden: true }, "No cards yet. Choose one from “Add a card”",
    h("span", { class: "dde-drag-text" }, ", or drag one here"), ".");
  const canvas = h("section", { class: "dde-canvas", "aria-label": "Dashboard cards" },
    h("div", { class: "dde-toolbar" }, add, h("span", { class: "dde-hint dde-drag-text" }, "Drag cards to arrange them"), colsNote),
    grid, empty);
  const col = h("div", { class: "dde-canvas-col" }, canvas);
  s.dom.canvas = canvas;
  s.dom.grid = grid;
  s.dom.empty = empty;
  s.dom.colsNote = colsNote;
  // A mount during a gesture keeps the grid's order the pointer made.
  if (s.drag) for (const el of s.dom.prevGrid ? [...s.dom.prevGrid.children] : []) grid.appendChild(el);

  canvas.addEventListener("click", (e) => {
    if (e.target.closest(".dde-card, button, a, input, select, textarea, label")) return;
    if (s.selectedId) s.select(null, {});
  });
  grid.addEventListener("dragover", (e) => onDragOver(s, e));
  grid.addEventListener("dragleave", (e) => {
    if (grid.contains(e.relatedTarget)) return;
    if (s.drag) {
      cancelAnimationFrame(s.drag.frame || 0);
      s.drag.frame = 0;
      if (s.drag.kind === "add" && s.drag.ph) s.drag.ph.remove();
    }
  });
  grid.addEventListener("drop", (e) => onDrop(s, e));
  observeWidth(s, col);
  return col;
}

function observeWidth(s, col) {
  if (typeof ResizeObserver === "undefined") return;
  let frame = 0;
  const ro = new ResizeObserver(() => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      if (!col.isConnected) {
        ro.disconnect();
        return;
      }
      placeRail(s);
    });
  });
  ro.observe(col);
}

// The width of the dashboard page's grid at this window size: the content
// pane, less the sidebar this screen hides when it would dock, less the
// page's side spacing.
function pageGridWidth() {
  const content = document.getElementById("content");
  if (!content) return window.innerWidth;
  const shell = content.closest(".shell");
  const cs = getComputedStyle(content);
  let w = content.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const docked = !window.matchMedia("(max-width: 760px)").matches;
  if (docked && shell) w -= parseFloat(getComputedStyle(shell).getPropertyValue("--sidebar")) || 0;
  return w;
}

// Puts the rail beside the canvas or under it by the live widths, and sets
// the canvas's columns.
export function placeRail(s) {
  const editor = s.dom && s.dom.editor;
  if (!editor || !editor.isConnected) return;
  const es = getComputedStyle(editor);
  const inner = editor.clientWidth - parseFloat(es.paddingLeft) - parseFloat(es.paddingRight);
  const cv = getComputedStyle(s.dom.canvas);
  const chrome = parseFloat(cv.paddingLeft) + parseFloat(cv.paddingRight) + parseFloat(cv.borderLeftWidth) + parseFloat(cv.borderRightWidth);
  const railW = parseFloat(es.getPropertyValue("--dsg-rail-w")) || 320;
  const gap = parseFloat(es.columnGap) || 0;
  const wasStacked = editor.classList.contains("dde-stacked");
  const page = pageGridWidth();
  const beside = inner - railW - gap - chrome - (wasStacked ? STACK_SLACK : 0);
  const under = inner - chrome;
  const stack = columnsForWidth(beside) === 1 || columnsForWidth(Math.min(beside, page)) < columnsForWidth(Math.min(under, page));
  editor.classList.toggle("dde-stacked", stack);
  paintColumns(s, page);
}

export const stacked = (s) => Boolean(s.dom && s.dom.editor.classList.contains("dde-stacked"));

function paintColumns(s, page = pageGridWidth()) {
  const grid = s.dom.grid;
  const cols = columnsForWidth(Math.min(grid.clientWidth, page));
  const pageCols = columnsForWidth(page);
  grid.dataset.cols = String(cols);
  const note = s.dom.colsNote;
  note.hidden = cols >= pageCols;
  note.textContent = note.hidden ? "" : `Cards are shown in ${cols} ${cols === 1 ? "column" : "columns"} here. At this window size the dashboard shows ${pageCols}, so cards may share rows differently there.`;
}

// ---------------------------------------------------------------- painting

export function paintCanvas(s, opts = {}) {
  if (!s.dom || !s.dom.grid) return;
  if (s.drag) {
    s.canvasStale = true;
    return;
  }
  const run = () => {
    const grid = s.dom.grid;
    const ids = new Set(s.widgets.map((c) => c.id));
    for (const [id, el] of s.cardEls) {
      if (!ids.has(id)) {
        el.remove();
        s.cardEls.delete(id);
      }
    }
    let prev = null;
    for (const card of s.widgets) {
      let el = s.cardEls.get(card.id);
      if (!el) {
        el = cardElement(s, card.id);
        s.cardEls.set(card.id, el);
      }
      paintCard(s, el, card);
      const want = prev ? prev.nextSibling : grid.firstChild;
      if (want !== el) grid.insertBefore(el, want);
      prev = el;
    }
    while (prev ? prev.nextSibling : grid.firstChild) (prev ? prev.nextSibling : grid.firstChild).remove();
    s.dom.empty.hidden = s.widgets.length > 0;
    if (s.paintAsk) s.paintAsk();
  };
  if (opts.animate) flip(s, run);
  else run();
}

function cardElement(s, id) {
  const el = h("div", { class: "dde-card", tabindex: "0", draggable: "true", role: "group", "data-id": id, "data-fkey": `card:${id}` });
  el.addEventListener("pointerdown", (e) => { el._fromBar = Boolean(e.target.closest(".dde-card-bar button")); });
  el.addEventListener("click", (e) => {
    if (e.target.closest(".dde-card-bar")) return;
    s.select(id, { rail: "card", reveal: true });
  });
  el.addEventListener("keydown", (e) => {
    if (e.altKey && !e.ctrlKey && !e.metaKey && ["ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown"].includes(e.key)) {
      if (["INPUT", "SELECT", "TEXTAREA"].includes(e.target.tagName)) return;
      e.preventDefault();
      e.stopPropagation();
      moveCard(s, id, e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 1);
      return;
    }
    if (e.target !== el) return;
    if (e.key === "Enter") {
      e.preventDefault();
      s.select(id, { rail: "card", reveal: true });
      // The settings' title box when the open tab shows it, else the
      // settings' heading: the keyboard goes on from the top of them.
      const rail = s.dom && s.dom.rail;
      s.focusKey(rail && rail.querySelector("[data-fkey='rail-title']") ? "rail-title" : "rail-heading");
    } else if (e.key === " ") {
      e.preventDefault();
      s.select(id, { rail: "card" });
    }
  });
  el.addEventListener("dragstart", (e) => startMove(s, el, e));
  el.addEventListener("dragend", () => dragEnded(s));
  return el;
}

function paintCard(s, el, card) {
  const size = s.shownSize(card);
  const title = s.cardTitle(card);
  const kind = (KIND_LABEL[card.type] || "Card").toLowerCase();
  const selected = s.selectedId === card.id;
  el.className = `dde-card dash-size-${size}${card.type === "heading" ? " dde-heading" : ""}${card.type === "stat" ? " dde-stat" : ""}${selected ? " dde-selected" : ""}`;
  el.setAttribute("aria-label", `${title}, ${kind}, ${SIZE_LABEL[size].toLowerCase()}. Press Enter to edit it, or Alt and an arrow key to move it.`);
  if (selected) el.setAttribute("aria-current", "true");
  else el.removeAttribute("aria-current");
  const data = s.cardData(card);
  const bodyKey = [dataKey(card), data ? JSON.stringify([data.value, data.series, data.items]) : "-", card.type === "table" ? s.listGen : ""].join("|");
  if (el._bodyKey !== bodyKey || !el._body) {
    el._bodyKey = bodyKey;
    const body = drawCardBody(s.app, { ...card, title }, data, s.design, size);
    if (el._body) el._body.replaceWith(body);
    else el.appendChild(body);
    el._body = body;
  } else {
    const t = titleElement(el._body);
    if (t && t.textContent !== title) {
      t.textContent = title;
      t.title = title;
    }
    for (const z of ["small", "medium", "large"]) el._body.classList.toggle(`dash-size-${z}`, z === size);
  }
  const bar = el.querySelector(".dde-card-bar");
  if (bar) bar.remove();
  if (selected) el.prepend(cardBar(s, card, size, title));
}

function cardBar(s, card, size, title) {
  const i = s.widgets.findIndex((c) => c.id === card.id);
  const sizes = allowedSizes(card.type);
  const btn = (label, glyph, fkey, run, extra = {}) => h("button", {
    class: "icon-btn", type: "button", title: label, "aria-label": extra.label || label, "data-fkey": `${fkey}:${card.id}`,
    onclick: (e) => {
      e.stopPropagation();
      run();
    }, ...extra.attrs,
  }, glyph);
  const parts = [h("span", { class: "dde-grip", title: "Drag to move" }, icon("grip", 16))];
  if (sizes.length > 1) {
    for (const z of sizes) {
      parts.push(btn(SIZE_LABEL[z], h("span", { class: "dde-size-letter" }, SIZE_LETTER[z]), `size-${z}`, () => setSize(s, card.id, z),
        { attrs: { "aria-pressed": String(z === size) } }));
    }
    parts.push(h("span", { class: "dde-sep" }));
  }
  parts.push(btn("Move back", icon("chevL", 16), "back", () => moveCard(s, card.id, -1), { attrs: { disabled: i <= 0 } }));
  parts.push(btn("Move forward", icon("chevR", 16), "fwd", () => moveCard(s, card.id, 1), { attrs: { disabled: i >= s.widgets.length - 1 } }));
  parts.push(h("span", { class: "dde-sep" }));
  parts.push(btn("Duplicate", icon("copy", 16), "dup", () => duplicateCard(s, card.id)));
  parts.push(btn("Remove from dashboard", icon("trash", 16), "remove", () => removeCard(s, card.id), { label: "Remove" }));
  return h("div", { class: "dde-card-bar", role: "group", "aria-label": `${title}: size and actions` }, parts);
}

// Slides every card that moved from its old place to its new one.
export function flip(s, change) {
  if (reduced() || !s.dom) {
    change();
    return;
  }
  const before = new Map([...s.cardEls].map(([id, el]) => [id, el.isConnected ? el.getBoundingClientRect() : null]));
  change();
  const held = s.drag && s.drag.el;
  for (const [id, el] of s.cardEls) {
    const a = before.get(id);
    if (!a || el === held || !el.isConnected) continue;
    const b = el.getBoundingClientRect();
    const dx = a.left - b.left;
    const dy = a.top - b.top;
    if (Math.abs(dx) < 1 && Math.abs(dy) < 1) continue;
    if (el._slide) el._slide.cancel();
    el._slide = el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: "none" }],
      { duration: SLIDE_MS, easing: "cubic-bezier(.2, .8, .2, 1)" });
  }
}

// ---------------------------------------------------------------- card operations

export function selectCard(s, id, opts = {}) {
  if (id !== s.selectedId) s.railNote = null;
  s.selectedId = id || null;
  s.rail = id ? opts.rail || "card" : "add";
  s.keepFocus(() => {
    paintCanvas(s, {});
    s.repaintRail();
  });
  if (id && opts.reveal && stacked(s) && s.dom.rail) {
    s.dom.rail.scrollIntoView({ block: "start", behavior: reduced() ? "auto" : "smooth" });
  }
}

export function setSize(s, id, size) {
  s.update(id, (c) => ({ ...c, size }), { animate: true, announce: SIZE_LABEL[size], rail: "full" });
}

export function moveCard(s, id, delta) {
  const i = s.widgets.findIndex((c) => c.id === id);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= s.widgets.length) return;
  const next = s.widgets.slice();
  const [card] = next.splice(i, 1);
  next.splice(j, 0, card);
  s.commit(next, { animate: true, announce: `Moved “${s.cardTitle(card)}” to place ${j + 1} of ${next.length}` });
}

export function duplicateCard(s, id) {
  const i = s.widgets.findIndex((c) => c.id === id);
  if (i < 0) return;
  const card = s.widgets[i];
  const dup = { ...JSON.parse(JSON.stringify(card)), id: newId(s.widgets) };
  const own = typeof card.title === "string" ? card.title.trim() : "";
  if (own) dup.title = `${own} (copy)`;
  if (!hasOwnSize(dup) && isKnownKind(dup.type)) dup.size = s.shownSize(card);
  const next = s.widgets.slice();
  next.splice(i + 1, 0, dup);
  s.commit(next, { select: dup.id, animate: true, announce: `Duplicated “${s.cardTitle(card)}”` });
}

export function removeCard(s, id) {
  const card = s.widgets.find((c) => c.id === id);
  if (!card) return;
  const wasSelected = s.selectedId === id;
  const text = `Removed “${s.cardTitle(card)}”.`;
  s.commit(s.widgets.filter((c) => c.id !== id), {
    select: wasSelected ? null : s.selectedId, animate: true, announce: text,
    note: { text, undo: true, restore: wasSelected ? { id, rail: s.rail } : null },
  });
  s.focusKey("note-undo");
}

// Adds a copy of a ready-made card at `position` (else after the selected
// card, else at the end).
export function addCard(s, def, position) {
  const card = { ...JSON.parse(JSON.stringify(def)), id: newId(s.widgets) };
  card.size = isKnownKind(card.type) ? fitSize(card.type, card.size) : "medium";
  let at = position;
  if (at === undefined || at === null) {
    const sel = s.widgets.findIndex((c) => c.id === s.selectedId);
    at = sel >= 0 ? sel + 1 : s.widgets.length;
  }
  at = Math.max(0, Math.min(at, s.widgets.length));
  const next = s.widgets.slice();
  next.splice(at, 0, card);
  if (card.type === "heading") s.tab = "look";
  s.commit(next, { select: card.id, railPanel: "card", animate: true, announce: `Added “${s.cardTitle(card)}”` });
  const el = s.cardEls.get(card.id);
  if (el) {
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) el.scrollIntoView({ block: "nearest" });
  }
  if (card.type === "heading") {
    const box = s.dom.rail && s.dom.rail.querySelector("[data-fkey='rail-title']");
    if (box) {
      box.focus();
      box.select();
    }
  }
}

// ---------------------------------------------------------------- drag and drop

function startMove(s, el, e) {
  if (el._fromBar || (s.drag && s.drag.dropped)) {
    e.preventDefault();
    return;
  }
  const card = s.widgets.find((c) => c.id === el.dataset.id);
  if (!card) {
    e.preventDefault();
    return;
  }
  s.drag = { kind: "move", el, order: s.widgets.map((c) => c.id), dropped: false, last: null, frame: 0 };
  e.dataTransfer.effectAllowed = "move";
  e.dataTransfer.setData("text/plain", s.cardTitle(card));
  s.dom.canvas.classList.add("dde-dragging");
  requestAnimationFrame(() => { if (s.drag && s.drag.el === el) el.classList.add("dde-held"); });
}

// A ready-made card's row dragged from the rail.
export function startSuggestionDrag(s, row, e) {
  // A drop still settling holds the canvas.
  if (s.drag && s.drag.dropped) {
    e.preventDefault();
    return;
  }
  const size = widgetSize(row.card);
  const ph = h("div", { class: `dde-card dde-placeholder dash-size-${size}` }, h("span", null, `Drop to add “${row.name}”`));
  s.drag = { kind: "add", def: row.card, name: row.name, ph, dropped: false, last: null, frame: 0 };
  e.dataTransfer.effectAllowed = "copy";
  e.dataTransfer.setData("text/plain", row.name);
  s.dom.canvas.classList.add("dde-adding");
}

function onDragOver(s, e) {
  if (!s.drag) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = s.drag.kind === "add" ? "copy" : "move";
  s.drag.pointer = { x: e.clientX, y: e.clientY };
  if (!s.drag.frame) {
    s.drag.frame = requestAnimationFrame(() => {
      if (!s.drag) return;
      s.drag.frame = 0;
      place(s);
    });
  }
}

function place(s) {
  const d = s.drag;
  const p = d.pointer;
  if (!p) return;
  if (d.last && Math.abs(p.x - d.last.x) + Math.abs(p.y - d.last.y) < PLACE_MIN_MOVE) return;
  d.last = p;
  const moving = d.kind === "add" ? d.ph : d.el;
  const grid = s.dom.grid;
  const box = grid.getBoundingClientRect();
  const x = p.x - box.left;
  const y = p.y - box.top;
  let before = null;
  for (const el of grid.children) {
    if (el === moving) continue;
    const top = el.offsetTop - grid.offsetTop;
    const left = el.offsetLeft - grid.offsetLeft;
    const inRow = y >= top && y < top + el.offsetHeight;
    if (top > y || (inRow && left + el.offsetWidth / 2 > x)) {
      before = el;
      break;
    }
  }
  if (moving.parentNode === grid && moving.nextSibling === before) return;
  if (before === moving) return;
  flip(s, () => grid.insertBefore(moving, before));
  s.dom.empty.hidden = true;
}

async function onDrop(s, e) {
  const d = s.drag;
  if (!d || d.dropped) return;
  e.preventDefault();
  if (d.frame) {
    cancelAnimationFrame(d.frame);
    d.frame = 0;
    place(s);
  }
  d.dropped = true;
  const grid = s.dom.grid;
  const ids = [...grid.children].filter((el) => el !== d.ph).map((el) => el.dataset.id);
  const working = s.widgets.map((c) => c.id);
  const same = ids.length === working.length && ids.every((id) => working.includes(id));
  if (!same) {
    abandon(s, d.kind === "add"
      ? "The dashboard changed while you were dragging, so the card wasn’t added. Try again."
      : "The dashboard changed while you were dragging, so the card went back. Try again.");
    return;
  }
  if (d.kind === "move") {
    const id = d.el.dataset.id;
    if (ids.every((x, i) => x === d.order[i])) {
      endDragGesture(s);
      return;
    }
    const note = await s.settleDrop(id);
    endDragGesture(s);
    const card = s.widgets.find((c) => c.id === id);
    const next = card ? placeByNeighbours(s.widgets, card, ids) : s.widgets;
    if (!card || next.every((c, i) => c.id === s.widgets[i].id)) {
      showNote(s, note);
      s.settleStatus();
      return;
    }
    const at = next.findIndex((c) => c.id === id);
    s.commit(next, { note, announce: note ? note.text : `Moved “${s.cardTitle(card)}” to place ${at + 1} of ${next.length}` });
    return;
  }
  const inGrid = d.ph.parentNode === grid;
  const order = [...grid.children].map((el) => (el === d.ph ? "\u0000new" : el.dataset.id));
  const def = d.def;
  const note = await s.settleDrop(null);
  d.ph.remove();
  endDragGesture(s);
  let position;
  if (inGrid) {
    const probe = { id: "\u0000new" };
    const placed = placeByNeighbours(s.widgets, probe, order);
    position = placed.indexOf(probe);
  }
  addCard(s, def, position);
  showNote(s, note);
}

function showNote(s, note) {
  if (!note) return;
  s.note = note;
  s.paintNote();
  s.say(note.text);
}

function abandon(s, text) {
  endDragGesture(s);
  s.note = { text };
  s.paintNote();
  s.say(text);
}

// The browser's end of a drag: a drop still being settled ends its gesture
// itself.
export function dragEnded(s) {
  if (s.drag && s.drag.dropped) return;
  endDragGesture(s);
}

// Ends a gesture: the marks go, a placeholder goes, and the canvas slides
// back to the working copy.
export function endDragGesture(s) {
  const d = s.drag;
  if (!d) return;
  if (d.frame) cancelAnimationFrame(d.frame);
  if (d.ph) d.ph.remove();
  if (d.el) d.el.classList.remove("dde-held");
  s.drag = null;
  s.canvasStale = false;
  if (s.dom && s.dom.canvas) s.dom.canvas.classList.remove("dde-dragging", "dde-adding");
  if (s.dom) paintCanvas(s, { animate: true });
}
