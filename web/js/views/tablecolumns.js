// Column widths of a view's table: a width band per kind of column, and
// widths the person dragged, kept per browser for each app and view.
import { h } from "../ui.js";

const MIN_DRAG_PX = 64;

// The band a column's width stays in (see views.css): wide enough to read,
// never stretched past its cap.
export function widthKind(col) {
  if (col.title) return "title";
  if (col.updated) return "updated";
  if (col.type === "datetime") return "datetime";
  if (col.type === "email" || col.type === "url") return "link";
  if (col.type === "phone") return "phone";
  return "other";
}

const storeKey = (app, view) => `ovf:colw:${app}:${view}`;

export function storedWidths(app, view) {
  try {
    const v = JSON.parse(localStorage.getItem(storeKey(app, view)) || "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function storeWidth(app, view, field, px) {
  const all = storedWidths(app, view);
  if (px === null) delete all[field];
  else all[field] = Math.round(px);
  try {
    if (Object.keys(all).length) localStorage.setItem(storeKey(app, view), JSON.stringify(all));
    else localStorage.removeItem(storeKey(app, view));
  } catch {
    // Storage full or off: the width holds for this page only.
  }
}

export function applyWidth(cell, px) {
  const w = px ? `${px}px` : "";
  cell.style.width = w;
  cell.style.minWidth = w;
  cell.style.maxWidth = w;
}

// A drag handle on a header's trailing edge. `cells(i)` gives the cells of
// column i drawn so far; the width is applied at most once per frame and
// stored on release; a double click forgets it. onWidth(px) hears every
// width applied (0: the column's own), for cells drawn later.
export function resizeHandle(table, th, index, col, app, view, label, onWidth = () => {}) {
  const handle = h("span", {
    class: "vt-resize", role: "separator", "aria-orientation": "vertical", "aria-label": `Resize ${label}`,
  });
  const cells = () => [th, ...table.querySelectorAll(`tr.vt-row > td:nth-child(${index + 1}), tr.vt-total > td:nth-child(${index + 1})`)];
  let startX = 0;
  let startW = 0;
  let want = 0;
  let frame = 0;
  const apply = () => {
    frame = 0;
    onWidth(want);
    for (const c of cells()) applyWidth(c, want);
  };
  handle.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    e.stopPropagation();
    startX = e.clientX;
    startW = th.getBoundingClientRect().width;
    want = startW;
    handle.setPointerCapture(e.pointerId);
    th.classList.add("resizing");
  });
  handle.addEventListener("pointermove", (e) => {
    if (!handle.hasPointerCapture(e.pointerId)) return;
    want = Math.max(MIN_DRAG_PX, Math.round(startW + e.clientX - startX));
    if (!frame) frame = requestAnimationFrame(apply);
  });
  handle.addEventListener("pointerup", (e) => {
    if (!handle.hasPointerCapture(e.pointerId)) return;
    handle.releasePointerCapture(e.pointerId);
    th.classList.remove("resizing");
    if (frame) cancelAnimationFrame(frame);
    apply();
    storeWidth(app, view, col.field, want);
  });
  handle.addEventListener("click", (e) => e.stopPropagation());
  handle.addEventListener("dblclick", (e) => {
    e.stopPropagation();
    storeWidth(app, view, col.field, null);
    onWidth(0);
    for (const c of cells()) applyWidth(c, 0);
  });
  return handle;
}
