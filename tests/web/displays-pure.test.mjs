// The calendar's and the map's own rules, run in Node against the staged
// front-end tree: clock and window texts, items made from rows, the values a
// moved item writes back in each field's type, address keys and the map's
// status line. scripts/run-tests runs this with TZ=UTC.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const cal = await load("js/views/viewcalendar.js");
const map = await load("js/views/mapview.js");

const at = (y, mo, d, hh = 0, mm = 0) => new Date(y, mo - 1, d, hh, mm);
const field = (name, type) => ({ name, type, label: name });

test("window texts give two clocks, or nothing when either cannot be read", () => {
  const cases = [
    ["09:00-10:30", [9, 0, 10, 30]],
    ["9am to 5pm", [9, 0, 17, 0]],
    ["9.15 – 12", [9, 15, 12, 0]],
    ["12am—12:30 AM", [0, 0, 0, 30]],
    ["all day", null],
    ["25:00-26:00", null],
    ["13pm-2pm", null],
    ["", null],
  ];
  for (const [text, want] of cases) {
    const w = cal.readWindow(text);
    assert.deepEqual(w && [w.from.h, w.from.m, w.to.h, w.to.m], want, text);
  }
});

test("a clock is written back in the style it was read in", () => {
  const cases = [["17:30", 18, 0, "18:00"], ["9:05", 7, 5, "7:05"], ["5:30 pm", 18, 0, "6:00 pm"], ["9AM", 13, 0, "1PM"], ["9am", 13, 30, "1:30pm"]];
  for (const [old, h, m, want] of cases) {
    assert.equal(cal.writeClock(h, m, cal.readClock(old).style), want, old);
  }
});

test("rows become calendar items by the calendar's slots", () => {
  const form = { fields: [field("start", "date"), field("finish", "date"), field("when", "datetime"), field("clock", "text"), field("slot", "text"), field("allday", "checkbox")] };
  const slots = (layout) => cal.calendarSlots({ calendarLayout: layout }, form);
  const row = (fields) => ({ uuid: "u1", title: "T", fields });
  const cases = [
    ["a date alone is all day", { start: "start" }, { start: "2026-03-04" }, [at(2026, 3, 4), null, true]],
    ["a date stored with a time keeps its day", { start: "start" }, { start: "2026-03-04T23:30:00" }, [at(2026, 3, 4), null, true]],
    ["an end date covers its whole last day", { start: "start", end: "finish" }, { start: "2026-03-04", finish: "2026-03-06" }, [at(2026, 3, 4), at(2026, 3, 7), true]],
    ["an end before the start is dropped", { start: "start", end: "finish" }, { start: "2026-03-04", finish: "2026-03-01" }, [at(2026, 3, 4), null, true]],
    ["a date-time start is timed", { start: "when" }, { when: "2026-03-04T09:30:00" }, [at(2026, 3, 4, 9, 30), null, false]],
    ["a clock end on the start's day", { start: "when", end: "clock" }, { when: "2026-03-04T09:30:00", clock: "11:00" }, [at(2026, 3, 4, 9, 30), at(2026, 3, 4, 11), false]],
    ["a window gives both times", { start: "start", window: "slot" }, { start: "2026-03-04", slot: "9am to 5pm" }, [at(2026, 3, 4, 9), at(2026, 3, 4, 17), false]],
    ["an unreadable window is all day", { start: "start", window: "slot" }, { start: "2026-03-04", slot: "tbd" }, [at(2026, 3, 4), null, true]],
    ["the all-day field wins", { start: "when", allDay: "allday" }, { when: "2026-03-04T09:30:00", allday: "yes" }, [at(2026, 3, 4), null, true]],
  ];
  for (const [what, layout, fields, want] of cases) {
    const ev = cal.rowEvent(row(fields), "", slots(layout));
    assert.deepEqual([ev.start, ev.end, ev.allDay], want, what);
  }
  assert.equal(cal.rowEvent(row({ start: "" }), "", slots({ start: "start" })), null);
  assert.equal(cal.rowEvent(row({ start: "soon" }), "", slots({ start: "start" })), null);
});

test("a moved item writes each slot in its field's type", () => {
  const form = { fields: [field("start", "date"), field("finish", "date"), field("when", "datetime"), field("until", "datetime"), field("clock", "text"), field("slot", "text")] };
  const slots = (layout) => cal.calendarSlots({ calendarLayout: layout }, form);
  const cases = [
    ["date start, all-day end stored as its last day", { start: "start", end: "finish" }, { start: "2026-03-04", finish: "2026-03-05" },
      { start: at(2026, 3, 11), end: at(2026, 3, 13), allDay: true }, { start: "2026-03-11", finish: "2026-03-12" }],
    ["date-time start and end as local moments", { start: "when", end: "until" }, {},
      { start: at(2026, 3, 11, 14, 5), end: at(2026, 3, 11, 15, 0), allDay: false }, { when: "2026-03-11T14:05:00", until: "2026-03-11T15:00:00" }],
    ["a clock end in the style already stored", { start: "when", end: "clock" }, { clock: "5:30 pm" },
      { start: at(2026, 3, 11, 16), end: at(2026, 3, 11, 18), allDay: false }, { when: "2026-03-11T16:00:00", clock: "6:00 pm" }],
    ["a window keeps its separator and length", { start: "start", window: "slot" }, { slot: "09:00 – 10:30" },
      { start: at(2026, 3, 11, 13), end: null, allDay: false }, { start: "2026-03-11", slot: "13:00 – 14:30" }],
    ["no end slot writes the start only", { start: "start" }, { start: "2026-03-04" },
      { start: at(2026, 3, 9), end: null, allDay: true }, { start: "2026-03-09" }],
  ];
  for (const [what, layout, fields, ev, want] of cases) {
    assert.deepEqual(cal.movedValues({ fields }, slots(layout), ev), want, what);
  }
});

test("address keys and the map's status line", () => {
  assert.equal(map.addressKey("  12, Main St.  "), "12 main st");
  assert.equal(map.addressKey("12 MAIN ST"), "12 main st");
  assert.equal(map.addressKey("Straße 5\nKöln"), "straße 5 köln");
  assert.equal(map.addressKey("?! …"), "");
  assert.equal(map.addressLine(" 1 Quay St \n\n Bristol "), "1 Quay St, Bristol");
  const item = (status) => ({ place: status === null ? null : { status } });
  const items = [item("placed"), item("placed"), item("notfound"), item("pending"), item("unknown"), item(""), item(null)];
  assert.equal(map.statusLine(items, "sign in to place addresses on the map"),
    "2 placed · 1 address not recognised · 1 being placed… · 2 not placed yet · 1 with no address — sign in to place addresses on the map");
  assert.equal(map.statusLine([item("placed")], ""), "1 placed");
  assert.deepEqual([1500, 2400, 3840].map(map.nextDelay), [2400, 3840, 6144]);
  assert.equal(map.nextDelay(12000), 15000);
});
