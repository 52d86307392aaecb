// Modal dialogs: one over the other, focus kept inside and given back on
// closing, labels tied to their controls, and the confirmation dialog.
import { associateLabel, h, uniqueId } from "./elements.js";
import { icon } from "./icons.js";
import { trapTab } from "./keys.js";
import { closeAllPopovers } from "./popovers.js";

const modals = [];

// Ties every label of class "field-label" to the first control in its own
// wrapper, unless that control already has a name. Dialogs whose body changes
// call it again after drawing.
export function tieFieldLabels(container) {
  for (const label of container.querySelectorAll(".field-label")) {
    const wrap = label.parentElement;
    const control = wrap && wrap.querySelector("input:not([type=hidden]):not([hidden]), select, textarea, [contenteditable], [role=group], [role=radiogroup]");
    if (!control || control.labels?.length || control.getAttribute("aria-label") || control.getAttribute("aria-labelledby")) continue;
    associateLabel(label, control);
  }
}

export function openModal(title, body, actions, width, onClose) {
  const previous = document.activeElement;
  const titleId = uniqueId("dlg");
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    const i = modals.indexOf(entry);
    if (i >= 0) modals.splice(i, 1);
    backdrop.remove();
    if (previous && previous.isConnected && typeof previous.focus === "function") previous.focus();
    if (onClose) onClose();
  };
  const closeBtn = h("button", { class: "icon-btn modal-close", type: "button", "aria-label": "Close", onclick: close }, icon("x", 18));
  const titleEl = typeof title === "string" || title === null || title === undefined
    ? h("h2", { class: "modal-title", id: titleId }, title || "")
    : h("div", { class: "modal-title", id: titleId }, title);
  const dialog = h("div", {
    class: "modal", role: "dialog", "aria-modal": "true", "aria-labelledby": titleId, tabindex: "-1",
    style: width ? { width: `min(${typeof width === "number" ? `${width}px` : width}, calc(100vw - 24px))` } : null,
  },
  h("div", { class: "modal-head" }, titleEl, closeBtn),
  h("div", { class: "modal-body" }, body),
  actions && (!Array.isArray(actions) || actions.length) ? h("div", { class: "modal-actions" }, actions) : null);
  const backdrop = h("div", { class: "modal-backdrop" }, dialog);
  backdrop.addEventListener("mousedown", (e) => {
    if (e.target === backdrop) close();
  });
  tieFieldLabels(dialog);
  trapTab(dialog);
  document.body.appendChild(backdrop);
  const entry = { close, dialog };
  modals.push(entry);
  const first = [...dialog.querySelectorAll("input, textarea, select, button")].find(
    (el) => el !== closeBtn && !el.disabled && el.getClientRects().length > 0,
  );
  (first || dialog).focus();
  return close;
}

export function closeTopModal() {
  const top = modals[modals.length - 1];
  if (!top) return false;
  top.close();
  return true;
}

export function hasOpenModal() {
  return modals.length > 0;
}

export function closeAllOverlays() {
  closeAllPopovers();
  while (modals.length) modals[modals.length - 1].close();
}

export function confirmModal(title, message, options = {}) {
  const { danger = false, confirmLabel = "Confirm", cancelLabel = "Cancel" } = options;
  const dismissValue = Object.hasOwn(options, "dismissValue") ? options.dismissValue : false;
  return new Promise((resolve) => {
    let result = dismissValue;
    const cancel = h("button", { class: "btn", type: "button", onclick: () => { result = false; close(); } }, cancelLabel);
    const ok = h("button", { class: `btn ${danger ? "btn-danger" : "btn-primary"}`, type: "button", onclick: () => { result = true; close(); } }, confirmLabel);
    const close = openModal(title, h("p", { class: "modal-text" }, message), [cancel, ok], 420, () => resolve(result));
  });
}
