// Help, the about dialog and the keyboard shortcut sheet, in their first form.
import * as api from "../api.js";
import { fmtDateTime, h, MOD_KEY, openModal } from "../ui.js";
import { SUPPORT_EMAIL, supportMailto } from "./profile.js";

export function openHelpChat(title = "Orvane Forms") {
  const close = openModal(title, h("div", { class: "form-stack" },
    h("p", null, "Questions, a problem, or an idea? Write to us and a person will answer."),
    h("p", null, h("a", { href: supportMailto(title) }, SUPPORT_EMAIL))), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
  ], 420);
}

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

export function updateLine(status) {
  if (!status.supported) return status.currentVersion === "dev" ? "Not automatic for a development build" : "Updated by your system, not by the app";
  const st = status.state;
  if (st === "checking") return "Checking…";
  if (st === "downloading") return `Downloading ${status.latestVersion || "an update"}…`;
  if (st === "ready") return `${status.latestVersion || "An update"} is ready — restart to install`;
  if (st === "error") return `Last check failed${status.error ? `: ${status.error}` : ""}`;
  if (status.checkedAt) return `Up to date (checked ${fmtDateTime(status.checkedAt)})`;
  return "Checked automatically in the background";
}

export function openAboutModal() {
  const rows = h("dl", { class: "about-rows" });
  const draw = (status) => {
    rows.replaceChildren(...aboutRows(status).flatMap(([label, value, code]) => [
      h("dt", null, label), h("dd", null, code ? h("code", null, value) : value)]));
  };
  const close = openModal("About Orvane Forms", h("div", { class: "form-stack" },
    h("p", null, "Your business apps, on your computer and in sync with your team."),
    rows,
    h("p", { class: "muted" }, "Fonts: IBM Plex (SIL Open Font License). Icons: Lucide (ISC).")), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
  ], 460);
  api.updateStatus().then(draw, () => draw(null));
}

const SHORTCUTS = [
  [`${MOD_KEY}K`, "Search"],
  ["Esc", "Close, or go back a level"],
  ["N", "New record"],
  ["E", "Edit this record"],
  [`${MOD_KEY}D`, "Duplicate this record"],
  [`${MOD_KEY}Enter`, "Save"],
  ["?", "This list"],
];

export function openShortcutsModal() {
  const rows = SHORTCUTS.map(([k, what]) => h("tr", null, h("td", null, h("kbd", null, k)), h("td", null, what)));
  const close = openModal("Keyboard shortcuts", h("table", { class: "shortcut-table" }, h("tbody", null, rows)), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
  ], 420);
}
