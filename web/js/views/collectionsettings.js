// The settings dialog of one collection (a declared record type): its label
// and icon, the fields its records are called by, how its records look when
// they appear inside another record, and which fields that look reads. Saved
// as one change of the whole application item, claiming the revision it was
// loaded at.
import { NOT_SAVED, claimOf, changedNotice, commitDesignChange } from "../designsave.js";
import {
  clear, h, icon, labelize, openModal, pluralize, readableDesignError, tieFieldLabels, uniqueId, viewIcon,
} from "../ui.js";

export const COLLECTION_ICONS = [
  ["grid", "Grid"], ["doc", "Document"], ["file", "Folder"], ["note", "Note"], ["check", "Check"],
  ["people", "People"], ["person", "Person"], ["board", "Board"], ["cal", "Calendar"], ["clock", "Clock"],
  ["spark", "Sparkle"], ["link", "Link"], ["attach", "Paperclip"], ["gear", "Gear"],
];

export const KINDS = [
  ["", "Plain list", "A simple list of the linked records."],
  ["task", "Checklist (tasks)", "A checklist — each record gets a checkbox to tick off. Great for to-dos and subtasks."],
  ["message", "Message thread", "A chat-style thread, oldest first, each record shown as a message."],
  ["comment", "Comment thread", "A comment thread on the parent record."],
  ["file", "Files", "A set of attached files."],
  ["event", "Events", "Dated entries laid out in time order."],
  ["note", "Notes", "Free-form notes shown as cards."],
  ["line_item", "Line items", "A table of rows, like an invoice or order, with the money column added up underneath."],
];

// The binding rows: the field types each offers and the kinds it shows for.
const BINDINGS = [
  { key: "doneField", label: "Which field marks it done?", types: ["checkbox", "select"], help: "A checkbox, or a status field like “Done”.", kinds: ["task"] },
  { key: "bodyField", label: "Which field holds the text?", types: ["textarea", "richtext", "text"], help: "The message or note body.", kinds: ["message", "comment", "note"] },
  { key: "authorField", label: "Who wrote it?", types: ["person"], help: "A Person field.", kinds: ["message", "comment"] },
  { key: "dateField", label: "Which date should it use?", types: ["date", "datetime"], help: "", kinds: ["task", "event"] },
];
const BINDING_KEYS = ["doneField", "doneValue", "bodyField", "authorField", "dateField"];

// The icon the page shows for a declared type.
export function collectionIcon(type) {
  const name = type && type.name;
  if (type && COLLECTION_ICONS.some(([k]) => k === type.icon)) return type.icon;
  return viewIcon(name, name, "");
}

function escapeRegExp(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Every whole-word occurrence of `from` in `text` (any letter case) becomes
// `to`, each taking the letter case of the matched word's first letter.
function replaceWord(text, from, to) {
  if (!from) return text;
  const re = new RegExp(`(?<![\\p{L}\\p{N}])${escapeRegExp(from)}(?![\\p{L}\\p{N}])`, "giu");
  return text.replace(re, (m) => {
    const first = m.charAt(0);
    const upper = first !== first.toLowerCase();
    const head = upper ? to.charAt(0).toUpperCase() : to.charAt(0).toLowerCase();
    return head + to.slice(1);
  });
}

// The navigation after a collection's label changed: entries of the type's
// views whose shown text names the old label (singular or plural) are
// relabelled; everything else stays as it is.
export function renamedNavigation(navigation, views, recordType, oldLabel, newLabel, pluraliser = pluralize) {
  const nav = Array.isArray(navigation) ? navigation : [];
  const before = String(oldLabel ?? "").trim();
  const after = String(newLabel ?? "").trim();
  if (!before || !after || before.toLowerCase() === after.toLowerCase()) return nav;
  const ofType = new Set((views || []).filter((v) => v && v.documentType === recordType).map((v) => v.name));
  return nav.map((entry) => {
    if (!entry || !entry.view || !ofType.has(entry.view)) return entry;
    const shown = String(entry.label ?? "").trim() || entry.view;
    let text = replaceWord(shown, pluraliser(before), pluraliser(after));
    text = replaceWord(text, before, after);
    if (text === shown) return entry;
    const next = { ...entry };
    if (text === entry.view) delete next.label;
    else next.label = text;
    return next;
  });
}

function select(choices, current) {
  const sel = h("select", { class: "input" }, choices.map(([v, t]) => h("option", { value: v }, t)));
  const i = choices.findIndex(([v]) => v === current);
  sel.selectedIndex = i >= 0 ? i : 0;
  return sel;
}

function field(label, control, help) {
  return h("div", { class: "field" }, h("label", { class: "field-label" }, label), control,
    help ? h("p", { class: "field-hint" }, help) : null);
}

// A small picture of how the kind looks inside another record.
function illustration(kind) {
  const line = (w) => h("span", { class: "ill-line", style: { width: w } });
  if (kind === "task") {
    return h("div", { class: "ill ill-task", "aria-hidden": "true" },
      [["62%", true], ["48%", false], ["70%", false]].map(([w, done]) =>
        h("div", { class: "ill-row" }, h("span", { class: `ill-box${done ? " on" : ""}` }, done ? icon("check", 10) : null), line(w))));
  }
  if (kind === "message") {
    return h("div", { class: "ill ill-msg", "aria-hidden": "true" },
      h("div", { class: "ill-bubble" }, line("70%")), h("div", { class: "ill-bubble mine" }, line("55%")),
      h("div", { class: "ill-bubble" }, line("40%")));
  }
  if (kind === "comment") {
    return h("div", { class: "ill ill-comment", "aria-hidden": "true" },
      [["68%"], ["52%"]].map(([w]) => h("div", { class: "ill-row" }, h("span", { class: "ill-dot" }), h("div", { class: "ill-stack" }, line("30%"), line(w)))));
  }
  if (kind === "line_item") {
    return h("div", { class: "ill ill-items", "aria-hidden": "true" },
      [1, 2, 3].map(() => h("div", { class: "ill-row" }, line("55%"), h("span", { class: "ill-num" }))),
      h("div", { class: "ill-row ill-total" }, line("25%"), h("span", { class: "ill-num strong" })));
  }
  return null;
}

// Opens the dialog for the declared type `type` of the loaded design `d`.
export function openCollectionSettings(app, d, type, onSaved) {
  const appDoc = d.application;
  const appPayload = (appDoc && appDoc.payload) || {};
  const types = Array.isArray(appPayload.documentTypes) ? appPayload.documentTypes : [];
  const index = types.findIndex((t) => t && t.name === type);
  if (index < 0) return;
  const stored = types[index];
  const formDoc = (d.forms || []).find((f) => f.payload && f.payload.documentType === type);
  const fields = ((formDoc && formDoc.payload.fields) || []).filter((f) => f && f.name);
  const readable = labelize(type);
  const oldLabel = stored.label || readable;
  const fieldName = (f) => f.label || labelize(f.name);

  const label = h("input", { class: "input", type: "text", value: stored.label || "", placeholder: readable });
  let chosenIcon = collectionIcon(stored);
  const iconButtons = COLLECTION_ICONS.map(([name, word]) => h("button", {
    class: "cs-icon", type: "button", "aria-label": word, title: word, "aria-pressed": name === chosenIcon ? "true" : "false",
    onclick: () => {
      chosenIcon = name;
      iconButtons.forEach((b, i) => b.setAttribute("aria-pressed", COLLECTION_ICONS[i][0] === name ? "true" : "false"));
    },
  }, icon(name, 18)));
  const iconRow = h("div", { class: "cs-icons" }, iconButtons);

  const titleChoices = fields.length ? fields.map((f) => [f.name, fieldName(f)]) : [[stored.titleField || "title", labelize(stored.titleField || "title")]];
  const titleSel = select(titleChoices, stored.titleField || "title");
  const suffixSel = fields.length ? select([["", "Nothing else"], ...fields.map((f) => [f.name, fieldName(f)])], stored.titleSuffixField || "") : null;

  const kinds = KINDS.slice();
  const storedKind = stored.kind || "";
  if (!kinds.some(([k]) => k === storedKind)) kinds.push([storedKind, `${storedKind} (from a newer version)`, "Shown with a default layout."]);
  const kindSel = select(kinds.map(([k, t]) => [k, t]), storedKind);
  const kindNote = h("p", { class: "field-hint" });
  const picture = h("div", { class: "cs-picture" });
  const bindings = h("div", { class: "cs-bindings" });
  const menus = {};

  const optionsOf = (name) => {
    const f = fields.find((x) => x.name === name);
    return f && Array.isArray(f.options) ? f.options.map((o) => (o && typeof o === "object" ? [String(o.value ?? ""), o.label || String(o.value ?? "")] : [String(o), String(o)])) : [];
  };
  const doneFieldType = () => {
    const f = fields.find((x) => x.name === (menus.doneField ? menus.doneField.value : stored.doneField));
    return f ? f.type : "";
  };
  function drawBindings() {
    const kind = kindSel.value;
    const desc = kinds.find(([k]) => k === kind);
    kindNote.textContent = desc ? desc[2] : "";
    clear(picture);
    const pic = illustration(kind);
    if (pic) picture.appendChild(pic);
    const keep = {};
    for (const [k, m] of Object.entries(menus)) keep[k] = m.value;
    clear(bindings);
    for (const k of Object.keys(menus)) delete menus[k];
    const rows = BINDINGS.filter((b) => b.kinds.includes(kind));
    for (const b of rows) {
      const choices = [["", "—"], ...fields.filter((f) => b.types.includes(f.type)).map((f) => [f.name, fieldName(f)])];
      const current = Object.hasOwn(keep, b.key) ? keep[b.key] : kind === storedKind ? stored[b.key] || "" : "";
      const m = select(choices, current);
      menus[b.key] = m;
      if (b.key === "doneField") m.addEventListener("change", drawBindings);
      bindings.appendChild(field(b.label, m, b.help));
      if (b.key === "doneField" && kind === "task" && doneFieldType() === "select") {
        const opts = optionsOf(m.value);
        const storedValue = stored.doneValue === undefined || stored.doneValue === null ? "" : String(stored.doneValue);
        const valueChoices = [["", "—"], ...opts];
        if (storedValue && !opts.some(([v]) => v === storedValue)) valueChoices.push([storedValue, `${storedValue} (missing option)`]);
        const vm = select(valueChoices, Object.hasOwn(keep, "doneValue") ? keep.doneValue : storedValue);
        menus.doneValue = vm;
        bindings.appendChild(field("Which value counts as done?", vm));
      }
    }
    bindings.hidden = rows.length === 0;
    tieFieldLabels(bindings);
  }
  kindSel.addEventListener("change", drawBindings);

  const error = h("p", { class: "field-error", role: "alert" });
  const save = h("button", { class: "btn btn-primary", type: "button" }, "Save changes");
  const cancel = h("button", { class: "btn", type: "button" }, "Cancel");
  const iconLabelId = uniqueId("csi");
  iconRow.setAttribute("role", "group");
  iconRow.setAttribute("aria-labelledby", iconLabelId);
  const body = h("div", { class: "form-stack" },
    field("Label", label),
    h("div", { class: "field" }, h("span", { class: "field-label", id: iconLabelId }, "Icon"), iconRow),
    field("Title field", titleSel),
    suffixSel ? field("Followed by", suffixSel) : null,
    h("p", { class: "field-hint" }, "Records are called by these fields in lists and search — for example, a First name field followed by a Last name field."),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Shown as"),
      h("p", { class: "field-hint" }, "When records of this type appear inside another record, how should they look?"),
      kindSel, kindNote, picture),
    bindings, error);
  drawBindings();
  body.addEventListener("change", () => { error.textContent = ""; });
  const close = openModal(`Edit “${oldLabel}”`, body, [cancel, save], 540);
  cancel.addEventListener("click", () => close());

  save.addEventListener("click", async () => {
    error.textContent = "";
    const kind = kindSel.value;
    if (kind === "task" && !(menus.doneField && menus.doneField.value)) {
      const offersAny = menus.doneField && menus.doneField.options.length > 1;
      error.textContent = offersAny
        ? "A checklist needs a field that marks a record done — pick one below, or choose Plain list."
        : "A checklist needs a Yes / No or Dropdown field to mark a record done, and this collection has none yet. Add one in Edit fields, or choose Plain list.";
      if (offersAny) menus.doneField.focus();
      return;
    }
    const next = { ...stored };
    const put = (k, v) => {
      if (v === undefined || v === null || v === "") delete next[k];
      else next[k] = v;
    };
    const newLabel = label.value.trim();
    put("label", newLabel);
    put("icon", chosenIcon);
    put("titleField", titleSel.value);
    put("titleSuffixField", suffixSel && suffixSel.value !== titleSel.value ? suffixSel.value : "");
    put("kind", kind);
    const kindChanged = kind !== storedKind;
    for (const k of BINDING_KEYS) {
      if (k === "doneValue") continue;
      if (menus[k]) put(k, menus[k].value);
      else put(k, kindChanged ? "" : stored[k]);
    }
    if (kind === "task") {
      put("doneValue", doneFieldType() === "select" && menus.doneValue ? menus.doneValue.value : "");
    } else {
      put("doneValue", kindChanged ? "" : stored.doneValue);
    }
    const application = { ...appPayload, documentTypes: types.map((t, i) => (i === index ? next : t)) };
    const views = (d.views || []).map((v) => v.payload || {});
    const nav = renamedNavigation(appPayload.navigation, views, type, oldLabel, newLabel || readable);
    if (Array.isArray(appPayload.navigation)) application.navigation = nav;
    save.disabled = true;
    try {
      const answer = await commitDesignChange(app, `edit document type ${stored.label || stored.name}`,
        [{ op: "update_application", params: { application } }],
        { baseRevisions: claimOf(appDoc), subject: "this app’s design" });
      if (!answer) {
        error.textContent = NOT_SAVED;
        save.disabled = false;
        return;
      }
      close();
      changedNotice(app, answer, "Collection updated");
      if (onSaved) onSaved();
    } catch (err) {
      error.textContent = readableDesignError(err.detail || err.message);
      save.disabled = false;
    }
  });
}
