// The sizes dashboard cards are drawn at: the card contract (kinds, the sizes
// each allows, each kind's default) and the automatic layout of dashboards
// whose cards name no size. The server computes the same sizes for the same
// card lists; both read one table of cases in their tests. Imports nothing, so
// it runs on its own.

export const WIDGET_TYPES = ["stat", "bar", "pie", "line", "table", "activity", "heading"];

export const WIDGET_SIZES = Object.freeze({
  stat: ["small", "medium"],
  bar: ["medium", "large"],
  pie: ["medium"],
  line: ["medium", "large"],
  table: ["medium", "large"],
  activity: ["medium", "large"],
  heading: ["large"],
});

export const DEFAULT_WIDGET_SIZE = Object.freeze({
  stat: "small", bar: "medium", pie: "medium", line: "medium", table: "medium", activity: "medium", heading: "large",
});

const SPAN = { small: 1, medium: 2, large: 4 };
const ROW = 4;
// How many cards at the end of a run of n figures are medium, by n mod 4.
const RUN_MEDIUMS = [0, 3, 2, 1];

const own = (table, key) => (typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);
const sizesOf = (kind) => own(WIDGET_SIZES, kind) || [];
const spanOf = (size, fallback) => own(SPAN, size) || fallback;
const kindOf = (card) => (card && typeof card.type === "string" ? card.type : "");
const hasOwnSize = (card) => !!card && typeof card.size === "string" && card.size !== "";

export function widgetSize(card) {
  if (!card || !WIDGET_TYPES.includes(card.type)) return "medium";
  if (sizesOf(card.type).includes(card.size)) return card.size;
  return DEFAULT_WIDGET_SIZE[card.type];
}

export function layoutSizes(cards) {
  if (!Array.isArray(cards)) return [];
  if (cards.some(hasOwnSize)) return cards.map(widgetSize);
  const kinds = cards.map(kindOf);
  const sizes = kinds.map((type) => widgetSize({ type }));
  const runStart = new Set();
  const runEnd = new Set();
  for (let i = 0; i < cards.length;) {
    if (kinds[i] !== "stat") { i++; continue; }
    let e = i;
    while (e + 1 < cards.length && kinds[e + 1] === "stat") e++;
    const n = e - i + 1;
    if (n >= 2) {
      const m = RUN_MEDIUMS[n % 4];
      for (let k = i; k <= e; k++) sizes[k] = k > e - m ? "medium" : "small";
      runStart.add(i);
      runEnd.add(e);
    }
    i = e + 1;
  }
  let row = [];
  let used = 0;
  const close = () => {
    const free = ROW - used;
    if (row.length === 1 && free > 0) {
      const allowed = sizesOf(kinds[row[0]]);
      if (allowed.length) sizes[row[0]] = allowed[allowed.length - 1];
    } else if (row.length >= 2) {
      for (let f = 0; f < free; f++) {
        let grown = false;
        for (let j = row.length - 1; j >= 0; j--) {
          const k = row[j];
          if (sizes[k] === "small" && sizesOf(kinds[k]).includes("medium")) {
            sizes[k] = "medium";
            grown = true;
            break;
          }
        }
        if (!grown) break;
      }
    }
    row = [];
    used = 0;
  };
  for (let i = 0; i < cards.length; i++) {
    if (kinds[i] === "heading") {
      close();
      row = [i];
      used = spanOf(sizes[i], 4);
      close();
      continue;
    }
    if (runStart.has(i)) close();
    const span = spanOf(sizes[i], 2);
    if (span > ROW - used) close();
    row.push(i);
    used += span;
    if (used >= ROW) close();
    if (runEnd.has(i)) close();
  }
  close();
  return sizes;
}
