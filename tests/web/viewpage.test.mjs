// The view page in Chromium against the real program: a table over records
// with a field of every type, paged by the server, drawn a window at a time
// and fetched as the person scrolls (keys, clicks, totals, widths and
// filters far down the list included); the lens toolbar's filter, sort and grouping changing what is
// shown and coming back after a reload; header sorts, the keyboard path,
// hostile stored text staying text, and the search results.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { SIZES, keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { HOSTILE, assertInert, makeRecord, projectApp, readRecord, unnamedControls, update } from "./recordfixture.mjs";

const RECORDS = 330;

async function viewApp(program) {
  const app = await projectApp(program, { optionLabel: HOSTILE });
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "views", operations: [
    { op: "add_view", params: { view: { name: "projects", label: "All projects", documentType: "project" } } },
    { op: "add_view", params: { view: { name: "cards", label: "Project cards", documentType: "project", displayMode: "cards",
      columns: [{ field: "name" }, { field: "stage" }, { field: "hours" }, { field: "summary" }], groupBy: { field: "stage" } } } },
  ] });
  const stages = ["plan", "build", "done"];
  const made = [];
  for (let i = 0; i < RECORDS; i++) {
    const payload = {
      name: i === 7 ? HOSTILE : `Project ${String(i).padStart(3, "0")}`,
      stage: stages[i % 3], budget: (i * 37) % 1000, hours: i % 5 === 0 ? undefined : i,
      start: `2025-${String((i % 12) + 1).padStart(2, "0")}-10`, active: i % 2 === 0,
      tags: i % 4 === 0 ? ["urgent"] : undefined, summary: i === 8 ? HOSTILE : `Span ${i} over the river`, address: "1 Quay Street\nBristol",
    };
    made.push(await makeRecord(program, app, payload));
  }
  return { app, made };
}

const rowTitles = (page) => page.locator("table.view-table tr.vt-row td.vt-title").allTextContents();

describe("the view page", () => {
  let browser;
  let program;
  let app;
  let made;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    ({ app, made } = await viewApp(program));
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  // Every row of the view as the server orders it.
  const serverOrder = async (query = "") => (await program.api("GET", `/api/apps/${app}/views/projects?limit=1000${query}`)).rows;
  // The rows drawn now: their place in the list (from 0) and uuid.
  const drawnRows = (page) => page.locator("table.view-table tr.vt-row").evaluateAll((trs) => trs.map((tr) => ({
    at: Number(tr.getAttribute("aria-rowindex")) - 2, uuid: tr.dataset.uuid, title: tr.querySelector("td.vt-title").textContent,
  })));

  test("a table draws the rows near the screen and fetches pages as the person scrolls to the end", async () => {
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await keepOnFailure(page, "view-table", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      const rows = page.locator("table.view-table tr.vt-row");
      await rows.first().waitFor();
      await page.getByText(`${RECORDS} projects`).first().waitFor();
      assert.equal(await page.locator("table.view-table").getAttribute("aria-rowcount"), String(RECORDS + 1));
      // The scroll bar stands for every record, though few are drawn.
      const tall = await page.evaluate(() => document.documentElement.scrollHeight);
      const rowHeight = (await rows.first().boundingBox()).height;
      assert.ok(tall > RECORDS * rowHeight, `${tall} for ${RECORDS} rows of ${rowHeight}`);
      await shootBoth(page, "view-table");
      // Down to the end, a wheel at a time: a window of rows at every step,
      // and every record drawn on the way, in the server's order.
      const seen = new Map();
      for (let i = 0; i < 100 && !seen.has(RECORDS - 1); i++) {
        const now = await drawnRows(page);
        assert.ok(now.length > 0 && now.length < 120, `${now.length} rows drawn`);
        for (const r of now) seen.set(r.at, r);
        await page.mouse.wheel(0, 500);
        await page.waitForTimeout(80);
      }
      const server = await serverOrder();
      assert.deepEqual([...seen.keys()].sort((a, b) => a - b).map((k) => seen.get(k).uuid), server.map((r) => r.uuid));
      assert.ok([...seen.values()].some((r) => r.title === HOSTILE));
      assert.equal(await page.locator(".vt-more").count(), 0);
      await assertInert(page, dialogs);
      assert.deepEqual(await unnamedControls(page), []);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("the keyboard walks across the window's edge, to the end of the list and back", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-table-keys", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      await page.locator("tr.vt-row").first().waitFor();
      const server = await serverOrder();
      const focused = () => page.evaluate(() => ({
        uuid: document.activeElement.dataset.uuid, at: Number(document.activeElement.getAttribute("aria-rowindex")) - 2,
      }));
      const drawnBefore = (await drawnRows(page)).length;
      await page.locator("tr.vt-row").first().focus();
      // Past every row drawn at first: each step draws the next one.
      for (let i = 0; i < drawnBefore + 40; i++) await page.keyboard.press("ArrowDown");
      assert.deepEqual(await focused(), { uuid: server[drawnBefore + 40].uuid, at: drawnBefore + 40 });
      // The focused row is on the screen, below the sticky head.
      const box = await page.locator("tr.vt-row:focus").boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 800, JSON.stringify(box));
      assert.equal(await page.locator("tr.vt-row:first-child[aria-rowindex='2']").count(), 0, "the first rows left the page");
      // End goes to the last row of the list, fetched if need be, Home back
      // to the first.
      await page.keyboard.press("End");
      await page.waitForFunction((n) => document.activeElement.getAttribute("aria-rowindex") === String(n + 1), RECORDS);
      assert.deepEqual(await focused(), { uuid: server[RECORDS - 1].uuid, at: RECORDS - 1 });
      await page.keyboard.press("Home");
      assert.deepEqual(await focused(), { uuid: server[0].uuid, at: 0 });
      const top = await page.locator("tr.vt-row:focus").boundingBox();
      assert.ok(top.y >= 0 && top.y + top.height <= 800, JSON.stringify(top));
      // Scrolled away with the wheel, the row leaves the page and the table
      // keeps the keys: the next one down is focused.
      await page.keyboard.press("ArrowDown");
      await page.mouse.wheel(0, 6000);
      await page.waitForTimeout(300);
      await page.keyboard.press("ArrowDown");
      assert.deepEqual(await focused(), { uuid: server[2].uuid, at: 2 });
      await page.keyboard.press("Enter");
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), server[2].uuid);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a row far down opens its record, and the totals and a column's width hold after a long scroll", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-table-far", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      await page.locator("tr.vt-row").first().waitFor();
      const server = await serverOrder();
      // To the end: the foot adds up every record once every page came.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.waitForFunction((n) => document.querySelector(`tr.vt-row[aria-rowindex="${n + 1}"]`), RECORDS);
      const foot = page.locator("table.view-table tfoot tr.vt-total");
      await page.waitForFunction(() => !document.querySelector(".vt-addup"));
      const budgetSum = made.reduce((n, d) => n + d.payload.budget, 0);
      assert.equal(await foot.getByRole("button", { name: /of Budget/ }).getAttribute("aria-label"),
        `Sum of Budget: €${budgetSum.toLocaleString("en-US", { minimumFractionDigits: 2 })}. Change`);

      // A column dragged wider while far down: the rows drawn now and the
      // rows drawn later, back at the top, all follow.
      const th = page.locator("table.view-table th", { hasText: "Budget" });
      const index = await th.evaluate((el) => el.cellIndex);
      await th.locator(".vt-resize").scrollIntoViewIfNeeded();
      const before = (await th.boundingBox()).width;
      const grip = await th.locator(".vt-resize").boundingBox();
      await page.mouse.move(grip.x + 3, grip.y + 10);
      await page.mouse.down();
      await page.mouse.move(grip.x + 83, grip.y + 10, { steps: 5 });
      await page.mouse.up();
      const widths = async () => page.locator("tr.vt-row").evaluateAll((trs, i) => trs.map((tr) => Math.round(tr.children[i].getBoundingClientRect().width)), index);
      const dragged = Math.round((await th.boundingBox()).width);
      assert.ok(Math.abs(dragged - (before + 80)) <= 2, `${before} → ${dragged}`);
      assert.ok((await widths()).every((w) => Math.abs(w - dragged) <= 2));
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.waitForFunction(() => document.querySelector('tr.vt-row[aria-rowindex="2"]'));
      assert.ok((await widths()).every((w) => Math.abs(w - dragged) <= 2), "rows drawn after the drag");
      await th.locator(".vt-resize").dblclick();

      // A row far down, clicked, opens its own record.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight - 1200));
      const target = RECORDS - 20;
      const far = page.locator(`tr.vt-row[aria-rowindex="${target + 2}"]`);
      await far.waitFor();
      await far.click();
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), server[target].uuid);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a filter typed while scrolled far down shrinks the list to what it finds", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-table-shrink", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      await page.locator("tr.vt-row").first().waitFor();
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.waitForFunction((n) => document.querySelector(`tr.vt-row[aria-rowindex="${n + 1}"]`), RECORDS);
      await page.getByRole("button", { name: "Filter", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Filter" });
      await dialog.getByLabel("Field").selectOption({ label: "Name" });
      await dialog.getByLabel("Value").fill("Project 32");
      await page.getByText("10 projects").first().waitFor();
      await page.keyboard.press("Escape");
      // Every match drawn, none of the rows from before, nothing waiting.
      await page.waitForFunction(() => document.querySelectorAll("tr.vt-row").length === 10);
      const titles = (await drawnRows(page)).map((r) => r.title).sort();
      assert.deepEqual(titles, Array.from({ length: 10 }, (_, i) => `Project 32${i}`));
      assert.equal(await page.locator("tr.vt-pending").count(), 0);
      const box = await page.locator("tr.vt-row").last().boundingBox();
      assert.ok(box.y >= 0 && box.y < 800, "the rows are on the screen");
      // The filter is kept for the view: cleared for the tests that follow.
      await page.getByRole("button", { name: "Clear", exact: true }).click();
      await page.getByText(`${RECORDS} projects`).first().waitFor();
      for (let i = 0; i < 40 && Object.keys(await program.api("GET", `/api/apps/${app}/lens/projects`)).length; i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.deepEqual(await program.api("GET", `/api/apps/${app}/lens/projects`), {});
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("filter, sort and grouping change the rows, stay in the address and come back", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-lens", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      await page.locator("tr.vt-row").first().waitFor();

      // Sort by Budget from the toolbar: ascending, then flipped.
      await page.getByRole("button", { name: "Sort", exact: true }).click();
      await page.getByRole("menuitem", { name: "Budget" }).click();
      await page.waitForFunction(() => decodeURIComponent(location.hash).includes("s=budget:asc"));
      await page.getByRole("button", { name: /Sort: Budget ↑/ }).waitFor();
      const budgets = async () => page.evaluate(() => [...document.querySelectorAll("tr.vt-row")].slice(0, 5).map((tr) => tr.dataset.uuid));
      const firstAsc = await budgets();
      const sorted = (await program.api("GET", `/api/apps/${app}/views/projects?sort=budget:asc&limit=5`)).rows.map((r) => r.uuid);
      assert.deepEqual(firstAsc, sorted);

      // A quick chip filters by stage: a third of the records remain.
      await page.getByRole("button", { name: "Filter by Stage" }).click();
      await page.getByRole("menuitem", { name: "Done" }).click();
      await page.getByText(`${RECORDS / 3} projects`).first().waitFor();
      await page.locator(".vt-chip", { hasText: "Stage is any of Done" }).waitFor();

      // The filter's panel holds its condition whole, below its button, on a
      // desktop and on a phone.
      for (const size of [SIZES.wide, SIZES.phone]) {
        await page.setViewportSize(size);
        await page.getByRole("button", { name: /^Filter/ }).click();
        const panel = page.getByRole("dialog", { name: "Filter" });
        await panel.locator(".fb-row").first().waitFor();
        const fit = await page.evaluate(() => {
          const pop = document.querySelector(".popover").getBoundingClientRect();
          const btn = [...document.querySelectorAll(".view-tools .vt-btn")].find((b) => b.textContent.startsWith("Filter")).getBoundingClientRect();
          const spill = [...document.querySelectorAll(".popover .fb-row, .popover .fb-row *")].map((el) => el.getBoundingClientRect())
            .filter((r) => r.width && (r.right > pop.right + 0.5 || r.left < pop.left - 0.5)).length;
          return { spill, onScreen: pop.left >= 0 && pop.right <= window.innerWidth, clear: pop.top >= btn.bottom || pop.bottom <= btn.top };
        });
        assert.deepEqual(fit, { spill: 0, onScreen: true, clear: true }, `${size.width} px`);
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "detached" });
      }
      await page.setViewportSize(SIZES.wide);

      // Group by Active: folded groups with their counts.
      await page.getByRole("button", { name: "Group", exact: true }).click();
      await page.getByRole("menuitem", { name: "Active" }).click();
      const groups = page.locator(".vt-group-btn");
      await groups.first().waitFor();
      assert.equal(await page.locator("tr.vt-row").count(), 0);
      await page.getByRole("button", { name: "Expand all" }).click();
      await page.locator("tr.vt-row").first().waitFor();
      await shootBoth(page, "view-grouped");

      // The lens survives a reload, and opening the bare view brings back the
      // saved lens.
      await page.reload();
      await page.locator(".vt-group-btn").first().waitFor();
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      await page.waitForFunction(() => decodeURIComponent(location.hash).includes("g=active"));
      const saved = await program.api("GET", `/api/apps/${app}/lens/projects`);
      assert.deepEqual(saved, { filter: { kind: "condition", field: "stage", op: "in", value: ["done"] }, sort: "budget:asc", groupBy: "active" });

      // Clear empties the lens here and on the server.
      await page.getByRole("button", { name: "Clear", exact: true }).click();
      await page.getByText(`${RECORDS} projects`).first().waitFor();
      await page.waitForFunction(() => !location.hash.includes("?"));
      let lens = null;
      for (let i = 0; i < 40 && (!lens || Object.keys(lens).length); i++) {
        lens = await program.api("GET", `/api/apps/${app}/lens/projects`);
        if (Object.keys(lens).length) await new Promise((r) => setTimeout(r, 50));
      }
      assert.deepEqual(lens, {});
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a header click sorts in the server's order and the keyboard opens a row", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-keys", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      await page.locator("tr.vt-row").first().waitFor();
      await page.getByRole("button", { name: /^Hours/ }).click();
      await page.waitForFunction(() => decodeURIComponent(location.hash).includes("s=hours:asc"));
      await page.getByRole("button", { name: /^Hours/ }).click();
      await page.waitForFunction(() => decodeURIComponent(location.hash).includes("s=hours:desc"));
      const server = (await program.api("GET", `/api/apps/${app}/views/projects?sort=hours:desc&limit=150`)).rows.map((r) => r.uuid);
      await page.waitForFunction((want) => {
        const drawn = [...document.querySelectorAll("tr.vt-row")].map((tr) => tr.dataset.uuid);
        return drawn.length > 10 && drawn.join() === want.slice(0, drawn.length).join();
      }, server);

      const first = page.locator("tr.vt-row").first();
      await first.focus();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      const focused = await page.evaluate(() => document.activeElement.dataset.uuid);
      assert.equal(focused, server[2]);
      await page.keyboard.press("Enter");
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), focused);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("the totals row cycles its figure, adds up every record on request, and widths follow a drag", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-totals", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/projects`);
      await page.locator("tr.vt-row").first().waitFor();
      const foot = page.locator("table.view-table tfoot tr.vt-total");
      await foot.waitFor();
      // The first page holds 200 of the records; the figure says so until
      // every record is added up.
      const budgetSum = made.reduce((n, d) => n + d.payload.budget, 0);
      const budget = foot.getByRole("button", { name: /of Budget/ });
      // The button is pressed where it stands: scrolling the footer into
      // view would fetch the rest of the list, after which every record is
      // shown and the button goes.
      const addUp = foot.getByRole("button", { name: "of 200 shown · Add up all" });
      await addUp.dispatchEvent("click");
      await page.waitForFunction(() => !document.querySelector(".vt-addup"));
      assert.equal(await budget.getAttribute("aria-label"), `Sum of Budget: €${budgetSum.toLocaleString("en-US", { minimumFractionDigits: 2 })}. Change`);
      for (const want of ["Average", "Min", "Max"]) {
        await budget.click();
        await foot.getByRole("button", { name: new RegExp(`^${want} of Budget`) }).waitFor();
      }
      await budget.click();
      await foot.getByRole("button", { name: "Add a total to Budget" }).waitFor();
      // The choice is kept per column across a reload.
      await page.reload();
      await page.locator("tfoot").getByRole("button", { name: "Add a total to Budget" }).waitFor();
      assert.match(await page.locator("tfoot").getByRole("button", { name: /of Hours/ }).getAttribute("aria-label"), /^Sum of Hours/);

      // Dragging a header's edge sets its column's width, kept for the view;
      // a double click gives the column back its own width.
      const th = page.locator("table.view-table th", { hasText: "Budget" });
      const grip = th.locator(".vt-resize");
      await page.evaluate(() => window.scrollTo(0, 0));
      await grip.scrollIntoViewIfNeeded();
      const box = await grip.boundingBox();
      const before = (await th.boundingBox()).width;
      await page.mouse.move(box.x + 3, box.y + 10);
      await page.mouse.down();
      await page.mouse.move(box.x + 123, box.y + 10, { steps: 6 });
      await page.mouse.up();
      const dragged = (await th.boundingBox()).width;
      assert.ok(Math.abs(dragged - (before + 120)) <= 2, `${before} → ${dragged}`);
      await page.reload();
      await page.locator("tr.vt-row").first().waitFor();
      assert.ok(Math.abs((await th.boundingBox()).width - dragged) <= 2);
      const cellWidth = await page.locator("tr.vt-row").first().locator("td").nth(await th.evaluate((el) => el.cellIndex)).boundingBox();
      assert.ok(Math.abs(cellWidth.width - dragged) <= 2, "the column's cells follow");
      await grip.dblclick();
      assert.ok(Math.abs((await th.boundingBox()).width - before) <= 2);
      assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("ovf:colw:")).length), 0);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  // Every card of the cards view as the server orders it: group by group.
  const cardOrder = async () => {
    const first = await program.api("GET", `/api/apps/${app}/views/cards?limit=1`);
    const out = [];
    for (const g of first.groups) {
      const got = await program.api("GET", `/api/apps/${app}/views/cards?limit=1000&group=${encodeURIComponent(g.key ?? "")}`);
      out.push(...got.groups.find((x) => String(x.key ?? "") === String(g.key ?? "")).docs.map((r) => r.uuid));
    }
    return out;
  };
  const drawnCards = (page) => page.locator(".vc-item").evaluateAll((items) => items.map((el) => ({
    at: Number(el.getAttribute("aria-posinset")) - 1, of: Number(el.getAttribute("aria-setsize")), uuid: el.firstElementChild.dataset.uuid,
    hue: el.firstElementChild.style.borderTopColor, snippet: el.querySelector(".vc-snippet")?.textContent,
  })));

  test("cards show the title, the snippet and the values, grouped by hue, a window of them drawn down to the last", async () => {
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await keepOnFailure(page, "view-cards", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/cards`);
      const cards = page.locator(".vc-card");
      await cards.first().waitFor();
      const first = cards.first();
      assert.match(await first.locator(".vc-snippet").textContent(), /^Span \d+ over the river$/);
      assert.match(await first.locator(".vc-meta").textContent(), /Hours \d+/);
      // The key names each group with its count, in the groups' order.
      assert.deepEqual(await page.getByRole("list", { name: "Groups" }).locator("li").allTextContents(),
        ["Plan110", `${HOSTILE}110`, "Done110"]);
      // The scroll bar stands for every card, though few are drawn.
      const lineHeight = (await page.locator(".vc-line").first().boundingBox()).height;
      const tall = await page.evaluate(() => document.documentElement.scrollHeight);
      assert.ok(tall > (RECORDS / 4) * lineHeight, `${tall} for ${RECORDS} cards in lines of ${lineHeight}`);
      await shootBoth(page, "view-cards");
      // Down to the end, a wheel at a time: each card in its place, every
      // record once, groups in order, each in its group's hue.
      const seen = new Map();
      for (let i = 0; i < 200 && !seen.has(RECORDS - 1); i++) {
        const now = await drawnCards(page);
        assert.ok(now.length > 0 && now.length < 120, `${now.length} cards drawn`);
        for (const c of now) {
          assert.equal(c.of, RECORDS);
          seen.set(c.at, c);
        }
        await page.mouse.wheel(0, 700);
        await page.waitForTimeout(60);
      }
      const order = await cardOrder();
      assert.deepEqual([...seen.keys()].sort((x, y) => x - y).map((k) => seen.get(k).uuid), order);
      const hues = [0, 110, 220].map((k) => seen.get(k).hue);
      assert.equal(new Set(hues).size, 3, JSON.stringify(hues));
      for (let k = 0; k < RECORDS; k++) assert.equal(seen.get(k).hue, hues[Math.floor(k / 110)], `card ${k}`);
      assert.equal(await page.locator(".vt-more").count(), 0);
      // Stored text stays text: the hostile summary reads as written.
      assert.equal([...seen.values()].filter((c) => c.snippet === HOSTILE).length, 1);
      await assertInert(page, dialogs);
      assert.deepEqual(await unnamedControls(page), []);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("the keyboard walks the cards across the window's edge, along a line and down, and opens one", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-cards-keys", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/cards`);
      await page.locator(".vc-card").first().waitFor();
      const order = await cardOrder();
      const focused = () => page.evaluate(() => ({
        uuid: document.activeElement.dataset.uuid, at: Number(document.activeElement.parentElement.getAttribute("aria-posinset")) - 1,
      }));
      const across = await page.locator(".vc-line").first().locator(".vc-item").count();
      assert.ok(across > 1, `${across} cards a line at 1280 pixels`);
      const linesBefore = await page.locator(".vc-line").count();
      // One tab stop: the first card.
      assert.equal(await page.locator('a.vc-card[tabindex="0"]').count(), 1);
      await page.locator("a.vc-card").first().focus();
      await page.keyboard.press("ArrowRight");
      assert.deepEqual(await focused(), { uuid: order[1], at: 1 });
      // Past every line drawn at first: each step draws the next one.
      const down = linesBefore + 5;
      for (let i = 0; i < down; i++) await page.keyboard.press("ArrowDown");
      assert.deepEqual(await focused(), { uuid: order[1 + down * across], at: 1 + down * across });
      const box = await page.locator("a.vc-card:focus").boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 800, JSON.stringify(box));
      assert.equal(await page.locator('.vc-item[aria-posinset="1"]').count(), 0, "the first cards left the page");
      await page.keyboard.press("ArrowLeft");
      assert.equal((await focused()).at, down * across);
      // End goes to the last card, fetched if need be, Home back to the first.
      await page.keyboard.press("End");
      await page.waitForFunction((n) => document.activeElement.parentElement?.getAttribute("aria-posinset") === String(n), RECORDS);
      assert.equal((await focused()).uuid, order[RECORDS - 1]);
      await page.keyboard.press("Home");
      assert.deepEqual(await focused(), { uuid: order[0], at: 0 });
      // Scrolled away with the wheel, the card leaves the page and the list
      // keeps the keys: the next one along is focused, and Enter opens it.
      await page.mouse.wheel(0, 8000);
      await page.waitForTimeout(300);
      assert.equal(await page.locator('.vc-item[aria-posinset="1"]').count(), 0);
      await page.keyboard.press("ArrowRight");
      assert.deepEqual(await focused(), { uuid: order[1], at: 1 });
      await page.keyboard.press("Enter");
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), order[1]);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("search results list the hits, switch type and say when nothing is found", async () => {
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await keepOnFailure(page, "search", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/search?q=${encodeURIComponent("Project 01")}`);
      await page.locator(".search-hit").first().waitFor();
      const titles = await page.locator(".search-hit-title").allTextContents();
      assert.ok(titles.length >= 1 && titles.every((t) => t.startsWith("Project 01")), titles.join());
      await shootBoth(page, "search-results");
      // A hit that belongs to another record names it.
      await makeRecord(program, app, { title: "Riverbank survey", project: made[10].uuid }, "task");
      await page.goto(`${program.firstUrl}#/app/${app}/search?q=riverbank`);
      const hit = page.locator(".search-hit", { hasText: "Riverbank survey" });
      await hit.waitFor();
      assert.match(await hit.locator(".search-hit-meta").textContent(), /^To-do · in Project 010 · /);
      await shootBoth(page, "search-parent");
      await page.goto(`${program.firstUrl}#/app/${app}/search?q=zzzqqq`);
      await page.getByText("Nothing found for “zzzqqq”").waitFor();
      await page.goto(`${program.firstUrl}#/app/${app}/search?q=${encodeURIComponent("onerror")}`);
      await page.waitForTimeout(300);
      await assertInert(page, dialogs);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});

// A small app of its own: the tests below narrow, change and delete records.
async function smallApp(program) {
  const app = await projectApp(program);
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "views", operations: [
    { op: "add_view", params: { view: { name: "matching", label: "Matching", documentType: "project",
      columns: [{ field: "name" }, { field: "stage" }, { field: "hours" }, { field: "tags" }, { field: "team" }, { field: "kickoff" }, { field: "active" }] } } },
    { op: "add_view", params: { view: { name: "bulk", label: "Bulk", documentType: "project", sort: [{ field: "name" }],
      columns: [{ field: "name" }, { field: "stage" }, { field: "hours" }, { field: "code" }] } } },
  ] });
  const stages = ["plan", "build", "done"];
  const made = [];
  for (let i = 1; i <= 9; i++) {
    made.push(await makeRecord(program, app, {
      name: `Item ${String(i).padStart(2, "0")}`, stage: stages[i % 3], hours: i % 2 ? i : undefined,
      tags: ["urgent"], team: ["user:00000000-0000-7000-8000-000000000001"], kickoff: "2025-03-10T09:30:00", active: i % 2 === 0,
    }));
  }
  return { app, made };
}

describe("the view page's cell matching and bulk tools", () => {
  let browser;
  let program;
  let app;
  let made;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    ({ app, made } = await smallApp(program));
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  const row = (page, name) => page.locator("tr.vt-row", { hasText: name });
  const cellOf = async (page, name, heading) => {
    const index = await page.locator("table.view-table thead th", { hasText: heading }).evaluate((th) => th.cellIndex);
    return row(page, name).locator("td").nth(index);
  };

  test("a cell narrows the lens by its stored value; lists and date-times offer nothing; the lens survives a reload", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-match", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/matching`);
      await row(page, "Item 01").waitFor();

      // Cells holding lists, people or a date-time give no menu.
      for (const heading of ["Tags", "Team", "Kick-off"]) {
        await (await cellOf(page, "Item 01", heading)).click({ button: "right" });
        await page.waitForTimeout(100);
        assert.equal(await page.getByRole("menuitem").count(), 0, heading);
      }

      await (await cellOf(page, "Item 04", "Stage")).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Hide Stage is Build" }).waitFor();
      await page.getByRole("menuitem", { name: "Show only Stage is Build" }).click();
      await page.waitForFunction(() => document.querySelectorAll("tr.vt-row").length === 3);
      await page.locator(".vt-chip", { hasText: "Stage is Build" }).waitFor();

      // The row's menu key offers every cell that can match, blanks as
      // "is empty", and nothing for the list, people and date-time cells.
      await row(page, "Item 04").focus();
      await page.keyboard.press("Shift+F10");
      await page.getByRole("menuitem").first().waitFor();
      const offered = await page.getByRole("menuitem").allTextContents();
      assert.deepEqual(offered, [
        "Show only Name is Item 04", "Hide Name is Item 04", "Show only Stage is Build", "Hide Stage is Build",
        "Show only Hours is empty", "Hide Hours is empty", "Show only Active is Checked", "Hide Active is Checked",
      ], offered.join(" | "));
      await page.getByRole("menuitem", { name: "Hide Hours is empty" }).click();
      await page.waitForFunction(() => document.querySelectorAll("tr.vt-row").length === 2);

      // A touch hold on a cell opens the same offers, and lifting the finger
      // does not open the record.
      const name = await cellOf(page, "Item 07", "Name");
      const box = await name.boundingBox();
      await name.evaluate((td, at) => {
        td.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerType: "touch", isPrimary: true, clientX: at.x, clientY: at.y }));
      }, { x: box.x + 5, y: box.y + 5 });
      await page.getByRole("menuitem", { name: "Hide Name is Item 07" }).waitFor({ timeout: 2000 });
      await name.evaluate((td) => {
        td.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "touch", isPrimary: true }));
        td.click();
      });
      assert.ok(!page.url().includes("/doc/"));
      await page.getByRole("menuitem", { name: "Hide Name is Item 07" }).click();
      await page.waitForFunction(() => document.querySelectorAll("tr.vt-row").length === 1);

      await page.reload();
      await row(page, "Item 01").waitFor();
      assert.deepEqual(await rowTitles(page), ["Item 01"]);
      const saved = await program.api("GET", `/api/apps/${app}/lens/matching`);
      assert.deepEqual(saved.filter, { kind: "and", children: [
        { kind: "condition", field: "stage", op: "eq", value: "build" },
        { kind: "condition", field: "hours", op: "not_empty" },
        { kind: "condition", field: "name", op: "neq", value: "Item 07" },
      ] });
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("changing a field numbers the records, refuses one saved meanwhile, undoes only its own values, and deleting moves them to the trash", async () => {
    const { page, problems } = await openPage(browser, program);
    const byName = (n) => made.find((d) => d.payload.name === n);
    const hoursOf = async (n) => (await readRecord(program, app, byName(n).uuid)).payload.hours;
    await keepOnFailure(page, "view-bulk", async () => {
      const filter = JSON.stringify({ kind: "condition", field: "stage", op: "eq", value: "plan" });
      await page.goto(`${program.firstUrl}#/app/${app}/view/bulk?f=${encodeURIComponent(filter)}`);
      await row(page, "Item 03").waitFor();
      assert.deepEqual(await rowTitles(page), ["Item 03", "Item 06", "Item 09"]);

      // Someone saves Item 06 between the page's read and its write.
      const meddled = byName("Item 06").uuid;
      let once = false;
      await page.route(`**/docs/${meddled}`, async (route) => {
        if (route.request().method() === "PUT" && !once) {
          once = true;
          await update(program, app, meddled, { summary: "someone else" });
        }
        await route.continue();
      });

      // A phone keeps the bulk tools behind "More".
      await page.setViewportSize(SIZES.phone);
      await page.getByRole("button", { name: "More", exact: true }).click();
      assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["Change a field", "Delete these", "Download as CSV"]);
      await page.keyboard.press("Escape");
      await page.setViewportSize(SIZES.wide);

      await page.getByRole("button", { name: "Change a field" }).click();
      const dialog = page.getByRole("dialog", { name: "Change a field" });
      await dialog.getByLabel("Field").selectOption("hours");
      await dialog.getByLabel("Number them 1, 2, 3… in list order").check();
      await dialog.getByLabel("Start at").fill("5");
      await shootBoth(page, "view-bulk-change");
      await dialog.getByRole("button", { name: "Change" }).click();
      const told = page.locator(".toast", { hasText: "Changed Hours on 2 records." });
      await told.waitFor();
      assert.match(await told.textContent(), /1 record could not be changed \(you may not edit them, or someone changed them just now\)/);
      assert.deepEqual([await hoursOf("Item 03"), await hoursOf("Item 06"), await hoursOf("Item 09")], [5, undefined, 7]);
      assert.equal((await readRecord(program, app, meddled)).payload.summary, "someone else");

      // Item 09 changes again before Undo: it is left as it is now.
      await update(program, app, byName("Item 09").uuid, { hours: 99 });
      await told.getByRole("button", { name: "Undo" }).click();
      await page.locator(".toast", { hasText: "Put back 1 record. Left 1 alone: changed again since." }).waitFor();
      assert.deepEqual([await hoursOf("Item 03"), await hoursOf("Item 06"), await hoursOf("Item 09")], [3, undefined, 99]);

      await page.getByRole("button", { name: "Delete these" }).click();
      const confirm = page.getByRole("dialog", { name: "Delete 3 projects" });
      await confirm.getByText("Every record the filter shows moves to the trash. You can put them all back from Trash with one click.").waitFor();
      await confirm.getByRole("button", { name: "Delete" }).click();
      await page.locator(".toast", { hasText: "Moved 3 records to the trash." }).waitFor();
      await page.getByText("No records match your filters").waitFor();
      const trash = await program.api("GET", `/api/apps/${app}/trash`);
      assert.deepEqual((trash.docs || []).map((d) => d.uuid).sort(), ["Item 03", "Item 06", "Item 09"].map((n) => byName(n).uuid).sort());
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});
