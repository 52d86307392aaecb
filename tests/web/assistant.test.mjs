// The assistant panel in Chromium against the real program, the language
// model's stand-in and, for a newcomer, the local account server: a chat
// reached from signing up that proposes a design change, applied and kept
// across a reload; proposed records applied from the keyboard and refused as
// already applied in a second window; a data question answered with a button
// to its records; answers streamed, stopped and broken off; model text and
// file names that stay text; imports of CSV, XLSX and vCard files with their
// questions, both phases of progress, a failure part way taken up again, and
// the finished card seen from another window; the view page's empty-state
// import; and the dashboard editor's Ask line, applied and undone.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  hostedModelEnv, keepOnFailure, launchBrowser, openPage, repoRoot, shootBoth, startProgram, startWithAccountServer,
} from "./harness.mjs";
import { startModel } from "./modelstandin.mjs";
import { sheetLink, startSheetsStandIn } from "./sheetsstandin.mjs";

const PASSWORD = "correct horse battery";
const HOSTILE = "<img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2</script> [click](javascript:alert(1))";
const fixtures = path.join(repoRoot, "src", "csvload", "testdata");

// An app with tasks (name, status, due), a view of them and a dashboard.
async function jobsApp(program, { tasks = [] } = {}) {
  const app = (await program.api("POST", "/api/apps", { name: "Jobs" })).uuid;
  await program.api("POST", `/api/apps/${app}/design/change`, {
    summary: "set up",
    operations: [
      { op: "add_document_type", params: { documentType: { name: "task", label: "Task", titleField: "name" } } },
      { op: "add_field", params: { documentType: "task", field: { name: "name", label: "Name", type: "text", required: true } } },
      { op: "add_field", params: { documentType: "task", field: { name: "status", label: "Status", type: "select", options: [{ value: "open", label: "Open" }, { value: "done", label: "Done" }] } } },
      { op: "add_field", params: { documentType: "task", field: { name: "due", label: "Due", type: "date" } } },
      { op: "add_view", params: { view: { name: "tasks", label: "Tasks", documentType: "task" } } },
      { op: "add_dashboard", params: { dashboard: { name: "overview", label: "Overview", widgets: [{ id: "w1", type: "stat", documentType: "task", title: "All tasks" }] } } },
    ],
  });
  for (const [name, status] of tasks) await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "", payload: { name, status } });
  return app;
}

const panelOf = (page) => page.getByRole("complementary", { name: "Assistant" });
const card = (page, kind) => panelOf(page).locator(".as-card").filter({ has: page.locator(".as-card-kind", { hasText: new RegExp(`^${kind}$`) }) }).last();
const count = async (program, app, type) => ((await program.api("GET", `/api/apps/${app}/doctype/${type}/docs?limit=1000`)).docs || []).length;

// Nothing of the model's text or a file's name became markup.
async function stayedText(page) {
  const pwned = await page.evaluate(() => window.__pwned);
  assert.equal(pwned, undefined, "no script of the model or a file name ran");
  assert.equal(await panelOf(page).locator("img, script, a[href^='javascript']").count(), 0);
}

describe("assistant panel", () => {
  let browser;
  let model;
  before(async () => {
    browser = await launchBrowser();
    model = await startModel();
  });
  after(async () => {
    await browser?.close();
    await model?.stop();
  });

  test("from signing up: a collection described to the assistant, proposed, applied and kept across a reload", async () => {
    await model.reset();
    const program = await startWithAccountServer({ hostedEnv: hostedModelEnv(model.env) });
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "assistant-signup", async () => {
        await page.goto(program.firstUrl);
        await page.getByRole("button", { name: "Create an account" }).click();
        await page.getByLabel("Name").fill("Ann Example");
        await page.getByLabel("Email").fill("ann@example.test");
        await page.getByLabel("Password").fill(PASSWORD);
        await page.getByRole("button", { name: "Create account" }).click();
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        // With an assistant the welcome leads with describing an app; a
        // blank one is in the New app dialog.
        await page.locator(".welcome").getByRole("button", { name: "Build it" }).waitFor();
        await page.getByRole("button", { name: "New app" }).click();
        await page.getByRole("dialog").getByRole("button", { name: /^Start blank/ }).click();
        const blank = page.getByRole("dialog", { name: "Start blank" });
        await blank.getByRole("textbox", { name: "Name" }).fill("Workshop");
        await blank.getByRole("button", { name: "Create app" }).click();
        await page.waitForURL(/#\/app\/[0-9a-f-]{36}\/design$/);
        const app = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];

        // The design page's new collection, with what it holds, goes to the
        // assistant (through the account server, which asks the model).
        await model.reply("Add a collection called Job*", {
          message: `Here is a Job collection with a customer and a due date. ${HOSTILE}`,
          proposal: {
            summary: "Add a Job collection",
            operations: [
              { op: "add_document_type", params: { documentType: { name: "job", label: "Job", titleField: "customer" } } },
              { op: "add_field", params: { documentType: "job", field: { name: "customer", label: "Customer", type: "text", required: true } } },
              { op: "add_field", params: { documentType: "job", field: { name: "due", label: "Due date", type: "date" } } },
              { op: "add_field", params: { documentType: "job", field: { name: "email", label: "Contact email", type: "email" } } },
              { op: "add_view", params: { view: { name: "jobs", label: "Jobs", documentType: "job", displayMode: "table" } } },
            ],
          },
        }, 9);
        await page.getByRole("button", { name: "Create your first collection" }).click();
        const made = page.getByRole("dialog", { name: "New collection" });
        await made.getByRole("textbox", { name: "Name (singular)" }).fill("Job");
        await made.getByRole("textbox", { name: "What does each one hold?" }).fill("customer, due date and a contact email");
        await made.getByRole("button", { name: "Create collection" }).click();
        const panel = panelOf(page);
        const design = card(page, "change this app");
        await design.waitFor();
        assert.deepEqual(await design.locator(".as-ops li").allTextContents(), [
          "Add a “Job” collection",
          "Add “Customer” as a text field on Job",
          "Add “Due date” as a date field on Job",
          "Add “Contact email” as an email address on Job",
          "Add a table of jobs called “Jobs”",
        ]);
        await panel.getByRole("log").getByText(`Here is a Job collection with a customer and a due date. ${HOSTILE}`).waitFor();
        await stayedText(page);
        // Nothing changed before Apply.
        assert.equal((await program.api("GET", `/api/apps/${app}`)).application?.documentTypes?.length || 0, 0);
        await shootBoth(page, "assistant-card-design", async () => {
          await page.locator(".as-panel").waitFor();
        });

        await design.getByRole("button", { name: "Apply" }).click();
        await page.locator(".toast", { hasText: "Change applied" }).waitFor();
        await card(page, "change this app").locator(".as-card-state", { hasText: "applied" }).waitFor();
        const detail = await program.api("GET", `/api/apps/${app}`);
        assert.deepEqual(detail.application.documentTypes.map((t) => t.name), ["job"]);
        // The card still reads as it did before the design changed.
        assert.equal(await card(page, "change this app").locator(".as-ops li").first().textContent(), "Add a “Job” collection");

        // The conversation is kept in the app: a reload brings it back.
        await page.reload();
        await page.getByRole("heading", { name: "Collections", exact: true }).waitFor();
        await page.getByRole("button", { name: "Open the assistant" }).click();
        await panelOf(page).locator(".as-user", { hasText: "Add a collection called Job." }).waitFor();
        await card(page, "change this app").locator(".as-card-state", { hasText: "applied" }).waitFor();
        assert.equal(await card(page, "change this app").getByRole("button", { name: "Apply" }).count(), 0);
        await stayedText(page);
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.close();
      await program.stop();
    }
  });

  test("on the local account server: without its key the assistant works offline from sign-up (welcome, panel, applied sentences, workflow screen); with its key the same questions go through its relay", async () => {
    for (const keyed of [false, true]) {
      await model.reset();
      // The program itself has no key: with one the account server's relay
      // is the only way to the model.
      const program = await startWithAccountServer(keyed ? { hostedEnv: hostedModelEnv(model.env) } : {});
      const { page, problems } = await openPage(browser, program);
      try {
        await keepOnFailure(page, keyed ? "assistant-relay" : "assistant-offline-signup", async () => {
          await page.goto(program.firstUrl);
          await page.getByRole("button", { name: "Create an account" }).click();
          await page.getByLabel("Name").fill("Ann Example");
          await page.getByLabel("Email").fill("ann@example.test");
          await page.getByLabel("Password").fill(PASSWORD);
          await page.getByRole("button", { name: "Create account" }).click();
          await page.getByRole("heading", { name: "Your apps" }).waitFor();
          assert.equal((await program.api("GET", "/api/me")).assistant, keyed ? "model" : "offline");
          const welcome = page.locator(".welcome");
          if (keyed) {
            await welcome.getByRole("button", { name: "Build it" }).waitFor();
          } else {
            // The welcome leads with what works and says what the assistant
            // does offline; nothing blames the network.
            await welcome.getByRole("heading", { name: "Start from a ready-made app, or build your own — it works offline and syncs itself." }).waitFor();
            await welcome.getByText(/^No language model is set up here, so the assistant works offline/).waitFor();
            await welcome.getByRole("button", { name: "Browse ready-made apps" }).waitFor();
            await welcome.getByRole("button", { name: "Start blank" }).waitFor();
            await welcome.getByRole("button", { name: "Start from a spreadsheet" }).waitFor();
            assert.equal(await welcome.getByRole("button", { name: "Build it" }).count(), 0);
            await shootBoth(page, "assistant-offline-welcome");
            await page.getByRole("button", { name: "New app" }).click();
            const routes = await page.getByRole("dialog", { name: "Create a new app" }).locator(".route-name").allTextContents();
            assert.deepEqual(routes, ["Start from a template", "Start blank", "From a spreadsheet", "Describe with AI"]);
            await page.keyboard.press("Escape");
          }

          const app = await jobsApp(program);
          if (keyed) {
            await model.reply("add a priority field to tasks", {
              message: "A priority field for tasks.",
              proposal: { summary: "Add priority", operations: [{ op: "add_field", params: { documentType: "task", field: { name: "priority", label: "Priority", type: "text" } } }] },
            });
            await model.reply("create a view of tasks grouped by status", {
              message: "A board of tasks by status.",
              proposal: { summary: "Add a board", operations: [{ op: "add_view", params: { view: { name: "task_by_status", documentType: "task", displayMode: "board", groupBy: { field: "status" } } } }] },
            });
          }
          await page.goto(`${program.firstUrl}#/app/${app}/view/tasks`);
          await page.locator(".view-table, .empty-state, .view-empty").first().waitFor();
          await page.getByRole("button", { name: "Open the assistant" }).click();
          const panel = panelOf(page);
          const note = panel.getByRole("log").getByText(/^No language model is set up here, so the assistant works offline/);
          if (keyed) {
            await panel.locator(".as-intro").waitFor();
            await page.waitForTimeout(300);
            assert.equal(await note.count(), 0, "no offline note with a model behind the relay");
          } else {
            await note.waitFor();
            await shootBoth(page, "assistant-offline-panel");
          }
          const composer = panel.getByRole("textbox", { name: "Message the assistant" });
          for (const [sentence, check] of [
            ["add a priority field to tasks", (d) => d.forms.some((f) => f.payload.documentType === "task" && f.payload.fields.some((x) => x.name === "priority"))],
            ["create a view of tasks grouped by status", (d) => d.views.some((v) => v.payload.name === "task_by_status" && v.payload.groupBy?.field === "status")],
          ]) {
            await composer.fill(sentence);
            await composer.press("Enter");
            const proposed = card(page, "change this app");
            await proposed.locator(".as-card-state", { hasText: "proposed" }).waitFor();
            await proposed.getByRole("button", { name: "Apply" }).click();
            await proposed.locator(".as-card-state", { hasText: "applied" }).waitFor();
            assert.ok(check(await program.api("GET", `/api/apps/${app}/design`)), sentence);
          }
          assert.equal(await panel.locator(".as-error").count(), 0, "no failure on the way");
          const asked = (await model.requests()).map((r) => r.lastUserTurn);
          assert.deepEqual(asked.filter((t) => /^(add a priority|create a view)/.test(t || "")),
            keyed ? ["add a priority field to tasks", "create a view of tasks grouped by status"] : []);

          // The workflow screen says from the start what building needs.
          await page.goto(`${program.firstUrl}#/app/${app}/design-workflow-new`);
          await page.getByRole("textbox", { name: "What should happen?" }).waitFor();
          const needs = page.locator(".wf-needs");
          if (keyed) {
            await page.waitForTimeout(300);
            assert.equal(await needs.isVisible(), false);
          } else {
            await needs.getByText("needs a language model", { exact: false }).waitFor();
            assert.match(await needs.textContent(), /or sign in to an account server that has one/);
            await shootBoth(page, "assistant-offline-workflow");
          }
        });
        assert.deepEqual(problems(), []);
      } finally {
        await page.close();
        await program.stop();
      }
    }
  });

  test("records proposed and applied from the keyboard, refused in a second window as already applied; a data question opens its records", async () => {
    await model.reset();
    const program = await startProgram({ env: model.env });
    const app = await jobsApp(program, { tasks: [["Fix the gate", "open"], ["Paint the shed", "open"], ["Buy nails", "done"]] });
    const { page, problems, context } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "assistant-records", async () => {
        await page.goto(program.firstUrl);
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        await page.locator(".app-tile", { hasText: "Jobs" }).click();
        await page.waitForURL(new RegExp(`#/app/${app}/view/tasks$`));
        await page.locator(".view-table").waitFor();

        // Open, ask and Apply with the keyboard alone.
        await model.reply("Add two tasks*", {
          message: "I can add these two tasks.",
          proposal: {
            summary: "Add two tasks",
            dataUpdates: [
              { type: "task", payload: { name: "Call the plumber", status: "open" } },
              { type: "task", payload: { name: "Order tiles", status: "open" } },
            ],
          },
        }, 6);
        const launcher = page.getByRole("button", { name: "Open the assistant" });
        await launcher.focus();
        await page.keyboard.press("Enter");
        const composer = page.getByRole("textbox", { name: "Message the assistant" });
        await composer.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Message the assistant");
        // An empty conversation offers starters from the app's own words.
        await panelOf(page).getByRole("button", { name: "How many tasks per status?" }).waitFor();
        await page.keyboard.type("Add two tasks: call the plumber and order tiles");
        await page.keyboard.press("Enter");
        const records = card(page, "add records");
        await records.waitFor();
        await records.getByText("will create 2 tasks").waitFor();
        await records.getByText("Name: Call the plumber · Status: open").waitFor();
        await shootBoth(page, "assistant-card-records");

        // A second window of the same app sees the stored conversation, with
        // the card's Apply.
        const other = await context.newPage();
        await other.goto(`${program.firstUrl}#/app/${app}/view/tasks`);
        await other.locator(".view-table").waitFor();
        await other.getByRole("button", { name: "Open the assistant" }).click();
        await card(other, "add records").getByRole("button", { name: "Apply" }).waitFor();

        await composer.focus();
        for (let i = 0; i < 4; i++) await page.keyboard.press("Shift+Tab");
        assert.equal(await page.evaluate(() => document.activeElement.textContent), "Apply");
        await page.keyboard.press("Enter");
        await page.locator(".toast", { hasText: "Added 2 records" }).waitFor();
        await card(page, "add records").locator(".as-card-state", { hasText: "applied" }).waitFor();
        assert.equal(await count(program, app, "task"), 5);
        // The records are on the screen behind the panel.
        await page.locator(".view-table", { hasText: "Order tiles" }).waitFor();
        await page.keyboard.press("Escape");
        await panelOf(page).waitFor({ state: "hidden" });
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Open the assistant");

        await card(other, "add records").getByRole("button", { name: "Apply" }).click();
        await card(other, "add records").getByText("That suggestion was already applied, in this window or another one — nothing was applied twice.").waitFor();
        assert.equal(await count(program, app, "task"), 5);
        await other.close();

        // A data question: its answer with a button to the records it names.
        await model.reply("How many tasks are open*", {
          message: "Let me count them.",
          dataQuery: { documentType: "task", filter: { field: "status", op: "eq", value: "open" } },
        });
        await launcher.click();
        await composer.fill("How many tasks are open?");
        await composer.press("Enter");
        const open = panelOf(page).getByRole("button", { name: "Open these 4 in Tasks" });
        await open.waitFor();
        await shootBoth(page, "assistant-data-answer");
        await open.click();
        await page.waitForURL(/\/view\/tasks\?f=/);
        // The view may be drawn again meanwhile (the conversation's own
        // records changed): judge the table once it holds its four rows.
        const shown = await (await page.waitForFunction(() => {
          const rows = [...document.querySelectorAll(".view-table tbody tr.vt-row")].map((tr) => tr.textContent);
          return rows.length === 4 && rows;
        })).jsonValue();
        assert.ok(!shown.some((t) => t.includes("Buy nails")), shown.join(" | "));

        // On a phone the sidebar's entry opens the panel as a dialog over
        // the screen: Tab stays inside it, Escape gives the screen back.
        await page.keyboard.press("Escape");
        await panelOf(page).waitFor({ state: "hidden" });
        await page.setViewportSize({ width: 390, height: 844 });
        await page.getByRole("button", { name: "Navigation", exact: true }).click();
        await page.getByRole("navigation", { name: "App navigation" }).getByRole("button", { name: "Assistant" }).click();
        const dialog = page.getByRole("dialog", { name: "Assistant" });
        await dialog.waitFor();
        assert.equal(await dialog.getAttribute("aria-modal"), "true");
        for (let i = 0; i < 12; i++) {
          await page.keyboard.press("Tab");
          assert.ok(await page.evaluate(() => Boolean(document.activeElement.closest(".as-panel"))), `Tab ${i + 1} stays in the panel`);
        }
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "hidden" });
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Navigation");
        assert.equal(await page.evaluate(() => document.querySelector(".main").inert), false);
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.close();
      await program.stop();
    }
  });

  test("answers appear as they are written; a stopped or broken-off answer says so and keeps what came; a retry sends no failed turn", async () => {
    await model.reset();
    const sheets = await startSheetsStandIn();
    const program = await startProgram({ env: { ...model.env, ...sheets.env } });
    const app = await jobsApp(program);
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "assistant-stream", async () => {
        await page.goto(`${program.firstUrl}#/app/${app}/view/tasks`);
        await page.getByRole("button", { name: "Open the assistant" }).click();
        const panel = panelOf(page);
        const composer = page.getByRole("textbox", { name: "Message the assistant" });

        // A stalled answer shows its first words, and Stop keeps them.
        await model.script("Write slowly*", { pieces: ["{\"message\":\"The first words of", " an answer that never ends\"}"], stall: true });
        await composer.fill("Write slowly about the tasks");
        await composer.press("Enter");
        await panel.locator(".as-typing", { hasText: "The first words of" }).waitFor();
        await shootBoth(page, "assistant-streaming");
        assert.equal(await page.getByRole("button", { name: "Send" }).isDisabled(), true);
        await page.locator(".shell[data-assistant-busy]").waitFor();
        await panel.getByRole("button", { name: "Stop" }).click();
        await panel.locator(".as-error", { hasText: "You stopped this answer, so nothing was proposed." }).waitFor();
        await panel.locator(".as-cut", { hasText: "The first words of" }).waitFor();
        await model.release();

        // An answer that breaks off keeps what arrived and offers a retry.
        await model.script("Break off*", { pieces: ["{\"message\":\"Half of the", " answer"], errorEvent: true, errorType: "overloaded_error", errorMessage: "x" });
        await model.reply("Break off*", { message: `Whole now. ${HOSTILE}` });
        await model.reply("Tell me*", { message: "Told." });
        await composer.fill("Tell me about the jobs");
        await composer.press("Enter");
        await panel.getByRole("log").getByText("Told.").waitFor();
        await composer.fill("Break off here");
        await composer.press("Enter");
        await panel.locator(".as-cut", { hasText: "Half of the answer" }).waitFor();
        await panel.locator(".as-error", { hasText: "This answer stopped before it was finished, so nothing was proposed. Couldn’t reach the assistant. Check your connection and try again." }).waitFor();
        await shootBoth(page, "assistant-broken-off");
        await panel.getByRole("button", { name: "Retry" }).click();
        await panel.getByRole("log").getByText(`Whole now. ${HOSTILE}`).waitFor();
        await stayedText(page);
        const asked = (await model.requests()).filter((r) => r.lastUserTurn === "Break off here").pop();
        const said = asked.body.messages.map((m) => [m.role, m.content]);
        // The stopped and the failed exchanges are left out, in pairs.
        assert.deepEqual(said, [["user", "Tell me about the jobs"], ["assistant", "Told."], ["user", "Break off here"]]);

        // A pasted spreadsheet link goes to the import, never to the model: a
        // bare link lands on the detail tabs of one kind and merges them.
        const before = (await model.requests()).length;
        await composer.fill(`Please import ${sheetLink("multiTabSpreadsheet000001")}`);
        await composer.press("Enter");
        await panel.locator(".as-user", { hasText: /^Import from Google Sheets$/ }).waitFor();
        await panel.getByText(/^I read 2 tabs that hold the same kind of record and merged them into one collection: North, South\.$/).waitFor();
        await panel.locator(".as-import").last().locator(".as-card-state", { hasText: /^imported$/ }).waitFor({ timeout: 30000 });
        assert.equal((await model.requests()).length, before);

        // New starts afresh; Recent still lists the conversation and brings
        // its turns back.
        await panel.getByRole("button", { name: "New" }).click();
        await panel.getByText("Changes are proposed first — nothing is applied until you approve it.").waitFor();
        await panel.getByRole("button", { name: "Recent" }).click();
        const row = panel.locator(".as-recent-row", { hasText: "Tell me about the jobs" });
        await row.waitFor();
        assert.equal(await panel.locator(".as-recent-row").count(), 1);
        await row.click();
        await panel.getByRole("log").getByText("Told.").waitFor();
        await panel.getByRole("log").getByText(`Whole now. ${HOSTILE}`).waitFor();
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.close();
      await program.stop();
      await sheets.stop();
    }
  });

  test("the dashboard editor's Ask line goes through the panel; its change is applied, then undone in the editor", async () => {
    await model.reset();
    const program = await startProgram({ env: model.env });
    const app = await jobsApp(program, { tasks: [["Fix the gate", "open"]] });
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "assistant-dashboard", async () => {
        await model.reply("On the \"Overview\" dashboard:*", {
          message: "I added a donut of tasks by status.",
          proposal: {
            summary: "Add a donut of statuses",
            operations: [{
              op: "update_dashboard",
              params: {
                name: "overview",
                dashboard: {
                  name: "overview", label: "Overview",
                  widgets: [{ id: "w1", type: "stat", documentType: "task", title: "All tasks" }, { id: "w2", type: "pie", documentType: "task", field: "status", title: "Tasks by status" }],
                },
              },
            }],
          },
        });
        await page.goto(`${program.firstUrl}#/app/${app}/design-dashboard/overview`);
        const ask = page.getByRole("textbox", { name: "Or ask for a change" });
        await ask.fill("add a donut of statuses");
        await page.getByRole("button", { name: "Ask", exact: true }).click();
        const panel = panelOf(page);
        await panel.locator(".as-user", { hasText: /^add a donut of statuses$/ }).waitFor();
        const change = card(page, "change this app");
        await change.getByText("Change the “Overview” dashboard").waitFor();
        const sent = (await model.requests()).pop();
        assert.equal(sent.lastUserTurn, "On the \"Overview\" dashboard: add a donut of statuses");
        assert.equal(sent.body.messages.length, 1, "a one-shot question carries no history");
        await change.getByRole("button", { name: "Apply" }).click();
        await page.locator(".dde-note", { hasText: "The assistant’s change is applied." }).waitFor();
        const widgets = async () => (await program.api("GET", `/api/apps/${app}/design`)).dashboards.find((d) => d.payload.name === "overview").payload.widgets.length;
        assert.equal(await widgets(), 2);
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "hidden" });
        await page.locator(".dde-note").getByRole("button", { name: "Undo" }).click();
        for (let i = 0; i < 50 && (await widgets()) !== 1; i++) await page.waitForTimeout(100);
        assert.equal(await widgets(), 1, "undone and saved");
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.close();
      await program.stop();
    }
  });

  test("a dropped PDF read on the program and its records proposed; changes to stored records shown as the engine works them out, opened and applied", async () => {
    await model.reset();
    const program = await startProgram({ env: model.env });
    const app = await jobsApp(program, {
      tasks: [["Fix the gate", "open"], ["Paint the shed", "open"], ["Buy nails", "done"], ["Mow the lawn", "open"],
        ["Clean the gutters", "open"], ["Oil the hinges", "open"], ["Sweep the yard", "open"], ["Wash the van", "open"]],
    });
    await program.api("POST", `/api/apps/${app}/design/change`, {
      summary: "customers",
      operations: [
        { op: "add_document_type", params: { documentType: { name: "customer", label: "Customer", titleField: "name" } } },
        { op: "add_field", params: { documentType: "customer", field: { name: "name", label: "Name", type: "text" } } },
        { op: "add_field", params: { documentType: "customer", field: { name: "email", label: "Email", type: "email" } } },
        { op: "add_view", params: { view: { name: "customers", label: "Customers", documentType: "customer" } } },
      ],
    });
    const { page, problems } = await openPage(browser, program);
    // Drops a file on the panel as a person's desktop would.
    const drop = (name, bytes, type) => panelOf(page).evaluate((panel, [n, b64, t]) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([data], n, { type: t }));
      panel.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
      panel.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, [name, Buffer.from(bytes).toString("base64"), type]);
    const docs = path.join(repoRoot, "src", "doctext", "testdata");
    try {
      await keepOnFailure(page, "assistant-documents", async () => {
        await page.goto(`${program.firstUrl}#/app/${app}/view/tasks`);
        await page.locator(".view-table").waitFor();
        await page.getByRole("button", { name: "Open the assistant" }).click();
        const panel = panelOf(page);
        const composer = page.getByRole("textbox", { name: "Message the assistant" });
        await composer.waitFor();

        // A PDF: its text goes to the model under the request to add its
        // records, and the card previews them.
        await model.reply("The file “contacts.pdf”*", {
          message: `Two customers are in the list. ${HOSTILE}`,
          proposal: {
            summary: "Add the customers from contacts.pdf",
            dataUpdates: [
              { type: "customer", payload: { name: "Ann Lee", email: "ann@example.com" } },
              { type: "customer", payload: { name: "Bob Stone", email: "bob@example.com" } },
            ],
          },
        }, 3);
        await drop("contacts.pdf", fs.readFileSync(path.join(docs, "contacts.pdf")), "application/pdf");
        await panel.locator(".as-user", { hasText: /^Add the records in contacts\.pdf$/ }).waitFor();
        const records = card(page, "add records");
        await records.getByText("will create 2 customers").waitFor();
        await records.getByText("Name: Ann Lee · Email: ann@example.com").waitFor();
        const sent = (await model.requests()).filter((r) => /^The file “contacts\.pdf” is below\./.test(r.lastUserTurn || "")).pop();
        assert.ok(sent, "the document's message reached the model");
        assert.match(sent.lastUserTurn, /\n\n---\nCustomer list\nAnn Lee ann@example\.com\nBob Stone bob@example\.com\n/);
        assert.doesNotMatch(sent.lastUserTurn, /only the first part/i);
        await shootBoth(page, "assistant-card-document");
        await records.getByRole("button", { name: "Apply" }).click();
        await page.locator(".toast", { hasText: "Added 2 records" }).waitFor();
        assert.equal(await count(program, app, "customer"), 2);

        // A scan under a hostile name: the program's reason, as text, and
        // nothing sent to the model.
        const asked = (await model.requests()).length;
        const scanName = "<img src=x onerror=window.__pwned=1>.pdf";
        await drop(scanName, fs.readFileSync(path.join(docs, "scan.pdf")), "application/pdf");
        await panel.locator(".as-user", { hasText: `Read ${scanName}` }).waitFor();
        await panel.locator(".as-error", { hasText: /^That PDF has no text in it - it is probably a scan; export the list as text or a Word file instead\.$/ }).waitFor();
        assert.equal((await model.requests()).length, asked);
        await stayedText(page);

        // A change to stored records: the engine's groups, titles and what
        // it sets, a button to the records, then applied.
        await model.reply("Close the open tasks*", {
          message: "Closing them.",
          proposal: { summary: "Close the open tasks", dataChanges: [{ documentType: "task", filter: { field: "status", op: "eq", value: "open" }, set: { status: "done" } }] },
        });
        await composer.fill("Close the open tasks");
        await composer.press("Enter");
        const update = card(page, "update records");
        await update.getByText(/^will update 7 tasks: (?:[A-Z][a-z]+ the [a-z]+, ){4}[A-Z][a-z]+ the [a-z]+ and 2 more$/).waitFor();
        await update.getByText("Status → Done").waitFor();
        await update.getByRole("button", { name: "Open these 7 in Tasks" }).waitFor();
        await shootBoth(page, "assistant-card-update");
        await update.getByRole("button", { name: "Apply" }).click();
        await page.locator(".toast", { hasText: "Updated 7 records" }).waitFor();
        await update.locator(".as-card-state", { hasText: /^applied$/ }).waitFor();
        const tasks = (await program.api("GET", `/api/apps/${app}/doctype/task/docs?limit=100&full=1`)).docs;
        assert.deepEqual(tasks.map((d) => d.fields.status), Array(8).fill("done"));

        // Nothing left to close, and a move to the trash dismissed.
        await model.reply("Close the open tasks again*", {
          message: "Checking.",
          proposal: { summary: "Close the open tasks", dataChanges: [{ documentType: "task", filter: { field: "name", op: "eq", value: "Fix the gate" }, set: { status: "done" } }] },
        });
        await composer.fill("Close the open tasks again");
        await composer.press("Enter");
        const none = card(page, "nothing to change");
        await none.getByText("The 1 record that matches already has that — nothing to change.").waitFor();
        assert.equal(await none.getByRole("button", { name: "Apply" }).count(), 0);
        await model.reply("Trash the done tasks*", {
          message: "These can go.",
          proposal: { summary: "Trash the done tasks", dataChanges: [{ documentType: "task", delete: true, filter: { field: "name", op: "eq", value: "Buy nails" } }] },
        });
        await composer.fill("Trash the done tasks");
        await composer.press("Enter");
        const trash = card(page, "move to trash");
        await trash.getByText("will move task to Trash: Buy nails").waitFor();
        await trash.getByText("They can be restored from Trash.").waitFor();
        await shootBoth(page, "assistant-card-trash");
        await trash.getByRole("button", { name: "Dismiss" }).click();
        await trash.getByText("Dismissed.").waitFor();
        assert.equal(await count(program, app, "task"), 8);
        await stayedText(page);
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.close();
      await program.stop();
    }
  });

  test("without a model: the offline note, and CSV, XLSX and vCard imports with their questions, progress, a resumed failure and the finished card in another window", async () => {
    const program = await startProgram();
    const app = await jobsApp(program);
    await program.api("POST", `/api/apps/${app}/design/change`, {
      summary: "customers and suppliers",
      operations: [
        { op: "add_document_type", params: { documentType: { name: "customer", label: "Customer", titleField: "name" } } },
        { op: "add_field", params: { documentType: "customer", field: { name: "name", label: "Name", type: "text" } } },
        { op: "add_field", params: { documentType: "customer", field: { name: "email", label: "Email", type: "email" } } },
        { op: "add_field", params: { documentType: "customer", field: { name: "status", label: "Status", type: "select", options: [{ value: "active", label: "active" }, { value: "paused", label: "paused" }] } } },
        { op: "add_field", params: { documentType: "customer", field: { name: "joined", label: "Joined", type: "date" } } },
        { op: "add_view", params: { view: { name: "customers", label: "Customers", documentType: "customer" } } },
        { op: "add_document_type", params: { documentType: { name: "supplier", label: "Supplier", titleField: "name" } } },
        { op: "add_field", params: { documentType: "supplier", field: { name: "name", label: "Name", type: "text" } } },
        { op: "add_field", params: { documentType: "supplier", field: { name: "phone", label: "Phone", type: "phone" } } },
        { op: "add_view", params: { view: { name: "suppliers", label: "Suppliers", documentType: "supplier" } } },
      ],
    });
    for (let i = 0; i < 2; i++) {
      await program.api("POST", `/api/apps/${app}/docs`, { type: "customer", title: "", payload: { name: `Old name ${i}`, email: `c${i}@example.test`, status: "active" } });
    }
    const { page, problems, context } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "assistant-imports", async () => {
        await page.goto(`${program.firstUrl}#/app/${app}/view/customers`);
        await page.locator(".view-table").waitFor();
        await page.getByRole("button", { name: "Open the assistant" }).click();
        const panel = panelOf(page);
        await panel.getByRole("log").getByText(/^No language model is set up here, so the assistant works offline/).waitFor();
        await shootBoth(page, "assistant-offline-intro");

        // Every line the import card shows, as it shows them.
        await page.evaluate(() => {
          window.__lines = [];
          new MutationObserver(() => {
            for (const el of document.querySelectorAll(".as-import .as-card-line")) {
              const t = el.textContent;
              if (window.__lines[window.__lines.length - 1] !== t) window.__lines.push(t);
            }
          }).observe(document.body, { childList: true, subtree: true, characterData: true });
        });

        // A CSV of 450 rows through the view's Import button: into the
        // customers that exist, with the choices and match questions, one at
        // a time.
        const rows = Array.from({ length: 450 }, (_, i) => `Customer ${i},c${i}@example.test,${i % 50 === 0 ? "waiting" : "active"},2026-04-03`);
        const csvName = "customers.csv";
        // The third chunk's first write fails once: the import stops there.
        let failOnce = true;
        await page.route("**/import/apply", async (route) => {
          const body = route.request().postData() || "";
          if (failOnce && !/name="validateOnly"/.test(body) && /Customer 40[0-9],/.test(body)) {
            failOnce = false;
            return route.fulfill({ status: 500, contentType: "application/json", body: "{\"error\":\"disk full\"}" });
          }
          return route.continue();
        });
        await page.locator(".tb-import-wrap input[type=file]").setInputFiles({ name: csvName, mimeType: "text/csv", buffer: Buffer.from(`Name,Email,Status,Joined\n${rows.join("\n")}\n`) });
        await panel.locator(".as-user", { hasText: `Import ${csvName}` }).waitFor();
        const imp = panel.locator(".as-import").first();
        await imp.getByText(`${csvName} has “waiting” under Status, and that list does not have it yet.`).waitFor();
        await shootBoth(page, "assistant-card-import-question");
        await imp.getByRole("button", { name: "Add to the list and import" }).click();
        await imp.getByText("“Customer” already has records. If a column here identifies ones you already have, I can correct those instead of adding them again.").waitFor();
        await imp.getByRole("button", { name: "Match on Email" }).click();
        await imp.locator(".as-card-state", { hasText: "not imported" }).waitFor();
        await imp.getByText(/400 of the 450 rows, up to row 401, were imported before this happened\..*Re-import the file from row 402 to finish\./).waitFor();
        await shootBoth(page, "assistant-card-import-failed");
        await imp.getByRole("button", { name: "Resume the import" }).click();
        await imp.locator(".as-card-state", { hasText: /^imported$/ }).waitFor();
        await imp.getByText(`448 records from ${csvName} → “Customer”`).waitFor();
        await imp.getByText("Imported. 2 records that were already here were corrected rather than added again.").waitFor();
        await stayedText(page);
        const lines = await page.evaluate(() => window.__lines);
        assert.ok(lines.includes("Checking 450 records…"), JSON.stringify(lines));
        assert.ok(lines.includes("Importing 450 records…"), JSON.stringify(lines));
        assert.ok(lines.some((l) => /^[0-9,]+ of 450$/.test(l)), JSON.stringify(lines));
        assert.equal(await count(program, app, "customer"), 450);
        const corrected = (await program.api("GET", `/api/apps/${app}/doctype/customer/docs?limit=1000&full=1`)).docs.find((d) => d.fields.email === "c1@example.test");
        assert.equal(corrected.fields.name, "Customer 1");
        const design = await program.api("GET", `/api/apps/${app}/design`);
        const status = design.forms.find((f) => f.payload.documentType === "customer").payload.fields.find((f) => f.name === "status");
        assert.ok(JSON.stringify(status.options).includes("waiting"));
        await shootBoth(page, "assistant-card-import-done");

        // A vCard attached in the panel becomes a collection of its own.
        await panel.locator("input[type=file]").setInputFiles(path.join(fixtures, "contacts30.vcf"));
        await panel.locator(".as-import").last().locator(".as-card-state", { hasText: /^imported$/ }).waitFor();
        await panel.locator(".as-import").last().getByText(/records? from contacts30\.vcf → /).waitFor();

        // A file under a hostile name, whose dates read either way: its name
        // is shown as the text it is, and the date order is asked first.
        const hostileName = "<img src=x onerror=window.__pwned=1>.csv";
        await panel.locator("input[type=file]").setInputFiles({ name: hostileName, mimeType: "text/csv", buffer: Buffer.from("Part,Code,Delivered\nBolt,1,03/04/2026\nNut,2,05/06/2026\n") });
        await panel.locator(".as-user", { hasText: `Import ${hostileName}` }).waitFor();
        const dated = panel.locator(".as-import").last();
        await dated.getByText("Some dates in this file could read either way. Is 03/04 the 3rd of April, or March 4th?").waitFor();
        await dated.getByRole("button", { name: "Day first (3 April)" }).click();
        await dated.locator(".as-card-state", { hasText: /^imported$/ }).waitFor();
        await dated.getByText(`2 records from ${hostileName} → `, { exact: false }).waitFor();
        await stayedText(page);
        const forms = (await program.api("GET", `/api/apps/${app}/design`)).forms.map((f) => f.payload);
        const partType = forms.find((f) => (f.fields || []).some((x) => x.name === "delivered")).documentType;
        const bolt = (await program.api("GET", `/api/apps/${app}/doctype/${partType}/docs?limit=5&full=1`)).docs.find((d) => d.fields.part === "Bolt");
        assert.equal(bolt.fields.delivered, "2026-04-03");

        // The empty state of a collection's view imports into it: a
        // workbook that shares no column with it is asked about first.
        await page.getByRole("button", { name: "Close the assistant" }).click();
        await page.getByRole("navigation", { name: "App navigation" }).getByRole("link", { name: "Suppliers" }).click();
        await page.getByRole("heading", { name: "No suppliers yet" }).waitFor();
        await page.locator(".empty-state input[type=file]").setInputFiles(path.join(fixtures, "librecalc.xlsx"));
        const xlsx = panel.locator(".as-import").last();
        await xlsx.getByText(/^None of the columns in librecalc\.xlsx match “Supplier”\. Adding it there would put its rows among your Supplier records and add \d+ new fields? to “Supplier”\.$/).waitFor();
        await shootBoth(page, "assistant-card-import-fit");
        await xlsx.getByRole("button", { name: "Make it a new collection" }).click();
        await xlsx.locator(".as-card-state", { hasText: /^imported$/ }).waitFor();
        assert.equal(await count(program, app, "supplier"), 0);
        await shootBoth(page, "assistant-card-import-xlsx");

        // Another window sees the finished cards of this conversation.
        const other = await context.newPage();
        await other.goto(`${program.firstUrl}#/app/${app}/view/customers`);
        await other.locator(".view-table").waitFor();
        await other.getByRole("button", { name: "Open the assistant" }).click();
        const seen = panelOf(other).locator(".as-import");
        await seen.nth(3).waitFor();
        await seen.first().getByText(`448 records from ${csvName} → “Customer”`).waitFor();
        assert.equal(await seen.first().getByRole("button").count(), 0);
        assert.equal(await other.evaluate(() => window.__pwned), undefined);
        await other.close();
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.close();
      await program.stop();
    }
  });
});

// The fixtures the imports read are the import readers' own.
assert.ok(fs.existsSync(path.join(fixtures, "librecalc.xlsx")));
