// The calendar and timeline displays of the view page. The calendar is drawn
// by the calendar library the page carries; dragging or resizing an item
// saves the record with the value in the field's own type, and the same move
// is offered from the keyboard in the item's dialog.
import * as api from "../api.js";
import { compactValue, groupHue, optionColor, optionLabel, optionsOf } from "../fields.js";
import { localWrite } from "../livesync.js";
import { navigate, routes } from "../router.js";
import { fmtDate, fmtDateTime, fmtNumber, fmtRel, fmtTimeOfDay, h, icon, loadVendorScripts, openModal, toast } from "../ui.js";

const LIB_WAIT_MS = 8000;
const NARROW_PX = 620;
// A timeline draws every matching record at once; this many is the most it
// asks the server for.
const MAX_ROWS = 5000;
const PAGE_LIMIT = 500;
// The calendar asks the server only for the dates it shows: the whole window
// in one answer when it holds at most this many items...
const WINDOW_LIMIT = 1000;
// ...else each day on its own, at most this many items a day, a few days at
// a time. A day holding more says how many it leaves out.
const DAY_LIMIT = 30;
const DAYS_AT_ONCE = 6;
// Items without a start date listed under the calendar.
const UNDATED_LIMIT = 100;

// The calendar's last view type and date per app and view, for the page's
// lifetime.
const positions = new Map();

// ---------------------------------------------------------------- rows

// Every row of the view, in the server's order, each with its group's hue:
// groups the answer holds in part are completed, a page at a time.
export async function allRows(ctx) {
  const out = [];
  const groups = ctx.groups
    ? ctx.groups.map((g, gi) => ({ key: String(g.key ?? ""), hue: groupHue(g.key, gi, g.color), docs: (g.docs || []).slice(), cursor: g.cursor || "", lazy: Boolean(g.lazy) }))
    : [{ key: null, hue: "", docs: (ctx.data.rows || []).slice(), cursor: ctx.data.paged ? ctx.data.cursor || "" : "", lazy: false }];
  for (const g of groups) {
    while ((g.cursor || g.lazy) && out.length + g.docs.length < MAX_ROWS) {
      const next = await api.getView(ctx.app, ctx.viewName, { ...ctx.lensQuery(), limit: PAGE_LIMIT, cursor: g.cursor || undefined, group: g.key === null ? undefined : g.key });
      const page = g.key === null ? { docs: next.rows || [], cursor: next.paged ? next.cursor : "" }
        : (next.groups || []).find((x) => String(x.key ?? "") === g.key) || { docs: [] };
      g.docs.push(...(page.docs || []));
      g.cursor = page.cursor || "";
      g.lazy = false;
    }
    for (const r of g.docs) out.push({ row: r, hue: g.hue });
  }
  return out.slice(0, MAX_ROWS);
}

// The key over a grouped calendar or timeline: a dot, name and count per group.
export function groupKeyStrip(groups) {
  if (!groups || !groups.length) return null;
  return h("ul", { class: "vcal-key", "aria-label": "Groups" }, groups.map((g) =>
    h("li", null, h("span", { class: "vt-dot", style: { background: g.hue } }), h("span", null, g.heading),
      h("span", { class: "vcal-key-n" }, String(g.count)))));
}

// ---------------------------------------------------------------- values

const pad = (n) => String(n).padStart(2, "0");
export const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const localStamp = (d) => `${ymd(d)}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;

// A stored date or date-time as a local Date: a "YYYY-MM-DD" text is that
// day's midnight; a text with a time without a zone is local; with a zone
// or as milliseconds, the moment.
export function readMoment(v) {
  if (v === null || v === undefined || v === "") return null;
  if (typeof v === "number" || (typeof v === "string" && /^\d{9,}$/.test(v.trim()))) {
    const d = new Date(Number(v));
    return Number.isNaN(d.getTime()) ? null : d;
  }
  const s = String(v).trim();
  let m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?(\.\d+)?$/.exec(s);
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6] || 0));
  const d = new Date(s);
  return Number.isNaN(d.getTime()) ? null : d;
}

// A clock time read from text ("9", "09:30", "9.30pm", "21:00") as
// {h, m, style} where style remembers how it was written, or null.
export function readClock(text) {
  const m = /^\s*(\d{1,2})(?:[:.](\d{2}))?\s*(am|pm|a\.m\.|p\.m\.)?\s*$/i.exec(String(text ?? ""));
  if (!m) return null;
  let hour = Number(m[1]);
  const min = Number(m[2] || 0);
  const mer = m[3] ? m[3].toLowerCase().replace(/\./g, "") : "";
  if (min > 59 || hour > 24 || (mer && (hour < 1 || hour > 12))) return null;
  if (mer === "pm" && hour < 12) hour += 12;
  if (mer === "am" && hour === 12) hour = 0;
  return {
    h: hour, m: min,
    style: { ampm: Boolean(mer), upper: Boolean(m[3]) && m[3] === m[3].toUpperCase(), pad: m[1].length === 2, space: /\d\s+[ap]/i.test(m[0]), minutes: Boolean(m[2]) },
  };
}

// A clock written back in the style of the text it replaces.
export function writeClock(hour, min, style = { pad: true }) {
  if (style.ampm) {
    const mer = hour >= 12 ? "pm" : "am";
    const h12 = hour % 12 || 12;
    const clock = !style.minutes && min === 0 ? String(h12) : `${h12}:${pad(min)}`;
    return `${clock}${style.space ? " " : ""}${style.upper ? mer.toUpperCase() : mer}`;
  }
  return `${style.pad ? pad(hour) : hour}:${pad(min)}`;
}

// A window text "09:00-10:30" (also "–", "—" or "to" between) as its two
// clocks and the separator, or null when it gives no readable times.
export function readWindow(text) {
  const m = /^(.*?)(\s*(?:-|–|—|\bto\b)\s*)(.*)$/i.exec(String(text ?? ""));
  if (!m) return null;
  const from = readClock(m[1]);
  const to = readClock(m[3]);
  return from && to ? { from, to, sep: m[2] } : null;
}

const TRUE_WORDS = new Set(["true", "1", "yes"]);
const isTrue = (v) => v === true || v === 1 || TRUE_WORDS.has(String(v ?? "").trim().toLowerCase());

// ---------------------------------------------------------------- slots and events

// The calendar's slots over a form: start, end (with its type), all-day,
// colour and window fields, and whether the calendar is timed.
export function calendarSlots(view, form) {
  const fields = (form && form.fields) || [];
  const byName = new Map(fields.map((f) => [f.name, f]));
  const layout = (view && view.calendarLayout) || {};
  const start = byName.get(layout.start) || fields.find((f) => f.type === "date" || f.type === "datetime") || null;
  const startTimed = Boolean(start && start.type === "datetime");
  const win = !startTimed && layout.window ? byName.get(layout.window) || { name: layout.window, type: "text" } : null;
  return {
    start,
    end: layout.end ? byName.get(layout.end) || { name: layout.end, type: "text" } : null,
    allDay: layout.allDay ? byName.get(layout.allDay) || { name: layout.allDay, type: "checkbox" } : null,
    color: layout.color ? byName.get(layout.color) || null : null,
    window: win,
    timed: startTimed || Boolean(win),
  };
}

function optionHue(field, value) {
  if (!field) return "";
  const opts = optionsOf(field);
  const i = opts.findIndex((o) => o.value === String(value ?? ""));
  return i >= 0 ? optionColor(field, opts[i], i) : "";
}

const atClock = (day, c) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), c.h, c.m);
const nextDay = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);

// The calendar item of a row, or null when the row has no start.
export function rowEvent(row, hue, slots) {
  const f = row.fields || {};
  if (!slots.start) return null;
  const startValue = f[slots.start.name];
  let start = readMoment(startValue);
  if (!start) return null;
  const dateOnly = slots.start.type !== "datetime";
  if (dateOnly) start = new Date(start.getFullYear(), start.getMonth(), start.getDate());
  let end = null;
  let allDay;
  const win = slots.window ? readWindow(f[slots.window.name]) : null;
  if (win) {
    end = atClock(start, win.to);
    start = atClock(start, win.from);
  } else if (slots.end) {
    const raw = f[slots.end.name];
    if (slots.end.type === "text") {
      const c = readClock(raw);
      if (c) end = atClock(start, c);
    } else {
      end = readMoment(raw);
    }
  }
  if (slots.allDay) allDay = isTrue(f[slots.allDay.name]);
  else if (slots.window) allDay = !win;
  else allDay = !slots.timed;
  if (allDay) {
    start = new Date(start.getFullYear(), start.getMonth(), start.getDate());
    // An all-day end names its last day; the calendar's end is the day after.
    if (end) end = nextDay(end);
  }
  if (end && end <= start) end = null;
  const color = hue || optionHue(slots.color, slots.color ? f[slots.color.name] : undefined) || "";
  return {
    id: row.uuid, title: row.title || "Untitled", start, end, allDay,
    backgroundColor: color || undefined, borderColor: color || undefined,
    extendedProps: { row },
  };
}

// The payload changes of a moved or resized item: the start in the start
// field's type, and the end, clock end or window kept in step in the style
// already stored.
export function movedValues(row, slots, ev) {
  const f = row.fields || {};
  const out = {};
  const start = ev.start;
  const allDay = Boolean(ev.allDay);
  if (slots.start.type === "datetime") out[slots.start.name] = localStamp(start);
  else out[slots.start.name] = ymd(start);
  const end = ev.end || null;
  if (slots.window) {
    const old = readWindow(f[slots.window.name]);
    if (old && !allDay) {
      const to = end || new Date(start.getTime() + (atClock(start, old.to) - atClock(start, old.from)));
      out[slots.window.name] = `${writeClock(start.getHours(), start.getMinutes(), old.from.style)}${old.sep}${writeClock(to.getHours(), to.getMinutes(), old.to.style)}`;
    }
  } else if (slots.end && end) {
    if (slots.end.type === "text") {
      const old = readClock(f[slots.end.name]);
      if (old || !allDay) out[slots.end.name] = writeClock(end.getHours(), end.getMinutes(), old ? old.style : { pad: true });
    } else if (slots.end.type === "datetime") {
      out[slots.end.name] = localStamp(end);
    } else {
      // The calendar's end is exclusive; an all-day end is stored as its
      // last day.
      const last = allDay ? new Date(end.getFullYear(), end.getMonth(), end.getDate() - 1) : end;
      out[slots.end.name] = ymd(last);
    }
  }
  return out;
}

// Saves changed values of a record over its current revision.
async function saveValues(app, uuid, values) {
  const doc = (await api.getDoc(app, uuid)).doc;
  const payload = { ...(doc.payload || {}), ...values };
  return localWrite(api.updateDoc(app, uuid, { payload, baseRevision: doc.revisionId }));
}

// ---------------------------------------------------------------- the library

// Resolves with the calendar library once its script is there (the page may
// already be fetching it), or null after the wait.
export function loadCalendarLib() {
  return loadVendorScripts(["fullcalendar.min.js"], () => window.FullCalendar || null, LIB_WAIT_MS, { ordered: false });
}

// ---------------------------------------------------------------- calendar

function chipList(app, rows) {
  return h("div", { class: "vt-chips vcal-chips" }, rows.map((r) =>
    h("a", { class: "vt-chip", href: routes.doc(app, r.uuid) }, r.title || "Untitled")));
}

function whenText(ev) {
  if (!ev.start) return "";
  if (ev.allDay) {
    const last = ev.end ? new Date(ev.end.getFullYear(), ev.end.getMonth(), ev.end.getDate() - 1) : null;
    return last && ymd(last) !== ymd(ev.start) ? `${fmtDate(ev.start)} – ${fmtDate(last)}` : fmtDate(ev.start);
  }
  return ev.end ? `${fmtDateTime(ev.start)} – ${ymd(ev.end) === ymd(ev.start) ? fmtDateTime(ev.end).replace(fmtDate(ev.end), "").replace(/^[,\s]+/, "") : fmtDateTime(ev.end)}`
    : fmtDateTime(ev.start);
}

// The calendar display. ctx: the view page's context plus canAdd, type,
// titleField and repaint().
export function renderCalendar(ctx) {
  const holder = h("div", { class: "vcal" });
  const key = groupKeyStrip(ctx.groupKey);
  if (key) holder.appendChild(key);
  const area = h("div", { class: "vcal-area" }, h("div", { class: "view-loading", "aria-busy": "true" }, "Loading…"));
  holder.appendChild(area);
  drawCalendar(ctx, holder, area).catch((err) => {
    area.replaceChildren(h("p", { class: "vt-note" }, `Couldn’t load this calendar: ${err.message}`));
  });
  return holder;
}

// ---------------------------------------------------------------- asking for dates

const condition = (field, op, value) => (value === undefined ? { kind: "condition", field, op } : { kind: "condition", field, op, value });
const dayAfter = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);

// The view request for the rows of the lens that also meet `conditions`.
function narrowedQuery(ctx, conditions, extra = {}) {
  const base = ctx.lensQuery();
  const children = [];
  if (base.filter) {
    try {
      children.push(JSON.parse(base.filter));
    } catch {
      // A lens filter the page cannot read is the server's to refuse.
    }
  }
  children.push(...conditions);
  const filter = children.length === 1 ? children[0] : { kind: "and", children };
  return { ...base, filter: JSON.stringify(filter), ...extra };
}

// The hue of each group of the whole view, so that an item keeps its
// group's colour in any answer.
function huesOf(ctx) {
  const hues = new Map();
  (ctx.groups || []).forEach((g, gi) => hues.set(String(g.key ?? ""), groupHue(g.key, gi, g.color)));
  return hues;
}

// An answer's rows with their hues, how many the answer admits, and whether
// it holds them all.
function readAnswer(answer, hues) {
  if (Array.isArray(answer.groups)) {
    const items = [];
    let total = 0;
    let whole = true;
    answer.groups.forEach((g, gi) => {
      const hue = hues.get(String(g.key ?? "")) || groupHue(g.key, gi, g.color);
      const docs = g.docs || [];
      for (const row of docs) items.push({ row, hue });
      const count = Number.isFinite(g.count) ? g.count : docs.length;
      total += count;
      if (g.cursor || g.lazy || docs.length < count) whole = false;
    });
    return { items, total, whole };
  }
  const rows = answer.rows || [];
  const total = Number.isFinite(answer.total) ? answer.total : rows.length;
  return { items: rows.map((row) => ({ row, hue: "" })), total, whole: !answer.paged && rows.length >= total };
}

// Runs the tasks `width` at a time; answers their results in order.
async function inTurns(tasks, width) {
  const out = new Array(tasks.length);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const i = next++;
      out[i] = await tasks[i]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, tasks.length) }, worker));
  return out;
}

// The items whose start falls in [from, to): the whole window in one answer
// when it holds at most WINDOW_LIMIT of them, else day by day with at most
// DAY_LIMIT a day. Gives {items, over}: over lists the days holding more
// than they show, as {day, total, shown}.
async function windowItems(ctx, slots, from, to) {
  const field = slots.start.name;
  const hues = huesOf(ctx);
  const ask = (a, b, limit) => api.getView(ctx.app, ctx.viewName, narrowedQuery(ctx,
    [condition(field, "gte", ymd(a)), condition(field, "lt", ymd(b))], { sort: `${field}:asc`, limit }));
  const whole = readAnswer(await ask(from, to, WINDOW_LIMIT), hues);
  if (whole.whole) return { items: whole.items, over: [] };
  const days = [];
  for (let d = new Date(from.getFullYear(), from.getMonth(), from.getDate()); d < to; d = dayAfter(d)) days.push(d);
  const answers = await inTurns(days.map((d) => () => ask(d, dayAfter(d), DAY_LIMIT)), DAYS_AT_ONCE);
  const items = [];
  const over = [];
  answers.forEach((answer, i) => {
    const got = readAnswer(answer, hues);
    items.push(...got.items);
    if (got.total > got.items.length) over.push({ day: days[i], total: got.total, shown: got.items.length });
  });
  return { items, over };
}

// The first row by the start field in the given direction among those the
// conditions admit, or null.
async function firstRow(ctx, slots, conditions, dir) {
  const answer = await api.getView(ctx.app, ctx.viewName, narrowedQuery(ctx, conditions,
    { sort: `${slots.start.name}:${dir}`, groupBy: "-", limit: 1 }));
  return (answer.rows || [])[0] || null;
}

// Where the calendar opens when it has no remembered date: today when an
// item falls in this month or none has a date, else the first coming item,
// else the latest one.
async function openingDate(ctx, slots) {
  const now = new Date();
  if (!slots.start) return now;
  const field = slots.start.name;
  const startOf = (row) => (row ? readMoment((row.fields || {})[field]) : null);
  const monthStart = new Date(now.getFullYear(), now.getMonth(), 1);
  const nextMonth = new Date(now.getFullYear(), now.getMonth() + 1, 1);
  const coming = startOf(await firstRow(ctx, slots, [condition(field, "gte", ymd(monthStart))], "asc"));
  if (coming) return coming < nextMonth ? now : coming;
  return startOf(await firstRow(ctx, slots, [condition(field, "not_empty")], "desc")) || now;
}

// The rows without a start date: the first UNDATED_LIMIT, and how many
// there are.
async function undatedRows(ctx, slots) {
  const conditions = slots.start ? [condition(slots.start.name, "empty")] : [];
  const answer = await api.getView(ctx.app, ctx.viewName, conditions.length
    ? narrowedQuery(ctx, conditions, { groupBy: "-", limit: UNDATED_LIMIT })
    : { ...ctx.lensQuery(), groupBy: "-", limit: UNDATED_LIMIT });
  const rows = answer.rows || [];
  return { rows, total: Number.isFinite(answer.total) ? answer.total : rows.length };
}

// The item standing for what a crowded day leaves out, drawn as a quiet
// line rather than as one of the day's items.
function moreItem({ day, total, shown }) {
  return {
    id: `more:${ymd(day)}`, title: `${fmtNumber(total)} in all · ${fmtNumber(shown)} shown`, start: day, allDay: true,
    editable: false, classNames: ["vcal-more"], order: 0, extendedProps: { more: { day, total, shown } },
    backgroundColor: "#F4F2EC", borderColor: "#DCD8CF", textColor: "#4A4740",
  };
}

const overNote = (over) => (over.length
  ? `${over.length === 1 ? `${fmtDate(over[0].day)} holds` : "Some days hold"} more than the calendar can draw: each day shows its first ${DAY_LIMIT}. Filter the view to see the others.`
  : "");

async function drawCalendar(ctx, holder, area) {
  const { app } = ctx;
  const slots = calendarSlots(ctx.view, ctx.form);
  const remembered = positions.get(ctx.key);
  const [lib, initialDate, undated] = await Promise.all([
    loadCalendarLib(), remembered ? remembered.date : openingDate(ctx, slots), undatedRows(ctx, slots)]);
  area.replaceChildren();
  if (undated.total) {
    const rest = undated.total - undated.rows.length;
    holder.appendChild(h("section", { class: "vcal-undated" }, h("h3", null, `No date (${fmtNumber(undated.total)})`),
      chipList(app, undated.rows), rest > 0 ? h("p", { class: "vt-note" }, `and ${fmtNumber(rest)} more`) : null));
  }
  if (!lib) {
    const from = new Date(initialDate.getFullYear(), initialDate.getMonth(), 1);
    const { items } = slots.start ? await windowItems(ctx, slots, from, new Date(from.getFullYear(), from.getMonth() + 1, 1)) : { items: [] };
    area.appendChild(h("div", { class: "vcal-fallback" }, h("h3", null, "Calendar unavailable"),
      chipList(app, items.map((it) => it.row))));
    return;
  }

  const editable = Boolean(slots.start) && ctx.canAdd;
  const canSelect = editable && Boolean(ctx.type);
  const narrow = () => (area.clientWidth || holder.clientWidth || window.innerWidth) < NARROW_PX;
  const views = slots.timed ? "dayGridMonth,timeGridWeek,timeGridDay,listMonth" : "dayGridMonth,listMonth";
  const note = h("p", { class: "vt-note vcal-note", role: "status" });
  const el = h("div", { class: "vcal-cal" });
  area.append(note, el);
  let asked = 0;
  const calendar = new lib.Calendar(el, {
    initialView: remembered ? remembered.type : narrow() ? "listMonth" : "dayGridMonth",
    initialDate,
    firstDay: 0,
    height: "auto",
    headerToolbar: { left: "prev,next today", center: "title", right: views },
    buttonText: { today: "Today", month: "Month", week: "Week", day: "Day", list: "List" },
    dayMaxEventRows: true,
    moreLinkClick: "popover",
    nowIndicator: true,
    eventInteractive: true,
    editable,
    eventDurationEditable: editable && Boolean(slots.end || slots.window),
    selectable: canSelect,
    // What a crowded day leaves out is said first, then the items by time.
    eventOrder: "order,start,-duration,allDay,title",
    // Only the dates shown are asked for, each time they change.
    events: (info, done, failed) => {
      if (!slots.start) return done([]);
      const seq = ++asked;
      area.setAttribute("aria-busy", "true");
      windowItems(ctx, slots, info.start, info.end).then(({ items, over }) => {
        const events = [];
        for (const { row, hue } of items) {
          const ev = rowEvent(row, hue, slots);
          if (ev) events.push({ ...ev, order: 1 });
        }
        if (seq === asked) {
          note.textContent = overNote(over);
          area.setAttribute("aria-busy", "false");
        }
        done([...over.map(moreItem), ...events]);
      }, (err) => {
        if (seq === asked) {
          note.textContent = `Couldn’t load this calendar: ${err.message}`;
          area.setAttribute("aria-busy", "false");
        }
        failed(err);
      });
    },
    datesSet: (info) => positions.set(ctx.key, { type: info.view.type, date: info.view.currentStart }),
    eventDrop: (info) => saveMove(ctx, slots, info, "Moved"),
    eventResize: (info) => saveMove(ctx, slots, info, "Updated"),
    eventClick: (info) => {
      info.jsEvent.preventDefault();
      const more = info.event.extendedProps.more;
      if (more) showMore(more);
      else showItem(ctx, slots, info.event, editable, calendar);
    },
    select: (info) => {
      calendar.unselect();
      addInRange(ctx, slots, info);
    },
  });
  // At least two item rows per day, more when the cells are tall.
  calendar.setOption("dayMaxEventRows", Math.max(2, Math.floor((window.innerHeight - 260) / 6 / 24)));
  calendar.render();
  area._calendar = calendar;
}

async function saveMove(ctx, slots, info, verb) {
  const row = info.event.extendedProps.row;
  try {
    const values = movedValues(row, slots, info.event);
    const saved = await saveValues(ctx.app, row.uuid, values);
    row.fields = { ...(row.fields || {}), ...values };
    if (saved && saved.revision) row.revisionId = saved.revision;
    toast(`${verb} “${row.title || "Untitled"}”`);
  } catch (err) {
    info.revert();
    toast(err && err.message ? err.message : "Could not move this item", "error");
  }
}

// What a crowded day leaves out, said in a dialog.
function showMore({ day, total, shown }) {
  let close = () => {};
  const ok = h("button", { class: "btn btn-primary", type: "button", onclick: () => close() }, "OK");
  close = openModal(`${fmtDate(day)}: ${fmtNumber(total)} items`, h("p", { class: "modal-text" },
    `The calendar draws the first ${fmtNumber(shown)} of them. Filter the view to narrow it down to the ones you want to see.`), [ok], 380);
}

// The item's dialog: its title, time and colour value, "Open", and when the
// viewer may change it, a keyboard way to move it to another day or time.
function showItem(ctx, slots, ev, editable, calendar) {
  const row = ev.extendedProps.row;
  const f = row.fields || {};
  const body = h("div", { class: "vcal-item" }, h("p", { class: "vcal-when" }, whenText(ev)));
  if (slots.color && f[slots.color.name] !== undefined && f[slots.color.name] !== "") {
    body.appendChild(h("p", null, `${slots.color.label || slots.color.name}: `, optionLabel(slots.color, f[slots.color.name])));
  }
  let moveInput = null;
  if (editable) {
    const timed = slots.start.type === "datetime";
    const value = timed ? localStamp(ev.start).slice(0, 16) : ymd(ev.start);
    moveInput = h("input", { class: "input", type: timed ? "datetime-local" : "date", value, "aria-label": "Move to" });
    body.appendChild(h("label", { class: "vcal-move" }, h("span", null, "Move to"), moveInput));
  }
  let close = () => {};
  const open = h("button", { class: "btn", type: "button", onclick: () => { close(); navigate(routes.doc(ctx.app, row.uuid)); } }, "Open");
  const actions = [open];
  if (moveInput) {
    actions.push(h("button", {
      class: "btn btn-primary", type: "button",
      onclick: async () => {
        const to = readMoment(moveInput.value);
        if (!to) return;
        close();
        const shift = to - (slots.start.type === "datetime" ? ev.start : new Date(ev.start.getFullYear(), ev.start.getMonth(), ev.start.getDate()));
        const old = { start: ev.start, end: ev.end };
        const moved = { start: new Date(ev.start.getTime() + shift), end: ev.end ? new Date(ev.end.getTime() + shift) : null, allDay: ev.allDay };
        ev.setDates(moved.start, moved.end, { allDay: ev.allDay });
        await saveMove(ctx, slots, { event: { ...moved, extendedProps: ev.extendedProps }, revert: () => ev.setDates(old.start, old.end, { allDay: ev.allDay }) }, "Moved");
        if (calendar) calendar.gotoDate(moved.start);
      },
    }, "Save"));
  }
  close = openModal(ev.title || "Untitled", body, actions, 380);
}

// A small form for a new record over a selected range.
function addInRange(ctx, slots, info) {
  const title = h("input", { class: "input", type: "text", "aria-label": "Title", placeholder: "Title" });
  const range = { start: info.start, end: info.end, allDay: info.allDay };
  const body = h("div", { class: "vcal-item" }, h("p", { class: "vcal-when" }, whenText(range)), title);
  let close = () => {};
  const save = async () => {
    const text = title.value.trim();
    if (!text) return title.focus();
    close();
    const values = movedValues({ fields: {} }, slots, range);
    const payload = { [ctx.titleField || "title"]: text, ...values };
    if (slots.allDay) payload[slots.allDay.name] = Boolean(info.allDay);
    try {
      await localWrite(api.createDoc(ctx.app, { type: ctx.type, title: text, payload }));
      toast(`Added “${text}”`);
      ctx.repaint();
    } catch (err) {
      toast(err.message, "error");
    }
  };
  title.addEventListener("keydown", (e) => { if (e.key === "Enter") save(); });
  close = openModal("New", body, [h("button", { class: "btn btn-primary", type: "button", onclick: save }, "Save")], 360);
}

// ---------------------------------------------------------------- timeline

const MONTH = new Intl.DateTimeFormat(undefined, { month: "long", year: "numeric" });

// When a timeline entry happens, as {at, day, time}: the day always, the time
// of day only for an entry that has one (an all-day entry, a date field or a
// date-time holding only a date has none). Null for an entry without a date.
export function timelineWhen(row, slots) {
  const ev = rowEvent(row, "", slots);
  if (!ev) return null;
  const raw = (row.fields || {})[slots.start.name];
  const dateOnly = typeof raw === "string" && /^\d{4,}-\d{2}-\d{2}$/.test(raw.trim());
  // A window gives the times itself; otherwise they come from the start.
  const timed = !ev.allDay && (Boolean(slots.window) || (!dateOnly && slots.timed));
  const day = fmtDate(ev.start);
  if (!timed) return { at: ev.start, day, time: "" };
  const time = ev.end && ev.end.toDateString() === ev.start.toDateString()
    ? `${fmtTimeOfDay(ev.start)} – ${fmtTimeOfDay(ev.end)}` : fmtTimeOfDay(ev.start);
  return { at: ev.start, day, time };
}

export function renderTimeline(ctx) {
  const holder = h("div", { class: "vtl" });
  const key = groupKeyStrip(ctx.groupKey);
  if (key) holder.appendChild(key);
  const list = h("div", { class: "vtl-list" }, h("div", { class: "view-loading", "aria-busy": "true" }, "Loading…"));
  holder.appendChild(list);
  allRows(ctx).then((rows) => drawTimeline(ctx, list, rows), (err) => {
    list.replaceChildren(h("p", { class: "vt-note" }, `Couldn’t load this timeline: ${err.message}`));
  });
  return holder;
}

function drawTimeline(ctx, list, rows) {
  const { app, form, columns } = ctx;
  const fields = (form && form.fields) || [];
  const slots = calendarSlots(ctx.view, form);
  const dateField = slots.start;
  const layout = (ctx.view && ctx.view.calendarLayout) || {};
  const colorField = layout.color ? fields.find((f) => f.name === layout.color) : null;
  const first = Array.isArray(ctx.view.sort) ? ctx.view.sort[0] : null;
  const ascending = Boolean(first && dateField && first.field === dateField.name && !first.desc);
  const dated = [];
  const undated = [];
  for (const item of rows) {
    const when = dateField ? timelineWhen(item.row, slots) : null;
    if (when) dated.push({ ...item, at: when.at, when });
    else undated.push(item);
  }
  dated.sort((a, b) => (ascending ? a.at - b.at : b.at - a.at));
  const meta = columns.filter((c) => !c.title && c.field !== ctx.titleField && (!dateField || c.field !== dateField.name));
  const colorMap = (ctx.view.groupBy && ctx.view.groupBy.colorMap) || {};
  list.replaceChildren();
  let month = "";
  let ul = null;
  for (const { row, hue, at, when } of dated) {
    const m = MONTH.format(at);
    if (m !== month) {
      month = m;
      list.appendChild(h("h3", { class: "vtl-month" }, m));
      ul = h("ul", { class: "vtl-rows" });
      list.appendChild(ul);
    }
    const f = row.fields || {};
    const dot = hue || optionHue(colorField, colorField ? f[colorField.name] : undefined) || "var(--ink-3)";
    const snippet = ctx.snippet(row);
    const pairs = h("span", { class: "vc-meta" });
    for (const c of meta) {
      const v = f[c.field];
      if (v === undefined || v === null || v === "" || (Array.isArray(v) && !v.length)) continue;
      if (typeof v === "string" && v.trim() === snippet) continue;
      pairs.appendChild(h("span", { class: "vc-pair" }, h("span", { class: "vc-label" }, `${c.label} `),
        compactValue(c.fieldDef, v, colorMap, { label: row.labels ? row.labels[c.field] : undefined, app, clickable: false })));
    }
    ul.appendChild(h("li", null, h("a", { class: "vtl-row", href: routes.doc(app, row.uuid) },
      h("span", { class: "vt-dot", style: { background: dot } }),
      h("span", { class: "vtl-date" }, h("span", { class: "vtl-day" }, when.day), when.time ? h("span", { class: "vtl-time" }, when.time) : null),
      h("span", { class: "vtl-body" },
        h("span", { class: "vc-title" }, row.title || "Untitled",
          row.conflictState === "conflict" ? h("span", { class: "vt-conflict", title: "Has an unresolved conflict", "aria-label": "Has an unresolved conflict" }, icon("warn", 14)) : null),
        snippet ? h("span", { class: "vc-snippet" }, snippet) : null,
        pairs.childNodes.length ? pairs : null))));
  }
  if (undated.length) {
    list.appendChild(h("h3", { class: "vtl-month" }, `No date (${undated.length})`));
    list.appendChild(h("ul", { class: "vtl-rows" }, undated.map(({ row }) => h("li", null,
      h("a", { class: "vtl-row", href: routes.doc(app, row.uuid) },
        h("span", { class: "vt-dot", style: { background: "var(--line)" } }),
        h("span", { class: "vtl-date" }, `updated ${fmtRel(row.updatedAt)}`),
        h("span", { class: "vtl-body" }, h("span", { class: "vc-title" }, row.title || "Untitled")))))));
  }
}
