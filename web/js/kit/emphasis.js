// Search words shown in bold within a result's text.
import { h } from "./elements.js";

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
