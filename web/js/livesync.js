// Live updates of the app on screen. While a screen of an app is open the
// page holds the app's change-event stream open and redraws the screen when
// the app moved past what was drawn: a sync round brought changes from
// elsewhere (the sync cursor), or a write was made on this device by another
// tab or by work nobody on this page asked for (the local sequence; the
// program never tells a tab about its own writes). It never redraws under the
// person: unsaved edits, an open dialog or menu, focus in a field or an open
// assistant panel hold the redraw until the way is clear. The sync pill is fed
// from a status poll every 30 seconds.
import * as api from "./api.js";
import * as state from "./state.js";
import { hasOpenModal, hasOpenPopover, setDesignWriteWrapper } from "./ui.js";

const RECONNECT_MIN_MS = 1000;
const RECONNECT_MAX_MS = 30000;
const HEALTHY_MS = 60000;
const STATUS_MS = 30000;
const RETRY_MS = 2000;
const REPAINT_COOLDOWN_MS = 2500;
const VISIBLE_DRAIN_MIN_MS = 5000;
const WRITE_GUARD_MS = 4000;

let appUuid = "";
let watchedHash = "";
let gen = 0;
let conn = null;
let statusTimer = 0;
let retryTimer = 0;
let wake = null;
let resumeNow = false;
// What the screen was drawn for, and the highest move not drawn yet; each
// holds the sync cursor (c) and the local sequence (l), null until known.
let drawn = { c: null, l: null };
let pending = null;
let lastRepaintAt = 0;
let renderers = [];
let lastStatus = null;
let onAdvance = null;
let lastVisibleDrainAt = 0;

// The sleep before the next connection after `attempts` quick failures in a
// row: half the ceiling plus a random share of the other half.
export function backoffMs(attempts, random = Math.random) {
  const ceiling = Math.min(RECONNECT_MAX_MS, RECONNECT_MIN_MS * 2 ** attempts);
  return ceiling / 2 + random() * (ceiling / 2);
}

// Notes a reading {c, l} of the stream against what was drawn and what is
// pending. Gives the next {drawn, pending, news}: the first reading of each
// number is the baseline, never news; a number above what was drawn is.
export function noteReading(drawnNow, pendingNow, reading) {
  const next = { ...drawnNow };
  let up = pendingNow ? { ...pendingNow } : null;
  let news = false;
  for (const k of ["c", "l"]) {
    const v = reading[k];
    if (typeof v !== "number" || !Number.isFinite(v)) continue;
    if (next[k] === null) {
      next[k] = v;
      continue;
    }
    if (v <= next[k] || (up && up[k] !== null && v <= up[k])) continue;
    up = up || { c: null, l: null };
    up[k] = v;
    news = true;
  }
  return { drawn: next, pending: up, news };
}

export function start(uuid) {
  stop();
  if (!uuid) return;
  appUuid = uuid;
  watchedHash = typeof location === "undefined" ? "" : location.hash;
  const mine = gen;
  connectLoop(mine);
  refreshStatus(mine);
  statusTimer = setInterval(() => refreshStatus(mine), STATUS_MS);
}

export function stop() {
  gen += 1;
  if (conn) conn.close();
  conn = null;
  clearInterval(statusTimer);
  statusTimer = 0;
  disarm();
  if (wake) wake();
  wake = null;
  appUuid = "";
  drawn = { c: null, l: null };
  pending = null;
  renderers = [];
  lastStatus = null;
  onAdvance = null;
}

// fn(status) is called with every status learned while this app is followed.
export function watchStatus(fn) {
  renderers.push(fn);
  if (lastStatus) fn(lastStatus);
}

// fn(reading) hears every move the stream delivers, redrawn or not.
export function watchAdvance(fn) {
  onAdvance = fn;
}

function publish(status) {
  lastStatus = status;
  for (const fn of renderers) fn(status);
}

async function refreshStatus(mine) {
  const app = appUuid;
  try {
    const s = await api.syncStatus(app);
    if (mine === gen && app === appUuid) publish(s);
  } catch {
    // the next tick tries again
  }
}

// ---------------------------------------------------------------- the stream

async function connectLoop(mine) {
  let attempts = 0;
  while (mine === gen) {
    if (resumeNow) {
      resumeNow = false;
      attempts = 0;
    }
    const openedAt = Date.now();
    const app = appUuid;
    conn = api.openAppEvents(app, (c, l) => {
      if (mine !== gen) return;
      noteMove({ c, l });
      if (mine !== gen) return;
      if (onAdvance) onAdvance({ c, l });
    });
    try {
      await conn.done;
    } catch {
      // Refused (a 401 already took its own path): no retry for this screen.
      return;
    }
    if (mine !== gen) return;
    attempts = Date.now() - openedAt >= HEALTHY_MS ? 0 : attempts + 1;
    if (resumeNow) continue;
    await new Promise((resolve) => {
      const t = setTimeout(resolve, backoffMs(attempts));
      wake = () => {
        clearTimeout(t);
        resolve();
      };
    });
    wake = null;
  }
}

function noteMove(reading) {
  const next = noteReading(drawn, pending, reading);
  drawn = next.drawn;
  pending = next.pending;
  if (next.news) {
    state.drainNotifications(appUuid);
    drain();
  }
}

// ---------------------------------------------------------------- redraws

function root() {
  return typeof document === "undefined" ? null : document.getElementById("root");
}

function safeToRedraw() {
  const r = root();
  if (!r || typeof r._rerender !== "function") return false;
  if (writeGuardActive()) return false;
  const guard = r._leaveGuard;
  if (typeof guard === "function" && (typeof guard.dirty !== "function" || guard.dirty())) return false;
  if (typeof r._holdRepaint === "function" && r._holdRepaint()) return false;
  if (hasOpenModal() || hasOpenPopover()) return false;
  const panel = document.querySelector(".as-panel");
  if (panel && panel.getAttribute("aria-hidden") !== "true") return false;
  const el = document.activeElement;
  if (el && (el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName))) return false;
  return true;
}

function arm() {
  if (!retryTimer) retryTimer = setTimeout(() => {
    retryTimer = 0;
    drain();
  }, RETRY_MS);
}

function disarm() {
  clearTimeout(retryTimer);
  retryTimer = 0;
}

function drain() {
  if (!pending || !appUuid) return;
  if (!safeToRedraw() || Date.now() - lastRepaintAt < REPAINT_COOLDOWN_MS) {
    arm();
    return;
  }
  redraw();
}

function redraw() {
  for (const k of ["c", "l"]) {
    if (pending && pending[k] !== null) drawn[k] = Math.max(drawn[k] ?? pending[k], pending[k]);
  }
  pending = null;
  disarm();
  state.invalidateApp(appUuid);
  // The person has moved on meanwhile: the new screen is being drawn from
  // fresh data and starts a watch of its own.
  if (location.hash !== watchedHash) return;
  lastRepaintAt = Date.now();
  const r = root();
  Promise.resolve().then(() => {
    if (location.hash === watchedHash) return r._rerender();
    return undefined;
  }).catch(() => {});
}

// Whether a move has reached this screen that it has not drawn yet.
export function owesRedraw() {
  return Boolean(pending);
}

// Redraws now when it is safe, whatever the cooldown; else as a stream move.
export function refresh() {
  if (!safeToRedraw()) {
    drain();
    return;
  }
  redraw();
}

// Whether a status read elsewhere (the pill's manual sync) brought data this
// screen has not drawn; the caller then calls refresh().
export function observed(status) {
  if (status) publish(status);
  const c = status && status.cursor;
  if (typeof c !== "number") return false;
  if (drawn.c === null) {
    drawn.c = c;
    return false;
  }
  if (c <= drawn.c) return false;
  pending = pending || { c: null, l: null };
  pending.c = Math.max(pending.c ?? c, c);
  return true;
}

// ---------------------------------------------------------------- own writes

let writesInFlight = 0;
let writeGuardUntil = 0;

// Whether one of this page's own writes is under way (for at most the
// guard's time): redraws for outside changes wait meanwhile.
export function writeGuardActive(now = Date.now()) {
  return writesInFlight > 0 && now < writeGuardUntil;
}

// A write of this page: its answer is the page's own change, not news.
// Gives the write's own result or failure; afterwards the sync pill learns
// the state the write left (a change waiting to be sent).
export async function localWrite(promise) {
  writesInFlight += 1;
  writeGuardUntil = Date.now() + WRITE_GUARD_MS;
  try {
    return await promise;
  } finally {
    writesInFlight = Math.max(0, writesInFlight - 1);
    if (writesInFlight === 0 && appUuid) {
      refreshStatus(gen);
      drain();
    }
  }
}

setDesignWriteWrapper((fn) => localWrite(fn()));

// ---------------------------------------------------------------- the page back in front

function resume() {
  if (!appUuid || Date.now() - lastVisibleDrainAt < VISIBLE_DRAIN_MIN_MS) return;
  lastVisibleDrainAt = Date.now();
  resumeNow = true;
  if (wake) wake();
  else if (conn) conn.close();
  state.drainNotifications(appUuid);
}

if (typeof document !== "undefined") {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") resume();
  });
  window.addEventListener("pageshow", resume);
  window.addEventListener("orvane:foreground", resume);
}
