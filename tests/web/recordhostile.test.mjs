// Hostile stored text on every record screen: titles, plain and rich text,
// option labels and file names are drawn as text or as sanitised rich text,
// and nothing they carry runs, on the record page in both modes, its lists,
// files and history, the trash and the conflicts screen.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, startProgram } from "./harness.mjs";
import { HOSTILE, HOSTILE_LINK, HOSTILE_RICH, assertInert, conflicted, makeRecord, projectApp, readRecord } from "./recordfixture.mjs";

describe("hostile record text", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("stays text, or sanitised rich text, on every record screen", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    try {
      await keepOnFailure(page, "hostile-records", async () => {
        const app = await projectApp(program, { optionLabel: HOSTILE });
        const doc = await makeRecord(program, app, {
          name: HOSTILE, summary: HOSTILE_LINK, brief: HOSTILE_RICH, stage: "plan", address: `${HOSTILE}\n${HOSTILE_LINK}`,
        });
        await program.api("PUT", `/api/apps/${app}/docs/${doc.uuid}`, { payload: { ...doc.payload, stage: "build" }, baseRevision: doc.revisionId });
        await makeRecord(program, app, { title: HOSTILE_LINK, project: doc.uuid }, "task");
        const up = await fetch(`${program.origin}/api/apps/${app}/docs/${doc.uuid}/attachments`, {
          method: "POST", body: "x",
          headers: { Authorization: `Bearer ${program.token}`, "X-Filename": encodeURIComponent(`${HOSTILE}.txt`), "X-Mime": "text/html" },
        });
        assert.equal(up.status, 201);

        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("heading", { name: HOSTILE, exact: true }).waitFor();
        assert.equal(await page.title(), `${HOSTILE} · Field Projects · Orvane Forms`);
        const fields = page.locator(".doc-fields");
        await fields.getByText(HOSTILE_LINK, { exact: true }).first().waitFor();
        await fields.getByText(HOSTILE, { exact: true }).first().waitFor();
        await fields.locator(".rich-view").getByText("bad link").waitFor();
        await page.getByRole("region", { name: "Attachments" }).getByText(`${HOSTILE}.txt`).waitFor();
        await assertInert(page, dialogs);

        await page.getByRole("tab", { name: /To-dos/ }).click();
        await page.getByRole("link", { name: HOSTILE_LINK }).waitFor();
        assert.equal(await page.getByRole("link", { name: HOSTILE_LINK }).getAttribute("href"), `#/app/${app}/doc/${(await program.api("GET", `/api/apps/${app}/docs/${doc.uuid}`)).children[0].docs[0].uuid}`);
        await page.getByRole("tab", { name: "History" }).click();
        await page.locator(".hz-pill", { hasText: HOSTILE }).first().waitFor();
        await page.getByText(`attached ${HOSTILE}.txt`).waitFor();
        await assertInert(page, dialogs);

        // Edit mode: the editor holds the sanitised text and saves it clean.
        await page.getByRole("button", { name: "Edit" }).click();
        await page.locator(".rich-editor .ql-toolbar").waitFor();
        assert.equal(await page.getByRole("textbox", { name: "Name", exact: true }).inputValue(), HOSTILE);
        await page.locator(".rich-editor .ql-editor").click();
        await page.keyboard.press("Control+End");
        await page.keyboard.type(" more");
        await assertInert(page, dialogs);
        await page.getByRole("button", { name: "Save" }).click();
        await page.getByRole("status").filter({ hasText: /^Saved$/ }).waitFor();
        const brief = (await readRecord(program, app, doc.uuid)).payload.brief;
        assert.match(brief, /safe <strong>bold<\/strong>/);
        assert.match(brief, /more/);
        assert.doesNotMatch(brief, /onerror|<script|javascript:|example\.com|<svg/i);
        await assertInert(page, dialogs);

        // The conflicts screen draws both versions of hostile values.
        const { conflict } = await conflicted(program, app, { name: HOSTILE, stage: "build" });
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/conflicts`);
        await page.getByRole("link", { name: new RegExp(HOSTILE.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).first().waitFor();
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/conflicts/${conflict}`);
        await page.getByRole("heading", { name: HOSTILE, exact: true }).waitFor();
        await page.getByRole("region", { name: "Stage" }).getByText(HOSTILE).waitFor();
        await page.getByRole("button", { name: /the same in both versions/ }).click();
        await page.locator(".cf-same-list").getByText(HOSTILE).first().waitFor();
        await assertInert(page, dialogs);

        // The trash and its preview.
        const gone = await readRecord(program, app, doc.uuid);
        await program.api("DELETE", `/api/apps/${app}/docs/${doc.uuid}?baseRevision=${gone.revisionId}`);
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/trash`);
        await page.getByRole("button", { name: new RegExp(`^${HOSTILE.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`) }).click();
        await page.locator(".trash-preview").getByText("bad link", { exact: false }).waitFor();
        await page.locator(".trash-preview").getByText(HOSTILE_LINK).first().waitFor();
        await assertInert(page, dialogs);
        assert.deepEqual(problems().filter((p) => !p.startsWith("csp: Executing inline event handler")), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
