// The sign-in screen: what the page shows while this device has no usable
// account sign-in. This first form says so and offers to check again; the
// account screens replace it with the real sign-in.
import * as state from "../state.js";
import { clear, h, icon } from "../ui.js";

const WORDS = {
  unbound: ["Sign in to Orvane Forms", "Your apps open on this device once it is signed in to your account."],
  lapsed: ["Sign in again", "This device has been offline too long. Sign in again to keep using your apps."],
};

// Draws the screen into root; onSignedIn runs once the device is signed in.
// options: fatal (a start-up failure) or authState ("unbound", "lapsed").
export function renderSignInGate(root, onSignedIn, options = {}) {
  const kind = options.authState === "lapsed" ? "lapsed" : "unbound";
  const [title, text] = options.fatal
    ? ["Sign in to continue", "Orvane Forms could not check this device’s sign-in."]
    : WORDS[kind];
  const status = h("p", { class: "signin-status", role: "status" },
    options.fatal ? String(options.fatal.message || options.fatal) : "");
  const again = h("button", {
    class: "btn btn-primary", type: "button",
    onclick: async () => {
      again.disabled = true;
      status.textContent = "";
      try {
        const m = await state.me(true);
        if (m && m.authState === "ok") {
          onSignedIn();
          return;
        }
        status.textContent = "This device is still not signed in.";
      } catch (e) {
        status.textContent = e.message;
      }
      again.disabled = false;
    },
  }, "Check again");
  clear(root).appendChild(h("main", { class: "signin", "aria-labelledby": "signin-title" },
    h("div", { class: "signin-card" },
      h("span", { class: "brand-mark brand-mark-lg" }, icon("db", 26)),
      h("h1", { id: "signin-title" }, title),
      h("p", { class: "signin-text" }, text),
      again,
      status)));
  document.title = "Sign in · Orvane Forms";
  again.focus();
}
