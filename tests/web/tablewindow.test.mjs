// The windowed lists' rows, run in Node against the staged front-end tree:
// PagedRows over a fake view endpoint that pages by cursor, and over the
// groups of a grouped answer read as one list (every row it
// hands out checked against the list, the totals fed each row once and in
// order whatever the person jumps to, pages far from the window let go), and
// the running figures agreeing with the figures over the whole list.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const { PagedRows, groupedPages } = await load("js/views/tablewindow.js");
const totals = await load("js/views/tabletotals.js");

// A list of n rows served like the view endpoint: a cursor is the place
// after the last row handed out; `shrinkTo` cuts the list between requests.
function server(n, most = 1000) {
  const s = { rows: Array.from({ length: n }, (_, i) => ({ uuid: `r${i}`, fields: { amount: i % 7 } })), requests: [] };
  s.page = async (cursor, limit) => {
    assert.ok(limit > 0 && limit <= most, `limit ${limit}`);
    s.requests.push({ cursor, limit });
    const from = cursor ? Number(cursor) : 0;
    const rows = s.rows.slice(from, from + limit);
    const end = from + rows.length;
    return { rows, cursor: end < s.rows.length ? String(end) : "" };
  };
  return s;
}

async function settle(paged) {
  for (let i = 0; i < 1000 && paged.busy; i++) await new Promise((r) => setImmediate(r));
  assert.equal(paged.busy, false, "the fetching stopped");
}

test("rows arrive right and the totals see each once, in order, whatever the window jumps to", async () => {
  const SIZE = 200;
  const cases = [
    // [rows in the list, windows asked for in turn, requests at most]
    [1000, [[0, 40], [40, 80], [180, 240], [390, 420]], 3],
    [100_000, [[0, 40], [99_960, 100_000]], 1 + Math.ceil(99_800 / 1000) + 1],
    [100_000, [[0, 40], [50_000, 50_040], [10, 50], [99_990, 100_000]], 150],
    [1000, [[0, 40], [990, 1000], [0, 40]], 4],
    [150, [[0, 40], [100, 150]], 1],
  ];
  for (const [n, windows, most] of cases) {
    const s = server(n);
    const first = await s.page("", SIZE);
    const seen = [];
    const paged = new PagedRows({ first: { ...first, total: n }, fetchPage: s.page, size: SIZE, onPage: (rows) => seen.push(...rows.map((r) => r.uuid)) });
    for (const [a, b] of windows) {
      paged.need(a, b);
      await settle(paged);
      for (let i = a; i < b; i++) assert.equal(paged.get(i)?.uuid, `r${i}`, `${n} rows, window ${a}-${b}, row ${i}`);
      // Pages far from the window are not held.
      for (const k of paged.pages.keys()) assert.ok(k >= Math.floor(a / SIZE) - paged.keep && k <= Math.floor((b - 1) / SIZE) + paged.keep, `page ${k} held at ${a}-${b}`);
    }
    const reached = Math.max(...windows.map((w) => w[1]));
    const want = s.rows.slice(0, Math.min(n, Math.ceil(reached / SIZE) * SIZE)).map((r) => r.uuid);
    assert.deepEqual(seen, want, `${n} rows: each row handed to the totals once, in order`);
    assert.equal(paged.loaded, want.length);
    assert.ok(s.requests.length <= most, `${n} rows ${JSON.stringify(windows)}: ${s.requests.length} requests`);
  }
});

test("a list that shrank meanwhile ends where the server says, and a failure waits for a retry", async () => {
  const s = server(1000);
  const first = await s.page("", 200);
  const changes = [];
  const paged = new PagedRows({ first: { ...first, total: 1000 }, fetchPage: s.page, size: 200, onChange: (err) => changes.push(err) });
  s.rows.length = 450;
  paged.need(600, 640);
  await settle(paged);
  assert.equal(paged.total, 450);
  assert.equal(paged.get(449)?.uuid, "r449");

  const failing = server(1000);
  let fail = true;
  const flaky = async (cursor, limit) => {
    if (fail) throw new Error("offline");
    return failing.page(cursor, limit);
  };
  const p2 = new PagedRows({ first: { ...(await failing.page("", 200)), total: 1000 }, fetchPage: flaky, size: 200, onChange: (err) => changes.push(err) });
  p2.need(300, 340);
  await settle(p2);
  assert.equal(changes.at(-1)?.message, "offline");
  assert.equal(p2.get(300), undefined);
  fail = false;
  p2.retry();
  await settle(p2);
  assert.equal(p2.get(300)?.uuid, "r300");
});

test("the running figures are the figures over every row they were fed", () => {
  const field = { name: "amount", type: "number" };
  const values = [3, "4.5", null, "x", -2, " 7 ", 0.1, 0.2, undefined, "", 1e6];
  const rows = values.map((v) => ({ fields: { amount: v } }));
  const running = totals.runningFigures([field]);
  running.add(rows.slice(0, 4));
  running.add(rows.slice(4));
  assert.equal(running.count(), rows.length);
  for (const choice of ["sum", "avg", "min", "max", "off"]) {
    const want = choice === "off" ? null : totals.totalOf(values, choice);
    assert.equal(running.figure("amount", choice), want, choice);
  }
  const none = totals.runningFigures([field]);
  none.add([{ fields: { amount: "n/a" } }, { fields: {} }]);
  assert.equal(none.figure("amount", "sum"), null);
});

test("groups read one after another make one list in order, each row once, whatever the page size", async () => {
  // Each group: its rows on the server, how many the first answer held,
  // and whether the answer left it to be fetched whole (lazy).
  const cases = [
    { groups: [[5, 5], [3, 3], [4, 4]], size: 4 },
    { groups: [[30, 10], [0, 0], [25, 0, "lazy"], [7, 7]], size: 8 },
    { groups: [[450, 200], [450, 0, "lazy"], [1, 1]], size: 200 },
    { groups: [[0, 0], [0, 0, "lazy"]], size: 10 },
    { groups: [[12, 12]], size: 200 },
  ];
  for (const { groups: spec, size } of cases) {
    const label = JSON.stringify(spec);
    const requests = [];
    const groups = spec.map(([n, held, lazy], g) => {
      const rows = Array.from({ length: n }, (_, i) => ({ uuid: `g${g}r${i}` }));
      return { key: `g${g}`, all: rows, docs: rows.slice(0, held), cursor: held < n && !lazy ? String(held) : "", lazy: Boolean(lazy) };
    });
    const fetch = groupedPages(groups, async (group, cursor, limit) => {
      assert.ok(limit > 0, `${label}: limit ${limit}`);
      requests.push(group.key);
      const from = cursor ? Number(cursor) : 0;
      const docs = group.all.slice(from, from + limit);
      return { docs, cursor: from + docs.length < group.all.length ? String(from + docs.length) : "" };
    }, (row, group) => ({ ...row, group: group.key }));
    const want = groups.flatMap((g) => g.all.map((r) => ({ ...r, group: g.key })));
    const first = await fetch("", size);
    const paged = new PagedRows({ first: { ...first, total: want.length }, fetchPage: fetch, size, most: size * 3 });
    paged.need(0, want.length);
    await settle(paged);
    for (let i = 0; i < want.length; i++) assert.deepEqual(paged.get(i), want[i], `${label}: row ${i}`);
    assert.equal(paged.total, want.length, label);
    // A group the first answer held whole is never asked for.
    for (const g of groups) if (!g.cursor && !g.lazy) assert.ok(!requests.includes(g.key), `${label}: ${g.key} asked for`);
  }
});
