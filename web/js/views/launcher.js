// The launcher ("Your apps"): the grid of the user's apps, the apps still
// being copied onto this device, the first-run welcome, joining a shared app
// and the account menu. The new-app dialog is newapp.js.
import * as api from "../api.js";
import { appListKey, watchAppList } from "../applistwatch.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  SEARCH_HINT, appIcon, avatar, clear, errorState, h, icon, menuItem, menuSeparator, openModal, openPopover,
  plural, retryAction, skeletonPage, toast,
} from "../ui.js";
import { openAboutModal, openHelpChat } from "./help.js";
import { beacon, newAppOffers, OFFLINE_ASSISTANT, openCreateAppModal } from "./newapp.js";
import { openProfileModal, signOut } from "./profile.js";
import { setPageTitle } from "./shell.js";

// ---------------------------------------------------------------- launcher

export async function renderLauncher(root, openProfile = false) {
  const gen = root._renderGen;
  const stale = () => root._renderGen !== gen || !screen.isConnected;
  beacon("app_list_shown");
  setPageTitle("Your apps");
  const mePromise = state.me();
  const listPromise = api.listApps();
  const offersPromise = newAppOffers();

  let list = { apps: [], arriving: [], adopting: false };
  let drawnKey = "";
  let query = "";
  let watching = false;
  let userName = "You";
  let offers = { ai: true, sheet: true, model: true };

  const accountBtn = h("button", {
    class: "account-btn", type: "button", "aria-label": "Account", "aria-haspopup": "menu", "aria-expanded": "false",
    onclick: () => openAccountMenu(accountBtn),
  }, avatar("", 40));
  const searchBox = h("input", {
    class: "input", type: "search", placeholder: "Search apps", "aria-label": "Search apps",
    oninput: () => {
      query = searchBox.value;
      drawGrid();
    },
    onkeydown: (e) => {
      if (e.key === "Enter") {
        const hits = list.apps.filter(matches);
        if (hits.length === 1) navigate(routes.app(hits[0].uuid));
      } else if (e.key === "Escape" && searchBox.value) {
        e.preventDefault();
        e.stopPropagation();
        searchBox.value = "";
        query = "";
        drawGrid();
        searchBox.focus();
      }
    },
  });
  const grid = h("div", { class: "app-grid", "aria-live": "polite" }, skeletonPage(3));
  const screen = h("div", { class: "launcher" },
    h("header", { class: "launcher-head" },
      h("div", { class: "brand" }, h("span", { class: "brand-mark" }, icon("db", 18)), h("span", { class: "brand-name" }, "Orvane Forms")),
      accountBtn),
    h("main", { class: "launcher-main", "aria-labelledby": "launcher-title" },
      h("div", { class: "launcher-bar" },
        h("h1", { id: "launcher-title", class: "launcher-title" }, "Your apps"),
        h("div", { class: "launcher-tools" },
          h("label", { class: "launcher-search tb-search" }, icon("search", 16), searchBox, h("kbd", { class: "tb-kbd" }, SEARCH_HINT)),
          h("button", { class: "btn btn-primary", type: "button", onclick: () => openCreateAppModal("choice") }, icon("plus", 16), h("span", null, "New app")))),
      grid));
  clear(root).appendChild(screen);
  root._searchInput = searchBox;

  if (openProfile) {
    accountBtn.focus();
    openProfileModal();
  }

  const matches = (x) => !query.trim() || String(x.name || "").toLowerCase().includes(query.trim().toLowerCase());

  function drawGrid() {
    drawnKey = appListKey(list);
    clear(grid);
    const apps = list.apps.filter(matches);
    const arriving = (list.arriving || []).filter(matches);
    if (query.trim() && !apps.length) {
      grid.appendChild(h("p", { class: "grid-note" }, `No apps match “${query.trim()}”`));
    }
    if (!list.apps.length && !(list.arriving || []).length && !list.adopting && !query.trim()) {
      grid.appendChild(welcomePanel(offers));
    }
    for (const x of arriving) grid.appendChild(arrivingTile(x));
    for (const x of apps) grid.appendChild(appTile(x, userName === "You" ? "" : userName));
    grid.appendChild(joinTile());
  }

  function applyList(next) {
    list = { apps: next.apps || [], arriving: next.arriving || [], adopting: Boolean(next.adopting) };
    if (appListKey(list) !== drawnKey) drawGrid();
  }

  async function watchArrivals() {
    if (watching) return;
    watching = true;
    try {
      for (;;) {
        let next;
        try {
          next = await api.listApps();
        } catch {
          return;
        }
        if (stale()) return;
        applyList(next);
        if (!list.adopting) return;
        await new Promise((r) => setTimeout(r, 1000));
        if (stale()) return;
      }
    } finally {
      watching = false;
    }
  }

  async function adopt() {
    try {
      const acct = await api.getAccount();
      if (stale() || !acct || acct.connected !== true) return;
      await api.adoptApps(true);
      if (!stale()) watchArrivals();
    } catch {
      // the list on screen stays this device's truth
    }
  }

  let me;
  try {
    [me, list, offers] = await Promise.all([mePromise, listPromise, offersPromise]);
  } catch (err) {
    if (stale()) return;
    if (err && err.status === 401) throw err;
    clear(grid).appendChild(errorState("Couldn’t load your apps", err.message,
      retryAction(err, () => renderLauncher(root, false)) || h("button", { class: "btn", type: "button", onclick: () => renderLauncher(root, false) }, "Try again")));
    return;
  }
  if (stale()) return;
  list = { apps: list.apps || [], arriving: list.arriving || [], adopting: Boolean(list.adopting) };
  const realName = (me && me.user && me.user.name) || "";
  userName = realName || "You";
  accountBtn.replaceChildren(avatar(realName, 40));
  accountBtn.setAttribute("aria-label", `Account: ${userName}`);
  if (!list.apps.length) beacon("app_list_empty");
  drawGrid();
  adopt();
  if (list.adopting) watchArrivals();
  watchAppList(() => !stale(), () => {
    adopt();
    watchArrivals();
  });
}

function openAccountMenu(anchor) {
  openPopover(anchor, (close) => {
    const run = (fn) => () => {
      close();
      fn();
    };
    return [
      menuItem("Your profile", "person", run(openProfileModal)),
      menuItem("Get help", "help", run(() => openHelpChat())),
      menuItem("About Orvane Forms", "info", run(openAboutModal)),
      menuSeparator(),
      menuItem("Sign out", "logout", run(signOut)),
    ];
  }, { width: 220, align: "right" });
}

// ---------------------------------------------------------------- tiles

function badge(text, glyph, tip, attention = false) {
  return h("span", { class: `badge${attention ? " badge-attn" : ""}`, title: tip || null }, glyph ? icon(glyph, 12) : null, text);
}

export function tileBadge(x) {
  const st = (x.sync && x.sync.state) || "";
  if (x.local !== false && (x.docCount === undefined || x.docCount === null)) return badge("couldn’t open", "warn", null, true);
  if (st === "attention") return badge("needs attention", "warn", null, true);
  if (x.local === false) return badge("server only", "globe", "No copy on this device — this app reads live from the server");
  if (st === "syncing") return badge("syncing", "sync", "Downloading records from the server");
  if (st === "offline") return badge("offline", null);
  if (st === "pending" && (x.sync.pending || 0) > 0) return badge(`${x.sync.pending} waiting`, null);
  return null;
}

function appTile(x, userName) {
  const name = x.name || "Untitled app";
  const countLine = typeof x.docCount === "number" ? plural(x.docCount, "record") : "";
  return h("button", {
    class: "tile app-tile", type: "button", onclick: () => navigate(routes.app(x.uuid)),
    dataset: { app: x.uuid },
  },
  appIcon(x.icon, 60, true),
  h("span", { class: "tile-name" }, name),
  h("span", { class: "tile-count" }, countLine || "\u00a0"),
  h("span", { class: "tile-foot" }, avatar(userName, 26), tileBadge(x)));
}

function arrivingTile(x) {
  const name = x.name || "App";
  const failed = Boolean(x.error);
  return h("div", {
    class: "tile arriving-tile", role: "status",
    "aria-label": failed ? `${name} — couldn’t be copied to this device` : `${name} — copying to this device`,
  },
  appIcon(x.icon, 60),
  h("span", { class: "tile-name" }, name),
  h("span", { class: "tile-count" }, failed ? "not copied" : "copying…"),
  h("span", { class: "tile-foot" }, failed
    ? badge("couldn’t copy", "warn", x.error, true)
    : badge("copying", "sync", "Copying this app onto your device")));
}

function joinTile() {
  return h("button", { class: "tile join-tile", type: "button", onclick: () => openJoinAppModal() },
    h("span", { class: "join-icon" }, icon("link", 24)),
    h("span", { class: "tile-name" }, "Join a shared app"),
    h("span", { class: "tile-count" }, "Paste an invitation"));
}

function welcomePanel(offers) {
  const link = (label, glyph, route) => h("button", { class: "link-btn", type: "button", onclick: () => openCreateAppModal(route) }, icon(glyph, 16), label);
  const brand = h("div", { class: "welcome-brand" }, h("span", { class: "brand-mark" }, icon("db", 18)), "Welcome to Orvane Forms");
  if (!offers.ai || !offers.model) {
    // Without a model behind the assistant the first step is a ready-made
    // app, a blank one or a spreadsheet; a line says what the offline
    // assistant does.
    return h("section", { class: "welcome", "aria-labelledby": "welcome-title" },
      brand,
      h("h2", { id: "welcome-title", class: "welcome-title" }, "Start from a ready-made app, or build your own — it works offline and syncs itself."),
      h("p", { class: "welcome-text" }, "Your data lives on this device, encrypted, and syncs to your account. Pick a ready-made app and change it to fit, or start blank and add the kinds of records you keep."),
      offers.ai ? h("p", { class: "welcome-text welcome-offline" }, OFFLINE_ASSISTANT) : null,
      h("div", { class: "welcome-ask" },
        h("button", { class: "btn btn-primary", type: "button", onclick: () => openCreateAppModal("template") }, icon("grid", 16), "Browse ready-made apps"),
        h("button", { class: "btn", type: "button", onclick: () => openCreateAppModal("blank") }, icon("plus", 16), "Start blank")),
      offers.sheet ? h("div", { class: "welcome-links" }, link("Start from a spreadsheet", "table", "sheet")) : null);
  }
  const box = h("input", {
    class: "input", type: "text", "aria-label": "What do you keep records of?",
    placeholder: window.matchMedia("(max-width: 520px)").matches
      ? "What do you keep records of?"
      : "What do you keep records of?  e.g. tools lent to staff and when they are due back",
    onkeydown: (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        openCreateAppModal("ai", box.value);
      }
    },
  });
  return h("section", { class: "welcome", "aria-labelledby": "welcome-title" },
    brand,
    h("h2", { id: "welcome-title", class: "welcome-title" }, "Describe the app you need — it works offline and syncs itself."),
    h("p", { class: "welcome-text" }, "Your data lives on this device, encrypted, and syncs to your account. Say what you keep records of, in plain English, and it is built around that. A ready-made template is there if you would rather look first."),
    h("div", { class: "welcome-ask" }, box, h("button", { class: "btn btn-primary", type: "button", onclick: () => openCreateAppModal("ai", box.value) }, icon("spark", 16), "Build it")),
    h("div", { class: "welcome-links" },
      offers.sheet ? link("Start from a spreadsheet", "table", "sheet") : null,
      link("Describe your own app", "edit", "ai"),
      link("Browse ready-made apps", "grid", "template")));
}

// ---------------------------------------------------------------- join

export function openJoinAppModal() {
  const input = h("input", {
    class: "input", type: "text", placeholder: "invitation token",
    onkeydown: (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        join.click();
      }
    },
  });
  const error = h("p", { class: "field-error", role: "alert" });
  const join = h("button", {
    class: "btn btn-primary", type: "button",
    onclick: async () => {
      const t = input.value.trim();
      error.textContent = "";
      if (!t) {
        error.textContent = "An invitation token is required.";
        input.focus();
        return;
      }
      join.disabled = true;
      join.textContent = "Joining…";
      try {
        const d = await api.joinApp(api.serverOrigin(), t);
        close();
        toast(`Joined “${(d && d.manifest && d.manifest.name) || "app"}”`);
        if (d && d.uuid) navigate(routes.app(d.uuid));
      } catch (err) {
        error.textContent = err.message;
        join.disabled = false;
        join.textContent = "Join app";
      }
    },
  }, "Join app");
  const close = openModal("Join a shared app", h("div", { class: "form-stack" },
    h("p", { class: "field-hint" }, "You need a signed-in account — open Your profile from the avatar above and choose Sign in — plus the invitation token you were sent."),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Invitation token"), input, error)), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"), join,
  ], 440);
}
