// The keyboard: the platform's key names for hints, Tab kept inside a layer
// over the page, and the arrow keys across a grid of cells.

const platform =
  typeof navigator !== "undefined"
    ? String(navigator.userAgentData?.platform || navigator.platform || "")
    : "";
const APPLE = /mac|iphone|ipad|ipod/i.test(platform);

export const SEARCH_HINT = APPLE ? "⌘K" : "Ctrl K";
export const MOD_KEY = APPLE ? "⌘" : "Ctrl+";

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

export function focusables(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter(
    (el) => !el.disabled && el.getClientRects().length > 0 && el.getAttribute("tabindex") !== "-1",
  );
}

export function trapTab(container, condition = () => true) {
  container.addEventListener("keydown", (e) => {
    if (e.key !== "Tab" || !condition()) return;
    const items = focusables(container);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && (document.activeElement === first || !container.contains(document.activeElement))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  });
}

export function rovingGrid(container, selector) {
  const cells = () => {
    const all = [...container.querySelectorAll(selector)];
    const visible = all.filter((c) => c.getClientRects().length > 0);
    return visible.length ? visible : all;
  };
  const sync = () => {
    const list = cells();
    if (!list.length) return;
    if (!list.some((c) => c.tabIndex === 0)) {
      list.forEach((c, i) => { c.tabIndex = i === 0 ? 0 : -1; });
    }
  };
  container.addEventListener("keydown", (e) => {
    const list = cells();
    const i = list.indexOf(e.target);
    if (i < 0) return;
    const top = list[0].getBoundingClientRect().top;
    let row = list.findIndex((c) => c.getBoundingClientRect().top !== top);
    if (row < 0) row = list.length;
    let j;
    if (e.key === "ArrowRight") j = i + 1;
    else if (e.key === "ArrowLeft") j = i - 1;
    else if (e.key === "ArrowDown") j = i + row;
    else if (e.key === "ArrowUp") j = i - row;
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = list.length - 1;
    else return;
    e.preventDefault();
    j = Math.max(0, Math.min(list.length - 1, j));
    list.forEach((c) => { c.tabIndex = -1; });
    list[j].tabIndex = 0;
    list[j].focus();
  });
  sync();
  return { sync };
}
