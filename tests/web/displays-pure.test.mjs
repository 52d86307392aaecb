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

test("a timeline entry shows its time of day only when it has one", () => {
  const form = { fields: [field("start", "date"), field("when", "datetime"), field("clock", "text"), field("slot", "text"), field("allday", "checkbox")] };
  const slots = (layout) => cal.calendarSlots({ calendarLayout: layout }, form);
  const row = (fields) => ({ uuid: "u1", title: "T", fields });
  const cases = [
    ["a date", { start: "start" }, { start: "2026-03-04" }, ["Mar 4, 2026", ""]],
    ["a date-time", { start: "when" }, { when: "2026-03-04T12:00:00" }, ["Mar 4, 2026", "12:00 PM"]],
    ["a date-time holding only a date", { start: "when" }, { when: "2026-03-04" }, ["Mar 4, 2026", ""]],
    ["an all-day entry", { start: "when", allDay: "allday" }, { when: "2026-03-04T00:00:00", allday: true }, ["Mar 4, 2026", ""]],
    ["a timed entry beside the all-day field", { start: "when", allDay: "allday" }, { when: "2026-03-04T09:30:00", allday: false }, ["Mar 4, 2026", "9:30 AM"]],
    ["an end on the same day", { start: "when", end: "clock" }, { when: "2026-03-04T09:30:00", clock: "11:00" }, ["Mar 4, 2026", "9:30 AM – 11:00 AM"]],
    ["a window", { start: "start", window: "slot" }, { start: "2026-03-04", slot: "9am to 5pm" }, ["Mar 4, 2026", "9:00 AM – 5:00 PM"]],
  ];
  for (const [what, layout, fields, want] of cases) {
    const when = cal.timelineWhen(row(fields), slots(layout));
    assert.deepEqual([when.day, when.time], want, what);
  }
  assert.equal(cal.timelineWhen(row({ when: "" }), slots({ start: "when" })), null);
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
    "2 placed · 1 address not recognised · 1 being placed… · 2 not placed yet · 1 with no address. "
    + "Sign in to your account to place addresses on the map: open Profile from the app menu and choose Sign in.");
  // The program's reasons become sentences a person can act on.
  const reasons = [
    ["hosted accounts are not available on this installation",
      "This version of Orvane Forms cannot look addresses up, so it cannot place them on the map. Every record is in the list."],
    ["could not reach the geocoding service",
      "The address lookup could not be reached. Check your internet connection, then open this view again."],
    ["the lookup is busy", "The lookup is busy."],
    ["", ""],
  ];
  for (const [reason, want] of reasons) assert.equal(map.reasonSentence(reason), want, reason);
  assert.equal(map.statusLine([item("placed")], ""), "1 placed");
  assert.deepEqual([1500, 2400, 3840].map(map.nextDelay), [2400, 3840, 6144]);
  assert.equal(map.nextDelay(12000), 15000);
});

const match = await load("js/views/cellmatch.js");
const bulk = await load("js/views/bulkchange.js");

test("a table cell offers to match its stored value, or nothing for lists, people and date-times", () => {
  const row = { uuid: "r1", title: "Quay wall (North)", fields: { name: "Quay wall", stage: "build", hours: 0, active: false, tags: ["a"], kickoff: "2025-03-10T09:30:00", team: "user:1", where: { city: "Bristol" } } };
  const col = (fieldName, type, extra = {}) => ({ field: fieldName, label: fieldName[0].toUpperCase() + fieldName.slice(1), type, ...extra });
  const cases = [
    [col("stage", "select"), "Building", [["Show only Stage is Building", { field: "stage", op: "eq", value: "build" }], ["Hide Stage is Building", { field: "stage", op: "neq", value: "build" }]]],
    [col("hours", "number"), "0 h", [["Show only Hours is 0 h", { field: "hours", op: "eq", value: 0 }], ["Hide Hours is 0 h", { field: "hours", op: "neq", value: 0 }]]],
    [col("active", "checkbox"), "", [["Show only Active is Unchecked", { field: "active", op: "eq", value: false }], ["Hide Active is Unchecked", { field: "active", op: "neq", value: false }]]],
    [col("missing", "text"), "—", [["Show only Missing is empty", { field: "missing", op: "empty" }], ["Hide Missing is empty", { field: "missing", op: "not_empty" }]]],
    // The title column matches the title field's value, not the derived title.
    [col("name", undefined, { title: true, label: "Name" }), "Quay wall (North)", [["Show only Name is Quay wall (North)", { field: "name", op: "eq", value: "Quay wall" }], ["Hide Name is Quay wall (North)", { field: "name", op: "neq", value: "Quay wall" }]]],
    [col("tags", "text"), "a", []],
    [col("where", "address"), "Bristol", []],
    [col("kickoff", "datetime"), "10 Mar 2025", []],
    [col("team", "people"), "Ann", []],
    [{ field: "updatedAt", label: "Updated", updated: true }, "now", []],
  ];
  for (const [c, shown, want] of cases) {
    assert.deepEqual(match.cellOffers(c, row, shown).map((o) => [o.label, o.condition]), want, c.field);
  }
});

test("a matched condition narrows the lens whatever it held", () => {
  const base = { combinator: "and", conditions: [{ field: "a", op: "eq", value: 1 }], advanced: false, tree: undefined, sort: { field: "a", desc: true }, groupBy: "b" };
  const cond = { field: "c", op: "empty" };
  const plain = match.lensWithCondition(base, cond, { kind: "condition", field: "a", op: "eq", value: 1 });
  assert.deepEqual(plain.conditions, [{ field: "a", op: "eq", value: 1 }, cond]);
  assert.deepEqual([plain.sort, plain.groupBy, plain.advanced], [base.sort, "b", false]);
  const orTree = { kind: "or", children: [{ kind: "condition", field: "a", op: "eq", value: 1 }, { kind: "condition", field: "a", op: "eq", value: 2 }] };
  const either = match.lensWithCondition({ ...base, combinator: "or", conditions: [{ field: "a", op: "eq", value: 1 }, { field: "a", op: "eq", value: 2 }] }, cond, orTree);
  assert.deepEqual([either.advanced, either.tree], [true, { kind: "and", children: [orTree, { kind: "condition", field: "c", op: "empty" }] }]);
  const nested = { kind: "and", children: [orTree] };
  assert.deepEqual(match.lensWithCondition({ ...base, advanced: true, conditions: [], tree: nested }, cond, nested).tree.children[0], nested);
});

// A stand-in for the record API: a store of payloads with revisions that
// refuses a write over a stale base, as the server does.
function fakeRecords(payloads) {
  const docs = new Map(payloads.map((p, i) => [`r${i}`, { uuid: `r${i}`, revisionId: "v0", payload: p }]));
  let inFlight = 0;
  const io = {
    most: 0,
    beforeWrite: () => {},
    async getDoc(_app, id) {
      inFlight++;
      io.most = Math.max(io.most, inFlight);
      await new Promise((r) => setTimeout(r, 2));
      inFlight--;
      return { doc: structuredClone(docs.get(id)) };
    },
    async updateDoc(_app, id, body) {
      io.beforeWrite(id);
      const d = docs.get(id);
      if (d.revisionId !== body.baseRevision) throw Object.assign(new Error("stale"), { status: 409 });
      d.payload = body.payload;
      d.revisionId = `v${Number(d.revisionId.slice(1)) + 1}`;
      return { doc: d };
    },
    touch(id, change) {
      const d = docs.get(id);
      d.payload = { ...d.payload, ...change };
      d.revisionId = `v${Number(d.revisionId.slice(1)) + 1}`;
    },
    docs,
  };
  return io;
}

test("changing a field writes eight at a time, refuses a record saved meanwhile, and undo restores only untouched values", async () => {
  const io = fakeRecords(Array.from({ length: 20 }, (_, i) => (i % 2 ? { n: i } : {})));
  const rows = [...io.docs.keys()].map((uuid) => ({ uuid }));
  io.beforeWrite = (id) => { if (id === "r5") io.touch("r5", { other: 1 }); };
  const hours = { name: "n", type: "number" };
  const r = await bulk.changeField("app", rows, hours, "number", undefined, 10, io);
  assert.ok(io.most <= 8 && io.most > 1, `at most eight at once (${io.most})`);
  assert.deepEqual([r.changed, r.refused], [19, 1]);
  assert.equal(io.docs.get("r0").payload.n, 10);
  assert.equal(io.docs.get("r19").payload.n, 29);
  assert.deepEqual(io.docs.get("r5").payload, { n: 5, other: 1 });
  io.beforeWrite = () => {};
  io.touch("r2", { n: 99 });
  const back = await r.undo();
  assert.deepEqual(back, { restored: 18, leftAlone: 1, failed: 0 });
  assert.deepEqual([io.docs.get("r0").payload, io.docs.get("r1").payload, io.docs.get("r2").payload], [{}, { n: 1 }, { n: 99 }]);

  // Text fields number with digits; an empty value removes the field.
  const code = { name: "code", type: "text" };
  assert.deepEqual([0, 1].map((i) => bulk.valueFor(code, "number", "", 3, i)), ["3", "4"]);
  const cleared = await bulk.changeField("app", rows.slice(0, 2), { name: "n", type: "number" }, "same", "", 1, io);
  assert.equal(cleared.changed, 2);
  assert.ok(!("n" in io.docs.get("r1").payload));
});
