// What screens share in memory for one page load. Nothing here reaches
// browser storage; a reload starts empty. Every cache keeps the pending
// promise, so simultaneous callers share one request, and forgets a promise
// that failed so the next call asks again.
import * as api from "./api.js";
import { navigate, routes, parseHash } from "./router.js";
import { toast } from "./ui.js";

let mePromise = null;
let shellKind = "browser";
const details = new Map();
const designs = new Map();
const lenses = new Map();
const lastViews = new Map();
const doors = new Map();
const trails = new Map();
const opened = new Set();
const goneAt = new Map();

function cached(map, key, load, refresh) {
  if (!refresh && map.has(key)) return map.get(key);
  const p = load();
  map.set(key, p);
  p.catch(() => {
    if (map.get(key) === p) map.delete(key);
  });
  return p;
}

export function me(refresh = false) {
  if (refresh || !mePromise) {
    const p = api.getMe().then((m) => {
      shellKind = (m && m.shell) || "browser";
      document.documentElement.dataset.shell = shellKind;
      return m;
    });
    mePromise = p;
    p.catch(() => {
      if (mePromise === p) mePromise = null;
    });
  }
  return mePromise;
}

export const isNativeShell = () => shellKind === "webview";
export const isIOSShell = () => shellKind === "ios";

export function appDetail(app, refresh = false) {
  return cached(details, app, () => api.getApp(app).then((d) => {
    opened.add(app);
    return d;
  }), refresh);
}

export function design(app, refresh = false) {
  return cached(designs, app, () => api.getDesign(app), refresh);
}

export function lens(app, view, refresh = false) {
  return cached(lenses, `${app}/${view}`, () => api.getLens(app, view).then((l) => l || {}), refresh);
}

export function setLensCache(app, view, value) {
  lenses.set(`${app}/${view}`, Promise.resolve(value || {}));
}

export function invalidateApp(app) {
  details.delete(app);
  designs.delete(app);
  for (const k of [...lenses.keys()]) if (k.startsWith(`${app}/`)) lenses.delete(k);
}

export function rememberView(app, view) { lastViews.set(app, view); }
export function recallView(app) { return lastViews.get(app) || ""; }

export function rememberDoor(app, door) { doors.set(app, door); }
export function takeDoor(app) {
  const d = doors.get(app);
  doors.delete(app);
  return d || null;
}

const TRAIL_LIMIT = 8;

export function trailStart(app, label, route) {
  trails.set(app, [{ label, route }]);
}

export function trailPushDoc(app, uuid, title, type) {
  const t = trails.get(app) || [];
  const i = t.findIndex((e, k) => k > 0 && e.uuid === uuid);
  if (i > 0) {
    t.length = i + 1;
    t[i].title = title;
  } else {
    t.push({ uuid, title, type });
    if (t.length > TRAIL_LIMIT) t.splice(1, 1);
  }
  trails.set(app, t);
}

export function trail(app) { return (trails.get(app) || []).slice(); }
export function trailClear(app) { trails.delete(app); }

export function formFor(d, type) {
  const forms = (d && d.forms) || [];
  for (const f of forms) {
    const p = f && (f.payload || f);
    if (p && p.documentType === type) return p;
  }
  return null;
}

export function hasOpened(app) { return opened.has(app); }

const ready = new Map();

// Whether a route of a later version is served, asked once per page load
// (probe gives a promise of a boolean); what has no route is not offered.
export function routeReady(key, probe) {
  return cached(ready, key, () => Promise.resolve(probe()).then(Boolean));
}

// An app the address names has gone from this device (deleted elsewhere, or
// access lost): forget it, say so and go back to the app list.
export function leaveGoneApp(app, err) {
  if (!err || err.status !== 404 || String(err.detail || "").toLowerCase() !== "application not found") return;
  if (!opened.has(app)) return;
  const { segments } = parseHash(location.hash);
  if (segments[0] !== "app" || segments[1] !== app) return;
  const last = goneAt.get(app) || 0;
  if (Date.now() - last < 5000) return;
  goneAt.set(app, Date.now());
  invalidateApp(app);
  opened.delete(app);
  toast(err.message, "error");
  navigate(routes.apps(), { replace: true });
}

export async function drainNotifications(app) {
  if (!app) return;
  try {
    const r = await api.notifications(app);
    for (const n of (r && r.notifications) || []) {
      if (n.kind !== "notify_user") continue;
      const link = String(n.link || "");
      const at = link.indexOf("#/");
      toast(n.message || "Workflow notification", "", at >= 0
        ? { keep: true, onClick: () => navigate(link.slice(at)) }
        : { keep: true });
    }
  } catch {
    // notifications are a courtesy; the next drain tries again
  }
}
