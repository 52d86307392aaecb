// The sign-in screen: a wall in front of every app while this device has no
// usable account sign-in. A person signs in with a password, creates an
// account, or signs in through the system browser with Google or Apple; a
// device that belongs to another account is offered the switch, which starts
// the device over for the new person.
import * as api from "../api.js";
import { HOSTED_ORIGIN } from "../build-config.js";
import { clear, confirmModal, h, icon, tieFieldLabels, toast } from "../ui.js";

const OWNED_ELSEWHERE = "device_belongs_to_another_account";
const SLOW_AFTER_MS = 6000;
const SLOW_NOTE = "Still waiting for the server. This usually means a slow or dropped connection — it will keep trying.";

const BLURB = {
  fatal: "Orvane Forms could not confirm who is signed in on this device, so it has not opened your apps. Your data is untouched. Sign in to continue.",
  lapsed: "This device has been offline long enough that it needs to confirm who you are. Sign in once and everything on it opens again — nothing has been deleted.",
  unbound: "Sign in to open your apps on this device and sync them across your others. New here? Create an account below.",
};

const PROVIDERS = [
  { id: "google", label: "Google" },
  { id: "apple", label: "Apple" },
];

// What the screen says when the browser sign-in's wait ran out.
export function browserWaitEnded(label) {
  return `Nothing came back from ${label} within 5 minutes, so the sign-in stopped. Try again, or sign in with your email and password.`;
}

// ---------------------------------------------------------------- switch offer

const plural = (n, word) => `${n} ${word}${n > 1 ? "s" : ""}`;

// What the switch offer says for a refusal's answer: its paragraphs and the
// label of the button that confirms.
export function switchOfferWording(refusal) {
  const r = refusal || {};
  const owner = r.boundEmail || r.boundName || "";
  const localOnly = Number(r.localOnlyApps) || 0;
  const unsent = Number(r.unsentChanges) || 0;
  const paragraphs = [
    owner
      ? `This device is signed in as ${owner}. Signing in as someone else gives them a fresh start on it.`
      : "This device is signed in to a different account. Signing in as someone else gives them a fresh start on it.",
    localOnly > 0
      ? `Everything currently on this device will be removed, including ${plural(localOnly, "app")} saved only here — those are not on any server and cannot be brought back.`
      : "Everything currently on this device will be removed.",
  ];
  if (unsent > 0) {
    paragraphs.push(`${plural(unsent, "change")} made on this device ${unsent > 1 ? "have" : "has"} not reached the server yet and will be lost. `
      + `To keep ${unsent > 1 ? "them" : "it"}, cancel and let the first person sign back in while online.`);
  }
  paragraphs.push(owner
    ? `Everything already synced to ${owner}'s account is safe: it comes back when they sign in again, here or anywhere else.`
    : "Everything already synced to that account is safe: it comes back on the next sign-in.");
  let confirmLabel = "Sign in as someone else";
  if (localOnly > 0) confirmLabel = `Remove ${plural(localOnly, "local app")} and sign in`;
  else if (unsent > 0) confirmLabel = `Lose ${plural(unsent, "change")} and sign in`;
  return { paragraphs, confirmLabel };
}

function offerSwitch(refusal) {
  const { paragraphs, confirmLabel } = switchOfferWording(refusal);
  return confirmModal("Sign in as someone else?",
    paragraphs.map((p) => h("span", { class: "gate-offer-para" }, p)),
    { danger: true, confirmLabel, cancelLabel: "Cancel" });
}

// ---------------------------------------------------------------- provider marks

const SVG = "http://www.w3.org/2000/svg";

function mark(viewBox, paths) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", viewBox);
  svg.setAttribute("width", "18");
  svg.setAttribute("height", "18");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  svg.classList.add("icon");
  for (const [d, fill] of paths) {
    const p = document.createElementNS(SVG, "path");
    p.setAttribute("d", d);
    p.setAttribute("fill", fill);
    svg.appendChild(p);
  }
  return svg;
}

function providerMark(id) {
  if (id === "google") {
    return mark("0 0 18 18", [
      ["M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62z", "#4285F4"],
      ["M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.33-1.58-5.04-3.71H.96v2.33A9 9 0 0 0 9 18z", "#34A853"],
      ["M3.96 10.71A5.41 5.41 0 0 1 3.68 9c0-.59.1-1.17.28-1.71V4.96H.96A9 9 0 0 0 0 9c0 1.45.35 2.83.96 4.04l3-2.33z", "#FBBC05"],
      ["M9 3.58c1.32 0 2.51.45 3.44 1.35l2.58-2.58A8.65 8.65 0 0 0 9 0 9 9 0 0 0 .96 4.96l3 2.33C4.67 5.16 6.66 3.58 9 3.58z", "#EA4335"],
    ]);
  }
  return mark("0 0 24 24", [
    ["M12.15 6.9c-.95 0-2.42-1.08-3.96-1.04-2.04.03-3.91 1.18-4.96 3.01-2.12 3.68-.55 9.1 1.52 12.09 1.01 1.45 2.2 3.09 3.79 3.04 1.52-.07 2.09-.99 3.94-.99 1.83 0 2.35.99 3.96.95 1.64-.03 2.68-1.48 3.68-2.95 1.16-1.69 1.63-3.33 1.66-3.41-.04-.02-3.18-1.22-3.22-4.86-.03-3.04 2.48-4.5 2.6-4.56-1.43-2.09-3.63-2.33-4.39-2.38-2-.16-3.68 1.09-4.62 1.09zm3.38-3.07c.84-1.01 1.4-2.43 1.25-3.83-1.21.05-2.66.8-3.53 1.82-.78.9-1.46 2.34-1.27 3.71 1.33.1 2.71-.69 3.55-1.7z", "currentColor"],
  ]);
}

// ---------------------------------------------------------------- the gate

// The gate on screen now, so that a second refusal while the person is
// typing does not wipe what they typed.
let shown = null;

// Draws the sign-in screen into root. onSignedIn runs once, after a sign-in
// succeeded. options.authState: "unbound" (default) or "lapsed";
// options.fatal: set when this device's sign-in state could not be read.
export function renderSignInGate(root, onSignedIn, options = {}) {
  const kind = options.fatal ? "fatal" : options.authState === "lapsed" ? "lapsed" : "unbound";
  if (shown && !shown.done && shown.kind === kind && root.contains(shown.el)) {
    shown.onSignedIn = onSignedIn;
    return;
  }
  const gate = { kind, done: false, onSignedIn, el: null };
  shown = gate;
  const signInTitle = kind === "lapsed" ? "Sign in again" : "Sign in";
  let creating = false;
  let busy = false;
  let slowTimer = 0;
  let waiting = null; // the abort handle of a browser sign-in's wait

  const title = h("h1", { id: "gate-title", class: "gate-title" }, signInTitle);
  let blurbText = BLURB[kind];
  const blurb = h("p", { class: "gate-blurb" }, blurbText);
  const providerButtons = PROVIDERS.map((p) => h("button", {
    class: "btn gate-provider", type: "button",
    onclick: () => browserSignIn(p, false),
  }, providerMark(p.id), h("span", null, `Continue with ${p.label}`)));

  const name = h("input", { class: "input", type: "text", placeholder: "Your name", autocomplete: "name" });
  const email = h("input", {
    class: "input", type: "email", placeholder: "you@example.com", autocomplete: "email",
    autocapitalize: "off", spellcheck: "false",
  });
  const password = h("input", { class: "input", type: "password", placeholder: "Your password", autocomplete: "current-password" });
  const nameField = h("div", { class: "field", hidden: true }, h("label", { class: "field-label" }, "Name"), name);
  const forgot = h("button", { class: "link-btn gate-forgot", type: "button", onclick: () => forgotPassword() }, "Forgot password?");
  const error = h("p", { class: "gate-error", role: "alert", hidden: true });
  const note = h("p", { class: "gate-note", role: "status", "aria-live": "polite", hidden: true });
  const cancel = h("button", { class: "link-btn gate-cancel", type: "button", hidden: true, onclick: () => waiting && waiting.abort() }, "Cancel");
  const noBrowser = h("p", { class: "gate-no-browser", hidden: true });
  const submit = h("button", { class: "btn btn-primary gate-submit", type: "submit" }, "Sign in");
  const toggle = h("button", { class: "link-btn gate-toggle", type: "button", onclick: () => setCreating(!creating) }, "Create an account");
  const facebook = facebookNote();

  const form = h("form", { class: "gate-form", novalidate: true, onsubmit: (e) => { e.preventDefault(); passwordSignIn(); } },
    nameField,
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Email"), email),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Password"), password, h("div", { class: "gate-forgot-row" }, forgot)),
    error, note, noBrowser, cancel, submit, toggle, facebook);

  const box = h("div", { class: "gate-box" },
    h("div", { class: "brand gate-brand" }, h("span", { class: "brand-mark" }, icon("db", 18)), h("span", { class: "brand-name" }, "Orvane Forms")),
    title, blurb,
    h("div", { class: "gate-providers" }, providerButtons),
    h("div", { class: "gate-divider" }, h("span", null, "or with an email and password")),
    form,
    h("p", { class: "gate-foot" }, "Your apps keep an encrypted copy on this device, so they work offline, and sync to your account so your other devices open the same thing. Signing in is how Orvane Forms knows who wrote each record."));
  gate.el = h("main", { class: "gate", "aria-labelledby": "gate-title" }, box);
  tieFieldLabels(box);

  name.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    email.focus();
  });
  email.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    password.focus();
  });

  clear(root).appendChild(gate.el);
  document.title = "Sign in · Orvane Forms";
  email.focus();
  if (kind === "unbound") explainSignOut();

  function setCreating(on) {
    creating = on;
    title.textContent = on ? "Create your account" : signInTitle;
    blurb.textContent = on ? "It is free, and it takes a moment." : blurbText;
    nameField.hidden = !on;
    forgot.hidden = on;
    if (!busy) submit.textContent = on ? "Create account" : "Sign in";
    toggle.textContent = on ? "I already have an account" : "Create an account";
    password.placeholder = on ? "At least 8 characters" : "Your password";
    password.autocomplete = on ? "new-password" : "current-password";
    if (on) facebook.hidden = true;
    (on ? name : email).focus();
  }

  // A device the server stopped accepting was signed out without being
  // asked: the screen says so in place of its welcome.
  async function explainSignOut() {
    let account;
    try {
      account = await api.getAccount();
    } catch {
      return; // the welcome stays
    }
    if (gate.done || !account || !account.signedOutReason) return;
    blurbText = String(account.signedOutReason);
    if (!creating) blurb.textContent = blurbText;
  }

  function showError(message) {
    error.textContent = message;
    error.hidden = false;
    error.scrollIntoView({ block: "center" });
  }

  function showNote(text) {
    note.textContent = text;
    note.hidden = !text;
  }

  function finish(answer) {
    gate.done = true;
    toast(answer && answer.name ? `Welcome, ${answer.name}` : "Signed in");
    if (shown === gate) shown = null;
    gate.onSignedIn();
  }

  // ---- password

  async function passwordSignIn() {
    if (gate.done || busy) return;
    error.hidden = true;
    const create = creating;
    const body = { serverOrigin: api.serverOrigin(), email: email.value.trim(), password: password.value };
    if (create) body.name = name.value.trim();
    if (create && !body.name) return showError("Enter your name, your email and a password.");
    if (!body.email || !body.password) return showError("Enter your email and password.");
    busy = true;
    submit.disabled = true;
    submit.textContent = create ? "Creating your account…" : "Signing in…";
    slowTimer = setTimeout(() => showNote(SLOW_NOTE), SLOW_AFTER_MS);
    let answer = null;
    let failure = null;
    try {
      answer = await (create ? api.registerAccount(body) : api.loginAccount(body));
    } catch (err) {
      failure = err;
    } finally {
      clearTimeout(slowTimer);
    }
    if (failure && failure.body && failure.body.code === OWNED_ELSEWHERE) {
      showNote("");
      if (await offerSwitch(failure.body)) {
        submit.textContent = "Starting over…";
        failure = null;
        try {
          answer = await api.switchAccount(body);
        } catch (err) {
          failure = err;
        }
      }
    }
    busy = false;
    if (!failure) return finish(answer);
    submit.disabled = false;
    submit.textContent = creating ? "Create account" : "Sign in";
    showNote("");
    if (!creating) facebook.hidden = false;
    showError(failure.message);
  }

  // ---- browser

  function setProvidersBusy(on) {
    busy = on;
    for (const b of providerButtons) b.disabled = on;
    submit.disabled = on;
  }

  async function browserSignIn(provider, switchMode) {
    if (gate.done || (busy && !switchMode)) return;
    error.hidden = true;
    setProvidersBusy(true);
    showNote(`Opening ${provider.label}…`);
    let handle = null;
    try {
      const started = await api.oauthStart({ serverOrigin: api.serverOrigin(), provider: provider.id, switch: switchMode });
      if (started.deliver === "scheme") {
        const bridge = window.webkit?.messageHandlers?.orvane;
        if (!bridge) {
          throw new Error(`This version of the app cannot sign in with ${provider.label}. Update it from the App Store, or use your email and password.`);
        }
        bridge.postMessage({ type: "oauth", url: started.url, scheme: "orvaneforms" });
      }
      showNote(`Waiting for ${provider.label}… finish signing in, then come back here.`);
      if (started.deliver !== "scheme") showNoBrowser(provider, started.url);
      handle = new AbortController();
      waiting = handle;
      cancel.hidden = false;
      const answer = await api.oauthAwait(started.flowId, handle.signal);
      cancel.hidden = true;
      noBrowser.hidden = true;
      waiting = null;
      busy = false;
      finish(answer);
    } catch (err) {
      waiting = null;
      setProvidersBusy(false);
      showNote("");
      cancel.hidden = true;
      noBrowser.hidden = true;
      if (handle && handle.signal.aborted) return;
      if (!switchMode && err.body && err.body.code === OWNED_ELSEWHERE && await offerSwitch(err.body)) {
        browserSignIn(provider, true);
        return;
      }
      showError(err && err.status === 408 ? browserWaitEnded(provider.label) : err.message);
    }
  }

  // The way on when the system browser did not show the provider's page: the
  // same address, to open here or paste into any browser.
  function showNoBrowser(provider, url) {
    clear(noBrowser);
    if (!/^https?:\/\//i.test(String(url || ""))) return;
    noBrowser.append(
      "No browser window opened? ",
      h("a", { href: url, target: "_blank", rel: "noopener" }, `Open the ${provider.label} sign-in page`),
      " or ",
      h("button", {
        class: "link-btn", type: "button",
        onclick: () => navigator.clipboard.writeText(url).then(
          () => toast("Address copied — paste it into your browser"),
          () => toast(`Open ${url} in your browser`, "error")),
      }, "copy its address"),
      ". This screen waits 5 minutes for you to finish.");
    noBrowser.hidden = false;
  }

  // ---- help

  function forgotPassword() {
    const origin = api.serverOrigin();
    const page = `${origin}/forgot`;
    // The program opens only the product's own web site; any other account
    // server's page (the local one included) opens here, in a new tab.
    api.openExternal(page).catch(() => {
      toast(`Visit ${page} to reset your password`, "error", /^https?:\/\//i.test(page)
        ? { action: { label: "Open it", run: () => window.open(page, "_blank", "noopener") } } : {});
    });
  }
}

// Accounts made with Facebook have no password yet; the product's web site
// is where one is set.
function facebookNote() {
  const page = `${HOSTED_ORIGIN}/account/password`;
  const link = h("a", {
    href: page, rel: "noopener",
    onclick: (e) => {
      e.preventDefault();
      api.openExternal(page).catch(() => toast(`Visit ${page} to set a password`, "error"));
    },
  }, page.replace(/^https?:\/\//, ""));
  return h("p", { class: "gate-facebook", hidden: true },
    "Joined with Facebook? That one still needs a password here, so set one first: ", link);
}
