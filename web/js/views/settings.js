// An app's settings page: a rail of panes and the pane shown beside it. The
// Maintenance pane holds the "Software update" card; the other panes come
// with the screens that fill them. The same file holds the "Connect account"
// dialog, which the profile dialog opens when this device's session with its
// server has run out.
import * as api from "../api.js";
import { HOSTED_ORIGIN } from "../build-config.js";
import { navigate, routes } from "../router.js";
import { h, icon, openModal, toast } from "../ui.js";
import { renderUpdateCard } from "../updater.js";
import { shellOrError, topbarMain } from "./shell.js";

// The panes in rail order: label, identifier in the address, icon.
export const SETTINGS_PANES = [
  { id: "application", label: "Application", glyph: "gear" },
  { id: "members", label: "Members & permissions", glyph: "people" },
  { id: "sync", label: "Sync & devices", glyph: "sync" },
  { id: "backup", label: "Backup & export", glyph: "db" },
  { id: "maintenance", label: "Maintenance", glyph: "restore" },
  { id: "danger", label: "Danger zone", glyph: "warn", danger: true },
];

function section(title, ...body) {
  return h("section", { class: "settings-section" }, h("h2", { class: "settings-section-title" }, title), ...body);
}

function renderMaintenance(pane) {
  const card = h("div", { class: "settings-card update-card" });
  pane.appendChild(section("Software update", card));
  renderUpdateCard(card);
}

// A pane this version does not fill yet says so, calmly.
function renderPaneNotReady(pane, label) {
  pane.appendChild(section(label, h("div", { class: "settings-card" },
    h("p", { class: "muted" }, "Not in this version yet. This part of the settings is still being built."))));
}

export async function renderSettingsPage(root, app, paneId) {
  const frame = await shellOrError(root, app, "settings");
  if (!frame) return;
  if (paneId && !SETTINGS_PANES.some((p) => p.id === paneId)) {
    if (location.hash.startsWith(routes.settings(app))) navigate(routes.settings(app), { replace: true });
    return;
  }
  const shown = SETTINGS_PANES.find((p) => p.id === paneId) || SETTINGS_PANES[0];
  topbarMain(frame, app, { title: "Settings" });
  const rail = h("nav", { class: "settings-rail", "aria-label": "Settings sections" },
    SETTINGS_PANES.map((p) => [
      p.danger ? h("hr", { class: "settings-rail-sep" }) : null,
      h("a", {
        class: `settings-rail-item${p.danger ? " danger" : ""}${p === shown ? " current" : ""}`,
        href: routes.settings(app, p.id), "aria-current": p === shown ? "page" : null,
      }, icon(p.glyph, 16), h("span", null, p.label), icon("chevR", 14)),
    ]));
  const pane = h("div", { class: "settings-pane" },
    h("a", { class: "btn btn-sm settings-back", href: routes.settings(app) }, icon("chevL", 16), "All settings"));
  if (shown.id === "maintenance") renderMaintenance(pane);
  else renderPaneNotReady(pane, shown.label);
  // A narrow window shows the rail alone at the settings root, the pane
  // alone once one is named.
  frame.content.appendChild(h("div", { class: `settings-page${paneId ? " pane-named" : ""}` }, rail, pane));
}

// Signs this device in to an account server. account: the account status
// (its serverOrigin and email prefill the fields); onConnected runs after a
// successful sign-in.
export function openConnectAccountModal(account = {}, onConnected = () => {}) {
  let creating = false;
  const server = h("input", { class: "input", type: "url", value: account.serverOrigin || HOSTED_ORIGIN, spellcheck: "false", autocapitalize: "off" });
  const email = h("input", { class: "input", type: "email", value: account.email || "", placeholder: "you@example.com", autocomplete: "email", spellcheck: "false", autocapitalize: "off" });
  const name = h("input", { class: "input", type: "text", placeholder: "Your name", autocomplete: "name" });
  const password = h("input", { class: "input", type: "password", placeholder: "Your password", autocomplete: "current-password" });
  const nameField = h("div", { class: "field", hidden: true }, h("label", { class: "field-label" }, "Name"), name);
  const error = h("p", { class: "field-error", role: "alert" });
  const toggle = h("button", { class: "link-btn", type: "button", onclick: () => setCreating(!creating) }, "No account yet? Create one");
  const submit = h("button", { class: "btn btn-primary", type: "submit", form: "connect-form" }, "Sign in");
  const form = h("form", { id: "connect-form", class: "form-stack", novalidate: true, onsubmit: (e) => { e.preventDefault(); send(); } },
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Server"), server),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Email"), email),
    nameField,
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Password"), password),
    error,
    h("div", null, toggle));
  const close = openModal("Connect account", form, [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"),
    submit,
  ], 440);
  (email.value ? password : email).focus();

  function setCreating(on) {
    creating = on;
    nameField.hidden = !on;
    password.placeholder = on ? "At least 8 characters" : "Your password";
    password.autocomplete = on ? "new-password" : "current-password";
    toggle.textContent = on ? "Already have an account? Sign in" : "No account yet? Create one";
    submit.textContent = on ? "Create account" : "Sign in";
    if (on) name.focus();
  }

  async function send() {
    if (submit.disabled) return;
    submit.disabled = true;
    error.textContent = "";
    const body = { serverOrigin: server.value.trim(), email: email.value.trim(), password: password.value };
    if (creating) body.name = name.value.trim();
    try {
      await (creating ? api.registerAccount(body) : api.loginAccount(body));
    } catch (err) {
      error.textContent = err.message;
      submit.disabled = false;
      return;
    }
    close();
    toast("Account connected");
    onConnected();
  }
}
