// Panels anchored to a control (menus, pickers): placed beside their anchor,
// closed by Escape, a press outside or the page moving under them.
import { append, h } from "./elements.js";
import { icon } from "./icons.js";
import { focusables, trapTab } from "./keys.js";

const popovers = [];

export function openPopover(anchor, build, options = {}) {
  const { width = 248, align = "left", gap = 6, onClose } = options;
  let closed = false;
  let watcher = null;
  const panel = h("div", { class: "popover", style: { width: `${width}px`, maxWidth: "calc(100vw - 16px)" } });
  const close = () => {
    if (closed) return;
    closed = true;
    const i = popovers.indexOf(entry);
    if (i >= 0) popovers.splice(i, 1);
    const hadFocus = panel.contains(document.activeElement);
    watcher?.disconnect();
    panel.remove();
    document.removeEventListener("mousedown", onDown, true);
    document.removeEventListener("keydown", onKey, true);
    window.removeEventListener("resize", close);
    document.removeEventListener("scroll", onScroll, true);
    if (anchor.hasAttribute("aria-haspopup")) anchor.setAttribute("aria-expanded", "false");
    if (hadFocus && anchor.isConnected) anchor.focus();
    if (onClose) onClose();
  };
  const content = build(close);
  append(panel, [content]);
  if (panel.querySelector('[role="menuitem"]')) {
    panel.setAttribute("role", "menu");
    for (const child of panel.querySelectorAll("div, ul, section")) {
      if (!child.getAttribute("role") && child.querySelector('[role="menuitem"]')) child.setAttribute("role", "presentation");
    }
  }
  trapTab(panel);
  document.body.appendChild(panel);
  // Under the anchor, or over it when there is more room there; never on
  // top of it: a panel taller than its side's room scrolls within it.
  const place = () => {
    const r = anchor.getBoundingClientRect();
    panel.style.maxHeight = "";
    const pw = panel.offsetWidth;
    const ph = panel.offsetHeight;
    let left = align === "right" ? r.right - pw : r.left;
    left = Math.max(8, Math.min(left, window.innerWidth - pw - 8));
    const below = window.innerHeight - 8 - (r.bottom + gap);
    const above = r.top - gap - 8;
    let top = r.bottom + gap;
    if (ph > below && above > below) {
      top = Math.max(8, r.top - gap - ph);
      if (ph > above) panel.style.maxHeight = `${Math.floor(above)}px`;
    } else if (ph > below) {
      panel.style.maxHeight = `${Math.max(0, Math.floor(below))}px`;
    }
    panel.style.left = `${Math.round(left)}px`;
    panel.style.top = `${Math.round(top)}px`;
  };
  place();
  // Content that grows or shrinks (a condition added) is placed again.
  let lastHeight = panel.scrollHeight;
  watcher = typeof ResizeObserver === "function" ? new ResizeObserver(() => {
    if (closed || panel.scrollHeight === lastHeight) return;
    lastHeight = panel.scrollHeight;
    place();
  }) : null;
  for (const child of panel.children) watcher?.observe(child);
  const first = focusables(panel)[0];
  if (first) first.focus();
  if (anchor.hasAttribute("aria-haspopup")) anchor.setAttribute("aria-expanded", "true");
  const onDown = (e) => {
    if (!panel.contains(e.target) && !anchor.contains(e.target)) close();
  };
  const onKey = (e) => {
    if (e.key === "Escape" && popovers[popovers.length - 1] === entry) {
      e.stopPropagation();
      e.preventDefault();
      close();
    }
  };
  const onScroll = (e) => {
    if (!panel.contains(e.target)) close();
  };
  // A menu moves between its items with the arrow keys, Home and End; the
  // keys never reach the page, whose scrolling would close the menu.
  panel.addEventListener("keydown", (e) => {
    if (panel.getAttribute("role") !== "menu" || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.target.closest("input, textarea, select, [contenteditable]")) return;
    const items = [...panel.querySelectorAll('[role="menuitem"]')].filter((el) => !el.disabled && el.getClientRects().length);
    if (!items.length) return;
    const i = items.indexOf(document.activeElement);
    let j;
    if (e.key === "ArrowDown") j = i < 0 ? 0 : (i + 1) % items.length;
    else if (e.key === "ArrowUp") j = i < 0 ? items.length - 1 : (i - 1 + items.length) % items.length;
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = items.length - 1;
    else return;
    e.preventDefault();
    e.stopPropagation();
    items[j].focus();
  });
  // Escape and a press outside count at once: a key pressed right after the
  // panel opened, before the next task, must not leave it open. The event
  // that opened it has passed the document's capture phase already.
  document.addEventListener("mousedown", onDown, true);
  document.addEventListener("keydown", onKey, true);
  // Scrolling and resizing count from the next task: placing the panel and
  // focusing its first control may scroll the page.
  setTimeout(() => {
    if (closed) return;
    window.addEventListener("resize", close);
    document.addEventListener("scroll", onScroll, true);
  }, 0);
  const entry = { close, panel, reposition: place };
  popovers.push(entry);
  return close;
}

export function closeTopPopover() {
  const top = popovers[popovers.length - 1];
  if (!top) return false;
  top.close();
  return true;
}

export function closeAllPopovers() {
  while (popovers.length) popovers[popovers.length - 1].close();
}

export function hasOpenPopover() {
  return popovers.length > 0;
}

export function menuItem(label, glyph, onClick, danger = false, hint = "", current = false) {
  return h("button", {
    class: `menu-item${danger ? " danger" : ""}${current ? " current" : ""}`,
    type: "button", role: "menuitem",
    onclick: (e) => { e.stopPropagation(); onClick(e); },
  },
  glyph ? icon(glyph, 16) : h("span", { class: "menu-gap" }),
  h("span", { class: "menu-label" }, label),
  current ? h("span", { class: "menu-hint" }, icon("check", 14)) : hint ? h("span", { class: "menu-hint" }, hint) : null);
}

export function menuSeparator() {
  return h("div", { class: "menu-sep", role: "separator" });
}

export function menuHeader(title) {
  return h("div", { class: "menu-header" }, title);
}
