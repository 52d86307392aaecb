// The workflow screen and the notifications page in Chromium against the
// real program. With the language-model stand-in, from signing up: a
// sentence built, read back, tried on real records, turned on and run by a
// record made elsewhere, then edited, paused and deleted; a definition the
// app refuses. With no language model set up: the screen says what building
// needs while saved workflows still run, pause and show their runs and the
// design page deletes them; a rehearsal is checked line by line, and one
// that comes back after the sentence changed is dropped; a switch flipped on
// a workflow changed elsewhere asks first and writes nothing when declined;
// stored text stays text; notifications are listed a page at a time, lead to
// their record and count as read once seen.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram, startWithAccountServer } from "./harness.mjs";
import { startModelStandIn } from "./modelstandin.mjs";
import { HOSTILE, unnamedControls } from "./recordfixture.mjs";

const op = (name, params) => ({ op: name, params });
const NOTE_PROMPT = "When a task is added, mark it seen and tell me";

// Resolves once check() holds, checking every 50 ms for at most 10 seconds.
async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// An app of tasks whose records exist before its two workflows: one that
// marks each new task seen and says so (with a link to the task), and an
// older button workflow without a sentence.
async function taskApp(program, titles = ["Buy milk", "Call Bob"]) {
  const app = (await program.api("POST", "/api/apps", { name: "Errands" })).uuid;
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    op("add_document_type", { documentType: { name: "task", label: "Task", titleField: "title" } }),
    op("add_field", { documentType: "task", field: { name: "title", label: "Title", type: "text", required: true } }),
    op("add_field", { documentType: "task", field: { name: "note", label: "Note", type: "text" } }),
  ] });
  const records = [];
  for (const title of titles) records.push((await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "", payload: { title } })).doc);
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "workflows", operations: [
    op("add_workflow", { workflow: {
      name: "Note New Tasks", prompt: NOTE_PROMPT, trigger: { kind: "document_created", documentType: "task" },
      steps: [
        { op: "update_document", params: { set: { note: "seen" } } },
        { op: "notify_user", params: { message: "New task {{doc.title}}", link: `#/app/${app}/doc/{{doc.uuid}}` } },
      ],
    } }),
    op("add_workflow", { workflow: { name: "Ping", trigger: { kind: "manual" }, steps: [{ op: "notify_user", params: { message: "Pinged" } }] } }),
  ] });
  return { app, records };
}

async function workflowNamed(program, app, name) {
  const d = await program.api("GET", `/api/apps/${app}/design`);
  return (d.workflows || []).find((w) => w.payload && w.payload.name === name) || null;
}

const toastText = (page, text) => page.locator("#toasts").getByText(text, { exact: true });
const clearToasts = (page) => page.evaluate(() => document.getElementById("toasts")?.replaceChildren());

describe("workflow screens", () => {
  let browser;
  let program;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test("without a model the screen says what building needs, and saved workflows still run, pause, show runs and delete", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "workflow-no-model", async () => {
      const { app } = await taskApp(program);
      await page.goto(`${program.firstUrl}#/app/${app}/design`);
      // Through the menus: the app menu's Design, then the workflow's Open.
      await page.getByRole("button", { name: "App menu" }).click();
      await page.getByRole("menuitem", { name: "Design" }).click();
      const rows = page.locator(".dp-row");
      await rows.filter({ hasText: "Ping" }).getByRole("link", { name: "Open" }).click();
      await page.getByRole("heading", { name: "What this does" }).waitFor();
      await page.getByText("someone runs it", { exact: true }).waitFor();
      await page.getByText("This workflow was set up before workflows could be described in words.", { exact: false }).waitFor();
      const box = page.getByRole("textbox", { name: "What should happen?" });
      assert.equal(await box.inputValue(), "");
      await page.getByRole("button", { name: "Build it" }).waitFor();
      await page.getByText("Nothing yet — it runs when someone presses its button.").waitFor();

      // Building asks the program, which has no model: the screen says so.
      await box.fill("Every morning, ping me");
      await box.press("Control+Enter");
      const needs = page.locator(".wf-needs");
      await needs.getByText("needs a language model", { exact: false }).waitFor();
      assert.match(await needs.textContent(), /ANTHROPIC_API_KEY or OPENROUTER_API_KEY/);
      assert.equal(await page.getByRole("heading", { name: "What this does" }).count(), 1, "the saved plan stays");
      await shootBoth(page, "workflow-no-model");

      // Run now, from the keyboard: it runs, delivers and logs the run.
      await page.getByRole("button", { name: "Run now" }).focus();
      await page.keyboard.press("Enter");
      await toastText(page, "Ran").waitFor();
      await toastText(page, "Pinged").waitFor();
      await page.getByRole("heading", { name: "Runs · latest 1" }).waitFor();
      assert.equal(await page.locator(".wf-run").innerText().then((t) => t.replace(/\s+/g, " ")), "just now Run → notification queued");

      // The switch writes the saved definition with only `enabled` changed.
      const sw = page.getByRole("switch", { name: "Turned on" });
      assert.equal(await sw.getAttribute("aria-checked"), "true");
      await sw.click();
      await toastText(page, "Off").waitFor();
      assert.equal((await workflowNamed(program, app, "Ping")).payload.enabled, false);
      assert.equal(await sw.getAttribute("aria-checked"), "false");
      assert.equal(await page.getByRole("button", { name: "Run now" }).count(), 0, "a workflow that is off is not run by hand");
      await sw.click();
      await toastText(page, "On").waitFor();
      const back = (await workflowNamed(program, app, "Ping")).payload;
      assert.ok(!("enabled" in back), "turning on removes the key");
      assert.deepEqual(back.steps, [{ op: "notify_user", params: { message: "Pinged" } }]);
      assert.deepEqual(await unnamedControls(page), []);

      // Escape leaves the box, then the screen, for the Design page.
      await box.focus();
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await page.getByRole("heading", { name: "Workflows" }).waitFor();

      // The design page deletes it.
      await clearToasts(page);
      await page.getByRole("button", { name: "More options for Ping" }).click();
      await page.getByRole("menuitem", { name: "Delete workflow" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      await until(async () => (await workflowNamed(program, app, "Ping")) === null, "the workflow to go");
      await until(async () => (await rows.filter({ hasText: "Ping" }).count()) === 0, "its row to go");
      assert.ok(await workflowNamed(program, app, "Note New Tasks"), "the other workflow stays");
      assert.deepEqual(problems(), []);
    });
  });

  test("a rehearsal is checked line by line, and one that comes back after the sentence changed is dropped", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "workflow-rehearsal", async () => {
      const { app, records } = await taskApp(program);
      // The first rehearsal's answer waits until the test lets it go.
      let release;
      const held = new Promise((r) => { release = r; });
      let calls = 0;
      await page.route("**/workflows/dry-run", async (route) => {
        calls += 1;
        if (calls === 1) await held;
        await route.continue();
      });
      await page.goto(`${program.firstUrl}#/app/${app}/design-workflow/Note%20New%20Tasks`);
      const box = page.getByRole("textbox", { name: "What should happen?" });
      await page.getByText("a Task is created", { exact: true }).waitFor();
      assert.equal(await box.inputValue(), NOTE_PROMPT);
      await page.getByRole("button", { name: "Rebuild" }).waitFor();
      await page.getByText("Waiting for the first time a Task is created.").waitFor();
      const tryBtn = page.locator(".wf-try-btn");
      assert.equal(await tryBtn.innerText(), "Try it on a record");
      assert.equal(await page.getByRole("button", { name: "Run now" }).count(), 0, "a record's workflow is not run by hand");

      await tryBtn.click();
      await until(async () => (await tryBtn.innerText()) === "Trying…", "the try to start");
      const stale = page.getByText("You’ve changed the sentence since this was built", { exact: false });
      assert.equal(await stale.isVisible(), false);
      await box.press("End");
      await page.keyboard.type(", please");
      await stale.waitFor();
      const answered = page.waitForResponse("**/workflows/dry-run");
      release();
      await answered;
      await until(async () => (await tryBtn.innerText()) === "Try it on a record", "the dropped try to end");
      assert.equal(await page.locator(".wf-try-box").count(), 0, "an answer for the older sentence is not shown");
      assert.equal(await tryBtn.isDisabled(), true, "no try while the sentence is not the plan's");
      assert.equal(await page.locator(".wf-live, [aria-live=polite][role=status]").first().textContent(), "");

      // The sentence back as it was: the plan is current again.
      await box.fill(NOTE_PROMPT);
      await stale.waitFor({ state: "hidden" });
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Try it on a record");
      await page.keyboard.press("Enter");
      const result = page.locator(".wf-try-box");
      await result.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Try again", "the keyboard stays on the try button");
      const lines = (await result.locator(":scope > *").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
      assert.deepEqual(lines, [
        "On Call Bob",
        "Would notify whoever is in the app: New task Call Bob",
        "Would change Call Bob: Note = seen",
        "Nothing was sent. Nothing was changed.",
        "Try another: Buy milk",
      ]);
      assert.equal(await tryBtn.innerText(), "Try again");
      const live = page.locator("[aria-live=polite][role=status]").first();
      assert.equal(await live.textContent(), "Rehearsal finished. On Call Bob Would notify whoever is in the app: New task Call Bob "
        + "Would change Call Bob: Note = seen Nothing was sent. Nothing was changed. Try another: Buy milk");
      await shootBoth(page, "workflow-rehearsal");

      // Another record, from the keyboard; nothing was written by either.
      await result.getByRole("button", { name: "Buy milk" }).focus();
      await page.keyboard.press("Enter");
      await result.getByText("On Buy milk").waitFor();
      await result.getByText("Would change Buy milk: Note = seen").waitFor();
      assert.equal((await result.locator(":scope > *").last().innerText()).replace(/\s+/g, " ").trim(), "Try another: Call Bob",
        "the records first offered stay on offer");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Try again", "from a chip that went, the keyboard is on the try button");
      for (const r of records) {
        const { doc } = await program.api("GET", `/api/apps/${app}/docs/${r.uuid}`);
        assert.equal(doc.revisionId, r.revisionId, `a rehearsal wrote nothing to ${r.payload.title}`);
      }
      assert.deepEqual(problems(), []);
    });
  });

  test("a switch flipped on a workflow changed elsewhere asks first, and declining writes nothing", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "workflow-conflict", async () => {
      const { app } = await taskApp(program);
      await page.goto(`${program.firstUrl}#/app/${app}/design-workflow/Ping`);
      const sw = page.getByRole("switch", { name: "Turned on" });
      await sw.waitFor();
      const elsewhere = { ...(await workflowNamed(program, app, "Ping")).payload, steps: [{ op: "notify_user", params: { message: "Changed elsewhere" } }] };
      await program.api("POST", `/api/apps/${app}/design/change`, { summary: "elsewhere", operations: [op("update_workflow", { name: "Ping", workflow: elsewhere })] });

      await sw.click();
      const dlg = page.getByRole("dialog", { name: "Someone else changed this" });
      await dlg.waitFor();
      await dlg.getByRole("button", { name: "Cancel" }).click();
      await toastText(page, "Not saved — this workflow changed somewhere else.").waitFor();
      const kept = (await workflowNamed(program, app, "Ping")).payload;
      assert.deepEqual(kept, elsewhere, "nothing was overwritten");
      assert.equal(await sw.getAttribute("aria-checked"), "true");

      // Replacing theirs is the person's own choice.
      await sw.click();
      await dlg.waitFor();
      await dlg.getByRole("button", { name: "Replace theirs" }).click();
      await toastText(page, "Off").waitFor();
      assert.equal((await workflowNamed(program, app, "Ping")).payload.enabled, false);
      assert.deepEqual(problems(), []);
    });
  });

  test("hostile sentences and record titles stay text", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "workflow-hostile", async () => {
      const { app } = await taskApp(program, [HOSTILE]);
      const hostileWorkflow = {
        name: "Shout", prompt: HOSTILE, trigger: { kind: "document_created", documentType: "task" },
        steps: [{ op: "notify_user", params: { message: HOSTILE } }],
      };
      await program.api("POST", `/api/apps/${app}/design/change`, { summary: "hostile", operations: [op("add_workflow", { workflow: hostileWorkflow })] });
      await page.goto(`${program.firstUrl}#/app/${app}/design-workflow/Shout`);
      const box = page.getByRole("textbox", { name: "What should happen?" });
      await page.getByText("a Task is created", { exact: true }).waitFor();
      assert.equal(await box.inputValue(), HOSTILE);
      await page.locator(".wf-try-btn").click();
      await page.locator(".wf-try-box").getByText(`On ${HOSTILE}`, { exact: true }).waitFor();
      await page.locator(".wf-try-box").getByText(`Would notify whoever is in the app: ${HOSTILE}`).waitFor();

      // A record made elsewhere runs it; the run list follows by itself.
      await page.getByText("Waiting for the first time a Task is created.").waitFor();
      await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "", payload: { title: `${HOSTILE} 2` } });
      await page.locator(".wf-run").getByText(`${HOSTILE} 2`, { exact: true }).waitFor();
      assert.equal(await box.inputValue(), HOSTILE, "the screen is not drawn again under the sentence");
      await page.goto(`${program.firstUrl}#/app/${app}/notifications`);
      const row = page.locator(".nt-row").filter({ has: page.getByText(HOSTILE, { exact: true }) }).first();
      await row.waitFor();
      assert.equal(await row.getByRole("button").count(), 0, "a notification without a page link is no button");
      assert.equal(await row.locator(".nt-chev").count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.locator("#root img[src=x]").count(), 0);
      assert.deepEqual(problems(), []);
    });
  });

  test("notifications are listed a page at a time, lead to their record and count as read once seen", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "notifications", async () => {
      const { app } = await taskApp(program, []);
      const quiet = (await program.api("POST", "/api/apps", { name: "Quiet" })).uuid;
      await page.goto(`${program.firstUrl}#/app/${quiet}/notifications`);
      await page.getByRole("heading", { name: "No notifications yet" }).waitFor();
      await shootBoth(page, "notifications-empty");

      // The first visit to the app starts its count; then 51 tasks arrive.
      await page.goto(`${program.firstUrl}#/app/${app}/design`);
      await page.getByRole("heading", { name: "Workflows" }).waitFor();
      let last;
      for (let i = 1; i <= 51; i++) {
        last = (await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "", payload: { title: `Task ${i}` } })).doc;
      }
      await page.getByRole("link", { name: "Open" }).first().click();
      await page.getByRole("textbox", { name: "What should happen?" }).waitFor();
      const bell = page.getByRole("link", { name: "Notifications" });
      await until(async () => (await bell.locator(".bell-badge").textContent()) === "50", "the bell to count the unread");
      await clearToasts(page);

      await bell.click();
      const rows = page.locator(".nt-row");
      await page.getByText("50 notifications", { exact: true }).waitFor();
      assert.equal(await rows.count(), 50);
      assert.equal(await rows.first().innerText().then((t) => t.replace(/\s+/g, " ").trim()), "New task Task 51 just now");
      await shootBoth(page, "notifications");
      await page.getByRole("button", { name: "Show older" }).click();
      await page.getByText("51 notifications", { exact: true }).waitFor();
      assert.equal(await rows.count(), 51);
      assert.equal(await rows.last().innerText().then((t) => t.replace(/\s+/g, " ").trim()), "New task Task 1 just now");
      assert.equal(await page.getByRole("button", { name: "Show older" }).count(), 0);

      // A row leads to its record; the count is read.
      const first = rows.first().getByRole("button", { name: "New task Task 51" });
      await first.focus();
      await page.keyboard.press("Enter");
      await until(() => page.evaluate((id) => location.hash === `#/app/${id.app}/doc/${id.doc}`, { app, doc: last.uuid }), "the record's page");
      // Going back before the router has taken up the record's address would
      // leave the list as it was, with its older page shown.
      await page.locator(".nt-list").waitFor({ state: "detached" });
      await page.goBack();
      await page.getByText("50 notifications", { exact: true }).waitFor();
      await page.goto(`${program.firstUrl}#/app/${app}/design`);
      await page.getByRole("heading", { name: "Workflows" }).waitFor();
      assert.equal(await page.locator(".bell-badge").isHidden(), true, "seen notifications are not counted again");
      assert.deepEqual(problems(), []);
    });
  });
});

const PASSWORD = "correct horse battery";
const SENTENCE = "When a task is added, mark it seen and tell me";
const EDITED = "When a task is added, mark it checked and tell me";
const LOOK_UP = "Look up every open task";
const VAGUE = "Tell someone about new tasks";
const BOTH = "Tell me about each new task and mark it seen";
const NUDGE = "A button that nudges me";
const NUDGE_TWICE = "A button that nudges me twice";

// A workflow as the model writes it: the app adds the sentence, zone and
// where it runs.
const noteTasks = (note) => ({
  name: "Note New Tasks", tz: "UTC", trigger: { kind: "document_created", documentType: "task" },
  steps: [
    { op: "update_document", params: { set: { note } } },
    { op: "notify_user", params: { message: "New task {{doc.title}}" } },
  ],
});
const reply = (o) => ({ text: JSON.stringify({ unsupported: [], questions: [], reasoning: "", ...o }) });

// The app menu of the app frame, opened on the entry given.
async function fromAppMenu(page, entry) {
  await page.getByRole("navigation", { name: "App navigation" }).getByRole("button", { name: "App menu" }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: entry }).click();
}

const readBack = async (page) => (await page.locator(".wf-plans .wf-line").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());

describe("workflow screen with the language-model stand-in", () => {
  let browser;
  let model;
  before(async () => {
    browser = await launchBrowser();
    model = await startModelStandIn();
  });
  after(async () => {
    await browser?.close();
    await model?.stop();
  });

  test("from signing up: a sentence built, read back, tried, turned on, run, edited, paused and deleted; a refused one", async () => {
    const program = await startWithAccountServer({ env: model.env });
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "workflow-built", async () => {
        await model.script(SENTENCE, reply({ message: "Each new task will be marked seen, and you will hear about it.", workflows: [noteTasks("seen")] }));
        await model.script(EDITED, reply({ message: "Each new task will be marked checked.", workflows: [noteTasks("checked")] }));
        const lookOnly = { name: "Open Tasks", tz: "UTC", trigger: { kind: "manual" }, steps: [{ op: "query_documents", params: { type: "task", as: "open" } }] };
        await model.script(LOOK_UP, reply({ message: "Here are your open tasks.", workflows: [lookOnly] }));
        await model.script("The app refused that definition:*", reply({ message: "Here they are.", workflows: [lookOnly] }));

        await page.goto(program.firstUrl);
        await page.getByRole("button", { name: "Create an account" }).click();
        await page.getByLabel("Name").fill("Ann Example");
        await page.getByLabel("Email").fill("ann@example.test");
        await page.getByLabel("Password").fill(PASSWORD);
        await page.getByRole("button", { name: "Create account" }).click();
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        await page.getByRole("button", { name: "New app" }).click();
        await page.getByRole("dialog", { name: "Create a new app" }).getByRole("button", { name: /^Start blank/ }).click();
        const blank = page.getByRole("dialog", { name: "Start blank" });
        await blank.getByRole("textbox", { name: "Name" }).fill("Errands");
        await blank.getByRole("button", { name: "Create app" }).click();
        await page.waitForURL(/#\/app\/[0-9a-f-]{36}\/design$/);
        const app = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
        // The app's collection and two records, made through the program.
        await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
          op("add_document_type", { documentType: { name: "task", label: "Task", titleField: "title" } }),
          op("add_field", { documentType: "task", field: { name: "title", label: "Title", type: "text", required: true } }),
          op("add_field", { documentType: "task", field: { name: "note", label: "Note", type: "text" } }),
          op("add_view", { view: { name: "Tasks", documentType: "task" } }),
        ] });
        for (const title of ["Buy milk", "Call Bob"]) await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "", payload: { title } });

        // Through the menus to a new workflow.
        await page.goto(`${program.firstUrl}#/app/${app}/view/Tasks`);
        await page.getByText("Call Bob").first().waitFor();
        await fromAppMenu(page, "Design");
        await page.getByRole("region", { name: "Workflows" }).getByRole("button", { name: "New workflow" }).click();
        const box = page.getByRole("textbox", { name: "What should happen?" });
        await box.waitFor();
        await page.getByText("Or start from one of these").waitFor();
        await shootBoth(page, "workflow-new");
        await box.fill(SENTENCE);
        await box.press("Control+Enter");
        await page.getByRole("heading", { name: "Here’s what will happen" }).waitFor();
        await page.getByText("Each new task will be marked seen, and you will hear about it.").waitFor();
        assert.deepEqual(await readBack(page), [
          "When a Task is created",
          "Then on this record, set Note to seen",
          "Then show a notification to whoever is in the app New task ‹the record's title›",
          "Runs on this device No AI is used on each run.",
        ]);
        await page.getByRole("button", { name: "Rebuild" }).waitFor();

        // Tried on the newest record, nothing written.
        await page.getByRole("button", { name: "Try it on a record" }).click();
        const result = page.locator(".wf-try-box");
        await result.waitFor();
        assert.deepEqual((await result.locator(":scope > *").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()), [
          "On Call Bob",
          "Would notify whoever is in the app: New task Call Bob",
          "Would change Call Bob: Note = seen",
          "Nothing was sent. Nothing was changed.",
          "Try another: Buy milk",
        ]);
        await shootBoth(page, "workflow-built");

        // Turned on, it opens as a saved workflow; a task made elsewhere runs it.
        await page.getByRole("button", { name: "Turn on", exact: true }).click();
        await page.locator("#toasts").getByText("Turned on", { exact: true }).waitFor();
        await page.waitForURL(new RegExp(`#/app/${app}/design-workflow/Note%20New%20Tasks$`));
        await page.getByRole("heading", { name: "What this does" }).waitFor();
        const saved = await workflowNamed(program, app, "Note New Tasks");
        assert.equal(saved.payload.prompt, SENTENCE);
        assert.equal(saved.payload.scope, "local");
        assert.ok(!("enabled" in saved.payload));
        await page.getByText("Waiting for the first time a Task is created.").waitFor();
        await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "", payload: { title: "Water plants" } });
        await page.locator(".wf-run").getByText("Water plants", { exact: true }).waitFor();
        assert.equal((await page.locator(".wf-run-text").innerText()).replace(/\s+/g, " "), "Water plants → updated a record · notification queued");
        await page.getByRole("heading", { name: "Runs · latest 1" }).waitFor();
        await page.locator("#toasts").getByText("New task Water plants").waitFor();
        await shootBoth(page, "workflow-saved");

        // Edited: a new sentence, the same workflow saved over its own revision.
        await box.fill(EDITED);
        await page.getByText("You’ve changed the sentence since this was built", { exact: false }).waitFor();
        await page.getByRole("button", { name: "Rebuild" }).click();
        await page.getByText("The version that’s running keeps running until you save.").waitFor();
        assert.ok((await readBack(page)).includes("Then on this record, set Note to checked"));
        await page.getByRole("button", { name: "Save the change" }).click();
        await page.locator("#toasts").getByText("Saved", { exact: true }).waitFor();
        await page.getByRole("heading", { name: "Workflows" }).waitFor();
        const edited = await workflowNamed(program, app, "Note New Tasks");
        assert.equal(edited.payload.prompt, EDITED);
        assert.deepEqual(edited.payload.steps[0].params, { set: { note: "checked" } });
        assert.notEqual(edited.revisionId, saved.revisionId);

        // Paused from its screen, deleted from the design page.
        await page.locator(".dp-row").filter({ hasText: "Note New Tasks" }).getByRole("link", { name: "Open" }).click();
        await page.getByRole("switch", { name: "Turned on" }).click();
        await page.locator("#toasts").getByText("Off", { exact: true }).waitFor();
        assert.equal((await workflowNamed(program, app, "Note New Tasks")).payload.enabled, false);
        await fromAppMenu(page, "Design");
        await page.getByRole("button", { name: "More options for Note New Tasks" }).click();
        await page.getByRole("menuitem", { name: "Delete workflow" }).click();
        await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
        await until(async () => (await workflowNamed(program, app, "Note New Tasks")) === null, "the workflow to go");

        // A definition the app refuses twice: the sentence says why, nothing is built.
        await page.getByRole("region", { name: "Workflows" }).getByRole("button", { name: "New workflow" }).click();
        await box.fill(LOOK_UP);
        await page.getByRole("button", { name: "Build it" }).click();
        const message = page.locator(".wf-message.wf-dead-end");
        await message.waitFor();
        assert.equal(await message.innerText(), "I couldn't build that: the workflow only looks records up and never uses what it finds, "
          + "so nothing would happen when it runs: add a step that notifies, writes or sends. Try saying it another way, or check the app has what it needs.");
        assert.equal(await page.locator(".wf-plans").count(), 0);
        assert.equal(await page.getByRole("button", { name: "Turn on" }).count(), 0);
        await shootBoth(page, "workflow-refused");

        // The notification the run sent, listed and then counted as read.
        await page.getByRole("link", { name: "Notifications" }).click();
        await page.getByText("New task Water plants", { exact: true }).waitFor();
        await fromAppMenu(page, "Design");
        await page.getByRole("heading", { name: "Workflows" }).waitFor();
        assert.equal(await page.locator(".bell-badge").isHidden(), true);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a question answered by its option, two workflows read back with their notes and reasons, tried and turned on together; one saved turned off, then a rebuild undone", async () => {
    await model.reset();
    const program = await startProgram({ env: model.env });
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "workflow-two", async () => {
        const tell = { name: "Tell Me About Tasks", tz: "UTC", trigger: { kind: "document_created", documentType: "task" },
          steps: [{ op: "notify_user", params: { message: "New task {{doc.title}}" } }] };
        const mark = { name: "Mark New Tasks", tz: "UTC", trigger: { kind: "document_created", documentType: "task" },
          steps: [{ op: "update_document", params: { set: { note: "seen" } } }] };
        const nudge = (message) => ({ name: "Nudge", tz: "UTC", trigger: { kind: "manual" }, steps: [{ op: "notify_user", params: { message } }] });
        await model.script(VAGUE, reply({ message: `Who should hear? ${HOSTILE}`, questions: [{ text: "Who should hear about new tasks?", options: [
          { label: "Only me, and mark them", prompt: BOTH }, { label: HOSTILE, prompt: HOSTILE },
        ] }] }));
        await model.script(BOTH, reply({
          message: "Two workflows: one tells you, one marks the task.", workflows: [tell, mark],
          unsupported: ["Text messages can't be sent"], reasoning: "One workflow for each thing that happens.",
        }));
        await model.script(NUDGE, reply({ message: "A button that nudges you.", workflows: [nudge("Nudge")] }));
        await model.script(NUDGE_TWICE, reply({ message: "A button that nudges you twice.", workflows: [nudge("Nudge twice")] }));

        const app = (await program.api("POST", "/api/apps", { name: "Errands" })).uuid;
        await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
          op("add_document_type", { documentType: { name: "task", label: "Task", titleField: "title" } }),
          op("add_field", { documentType: "task", field: { name: "title", label: "Title", type: "text", required: true } }),
          op("add_field", { documentType: "task", field: { name: "note", label: "Note", type: "text" } }),
        ] });
        for (const title of ["Buy milk", "Call Bob"]) await program.api("POST", `/api/apps/${app}/docs`, { type: "task", title: "", payload: { title } });

        // A sentence the model asks about: its question, and an option that
        // rebuilds with the option's own sentence.
        await page.goto(`${program.firstUrl}#/app/${app}/design-workflow-new`);
        const box = page.getByRole("textbox", { name: "What should happen?" });
        await box.fill(VAGUE);
        await page.getByRole("button", { name: "Build it" }).click();
        await page.locator(".wf-question").getByText("Who should hear about new tasks?").waitFor();
        // What the model wrote is text.
        assert.equal(await page.locator(".wf-message").innerText(), `Who should hear? ${HOSTILE}`);
        await page.locator(".wf-question").getByRole("button", { name: HOSTILE, exact: true }).waitFor();
        assert.equal(await page.locator("#root img[src=x]").count(), 0);
        assert.equal(await page.locator(".wf-dead-end").count(), 0, "a question is no dead end");
        assert.equal(await page.locator(".wf-plans").count(), 0);
        await page.getByRole("button", { name: "Only me, and mark them" }).click();
        await page.getByText("Two workflows: one tells you, one marks the task.").waitFor();
        assert.equal(await box.inputValue(), BOTH);

        // One read-back with both names, the note it cannot do and the reasons.
        assert.deepEqual(await page.locator(".wf-plans .wf-plan-name").allInnerTexts(), ["Tell Me About Tasks", "Mark New Tasks"]);
        const notes = page.locator(".wf-plans .wf-notes .wf-line");
        assert.deepEqual((await notes.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()), ["Can’t Text messages can't be sent"]);
        const why = page.getByRole("button", { name: "Why?" });
        await why.click();
        await page.getByText("One workflow for each thing that happens.").waitFor();
        await page.getByRole("button", { name: "Hide why" }).click();
        await page.getByText("One workflow for each thing that happens.").waitFor({ state: "hidden" });

        // Both are tried, each on a record of its own choosing.
        await page.getByRole("button", { name: "Try it on a record" }).click();
        const boxes = page.locator(".wf-try-box");
        await until(async () => (await boxes.count()) === 2, "both rehearsals");
        const boxText = async (i) => (await boxes.nth(i).innerText()).replace(/\s+/g, " ").trim();
        assert.match(await boxText(0), /^Tell Me About Tasks On Call Bob Would notify whoever is in the app: New task Call Bob Nothing was sent\./);
        assert.match(await boxText(1), /^Mark New Tasks On Call Bob Would change Call Bob: Note = seen Nothing was sent\./);
        // Another record for the second plan leaves the first as it was.
        await boxes.nth(1).getByRole("button", { name: "Buy milk" }).click();
        await boxes.nth(1).getByText("On Buy milk").waitFor();
        assert.match(await boxText(0), /On Call Bob/);
        assert.match(await boxText(1), /Try another: Call Bob$/);
        await shootBoth(page, "workflow-two");

        await page.getByRole("button", { name: "Turn on all 2" }).click();
        await toastText(page, "Turned on").waitFor();
        await page.getByRole("heading", { name: "Workflows" }).waitFor();
        for (const name of ["Tell Me About Tasks", "Mark New Tasks"]) {
          const w = await workflowNamed(program, app, name);
          assert.equal(w.payload.prompt, BOTH, name);
          assert.ok(!("enabled" in w.payload), name);
        }

        // A new workflow saved with its switch off opens in its own editor, off.
        await page.goto(`${program.firstUrl}#/app/${app}/design-workflow-new`);
        await box.fill(NUDGE);
        await box.press("Control+Enter");
        await page.getByRole("button", { name: "Turn on", exact: true }).waitFor();
        await page.getByRole("switch", { name: "Turned on" }).click();
        // Until the saved workflow's own screen is drawn, the screen that
        // saved takes no typing: whatever was typed there would go with it.
        let letGo;
        const drawNext = new Promise((r) => { letGo = r; });
        const appDetail = new RegExp(`/api/apps/${app}$`);
        await page.route(appDetail, async (route) => {
          await drawNext;
          await route.continue();
        }, { times: 1 });
        await page.getByRole("button", { name: "Save, turned off" }).click();
        await toastText(page, "Saved, turned off").waitFor();
        assert.equal(await box.isEditable(), false);
        assert.equal(await page.getByRole("button", { name: "Rebuild" }).isDisabled(), true);
        letGo();
        await page.waitForURL(/design-workflow\/Nudge$/);
        await page.getByRole("heading", { name: "Nudge", exact: true }).waitFor();
        assert.equal(await box.isEditable(), true);
        const off = await workflowNamed(program, app, "Nudge");
        assert.equal(off.payload.enabled, false);
        const sw = page.getByRole("switch", { name: "Turned on" });
        await sw.waitFor();
        assert.equal(await sw.getAttribute("aria-checked"), "false");
        assert.equal(await page.getByRole("button", { name: "Run now" }).count(), 0);

        // A rebuild undone: the saved sentence and read-back come back, nothing written.
        await page.getByText("show a notification to whoever is in the app", { exact: false }).waitFor();
        await box.fill(NUDGE_TWICE);
        await page.getByRole("button", { name: "Rebuild" }).click();
        await page.getByText("The version that’s running keeps running until you save.").waitFor();
        assert.ok((await readBack(page)).some((l) => l.includes("Nudge twice")));
        await page.getByRole("button", { name: "Undo" }).click();
        await page.getByRole("heading", { name: "What this does" }).waitFor();
        assert.equal(await box.inputValue(), NUDGE);
        assert.ok(!(await readBack(page)).some((l) => l.includes("Nudge twice")));
        assert.equal(await page.getByRole("button", { name: "Save the change" }).count(), 0);
        assert.deepEqual(await workflowNamed(program, app, "Nudge"), off);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
