// The profile dialog: the local user's name and e-mail, this device, the
// account it syncs with, sign-out and account deletion. Also the one
// sign-out routine every menu calls, and the help mail link.
import * as api from "../api.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { avatar, h, openModal, shortId, toast } from "../ui.js";
import { openConnectAccountModal } from "./settingsmembers.js";

export const SUPPORT_EMAIL = "support@orvaneforms.com";

// A mailto link for a help request, with a body that names the screen the
// person was on.
export function supportMailto(subject = "Help with Orvane Forms") {
  const hash = typeof location === "undefined" ? "" : location.hash;
  const route = hash.replace(/^#/, "").split("?")[0] || "/";
  const body = [
    "What I was trying to do:", "", "",
    "What happened instead:", "", "",
    `(desktop app · ${route})`, "",
  ].join("\n");
  return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

// Whether the profile's e-mail field holds an address: no blanks, one "@"
// with text on both sides, and a dot with text on both sides after it.
export function looksLikeEmail(text) {
  const m = /^([^\s@]+)@([^\s@]+)$/.exec(text);
  if (!m) return false;
  const domain = m[2];
  const dot = domain.indexOf(".", 1);
  return dot > 0 && dot < domain.length - 1;
}

// Draws the page again after the person's state changed. On "#/me" the
// launcher would open this dialog once more, so that route gives way to the
// app list instead.
function redraw() {
  if (location.hash === routes.me()) {
    navigate(routes.apps(), { replace: true });
    return;
  }
  const root = document.getElementById("root");
  if (root && typeof root._rerender === "function") root._rerender();
}

async function refreshState() {
  try {
    await state.me(true);
  } catch {
    // the next screen reports its own failure
  }
}

// Signs this device out. options.onCommit runs before the request,
// options.onDone after a success. Gives whether it worked.
export async function signOut(options = {}) {
  if (typeof options.onCommit === "function") options.onCommit();
  try {
    await api.logoutAccount();
  } catch (err) {
    toast(err.message, "error");
    return false;
  }
  await refreshState();
  if (typeof options.onDone === "function") options.onDone();
  toast("Signed out — your apps stay on this device");
  redraw();
  return true;
}

export async function openProfileModal() {
  let me;
  try {
    me = await state.me();
  } catch (err) {
    toast(err.message, "error");
    return;
  }
  let account = null;
  try {
    account = await api.getAccount();
  } catch {
    account = null; // counts as not signed in
  }
  const signedIn = Boolean(account && account.connected === true);
  const user = (me && me.user) || {};
  const device = (me && me.device) || {};
  const shownName = user.name || "You";

  const name = h("input", { class: "input", type: "text", value: user.name || "", autocomplete: "name" });
  const email = h("input", { class: "input", type: "email", value: user.email || "", autocomplete: "email", spellcheck: "false" });
  const error = h("p", { class: "field-error", role: "alert" });
  const save = h("button", { class: "btn btn-primary", type: "submit", form: "profile-form" }, "Save");

  // A sign-in the server stopped accepting says so, in the program's words.
  const accountLine = signedIn
    ? `Signed in as ${account.email || "your account"} · syncing with ${account.serverOrigin}`
    : (account && account.signedOutReason) || "Not signed in — this device works offline and does not sync.";

  const form = h("form", { id: "profile-form", class: "form-stack profile", novalidate: true, onsubmit: (e) => { e.preventDefault(); saveProfile(); } },
    h("div", { class: "profile-who" },
      avatar(shownName, 44),
      h("div", { class: "profile-who-text" },
        h("div", { class: "profile-name" }, shownName),
        h("div", { class: "profile-id" }, `user:${shortId(user.uuid)}`))),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Name"), name),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Email"), email, error),
    h("div", { class: "profile-row" },
      h("div", { class: "profile-key" }, "This device"),
      h("div", { class: "profile-val" }, `device:${shortId(device.uuid)} · ${device.name || "this device"}`)),
    h("div", { class: "profile-row" },
      h("div", { class: "profile-key" }, "Account"),
      h("div", { class: "profile-val" }, accountLine)),
    signedIn ? deletionBlock() : null);

  const accountBtn = signedIn
    ? h("button", { class: "btn btn-danger profile-signout", type: "button", onclick: () => signOutFromDialog() }, "Sign out")
    : h("button", { class: "btn profile-signin", type: "button", onclick: () => connect() }, "Sign in");
  const close = openModal("Your profile", form, [
    accountBtn,
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"),
    save,
  ], 480);

  async function saveProfile() {
    const typed = email.value.trim();
    if (typed && !looksLikeEmail(typed)) {
      error.textContent = "That does not look like an email address. Use a full address, like name@example.com.";
      email.focus();
      email.select();
      return;
    }
    error.textContent = "";
    save.disabled = true;
    save.textContent = "Saving…";
    try {
      await api.setMe(name.value.trim(), typed);
    } catch (err) {
      error.textContent = err.message;
      save.disabled = false;
      save.textContent = "Save";
      return;
    }
    await refreshState();
    close();
    toast("Profile saved");
    redraw();
  }

  async function signOutFromDialog() {
    accountBtn.disabled = true;
    if (await signOut()) close();
    else accountBtn.disabled = false;
  }

  function connect() {
    close();
    openConnectAccountModal(account || {}, async () => {
      await refreshState();
      redraw();
    });
  }

  function deletionBlock() {
    return h("section", { class: "profile-danger", "aria-labelledby": "profile-danger-title" },
      h("h3", { id: "profile-danger-title", class: "profile-danger-title" }, "Delete your account"),
      h("p", { class: "profile-danger-text" },
        "Permanently removes your account, your apps and everything in them. This cannot be undone. ",
        "Copies stay in our nightly backups for up to 30 days, then they are gone for good. ",
        "To keep anything, save it first: open the app, then Settings, then Backup & export."),
      h("button", { class: "btn btn-sm btn-danger", type: "button", onclick: () => openDeletion(account, close) }, "Delete account"));
  }
}

// ---------------------------------------------------------------- deletion

function openDeletion(account, closeProfile) {
  const address = account.email || "";
  const password = h("input", { class: "input", type: "password", placeholder: "Your password", autocomplete: "current-password" });
  const confirmField = h("input", { class: "input", type: "text", autocomplete: "off", spellcheck: "false", autocapitalize: "off" });
  const error = h("p", { class: "field-error", role: "alert" });
  const keep = h("button", { class: "btn", type: "button", onclick: () => close() }, "Keep my account");
  const remove = h("button", { class: "btn btn-danger", type: "button", disabled: true, onclick: () => submit() }, "Delete my account");
  let inFlight = false;

  const matches = () => confirmField.value.trim().toLowerCase() === address.trim().toLowerCase();
  const check = () => { remove.disabled = inFlight || !matches(); };
  confirmField.addEventListener("input", check);
  for (const input of [password, confirmField]) {
    input.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      if (!remove.disabled) submit();
    });
  }

  const body = h("div", { class: "form-stack delete-account" },
    h("p", null, "This deletes ", h("strong", null, address), " and everything under it:"),
    h("ul", { class: "delete-account-list" },
      h("li", null, "every app you own, with all of its records, files and history"),
      h("li", null, "your workflows and anything they were scheduled to send"),
      h("li", null, "your sign-in, every device, and your access to apps other people shared with you")),
    h("p", null, "It cannot be undone. Copies stay in our nightly backups for up to 30 days, then they are gone for good."),
    h("p", null, "If other people are members of an app you own, this will stop and tell you which — hand those apps over or remove their members first, so nobody else loses their work."),
    h("p", null, "The app files already on this computer are left alone, but they can no longer be opened here: Orvane Forms only opens a database for a signed-in person."),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Confirm your password"), password),
    h("div", { class: "field" }, h("label", { class: "field-label" }, `Type ${address} to confirm`), confirmField),
    error);
  const close = openModal("Delete your account?", body, [keep, remove], 460);
  password.focus();

  async function submit() {
    if (inFlight) return;
    inFlight = true;
    remove.disabled = true;
    remove.textContent = "Deleting…";
    error.textContent = "";
    let failure = "";
    try {
      // The window's session cookie authenticates this call.
      const res = await fetch("/api/account/delete", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        credentials: "same-origin",
        body: JSON.stringify({ password: password.value, confirmEmail: confirmField.value.trim() }),
      });
      if (!res.ok) {
        let answer = null;
        try {
          answer = await res.json();
        } catch {
          answer = null;
        }
        failure = (answer && typeof answer.error === "string" && answer.error) || `Could not delete the account (${res.status}).`;
      }
    } catch {
      failure = "Could not reach Orvane Forms. Check your connection and try again.";
    }
    inFlight = false;
    if (failure) {
      error.textContent = failure;
      remove.textContent = "Delete my account";
      check();
      return;
    }
    close();
    closeProfile();
    toast("Your account has been deleted");
    await refreshState();
    redraw();
  }
}
