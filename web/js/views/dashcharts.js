// The dashboard's charts, drawn as inline SVG at a given width: horizontal
// bars, a donut and a line over time, plus the colours their slices take.
// Labels are record text: they reach the drawing only as text nodes, never
// as markup. Imports only the kit's number formatting and the colour cycle.
import { cycleHue, cycleLength, optionsOf } from "../fields.js";
import { fmtNumber } from "../ui.js";

const SVG_NS = "http://www.w3.org/2000/svg";

export const PALETTE = ["#0C7A6B", "#3E6E96", "#B4791F", "#C24C41", "#5B8C5A", "#7A5EA6", "#A96470", "#7D6B55"];
export const GOOD_COLOR = "#5B8C5A";
export const BAD_COLOR = "#C24C41";
const GOOD = new Set(["won", "active", "complete", "completed", "done", "closed won", "paid", "approved", "resolved",
  "live", "current", "healthy"]);
const BAD = new Set(["lost", "churned", "cancelled", "canceled", "failed", "rejected", "overdue", "blocked",
  "closed lost", "inactive", "at risk", "delinquent"]);

export const LINE_HEIGHT = 168;
const CHAR_PX = 5.8;
const DIGIT_PX = 7.2;
// Axis labels are short words led by a capital ("May", "Sep 18"): a wider
// guess per character keeps them apart and inside the chart.
const AXIS_CHAR_PX = 7;

// An SVG element; children that are not nodes become text nodes.
export function svg(tag, attrs, ...children) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    el.setAttribute(k, String(v));
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.appendChild(typeof c === "object" && typeof c.nodeType === "number" ? c : document.createTextNode(String(c)));
  }
  return el;
}

const tip = (text) => svg("title", null, text);

// A chart value: a finite number, else 0.
export function chartValue(v) {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

// Figures past what anyone reads digit by digit are written in scientific form.
const HUGE = 1e15;
const scientific = new Intl.NumberFormat(undefined, { notation: "scientific", maximumFractionDigits: 3 });
export function chartNumber(v) {
  return Math.abs(v) >= HUGE ? scientific.format(v) : fmtNumber(v);
}

// A design's colour is used only as a plain hex colour: anything else (a
// url(), say) could make the page fetch or draw what the design names.
const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
const plainColor = (c) => (typeof c === "string" && HEX.test(c.trim()) ? c.trim() : "");

const labelText = (p) => String(p && p.label !== undefined && p.label !== null ? p.label : "");

// Cut to at most `chars` characters (counted as code points) with "…".
export function cutLabel(text, chars) {
  const list = Array.from(String(text ?? ""));
  const n = Math.max(1, Math.floor(chars));
  if (list.length <= n) return list.join("");
  return `${list.slice(0, Math.max(0, n - 1)).join("")}…`;
}

// ---------------------------------------------------------------- colours

// Colour per point: the select option's own colour, else good or bad outcome
// colour, else the palette by position; a colour already used in this chart
// gives way to the next unused one of the cycle. Once every colour of the
// cycle is taken, colours repeat: a chart may hold more values than the
// cycle has colours.
export function seriesColors(points, field) {
  const own = new Map();
  for (const o of optionsOf(field)) {
    const color = plainColor(o.color);
    if (!color) continue;
    for (const k of [o.label, o.value]) {
      const key = String(k ?? "").trim().toLowerCase();
      if (key && !own.has(key)) own.set(key, color);
    }
  }
  const used = new Set();
  const span = cycleLength(PALETTE);
  let cursor = 0;
  return points.map((p, i) => {
    const key = labelText(p).trim().toLowerCase();
    let c = own.get(key) || (GOOD.has(key) ? GOOD_COLOR : BAD.has(key) ? BAD_COLOR : cycleHue(PALETTE, i));
    if (used.has(c.toUpperCase())) {
      while (cursor < span && used.has(cycleHue(PALETTE, cursor).toUpperCase())) cursor++;
      if (cursor < span) c = cycleHue(PALETTE, cursor);
    }
    used.add(c.toUpperCase());
    return c;
  });
}

// ---------------------------------------------------------------- bars

// Horizontal bars at `width` pixels.
export function barChart(points, width, colors = []) {
  const w = Math.max(120, Math.round(width));
  const values = points.map((p) => chartValue(p.value));
  const texts = values.map(chartNumber);
  const max = Math.max(1, ...values);
  const valueCol = Math.max(44, Math.ceil(Math.max(0, ...texts.map((t) => t.length)) * DIGIT_PX) + 12);
  let labelCol = Math.min(96, Math.max(56, Math.round(w * 0.3)));
  const above = w - labelCol - valueCol < 40;
  if (above) labelCol = 0;
  const barMax = Math.max(8, w - labelCol - valueCol);
  const rowH = above ? 18 + 16 : 30;
  const gap = 8;
  const height = points.length * rowH + (points.length - 1) * gap;
  const labelChars = (above ? w : labelCol - 8) / CHAR_PX;
  const rows = points.map((p, i) => {
    const y = i * (rowH + gap);
    const barY = above ? y + 16 : y + 5;
    const barH = above ? 18 : 20;
    const len = values[i] > 0 ? Math.max(2, (values[i] / max) * barMax) : 0;
    const full = labelText(p);
    const shown = cutLabel(full, labelChars);
    const label = svg("text", {
      class: "dash-bar-label", x: above ? 0 : labelCol - 8, y: above ? y + 12 : barY + barH / 2 + 4,
      "text-anchor": above ? "start" : "end",
    }, shown);
    // The row's tooltip keeps the whole label of a cut one.
    return svg("g", { class: "dash-bar" },
      tip(`${full}: ${texts[i]}`),
      label,
      svg("rect", { x: labelCol, y: barY, width: len.toFixed(1), height: barH, rx: 3, fill: colors[i] || cycleHue(PALETTE, i) }),
      svg("text", { class: "dash-bar-value", x: (labelCol + len + 6).toFixed(1), y: barY + barH / 2 + 4 }, texts[i]));
  });
  return svg("svg", {
    class: "dash-chart dash-bars", width: w, height, viewBox: `0 0 ${w} ${height}`, role: "img",
    "aria-label": points.map((p, i) => `${labelText(p)}: ${texts[i]}`).join("; "),
  }, rows);
}

// ---------------------------------------------------------------- donut

function arcPath(cx, cy, r0, r1, a0, a1) {
  const pt = (r, a) => [cx + r * Math.sin(a), cy - r * Math.cos(a)].map((n) => n.toFixed(2)).join(" ");
  const large = a1 - a0 > Math.PI ? 1 : 0;
  return `M ${pt(r1, a0)} A ${r1} ${r1} 0 ${large} 1 ${pt(r1, a1)} L ${pt(r0, a1)} A ${r0} ${r0} 0 ${large} 0 ${pt(r0, a0)} Z`;
}

// A ring of the points above 0, clockwise from twelve o'clock, with a legend.
// Gives null when no point is above 0.
export function donutChart(points, colors) {
  const kept = [];
  points.forEach((p, i) => {
    const v = chartValue(p.value);
    if (v > 0) kept.push({ p, v, color: colors[i] });
  });
  if (!kept.length) return null;
  // Shares are taken over values scaled by the largest, so that huge values
  // cannot overflow the total.
  const big = Math.max(...kept.map((k) => k.v));
  const total = kept.reduce((s, k) => s + k.v / big, 0);
  const size = 140;
  const c = size / 2;
  let a = 0;
  const slices = kept.map((k) => {
    const text = `${labelText(k.p)}: ${chartNumber(k.v)}`;
    // A slice of the whole ring is two halves: one arc cannot close a circle.
    const share = k.v / big / total;
    const a1 = a + share * 2 * Math.PI;
    const parts = share >= 0.9999
      ? [arcPath(c, c, 34, 60, 0, Math.PI), arcPath(c, c, 34, 60, Math.PI, 2 * Math.PI)]
      : [arcPath(c, c, 34, 60, a, a1)];
    a = a1;
    return svg("g", { class: "dash-slice" }, tip(text),
      parts.map((d) => svg("path", { d, fill: k.color, stroke: "#fff", "stroke-width": 1 })));
  });
  const ring = svg("svg", {
    class: "dash-chart dash-donut", width: size, height: size, viewBox: `0 0 ${size} ${size}`, role: "img",
    "aria-label": kept.map((k) => `${labelText(k.p)}: ${chartNumber(k.v)}`).join("; "),
  }, slices);
  const legend = document.createElement("ul");
  legend.className = "dash-legend";
  for (const k of kept) {
    const li = document.createElement("li");
    const dot = document.createElement("span");
    dot.className = "dash-dot";
    dot.style.background = k.color;
    const name = document.createElement("span");
    name.className = "dash-legend-label";
    name.textContent = labelText(k.p);
    name.title = labelText(k.p);
    const value = document.createElement("span");
    value.className = "dash-legend-value";
    value.textContent = `(${chartNumber(k.v)})`;
    li.append(dot, name, " ", value);
    legend.appendChild(li);
  }
  const wrap = document.createElement("div");
  wrap.className = "dash-donut-wrap";
  wrap.append(ring, legend);
  return wrap;
}

// ---------------------------------------------------------------- line

// The top of the line chart's scale for the largest value.
export function lineTop(maxValue) {
  const v = Math.max(1, chartValue(maxValue));
  if (v <= 5) return v + 1;
  // The next power of ten's steps serve a value just under a power of ten
  // (99 wants 200, as 100 leaves no headroom).
  const p = 10 ** Math.floor(Math.log10(v));
  for (const base of [p, 10 * p]) {
    for (const m of [1, 2, 2.5, 5, 10]) {
      const t = m * base;
      if (!Number.isFinite(t)) return v;  // near the largest double: no headroom
      if (t >= 1.1 * v) return Math.ceil(t);
    }
  }
  return v;
}

const WEEK = /^(\d{4})-W(\d{2})$/;
const MONTH = /^(\d{4})-(\d{2})$/;
const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
const fmts = new Map();
const fmt = (key, opts) => {
  if (!fmts.has(key)) fmts.set(key, new Intl.DateTimeFormat(undefined, { timeZone: "UTC", ...opts }));
  return fmts.get(key);
};

// The Monday of ISO week `w` of `year`, in UTC.
function isoWeekMonday(year, w) {
  const jan4 = Date.UTC(year, 0, 4);
  const dow = (new Date(jan4).getUTCDay() + 6) % 7;
  return jan4 - dow * 86400000 + (w - 1) * 7 * 86400000;
}

// {axis, full}: the short label under the axis and the one with its year.
export function bucketLabel(key) {
  const s = String(key ?? "");
  let m = WEEK.exec(s);
  if (m) {
    const t = isoWeekMonday(Number(m[1]), Number(m[2]));
    return { axis: fmt("md", { month: "short", day: "numeric" }).format(t),
      full: `Week of ${fmt("mdy", { month: "short", day: "numeric", year: "numeric" }).format(t)}` };
  }
  m = MONTH.exec(s);
  if (m) {
    const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, 1);
    return { axis: fmt("m", { month: "short" }).format(t), full: fmt("my", { month: "long", year: "numeric" }).format(t) };
  }
  m = DAY.exec(s);
  if (m) {
    const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    return { axis: fmt("md", { month: "short", day: "numeric" }).format(t),
      full: fmt("mdy", { month: "short", day: "numeric", year: "numeric" }).format(t) };
  }
  return { axis: s, full: s };
}

// A line with its area at `width` pixels, height 168.
export function lineChart(points, width, color = PALETTE[0]) {
  const w = Math.max(120, Math.round(width));
  const H = LINE_HEIGHT;
  const values = points.map((p) => chartValue(p.value));
  const top = lineTop(Math.max(0, ...values));
  const topText = chartNumber(top);
  const left = Math.max(24, Math.ceil(topText.length * DIGIT_PX) + 10);
  const right = 10;
  const plotTop = 8;
  const withAxis = points.length <= 12;
  const plotBottom = H - (withAxis ? 24 : 8);
  const plotW = w - left - right;
  const y = (v) => plotBottom - (Math.max(0, Math.min(v, top)) / top) * (plotBottom - plotTop);
  const n = points.length;
  const x = (i) => (n === 1 ? left + plotW / 2 : left + (i * plotW) / (n - 1));
  const ticks = [0];
  if (top % 2 === 0 && top >= 2) ticks.push(top / 2);
  ticks.push(top);
  const grid = ticks.map((t) => svg("g", { class: "dash-tick" },
    svg("line", { x1: left, x2: w - right, y1: y(t).toFixed(1), y2: y(t).toFixed(1) }),
    svg("text", { x: left - 6, y: (y(t) + 4).toFixed(1), "text-anchor": "end" }, chartNumber(t))));
  let coords;
  if (n === 1) {
    const half = Math.min(60, plotW / 4);
    coords = [[x(0) - half, y(values[0])], [x(0) + half, y(values[0])]];
  } else {
    coords = values.map((v, i) => [x(i), y(v)]);
  }
  const line = coords.map(([a, b], i) => `${i ? "L" : "M"} ${a.toFixed(1)} ${b.toFixed(1)}`).join(" ");
  const area = `${line} L ${coords[coords.length - 1][0].toFixed(1)} ${plotBottom} L ${coords[0][0].toFixed(1)} ${plotBottom} Z`;
  const labels = points.map((p) => bucketLabel(labelText(p)));
  const dots = points.map((p, i) => svg("circle", {
    class: "dash-point", cx: x(i).toFixed(1), cy: y(values[i]).toFixed(1), r: n > 40 ? 2 : 3.5, fill: color,
  }, tip(`${labels[i].full}: ${chartNumber(values[i])}`)));
  const axis = [];
  if (withAxis) {
    // Every label is centred under its point, but kept inside the chart: the
    // first and last move inwards by at most half a label, which the gap
    // between shown labels allows for, so no two labels ever meet.
    const room = n > 1 ? plotW / (n - 1) : plotW;
    const widest = Math.max(...labels.map((l) => Array.from(l.axis).length)) * AXIS_CHAR_PX + 8;
    const shift = Math.max(0, widest / 2 - left, widest / 2 - right);
    const k = Math.max(1, Math.ceil((widest + shift) / Math.max(1, room)));
    const chars = Math.min(w, room * k - shift) / AXIS_CHAR_PX;
    for (let i = 0; i < n; i += k) {
      const text = cutLabel(labels[i].axis, chars);
      const half = (Array.from(text).length * AXIS_CHAR_PX) / 2;
      const at = Math.min(Math.max(x(i), half), w - half);
      axis.push(svg("text", { class: "dash-axis", x: at.toFixed(1), y: H - 6, "text-anchor": "middle" }, text));
    }
  }
  return svg("svg", {
    class: "dash-chart dash-line", width: w, height: H, viewBox: `0 0 ${w} ${H}`, role: "img",
    "aria-label": points.map((p, i) => `${labels[i].full}: ${chartNumber(values[i])}`).join("; "),
  }, grid,
  svg("path", { d: area, fill: color, "fill-opacity": 0.1, stroke: "none" }),
  svg("path", { d: line, fill: "none", stroke: color, "stroke-width": 2, "stroke-linejoin": "round" }),
  dots, axis);
}
