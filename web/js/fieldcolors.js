// A choice field's options (listed or retired) with their labels, and the
// colours choices and groups are drawn in: option hues, pill tones, and the
// cycle of hues that gives many groups distinct colours.
import { h, retiredOptionLabel } from "./ui.js";

export function optionsOf(field) {
  const raw = field && field.options;
  if (typeof raw === "string") {
    return raw.split(/[,;\n]/).map((s) => s.trim()).filter(Boolean).map((s) => ({ value: s, label: s }));
  }
  if (!Array.isArray(raw)) return [];
  return raw.map((o) => (typeof o === "string" ? { value: o, label: o } : {
    value: String((o && o.value) ?? ""), label: String((o && o.label) ?? ""), color: (o && o.color) || "",
  }));
}

function shelvedOptions(field) {
  return optionsOf({ options: field && field.shelvedOptions });
}

// The label of a stored choice: the option's, else a retired option's, else
// the value as people read it.
export function optionLabel(field, value) {
  const v = String(value ?? "");
  const opt = optionsOf(field).find((o) => o.value === v) || shelvedOptions(field).find((o) => o.value === v);
  if (opt) return opt.label || opt.value;
  return retiredOptionLabel(v);
}

const FALLBACK_HUES = ["#0C7A6B", "#B4791F", "#3E6DA6", "#2F6F4F", "#5A6B7B", "#ED6A5E"];
const GROUP_HUES = ["#0C7A6B", "#B4791F", "#3E6E96", "#8A6B94", "#A96470", "#4E8A5E"];
const LAP_MIX = [0.38, -0.34, 0.60, -0.55, 0.22, -0.18];
// Known hues: the light wash a pill is drawn in and its deep text colour.
const PILL_TONES = {
  "#0C7A6B": ["#DCEDE9", "#085C50"],
  "#B4791F": ["#F5E9D3", "#7A4F10"],
  "#3E6DA6": ["#E0E8F3", "#254A78"],
  "#3E6E96": ["#E0E8F1", "#264A68"],
  "#2F6F4F": ["#DDEBE3", "#1F4D36"],
  "#5A6B7B": ["#E4E8EC", "#3A4754"],
  "#ED6A5E": ["#FBE3E0", "#A33A2F"],
  "#8A6B94": ["#EDE5F0", "#5E4668"],
  "#A96470": ["#F3E2E5", "#74404A"],
  "#4E8A5E": ["#E2EEE5", "#335E3F"],
  "#9A968F": ["#EDEAE3", "#5C5953"],
  "#B23A2E": ["#F6E1DD", "#8A2A20"],
  "#9E6A1B": ["#F5E9D3", "#6E4A12"],
};

function nameHash(name) {
  let hash = 0;
  for (const ch of String(name ?? "")) hash = (Math.imul(hash, 31) + ch.codePointAt(0)) >>> 0;
  return hash;
}

// The colour of option i of a field.
export function optionColor(field, option, index) {
  if (option && option.color) return option.color;
  return FALLBACK_HUES[(Math.max(0, index) + (nameHash(field && field.name) % 6)) % 6];
}

export function pillTones(hex) {
  const key = String(hex || "").toUpperCase();
  const known = Object.keys(PILL_TONES).find((k) => k.toUpperCase() === key);
  return known ? { wash: PILL_TONES[known][0], ink: PILL_TONES[known][1] } : { wash: "#EDEAE3", ink: hex || "#4A4740" };
}

function parseHex(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex || "").trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function mixHex(color, toward, amount) {
  const a = parseHex(color);
  const b = parseHex(toward);
  if (!a || !b) return color;
  const t = Math.max(0, Math.min(1, Number(amount) || 0));
  const ch = a.map((c, i) => Math.round(c + (b[i] - c) * t));
  return `#${ch.map((c) => c.toString(16).padStart(2, "0")).join("").toUpperCase()}`;
}

// How many distinct colours the cycle gives over a palette: the palette
// itself, then one tinted or shaded lap per mixing amount.
export function cycleLength(palette) {
  return palette.length * (LAP_MIX.length + 1);
}

export function cycleHue(palette, n) {
  const len = palette.length;
  const i = ((n % len) + len) % len;
  const lap = Math.floor(n / len);
  const base = palette[i];
  if (lap <= 0) return base;
  const amt = LAP_MIX[(lap - 1) % LAP_MIX.length];
  return amt >= 0 ? mixHex(base, "#FFFFFF", amt) : mixHex(base, "#1A1712", -amt);
}

export function groupHue(key, index, explicit) {
  if (explicit) return explicit;
  if (key === "" || key === null || key === undefined) return "#9A968F";
  return cycleHue(GROUP_HUES, index);
}

export function choicePill(text, hex) {
  const t = pillTones(hex);
  return h("span", { class: "choice-pill", style: { background: t.wash, color: t.ink } }, text);
}

export function choiceColor(field, value, colorMap) {
  const v = String(value ?? "");
  if (colorMap && typeof colorMap === "object" && colorMap[v]) return colorMap[v];
  const opts = optionsOf(field);
  const i = opts.findIndex((o) => o.value === v);
  if (i >= 0) return optionColor(field, opts[i], i);
  return "#9A968F";
}
