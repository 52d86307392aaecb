// The calendar, timeline and map displays of the view page in Chromium
// against the real program: a calendar drag and the keyboard move save the
// value in the field's own type (read back through the API), the timeline
// runs newest first under month headings, and the map draws its pins over
// the program's own plain style without a single outside request, also when
// the style cannot be reached.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { buildDir, keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { HOSTILE, assertInert, makeRecord, projectApp, readRecord, unnamedControls } from "./recordfixture.mjs";

const pad = (n) => String(n).padStart(2, "0");
const now = new Date();
const month = `${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}`;
const day = (d) => `${month}-${pad(d)}`;

const QUAY = "1 Quay Street\nBristol";
const HARBOUR = "Harbour Road 4, Cardiff";

async function displaysApp(program) {
  const app = await projectApp(program);
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "displays", operations: [
    { op: "add_field", params: { documentType: "project", field: { name: "finish", label: "Finish", type: "date" } } },
    { op: "add_view", params: { view: { name: "calendar", label: "Project calendar", documentType: "project", displayMode: "calendar",
      calendarLayout: { start: "start", end: "finish", color: "stage" } } } },
    { op: "add_view", params: { view: { name: "kickoffs", label: "Kick-offs", documentType: "project", displayMode: "calendar",
      calendarLayout: { start: "kickoff" } } } },
    { op: "add_view", params: { view: { name: "timeline", label: "Project timeline", documentType: "project", displayMode: "timeline",
      columns: [{ field: "name" }, { field: "stage" }, { field: "hours" }] } } },
    { op: "add_view", params: { view: { name: "map", label: "Project map", documentType: "project", displayMode: "map" } } },
  ] });
  const rows = [
    { name: "Survey", start: day(8), finish: day(9), kickoff: `${day(8)}T09:30:00`, stage: "plan", address: QUAY, hours: 3 },
    { name: "Foundations", start: day(12), kickoff: `${day(12)}T14:00:00`, stage: "build", address: QUAY, hours: 20 },
    { name: "Roof", start: day(15), finish: day(17), stage: "build", address: QUAY },
    { name: HOSTILE, start: day(20), stage: "done", address: HARBOUR, summary: HOSTILE },
    { name: "Handover", start: day(22), stage: "done", address: "Nowhere Lane 99" },
    { name: "Wishlist", stage: "plan", summary: "Some day" },
  ];
  const made = {};
  for (const r of rows) made[r.name] = await makeRecord(program, app, r);
  return { app, made };
}

// Drags `from` onto the middle of `to` in small steps, as a hand would.
async function drag(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 6, a.y + a.height / 2 + 6, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 });
  await page.mouse.up();
}

async function until(read, want, what) {
  let got;
  for (let i = 0; i < 50; i++) {
    got = await read();
    if (JSON.stringify(got) === JSON.stringify(want)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(got, want, what);
}

describe("the calendar, timeline and map displays", () => {
  let browser;
  let program;
  let app;
  let made;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    ({ app, made } = await displaysApp(program));
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test("a date calendar moves an item by dragging with its end kept in step, and lists the undated", async () => {
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await keepOnFailure(page, "view-calendar", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/calendar`);
      const survey = page.locator(".fc-event", { hasText: "Survey" });
      await survey.first().waitFor();
      // Month and list only: the start is a date and there is no window.
      assert.equal(await page.locator(".fc-timeGridWeek-button").count(), 0);
      await page.locator(".fc-listMonth-button").waitFor();
      await page.getByRole("heading", { name: "No date (1)" }).waitFor();
      await page.locator(".vcal-undated a", { hasText: "Wishlist" }).waitFor();
      await shootBoth(page, "view-calendar", async (size) => {
        if (size.width < 600) {
          await page.reload();
          await page.locator(".fc-list-event", { hasText: "Survey" }).first().waitFor();
        }
      });
      await page.reload();
      await survey.first().waitFor();
      assert.ok(await page.locator(".fc-dayGridMonth-view").count());

      // The two-day item moves from the 8th to the 11th; its end follows.
      await drag(page, survey.first(), page.locator(`td.fc-day[data-date="${day(11)}"] .fc-daygrid-day-frame`));
      await page.getByText("Moved “Survey”").waitFor();
      await until(async () => {
        const p = (await readRecord(program, app, made.Survey.uuid)).payload;
        return [p.start, p.finish];
      }, [day(11), day(12)], "start and finish after the drag");
      await assertInert(page, dialogs);
      assert.deepEqual(await unnamedControls(page), []);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a date-time calendar keeps the time on a drag and moves an item from the keyboard", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-kickoffs", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/kickoffs`);
      const foundations = page.locator(".fc-event", { hasText: "Foundations" }).first();
      await foundations.waitFor();
      await page.locator(".fc-timeGridWeek-button").waitFor();
      // Records without a kick-off are listed, not drawn.
      await page.getByRole("heading", { name: "No date (4)" }).waitFor();

      await drag(page, foundations, page.locator(`td.fc-day[data-date="${day(13)}"] .fc-daygrid-day-frame`));
      await page.getByText("Moved “Foundations”").waitFor();
      await until(async () => (await readRecord(program, app, made.Foundations.uuid)).payload.kickoff,
        `${day(13)}T14:00:00`, "kick-off after the drag");

      // Keyboard: focus the item, Enter opens it, the move field takes a new
      // moment and Save writes it as a local date and time.
      const survey = page.locator(".fc-event", { hasText: "Survey" }).first();
      await survey.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Survey" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Open" }).waitFor();
      await dialog.getByLabel("Move to").fill(`${day(9)}T16:45`);
      await dialog.getByRole("button", { name: "Save" }).click();
      await until(async () => (await readRecord(program, app, made.Survey.uuid)).payload.kickoff,
        `${day(9)}T16:45:00`, "kick-off after the keyboard move");
      await page.locator(".fc-event", { hasText: "Survey" }).first().focus();
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "Survey" }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("the timeline runs newest first under month headings, undated last", async () => {
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await keepOnFailure(page, "view-timeline", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/timeline`);
      await page.locator(".vtl-row").first().waitFor();
      const titles = await page.locator(".vtl-row .vc-title").allTextContents();
      assert.deepEqual(titles.slice(0, 2), ["Handover", HOSTILE]);
      assert.equal(titles.at(-1), "Wishlist");
      const headings = await page.locator(".vtl-month").allTextContents();
      assert.equal(headings.at(-1), "No date (1)");
      assert.ok(headings.length >= 2);
      assert.match(await page.locator(".vtl-row", { hasText: "Roof" }).textContent(), /Stage\s*Build/);
      await shootBoth(page, "view-timeline");
      await assertInert(page, dialogs);
      assert.deepEqual(await unnamedControls(page), []);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("the map pins placed addresses over the program's own style and lists every record", async () => {
    program.place("1 quay street bristol", 51.4494, -2.5975);
    program.place("harbour road 4 cardiff", 51.4647, -3.1635);
    for (const unreachable of [false, true]) {
      const { page, problems } = await openPage(browser, program);
      const dialogs = [];
      page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
      const styles = [];
      page.on("request", (r) => { if (r.url().includes("/map/")) styles.push(r.url()); });
      // The tile service gone: the style cannot be fetched at all.
      if (unreachable) await page.route("**/map/style.json", (r) => r.abort("internetdisconnected"));
      await keepOnFailure(page, `view-map${unreachable ? "-offline" : ""}`, async () => {
        await page.goto(`${program.firstUrl}#/app/${app}/view/map`);
        const rows = page.locator(".vmap-row");
        await rows.first().waitFor();
        assert.equal(await rows.count(), 6);
        const status = page.locator(".vmap-status");
        await page.waitForFunction(() => /placed/.test(document.querySelector(".vmap-status")?.textContent || "")
          && document.querySelectorAll(".vmap-pin").length === 2);
        // Why the last one is not placed, in words to act on.
        assert.equal(await status.textContent(), "4 placed · 1 not placed yet · 1 with no address. "
          + "This version of Orvane Forms cannot look addresses up, so it cannot place them on the map. Every record is in the list.");
        // Pins are on the map, so the map itself needs no note.
        assert.equal(await page.locator(".vmap-note").isHidden(), true);
        assert.equal(await page.locator('.vmap-mark[data-status="placed"]').count(), 4);
        assert.ok(styles.some((u) => u === `${program.pageOrigin}/map/style.json`), styles.join());

        // One pin for the three records at the quay, each in its popup.
        await page.locator('.vmap-pin[data-key="1 quay street bristol"]').click();
        const popup = page.locator(".maplibregl-popup");
        await popup.waitFor();
        assert.deepEqual((await popup.locator("a.btn").allTextContents()).sort(), ["Foundations", "Roof", "Survey"]);
        if (!unreachable) {
          await shootBoth(page, "view-map", async () => {
            await page.waitForTimeout(300);
          });
          // The keyboard path: Escape closes the popup and stays on the
          // map; Enter on the focused pin opens it again.
          await popup.locator("a.btn").first().focus();
          await page.keyboard.press("Escape");
          await popup.waitFor({ state: "detached" });
          assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "1 quay street bristol");
          await page.keyboard.press("Enter");
          await popup.waitFor();
        }
        await assertInert(page, dialogs);
        assert.deepEqual(await unnamedControls(page), []);
        await popup.locator("a.btn", { hasText: "Roof" }).click();
        await page.waitForFunction((id) => location.hash.includes(`/doc/${id}`), made.Roof.uuid);
      });
      // No request left the program, with or without the style.
      assert.deepEqual(problems(), []);
      await page.context().close();
    }
  });
});

// A calendar over more records than it can draw: 6,200 records spread over
// the 31 days of one month, 200 a day, written straight into the app.
describe("a calendar over a crowded month", () => {
  const PER_DAY = 200;
  const DAYS = 31;
  let browser;
  let program;
  let app;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    app = (await program.api("POST", "/api/apps", { name: "Dispatch" })).uuid;
    await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
      { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "name", label: "Name", type: "text" } } },
      { op: "add_field", params: { documentType: "item", field: { name: "stage", label: "Stage", type: "select", options: ["plan", "build", "done"] } } },
      { op: "add_field", params: { documentType: "item", field: { name: "due", label: "Due", type: "date" } } },
      { op: "add_view", params: { view: { name: "due", label: "Due", documentType: "item", displayMode: "calendar", calendarLayout: { start: "due" } } } },
    ] });
    execFileSync(path.join(buildDir, "tests", "web", "seed_records"), [program.dir, app, "item", String(PER_DAY * DAYS), "2031-01-01", String(DAYS)], {
      env: { ...process.env, ORVANE_KEYSTORE: "file", HOME: program.dir, ORVANE_HOME: program.dir }, stdio: ["ignore", "ignore", "inherit"],
    });
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test("every day shows its first items and says how many more it holds; an empty month asks once", async () => {
    const { page, problems } = await openPage(browser, program);
    const asked = [];
    page.on("request", (r) => {
      if (/\/views\/due\?/.test(r.url())) asked.push(new URL(r.url()).searchParams);
    });
    await keepOnFailure(page, "view-calendar-crowded", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/due`);
      // The first coming month with items: January 2031.
      await page.locator(".fc-toolbar-title", { hasText: "January 2031" }).waitFor();
      await page.waitForFunction(() => document.querySelector(".vcal-area")?.getAttribute("aria-busy") === "false");
      const days = await page.evaluate(() => [...document.querySelectorAll("td.fc-day[data-date]")].map((td) => ({
        date: td.dataset.date,
        items: td.querySelectorAll(".fc-daygrid-event:not(.vcal-more)").length,
        more: td.querySelector(".vcal-more")?.textContent.trim() || "",
      })));
      const january = days.filter((d) => d.date.startsWith("2031-01-"));
      assert.equal(january.length, DAYS);
      for (const d of january) {
        assert.ok(d.items >= 1, `${d.date} shows items`);
        assert.equal(d.more, `${PER_DAY} in all · 30 shown`, d.date);
      }
      assert.ok(days.filter((d) => !d.date.startsWith("2031-01-")).every((d) => !d.items && !d.more), "the days around the month are empty");
      assert.equal(await page.locator(".vcal-note").textContent(),
        "Some days hold more than the calendar can draw: each day shows its first 30. Filter the view to see the others.");
      // Nothing asked for reached past the dates shown or took more than a
      // window's worth.
      const windowed = asked.filter((q) => (q.get("filter") || "").includes('"due"'));
      assert.ok(windowed.length > DAYS, "the crowded month is asked for day by day");
      assert.ok(asked.every((q) => Number(q.get("limit") || 0) <= 1000), asked.map((q) => q.get("limit")).join());

      // A crowded day's marker says what it leaves out.
      await page.locator('td.fc-day[data-date="2031-01-15"] .vcal-more').click();
      const dialog = page.getByRole("dialog", { name: /: 200 items$/ });
      await dialog.getByText("The calendar draws the first 30 of them.", { exact: false }).waitFor();
      await dialog.getByRole("button", { name: "OK" }).click();

      await shootBoth(page, "view-calendar-crowded", async (size) => {
        if (size.width < 600) {
          await page.reload();
          await page.locator(".fc-list-event").first().waitFor();
        }
      });

      // A month with nothing in its dates: one answer, no note.
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.reload();
      await page.locator(".fc-dayGridMonth-button").click();
      await page.locator(".fc-toolbar-title", { hasText: "January 2031" }).waitFor();
      await page.locator(".fc-next-button").click();
      await page.locator(".fc-toolbar-title", { hasText: "February 2031" }).waitFor();
      await page.waitForFunction(() => document.querySelector(".vcal-area")?.getAttribute("aria-busy") === "false");
      asked.length = 0;
      await page.locator(".fc-next-button").click();
      await page.locator(".fc-toolbar-title", { hasText: "March 2031" }).waitFor();
      await page.waitForFunction(() => document.querySelector(".vcal-area")?.getAttribute("aria-busy") === "false");
      assert.equal(await page.locator(".vcal-note").textContent(), "");
      assert.equal(asked.length, 1);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});
