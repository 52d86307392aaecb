// Help, the about dialog and the keyboard shortcut sheet, in their first form.
import { h, MOD_KEY, openModal } from "../ui.js";
import { SUPPORT_EMAIL, supportMailto } from "./profile.js";

export function openHelpChat(title = "Orvane Forms") {
  const close = openModal(title, h("div", { class: "form-stack" },
    h("p", null, "Questions, a problem, or an idea? Write to us and a person will answer."),
    h("p", null, h("a", { href: supportMailto(title) }, SUPPORT_EMAIL))), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
  ], 420);
}

export function openAboutModal() {
  const close = openModal("About Orvane Forms", h("div", { class: "form-stack" },
    h("p", null, "Orvane Forms keeps small record-keeping apps on this device, each in a file of its own."),
    h("p", { class: "muted" }, "Fonts: IBM Plex (SIL Open Font License). Icons: Lucide (ISC).")), [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"),
  ], 420);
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
