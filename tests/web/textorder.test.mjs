// Texts in the order views sort them, in Chromium against the real program:
// the page's comparison over the table of names in several scripts that the
// server's tests read too, and a header click on a view of those names
// drawing them in the server's own order.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, repoRoot, shootBoth, startProgram } from "./harness.mjs";

// Texts of one list are equal to the order; lists go in order.
const texts = JSON.parse(readFileSync(path.join(repoRoot, "src/design/testdata/text_order.json"), "utf8"))
  .order.flatMap((equal, place) => equal.map((text) => ({ text, place })));
const placeOf = new Map(texts.map((t) => [t.text, t.place]));

describe("the order of texts", () => {
  let browser;
  let program;
  let app;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    app = (await program.api("POST", "/api/apps", { name: "People" })).uuid;
    const op = (name, params) => ({ op: name, params });
    await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
      op("add_document_type", { documentType: { name: "person", label: "Person", titleField: "name" } }),
      op("add_field", { documentType: "person", field: { name: "name", label: "Name", type: "text", required: true } }),
      op("add_view", { view: { name: "people", label: "People", documentType: "person", columns: [{ field: "name" }] } }),
    ] });
    // Written in an order of their own: every seventh text from each start.
    for (let start = 0; start < 7; start++) {
      for (let i = start; i < texts.length; i += 7) {
        await program.api("POST", `/api/apps/${app}/docs`, { type: "person", title: "", payload: { name: texts[i].text } });
      }
    }
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test("Chromium orders the shared table as the server does", async () => {
    const { page, problems } = await openPage(browser, program);
    await page.goto(program.firstUrl);
    const wrong = await page.evaluate(async (all) => {
      const lens = await import("/js/views/filterlens.js");
      const out = [];
      for (const a of all) {
        for (const b of all) {
          const got = lens.compareViewValues(a.text, b.text, { type: "text" });
          if (got !== Math.sign(a.place - b.place)) out.push(`${a.text} against ${b.text}: ${got}`);
        }
      }
      return out;
    }, texts);
    assert.deepEqual(wrong, []);
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a header click draws the names in the server's order", async () => {
    const server = (await program.api("GET", `/api/apps/${app}/views/people?sort=name:asc&limit=200`)).rows.map((r) => r.title);
    assert.equal(server.length, texts.length);
    const places = server.map((t) => placeOf.get(t));
    assert.deepEqual(places, [...places].sort((a, b) => a - b));

    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "text-order", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/people`);
      await page.locator("tr.vt-row").first().waitFor();
      await page.getByRole("button", { name: /^Name/ }).click();
      await page.waitForFunction(() => decodeURIComponent(location.hash).includes("s=name:asc"));
      await page.waitForFunction((want) => {
        const drawn = [...document.querySelectorAll("tr.vt-row td.vt-title")].map((td) => td.textContent);
        return drawn.length > 10 && drawn.join("\n") === want.slice(0, drawn.length).join("\n");
      }, server);
      await shootBoth(page, "text-order");
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});
