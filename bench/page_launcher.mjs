#!/usr/bin/env node
// How long the launcher takes to draw 50 apps, and how many bytes the first
// load moves. Run by hand after a build:
//
//   node bench/page_launcher.mjs [runs]
//
// Starts the program over a fresh signed-in profile with 50 apps, then, per
// run, opens the printed address in a fresh browser context (empty cache) and
// measures from the start of the navigation to the moment the fiftieth tile
// is in the page (performance.now() in the page: navigation start is 0).
// Bytes are the encoded sizes of every response of the first load.
import { launchBrowser, openPage, startProgram } from "../tests/web/harness.mjs";

const runs = Number(process.argv[2] || 10);
const program = await startProgram();
const browser = await launchBrowser();
try {
  for (let i = 0; i < 50; i++) {
    await program.api("POST", "/api/apps", { name: `Workshop ledger ${i + 1}`, icon: ["users-blue", "truck-orange", "calendar-teal", "receipt-olive", "box-purple"][i % 5] });
  }
  const times = [];
  let bytes = 0;
  let requests = 0;
  for (let r = 0; r < runs; r++) {
    const { page, context } = await openPage(browser, program);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    let total = 0;
    let count = 0;
    cdp.on("Network.loadingFinished", (e) => {
      total += e.encodedDataLength;
      count += 1;
    });
    await page.goto(program.firstUrl);
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const done = () => document.querySelectorAll(".app-tile").length >= 50;
      if (done()) return resolve(performance.now());
      new MutationObserver((_, obs) => {
        if (done()) {
          obs.disconnect();
          resolve(performance.now());
        }
      }).observe(document.body, { childList: true, subtree: true });
    }));
    await page.evaluate(() => document.fonts.ready);
    await page.waitForLoadState("networkidle");
    times.push(ms);
    if (r === 0) {
      bytes = total;
      requests = count;
    }
    await context.close();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`launcher with 50 apps drawn: median ${median.toFixed(0)} ms, best ${times[0].toFixed(0)} ms, worst ${times[times.length - 1].toFixed(0)} ms over ${runs} cold loads`);
  console.log(`first load: ${requests} responses, ${(bytes / 1024).toFixed(0)} KiB on the wire`);
} finally {
  await browser.close();
  await program.stop();
}
