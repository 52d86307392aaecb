// The dashboard editor: one dashboard arranged card by card on a canvas that
// draws real numbers, with a rail of ready-made cards and card settings, and
// no Save button: every change is saved a moment later as one design change
// that replaces the dashboard's cards, and Undo and Redo walk a history of
// whole card lists.
//
// The screen's state lives in a session per app and dashboard, never in the
// elements: the route repaints from scratch whenever anything changes, and a
// repaint must keep the selection, the history and a waiting save.
import * as api from "../api.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  SEARCH_HINT, clear, confirmModal, errorState, h, humanizeName, icon, isStaleDesignError, readableDesignError,
  saveDesignChange, skeletonPage,
} from "../ui.js";
import { dragEnded, mountCanvas, paintCanvas, placeRail, selectCard } from "./dashcanvas.js";
import { mountAsk, mountRail, paintRail, paintSentence } from "./dashrail.js";
import {
  cardKey, cardTitle, cardsKey, dataKey, hasOwnSize, kindLabel, normaliseWidgets, readModel, shownSize as shownSizeIn,
  withShownSizes as withShownSizesIn,
} from "./dashwords.js";
import { armLeaveGuard, buildShell, topbarMain } from "./shell.js";

const UNDO_CAP = 100;
const DISCRETE_DELAY = 250;
const LEAVE_WAIT_MS = 8000;
const OWN_ECHO_MS = 6000;
// The longest wait for the design read that settles a drop.
const DROP_READ_MS = 4000;
const STATUS_TEXT = { saved: "Saved", saving: "Saving…", error: "Not saved" };
const REFRESH_FAILED = "Couldn’t refresh the numbers. They update after your next change.";
const UNDO_KEYS = SEARCH_HINT.startsWith("⌘") ? ["⌘Z", "⇧⌘Z"] : ["Ctrl+Z", "Ctrl+Y"];

const sessions = new Map();
const copy = (v) => JSON.parse(JSON.stringify(v));

// The session on screen, if any: the one whose editor is in the page.
function onScreen() {
  for (const s of sessions.values()) if (s.dom && s.dom.editor && s.dom.editor.isConnected) return s;
  return null;
}

function newSession(app, name) {
  const s = {
    app, name, key: `${app}/${name}`, label: humanizeName(name), design: null, model: null, base: {},
    docUuid: "", revisionId: "", widgets: [], savedKey: "[]", savedWidgets: [], touched: new Set(),
    saveGen: 0, savedAt: 0, basis: [], undo: [], redo: [], selectedId: null, rail: "add", tab: "what",
    addQuery: "", addIntent: "all", railScroll: 0, focusKey: "", data: new Map(), dataKeys: new Map(),
    dataSeq: 0, listGen: 0, dataFailed: false, status: "saved", statusError: "", note: null, railNote: null,
    fb: null, timer: 0, queue: Promise.resolve(), running: 0, textBurst: false, drag: null, canvasStale: false,
    guard: false, dom: null,
  };
  Object.assign(s, sessionMethods(s));
  return s;
}

const claimOf = (s) => (s.docUuid && s.revisionId ? { [s.docUuid]: s.revisionId } : undefined);
const unsaved = (s) => Boolean(s.timer) || s.running > 0 || s.status === "error";

function sessionMethods(s) {
  return {
    cardTitle: (card) => cardTitle(card, s.model),
    kindLabel: (card) => kindLabel(card),
    shownSize: (card) => shownSizeIn(s.widgets, card),
    withShownSizes: (next) => withShownSizesIn(s.widgets, next),
    cardData(card) {
      if (card.type === "heading" || card.type === "table") return {};
      const d = s.data.get(card.id);
      return d && s.dataKeys.get(card.id) === dataKey(card) ? d : null;
    },
    pushUndo(outside = false) {
      s.undo.push({ cards: copy(s.widgets), outside });
      while (s.undo.length > UNDO_CAP) s.undo.shift();
      s.redo = [];
    },
    commit(next, opts = {}) {
      next = s.withShownSizes(next);
      s.pushUndo();
      s.widgets = next;
      s.textBurst = false;
      s.note = opts.note || null;
      s.railNote = opts.railNote || null;
      if (opts.select !== undefined) {
        s.selectedId = opts.select;
        if (opts.select && opts.railPanel) s.rail = opts.railPanel;
      }
      if (!s.widgets.some((c) => c.id === s.selectedId)) {
        s.selectedId = null;
        s.rail = "add";
      }
      s.repaint({ rail: opts.rail || "full", animate: opts.animate });
      if (opts.announce) s.say(opts.announce);
      s.schedule(opts.delay ?? DISCRETE_DELAY);
    },
    update(id, change, opts = {}) {
      const i = s.widgets.findIndex((c) => c.id === id);
      if (i < 0) return false;
      const next = change({ ...s.widgets[i] }) || null;
      if (!next || cardKey(next) === cardKey(s.widgets[i])) return false;
      const list = s.widgets.slice();
      list[i] = next;
      s.commit(list, opts);
      return true;
    },
    updateWhat(id, change, opts = {}) {
      let text = "";
      const done = s.update(id, (c) => {
        const before = cardKey(c);
        const next = change(c) || c;
        if (cardKey(next) === before) return next;
        text = s.forgetTitle(next);
        return next;
      }, { ...opts, railNote: undefined });
      if (done && (text || opts.railNote)) {
        s.railNote = { text: [opts.railNote && opts.railNote.text, text].filter(Boolean).join(" "), undo: true };
        paintRail(s);
      }
      return done;
    },
    // Drops a card's own title so it names itself after what it now shows.
    forgetTitle(card) {
      if (card.type === "heading" || !(typeof card.title === "string" && card.title.trim())) return "";
      delete card.title;
      return `Title changed to “${cardTitle(card, s.model)}” to match what the card shows.`;
    },
    undoStep: () => undoStep(s),
    redoStep: () => redoStep(s),
    schedule(delay) {
      clearTimeout(s.timer);
      s.timer = setTimeout(() => {
        s.timer = 0;
        queueSave(s);
      }, delay);
      s.setStatus("saving");
      armGuard(s);
    },
    flush() {
      if (s.timer) {
        clearTimeout(s.timer);
        s.timer = 0;
        queueSave(s);
      }
      return s.queue.then(() => {}, () => {});
    },
    setStatus(kind, error = "") {
      const fresh = kind === "error" && (s.status !== "error" || s.statusError !== error);
      s.status = kind;
      s.statusError = kind === "error" ? error : "";
      paintStatus(s);
      if (fresh) s.say(error ? `Not saved. ${error}` : "Not saved.");
    },
    select: (id, opts) => selectCard(s, id, opts),
    endDrag: () => dragEnded(s),
    say(text) {
      const live = s.dom && s.dom.live;
      if (!live) return;
      live.textContent = "";
      requestAnimationFrame(() => { live.textContent = text; });
    },
    keepFocus(action) {
      const key = focusedKey(s);
      action();
      const active = document.activeElement;
      if (key && (!active || active === document.body || !active.isConnected)) restoreFocus(s, key);
    },
    focusKey: (key) => restoreFocus(s, key),
    revealFocus(key) {
      const el = findKeyed(s, key);
      if (!el) return;
      el.focus({ preventScroll: true });
      if (s.dom.editor.classList.contains("dde-stacked")) el.scrollIntoView({ block: "center", behavior: reducedMotion() ? "auto" : "smooth" });
    },
    repaint(opts = {}) {
      if (!s.dom) return;
      s.keepFocus(() => {
        paintCanvas(s, { animate: opts.animate });
        if (opts.rail === "sentence") paintSentence(s);
        else paintRail(s);
        paintHistory(s);
        paintNote(s);
      });
    },
    paintNote: () => paintNote(s),
    settleDrop: (heldId) => settleDrop(s, heldId),
    settleStatus: () => settleStatus(s),
    refreshData: (reloadLists) => refreshData(s, reloadLists),
    isUnsaved: () => unsaved(s),
  };
}

export const reducedMotion = () => window.matchMedia("(prefers-reduced-motion: reduce)").matches;

// ---------------------------------------------------------------- focus keys

function findKeyed(s, key) {
  const scopes = [s.dom && s.dom.editor, s.dom && s.dom.topbar].filter(Boolean);
  for (const sc of scopes) {
    for (const el of sc.querySelectorAll("[data-fkey]")) {
      if (el.dataset.fkey === key && !el.disabled && el.getClientRects().length) return el;
    }
  }
  return null;
}

function focusedKey(s) {
  const a = document.activeElement;
  if (!a || !s.dom) return "";
  const keyed = a.closest && a.closest("[data-fkey]");
  return keyed && keyed === a ? a.dataset.fkey : "";
}

const FALLBACK = { undo: "redo", redo: "undo", retry: "status" };

function restoreFocus(s, key) {
  const el = findKeyed(s, key) || (FALLBACK[key] && findKeyed(s, FALLBACK[key]))
    || (s.selectedId && findKeyed(s, `card:${s.selectedId}`)) || findKeyed(s, "canvas-add");
  if (el) el.focus({ preventScroll: true });
}

// ---------------------------------------------------------------- history

async function undoStep(s) {
  const entry = s.undo[s.undo.length - 1];
  if (!entry) return;
  if (entry.outside) {
    const yes = await confirmModal("Undo someone else’s change?",
      "This change was made somewhere else after you opened this dashboard: by another person, on another device or in another tab. Undoing it takes their change away and puts back what you had.",
      { danger: true, confirmLabel: "Undo their change", cancelLabel: "Keep their change" });
    if (!yes || s.undo[s.undo.length - 1] !== entry) return;
  }
  s.undo.pop();
  s.redo.push({ cards: copy(s.widgets), outside: entry.outside });
  s.widgets = entry.cards;
  afterHistory(s, "Undone");
}

function redoStep(s) {
  const entry = s.redo.pop();
  if (!entry) return;
  s.undo.push({ cards: copy(s.widgets), outside: entry.outside });
  s.widgets = entry.cards;
  afterHistory(s, "Redone");
}

function afterHistory(s, words) {
  s.textBurst = false;
  const back = s.note && s.note.restore;
  if (back && s.widgets.some((c) => c.id === back.id)) {
    s.selectedId = back.id;
    s.rail = back.rail || "card";
  }
  s.note = null;
  s.railNote = null;
  if (!s.widgets.some((c) => c.id === s.selectedId)) {
    s.selectedId = null;
    s.rail = "add";
  }
  s.repaint({ animate: true });
  s.say(words);
  s.schedule(DISCRETE_DELAY);
}

// ---------------------------------------------------------------- saving

function armGuard(s) {
  const root = document.getElementById("root");
  if (!root || !s.dom || !s.dom.editor.isConnected) return;
  s.guard = true;
  armLeaveGuard(() => unsaved(s), () => readyToLeave(s));
}

function dropGuard(s) {
  const root = document.getElementById("root");
  if (s.guard && root && s.dom && s.dom.editor.isConnected) root._leaveGuard = null;
  s.guard = false;
}

function queueSave(s) {
  s.running += 1;
  s.setStatus("saving");
  s.queue = s.queue.then(() => saveOnce(s)).catch(() => {}).finally(() => {
    s.running -= 1;
    if (!s.timer && s.running === 0 && s.status === "saving" && cardsKey(s.widgets) === s.savedKey) s.setStatus("saved");
    if (!unsaved(s)) dropGuard(s);
  });
  return s.queue;
}

async function saveOnce(s) {
  const cards = copy(s.widgets);
  const key = cardsKey(cards);
  if (key === s.savedKey) return;
  s.textBurst = false;
  const dashboard = { ...s.base, name: s.name, widgets: cards };
  const operations = [{ op: "update_dashboard", params: { name: s.name, dashboard } }];
  let decided;
  try {
    decided = await saveDesignChange((claim) => api.applyDesignChange(s.app, `arrange dashboard ${s.name}`, operations, claim),
      claimOf(s), `“${s.label}”`, {
        message: `The “${s.label}” dashboard was saved somewhere else — another device, or another person — after you opened it. Replace theirs to keep what you see here, or show theirs and lose your last change.`,
        cancelLabel: "Show theirs", dismissValue: null,
      });
  } catch (err) {
    if (!isStaleDesignError(err) && await dashboardGone(s)) return;
    s.setStatus("error", readableDesignError(err.detail || err.message));
    return;
  }
  if (decided === null) {
    s.setStatus("error", "Someone else saved this dashboard too. Try again to choose whose version to keep.");
    return;
  }
  state.invalidateApp(s.app);
  if (decided === false) {
    await showTheirs(s);
    return;
  }
  for (const c of cards) {
    const was = s.savedWidgets.find((x) => x.id === c.id);
    if (!was || cardKey(was) !== cardKey(c)) s.touched.add(c.id);
  }
  s.savedWidgets = cards;
  s.savedKey = key;
  s.saveGen += 1;
  s.savedAt = Date.now();
  s.basis = cards.map((c) => ({ id: c.id, key: dataKey(c), type: c.type }));
  let moved = false;
  try {
    const d = await state.design(s.app, true);
    const doc = findDoc(d, s.name);
    if (doc && cardsKey(doc.payload.widgets) === key) {
      s.docUuid = doc.docUuid || s.docUuid;
      s.revisionId = doc.revisionId || s.revisionId;
      s.base = baseOf(doc.payload);
      s.design = d;
    } else {
      moved = true;
    }
  } catch {
    s.revisionId = "";
  }
  if (!s.timer && s.running <= 1) s.setStatus("saved");
  if (!moved) refreshData(s, false);
}

// After a failed save: when the dashboard is gone, the waiting change is
// dropped and the screen shows that it is gone.
async function dashboardGone(s) {
  let d;
  try {
    d = await state.design(s.app, true);
  } catch {
    return false;
  }
  if (findDoc(d, s.name)) return false;
  clearTimeout(s.timer);
  s.timer = 0;
  s.savedKey = cardsKey(s.widgets);
  s.setStatus("saved");
  dropGuard(s);
  const root = document.getElementById("root");
  if (s.dom && s.dom.editor.isConnected && root && root._rerender) root._rerender();
  return true;
}

async function showTheirs(s) {
  let shown = false;
  try {
    const d = await state.design(s.app, true);
    const doc = findDoc(d, s.name);
    if (doc) {
      adopt(s, d, doc);
      shown = true;
    }
  } catch {
    shown = false;
  }
  clearTimeout(s.timer);
  s.timer = 0;
  s.undo = [];
  s.redo = [];
  s.textBurst = false;
  s.fb = null;
  s.railNote = null;
  s.touched = new Set();
  if (shown) {
    s.note = { text: "Showing the version saved somewhere else. Your last change here wasn’t saved." };
    s.setStatus("saved");
  } else {
    s.note = null;
    s.setStatus("error", "Someone else changed this dashboard, and their version couldn’t be loaded.");
  }
  s.repaint({});
  if (s.note) s.say(s.note.text);
  refreshData(s, false);
}

async function readyToLeave(s) {
  let timer = 0;
  const timedOut = await Promise.race([
    s.flush().then(() => false),
    new Promise((r) => { timer = setTimeout(() => r(true), LEAVE_WAIT_MS); }),
  ]);
  clearTimeout(timer);
  const written = !s.timer && s.status !== "error" && cardsKey(s.widgets) === s.savedKey;
  if (timedOut && !written) {
    return confirmModal("Still saving",
      `The last change to “${s.label}” is taking a long time to save. Leave anyway? If it doesn’t finish, the change is lost.`,
      { confirmLabel: "Leave", cancelLabel: "Stay" });
  }
  if (s.status !== "error") return true;
  return confirmModal("Leave without saving?", `The last change to “${s.label}” could not be saved. Leave anyway and lose it?`,
    { danger: true, confirmLabel: "Leave" });
}

// ---------------------------------------------------------------- the stored dashboard

const findDoc = (d, name) => ((d && d.dashboards) || []).find((x) => x && x.payload && x.payload.name === name) || null;

function baseOf(payload) {
  const { widgets, ...rest } = payload || {};
  void widgets;
  return rest;
}

// Takes the stored dashboard as the working copy. Gives whether any card
// had to be healed (and so must be saved at once).
function adopt(s, d, doc) {
  const stored = doc.payload.widgets;
  const norm = normaliseWidgets(stored);
  s.design = d;
  s.model = readModel(d);
  s.base = baseOf(doc.payload);
  s.docUuid = doc.docUuid || "";
  s.revisionId = doc.revisionId || "";
  s.widgets = norm.cards;
  s.savedKey = cardsKey(stored);
  s.savedWidgets = copy(norm.stored);
  s.basis = norm.cards.map((c, i) => ({
    id: c.id, key: dataKey(norm.healedIds.includes(c.id) ? norm.stored[i] : c), type: norm.stored[i].type,
  }));
  if (!s.widgets.some((c) => c.id === s.selectedId)) {
    s.selectedId = null;
    s.rail = "add";
  }
  return norm.healed;
}

// A repaint: this screen's own save coming home, or another version.
function reconcile(s, d, doc, fromAssistant) {
  const incoming = doc.payload.widgets;
  if (cardsKey(incoming) === s.savedKey) {
    s.design = d;
    s.model = readModel(d);
    s.base = baseOf(doc.payload);
    s.docUuid = doc.docUuid || s.docUuid;
    s.revisionId = doc.revisionId || s.revisionId;
    return { external: false };
  }
  const replaced = [];
  if (!fromAssistant) {
    const model = readModel(d);
    for (const was of s.savedWidgets) {
      if (!s.touched.has(was.id)) continue;
      const now = (Array.isArray(incoming) ? incoming : []).find((c) => c && c.id === was.id);
      if (now && cardKey(now) === cardKey(was)) continue;
      replaced.push(now ? cardTitle(now, model) : cardTitle(was, s.model || model));
    }
  }
  s.pushUndo(!fromAssistant);
  s.textBurst = false;
  s.railNote = null;
  s.touched = new Set();
  const healed = adopt(s, d, doc);
  return { external: true, healed, replaced };
}

function arrivalNote(fromAssistant, replaced, failed) {
  let text = fromAssistant ? "The assistant’s change is applied." : "Someone else changed this dashboard.";
  if (!fromAssistant && replaced.length) {
    const quoted = replaced.map((t) => `“${t}”`);
    const words = quoted.length < 2 ? quoted.join("") : `${quoted.slice(0, -1).join(", ")} and ${quoted[quoted.length - 1]}`;
    text = `Someone else changed this dashboard and replaced your ${replaced.length === 1 ? "change" : "changes"} to ${words}.`;
  }
  if (failed) text += " Your last change here wasn’t saved. Undo brings it back.";
  return text;
}

// ---------------------------------------------------------------- settling a drop

// A change saved elsewhere while a card was held is not on this screen (its
// repaints were held), and the drop's save would claim the old revision and
// be refused, losing one of two edits to different cards. So before a drop
// is applied the dashboard is read fresh and, unless the change elsewhere
// was to the held card itself, taken as the working copy the drop then
// applies to. Answers the note to show, or null when nothing was settled.
async function settleDrop(s, heldId) {
  const failedBefore = s.status === "error";
  s.setStatus("saving");
  let timer = 0;
  const read = (async () => {
    await s.flush();
    // The drop joins a failed save on its old claim; Try again settles both.
    if (failedBefore || s.status === "error") return null;
    return state.design(s.app, true);
  })().catch(() => null);
  const d = await Promise.race([read, new Promise((r) => { timer = setTimeout(() => r(null), DROP_READ_MS); })]);
  clearTimeout(timer);
  const doc = d && findDoc(d, s.name);
  if (!doc || cardsKey(doc.payload.widgets) === s.savedKey) return null;
  if (heldId && heldCardClashes(s, doc.payload.widgets, heldId)) return null;
  const r = reconcile(s, d, doc, false);
  if (!r.external) return null;
  if (r.healed) s.schedule(0);
  const text = r.replaced.length
    ? `${arrivalNote(false, r.replaced, false)} What you just dragged is kept.`
    : "Someone else changed this dashboard while you were dragging. Both changes are kept.";
  return { text, undo: true };
}

// Whether the arriving version changed or removed the held card: then it is
// a real clash, and the save asks whose version to keep. A size that only
// makes explicit the size the automatic layout gave the card is no change.
function heldCardClashes(s, incoming, id) {
  const theirs = (Array.isArray(incoming) ? incoming : []).find((c) => c && c.id === id);
  const mine = s.widgets.find((c) => c.id === id);
  if (!theirs || !mine) return true;
  if (cardKey(theirs) === cardKey(mine)) return false;
  const unsized = !s.savedWidgets.some(hasOwnSize);
  if (unsized && hasOwnSize(theirs) && !hasOwnSize(mine)) {
    return cardKey(theirs) !== cardKey({ ...mine, size: s.shownSize(mine) });
  }
  return true;
}

// After a drop that changed nothing: the status says what is true again.
function settleStatus(s) {
  if (!s.timer && s.running === 0 && s.status === "saving" && cardsKey(s.widgets) === s.savedKey) s.setStatus("saved");
}

// ---------------------------------------------------------------- numbers

async function refreshData(s, reloadLists) {
  s.dataSeq += 1;
  const seq = s.dataSeq;
  const basis = s.basis.slice();
  let answer;
  try {
    answer = await api.dashboardData(s.app, s.name);
  } catch {
    if (seq !== s.dataSeq) return;
    s.dataFailed = true;
    paintNote(s);
    return;
  }
  if (seq !== s.dataSeq) return;
  const entries = ((answer && answer.widgets) || []).filter((x) => x && typeof x === "object" && !Array.isArray(x));
  const ids = entries.map((e) => e.id);
  const byId = ids.every((id) => typeof id === "string" && id) && new Set(ids).size === ids.length
    && basis.every((b) => ids.includes(b.id));
  basis.forEach((b, i) => {
    const entry = byId || entries.length !== basis.length ? entries.find((e) => e.id === b.id) : entries[i];
    if (!entry) return;
    if (entry.type && b.type && entry.type !== b.type) return;
    s.data.set(b.id, entry);
    s.dataKeys.set(b.id, b.key);
  });
  s.dataFailed = false;
  if (reloadLists) s.listGen += 1;
  if (s.dom) {
    paintCanvas(s, {});
    paintNote(s);
  }
}

// ---------------------------------------------------------------- top bar and note

function paintStatus(s) {
  const bar = s.dom && s.dom.status;
  if (!bar) return;
  bar.text.textContent = STATUS_TEXT[s.status];
  bar.text.classList.toggle("dde-status-error", s.status === "error");
  bar.words.textContent = s.status === "error" ? s.statusError : "";
  bar.words.title = bar.words.textContent;
  bar.retry.hidden = s.status !== "error";
}

function paintHistory(s) {
  if (!s.dom) return;
  s.dom.undoBtn.disabled = !s.undo.length;
  s.dom.redoBtn.disabled = !s.redo.length;
}

function paintNote(s) {
  const dock = s.dom && s.dom.note;
  if (!dock) return;
  const text = s.note ? s.note.text : s.dataFailed ? REFRESH_FAILED : "";
  const withUndo = Boolean(s.note && s.note.undo && s.undo.length);
  const sig = `${text}|${withUndo}`;
  if (dock.dataset.sig === sig) return;
  dock.dataset.sig = sig;
  clear(dock);
  dock.hidden = !text;
  if (!text) return;
  dock.append(h("span", { class: "dde-note-text" }, text),
    withUndo ? h("button", { class: "btn btn-sm", type: "button", "data-fkey": "note-undo", onclick: () => s.undoStep() }, "Undo") : null);
}

function buildTopBar(s, frame) {
  const bar = topbarMain(frame, s.app, { title: s.label });
  bar.setCount("Designing");
  const actions = frame.topbar.querySelector(".tb-actions");
  const text = h("span", { class: "dde-status-text", tabindex: "-1", "data-fkey": "status" });
  const words = h("span", { class: "dde-status-words" });
  const retry = h("button", {
    class: "btn btn-sm", type: "button", "data-fkey": "retry", hidden: true,
    onclick: () => {
      if (document.activeElement === retry) text.focus();
      s.setStatus("saving");
      queueSave(s);
    },
  }, "Try again");
  const [uk, rk] = UNDO_KEYS;
  s.dom.undoBtn = h("button", { class: "icon-btn", type: "button", "data-fkey": "undo", title: `Undo (${uk})`, "aria-label": `Undo (${uk})`, onclick: () => s.undoStep() }, icon("undo", 18));
  s.dom.redoBtn = h("button", { class: "icon-btn", type: "button", "data-fkey": "redo", title: `Redo (${rk})`, "aria-label": `Redo (${rk})`, onclick: () => s.redoStep() }, icon("redo", 18));
  const done = h("button", {
    class: "btn btn-primary", type: "button", "data-fkey": "done",
    onclick: async () => {
      done.disabled = true;
      const ok = await readyToLeave(s);
      if (!ok) {
        done.disabled = false;
        return;
      }
      dropGuard(s);
      navigate(routes.dashboard(s.app, s.name));
    },
  }, "Done");
  s.dom.status = { text, words, retry };
  s.dom.topbar = frame.topbar;
  const group = h("div", { class: "dde-bar" }, h("span", { class: "dde-status" }, text, words), retry, s.dom.undoBtn, s.dom.redoBtn, done);
  if (actions) actions.prepend(group);
  else frame.topbar.appendChild(group);
  paintStatus(s);
}

// ---------------------------------------------------------------- the screen

export async function renderDashboardEditor(root, app, name) {
  const gen = root._renderGen;
  const stale = () => gen !== root._renderGen;
  const key = `${app}/${name}`;
  let s = sessions.get(key);
  const repaint = Boolean(s && s.dom && s.dom.editor && s.dom.editor.isConnected && root.contains(s.dom.editor));
  if (repaint) {
    s.railScroll = s.dom.rail ? s.dom.rail.scrollTop : 0;
    s.focusKey = focusedKey(s);
  } else {
    for (const [k, x] of sessions) if (!unsaved(x)) sessions.delete(k);
    const earlier = sessions.get(key);
    s = newSession(app, name);
    if (earlier) {
      earlier.dom = null;
      await earlier.flush();
      if (stale()) return;
    }
    sessions.set(key, s);
  }
  const frame = await buildShell(app, "design");
  if (!frame || stale()) return;
  frame.root.classList.add("dde-focus");
  const entry = (frame.detail.dashboards || []).find((x) => x && x.name === name);
  s.label = (entry && entry.label) || humanizeName(name);
  if (!repaint) frame.content.appendChild(skeletonPage(4));

  let d;
  try {
    for (;;) {
      await s.flush();
      const g = s.saveGen;
      d = await state.design(app, true);
      if (g === s.saveGen && !s.timer && !s.running) break;
    }
  } catch (err) {
    if (stale()) return;
    topbarMain(frame, app, { title: s.label });
    const again = err && (err.status === undefined || err.status >= 500 || err.status === 0);
    clear(frame.content).appendChild(h("div", { class: "dde-failed" }, errorState("Couldn’t open the dashboard designer", err.message,
      again ? h("button", { class: "btn", type: "button", onclick: () => root._rerender() }, "Try again")
        : h("a", { class: "btn", href: routes.design(app) }, "Back to Design"))));
    return;
  }
  if (stale()) return;
  const doc = findDoc(d, name);
  if (!doc) {
    sessions.delete(key);
    topbarMain(frame, app, { title: s.label });
    clear(frame.content).appendChild(h("section", { class: "empty-state" },
      h("h2", null, `There’s no dashboard named “${s.label}” any more`),
      h("p", null, "It may have been renamed or deleted. Design lists the dashboards this app does have."),
      h("a", { class: "btn", href: routes.design(app) }, "Back to Design")));
    return;
  }

  let healed = false;
  let arrival = null;
  if (!s.design) {
    healed = adopt(s, d, doc);
  } else {
    const panel = frame.root.querySelector(".assistant-panel");
    const fromAssistant = Boolean(panel && !panel.hidden);
    const failed = s.status === "error";
    const r = reconcile(s, d, doc, fromAssistant);
    if (r.external) {
      healed = r.healed;
      arrival = arrivalNote(fromAssistant, r.replaced, failed);
      s.note = { text: arrival, undo: true };
      if (failed) s.status = "saved";
    }
  }

  const prevGrid = s.dom && s.dom.grid;
  s.dom = { live: h("div", { class: "sr-only", "aria-live": "polite", "aria-atomic": "true" }) };
  buildTopBar(s, frame);
  const editor = h("div", { class: "dde" });
  s.dom.editor = editor;
  s.dom.prevGrid = prevGrid;
  const canvasCol = mountCanvas(s);
  canvasCol.appendChild(mountAsk(s));
  const rail = mountRail(s);
  s.dom.note = h("div", { class: "dde-note", role: "status", hidden: true });
  editor.append(canvasCol, rail, s.dom.note, s.dom.live);
  clear(frame.content).appendChild(editor);
  placeRail(s);
  paintCanvas(s, {});
  paintRail(s);
  paintHistory(s);
  paintNote(s);
  if (s.dom.rail) s.dom.rail.scrollTop = s.railScroll;
  if (s.focusKey) restoreFocus(s, s.focusKey);

  // While a card is held the change stream must not rebuild the screen
  // under it: asked each time, so a gesture that ends without its end event
  // holds nothing after it.
  root._holdRepaint = () => {
    const x = onScreen();
    return Boolean(x && x.drag);
  };
  if (healed) s.schedule(0);
  else if (unsaved(s)) armGuard(s);
  if (arrival) s.say(arrival);
  refreshData(s, !arrival && Date.now() - s.savedAt > OWN_ECHO_MS);
}

// ---------------------------------------------------------------- keyboard

const inTextBox = (el) => Boolean(el && (el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName)));
const inAssistant = (el) => Boolean(el && el.closest && el.closest(".assistant-panel"));

function onKey(e) {
  const s = onScreen();
  if (!s || document.querySelector(".modal-backdrop, .popover")) return;
  const target = document.activeElement;
  if (e.key === "Escape" && s.selectedId && !inTextBox(target) && !inAssistant(target)) {
    const id = s.selectedId;
    e.preventDefault();
    e.stopImmediatePropagation();
    s.select(null, {});
    s.revealFocus(`card:${id}`);
    return;
  }
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !inTextBox(target) && !inAssistant(target)) {
    const k = e.key.toLowerCase();
    if (k === "y" || (k === "z" && e.shiftKey)) {
      e.preventDefault();
      s.redoStep();
    } else if (k === "z") {
      e.preventDefault();
      s.undoStep();
    }
  }
}

if (typeof document !== "undefined") {
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("beforeunload", (e) => {
    const s = onScreen();
    if (s && unsaved(s)) e.preventDefault();
  });
}
