// The kit every screen draws with. Text given to `h` always becomes a text
// node: stored text (record values, names, file names) never turns into
// markup here. Rich text enters the page only through sanitizeRichText.
import { hasKitIcon, hasLucide, kitSvg, lucideSvg } from "./lucide-icons.js";

const platform =
  typeof navigator !== "undefined"
    ? String(navigator.userAgentData?.platform || navigator.platform || "")
    : "";
const APPLE = /mac|iphone|ipad|ipod/i.test(platform);

export const SEARCH_HINT = APPLE ? "⌘K" : "Ctrl K";
export const MOD_KEY = APPLE ? "⌘" : "Ctrl+";
export const APP_COLORS = {
  teal: "#0C7A6B",
  blue: "#3E6DA6",
  orange: "#BE6A3A",
  olive: "#6E7A44",
  purple: "#7C5A88",
};
export const DEFAULT_APP_COLOR = "teal";
export const DEFAULT_APP_GLYPH = "database";
const AVATAR_COLORS = ["#0C7A6B", "#9E6A1B", "#4C78A3", "#8A6B94", "#A5626D", "#498158", "#5A6B8C"];
const NOTICE_LIMIT = 3;

// ---------------------------------------------------------------- elements

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith("on") && typeof v === "function") {
      el.addEventListener(k.slice(2).toLowerCase(), v);
    } else if (k === "class") {
      el.className = v;
    } else if (k === "dataset") {
      for (const [dk, dv] of Object.entries(v)) el.dataset[dk] = dv;
    } else if (k === "style" && typeof v === "object") {
      for (const [sk, sv] of Object.entries(v)) {
        if (sv === null || sv === undefined) continue;
        if (sk.startsWith("--") || sk.includes("-")) el.style.setProperty(sk, sv);
        else el.style[sk] = sv;
      }
    } else if (k === "value" && ("value" in el)) {
      el.value = v;
    } else if (k === "checked" || k === "disabled" || k === "selected" || k === "required") {
      el[k] = Boolean(v);
    } else if (v === true) {
      el.setAttribute(k, "");
    } else {
      el.setAttribute(k, String(v));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else if (typeof c === "object" && typeof c.nodeType === "number") el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  }
}

export function clear(el) {
  while (el && el.firstChild) el.removeChild(el.firstChild);
  return el;
}

const DATE_RUN = /(\d{4}-\d{1,2}(?:-\d{1,2})?|\d{1,2}[./-]\d{1,2}[./-]\d{2,4})/g;

// The name with its date-like runs kept from breaking across lines.
export function appNameNodes(name) {
  const text = String(name ?? "");
  const out = [];
  let last = 0;
  for (const m of text.matchAll(DATE_RUN)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(h("span", { class: "nowrap" }, m[0]));
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

let idCounter = 0;
export function uniqueId(prefix = "ui") {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

const NATIVE = new Set(["INPUT", "SELECT", "TEXTAREA", "BUTTON", "METER", "OUTPUT", "PROGRESS"]);

export function associateLabel(label, control) {
  if (!label || !control) return;
  if (NATIVE.has(control.tagName)) {
    if (label.tagName === "LABEL") {
      if (!control.id) control.id = uniqueId("f");
      label.htmlFor = control.id;
      return;
    }
    if (!label.id) label.id = uniqueId("l");
    control.setAttribute("aria-labelledby", label.id);
    return;
  }
  if (!label.id) label.id = uniqueId("l");
  if (!control.getAttribute("role")) control.setAttribute("role", "group");
  control.setAttribute("aria-labelledby", label.id);
}

export function clickableContainer(tag, attrs, activate, ...children) {
  const el = h(tag, { ...attrs, role: "button", tabindex: "0" }, ...children);
  el.addEventListener("click", (e) => activate(e));
  el.addEventListener("keydown", (e) => {
    if (e.target !== el) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      activate(e);
    }
  });
  return el;
}

// ---------------------------------------------------------------- icons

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

// ---------------------------------------------------------------- avatars

function graphemes(text) {
  if (typeof Intl !== "undefined" && Intl.Segmenter) {
    return [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment);
  }
  return [...text];
}

export function initials(name) {
  const text = String(name ?? "").trim();
  if (!text) return "?";
  const words = text.split(/\s+/);
  const real = words.filter((w) => /[\p{L}\p{N}]/u.test(w));
  if (!real.length) return graphemes(words[0])[0];
  const first = (w) => graphemes(w.replace(/^[^\p{L}\p{N}]+/u, ""));
  if (real.length === 1) return first(real[0]).slice(0, 2).join("").toUpperCase();
  return (first(real[0])[0] + first(real[real.length - 1])[0]).toUpperCase();
}

export function avatarColor(name) {
  let hash = 0;
  for (const ch of String(name ?? "")) hash = (Math.imul(hash, 31) + ch.codePointAt(0)) >>> 0;
  return AVATAR_COLORS[hash % AVATAR_COLORS.length];
}

// A circle with the name's initials; with no name, a person glyph.
export function avatar(name, size = 26) {
  if (!String(name ?? "").trim()) {
    return h("span", {
      class: "avatar avatar-blank", "aria-hidden": "true",
      style: { width: `${size}px`, height: `${size}px` },
    }, icon("person", Math.round(size * 0.5)));
  }
  return h("span", {
    class: "avatar",
    "aria-hidden": "true",
    style: {
      width: `${size}px`, height: `${size}px`, background: avatarColor(name),
      fontSize: `${Math.max(9, Math.round(size * 0.4))}px`,
    },
  }, initials(name));
}

// ---------------------------------------------------------------- dates

const fmtCache = new Map();
function formatter(key, make) {
  if (!fmtCache.has(key)) fmtCache.set(key, make());
  return fmtCache.get(key);
}

export function toMillis(v) {
  if (v === null || v === undefined || v === "") return null;
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (v instanceof Date) {
    const t = v.getTime();
    return Number.isNaN(t) ? null : t;
  }
  const s = String(v).trim();
  if (!s) return null;
  if (/^-?\d+$/.test(s)) return Number(s);
  let m = /^(-?\d{4,})-(\d{2})-(\d{2})$/.exec(s);
  if (m) {
    const d = new Date(2000, Number(m[2]) - 1, Number(m[3]));
    d.setFullYear(Number(m[1]));
    return d.getTime();
  }
  m = /^(-?\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(s);
  if (m) {
    const d = new Date(2000, Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6] || 0));
    d.setFullYear(Number(m[1]));
    return d.getTime();
  }
  const t = Date.parse(s);
  return Number.isNaN(t) ? null : t;
}

export function fmtRel(v, now = Date.now()) {
  const t = toMillis(v);
  if (t === null) return "";
  const diff = now - t;
  if (Math.abs(diff) < 60_000) return "just now";
  if (diff > 0 && diff < 3_600_000) return `${Math.floor(diff / 60_000)} min ago`;
  if (diff > 0 && diff < 86_400_000) return `${Math.floor(diff / 3_600_000)}h ago`;
  const d = new Date(t);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  const f = sameYear
    ? formatter("md", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }))
    : formatter("mdy", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" }));
  return f.format(d);
}

export function fmtDate(v) {
  const t = toMillis(v);
  if (t === null) return "";
  const d = new Date(t);
  if (d.getFullYear() === 0) {
    return formatter("md", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" })).format(d);
  }
  return formatter("mdy", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" })).format(d);
}

export function fmtTimeOfDay(v) {
  const t = toMillis(v);
  if (t === null) return "";
  return formatter("hm", () => new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" })).format(new Date(t));
}

export function fmtDateTime(v) {
  const t = toMillis(v);
  if (t === null) return "";
  return `${fmtDate(t)} · ${fmtTimeOfDay(t)}`;
}

// ---------------------------------------------------------------- numbers

export function isNumberValue(v) {
  if (typeof v === "number") return Number.isFinite(v);
  if (typeof v !== "string" || v.trim() === "" || v.trim() !== v) return false;
  return Number.isFinite(Number(v));
}

export function fmtNumber(v) {
  if (!isNumberValue(v)) return String(v ?? "");
  return formatter("num", () => new Intl.NumberFormat()).format(Number(v));
}

export function fmtFieldNumber(v, unit, decimals) {
  if (!isNumberValue(v)) return String(v ?? "");
  const n = Number(v);
  let text;
  if (Number.isInteger(decimals) && decimals >= 0) {
    text = formatter(`fix${decimals}`, () => new Intl.NumberFormat(undefined, {
      minimumFractionDigits: decimals, maximumFractionDigits: decimals,
    })).format(n);
  } else if (Number.isInteger(n)) {
    text = typeof v === "string" ? v : String(n);
  } else {
    text = formatter("frac", () => new Intl.NumberFormat(undefined, { maximumFractionDigits: 20 })).format(n);
  }
  return unit === "%" ? `${text}%` : text;
}

const KNOWN_CURRENCIES = typeof Intl.supportedValuesOf === "function" ? new Set(Intl.supportedValuesOf("currency")) : null;

function currencyFormatter(code) {
  let c = String(code || "USD").toUpperCase();
  if (KNOWN_CURRENCIES && !KNOWN_CURRENCIES.has(c)) c = "USD";
  try {
    return formatter(`cur${c}`, () => new Intl.NumberFormat(undefined, { style: "currency", currency: c, currencyDisplay: "narrowSymbol" }));
  } catch {
    return formatter("curUSD", () => new Intl.NumberFormat(undefined, { style: "currency", currency: "USD", currencyDisplay: "narrowSymbol" }));
  }
}

export function fmtCurrency(v, code) {
  if (!isNumberValue(v)) return String(v ?? "");
  return currencyFormatter(code).format(Number(v));
}

export function currencySymbol(code) {
  try {
    const part = currencyFormatter(code).formatToParts(0).find((p) => p.type === "currency");
    return part ? part.value : "$";
  } catch {
    return "$";
  }
}

// ---------------------------------------------------------------- notices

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

// ---------------------------------------------------------------- files

function iosBridge() {
  return typeof window !== "undefined" ? window.webkit?.messageHandlers?.orvane : undefined;
}

function isIOS() {
  return document.documentElement.dataset.shell === "ios";
}

export async function saveBlob(bytes, filename) {
  const blob = bytes instanceof Blob ? bytes : new Blob([bytes]);
  if (isIOS()) {
    const bridge = iosBridge();
    if (!bridge) {
      toast("This version of the app cannot save files. Update it from the App Store.", "error");
      return "";
    }
    try {
      const buf = new Uint8Array(await blob.arrayBuffer());
      let bin = "";
      for (let i = 0; i < buf.length; i += 32768) bin += String.fromCharCode(...buf.subarray(i, i + 32768));
      bridge.postMessage({ type: "saveFile", filename, base64: btoa(bin) });
      return "shared";
    } catch {
      toast("Could not prepare the file", "error");
      return "";
    }
  }
  const url = URL.createObjectURL(blob);
  const a = h("a", { href: url, download: filename, style: { display: "none" } });
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
  return "downloaded";
}

export function shareSavedFile(path) {
  const bridge = iosBridge();
  if (!isIOS() || !bridge) return false;
  bridge.postMessage({ type: "shareFile", path });
  return true;
}

// ---------------------------------------------------------------- dialogs

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function focusables(container) {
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
  while (popovers.length) popovers[popovers.length - 1].close();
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

// ---------------------------------------------------------------- popovers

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

// ---------------------------------------------------------------- rich text

const RICH_KEEP = new Set(["P", "BR", "B", "STRONG", "I", "EM", "U", "UL", "OL", "LI", "H1", "H2", "H3", "A", "BLOCKQUOTE", "CODE", "PRE", "DIV", "SPAN", "IMG"]);
const RICH_DROP = new Set(["SCRIPT", "STYLE", "IFRAME", "OBJECT", "EMBED"]);
const LIST_MARKS = new Set(["bullet", "ordered", "checked", "unchecked"]);
// Pictures: raster data addresses, or paths on this server. A picture from
// elsewhere would tell another site that the record was opened, and SVG is
// a document that can carry script.
const INLINE_IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]*$/i;
const LOCAL_PATH = /^\/(?![/\\])[^\\\s]*$/;
const LINK = /^(https?:\/\/|mailto:)/i;

function imageWidth(el) {
  const attr = el.getAttribute("width");
  if (attr && /^\d{1,4}%?$/.test(attr.trim())) return attr.trim().endsWith("%") ? attr.trim() : `${attr.trim()}px`;
  const m = /(?:^|;)\s*width\s*:\s*(\d{1,4}(?:px|%))\s*(?:;|$)/i.exec(el.getAttribute("style") || "");
  return m ? m[1].toLowerCase() : "";
}

function cleanNode(node, out) {
  for (const child of [...node.childNodes]) {
    if (child.nodeType === 3) {
      out.appendChild(document.createTextNode(child.nodeValue));
      continue;
    }
    if (child.nodeType !== 1) continue;
    const tag = child.tagName.toUpperCase();
    if (RICH_DROP.has(tag)) continue;
    if (!RICH_KEEP.has(tag)) {
      cleanNode(child, out);
      continue;
    }
    if (tag === "IMG") {
      const src = child.getAttribute("src") || "";
      if (!INLINE_IMAGE.test(src) && !LOCAL_PATH.test(src)) continue;
      const img = document.createElement("img");
      img.setAttribute("src", src);
      const alt = child.getAttribute("alt");
      if (alt) img.setAttribute("alt", alt);
      const w = imageWidth(child);
      if (w) img.style.width = w;
      out.appendChild(img);
      continue;
    }
    const el = document.createElement(tag === "DIV" ? "p" : tag.toLowerCase());
    if (tag === "LI") {
      const mark = child.getAttribute("data-list");
      if (mark && LIST_MARKS.has(mark)) el.setAttribute("data-list", mark);
      const indent = [...child.classList].find((c) => /^ql-indent-[1-8]$/.test(c));
      if (indent) el.className = indent;
    }
    if (tag === "A") {
      const href = (child.getAttribute("href") || "").trim();
      if (LINK.test(href)) {
        el.setAttribute("href", href);
        if (!/^mailto:/i.test(href)) el.setAttribute("target", "_blank");
        el.setAttribute("rel", "noopener noreferrer");
      } else {
        cleanNode(child, out);
        continue;
      }
    }
    cleanNode(child, el);
    out.appendChild(el);
  }
}

// Puts the named script of js/vendor in the page, unless it is there already
// (being fetched or run). An ordered one runs after the ordered ones put in
// before it, as a script that needs another's globals must.
export function putVendorScript(name, { ordered = true } = {}) {
  if ([...document.scripts].some((s) => s.src.endsWith(`/vendor/${name}`))) return;
  const s = document.createElement("script");
  s.src = new URL(`vendor/${name}`, import.meta.url).href;
  s.async = !ordered;
  document.head.appendChild(s);
}

// Puts the named vendor scripts in the page and resolves with what `ready`
// finds once they have run (the page may already be fetching them), or with
// null after `waitMs`. Callers asking for the same scripts share one load; a
// load that came to nothing is tried again on the next call.
const vendorLoads = new Map();
export function loadVendorScripts(names, ready, waitMs, { ordered = true } = {}) {
  const found = ready();
  if (found) return Promise.resolve(found);
  const key = names.join(" ");
  if (!vendorLoads.has(key)) {
    const loading = new Promise((resolve) => {
      for (const name of names) putVendorScript(name, { ordered });
      const started = Date.now();
      const tick = () => {
        const lib = ready();
        if (lib) return resolve(lib);
        if (Date.now() - started > waitMs) return resolve(null);
        setTimeout(tick, 40);
      };
      tick();
    });
    vendorLoads.set(key, loading);
    loading.then((lib) => { if (!lib) vendorLoads.delete(key); });
  }
  return vendorLoads.get(key);
}

// Rich text rebuilt from an inert parse, keeping only an allow-list of
// elements and attributes: the one door through which stored HTML may enter.
export function sanitizeRichText(html) {
  const doc = new DOMParser().parseFromString(`<body>${String(html ?? "")}</body>`, "text/html");
  const frag = document.createDocumentFragment();
  cleanNode(doc.body, frag);
  return frag;
}

const BLOCKS = new Set(["P", "DIV", "LI", "BR", "TR", "H1", "H2", "H3", "H4", "H5", "H6", "BLOCKQUOTE", "PRE"]);

export function plainText(html) {
  const doc = new DOMParser().parseFromString(String(html ?? ""), "text/html");
  let text = "";
  const walk = (node) => {
    for (const c of node.childNodes) {
      if (c.nodeType === 3) text += c.nodeValue;
      else if (c.nodeType === 1) {
        if (RICH_DROP.has(c.tagName)) continue;
        walk(c);
        if (BLOCKS.has(c.tagName)) text += " ";
      }
    }
  };
  walk(doc.body);
  return text.replace(/\s+/g, " ").trim();
}

// ---------------------------------------------------------------- search emphasis

export function renderSnippet(snippet) {
  const parts = String(snippet ?? "").split("\u0002").join("\u0003").split("\u0003");
  return parts.map((p, i) => (i % 2 ? h("b", null, p) : document.createTextNode(p)));
}

export function highlightTerms(text, query) {
  const s = String(text ?? "");
  const lower = s.toLowerCase();
  const ranges = [];
  for (const w of String(query ?? "").toLowerCase().split(/\s+/)) {
    if (w.length < 2) continue;
    let i = lower.indexOf(w);
    while (i >= 0) {
      ranges.push([i, i + w.length]);
      i = lower.indexOf(w, i + 1);
    }
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([...r]);
  }
  const out = [];
  let pos = 0;
  for (const [a, b] of merged) {
    if (a > pos) out.push(document.createTextNode(s.slice(pos, a)));
    out.push(h("b", null, s.slice(a, b)));
    pos = b;
  }
  if (pos < s.length) out.push(document.createTextNode(s.slice(pos)));
  return out;
}

// ---------------------------------------------------------------- loading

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

// ---------------------------------------------------------------- wording

export function slugify(text) {
  const s = String(text ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return s || "app";
}

export function slugifyType(text) {
  return String(text ?? "").trim().toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_+|_+$/g, "");
}

export function retiredOptionLabel(value) {
  const s = String(value ?? "");
  if (!/^[a-z0-9]+(?:[_-][a-z0-9]+)*$/.test(s)) return s;
  const words = s.split(/[_-]/).join(" ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function labelize(text) {
  return String(text ?? "")
    .replace(/[_-]+/g, " ")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .split(" ")
    .map((w) => (w ? w.charAt(0).toUpperCase() + w.slice(1) : w))
    .join(" ")
    .trim();
}

export function humanizeName(name) {
  return String(name ?? "")
    .split("_")
    .map((p) => (p ? p.charAt(0).toUpperCase() + p.slice(1) : p))
    .join(" ");
}

const SMALL_WORDS = new Set(["a", "an", "the", "and", "or", "nor", "but", "of", "to", "in", "on", "at", "by", "for", "per", "via", "vs", "with", "from", "as", "into"]);
// One capital first, then no capital and no digit.
const PLAIN_CAP = /^\p{Lu}[^\p{Lu}\d]*$/u;

export function midSentence(label) {
  const s = String(label ?? "");
  const words = s.split(" ");
  const titleCase = words.length > 1 && words.every((w, i) =>
    !w || (i > 0 && SMALL_WORDS.has(w)) || /^\p{Lu}/u.test(w) || /\d/.test(w));
  if (titleCase) return words.map((w) => (PLAIN_CAP.test(w) ? w.toLowerCase() : w)).join(" ");
  if (words.length && PLAIN_CAP.test(words[0])) words[0] = words[0].toLowerCase();
  return words.join(" ");
}

const BRANDS = new Set(["PayPal", "Stripe", "Etsy", "IMDb", "Zoom", "Substack"]);

export function nounInSentence(text) {
  return String(text ?? "")
    .split(" ")
    .map((w) => (BRANDS.has(w) || /\p{Lu}/u.test(w.slice(1)) ? w : w.toLowerCase()))
    .join(" ");
}

const UNCOUNTABLE = new Set(["data", "information", "equipment", "staff", "stock", "feedback", "research", "software", "hardware", "furniture", "luggage", "cattle", "sheep", "fish", "series", "news", "money", "mail", "traffic", "personnel", "evidence", "advice", "knowledge", "maintenance", "insurance", "weather"]);
const IRREGULAR = { person: "people", child: "children", man: "men", woman: "women", foot: "feet", tooth: "teeth", mouse: "mice", datum: "data", leaf: "leaves" };
const IRREGULAR_PLURALS = new Set(Object.values(IRREGULAR));

function pluralWord(word) {
  const lower = word.toLowerCase();
  if (UNCOUNTABLE.has(lower) || IRREGULAR_PLURALS.has(lower)) return word;
  if (Object.hasOwn(IRREGULAR, lower)) {
    const p = IRREGULAR[lower];
    return /^\p{Lu}/u.test(word) ? p.charAt(0).toUpperCase() + p.slice(1) : p;
  }
  if (!/[a-zA-Z]$/.test(word)) return word;
  if (/(ungen|heiten|keiten|schaften|ionen)$/.test(lower)) return word;
  if (/(heit|keit|schaft)$/.test(lower) || (lower.endsWith("ung") && lower.length >= 7)) return `${word}en`;
  if (lower.endsWith("s")) return word;
  if (/(x|z|ch|sh)$/.test(lower)) return `${word}es`;
  if (/[^aeiou]y$/.test(lower)) return `${word.slice(0, -1)}ies`;
  return `${word}s`;
}

export function pluralize(text) {
  const s = String(text ?? "");
  const cut = Math.max(s.lastIndexOf(" "), s.lastIndexOf("_"), s.lastIndexOf("-"));
  return s.slice(0, cut + 1) + pluralWord(s.slice(cut + 1));
}

export function plural(count, word = "document") {
  return `${fmtNumber(count)} ${count === 1 ? word : pluralize(word)}`;
}

export function humanizeValue(v) {
  if (Array.isArray(v)) {
    const items = v.map(humanizeValue).filter((x) => x !== "");
    return items.length ? items.join(", ") : "(empty list)";
  }
  if (v && typeof v === "object") {
    for (const k of ["label", "name", "title", "email"]) if (v[k]) return String(v[k]);
    if (typeof v.count === "number") return plural(v.count, "item");
    return "(complex value)";
  }
  return v === null || v === undefined ? "" : String(v);
}

export function shortId(id) {
  return String(id ?? "").slice(0, 8);
}

// ---------------------------------------------------------------- errors

// A failure that may pass: no answer, too many requests, or a server fault.
// 501 is the program saying this version does not do that at all.
export function isTransient(err) {
  const s = err && err.status;
  return !s || s === 429 || (s >= 500 && s !== 501);
}

export function isNotInThisVersion(err) {
  return Boolean(err && err.status === 501);
}

export function retryAction(err, run) {
  if (!isTransient(err)) return null;
  return h("button", { class: "btn", type: "button", onclick: run }, "Try again");
}

export function errorState(title, message, action, options = {}) {
  return h("div", { class: "error-state", role: "alert" },
    h("span", { class: "error-icon" }, icon("warn", 22)),
    options.heading ? h("h2", { class: "error-title" }, title) : h("div", { class: "error-title" }, title),
    message ? h("p", { class: "error-msg" }, message) : null,
    action || null);
}

export function readableDesignError(message) {
  const raw = String(message ?? "");
  let s = raw.trim();
  s = s.replace(/^validation failed:\s*/i, "");
  s = s.replace(/^apply change:\s*/i, "");
  s = s.replace(/^operation \d+ \([^)]*\):\s*/i, "");
  s = s.replace(/^invalid workflow definition:\s*/i, "");
  s = s.trim();
  if (!s) return raw || "That change could not be applied.";
  s = s.charAt(0).toUpperCase() + s.slice(1);
  if (!/[.!?]$/.test(s)) s += ".";
  return s;
}

// ---------------------------------------------------------------- overtaken design saves

let designWrite = (fn) => fn();
export function setDesignWriteWrapper(wrap) {
  designWrite = typeof wrap === "function" ? wrap : (fn) => fn();
}

export function isStaleDesignError(err) {
  return Boolean(err && err.status === 409 && err.body && Array.isArray(err.body.stale));
}

export function staleDesignNames(err) {
  const names = err && err.body && Array.isArray(err.body.names) ? err.body.names.filter(Boolean) : [];
  return names;
}

export function confirmOverwrite(subject, options = {}) {
  const who = String(subject ?? "");
  const message = options.message || `${who.charAt(0).toUpperCase()}${who.slice(1)} was saved somewhere else — another device, or another person — after you opened it. Saving now replaces their version with yours. Reload instead to see theirs; your unsaved edits here would be lost.`;
  return confirmModal("Someone else changed this", message, {
    danger: true, confirmLabel: "Replace theirs", cancelLabel: options.cancelLabel || "Cancel",
    dismissValue: Object.hasOwn(options, "dismissValue") ? options.dismissValue : false,
  });
}

export async function saveDesignChange(apply, baseRevisions, subject, options = {}) {
  try {
    await designWrite(() => apply(baseRevisions));
    return true;
  } catch (err) {
    if (!isStaleDesignError(err)) throw err;
    const names = staleDesignNames(err);
    const who = subject || (names.length ? names.map((n) => `“${n}”`).join(", ") : "this item");
    const ok = await confirmOverwrite(who, options);
    if (ok === null) return null;
    if (!ok) return false;
    await designWrite(() => apply(undefined));
    return true;
  }
}

// ---------------------------------------------------------------- view icons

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

// ---------------------------------------------------------------- keyboard grids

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
