// The editor of a value by its field's type. A value the editor cannot show
// is kept and sent back untouched unless the person removes or replaces it.
import { optionColor, optionLabel, optionsOf } from "./fieldcolors.js";
import { displayValue, matrixRows, ratingMax } from "./fielddisplay.js";
import { isEmptyValue, sameValue } from "./fieldvalues.js";
import { groupPicker, peoplePicker, personPicker, referencePicker } from "./pickers.js";
import { richTextEditor } from "./richtext.js";
import { signaturePad } from "./signature.js";
import { currencySymbol, h, icon, isNumberValue, retiredOptionLabel, uniqueId } from "./ui.js";

export const CHECKLIST_LIMIT = 5;
// Types whose value the record page never writes.
export const DISPLAY_ONLY = new Set(["computed", "attachment", "hidden"]);

// Every editor answers {el, control, value(), changed(), focus()}. value()
// gives what is sent: the stored value itself while the person has not
// touched a control that cannot show it.
function base(el, control, initial, read) {
  return {
    el,
    control,
    value: read,
    changed: () => !sameValue(initial, read()),
    focus: () => control && control.focus(),
  };
}

function labelled(control, lid) {
  if (lid) control.setAttribute("aria-labelledby", lid);
  return control;
}

// A warning for a stored value this control cannot show.
function unshowable(value, onRemove) {
  const note = h("div", { class: "field-warn", role: "note" },
    icon("warn", 14),
    h("span", null, "This value is saved but can’t be shown here: “", String(typeof value === "object" ? JSON.stringify(value) : value), "”."),
    h("button", { class: "link-btn", type: "button", onclick: () => { note.remove(); onRemove(); } }, "Remove it"));
  return note;
}

function textEditor(field, value, lid) {
  const initial = typeof value === "string" ? value : value === undefined || value === null ? "" : null;
  const multi = field.type === "textarea" || field.type === "address" || (field.type === "text" && typeof initial === "string" && initial.includes("\n"));
  const inputType = { email: "email", phone: "tel", url: "url" }[field.type] || "text";
  const shown = initial === null ? "" : initial;
  const ctl = multi
    ? h("textarea", {
      class: "input", rows: field.type === "address" ? 2 : field.type === "text" ? Math.min(6, shown.split("\n").length) : 4,
      value: shown,
    })
    : h("input", {
      class: "input", type: inputType, value: shown,
      inputmode: field.type === "phone" ? "tel" : null,
      placeholder: field.format ? field.format : null,
      autocomplete: "off",
    });
  labelled(ctl, lid);
  let typed = false;
  ctl.addEventListener("input", () => { typed = true; });
  const wrap = h("div", { class: "editor" }, ctl);
  let removed = false;
  if (initial === null) {
    wrap.appendChild(unshowable(value, () => { removed = true; typed = true; }));
  }
  const trim = ["email", "phone", "address"].includes(field.type);
  return base(wrap, ctl, value, () => {
    if (!typed) return removed ? null : value;
    return trim ? ctl.value.trim() : ctl.value;
  });
}

function numberEditor(field, value, lid) {
  const cur = field.type === "currency";
  const fits = value === undefined || value === null || isNumberValue(value);
  const show = (v) => {
    if (!isNumberValue(v)) return "";
    return cur ? Number(v).toFixed(2) : String(v);
  };
  const ctl = labelled(h("input", { class: "input input-num", type: "text", inputmode: "decimal", value: fits ? show(value) : "", autocomplete: "off" }), lid);
  let typed = false;
  ctl.addEventListener("input", () => { typed = true; });
  if (cur) ctl.addEventListener("blur", () => { if (isNumberValue(ctl.value.trim())) ctl.value = Number(ctl.value.trim()).toFixed(2); });
  const row = h("div", { class: "num-row" },
    cur ? h("span", { class: "num-affix" }, currencySymbol(field.currency)) : null,
    ctl,
    !cur && field.unit ? h("span", { class: "num-affix" }, field.unit) : null);
  const wrap = h("div", { class: "editor" }, row);
  let removed = false;
  if (!fits) wrap.appendChild(unshowable(value, () => { removed = true; typed = true; }));
  const ed = base(wrap, ctl, value, () => {
    if (!typed) return removed ? null : value;
    const t = ctl.value.trim();
    if (t === "") return null;
    return isNumberValue(t) ? Number(t) : t;
  });
  return ed;
}

function dateEditor(field, value, lid) {
  const dt = field.type === "datetime";
  const s = typeof value === "string" ? value : "";
  let shown = "";
  if (dt) {
    const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(:\d{2})?/.exec(s);
    if (m) shown = `${m[1]}T${m[2]}${m[3] || ":00"}`;
  } else {
    const m = /^(\d{4}-\d{2}-\d{2})/.exec(s);
    if (m) shown = m[1];
  }
  const fits = isEmptyValue(value) || shown !== "";
  const ctl = labelled(h("input", { class: "input input-date", type: dt ? "datetime-local" : "date", step: dt ? "1" : null, value: shown }), lid);
  let typed = false;
  ctl.addEventListener("input", () => { typed = true; });
  ctl.addEventListener("change", () => { typed = true; });
  const wrap = h("div", { class: "editor" }, ctl);
  let removed = false;
  if (!fits) wrap.appendChild(unshowable(value, () => { removed = true; typed = true; }));
  return base(wrap, ctl, value, () => {
    if (!typed) return removed ? null : value;
    const v = ctl.value;
    if (!v) return null;
    if (dt) return /T\d{2}:\d{2}$/.test(v) ? `${v}:00` : v;
    return v;
  });
}

function checkboxEditor(field, value, lid) {
  let on = value === true;
  let touched = false;
  const caption = h("span", { class: "switch-caption" }, on ? "Yes" : "No");
  const ctl = labelled(h("button", {
    class: `toggle${on ? " on" : ""}`, type: "button", role: "switch", "aria-checked": on ? "true" : "false",
  }, h("span", { class: "toggle-knob", "aria-hidden": "true" })), lid);
  ctl.addEventListener("click", () => {
    on = !on;
    touched = true;
    ctl.classList.toggle("on", on);
    ctl.setAttribute("aria-checked", on ? "true" : "false");
    caption.textContent = on ? "Yes" : "No";
  });
  const wrap = h("div", { class: "editor switch-row" }, ctl, caption);
  if (!isEmptyValue(value) && typeof value !== "boolean") {
    wrap.appendChild(h("span", { class: "value-faint" }, `(saved as “${String(value)}”)`));
  }
  return base(wrap, ctl, value, () => {
    if (!touched) return value;
    return on;
  });
}

// A row of choice buttons that acts as one radio group: arrow keys, Home and
// End choose; clicking the chosen one clears it unless the field is required.
function choiceRow(items, current, required, lid, onPick, extraClass = "") {
  let chosen = current;
  const buttons = items.map((it) => {
    const b = h("button", {
      class: `choice-btn${extraClass}`, type: "button", role: "radio", dataset: { value: it.value },
      "aria-label": it.aria || null,
    }, it.content);
    b.addEventListener("click", () => pick(chosen === it.value && !required ? null : it.value, true));
    return b;
  });
  const group = labelled(h("div", { class: "choice-row", role: "radiogroup" }, buttons), lid);
  const paint = () => {
    const anyChosen = items.some((it) => it.value === chosen);
    buttons.forEach((b, i) => {
      const on = items[i].value === chosen;
      b.classList.toggle("on", on);
      b.setAttribute("aria-checked", on ? "true" : "false");
      b.tabIndex = on || (!anyChosen && i === 0) ? 0 : -1;
      if (items[i].paint) items[i].paint(b, on, chosen);
    });
  };
  function pick(v, fromUser) {
    chosen = v;
    paint();
    if (fromUser) onPick(v);
  }
  group.addEventListener("keydown", (e) => {
    const i = buttons.indexOf(document.activeElement);
    if (i < 0) return;
    let j;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") j = (i + 1) % buttons.length;
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp") j = (i - 1 + buttons.length) % buttons.length;
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = buttons.length - 1;
    else return;
    e.preventDefault();
    pick(items[j].value, true);
    buttons[j].focus();
  });
  paint();
  return { group, focus: () => (buttons.find((b) => b.tabIndex === 0) || buttons[0])?.focus() };
}

function selectEditor(field, value, lid) {
  const opts = optionsOf(field);
  const stored = typeof value === "string" ? value : isEmptyValue(value) ? null : String(value);
  let current = stored;
  let touched = false;
  const items = opts.map((o, i) => ({ value: o.value, label: o.label || o.value, color: optionColor(field, o, i) }));
  if (stored !== null && !items.some((it) => it.value === stored)) {
    items.push({ value: stored, label: optionLabel(field, stored), color: "#9A968F", retired: true });
  }
  const ed = { value: () => (touched ? current : value), changed: () => touched && !sameValue(value, current) };
  if (opts.length >= 1 && opts.length <= 4) {
    const row = choiceRow(items.map((it) => ({
      value: it.value,
      content: [h("span", { class: "dot", style: { background: it.color }, "aria-hidden": "true" }), it.label],
    })), current, Boolean(field.required), lid, (v) => { current = v; touched = true; });
    return { ...ed, el: h("div", { class: "editor" }, row.group), control: row.group, focus: row.focus };
  }
  const dot = h("span", { class: "dot", "aria-hidden": "true" });
  const sel = labelled(h("select", { class: "input select" },
    h("option", { value: "" }, field.required ? "Choose…" : "—"),
    items.map((it) => h("option", { value: it.value, selected: it.value === current }, it.retired ? `${it.label} (no longer an option)` : it.label))), lid);
  const paintDot = () => {
    const it = items.find((x) => x.value === (sel.value || null));
    dot.style.background = it ? it.color : "transparent";
    dot.hidden = !it;
  };
  sel.addEventListener("change", () => {
    current = sel.value || null;
    touched = true;
    paintDot();
  });
  paintDot();
  return { ...ed, el: h("div", { class: "editor select-wrap" }, dot, sel), control: sel, focus: () => sel.focus() };
}

// Free or picked tags: chips with a remove button and a box to add more. With
// options, only those can be added, found by typing.
export function tagsEditor(initial, options, lid, onChange = () => {}) {
  let tags = Array.isArray(initial) ? initial.map((v) => String(v)) : isEmptyValue(initial) ? [] : [String(initial)];
  const list = h("span", { class: "tag-list" });
  const listId = uniqueId("tags");
  const box = labelled(h("input", {
    class: "tag-input", type: "text", autocomplete: "off",
    placeholder: options ? "Type to find an option…" : "Type and press Enter",
    role: options ? "combobox" : null, "aria-expanded": options ? "false" : null, "aria-controls": options ? listId : null,
  }), lid);
  const menu = h("div", { class: "pick-list", id: listId, role: "listbox", hidden: true });
  let active = -1;
  let found = [];
  const labelOf = (v) => {
    const o = options && options.find((x) => x.value === v);
    return o ? (o.label || o.value) : retiredOptionLabel(v);
  };
  const draw = () => {
    list.replaceChildren(...tags.map((t, i) => h("span", { class: "tag" }, labelOf(t),
      h("button", {
        class: "tag-x", type: "button", "aria-label": `Remove ${labelOf(t)}`,
        onclick: () => { tags.splice(i, 1); draw(); onChange(tags.slice()); box.focus(); },
      }, icon("x", 12)))));
  };
  const add = (v) => {
    const t = String(v).trim();
    if (!t || tags.includes(t)) return;
    tags.push(t);
    draw();
    onChange(tags.slice());
  };
  const closeMenu = () => {
    menu.hidden = true;
    active = -1;
    if (options) box.setAttribute("aria-expanded", "false");
    box.removeAttribute("aria-activedescendant");
  };
  const openMenu = () => {
    const q = box.value.trim().toLowerCase();
    found = options.filter((o) => !tags.includes(o.value) && (!q || (o.label || o.value).toLowerCase().includes(q)));
    active = found.length ? 0 : -1;
    menu.replaceChildren(...(found.length ? found.map((o, i) => h("div", {
      class: `pick-item${i === active ? " active" : ""}`, role: "option", id: `${listId}-${i}`, "aria-selected": i === active ? "true" : "false",
      onmousedown: (e) => { e.preventDefault(); add(o.value); box.value = ""; closeMenu(); },
    }, o.label || o.value)) : [h("div", { class: "pick-none" }, "no matches")]));
    menu.hidden = false;
    box.setAttribute("aria-expanded", "true");
    if (active >= 0) box.setAttribute("aria-activedescendant", `${listId}-${active}`);
  };
  const moveActive = (d) => {
    if (!found.length) return;
    active = (active + d + found.length) % found.length;
    [...menu.children].forEach((c, i) => {
      c.classList.toggle("active", i === active);
      c.setAttribute("aria-selected", i === active ? "true" : "false");
    });
    box.setAttribute("aria-activedescendant", `${listId}-${active}`);
  };
  box.addEventListener("keydown", (e) => {
    if (options) {
      if (e.key === "ArrowDown") { e.preventDefault(); if (menu.hidden) openMenu(); else moveActive(1); return; }
      if (e.key === "ArrowUp") { e.preventDefault(); moveActive(-1); return; }
      if (e.key === "Escape" && !menu.hidden) { e.preventDefault(); e.stopPropagation(); closeMenu(); return; }
      if (e.key === "Enter") {
        e.preventDefault();
        if (!menu.hidden && active >= 0) { add(found[active].value); box.value = ""; closeMenu(); }
        return;
      }
    } else if (e.key === "Enter" || e.key === ",") {
      e.preventDefault();
      add(box.value);
      box.value = "";
      return;
    }
    if (e.key === "Backspace" && box.value === "" && tags.length) {
      tags.pop();
      draw();
      onChange(tags.slice());
    }
  });
  if (options) {
    box.addEventListener("input", openMenu);
    box.addEventListener("focus", openMenu);
    box.addEventListener("blur", () => setTimeout(closeMenu, 0));
  } else {
    box.addEventListener("blur", () => { if (box.value.trim()) { add(box.value); box.value = ""; } });
  }
  draw();
  const el = h("div", { class: "tags-editor", onclick: (e) => { if (e.target === el) box.focus(); } }, list, box, menu);
  return { el, control: box, value: () => tags.slice(), focus: () => box.focus() };
}

function multiselectEditor(field, value, lid) {
  const opts = optionsOf(field);
  let touched = false;
  const initial = Array.isArray(value) ? value.map(String) : isEmptyValue(value) ? [] : [String(value)];
  if (opts.length > 0 && opts.length <= CHECKLIST_LIMIT) {
    const chosen = new Set(initial);
    const extra = initial.filter((v) => !opts.some((o) => o.value === v));
    const all = [...opts.map((o, i) => ({ ...o, color: optionColor(field, o, i) })), ...extra.map((v) => ({ value: v, label: optionLabel(field, v), color: "#9A968F" }))];
    const boxes = all.map((o) => {
      const cb = h("input", { type: "checkbox", checked: chosen.has(o.value) });
      cb.addEventListener("change", () => {
        touched = true;
        if (cb.checked) chosen.add(o.value);
        else chosen.delete(o.value);
      });
      return h("label", { class: "check-item" }, cb, h("span", { class: "dot", style: { background: o.color }, "aria-hidden": "true" }), o.label || o.value);
    });
    const group = labelled(h("div", { class: "check-list", role: "group" }, boxes), lid);
    const read = () => (touched ? all.map((o) => o.value).filter((v) => chosen.has(v)) : value);
    return { el: h("div", { class: "editor" }, group), control: group, value: read, changed: () => touched && !sameValue(value, read()), focus: () => group.querySelector("input")?.focus() };
  }
  const tags = tagsEditor(initial, opts.length ? opts : null, lid, () => { touched = true; });
  const read = () => (touched ? tags.value() : value);
  return { el: h("div", { class: "editor" }, tags.el), control: tags.control, value: read, changed: () => touched && !sameValue(value, read()), focus: tags.focus };
}

function ratingEditor(field, value, lid) {
  const max = ratingMax(field);
  const n = Number.isFinite(Number(value)) && !isEmptyValue(value) ? Math.round(Number(value)) : null;
  let current = n;
  let touched = false;
  const items = [];
  for (let i = 1; i <= max; i++) {
    items.push({
      value: i, aria: `${i} of ${max}`, content: icon("star", 20),
      paint: (b, _on, chosen) => b.classList.toggle("lit", chosen !== null && i <= chosen),
    });
  }
  const row = choiceRow(items, current, Boolean(field.required), lid, (v) => { current = v; touched = true; }, " star-btn");
  return { el: h("div", { class: "editor" }, row.group), control: row.group, focus: row.focus, value: () => (touched ? current : value), changed: () => touched && !sameValue(value, current) };
}

function npsEditor(field, value, lid) {
  const n = Number.isInteger(Number(value)) && !isEmptyValue(value) ? Number(value) : null;
  let current = n;
  let touched = false;
  const items = [];
  for (let i = 0; i <= 10; i++) items.push({ value: i, content: String(i) });
  const row = choiceRow(items, current, Boolean(field.required), lid, (v) => { current = v; touched = true; }, " nps-btn");
  // The scale is read as one line: eleven equal cells rather than a wrap
  // that leaves "10" alone on a row of its own in a half-width field.
  row.group.classList.add("nps-row");
  return { el: h("div", { class: "editor" }, row.group), control: row.group, focus: row.focus, value: () => (touched ? current : value), changed: () => touched && !sameValue(value, current) };
}

function sliderEditor(field, value, lid) {
  const lo = field.min !== undefined && Number.isFinite(Number(field.min)) ? Number(field.min) : 0;
  const hi = field.max !== undefined && Number.isFinite(Number(field.max)) ? Number(field.max) : 100;
  const step = field.step !== undefined && Number(field.step) > 0 ? Number(field.step) : 1;
  const has = isNumberValue(value);
  const out = h("output", { class: "slider-out" }, has ? String(value) : "—");
  const ctl = labelled(h("input", { class: "slider", type: "range", min: lo, max: hi, step, value: has ? Number(value) : lo }), lid);
  let touched = false;
  ctl.addEventListener("input", () => { touched = true; out.textContent = ctl.value; });
  const wrap = h("div", { class: "editor slider-row" }, h("span", { class: "value-faint" }, String(lo)), ctl, h("span", { class: "value-faint" }, String(hi)), out);
  return base(wrap, ctl, value, () => (touched ? Number(ctl.value) : value));
}

function matrixEditor(field, value, lid) {
  const rows = matrixRows(field);
  const cols = optionsOf(field);
  const initial = value && typeof value === "object" && !Array.isArray(value) ? value : {};
  const picks = { ...initial };
  let touched = false;
  const gname = uniqueId("mx");
  const table = h("table", { class: "matrix" },
    h("thead", null, h("tr", null, h("th", { scope: "col" }, h("span", { class: "sr-only" }, "Question")), cols.map((c) => h("th", { scope: "col" }, c.label || c.value)))),
    h("tbody", null, rows.map((r, ri) => {
      const rowId = uniqueId("mxr");
      return h("tr", { role: "radiogroup", "aria-labelledby": rowId },
        h("th", { scope: "row", id: rowId }, r),
        cols.map((c) => h("td", null, h("input", {
          type: "radio", name: `${gname}-${ri}`, value: c.value, checked: picks[r] === c.value,
          "aria-label": `${r}: ${c.label || c.value}`,
          onchange: () => { picks[r] = c.value; touched = true; },
        }))));
    })));
  const group = labelled(h("div", { class: "matrix-wrap", role: "group" }, table), lid);
  const read = () => {
    if (!touched) return value;
    const o = {};
    for (const [k, v] of Object.entries(picks)) if (!isEmptyValue(v)) o[k] = v;
    return Object.keys(o).length ? o : null;
  };
  return {
    el: h("div", { class: "editor" }, group,
      h("button", { class: "link-btn", type: "button", onclick: () => { for (const k of Object.keys(picks)) delete picks[k]; touched = true; for (const i of table.querySelectorAll("input")) i.checked = false; } }, "Clear answers")),
    control: group, value: read, changed: () => touched && !sameValue(value, read()), focus: () => table.querySelector("input")?.focus(),
  };
}

function rankingEditor(field, value, lid) {
  const opts = optionsOf(field);
  const stored = Array.isArray(value) ? value.map(String) : [];
  const order = [...stored.filter((v) => opts.some((o) => o.value === v) || v), ...opts.map((o) => o.value).filter((v) => !stored.includes(v))];
  let touched = false;
  const list = labelled(h("ol", { class: "ranking" }), lid);
  let dragFrom = -1;
  const move = (i, j, focusIdx) => {
    if (j < 0 || j >= order.length || i === j) return;
    const [x] = order.splice(i, 1);
    order.splice(j, 0, x);
    touched = true;
    draw();
    const btn = list.children[focusIdx ?? j]?.querySelector(`.rank-${j > i ? "down" : "up"}`) || list.children[j]?.querySelector("button");
    if (btn && !btn.disabled) btn.focus();
    else list.children[j]?.querySelector("button:not(:disabled)")?.focus();
  };
  function draw() {
    list.replaceChildren(...order.map((v, i) => {
      const label = optionLabel(field, v);
      const li = h("li", { class: "rank-item", draggable: "true" },
        h("span", { class: "rank-grip", "aria-hidden": "true" }, icon("grip", 14)),
        h("span", { class: "rank-num" }, `${i + 1}.`),
        h("span", { class: "rank-label" }, label),
        h("button", { class: "icon-btn rank-up", type: "button", "aria-label": `Move ${label} up`, disabled: i === 0, onclick: () => move(i, i - 1) }, icon("up", 15)),
        h("button", { class: "icon-btn rank-down", type: "button", "aria-label": `Move ${label} down`, disabled: i === order.length - 1, onclick: () => move(i, i + 1) }, icon("down", 15)));
      li.addEventListener("dragstart", (e) => { dragFrom = i; e.dataTransfer.effectAllowed = "move"; e.dataTransfer.setData("text/plain", String(i)); });
      li.addEventListener("dragover", (e) => { e.preventDefault(); });
      li.addEventListener("drop", (e) => { e.preventDefault(); if (dragFrom >= 0) move(dragFrom, i); dragFrom = -1; });
      return li;
    }));
  }
  draw();
  const read = () => (touched ? order.slice() : value);
  return { el: h("div", { class: "editor" }, list), control: list, value: read, changed: () => touched && !sameValue(value, read()), focus: () => list.querySelector("button:not(:disabled)")?.focus() };
}

function hiddenEditor(field, value) {
  const text = isEmptyValue(value) ? "(empty)" : typeof value === "object" ? JSON.stringify(value) : String(value);
  const el = h("div", { class: "editor value-note hidden-note" }, icon("eyeOff", 14), h("span", null, "Hidden field — ", text));
  return { el, control: null, value: () => value, changed: () => false, focus: () => {} };
}

function noteEditor(text, value) {
  return { el: h("div", { class: "editor value-note" }, text), control: null, value: () => value, changed: () => false, focus: () => {} };
}

// The editor of a field's value. ctx carries the app, the labels, the
// current user and the people directory; lid names the field's label
// element, which becomes each control's accessible name.
export function editorFor(field, value, ctx = {}, lid = "") {
  switch (field.type) {
    case "textarea": case "email": case "phone": case "url": case "address": case "text":
      return textEditor(field, value, lid);
    case "richtext": return richTextEditor(field, value, lid);
    case "number": case "currency": return numberEditor(field, value, lid);
    case "date": case "datetime": return dateEditor(field, value, lid);
    case "checkbox": return checkboxEditor(field, value, lid);
    case "select": return selectEditor(field, value, lid);
    case "multiselect": return multiselectEditor(field, value, lid);
    case "rating": return ratingEditor(field, value, lid);
    case "nps": return npsEditor(field, value, lid);
    case "slider": return sliderEditor(field, value, lid);
    case "matrix": return matrixEditor(field, value, lid);
    case "ranking": return rankingEditor(field, value, lid);
    case "signature": return signaturePad(field, value, lid);
    case "hidden": return hiddenEditor(field, value);
    case "person": return personPicker(field, value, ctx, lid);
    case "people": return peoplePicker(field, value, ctx, lid);
    case "group": return groupPicker(field, value, ctx, lid);
    case "reference": return referencePicker(field, value, ctx, lid);
    case "computed": {
      const ed = noteEditor("", value);
      ed.el.replaceChildren(displayValue(field, value, ctx));
      return ed;
    }
    case "attachment": return noteEditor("Attachments are managed below the form.", value);
    default: return textEditor({ ...field, type: "text" }, value, lid);
  }
}

// Whether a text fits a mask: "#" a digit, "?" a letter, any other character
// itself, case-insensitive.
export function matchesFormat(mask, text) {
  const m = [...String(mask)];
  const t = [...String(text)];
  if (m.length !== t.length) return false;
  return m.every((c, i) => {
    if (c === "#") return /^[0-9]$/.test(t[i]);
    if (c === "?") return /^\p{L}$/u.test(t[i]);
    return c.toLowerCase() === t[i].toLowerCase();
  });
}
