// The dashboard page in Chromium against the real program: a dashboard with
// every card kind over records with awkward values (an empty record type,
// figures that overflow, huge numbers, long and non-Latin labels, labels
// that look like markup), its layout on a wide screen and a phone, the
// keyboard path into a record, and the page's empty and missing states.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { SIZES, keepOnFailure, launchBrowser, openPage, shoot, shootBoth, startProgram } from "./harness.mjs";
import { HOSTILE, unnamedControls } from "./recordfixture.mjs";

const op = (name, params) => ({ op: name, params });
const f = (t, name, label, type, extra = {}) => op("add_field", { documentType: t, field: { name, label, type, ...extra } });
const LONG = "A region whose name goes on and on well past what any bar label could hold in one line";
const UNICODE = "Ünïcødé 東京 🚀";

async function dealsApp(program) {
  const app = (await program.api("POST", "/api/apps", { name: "Sales Desk" })).uuid;
  const cards = [
    { id: "h1", type: "heading", title: `Overview ${HOSTILE}` },
    { id: "s1", type: "stat", documentType: "deal", agg: "count" },
    { id: "s2", type: "stat", documentType: "deal", agg: "sum", field: "amount" },
    { id: "s3", type: "stat", documentType: "deal", agg: "avg", field: "score" },
    { id: "s4", type: "stat", documentType: "ghost", agg: "count" },
    { id: "b1", type: "bar", documentType: "deal", field: "region" },
    { id: "p1", type: "pie", documentType: "deal", field: "stage" },
    { id: "p2", type: "pie", documentType: "ghost", field: "kind" },
    { id: "l1", type: "line", documentType: "deal", field: "closed", bucket: "month" },
    { id: "t1", type: "table", view: "all_deals" },
    { id: "a1", type: "activity", documentTypes: ["deal"], limit: 5 },
    { id: "b2", type: "bar", documentType: "ghost", field: "kind", title: "Ghosts by kind" },
  ];
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    op("add_document_type", { documentType: { name: "deal", label: "Deal", titleField: "name" } }),
    f("deal", "name", "Name", "text"),
    f("deal", "amount", "Amount", "currency", { currency: "EUR" }),
    f("deal", "score", "Score", "number", { unit: "pts" }),
    f("deal", "region", "Region", "text"),
    f("deal", "stage", "Stage", "select", { options: [{ value: "won", label: "Won" }, { value: "lost", label: "Lost" }, { value: "open", label: "Open" }] }),
    f("deal", "closed", "Closed", "date"),
    op("add_document_type", { documentType: { name: "ghost", label: "Ghost", titleField: "name" } }),
    f("ghost", "name", "Name", "text"),
    f("ghost", "kind", "Kind", "select", { options: ["a", "b"] }),
    op("add_view", { view: { name: "all_deals", documentType: "deal", columns: [{ field: "name" }, { field: "amount" }, { field: "region" }] } }),
    op("add_dashboard", { dashboard: { name: "sales", widgets: cards } }),
    op("add_dashboard", { dashboard: { name: "blank", widgets: [] } }),
    op("add_view", { view: { name: "by_stage", documentType: "deal", groupBy: { field: "stage" } } }),
    op("add_dashboard", { dashboard: { name: "grouped", widgets: [
      { id: "g1", type: "table", view: "by_stage", title: "Lanes" }, { id: "g2", type: "table", view: "retired" }] } }),
  ] });
  const deals = [
    { name: `Deal ${HOSTILE}`, amount: 1e308, score: 3, region: HOSTILE, stage: "won", closed: "2026-01-10" },
    { name: "Big one", amount: 1e308, score: 4.5, region: LONG, stage: "lost", closed: "2026-03-02" },
    { name: UNICODE, amount: 12.5, score: 0, region: UNICODE, stage: "won", closed: "2026-03-20" },
    { name: "", amount: 0, region: "North", stage: "open", closed: "2026-04-01" },
    ...Array.from({ length: 5 }, (_, i) => ({ name: `Deal ${i + 5}`, amount: 100 * i, score: i, region: "North", stage: "won", closed: "2026-05-0" + (i + 1) })),
  ];
  for (const payload of deals) await program.api("POST", `/api/apps/${app}/docs`, { type: "deal", title: "", payload });
  return { app, cards };
}

// What the page drew, read back from the document.
function drawn(page) {
  return page.evaluate(() => {
    const grid = document.querySelector(".dash-grid");
    const allowed = new Set(["svg", "g", "rect", "path", "circle", "line", "text", "title"]);
    const strange = [];
    for (const chart of document.querySelectorAll(".dash-card svg.dash-chart")) {
      for (const el of chart.querySelectorAll("*")) {
        if (!allowed.has(el.localName) || [...el.attributes].some((a) => /^on/i.test(a.name))) strange.push(el.outerHTML.slice(0, 80));
      }
    }
    return {
      kinds: [...grid.children].map((c) => c.dataset.kind),
      sizes: [...grid.children].map((c) => (/dash-size-(\w+)/.exec(c.className) || [])[1] || ""),
      boxes: [...grid.children].map((c) => { const r = c.getBoundingClientRect(); return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width) }; }),
      text: Object.fromEntries([...grid.children].map((c) => [c.dataset.card, c.textContent])),
      strange,
      pwned: window.__pwned ?? null,
      images: document.querySelectorAll("#content img, .dash-grid img").length,
      barLabels: [...document.querySelectorAll("[data-card=b1] .dash-bar-label")].map((t) => t.textContent),
      barTips: [...document.querySelectorAll("[data-card=b1] .dash-bar > title")].map((t) => t.textContent),
      pieFills: Object.fromEntries([...document.querySelectorAll("[data-card=p1] .dash-slice")].map((g) => [g.querySelector("title").textContent.split(":")[0], g.querySelector("path").getAttribute("fill")])),
      tableRows: document.querySelectorAll("[data-card=t1] .dash-row").length,
      lineTips: [...document.querySelectorAll("[data-card=l1] .dash-point title")].map((t) => t.textContent),
      overflowX: document.scrollingElement.scrollWidth - window.innerWidth,
    };
  });
}

// An app whose bar and pie cards count 300 distinct values: far more than the
// colour cycle holds.
async function manyValuesApp(program, count) {
  const app = (await program.api("POST", "/api/apps", { name: "Codes" })).uuid;
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    op("add_document_type", { documentType: { name: "item", label: "Item", titleField: "code" } }),
    f("item", "code", "Code", "text"),
    op("add_dashboard", { dashboard: { name: "codes", widgets: [
      { id: "b1", type: "bar", documentType: "item", field: "code", size: "large" },
      { id: "p1", type: "pie", documentType: "item", field: "code", size: "large" }] } }),
  ] });
  for (let i = 0; i < count; i += 25) {
    await Promise.all(Array.from({ length: Math.min(25, count - i) }, (_, j) => program.api("POST", `/api/apps/${app}/docs`,
      { type: "item", title: "", payload: { code: `C${String(i + j).padStart(3, "0")}` } })));
  }
  return app;
}

describe("the dashboard page", () => {
  let browser;
  let program;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
  });
  after(async () => {
    await program?.stop();
    await browser?.close();
  });

  test("every card kind over awkward records, wide and on a phone, by keyboard", async () => {
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await keepOnFailure(page, "dashboard", async () => {
      const { app } = await dealsApp(program);
      await page.goto(`${program.firstUrl}#/app/${app}/dashboard/sales`);
      await page.locator("[data-card=t1] .dash-row").first().waitFor();
      let d = await drawn(page);

      assert.deepEqual(d.kinds, ["heading", "stat", "stat", "stat", "stat", "bar", "pie", "pie", "line", "table", "activity", "bar"]);
      // Sizes are the layout's: four figures fill one row of small cards.
      assert.deepEqual(d.sizes, ["large", "small", "small", "small", "small", "medium", "medium", "medium", "medium", "medium", "medium", "large"]);
      assert.equal(new Set(d.boxes.slice(1, 5).map((b) => b.y)).size, 1, "the four figures share a row");
      assert.deepEqual({ strange: d.strange, pwned: d.pwned, images: d.images }, { strange: [], pwned: null, images: 0 });

      // Stored text that looks like markup is shown as text, wherever it goes.
      assert.ok(d.text.h1.includes(HOSTILE));
      assert.ok(d.barLabels.some((t) => t.startsWith("<img")), d.barLabels.join(" | "));
      assert.ok(d.barLabels.includes(UNICODE));
      assert.ok(d.barLabels.some((t) => t.endsWith("…")) && d.barTips.some((t) => t.startsWith(`${LONG}: `)), "a long label is cut, whole in its tooltip");

      // Figures: a count, a sum left without its overflowing values, no
      // "NaN" or "Infinity" anywhere, an empty type counting zero.
      assert.match(d.text.s1, /Total deals9$/);
      // The second 1e308 would overflow the sum and is left out.
      assert.equal(d.text.s2, "Total amount1E308 EUR");
      assert.match(d.text.s4, /Total ghosts0$/);
      assert.doesNotMatch(Object.values(d.text).join(" "), /NaN|Infinity|undefined|\[object/);

      // Outcome colours, empty charts, the table's cut and its total, the
      // line's month tooltips.
      assert.deepEqual([d.pieFills.Won, d.pieFills.Lost], ["#5B8C5A", "#C24C41"]);
      assert.match(d.text.p2, /No data yet\./);
      assert.match(d.text.b2, /No data yet\./);
      assert.equal(d.tableRows, 6);
      assert.match(d.text.t1, /Deal 9Amount€400\.00North.*Open All Deals · all 9$/);
      assert.deepEqual(d.lineTips, ["January 2026: 1", "February 2026: 0", "March 2026: 2", "April 2026: 1", "May 2026: 5"]);
      assert.match(d.text.a1, /You added deal/);
      assert.equal(d.overflowX, 0);
      assert.deepEqual(await unnamedControls(page), []);

      const files = await shootBoth(page, "dashboard", async (size) => {
        if (size === SIZES.phone) {
          await page.waitForFunction(() => {
            const cards = [...document.querySelectorAll(".dash-grid > .dash-card")];
            return cards.every((c) => Math.abs(c.getBoundingClientRect().x - cards[0].getBoundingClientRect().x) < 1);
          });
          const phone = await drawn(page);
          assert.equal(phone.overflowX, 0, "nothing runs off a phone's screen");
          assert.equal(new Set(phone.boxes.slice(1).map((b) => b.w)).size, 1, "one column on a phone");
        }
      });
      assert.equal(files.length, 2);
      await page.locator("[data-card=a1]").scrollIntoViewIfNeeded();
      await shoot(page, "dashboard-lists");

      // The keyboard reaches a record through the table card and opens it.
      const firstRow = page.locator("[data-card=t1] a.dash-row").first();
      await page.getByRole("link", { name: "Configure" }).focus();
      for (let i = 0; i < 10 && !(await firstRow.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press("Tab");
      assert.ok(await firstRow.evaluate((el) => el === document.activeElement && getComputedStyle(el).boxShadow !== "none"), "focus is visible");
      await page.keyboard.press("Enter");
      await page.waitForURL(/#\/app\/[^/]+\/doc\//);
      assert.deepEqual(problems(), []);
      assert.deepEqual(dialogs, []);
    });
    await page.context().close();
  });

  // A page stuck in a loop must fail the test, not hold the run.
  test("bars and a donut of more values than the colour cycle holds draw, on the page and in the editor", { timeout: 180000 }, async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "dashboard-many", async () => {
      const count = 300;
      const app = await manyValuesApp(program, count);
      const within = { timeout: 30000 };
      const fills = () => page.evaluate(() => ({
        bars: [...document.querySelectorAll("[data-card=b1] .dash-bar rect")].map((r) => r.getAttribute("fill")),
        slices: [...document.querySelectorAll("[data-card=p1] .dash-slice path")].map((p) => p.getAttribute("fill")),
      }));
      await page.goto(`${program.firstUrl}#/app/${app}/dashboard/codes`);
      await page.locator("[data-card=p1] .dash-slice").nth(count - 1).waitFor(within);
      const drawn = await fills();
      assert.equal(drawn.bars.length, count);
      assert.equal(drawn.slices.length, count);
      for (const list of [drawn.bars, drawn.slices]) {
        assert.ok(list.every((c) => /^#[0-9A-F]{6}$/i.test(c)), "every value has a plain colour");
        // The cycle's colours are all used before any repeats.
        assert.equal(new Set(list.slice(0, 56).map((c) => c.toUpperCase())).size, 56);
        assert.equal(new Set(list.map((c) => c.toUpperCase())).size, 56);
      }
      await page.goto(`${program.firstUrl}#/app/${app}/design-dashboard/codes`);
      await page.locator(".dde-grid [data-card=b1] .dash-bar").nth(count - 1).waitFor(within);
      assert.equal(await page.locator(".dde-grid [data-card=p1] .dash-slice").count(), count);
      assert.deepEqual(problems(), []);
    });
    await page.context().close();
  });

  test("the empty dashboard, the missing one, and the charts' own rules", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "dashboard-states", async () => {
      const { app } = await dealsApp(program);
      await page.goto(`${program.firstUrl}#/app/${app}/dashboard/blank`);
      await page.getByRole("heading", { name: "No cards yet" }).waitFor();
      assert.equal(await page.getByRole("link", { name: "Configure" }).count(), 1);
      // A grouped view's lanes are flattened into the card's rows.
      await page.goto(`${program.firstUrl}#/app/${app}/dashboard/grouped`);
      await page.locator("[data-card=g1] .dash-row").first().waitFor();
      assert.equal(await page.locator("[data-card=g1] .dash-row").count(), 6);
      assert.match(await page.locator("[data-card=g1] .dash-footer").textContent(), /^Open By Stage · all \d+$/);
      // A table card whose view has gone fails alone.
      assert.equal(await page.locator("[data-card=g2] .dash-error").textContent(), "Couldn’t load Retired.");
      await page.goto(`${program.firstUrl}#/app/${app}/dashboard/gone`);
      await page.getByRole("heading", { name: "There’s no dashboard named “gone” any more" }).waitFor();

      // Axis labels of line charts at phone and desktop widths: none meets
      // its neighbour or leaves the chart, for month, day and week buckets.
      const axisFaults = await page.evaluate(async () => {
        const charts = await import("/js/views/dashcharts.js");
        const keys = {
          month: (i) => `2026-${String(i + 1).padStart(2, "0")}`,
          day: (i) => `2026-09-${String(i + 18).padStart(2, "0")}`,
          week: (i) => `2026-W${String(i + 40).padStart(2, "0")}`,
        };
        await document.fonts.ready;
        const faults = [];
        const host = document.createElement("div");
        document.body.appendChild(host);
        for (const width of [200, 260, 300, 326, 480, 960]) {
          for (const [bucket, key] of Object.entries(keys)) {
            for (let n = 1; n <= 12; n++) {
              const chart = charts.lineChart(Array.from({ length: n }, (_, i) => ({ label: key(i), value: i })), width);
              host.replaceChildren(chart);
              const boxes = [...chart.querySelectorAll(".dash-axis")].map((t) => t.getBBox()).sort((a, b) => a.x - b.x);
              const where = `${bucket} ×${n} at ${width}px`;
              if (!boxes.length) faults.push(`${where}: no labels`);
              boxes.forEach((b, i) => {
                if (b.x < -0.5 || b.x + b.width > width + 0.5) faults.push(`${where}: label ${i} leaves the chart`);
                if (i && boxes[i - 1].x + boxes[i - 1].width > b.x + 0.5) faults.push(`${where}: labels ${i - 1} and ${i} meet`);
              });
            }
          }
        }
        host.remove();
        return faults;
      });
      assert.deepEqual(axisFaults, []);

      const rules = await page.evaluate(async () => {
        const charts = await import("/js/views/dashcharts.js");
        const cards = await import("/js/views/dashcards.js");
        const fill = (el) => [...el.querySelectorAll("path")].map((p) => p.getAttribute("fill"));
        const oneLine = charts.lineChart([{ label: "2026-05", value: 3 }], 480);
        const long = charts.lineChart(Array.from({ length: 30 }, (_, i) => ({ label: `2024-${String((i % 12) + 1).padStart(2, "0")}`, value: i })), 480);
        const linePath = oneLine.querySelectorAll("path")[1].getAttribute("d").match(/-?[\d.]+/g).map(Number);
        return {
          tops: [0, 1, 5, 6, 9, 10, 47, 99, 100, 1234, 1e307, 1.7e308].map(charts.lineTop),
          flat: linePath[1] === linePath[3] && linePath[2] - linePath[0] > 0,
          longAxis: long.querySelectorAll(".dash-axis").length,
          longTips: long.querySelectorAll(".dash-point title").length,
          zeros: charts.donutChart([{ label: "a", value: 0 }, { label: "b", value: "x" }], ["#000", "#111"]),
          huge: fill(charts.donutChart([{ label: "a", value: 1e308 }, { label: "b", value: 1e308 }], ["#000", "#111"])).length,
          colors: charts.seriesColors([{ label: " WON " }, { label: "lost" }, { label: "x" }, { label: "won" }],
            { options: [{ value: "x", label: "X", color: "#5B8C5A" }] }),
          hostileColor: charts.seriesColors([{ label: "a" }], { options: [{ value: "a", label: "a", color: "url(http://127.0.0.1:9/x.svg#y)" }] }),
          hugeBar: [...charts.barChart([{ label: "a", value: 1e300 }, { label: "b", value: 2 }], 440).querySelectorAll(".dash-bar-value")].map((t) => t.textContent),
          weeks: [charts.bucketLabel("2026-W01").full, charts.bucketLabel("2026-03-05").full],
          stats: [[{ agg: "sum" }, 1234.56, { type: "currency", currency: "" }], [{ agg: "count" }, 7, { type: "currency" }],
            [{ agg: "avg" }, 2.345, { type: "number", unit: "h" }], [{ agg: "sum" }, 12, { type: "number", unit: "%" }],
            [{ agg: "sum" }, "NaN", null], [{ agg: "sum" }, 1e300, null]].map(([c, v, fl]) => cards.statText(c, v, fl)),
          // A card without its data entry shows no value rather than loading;
          // the designer's card not yet computed shows a silhouette; its
          // canvas cards hold no links and are inert.
          missing: [cards.renderCard({ type: "stat" }, {}), cards.renderCard({ type: "line", title: "L" }, {})].map((el) => el.textContent),
          waiting: !!cards.renderCard({ type: "bar" }, undefined).querySelector(".dash-skeleton"),
          canvas: (() => {
            const el = cards.renderCard({ type: "activity" }, { items: [{ uuid: "u1", type: "deal", title: "T", verb: "added" }] }, { app: "a1", interactive: false });
            return { inert: el.inert, links: el.querySelectorAll("a, button").length, text: el.textContent };
          })(),
          cols: [0, 439, 440, 719, 720, 2000].map(cards.columnsForWidth),
          actors: [{ whoName: "Ann" }, { who: "user:0123456789abcdef" }, {}].map(cards.actorName),
          titles: [{ type: "stat", agg: "count", documentType: "deal" }, { type: "bar", documentType: "deal", field: "stage" },
            { type: "line", documentType: "deal" }, { type: "stat", agg: "avg", documentType: "deal", field: "score" },
            { type: "heading" }, { type: "activity" }, { type: "table" }].map((c) => cards.defaultTitle(c, null)),
        };
      });
      assert.deepEqual(rules.tops, [2, 2, 6, 10, 10, 20, 100, 200, 200, 2000, 2e307, 1.7e308]);
      assert.ok(rules.flat, "one point is a flat stretch");
      assert.deepEqual([rules.longAxis, rules.longTips], [0, 30]);
      assert.equal(rules.zeros, null);
      assert.equal(rules.huge, 2);
      // An option's own colour wins; a clash moves to the next unused hue.
      assert.deepEqual(rules.colors, ["#5B8C5A", "#C24C41", "#0C7A6B", "#3E6E96"]);
      assert.deepEqual(rules.hostileColor, ["#0C7A6B"], "a colour that is not plain hex is not used");
      assert.deepEqual(rules.hugeBar, ["1E300", "2"]);
      assert.deepEqual(rules.weeks, ["Week of Dec 29, 2025", "Mar 5, 2026"]);
      assert.deepEqual(rules.stats, ["$1,234.56", "7", "2.3 h", "12%", "", "1E300"]);
      assert.deepEqual(rules.missing, ["Total records—", "LNo data yet."]);
      assert.equal(rules.waiting, true);
      assert.deepEqual(rules.canvas, { inert: true, links: 0, text: "Recent activitySomeone added deal T" });
      assert.deepEqual(rules.cols, ["1", "1", "2", "2", "4", "4"]);
      assert.deepEqual(rules.actors, ["Ann", "01234567", "Someone"]);
      assert.deepEqual(rules.titles, ["Total deals", "Deals by stage", "Deals over time", "Average score", "New section", "Recent activity", "Table"]);
      assert.deepEqual(problems(), []);
    });
    await page.context().close();
  });
});
