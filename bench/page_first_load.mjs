#!/usr/bin/env node
// What the first load of the launcher and of a view page costs, and what the
// assistant's panel adds only once it is opened. Run by hand after a build:
//
//   node bench/page_first_load.mjs [runs]
//
// Starts the program over a fresh signed-in profile with 50 apps, one of
// them with 200 records and a table view; per run, opens the launcher and
// then the view page each in a fresh browser context (empty cache), and
// measures from the start of the navigation until the fiftieth app tile, or
// the view's first rows, are in the page (performance.now(): navigation start
// is 0). Bytes are the encoded sizes of every response of that load. Then it
// opens the assistant once and counts what that opening fetched.
import { launchBrowser, openPage, startProgram } from "../tests/web/harness.mjs";

const runs = Number(process.argv[2] || 10);
const program = await startProgram();
const browser = await launchBrowser();

// Until `done` holds in the page, from navigation start.
const when = (page, done) => page.evaluate((src) => new Promise((resolve) => {
  const test = new Function(`return (${src})`);
  if (test()) return resolve(performance.now());
  new MutationObserver((_, obs) => {
    if (test()) {
      obs.disconnect();
      resolve(performance.now());
    }
  }).observe(document.body, { childList: true, subtree: true });
}), done);

async function load(url, done) {
  const { page, context } = await openPage(browser, program);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  const seen = new Map();
  cdp.on("Network.responseReceived", (e) => seen.set(e.requestId, e.response.url));
  let bytes = 0;
  const urls = [];
  cdp.on("Network.loadingFinished", (e) => {
    bytes += e.encodedDataLength;
    urls.push(seen.get(e.requestId) || "");
  });
  await page.goto(url);
  const ms = await when(page, done);
  await page.evaluate(() => document.fonts.ready);
  // The app's change stream stays open, so the network is never idle: what
  // comes in the second after the first draw counts with the load.
  await page.waitForTimeout(1000);
  return { page, context, ms, urls, get bytes() { return bytes; } };
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  let app = "";
  for (let i = 0; i < 50; i++) {
    const made = await program.api("POST", "/api/apps", { name: `Workshop ledger ${i + 1}` });
    if (!app) app = made.uuid;
  }
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "name", label: "Name", type: "text" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "stage", label: "Stage", type: "select", options: ["plan", "build", "done"] } } },
    { op: "add_view", params: { view: { name: "items", label: "Items", documentType: "item" } } },
  ] });
  for (let i = 0; i < 200; i++) {
    await program.api("POST", `/api/apps/${app}/docs`, { type: "item", title: "", payload: { name: `Item ${i + 1}`, stage: ["plan", "build", "done"][i % 3] } });
  }
  const assistantFiles = (urls) => urls.filter((u) => /assistant(panel|cards|import|words)?\.(js|css)/.test(u)).map((u) => new URL(u).pathname);
  for (const [name, url, done] of [
    ["launcher with 50 apps", program.firstUrl, "document.querySelectorAll('.app-tile').length >= 50"],
    ["view page of 200 records", `${program.firstUrl}#/app/${app}/view/items`, "document.querySelectorAll('.view-table tbody tr').length >= 20"],
  ]) {
    const times = [];
    let first = null;
    for (let r = 0; r < runs; r++) {
      const l = await load(url, done);
      times.push(l.ms);
      if (r === 0) first = l;
      else await l.context.close();
    }
    console.log(`${name}: median ${median(times).toFixed(0)} ms, best ${Math.min(...times).toFixed(0)} ms, worst ${Math.max(...times).toFixed(0)} ms over ${runs} cold loads`);
    console.log(`  first load: ${first.urls.length} responses, ${(first.bytes / 1024).toFixed(0)} KiB on the wire; assistant files: ${assistantFiles(first.urls).join(", ") || "none"}`);
    if (name.startsWith("view")) {
      const before = { n: first.urls.length, b: first.bytes };
      const opener = first.page.getByRole("button", { name: "Open the assistant" });
      if (await opener.count()) {
        await opener.click();
        await first.page.getByRole("textbox", { name: "Message the assistant" }).waitFor();
        await first.page.waitForTimeout(1000);
        const opened = first.urls.slice(before.n);
        console.log(`  opening the assistant: ${opened.length} responses, ${((first.bytes - before.b) / 1024).toFixed(0)} KiB; ${assistantFiles(opened).join(", ")}`);
      }
    }
    await first.context.close();
  }
} finally {
  await browser.close();
  await program.stop();
}
