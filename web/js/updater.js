// The self-updater in the page: the banner across the top of the window while
// a downloaded release waits to be installed, and the "Software update" card
// of an app's settings. Both read the program's update status and ask it to
// check or to install; the program does the rest and starts again.
import * as api from "./api.js";
import * as state from "./state.js";
import { clear, h, icon, toast } from "./ui.js";

// Where a person gets the program by hand.
export const PRODUCT_SITE = "orvaneforms.com";

const BUSY = new Set(["checking", "downloading"]);
const SETTLED = new Set(["idle", "ready", "error", "unsupported"]);

// A build given no key to check releases with (every build from source, the
// "dev" one too) is updated by hand.
export function isSourceBuild(status) {
  const s = status || {};
  return Boolean(s.fromSource) || s.currentVersion === "dev";
}

// What became of the install the last run asked for, when the program put
// the previous version back; "" otherwise.
export function failedInstallLine(status) {
  const v = (status || {}).failedVersion;
  return v ? `Version ${v} could not be installed, so the previous version was kept.` : "";
}

// Why the "Check for updates" button cannot be used now, or "".
export function checkBlocker(status) {
  const s = status || {};
  if (s.state === "unsupported") {
    return isSourceBuild(s)
      ? "This build updates manually — automatic updates apply to the installed app"
      : "This copy can’t replace itself — update it the way it was installed";
  }
  if (s.state === "checking") return "Already checking for updates";
  if (s.state === "downloading") return "An update is downloading";
  return "";
}

// The card's line for a status.
export function updateStatusLine(status) {
  const s = status || {};
  switch (s.state) {
    case "unsupported":
      // A development build is one thing; an installed copy that may not
      // replace itself (a read-only file, a folder of the system's) another.
      return isSourceBuild(s)
        ? `Automatic updates apply to the installed app from ${PRODUCT_SITE}. This build (running from source) updates manually.`
        : `This copy can’t update itself: its file is read-only or belongs to your system. Update it the way you installed it, or download the latest from ${PRODUCT_SITE}.`;
    case "checking":
      return "Checking for updates…";
    case "downloading":
      return `Downloading update${s.progress ? ` (${Math.round(s.progress * 100)}%)` : ""}…`;
    case "ready":
      return `Version ${s.latestVersion} is downloaded and ready.`;
    case "error":
      return s.error || "The last update check failed.";
    default:
      return failedInstallLine(s) || "You're up to date.";
  }
}

// ---------------------------------------------------------------- install

// In a browser tab the program comes back on a new address in a new tab:
// this one has nothing left to show.
function showUpdatingNotice() {
  for (const el of [...document.body.children]) el.remove();
  document.body.classList.remove("has-update-banner");
  document.body.appendChild(h("main", { class: "updating-notice", role: "status" },
    h("h1", null, "Orvane Forms is updating"),
    h("p", null, "It will open in a new tab in a moment. You can close this tab.")));
}

// Asks the program to install the staged release; `button` shows the wait.
export async function installUpdate(button) {
  button.disabled = true;
  button.textContent = "Updating…";
  try {
    await api.installUpdate();
  } catch (err) {
    toast((err && err.message) || "Could not apply the update", "error");
    button.disabled = false;
    button.textContent = "Restart to update";
    return;
  }
  if (!state.isNativeShell()) showUpdatingNotice();
}

// ---------------------------------------------------------------- banner

let dismissed = "";
let dismissedFailure = "";
let banner = null;
let bannerKey = "";
let bannerSize = null;

function removeBanner() {
  if (!banner) return;
  if (bannerSize) bannerSize.disconnect();
  bannerSize = null;
  banner.remove();
  banner = null;
  bannerKey = "";
  document.body.classList.remove("has-update-banner");
  document.documentElement.style.removeProperty("--ubh");
}

// Puts `bar` across the top of the window in place of any other, and pushes
// the page down by its height.
function placeBanner(key, bar) {
  removeBanner();
  banner = bar;
  bannerKey = key;
  document.body.prepend(banner);
  document.body.classList.add("has-update-banner");
  const measure = () => {
    if (banner) document.documentElement.style.setProperty("--ubh", `${banner.offsetHeight}px`);
  };
  measure();
  if (typeof ResizeObserver === "function") {
    bannerSize = new ResizeObserver(measure);
    bannerSize.observe(banner);
  }
}

function dismissButton(onDismiss) {
  return h("button", {
    class: "update-banner-dismiss", type: "button", title: "Dismiss", "aria-label": "Dismiss",
    onclick: () => {
      onDismiss();
      removeBanner();
    },
  }, "✕");
}

function showBanner(version) {
  if (banner && bannerKey === `ready:${version}`) return;
  const restart = h("button", { class: "update-banner-restart", type: "button", onclick: () => installUpdate(restart) }, "Restart to update");
  placeBanner(`ready:${version}`, h("div", { class: "update-banner", role: "status" },
    icon("db", 16, "#fff"),
    h("span", { class: "update-banner-text" },
      h("b", null, `Orvane Forms ${version} is ready.`), " Restart to finish updating."),
    restart,
    dismissButton(() => { dismissed = version; })));
}

// After a restart that put the previous version back: said once per page,
// until dismissed.
function showFailedInstall(status) {
  const version = status.failedVersion;
  if (banner && bannerKey === `failed:${version}`) return;
  placeBanner(`failed:${version}`, h("div", { class: "update-banner update-banner-failed", role: "alert" },
    icon("warn", 16, "#fff"),
    h("span", { class: "update-banner-text" }, failedInstallLine(status)),
    dismissButton(() => { dismissedFailure = version; })));
}

// Reads the status now and every minute for the life of the page.
export function mountUpdateBanner() {
  const poll = async () => {
    let s;
    try {
      s = await api.updateStatus();
    } catch {
      return; // the next poll tries again
    }
    if (!s) return;
    if (s.supported && s.state === "ready" && s.latestVersion !== dismissed) {
      showBanner(s.latestVersion || "");
    } else if (s.failedVersion && s.failedVersion !== dismissedFailure) {
      showFailedInstall(s);
    } else if (s.supported) {
      removeBanner();
    }
  };
  poll();
  setInterval(poll, 60_000);
}

// ---------------------------------------------------------------- settings card

let cardPoll = null;

function stopCardPoll() {
  if (cardPoll) clearTimeout(cardPoll);
  cardPoll = null;
}

// Fills the "Software update" card.
export function renderUpdateCard(card) {
  stopCardPoll();
  clear(card).appendChild(h("p", { class: "muted" }, "Checking…"));

  const row = (label, value) => h("div", { class: "settings-row" },
    h("span", { class: "settings-key" }, label), h("span", { class: "settings-value" }, value));

  const draw = (s) => {
    clear(card);
    card.appendChild(row("Installed version", s.currentVersion || "unknown"));
    card.appendChild(row("Updates", updateStatusLine(s)));
    const blocker = checkBlocker(s);
    const check = h("button", {
      class: "btn", type: "button", disabled: Boolean(blocker),
      title: blocker || null, "aria-label": blocker ? `Check for updates: ${blocker}` : null,
      onclick: async () => {
        check.disabled = true;
        try {
          await api.checkForUpdate();
        } catch (err) {
          toast((err && err.message) || "Check failed", "error");
          check.disabled = false;
          return;
        }
        startPoll();
      },
    }, icon("sync", 13), "Check for updates");
    const actions = h("div", { class: "settings-actions" });
    if (s.state === "ready") {
      const restart = h("button", { class: "btn btn-primary", type: "button", onclick: () => installUpdate(restart) }, "Restart to update");
      actions.appendChild(restart);
    }
    actions.appendChild(check);
    card.appendChild(actions);
  };

  const startPoll = () => {
    stopCardPoll();
    let reads = 0;
    const step = async () => {
      cardPoll = null;
      if (!card.isConnected || ++reads > 60) return;
      let s;
      try {
        s = await api.updateStatus();
      } catch {
        return;
      }
      if (!card.isConnected) return;
      draw(s);
      if (!SETTLED.has(s.state)) cardPoll = setTimeout(step, 2000);
    };
    cardPoll = setTimeout(step, 2000);
  };

  api.updateStatus().then((s) => {
    if (!card.isConnected) return;
    draw(s || {});
    if (s && BUSY.has(s.state)) startPoll();
  }, () => {
    if (card.isConnected) draw({ state: "error", error: "Could not reach the local runtime." });
  });
}
