// Live sync of the app on screen. This first form follows one app and keeps
// the sync pill fed from GET sync/status; the change-event stream joins it
// when the program serves one.
import * as api from "./api.js";
import { setDesignWriteWrapper } from "./ui.js";

let current = "";
let renderers = [];
let lastStatus = null;
let gen = 0;

export function start(app) {
  if (current === app) return;
  stop();
  current = app;
  gen += 1;
  refresh();
}

export function stop() {
  current = "";
  renderers = [];
  lastStatus = null;
  gen += 1;
}

// fn(status) is called with every status learned while this app is followed.
export function watchStatus(fn) {
  renderers.push(fn);
  if (lastStatus) fn(lastStatus);
}

function publish(status) {
  lastStatus = status;
  for (const fn of renderers) fn(status);
}

export async function refresh() {
  const app = current;
  const mine = gen;
  if (!app) return null;
  try {
    const s = await api.syncStatus(app);
    if (mine === gen) publish(s);
    return s;
  } catch {
    return null;
  }
}

let seenCursor = 0;
// Whether a status brought data this page has not seen yet.
export function observed(status) {
  const c = status && typeof status.cursor === "number" ? status.cursor : 0;
  const fresh = c > seenCursor;
  if (c > seenCursor) seenCursor = c;
  if (status) publish(status);
  return fresh && Boolean(status && status.pulled);
}

// This page's own writes under way, and the end of their hold on redraws.
let writesInFlight = 0;
let writeGuardUntil = 0;
const WRITE_GUARD_MS = 4000;

// Whether one of this page's own writes is under way (for at most the
// guard's time): redraws for outside changes wait meanwhile.
export function writeGuardActive(now = Date.now()) {
  return writesInFlight > 0 && now < writeGuardUntil;
}

// A record write of this page: its answer is the page's own change, not
// news. Gives the write's own result or failure; afterwards the sync pill
// learns the state the write left (a change waiting to be sent).
export async function localWrite(promise) {
  writesInFlight += 1;
  writeGuardUntil = Date.now() + WRITE_GUARD_MS;
  try {
    return await promise;
  } finally {
    writesInFlight = Math.max(0, writesInFlight - 1);
    if (writesInFlight === 0 && current) refresh();
  }
}

setDesignWriteWrapper((fn) => localWrite(fn()));
