// The conflicts screen in Chromium against the real program, with an open
// conflict recorded in the app database as a sync round would leave it: the
// list, the side-by-side detail in its default wording, combining the two
// versions field by field from the keyboard, and a conflict that is gone;
// and changes the account server refused, given up from the same screen.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram, startWithAccountServer } from "./harness.mjs";
import { conflicted, projectApp, readRecord, unnamedControls } from "./recordfixture.mjs";

describe("conflicts screen", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a conflict is listed, compared side by side and settled by combining", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "conflict", async () => {
        const app = await projectApp(program);
        await page.goto(`${program.firstUrl}#/app/${app}/conflicts`);
        await page.getByRole("heading", { name: "Nothing needs your attention" }).waitFor();
        await page.getByText("0 open conflicts").waitFor();

        const { doc, conflict } = await conflicted(program, app);
        // The record page points at it.
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("link", { name: "Review and resolve" }).waitFor();
        await page.waitForFunction((c) => document.querySelector(".banner-attn a")?.getAttribute("href").endsWith(c), conflict);
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/conflicts`);
        await page.getByText("1 open conflict", { exact: true }).waitFor();
        const card = page.getByRole("link", { name: /Quay wall/ });
        await card.getByText("Project").waitFor();
        await shootBoth(page, "conflicts-list");
        await card.click();
        await page.waitForURL(new RegExp(`/conflicts/${conflict}$`));

        const rows = page.locator(".cf-rows");
        await page.getByRole("heading", { name: "Quay wall" }).waitFor();
        await page.getByText(`conflict ${conflict.slice(0, 8)}`).waitFor();
        const summary = rows.getByRole("region", { name: "Summary" });
        await summary.getByText("changed on the other side").waitFor();
        await rows.getByRole("region", { name: "Stage" }).getByText("changed here").waitFor();
        const hours = rows.getByRole("region", { name: "Hours" });
        await hours.getByText("changed differently").waitFor();
        await hours.getByText("Other version").waitFor();
        await hours.getByText("This device").waitFor();
        const same = page.getByRole("button", { name: /values are the same in both versions/ });
        await same.click();
        assert.equal(await same.getAttribute("aria-expanded"), "true");
        await page.locator(".cf-same-list").getByText("Quay wall").first().waitFor();
        await page.getByRole("button", { name: "Keep this version" }).waitFor();
        await page.getByRole("button", { name: "Keep the other version" }).waitFor();
        assert.deepEqual(await unnamedControls(page), []);
        await shootBoth(page, "conflict");

        await page.getByRole("button", { name: "Combine changes" }).click();
        await page.getByText("Fields that changed on only one side are already selected for you.").waitFor();
        // The one-sided changes start on their side; the rest on this device's.
        const picked = async (name) => rows.getByRole("radiogroup", { name }).getByRole("radio", { checked: true }).getAttribute("data-side");
        assert.equal(await picked("Summary"), "server");
        assert.equal(await picked("Stage"), "mine");
        assert.equal(await picked("Hours"), "mine");
        // Arrow keys move the pick to the other side and the focus with it.
        await rows.getByRole("radiogroup", { name: "Hours" }).getByRole("radio", { checked: true }).focus();
        await page.keyboard.press("ArrowLeft");
        assert.equal(await picked("Hours"), "server");
        assert.equal(await page.evaluate(() => document.activeElement.dataset.side), "server");
        await shootBoth(page, "conflict-combine");
        await page.getByRole("button", { name: "Apply combined version" }).click();
        await page.getByRole("status").filter({ hasText: "Conflict resolved — both versions are kept in this record’s history" }).waitFor();
        await page.waitForURL(new RegExp(`/doc/${doc.uuid}$`));
        const d = await readRecord(program, app, doc.uuid);
        assert.deepEqual({ hours: Number(d.payload.hours), summary: d.payload.summary, stage: d.payload.stage, name: d.payload.name, state: d.conflictState },
          { hours: 2, summary: "poured twice", stage: "build", name: "Quay wall", state: undefined });
        assert.deepEqual((await program.api("GET", `/api/apps/${app}/conflicts`)).conflicts, []);
        await page.getByRole("link", { name: "Review and resolve" }).waitFor({ state: "detached" });

        // The record page took the conflict's place in the browser history;
        // its address again shows it gone, with no retry.
        await page.goBack();
        await page.waitForURL(new RegExp(`#/app/${app}/conflicts$`));
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/conflicts/${conflict}`);
        await page.getByRole("heading", { name: "This conflict isn’t open any more" }).waitFor();
        await page.getByRole("link", { name: "See open conflicts" }).waitFor();
        assert.equal(await page.getByRole("button", { name: "Try again" }).count(), 0);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("keeping one whole version", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "conflict-keep", async () => {
        const app = await projectApp(program);
        const { doc, conflict } = await conflicted(program, app);
        await page.goto(`${program.firstUrl}#/app/${app}/conflicts/${conflict}`);
        await page.getByRole("button", { name: "Keep the other version" }).click();
        await page.waitForURL(new RegExp(`/doc/${doc.uuid}$`));
        const p = (await readRecord(program, app, doc.uuid)).payload;
        assert.deepEqual({ hours: Number(p.hours), summary: p.summary, stage: p.stage }, { hours: 2, summary: "poured twice", stage: "plan" });
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
  test("changes the server refused are given up", async () => {
    const program = await startWithAccountServer({ faults: true });
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "conflicts-refused", async () => {
        await program.api("POST", "/api/account/register", {
          serverOrigin: program.hosted.origin, email: "ann@example.test", name: "Ann", password: "correct horse battery",
        });
        const app = (await program.api("POST", "/api/apps", { name: "Jobs" })).uuid;
        const kept = (await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "Kept", payload: {} })).doc;
        assert.equal((await program.api("POST", `/api/apps/${app}/sync`, {})).pending, 0);
        // From here the server refuses every change it is sent.
        const scripted = await fetch(`${program.hosted.origin}/test/faults`, {
          method: "POST", headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ kind: "sync-push", rejectReason: "storage quota reached", times: 50 }),
        });
        assert.equal(scripted.status, 200);
        await program.api("PUT", `/api/apps/${app}/docs/${kept.uuid}`, { baseRevision: kept.revisionId, title: "Refused edit", payload: {} });
        const fresh = (await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "Refused record", payload: {} })).doc;
        assert.equal((await program.api("POST", `/api/apps/${app}/sync`, {})).rejected, 2);

        await page.goto(`${program.firstUrl}#/app/${app}/conflicts`);
        const notice = page.getByRole("region", { name: "Refused changes" });
        await notice.getByText("The server refused 2 changes made on this device, so they will not be sent.").waitFor();
        await page.getByText("0 open conflicts").waitFor();
        assert.equal(await page.getByRole("heading", { name: "Nothing needs your attention" }).count(), 0);
        await shootBoth(page, "conflicts-refused");
        // Declining changes nothing.
        await notice.getByRole("button", { name: "Discard refused changes" }).click();
        const dlg = page.getByRole("dialog", { name: "Discard refused changes?" });
        await dlg.getByText("Discard 2 changes? Each record goes back to the last version the server has, and this can’t be undone.").waitFor();
        await page.keyboard.press("Escape");
        await dlg.waitFor({ state: "detached" });
        assert.equal((await program.api("GET", `/api/apps/${app}/sync/status`)).rejected, 2);
        await notice.getByRole("button", { name: "Discard refused changes" }).click();
        await dlg.getByRole("button", { name: "Discard", exact: true }).click();
        await page.getByRole("status").filter({ hasText: "Discarded 2 changes — the records are back to the server’s versions" }).waitFor();
        await notice.waitFor({ state: "detached" });
        await page.getByRole("heading", { name: "Nothing needs your attention" }).waitFor();
        assert.equal((await program.api("GET", `/api/apps/${app}/docs/${kept.uuid}`)).doc.title, "Kept");
        await assert.rejects(program.api("GET", `/api/apps/${app}/docs/${fresh.uuid}`), /404/);
        // A sync round the page or the timer started may still be running:
        // the status says "syncing" until it ends, then what it found.
        const settle = Date.now() + 10000;
        let state;
        while ((state = (await program.api("GET", `/api/apps/${app}/sync/status`)).state) === "syncing" && Date.now() < settle) {
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        assert.equal(state, "up_to_date");
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
