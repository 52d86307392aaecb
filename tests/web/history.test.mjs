// The History tab in Chromium against the real program: the changes in
// words, folded per person, filtered on a wide window and in the phone's
// sheet, a restore with its preview, and an Undo that asks when the record
// moved after the restore.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { SIZES, keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { makeRecord, projectApp, readRecord, unnamedControls, update } from "./recordfixture.mjs";

describe("record history", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("the changes read as sentences and one of them is restored and undone", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "history", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Weir", hours: 1 });
        await update(program, app, doc.uuid, { hours: 2 });
        await update(program, app, doc.uuid, { stage: "plan" });
        await update(program, app, doc.uuid, { summary: "Concrete pour in May" });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("tab", { name: "History" }).click();
        const panel = page.locator(".hz-panel");
        const session = panel.getByRole("button", { name: /^You made 3 edits · Summary, Stage, Hours/ });
        await session.waitFor();
        await panel.getByText("You created this record").waitFor();
        await panel.getByText(/^Today · /).waitFor();
        assert.equal(await session.getAttribute("aria-expanded"), "false");
        await session.click();
        assert.equal(await panel.getByRole("button", { name: /^You made 3 edits/ }).getAttribute("aria-expanded"), "true");
        await panel.getByText("You changed Hours 1 → 2").waitFor();
        await panel.getByText("You set Stage Plan").waitFor();
        await panel.getByText("You set Summary Concrete pour in May").waitFor();
        // The head revision's row has no Restore; an earlier one has.
        assert.equal(await panel.locator(".hz-row", { hasText: "set Summary" }).getByRole("button", { name: "Restore this version" }).count(), 0);
        assert.deepEqual(await unnamedControls(page), []);
        await shootBoth(page, "history", async (size) => {
          if (size === SIZES.wide) return;
          await page.getByRole("tab", { name: "History" }).click();
          await panel.getByRole("button", { name: /^You made 3 edits/ }).click();
        });

        // Field filter: only that field's events; the creation drops out.
        await page.getByRole("tab", { name: "History" }).click();
        await panel.getByRole("button", { name: "Field" }).click();
        await panel.getByRole("button", { name: "Hours", exact: true }).click();
        await panel.getByRole("button", { name: "Field · Hours" }).waitFor();
        await panel.getByText("You created this record").waitFor({ state: "detached" });
        await panel.getByText("You changed Hours 1 → 2").waitFor();
        await page.mouse.click(5, 790);
        await panel.getByRole("button", { name: "All", exact: true }).click();
        await panel.getByText("You created this record").waitFor();

        // Restore the first version: the preview names what would change.
        await panel.locator(".hz-row", { hasText: "created this record" }).getByRole("button", { name: "Restore this version" }).click();
        const dlg = page.getByRole("dialog", { name: "Restore this version?" });
        await dlg.getByText("These fields will revert to that version:").waitFor();
        await dlg.locator(".hz-plan-row", { hasText: "Hours" }).getByText("2").waitFor();
        await dlg.locator(".hz-plan-row", { hasText: "Summary" }).getByText("will be cleared").waitFor();
        await dlg.locator(".hz-plan-row", { hasText: "Stage" }).getByText("empty").waitFor();
        await dlg.getByRole("button", { name: "Restore" }).click();
        const restored = page.locator(".hz-toast");
        await restored.getByText(/^Restored to /).waitFor();
        let p = (await readRecord(program, app, doc.uuid)).payload;
        assert.deepEqual({ hours: Number(p.hours), stage: p.stage, summary: p.summary }, { hours: 1, stage: undefined, summary: undefined });
        await panel.getByText("You restored an earlier version").waitFor();

        // Someone saves after the restore: Undo asks before going back.
        await update(program, app, doc.uuid, { hours: 7 });
        await restored.getByRole("button", { name: "Undo" }).click();
        const ask = page.getByRole("dialog", { name: "This record changed after the restore" });
        await ask.getByRole("button", { name: "Undo anyway" }).click();
        await page.getByRole("status").filter({ hasText: "Restore undone" }).waitFor();
        p = (await readRecord(program, app, doc.uuid)).payload;
        assert.deepEqual({ hours: Number(p.hours), stage: p.stage, summary: p.summary }, { hours: 2, stage: "plan", summary: "Concrete pour in May" },
          "Undo returns to the version the preview was worked out against");
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a restore whose record moved after the preview shows the new preview first", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "history-moved", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Lock", hours: 1 });
        await update(program, app, doc.uuid, { hours: 2 });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("tab", { name: "History" }).click();
        await page.locator(".hz-row", { hasText: "created this record" }).getByRole("button", { name: "Restore this version" }).click();
        const dlg = page.getByRole("dialog", { name: "Restore this version?" });
        await dlg.locator(".hz-plan-row", { hasText: "Hours" }).getByText("2").waitFor();
        await update(program, app, doc.uuid, { hours: 5, stage: "done" });
        await dlg.getByRole("button", { name: "Restore" }).click();
        await page.getByRole("alert").filter({ hasText: "This record changed while you were looking" }).waitFor();
        await dlg.locator(".hz-plan-row", { hasText: "Stage" }).waitFor();
        await dlg.locator(".hz-plan-row", { hasText: "Hours" }).getByText("5").waitFor();
        assert.equal(Number((await readRecord(program, app, doc.uuid)).payload.hours), 5, "nothing was written yet");
        await dlg.getByRole("button", { name: "Restore" }).click();
        await page.locator(".hz-toast").getByText(/^Restored to /).waitFor();
        const p = (await readRecord(program, app, doc.uuid)).payload;
        assert.deepEqual({ hours: Number(p.hours), stage: p.stage }, { hours: 1, stage: undefined });
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a restore that takes away a file attached since says so in its entry", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "history-files", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Sluice", hours: 1 });
        const up = await fetch(`${program.origin}/api/apps/${app}/docs/${doc.uuid}/attachments`, {
          method: "POST", body: "plan",
          headers: { Authorization: `Bearer ${program.token}`, "X-Filename": encodeURIComponent("site plan.pdf"), "X-Mime": "application/pdf" },
        });
        assert.equal(up.status, 201);
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("tab", { name: "History" }).click();
        const panel = page.locator(".hz-panel");
        await panel.locator(".hz-row", { hasText: "created this record" }).getByRole("button", { name: "Restore this version" }).click();
        const dlg = page.getByRole("dialog", { name: "Restore this version?" });
        await dlg.getByText("Restoring that version will change:").waitFor();
        await dlg.getByRole("button", { name: "Restore" }).click();
        await page.locator(".hz-toast").getByText(/^Restored to /).waitFor();
        const entry = panel.locator(".hz-row", { hasText: "restored an earlier version" });
        await entry.getByText(/removed the file\s*site plan\.pdf/).waitFor();
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("on a phone the filters live in a sheet that Escape closes alone", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program, { size: SIZES.phone });
    try {
      await keepOnFailure(page, "history-sheet", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Pier", hours: 1 });
        await update(program, app, doc.uuid, { hours: 2 });
        await update(program, app, doc.uuid, { stage: "plan" });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("tab", { name: "History" }).click();
        await page.getByRole("button", { name: "Filters" }).click();
        const sheet = page.getByRole("dialog", { name: "Filters" });
        await sheet.waitFor();
        assert.equal(await sheet.evaluate((el) => el === document.activeElement), true);
        await sheet.getByRole("button", { name: "Stage", exact: true }).click();
        await sheet.getByRole("button", { name: "Show 1 result" }).waitFor();
        await page.keyboard.press("Escape");
        await sheet.waitFor({ state: "detached" });
        assert.ok(page.url().endsWith(doc.uuid), "Escape closed only the sheet");
        assert.equal(await page.getByRole("button", { name: "Filters" }).evaluate((el) => el === document.activeElement), true);
        await page.getByRole("button", { name: "Any field" }).click();
        await page.getByRole("dialog", { name: "Filters" }).getByRole("button", { name: "Stage", exact: true }).click();
        await page.getByRole("button", { name: "Show 1 result" }).click();
        await page.getByRole("button", { name: "1 field" }).waitFor();
        await page.getByText("You set Stage Plan").waitFor();
        await page.getByText("You changed Hours 1 → 2").waitFor({ state: "detached" });
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
