// A shared spreadsheet imported from the new-app screen in Chromium, against
// the program pointed at the spreadsheet service's stand-in (over TLS, with
// the stand-in's certificate authority trusted): a bare link lands on the
// detail tabs of one kind and merges them, each record naming its tab; each
// failure of the service reaches the person as its sentence.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";
import { sheetLink, startSheetsStandIn } from "./sheetsstandin.mjs";

const link = sheetLink;

describe("shared spreadsheet import", () => {
  let sheets;
  let program;
  let browser;
  before(async () => {
    sheets = await startSheetsStandIn();
    program = await startProgram({ env: sheets.env });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    await sheets?.stop();
  });

  async function sheetForm(page, name, url) {
    await page.goto(program.firstUrl);
    await page.getByRole("heading", { name: "Your apps" }).waitFor();
    await page.getByRole("button", { name: "New app" }).click();
    const choice = page.getByRole("dialog", { name: "Create a new app" });
    await choice.getByRole("button", { name: /From a spreadsheet/ }).click();
    await page.getByLabel("App name").fill(name);
    await page.getByLabel("Or a Google Sheet link").fill(url);
    await page.getByRole("button", { name: "Import", exact: true }).click();
  }

  test("a bare link merges the tabs of one kind, each record naming its tab", async () => {
    const { page, problems, context } = await openPage(browser, program);
    await sheetForm(page, "Volunteers", link("multiTabSpreadsheet000001"));
    await page.waitForURL(/#\/app\/[0-9a-f-]{36}\//, { timeout: 30000 });
    const app = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
    // Named after the app: the tabs' own names would name the type after one
    // of them.
    const docs = await program.api("GET", `/api/apps/${app}/doctype/volunteers/docs?full=1`);
    const rows = docs.docs.map((d) => [d.fields.name, d.fields.source, d.fields.website_link]);
    rows.sort((a, b) => a[0].localeCompare(b[0]));
    assert.deepEqual(rows, [
      ["Ann Lee", "North", "https://ann.example.org/"],
      ["Bo Chan", "North", "https://bo.example.org/"],
      ["Cy Diaz", "South", "https://cy.example.org/"],
      ["Di Evans", "South", "https://di.example.org/"],
    ]);
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test("a link to one tab imports that tab, and offers the tabs of its kind before merging them", async () => {
    const { page, problems, context } = await openPage(browser, program);
    const names = async (app, type) => {
      const docs = await program.api("GET", `/api/apps/${app}/doctype/${type}/docs?full=1`);
      return docs.docs.map((d) => d.fields.name).sort();
    };
    // Only the named tab, when the person keeps to it.
    await sheetForm(page, "North only", `${link("multiTabSpreadsheet000001")}#gid=1001`);
    const asked = page.getByText("Your link names the tab “North”. “South” holds the same kind of record and could be merged with it.");
    await asked.waitFor();
    await shootBoth(page, "sheet-import-merge-offer");
    // The tab the link names is proposed first: its button has the focus.
    const only = page.getByRole("button", { name: "Only “North”" });
    assert.equal(await only.evaluate((b) => b === document.activeElement), true);
    await page.keyboard.press("Enter");
    await page.waitForURL(/#\/app\/[0-9a-f-]{36}\//, { timeout: 30000 });
    const northApp = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
    const design = await program.api("GET", `/api/apps/${northApp}/design`);
    const type = design.forms[0].payload.documentType;
    assert.deepEqual(await names(northApp, type), ["Ann Lee", "Bo Chan"]);
    // Both tabs, when the person merges them.
    await sheetForm(page, "Both regions", `${link("multiTabSpreadsheet000001")}#gid=1002`);
    await page.getByRole("button", { name: "Merge the 2 tabs" }).click();
    await page.waitForURL((u) => !u.href.includes(northApp) && /#\/app\/[0-9a-f-]{36}\//.test(u.href), { timeout: 30000 });
    const bothApp = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
    const both = (await program.api("GET", `/api/apps/${bothApp}/design`)).forms[0].payload.documentType;
    assert.deepEqual(await names(bothApp, both), ["Ann Lee", "Bo Chan", "Cy Diaz", "Di Evans"]);
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test("a spreadsheet of more tabs than are read says so when it is imported", async () => {
    const { page, problems, context } = await openPage(browser, program);
    await sheetForm(page, "Many tabs", link("manyTabsSpreadsheet000001"));
    await page.waitForURL(/#\/app\/[0-9a-f-]{36}\//, { timeout: 30000 });
    const said = page.locator(".toast-msg").filter({ hasText: "tabs;" });
    await said.waitFor();
    assert.equal(await said.textContent(),
      "Imported 4 records from your sheet. This spreadsheet has 60 tabs; only the first 50 were read.");
    await page.getByText("Ann Lee").first().waitFor();
    await shootBoth(page, "sheet-import-many-tabs");
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test("each failure of the service is said, and nothing is made", async () => {
    const { page, problems, context } = await openPage(browser, program);
    const cases = [
      ["not a link", "https://docs.sheets.test.outside.example/spreadsheets/d/multiTabSpreadsheet000001",
        "That doesn't look like a Google Sheets link — it should start with docs.sheets.test/spreadsheets/d/…"],
      ["unknown", link("noSuchSpreadsheet0000001"), "Google Sheets has no spreadsheet at that link — check the URL"],
      ["unknown tab", `${link("multiTabSpreadsheet000001")}#gid=424242`,
        "This spreadsheet has no tab with the id in that link (the gid= part). In Google Sheets open the tab you want, copy the link from the address bar, and paste that (gid=424242)"],
      ["unshared", link("unsharedSpreadsheet00001"),
        "This sheet isn't shared. In Google Sheets choose Share, then under General access pick \"Anyone with the link\" (Viewer is enough), and paste the link again"],
      ["busy", link("busySpreadsheet000000001"), "Google Sheets answered 503 for the export — try again in a minute."],
      ["dropped", link("droppedSpreadsheet000001"), /^Reach Google Sheets: http client: .+\.$/],
      ["off the hosts", link("offHostSpreadsheet000001"), "Reach Google Sheets: refusing redirect off Google (outside.example)."],
    ];
    const count = (list) => (list.apps || list).length;
    const before = count(await program.api("GET", "/api/apps"));
    for (const [name, url, sentence] of cases) {
      await keepOnFailure(page, `sheet-import-${name.replace(/ /g, "-")}`, async () => {
        await sheetForm(page, `Failing ${name}`, url);
        await page.getByText("Nothing was imported").waitFor({ timeout: 30000 });
        const said = await page.getByRole("alert").last().textContent();
        if (sentence instanceof RegExp) assert.match(said, sentence, name);
        else assert.equal(said, sentence, name);
        if (name === "unshared") {
          await shootBoth(page, "sheet-import-refused");
        }
        await page.keyboard.press("Escape");
      });
    }
    assert.equal(count(await program.api("GET", "/api/apps")), before, "no app is left behind");
    assert.deepEqual(problems(), []);
    await context.close();
  });
});
