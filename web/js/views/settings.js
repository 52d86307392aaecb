// An app's settings page. For now it holds only the "Connect account"
// dialog, which the profile dialog opens when this device's session with its
// server has run out; the panes of the page come with the settings screen.
import * as api from "../api.js";
import { HOSTED_ORIGIN } from "../build-config.js";
import { h, openModal, toast } from "../ui.js";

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
