// The figures under a table's number and currency columns: which figure a
// column starts with, the figure itself over a list of values, how it reads,
// and the choices as the print request's totals parameter.
import { fmtCurrency, fmtFieldNumber, h, toast } from "../ui.js";

export const TOTAL_CHOICES = ["sum", "avg", "min", "max", "off"];
export const TOTAL_NAMES = { sum: "Sum", avg: "Average", min: "Min", max: "Max", off: "＋ Total" };

// Words that mark a column of identifiers or codes, where a sum means
// nothing, and words that mark a rate, where the mean is what one wants.
const OFF_WORDS = new Set(["id", "no", "nr", "number", "num", "year", "zip", "postcode", "code", "phone", "ref"]);
const AVG_WORDS = new Set(["price", "rate", "percent", "percentage", "pct"]);

const words = (text) => String(text || "").toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);

export function isTotalled(field) {
  return Boolean(field) && (field.type === "number" || field.type === "currency");
}

// The fields of the columns that have figures.
export function totalledFields(columns) {
  return columns.filter((c) => !c.title && isTotalled(c.fieldDef)).map((c) => c.fieldDef);
}

// The choice a column starts with, from its label and its name.
export function defaultTotal(field) {
  const texts = [field && field.label, String((field && field.name) || "").replace(/_/g, " ")];
  if (texts.some((t) => String(t || "").includes("#") || words(t).some((w) => OFF_WORDS.has(w)))) return "off";
  if (texts.some((t) => String(t || "").includes("%") || words(t).some((w) => AVG_WORDS.has(w)))) return "avg";
  return "sum";
}

export function nextTotal(choice) {
  const i = TOTAL_CHOICES.indexOf(choice);
  return TOTAL_CHOICES[(i + 1) % TOTAL_CHOICES.length];
}

// The figure over the values that are numbers or texts reading as finite
// numbers; null when none does (or the choice is off).
export function totalOf(values, choice) {
  if (choice === "off") return null;
  const nums = [];
  for (const v of values) {
    if (typeof v === "number" && Number.isFinite(v)) nums.push(v);
    else if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v.trim()))) nums.push(Number(v.trim()));
  }
  if (!nums.length) return null;
  let n;
  if (choice === "avg") n = nums.reduce((a, b) => a + b, 0) / nums.length;
  else if (choice === "min") n = Math.min(...nums);
  else if (choice === "max") n = Math.max(...nums);
  else n = nums.reduce((a, b) => a + b, 0);
  // Sums of decimal fractions pick up binary noise (0.1 + 0.2).
  return Math.round(n * 1e6) / 1e6;
}

// The number a value reads as for the figures (totalOf), or null.
function figureNumber(v) {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v.trim()))) return Number(v.trim());
  return null;
}

// The figures of the totalled fields over rows handed to add() as they
// arrive, each once, in order: the same figures totalOf gives over all of
// them, without keeping the rows.
export function runningFigures(fields) {
  const per = new Map(fields.map((f) => [f.name, { sum: 0, n: 0, min: Infinity, max: -Infinity }]));
  let count = 0;
  return {
    add(rows) {
      for (const r of rows) {
        count++;
        const values = r.fields || {};
        for (const [name, x] of per) {
          const v = figureNumber(values[name]);
          if (v === null) continue;
          x.sum += v;
          x.n++;
          if (v < x.min) x.min = v;
          if (v > x.max) x.max = v;
        }
      }
    },
    count: () => count,
    figure(name, choice) {
      const x = per.get(name);
      if (choice === "off" || !x || !x.n) return null;
      const n = choice === "avg" ? x.sum / x.n : choice === "min" ? x.min : choice === "max" ? x.max : x.sum;
      return Math.round(n * 1e6) / 1e6;
    },
  };
}

export function totalText(field, n) {
  if (n === null || n === undefined) return "–";
  if (field.type === "currency") return fmtCurrency(n, field.currency);
  const dec = Number.isInteger(field.decimals) && field.decimals >= 0 ? field.decimals : undefined;
  const shown = dec === undefined ? Math.round(n * 100) / 100 : n;
  const unit = field.unit && field.unit !== "%" ? ` ${field.unit}` : "";
  return `${fmtFieldNumber(shown, field.unit, dec)}${unit}`;
}

// "field:choice,…" for every column not off, as the print request takes it.
export function totalsParam(fields, choices) {
  return fields.filter((f) => (choices[f.name] || "off") !== "off").map((f) => `${f.name}:${choices[f.name]}`).join(",");
}

// ---------------------------------------------------------------- the totals row

const statKey = (app, view) => `ovf:colstat:${app}:${view}`;

export function storedTotals(app, view) {
  try {
    const v = JSON.parse(localStorage.getItem(statKey(app, view)) || "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function storeTotals(app, view, choices) {
  try {
    localStorage.setItem(statKey(app, view), JSON.stringify(choices));
  } catch {
    // The choice holds for this page only.
  }
}

// The footer of a table with number or currency columns. columns: the
// table's columns in order (the "Updated" column follows them); rows(): the
// rows the figures are over; onChoice(param): the choices as the print
// request's totals parameter. Gives {el, refresh(), subtotal(rows), param()},
// or null when no column is totalled.
// complete(): whether rows() holds the whole list; fetchAll(): every row of
// the list, for "Add up all". With `running` (runningFigures), the figures
// are its figures over the rows seen so far, and rows() is not read.
export function totalsRow({ app, view, columns, rows = () => [], running = null, complete = () => true, fetchAll = null, onChoice = () => {} }) {
  const totalled = totalledFields(columns);
  if (!totalled.length) return null;
  const stored = storedTotals(app, view);
  const choices = {};
  for (const f of totalled) choices[f.name] = TOTAL_CHOICES.includes(stored[f.name]) ? stored[f.name] : defaultTotal(f);
  const param = () => totalsParam(totalled, choices);
  const anyOn = () => totalled.some((f) => choices[f.name] !== "off");

  // list: the rows the line is over, or null for the running figures.
  const line = (list, subtotal) => {
    const tr = h("tr", { class: subtotal ? "vt-total vt-subtotal" : "vt-total" });
    for (const c of columns) {
      if (c.title) {
        const partial = !subtotal && !all && !complete() && fetchAll;
        const shown = list ? list.length : running.count();
        tr.appendChild(h("td", { class: "vt-title" }, subtotal ? "Subtotal" : "Totals",
          partial ? h("button", { class: "link-btn vt-addup", type: "button", onclick: addUp }, `of ${shown} shown · Add up all`) : null));
        continue;
      }
      if (!isTotalled(c.fieldDef)) {
        tr.appendChild(h("td"));
        continue;
      }
      const f = c.fieldDef;
      const choice = choices[f.name];
      const figure = choice === "off" ? "" : totalText(f, list
        ? totalOf(list.map((r) => (r.fields || {})[f.name]), choice) : running.figure(f.name, choice));
      if (subtotal) {
        tr.appendChild(h("td", { class: "num" }, choice === "off" ? "" : `${TOTAL_NAMES[choice]} ${figure}`));
        continue;
      }
      const btn = h("button", {
        class: `vt-stat${choice === "off" ? " off" : ""}`, type: "button",
        "aria-label": choice === "off" ? `Add a total to ${c.label}` : `${TOTAL_NAMES[choice]} of ${c.label}: ${figure}. Change`,
        onclick: () => {
          choices[f.name] = nextTotal(choices[f.name]);
          storeTotals(app, view, choices);
          onChoice(param());
          refresh();
        },
      }, choice === "off" ? TOTAL_NAMES.off : h("span", null, h("span", { class: "vt-stat-name" }, TOTAL_NAMES[choice]), ` ${figure}`));
      tr.appendChild(h("td", { class: "num" }, btn));
    }
    tr.appendChild(h("td"));
    return tr;
  };
  let all = null;
  async function addUp(e) {
    e.currentTarget.disabled = true;
    try {
      all = await fetchAll();
    } catch (err) {
      toast(`Couldn’t add up every row: ${err.message}`, "error");
    }
    refresh();
  }
  const el = h("tfoot", null, line(running ? null : rows(), false));
  const subs = new Set();
  function refresh() {
    el.replaceChildren(line(all || (running ? null : rows()), false));
    for (const s of subs) s.redraw();
  }
  // A group's subtotal line, redrawn with the choices.
  function subtotal(list) {
    const holder = { tr: null, redraw: null };
    holder.redraw = () => {
      const next = anyOn() ? line(list, true) : h("tr", { class: "vt-total vt-subtotal", hidden: true });
      if (holder.tr && holder.tr.isConnected) holder.tr.replaceWith(next);
      holder.tr = next;
    };
    holder.redraw();
    subs.add(holder);
    return holder;
  }
  onChoice(param());
  return { el, refresh, subtotal, param };
}
