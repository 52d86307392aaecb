// Live updates between two tabs of the page on one program: what one tab
// changes, the other redraws, design and records alike, never under the
// person's typing; the tab that made the change is not redrawn for it. The
// rules without a page (readings of the stream, the back-off) are checked in
// Node.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram, webDir } from "./harness.mjs";

const live = await import(pathToFileURL(path.join(webDir, "js/livesync.js")).href).catch(() => null);

test("a reading of the stream is news only past what was drawn", { skip: !live }, () => {
  const none = { c: null, l: null };
  const cases = [
    ["the first reading is the baseline", none, null, { c: 3, l: 7 }, { c: 3, l: 7 }, null, false],
    ["the same reading again is nothing", { c: 3, l: 7 }, null, { c: 3, l: 7 }, { c: 3, l: 7 }, null, false],
    ["another tab's write", { c: 3, l: 7 }, null, { c: 3, l: 9 }, { c: 3, l: 7 }, { c: null, l: 9 }, true],
    ["a sync round", { c: 3, l: 7 }, null, { c: 5, l: 7 }, { c: 3, l: 7 }, { c: 5, l: null }, true],
    ["a move already owed is nothing new", { c: 3, l: 7 }, { c: null, l: 9 }, { c: 3, l: 9 }, { c: 3, l: 7 }, { c: null, l: 9 }, false],
    ["a later move raises what is owed", { c: 3, l: 7 }, { c: null, l: 9 }, { c: 4, l: 10 }, { c: 3, l: 7 }, { c: 4, l: 10 }, true],
    ["an older program's frame without a local sequence", { c: 3, l: null }, null, { c: 3, l: null }, { c: 3, l: null }, null, false],
  ];
  for (const [name, drawn, pending, reading, wantDrawn, wantPending, news] of cases) {
    const got = live.noteReading(drawn, pending, reading);
    assert.deepEqual(got, { drawn: wantDrawn, pending: wantPending, news }, name);
  }
  // The wait before reconnecting: half the ceiling plus a random share.
  const waits = [[0, 0, 500], [0, 1, 1000], [1, 0, 1000], [4, 1, 16000], [5, 0, 15000], [9, 1, 30000]];
  for (const [attempts, random, want] of waits) assert.equal(live.backoffMs(attempts, () => random), want, `${attempts}`);
});

// The design page of an app in a tab of its own.
async function designTab(browser, program, app) {
  const tab = await openPage(browser, program);
  await tab.page.goto(`${program.firstUrl}#/app/${app}/design`);
  await tab.page.getByRole("heading", { name: "Collections", exact: true }).waitFor();
  return tab;
}

// Marks the screen drawn now; gone once the screen is drawn again.
const mark = (page) => page.evaluate(() => { document.querySelector("#content").dataset.drawn = "before"; });
const marked = (page) => page.evaluate(() => document.querySelector("#content[data-drawn='before']") !== null);
const owes = (page) => page.evaluate(async () => (await import("/js/livesync.js")).owesRedraw());

describe("live updates between tabs", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a design change and a new record show in the other tab, not under its typing", async () => {
    const program = await startProgram();
    const { uuid: app } = await program.api("POST", "/api/apps", { name: "Yard" });
    await program.api("POST", `/api/apps/${app}/design/change`, {
      summary: "set up",
      operations: [
        { op: "add_document_type", params: { documentType: { name: "tool", label: "Tool", titleField: "title" } } },
        { op: "add_field", params: { documentType: "tool", field: { name: "title", label: "Title", type: "text", required: true } } },
        { op: "add_view", params: { view: { name: "All Tools", documentType: "tool", displayMode: "table" } } },
      ],
    });
    const a = await designTab(browser, program, app);
    const b = await designTab(browser, program, app);
    try {
      await keepOnFailure(b.page, "live-design", async () => {
        // A collection made in the first tab appears in the second.
        await a.page.getByRole("button", { name: "New collection" }).click();
        const dialog = a.page.getByRole("dialog", { name: "New collection" });
        await dialog.getByRole("textbox", { name: "Name (singular)" }).fill("Shed");
        await dialog.getByRole("button", { name: "Create collection" }).click();
        await a.page.waitForURL(/\/design\/shed$/);
        await b.page.getByRole("region", { name: "Collections" }).getByText("Shed", { exact: true }).waitFor();
        await b.page.getByRole("region", { name: "Views" }).getByText("All Sheds", { exact: true }).waitFor();
        await shootBoth(b.page, "live-design-other-tab");

        // The writing tab is never told of its own change: the other tab
        // redraws for it, the writer owes nothing and keeps its screen.
        await mark(a.page);
        await mark(b.page);
        await a.page.evaluate(async (uuid) => {
          const api = await import("/js/api.js");
          await api.applyDesignChange(uuid, "add a field", [
            { op: "add_field", params: { documentType: "shed", field: { name: "size", label: "Size", type: "text" } } },
          ]);
        }, app);
        await b.page.getByRole("region", { name: "Collections" }).getByText("2 fields · titled by Title").waitFor();
        assert.equal(await marked(b.page), false);
        assert.equal(await owes(a.page), false);
        assert.equal(await marked(a.page), true, "the writing tab is not redrawn");

        // A record saved in the first tab shows in the other tab's list;
        // while the other tab's search box has the focus it waits, and it
        // redraws once the focus leaves.
        await b.page.evaluate((uuid) => { location.hash = `#/app/${uuid}/view/All Tools`; }, app);
        const search = b.page.getByRole("searchbox", { name: "Search records" });
        await b.page.getByText("No tools yet", { exact: true }).waitFor();
        await mark(b.page);
        await search.focus();
        await a.page.evaluate((uuid) => { location.hash = `#/app/${uuid}/new/tool`; }, app);
        await a.page.getByRole("textbox", { name: "Title" }).fill("Wheelbarrow");
        await a.page.getByRole("button", { name: "Save" }).click();
        await a.page.waitForURL(/\/doc\/[0-9a-f-]{36}$/);
        await b.page.waitForFunction(async () => (await import("/js/livesync.js")).owesRedraw());
        assert.equal(await marked(b.page), true, "no redraw while typing");
        await search.blur();
        await b.page.locator("#content").getByText("Wheelbarrow", { exact: true }).waitFor();
        assert.equal(await marked(b.page), false);
        assert.deepEqual(a.problems(), []);
        assert.deepEqual(b.problems(), []);
      });
    } finally {
      await a.context.close();
      await b.context.close();
      await program.stop();
    }
  });
});
