// Orders, then the customers they name, then more orders, imported through
// the page by someone who has just signed up: the person's own Customer
// column keeps what they wrote on every order, and a reference field of its
// own links every order to its customer, the old ones (linked back when the
// customers arrived) and the new ones alike. The list's Import and Print
// buttons keep apart when their words are hidden.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, repoRoot, shootBoth, startWithAccountServer } from "./harness.mjs";

const fixtures = path.join(repoRoot, "src", "csvload", "testdata");
const CUSTOMERS = ["José Álvarez S.L.", "Bäckerei Vogel", "Lund & Co", "Ngozi Okafor Ltd"];

// Orders from..to, each customer's name as the person wrote it, with a note
// (so every value differs and the column stays text).
function orders(from, to) {
  const rows = ["Order No,Customer No,Customer,Order Date,Amount,Status"];
  for (let i = from; i <= to; i++) {
    const c = i % 4;
    rows.push(`${1000 + i},C-0${c},"${CUSTOMERS[c]} (order ${i}, call first)",2024-03-${String((i % 28) + 1).padStart(2, "0")},${100 + i}.50,${i % 2 ? "Open" : "Paid"}`);
  }
  return Buffer.from(`${rows.join("\n")}\n`);
}

describe("imports that link to what is there", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("orders, customers, more orders: the person's Customer column stays, the reference links every order", async () => {
    const program = await startWithAccountServer();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "import-links", async () => {
        await page.goto(program.firstUrl);
        await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
        await page.getByRole("button", { name: "Create an account" }).click();
        await page.getByLabel("Name").fill("Ann Example");
        await page.getByLabel("Email").fill("ann@example.test");
        await page.getByLabel("Password").fill("correct horse battery");
        await page.getByRole("button", { name: "Create account" }).click();
        await page.getByRole("heading", { name: "Your apps" }).waitFor();

        // The orders make a new app.
        await page.getByRole("button", { name: "New app" }).click();
        await page.getByRole("dialog", { name: "Create a new app" }).getByRole("button", { name: /From a spreadsheet/ }).click();
        const sheet = page.getByRole("dialog", { name: "From a spreadsheet" });
        await sheet.locator("input[type=file]").setInputFiles({ name: "orders.csv", mimeType: "text/csv", buffer: orders(1, 12) });
        await page.getByLabel("App name").fill("Shop");
        await sheet.getByRole("button", { name: "Import", exact: true }).click();
        await page.waitForURL(/#\/app\/[0-9a-f-]{36}\//, { timeout: 30000 });
        const app = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
        const fieldOf = async (type, name) => {
          const design = await program.api("GET", `/api/apps/${app}/design`);
          const form = design.forms.find((f) => f.payload.documentType === type);
          return ((form && form.payload.fields) || []).find((f) => f.name === name);
        };
        assert.equal((await fieldOf("order", "customer")).type, "text");

        // The customers, a workbook saved by LibreOffice, attached in the
        // assistant: a collection of their own, and the orders there already
        // are linked back to them.
        await page.getByRole("button", { name: "Open the assistant" }).click();
        const panel = page.getByRole("complementary", { name: "Assistant" });
        await panel.locator("input[type=file]").setInputFiles(path.join(fixtures, "customers.xlsx"));
        const made = panel.locator(".as-import").last();
        await made.locator(".as-card-state", { hasText: /^imported$/ }).waitFor({ timeout: 30000 });
        await made.getByText("Linked 12 existing Orders to their Customers, using the Customer No column.").waitFor();
        await page.getByRole("button", { name: "Close the assistant" }).click();

        // More orders through the orders list's own Import button.
        await page.evaluate((hash) => { location.hash = hash; }, `#/app/${app}/view/${encodeURIComponent("All Orders")}`);
        await page.locator(".view-table").waitFor();
        const importButton = page.locator(".tb-import");
        const printButton = page.locator(".tb-print");
        await shootBoth(page, "import-links-toolbar");
        // Import has its own icon: with the words hidden (a phone, or the
        // panel open) the two buttons still differ.
        const glyph = (b) => b.locator("svg").evaluate((s) => s.innerHTML);
        assert.notEqual(await glyph(importButton), await glyph(printButton));
        await page.locator(".tb-import-wrap input[type=file]").setInputFiles({ name: "more orders.csv", mimeType: "text/csv", buffer: orders(13, 20) });
        const more = panel.locator(".as-import").last();
        await more.getByRole("button", { name: "Add them all as new" }).click();
        await more.locator(".as-card-state", { hasText: /^imported$/ }).waitFor({ timeout: 30000 });
        await more.getByText("Linked each Order to its Customer, using the Customer No column, in the Customer Ref field it already had.").waitFor();
        await shootBoth(page, "import-links-done");

        // Every order: the Customer column as written, the reference to its
        // customer beside it.
        const ref = await fieldOf("order", "customer_ref");
        assert.deepEqual([ref.type, ref.reference.targetType], ["reference", "customer"]);
        assert.equal((await fieldOf("order", "customer")).type, "text");
        const customers = await program.api("GET", `/api/apps/${app}/doctype/customer/docs?full=1`);
        const idOf = Object.fromEntries(customers.docs.map((d) => [d.fields.customer_no, d.uuid]));
        const got = await program.api("GET", `/api/apps/${app}/doctype/order/docs?limit=100&full=1`);
        assert.equal(got.docs.length, 20);
        for (const d of got.docs) {
          const i = Number(d.fields.order_no) - 1000;
          const c = i % 4;
          assert.equal(d.fields.customer, `${CUSTOMERS[c]} (order ${i}, call first)`, `order ${i}`);
          assert.equal(d.fields.customer_ref, idOf[`C-0${c}`], `order ${i}`);
        }
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.close();
      await program.stop();
    }
  });
});
