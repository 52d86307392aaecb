// Field wording and the few field editors the design screens share with the
// record page: labels of fields and record types, the first date and address
// fields of a form, the account's groups as choices, and the record search
// box of a reference field.
import * as api from "../api.js";
import { clear, h, labelize, pluralize, uniqueId } from "../ui.js";

export const CHECKLIST_MAX_OPTIONS = 5;
const SEARCH_WAIT_MS = 250;
const SEARCH_LIMIT = 8;

export function fieldLabel(field) {
  if (!field) return "";
  return field.label || labelize(field.name || "");
}

export function docTypeLabelFrom(types, type) {
  if (!type) return "Document";
  const t = (types || []).find((x) => x && x.name === type);
  return (t && t.label) || labelize(type);
}

export function docTypeLabel(detail, type) {
  const app = detail && detail.application;
  return docTypeLabelFrom((app && app.documentTypes) || [], type);
}

export function firstDateField(fields) {
  return (fields || []).find((f) => f && (f.type === "date" || f.type === "datetime")) || null;
}

export function firstAddressField(fields) {
  return (fields || []).find((f) => f && f.type === "address") || null;
}

export function quotedDate(label) {
  const s = String(label ?? "");
  return /\bdate$/i.test(s.trim()) ? `“${s}”` : `“${s}” date`;
}

// The record types a reference field links to.
export function referenceTargets(field) {
  const r = (field && field.reference) || {};
  if (Array.isArray(r.targetTypes) && r.targetTypes.length) return r.targetTypes.filter(Boolean);
  return r.targetType ? [r.targetType] : [];
}

let groupsPromise = null;
let groupsLoaded = null;

// The account's groups as choices, loaded once per page. A device without an
// account has none.
export function groupChoices() {
  if (!groupsPromise) {
    groupsPromise = api.listGroups().then((r) => {
      const list = Array.isArray(r) ? r : (r && r.groups) || [];
      groupsLoaded = list.filter((g) => g && g.uuid).map((g) => ({ value: `group:${g.uuid}`, label: g.name || "Group" }));
      return groupsLoaded;
    }).catch(() => {
      groupsLoaded = [];
      return groupsLoaded;
    });
  }
  return groupsPromise;
}

export function loadedGroupChoices() {
  return groupsLoaded;
}

// The editor of a field's value: {el, get}. This page draws the record search
// box of reference fields; a type it cannot draw throws.
export function editorFor(field, value, context = {}) {
  if (field && field.type === "reference") return recordSearchBox(field, value, context);
  throw new Error(`no editor for fields of type ${field && field.type}`);
}

function recordSearchBox(field, value, { appUuid, docTypes, onPick, label, placeholder } = {}) {
  const targets = referenceTargets(field);
  const listId = uniqueId("rs");
  let picked = typeof value === "string" ? value : "";
  let timer = 0;
  let asked = 0;
  let results = [];
  let active = -1;
  const hint = placeholder || (targets.length === 1 && docTypes
    ? `Search ${pluralize(docTypeLabelFrom(docTypes, targets[0]))}…`
    : "Search records…");
  const input = h("input", {
    class: "input input-sm", type: "search", placeholder: hint, autocomplete: "off",
    role: "combobox", "aria-expanded": "false", "aria-controls": listId, "aria-autocomplete": "list",
    "aria-label": label || "Search records",
  });
  const list = h("div", { class: "rs-list", role: "listbox", id: listId, hidden: true, "aria-label": "Matching records" });
  const close = () => {
    list.hidden = true;
    input.setAttribute("aria-expanded", "false");
    input.removeAttribute("aria-activedescendant");
    active = -1;
  };
  const mark = (i) => {
    active = i;
    list.querySelectorAll(".rs-item").forEach((el, k) => el.setAttribute("aria-selected", k === i ? "true" : "false"));
    const el = list.querySelectorAll(".rs-item")[i];
    if (el) input.setAttribute("aria-activedescendant", el.id);
  };
  const pick = (r) => {
    picked = r.uuid;
    close();
    input.value = "";
    if (onPick) onPick(r.uuid, r.title || "Untitled record");
  };
  const show = (message) => {
    clear(list);
    if (message) list.appendChild(h("div", { class: "rs-note" }, message));
    results.forEach((r, i) => {
      list.appendChild(h("div", {
        class: "rs-item", role: "option", id: `${listId}-${i}`, "aria-selected": "false",
        onmousedown: (e) => { e.preventDefault(); pick(r); },
      }, r.title || "Untitled record"));
    });
    list.hidden = false;
    input.setAttribute("aria-expanded", "true");
  };
  const run = async () => {
    const q = input.value.trim();
    const mine = ++asked;
    if (!appUuid || !targets.length) {
      results = [];
      show(appUuid ? "This link points at no collection." : "Records can’t be searched from here.");
      return;
    }
    try {
      const answers = await Promise.all(targets.map((t) => api.docsOfType(appUuid, t, { q, limit: SEARCH_LIMIT })));
      if (mine !== asked) return;
      results = answers.flatMap((a) => (a && a.docs) || []).slice(0, SEARCH_LIMIT);
      show(results.length ? "" : "No matching records.");
    } catch {
      if (mine !== asked) return;
      results = [];
      show("Couldn’t search records.");
    }
  };
  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(run, SEARCH_WAIT_MS);
  });
  input.addEventListener("focus", () => {
    if (list.hidden) run();
  });
  input.addEventListener("blur", () => setTimeout(close, 120));
  input.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (list.hidden) return;
      e.preventDefault();
      const n = results.length;
      if (!n) return;
      mark(e.key === "ArrowDown" ? (active + 1) % n : (active - 1 + n) % n);
    } else if (e.key === "Enter") {
      if (active >= 0 && results[active]) {
        e.preventDefault();
        pick(results[active]);
      }
    } else if (e.key === "Escape" && !list.hidden) {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
  const el = h("div", { class: "rs-box" }, input, list);
  el._input = input;
  return { el, get: () => picked };
}
