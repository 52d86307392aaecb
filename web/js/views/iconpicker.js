// The icon and colour chooser of an app: a searchable grid of glyphs and the
// palette. Its value is the icon text sent as an app's "icon".
import { searchLucide } from "../lucide-icons.js";
import { APP_COLORS, appIcon, formatAppIcon, h, icon, glyphIcon, parseAppIcon, rovingGrid, clear } from "../ui.js";

const SHOWN = 48;

export function iconColorPicker(initial = "") {
  let { glyph, color } = parseAppIcon(initial);
  const preview = h("span", { class: "ip-preview" });
  const swatches = Object.entries(APP_COLORS).map(([name, hex]) => h("button", {
    class: "ip-swatch", type: "button", role: "radio", "aria-label": name,
    style: { background: hex }, dataset: { color: name },
    onclick: () => { color = name; draw(); },
  }));
  const search = h("input", { class: "input input-sm", type: "search", placeholder: "Find an icon…", "aria-label": "Find an icon", oninput: () => drawGrid() });
  const grid = h("div", { class: "ip-grid", role: "radiogroup", "aria-label": "Icon" });
  const nav = rovingGrid(grid, ".ip-glyph");
  function drawGrid() {
    const names = searchLucide(search.value).slice(0, SHOWN);
    if (!names.includes(glyph) && !search.value.trim()) names.unshift(glyph);
    clear(grid);
    for (const name of names) {
      grid.appendChild(h("button", {
        class: `ip-glyph${name === glyph ? " on" : ""}`, type: "button", role: "radio",
        "aria-checked": name === glyph ? "true" : "false", "aria-label": name.replace(/-/g, " "),
        title: name.replace(/-/g, " "), tabindex: name === glyph ? "0" : "-1",
        onclick: () => { glyph = name; draw(); },
      }, glyphIcon(name, 18)));
    }
    if (!names.length) grid.appendChild(h("p", { class: "muted ip-none" }, "No icon matches that."));
    nav.sync();
  }
  function draw() {
    clear(preview).appendChild(appIcon(formatAppIcon({ glyph, color }), 44, true));
    for (const s of swatches) {
      const on = s.dataset.color === color;
      s.classList.toggle("on", on);
      s.setAttribute("aria-checked", on ? "true" : "false");
      clear(s);
      if (on) s.appendChild(icon("check", 14));
    }
    for (const b of grid.querySelectorAll(".ip-glyph")) {
      const on = b.getAttribute("title") === glyph.replace(/-/g, " ");
      b.classList.toggle("on", on);
      b.setAttribute("aria-checked", on ? "true" : "false");
    }
  }
  const el = h("div", { class: "icon-picker", role: "group" },
    h("div", { class: "ip-top" }, preview,
      h("div", { class: "ip-swatches", role: "radiogroup", "aria-label": "Colour" }, swatches)),
    search, grid);
  drawGrid();
  draw();
  el.getValue = () => formatAppIcon({ glyph, color });
  return el;
}
