// The board display in Chromium against the real program: lanes by the
// group field, moves by drag, by the arrow keys and from the card's menu,
// each saved in the group field's own type (read back through the API), a
// failed save putting the card back, the quick add, boards whose lanes
// offer no moves, and lanes of hundreds of cards drawn a window at a time,
// letting go of the pages far from it with the moves kept over them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { buildDir, keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { makeRecord, projectApp, readRecord, unnamedControls } from "./recordfixture.mjs";

const board = (name, field, extra = {}) => ({
  op: "add_view", params: { view: { name, label: name, documentType: "project", displayMode: "board", groupBy: { field }, ...extra } },
});

async function boardApp(program) {
  const app = await projectApp(program);
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "boards", operations: [
    board("by-stage", "stage"), board("by-hours", "hours"), board("by-active", "active"), board("by-tags", "tags"),
    board("by-name", "name"), board("by-created", "createdAt"),
    { op: "add_view", params: { view: { name: "derived", label: "derived", documentType: "project", displayMode: "board" } } },
  ] });
  const rec = {};
  const specs = [
    ["Quay wall", { stage: "plan", hours: 5, active: false, tags: ["urgent"], budget: 1200 }],
    ["Bridge deck", { stage: "build", hours: 8, active: true, tags: ["outdoor", "paid"], budget: 800.5 }],
    ["Slipway", { stage: "done", hours: 8, active: true, budget: 400 }],
    ["Harbour light", { stage: "plan", active: false, tags: ["urgent"] }],
  ];
  for (const [name, payload] of specs) rec[name] = await makeRecord(program, app, { name, ...payload });
  return { app, rec };
}

const lane = (page, heading) => page.locator(".vb-lane", { has: page.locator(".vb-lane-name", { hasText: heading }) }).first();
const card = (page, title) => page.locator(".vb-card", { hasText: title }).first();

async function payloadOf(program, app, uuid, field, want) {
  // The save follows the move; wait for it to land.
  let doc;
  for (let i = 0; i < 60; i++) {
    doc = await readRecord(program, app, uuid);
    if (JSON.stringify(doc.payload[field]) === JSON.stringify(want)) return doc.payload;
    await new Promise((r) => setTimeout(r, 50));
  }
  return doc.payload;
}

describe("the board", () => {
  let browser;
  let program;
  let app;
  let rec;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    ({ app, rec } = await boardApp(program));
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test("a drag writes the lane's option, and a failed save puts the card back", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-drag", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/by-stage`);
      await card(page, "Quay wall").waitFor();
      assert.deepEqual(await page.locator(".vb-lane-name").allTextContents(), ["Plan", "Build", "Done"]);
      assert.equal(await lane(page, "Plan").locator(".vb-lane-count").textContent(), "2");
      await shootBoth(page, "view-board");

      const puts = [];
      page.on("request", (r) => { if (r.method() === "PUT" && r.url().includes("/docs/")) puts.push(r.url()); });
      // Its own lane: nothing changes, nothing is saved.
      await card(page, "Quay wall").dragTo(lane(page, "Plan").locator(".vb-lane-head"));
      await page.waitForTimeout(200);
      assert.deepEqual(puts, []);

      await card(page, "Quay wall").dragTo(lane(page, "Done").locator(".vb-cards"));
      await lane(page, "Done").locator(".vb-card", { hasText: "Quay wall" }).waitFor();
      await page.getByText("Moved to “Done”").waitFor();
      const p = await payloadOf(program, app, rec["Quay wall"].uuid, "stage", "done");
      assert.equal(p.stage, "done");
      assert.equal(p.hours, 5, "other fields are kept");
      assert.equal(await lane(page, "Plan").locator(".vb-lane-count").textContent(), "1");

      // The program refuses the next save: the card goes back to its lane.
      await page.route("**/api/apps/*/docs/*", (route) => (route.request().method() === "PUT"
        ? route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "disk full" }) })
        : route.continue()));
      await card(page, "Slipway").dragTo(lane(page, "Build").locator(".vb-cards"));
      await page.locator(".toast", { hasText: /disk full/ }).first().waitFor();
      await lane(page, "Done").locator(".vb-card", { hasText: "Slipway" }).waitFor();
      assert.equal(await lane(page, "Build").locator(".vb-card", { hasText: "Slipway" }).count(), 0);
      assert.equal((await readRecord(program, app, rec.Slipway.uuid)).payload.stage, "done");
      assert.deepEqual(await unnamedControls(page), []);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("moves by key and by menu write a number, a boolean, a list, or remove the field", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-typed", async () => {
      // Number lanes: "5", "8" and No value. The arrow key moves one lane.
      await page.goto(`${program.firstUrl}#/app/${app}/view/by-hours`);
      await card(page, "Quay wall").waitFor();
      await card(page, "Quay wall").focus();
      await page.keyboard.press("ArrowRight");
      await lane(page, "8 h").locator(".vb-card", { hasText: "Quay wall" }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.textContent.includes("Quay wall")), true, "focus follows the card");
      assert.equal((await payloadOf(program, app, rec["Quay wall"].uuid, "hours", 8)).hours, 8);
      // Into the lane of records without hours: the field goes.
      await page.keyboard.press("ArrowRight");
      await lane(page, "No value").locator(".vb-card", { hasText: "Quay wall" }).waitFor();
      const gone = await payloadOf(program, app, rec["Quay wall"].uuid, "hours", undefined);
      assert.equal("hours" in gone, false);

      // Checkbox lanes hold "true" and "false"; the move writes a boolean.
      await page.goto(`${program.firstUrl}#/app/${app}/view/by-active`);
      await card(page, "Harbour light").waitFor();
      await page.getByRole("button", { name: "Move Harbour light to…" }).click();
      await page.getByRole("menuitem", { name: "Yes" }).click();
      assert.equal((await payloadOf(program, app, rec["Harbour light"].uuid, "active", true)).active, true);

      // A multi-choice lane is a list, written as the list.
      await page.goto(`${program.firstUrl}#/app/${app}/view/by-tags`);
      await card(page, "Slipway").waitFor();
      await page.getByRole("button", { name: "Move Slipway to…" }).click();
      await page.getByRole("menuitem", { name: "outdoor, paid" }).click();
      assert.deepEqual((await payloadOf(program, app, rec.Slipway.uuid, "tags", ["outdoor", "paid"])).tags, ["outdoor", "paid"]);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a quick add creates the record in the lane with the lane's typed value", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-add", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/by-hours`);
      await card(page, "Bridge deck").waitFor();
      await lane(page, "8 h").getByRole("button", { name: "+ Add card" }).click();
      const input = page.getByRole("textbox", { name: "New card in 8 h" });
      await input.fill("Dry dock");
      await input.press("Enter");
      await lane(page, "8 h").locator(".vb-card", { hasText: "Dry dock" }).waitFor();
      assert.equal(await input.isVisible(), true, "the input stays open for the next card");
      await input.press("Escape");
      await lane(page, "8 h").getByRole("button", { name: "+ Add card" }).waitFor();
      const made = (await program.api("GET", `/api/apps/${app}/views/by-hours?filter=${encodeURIComponent(JSON.stringify({ kind: "condition", field: "name", op: "eq", value: "Dry dock" }))}&groupBy=-`)).rows;
      assert.equal(made.length, 1);
      const doc = await readRecord(program, app, made[0].uuid);
      assert.equal(doc.payload.hours, 8);
      assert.equal(doc.payload.name, "Dry dock");
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a board designed without a group field names the lanes it is given in the Group menu", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-derived", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/derived`);
      await card(page, "Quay wall").waitFor();
      // The stage's options make the lanes (records added by the tests
      // before may hold no stage).
      assert.deepEqual((await page.locator(".vb-lane-name").allTextContents()).slice(0, 3), ["Plan", "Build", "Done"]);
      const group = page.getByRole("button", { name: /^Group/ });
      const ticked = async () => {
        await group.click();
        const menu = page.getByRole("menu");
        const items = await menu.locator(".menu-item").evaluateAll((els) => els.map((e) => [e.textContent, e.classList.contains("current")]));
        await page.keyboard.press("Escape");
        return items.filter(([, on]) => on).map(([text]) => text);
      };
      assert.equal(await group.textContent(), "Group: Stage");
      assert.deepEqual(await ticked(), ["View default (Stage)"]);
      await shootBoth(page, "board-derived", async () => {
        await group.click();
        await page.getByRole("menu").waitFor();
      });
      await page.getByRole("menu").waitFor({ state: "detached" });
      await group.click();
      await page.getByRole("menuitem", { name: "No grouping" }).click();
      await page.waitForFunction(() => document.querySelectorAll(".vb-lane").length === 1);
      assert.equal(await group.textContent(), "Group");
      assert.deepEqual(await ticked(), ["No grouping"]);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("lanes made from the title or a record time offer no moves and no quick add", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-fixed", async () => {
      for (const view of ["by-name", "by-created"]) {
        await page.goto(`${program.firstUrl}#/app/${app}/view/${view}`);
        await page.locator(".vb-card").first().waitFor();
        assert.equal(await page.locator(".vb-card[draggable=true]").count(), 0, view);
        assert.equal(await page.locator(".vb-menu-btn, .vb-add").count(), 0, view);
        const before = await page.locator(".vb-lane").evaluateAll((ls) => ls.map((l) => l.textContent));
        await page.locator(".vb-card").first().focus();
        await page.keyboard.press("ArrowRight");
        await page.waitForTimeout(100);
        assert.deepEqual(await page.locator(".vb-lane").evaluateAll((ls) => ls.map((l) => l.textContent)), before, view);
      }
      // A lane named by a long title keeps its width: the heading is cut
      // short and the card's title wraps, neither reaching past the lane.
      await makeRecord(program, app, { name: "Breakwater extension along the northern quay, second phase" });
      await page.goto(`${program.firstUrl}#/app/${app}/view/by-name`);
      const long = lane(page, "Breakwater extension");
      await long.locator(".vb-card").waitFor();
      const outside = await long.evaluate((l) => {
        const box = l.getBoundingClientRect();
        return [...l.querySelectorAll(".vb-lane-head, .vb-card")].filter((el) => el.getBoundingClientRect().right > box.right).length;
      });
      assert.equal(outside, 0);
      assert.equal(await long.evaluate((l) => Math.round(l.getBoundingClientRect().width)), 280);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});

// An item type with a board of three lanes by stage, and `records` items
// written straight to the store by tests/web/seed_records (record i is
// "Record <i>", amount i * 7 % 10000, stage plan/build/done in turn).
async function seedBoard(program, app, records) {
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "name", label: "Name", type: "text" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "amount", label: "Amount", type: "currency", currency: "EUR" } } },
    { op: "add_field", params: { documentType: "item", field: { name: "stage", label: "Stage", type: "select", options: ["plan", "build", "done"] } } },
    { op: "add_view", params: { view: { name: "lanes", label: "Lanes", documentType: "item", displayMode: "board", groupBy: { field: "stage" } } } },
  ] });
  execFileSync(path.join(buildDir, "tests", "web", "seed_records"), [program.dir, app, "item", String(records)], {
    env: { ...process.env, ORVANE_KEYSTORE: "file", HOME: program.dir, ORVANE_HOME: program.dir }, stdio: ["ignore", "ignore", "inherit"],
  });
}

// A board whose lanes hold hundreds of cards (seedBoard).
describe("a board with long lanes", () => {
  const RECORDS = 1500;
  const LANE = RECORDS / 3;
  let browser;
  let program;
  let app;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    app = (await program.api("POST", "/api/apps", { name: "Long lanes" })).uuid;
    await seedBoard(program, app, RECORDS);
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  // The lane's cards as the server orders them.
  const laneOrder = async (key) => {
    const got = await program.api("GET", `/api/apps/${app}/views/lanes?limit=1000&group=${key}`);
    return got.groups.find((g) => g.key === key).docs;
  };
  const drawnIn = (page, heading) => lane(page, heading).locator(".vb-card[data-uuid]").evaluateAll((cards) => cards.map((c) => ({
    at: Number(c.getAttribute("aria-posinset")) - 1, of: Number(c.getAttribute("aria-setsize")), uuid: c.dataset.uuid,
    index: Number(c.dataset.index), title: c.querySelector(".vb-title").textContent, label: c.getAttribute("aria-label"),
    amount: c.querySelector(".vb-hi")?.textContent ?? "", menu: c.querySelector(".vb-menu-btn")?.getAttribute("aria-label") ?? "",
    top: c.getBoundingClientRect().top,
  })));
  const digits = (text) => text.replace(/\D/g, "");
  // One wheel step, then the board's next frame and the cards it reached:
  // every card on the way is drawn once the step settles.
  const step = async (page, dy) => {
    await page.mouse.wheel(0, dy);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.waitForFunction(() => !document.querySelector(".vb-lane .vb-pending"));
  };

  test("a long lane draws the cards near the screen, reaches its last by scrolling, and its count and sum cover every card", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-long", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      await lane(page, "Plan").locator(".vb-card[data-uuid]").first().waitFor();
      assert.equal(await lane(page, "Plan").locator(".vb-lane-count").textContent(), String(LANE));
      // The page stands as tall as the lane, though few cards are drawn.
      const cardHeight = (await lane(page, "Plan").locator(".vb-card").first().boundingBox()).height;
      const tall = await page.evaluate(() => document.documentElement.scrollHeight);
      assert.ok(tall > LANE * cardHeight, `${tall} for ${LANE} cards of ${cardHeight}`);
      await shootBoth(page, "board-long");
      const seen = new Map();
      // Each card drawn on the way, its element reused or not, shows the
      // record of its place: its title, name, amount and menu are that
      // record's.
      const titles = new Map();
      const amounts = new Map();
      for (let i = 0; i < 400 && !seen.has(LANE - 1); i++) {
        const now = await drawnIn(page, "Plan");
        assert.ok(now.length < 80, `${now.length} cards drawn`);
        for (const c of now) {
          assert.equal(c.of, LANE);
          assert.equal(c.index, c.at);
          assert.equal(c.label, c.title);
          assert.equal(c.menu, `Move ${c.title} to…`);
          seen.set(c.at, c.uuid);
          titles.set(c.uuid, c.title);
          amounts.set(c.uuid, Number(digits(c.amount)));
        }
        await step(page, 900);
      }
      const order = await laneOrder("plan");
      assert.deepEqual([...seen.keys()].sort((a, b) => a - b).map((k) => seen.get(k)), order.map((r) => r.uuid));
      for (const r of order) {
        assert.equal(titles.get(r.uuid), r.title);
        assert.equal(amounts.get(r.uuid), Math.round(Number(r.fields.amount) * 100), r.title);
      }
      // Every card fetched: the sum is the lane's, the count unchanged.
      const sum = order.reduce((n, r) => n + Number(r.fields.amount), 0);
      await page.waitForFunction(({ want }) => {
        const l = [...document.querySelectorAll(".vb-lane")].find((x) => x.dataset.key === "plan");
        return l.querySelector(".vb-lane-total").textContent.replace(/\D/g, "") === want;
      }, { want: String(Math.round(sum * 100)) });
      assert.equal(digits(await lane(page, "Plan").locator(".vb-lane-total").textContent()), String(Math.round(sum * 100)));
      assert.equal(await lane(page, "Plan").locator(".vb-lane-count").textContent(), String(LANE));
      // While the page scrolls, the cards under a resting pointer are not
      // hit (each step would restyle and repaint them); once it rests, a
      // click on a card down there opens the record it shows.
      const box = await lane(page, "Plan").locator(".vb-cards").boundingBox();
      const x = box.x + box.width / 2;
      await page.mouse.move(x, 400);
      await page.mouse.wheel(0, -300);
      await page.waitForFunction(() => scrollY < document.documentElement.scrollHeight - innerHeight - 100);
      const under = () => page.evaluate(({ x }) => Boolean(document.elementFromPoint(x, 400)?.closest(".vb-card")), { x });
      assert.equal(await under(), false, "a card is hit while the page scrolls");
      await page.waitForFunction(({ x }) => [0, 40, 80].some((dy) => document.elementFromPoint(x, 400 + dy)?.closest(".vb-card")), { x });
      const target = (await drawnIn(page, "Plan")).find((c) => c.top > 150 && c.top < 600);
      await lane(page, "Plan").locator(`.vb-card[data-index="${target.at}"] .vb-title`).click();
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), target.uuid);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("the keyboard walks a long lane across the window's edge and opens a card; a drag out of it counts in both lanes", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-long-keys", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      const plan = lane(page, "Plan");
      await plan.locator(".vb-card[data-uuid]").first().waitFor();
      const order = await laneOrder("plan");
      const focused = () => page.evaluate(() => ({
        uuid: document.activeElement.dataset.uuid, at: Number(document.activeElement.getAttribute("aria-posinset")) - 1,
      }));
      const drawnBefore = (await drawnIn(page, "Plan")).length;
      await plan.locator(".vb-card").first().focus();
      for (let i = 0; i < drawnBefore + 20; i++) await page.keyboard.press("ArrowDown");
      assert.deepEqual(await focused(), { uuid: order[drawnBefore + 20].uuid, at: drawnBefore + 20 });
      const box = await page.locator(".vb-card:focus").boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 800, JSON.stringify(box));
      assert.equal(await plan.locator('.vb-card[aria-posinset="1"]').count(), 0, "the first cards left the page");
      await page.keyboard.press("Home");
      assert.deepEqual(await focused(), { uuid: order[0].uuid, at: 0 });
      // Scrolled away with the wheel, the card leaves the page and the lane
      // keeps the keys.
      await page.mouse.wheel(0, 9000);
      await page.waitForTimeout(300);
      assert.equal(await plan.locator('.vb-card[aria-posinset="1"]').count(), 0);
      await page.keyboard.press("ArrowDown");
      assert.deepEqual(await focused(), { uuid: order[1].uuid, at: 1 });
      await page.keyboard.press("Enter");
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), order[1].uuid);

      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      await plan.locator(".vb-card[data-uuid]").first().waitFor();
      // Dropped on the top edge of the other lane's first card: it goes
      // before that card.
      await plan.locator(".vb-card[data-uuid]").first().dragTo(lane(page, "Build").locator(".vb-card[data-uuid]").first(), { targetPosition: { x: 40, y: 4 } });
      await lane(page, "Build").locator(`.vb-card[data-uuid="${order[0].uuid}"][aria-posinset="1"]`).waitFor();
      assert.equal(await plan.locator(".vb-lane-count").textContent(), String(LANE - 1));
      assert.equal(await lane(page, "Build").locator(".vb-lane-count").textContent(), String(LANE + 1));
      assert.equal(await plan.locator(".vb-card[data-uuid]").first().getAttribute("data-uuid"), order[1].uuid);
      for (let i = 0; i < 60; i++) {
        if ((await readRecord(program, app, order[0].uuid)).payload.stage === "build") break;
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.equal((await readRecord(program, app, order[0].uuid)).payload.stage, "build");
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  // Scrolls the page with the wheel until the lane's card `until` is drawn
  // (or the top is reached), gathering every card drawn in the lane on the
  // way: place -> uuid, with the set size each gave.
  async function sweep(page, heading, down, until) {
    const seen = new Map();
    const sizes = new Set();
    let most = 0;
    for (let i = 0; i < 400; i++) {
      const now = await drawnIn(page, heading);
      most = Math.max(most, await page.locator(".vb-card").count());
      for (const c of now) {
        seen.set(c.at, c.uuid);
        sizes.add(c.of);
      }
      if (seen.has(until) && (down || (await page.evaluate(() => window.scrollY)) === 0)) break;
      await step(page, down ? 900 : -900);
      await covered(page, heading);
    }
    return { seen, sizes, most };
  }
  // Waits until the lane's drawn cards cover the part of it on the screen:
  // on a busy machine the window can still stand where the step before left
  // it, and a sweep that read it then would never see the cards in between.
  const covered = (page, heading) => page.waitForFunction((name) => {
    const list = [...document.querySelectorAll(".vb-lane")].find((l) => l.getAttribute("aria-label") === name)?.querySelector(".vb-cards");
    if (!list) return true;
    const box = list.getBoundingClientRect();
    const top = Math.max(box.top, 0);
    const bottom = Math.min(box.bottom, window.innerHeight);
    if (bottom <= top) return true;
    const above = list.firstElementChild.getBoundingClientRect().bottom;
    const below = list.lastElementChild.getBoundingClientRect().top;
    return above <= top + 1 && below >= bottom - 1;
  }, heading);
  const inOrder = (seen) => [...seen.keys()].sort((a, b) => a - b).map((k) => seen.get(k));
  // The cards seen at each place against the lane's cards, naming the first
  // place that differs.
  const sameCards = (seen, want, when) => {
    const got = inOrder(seen);
    const at = got.findIndex((u, i) => u !== want[i]);
    assert.ok(at < 0 && got.length === want.length,
      `${when}: ${got.length} cards seen of ${want.length}; place ${at}: ${JSON.stringify(got.slice(Math.max(0, at - 2), at + 3))} for ${JSON.stringify(want.slice(Math.max(0, at - 2), at + 3))}`);
  };
  const amountOf = (rows) => Math.round(rows.reduce((n, r) => n + Number(r.fields.amount), 0) * 100);
  const totalIn = async (page, heading) => digits(await lane(page, heading).locator(".vb-lane-total").textContent());

  test("a long lane lets go of the cards far from the window and fetches them again on the way back, the cards moved into and out of it where they were put", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-long-far", async () => {
      const plan = lane(page, "Plan");
      const build = lane(page, "Build");
      const planOrder = await laneOrder("plan");
      const buildOrder = await laneOrder("build");
      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      await plan.locator(".vb-card[data-uuid]").first().waitFor();
      const nodesAtTop = await page.evaluate(() => document.getElementsByTagName("*").length);
      // Build's first card dropped on the top edge of Plan's fourth; Plan's
      // second moved across into Build by key, to the same place there.
      await build.locator(".vb-card[data-uuid]").first().dragTo(plan.locator('.vb-card[aria-posinset="4"]'), { targetPosition: { x: 40, y: 4 } });
      await plan.locator(`.vb-card[data-uuid="${buildOrder[0].uuid}"][aria-posinset="4"]`).waitFor();
      await plan.locator(`.vb-card[data-uuid="${planOrder[1].uuid}"]`).focus();
      await page.keyboard.press("ArrowRight");
      await build.locator(`.vb-card[data-uuid="${planOrder[1].uuid}"][aria-posinset="2"]`).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.dataset.uuid), planOrder[1].uuid, "the focus follows the card");
      // Both saves landed: the server's pages of both lanes have changed
      // under the board.
      assert.equal((await payloadOf(program, app, buildOrder[0].uuid, "stage", "plan")).stage, "plan");
      assert.equal((await payloadOf(program, app, planOrder[1].uuid, "stage", "build")).stage, "build");

      const wantPlan = [planOrder[0], planOrder[2], buildOrder[0], ...planOrder.slice(3)].map((r) => r.uuid);
      const wantBuild = [buildOrder[1], planOrder[1], ...buildOrder.slice(2)].map((r) => r.uuid);
      const asked = [];
      page.on("request", (r) => {
        const url = new URL(r.url());
        if (url.pathname.endsWith("/views/lanes")) asked.push({ group: url.searchParams.get("group"), cursor: url.searchParams.get("cursor") });
      });
      // (Lanes the tests before left as they are.)
      const [nPlan, nBuild] = [planOrder.length, buildOrder.length];
      const downPlan = await sweep(page, "Plan", true, nPlan - 1);
      assert.ok(downPlan.most < 3 * 80, `${downPlan.most} cards drawn`);
      sameCards(downPlan.seen, wantPlan, "on the way down");
      assert.deepEqual([...downPlan.sizes], [nPlan]);
      const nodesAtEnd = await page.evaluate(() => document.getElementsByTagName("*").length);
      assert.ok(nodesAtEnd < nodesAtTop * 1.5, `${nodesAtTop} nodes at the top, ${nodesAtEnd} at the end`);
      // Every card of both lanes fetched once: each lane's sum has the card
      // moved in and not the one moved out; the counts are unchanged.
      await page.waitForFunction((n) => document.querySelectorAll(".vb-lane")[1].querySelector(`.vb-card[aria-posinset='${n}']`), nBuild);
      assert.equal(await totalIn(page, "Plan"), String(amountOf(planOrder) - amountOf([planOrder[1]]) + amountOf([buildOrder[0]])));
      assert.equal(await totalIn(page, "Build"), String(amountOf(buildOrder) - amountOf([buildOrder[0]]) + amountOf([planOrder[1]])));
      assert.equal(await plan.locator(".vb-lane-count").textContent(), String(nPlan));
      assert.equal(await build.locator(".vb-lane-count").textContent(), String(nBuild));

      // Back to the top: the first page had been let go and is fetched
      // again; the moved cards stand where they were put, once each.
      asked.length = 0;
      const upPlan = await sweep(page, "Plan", false, 0);
      assert.ok(asked.some((q) => q.group === "plan" && !q.cursor), JSON.stringify(asked));
      sameCards(upPlan.seen, wantPlan, "on the way back");
      const upBuild = [...(await drawnIn(page, "Build"))].sort((a, b) => a.at - b.at).map((c) => c.uuid);
      assert.deepEqual(upBuild, wantBuild.slice(0, upBuild.length));
      assert.equal(await totalIn(page, "Plan"), String(amountOf(planOrder) - amountOf([planOrder[1]]) + amountOf([buildOrder[0]])), "the sum does not count a page twice");
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("End walks to a long lane's last card before it is fetched, and a card far down opens", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-long-end", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      const plan = lane(page, "Plan");
      await plan.locator(".vb-card[data-uuid]").first().waitFor();
      const order = await laneOrder("plan");
      const n = order.length;
      await plan.locator(".vb-card[data-uuid]").first().focus();
      await page.keyboard.press("End");
      // The last page arrives after the key: the focus goes to the card then.
      await page.waitForFunction((id) => document.activeElement.dataset.uuid === id, order[n - 1].uuid);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-posinset")), String(n));
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-setsize")), String(n));
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      await page.waitForFunction((id) => document.activeElement.dataset.uuid === id, order[n - 3].uuid);
      const box = await page.locator(".vb-card:focus").boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 800, JSON.stringify(box));
      assert.equal(await plan.locator('.vb-card[aria-posinset="1"]').count(), 0, "the first cards left the page");
      await page.keyboard.press("Enter");
      await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), order[n - 3].uuid);
      await page.getByText(order[n - 3].title).first().waitFor();
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});

// Lanes of thousands of cards, the scroll bar dropped far down one: the
// cards there are fetched alone, in a request or two per lane, and are the
// server's cards of those places; the keys go on from there, and a card
// moved out of the middle leaves the lane's places as the server has them.
describe("a board with lanes of thousands", () => {
  const RECORDS = 12000;
  const LANE = RECORDS / 3;
  let browser;
  let program;
  let app;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    app = (await program.api("POST", "/api/apps", { name: "Longer lanes" })).uuid;
    await seedBoard(program, app, RECORDS);
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  // Every card of a lane in the server's order, following its cursor.
  const laneOrder = async (key) => {
    const out = [];
    let cursor = "";
    do {
      const got = await program.api("GET", `/api/apps/${app}/views/lanes?limit=1000&group=${key}${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`);
      const g = got.groups.find((x) => x.key === key);
      out.push(...g.docs.map((r) => r.uuid));
      cursor = g.cursor || "";
    } while (cursor);
    return out;
  };
  // The queries of the requests the page makes for a lane's cards, as they
  // start.
  const laneRequests = (page, key) => {
    const asked = [];
    page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.pathname.endsWith("/views/lanes") && url.searchParams.get("group") === key) asked.push(url.search);
    });
    return asked;
  };
  // The cards drawn in a lane on the screen, once none there waits for its
  // page.
  const onScreen = async (page, heading) => {
    await page.waitForFunction((key) => {
      const l = document.querySelector(`.vb-lane[data-key="${key}"]`);
      const shown = [...l.querySelectorAll(".vb-card")].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.bottom > 0 && r.top < window.innerHeight;
      });
      return shown.length > 0 && shown.every((c) => c.dataset.uuid);
    }, heading.toLowerCase());
    return lane(page, heading).locator(".vb-card[data-uuid]").evaluateAll((cards) => cards.filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > 0 && r.top < window.innerHeight;
    }).map((c) => ({ at: Number(c.getAttribute("aria-posinset")) - 1, uuid: c.dataset.uuid })));
  };

  test("the scroll bar dropped in a long lane draws that place's cards in a request or two; the keys and a move go on from there", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-lane-jump", async () => {
      const order = await laneOrder("plan");
      assert.equal(order.length, LANE);
      const asked = laneRequests(page, "plan");
      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      const plan = lane(page, "Plan");
      await plan.locator(".vb-card[data-uuid]").first().waitFor();
      for (const place of [0.5, 0.97, 0.25, 0.6]) {
        const before = asked.length;
        await page.evaluate((f) => window.scrollTo(0, Math.round(f * (document.documentElement.scrollHeight - window.innerHeight))), place);
        const shown = await onScreen(page, "Plan");
        assert.ok(asked.length - before <= 2, `${place}: ${asked.length - before} requests: ${asked.slice(before).join(" ")}`);
        assert.ok(shown.length >= 4, `${place}: ${shown.length} cards on the screen`);
        assert.ok(Math.abs(shown[0].at - place * LANE) < 40, `${place}: card ${shown[0].at} first on the screen`);
        for (const c of shown) assert.equal(c.uuid, order[c.at], `${place}: card ${c.at}`);
      }
      // The keys from a card in the middle, past the window's edge.
      const shown = await onScreen(page, "Plan");
      const start = shown[1];
      await plan.locator(`.vb-card[data-index="${start.at}"]`).focus();
      for (let i = 0; i < 30; i++) await page.keyboard.press("ArrowDown");
      await page.waitForFunction((id) => document.activeElement.dataset.uuid === id, order[start.at + 30]);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-posinset")), String(start.at + 31));

      // A card of the middle moved to the next lane: once saved, the lane's
      // cards there are the server's, one place up from it.
      const moved = order[start.at + 30];
      await page.keyboard.press("ArrowRight");
      await lane(page, "Build").locator(`.vb-card[data-uuid="${moved}"]`).waitFor();
      assert.equal(await plan.locator(".vb-lane-count").textContent(), String(LANE - 1));
      assert.equal((await payloadOf(program, app, moved, "stage", "build")).stage, "build");
      const after = await laneOrder("plan");
      assert.equal(after.length, LANE - 1);
      assert.deepEqual(after, order.filter((u) => u !== moved));
      await page.mouse.move(200, 400);
      await page.mouse.wheel(0, -600);
      const now = await onScreen(page, "Plan");
      for (const c of now) assert.equal(c.uuid, after[c.at], `card ${c.at} after the move`);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  // A jump draws the screen alone in its first frame and the margin behind
  // it in the next: landing just past a page's start and the quarter page
  // fetched either side, the margin reaches into the page before, which
  // must come in the jump's one request, not in a second round trip after.
  test("the scroll bar dropped just past a page's start fetches the lane's cards there in one request", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-lane-jump-edge", async () => {
      const order = await laneOrder("plan");
      const asked = laneRequests(page, "plan");
      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      await lane(page, "Plan").locator(".vb-card[data-uuid]").nth(1).waitFor();
      const before = asked.length;
      // Page ten of 200 cards, past its first 50 and a few more.
      const at = 2000 + 50 + 3;
      await page.evaluate((t) => {
        const list = document.querySelector('.vb-lane[data-key="plan"] .vb-cards');
        const cards = list.querySelectorAll(".vb-card[data-uuid]");
        const h = cards[1].getBoundingClientRect().top - cards[0].getBoundingClientRect().top;
        window.scrollTo(0, Math.round(list.getBoundingClientRect().top + window.scrollY + t * h + 1));
      }, at);
      const shown = await onScreen(page, "Plan");
      // The next frames draw the margin; a second request would start then.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
      assert.equal(asked.length - before, 1, asked.slice(before).join(" "));
      assert.ok(Math.abs(shown[0].at - at) < 3, `card ${shown[0].at} first on the screen`);
      for (const c of shown) assert.equal(c.uuid, order[c.at], `card ${c.at}`);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  // Steps longer than the screen and the margin pass the margin ahead by
  // unseen: its cards wait, hidden, while the wheel turns that fast. On the
  // screen after every step, and anywhere in the window once the scroll
  // rests, each card shows its own record and none is hidden.
  test("a lane wheeled faster than a screen and its margin a step shows its own cards on the screen, and every drawn card once it rests", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "board-lane-fast", async () => {
      const order = await laneOrder("plan");
      await page.goto(`${program.firstUrl}#/app/${app}/view/lanes`);
      await lane(page, "Plan").locator(".vb-card[data-uuid]").first().waitFor();
      await page.mouse.move(5, 5);
      // The lane's cards, on the screen or all of them, hidden or not, as
      // the next frame left them (read in a task after it: a page that
      // arrives meanwhile is drawn in a frame of its own).
      const cards = (all) => page.evaluate(({ all }) => new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(
        [...document.querySelectorAll('.vb-lane[data-key="plan"] .vb-card')].filter((c) => {
          const r = c.getBoundingClientRect();
          return all || (r.bottom > 0 && r.top < window.innerHeight);
        }).map((c) => ({
          onScreen: c.getBoundingClientRect().bottom > 0 && c.getBoundingClientRect().top < window.innerHeight,
          at: Number(c.getAttribute("aria-posinset")) - 1, uuid: c.dataset.uuid ?? "", title: c.querySelector(".vb-title")?.textContent ?? "",
          hidden: getComputedStyle(c).visibility === "hidden", pending: c.classList.contains("vb-pending"),
        })))))), { all });
      const titles = new Map((await program.api("GET", `/api/apps/${app}/views/lanes?limit=1000&group=plan`)).groups
        .find((g) => g.key === "plan").docs.map((r) => [r.uuid, r.title]));
      let hid = 0;
      for (let i = 0; i < 12; i++) {
        await page.mouse.wheel(0, 1500);
        const all = await cards(true);
        hid += all.filter((c) => c.hidden).length;
        const screen = all.filter((c) => c.onScreen);
        // In the page's order, the cards stand at places one after another.
        assert.deepEqual(screen.map((c) => c.at), screen.map((c, k) => screen[0].at + k), `step ${i}`);
        for (const c of screen) {
          assert.ok(!c.hidden, `step ${i}: card ${c.at} hidden on the screen`);
          if (c.pending) continue;
          assert.equal(c.uuid, order[c.at], `step ${i}: card ${c.at}`);
          if (titles.has(c.uuid)) assert.equal(c.title, titles.get(c.uuid), `step ${i}: card ${c.at}`);
        }
      }
      assert.ok(hid > 0, "no step left its margin hidden");
      // At rest, the margin is drawn too: no card hidden, each its own.
      await page.waitForFunction(() => ![...document.querySelectorAll(".vb-lane .vb-card")].some((c) => getComputedStyle(c).visibility === "hidden" || c.matches(".vb-pending")));
      const all = await cards(true);
      assert.ok(all.length > (await cards(false)).length, "the margin is drawn at rest");
      assert.deepEqual(all.map((c) => c.at), all.map((c, k) => all[0].at + k), "at rest");
      for (const c of all) {
        assert.equal(c.uuid, order[c.at], `at rest: card ${c.at}`);
        if (titles.has(c.uuid)) assert.equal(c.title, titles.get(c.uuid), `at rest: card ${c.at}`);
      }
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});
