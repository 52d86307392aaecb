#!/usr/bin/env node
// Scrolling a view over many records, as a table, as cards or down the
// first lane of a board: how long the first rows take, how smooth the scroll
// stays (every animation frame's gap), and what the page holds on the way
// (rows drawn and fetched, DOM nodes and the JavaScript heap after a
// collection, at several points of the list), with a CPU profile of the
// scroll summed up by function. Run by hand after a build:
//
//   node bench/page_view_scroll.mjs [records] [pixels per wheel step] [table|cards|board] [full|sampled]
//
// (defaults 100000, 1200, table, and full up to 200,000 records, sampled
// above; a board's lanes are the three stages, so its first lane holds a
// third of the records). Starts the program over a fresh signed-in
// profile, writes the records with tests/web/seed_records, opens the view in
// headless Chromium at 1280x800 and scrolls with the mouse wheel, one step
// per frame.
//
// full: from the top to the bottom. Checks on the way that the page draws a
// window of rows, not the list, that it never fetches more than a page
// beyond what it shows, and that the last record is reached.
//
// sampled (a million rows take over twenty minutes to wheel through): the
// first stretch from the top, then the scroll bar dragged to several places
// down to the end and a stretch scrolled at each, the frames measured
// throughout; at each place the requests the jump made (it may fetch only
// the pages it lands on), the rows drawn, DOM nodes and heap.
//
// With ORVANE_BENCH_KEEP=DIR, the program's profile is that folder and is
// kept: the app (a view of each display) and its records are written on the
// first run and opened again by the next ones of the same size (a million
// records take a minute to write and a GB of disk; remove the folder when
// done).
//
// With ORVANE_SCROLL_POINTER=list, the pointer rests over the middle of the
// list while the wheel turns, as a person's does, so the items passing under
// it are hovered (by default it stays in the page's corner, as in the
// figures measured before this option).
//
// With ORVANE_SCROLL_TRACE=FILE, a Chromium trace of a stretch of the scroll
// (ORVANE_SCROLL_TRACE_STEPS wheel steps, 300 by default, from a tenth of
// the way down in full, from the top in sampled, or in sampled from the
// place ORVANE_SCROLL_TRACE_PLACE names, one of 0.25, 0.5, 0.75 and 0.9) is
// written to FILE and summed up: the page's main thread by kind of work
// (script, style, layout, paint, the rest), each event's own time without
// what it called, the CPU time of the browser's busiest threads (the
// compositor drawing frames in software, without a GPU, shares the two
// cores with the page), and per wheel step the frames the compositor drew
// and the tiles painted for them, with their CPU time.
// ORVANE_SCROLL_TRACE_CATEGORIES adds trace categories, comma-separated
// ("blink,input,toplevel" name much of what the summary leaves as RunTask).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { SIZES, buildDir, launchBrowser, startProgram } from "../tests/web/harness.mjs";

const records = Number(process.argv[2] || 100000);
const step = Number(process.argv[3] || 1200);
const display = process.argv[4] || "table";
const mode = process.argv[5] || (records > 200000 ? "sampled" : "full");
const PAGE = 200;
// Sampled: wheel steps from the top and at each place, and the places.
const STRETCH = 150;
const PLACES = [0.25, 0.5, 0.75, 0.9, 1];
const traceFile = process.env.ORVANE_SCROLL_TRACE || "";
const traceSteps = Number(process.env.ORVANE_SCROLL_TRACE_STEPS || 300);
const traceCategories = (process.env.ORVANE_SCROLL_TRACE_CATEGORIES || "").split(",").filter(Boolean);
const tracePlace = Number(process.env.ORVANE_SCROLL_TRACE_PLACE || 0);

// What each display draws for a record, and the record's place in the list
// (from 0) read back from the element. One app holds a view of each.
const DISPLAYS = {
  table: { name: "items", view: {}, item: "tr.vt-row", at: "aria-rowindex", base: 2 },
  cards: { name: "cards", view: { displayMode: "cards" }, item: ".vc-item", at: "aria-posinset", base: 1 },
  board: {
    name: "board", view: { displayMode: "board", groupBy: { field: "stage" } }, item: ".vb-lane:first-child .vb-card[data-uuid]", at: "aria-posinset", base: 1,
  },
};
// What stands for an item whose row has not arrived.
const PENDING = ".vt-pending, .vc-pending, .vb-pending";
const shown = DISPLAYS[display];
if (!shown) throw new Error(`no display ${display}`);
// The records the list holds: a board's first lane has every third.
const listed = display === "board" ? Math.ceil(records / 3) : records;

const keep = process.env.ORVANE_BENCH_KEEP || null;
const program = await startProgram({ keep });
const browser = await launchBrowser();
try {
  const kept = keep ? path.join(keep, "bench-app.json") : null;
  let app = kept && fs.existsSync(kept) ? JSON.parse(fs.readFileSync(kept, "utf8")) : null;
  if (app && app.records !== records) throw new Error(`${keep} holds ${app.records} records, not ${records}`);
  app = app && app.uuid;
  if (!app) {
    app = (await program.api("POST", "/api/apps", { name: "Big ledger" })).uuid;
    await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
      { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "name", label: "Name", type: "text" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "amount", label: "Amount", type: "currency", currency: "EUR" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "stage", label: "Stage", type: "select", options: ["plan", "build", "done"] } } },
      ...Object.values(DISPLAYS).map((d) => ({ op: "add_view", params: { view: { name: d.name, label: d.name, documentType: "item", ...d.view } } })),
    ] });
    const t0 = Date.now();
    execFileSync(path.join(buildDir, "tests", "web", "seed_records"), [program.dir, app, "item", String(records)], {
      env: { ...process.env, ORVANE_KEYSTORE: "file", HOME: program.dir, ORVANE_HOME: program.dir }, stdio: ["ignore", "ignore", "inherit"],
    });
    console.log(`seeded ${records} records in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    if (kept) fs.writeFileSync(kept, JSON.stringify({ uuid: app, records }));
  }
  const viewPath = new RegExp(`/views/${shown.name}\\?`);

  // The page talks to the program directly: the tests' guard against
  // outside requests would put every fetch through Playwright.
  const context = await browser.newContext({ viewport: SIZES.wide, locale: "en-US", timezoneId: "UTC", deviceScaleFactor: 1 });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  let fetched = 0;
  let requests = 0;
  page.on("request", (req) => {
    if (viewPath.test(req.url())) requests++;
  });
  page.on("response", async (res) => {
    if (!viewPath.test(res.url())) return;
    try {
      const body = await res.json();
      fetched += (body.rows || []).length + (body.groups || []).reduce((n, g) => n + (g.docs || []).length, 0);
    } catch {
      // not a page of rows
    }
  });
  const measure = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    const where = await page.evaluate(({ item, at, base }) => {
      const rows = [...document.querySelectorAll(item)].map((el) => Number(el.getAttribute(at)) - base);
      return { drawn: rows.length, last: rows.length ? Math.max(...rows) : -1 };
    }, shown);
    // The collection above is the benchmark's, not the page's: the frames
    // it held up are not counted.
    await page.evaluate(() => window.__gaps && window.__gaps.splice(0));
    return { ...where, fetched, heapMiB: m.JSHeapUsedSize / 1048576, nodes: m.Nodes };
  };
  let t = Date.now();
  await page.goto(`${program.firstUrl}#/app/${app}/view/${shown.name}`);
  await page.locator(shown.item).first().waitFor({ timeout: 120000 });
  console.log(`${display}: first rows drawn ${Date.now() - t} ms after navigation`);
  const lines = [];
  const report = (m, at) => {
    lines.push(m);
    console.log(`${at.padEnd(6)} row ${String(m.last + 1).padStart(7)} · drawn ${String(m.drawn).padStart(4)} · fetched ${String(m.fetched).padStart(7)} · heap ${m.heapMiB.toFixed(1)} MiB · DOM nodes ${m.nodes}`);
    if (m.drawn > 400) throw new Error(`the page draws ${m.drawn} rows: the list, not a window`);
    if (mode === "full" && display !== "board" && m.fetched > m.last + 1 + 2 * PAGE + PAGE) throw new Error("the page fetched pages nobody scrolled to");
  };
  report(await measure(), "start");

  // Frame times while scrolling: every animation frame's gap, in the page;
  // and the browser's account of each frame over 50 ms (where its time went:
  // scripts by function, style and layout, the rest).
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const layout = e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0;
        window.__long.push({
          ms: e.duration, layout, scripts: e.scripts.map((x) => ({ ms: x.duration, name: `${x.invoker || ""} ${x.sourceFunctionName || ""}`.trim() })),
        });
      }
    }).observe({ type: "long-animation-frame" });
    window.__gaps = [];
    let last = performance.now();
    const tick = (now) => {
      window.__gaps.push(now - last);
      last = now;
      if (!window.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
  await cdp.send("Profiler.start");
  const allGaps = [];
  // Each stretch's frames, as they are taken: where along the list the
  // slow ones come.
  const takeGaps = async () => {
    const gaps = await page.evaluate(() => window.__gaps.splice(0));
    allGaps.push(...gaps);
    console.log(`       the stretch to the next place: ${gaps.length} frames, ${gaps.filter((g) => g > 20).length} over 20 ms, ${gaps.filter((g) => g > 50).length} over 50 ms`);
  };
  const position = () => page.evaluate(() => ({ y: window.scrollY, max: document.documentElement.scrollHeight - window.innerHeight }));
  // The trace, when asked for: started by startTrace(), stopped after
  // traceSteps wheel steps.
  let tracing = -1;
  const startTrace = async () => {
    if (!traceFile || tracing >= 0) return;
    await browser.startTracing(page, { path: traceFile, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "viz", ...traceCategories] });
    tracing = 0;
  };
  let traced = null;
  let tracedSteps = 0;
  const wheel = async () => {
    await page.mouse.wheel(0, step);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    if (tracing >= 0 && ++tracing === traceSteps) {
      traced = await browser.stopTracing();
      tracedSteps = traceSteps;
      tracing = -2;
    }
  };
  // With ORVANE_SCROLL_POINTER=list the pointer rests over the list, as a
  // person's does while the wheel turns, and what passes under it is
  // hovered; by default it stays in the page's corner.
  if (process.env.ORVANE_SCROLL_POINTER === "list") await page.mouse.move(SIZES.wide.width / 2, SIZES.wide.height / 2);
  t = Date.now();
  if (mode === "full") {
    const marks = [0.1, 0.25, 0.5, 0.75, 1];
    let mark = 0;
    for (;;) {
      const pos = await position();
      const at = pos.max > 0 ? pos.y / pos.max : 1;
      if (at >= marks[mark] - 1e-9) {
        await takeGaps();
        report(await measure(), `${Math.round(marks[mark] * 100)}%`);
        if (mark === 0) await startTrace();
        mark++;
        if (mark >= marks.length) break;
      }
      await wheel();
      if (Date.now() - t > 900000) throw new Error("scrolling took more than fifteen minutes");
    }
  } else {
    // The rows on the screen, none left waiting for its page (a wheel step
    // at a time through a squeezed list outruns the fetching).
    const settled = () => page.waitForFunction(({ item, pending }) => {
      const onScreen = (el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > 0 && r.top < window.innerHeight;
      };
      return [...document.querySelectorAll(`${item}, ${pending}`)].filter(onScreen).every((el) => el.matches(item))
        && [...document.querySelectorAll(item)].some(onScreen);
    }, { item: shown.item, pending: PENDING }, { timeout: 120000 });
    if (!tracePlace) await startTrace();
    for (let i = 0; i < STRETCH; i++) await wheel();
    await settled();
    await takeGaps();
    report(await measure(), "top");
    const jumps = [];
    for (const place of PLACES) {
      const before = requests;
      const jumped = Date.now();
      // The scroll bar dragged there at once; then the rows at the place
      // (none left pending on the screen).
      await page.evaluate((f) => window.scrollTo(0, Math.round(f * (document.documentElement.scrollHeight - window.innerHeight))), place);
      await settled();
      const landed = Date.now() - jumped;
      const jumpRequests = requests - before;
      if (place === tracePlace) await startTrace();
      for (let i = 0; i < STRETCH && (await position()).y < (await position()).max; i++) await wheel();
      await settled();
      await takeGaps();
      const m = await measure();
      report(m, `${Math.round(place * 100)}%`);
      console.log(`       jump: ${jumpRequests} request(s), rows on the screen after ${landed} ms`);
      jumps.push(landed);
      // A board's lanes each fetch the page they land on.
      if (jumpRequests > (display === "board" ? 6 : 3)) throw new Error(`a jump made ${jumpRequests} requests: pages on the way were fetched`);
    }
    jumps.sort((a, b) => a - b);
    console.log(`jumps of the scroll bar: rows on the screen after ${jumps.join(", ")} ms (median ${jumps[Math.floor(jumps.length / 2)]} ms)`);
  }
  const scrollMs = Date.now() - t;
  const { profile } = await cdp.send("Profiler.stop");
  if (tracing >= 0) {
    tracedSteps = tracing;
    traced = await browser.stopTracing();
  }
  if (traceFile && !traced) throw new Error(`no stretch traced: ORVANE_SCROLL_TRACE_PLACE is one of ${PLACES.slice(0, -1).join(", ")}`);
  if (traced) sumUpTrace(JSON.parse(traced.toString()), await page.evaluate((item) => {
    const el = document.querySelector(item);
    return el ? el.querySelectorAll("*").length + 1 : 0;
  }, shown.item), tracedSteps);
  await page.evaluate(() => {
    window.__stop = true;
  });
  const gaps = allGaps.sort((a, b) => a - b);
  const pct = (p) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * p))];
  console.log(`${mode === "full" ? "scrolled through" : "sampled"} ${listed} ${display === "table" ? "rows" : "cards"} in ${(scrollMs / 1000).toFixed(1)} s: ${gaps.length} frames, median ${pct(0.5).toFixed(1)} ms, p95 ${pct(0.95).toFixed(1)} ms, worst ${gaps[gaps.length - 1].toFixed(1)} ms, ${gaps.filter((g) => g > 20).length} frames over 20 ms, ${gaps.filter((g) => g > 50).length} over 50 ms`);
  // The long frames the page itself made (a collection the benchmark forced
  // excepted): how much was script, style and layout, or neither (painting,
  // or the machine busy elsewhere).
  const long = (await page.evaluate(() => window.__long)).filter((f) => !f.scripts.some((x) => /collectGarbage/.test(x.name)));
  const sum = (xs) => xs.reduce((a, b) => a + b, 0);
  const scriptMs = sum(long.map((f) => sum(f.scripts.map((x) => x.ms))));
  const layoutMs = sum(long.map((f) => f.layout));
  const longMs = sum(long.map((f) => f.ms));
  console.log(`long animation frames: ${long.length}, worst ${long.length ? Math.max(...long.map((f) => f.ms)).toFixed(0) : 0} ms; of their time ${longMs ? ((100 * scriptMs) / longMs).toFixed(0) : 0}% script, ${longMs ? ((100 * layoutMs) / longMs).toFixed(0) : 0}% style and layout, the rest neither`);
  const byScript = new Map();
  for (const f of long) for (const x of f.scripts) byScript.set(x.name, (byScript.get(x.name) || 0) + x.ms);
  for (const [name, ms] of [...byScript].sort((a, b) => b[1] - a[1]).slice(0, 4)) console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${name}`);
  const first = lines[0];
  const last = lines[lines.length - 1];
  // The editor's and calendar's code, asked for by the page when it is
  // quiet, but never on a screen of records, where it would run mid-scroll.
  const vendor = await page.evaluate(() => [window.Quill && "editor", window.FullCalendar && "calendar"].filter(Boolean));
  console.log(`editor and calendar code run in the page: ${vendor.length ? vendor.join(", ") : "none"}`);
  console.log(`from the first screen to the last: heap ${first.heapMiB.toFixed(1)} → ${last.heapMiB.toFixed(1)} MiB, DOM nodes ${first.nodes} → ${last.nodes}`);

  // The CPU profile summed up: self time per function, the top ten.
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i]);
    const f = n.callFrame;
    const name = `${f.functionName || "(anonymous)"} ${f.url ? `${path.basename(f.url)}:${f.lineNumber + 1}` : ""}`.trim();
    self.set(name, (self.get(name) || 0) + (dt[i] || 0));
  }
  const totalUs = [...self.values()].reduce((a, b) => a + b, 0);
  console.log("CPU profile of the scroll, self time:");
  for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 10)) {
    console.log(`  ${((100 * us) / totalUs).toFixed(1).padStart(5)}%  ${(us / 1000).toFixed(0).padStart(6)} ms  ${name}`);
  }
  await context.close();
} finally {
  await browser.close();
  await program.stop();
}

// A trace's events on the page's main thread, each by its own time (what it
// called taken off), summed by kind of work and by event.
function sumUpTrace(trace, elementsPerItem, steps) {
  const events = trace.traceEvents || trace;
  const names = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
  const main = events.filter((e) => e.ph === "X" && e.dur !== undefined && names.get(`${e.pid}:${e.tid}`) === "CrRendererMain");
  // Per thread, nested by time: a stack of open events.
  main.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const own = new Map();
  const stack = [];
  let frames = 0;
  for (const e of main) {
    while (stack.length && stack[stack.length - 1].end <= e.ts) stack.pop();
    if (stack.length) own.set(stack[stack.length - 1].e, (own.get(stack[stack.length - 1].e) ?? stack[stack.length - 1].e.dur) - e.dur);
    stack.push({ e, end: e.ts + e.dur });
    if (e.name === "FireAnimationFrame") frames++;
  }
  const byName = new Map();
  for (const e of main) byName.set(e.name, (byName.get(e.name) || 0) + Math.max(0, own.get(e) ?? e.dur) / 1000);
  const KINDS = {
    script: /^(FunctionCall|EvaluateScript|v8\.|V8\.|EventDispatch|FireAnimationFrame|TimerFire|RunMicrotasks|GCEvent|MinorGC|MajorGC|BlinkGC)/,
    style: /^(UpdateLayoutTree|RecalculateStyles|ParseAuthorStyleSheet|InvalidateLayout|ScheduleStyleRecalculation)/,
    layout: /^(Layout|UpdateLayerTree|IntersectionObserverController)/,
    paint: /^(Paint|PrePaint|Layerize|PaintImage|UpdateLayer|CompositeLayers|Commit|ScrollLayer)/,
  };
  const kinds = { script: 0, style: 0, layout: 0, paint: 0, rest: 0 };
  for (const [name, ms] of byName) {
    const kind = Object.keys(KINDS).find((k) => KINDS[k].test(name)) || "rest";
    kinds[kind] += ms;
  }
  const total = Object.values(kinds).reduce((a, b) => a + b, 0);
  console.log(`trace (${traceFile}): ${frames} animation frames, main thread busy ${total.toFixed(0)} ms; ${elementsPerItem} elements per item`);
  console.log(`  ${Object.entries(kinds).map(([k, ms]) => `${k} ${ms.toFixed(0)} ms (${((100 * ms) / total).toFixed(0)}%)`).join(", ")}`);
  for (const [name, ms] of [...byName].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${name}`);
  // Each thread's CPU time: its outermost events' thread time.
  const cpu = new Map();
  const ends = new Map();
  const all = events.filter((e) => e.ph === "X" && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  for (const e of all) {
    const key = `${e.pid}:${e.tid}`;
    if (e.ts < (ends.get(key) || 0)) continue;
    ends.set(key, e.ts + e.dur);
    const name = names.get(key) || key;
    cpu.set(name, (cpu.get(name) || 0) + (e.tdur ?? e.dur) / 1000);
  }
  console.log(`  CPU by thread: ${[...cpu].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([n, ms]) => `${n} ${ms.toFixed(0)} ms`).join(", ")}`);
  // What the compositor did per wheel step: the frames it drew in software
  // and the tiles painted for them (a tile painted again before it was
  // shown counts twice), each with its CPU time.
  const per = (name) => {
    const es = all.filter((e) => e.name === name);
    return { n: es.length / steps, ms: es.reduce((a, e) => a + (e.tdur ?? e.dur), 0) / 1000 / steps };
  };
  const drawn = per("Display::DrawAndSwap");
  const tiles = per("RasterTask");
  console.log(`  per wheel step (${steps}): ${drawn.n.toFixed(1)} frames drawn (${drawn.ms.toFixed(1)} ms CPU), ${tiles.n.toFixed(0)} tiles painted (${tiles.ms.toFixed(1)} ms CPU)`);
}
