// The windowed lists' rows, run in Node against the staged front-end tree:
// PagedRows over a fake view endpoint that pages by cursor and passes over
// rows, and over the groups of a grouped answer read as one list (every row
// it hands out checked against the list, the totals fed each row once and
// in order whatever the person jumps to, a far jump fetching only the pages
// it lands on, pages far from the window let go), the running figures
// agreeing with the figures over the whole list, and the squeeze of a list
// too tall for the page. Then, in Chromium against the real program, a long
// table and long cards whose scroll bar is dragged far down: only the pages
// landed on are asked for, the rows are the server's, and the keyboard goes
// on from there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { buildDir, keepOnFailure, launchBrowser, openPage, startProgram, webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const { PagedRows, groupedPages, listPlace, pagePlace, MOST_PIXELS } = await load("js/views/tablewindow.js");
const totals = await load("js/views/tabletotals.js");

// A list of n rows served like the view endpoint: a cursor is the place
// after the last row handed out; `shrinkTo` cuts the list between requests.
function server(n, most = 1000) {
  const s = { rows: Array.from({ length: n }, (_, i) => ({ uuid: `r${i}`, fields: { amount: i % 7 } })), requests: [] };
  s.page = async (cursor, limit, offset = 0) => {
    assert.ok(limit > 0 && limit <= most, `limit ${limit}`);
    s.requests.push({ cursor, limit, offset });
    const from = (cursor ? Number(cursor) : 0) + offset;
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

test("with jumps, a far window fetches only its own pages, and the totals still see the list from the top, in order", async () => {
  const SIZE = 200;
  const cases = [
    // [rows in the list, windows asked for in turn, requests each window makes]
    [1_000_000, [[0, 40], [500_000, 500_040], [999_960, 1_000_000], [500_030, 500_090]], [0, 1, 1, 1]],
    [100_000, [[0, 40], [50_190, 50_230], [50_300, 50_340], [150, 260]], [0, 1, 0, 1]],
    [1000, [[0, 40], [180, 240], [390, 420], [990, 1000], [0, 40]], [0, 1, 1, 1, 1]],
    [150, [[0, 40], [100, 150]], [0, 0]],
  ];
  for (const [n, windows, requests] of cases) {
    const s = server(n);
    const first = await s.page("", SIZE);
    s.requests.length = 0;
    const seen = [];
    const paged = new PagedRows({ first: { ...first, total: n }, fetchPage: s.page, size: SIZE, jumps: true, onPage: (rows) => seen.push(...rows.map((r) => r.uuid)) });
    let top = Math.min(n, SIZE);  // rows of the list's beginning fetched
    for (const [w, [a, b]] of windows.entries()) {
      const label = `${n} rows, window ${a}-${b}`;
      const before = s.requests.length;
      paged.need(a, b);
      await settle(paged);
      assert.equal(s.requests.length - before, requests[w], `${label}: requests`);
      for (let i = a; i < b; i++) assert.equal(paged.get(i)?.uuid, `r${i}`, `${label}, row ${i}`);
      for (const k of paged.pages.keys()) assert.ok(k >= Math.floor(a / SIZE) - paged.keep && k <= Math.floor((b - 1) / SIZE) + paged.keep, `${label}: page ${k} held`);
      if (a <= top) top = Math.max(top, Math.min(n, Math.ceil(b / SIZE) * SIZE));
      // The totals: the rows from the top up to the first not fetched.
      assert.deepEqual(seen, s.rows.slice(0, top).map((r) => r.uuid), `${label}: the rows handed to the totals`);
      assert.equal(paged.loaded, top);
    }
    assert.equal(paged.total, n);
  }
});

test("a sliding window has the page past it in the way it moves fetched once its own are in; a jump or a still window asks for its own alone", async () => {
  const SIZE = 200;
  const cases = [
    // [label, windows asked for in turn as [from, to, moved], the pages each
    // window fetches]
    ["down", [[150, 190, 150], [300, 340, 150], [420, 460, 120]], [[1], [2], [3]]],
    ["up after a jump", [[50_000, 50_040, 49_960], [49_900, 49_940, -100], [49_700, 49_740, -200]], [[250], [249, 248], [247]]],
    ["a jump, then still", [[50_000, 50_040, 49_960], [50_000, 50_060, 0]], [[250], []]],
    ["a jump is more than two pages", [[401, 441, 401]], [[2]]],
    ["no page past the end", [[99_800, 99_840, 99_800], [99_900, 99_940, 100]], [[499], []]],
    ["no page before the top", [[100, 140, -50]], [[]]],
  ];
  for (const [label, windows, pages] of cases) {
    const s = server(100_000);
    const first = await s.page("", SIZE);
    s.requests.length = 0;
    const paged = new PagedRows({ first: { ...first, total: 100_000 }, fetchPage: s.page, size: SIZE, jumps: true });
    for (const [w, [a, b, moved]] of windows.entries()) {
      const before = s.requests.length;
      paged.need(a, b, moved);
      await settle(paged);
      const fetched = s.requests.slice(before).map((r) => (Number(r.cursor || 0) + r.offset) / SIZE);
      assert.deepEqual(fetched, pages[w], `${label}, window ${a}-${b}: pages fetched`);
      for (const k of pages[w]) for (const i of [k * SIZE, k * SIZE + SIZE - 1]) assert.equal(paged.get(i)?.uuid, `r${i}`, `${label}: row ${i}`);
    }
  }
});

test("a window missing its own rows asks for them at once; the page ahead of one whose rows are here waits for the next task", async () => {
  const SIZE = 200;
  for (const [label, [a, b, moved], atOnce] of [
    ["a jump", [50_000, 50_040, 49_960], true],
    ["sliding onto a page not held", [200, 240, 60], true],
    ["sliding within its page", [100, 140, 60], false],
  ]) {
    const s = server(100_000);
    const first = await s.page("", SIZE);
    s.requests.length = 0;
    const paged = new PagedRows({ first: { ...first, total: 100_000 }, fetchPage: s.page, size: SIZE, jumps: true });
    paged.need(a, b, moved);
    assert.equal(s.requests.length > 0, atOnce, `${label}: a request before the frame ends`);
    await settle(paged);
    assert.ok(s.requests.length > 0, `${label}: a request once the frame is over`);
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
      return { key: `g${g}`, all: rows, docs: rows.slice(0, held), cursor: held < n && !lazy ? String(held) : "", lazy: Boolean(lazy), count: n };
    });
    const fetch = groupedPages(groups, async (group, cursor, limit, offset) => {
      assert.ok(limit > 0 && offset >= 0, `${label}: limit ${limit}, offset ${offset}`);
      requests.push(group.key);
      const from = (cursor ? Number(cursor) : 0) + offset;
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

    // Passing over rows, from the start or from a place a page ended, over
    // whole groups and into one: the rows at that place.
    const ends = [""];
    for (let c = first.cursor; c; c = (await fetch(c, size)).cursor) ends.push(c);
    for (const [e, cursor] of ends.entries()) {
      for (const offset of [0, 1, size - 1, size, 2 * size + 3, want.length]) {
        const at = Math.min(want.length, e * size + offset);
        const got = await fetch(cursor, size, offset);
        assert.deepEqual(got.rows, want.slice(at, at + size), `${label}: ${offset} after page ${e}`);
        // And from the place it ended, passing over more.
        for (const more of [3, size + 5]) {
          const rest = got.cursor ? (await fetch(got.cursor, size, more)).rows : [];
          const from = at + size + more;
          assert.deepEqual(rest, want.slice(from, from + size), `${label}: ${more} after ${offset} after page ${e}`);
        }
      }
    }
  }
});

test("a list too tall for the page is squeezed: its ends scroll as they are, its middle faster, and every place maps back", () => {
  // [the items' height, the plain part at each end]
  const cases = [[40 * 100_000, 1200], [40 * 1_000_000, 1200], [172 * 250_000, 1272], [MOST_PIXELS + 1, 1200]];
  for (const [H, E] of cases) {
    const L = { H, D: Math.min(H, MOST_PIXELS), E };
    const label = `${H} px`;
    assert.equal(listPlace(0, L), 0, label);
    assert.equal(listPlace(L.D, L), H, `${label}: the end of the page is the end of the list`);
    // The first and the last screens and their margins scroll as they are.
    assert.equal(listPlace(E / 2, L), E / 2, label);
    assert.equal(listPlace(L.D - E / 2, L) - listPlace(L.D - E, L), E / 2, label);
    let last = -1;
    for (let k = 0; k <= 1000; k++) {
      const y = (L.D * k) / 1000;
      const Y = listPlace(y, L);
      assert.ok(Y >= last, `${label}: ${y} goes back`);
      assert.ok(Y - y >= -1e-6 && Y - y <= H - L.D + 1e-6, `${label}: ${y} → ${Y}`);
      assert.ok(Math.abs(pagePlace(Y, L) - y) < 1e-6, `${label}: ${y} does not map back`);
      last = Y;
    }
  }
});

// Records written straight to the store by tests/web/seed_records (record i
// is "Record <i>", amount i * 7 % 10000, stage plan/build/done in turn).
describe("a long table and long cards dragged far down", () => {
  const RECORDS = 6000;
  let browser;
  let program;
  let app;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    app = (await program.api("POST", "/api/apps", { name: "Long lists" })).uuid;
    await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
      { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "name", label: "Name", type: "text" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "amount", label: "Amount", type: "currency", currency: "EUR" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "stage", label: "Stage", type: "select", options: ["plan", "build", "done"] } } },
      { op: "add_view", params: { view: { name: "items", label: "Items", documentType: "item" } } },
      { op: "add_view", params: { view: { name: "cards", label: "Cards", documentType: "item", displayMode: "cards" } } },
      { op: "add_view", params: { view: { name: "staged", label: "Staged", documentType: "item", displayMode: "cards", groupBy: { field: "stage" } } } },
      { op: "add_view", params: { view: { name: "board", label: "Board", documentType: "item", displayMode: "board", groupBy: { field: "stage" } } } },
    ] });
    execFileSync(path.join(buildDir, "tests", "web", "seed_records"), [program.dir, app, "item", String(RECORDS)], {
      env: { ...process.env, ORVANE_KEYSTORE: "file", HOME: program.dir, ORVANE_HOME: program.dir }, stdio: ["ignore", "ignore", "inherit"],
    });
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  // Every record of a view in the server's order, following its cursor
  // (groups one after another); their titles are kept in titleOf.
  const titleOf = new Map();
  const rowOf = new Map();
  const serverOrder = async (view) => {
    const first = await program.api("GET", `/api/apps/${app}/views/${view}?limit=1000`);
    if (!first.groups) {
      const rows = [...first.rows];
      for (let c = first.cursor; c;) {
        const next = await program.api("GET", `/api/apps/${app}/views/${view}?limit=1000&cursor=${encodeURIComponent(c)}`);
        rows.push(...next.rows);
        c = next.cursor;
      }
      for (const r of rows) {
        titleOf.set(r.uuid, r.title);
        rowOf.set(r.uuid, r);
      }
      return rows.map((r) => r.uuid);
    }
    const out = [];
    for (const g of first.groups) {
      const docs = [...g.docs];
      for (let c = g.cursor; c;) {
        const next = await program.api("GET", `/api/apps/${app}/views/${view}?limit=1000&group=${encodeURIComponent(g.key)}&cursor=${encodeURIComponent(c)}`);
        const ng = next.groups.find((x) => x.key === g.key);
        docs.push(...ng.docs);
        c = ng.cursor;
      }
      out.push(...docs.map((r) => r.uuid));
    }
    return out;
  };
  // Counts the page's requests for a view's rows.
  const countRequests = (page, view) => {
    const seen = [];
    page.on("request", (req) => {
      if (req.url().includes(`/views/${view}?`)) seen.push(req.url());
    });
    return seen;
  };
  // Drags the scroll bar to a place (0 to 1) and waits for the items on the
  // screen, none left waiting for its row.
  const jump = async (page, place, item) => {
    await page.evaluate((f) => window.scrollTo(0, Math.round(f * (document.documentElement.scrollHeight - window.innerHeight))), place);
    await page.waitForFunction((sel) => {
      const onScreen = (el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > 0 && r.top < window.innerHeight;
      };
      const all = [...document.querySelectorAll(`${sel}, .vt-pending, .vc-pending`)].filter(onScreen);
      return all.length > 0 && all.every((el) => el.matches(sel));
    }, item);
  };

  test("a table: the pages the scroll bar lands on, alone, then keys across the window's edge, End, and a row opened", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "tablewindow-jump", async () => {
      const order = await serverOrder("items");
      const asked = countRequests(page, "items");
      await page.goto(`${program.firstUrl}#/app/${app}/view/items`);
      const rows = page.locator("table.view-table tr.vt-row");
      await rows.first().waitFor();
      const rowHeight = (await rows.first().boundingBox()).height;
      assert.ok(await page.evaluate(() => document.documentElement.scrollHeight) > RECORDS * rowHeight, "the scroll bar stands for every row");
      const drawn = () => rows.evaluateAll((trs) => trs.map((tr) => ({ at: Number(tr.getAttribute("aria-rowindex")) - 2, uuid: tr.dataset.uuid })));
      for (const place of [0.6, 0.3, 0.95]) {
        const before = asked.length;
        await jump(page, place, "tr.vt-row");
        assert.ok(asked.length - before >= 1 && asked.length - before <= 2, `${place}: ${asked.length - before} requests`);
        const now = await drawn();
        assert.ok(now.length > 10 && now.length < 120, `${place}: ${now.length} rows drawn`);
        assert.ok(Math.abs(now[0].at - place * RECORDS) < 200, `${place}: row ${now[0].at} drawn first`);
        for (const r of now) assert.equal(r.uuid, order[r.at], `${place}: row ${r.at}`);
      }
      // The totals still run over the rows fetched from the top.
      assert.match(await page.locator(".vt-addup").textContent(), /^of 200 shown/);

      // The keyboard from a row down there, past the window's edge.
      const focused = () => page.evaluate(() => ({
        uuid: document.activeElement.dataset.uuid, at: Number(document.activeElement.getAttribute("aria-rowindex")) - 2,
      }));
      const start = (await drawn()).find((r) => r.at % 10 === 0).at;
      await page.locator(`tr.vt-row[aria-rowindex="${start + 2}"]`).focus();
      for (let i = 0; i < 60; i++) await page.keyboard.press("ArrowUp");
      assert.deepEqual(await focused(), { uuid: order[start - 60], at: start - 60 });
      const box = await page.locator("tr.vt-row:focus").boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 800, JSON.stringify(box));
      // End: the last row of the list, fetched alone.
      const before = asked.length;
      await page.keyboard.press("End");
      await page.waitForFunction((n) => document.activeElement.getAttribute("aria-rowindex") === String(n + 1), RECORDS);
      assert.ok(asked.length - before <= 1, `${asked.length - before} requests for the end`);
      assert.deepEqual(await focused(), { uuid: order[RECORDS - 1], at: RECORDS - 1 });
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("Enter");
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), order[RECORDS - 2]);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  // One wheel step and the frames that follow it, then the rows on the
  // screen, none left waiting for its page.
  const wheel = async (page, dy, item) => {
    await page.mouse.wheel(0, dy);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.waitForFunction((sel) => {
      const all = [...document.querySelectorAll(`${sel}, .vt-pending, .vc-pending`)].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > 0 && r.top < window.innerHeight;
      });
      return all.length > 0 && all.every((el) => el.matches(sel));
    }, item);
  };

  test("wheeled far down and back, a table's and cards' elements show their own records, and the focus stays with its row", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "tablewindow-wheel", async () => {
      // Some records have no amount and no stage, so that a reused row goes
      // from values to none and back.
      const emptied = (await serverOrder("items")).filter((_, i) => [45, 46, 400, 401, 802].includes(i));
      for (const uuid of emptied) {
        const { doc } = await program.api("GET", `/api/apps/${app}/docs/${uuid}`);
        const { amount, stage, ...payload } = doc.payload;
        assert.ok(amount !== undefined && stage !== undefined);
        await program.api("PUT", `/api/apps/${app}/docs/${uuid}`, { payload, baseRevision: doc.revisionId });
      }
      // A title too long for its cell, near the top.
      const long = (await serverOrder("items"))[3];
      {
        const { doc } = await program.api("GET", `/api/apps/${app}/docs/${long}`);
        const name = `A long name ${"word ".repeat(40)}`.trim();
        await program.api("PUT", `/api/apps/${app}/docs/${long}`, { title: name, payload: { ...doc.payload, name }, baseRevision: doc.revisionId });
      }
      const order = await serverOrder("items");
      await page.goto(`${program.firstUrl}#/app/${app}/view/items`);
      const rows = page.locator("table.view-table tr.vt-row");
      await rows.first().waitFor();
      // Its cut title is given as a tooltip on hover; the element goes on
      // to show other records as the list scrolls.
      const longCell = page.locator(`tr.vt-row[data-uuid="${long}"] td.vt-title`);
      await longCell.hover();
      assert.equal(await longCell.getAttribute("title"), titleOf.get(long));
      await page.mouse.move(640, 500);
      // Each drawn row: its place, record and every cell (its text, the
      // value's element and look, the hover text), with the texts the page
      // gives the record's amount and time.
      const drawn = () => rows.evaluateAll(async (trs, records) => {
        const { fmtCurrency, fmtRel } = await import("/js/ui.js");
        return trs.map((tr) => {
          const row = records[tr.dataset.uuid] || { fields: {} };
          return {
            at: Number(tr.getAttribute("aria-rowindex")) - 2, uuid: tr.dataset.uuid, index: Number(tr.dataset.index),
            cells: [...tr.children].map((td) => ({
              text: td.textContent, hover: td.title, kind: td.firstElementChild ? td.firstElementChild.className : "",
              look: td.firstElementChild ? td.firstElementChild.getAttribute("style") : null, parts: td.childNodes.length,
            })),
            amount: row.fields.amount === undefined ? null : fmtCurrency(row.fields.amount, "EUR"),
            // A row keeps the time text it was drawn with: any the page gave
            // since it loaded will do.
            updated: [...new Set(Array.from({ length: Math.floor((Date.now() - performance.timeOrigin) / 15_000) + 2 },
              (_, i) => fmtRel(row.updatedAt, Math.min(Date.now(), performance.timeOrigin + i * 15_000))))],
            focused: tr === document.activeElement, top: tr.getBoundingClientRect().top,
          };
        });
      }, Object.fromEntries(order.map((uuid) => [uuid, rowOf.get(uuid)])));
      // The look of each stage's pill in rows drawn anew (at the top).
      const pillOf = new Map();
      const seen = new Set();
      const check = async (where) => {
        const now = await drawn();
        assert.ok(now.length > 10, `${where}: ${now.length} rows`);
        for (const r of now) {
          const here = `${where}: row ${r.at}`;
          assert.equal(r.uuid, order[r.at], here);
          assert.equal(r.index, r.at, here);
          const [title, amount, stage, updated] = r.cells;
          assert.deepEqual([title.text, title.parts], [titleOf.get(r.uuid), 1], here);
          // A title cut off once under the pointer is no other record's tooltip.
          assert.ok(title.hover === "" || title.hover === title.text, `${here}: hover ${title.hover.slice(0, 40)}`);
          const fields = rowOf.get(r.uuid).fields;
          assert.deepEqual([amount.text, amount.kind, amount.hover, amount.parts],
            r.amount === null ? ["—", "value-empty", "—", 1] : [r.amount, "", r.amount, 1], here);
          if (fields.stage === undefined) {
            assert.deepEqual([stage.text, stage.kind, stage.look, stage.hover], ["—", "value-empty", null, "—"], here);
          } else {
            assert.deepEqual([stage.text, stage.kind, stage.hover], [fields.stage, "choice-pill", fields.stage], here);
            if (!pillOf.has(fields.stage)) pillOf.set(fields.stage, stage.look);
            assert.equal(stage.look, pillOf.get(fields.stage), here);
          }
          assert.ok(r.updated.includes(updated.text), `${here}: ${updated.text} not in ${r.updated}`);
          assert.equal(updated.parts, 1, here);
          if (where !== "top") seen.add(r.uuid);
        }
        return now;
      };
      // A row drawn below the screen takes the focus; a step longer than
      // the screen brings it up: the element that shows it then has it.
      const first = await check("top");
      const below = first[first.length - 1];
      const y = await page.evaluate((i) => {
        const tr = document.querySelector(`tr.vt-row[data-index="${i}"]`);
        tr.focus({ preventScroll: true });
        return tr.getBoundingClientRect().top;
      }, below.at);
      assert.ok(y > 800, `row ${below.at} at ${y}`);
      await wheel(page, Math.round(y - 300), "tr.vt-row");
      const focused = (await check("the focused row brought up")).filter((r) => r.focused);
      assert.deepEqual(focused.map((r) => r.uuid), [order[below.at]]);
      // Far down and back: the focus goes to the table and comes back to
      // the keys from the row it left.
      for (let i = 0; i < 30; i++) {
        await wheel(page, 1200, "tr.vt-row");
        await check(`down, step ${i}`);
      }
      const far = await check("far down");
      assert.ok(far[0].at > below.at + 500, `row ${far[0].at} first`);
      assert.equal(await page.evaluate(() => document.activeElement.matches("table.view-table")), true);
      for (let i = 0; i < 40; i++) {
        await wheel(page, -1200, "tr.vt-row");
        await check(`up, step ${i}`);
      }
      await check("back at the top");
      assert.ok(emptied.some((uuid) => seen.has(uuid)), "a row without values was drawn in a reused element");
      await page.keyboard.press("ArrowDown");
      await page.waitForFunction((n) => document.activeElement.dataset.index === String(n), below.at + 1);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.uuid), order[below.at + 1]);
      assert.deepEqual((await check("moved by the keys")).filter((r) => r.focused).map((r) => r.at), [below.at + 1]);
      // A click on a reused row opens the record it shows now.
      for (let i = 0; i < 5; i++) await wheel(page, 1200, "tr.vt-row");
      const target = (await check("before the click")).find((r) => r.top > 200 && r.top < 700);
      await page.locator(`tr.vt-row[data-index="${target.at}"] td.vt-title`).click();
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), order[target.at]);

      // Cards: every card drawn on the way shows its own record.
      const cardOrder = await serverOrder("cards");
      await page.goto(`${program.firstUrl}#/app/${app}/view/cards`);
      const cards = page.locator(".vc-item");
      await cards.first().waitFor();
      for (let i = 0; i < 25; i++) {
        await wheel(page, i < 15 ? 1200 : -700, ".vc-item");
        const now = await cards.evaluateAll((els) => els.map((el) => ({
          at: Number(el.getAttribute("aria-posinset")) - 1, uuid: el.querySelector("a").dataset.uuid, title: el.querySelector(".vc-title").textContent,
        })));
        for (const c of now) {
          assert.equal(c.uuid, cardOrder[c.at], `step ${i}: card ${c.at}`);
          assert.equal(c.title, titleOf.get(c.uuid), `step ${i}: card ${c.at}`);
        }
      }
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a pointer resting over a table, cards or a board hovers nothing while the wheel turns, and the item under it once the scroll rests", async () => {
    const { page, problems } = await openPage(browser, program);
    // [view, the element hovered, where its hover shows, the look that shows it]
    const cases = [
      ["items", "tr.vt-row", "td", (s) => s.backgroundColor],
      ["cards", ".vc-card", "", (s) => s.boxShadow],
      ["board", ".vb-card[data-uuid]", "", (s) => s.borderTopColor],
    ];
    await keepOnFailure(page, "tablewindow-hover", async () => {
      for (const [view, item, part, look] of cases) {
        await page.mouse.move(0, 0);
        await page.goto(`${program.firstUrl}#/app/${app}/view/${view}`);
        await page.locator(item).first().waitFor();
        await page.evaluate((sel) => {
          // Every scroll event and every item the pointer comes over, timed.
          window.__scrolls = [];
          window.__overs = [];
          addEventListener("scroll", () => window.__scrolls.push(performance.now()), { capture: true, passive: true });
          document.addEventListener("mouseover", (e) => {
            if (e.target.closest(sel)) window.__overs.push(performance.now());
          });
        }, item);
        // The item under the pointer (by its box, whatever takes the
        // pointer), whether it is hovered, and its look.
        const under = (x, y) => page.evaluate(({ sel, part, x, y }) => {
          const el = [...document.querySelectorAll(sel)].find((e) => {
            const r = e.getBoundingClientRect();
            return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
          });
          const shown = el && (part ? el.querySelector(part) : el);
          return el ? { hovered: el.matches(":hover"), style: { ...getComputedStyle(shown) }, text: el.textContent } : null;
        }, { sel: item, part, x, y });
        const box = await page.locator(item).first().boundingBox();
        const at = [Math.round(box.x + box.width / 2), 500];
        await page.mouse.move(...at);
        await page.waitForFunction((sel) => document.querySelector(`${sel}:hover`), item);
        const hovered = await under(...at);
        await page.mouse.move(at[0], 790);
        await page.waitForFunction((sel) => !document.querySelector(`${sel}:hover`) || document.querySelector(`${sel}:hover`).getBoundingClientRect().top > 600, item);
        const plain = await under(...at);
        assert.notEqual(look(hovered.style), look(plain.style), `${view}: a hovered item looks other than one not`);
        await page.mouse.move(...at);
        // The wheel turns a step a frame: items pass under the pointer.
        const start = await page.evaluate(() => performance.now());
        for (let i = 0; i < 12; i++) {
          await page.mouse.wheel(0, 300);
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
        }
        // At rest, the item under the pointer shows its hover.
        await page.waitForFunction(({ sel, y }) => [...document.querySelectorAll(`${sel}:hover`)].some((e) => {
          const r = e.getBoundingClientRect();
          return r.top <= y && y < r.bottom;
        }), { sel: item, y: at[1] });
        const rested = await under(...at);
        assert.equal(rested.hovered, true, view);
        assert.notEqual(rested.text, hovered.text, `${view}: another item came under the pointer`);
        assert.equal(look(rested.style), look(hovered.style), view);
        // No item was hovered while the page scrolled: each the pointer came
        // over came a rest after the last scroll before it.
        const { scrolls, overs } = await page.evaluate(() => ({ scrolls: window.__scrolls, overs: window.__overs }));
        assert.ok(scrolls.filter((t) => t > start).length >= 12, `${view}: ${scrolls.length} scroll events`);
        for (const t of overs.filter((x) => x > start)) {
          const last = Math.max(...scrolls.filter((x) => x <= t));
          assert.ok(t - last >= 140, `${view}: an item hovered ${(t - last).toFixed(0)} ms after a scroll`);
        }
      }
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("cards, flat and in groups: the cards the scroll bar lands on, alone, in the server's order, and End", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "tablewindow-cards-jump", async () => {
      for (const view of ["cards", "staged"]) {
        const order = await serverOrder(view);
        assert.equal(order.length, RECORDS);
        const asked = countRequests(page, view);
        await page.goto(`${program.firstUrl}#/app/${app}/view/${view}`);
        const cards = page.locator(".vc-item");
        await cards.first().waitFor();
        const drawn = () => cards.evaluateAll((els) => els.map((el) => ({ at: Number(el.getAttribute("aria-posinset")) - 1, uuid: el.querySelector("a").dataset.uuid })));
        for (const place of [0.6, 0.3, 0.95]) {
          const before = asked.length;
          await jump(page, place, ".vc-item");
          assert.ok(asked.length - before >= 1 && asked.length - before <= 2, `${view} ${place}: ${asked.length - before} requests`);
          const now = await drawn();
          assert.ok(now.length > 4 && now.length < 200, `${view} ${place}: ${now.length} cards drawn`);
          assert.ok(Math.abs(now[0].at - place * RECORDS) < 300, `${view} ${place}: card ${now[0].at} drawn first`);
          for (const c of now) assert.equal(c.uuid, order[c.at], `${view} ${place}: card ${c.at}`);
        }
        await page.locator(".vc-item a").first().focus();
        await page.keyboard.press("End");
        await page.waitForFunction((n) => document.activeElement.closest(".vc-item")?.getAttribute("aria-posinset") === String(n), RECORDS);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.uuid), order[RECORDS - 1]);
      }
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});
