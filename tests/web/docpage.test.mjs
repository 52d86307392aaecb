// The record page in Chromium against the real program: a record with a
// field of every type created, edited and read back; the save's checks and
// the question before unsaved edits are left; two tabs saving one record;
// a tick in place that meets another save; keyboard use.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { makeRecord, projectApp, readRecord, unnamedControls, update } from "./recordfixture.mjs";


describe("the record page", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a record with a field of every type is created, edited, saved and read back", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "every-field", async () => {
        const app = await projectApp(program);
        const client = await makeRecord(program, app, { name: "Harbour Trust" }, "client");
        await page.goto(`${program.firstUrl}#/app/${app}/new/project`);
        const form = page.locator("form.doc-form");
        await form.waitFor();
        // Quill arrives after the first screen; the field then shows its toolbar.
        await page.locator(".rich-editor .ql-toolbar").waitFor();

        await page.getByRole("textbox", { name: "Name", exact: true }).fill("North bridge");
        await page.getByLabel("Summary").fill("Two spans\nover the river");
        const brief = page.locator(".rich-editor .ql-editor");
        await brief.click();
        await page.keyboard.type("Steel ");
        await page.keyboard.press("Control+b");
        await page.keyboard.type("first");
        await page.getByLabel("Contact email").fill("  site@example.org ");
        await page.getByLabel("Phone").fill("+44 20 7946 0958");
        await page.getByLabel("Website").fill("example.org/north");
        await page.getByLabel("Address").fill("1 Quay Street\nBristol");
        await page.getByLabel("Budget").fill("1250.5");
        await page.getByLabel("Hours").fill("42");
        await page.getByLabel("Start").fill("2025-03-04");
        await page.getByLabel("Kick-off").fill("2025-03-04T09:30:15");
        await page.getByRole("switch", { name: "Active" }).click();
        await page.getByRole("radiogroup", { name: "Stage" }).getByRole("radio", { name: "Build" }).click();
        const tags = page.getByRole("group", { name: "Tags" });
        await tags.getByLabel("urgent").check();
        await tags.getByLabel("paid").check();
        const skills = page.getByRole("combobox", { name: "Skills" });
        await skills.fill("wir");
        await page.getByRole("option", { name: "wiring" }).waitFor();
        await skills.press("Enter");
        await page.getByRole("radiogroup", { name: "Rating" }).getByRole("radio", { name: "4 of 5" }).click();
        await page.getByRole("radiogroup", { name: "Would recommend" }).getByRole("radio", { name: "9", exact: true }).click();
        const slider = page.getByRole("slider", { name: "Progress" });
        await slider.focus();
        for (let i = 0; i < 3; i++) await slider.press("ArrowRight");
        await page.getByRole("radio", { name: "Speed: Great" }).check();
        await page.getByRole("radio", { name: "Quality: OK" }).check();
        await page.getByRole("button", { name: "Move Cost down" }).click();
        const pad = page.locator("canvas.signature-pad");
        await pad.scrollIntoViewIfNeeded();
        const box = await pad.boundingBox();
        await page.mouse.move(box.x + 20, box.y + 30);
        await page.mouse.down();
        await page.mouse.move(box.x + 120, box.y + 60, { steps: 5 });
        await page.mouse.up();
        await page.getByRole("button", { name: "Assign to me" }).click();
        await page.getByRole("button", { name: "Add me" }).click();
        await page.getByRole("textbox", { name: "Team" }).fill("Ada Lovelace");
        await page.getByRole("textbox", { name: "Team" }).press("Enter");
        const picker = page.getByRole("combobox", { name: "Client" });
        await picker.fill("harb");
        await page.getByRole("option", { name: "Harbour Trust" }).waitFor();
        await picker.press("ArrowDown");
        await picker.press("Enter");
        await page.locator(".ref-current").getByText("Harbour Trust").waitFor();
        await page.getByRole("textbox", { name: "Code" }).fill("prj-042");

        await page.getByRole("button", { name: "Save" }).click();
        await page.getByRole("status").filter({ hasText: "Project created" }).waitFor();
        await page.waitForURL(/#\/app\/[^/]+\/doc\/[0-9a-f-]{36}$/);
        const uuid = /\/doc\/([0-9a-f-]{36})$/.exec(page.url())[1];
        const doc = await readRecord(program, app, uuid);
        const p = doc.payload;
        assert.equal(doc.title, "North bridge");
        assert.equal(p.name, "North bridge");
        assert.equal(p.summary, "Two spans\nover the river");
        assert.match(p.brief, /^<p>Steel <strong>first<\/strong><\/p>$/);
        assert.equal(p.contact, "site@example.org");
        assert.equal(p.phone, "+44 20 7946 0958");
        assert.equal(p.site, "example.org/north");
        assert.equal(p.address, "1 Quay Street\nBristol");
        assert.equal(Number(p.budget), 1250.5);
        assert.equal(Number(p.hours), 42);
        assert.equal(p.start, "2025-03-04");
        assert.equal(p.kickoff, "2025-03-04T09:30:15");
        assert.equal(p.active, true);
        assert.equal(p.stage, "build");
        assert.deepEqual(p.tags, ["urgent", "paid"]);
        assert.deepEqual(p.skills, ["wiring"]);
        assert.equal(Number(p.rating), 4);
        assert.equal(Number(p.nps), 9);
        assert.equal(Number(p.progress), 15);
        assert.deepEqual(p.review, { Speed: "great", Quality: "ok" });
        assert.deepEqual(p.priorities, ["time", "cost", "scope"]);
        assert.match(p.signoff, /^data:image\/png;base64,/);
        assert.equal(p.source, "web");
        const me = (await program.api("GET", "/api/me")).user.uuid;
        assert.equal(p.lead, `user:${me}`);
        assert.deepEqual(p.team, [`user:${me}`, "Ada Lovelace"]);
        assert.equal(p.squad, undefined);
        assert.equal(p.client, client.uuid);
        assert.equal(p.code, "prj-042");
        assert.equal(p.margin, undefined);

        // View mode shows each value as people read it.
        const fields = page.locator(".doc-fields");
        await fields.getByText("Two spans").waitFor();
        await fields.locator(".rich-view strong").getByText("first").waitFor();
        await fields.getByRole("link", { name: "site@example.org" }).waitFor();
        assert.equal(await fields.getByRole("link", { name: "example.org/north" }).getAttribute("href"), "https://example.org/north");
        await fields.getByText("€1,250.50").waitFor();
        await fields.getByText("42 h").waitFor();
        await fields.getByText("Mar 4, 2025", { exact: true }).waitFor();
        await fields.getByText("Build", { exact: true }).waitFor();
        await fields.getByRole("img", { name: "4 of 5" }).waitFor();
        await fields.getByText("9 / 10").waitFor();
        await fields.getByRole("link", { name: "Harbour Trust" }).waitFor();
        await fields.getByText("You", { exact: true }).first().waitFor();
        await fields.getByText("Ada Lovelace").waitFor();
        await fields.getByRole("img", { name: "Signature: Sign-off" }).waitFor();
        assert.deepEqual(await unnamedControls(page), []);
        await shootBoth(page, "record-view");

        // Edit: change some values, clear others, keep the rest as stored.
        await page.getByRole("button", { name: "Edit" }).click();
        await page.getByLabel("Hours").fill("48");
        await page.getByLabel("Summary").fill("");
        await page.getByRole("radiogroup", { name: "Stage" }).getByRole("radio", { name: "Build" }).click();
        await page.getByRole("button", { name: "Remove link" }).click();
        assert.deepEqual(await unnamedControls(page), []);
        // The pointer is parked on an empty stretch of the top bar so that no
        // toolbar button shows its hover colour as if it were switched on.
        await shootBoth(page, "record-edit", async (size) => {
          await page.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
          await page.mouse.move(size.width - 8, 58);
        });
        await page.getByRole("button", { name: "Save" }).click();
        await page.getByRole("status").filter({ hasText: /^Saved$/ }).waitFor();
        await page.getByRole("button", { name: "Edit" }).waitFor();
        const after = (await readRecord(program, app, uuid)).payload;
        assert.equal(Number(after.hours), 48);
        assert.equal(after.summary, undefined);
        assert.equal(after.stage, undefined, "clicking the chosen option clears it");
        assert.equal(after.client, undefined);
        assert.deepEqual({ ...after, hours: undefined, summary: undefined, stage: undefined, client: undefined },
          { ...p, hours: undefined, summary: undefined, stage: undefined, client: undefined }, "untouched values stay as stored");
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("the save's checks block it with their messages; leaving unsaved edits asks", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "checks", async () => {
        const app = await projectApp(program);
        await page.goto(`${program.firstUrl}#/app/${app}/new/project`);
        await page.locator("form.doc-form").waitFor();
        await page.getByLabel("Contact email").fill("not an address");
        await page.getByLabel("Hours").fill("1200");
        await page.getByRole("textbox", { name: "Code" }).fill("PRJ-42");
        await page.getByLabel("Budget").fill("lots");
        await page.getByRole("button", { name: "Save" }).click();
        const cases = [
          ["name", "“Name” is required."],
          ["contact", "“Contact email” is not a valid email address."],
          ["hours", "“Hours” must be 1000 or less."],
          ["code", "“Code” must look like PRJ-### (# is a number, ? is a letter)."],
          ["budget", "“Budget” must hold a number before this record can be saved."],
        ];
        for (const [name, message] of cases) {
          const cell = name === "name" ? page.locator(".title-cell") : page.locator(`.field-cell[data-field="${name}"]`);
          assert.equal((await cell.locator(".field-error").textContent()).trim(), message);
        }
        assert.equal(await page.getByRole("textbox", { name: "Name", exact: true }).evaluate((el) => el === document.activeElement), true);
        assert.equal(await page.getByRole("textbox", { name: "Name", exact: true }).getAttribute("aria-invalid"), "true");
        assert.deepEqual((await program.api("GET", `/api/apps/${app}/doctype/project/docs`)).docs, [], "nothing was sent");
        // A message follows its value as it is edited: a fixed value loses
        // it at once, what is still wrong keeps its message.
        await page.getByRole("textbox", { name: "Name", exact: true }).fill("Weir survey");
        await page.getByLabel("Contact email").fill("ann@example.com");
        await page.getByLabel("Hours").fill("12");
        const fixed = [
          ["name", ""],
          ["contact", ""],
          ["hours", ""],
          ["code", "“Code” must look like PRJ-### (# is a number, ? is a letter)."],
          ["budget", "“Budget” must hold a number before this record can be saved."],
        ];
        for (const [name, message] of fixed) {
          const cell = name === "name" ? page.locator(".title-cell") : page.locator(`.field-cell[data-field="${name}"]`);
          assert.equal((await cell.locator(".field-error").textContent()).trim(), message, name);
        }
        assert.equal(await page.getByLabel("Contact email").getAttribute("aria-invalid"), null);

        const doc = await makeRecord(program, app, { name: "Weir", hours: 3 });
        const ghost = await openPage(browser, program);
        await ghost.page.goto(`${program.firstUrl}#/app/${app}/new/invoice`);
        await ghost.page.getByRole("heading", { name: "There’s no “invoice” collection in this app" }).waitFor();
        assert.equal(await ghost.page.locator("form.doc-form").count(), 0);
        await ghost.context.close();
        // A type the app does not declare has no form.
        const here = page.url();
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/new/invoice`);
        await page.getByRole("dialog", { name: "Discard changes?" }).getByRole("button", { name: "Keep editing" }).click();
        assert.equal(page.url(), here);
        // Going elsewhere from the refused form asks first.
        await page.evaluate((h) => { location.hash = h; }, `#/app/${app}/doc/${doc.uuid}?edit=1`);
        await page.getByRole("dialog", { name: "Discard changes?" }).getByRole("button", { name: "Discard" }).click();
        await page.waitForFunction((d) => document.querySelector(".doc-page[aria-label='Editing Weir']") !== null && location.hash.includes(d), doc.uuid);
        await page.getByLabel("Hours").fill("4");
        // A breadcrumb asks first; staying keeps the edit.
        await page.locator(".crumbs a").first().click();
        const ask = page.getByRole("dialog", { name: "Discard changes?" });
        await ask.getByText("You have unsaved changes to this record. Leave without saving?").waitFor();
        await ask.getByRole("button", { name: "Keep editing" }).click();
        assert.equal(await page.getByLabel("Hours").inputValue(), "4");
        assert.ok(page.url().includes(doc.uuid));
        // Cancel asks too; discarding goes back to the stored value.
        await page.getByRole("button", { name: "Cancel" }).click();
        await page.getByRole("dialog", { name: "Discard changes?" }).getByRole("button", { name: "Discard" }).click();
        await page.getByRole("button", { name: "Edit" }).waitFor();
        assert.equal(Number((await readRecord(program, app, doc.uuid)).payload.hours), 3);
        // Closing the window with edits gets the browser's question.
        await page.getByRole("button", { name: "Edit" }).click();
        await page.getByLabel("Hours").fill("5");
        const asked = await page.evaluate(() => {
          const e = new Event("beforeunload", { cancelable: true });
          window.dispatchEvent(e);
          return e.defaultPrevented;
        });
        assert.equal(asked, true);
        await page.getByRole("button", { name: "Save" }).click();
        await page.getByRole("button", { name: "Edit" }).waitFor();
        assert.equal(Number((await readRecord(program, app, doc.uuid)).payload.hours), 5);
        assert.equal(await page.evaluate(() => {
          const e = new Event("beforeunload", { cancelable: true });
          window.dispatchEvent(e);
          return e.defaultPrevented;
        }), false, "a saved form no longer holds the window");
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("two tabs save one record: the second keeps its own edits over the first's", async () => {
    const program = await startProgram();
    const a = await openPage(browser, program);
    const b = await openPage(browser, program);
    try {
      await keepOnFailure(b.page, "two-tabs", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Quay", summary: "first", hours: 1, stage: "plan", tags: ["paid"] });
        for (const { page } of [a, b]) {
          await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}?edit=1`);
          await page.getByLabel("Hours").waitFor();
        }
        await a.page.getByLabel("Hours").fill("5");
        await a.page.getByRole("button", { name: "Save" }).click();
        await a.page.getByRole("button", { name: "Edit" }).waitFor();

        await b.page.getByLabel("Summary").fill("second");
        await b.page.getByRole("group", { name: "Tags" }).getByLabel("paid").uncheck();
        await b.page.getByRole("radiogroup", { name: "Stage" }).getByRole("radio", { name: "Plan" }).click();
        await b.page.getByRole("button", { name: "Save" }).click();
        await b.page.getByRole("alert").filter({ hasText: "This record changed elsewhere" }).waitFor();
        await b.page.getByText("Someone else saved this record while you were editing.").waitFor();
        // Still editing: the other save's value with this tab's edits on top.
        assert.equal(await b.page.getByLabel("Hours").inputValue(), "5");
        assert.equal(await b.page.getByLabel("Summary").inputValue(), "second");
        assert.equal(await b.page.getByRole("group", { name: "Tags" }).getByLabel("paid").isChecked(), false);
        await shootBoth(b.page, "record-stale-save");
        await b.page.getByRole("button", { name: "Save" }).click();
        await b.page.getByRole("status").filter({ hasText: /^Saved$/ }).waitFor();
        const p = (await readRecord(program, app, doc.uuid)).payload;
        assert.equal(Number(p.hours), 5, "the first tab's change survives");
        assert.equal(p.summary, "second");
        assert.equal(p.stage, undefined, "a field this tab cleared is cleared");
        assert.equal(p.tags, undefined);
        assert.equal(p.name, "Quay");
        assert.deepEqual(a.problems(), []);
        assert.deepEqual(b.problems(), []);
      });
    } finally {
      await a.context.close();
      await b.context.close();
      await program.stop();
    }
  });

  test("a tick in place that meets another save sends only that tick on the fresh record", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "tick", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Mill", hours: 1 });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        const box = page.getByRole("checkbox", { name: "Active" });
        await box.check();
        await page.getByRole("status").filter({ hasText: /^Saved$/ }).waitFor();
        assert.equal((await readRecord(program, app, doc.uuid)).payload.active, true);
        // Someone else saves while the page shows the older version.
        await update(program, app, doc.uuid, { hours: 9, summary: "theirs" });
        await box.uncheck();
        await page.getByRole("status").filter({ hasText: /^Saved$/ }).nth(0).waitFor();
        await page.waitForFunction(async ([app2, id]) => {
          const api = await import("/js/api.js");
          const r = await api.getDoc(app2, id);
          return r.doc.payload.active === false;
        }, [app, doc.uuid]);
        const p = (await readRecord(program, app, doc.uuid)).payload;
        assert.deepEqual({ hours: Number(p.hours), summary: p.summary, active: p.active }, { hours: 9, summary: "theirs", active: false });
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a Yes/No field reads alike on the record page and in the table: never set, ticked, unticked", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "yes-no", async () => {
        const app = await projectApp(program);
        await program.api("POST", `/api/apps/${app}/design/change`, { summary: "view", operations: [
          { op: "add_view", params: { view: { name: "active", label: "Active projects", documentType: "project",
            columns: [{ field: "name" }, { field: "active" }], sort: [{ field: "name" }] } } },
        ] });
        const cases = [
          // name, stored value, record page, table cell
          ["A never set", undefined, "—", "—"],
          ["B ticked", true, "Yes", "✓"],
          ["C unticked", false, "No", "No"],
        ];
        const docs = [];
        for (const [name, active] of cases) docs.push(await makeRecord(program, app, active === undefined ? { name } : { name, active }));
        await page.goto(`${program.firstUrl}#/app/${app}/view/active`);
        const rows = page.locator("table.view-table tr.vt-row");
        await rows.nth(cases.length - 1).waitFor();
        const heads = await page.locator("table.view-table thead th").allTextContents();
        const at = heads.findIndex((t) => t.trim().startsWith("Active"));
        assert.ok(at > 0, JSON.stringify(heads));
        const cells = await rows.evaluateAll((trs, col) => trs.map((tr) => {
          const tds = [...tr.children];
          return [tds[0].textContent.trim(), tds[col].textContent.trim()];
        }), at);
        assert.deepEqual(cells, cases.map(([name, , , cell]) => [name, cell]));
        for (const [i, [name, , shown]] of cases.entries()) {
          await page.goto(`${program.firstUrl}#/app/${app}/doc/${docs[i].uuid}`);
          const tick = page.locator("label.check-item.tick").filter({ has: page.getByRole("checkbox", { name: "Active" }) });
          await tick.waitFor();
          assert.equal((await tick.innerText()).trim(), shown, name);
          if (i === 0) await shootBoth(page, "record-yes-no-unset");
        }
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a manual workflow of the record's type runs from its button after the description", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "workflow", async () => {
        const app = await projectApp(program);
        await program.api("POST", `/api/apps/${app}/design/change`, { summary: "workflows", operations: [
          { op: "add_workflow", params: { workflow: { name: "Mark done", trigger: { kind: "manual", documentType: "project" }, steps: [{ op: "update_document", params: { set: { stage: "done" } } }] } } },
          { op: "add_workflow", params: { workflow: { name: "Switched off", enabled: false, trigger: { kind: "manual", documentType: "project" }, steps: [{ op: "update_document", params: { set: { stage: "plan" } } }] } } },
          { op: "add_workflow", params: { workflow: { name: "For clients", trigger: { kind: "manual", documentType: "client" }, steps: [{ op: "update_document", params: { set: { name: "x" } } }] } } },
        ] });
        const doc = await makeRecord(program, app, { name: "Sluice gate", stage: "build" });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        const run = page.getByRole("button", { name: "Run Mark done" });
        await run.waitFor();
        assert.equal(await page.locator(".wf-btn").count(), 1, "only the enabled workflows of this type");
        await run.click();
        const ask = page.getByRole("dialog", { name: "Run Mark done?" });
        await ask.locator(".wf-lines li").first().waitFor();
        await ask.getByRole("button", { name: "Run", exact: true }).click();
        await page.getByRole("status").filter({ hasText: "Ran “Mark done”" }).waitFor();
        await page.locator(".doc-fields").getByText("Done", { exact: true }).waitFor();
        assert.equal((await readRecord(program, app, doc.uuid)).payload.stage, "done");
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("the PDF button appears once the program prints records and saves the record's PDF", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "pdf", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Sluice gate", stage: "build", budget: 1250.5 });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        const button = page.getByRole("button", { name: "Download as PDF" });
        await button.waitFor();
        const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
        assert.equal(download.suggestedFilename(), "Sluice gate.pdf");
        const bytes = await readFile(await download.path());
        assert.equal(bytes.subarray(0, 5).toString("latin1"), "%PDF-");
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a link changed to plain text still shows the linked record's title", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "retyped-link", async () => {
        const app = await projectApp(program);
        const client = await makeRecord(program, app, { name: "Acme Ltd" }, "client");
        const doc = await makeRecord(program, app, { name: "Weir", client: client.uuid });
        const task = await makeRecord(program, app, { title: "Survey", project: doc.uuid }, "task");
        // Changed by a writer that sends only the new field, as any client of
        // the design endpoint may.
        await program.api("POST", `/api/apps/${app}/design/change`, { summary: "retype", operations: [
          { op: "update_field", params: { documentType: "project", name: "client", field: { name: "client", label: "Client", type: "text" } } },
          { op: "update_field", params: { documentType: "task", name: "project", field: { name: "project", label: "Project", type: "text" } } },
        ] });
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        const fields = page.locator(".doc-fields");
        await fields.getByText("Acme Ltd").waitFor();
        assert.equal(await fields.getByText(client.uuid).count(), 0, "the identifier is not shown");
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${task.uuid}`);
        await page.locator(".doc-fields").getByText("Weir").waitFor();
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("keyboard: e edits, Tab from the last box reaches Save, Ctrl+Enter saves, tabs move with arrows", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "keyboard", async () => {
        const app = await projectApp(program);
        const doc = await makeRecord(program, app, { name: "Lock gate", hours: 2 });
        await makeRecord(program, app, { title: "Order steel", project: doc.uuid }, "task");
        await page.goto(`${program.firstUrl}#/app/${app}/doc/${doc.uuid}`);
        await page.getByRole("heading", { name: "Lock gate" }).waitFor();
        await page.keyboard.press("e");
        await page.getByRole("textbox", { name: "Name", exact: true }).waitFor();
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-labelledby") !== null), true, "the title box has the focus");
        await page.keyboard.press("End");
        await page.keyboard.type(" (north)");
        // The last box of the form hands Tab to Save.
        await page.getByRole("textbox", { name: "Code" }).focus();
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.textContent), "Save");
        await page.getByRole("textbox", { name: "Code" }).focus();
        await page.keyboard.press("Control+Enter");
        await page.getByRole("status").filter({ hasText: /^Saved$/ }).waitFor();
        assert.equal((await readRecord(program, app, doc.uuid)).title, "Lock gate (north)");
        const tabs = page.getByRole("tablist", { name: "Record sections" });
        await tabs.getByRole("tab", { name: "Record" }).focus();
        await page.keyboard.press("ArrowRight");
        assert.equal(await tabs.getByRole("tab", { selected: true }).textContent(), "To-dos1");
        await page.getByRole("link", { name: "Order steel" }).waitFor();
        await page.keyboard.press("End");
        assert.equal(await tabs.getByRole("tab", { selected: true }).textContent(), "History");
        // Ctrl+D duplicates: a new form filled in from this record.
        await page.locator("body").click({ position: { x: 600, y: 780 } });
        await page.keyboard.press("Control+d");
        await page.waitForURL(new RegExp(`/new/project\\?copy=${doc.uuid}$`));
        assert.equal(await page.getByRole("textbox", { name: "Name", exact: true }).inputValue(), "Lock gate (north)");
        assert.equal(await page.getByLabel("Hours").inputValue(), "2");
        await page.keyboard.press("Control+Enter");
        await page.getByRole("status").filter({ hasText: "Project created" }).waitFor();
        await page.waitForURL(/\/doc\/[0-9a-f-]{36}$/);
        assert.notEqual(/\/doc\/([0-9a-f-]{36})$/.exec(page.url())[1], doc.uuid);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});


