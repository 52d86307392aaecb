// The frame every screen inside an app is drawn in: the sidebar with the app
// card and switcher, dashboards, views, conflicts, the assistant entry and
// the user row; the main area with its top bar; and the two kinds of top bar
// the screens fill (a list bar and a record bar).
import * as api from "../api.js";
import * as livesync from "../livesync.js";
import { navigate, parseHash, routes } from "../router.js";
import * as state from "../state.js";
import {
  SEARCH_HINT, appIcon, avatar, clear, errorState, h, humanizeName, icon, isIconName, menuHeader, menuItem,
  menuSeparator, openPopover, pluralize, saveBlob, toast, viewIcon,
} from "../ui.js";
import { mountAssistant } from "./assistant.js";
import { openAboutModal, openHelpChat, openShortcutsModal } from "./help.js";
import { openProfileModal, signOut } from "./profile.js";

const RECENT_KEY = "orvane.recentApps";
const SEEN_KEY = "orvane.notifSeen.";
const SWITCHER_FILTER_ABOVE = 8;
const RECENT_LIMIT = 12;
const SEARCH_WAIT_MS = 280;
const NARROW = "(max-width: 760px)";
export const IMPORT_ACCEPT = ".csv,.txt,.mer,.xlsx,.dbf,.vcf,.zip,text/csv";

export const SYNC_LABELS = {
  up_to_date: "Synced",
  offline: "Working offline",
  syncing: "Syncing",
  pending: "Waiting to send",
  attention: "Needs attention",
};

// ---------------------------------------------------------------- storage

function readStore(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStore(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage refused (private browsing): the page works without it
  }
}

export function recentApps() {
  try {
    const v = JSON.parse(readStore(RECENT_KEY) || "[]");
    return Array.isArray(v) ? v.filter((x) => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function pushRecent(app) {
  const list = [app, ...recentApps().filter((x) => x !== app)].slice(0, RECENT_LIMIT);
  writeStore(RECENT_KEY, JSON.stringify(list));
}

// ---------------------------------------------------------------- small rules

export function setPageTitle(name, appName) {
  const parts = [name, appName].filter((p) => typeof p === "string" && p.trim() !== "");
  if (!parts.length) {
    document.title = "Orvane Forms";
    return;
  }
  if (parts[parts.length - 1] !== "Orvane Forms") parts.push("Orvane Forms");
  document.title = parts.join(" · ");
}

export function canCreateRecords(detail) {
  if (!detail || detail.standalone) return true;
  return detail.selfRole !== "reader";
}

export function canDesign(detail) {
  return Boolean(detail && (detail.standalone || ["designer", "manager", "owner"].includes(detail.selfRole)));
}

const countWord = (n, word) => `${n} ${n === 1 ? word : pluralize(word)}`;

// The sync pill's label for a status.
export function syncLabel(status) {
  if (!status) return "Sync";
  const st = status.state || "";
  const pending = status.pending || 0;
  const conflicts = status.conflicts || 0;
  const rejected = status.rejected || 0;
  if (st === "pending" && pending > 0) return `${pending} waiting to send`;
  if (st === "attention") {
    if (conflicts > 0 || rejected > 0) {
      let s = "Needs attention";
      if (conflicts > 0) s += ` · ${countWord(conflicts, "conflict")}`;
      if (rejected > 0) s += ` · ${countWord(rejected, "rejected change")}`;
      return s;
    }
    if (pending > 0) return `${countWord(pending, "change")} not sent`;
  }
  if (st === "offline" && pending > 0) return `Working offline · ${countWord(pending, "change")} queued`;
  return SYNC_LABELS[st] || "Sync";
}

// What a press of the sync pill tells the person once the round is over (a
// failure's own sentence is shown instead). A status without a state comes
// from a program that has no sync with the account in this version.
export function syncResultText(status) {
  const st = (status && status.state) || "";
  const pending = (status && status.pending) || 0;
  const held = (verb) => (pending > 0
    ? `${countWord(pending, "change")} ${pending === 1 ? "is" : "are"} ${verb} on this device.`
    : `Your changes are ${verb} on this device.`);
  if (st === "up_to_date") return "Synced — this device has everything from your account.";
  if (st === "pending") return `${countWord(pending, "change")} waiting to be sent to your account.`;
  if (st === "syncing") return "Still syncing — the sync pill shows when it is done.";
  if (st === "offline") return `Working offline — your account could not be reached. ${held("kept")}`;
  if (st === "attention") return `${syncLabel(status)}.`;
  return `Syncing with your account is not available in this version. ${held("saved")}`;
}

// ---------------------------------------------------------------- frame

function renderGen() {
  return document.getElementById("root")._renderGen;
}

// Draws the frame as buildShell does; when the app cannot be opened, draws
// the error screen with the way back to the app list instead and answers
// null. A lapsed session (401) still goes up to the router's sign-in.
export async function shellOrError(root, app, active) {
  try {
    return await buildShell(app, active);
  } catch (err) {
    if (err && err.status === 401) throw err;
    const back = h("button", { class: "btn btn-primary", type: "button", onclick: () => navigate(routes.apps()) }, "Back to your apps");
    clear(root).appendChild(h("main", { class: "error-screen" },
      errorState("Couldn’t open this app", err && err.message, back, { heading: true })));
    return null;
  }
}

// Draws the frame for an app; answers {root, content, topbar, detail, me,
// openNav}, or null when a newer route took over meanwhile.
export async function buildShell(app, active) {
  const gen = renderGen();
  const [detail, me] = await Promise.all([state.appDetail(app), state.me()]);
  if (gen !== renderGen()) return null;
  livesync.start(app);
  pushRecent(app);
  const manifestName = (detail.manifest && detail.manifest.name) || "";
  const appName = manifestName || "App";
  const user = (me && me.user) || {};

  const navItem = (label, glyph, route, current, extra) => h("a", {
    class: `nav-item${current ? " current" : ""}`, href: route,
    "aria-current": current ? "page" : null,
  }, icon(glyph, 18), h("span", { class: "nav-label" }, label), extra || null);

  const switcherBtn = h("button", {
    class: "app-card", type: "button", "aria-haspopup": "menu", "aria-expanded": "false",
    "aria-label": `${appName}. Switch app`,
    onclick: () => openSwitcher(switcherBtn, app),
  }, appIcon(detail.icon, 30), h("span", { class: "app-card-name" }, appName), icon("chevUD", 16));

  const dashboards = (detail.dashboards || []).map((d) =>
    navItem(d.label || d.name, isIconName(d.icon) ? d.icon : "chart", routes.dashboard(app, d.name), active === `dashboard:${d.name}`));
  const views = (detail.views || []).map((v) =>
    navItem(v.label || v.name, viewIcon(v.icon || v.name, v.documentType, v.displayMode), routes.view(app, v.name), active === `view:${v.name}`));

  const conflictsBadge = h("span", { class: "nav-badge" });
  const conflictsRow = navItem("Conflicts", "warn", routes.conflicts(app), active === "conflicts", conflictsBadge);
  conflictsRow.hidden = true;
  api.listConflicts(app).then((r) => {
    const n = ((r && r.conflicts) || []).length;
    conflictsBadge.textContent = n > 0 ? String(n) : "";
    conflictsRow.hidden = !(n > 0 || active === "conflicts");
  }).catch(() => {});

  const bellBadge = h("span", { class: "bell-badge", hidden: true });
  const bell = h("a", {
    class: `icon-btn${active === "notifications" ? " current" : ""}`, href: routes.notifications(app),
    "aria-label": "Notifications", title: "Notifications",
  }, icon("bell", 18), bellBadge);
  updateBell(app, active, bellBadge);

  const gear = h("button", {
    class: "icon-btn", type: "button", "aria-label": "App menu", title: "App menu", "aria-haspopup": "menu", "aria-expanded": "false",
    onclick: () => openAppMenu(gear, app, detail, active),
  }, icon("gear", 18));

  const closeNavBtn = h("button", { class: "icon-btn nav-close", type: "button", "aria-label": "Close navigation", onclick: () => setOpen(false) }, icon("x", 18));

  const sidebar = h("nav", { class: "sidebar", "aria-label": "App navigation", id: "app-sidebar" },
    h("div", { class: "sidebar-head" }, switcherBtn, closeNavBtn),
    h("div", { class: "sidebar-scroll" },
      dashboards.length ? h("div", { class: "nav-group" }, dashboards) : null,
      h("div", { class: "nav-heading" }, "Views"),
      views.length ? h("div", { class: "nav-group" }, views) : noViewsLine(app, detail),
      h("div", { class: "nav-group" },
        conflictsRow,
        h("button", {
          class: "nav-item nav-assistant", type: "button",
          onclick: () => frame._assistantOpen && frame._assistantOpen(),
        }, icon("spark", 18), h("span", { class: "nav-label" }, "Assistant")))),
    h("div", { class: "user-row" },
      avatar(user.name || "", 30),
      h("div", { class: "user-text" },
        h("div", { class: "user-name" }, user.name || "You"),
        h("div", { class: "user-sub" }, user.email || "On this device")),
      bell, gear));

  const topbar = h("header", { class: "topbar" });
  const content = h("main", { class: "content", id: "content", tabindex: "-1" });
  const scrim = h("div", { class: "scrim", onclick: () => setOpen(false) });
  const skip = h("button", { class: "skip-link", type: "button", onclick: () => content.focus() }, "Skip to content");
  const frame = h("div", { class: "shell" }, skip, sidebar, scrim, h("div", { class: "main" }, topbar, content));

  // The narrow layout turns the sidebar into a drawer.
  const mq = window.matchMedia(NARROW);
  let open = false;
  function setOpen(v) {
    open = v;
    const narrow = mq.matches;
    frame.classList.toggle("nav-open", narrow && open);
    const hide = narrow && !open;
    sidebar.inert = hide;
    if (hide) sidebar.setAttribute("aria-hidden", "true");
    else sidebar.removeAttribute("aria-hidden");
    const btn = topbar.querySelector(".nav-toggle");
    if (btn) btn.setAttribute("aria-expanded", narrow && open ? "true" : "false");
    if (narrow && open) {
      const first = sidebar.querySelector(".current, .app-card");
      if (first) first.focus();
    }
  }
  const onMq = () => setOpen(false);
  mq.addEventListener("change", onMq);
  sidebar.addEventListener("click", (e) => {
    if (mq.matches && open && e.target.closest("a, button") && !e.target.closest(".app-card, [aria-haspopup]")) setOpen(false);
  });
  frame._setNav = setOpen;
  setOpen(false);

  const rootEl = document.getElementById("root");
  clear(rootEl).appendChild(frame);
  const observer = new MutationObserver(() => {
    if (!frame.isConnected) {
      mq.removeEventListener("change", onMq);
      observer.disconnect();
    }
  });
  observer.observe(rootEl, { childList: true });

  mountAssistant(frame, app, detail);
  state.drainNotifications(app);
  return { root: frame, content, topbar, detail, me, openNav: () => setOpen(true) };
}

// What the sidebar says of an app without views: a person who may design it
// is shown where views come from.
function noViewsLine(app, detail) {
  if (!canDesign(detail)) return h("p", { class: "nav-empty" }, "No views yet — whoever designs this app has not added any.");
  return h("p", { class: "nav-empty" }, "No views yet — ",
    h("a", { class: "nav-empty-link", href: routes.design(app) }, "add a collection on the Design page"),
    " and its first view comes with it.");
}

function navToggle(frame) {
  return h("button", {
    class: "icon-btn nav-toggle", type: "button", "aria-label": "Navigation", "aria-controls": "app-sidebar", "aria-expanded": "false",
    onclick: () => frame.root._setNav(true),
  }, icon("menu", 20));
}

async function updateBell(app, active, badge) {
  const key = SEEN_KEY + app;
  if (active === "notifications") {
    writeStore(key, String(Date.now()));
    return;
  }
  try {
    const seen = Number(readStore(key) || 0);
    const r = await api.notificationHistory(app);
    if (!seen) {
      writeStore(key, String(Date.now()));
      return;
    }
    const n = ((r && r.notifications) || []).filter((x) => Number(x.at) > seen).length;
    if (n > 0) {
      badge.textContent = n > 99 ? "99+" : String(n);
      badge.hidden = false;
    }
  } catch {
    // no badge
  }
}

// ---------------------------------------------------------------- switcher

function orderApps(apps, current) {
  const recent = recentApps();
  const rank = (x) => {
    if (x.uuid === current) return -1;
    const i = recent.indexOf(x.uuid);
    return i >= 0 ? i : Infinity;
  };
  return apps.slice().sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    if (ra !== rb) return ra - rb;
    return String(a.name || "").localeCompare(String(b.name || ""));
  });
}

function openSwitcher(anchor, current) {
  openPopover(anchor, (close) => {
    const list = h("div", { class: "switcher-list" }, h("p", { class: "menu-note" }, "Loading…"));
    const filterSlot = h("div");
    const allApps = menuItem("All apps", "grid", () => {
      close();
      navigate(routes.apps());
    });
    api.listApps().then((r) => {
      const apps = orderApps((r && r.apps) || [], current);
      const draw = (q) => {
        clear(list);
        const needle = q.trim().toLowerCase();
        const shown = apps.filter((x) => !needle || String(x.name || "").toLowerCase().includes(needle));
        for (const x of shown) {
          list.appendChild(menuItem(x.name || "Untitled", null, () => {
            close();
            if (x.uuid !== current) navigate(routes.app(x.uuid));
          }, false, "", x.uuid === current));
          list.lastChild.querySelector(".menu-gap")?.replaceWith(appIcon(x.icon, 18));
        }
        if (!shown.length) list.appendChild(h("p", { class: "menu-note" }, needle || apps.length ? "No app matches that." : "No other apps yet."));
        if (apps.length === 1 && !needle) list.appendChild(h("p", { class: "menu-note" }, "No other apps yet."));
      };
      if (apps.length > SWITCHER_FILTER_ABOVE) {
        const box = h("input", { class: "input input-sm", type: "search", placeholder: "Find an app…", "aria-label": "Find an app", oninput: () => draw(box.value) });
        filterSlot.appendChild(h("div", { class: "switcher-filter" }, box));
        draw("");
        box.focus();
      } else {
        draw("");
        const first = list.querySelector("button");
        if (first) first.focus();
      }
    }).catch(() => {
      clear(list).appendChild(h("p", { class: "menu-note" }, "Couldn’t load your apps."));
    });
    return [menuHeader("Switch app"), filterSlot, list, menuSeparator(), allApps];
  }, { width: 220 });
}

// ---------------------------------------------------------------- app menu

function openAppMenu(anchor, app, detail, active) {
  const name = (detail.manifest && detail.manifest.name) || "";
  openPopover(anchor, (close) => {
    const go = (route) => () => {
      close();
      navigate(route);
    };
    const run = (fn) => () => {
      close();
      fn();
    };
    return [
      canDesign(detail) ? menuItem("Design", "edit", go(routes.design(app)), false, "", active === "design") : null,
      menuItem("App settings", "gear", go(routes.settings(app)), false, "", active === "settings"),
      menuItem("Trash", "trash", go(routes.trash(app)), false, "", active === "trash"),
      menuSeparator(),
      menuItem("Get help", "help", run(() => openHelpChat(name ? `Help with ${name}` : "Orvane Forms"))),
      menuItem("Keyboard shortcuts", "keyboard", run(openShortcutsModal)),
      menuItem("About Orvane Forms", "info", run(openAboutModal)),
      menuItem("Profile", "person", run(openProfileModal)),
      menuItem("Sign out", "logout", run(signOut)),
    ];
  }, { width: 190 });
}

// ---------------------------------------------------------------- list bar

function sameWords(a, b) {
  const fold = (s) => String(s || "").toLowerCase().replace(/[^\p{L}]/gu, "").replace(/s$/, "");
  return fold(a) === fold(b);
}

export function topbarMain(frame, app, opts = {}) {
  const { title = "", docType = "", initialQuery = "", searchType = "", docLabel = "", onSynced } = opts;
  const bar = frame.topbar;
  const detail = frame.detail || {};
  const appName = (detail.manifest && detail.manifest.name) || "";
  clear(bar);
  bar.className = "topbar topbar-main";
  setPageTitle(title, appName);

  const eyebrowText = docLabel || appName;
  const eyebrow = eyebrowText && !sameWords(eyebrowText, title) ? eyebrowText : "";
  const count = h("div", { class: "tb-count" });
  // Both forms of the title are drawn; the stylesheet shows the button (which
  // opens the drawer) only in the narrow layout, so a resize needs no redraw.
  const titleBlock = h("div", { class: "tb-title-block tb-wide" },
    eyebrow ? h("div", { class: "tb-eyebrow" }, eyebrow) : null,
    h("h1", { class: "tb-title" }, h("span", { class: "tb-title-text" }, title)), count);
  const titleButton = h("button", {
    class: "tb-title-block tb-title-btn tb-narrow", type: "button",
    "aria-label": eyebrow ? `${title}, in ${eyebrow}. Change view` : `${title}. Change view`,
    onclick: () => frame.openNav(),
  }, eyebrow ? h("div", { class: "tb-eyebrow" }, eyebrow) : null,
  h("div", { class: "tb-title" }, h("span", { class: "tb-title-text" }, title), icon("chevD", 16)));

  // Search: typing waits a moment, Enter searches at once, Escape clears.
  const onSearch = () => parseHash(location.hash).segments[2] === "search";
  let timer = 0;
  const go = (text) => {
    clearTimeout(timer);
    if (!bar.isConnected || bar._gen !== myGen) return;
    if (text.trim()) navigate(routes.search(app, text.trim(), searchType || docType), { replace: onSearch() });
    else if (onSearch()) history.back();
  };
  const input = h("input", {
    type: "search", class: "input", placeholder: "Search records", value: initialQuery,
    "aria-label": "Search records",
    oninput: () => {
      clearTimeout(timer);
      timer = setTimeout(() => go(input.value), SEARCH_WAIT_MS);
    },
    onkeydown: (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        go(input.value);
      } else if (e.key === "Escape" && input.value) {
        e.preventDefault();
        e.stopPropagation();
        clearTimeout(timer);
        input.value = "";
        if (onSearch()) history.back();
      }
    },
  });
  const search = h("label", { class: "tb-search" }, icon("search", 16), input, h("kbd", { class: "tb-kbd" }, SEARCH_HINT));
  const myGen = (bar._gen || 0) + 1;
  bar._gen = myGen;

  const actions = h("div", { class: "tb-actions" });
  if (!detail.standalone) actions.appendChild(syncPill(app, onSynced));
  if (docType) {
    const label = docLabel || humanizeName(docType);
    if (canCreateRecords(detail)) {
      actions.appendChild(importButton(frame, app, docType));
      actions.appendChild(h("a", { class: "btn btn-primary tb-new-btn", href: routes.newDoc(app, docType) },
        icon("plus", 16), h("span", { class: "btn-word" }, `New ${label}`)));
    }
    actions.appendChild(h("button", {
      class: "btn tb-print", type: "button", title: "Print this list", "aria-label": "Print",
      onclick: () => printView(app),
    }, icon("download", 16), h("span", { class: "btn-word" }, "Print")));
  }

  const left = h("div", { class: "tb-left" }, navToggle(frame), titleBlock, titleButton);
  bar.append(left, search, actions);
  const fit = () => fitBar(bar);
  fit();
  if (typeof ResizeObserver !== "undefined") new ResizeObserver(fit).observe(bar);
  root()._searchInput = input;
  return {
    setCount(text) {
      count.textContent = text || "";
      fit();
    },
  };
}

function root() {
  return document.getElementById("root");
}

function fitBar(bar) {
  bar.classList.remove("tight", "tighter");
  const search = bar.querySelector(".tb-search");
  const tight = () => {
    // A search box squeezed under 180 px shows barely a word of what is
    // typed: the buttons give up their words first.
    if (search && search.getClientRects().length && search.getBoundingClientRect().width < 180) return true;
    // A button that runs into the bar's padding is already too far.
    const right = bar.getBoundingClientRect().right - (parseFloat(getComputedStyle(bar).paddingRight) || 0);
    for (const b of bar.querySelectorAll(".tb-actions .btn")) {
      if (b.scrollWidth > b.clientWidth + 1) return true;
      if (b.getClientRects().length && b.getBoundingClientRect().right > right + 1) return true;
    }
    return false;
  };
  if (!tight()) return;
  bar.classList.add("tight");
  if (tight()) bar.classList.add("tighter");
}

function importButton(frame, app, docType) {
  const file = h("input", {
    type: "file", accept: IMPORT_ACCEPT, hidden: true,
    onchange: () => {
      const f = file.files && file.files[0];
      file.value = "";
      if (f && frame.root._assistantImport) frame.root._assistantImport(f, docType);
    },
  });
  const pick = async () => {
    if (state.isNativeShell()) {
      try {
        const f = await api.shellPickImport();
        if (f && frame.root._assistantImport) frame.root._assistantImport(f, docType);
      } catch (e) {
        toast(e.message, "error");
      }
      return;
    }
    file.click();
  };
  return h("span", { class: "tb-import-wrap" }, file, h("button", {
    class: "btn tb-import", type: "button",
    "aria-label": `Import ${docType.toLowerCase()} records from a CSV, Excel, .dbf or .vcf file`,
    onclick: pick,
  }, icon("import", 16), h("span", { class: "btn-word" }, "Import")));
}

async function printView(app) {
  const { segments } = parseHash(location.hash);
  if (segments[2] !== "view" || !segments[3]) {
    toast("Open a view to print it");
    return;
  }
  const view = segments[3];
  try {
    const lensQuery = root()._lensQuery || {};
    const r = await api.downloadViewPDF(app, view, lensQuery);
    const filename = `${view}.pdf`;
    if (state.isNativeShell()) {
      const saved = await api.shellSaveFile(filename, r.bytes);
      toast(`Saved “${(saved && saved.filename) || filename}” to Downloads`);
    } else {
      await saveBlob(new Blob([r.bytes], { type: "application/pdf" }), filename);
    }
    if (r.more) toast(`Printed the first ${r.printed} records; this view is too large to print whole. Narrow the filter to print the rest.`);
    else if (r.printed !== null && r.matching !== null && r.printed < r.matching) toast(`Printed the first ${r.printed} of ${r.matching}. Narrow the filter to print the rest.`);
  } catch (e) {
    toast(e.message, "error");
  }
}

function syncPill(app, onSynced) {
  const label = h("span", { class: "sync-label" }, "Sync");
  const num = h("span", { class: "sync-num", hidden: true });
  const pill = h("button", { class: "sync-pill", type: "button" }, icon("sync", 14), label, num);
  let last = null;
  const render = (s) => {
    last = s;
    const st = (s && s.state) || "";
    label.textContent = syncLabel(s);
    pill.className = `sync-pill${SYNC_LABELS[st] ? ` sync-${st}` : ""}`;
    const n = st === "attention" ? (s.conflicts || 0) + (s.rejected || 0) : 0;
    num.hidden = !(n > 0);
    num.textContent = n > 0 ? String(n) : "";
    pill.title = (s && s.error) || `${syncLabel(s)} — click to sync now`;
    pill.setAttribute("aria-label", pill.title);
  };
  render(null);
  livesync.watchStatus(render);
  pill.addEventListener("click", async () => {
    if (pill.disabled) return;
    label.textContent = "Syncing";
    pill.className = "sync-pill sync-syncing";
    pill.disabled = true;
    pill.setAttribute("aria-busy", "true");
    try {
      const s = await api.syncNow(app);
      render(s);
      if (s && s.error) toast(s.error, "error");
      else toast(syncResultText(s));
      const fresh = livesync.observed(s);
      state.drainNotifications(app);
      if (onSynced) onSynced(s);
      else if (fresh) livesync.refresh();
    } catch (e) {
      toast(e.message, "error");
      try {
        render(await api.syncStatus(app));
      } catch {
        render(last);
      }
    } finally {
      pill.disabled = false;
      pill.removeAttribute("aria-busy");
    }
  });
  return pill;
}

// ---------------------------------------------------------------- record bar

export function topbarCrumbs(frame, { crumbs = [], here = "", actions = [], commitBar = false } = {}) {
  const bar = frame.topbar;
  const detail = frame.detail || {};
  clear(bar);
  bar.className = "topbar topbar-crumbs";
  setPageTitle(here, (detail.manifest && detail.manifest.name) || "");
  const link = (c) => h("a", { class: "crumb", href: c.route, title: c.label }, c.label);
  const sep = () => icon("chevR", 14);
  const items = [];
  if (crumbs.length > 3) {
    const middle = crumbs.slice(1, -1);
    const more = h("button", {
      class: "crumb crumb-more", type: "button", "aria-haspopup": "menu", "aria-expanded": "false",
      "aria-label": `${middle.length} more step${middle.length === 1 ? "" : "s"}`,
      onclick: () => openPopover(more, (close) => middle.map((c) => menuItem(c.label, null, () => {
        close();
        navigate(c.route);
      }))),
    }, "…");
    items.push(link(crumbs[0]), sep(), more, sep(), link(crumbs[crumbs.length - 1]), sep());
  } else {
    for (const c of crumbs) items.push(link(c), sep());
  }
  items.push(h("span", { class: "crumb-here", "aria-current": "page" }, here));
  bar.append(
    h("div", { class: "tb-left" }, navToggle(frame),
      h("nav", { class: "crumbs", "aria-label": "Breadcrumb" }, items)),
    h("div", { class: `tb-actions${commitBar ? " commit-bar" : ""}` }, actions));
}

// ---------------------------------------------------------------- leave guard

export function armLeaveGuard(isDirty, confirmLeave) {
  const guard = async () => (isDirty() ? confirmLeave() : true);
  // Live updates redraw a screen only while it holds nothing unsaved.
  guard.dirty = isDirty;
  root()._leaveGuard = guard;
}

