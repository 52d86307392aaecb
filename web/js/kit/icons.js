// The kit's icons: its own named glyphs, the app-icon glyphs with their tile
// colours, and the glyph a view is shown with in the navigation.
import { hasKitIcon, hasLucide, kitSvg, lucideSvg } from "../lucide-icons.js";
import { h } from "./elements.js";

export const APP_COLORS = {
  teal: "#0C7A6B",
  blue: "#3E6DA6",
  orange: "#BE6A3A",
  olive: "#6E7A44",
  purple: "#7C5A88",
};
export const DEFAULT_APP_COLOR = "teal";
export const DEFAULT_APP_GLYPH = "database";

export function icon(name, size = 16, color) {
  const svg = kitSvg(hasKitIcon(name) ? name : "doc", size);
  svg.classList.add("icon");
  if (color) svg.style.color = color;
  return svg;
}

// Whether `name` is one of the kit's own icons.
export function isIconName(name) {
  return typeof name === "string" && hasKitIcon(name);
}

// A glyph of the app-icon table (the default glyph for an unknown name).
export function glyphIcon(name, size = 16) {
  const svg = lucideSvg(hasLucide(name) ? name : DEFAULT_APP_GLYPH, size);
  svg.classList.add("icon");
  return svg;
}

const LEGACY_COLORS = {
  teal: "teal", amber: "orange", indigo: "blue", green: "olive", sky: "blue",
  purple: "purple", pink: "purple", gold: "orange", slate: "blue",
};

export function parseAppIcon(token) {
  const text = String(token ?? "").trim();
  const dash = text.lastIndexOf("-");
  if (dash > 0 && Object.hasOwn(APP_COLORS, text.slice(dash + 1))) {
    const glyph = text.slice(0, dash);
    return { glyph: hasLucide(glyph) ? glyph : DEFAULT_APP_GLYPH, color: text.slice(dash + 1) };
  }
  if (Object.hasOwn(LEGACY_COLORS, text)) return { glyph: DEFAULT_APP_GLYPH, color: LEGACY_COLORS[text] };
  if (hasLucide(text)) return { glyph: text, color: DEFAULT_APP_COLOR };
  return { glyph: DEFAULT_APP_GLYPH, color: DEFAULT_APP_COLOR };
}

export function formatAppIcon({ glyph, color } = {}) {
  return `${glyph || DEFAULT_APP_GLYPH}-${color || DEFAULT_APP_COLOR}`;
}

export function appIcon(token, size = 60, glow = false) {
  const { glyph, color } = parseAppIcon(token);
  const hex = APP_COLORS[color];
  const tile = h("span", {
    class: "app-icon",
    "aria-hidden": "true",
    style: {
      width: `${size}px`, height: `${size}px`, background: hex,
      borderRadius: `${Math.round(size * 0.26)}px`,
      boxShadow: glow ? `0 8px 18px -8px ${hex}99` : null,
    },
  });
  const svg = lucideSvg(glyph, Math.round(size * 0.52));
  svg.style.color = "#fff";
  tile.appendChild(svg);
  return tile;
}

const VIEW_WORDS = {
  list: "grid", customers: "people", contact: "person", contacts: "person", user: "person",
  task: "check", tasks: "check", todo: "check", notes: "note", bookmark: "note", cards: "note",
  message: "note", comment: "note", chat: "note", kanban: "board", pipeline: "board", deal: "board",
  calendar: "cal", timeline: "clock", document: "doc", folder: "file", project: "file",
  building: "building2", company: "building2", org: "building2", office: "building2",
  map: "pin", "map-pin": "pin", location: "pin", place: "pin", address: "pin",
  package: "box", product: "box", item: "box", stock: "box", inventory: "box", supply: "box", part: "box",
  delivery: "truck", shipment: "truck", shipping: "truck",
  sale: "receipt", invoice: "receipt", order: "receipt", payment: "receipt",
};
const MODE_ICONS = { table: "grid", list: "grid", cards: "note", board: "board", calendar: "cal", timeline: "clock", map: "pin" };

export function viewIcon(name, recordType, displayMode) {
  const n = String(name ?? "").toLowerCase();
  if (n && hasKitIcon(n)) return n;
  if (Object.hasOwn(VIEW_WORDS, n)) return VIEW_WORDS[n];
  if (Object.hasOwn(MODE_ICONS, displayMode || "")) return MODE_ICONS[displayMode];
  const t = String(recordType ?? "").toLowerCase();
  if (t.includes("task")) return "check";
  if (t.includes("note")) return "note";
  if (t.includes("contact") || t.includes("person") || t.includes("customer")) return "people";
  return "grid";
}
