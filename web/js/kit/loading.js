// The grey outline of a page shown while its data loads.
import { clear, h } from "./elements.js";

export function skeletonPage(rows = 6) {
  const list = [];
  for (let i = 0; i < rows; i++) list.push(h("div", { class: "sk-row" }));
  return h("div", { class: "skeleton", "aria-busy": "true", "aria-label": "Loading" }, h("div", { class: "sk-title" }), list);
}

export function deferSkeleton(container, options = {}) {
  const { delay = 400, rows = 6, stale } = options;
  let cancelled = false;
  const draw = () => {
    if (cancelled || (stale && stale())) return;
    clear(container).appendChild(skeletonPage(rows));
  };
  const showing = document.querySelector(".shell, .launcher");
  if (showing) {
    const t = setTimeout(draw, delay);
    return () => { cancelled = true; clearTimeout(t); };
  }
  draw();
  return () => { cancelled = true; };
}
