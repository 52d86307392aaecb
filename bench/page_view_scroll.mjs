#!/usr/bin/env node
// Scrolling a table view over 100,000 records: how long the first rows take,
// how smooth the scroll stays while rows are added as the person scrolls, and
// what the page holds: rows drawn, rows fetched, the JavaScript heap and the
// DOM size after a garbage collection. Run by hand after a build:
//
//   node bench/page_view_scroll.mjs [records] [rows to scroll through]
//
// (defaults 100000 and 6000). Starts the program over a fresh signed-in
// profile, writes the records with tests/web/seed_records, opens the view in
// headless Chromium at 1280x800 and scrolls with the mouse wheel. Checks on
// the way that the page never draws more rows than it has fetched and never
// fetches a page it has not scrolled to (at most one page ahead).
import { execFileSync } from "node:child_process";
import path from "node:path";
import { buildDir, launchBrowser, openPage, startProgram } from "../tests/web/harness.mjs";

const records = Number(process.argv[2] || 100000);
const target = Number(process.argv[3] || 6000);
const PAGE = 200;

const program = await startProgram();
const browser = await launchBrowser();
try {
  const app = (await program.api("POST", "/api/apps", { name: "Big ledger" })).uuid;
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "name", label: "Name", type: "text" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "amount", label: "Amount", type: "currency", currency: "EUR" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "stage", label: "Stage", type: "select", options: ["plan", "build", "done"] } } },
    { op: "add_view", params: { view: { name: "items", label: "Items", documentType: "item" } } },
  ] });
  let t = Date.now();
  execFileSync(path.join(buildDir, "tests", "web", "seed_records"), [program.dir, app, "item", String(records)], {
    env: { ...process.env, ORVANE_KEYSTORE: "file", HOME: program.dir, ORVANE_HOME: program.dir }, stdio: ["ignore", "ignore", "inherit"],
  });
  console.log(`seeded ${records} records in ${((Date.now() - t) / 1000).toFixed(1)} s`);

  const { page, context } = await openPage(browser, program);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  let fetched = 0;
  page.on("response", async (res) => {
    if (!/\/views\/items\?/.test(res.url())) return;
    try {
      const body = await res.json();
      fetched += (body.rows || []).length;
    } catch {
      // not a page of rows
    }
  });
  const measure = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    const drawn = await page.locator("tr.vt-row").count();
    return { drawn, fetched, heapMiB: m.JSHeapUsedSize / 1048576, nodes: m.Nodes };
  };
  t = Date.now();
  await page.goto(`${program.firstUrl}#/app/${app}/view/items`);
  await page.locator("tr.vt-row").first().waitFor({ timeout: 120000 });
  console.log(`first rows drawn ${Date.now() - t} ms after navigation`);
  const lines = [];
  const report = (m) => {
    lines.push(m);
    console.log(`drawn ${String(m.drawn).padStart(6)} · fetched ${String(m.fetched).padStart(6)} · heap ${m.heapMiB.toFixed(1)} MiB · DOM nodes ${m.nodes}`);
    if (m.drawn > m.fetched) throw new Error("the page draws rows it has not fetched");
    if (m.fetched > m.drawn + 2 * PAGE) throw new Error("the page fetched pages nobody scrolled to");
  };
  report(await measure());

  // Frame times while scrolling: every animation frame's gap, in the page.
  await page.evaluate(() => {
    window.__gaps = [];
    let last = performance.now();
    const tick = (now) => {
      window.__gaps.push(now - last);
      last = now;
      if (!window.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const marks = [1000, 2000, 4000, target].filter((x, i, a) => x <= target && a.indexOf(x) === i);
  t = Date.now();
  const allGaps = [];
  for (const mark of marks) {
    while ((await page.locator("tr.vt-row").count()) < mark) {
      await page.mouse.wheel(0, 4000);
      await page.waitForTimeout(16);
      if (Date.now() - t > 600000) throw new Error("scrolling took more than ten minutes");
    }
    const seg = await page.evaluate(() => window.__gaps.splice(0).sort((a, b) => a - b));
    const at = (p) => seg[Math.min(seg.length - 1, Math.floor(seg.length * p))] || 0;
    console.log(`  frames up to here: ${seg.length}, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, worst ${at(1).toFixed(1)} ms`);
    allGaps.push(...seg);
    report(await measure());
  }
  const scrollMs = Date.now() - t;
  await page.evaluate(() => {
    window.__stop = true;
  });
  const gaps = allGaps.sort((a, b) => a - b);
  const pct = (p) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * p))];
  console.log(`scrolled through ${lines[lines.length - 1].drawn} rows in ${(scrollMs / 1000).toFixed(1)} s: ${gaps.length} frames, median ${pct(0.5).toFixed(1)} ms, p95 ${pct(0.95).toFixed(1)} ms, worst ${gaps[gaps.length - 1].toFixed(1)} ms, ${gaps.filter((g) => g > 50).length} frames over 50 ms`);
  const first = lines[0];
  const last = lines[lines.length - 1];
  console.log(`heap per drawn row: ${(((last.heapMiB - first.heapMiB) * 1048576) / (last.drawn - first.drawn)).toFixed(0)} bytes; DOM nodes per row: ${((last.nodes - first.nodes) / (last.drawn - first.drawn)).toFixed(1)}`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
}
