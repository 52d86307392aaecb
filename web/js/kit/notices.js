// Notices in the corner of the page ("toasts"): a few at a time, errors
// kept over the others, each gone after a while or when dismissed.
import { clickableContainer, h } from "./elements.js";
import { icon } from "./icons.js";

const NOTICE_LIMIT = 3;

const live = [];

export function toast(message, kind = "", options = {}) {
  const host = document.getElementById("toasts");
  if (!host) return () => {};
  const isError = kind === "error";
  let timer = 0;
  let gone = false;
  const entry = { isError };
  const dismiss = (fade = true) => {
    if (gone) return;
    gone = true;
    clearTimeout(timer);
    const i = live.indexOf(entry);
    if (i >= 0) live.splice(i, 1);
    if (!fade) {
      el.remove();
      return;
    }
    el.classList.add("toast-out");
    setTimeout(() => el.remove(), 260);
  };
  const run = () => {
    dismiss();
    options.onClick();
  };
  const body = [
    icon(isError ? "warn" : "check", 16),
    h("span", { class: "toast-msg" }, String(message ?? "")),
  ];
  const extra = [];
  if (options.action) {
    extra.push(h("button", {
      class: "toast-action", type: "button",
      onclick: (e) => { e.stopPropagation(); dismiss(); options.action.run(); },
    }, options.action.label));
  }
  if (isError || options.keep) {
    extra.push(h("button", {
      class: "toast-close", type: "button", "aria-label": "Dismiss",
      onclick: (e) => { e.stopPropagation(); dismiss(); },
    }, icon("x", 14)));
  }
  const el = options.onClick
    ? h("div", { class: `toast${isError ? " toast-error" : ""}`, role: isError ? "alert" : "status" },
      clickableContainer("div", { class: "toast-main" }, run, body), extra)
    : h("div", { class: `toast${isError ? " toast-error" : ""}`, role: isError ? "alert" : "status" },
      h("div", { class: "toast-main" }, body), extra);
  entry.dismiss = dismiss;
  host.appendChild(el);
  live.push(entry);
  while (live.length > NOTICE_LIMIT) {
    const victim = live.find((n) => !n.isError) || live[0];
    victim.dismiss(false);
  }
  const ms = options.onClick || options.keep || options.action ? 8000 : isError ? 7000 : 3200;
  timer = setTimeout(() => dismiss(), ms);
  return () => dismiss();
}
