// Failures told to the person: which may pass on a second try, the error
// block a screen shows, and the design errors in plain words.
import { h } from "./elements.js";
import { icon } from "./icons.js";

// A failure that may pass: no answer, too many requests, or a server fault.
// 501 is the program saying this version does not do that at all.
export function isTransient(err) {
  const s = err && err.status;
  return !s || s === 429 || (s >= 500 && s !== 501);
}

export function isNotInThisVersion(err) {
  return Boolean(err && err.status === 501);
}

export function retryAction(err, run) {
  if (!isTransient(err)) return null;
  return h("button", { class: "btn", type: "button", onclick: run }, "Try again");
}

export function errorState(title, message, action, options = {}) {
  return h("div", { class: "error-state", role: "alert" },
    h("span", { class: "error-icon" }, icon("warn", 22)),
    options.heading ? h("h2", { class: "error-title" }, title) : h("div", { class: "error-title" }, title),
    message ? h("p", { class: "error-msg" }, message) : null,
    action || null);
}

export function readableDesignError(message) {
  const raw = String(message ?? "");
  let s = raw.trim();
  s = s.replace(/^validation failed:\s*/i, "");
  s = s.replace(/^apply change:\s*/i, "");
  s = s.replace(/^operation \d+ \([^)]*\):\s*/i, "");
  s = s.replace(/^invalid workflow definition:\s*/i, "");
  s = s.trim();
  if (!s) return raw || "That change could not be applied.";
  s = s.charAt(0).toUpperCase() + s.slice(1);
  if (!/[.!?]$/.test(s)) s += ".";
  return s;
}
