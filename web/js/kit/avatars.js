// People drawn as a coloured circle with their initials.
import { h } from "./elements.js";
import { icon } from "./icons.js";

const AVATAR_COLORS = ["#0C7A6B", "#9E6A1B", "#4C78A3", "#8A6B94", "#A5626D", "#498158", "#5A6B8C"];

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
