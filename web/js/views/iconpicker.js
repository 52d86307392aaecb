// The app-icon chooser: a glyph on a coloured tile. Its value is the icon
// token stored as an app's "icon" (glyph, hyphen, colour name).
import { searchLucide } from "../lucide-icons.js";
import { APP_COLORS, appIcon, clear, formatAppIcon, glyphIcon, h, icon, parseAppIcon, rovingGrid } from "../ui.js";

// {el, getValue}: the picker over the initial token; onChange receives each
// new token.
export function iconColorPicker({ value = "", onChange } = {}) {
  let { glyph, color } = parseAppIcon(value);
  const token = () => formatAppIcon({ glyph, color });
  const changed = () => {
    if (typeof onChange === "function") onChange(token());
  };
  const preview = h("span", { class: "ip-preview" });
  const swatches = Object.entries(APP_COLORS).map(([name, hex]) => h("button", {
    class: "ip-swatch", type: "button", title: name, "aria-label": `Color ${name}`,
    style: { background: hex }, dataset: { color: name },
    onclick: () => {
      color = name;
      mark();
      changed();
    },
  }));
  const search = h("input", {
    class: "input input-sm", type: "search", placeholder: "Search icons…", "aria-label": "Search icons",
    oninput: () => drawGrid(),
    onkeydown: (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      const first = searchLucide(search.value)[0];
      if (!first) return;
      glyph = first;
      drawGrid();
      mark();
      changed();
    },
  });
  const grid = h("div", { class: "ip-grid", role: "listbox", "aria-label": "Icons" });
  const nav = rovingGrid(grid, ".ip-glyph");

  function drawGrid() {
    const names = searchLucide(search.value);
    clear(grid);
    for (const name of names) {
      grid.appendChild(h("button", {
        class: "ip-glyph", type: "button", role: "option", "aria-label": name, title: name,
        tabindex: "-1", dataset: { glyph: name },
        onclick: () => {
          glyph = name;
          mark();
          changed();
        },
      }, glyphIcon(name, 18)));
    }
    if (!names.length) grid.appendChild(h("p", { class: "muted ip-none" }, "No icons match"));
    mark();
  }

  function mark() {
    clear(preview).appendChild(appIcon(token(), 46, true));
    for (const s of swatches) {
      const on = s.dataset.color === color;
      s.classList.toggle("on", on);
      s.setAttribute("aria-pressed", on ? "true" : "false");
      clear(s);
      if (on) s.appendChild(icon("check", 14));
    }
    // The grid is one tab stop: the chosen glyph, or the first one shown.
    for (const b of grid.querySelectorAll(".ip-glyph")) {
      const on = b.dataset.glyph === glyph;
      b.classList.toggle("on", on);
      b.setAttribute("aria-selected", on ? "true" : "false");
      b.tabIndex = on ? 0 : -1;
    }
    nav.sync();
  }

  const el = h("div", { class: "icon-picker", role: "group", "aria-label": "Icon and color" },
    h("div", { class: "ip-top" }, preview, h("div", { class: "ip-swatches", role: "group", "aria-label": "Colors" }, swatches)),
    search, grid);
  drawGrid();
  return { el, getValue: token };
}
