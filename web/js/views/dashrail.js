// The dashboard editor's rail and Ask line. With no card selected the rail
// offers ready-made cards worked out from the app's design, so every card
// offered is one this app can draw; with a card selected it shows that card's
// settings on two tabs under a plain sentence saying what the card counts.
// Everything is named as the app names it: no internal name is shown.
import { clear, h, icon, midSentence, toast } from "../ui.js";
import { navigate, routes } from "../router.js";
import { CHECKLIST_MAX_OPTIONS } from "./fields.js";
import { describeFilter, renderFilterBuilder } from "./filterbuilder.js";
import { addCard, duplicateCard, moveCard, removeCard, setSize, stacked, startSuggestionDrag } from "./dashcanvas.js";
import {
  ACTIVITY_DEFAULT_LIMIT, ACTIVITY_LIMITS, BUILT_IN_FIELDS, COLLECTION_TYPES, INTENTS, KIND_LABEL, SIZE_LABEL,
  SPLIT_FIELD_WORDS, TEXT_DELAY, allowedSizes, andList, askExample, dataKey, describeCard, filterKey, fitSize, suggestionsFor,
} from "./dashwords.js";

const SIZE_HELP = {
  stat: "Small takes one column of four, medium two. Narrower screens fold to two columns, then one.",
  bar: "Small takes one column of four, medium two, large the whole row. Narrower screens fold to two columns, then one.",
  pie: "A donut stays readable in one column or two. Narrower screens fold to two columns, then one.",
  line: "A line chart needs at least half a row: medium is two columns of four, large the whole row.",
  table: "A list needs at least half a row: medium is two columns of four, large the whole row.",
  activity: "A feed needs at least half a row: medium is two columns of four, large the whole row.",
  heading: "A heading always spans the whole row.",
};
const SPAN_CELLS = { small: 1, medium: 2, large: 4 };

// ---------------------------------------------------------------- drawings

const SVG = "http://www.w3.org/2000/svg";
function svg(w, hgt, shapes) {
  const el = document.createElementNS(SVG, "svg");
  el.setAttribute("viewBox", `0 0 ${w} ${hgt}`);
  el.setAttribute("width", String(w));
  el.setAttribute("height", String(hgt));
  el.setAttribute("aria-hidden", "true");
  el.classList.add("dde-drawing");
  for (const [tag, attrs] of shapes) {
    const s = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) s.setAttribute(k, String(v));
    el.appendChild(s);
  }
  return el;
}
const ink = { fill: "none", stroke: "currentColor", "stroke-width": 1.5, "stroke-linecap": "round" };
const teal = { fill: "none", stroke: "var(--accent)", "stroke-width": 2.5, "stroke-linecap": "round" };
const DRAWINGS = {
  stat: [["rect", { x: 2, y: 2, width: 36, height: 24, rx: 4, ...ink }], ["path", { d: "M10 18h20M14 11h12", ...teal }]],
  bar: [["path", { d: "M4 26h32", ...ink }], ["path", { d: "M10 24v-8M20 24V6M30 24v-12", ...teal, "stroke-width": 5 }]],
  pie: [["circle", { cx: 20, cy: 14, r: 10, ...ink, "stroke-width": 5 }], ["path", { d: "M20 4a10 10 0 0 1 9.5 13", ...teal, "stroke-width": 5 }]],
  line: [["path", { d: "M4 26h32M4 4v22", ...ink }], ["path", { d: "M6 20l8-6 7 4 13-12", ...teal }]],
  table: [["rect", { x: 2, y: 2, width: 36, height: 24, rx: 3, ...ink }], ["path", { d: "M2 10h36M2 18h36", ...ink }], ["path", { d: "M7 6h10", ...teal }]],
  activity: [["circle", { cx: 7, cy: 7, r: 2.5, ...teal }], ["circle", { cx: 7, cy: 20, r: 2.5, ...teal }], ["path", { d: "M14 7h22M14 20h18", ...ink }]],
  heading: [["path", { d: "M4 10h24", ...teal, "stroke-width": 3.5 }], ["path", { d: "M4 22h32", ...ink }]],
};
const drawing = (type) => svg(40, 28, DRAWINGS[type] || DRAWINGS.stat);
function sizeDrawing(size) {
  const n = SPAN_CELLS[size] || 2;
  return svg(40, 10, [0, 1, 2, 3].map((i) => ["rect", {
    x: i * 10 + 1, y: 1, width: 8, height: 8, rx: 1.5,
    fill: i < n ? "var(--accent)" : "none", stroke: i < n ? "var(--accent)" : "currentColor", "stroke-width": 1,
  }]));
}

// ---------------------------------------------------------------- controls

let captionSeq = 0;
function control(caption, el, help) {
  captionSeq += 1;
  const id = `dde-cap-${captionSeq}`;
  const target = el.matches && el.matches("input, select, textarea") ? el : null;
  if (target) target.id = `${id}-c`;
  else el.setAttribute("aria-labelledby", id);
  return h("div", { class: "dde-control" },
    target ? h("label", { class: "field-label", id, for: `${id}-c` }, caption) : h("span", { class: "field-label", id }, caption),
    el, help ? h("p", { class: "dde-help" }, help) : null);
}

// A select that always shows the value the card holds: a value outside the
// normal choices is offered first anyway.
function select(fkey, choices, current, onChange, missing) {
  const list = choices.slice();
  if (!list.some((c) => c.value === current)) list.unshift(missing || { value: current ?? "", text: String(current ?? "") });
  const sel = h("select", { class: "input", "data-fkey": fkey },
    list.map((c) => h("option", { value: c.value, disabled: Boolean(c.disabled) && c.value !== current }, c.text)));
  sel.value = current ?? "";
  sel.addEventListener("change", () => onChange(sel.value));
  return sel;
}

function segmented(fkey, label, choices, current, onPick) {
  return h("div", { class: "dde-seg", role: "group", "aria-label": label },
    choices.map((c) => h("button", {
      class: "dde-seg-btn", type: "button", "aria-pressed": String(c.value === current), "data-fkey": `${fkey}:${c.value}`,
      disabled: Boolean(c.reason) && c.value !== current, title: c.reason || c.title || null,
      onclick: () => onPick(c.value),
    }, c.drawing || null, c.text)));
}

// ---------------------------------------------------------------- mounting

export function mountRail(s) {
  const rail = h("aside", { class: "dde-rail", "aria-label": "Cards" });
  s.dom.rail = rail;
  s.repaintRail = () => paintRail(s);
  return rail;
}

export function paintRail(s) {
  const rail = s.dom && s.dom.rail;
  if (!rail) return;
  const card = s.rail === "card" ? s.widgets.find((c) => c.id === s.selectedId) : null;
  const panel = card ? `card:${card.id}` : "add";
  const keep = rail.dataset.panel === panel ? rail.scrollTop : 0;
  rail.dataset.panel = panel;
  clear(rail).appendChild(card ? cardPanel(s, card) : addPanel(s));
  rail.scrollTop = keep;
}

// Only the selected card's sentence and title, for edits that must not lose
// a control's state mid-gesture.
export function paintSentence(s) {
  const rail = s.dom && s.dom.rail;
  const card = s.widgets.find((c) => c.id === s.selectedId);
  if (!rail || !card) return;
  const sentence = rail.querySelector(".dde-sentence");
  if (sentence) sentence.textContent = sentenceOf(s, card);
  const title = rail.querySelector(".dde-panel-title");
  if (title) title.textContent = s.cardTitle(card);
  if (!s.railNote) {
    const note = rail.querySelector(".dde-rail-note");
    if (note) note.remove();
  }
}

const sentenceOf = (s, card) => describeCard(card, s.model, (filter, col) => describeFilter(filter, col ? col.fields : []));

// ---------------------------------------------------------------- add panel

function addPanel(s) {
  const selected = s.widgets.find((c) => c.id === s.selectedId);
  const rows = suggestionsFor(s.model);
  const have = new Set(s.widgets.filter((c) => c.type !== "heading").map(dataKey));
  const out = h("div", { class: "dde-panel" });
  out.append(h("div", { class: "dde-panel-head" }, h("h2", { class: "dde-panel-title" }, "Add a card"),
    selected ? h("button", { class: "btn btn-sm", type: "button", "data-fkey": "to-card", onclick: () => s.select(selected.id, { rail: "card" }) }, "Card settings") : null));
  out.append(selected
    ? h("p", { class: "dde-help" }, `New cards go after “${s.cardTitle(selected)}”.`, h("span", { class: "dde-drag-text" }, " Drag one to put it anywhere."))
    : h("p", { class: "dde-help" }, "Pick a card to add it at the end", h("span", { class: "dde-drag-text" }, ", or drag it to where it belongs"), "."));
  if (!s.model.collections.length) {
    out.append(h("div", { class: "dde-box" },
      h("p", null, "This app has no collections yet, so there is nothing to count or chart. Create one in Design, then come back."),
      h("button", { class: "btn btn-sm", type: "button", onclick: () => navigate(routes.design(s.app)) }, "Open Design")));
  }
  const list = h("div", { class: "dde-offers" });
  const search = h("input", {
    class: "input", type: "search", placeholder: "Search cards", "aria-label": "Search cards", "data-fkey": "add-search", value: s.addQuery,
    oninput: () => {
      s.addQuery = search.value;
      drawList();
    },
  });
  const chips = h("div", { class: "dde-chips", role: "group", "aria-label": "Kind of card" });
  const drawChips = () => {
    clear(chips).append(...INTENTS.map(([k, label]) => h("button", {
      class: "dde-chip", type: "button", "aria-pressed": String(s.addIntent === k), "data-fkey": `chip:${k}`,
      onclick: () => {
        s.addIntent = k;
        drawChips();
        drawList();
      },
    }, label)));
  };
  const drawList = () => {
    const q = s.addQuery.trim().toLowerCase();
    const shown = rows.filter((r) => (s.addIntent === "all" || r.intent === s.addIntent)
      && `${r.name} ${r.source}`.toLowerCase().includes(q));
    clear(list);
    if (!shown.length) {
      list.append(h("p", { class: "dde-empty" }, q ? `No cards match “${s.addQuery.trim()}”.` : "No cards of this kind for this app yet."));
      return;
    }
    const groups = s.addIntent === "all"
      ? INTENTS.slice(1).map(([k, label]) => [label, shown.filter((r) => r.intent === k)]).filter(([, g]) => g.length)
      : [["Cards", shown]];
    for (const [label, group] of groups) {
      list.append(h("h3", { class: "dde-group" }, label),
        h("ul", { class: "dde-offer-list" }, group.map((r) => offerRow(s, r, rows.indexOf(r), have.has(dataKey(r.card)) && r.card.type !== "heading"))));
    }
  };
  drawChips();
  drawList();
  out.append(search, chips, list);
  return out;
}

function offerRow(s, r, i, onDash) {
  const li = h("li", { class: "dde-offer", draggable: "true" },
    drawing(r.card.type),
    h("div", { class: "dde-offer-text" },
      h("div", { class: "dde-offer-name" }, r.name, onDash ? h("span", { class: "dde-on" }, "On the dashboard") : null),
      h("div", { class: "dde-offer-source" }, r.source)),
    h("button", {
      class: "icon-btn", type: "button", title: "Add to the dashboard", "aria-label": `Add ${r.name}`, "data-fkey": `add:${i}`,
    }, icon("plus", 16)));
  // The whole offer adds it, as the help above the list says; the "+" is
  // its keyboard stop, and a click on it comes here too.
  li.addEventListener("click", () => addCard(s, r.card));
  li.addEventListener("dragstart", (e) => startSuggestionDrag(s, r, e));
  li.addEventListener("dragend", () => s.endDrag());
  return li;
}

// ---------------------------------------------------------------- card panel

function cardPanel(s, card) {
  const out = h("div", { class: "dde-panel" });
  const title = s.cardTitle(card);
  const kind = KIND_LABEL[card.type] || "Card";
  out.append(h("div", { class: "dde-panel-head" },
    h("button", {
      class: "btn btn-sm", type: "button", "data-fkey": "rail-back",
      onclick: () => {
        s.rail = "add";
        paintRail(s);
        s.focusKey("add-search");
      },
    }, icon("chevL", 16), "Add a card"),
    stacked(s) ? h("button", { class: "btn btn-sm", type: "button", "data-fkey": "to-canvas", onclick: () => s.revealFocus(`card:${card.id}`) }, "Back to the card") : null));
  out.append(h("div", { class: "dde-card-head" }, drawing(card.type),
    h("div", null, h("h2", { class: "dde-panel-title", tabindex: "-1", "data-fkey": "rail-heading" }, title),
      kind.toLowerCase() !== title.toLowerCase() ? h("div", { class: "dde-kind" }, kind) : null)));
  out.append(h("p", { class: "dde-sentence" }, sentenceOf(s, card)));
  const tabs = card.type === "heading" ? ["look"] : ["what", "look"];
  const tab = tabs.includes(s.tab) ? s.tab : tabs[0];
  if (tabs.length > 1) {
    out.append(h("div", { class: "dde-tabs", role: "tablist" }, tabs.map((t) => h("button", {
      class: "dde-tab", type: "button", role: "tab", "aria-selected": String(t === tab), "data-fkey": `tab:${t}`,
      onclick: () => {
        s.tab = t;
        paintRail(s);
        s.focusKey(`tab:${t}`);
      },
    }, t === "what" ? "What it shows" : "How it looks"))));
  }
  if (s.railNote) {
    out.append(h("div", { class: "dde-rail-note", role: "status" }, h("span", null, s.railNote.text),
      s.railNote.undo && s.undo.length ? h("button", { class: "btn btn-sm", type: "button", "data-fkey": "rail-undo", onclick: () => s.undoStep() }, "Undo") : null));
  }
  out.append(h("div", { class: "dde-controls" }, tab === "what" ? whatControls(s, card) : lookControls(s, card)));
  const col = s.model.byType.get(card.type === "table" ? viewType(s, card.view) : card.documentType);
  out.append(h("div", { class: "dde-footer" },
    h("button", { class: "btn btn-sm", type: "button", "data-fkey": "rail-dup", onclick: () => duplicateCard(s, card.id) }, "Duplicate"),
    h("button", { class: "btn btn-sm btn-danger", type: "button", "data-fkey": "rail-remove", onclick: () => removeCard(s, card.id) }, "Remove from dashboard"),
    h("p", { class: "dde-help" }, `Removing only takes the card away. Your ${col ? col.plural.toLowerCase() : "records"} stay put.`)));
  return out;
}

const viewType = (s, name) => {
  const v = s.model.views.find((x) => x.name === name);
  return v ? v.documentType : "";
};

function pluralOf(s, card) {
  const col = s.model.byType.get(card.documentType);
  return col ? col.plural : "This collection";
}

function whatControls(s, card) {
  const parts = [];
  const col = s.model.byType.get(card.documentType);
  const P = pluralOf(s, card);
  if (COLLECTION_TYPES.includes(card.type)) {
    const choices = s.model.collections.map((c) => {
      let text = c.plural;
      let disabled = false;
      if ((card.type === "bar" || card.type === "pie") && !c.choice.length) {
        text = `${c.plural} (no ${SPLIT_FIELD_WORDS} field)`;
        disabled = true;
      } else if (card.type === "line" && !c.date.length) {
        text = `${c.plural} (no dates)`;
        disabled = true;
      }
      return { value: c.name, text, disabled };
    });
    const missing = card.documentType
      ? { value: card.documentType, text: `${card.documentType} (no longer in this app)` }
      : { value: "", text: "Choose a collection…" };
    parts.push(control("Collection", select("what-collection", choices, card.documentType || "", (v) => changeCollection(s, card.id, v), missing)));
    if (card.type === "stat") {
      const none = !(col && col.number.length);
      const reason = none ? `${P} have no number field to add up or average.` : "";
      parts.push(control("Calculate", segmented("what-agg", "Calculate", [
        { value: "count", text: "Count" }, { value: "sum", text: "Add up", reason }, { value: "avg", text: "Average", reason },
      ], card.agg, (agg) => s.updateWhat(card.id, (c) => {
        c.agg = agg;
        if (agg !== "count" && col && !col.number.some((f) => f.name === c.field) && col.number.length) c.field = col.number[0].name;
        return c;
      }, { rail: "full" })), reason));
      if (card.agg === "sum" || card.agg === "avg") {
        parts.push(control("Of", fieldSelect("what-field", col ? col.number : [], card, (v) => s.updateWhat(card.id, (c) => ({ ...c, field: v }), { rail: "full" }))));
      }
    } else if (card.type === "bar" || card.type === "pie") {
      const fields = col ? col.choice : [];
      parts.push(control("Split by", fieldSelect("what-field", fields, card, (v) => s.updateWhat(card.id, (c) => ({ ...c, field: v }), { rail: "full" })),
        fields.length ? "" : `${P} have no ${SPLIT_FIELD_WORDS} field to split by.`));
    } else if (card.type === "line") {
      const fields = col ? col.date : [];
      parts.push(control("Date", fieldSelect("what-field", fields, card, (v) => s.updateWhat(card.id, (c) => ({ ...c, field: v }), { rail: "full" })),
        fields.length ? "" : `${P} have no date field to plot.`));
      parts.push(control("One point per", segmented("what-bucket", "One point per",
        [{ value: "day", text: "Day" }, { value: "week", text: "Week" }, { value: "month", text: "Month" }], card.bucket,
        (b) => s.update(card.id, (c) => ({ ...c, bucket: b }), { rail: "full" }))));
    }
    if (col) parts.push(control("Only include", filterBuilder(s, card, col)));
  } else if (card.type === "table") {
    const views = s.model.views.slice().sort((a, b) => a.label.localeCompare(b.label));
    const missing = card.view ? { value: card.view, text: `${card.view} (no longer in this app)` } : { value: "", text: "Choose a view…" };
    parts.push(control("View", select("what-view", views.map((v) => ({ value: v.name, text: v.label })), card.view || "",
      (v) => s.updateWhat(card.id, (c) => ({ ...c, view: v }), { rail: "full" }), missing),
    views.length ? "The card shows its first rows and links to the rest." : "This app has no views yet."));
  } else if (card.type === "activity") {
    parts.push(control("Follows", followsControl(s, card), "Tick none to follow every collection, including ones added later."));
    parts.push(control("How many", segmented("what-limit", "How many", ACTIVITY_LIMITS.map((n) => ({ value: n, text: String(n) })),
      card.limit > 0 ? card.limit : ACTIVITY_DEFAULT_LIMIT, (n) => s.update(card.id, (c) => ({ ...c, limit: n }), { rail: "full" }))));
  }
  return parts;
}

function fieldSelect(fkey, fields, card, onChange) {
  const missing = card.field ? { value: card.field, text: card.field } : { value: "", text: "Choose a field…" };
  return select(fkey, fields.map((f) => ({ value: f.name, text: f.label })), card.field || "", onChange, missing);
}

// The filter builder owns its half-built rows, so the same one stays on
// screen while the card, its collection and its stored filter are the same.
function filterBuilder(s, card, col) {
  const sig = `${card.id}|${card.documentType}|${filterKey(card.filter)}`;
  if (s.fb && s.fb.sig === sig) return s.fb.el;
  const el = renderFilterBuilder(col.fields, card.filter, (tree) => {
    s.fb.sig = `${card.id}|${card.documentType}|${filterKey(tree)}`;
    s.update(card.id, (c) => {
      const next = { ...c };
      if (tree) next.filter = tree;
      else delete next.filter;
      return next;
    }, { rail: "sentence" });
  }, s.app);
  s.fb = { sig, el };
  return el;
}

function followsControl(s, card) {
  const chosen = new Set((Array.isArray(card.documentTypes) ? card.documentTypes : []).filter((t) => s.model.byType.has(t)));
  const write = () => s.update(card.id, (c) => {
    const next = { ...c };
    const list = s.model.collections.map((x) => x.name).filter((n) => chosen.has(n));
    if (list.length) next.documentTypes = list;
    else delete next.documentTypes;
    return next;
  }, { rail: "sentence" });
  // More collections than a checklist shows still get one box each here.
  void CHECKLIST_MAX_OPTIONS;
  return h("div", { class: "dde-checks", role: "group" }, s.model.collections.map((c) => {
    const box = h("input", {
      type: "checkbox", checked: chosen.has(c.name), "data-fkey": `follow:${c.name}`,
      onchange: () => {
        if (box.checked) chosen.add(c.name);
        else chosen.delete(c.name);
        write();
      },
    });
    return h("label", { class: "dde-check" }, box, h("span", null, c.plural));
  }));
}

function lookControls(s, card) {
  const parts = [];
  const P = pluralOf(s, card);
  const col = s.model.byType.get(card.documentType);
  const box = h("input", {
    class: "input", type: "text", "data-fkey": "rail-title", value: card.title || "",
    placeholder: s.cardTitle({ ...card, title: "" }),
  });
  box.addEventListener("input", () => typeTitle(s, card.id, box.value));
  box.addEventListener("blur", () => {
    const trimmed = box.value.trim();
    if (trimmed !== box.value) {
      box.value = trimmed;
      typeTitle(s, card.id, trimmed);
    }
    s.textBurst = false;
    s.flush();
  });
  parts.push(control(card.type === "heading" ? "Heading text" : "Title", box,
    card.type === "heading" ? "" : "Leave it blank and the card names itself from what it shows."));
  if (COLLECTION_TYPES.includes(card.type)) {
    const noChoice = !(col && col.choice.length) ? `${P} have no ${SPLIT_FIELD_WORDS} field to split by.` : "";
    const noDate = !(col && col.date.length) ? `${P} have no date field to plot.` : "";
    const reasons = [...new Set([noChoice, noDate].filter(Boolean))];
    parts.push(control("Show it as", segmented("look-kind", "Show it as", [
      { value: "stat", text: "Number", drawing: drawing("stat") },
      { value: "bar", text: "Bars", drawing: drawing("bar"), reason: noChoice },
      { value: "pie", text: "Donut", drawing: drawing("pie"), reason: noChoice },
      { value: "line", text: "Line", drawing: drawing("line"), reason: noDate },
    ], card.type, (t) => changeType(s, card.id, t)), reasons.join(" ")));
  }
  const sizes = allowedSizes(card.type);
  const kind = (KIND_LABEL[card.type] || "Card").toLowerCase();
  parts.push(control("Size", segmented("look-size", "Size", ["small", "medium", "large"].map((z) => ({
    value: z, text: SIZE_LABEL[z], drawing: sizeDrawing(z), reason: sizes.includes(z) ? "" : `A ${kind} can’t be ${z}`,
  })), s.shownSize(card), (z) => setSize(s, card.id, z)), SIZE_HELP[card.type] || ""));
  const i = s.widgets.findIndex((c) => c.id === card.id);
  const position = h("div", { class: "dde-seg", role: "group", "aria-label": "Position" },
    h("button", { class: "dde-seg-btn", type: "button", "data-fkey": "look-earlier", disabled: i <= 0, onclick: () => moveCard(s, card.id, -1) }, "Earlier"),
    h("button", { class: "dde-seg-btn", type: "button", "data-fkey": "look-later", disabled: i >= s.widgets.length - 1, onclick: () => moveCard(s, card.id, 1) }, "Later"));
  position.addEventListener("keydown", (e) => {
    if (!e.altKey || e.ctrlKey || e.metaKey || !["ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown"].includes(e.key)) return;
    e.preventDefault();
    e.stopPropagation();
    moveCard(s, card.id, e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 1);
  });
  parts.push(control("Position", position, `Place ${i + 1} of ${s.widgets.length}. Alt and an arrow key move it too.`));
  return parts;
}

// ---------------------------------------------------------------- edits

// Typing a title: the whole burst is one history step and one save.
function typeTitle(s, id, text) {
  const value = text.trim() ? text : "";
  const card = s.widgets.find((c) => c.id === id);
  if (!card || (card.title || "") === value) return;
  if (!s.textBurst) {
    s.pushUndo();
    s.widgets = s.withShownSizes(s.widgets);
    s.textBurst = true;
  }
  s.widgets = s.widgets.map((c) => {
    if (c.id !== id) return c;
    const next = { ...c };
    if (value) next.title = value;
    else delete next.title;
    return next;
  });
  s.note = null;
  s.railNote = null;
  s.repaint({ rail: "sentence" });
  s.schedule(TEXT_DELAY);
}

function changeType(s, id, type) {
  const card = s.widgets.find((c) => c.id === id);
  if (!card || card.type === type) return;
  const col = s.model.byType.get(card.documentType);
  s.updateWhat(id, (c) => {
    c.type = type;
    if (type === "stat") c.agg = "count";
    if (type === "bar" || type === "pie") {
      if (!(col && col.choice.some((f) => f.name === c.field))) {
        if (col && col.choice.length) c.field = col.choice[0].name;
        else delete c.field;
      }
    }
    if (type === "line") {
      if (!(col && col.date.some((f) => f.name === c.field))) {
        if (col && col.date.length) c.field = col.date[0].name;
        else delete c.field;
      }
      if (!["day", "week", "month"].includes(c.bucket)) c.bucket = "month";
    }
    if (type !== "stat") delete c.agg;
    if (type !== "line") delete c.bucket;
    if (c.size && !allowedSizes(type).includes(c.size)) c.size = fitSize(type, "");
    return c;
  }, { animate: true, announce: KIND_LABEL[type], rail: "full" });
}

// The filter without the conditions on fields the collection lacks: a group
// left with one child becomes that child, an empty group goes.
function keepConditions(node, keep, removed) {
  if (!node || typeof node !== "object") return node;
  if (Array.isArray(node.children)) {
    const kids = node.children.map((k) => keepConditions(k, keep, removed)).filter(Boolean);
    if (!kids.length) return null;
    if (kids.length === 1) return kids[0];
    return { ...node, children: kids };
  }
  if (node.field !== undefined) {
    if (keep(node.field)) return node;
    removed.push(node.field);
    return null;
  }
  return node;
}

function changeCollection(s, id, type) {
  const card = s.widgets.find((c) => c.id === id);
  if (!card || !type || card.documentType === type) return;
  const col = s.model.byType.get(type);
  const old = s.model.byType.get(card.documentType);
  const P = col ? col.plural : type;
  const notes = [];
  const c = { ...card, documentType: type };
  if (c.type === "stat") {
    if (c.agg === "sum" || c.agg === "avg") {
      if (col && col.number.length) c.field = col.number[0].name;
      else {
        c.agg = "count";
        delete c.field;
        notes.push(`${P} have no number field, so this card counts them instead.`);
      }
    } else {
      delete c.field;
    }
  } else if (c.type === "bar" || c.type === "pie") {
    if (col && col.choice.length) c.field = col.choice[0].name;
    else delete c.field;
  } else if (c.type === "line") {
    if (col && col.date.length) c.field = col.date[0].name;
    else delete c.field;
  }
  if (c.filter) {
    const names = new Set([...BUILT_IN_FIELDS, ...(col ? col.allFieldNames : [])]);
    const removed = [];
    const kept = keepConditions(c.filter, (f) => names.has(f), removed);
    if (kept) c.filter = kept;
    else delete c.filter;
    if (removed.length) {
      const labels = [...new Set(removed.map((f) => {
        const fl = old && old.fields.find((x) => x.name === f);
        return midSentence(fl ? fl.label : f).toLowerCase();
      }))];
      notes.push(`Took out the ${removed.length === 1 ? "condition" : "conditions"} on ${andList(labels)}, which ${P.toLowerCase()} don’t have.`);
    }
  }
  const titleNote = s.forgetTitle(c);
  if (titleNote) notes.push(titleNote);
  const i = s.widgets.findIndex((x) => x.id === id);
  const next = s.widgets.slice();
  next[i] = c;
  s.commit(next, { rail: "full", railNote: notes.length ? { text: notes.join(" "), undo: Boolean(titleNote) } : null });
}

// ---------------------------------------------------------------- the Ask line

export function mountAsk(s) {
  const input = h("input", { class: "input", type: "text", "aria-label": "Or ask for a change", "data-fkey": "ask-text" });
  const shell = () => s.dom.editor.closest(".shell");
  const send = async () => {
    const text = input.value.trim();
    if (!text) {
      input.focus();
      return;
    }
    input.value = "";
    await s.flush();
    if (s.status === "error") {
      input.value = text;
      toast("Your last change isn’t saved yet. Use Try again or Undo, then ask.", "error");
      return;
    }
    const host = shell();
    const ask = host && host._assistantBrief;
    if (typeof ask !== "function") {
      input.value = text;
      toast("The assistant isn’t available here.", "error");
      return;
    }
    ask(`On the "${s.label}" dashboard: ${text}`, { oneShot: true, display: text });
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      send();
    }
  });
  s.paintAsk = () => { input.placeholder = askExample(s.widgets, s.model); };
  return h("div", { class: "dde-ask" },
    h("label", { class: "field-label", for: "dde-ask-text" }, "Or ask for a change"),
    h("div", { class: "dde-ask-row" }, Object.assign(input, { id: "dde-ask-text" }),
      h("button", { class: "btn", type: "button", "data-fkey": "ask-send", onclick: send }, "Ask"),
      h("button", {
        class: "btn dde-open-assistant", type: "button", "data-fkey": "ask-open",
        onclick: () => {
          const host = shell();
          if (host && host._assistantOpen) host._assistantOpen();
        },
      }, icon("spark", 16), "Open the assistant")));
}
