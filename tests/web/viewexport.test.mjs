// "Download as CSV" in Chromium against the real program: the file of a view
// whose records hold formula-like text is read back by a strict CSV parser
// with every record present and nothing a spreadsheet would run, and the
// filter in force narrows the file as it narrows the screen.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { parseCsv } from "./csvparse.mjs";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { HOSTILE, makeRecord, projectApp } from "./recordfixture.mjs";

const FORMULAS = ["=HYPERLINK(\"http://127.0.0.1:9/x\",\"click\")", "+SUM(1,2)", "-2+3", "@SUM(A1)", "\t=1+1", "\r=1+1", "+44 (20) 7946-0958"];

describe("the CSV download", () => {
  let browser;
  let program;
  let app;
  before(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    app = await projectApp(program, { optionLabel: "=1+1" });
    await program.api("POST", `/api/apps/${app}/design/change`, { summary: "views", operations: [
      { op: "add_view", params: { view: { name: "nobody", label: "Nobody", documentType: "project", filter: { kind: "condition", field: "name", op: "eq", value: "nobody at all" } } } },
      { op: "add_view", params: { view: { name: "clients", label: "Clients", documentType: "client" } } },
      { op: "add_view", params: { view: { name: "sheet", label: "Sheet: all/\"projects\"", documentType: "project",
        columns: [{ field: "name" }, { field: "summary", label: "=Notes" }, { field: "phone" }, { field: "hours" }, { field: "budget" }, { field: "stage" }, { field: "start" }] } } },
    ] });
    for (const [i, text] of FORMULAS.entries()) {
      await makeRecord(program, app, {
        name: text, summary: `${text}\nsecond line, "quoted"`, phone: text.startsWith("+44") ? text : undefined, hours: i,
        budget: -10.5 * i, stage: i % 2 ? "build" : "plan", start: "2025-03-01",
      });
    }
    await makeRecord(program, app, { name: HOSTILE, stage: "done" });
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test("an empty view says why: its own filter, or nothing yet with what the trash holds", async () => {
    const gone = await makeRecord(program, app, { name: "Gone Ltd" }, "client");
    await program.api("DELETE", `/api/apps/${app}/docs/${gone.uuid}?baseRevision=${gone.revisionId}`);
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-empty", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/nobody`);
      await page.getByText("Nothing matches this view").waitFor();
      await page.getByRole("button", { name: "New project" }).waitFor();
      await page.goto(`${program.firstUrl}#/app/${app}/view/clients`);
      await page.getByText("No clients yet").waitFor();
      await page.getByText("1 client in the trash.").waitFor();
      await shootBoth(page, "view-empty");
      await page.getByRole("button", { name: "Open Trash" }).click();
      await page.waitForFunction(() => location.hash.endsWith("/trash"));
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("the file parses back with every formula defused and follows the filter", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-csv", async () => {
      const download = async () => {
        const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download as CSV" }).click()]);
        const text = fs.readFileSync(await file.path(), "utf8");
        return { name: file.suggestedFilename(), text };
      };
      await page.goto(`${program.firstUrl}#/app/${app}/view/sheet`);
      await page.locator("tr.vt-row").first().waitFor();
      const { name, text } = await download();
      await page.getByText(`Downloaded ${FORMULAS.length + 1} rows`).waitFor();
      assert.match(name, /^Sheet[^\\/:*?"<>|]* - \d{4}-\d{2}-\d{2}\.csv$/);
      assert.ok(text.startsWith("\uFEFF") && text.endsWith("\r\n"));
      const [header, ...rows] = parseCsv(text.slice(1));
      assert.deepEqual(header, ["Name", "'=Notes", "Phone", "Hours", "Budget", "Stage", "Start", "Updated"]);
      assert.equal(rows.length, FORMULAS.length + 1);
      const numberCols = new Set([header.indexOf("Hours"), header.indexOf("Budget")]);
      for (const row of rows) {
        for (const [c, cell] of row.entries()) {
          if (!/^[=+\-@\t\r]/.test(cell)) continue;
          assert.ok(numberCols.has(c) && /^-?\d+(\.\d+)?$/.test(cell), `${header[c]} would run: ${JSON.stringify(cell)}`);
        }
      }
      const byName = new Map(rows.map((r) => [r[0], r]));
      assert.equal(byName.get("'+44 (20) 7946-0958")[2], "'+44 (20) 7946-0958");
      assert.equal(byName.get("'=HYPERLINK(\"http://127.0.0.1:9/x\",\"click\")")[4], "0");
      assert.equal(byName.get("'+SUM(1,2)")[4], "-10.5", "a negative amount stays a number");
      assert.equal(byName.get("'+SUM(1,2)")[5], "'=1+1", "an option label that looks like a formula is guarded");
      assert.equal(byName.get("'-2+3")[1], "'-2+3\nsecond line, \"quoted\"");
      assert.ok(byName.has(HOSTILE));

      // A quick filter narrows the file too.
      await page.getByRole("button", { name: "Filter by Stage" }).click();
      await page.getByRole("menuitem", { name: "Plan" }).click();
      await page.locator(".vt-chip", { hasText: "Stage is any of Plan" }).waitFor();
      const narrowed = parseCsv((await download()).text.slice(1));
      assert.equal(narrowed.length - 1, FORMULAS.filter((_, i) => i % 2 === 0).length);
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });

  test("a link to a record in the trash is named, marked so, in the file and on the record", async () => {
    await program.api("POST", `/api/apps/${app}/design/change`, { summary: "linked", operations: [
      { op: "add_view", params: { view: { name: "linked", label: "Linked", documentType: "project", columns: [{ field: "name" }, { field: "client" }] } } },
    ] });
    const binned = await makeRecord(program, app, { name: "Binned Ltd" }, "client");
    const kept = await makeRecord(program, app, { name: "Kept Ltd" }, "client");
    const linked = await makeRecord(program, app, { name: "Linked to the bin", client: binned.uuid });
    await makeRecord(program, app, { name: "Linked to a client", client: kept.uuid });
    await program.api("DELETE", `/api/apps/${app}/docs/${binned.uuid}?baseRevision=${binned.revisionId}`);
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "view-csv-trash", async () => {
      await page.goto(`${program.firstUrl}#/app/${app}/view/linked`);
      await page.locator("tr.vt-row").first().waitFor();
      const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download as CSV" }).click()]);
      const [header, ...rows] = parseCsv(fs.readFileSync(await file.path(), "utf8").slice(1));
      const client = header.indexOf("Client");
      const byName = new Map(rows.map((r) => [r[0], r]));
      assert.equal(byName.get("Linked to the bin")[client], "Binned Ltd (in the trash)");
      assert.equal(byName.get("Linked to a client")[client], "Kept Ltd");
      await page.goto(`${program.firstUrl}#/app/${app}/doc/${linked.uuid}`);
      await page.locator(".doc-fields").getByText("Binned Ltd (in the trash)").waitFor();
    });
    assert.deepEqual(problems(), []);
    await page.context().close();
  });
});
