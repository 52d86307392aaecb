// The page's one editor of filter conditions (rows of a field, an operator
// and a value over one flat group matching all or any of them) and the
// sentence that reads a filter back. The operator tables and the rules on
// values live in filterlens; this module holds the controls and the words.
import * as api from "../api.js";
import * as state from "../state.js";
import {
  clear, fmtCurrency, fmtDate, fmtDateTime, fmtNumber, h, icon, isNumberValue, labelize, midSentence, uniqueId,
} from "../ui.js";
import { editorFor, groupChoices, loadedGroupChoices } from "./fields.js";
import {
  OPS_BY_KIND, OPS_NO_VALUE, WITHIN_TOKENS, buildFilterTree, canHoldValue, fieldKind, isGroupIdentity,
  isRecordId, isWindowName, isWindowOp, opLabel, opsForField, optionValues, parseFilterTree, valueInputType,
} from "./filterlens.js";

export { isRecordId } from "./filterlens.js";

const TEXT_WAIT_MS = 400;
const INPUT_WAIT_MS = 150;
const PSEUDO = { title: "Title", updatedAt: "Last updated", createdAt: "Created" };
const LINKED = "Linked record";

// ---------------------------------------------------------------- record titles

// Titles of records named by conditions, by UUID, for the life of the page.
const titles = new Map();

export function knownRecordTitle(id) {
  return titles.get(id);
}

export async function loadRecordTitles(app, ids) {
  const missing = [...new Set(ids || [])].filter((id) => isRecordId(id) && !titles.has(id));
  await Promise.all(missing.map(async (id) => {
    try {
      const r = await api.getDoc(app, id);
      titles.set(id, (r && r.doc && r.doc.title) || LINKED);
    } catch {
      titles.set(id, LINKED);
    }
  }));
}

export function recordIdsIn(filter) {
  const out = new Set();
  const walk = (node) => {
    if (!node || typeof node !== "object") return;
    if (Array.isArray(node.children) && (node.kind === "and" || node.kind === "or")) {
      node.children.forEach(walk);
      return;
    }
    const v = node.value;
    for (const x of Array.isArray(v) ? v : [v]) if (isRecordId(x)) out.add(x);
  };
  walk(filter);
  return [...out];
}

// ---------------------------------------------------------------- wording

const offered = (fields) => (fields || []).filter((f) => f && f.name && f.type !== "hidden");
const fieldNamed = (fields, name) => (fields || []).find((f) => f && f.name === name) || null;

export function fieldLabelFor(fields, name) {
  if (Object.hasOwn(PSEUDO, name)) return PSEUDO[name];
  const f = fieldNamed(fields, name);
  return (f && f.label) || labelize(name || "");
}

function optionLabel(field, value) {
  for (const o of (field && field.options) || []) {
    const v = o && typeof o === "object" ? String(o.value ?? "") : String(o ?? "");
    if (v === String(value)) return (o && typeof o === "object" && o.label) || v;
  }
  return null;
}

const isEmptyValue = (v) => v === null || v === undefined || v === "";

function joinOr(parts) {
  if (parts.length <= 1) return parts[0] || "";
  return `${parts.slice(0, -1).join(", ")} or ${parts[parts.length - 1]}`;
}

function counted(n, one, many) {
  return n === 1 ? one : `${n} ${many}`;
}

function valuePhrase(field, values) {
  const type = field && field.type;
  const personish = type === "person" || type === "people" || type === "group";
  const groups = loadedGroupChoices() || [];
  const words = [];
  let people = 0;
  let groupCount = 0;
  let records = 0;
  for (const v of values) {
    if (isEmptyValue(v)) continue;
    if (v === "@me") words.push("me");
    else if (typeof v === "boolean") words.push(v ? "checked" : "unchecked");
    else if (personish) {
      const g = isGroupIdentity(v) ? groups.find((c) => c.value === v) : null;
      if (g) words.push(g.label);
      else if (isGroupIdentity(v)) groupCount += 1;
      else people += 1;
    } else if (isRecordId(v)) {
      const t = titles.get(v);
      if (t && t !== LINKED) words.push(t);
      else records += 1;
    } else if (optionLabel(field, v) !== null) words.push(optionLabel(field, v));
    else if (fieldKind(type) === "numeric" && isNumberValue(v)) {
      if (type === "currency") words.push(fmtCurrency(v, field.currency));
      else words.push(`${fmtNumber(v)}${field.unit === "%" ? "%" : field.unit ? ` ${field.unit}` : ""}`);
    } else if (type === "date" && fmtDate(v)) words.push(fmtDate(v));
    else if (type === "datetime" && fmtDateTime(v)) words.push(fmtDateTime(v));
    else words.push(`“${v}”`);
  }
  if (people) words.push(counted(people, "a specific person", "specific people"));
  if (groupCount) words.push(counted(groupCount, "a specific group", "specific groups"));
  if (records) words.push(counted(records, "a specific record", "specific records"));
  return { text: joinOr(words), count: words.length };
}

function windowWords(name) {
  const hit = WITHIN_TOKENS.find(([k]) => k === name);
  const label = hit[1].toLowerCase();
  return /^(last|next) \d/.test(label) ? `in the ${label}` : label;
}

function conditionPhrase(c, fields) {
  const name = c.field || "";
  const field = fieldNamed(fields, name);
  const subject = field || Object.hasOwn(PSEUDO, name)
    ? midSentence(fieldLabelFor(fields, name))
    : "a field that’s no longer on this form";
  const op = c.op;
  if (!op) return subject;
  const type = field && field.type;
  if (OPS_NO_VALUE.has(op)) return `${subject} ${opLabel(op, type)}`;
  if (isWindowOp(op)) {
    if (!isWindowName(c.value)) {
      return `${subject} ${op === "anniversary" ? "falls within a date range, any year" : "is within a date range"}`;
    }
    const verb = op === "anniversary" ? "falls" : op === "not_within" ? "is not" : "is";
    return `${subject} ${verb} ${windowWords(c.value)}`;
  }
  const values = Array.isArray(c.value) ? c.value : [c.value];
  const v = valuePhrase(field, values);
  let words;
  if (op === "in") {
    if (type === "multiselect") words = v.count > 1 ? "includes any of" : "includes";
    else words = v.count > 1 ? "is any of" : "is";
  } else if (fieldKind(type) !== "date" && ["gt", "gte", "lt", "lte"].includes(op)) {
    words = { gt: "is more than", gte: "is at least", lt: "is less than", lte: "is at most" }[op];
  } else {
    words = opLabel(op, type);
  }
  return v.text ? `${subject} ${words} ${v.text}` : `${subject} ${words}`;
}

function phrase(node, fields, top) {
  if (!node || typeof node !== "object") return "";
  if (node.kind === "and" || node.kind === "or") {
    const parts = (Array.isArray(node.children) ? node.children : []).map((c) => phrase(c, fields, false)).filter(Boolean);
    if (parts.length < 2) return parts[0] || "";
    const joined = parts.join(node.kind === "and" ? " and " : " or ");
    return top ? joined : `(${joined})`;
  }
  if (node.kind === undefined || node.kind === null || node.kind === "" || node.kind === "condition") {
    return conditionPhrase(node, fields);
  }
  return "";
}

// A phrase for the middle of a sentence ("Counts deals where …"), or "".
export function describeFilter(filter, fields) {
  if (!filter) return "";
  return phrase(filter, fields, true);
}

// ---------------------------------------------------------------- value cells

function clearedValue(op) {
  return op === "in" ? [] : "";
}

// The row's field changed: keep what the new field can hold, and make the
// operator and value fit it.
function changeField(cond, name, fields) {
  const wasWindow = isWindowOp(cond.op);
  cond.field = name;
  const f = fieldNamed(fields, name);
  if (!f) {
    cond.op = "";
    cond.value = "";
    return;
  }
  if (!canHoldValue(f, cond.value)) cond.value = clearedValue(cond.op);
  if (f.type === "reference") cond.value = clearedValue(cond.op);
  const ops = OPS_BY_KIND[fieldKind(f.type)];
  if (!ops.includes(cond.op)) cond.op = ops[0] || "eq";
  if (wasWindow && !isWindowOp(cond.op)) cond.value = clearedValue(cond.op);
  if (cond.op === "in" && !Array.isArray(cond.value)) cond.value = isEmptyValue(cond.value) ? [] : [cond.value];
  if (cond.op !== "in" && Array.isArray(cond.value)) cond.value = cond.value.length ? cond.value[0] : "";
  if (isWindowOp(cond.op) && !isWindowName(cond.value)) cond.value = "last_7_days";
}

function changeOp(cond, op) {
  const prev = cond.op;
  cond.op = op;
  if (op === "in" && !Array.isArray(cond.value)) cond.value = isEmptyValue(cond.value) ? [] : [cond.value];
  else if (prev === "in" && op !== "in" && Array.isArray(cond.value)) cond.value = cond.value.length ? cond.value[0] : "";
  if (isWindowOp(op)) {
    if (!isWindowName(cond.value)) cond.value = "last_7_days";
  } else if (isWindowOp(prev)) {
    cond.value = "";
  }
}

function selectOf(label, choices, current, onPick, fkey) {
  const sel = h("select", { class: "input input-sm", "aria-label": label, dataset: { fkey } },
    choices.map(([value, text]) => h("option", { value }, text)));
  const i = choices.findIndex(([value]) => value === current);
  sel.selectedIndex = i >= 0 ? i : 0;
  sel.addEventListener("change", () => onPick(choices[sel.selectedIndex][2] ?? choices[sel.selectedIndex][0]));
  return sel;
}

// Ticks over the choices; the list is rebuilt in the choices' own order.
function checklist(cond, choices, onEdit, fkey, label) {
  const held = new Set((Array.isArray(cond.value) ? cond.value : []).map(String));
  const boxes = choices.map(({ value }, i) => {
    const box = h("input", {
      type: "checkbox", checked: held.has(String(value)), dataset: { fkey: `${fkey}${i}` },
      onchange: () => {
        cond.value = choices.filter((_, k) => boxes[k].checked).map((c) => c.value);
        onEdit();
      },
    });
    return box;
  });
  return h("div", { class: "fb-checks", role: "group", "aria-label": label },
    choices.map((c, i) => h("label", { class: "fb-check" }, boxes[i], h("span", null, c.label))));
}

function typedInput(cond, field, onEdit, fkey) {
  const type = valueInputType(field && field.type);
  let shown = Array.isArray(cond.value) || isEmptyValue(cond.value) ? "" : String(cond.value);
  if (type === "datetime-local") shown = shown.slice(0, 16);
  const input = h("input", { class: "input input-sm", type, placeholder: "Value", "aria-label": "Value", value: shown, dataset: { fkey } });
  let timer = 0;
  const commit = () => {
    clearTimeout(timer);
    let v = input.value;
    // A date-time without seconds does not read as a date in a filter.
    if (type === "datetime-local" && /T\d\d:\d\d$/.test(v)) v += ":00";
    if (cond.value === v) return;
    cond.value = v;
    onEdit();
  };
  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(commit, type === "text" ? TEXT_WAIT_MS : INPUT_WAIT_MS);
  });
  input.addEventListener("change", commit);
  input.addEventListener("blur", commit);
  return input;
}

function listText(cond, onEdit, fkey) {
  const input = h("input", {
    class: "input input-sm", type: "text", placeholder: "a, b, c", "aria-label": "Values",
    value: (Array.isArray(cond.value) ? cond.value : []).join(", "), dataset: { fkey },
  });
  let timer = 0;
  const commit = () => {
    clearTimeout(timer);
    const next = input.value.split(",").map((s) => s.trim()).filter(Boolean);
    if (JSON.stringify(next) === JSON.stringify(cond.value)) return;
    cond.value = next;
    onEdit();
  };
  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(commit, TEXT_WAIT_MS);
  });
  input.addEventListener("change", commit);
  input.addEventListener("blur", commit);
  return input;
}

function optionChoices(field) {
  return ((field && field.options) || []).map((o) => {
    const value = o && typeof o === "object" ? String(o.value ?? "") : String(o ?? "");
    return { value, label: (o && typeof o === "object" && o.label) || value };
  });
}

// A select of one value among choices, keeping a held value that is no
// longer a choice visible under its own name.
function choiceSelect(cond, choices, onEdit, fkey, missingLabel) {
  const list = [["", "Value…", ""]];
  const held = cond.value;
  if (!isEmptyValue(held) && !Array.isArray(held) && !choices.some((c) => c.value === String(held))) {
    list.push([`held:${held}`, missingLabel(held), held]);
  }
  for (const c of choices) list.push([`v:${c.value}`, c.label, c.value]);
  const current = isEmptyValue(held) || Array.isArray(held) ? "" : (choices.some((c) => c.value === String(held)) ? `v:${held}` : `held:${held}`);
  return selectOf("Value", list, current, (v) => {
    cond.value = v;
    onEdit();
  }, fkey);
}

function recordPicker(cond, field, onEdit, ctx, fkey) {
  const cell = h("div", { class: "fb-picker" });
  const many = cond.op === "in";
  const held = () => (Array.isArray(cond.value) ? cond.value : [cond.value]).filter((v) => !isEmptyValue(v));
  const remove = (v) => {
    if (many) cond.value = held().filter((x) => x !== v);
    else cond.value = "";
    onEdit();
    ctx.redraw(`${fkey}search`);
  };
  const chips = h("div", { class: "fb-chips" });
  const drawChips = () => {
    clear(chips);
    for (const v of held()) {
      const isId = isRecordId(v);
      const text = isId ? titles.get(v) || LINKED : `${v} (not a record)`;
      chips.appendChild(h("span", { class: `fb-chip${isId ? "" : " fb-missing"}` },
        icon("link", 13), h("span", { class: "fb-chip-text" }, text),
        h("button", { class: "fb-chip-x", type: "button", "aria-label": `Remove ${text}`, onclick: () => remove(v) }, icon("x", 12))));
    }
  };
  drawChips();
  const ids = held().filter(isRecordId).filter((id) => !titles.has(id));
  if (ids.length && ctx.appUuid) loadRecordTitles(ctx.appUuid, ids).then(() => { if (chips.isConnected) drawChips(); });
  cell.appendChild(chips);
  if (!many && held().length) return cell;
  if (!ctx.appUuid) {
    cell.appendChild(h("p", { class: "fb-note" }, "Records can’t be searched from here."));
    return cell;
  }
  const box = editorFor(field, "", {
    appUuid: ctx.appUuid,
    docTypes: ctx.docTypes,
    label: many ? "Add a record" : "Choose a record",
    onPick: (uuid, title) => {
      titles.set(uuid, title || "Untitled record");
      if (many) {
        if (!held().includes(uuid)) cond.value = [...held(), uuid];
      } else {
        cond.value = uuid;
      }
      onEdit();
      ctx.redraw(`${fkey}search`);
    },
  });
  box.el._input.dataset.fkey = `${fkey}search`;
  cell.appendChild(box.el);
  return cell;
}

function groupPicker(cond, onEdit, ctx, fkey) {
  if (!["in", "eq", "neq"].includes(cond.op)) {
    return h("p", { class: "fb-note" }, "Choose “is”, “is not” or “is any of” to pick a group.");
  }
  const cell = h("div", { class: "fb-picker" });
  const draw = (groups) => {
    const choices = groups.slice();
    const held = (Array.isArray(cond.value) ? cond.value : [cond.value]).filter((v) => !isEmptyValue(v));
    for (const v of held) {
      if (!choices.some((c) => c.value === String(v))) {
        choices.push({ value: String(v), label: isGroupIdentity(v) ? "A group you can’t see" : `${v} (not a group)` });
      }
    }
    clear(cell);
    if (!choices.length) cell.appendChild(h("p", { class: "fb-note" }, "There are no groups to choose from."));
    else if (cond.op === "in") cell.appendChild(checklist(cond, choices, onEdit, fkey, "Groups"));
    else cell.appendChild(choiceSelect(cond, choices, onEdit, fkey, (v) => `${v} (not a group)`));
  };
  const known = loadedGroupChoices();
  if (known) draw(known);
  else {
    cell.appendChild(h("p", { class: "fb-note" }, "Loading groups…"));
    groupChoices().then(draw);
  }
  return cell;
}

// The value editor of a condition, the first that fits its field and
// operator. Editors change the condition in place and then call onEdit.
export function renderValueInput(cond, field, onEdit, ctx = {}) {
  const fkey = ctx.fkey || "value";
  const context = { redraw: ctx.redraw || (() => {}), appUuid: ctx.appUuid, docTypes: ctx.docTypes };
  const type = field && field.type;
  const op = cond.op;
  if (type === "reference") return recordPicker(cond, field, onEdit, context, fkey);
  if (type === "group") return groupPicker(cond, onEdit, context, fkey);
  if (isWindowOp(op)) {
    return selectOf("Time window", WITHIN_TOKENS.map(([k, l]) => [k, l]), cond.value, (v) => {
      cond.value = v;
      onEdit();
    }, fkey);
  }
  const person = type === "person" || type === "people";
  const hasOptions = optionValues(field).length > 0;
  if (op === "in") {
    if (hasOptions) return checklist(cond, optionChoices(field), onEdit, fkey, "Values");
    if (person) return checklist(cond, [{ value: "@me", label: "Me" }], onEdit, fkey, "Values");
    return listText(cond, onEdit, fkey);
  }
  if (op === "eq" || op === "neq") {
    if (hasOptions) return choiceSelect(cond, optionChoices(field), onEdit, fkey, (v) => `${v} (not an option)`);
    if (person) return choiceSelect(cond, [{ value: "@me", label: "Me" }], onEdit, fkey, (v) => `${v} (not an option)`);
    if (type === "checkbox") {
      const current = cond.value === true ? "true" : cond.value === false ? "false" : "";
      return selectOf("Value", [["", "Value…", ""], ["true", "Checked", true], ["false", "Unchecked", false]], current, (v) => {
        cond.value = v;
        onEdit();
      }, fkey);
    }
  }
  return typedInput(cond, field, onEdit, fkey);
}

// ---------------------------------------------------------------- rows and lists

export function renderConditionRow(cond, fields, onEdit, onRemove, redraw, appUuid, keyPrefix = "", docTypes) {
  const list = offered(fields);
  if (cond.field && !cond.op) {
    const f = fieldNamed(fields, cond.field);
    cond.op = (f && OPS_BY_KIND[fieldKind(f.type)][0]) || "eq";
  }
  const fieldChoices = [["", "Field…"], ...list.map((f) => [f.name, fieldLabelFor(fields, f.name)])];
  if (cond.field && !list.some((f) => f.name === cond.field)) fieldChoices.push([cond.field, fieldLabelFor(fields, cond.field)]);
  const fieldSel = selectOf("Field", fieldChoices, cond.field || "", (name) => {
    if (name === cond.field) return;
    changeField(cond, name, fields);
    redraw(`${keyPrefix}field`);
    onEdit();
  }, `${keyPrefix}field`);
  const field = fieldNamed(fields, cond.field);
  const opChoices = cond.field ? opsForField(field ? field.type : "", cond.op) : [["", "…"]];
  const opSel = selectOf("Condition", opChoices, cond.op || "", (op) => {
    if (op === cond.op) return;
    changeOp(cond, op);
    redraw(`${keyPrefix}op`);
    onEdit();
  }, `${keyPrefix}op`);
  if (!cond.field) opSel.disabled = true;
  const takesValue = cond.field && cond.op && !OPS_NO_VALUE.has(cond.op);
  const valueCell = takesValue
    ? renderValueInput(cond, field, onEdit, { appUuid, docTypes, redraw, fkey: `${keyPrefix}value` })
    : null;
  const remove = h("button", {
    class: "icon-btn fb-remove", type: "button", "aria-label": "Remove condition", title: "Remove condition",
    dataset: { fkey: `${keyPrefix}remove` }, onclick: onRemove,
  }, icon("x", 16));
  return h("div", { class: "fb-row" },
    h("div", { class: "fb-cells" }, fieldSel, opSel, valueCell ? h("div", { class: "fb-value" }, valueCell) : null),
    remove);
}

// The combinator, the rows and the add button over a working list
// {combinator, conditions} owned by the caller and changed in place.
export function renderConditionList(working, fields, onEdit, appUuid, startBlank = false, hint = "Only show records that match…", docTypes) {
  if (!Array.isArray(working.conditions)) working.conditions = [];
  if (working.combinator !== "or") working.combinator = "and";
  if (startBlank && !working.conditions.length) working.conditions.push({ field: "", op: "", value: "" });
  const el = h("div", { class: "fb-list" });
  const id = uniqueId("fb");
  let types = docTypes;
  if (!types && appUuid) {
    state.design(appUuid).then((d) => {
      types = (d && d.application && d.application.payload && d.application.payload.documentTypes) || [];
    }).catch(() => {});
  }
  const redraw = (focusKey) => {
    const active = document.activeElement;
    const key = focusKey || (active && el.contains(active) && active.dataset ? active.dataset.fkey : "");
    draw();
    if (key) {
      const target = el.querySelector(`[data-fkey="${CSS.escape(key)}"]`);
      if (target) target.focus();
    }
  };
  function draw() {
    clear(el);
    const rows = working.conditions;
    if (rows.length > 1) {
      el.appendChild(h("div", { class: "fb-combinator" }, h("select", {
        class: "input input-sm", "aria-label": "Match all or any", dataset: { fkey: "combinator" },
        onchange: (e) => {
          working.combinator = e.target.value;
          onEdit();
        },
      }, h("option", { value: "and", selected: working.combinator === "and" }, "Match ALL of these"),
      h("option", { value: "or", selected: working.combinator === "or" }, "Match ANY of these"))));
    }
    rows.forEach((cond, i) => {
      el.appendChild(renderConditionRow(cond, fields, onEdit, () => {
        working.conditions.splice(i, 1);
        const next = Math.min(i, working.conditions.length - 1);
        redraw(next >= 0 ? `${id}-${next}:remove` : "add");
        onEdit();
      }, redraw, appUuid, `${id}-${i}:`, types));
    });
    if (!rows.length) el.appendChild(h("p", { class: "fb-hint" }, hint));
    if (rows.some((c) => { const f = fieldNamed(fields, c.field); return f && f.part; })) {
      el.appendChild(h("p", { class: "fb-note" }, "Street, city, state, ZIP and country come from looking each address up for the map. An address that wasn’t recognised has none of them."));
    }
    el.appendChild(h("button", {
      class: "link-btn fb-add", type: "button", dataset: { fkey: "add" },
      onclick: () => {
        working.conditions.push({ field: "", op: "", value: "" });
        redraw(`${id}-${working.conditions.length - 1}:field`);
        onEdit();
      },
    }, "+ Add condition"));
  }
  draw();
  el._redraw = redraw;
  return el;
}

// The stored filter of a design item as an editor: flat filters as rows,
// anything deeper shown read-only and kept exactly as stored. onChange gets
// the new tree (undefined for none) only when it differs from the last one
// reported; half-built rows never reach it.
export function renderFilterBuilder(fields, stored, onChange, appUuid) {
  const parsed = parseFilterTree(stored);
  const el = h("div", { class: "fb" });
  const working = { combinator: parsed.combinator, conditions: parsed.rows.map((r) => ({ ...r })) };
  let last = JSON.stringify(parsed.advanced ? parsed.tree : buildFilterTree(parsed.combinator, parsed.rows) ?? null);
  const report = () => {
    const tree = buildFilterTree(working.combinator, working.conditions);
    const text = JSON.stringify(tree ?? null);
    if (text === last) return;
    last = text;
    onChange(tree);
  };
  const showList = () => {
    clear(el).appendChild(renderConditionList(working, fields, report, appUuid, false, "No conditions, so every record is included."));
  };
  if (!parsed.advanced) {
    showList();
    return el;
  }
  const sentence = h("p", { class: "fb-sentence" });
  const say = () => {
    const s = describeFilter(parsed.tree, fields);
    sentence.textContent = s ? `Only records where ${s}.` : "Only records that match a filter this editor cannot show.";
  };
  say();
  const ids = recordIdsIn(parsed.tree);
  if (ids.length && appUuid) loadRecordTitles(appUuid, ids).then(say);
  el.append(sentence,
    h("p", { class: "fb-note" }, "This filter has groups inside groups, so it can’t be edited here. Remove it to start again, or ask the assistant to change it."),
    h("button", {
      class: "btn btn-sm", type: "button",
      onclick: () => {
        last = "null";
        onChange(undefined);
        showList();
        const add = el.querySelector(".fb-add");
        if (add) add.focus();
      },
    }, "Remove this filter"));
  return el;
}
