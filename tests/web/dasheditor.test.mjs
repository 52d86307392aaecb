// The dashboard editor in Chromium against the real program: a dashboard
// built from the rail's offers with live numbers, resized, reordered by
// keyboard and by dragging, a card dragged in from the rail, undone and
// redone, retitled, removed and brought back, every step read back from the
// stored design; a save someone else overtook; the Ask line handing its
// sentence to the offline assistant.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram, webDir } from "./harness.mjs";

async function setUp(program) {
  const app = (await program.api("POST", "/api/apps", { name: "Sales", description: "", icon: "database-teal" })).uuid;
  await program.api("POST", `/api/apps/${app}/design/change`, {
    summary: "set up",
    operations: [
      { op: "add_document_type", params: { documentType: { name: "deal", label: "Deal", titleField: "title" } } },
      { op: "add_field", params: { documentType: "deal", field: { name: "title", label: "Title", type: "text" } } },
      { op: "add_field", params: { documentType: "deal", field: { name: "amount", label: "Amount", type: "number" } } },
      { op: "add_field", params: { documentType: "deal", field: { name: "stage", label: "Stage", type: "select", options: [{ value: "open", label: "Open" }, { value: "won", label: "Won" }] } } },
      { op: "add_field", params: { documentType: "deal", field: { name: "closes", label: "Closes", type: "date" } } },
      { op: "add_view", params: { view: { name: "open_deals", documentType: "deal" } } },
      { op: "add_dashboard", params: { dashboard: { name: "overview", widgets: [] } } },
    ],
  });
  for (const [title, amount, stage] of [["Acme", 100, "open"], ["Globex", 250, "won"], ["Initech", 50, "open"]]) {
    await program.api("POST", `/api/apps/${app}/docs`, { type: "deal", title: "", payload: { title, amount, stage, closes: "2026-11-02" } });
  }
  return app;
}

async function storedCards(program, app) {
  const d = await program.api("GET", `/api/apps/${app}/design`);
  const dash = d.dashboards.find((x) => x.payload.name === "overview");
  return dash.payload.widgets || [];
}

// Waits until the editor says everything is saved and the stored cards
// read as `want` (a list of [type, title-or-field, size]).
async function settled(page, program, app, want, label) {
  await page.locator(".dde-status-text", { hasText: /^Saved$/ }).waitFor();
  let got;
  for (let i = 0; i < 40; i += 1) {
    got = (await storedCards(program, app)).map((c) => [c.type, c.title || c.field || c.agg || c.view || "", c.size]);
    if (JSON.stringify(got) === JSON.stringify(want)) return;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(got, want, label);
}

const canvasTitles = (page) => page.locator(".dde-grid .dash-card-title, .dde-grid .dash-heading").allTextContents();

describe("dashboard editor", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a dashboard built from the rail, resized, reordered, undone and redone, and shown as stored", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "dasheditor", async () => {
        const app = await setUp(program);
        await page.goto(`${program.firstUrl}#/app/${app}/design-dashboard/overview`);
        const rail = page.locator(".dde-rail");
        await rail.getByRole("heading", { name: "Add a card" }).waitFor();
        await page.getByText("No cards yet. Choose one from “Add a card”").waitFor();

        // The offers name the app's own collection and fields; searching by
        // the plural label finds every one of them.
        const offers = await rail.locator(".dde-offer-name").allTextContents();
        assert.deepEqual(offers, ["Total deals", "Total amount", "Average amount", "Deals by stage", "Deals over time", "Open Deals", "Recent activity", "New section"]);
        await rail.getByRole("searchbox", { name: "Search cards" }).fill("stage");
        assert.deepEqual(await rail.locator(".dde-offer-name").allTextContents(), ["Deals by stage"]);
        await rail.getByRole("searchbox", { name: "Search cards" }).fill("");

        // Three cards from the offers, by their "+" or anywhere on the offer;
        // each lands after the selected card.
        const offer = async (name, where = "plus") => {
          if (await rail.getByRole("button", { name: "Add a card" }).count()) await rail.getByRole("button", { name: "Add a card" }).click();
          if (where === "plus") await rail.getByRole("button", { name: `Add ${name}`, exact: true }).click();
          else await rail.locator(".dde-offer", { hasText: name }).locator(where).click();
        };
        await offer("Total deals");
        await offer("Total amount", ".dde-offer-source");
        await offer("Deals by stage", ".dde-offer-name");
        assert.deepEqual(await canvasTitles(page), ["Total deals", "Total amount", "Deals by stage"]);
        await settled(page, program, app, [["stat", "count", "small"], ["stat", "amount", "small"], ["bar", "stage", "medium"]], "added");
        // Live numbers: three deals, 400 in all.
        await page.locator(".dde-card", { hasText: "Total deals" }).locator(".dash-stat-value", { hasText: /^3$/ }).waitFor();
        await page.locator(".dde-card", { hasText: "Total amount" }).locator(".dash-stat-value", { hasText: /^400$/ }).waitFor();
        // A ready-made card already on the dashboard is still offered, marked.
        await rail.getByRole("button", { name: "Add a card" }).click();
        await rail.locator(".dde-offer", { hasText: "Total deals" }).getByText("On the dashboard").waitFor();

        // Resize the chart from its bar; a donut would not offer Large.
        const chart = page.locator(".dde-card", { hasText: "Deals by stage" });
        await chart.click();
        await chart.getByRole("button", { name: "Large" }).click();
        await settled(page, program, app, [["stat", "count", "small"], ["stat", "amount", "small"], ["bar", "stage", "large"]], "resized");

        // Reorder by keyboard: Alt and an arrow key on the focused card.
        await page.locator(".dde-card", { hasText: "Total amount" }).focus();
        await page.keyboard.press("Alt+ArrowLeft");
        assert.deepEqual(await canvasTitles(page), ["Total amount", "Total deals", "Deals by stage"]);
        await settled(page, program, app, [["stat", "amount", "small"], ["stat", "count", "small"], ["bar", "stage", "large"]], "moved by keyboard");
        // Enter on the card opens its settings and takes the keyboard there.
        await page.keyboard.press("Enter");
        await rail.getByRole("heading", { name: "Total amount" }).waitFor();
        assert.deepEqual(await page.evaluate(() => [document.activeElement.closest(".dde-rail") !== null,
          ["rail-heading", "rail-title"].includes(document.activeElement.dataset.fkey)]), [true, true], "the focus is in the settings");

        // Reorder by dragging the chart to the front.
        await chart.dragTo(page.locator(".dde-card", { hasText: "Total amount" }), { targetPosition: { x: 4, y: 4 } });
        assert.deepEqual(await canvasTitles(page), ["Deals by stage", "Total amount", "Total deals"]);
        await settled(page, program, app, [["bar", "stage", "large"], ["stat", "amount", "small"], ["stat", "count", "small"]], "moved by drag");

        // Undo twice from the keyboard, redo once from the top bar.
        await page.locator(".dde-hint").click();
        await page.keyboard.press("Control+z");
        assert.deepEqual(await canvasTitles(page), ["Total amount", "Total deals", "Deals by stage"]);
        await page.keyboard.press("Control+z");
        assert.deepEqual(await canvasTitles(page), ["Total deals", "Total amount", "Deals by stage"]);
        await settled(page, program, app, [["stat", "count", "small"], ["stat", "amount", "small"], ["bar", "stage", "large"]], "undone");
        await page.getByRole("button", { name: /^Redo/ }).click();
        await settled(page, program, app, [["stat", "amount", "small"], ["stat", "count", "small"], ["bar", "stage", "large"]], "redone");

        // A title typed is one step; undo takes the whole word back.
        await page.locator(".dde-card", { hasText: "Total deals" }).click();
        await rail.getByRole("tab", { name: "How it looks" }).click();
        await rail.getByRole("textbox", { name: "Title" }).pressSequentially("Deals open");
        await page.locator(".dde-card", { hasText: "Deals open" }).waitFor();
        await settled(page, program, app, [["stat", "amount", "small"], ["stat", "Deals open", "small"], ["bar", "stage", "large"]], "retitled");
        await rail.getByRole("textbox", { name: "Title" }).blur();
        await page.getByRole("button", { name: /^Undo/ }).click();
        await settled(page, program, app, [["stat", "amount", "small"], ["stat", "count", "small"], ["bar", "stage", "large"]], "title undone");

        // Changing what a titled card shows drops its title and says so.
        await page.getByRole("button", { name: /^Redo/ }).click();
        await rail.getByRole("tab", { name: "What it shows" }).click();
        await rail.getByRole("button", { name: "Average" }).click();
        await rail.getByText("Title changed to “Average amount” to match what the card shows.").waitFor();
        await settled(page, program, app, [["stat", "amount", "small"], ["stat", "amount", "small"], ["bar", "stage", "large"]], "calculation");
        assert.equal(await rail.locator(".dde-sentence").textContent(), "Averages amount across deals.");

        // Remove the selected card; the note's Undo brings it back selected.
        await rail.getByRole("button", { name: "Remove from dashboard" }).click();
        await page.locator(".dde-note", { hasText: "Removed “Average amount”." }).waitFor();
        await settled(page, program, app, [["stat", "amount", "small"], ["bar", "stage", "large"]], "removed");
        await page.locator(".dde-note").getByRole("button", { name: "Undo" }).click();
        await page.locator(".dde-card.dde-selected", { hasText: "Average amount" }).waitFor();
        await settled(page, program, app, [["stat", "amount", "small"], ["stat", "amount", "small"], ["bar", "stage", "large"]], "brought back");

        // A heading dragged in from the rail lands where it is dropped.
        await page.keyboard.press("Escape");
        await rail.locator(".dde-offer", { hasText: "New section" }).dragTo(chart, { targetPosition: { x: 4, y: 4 } });
        await settled(page, program, app, [["stat", "amount", "small"], ["stat", "amount", "small"], ["heading", "New section", "large"], ["bar", "stage", "large"]], "dragged in");

        // The Ask line hands its sentence to the assistant's panel, which
        // shows the words typed; the offline assistant answers what it can
        // do. Escape closes the panel again.
        const ask = page.getByRole("textbox", { name: "Or ask for a change" });
        await ask.fill("add a donut of stages");
        await page.getByRole("button", { name: "Ask", exact: true }).click();
        const panel = page.getByRole("complementary", { name: "Assistant" });
        await panel.locator(".as-user", { hasText: /^add a donut of stages$/ }).waitFor();
        await panel.locator(".as-bot").first().waitFor();
        assert.equal(await ask.inputValue(), "");
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "hidden" });

        await page.locator(".dde-card", { hasText: "Deals by stage" }).click();
        await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.remove()));
        await shootBoth(page, "dashboard-editor", async () => {
          await page.evaluate(() => window.scrollTo(0, 0));
          // The Ask box keeps room for a sentence at any width; the buttons
          // beside it move under it when they must.
          const box = await ask.boundingBox();
          assert.ok(box.width >= 200, `the Ask box is ${box.width} px wide`);
        });

        // Done leads to the dashboard page, which draws the same cards when
        // this version has it.
        await page.getByRole("button", { name: "Done" }).click();
        await page.waitForURL(new RegExp(`#/app/${app}/dashboard/overview$`));
        if (fs.existsSync(path.join(webDir, "js/views/dashboard.js"))) {
          await page.locator(".dash-page .dash-card-title").first().waitFor();
          const shown = await page.locator(".dash-page .dash-grid > *").evaluateAll((els) => els.map((el) => [
            (el.matches(".dash-heading") ? el : el.querySelector(".dash-card-title")).textContent.trim(),
            (/dash-size-(\w+)/.exec(el.className) || [])[1]]));
          assert.deepEqual(shown, [["Total amount", "small"], ["Average amount", "small"], ["New section", "large"], ["Deals by stage", "large"]]);
        }
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a drop saved over a change made elsewhere keeps both, unless that change was to the held card", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "dasheditor-drop-merge", async () => {
        const app = await setUp(program);
        // The other saves reach the program while this screen hears nothing
        // of them: the drop is the first this screen learns of them.
        await page.route(/\/api\/apps\/[^/]+\/events$/, (route) => route.abort());
        const cards = [
          { id: "a", type: "stat", documentType: "deal", agg: "count", size: "small" },
          { id: "b", type: "stat", documentType: "deal", agg: "sum", field: "amount", size: "small" },
          { id: "c", type: "bar", documentType: "deal", field: "stage", size: "medium" },
        ];
        const retitle = (id, title) => cards.map((c) => (c.id === id ? { ...c, title } : c));
        const card = (title) => page.locator(".dde-grid .dde-card", { hasText: title });
        const bothKept = "Someone else changed this dashboard while you were dragging. Both changes are kept.";
        const cases = [
          {
            what: "a card moved while another was retitled",
            theirs: retitle("b", "Revenue"),
            drag: () => card("Deals by stage").dragTo(card("Total deals"), { targetPosition: { x: 4, y: 4 } }),
            note: bothKept,
            stored: [["c", ""], ["a", ""], ["b", "Revenue"]],
          },
          {
            what: "a card added by dragging while another was retitled",
            theirs: retitle("b", "Revenue"),
            drag: () => page.locator(".dde-offer", { hasText: "Deals over time" }).dragTo(card("Total deals"), { targetPosition: { x: 4, y: 4 } }),
            note: bothKept,
            stored: [["new", ""], ["a", ""], ["b", "Revenue"], ["c", ""]],
          },
          {
            what: "a card moved after a change made here was replaced elsewhere",
            mine: async () => {
              await card("Deals by stage").click();
              await card("Deals by stage").getByRole("button", { name: "Large" }).click();
              await page.locator(".dde-status-text", { hasText: /^Saved$/ }).waitFor();
            },
            theirs: retitle("c", "Pipeline"),
            drag: () => card("Total amount").dragTo(card("Total deals"), { targetPosition: { x: 4, y: 4 } }),
            note: "Someone else changed this dashboard and replaced your change to “Pipeline”. What you just dragged is kept.",
            stored: [["b", ""], ["a", ""], ["c", "Pipeline"]],
          },
          {
            what: "the held card itself changed elsewhere",
            theirs: retitle("c", "Pipeline"),
            drag: () => card("Deals by stage").dragTo(card("Total deals"), { targetPosition: { x: 4, y: 4 } }),
            asks: true,
          },
        ];
        for (const [i, c] of cases.entries()) {
          const name = `board_${i}`;
          await program.api("POST", `/api/apps/${app}/design/change`, {
            summary: "board", operations: [{ op: "add_dashboard", params: { dashboard: { name, widgets: cards } } }],
          });
          await page.goto(`${program.firstUrl}#/app/${app}/design-dashboard/${name}`);
          await card("Deals by stage").waitFor();
          if (c.mine) await c.mine();
          await program.api("POST", `/api/apps/${app}/design/change`, {
            summary: "elsewhere", operations: [{ op: "update_dashboard", params: { name, dashboard: { name, widgets: c.theirs } } }],
          });
          await c.drag();
          if (c.asks) {
            const dialog = page.getByRole("dialog", { name: "Someone else changed this" });
            await dialog.getByText(`The “Board ${i}” dashboard was saved somewhere else`).waitFor();
            await dialog.getByRole("button", { name: "Show theirs" }).click();
            continue;
          }
          await page.locator(".dde-note", { hasText: c.note }).waitFor();
          await page.locator(".dde-status-text", { hasText: /^Saved$/ }).waitFor();
          if (i === 0) await shootBoth(page, "dasheditor-drop-merged");
          const d = await program.api("GET", `/api/apps/${app}/design`);
          const stored = d.dashboards.find((x) => x.payload.name === name).payload.widgets;
          assert.deepEqual(stored.map((w) => [["a", "b", "c"].includes(w.id) ? w.id : "new", w.title || ""]), c.stored, c.what);
        }
        assert.equal(await page.getByRole("dialog").count(), 0);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a save someone else overtook asks whose version to keep", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "dasheditor-stale", async () => {
        const app = await setUp(program);
        // The other saves reach the program while this screen hears nothing
        // of them, as a change made on another device does until sync brings
        // it: its live updates are cut.
        await page.route(/\/api\/apps\/[^/]+\/events$/, (route) => route.abort());
        await page.goto(`${program.firstUrl}#/app/${app}/design-dashboard/overview`);
        const rail = page.locator(".dde-rail");
        await rail.getByRole("button", { name: "Add Total deals", exact: true }).click();
        await page.locator(".dde-status-text", { hasText: /^Saved$/ }).waitFor();
        // Someone else replaces the cards behind this screen's back.
        await program.api("POST", `/api/apps/${app}/design/change`, {
          summary: "elsewhere",
          operations: [{ op: "update_dashboard", params: { name: "overview", dashboard: { name: "overview", widgets: [{ id: "x1", type: "activity", size: "medium" }] } } }],
        });
        await rail.getByRole("button", { name: "Add a card" }).click();
        await rail.getByRole("button", { name: "Add Deals by stage", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "Someone else changed this" });
        await dialog.getByText("The “Overview” dashboard was saved somewhere else").waitFor();
        // Escape decides nothing: the change stays, not saved.
        await page.keyboard.press("Escape");
        await page.locator(".dde-status-words", { hasText: "Someone else saved this dashboard too. Try again to choose whose version to keep." }).waitFor();
        assert.deepEqual(await canvasTitles(page), ["Total deals", "Deals by stage"]);
        await page.getByRole("button", { name: "Try again" }).click();
        await dialog.getByRole("button", { name: "Show theirs" }).click();
        await page.locator(".dde-note", { hasText: "Showing the version saved somewhere else. Your last change here wasn’t saved." }).waitFor();
        assert.deepEqual(await canvasTitles(page), ["Recent activity"]);
        assert.equal(await page.getByRole("button", { name: /^Undo/ }).isDisabled(), true);
        // Replace theirs keeps this screen's version.
        await rail.getByRole("button", { name: "Add Total deals", exact: true }).click();
        await page.locator(".dde-status-text", { hasText: /^Saved$/ }).waitFor();
        await program.api("POST", `/api/apps/${app}/design/change`, {
          summary: "elsewhere again",
          operations: [{ op: "update_dashboard", params: { name: "overview", dashboard: { name: "overview", widgets: [] } } }],
        });
        await rail.getByRole("button", { name: "Add a card" }).click();
        await rail.getByRole("button", { name: "Add Deals over time", exact: true }).click();
        await dialog.getByRole("button", { name: "Replace theirs" }).click();
        await page.locator(".dde-status-text", { hasText: /^Saved$/ }).waitFor();
        const types = (await storedCards(program, app)).map((c) => c.type);
        assert.deepEqual(types, ["activity", "stat", "line"]);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
