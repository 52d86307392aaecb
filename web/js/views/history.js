// The History tab of a record: its change log in words, newest first, under
// day headings, with one person's burst of edits folded into one row;
// filters by person, field and date (inline chips on a wide window, a sheet
// on a phone); and a restore that previews exactly what it would change and
// offers Undo. Nothing here rewrites history: a restore and its Undo are new
// revisions.
import * as api from "../api.js";
import { optionsOf, personName } from "../fields.js";
import {
  avatar, clear, confirmModal, deferSkeleton, errorState, fmtDate, fmtTimeOfDay, h, icon, isTransient, openModal,
  retiredOptionLabel, toast, trapTab, uniqueId,
} from "../ui.js";

export const SESSION_GAP_MS = 30 * 60 * 1000;
export const PAGE_SIZE = 25;
export const PHONE_MAX = 720;
export const NOW_WINDOW_MS = 2 * 60 * 1000;
export const PROSE_MAX = 60;
const TOAST_FADE_MS = 6000;
const TOAST_GONE_MS = 6400;
const UUID_SHAPE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const FOLDLESS = new Set(["attached", "replaced", "detached", "restored", "deleted", "created", "untrashed", "baseline"]);
const RANGES = [["today", "Today"], ["7d", "7 days"], ["all", "All time"]];

export function defaultFilters() {
  return { people: [], fields: [], range: "all", groupBySession: true };
}

// ---------------------------------------------------------------- pure rules

export function applyFilters(events, filters, now = Date.now()) {
  let start = 0;
  if (filters.range === "today") {
    const d = new Date(now);
    d.setHours(0, 0, 0, 0);
    start = d.getTime();
  } else if (filters.range === "7d") {
    start = now - 7 * 24 * 3600 * 1000;
  }
  return events.filter((e) => (e.timestamp || 0) >= start
    && (!filters.people.length || filters.people.includes(e.authorId))
    && (!filters.fields.length || (e.field && filters.fields.includes(e.field))));
}

// Events (newest first) folded into rows: consecutive foldable events of one
// author at most SESSION_GAP_MS apart share a row.
export function groupSessions(events) {
  const rows = [];
  for (const e of events) {
    const last = rows[rows.length - 1];
    const prev = last && last.events[last.events.length - 1];
    if (last && last.author === e.authorId && !FOLDLESS.has(e.verb) && !FOLDLESS.has(prev.verb)
      && Math.abs((prev.timestamp || 0) - (e.timestamp || 0)) <= SESSION_GAP_MS) {
      last.events.push(e);
      last.start = Math.min(last.start, e.timestamp || 0);
      continue;
    }
    rows.push({ kind: "session", author: e.authorId, start: e.timestamp || 0, end: e.timestamp || 0, events: [e] });
  }
  return rows;
}

function bare(id) {
  return String(id ?? "").replace(/^\w+:/, "");
}

export function authorLabel(e, selfId) {
  if (selfId && e.authorId && bare(e.authorId) === bare(selfId)) return "You";
  if (e.authorName) return e.authorName;
  if (e.authorId) return `user:${bare(e.authorId).slice(0, 6)}`;
  return "Someone";
}

export function humanizeKey(key) {
  const parts = String(key ?? "").split(/[_\-.]+/).filter(Boolean);
  if (!parts.length) return String(key ?? "");
  return parts.map((p) => p.charAt(0).toUpperCase() + p.slice(1)).join(" ");
}

function optionText(field, v) {
  const opts = optionsOf(field);
  if (!opts.length) return String(v);
  const o = opts.find((x) => x.value === String(v));
  return o ? (o.label || o.value) : retiredOptionLabel(v);
}

function valueText(field, v) {
  if (v === null || v === undefined) return "";
  if (Array.isArray(v)) return v.map((x) => optionText(field, x)).join(", ");
  if (typeof v === "boolean") return v ? "Yes" : "No";
  if (typeof v === "object") return "";
  return optionText(field, v);
}

function isBlank(field, v) {
  if (v === null || v === undefined || v === "") return true;
  if (Array.isArray(v)) return v.length === 0;
  if (field && field.type === "richtext" && typeof v === "string") return richIsBlank(v);
  return false;
}

// An emptied editor leaves markup without text: that counts as blank. Only
// a test, never drawn.
function richIsBlank(html) {
  if (/<img\b/i.test(html)) return false;
  return html.replace(/<[^>]*>/g, "").replace(/&nbsp;|&#160;|\s/g, "") === "";
}

function sameForPlan(a, b) {
  const empty = (v) => v === null || v === undefined || v === "" || (Array.isArray(v) && !v.length);
  if (empty(a) && empty(b)) return true;
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

function fileNames(list) {
  return (Array.isArray(list) ? list : []).map((r) => (r && typeof r === "object" ? r.filename || r.name || "" : String(r ?? ""))).sort();
}

// What restoring `target` (a revision's content) over `current` (the record)
// would change, one row per field.
export function revertPlan(current, target, form, titleField) {
  const cur = (current && current.payload) || {};
  const tgt = (target && target.payload) || {};
  const fields = (form && form.fields) || [];
  const keys = [];
  const add = (k) => { if (!keys.includes(k)) keys.push(k); };
  for (const f of fields) if (Object.hasOwn(cur, f.name) || Object.hasOwn(tgt, f.name)) add(f.name);
  for (const k of Object.keys(cur)) add(k);
  for (const k of Object.keys(tgt)) add(k);
  const rows = [];
  for (const key of keys) {
    if (sameForPlan(cur[key], tgt[key])) continue;
    const f = fields.find((x) => x.name === key) || null;
    const ct = valueText(f, cur[key]);
    const tt = valueText(f, tgt[key]);
    rows.push({
      key,
      label: (f && (f.label || f.name)) || humanizeKey(key),
      current: ct,
      target: tt,
      prose: Boolean(f && (f.type === "textarea" || f.type === "richtext")) || ct.length > PROSE_MAX || tt.length > PROSE_MAX,
      emptied: !isBlank(f, cur[key]) && isBlank(f, tgt[key]),
      filled: isBlank(f, cur[key]) && !isBlank(f, tgt[key]),
    });
  }
  const ct = String((current && current.title) ?? "");
  const tt = String((target && target.title) ?? "");
  if (ct !== tt && (!titleField || !rows.some((r) => r.key === titleField))) {
    rows.unshift({ key: "__title__", label: "Name", current: ct, target: tt, prose: false, emptied: ct !== "" && tt === "", filled: ct === "" && tt !== "" });
  }
  const curFiles = fileNames(current && current.meta && current.meta.attachments);
  const tgtFiles = fileNames(target && target.attachments);
  if (JSON.stringify(curFiles) !== JSON.stringify(tgtFiles)) {
    rows.push({
      key: "__files__",
      label: curFiles.length === 1 && tgtFiles.length === 1 ? "File" : "Files",
      current: curFiles.join(", "),
      target: tgtFiles.join(", "),
      prose: false,
      emptied: curFiles.length > 0 && !tgtFiles.length,
      filled: !curFiles.length && tgtFiles.length > 0,
    });
  }
  return rows;
}

// ---------------------------------------------------------------- wording

// The time of day of an event on the viewer's own clock, as the record page
// and every other screen write it.
export function timeText(ts) {
  return fmtTimeOfDay(ts);
}

function dayKey(ts) {
  const d = new Date(ts);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export function dayHeading(ts, now = Date.now()) {
  const k = dayKey(ts);
  if (k === dayKey(now)) return `Today · ${fmtDate(ts)}`;
  if (k === dayKey(now - 24 * 3600 * 1000)) return `Yesterday · ${fmtDate(ts)}`;
  return fmtDate(ts);
}

function counted(n, word, plural = `${word}s`) {
  return `${n} ${n === 1 ? word : plural}`;
}

// ---------------------------------------------------------------- the panel

export function renderHistoryPanel(container, ctx) {
  const panel = { container, ctx, events: [], truncated: false, filters: defaultFilters(), limit: PAGE_SIZE, open: "", sheet: false, expanded: new Set() };
  container.classList.add("hz-panel");
  load(panel);
  return panel;
}

async function load(panel) {
  const { container, ctx } = panel;
  const cancel = deferSkeleton(container, { rows: 4 });
  let r;
  try {
    r = await api.docHistory(ctx.appUuid, ctx.docUuid);
  } catch (err) {
    cancel();
    clear(container).appendChild(errorState("Couldn’t load history", err.message,
      isTransient(err) ? h("button", { class: "btn", type: "button", onclick: () => load(panel) }, "Try again") : null));
    return;
  }
  cancel();
  panel.events = Array.isArray(r && r.events) ? r.events : [];
  panel.truncated = Boolean(r && r.truncated);
  panel.limit = PAGE_SIZE;
  draw(panel);
}

function headRevision(panel) {
  const cur = panel.ctx.currentRevision && panel.ctx.currentRevision();
  if (cur) return cur;
  return panel.events[0] ? panel.events[0].revId : "";
}

function isPhone() {
  return window.innerWidth <= PHONE_MAX;
}

function contributors(panel) {
  const out = [];
  for (const e of panel.events) if (e.authorId && !out.some((x) => x.id === e.authorId)) out.push({ id: e.authorId, label: authorLabel(e, panel.ctx.selfId) });
  return out;
}

function fieldChoices(panel) {
  const out = [];
  for (const e of panel.events) if (e.field && !out.some((x) => x.id === e.field)) out.push({ id: e.field, label: e.fieldLabel || e.field });
  return out;
}

function draw(panel) {
  const { container } = panel;
  const shown = applyFilters(panel.events, panel.filters);
  clear(container);
  container.appendChild(isPhone() ? phoneBar(panel, shown) : desktopBar(panel));
  const list = h("div", { class: "hz-log" });
  container.appendChild(list);
  if (!panel.events.length) {
    list.appendChild(h("p", { class: "hz-empty" }, "No revisions recorded yet."));
  } else if (!shown.length) {
    list.appendChild(h("div", { class: "hz-empty" }, h("p", null, "Nothing matches these filters."),
      h("button", { class: "btn btn-sm", type: "button", onclick: () => { panel.filters = defaultFilters(); panel.limit = PAGE_SIZE; draw(panel); } }, "Reset filters")));
  } else {
    const rows = panel.filters.groupBySession ? groupSessions(shown) : shown.map((e) => ({ kind: "session", author: e.authorId, start: e.timestamp, end: e.timestamp, events: [e] }));
    const visible = rows.slice(0, panel.limit);
    let lastDay = "";
    for (const row of visible) {
      const ts = row.events[0].timestamp || 0;
      const k = dayKey(ts);
      if (k !== lastDay) {
        list.appendChild(h("h3", { class: "hz-day" }, dayHeading(ts)));
        lastDay = k;
      }
      list.appendChild(row.events.length === 1 ? eventRow(panel, row.events[0]) : sessionRow(panel, row));
    }
    const remaining = rows.length - visible.length;
    if (remaining > 0) {
      const n = Math.min(remaining, PAGE_SIZE);
      list.appendChild(h("button", {
        class: "btn btn-sm hz-more", type: "button",
        onclick: () => { panel.limit += PAGE_SIZE; draw(panel); },
      }, `Load ${n} earlier ${n === 1 ? "entry" : "entries"} (${remaining} more)`));
    } else if (panel.truncated) {
      list.appendChild(h("p", { class: "hz-note" }, "Only the most recent changes are shown for this record."));
    }
  }
  if (panel.sheet && isPhone()) container.appendChild(filterSheet(panel));
}

// ---------------------------------------------------------------- display of values

function shownValue(panel, value, fieldName) {
  const { ctx } = panel;
  const s = value === null || value === undefined ? "" : String(value);
  const fctx = { me: { uuid: bare(ctx.selfId || "") }, people: ctx.people || {} };
  if (/^user:/i.test(s)) {
    if (ctx.selfId && bare(s) === bare(ctx.selfId)) return "You";
    const n = personName(s, fctx);
    return n === "Someone" ? `Someone (${bare(s).slice(0, 8)})` : n;
  }
  if (/^group:/i.test(s)) {
    const n = personName(s, fctx);
    return n === "Group" ? `Group ${bare(s).slice(0, 8)}` : `${n} (group)`;
  }
  const field = ((ctx.form && ctx.form.fields) || []).find((f) => f.name === fieldName) || null;
  if (field && field.type === "reference" && s) {
    const cur = ctx.currentValue ? ctx.currentValue(fieldName) : undefined;
    const labels = ctx.labels || {};
    if (cur === s && Object.hasOwn(labels, fieldName) && labels[fieldName]) return String(labels[fieldName]);
    return UUID_SHAPE.test(s) ? "a linked record" : s;
  }
  if (field && (field.type === "select" || field.type === "multiselect") && s) {
    const o = optionsOf(field).find((x) => x.value === s);
    if (o) return o.label || o.value;
  }
  return s;
}

function pill(text, to = false) {
  return h("span", { class: `hz-pill${to ? " hz-to" : ""}` }, text === "" ? "empty" : text);
}

function sentence(panel, e) {
  const who = h("b", null, authorLabel(e, panel.ctx.selfId));
  const label = e.fieldLabel || e.field || "";
  const v = (x) => shownValue(panel, x, e.field);
  switch (e.verb) {
    case "created": return [who, " created this record"];
    case "deleted": return [who, " moved this to the trash"];
    case "untrashed": return [who, " took this out of the trash"];
    case "restored": {
      const parts = [who, " restored ", e.sourceRevId ? "an earlier version" : "this version"];
      for (const c of e.changes || []) {
        // Files the restore took away or brought back are named with it.
        if (c.verb === "detached") {
          parts.push(" · removed the file ", pill(String(c.from ?? "")));
          continue;
        }
        if (c.verb === "attached") {
          parts.push(" · brought back the file ", pill(String(c.to ?? ""), true));
          continue;
        }
        if (c.verb === "replaced") {
          parts.push(" · went back from ", pill(String(c.from ?? "")), " to ", pill(String(c.to ?? ""), true));
          continue;
        }
        const l = c.fieldLabel || c.field || "";
        parts.push(" · ", l);
        if (c.verb === "cleared") parts.push(" ", pill("", false));
        else if (c.verb === "set" || c.verb === "moved") parts.push(" ", pill(shownValue(panel, c.to, c.field), true));
      }
      return parts;
    }
    case "renamed": return [who, " renamed this ", pill(String(e.from ?? "")), " → ", pill(String(e.to ?? ""), true)];
    case "set": return [who, " set ", label, " ", pill(v(e.to), true)];
    case "cleared": return [who, " cleared ", label, " (was ", pill(v(e.from)), ")"];
    case "moved": return [who, " changed ", label, " ", pill(v(e.from)), " → ", pill(v(e.to), true)];
    case "added": return [who, " added ", label, " ", pill(v(e.to), true)];
    case "removed": return [who, " removed ", label, " ", pill(v(e.from))];
    case "attached": return [who, " attached ", pill(String(e.to ?? ""), true)];
    case "replaced": return [who, " uploaded a new version of ", pill(String(e.from ?? "")), " → ", pill(String(e.to ?? ""), true),
      e.note ? h("span", { class: "hz-note-inline" }, ` “${e.note}”`) : null];
    case "detached": return [who, " removed the file ", pill(String(e.from ?? ""))];
    default: return [who, " edited ", label];
  }
}

// "You" is drawn with the person's own name, or the blank face without one.
function personAvatar(panel, label, size) {
  return avatar(label === "You" ? panel.ctx.selfName || "" : label, size);
}

function nowPill() {
  return h("span", { class: "hz-now" }, "now");
}

function eventRow(panel, e) {
  const head = headRevision(panel);
  const isHead = e.revId && e.revId === head;
  const meta = h("span", { class: "hz-meta" },
    isHead && Date.now() - (e.timestamp || 0) < NOW_WINDOW_MS ? nowPill() : null,
    h("time", { class: "hz-time", datetime: new Date(e.timestamp || 0).toISOString() }, timeText(e.timestamp || 0)));
  if (e.verb === "baseline") {
    return h("div", { class: "hz-row hz-baseline" }, h("span", { class: "hz-text muted" }, "Earlier changes aren’t recorded here"), meta);
  }
  const canRestore = panel.ctx.canRestore !== false && e.revId && e.verb !== "deleted" && !isHead;
  return h("div", { class: "hz-row" },
    personAvatar(panel, authorLabel(e, panel.ctx.selfId), 28),
    h("span", { class: "hz-text" }, sentence(panel, e)),
    meta,
    canRestore ? h("button", {
      class: "btn btn-sm hz-restore", type: "button", title: "Restore this version", "aria-label": "Restore this version",
      onclick: () => restoreDialog(panel, e),
    }, icon("restore", 14), h("span", { class: "btn-word" }, "Restore")) : null);
}

function sessionRow(panel, row) {
  const head = headRevision(panel);
  const first = row.events[0];
  const newest = row.events[0];
  const labels = [];
  for (const e of row.events) {
    const l = e.fieldLabel || e.field;
    if (l && !labels.includes(l)) labels.push(l);
  }
  const key = `${first.id}`;
  const open = panel.expanded.has(key);
  const anyHead = row.events.some((e) => e.revId === head);
  const btn = h("button", {
    class: "hz-row hz-session", type: "button", "aria-expanded": open ? "true" : "false",
    onclick: () => {
      if (panel.expanded.has(key)) panel.expanded.delete(key);
      else panel.expanded.add(key);
      draw(panel);
    },
  },
  personAvatar(panel, authorLabel(first, panel.ctx.selfId), 28),
  h("span", { class: "hz-text" }, h("b", null, authorLabel(first, panel.ctx.selfId)), " made ", counted(row.events.length, "edit"),
    labels.length ? ` · ${labels.join(", ")}` : ""),
  h("span", { class: "hz-meta" },
    anyHead && Date.now() - (newest.timestamp || 0) < NOW_WINDOW_MS ? nowPill() : null,
    h("span", { class: "hz-time" }, timeText(newest.timestamp || 0)),
    h("span", { class: "hz-caret", "aria-hidden": "true" }, "▾")));
  if (!open) return btn;
  return h("div", { class: "hz-group" }, btn, h("div", { class: "hz-sub" }, row.events.map((e) => eventRow(panel, e))));
}

// ---------------------------------------------------------------- filters

function switchButton(on, label, onFlip) {
  const b = h("button", {
    class: `toggle${on ? " on" : ""}`, type: "button", role: "switch", "aria-checked": on ? "true" : "false", "aria-label": label,
    onclick: () => onFlip(!on),
  }, h("span", { class: "toggle-knob", "aria-hidden": "true" }));
  return b;
}

function avatarStack(panel, people, size) {
  return h("span", { class: "hz-stack" },
    people.slice(0, 3).map((p) => h("span", { title: p.label }, personAvatar(panel, p.label, size))),
    people.length > 3 ? h("span", { class: "hz-stack-more" }, `+${people.length - 3}`) : null);
}

function setFilters(panel, next) {
  panel.filters = next;
  panel.limit = PAGE_SIZE;
  draw(panel);
}

function chipMenu(panel, name, title, options, chosen, many, choiceText) {
  const dark = name === "date" ? panel.filters.range !== "all" : chosen.length > 0;
  const open = panel.open === name;
  const menuId = uniqueId("hzm");
  const chip = h("button", {
    class: `hz-chip${dark ? " dark" : ""}`, type: "button", "aria-haspopup": "true", "aria-expanded": open ? "true" : "false", "aria-controls": open ? menuId : null,
    onclick: (e) => {
      e.stopPropagation();
      panel.open = open ? "" : name;
      draw(panel);
      if (panel.open) panel.container.querySelector(`#${CSS.escape(menuId)} button`)?.focus();
    },
  }, title, choiceText ? ` · ${choiceText}` : "", icon("chevD", 12));
  const wrap = h("span", { class: "hz-chip-wrap" }, chip);
  if (open) {
    const menu = h("div", { class: "hz-menu", id: menuId, role: "group", "aria-label": title, onclick: (e) => e.stopPropagation() },
      options.length ? options.map((o) => {
        const on = chosen.includes(o.id);
        return h("button", {
          class: `hz-menu-item${on ? " on" : ""}`, type: "button", "aria-pressed": on ? "true" : "false",
          onclick: () => {
            const f = { ...panel.filters, people: panel.filters.people.slice(), fields: panel.filters.fields.slice() };
            if (name === "date") {
              f.range = o.id;
              panel.open = "";
            } else {
              const list = name === "person" ? f.people : f.fields;
              const i = list.indexOf(o.id);
              if (i >= 0) list.splice(i, 1);
              else list.push(o.id);
            }
            setFilters(panel, f);
            if (many) panel.container.querySelectorAll(".hz-menu-item")[options.indexOf(o)]?.focus();
            else panel.container.querySelectorAll(".hz-chip[aria-haspopup]")[2]?.focus();
          },
        }, h("span", { class: "hz-tick", "aria-hidden": "true" }, on ? "✓" : ""), o.label);
      }) : h("p", { class: "hz-menu-empty" }, "Nothing to filter by yet"));
    menu.addEventListener("keydown", (e) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        panel.open = "";
        draw(panel);
        panel.container.querySelectorAll(".hz-chip[aria-haspopup]")[["person", "field", "date"].indexOf(name)]?.focus();
      }
    });
    wrap.appendChild(menu);
  }
  return wrap;
}

function choiceSummary(ids, options) {
  if (!ids.length) return "";
  if (ids.length > 1) return `${ids.length} selected`;
  const o = options.find((x) => x.id === ids[0]);
  return o ? o.label : "";
}

function desktopBar(panel) {
  const f = panel.filters;
  const people = contributors(panel);
  const fields = fieldChoices(panel);
  const ranges = RANGES.map(([id, label]) => ({ id, label }));
  const allDark = !f.people.length && !f.fields.length && f.range === "all";
  if (!panel.closer) {
    panel.closer = () => {
      if (!panel.container.isConnected) {
        document.removeEventListener("click", panel.closer);
        return;
      }
      if (panel.open) {
        panel.open = "";
        draw(panel);
      }
    };
    document.addEventListener("click", panel.closer);
  }
  return h("div", { class: "hz-bar" },
    avatarStack(panel, people, 24),
    h("button", {
      class: `hz-chip${allDark ? " dark" : ""}`, type: "button", "aria-pressed": allDark ? "true" : "false",
      onclick: () => setFilters(panel, { ...f, people: [], fields: [], range: "all" }),
    }, "All"),
    chipMenu(panel, "person", "Person", people, f.people, true, choiceSummary(f.people, people)),
    chipMenu(panel, "field", "Field", fields, f.fields, true, choiceSummary(f.fields, fields)),
    chipMenu(panel, "date", "Date", ranges, [f.range], false, (ranges.find((r) => r.id === f.range) || {}).label),
    h("span", { class: "hz-switch" }, switchButton(f.groupBySession, "Group by session", (on) => setFilters(panel, { ...f, groupBySession: on })),
      h("span", { "aria-hidden": "true" }, "Group by session")));
}

function phoneBar(panel, shown) {
  const f = panel.filters;
  const people = contributors(panel);
  const openSheet = () => {
    panel.sheet = true;
    panel.pending = JSON.parse(JSON.stringify(panel.filters));
    draw(panel);
  };
  const rangeLabel = (RANGES.find((r) => r[0] === f.range) || RANGES[2])[1];
  void shown;
  return h("div", { class: "hz-bar hz-bar-phone" },
    avatarStack(panel, people, 24),
    h("button", { class: "hz-chip dark hz-filters", type: "button", onclick: openSheet }, icon("filter", 12), "Filters"),
    h("button", { class: `hz-chip${f.people.length ? " dark" : ""}`, type: "button", onclick: openSheet }, f.people.length ? counted(f.people.length, "person", "people") : "All people"),
    h("button", { class: `hz-chip${f.fields.length ? " dark" : ""}`, type: "button", onclick: openSheet }, f.fields.length ? counted(f.fields.length, "field") : "Any field"),
    h("button", { class: `hz-chip${f.range !== "all" ? " dark" : ""}`, type: "button", onclick: openSheet }, rangeLabel));
}

function filterSheet(panel) {
  const p = panel.pending || defaultFilters();
  const people = contributors(panel);
  const fields = fieldChoices(panel);
  const titleId = uniqueId("sheet");
  const close = (apply) => {
    document.removeEventListener("keydown", onKey, true);
    if (apply) {
      panel.filters = panel.pending;
      panel.limit = PAGE_SIZE;
    }
    panel.sheet = false;
    panel.pending = null;
    draw(panel);
    panel.container.querySelector(".hz-filters")?.focus();
  };
  const onKey = (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopImmediatePropagation();
    close(false);
  };
  document.addEventListener("keydown", onKey, true);
  const redraw = () => {
    const fresh = filterSheet(panel);
    document.removeEventListener("keydown", onKey, true);
    sheetHost.replaceWith(fresh);
    fresh.querySelector(".hz-sheet").focus();
  };
  const chip = (on, label, onClick, extra = null) => h("button", { class: `hz-chip${on ? " dark" : ""}`, type: "button", "aria-pressed": on ? "true" : "false", onclick: onClick }, extra, label);
  const toggle = (list, id) => {
    const i = list.indexOf(id);
    if (i >= 0) list.splice(i, 1);
    else list.push(id);
    redraw();
  };
  const count = applyFilters(panel.events, p).length;
  const sheet = h("div", { class: "hz-sheet", role: "dialog", "aria-modal": "true", "aria-labelledby": titleId, tabindex: "-1" },
    h("div", { class: "hz-sheet-head" },
      h("h2", { id: titleId }, "Filters"),
      h("button", { class: "link-btn", type: "button", onclick: () => { panel.pending = defaultFilters(); redraw(); } }, "Reset")),
    h("h3", { class: "hz-sheet-h" }, "People"),
    h("div", { class: "hz-chips" }, people.map((x) => chip(p.people.includes(x.id), x.label, () => toggle(p.people, x.id), personAvatar(panel, x.label, 22)))),
    h("h3", { class: "hz-sheet-h" }, "Field"),
    h("div", { class: "hz-chips" },
      chip(!p.fields.length, "Any", () => { p.fields = []; redraw(); }),
      fields.map((x) => chip(p.fields.includes(x.id), x.label, () => toggle(p.fields, x.id)))),
    h("h3", { class: "hz-sheet-h" }, "Date range"),
    h("div", { class: "hz-chips" }, RANGES.map(([id, label]) => chip(p.range === id, label, () => { p.range = id; redraw(); }))),
    h("div", { class: "hz-sheet-row" },
      h("div", null, h("div", { class: "hz-sheet-label" }, "Group by session"), h("div", { class: "field-hint" }, "Fold each person's burst into one row")),
      switchButton(p.groupBySession, "Group by session", (on) => { p.groupBySession = on; redraw(); })),
    h("button", { class: "btn btn-primary hz-apply", type: "button", onclick: () => close(true) }, `Show ${count} ${count === 1 ? "result" : "results"}`));
  trapTab(sheet);
  const sheetHost = h("div", { class: "hz-sheet-host" },
    h("div", { class: "hz-scrim", onclick: () => close(false) }), sheet);
  requestAnimationFrame(() => { if (sheet.isConnected && !sheet.contains(document.activeElement)) sheet.focus(); });
  return sheetHost;
}

// ---------------------------------------------------------------- restore

function planLine(row) {
  if (row.prose) {
    const note = row.emptied ? h("span", { class: "hz-warn" }, "will be cleared")
      : row.filled ? "will be filled in with the earlier text" : "will revert to the earlier text";
    return h("li", { class: "hz-plan-row" }, h("span", { class: "hz-plan-label" }, row.label), " ", note);
  }
  return h("li", { class: "hz-plan-row" }, h("span", { class: "hz-plan-label" }, row.label), " ",
    pill(row.current), " → ", pill(row.target, true));
}

function restoreDialog(panel, e) {
  const { ctx } = panel;
  const who = authorLabel(e, ctx.selfId);
  const status = h("div", { class: "hz-plan", role: "status" }, "Working out what would change…");
  const cancel = h("button", { class: "btn", type: "button" }, "Cancel");
  const restore = h("button", { class: "btn btn-primary", type: "button", disabled: true }, "Restore");
  const body = h("div", { class: "form-stack" },
    h("p", { class: "muted" }, `from ${fmtDate(e.timestamp)} · ${timeText(e.timestamp)} · ${who}`),
    status,
    h("p", { class: "field-hint" }, "Nothing is lost — your current version is saved as a revision you can return to."));
  const close = openModal("Restore this version?", body, [cancel, restore], 376);
  cancel.addEventListener("click", () => close());
  // The head the preview was worked out against: the restore checks it has
  // not moved, and Undo returns to it.
  let previewHead = "";
  const preview = async () => {
    restore.disabled = true;
    let cur;
    let rev;
    try {
      [rev, cur] = await Promise.all([api.revisionContent(ctx.appUuid, ctx.docUuid, e.revId), api.getDoc(ctx.appUuid, ctx.docUuid)]);
    } catch (err) {
      status.replaceChildren(`Couldn’t check what would change — ${err.message}`);
      return false;
    }
    previewHead = (cur && cur.doc && cur.doc.revisionId) || "";
    const plan = revertPlan(cur.doc, rev, ctx.form, ctx.titleField);
    if (!plan.length) {
      status.replaceChildren("This version matches the current one — there is nothing to restore.");
      return false;
    }
    status.replaceChildren(
      h("p", null, plan.some((r) => r.key === "__files__") ? "Restoring that version will change:" : "These fields will revert to that version:"),
      h("ul", { class: "hz-plan-list" }, plan.map(planLine)));
    restore.disabled = false;
    return true;
  };
  preview();
  restore.addEventListener("click", async () => {
    restore.disabled = true;
    restore.textContent = "Restoring…";
    try {
      // The restore claims the head the preview was worked out against: when
      // someone saved while the preview was open, the program refuses it and
      // the preview is worked out again before anything is written.
      const r = await api.restoreRevision(ctx.appUuid, ctx.docUuid, e.revId, previewHead);
      close();
      restoredToast(panel, e, previewHead, r && r.revision);
      await reloadAfterRestore(panel);
    } catch (err) {
      restore.textContent = "Restore";
      if (err && err.status === 409 && /stale base revision/.test(`${err.detail || ""} ${err.message || ""}`)) {
        toast("This record changed while you were looking — check what restoring would change now.", "error");
        await preview();
        return;
      }
      toast(err.message, "error");
      restore.disabled = false;
    }
  });
}

async function reloadAfterRestore(panel) {
  panel.limit = PAGE_SIZE;
  if (panel.ctx.onRestored) {
    try {
      await panel.ctx.onRestored();
    } catch {
      // the record page reports its own failures
    }
  }
  await load(panel);
}

function restoredToast(panel, e, left, made) {
  const host = document.getElementById("toasts");
  if (!host) return;
  const { ctx } = panel;
  let used = false;
  const undo = left ? h("button", {
    class: "toast-action", type: "button",
    onclick: async () => {
      if (used) return;
      used = true;
      el.remove();
      try {
        // Undo returns to the version that was current before the restore,
        // and only after asking when someone changed the record since.
        const now = await api.getDoc(ctx.appUuid, ctx.docUuid);
        if (made && now.doc.revisionId !== made) {
          const ok = await confirmModal("This record changed after the restore",
            "Someone saved it since. Undoing the restore now puts back the version from before the restore and replaces their change (it stays in history).",
            { confirmLabel: "Undo anyway", danger: true });
          if (!ok) return;
        }
        await api.restoreRevision(ctx.appUuid, ctx.docUuid, left, now.doc.revisionId);
        toast("Restore undone");
        await reloadAfterRestore(panel);
      } catch (err) {
        toast(err.message, "error");
      }
    },
  }, "Undo") : null;
  const el = h("div", { class: "toast hz-toast", role: "status" },
    h("div", { class: "toast-main" }, icon("check", 16),
      h("span", { class: "toast-msg" }, `Restored to ${fmtDate(e.timestamp)} · ${timeText(e.timestamp)}`, h("br"), h("span", { class: "toast-sub" }, "Saved as a new revision"))),
    undo);
  host.appendChild(el);
  setTimeout(() => el.classList.add("toast-out"), TOAST_FADE_MS);
  setTimeout(() => el.remove(), TOAST_GONE_MS);
}
