// Help, the "About Orvane Forms" dialog and the keyboard shortcut sheet, opened
// from the account menus of the app list and of an app (and the "?" key).
import * as api from "../api.js";
import * as state from "../state.js";
import { fmtDateTime, h, MOD_KEY, openModal } from "../ui.js";
import { failedInstallLine, isSourceBuild, PRODUCT_SITE } from "../updater.js";
import { SUPPORT_EMAIL, supportMailto } from "./profile.js";

// The help chat lives on the product's web site: a help desk's script never
// runs inside this page, which holds the person's records and the program's
// key to them.
export const HELP_CHAT_URL = `https://${PRODUCT_SITE}/help`;

// Opens the help chat in the system browser: from the native window through
// the program, from a browser tab in a new one.
async function openHelpSite() {
  if (state.isNativeShell()) {
    await api.openExternal(HELP_CHAT_URL);
    return;
  }
  window.open(HELP_CHAT_URL, "_blank", "noopener,noreferrer");
}

export function openHelpChat(subject) {
  const mail = h("a", { href: supportMailto(subject || undefined) }, SUPPORT_EMAIL);
  const failed = h("p", { class: "field-error", role: "alert" });
  const chat = h("button", {
    class: "btn btn-primary", type: "button",
    onclick: async () => {
      failed.textContent = "";
      try {
        await openHelpSite();
        close();
      } catch {
        failed.textContent = `The browser could not be opened. The help chat is at ${HELP_CHAT_URL}.`;
      }
    },
  }, "Open the help chat");
  const close = openModal("Get help", h("div", { class: "form-stack" },
    h("p", null, "Ask the help chat on our website: it answers from our help articles, and a person is behind it."),
    h("p", null, "You can email us instead, and a person will answer: ", mail),
    failed), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
    chat,
  ], 460);
}

// ---------------------------------------------------------------- about

// The about dialog's rows for a status of GET /api/update (null when it could
// not be read): [label, value, code?].
export function aboutRows(status) {
  if (!status) return [["Version", "Unknown"]];
  const when = (ms) => (typeof ms === "number" && ms > 0 ? fmtDateTime(ms) : "Not recorded");
  const version = status.currentVersion === "dev" ? "Development build" : status.currentVersion || "Unknown";
  return [
    ["Version", version],
    ["Installed", when(status.installedAt)],
    ["Using since", when(status.firstRunAt)],
    ["Computer", status.os === "linux" ? "Linux" : status.os || "Unknown"],
    ["Your data", status.dataDir || "Unknown", Boolean(status.dataDir)],
    ["Updates", updateLine(status)],
  ];
}

// The "Updates" line of the about dialog.
export function updateLine(status) {
  if (!status.supported) return isSourceBuild(status) ? "Not automatic for a development build" : "Updated by your system, not by the app";
  const st = status.state;
  if (st === "checking") return "Checking…";
  if (st === "downloading") return `Downloading ${status.latestVersion || "an update"}…`;
  if (st === "ready") return `${status.latestVersion || "An update"} is ready — restart to install`;
  if (st === "error") return `Last check failed${status.error ? `: ${status.error}` : ""}`;
  if (status.failedVersion) return failedInstallLine(status);
  if (status.checkedAt) return `Up to date (checked ${fmtDateTime(status.checkedAt)})`;
  return "Checked automatically in the background";
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// "Check for updates" under the update line of an installation that updates
// itself: a check, then the line read again each second while it runs.
function checkButton(line) {
  const check = h("button", {
    class: "btn btn-sm", type: "button",
    onclick: async () => {
      check.disabled = true;
      check.textContent = "Checking…";
      try {
        await api.checkForUpdate();
        for (let i = 0; i < 20; i++) {
          await sleep(1000);
          const now = await api.updateStatus();
          if (!line.isConnected) return;
          line.textContent = updateLine(now);
          if (now.state !== "checking" && now.state !== "downloading") break;
        }
      } catch {
        line.textContent = "Could not check. Are you offline?";
      }
      check.disabled = false;
      check.textContent = "Check for updates";
    },
  }, "Check for updates");
  return h("div", { class: "about-check" }, check);
}

export function openAboutModal() {
  const rows = h("dl", { class: "about-rows" });
  const draw = (status) => {
    rows.replaceChildren(...aboutRows(status).flatMap(([label, value, code]) => {
      if (label !== "Updates") return [h("dt", null, label), h("dd", null, code ? h("code", null, value) : value)];
      const line = h("span", { class: "about-update-line" }, value);
      return [h("dt", null, label), h("dd", null, line, status.supported ? checkButton(line) : null)];
    }));
  };
  const close = openModal("About Orvane Forms", h("div", { class: "form-stack" },
    h("p", null, "Your business apps, on your computer and in sync with your team."),
    rows,
    h("p", { class: "muted" }, "Fonts: IBM Plex (SIL Open Font License). Icons: Lucide (ISC).")), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
  ], 460);
  api.updateStatus().then(draw, () => draw(null));
  return close;
}

// ---------------------------------------------------------------- shortcuts

// Each row: its keys, whether they are alternatives ("or") or pressed
// together ("+"), and what they do. These name every key the page's own key
// handler and the rows of lists and boards answer.
export const SHORTCUTS = [
  { keys: ["mod", "K"], text: "Search this screen" },
  { keys: ["N"], text: "Start a new record" },
  { keys: ["E"], text: "Edit the open record" },
  { keys: ["mod", "Enter"], text: "Save the record you are editing" },
  { keys: ["mod", "Shift", "Enter"], text: "Save, then start another new one" },
  { keys: ["mod", "D"], text: "Duplicate the open record" },
  { keys: ["Escape"], text: "Close, or go back up one level" },
  { keys: ["?"], text: "Show this list" },
];

export const LIST_SHORTCUTS = [
  { keys: ["ArrowUp", "ArrowDown"], or: true, text: "Move to the record above or below" },
  { keys: ["Home", "End"], or: true, text: "Jump to the first or last record" },
  { keys: ["Enter"], text: "Open the record" },
  { keys: ["Shift", "F10"], text: "Show only, or hide, records with a value in this row" },
  { keys: ["ArrowLeft", "ArrowRight"], or: true, text: "On a board, move the card to the lane beside it" },
];

const CAPS = { ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→", Escape: "Esc" };

// What a key cap reads.
export function keyCap(key) {
  if (key === "mod") return MOD_KEY.startsWith("⌘") ? "⌘" : "Ctrl";
  return CAPS[key] || key;
}

function shortcutRow({ keys, or = false, text }) {
  const caps = [];
  keys.forEach((k, i) => {
    if (i) caps.push(h("span", { class: "kbd-join" }, or ? "or" : "+"));
    caps.push(h("kbd", null, keyCap(k)));
  });
  return h("tr", null, h("td", { class: "shortcut-keys" }, caps), h("td", null, text));
}

export function openShortcutsModal() {
  const table = (rows) => h("table", { class: "shortcut-table" }, h("tbody", null, rows.map(shortcutRow)));
  const close = openModal("Keyboard shortcuts", h("div", { class: "form-stack" },
    table(SHORTCUTS),
    h("h3", { class: "shortcut-heading" }, "In a list or board"),
    table(LIST_SHORTCUTS),
    h("p", { class: "muted" }, "They work whenever you are not typing in a box.")), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
  ], 460);
  return close;
}
