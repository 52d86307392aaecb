// The page's start: prepares the shared machinery, decides between the
// sign-in screen and the app, and dispatches hash routes to screens.
import * as api from "./api.js";
import { installKeyboardInset } from "./keyboard.js";
import * as livesync from "./livesync.js";
import { DESIGN_SECTIONS, TRAIL_SECTIONS, navigate, parentRoute, parseHash, routes, takenRoute, tookRoute } from "./router.js";
import * as state from "./state.js";
import {
  clear, closeAllOverlays, closeTopModal, errorState, fmtNumber, h, hasOpenModal, hasOpenPopover, icon, putVendorScript,
} from "./ui.js";
import { mountUpdateBanner } from "./updater.js";
import { renderLauncher } from "./views/launcher.js";
import { renderSignInGate } from "./views/signin.js";
import { supportMailto } from "./views/profile.js";

const root = document.getElementById("root");

// Screens inside an app, by section: each gives (root, app, arg, query).
// A section without one is no address of the page. Every screen loads when
// first opened, so the launcher and the views do not wait for them. A screen whose module
// arrives after the person has moved on draws nothing: its shell would
// otherwise take the newer route's place.
const lazy = (load, draw) => (r, ...args) => {
  const gen = r._renderGen;
  return load().then((m) => (gen === r._renderGen ? draw(m, r, ...args) : undefined));
};
const SCREENS = {
  doc: lazy(() => import("./views/docpage.js"), (m, r, app, arg, query) => m.renderDocPage(r, app, arg, query)),
  new: lazy(() => import("./views/docpage.js"), (m, r, app, arg, query) => m.renderNewDoc(r, app, arg, query)),
  view: lazy(() => import("./views/viewpage.js"), (m, r, app, arg, query) => m.renderViewPage(r, app, arg, query)),
  search: lazy(() => import("./views/searchpage.js"), (m, r, app, _arg, query) => m.renderSearch(r, app, query)),
  trash: lazy(() => import("./views/trash.js"), (m, r, app) => m.renderTrash(r, app)),
  settings: lazy(() => import("./views/settings.js"), (m, r, app, arg) => m.renderSettingsPage(r, app, arg)),
  conflicts: lazy(() => import("./views/conflicts.js"), (m, r, app, arg) => m.renderConflicts(r, app, arg)),
  // "design" with a record type is the form editor.
  design: (r, app, arg) => (arg
    ? lazy(() => import("./views/formeditor.js"), (m) => m.renderFormEditor(r, app, arg))(r)
    : lazy(() => import("./views/design.js"), (m) => m.renderDesign(r, app))(r)),
  dashboard: lazy(() => import("./views/dashboard.js"), (m, r, app, arg) => m.renderDashboard(r, app, arg || "")),
  "design-nav": lazy(() => import("./views/naveditor.js"), (m, r, app) => m.renderNavEditor(r, app)),
  "design-view": lazy(() => import("./views/vieweditor.js"), (m, r, app, arg) => m.renderViewEditor(r, app, arg || "")),
  "design-dashboard": lazy(() => import("./views/dashboardeditor.js"), (m, r, app, arg) => m.renderDashboardEditor(r, app, arg || "")),
  "design-workflow": lazy(() => import("./views/workfloweditor.js"), (m, r, app, arg) => m.renderWorkflowEditor(r, app, arg || "")),
  "design-workflow-new": lazy(() => import("./views/workfloweditor.js"), (m, r, app) => m.renderWorkflowEditor(r, app, null)),
  notifications: lazy(() => import("./views/notifications.js"), (m, r, app) => m.renderNotificationsPage(r, app)),
};

// ---------------------------------------------------------------- vendor scripts

// Ordered, non-blocking, and nothing waits for them. They are asked for once
// the first screen is drawn and the page has been quiet for a moment: running
// half a megabyte of editor and calendar code holds the main thread for tens
// of milliseconds, which must hold up neither the first screen nor a scroll
// or typing under way (it made the longest frames of a scroll begun at once).
// Never on a screen of a view's records: the wheel may turn there at any
// moment, a quiet second is no promise of a still next one, and the scripts
// ran in the middle of the next stretch of a long table's scroll. There they
// wait for the first quiet second on another screen. The screens that use
// them ask for them themselves when they come first.
const VENDOR_QUIET_MS = 1000;
const VENDOR_INPUTS = ["wheel", "scroll", "keydown", "pointerdown", "touchmove"];
let vendorInjected = false;
function onRecordsScreen() {
  const { segments } = parseHash(location.hash);
  return segments[0] === "app" && segments[2] === "view";
}
function injectVendorScripts() {
  if (vendorInjected) return;
  vendorInjected = true;
  let lastInput = performance.now();
  const noteInput = () => { lastInput = performance.now(); };
  // A wheel listener, passive as it is, has the browser send every wheel
  // event of a scroll to the page, which finds its target there, laying the
  // page out first when a frame's rows changed it: none listens while the
  // page waits on a screen of records, whose leaving starts the wait anew.
  const listen = (on) => {
    for (const type of VENDOR_INPUTS) {
      if (on) window.addEventListener(type, noteInput, { capture: true, passive: true });
      else window.removeEventListener(type, noteInput, { capture: true });
    }
  };
  listen(true);
  const inject = () => {
    listen(false);
    if (onRecordsScreen()) {
      window.addEventListener("hashchange", () => {
        listen(true);
        lastInput = performance.now();
        whenQuiet();
      }, { once: true });
      return;
    }
    for (const name of ["quill.min.js", "quill-blot-formatter2.min.js", "fullcalendar.min.js"]) putVendorScript(name);
  };
  const whenQuiet = () => {
    if (onRecordsScreen()) return inject();
    const wait = lastInput + VENDOR_QUIET_MS - performance.now();
    if (wait > 0) {
      setTimeout(whenQuiet, wait);
      return;
    }
    if (typeof requestIdleCallback !== "function") return inject();
    requestIdleCallback(() => (performance.now() - lastInput < VENDOR_QUIET_MS ? whenQuiet() : inject()), { timeout: 2000 });
  };
  whenQuiet();
}

// ---------------------------------------------------------------- error beacon

function installErrorBeacon() {
  const seen = new Set();
  let sent = 0;
  const report = (message) => {
    try {
      const key = String(message ?? "").slice(0, 200);
      if (sent >= 3 || seen.has(key)) return;
      seen.add(key);
      sent += 1;
      const body = JSON.stringify({ page: "/app", event: "app_error" });
      if (!(navigator.sendBeacon && navigator.sendBeacon("/site-event", new Blob([body], { type: "application/json" })))) {
        fetch("/site-event", { method: "POST", body, keepalive: true, headers: { "Content-Type": "application/json" } }).catch(() => {});
      }
    } catch {
      // the beacon never throws
    }
  };
  window.addEventListener("error", (e) => report(e.message || (e.error && e.error.message)));
  window.addEventListener("unhandledrejection", (e) => report(e.reason && (e.reason.message || e.reason)));
}

// ---------------------------------------------------------------- lost token

let tokenLostShown = false;
function showTokenLost() {
  if (tokenLostShown) return;
  tokenLostShown = true;
  document.body.appendChild(h("div", { class: "token-lost", role: "alertdialog", "aria-labelledby": "token-lost-title", "aria-describedby": "token-lost-text" },
    h("div", { class: "token-lost-card" },
      h("span", { class: "brand-mark brand-mark-lg" }, icon("db", 26)),
      h("h2", { id: "token-lost-title" }, "Session expired"),
      h("p", { id: "token-lost-text" }, "This window lost its connection token. Close it and reopen Orvane Forms from the app — it prints a fresh link in the terminal too."))));
}

// ---------------------------------------------------------------- routing

let started = false;
let shownHash = "";
let renderGen = 0;
let mouseNav = { at: 0, dir: 0 }; // the last side-button step in history

function clearHooks() {
  for (const k of ["_editShortcut", "_duplicateShortcut", "_saveShortcut", "_searchInput", "_leaveGuard", "_holdRepaint"]) root[k] = null;
}

async function redirectIntoApp(app, query, gen) {
  if (query.import === "pending" || query.sheet || query.brief) {
    state.rememberDoor(app, { pending: query.import === "pending", sheet: query.sheet || "", brief: query.brief || "" });
  }
  const d = await state.appDetail(app);
  if (gen !== renderGen) return;
  const last = state.recallView(app);
  const views = d.views || [];
  const dashboards = d.dashboards || [];
  let to;
  if (last && views.some((v) => v.name === last)) to = routes.view(app, last);
  else if (views.length) to = routes.view(app, views[0].name);
  else if (dashboards.length) to = routes.dashboard(app, dashboards[0].name);
  else if (canDesign(d)) to = routes.design(app);
  else to = routes.settings(app);
  navigate(to, { replace: true });
}

export function canDesign(d) {
  return Boolean(d && (d.standalone || ["designer", "manager", "owner"].includes(d.selfRole)));
}

async function render(hash, gen) {
  clearHooks();
  livesync.stop();
  closeAllOverlays();
  for (const p of document.querySelectorAll(".assistant-panel")) p.remove();
  const { segments, query } = parseHash(hash);
  const [first, app, section, arg] = segments;
  if (first === "apps" && segments.length === 1) return renderLauncher(root, false);
  if (first === "me" && segments.length === 1) return renderLauncher(root, true);
  if (first !== "app" || !app) {
    navigate(routes.apps(), { replace: true });
    return;
  }
  if (section !== undefined && !TRAIL_SECTIONS.has(section)) state.trailClear(app);
  if (section === undefined) return redirectIntoApp(app, query, gen);
  if (DESIGN_SECTIONS.has(section)) {
    let d;
    try {
      d = await state.appDetail(app);
    } catch {
      d = null;
    }
    if (gen !== renderGen) return;
    if (!canDesign(d)) {
      const views = (d && d.views) || [];
      navigate(views.length ? routes.view(app, views[0].name) : routes.apps(), { replace: true });
      return;
    }
  }
  if (!Object.hasOwn(SCREENS, section)) {
    navigate(routes.apps(), { replace: true });
    return;
  }
  if (section === "view" && arg) state.rememberView(app, arg);
  return SCREENS[section](root, app, arg, query);
}

function renderError(err) {
  const msg = String((err && err.message) || err);
  const detail = String((err && err.detail) || msg);
  const back = h("button", { class: "btn btn-primary", type: "button", onclick: () => navigate(routes.apps()) }, "Back to your apps");
  let body;
  if (/key verification failed/i.test(detail)) {
    body = h("div", { class: "error-page" },
      errorState("This app’s database couldn’t be unlocked", null, null, { heading: true }),
      h("p", null, "Nothing has been lost. The app’s records are still on this computer, but its file is encrypted with a key this installation cannot use. Only this app is affected; your other apps open as usual."),
      h("p", null, "This happens with an app made before the encryption change, which needs a one-time migration, or with a profile copied from another computer or user account."),
      h("p", null, h("a", { href: supportMailto("Orvane Forms: an app will not open") }, "Write to support"), " and we will help you get it back."),
      back,
      h("pre", { class: "error-raw" }, detail));
  } else {
    const title = err && err.status === 404 && detail === "application not found" ? "Couldn’t open this app" : "Something went wrong";
    body = h("div", { class: "error-page" }, errorState(title, msg, back, { heading: true }));
  }
  clear(root).appendChild(h("main", { class: "error-screen" }, body));
}

// Scroll positions per full hash, 80 at most.
const scrolls = new Map();
let restoreCancel = null;

function saveScroll(hash) {
  if (!hash) return;
  scrolls.delete(hash);
  if (window.scrollY > 0) scrolls.set(hash, window.scrollY);
  while (scrolls.size > 80) scrolls.delete(scrolls.keys().next().value);
}

function restoreScroll(hash, gen) {
  if (restoreCancel) restoreCancel();
  const target = scrolls.get(hash);
  if (!target) {
    window.scrollTo(0, 0);
    return;
  }
  const startedAt = Date.now();
  let presses = 0;
  let still = 0;
  let lastHeight = 0;
  let timer = 0;
  const stop = () => {
    clearTimeout(timer);
    for (const ev of ["wheel", "touchstart", "mousedown", "keydown"]) window.removeEventListener(ev, stop, true);
    restoreCancel = null;
  };
  for (const ev of ["wheel", "touchstart", "mousedown", "keydown"]) window.addEventListener(ev, stop, true);
  restoreCancel = stop;
  const step = () => {
    window.scrollTo(0, target);
    if (Math.abs(window.scrollY - target) <= 1 || Date.now() - startedAt > 8000 || gen !== renderGen) return stop();
    const more = [...document.querySelectorAll(".vw-more")].find((b) => !b.disabled && b.getClientRects().length);
    if (more) {
      if (presses >= 20) return stop();
      presses += 1;
      more.click();
    } else {
      const hgt = document.documentElement.scrollHeight;
      still = hgt > lastHeight ? 0 : still + 1;
      lastHeight = hgt;
      if (still >= 10) return stop();
    }
    timer = setTimeout(step, 60);
  };
  step();
}

async function dispatch() {
  saveScroll(shownHash);
  renderGen += 1;
  const gen = renderGen;
  const hash = location.hash;
  try {
    await render(hash, gen);
  } catch (err) {
    if (err && err.status === 401) return;
    if (gen !== renderGen) {
      console.warn("superseded render failed:", err);
      return;
    }
    renderError(err);
  }
  injectVendorScripts();
  if (location.hash !== hash || gen !== renderGen) return;
  shownHash = hash;
  restoreScroll(hash, gen);
  state.drainNotifications(parseHash(hash).segments[0] === "app" ? parseHash(hash).segments[1] : "");
}

async function onHashChange() {
  if (location.hash === takenRoute()) return;
  const guard = root._leaveGuard;
  if (typeof guard === "function") {
    let ok;
    try {
      ok = await guard();
    } catch {
      ok = true;
    }
    if (!ok) {
      if (Date.now() - mouseNav.at < 1000) history.go(-mouseNav.dir);
      else history.replaceState(history.state, "", takenRoute() || "#/apps");
      return;
    }
  }
  root._leaveGuard = null;
  tookRoute(location.hash);
  dispatch();
}

function startRouter() {
  if (started) {
    tookRoute(location.hash);
    dispatch();
    return;
  }
  started = true;
  window.addEventListener("hashchange", onHashChange);
  tookRoute(location.hash);
  dispatch();
}

// ---------------------------------------------------------------- sign-in

function showSignIn(options) {
  injectVendorScripts();
  clearHooks();
  closeAllOverlays();
  renderSignInGate(root, async () => {
    try {
      await state.me(true);
    } catch {
      // the router's screens report their own failures
    }
    startRouter();
  }, options);
}

// ---------------------------------------------------------------- global keys

function inField(el) {
  return Boolean(el && (el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName)));
}

function installGlobalKeys() {
  document.addEventListener("keydown", (e) => {
    const mod = e.ctrlKey || e.metaKey;
    const field = inField(document.activeElement);
    const plain = !mod && !e.altKey;
    const overlay = hasOpenModal() || hasOpenPopover();
    if (mod && e.key.toLowerCase() === "k" && !hasOpenModal()) {
      const box = root._searchInput || document.querySelector(".tb-search input, .launcher-search input");
      if (box) {
        e.preventDefault();
        box.focus();
        box.select();
      }
      return;
    }
    if (e.key === "Escape") {
      if (closeTopModal()) {
        e.preventDefault();
        return;
      }
      const shell = document.querySelector(".shell");
      if (shell && typeof shell._assistantClose === "function" && shell._assistantClose()) return;
      if (hasOpenPopover()) return;
      if (field) {
        document.activeElement.blur();
        return;
      }
      const parent = parentRoute(parseHash(location.hash), state.recallView(parseHash(location.hash).segments[1] || ""));
      if (parent) navigate(parent);
      return;
    }
    if (mod && e.key === "Enter" && !hasOpenModal()) {
      if (typeof root._saveShortcut === "function") {
        e.preventDefault();
        root._saveShortcut({ another: e.shiftKey });
      }
      return;
    }
    if (field || overlay) return;
    if (plain && e.key === "e" && typeof root._editShortcut === "function") {
      e.preventDefault();
      root._editShortcut();
    } else if (plain && e.key === "n") {
      const btn = document.querySelector(".tb-new-btn");
      if (btn && !btn.disabled) {
        e.preventDefault();
        btn.click();
      }
    } else if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "d" && typeof root._duplicateShortcut === "function") {
      if (root._duplicateShortcut() !== false) e.preventDefault();
    } else if (!mod && !e.altKey && e.key === "?") {
      e.preventDefault();
      import("./views/help.js").then((m) => m.openShortcutsModal());
    }
  });
  // Side buttons of the mouse in the native window.
  window.addEventListener("mouseup", (e) => {
    if (!state.isNativeShell() || (e.button !== 3 && e.button !== 4)) return;
    e.preventDefault();
    mouseNav = { at: Date.now(), dir: e.button === 3 ? -1 : 1 };
    history.go(mouseNav.dir);
  });
  window.addEventListener("auxclick", (e) => {
    if (state.isNativeShell() && (e.button === 3 || e.button === 4)) e.preventDefault();
  });
}

// Full text of a cut-off label, as a tooltip on hover or in place on touch.
// Every element a pointer passes over is looked at, rows of a list scrolled
// under a resting pointer included, so the look is cheap where it can be: an
// element with a tooltip of its own ends it before any style or width is
// read (the browser shows the innermost tooltip), and so does a tooltip
// already given for the text the element holds. An element of a long list
// may show another record's text since it was looked at: what was found for
// it holds only for the text and width it had then.
function installEllipsis() {
  const cut = (el) => {
    if (!el || el.nodeType !== 1 || el.closest("[data-ellipsis-tip] [data-ellipsis-tip]")) return false;
    const w = el.clientWidth;
    const text = el.textContent;
    if (el._fits && el._fits.w === w && el._fits.text === text) return false;
    const over = el.scrollWidth > w + 1;
    el._fits = over ? null : { w, text };
    return over;
  };
  const find = (t, ownTip) => {
    for (let el = t, i = 0; el && el !== document.body && i < 4; el = el.parentElement, i++) {
      if (ownTip && el.hasAttribute("title") && !el.dataset.ellipsisTip) return null;
      if (getComputedStyle(el).textOverflow === "ellipsis") return el;
    }
    return null;
  };
  document.addEventListener("mouseover", (e) => {
    const el = find(e.target, true);
    if (!el || el.parentElement?.closest("[data-ellipsis-tip]")) return;
    if (el.dataset.ellipsisTip && el.title === el.textContent) return;
    if (cut(el)) {
      el.title = el.textContent;
      el.dataset.ellipsisTip = "1";
    } else if (el.dataset.ellipsisTip) {
      el.removeAttribute("title");
      delete el.dataset.ellipsisTip;
    }
  });
  if (window.matchMedia && window.matchMedia("(pointer: coarse)").matches) {
    document.addEventListener("click", (e) => {
      if (e.target.closest("a, button, input, select, textarea, [role=button], [role=link], [role=menuitem], [role=option], [role=tab]")) return;
      const el = find(e.target, false);
      if (!el) return;
      if (el.classList.contains("reveal-full")) el.classList.remove("reveal-full");
      else if (cut(el)) {
        el.classList.add("reveal-full");
        el.title = el.textContent;
      }
    });
  }
}

// ---------------------------------------------------------------- start

async function start() {
  installErrorBeacon();
  api.setUnauthorizedHandler(showTokenLost);
  root._rerender = () => render(location.hash, ++renderGen).catch((err) => {
    if (!(err && err.status === 401)) renderError(err);
  });
  Object.defineProperty(root, "_renderGen", { get: () => renderGen, set: () => {}, configurable: true });
  api.setLocalAuthHandler((authState) => showSignIn({ authState }));
  api.onAppGone((app, err) => state.leaveGoneApp(app, err));
  installKeyboardInset();
  let me;
  try {
    const asked = state.me();
    // The first number formatter loads the locale's data, which takes a
    // while; do it now, while the identity request is on the wire, rather
    // than while the first screen is being drawn.
    fmtNumber(0);
    me = await asked;
  } catch (err) {
    showSignIn({ fatal: err });
    return;
  } finally {
    mountUpdateBanner();
    installGlobalKeys();
    installEllipsis();
  }
  if (me && me.authState === "ok") startRouter();
  else showSignIn({ authState: (me && me.authState) || "unbound" });
}

start();
