// Keeps the launcher's app list current while it is on screen.

const POLL_MS = 60_000;
const MIN_GAP_MS = 15_000;

// What a tile shows of a GET /api/apps answer, as one comparable text: the
// launcher redraws only when this changes.
export function appListKey(list) {
  const apps = ((list && list.apps) || []).map((x) => [
    x.uuid, x.name, x.description || "", x.icon || "", x.docCount ?? null, Boolean(x.recent),
    x.local !== false, x.role || "", (x.sync && x.sync.state) || "", (x.sync && x.sync.pending) || 0,
  ]);
  const arriving = ((list && list.arriving) || []).map((x) => [x.uuid, x.name, x.error || ""]);
  return JSON.stringify([apps, arriving, Boolean(list && list.adopting)]);
}

// Calls refresh every minute and when the window comes back (focus, shown
// again, online, the desktop shell's foreground signal), never while hidden
// and never within 15 seconds of the last refresh. isLive tells whether the
// launcher is still on screen; the first check that finds it gone removes
// every listener. Gives the stop function.
export function watchAppList(isLive, refresh) {
  let last = Date.now();
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    window.removeEventListener("focus", kick);
    window.removeEventListener("pageshow", kick);
    window.removeEventListener("online", kick);
    window.removeEventListener("orvane:foreground", kick);
    document.removeEventListener("visibilitychange", kick);
  };
  function kick() {
    if (stopped) return;
    if (!isLive()) {
      stop();
      return;
    }
    if (document.hidden || Date.now() - last < MIN_GAP_MS) return;
    last = Date.now();
    refresh();
  }
  const timer = setInterval(() => {
    if (!isLive()) {
      stop();
      return;
    }
    if (document.hidden) return;
    last = Date.now();
    refresh();
  }, POLL_MS);
  window.addEventListener("focus", kick);
  window.addEventListener("pageshow", kick);
  window.addEventListener("online", kick);
  window.addEventListener("orvane:foreground", kick);
  document.addEventListener("visibilitychange", kick);
  return stop;
}
