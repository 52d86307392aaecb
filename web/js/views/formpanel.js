// The selected field's properties. There is no Save button: every control
// writes through as one update_field change (typing after a pause), and
// anything about to replace the panel first writes what is pending. A field
// made on this page is "fresh": its name follows its label until another
// field is selected, because renaming a field later would strand the values
// records hold under the old name.
import * as api from "../api.js";
import { h, uniqueId } from "../ui.js";
import {
  CHOICE_TYPES, TYPE_ORDER, defaultWidth, fieldPayload, fieldSlug, heldChoices, optionValues, readableName,
  restoredChoices, typeName, uniqueName,
} from "./formmodel.js";

const SAVE_DELAY = 700;
const CURRENCIES = ["USD", "GBP", "EUR", "CHF", "JPY", "CNY", "INR", "ZAR", "SEK", "NOK", "DKK", "PLN", "BRL", "PHP", "NGN", "KES"];
const WIDTHS = [[12, "100%"], [6, "½"], [4, "⅓"], [3, "¼"]];
const OPS = [["eq", "is"], ["neq", "is not"], ["contains", "contains"], ["gt", ">"], ["gte", "≥"], ["lt", "<"], ["lte", "≤"],
  ["not_empty", "is filled"], ["empty", "is empty"]];
const NO_VALUE = new Set(["not_empty", "empty"]);
const OPTION_WORDS = { select: "Options", multiselect: "Options", ranking: "Items to rank", matrix: "Columns" };
const NO_OPTIONS = {
  select: "Add at least one option — a dropdown with none can never be filled in.",
  multiselect: "Add at least one option — a checklist with none can never be filled in.",
  ranking: "Add at least one item to rank.",
  matrix: "Add at least one column.",
};

function currencyName(code) {
  if (code === "USD") return "Dollar ($)";
  let name;
  let sign;
  try {
    name = new Intl.DisplayNames(["en"], { type: "currency" }).of(code) || "";
    sign = new Intl.NumberFormat("en", { style: "currency", currency: code, currencyDisplay: "narrowSymbol" })
      .formatToParts(0).find((p) => p.type === "currency").value;
  } catch {
    return code;
  }
  if (!name || name === code) return code;
  return `${name.charAt(0).toUpperCase()}${name.slice(1)} (${sign})`;
}

const num = (text) => {
  const t = String(text ?? "").trim();
  if (!t) return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : undefined;
};
const lines = (text) => String(text || "").split("\n").map((s) => s.trim()).filter(Boolean);
const optionLabels = (opts) => (Array.isArray(opts) ? opts : []).map((o) => (o && typeof o === "object" ? String(o.label || o.value) : String(o)));

function singleCondition(c) {
  return c && typeof c === "object" && (c.kind === "condition" || (!c.kind && c.field));
}

// The stored condition as editable rows, or null when it is a shape this
// editor cannot show (it is then written back unchanged).
function conditionRows(cond) {
  if (!cond) return { mode: "and", rows: [] };
  if (singleCondition(cond)) return { mode: "and", rows: [{ field: cond.field, op: cond.op || "eq", value: cond.value ?? "" }] };
  if ((cond.kind === "and" || cond.kind === "or") && Array.isArray(cond.children) && cond.children.every(singleCondition)) {
    return { mode: cond.kind, rows: cond.children.map((c) => ({ field: c.field, op: c.op || "eq", value: c.value ?? "" })) };
  }
  return null;
}

function writeCondition(state) {
  const rows = state.rows.filter((r) => r.field && r.op).map((r) => {
    const c = { kind: "condition", field: r.field, op: r.op };
    if (!NO_VALUE.has(r.op)) c.value = r.value ?? "";
    return c;
  });
  if (!rows.length) return undefined;
  if (rows.length === 1) return rows[0];
  return { kind: state.mode, children: rows };
}

function fieldRow(text, control, help) {
  const id = uniqueId("fp");
  control.id = control.id || id;
  return h("div", { class: "fp-row" },
    h("label", { class: "field-label", for: control.id }, text), control,
    help ? h("div", { class: "field-hint" }, help) : null);
}

function checkRow(text, box) {
  return h("label", { class: "fp-check" }, box, h("span", null, text));
}

export function renderFieldPanel(ed, field, hooks) {
  let target = field;
  let seededPairs = null;
  let savedSnap = "";
  let timer = 0;
  let inflight = null;
  let dropped = false;
  const visibility = field.visibility;
  const v = {};
  let cond = conditionRows(field.condition);
  const advancedCondition = cond === null ? field.condition : undefined;

  const el = h("form", { class: "fp", "aria-label": "Field properties", onsubmit: (e) => e.preventDefault() });
  const stateLine = h("span", { class: "fp-state", role: "status", "aria-live": "polite" }, "Saved");
  const message = h("div", { class: "fp-message", role: "alert" });
  const note = h("div", { class: "fp-note" });

  const label = h("input", { class: "input fp-label-input", type: "text", value: field.label || "", placeholder: readableName(field.name) || "Display label" });
  const help = h("input", { class: "input", type: "text", value: field.help || "", placeholder: "Shown under the field (optional)" });
  const typeSel = h("select", { class: "input" });
  const types = TYPE_ORDER.filter(([t]) => t !== "computed" || field.type === "computed");
  if (!types.some(([t]) => t === field.type)) types.push([field.type, field.type]);
  for (const [t, name] of types) typeSel.appendChild(h("option", { value: t, selected: t === field.type }, name));
  const required = h("input", { type: "checkbox", checked: Boolean(field.required) });
  const typeBox = h("div", { class: "fp-type-settings" });
  const widthBox = h("div", { class: "fp-widths", role: "group", "aria-label": "Width" });
  const condBox = h("div", { class: "fp-cond" });

  function seedValues(f, type) {
    const scale = f.shelvedScale || {};
    v.stars = f.max ?? (scale.type === "rating" ? scale.max : undefined) ?? 5;
    v.currency = f.currency || f.shelvedCurrency || "USD";
    v.pct = type === "number" ? f.unit === "%" : f.shelvedUnit === "%";
    v.decimals = f.decimals === 2;
    v.min = f.min ?? "";
    v.max = f.max ?? "";
    v.format = f.format || "";
    v.smin = f.min ?? (scale.type === "slider" ? scale.min : undefined) ?? 0;
    v.smax = f.max ?? (scale.type === "slider" ? scale.max : undefined) ?? 100;
    v.sstep = f.step ?? (scale.type === "slider" ? scale.step : undefined) ?? 1;
    v.rows = (Array.isArray(f.rows) ? f.rows : Array.isArray(f.shelvedRows) ? f.shelvedRows : []).join("\n");
    if (v.options === undefined) v.options = optionLabels(f.options).join("\n");
    v.def = typeof f.default === "string" ? f.default : f.default ?? "";
    const ref = f.reference || f.shelvedReference || {};
    v.targets = Array.isArray(ref.targetTypes) && ref.targetTypes.length ? [...ref.targetTypes] : ref.targetType ? [ref.targetType] : [];
    v.reverseShown = !(ref.reverse && ref.reverse.hidden);
    v.reverseLabel = (ref.reverse && ref.reverse.label) || "";
    v.computed = f.computed || "";
  }
  seedValues(field, field.type);

  // What the controls say, as compared between saves.
  function snapshot() {
    const type = typeSel.value;
    const typeVals = {
      rating: [v.stars], currency: [v.currency, v.min, v.max], number: [v.pct, v.decimals, v.min, v.max], text: [v.format],
      slider: [v.smin, v.smax, v.sstep], matrix: [v.rows], hidden: [v.def], person: [v.def], date: [v.def], datetime: [v.def],
      reference: [v.targets, v.reverseShown, v.reverseLabel], computed: [v.computed],
    }[type] || [];
    return JSON.stringify([nextName(), label.value.trim(), help.value.trim(), type, required.checked,
      CHOICE_TYPES.has(type) ? lines(v.options) : [], advancedCondition ?? writeCondition(cond) ?? null, typeVals]);
  }

  function nextName() {
    if (ed.freshName !== target.name) return target.name;
    const slug = fieldSlug(label.value);
    if (!slug) return target.name;
    return uniqueName(slug, hooks.fields().filter((f) => f.name !== target.name).map((f) => f.name)).name;
  }

  function setState(text) { stateLine.textContent = text; }

  function buildEdit(name, width) {
    const type = typeSel.value;
    const edit = { name, label: label.value.trim(), help: help.value.trim(), type, required: required.checked };
    if (CHOICE_TYPES.has(type)) {
      const stored = Array.isArray(target.options) && target.options.length ? target.options : seededPairs || [];
      edit.options = optionValues(stored, lines(v.options));
    }
    edit.condition = advancedCondition ?? writeCondition(cond);
    if (visibility !== undefined) edit.visibility = visibility;
    if (type === "rating") {
      const n = Math.round(Number(v.stars));
      edit.max = !n ? 5 : Math.min(10, Math.max(2, n));
    }
    if (type === "number" || type === "currency") { edit.min = num(v.min); edit.max = num(v.max); }
    if (type === "currency") edit.currency = v.currency;
    if (type === "number") { edit.unit = v.pct ? "%" : ""; edit.decimals = v.decimals; }
    if (type === "text") edit.format = v.format.trim();
    if (type === "slider") { edit.min = num(v.smin); edit.max = num(v.smax); edit.step = num(v.sstep); }
    if (type === "matrix") edit.rows = lines(v.rows);
    if (type === "hidden") edit.default = String(v.def || "").trim();
    if (type === "person") edit.default = v.def === "@me" ? "@me" : "";
    if (type === "date" || type === "datetime") edit.default = v.def === "@today" || v.def === "@now" ? (type === "date" ? "@today" : "@now") : "";
    if (type === "reference") {
      const order = ed.documentTypes.map((t) => t.name).filter((n) => v.targets.includes(n));
      const ref = { targetType: order[0] };
      if (order.length >= 2) ref.targetTypes = order;
      if (!v.reverseShown) ref.reverse = { hidden: true };
      else if (v.reverseLabel.trim()) ref.reverse = { label: v.reverseLabel.trim() };
      edit.reference = ref;
    }
    if (type === "computed") edit.computed = v.computed.trim();
    if (width) edit.width = width;
    return edit;
  }

  async function commitField(width) {
    clearTimeout(timer);
    if (dropped) return;
    const snap = snapshot();
    if (!width && snap === savedSnap) return;
    const type = typeSel.value;
    message.textContent = "";
    note.textContent = "";
    if (type === "reference" && !v.targets.length) {
      message.textContent = "Choose a collection this links to.";
      setState("Not saved");
      return;
    }
    if (type === "computed" && !v.computed.trim()) {
      message.textContent = "Enter a formula for this computed field.";
      setState("Not saved");
      return;
    }
    if (CHOICE_TYPES.has(type) && !lines(v.options).length) note.textContent = NO_OPTIONS[type];
    else if (type === "matrix" && !lines(v.rows).length) note.textContent = "Add at least one row.";
    const oldName = target.name;
    const name = nextName();
    const payload = fieldPayload(buildEdit(name, width), target);
    setState("Saving…");
    hooks.onRename(name);
    try {
      await hooks.apply(`update field ${oldName} on ${ed.type}`,
        [{ op: "update_field", params: { documentType: ed.type, name: oldName, field: payload } }], { canvasOnly: true });
      const stored = hooks.fields().find((f) => f.name === name);
      if (stored) target = stored;
      seededPairs = null;
      savedSnap = snap;
      message.textContent = "";
      setState("Saved");
      if (width) paintWidths();
    } catch (err) {
      hooks.onRenameBack(oldName);
      message.textContent = err.message;
      setState("Not saved");
    }
  }

  function save(width) {
    const run = () => commitField(width);
    inflight = (inflight || Promise.resolve()).then(run, run);
    return inflight;
  }
  function later() {
    clearTimeout(timer);
    timer = setTimeout(() => save(), SAVE_DELAY);
  }

  for (const box of [label, help]) {
    box.addEventListener("input", later);
    box.addEventListener("blur", () => save());
  }
  required.addEventListener("change", () => save());

  typeSel.addEventListener("change", async () => {
    const type = typeSel.value;
    const storedHas = Array.isArray(target.options) && target.options.length;
    if (CHOICE_TYPES.has(type) && !CHOICE_TYPES.has(target.type) && !storedHas
      && (Array.isArray(target.shelvedOptions) || !lines(v.options).length)) {
      let held = [];
      if (type !== "matrix") {
        try {
          const answer = await api.docsOfType(ed.app, ed.type, { q: "", limit: 1000, full: true });
          held = heldChoices((answer && (answer.docs || answer.items || answer)) || [], target.name);
        } catch {
          held = [];
        }
      }
      const proposal = restoredChoices(target.shelvedOptions, held);
      if (proposal.length) {
        seededPairs = proposal;
        v.options = proposal.map((o) => String(o.label)).join("\n");
      }
    }
    paintType();
    save();
  });

  function textBox(key, attrs = {}) {
    const box = h("input", { class: "input", type: "text", value: String(v[key] ?? ""), ...attrs });
    box.addEventListener("input", () => { v[key] = box.value; later(); });
    box.addEventListener("blur", () => save());
    return box;
  }
  function numberBox(key, text) {
    return textBox(key, { inputmode: "decimal", "aria-label": text });
  }
  function tick(key, isOn, set) {
    const box = h("input", { type: "checkbox", checked: isOn });
    box.addEventListener("change", () => { set(box.checked); save(); });
    return box;
  }
  function listBox(key, min, placeholder) {
    const count = lines(v[key]).length + 1;
    const box = h("textarea", { class: "input fp-lines", rows: String(Math.min(20, Math.max(min, count))), placeholder });
    box.value = v[key];
    box.addEventListener("input", () => {
      v[key] = box.value;
      box.rows = Math.min(20, Math.max(min, box.value.split("\n").length + 1));
      later();
    });
    box.addEventListener("blur", () => save());
    return box;
  }

  function paintType() {
    typeBox.replaceChildren();
    const type = typeSel.value;
    const add = (...nodes) => typeBox.append(...nodes.filter(Boolean));
    if (type === "rating") add(fieldRow("Number of stars", numberBox("stars", "Number of stars")));
    if (type === "currency") {
      const sel = h("select", { class: "input" });
      const codes = CURRENCIES.includes(v.currency) ? CURRENCIES : [...CURRENCIES, v.currency];
      for (const c of codes) sel.appendChild(h("option", { value: c, selected: c === v.currency }, currencyName(c)));
      sel.addEventListener("change", () => { v.currency = sel.value; save(); });
      add(fieldRow("Currency", sel));
    }
    if (type === "number") {
      add(checkRow("Show as a percentage (%)", tick("pct", v.pct, (on) => { v.pct = on; })));
      add(checkRow("Always show two decimals (12.50)", tick("decimals", v.decimals, (on) => { v.decimals = on; })));
    }
    if (type === "number" || type === "currency") {
      add(h("fieldset", { class: "fp-range" }, h("legend", { class: "field-label" }, "Allowed range (optional)"),
        h("label", null, h("span", { class: "field-hint" }, "Smallest"), numberBox("min", "Smallest")),
        h("label", null, h("span", { class: "field-hint" }, "Largest"), numberBox("max", "Largest"))));
    }
    if (type === "text") {
      add(fieldRow("Must look like (optional)", textBox("format", { placeholder: "INV-####" }),
        "# is a number, ? is a letter. Anything else must match as typed."));
    }
    if (type === "slider") {
      add(h("fieldset", { class: "fp-range" }, h("legend", { class: "field-label" }, "Scale — min / max / step"),
        numberBox("smin", "Scale minimum"), numberBox("smax", "Scale maximum"), numberBox("sstep", "Scale step")));
    }
    if (type === "matrix") add(fieldRow("Rows", listBox("rows", 3, "One row label per line")));
    if (CHOICE_TYPES.has(type)) add(fieldRow(OPTION_WORDS[type], listBox("options", 4, "One option per line")), optionSwatches());
    if (type === "hidden") add(fieldRow("Default value", textBox("def", { placeholder: "Value written to every document" })));
    if (type === "person") add(checkRow("Start with the person who adds it", tick("def", v.def === "@me", (on) => { v.def = on ? "@me" : ""; })));
    if (type === "date" || type === "datetime") {
      const on = v.def === "@today" || v.def === "@now";
      add(checkRow(type === "date" ? "Start with today's date" : "Start with the current date and time",
        tick("def", on, (t) => { v.def = t ? "@today" : ""; })));
    }
    if (type === "reference") add(...referenceControls());
    if (type === "computed") {
      add(fieldRow("Formula", textBox("computed", { placeholder: "e.g. quantity * unit_price" }), "Display-only. Reference other fields by name."));
    }
  }

  // The stored options' colours beside their labels; an option keeps its
  // colour while its label is corrected, because it keeps its value.
  function optionSwatches() {
    const opts = Array.isArray(target.options) ? target.options.filter((o) => o && typeof o === "object" && o.color) : [];
    if (!opts.length) return null;
    return h("ul", { class: "fp-swatches", "aria-label": "Option colours" }, opts.map((o) => h("li", null,
      h("span", { class: "fp-swatch", style: { background: /^#[0-9a-f]{3,8}$/i.test(o.color) ? o.color : "transparent" } }),
      h("span", null, String(o.label || o.value)))));
  }

  function referenceControls() {
    const out = [];
    if (!ed.documentTypes.length) {
      out.push(h("p", { class: "field-hint" }, "Add another collection first, then link a field to it."));
      return out;
    }
    const group = h("fieldset", { class: "fp-targets" }, h("legend", { class: "field-label" }, "Links to"));
    const box = h("div", { class: "fp-target-list" });
    const filter = ed.documentTypes.length > 5
      ? h("input", { class: "input", type: "search", placeholder: "Search collections…", "aria-label": "Search collections…" }) : null;
    const draw = () => {
      box.replaceChildren();
      const q = filter ? filter.value.trim().toLowerCase() : "";
      for (const t of ed.documentTypes) {
        const text = t.label || readableName(t.name);
        if (q && !text.toLowerCase().includes(q) && !v.targets.includes(t.name)) continue;
        const c = h("input", { type: "checkbox", checked: v.targets.includes(t.name) });
        c.addEventListener("change", () => {
          v.targets = c.checked ? [...v.targets, t.name] : v.targets.filter((n) => n !== t.name);
          later();
        });
        box.appendChild(checkRow(text, c));
      }
    };
    if (filter) filter.addEventListener("input", draw);
    draw();
    group.append(...[filter, box, h("div", { class: "field-hint" }, "Pick one or several. A record chosen for this field can be any of them.")].filter(Boolean));
    out.push(group);
    out.push(checkRow("Show on the linked record’s page", tick("reverseShown", v.reverseShown, (on) => { v.reverseShown = on; })));
    out.push(fieldRow("Called", textBox("reverseLabel", { placeholder: "Named after the collection" })));
    return out;
  }

  function paintWidths() {
    widthBox.replaceChildren();
    const lit = defaultWidth(target);
    for (const [w, text] of WIDTHS) {
      widthBox.appendChild(h("button", {
        class: "btn btn-sm fp-width", type: "button", "aria-pressed": w === lit ? "true" : "false",
        "aria-label": `Width ${text}`,
        onclick: () => {
          if (w === defaultWidth(target)) return;
          for (const b of widthBox.children) b.setAttribute("aria-pressed", b === widthBox.children[WIDTHS.findIndex(([x]) => x === w)] ? "true" : "false");
          save(w);
        },
      }, text));
    }
  }

  function paintCondition() {
    condBox.replaceChildren(h("div", { class: "field-label" }, "Show this field only when…"));
    if (advancedCondition !== undefined) {
      condBox.appendChild(h("p", { class: "field-hint" }, "Advanced condition set by the assistant — preserved on save."));
      return;
    }
    const others = hooks.fields().filter((f) => f.name !== target.name);
    if (!others.length) {
      condBox.appendChild(h("p", { class: "field-hint" }, "Add another field first to condition on it."));
      return;
    }
    if (cond.rows.length >= 2) {
      const mode = h("select", { class: "input input-sm", "aria-label": "Match" },
        h("option", { value: "and", selected: cond.mode === "and" }, "All of"), h("option", { value: "or", selected: cond.mode === "or" }, "Any of"));
      mode.addEventListener("change", () => { cond.mode = mode.value; later(); });
      condBox.appendChild(h("div", { class: "fp-cond-mode" }, mode, h("span", null, "these match:")));
    }
    cond.rows.forEach((row, i) => {
      const fieldSel = h("select", { class: "input input-sm", "aria-label": `Condition ${i + 1} field` },
        h("option", { value: "" }, "Field…"),
        others.map((f) => h("option", { value: f.name, selected: f.name === row.field }, f.label || readableName(f.name))));
      const opSel = h("select", { class: "input input-sm", "aria-label": `Condition ${i + 1} operator` },
        OPS.map(([o, t]) => h("option", { value: o, selected: o === row.op }, t)));
      const chosen = others.find((f) => f.name === row.field);
      let valueEl = null;
      if (!NO_VALUE.has(row.op)) {
        const opts = chosen && Array.isArray(chosen.options) ? chosen.options : [];
        if (opts.length) {
          valueEl = h("select", { class: "input input-sm", "aria-label": `Condition ${i + 1} value` }, h("option", { value: "" }, "Value…"),
            opts.map((o) => {
              const val = typeof o === "object" ? String(o.value) : String(o);
              return h("option", { value: val, selected: val === String(row.value) }, typeof o === "object" ? String(o.label || o.value) : val);
            }));
          valueEl.addEventListener("change", () => { row.value = valueEl.value; later(); });
        } else {
          valueEl = h("input", { class: "input input-sm", type: "text", value: String(row.value ?? ""), "aria-label": `Condition ${i + 1} value` });
          valueEl.addEventListener("input", () => { row.value = valueEl.value; later(); });
        }
      }
      fieldSel.addEventListener("change", () => { row.field = fieldSel.value; row.value = ""; paintCondition(); later(); });
      opSel.addEventListener("change", () => { row.op = opSel.value; paintCondition(); later(); });
      const del = h("button", { class: "icon-btn", type: "button", "aria-label": `Remove condition ${i + 1}`,
        onclick: () => { cond.rows.splice(i, 1); paintCondition(); later(); } }, "✕");
      condBox.appendChild(h("div", { class: "fp-cond-row" }, fieldSel, opSel, valueEl, del));
    });
    condBox.appendChild(h("button", { class: "btn btn-sm", type: "button",
      onclick: () => { cond.rows.push({ field: "", op: "eq", value: "" }); paintCondition(); } }, "+ Add condition"));
  }

  function visibilityWarning() {
    const roles = Array.isArray(visibility) ? visibility : [];
    if (!roles.length) return null;
    const names = roles.map((r) => {
      const role = ed.roles.find((x) => x && x.name === r);
      return (role && role.label) || readableName(r);
    }).join(", ");
    return h("div", { class: "fp-warn" }, h("div", { class: "field-label" }, "Who can see this field"),
      h("p", null, `This field is set to show only to ${names} — but it does not. Field-level restrictions are not enforced anywhere, so everyone who can see the record can see this field. Use per-record readers and authors on the Access tab, which are enforced on every device, and keep anything genuinely sensitive in its own collection.`),
      h("button", { class: "btn btn-sm", type: "button", onclick: async () => {
        const payload = fieldPayload({ ...buildEdit(nextName()), visibility: [] }, target);
        await hooks.apply(`update field ${target.name} on ${ed.type}`,
          [{ op: "update_field", params: { documentType: ed.type, name: target.name, field: payload } }]).catch((err) => {
          message.textContent = err.message;
        });
      } }, "Remove this restriction"));
  }

  el.append(...[
    fieldRow("Label", label, "What people see above the field on the form."),
    fieldRow("Help text", help),
    fieldRow("Type", typeSel),
    checkRow("Required", required),
    typeBox,
    h("div", { class: "fp-row" }, h("div", { class: "field-label" }, "Width"), widthBox),
    condBox,
    visibilityWarning(),
    h("div", { class: "fp-foot" }, stateLine, message, note,
      h("button", { class: "btn btn-sm fp-remove", type: "button", onclick: async () => {
        clearTimeout(timer);
        hooks.remove(target.name);
      } }, "Remove field"))].filter(Boolean));
  condBox.addEventListener("input", later);
  condBox.addEventListener("change", later);
  paintType();
  paintWidths();
  paintCondition();
  savedSnap = snapshot();

  return {
    el,
    async flush() {
      clearTimeout(timer);
      if (inflight) await inflight;
      await save();
    },
    update(f) {
      target = f;
      paintWidths();
    },
    drop() {
      dropped = true;
      clearTimeout(timer);
    },
  };
}

// The order of the record page's tabs for this type, moved by the handle or
// the arrows; a failed save puts the previous order back.
export function renderTabOrder(ed, applyOrToast) {
  let order = ed.relatedTabs.map((t) => t);
  const box = h("section", { class: "fp-tabs" },
    h("h3", { class: "fp-tabs-title" }, "Record page tabs"),
    h("p", { class: "field-hint" }, "The order these appear on a record. Drag the handle, or use the arrows."));
  const list = h("ul", { class: "ve-cols" });
  box.appendChild(list);
  const labelOf = (t) => t.label || t.key;
  async function moveTo(from, to, focus) {
    const before = order;
    const next = [...order];
    const [t] = next.splice(from, 1);
    next.splice(to, 0, t);
    order = next;
    draw(focus ? { index: to, which: focus } : null);
    // The list already shows the new order: the save leaves it, and the
    // button the keyboard is on, in place.
    const ok = await applyOrToast("reorder record page tabs",
      [{ op: "set_related_order", params: { documentType: ed.type, order: order.map((x) => x.key) } }], { railKept: true },
      "Could not save the tab order");
    if (!ok) {
      order = before;
      draw(focus && list.contains(document.activeElement) ? { index: from, which: focus } : null);
    }
  }
  function draw(focus) {
    list.replaceChildren();
    order.forEach((t, i) => {
      const name = labelOf(t);
      const handle = h("span", { class: "fp-handle", draggable: "true", title: `Drag to move ${name}` }, "⠿");
      handle.addEventListener("dragstart", (e) => e.dataTransfer.setData("text/x-tab", String(i)));
      const li = h("li", { class: "ve-col" }, h("span", null, handle, " ", name),
        h("span", { class: "ne-moves" },
          h("button", { class: "icon-btn fp-up", type: "button", "aria-label": `Move ${name} earlier`, disabled: i === 0, onclick: () => moveTo(i, i - 1, "up") }, "↑"),
          h("button", { class: "icon-btn fp-down", type: "button", "aria-label": `Move ${name} later`, disabled: i === order.length - 1, onclick: () => moveTo(i, i + 1, "down") }, "↓")));
      li.addEventListener("dragover", (e) => e.preventDefault());
      li.addEventListener("drop", (e) => {
        e.preventDefault();
        const from = Number(e.dataTransfer.getData("text/x-tab"));
        if (Number.isInteger(from) && from !== i) moveTo(from, i);
      });
      list.appendChild(li);
    });
    if (focus) {
      const li = list.children[focus.index];
      const want = li && li.querySelector(`.fp-${focus.which}`);
      const other = li && li.querySelector(`.fp-${focus.which === "up" ? "down" : "up"}`);
      if (want && !want.disabled) want.focus(); else if (other) other.focus();
    }
  }
  draw();
  return box;
}

export { typeName };
