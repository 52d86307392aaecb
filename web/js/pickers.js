// Editors that choose someone or something: a person, several people, a
// group of the account, and a record of another type. Names come from the
// app's member list and the account's groups when the program has them; a
// typed name that matches no member is kept as the text typed.
import * as api from "./api.js";
import { avatar, h, icon, uniqueId } from "./ui.js";

const SEARCH_WAIT_MS = 200;
const PICK_LIMIT = 20;

function isEmpty(v) {
  return v === null || v === undefined || (typeof v === "string" && v.trim() === "") || (Array.isArray(v) && !v.length);
}

function same(a, b) {
  if (isEmpty(a) && isEmpty(b)) return true;
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

function nameOf(value, ctx) {
  const s = String(value ?? "");
  const m = /^(user|group):(.+)$/i.exec(s);
  if (!m) return s;
  const people = ctx.people || {};
  if (m[1].toLowerCase() === "group") {
    const g = (people.groups || []).find((x) => x.uuid === m[2]);
    return (g && g.name) || "Group";
  }
  if (ctx.me && ctx.me.uuid === m[2]) return "You";
  const p = (people.members || []).find((x) => x.uuid === m[2]);
  return (p && (p.name || p.email)) || "Someone";
}

// The value a typed name stands for: a member found by exact name or e-mail
// (letter case aside), else the text itself.
export function matchMember(text, ctx) {
  const t = String(text ?? "").trim();
  if (!t) return null;
  const low = t.toLowerCase();
  const me = ctx.me || {};
  if (me.uuid && ((me.name && me.name.toLowerCase() === low) || (me.email && me.email.toLowerCase() === low))) return `user:${me.uuid}`;
  const p = ((ctx.people && ctx.people.members) || []).find((x) => (x.name && x.name.toLowerCase() === low) || (x.email && x.email.toLowerCase() === low));
  return p ? `user:${p.uuid}` : t;
}

function chip(value, ctx, onRemove) {
  const name = nameOf(value, ctx);
  const group = /^group:/i.test(String(value));
  return h("span", { class: "person-chip" },
    group ? h("span", { class: "avatar avatar-group", "aria-hidden": "true" }, icon("people", 12))
      : avatar(name === "You" ? ((ctx.me && ctx.me.name) || "") : name, 20),
    h("span", { class: "person-name" }, name),
    onRemove ? h("button", { class: "tag-x", type: "button", "aria-label": `Remove ${name}`, onclick: onRemove }, icon("x", 12)) : null);
}

function groupSelect(ctx, lid, onPick, placeholder = "Add a group…") {
  const groups = (ctx.people && ctx.people.groups) || [];
  if (!groups.length) return null;
  const sel = h("select", { class: "input input-sm select", "aria-label": placeholder.replace(/…$/, "") },
    h("option", { value: "" }, placeholder),
    groups.map((g) => h("option", { value: g.uuid }, g.name || "Group")));
  sel.addEventListener("change", () => {
    if (sel.value) onPick(`group:${sel.value}`);
    sel.value = "";
  });
  return sel;
}

function nameBox(placeholder, lid, onCommit) {
  const box = h("input", { class: "input input-sm", type: "text", placeholder, autocomplete: "off" });
  if (lid) box.setAttribute("aria-labelledby", lid);
  box.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if (box.value.trim()) onCommit(box.value);
      box.value = "";
    }
  });
  box.addEventListener("change", () => {
    if (box.value.trim()) onCommit(box.value);
    box.value = "";
  });
  return box;
}

export function personPicker(field, value, ctx, lid) {
  let current = isEmpty(value) ? null : value;
  let touched = false;
  const shown = h("div", { class: "person-current" });
  const set = (v) => {
    current = v;
    touched = true;
    draw();
  };
  const draw = () => {
    shown.replaceChildren(current === null ? h("span", { class: "value-empty" }, "Nobody yet")
      : chip(current, ctx, () => set(null)));
  };
  const me = ctx.me && ctx.me.uuid ? `user:${ctx.me.uuid}` : "";
  const box = nameBox("Type a name or e-mail", lid, (t) => set(matchMember(t, ctx)));
  const controls = h("div", { class: "picker-row" },
    me ? h("button", { class: "btn btn-sm", type: "button", onclick: () => set(me) }, "Assign to me") : null,
    groupSelect(ctx, lid, set, "Choose a group…"),
    box);
  draw();
  const read = () => (touched ? current : value);
  return { el: h("div", { class: "editor" }, shown, controls), control: box, value: read, changed: () => touched && !same(value, current), focus: () => box.focus() };
}

export function peoplePicker(field, value, ctx, lid) {
  const list = Array.isArray(value) ? value.slice() : isEmpty(value) ? [] : [value];
  let touched = false;
  const shown = h("div", { class: "chips" });
  const add = (v) => {
    if (v === null || list.includes(v)) return;
    list.push(v);
    touched = true;
    draw();
  };
  const draw = () => {
    shown.replaceChildren(...(list.length ? list.map((v, i) => chip(v, ctx, () => {
      list.splice(i, 1);
      touched = true;
      draw();
    })) : [h("span", { class: "value-empty" }, "Nobody yet")]));
  };
  const me = ctx.me && ctx.me.uuid ? `user:${ctx.me.uuid}` : "";
  const box = nameBox("Add a name and press Enter", lid, (t) => add(matchMember(t, ctx)));
  const controls = h("div", { class: "picker-row" },
    me ? h("button", { class: "btn btn-sm", type: "button", onclick: () => add(me) }, "Add me") : null,
    groupSelect(ctx, lid, add),
    box);
  draw();
  const read = () => (touched ? list.slice() : value);
  return { el: h("div", { class: "editor" }, shown, controls), control: box, value: read, changed: () => touched && !same(value, read()), focus: () => box.focus() };
}

export function groupPicker(field, value, ctx, lid) {
  const groups = ((ctx.people && ctx.people.groups) || []).slice();
  const stored = typeof value === "string" && /^group:/i.test(value) ? value.slice(6) : "";
  if (stored && !groups.some((g) => g.uuid === stored)) groups.push({ uuid: stored, name: nameOf(value, ctx) });
  const sel = h("select", { class: "input select" },
    h("option", { value: "" }, "No group"),
    groups.map((g) => h("option", { value: g.uuid, selected: g.uuid === stored }, g.name || "Group")));
  if (lid) sel.setAttribute("aria-labelledby", lid);
  let touched = false;
  sel.addEventListener("change", () => { touched = true; });
  const read = () => (touched ? (sel.value ? `group:${sel.value}` : null) : value);
  const note = groups.length ? null : h("p", { class: "field-hint" }, "Groups of your account show here once the app is shared.");
  return { el: h("div", { class: "editor" }, sel, note), control: sel, value: read, changed: () => touched && !same(value, read()), focus: () => sel.focus() };
}

function targetsOf(field) {
  const ref = (field && field.reference) || {};
  const out = [];
  for (const t of [ref.targetType, ...(Array.isArray(ref.targetTypes) ? ref.targetTypes : [])]) {
    if (typeof t === "string" && t && !out.includes(t)) out.push(t);
  }
  return out;
}

// A search box over the records of the field's target types: asked 200 ms
// after the last key, arrow keys move through the matches, Enter picks,
// Escape closes the list.
export function referencePicker(field, value, ctx, lid) {
  const app = ctx.app || "";
  const targets = targetsOf(field);
  let current = typeof value === "string" && value ? value : null;
  let currentTitle = null;
  let touched = false;
  const labels = ctx.labels || {};
  if (current && Object.hasOwn(labels, field.name)) currentTitle = labels[field.name] === null ? "Removed record" : labels[field.name] || "Untitled";
  const listId = uniqueId("ref");
  const box = h("input", {
    class: "input", type: "text", role: "combobox", autocomplete: "off", "aria-autocomplete": "list",
    "aria-expanded": "false", "aria-controls": listId,
    placeholder: targets.length ? `Search ${targets.length === 1 ? (ctx.typeLabel ? ctx.typeLabel(targets[0]).toLowerCase() : targets[0]) : "records"}…` : "No record type to link to",
    disabled: !targets.length,
  });
  if (lid) box.setAttribute("aria-labelledby", lid);
  const menu = h("div", { class: "pick-list", id: listId, role: "listbox", hidden: true });
  const shown = h("div", { class: "ref-current" });
  let found = [];
  let active = -1;
  let timer = 0;
  let asked = 0;

  const drawCurrent = () => {
    if (!current) {
      shown.replaceChildren(h("span", { class: "value-empty" }, "Not linked"));
      return;
    }
    const title = h("span", { class: "ref-title" }, currentTitle ?? "…");
    shown.replaceChildren(h("span", { class: "ref-chip" }, icon("link", 12), title,
      h("button", { class: "tag-x", type: "button", "aria-label": "Remove link", onclick: () => { current = null; touched = true; drawCurrent(); box.focus(); } }, icon("x", 12))));
    if (currentTitle === null) {
      const want = current;
      api.getDoc(app, current).then((r) => {
        if (current !== want) return;
        const d = r && r.doc;
        currentTitle = !d || d.deletedAt ? "Removed record" : d.title || "Untitled";
        title.textContent = currentTitle;
      }).catch(() => {
        if (current !== want) return;
        currentTitle = "Removed record";
        title.textContent = currentTitle;
      });
    }
  };
  const close = () => {
    menu.hidden = true;
    box.setAttribute("aria-expanded", "false");
    box.removeAttribute("aria-activedescendant");
    active = -1;
  };
  const paintActive = () => {
    [...menu.querySelectorAll(".pick-item")].forEach((c, i) => {
      c.classList.toggle("active", i === active);
      c.setAttribute("aria-selected", i === active ? "true" : "false");
    });
    if (active >= 0) box.setAttribute("aria-activedescendant", `${listId}-${active}`);
    else box.removeAttribute("aria-activedescendant");
  };
  const pick = (row) => {
    current = row.uuid;
    currentTitle = row.title || "Untitled";
    touched = true;
    box.value = "";
    close();
    drawCurrent();
  };
  const drawMenu = () => {
    menu.replaceChildren(...(found.length ? found.map((row, i) => h("div", {
      class: "pick-item", role: "option", id: `${listId}-${i}`, "aria-selected": "false",
      onmousedown: (e) => { e.preventDefault(); pick(row); },
    }, h("span", { class: "pick-title" }, row.title || "Untitled"),
    targets.length > 1 ? h("span", { class: "pick-type" }, ctx.typeLabel ? ctx.typeLabel(row.type) : row.type) : null))
      : [h("div", { class: "pick-none", role: "status" }, "no matches")]));
    menu.hidden = false;
    box.setAttribute("aria-expanded", "true");
    active = found.length ? 0 : -1;
    paintActive();
  };
  const search = async () => {
    const q = box.value.trim();
    const mine = ++asked;
    const lists = await Promise.all(targets.map((t) => api.docsOfType(app, t, { q, limit: PICK_LIMIT })
      .then((r) => ((r && r.docs) || []).map((d) => ({ ...d, type: t }))).catch(() => [])));
    if (mine !== asked || document.activeElement !== box) return;
    found = lists.flat().filter((d) => d.uuid !== ctx.selfUuid).slice(0, PICK_LIMIT);
    drawMenu();
  };
  box.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(search, SEARCH_WAIT_MS);
  });
  box.addEventListener("focus", () => {
    clearTimeout(timer);
    timer = setTimeout(search, SEARCH_WAIT_MS);
  });
  box.addEventListener("blur", () => {
    clearTimeout(timer);
    asked += 1;
    setTimeout(close, 0);
  });
  box.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      if (menu.hidden) { search(); return; }
      if (found.length) { active = (active + 1) % found.length; paintActive(); }
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      if (found.length) { active = (active - 1 + found.length) % found.length; paintActive(); }
    } else if (e.key === "Enter") {
      if (!menu.hidden && active >= 0 && found[active]) {
        e.preventDefault();
        pick(found[active]);
      }
    } else if (e.key === "Escape" && !menu.hidden) {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
  drawCurrent();
  const read = () => (touched ? current : value);
  return {
    el: h("div", { class: "editor ref-picker" }, shown, h("div", { class: "combo" }, icon("search", 15), box, menu)),
    control: box, value: read, changed: () => touched && !same(value, read()), focus: () => box.focus(),
  };
}
