// The parts of a record page around its fields, in Chromium against the real
// program: files with versions, the to-do list with quick add and paging, the
// trip to the trash and back, and the trash page.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { SIZES, keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { addListTypes, makeRecord, projectApp, readRecord } from "./recordfixture.mjs";

describe("record parts", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a file is uploaded, versioned with a note, downloaded and removed", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "files", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Dock" });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        const files = page.getByRole("region", { name: "Attachments" });
        await files.getByText("No files yet.").waitFor();
        let chooser = page.waitForEvent("filechooser");
        await files.getByRole("button", { name: "Upload" }).click();
        await (await chooser).setFiles({ name: "plan v1.txt", mimeType: "text/plain", buffer: Buffer.from("first cut") });
        await files.getByText("plan v1.txt").waitFor();
        await files.getByText("9 B").waitFor();

        await files.getByRole("button", { name: "New version of plan v1.txt" }).click();
        const dlg = page.getByRole("dialog", { name: "Upload new version" });
        await dlg.getByLabel("What changed? (optional)").fill("widened + the ramp");
        chooser = page.waitForEvent("filechooser");
        await dlg.getByRole("button", { name: "Choose a file…" }).click();
        await (await chooser).setFiles({ name: "plan v2.txt", mimeType: "text/plain", buffer: Buffer.from("second cut, wider") });
        await dlg.getByRole("button", { name: "Upload" }).click();
        await page.getByRole("status").filter({ hasText: "New version uploaded" }).waitFor();
        await files.getByText("plan v2.txt").waitFor();
        await files.getByText("widened + the ramp").waitFor();
        const toggle = files.getByRole("button", { name: "1 earlier version" });
        await toggle.click();
        assert.equal(await toggle.getAttribute("aria-expanded"), "true");
        await files.getByText("Version 1: plan v1.txt").waitFor();

        const download = page.waitForEvent("download");
        await files.getByRole("button", { name: "Download plan v2.txt" }).click();
        const got = await download;
        assert.equal(got.suggestedFilename(), "plan v2.txt");
        assert.equal(fs.readFileSync(await got.path(), "utf8"), "second cut, wider");
        const older = page.waitForEvent("download");
        await files.getByRole("button", { name: "Download version 1 of plan v1.txt" }).click();
        assert.equal(fs.readFileSync(await (await older).path(), "utf8"), "first cut");

        await files.getByRole("button", { name: "Remove plan v2.txt" }).click();
        const ask = page.getByRole("dialog", { name: "Remove this attachment?" });
        await ask.getByText("2 versions in all").waitFor();
        await ask.getByRole("button", { name: "Remove" }).click();
        await files.getByText("No files yet.").waitFor();
        const meta = (await readRecord(program, app, doc.uuid)).meta || {};
        assert.equal(meta.attachments, undefined);
        // The record's history tells the story of the file.
        await page.getByRole("tab", { name: "History" }).click();
        await page.getByRole("button", { name: /You made/ }).waitFor({ state: "detached" }).catch(() => {});
        await page.getByText("attached").first().waitFor();
        await page.getByText("uploaded a new version of").waitFor();
        await page.getByText("removed the file").waitFor();
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("to-dos: quick add, ticking, and a long list filled as it is scrolled", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "todos", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Canal" });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("tab", { name: "To-dos 0" }).click();
        const list = page.getByRole("region", { name: "To-dos" });
        const box = list.getByRole("textbox", { name: "Add a to-do" });
        await box.fill("Order steel");
        await box.press("Enter");
        await list.getByRole("checkbox", { name: "Order steel" }).waitFor();
        await list.getByText("0 / 1").waitFor();
        assert.equal(await box.evaluate((el) => el === document.activeElement), true, "the box keeps the focus");
        const kids = (await program.api("GET", `/api/apps/${app}/docs/${doc.uuid}/children`)).children[0];
        assert.equal(kids.count, 1);
        const task = kids.docs[0];
        assert.equal((await readRecord(program, app, task.uuid)).payload.project, doc.uuid, "linked through the list's field");
        await list.getByRole("checkbox", { name: "Order steel" }).check();
        await list.getByText("1 / 1").waitFor();
        await page.waitForFunction(async ([a, id]) => (await (await import("/js/api.js")).getDoc(a, id)).doc.payload.done === true, [app, task.uuid]);

        // "New" in the list opens a form linked through the list's field; the
        // record is created without a parent of its own.
        await list.getByRole("link", { name: "New" }).click();
        await page.waitForURL(/\/new\/task\?parent=.*&via=project$/);
        await page.locator(".ref-current").getByText("Canal").waitFor();
        await page.getByRole("textbox", { name: "Title", exact: true }).fill("Hire crane");
        await page.getByRole("button", { name: "Save" }).click();
        await page.getByRole("status").filter({ hasText: "To-do created" }).waitFor();
        await page.waitForURL(/\/doc\/[0-9a-f-]{36}$/);
        const crane = await readRecord(program, app, /\/doc\/([0-9a-f-]{36})$/.exec(page.url())[1]);
        assert.deepEqual([crane.payload.project, crane.parentUuid], [doc.uuid, undefined]);

        for (let i = 0; i < 23; i++) await makeRecord(program, app, { title: `Step ${String(i + 1).padStart(2, "0")}`, project: doc.uuid }, "task");
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.reload();
        await page.getByRole("tab", { name: "To-dos 25" }).click();
        // Twenty rows at first; the more button is pressed on its own once it
        // comes near.
        const rows = page.getByRole("region", { name: "To-dos" }).locator(".check-row");
        await page.waitForFunction(() => document.querySelectorAll(".check-row").length === 25);
        assert.equal(await rows.count(), 25);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("related lists: a thread with a posted comment, cards, line items with a total, and More on a phone", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "lists", async () => {
        const app = await projectApp(program);
        await addListTypes(program, app);
        const doc = await makeRecord(program, app, { name: "Canal" });
        await makeRecord(program, app, { body: "Survey booked", project: doc.uuid }, "comment");
        await makeRecord(program, app, { item: "Bolts", qty: 10, price: 2.5, project: doc.uuid }, "line");
        await makeRecord(program, app, { item: "Plates", qty: 2, price: 40, project: doc.uuid }, "line");
        await makeRecord(program, app, { number: "INV-1", amount: 120, due: "2025-04-01", status: "sent", project: doc.uuid }, "invoice");
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);

        await page.getByRole("tab", { name: "Comments 1" }).click();
        const thread = page.getByRole("region", { name: "Comments" });
        await thread.getByText("Survey booked").waitFor();
        await thread.locator(".msg-author").getByText("You").waitFor();
        const post = thread.getByRole("textbox", { name: "Add a comment…" });
        await post.fill("Divers on Tuesday");
        await post.press("Enter");
        // The list is read again, newest at the bottom, and the box is ready.
        await page.getByRole("region", { name: "Comments" }).locator(".msg").nth(1).getByText("Divers on Tuesday").waitFor();
        await page.getByRole("tab", { name: "Comments 2" }).waitFor();
        await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains("qa-box"));

        await page.getByRole("tab", { name: "Invoices 1" }).click();
        const card = page.getByRole("link", { name: /INV-1/ });
        await card.getByText("€120.00").waitFor();
        await card.getByText("Apr 1, 2025").waitFor();
        await card.getByText("sent").waitFor();

        // A long list of cards: the program sends 50, the page shows 20 at a
        // time and asks for the rest at the offset of what it holds.
        for (let i = 2; i <= 56; i++) await makeRecord(program, app, { number: `INV-${i}`, project: doc.uuid }, "invoice");
        await page.reload();
        await page.getByRole("tab", { name: "Invoices 56" }).click();
        const asked = [];
        page.on("request", (r) => { if (r.url().includes("/children?")) asked.push(new URL(r.url()).searchParams.get("offset")); });
        const cards = page.getByRole("region", { name: "Invoices" }).locator(".rel-card");
        for (let i = 0; i < 40 && (await cards.count()) < 56; i++) {
          await page.mouse.wheel(0, 4000);
          await page.waitForTimeout(50);
        }
        assert.equal(await cards.count(), 56);
        assert.deepEqual(asked, ["50"]);
        await page.getByRole("button", { name: /more/ }).waitFor({ state: "detached" });

        await page.getByRole("tab", { name: "Lines 2" }).click();
        const table = page.getByRole("region", { name: "Lines" }).getByRole("table");
        await table.getByRole("columnheader", { name: "Item" }).waitFor();
        await table.getByRole("row", { name: /Total/ }).getByText("€42.50").waitFor();

        // A narrow window keeps one list tab; the chosen one stays in view.
        await page.setViewportSize(SIZES.phone);
        await page.reload();
        await page.getByRole("tab", { name: "Comments 2" }).waitFor();
        await page.getByRole("button", { name: "More" }).click();
        await page.getByRole("menuitem", { name: "Lines (2)" }).click();
        await page.getByRole("tab", { name: "Lines 2", selected: true }).waitFor();
        const lines = page.getByRole("region", { name: "Lines" });
        await lines.waitFor();
        // Every value of the line items, the total included, is within the
        // phone's width: nothing hides past the right edge.
        const total = lines.getByText("€42.50");
        await total.waitFor();
        assert.equal(await lines.locator(".table-wrap").evaluate((w) => w.scrollWidth <= w.clientWidth), true);
        const box = await total.boundingBox();
        assert.ok(box.x + box.width <= SIZES.phone.width, `the total ends at ${box.x + box.width}`);
        // Each value is named by its column, the heading row being hidden.
        assert.equal(await lines.locator("td[data-label='Price']").first().evaluate((td) => getComputedStyle(td, "::before").content), '"Price"');
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a record goes to the trash and back, one by one and all at once", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "trash", async () => {
        const app = await projectApp(program);
        await page.goto(`${program.firstUrl}#/app/${app}/trash`);
        await page.getByRole("heading", { name: "Trash is empty" }).waitFor();
        await page.getByText("Deleted records can be restored from here.").waitFor();

        const doc = await makeRecord(program, app, { name: "Sluice", hours: 12, stage: "plan", brief: "<p>Deep <b>water</b></p>" });
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("button", { name: "Delete" }).click();
        const ask = page.getByRole("dialog", { name: "Move to trash?" });
        await ask.getByRole("button", { name: "Move to trash" }).click();
        const toast = page.getByRole("status").filter({ hasText: "Moved to trash" });
        await toast.waitFor();
        assert.ok((await readRecord(program, app, doc.uuid)).deletedAt > 0);
        // Undo restores it and opens it.
        await toast.getByRole("button", { name: "Undo" }).click();
        await page.waitForURL(new RegExp(`/doc/${doc.uuid}$`));
        await page.getByRole("button", { name: "Edit" }).waitFor();
        assert.equal((await readRecord(program, app, doc.uuid)).deletedAt, undefined);

        await page.getByRole("button", { name: "Delete" }).click();
        await page.getByRole("dialog", { name: "Move to trash?" }).getByRole("button", { name: "Move to trash" }).click();
        await page.getByRole("status").filter({ hasText: "Moved to trash" }).waitFor();
        // A deleted record opened by its address says so and offers Restore.
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/doc/${doc.uuid}`);
        await page.getByText("This record is in the trash. Restore it to edit or link to it again.").waitFor();
        assert.equal(await page.getByRole("button", { name: "Edit" }).count(), 0);

        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/trash`);
        const row = page.getByRole("button", { name: /^Sluice/ });
        await row.click();
        const preview = page.locator(".trash-preview");
        await preview.getByText("Hours").waitFor();
        await preview.getByText("Deep water").waitFor();
        await preview.getByText("Plan", { exact: true }).waitFor();
        await shootBoth(page, "trash");
        await page.getByRole("button", { name: "Restore Sluice" }).click();
        await page.getByRole("status").filter({ hasText: "Restored “Sluice”" }).waitFor();
        assert.equal((await readRecord(program, app, doc.uuid)).deletedAt, undefined);
        await page.getByRole("heading", { name: "Trash is empty" }).waitFor();

        // Many at once, 8 at a time; the filter box shows above 25 records.
        const made = [];
        for (let i = 0; i < 27; i++) made.push(await makeRecord(program, app, { name: `Lot ${i + 1}` }));
        for (const d of made) await program.api("DELETE", `/api/apps/${app}/docs/${d.uuid}?baseRevision=${d.revisionId}`);
        await page.reload();
        const filter = page.getByRole("searchbox", { name: "Filter by name or type" });
        await filter.waitFor();
        await filter.fill("lot 2");
        await page.getByRole("button", { name: "Restore these 9" }).click();
        await page.getByRole("status").filter({ hasText: "Restored 9 records" }).waitFor();
        assert.equal(await filter.inputValue(), "lot 2", "the filter stays while the list is drawn again");
        assert.equal((await program.api("GET", `/api/apps/${app}/trash`)).docs.length, 18);
        await filter.fill("");
        await page.getByRole("button", { name: "Restore all 18" }).click();
        await page.getByRole("heading", { name: "Trash is empty" }).waitFor();
        assert.deepEqual((await program.api("GET", `/api/apps/${app}/trash`)).docs, []);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
