// Apps made from the built-in templates, in Chromium against the real
// program: the picker of the new-app dialog creates the customer book and the
// rent tracker, and each opens with its views and dashboards in the sidebar.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";

// Picks a template in the new-app dialog and creates it; gives the new app's
// UUID once the page has moved into it.
async function createFromTemplate(page, description) {
  await page.getByRole("button", { name: "New app" }).click();
  const dialog = page.getByRole("dialog", { name: "Create a new app" });
  await dialog.getByRole("button", { name: /Start from a template/ }).click();
  const picker = page.getByRole("dialog", { name: "Choose a template" });
  const grid = picker.getByRole("listbox", { name: "Templates" });
  await grid.getByRole("option").first().waitFor();
  await grid.getByRole("option").filter({ hasText: description }).click();
  await picker.getByRole("button", { name: "Create app" }).click();
  await page.waitForURL(/#\/app\/[0-9a-f-]{36}\/(view|dashboard)\//);
  return /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
}

async function sidebarLabels(nav) {
  const links = nav.locator("a.nav-item:visible .nav-label");
  return links.allTextContents();
}

// Opens a sidebar entry and waits for its screen's title.
async function openEntry(page, nav, label, section) {
  await nav.getByRole("link", { name: label, exact: true }).click();
  await page.waitForURL(new RegExp(`/${section}/${encodeURIComponent(label)}$`));
  await page.getByRole("heading", { level: 1, name: label }).waitFor();
  assert.equal(await nav.getByRole("link", { name: label, exact: true }).getAttribute("aria-current"), "page");
}

describe("apps from templates", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("the customer book and the rent tracker, from the new-app dialog", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "templates", async () => {
        await page.goto(program.firstUrl);
        await page.getByRole("heading", { name: "Your apps" }).waitFor();

        // The picker lists what the program offers, in its order.
        const { templates } = await program.api("GET", "/api/templates");
        await page.getByRole("button", { name: "New app" }).click();
        await page.getByRole("dialog", { name: "Create a new app" }).getByRole("button", { name: /Start from a template/ }).click();
        const options = page.getByRole("dialog", { name: "Choose a template" }).getByRole("option");
        await options.first().waitFor();
        assert.deepEqual(await options.locator(".tc-name").allTextContents(), templates.map((t) => t.name));
        await shootBoth(page, "template-picker");
        await page.keyboard.press("Escape");

        // The customer book opens on its first view, with the dashboard and
        // the eight views in the sidebar in the template's order.
        const crm = await createFromTemplate(page, "Customers, contacts, follow-up tasks, and notes.");
        const nav = page.getByRole("navigation", { name: "App navigation" });
        await nav.getByRole("button", { name: "CRM. Switch app" }).waitFor();
        assert.deepEqual(await sidebarLabels(nav), [
          "Overview", "Customers by Status", "All Customers", "My Accounts", "Contacts",
          "Pipeline", "Closing Soon", "My Tasks", "Recent Notes",
        ]);
        await openEntry(page, nav, "Pipeline", "view");
        await openEntry(page, nav, "Overview", "dashboard");
        await shootBoth(page, "template-crm");

        // The rent tracker has two views and no dashboard.
        await page.evaluate(() => { location.hash = "#/apps"; });
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        const rent = await createFromTemplate(page, "Your tenants with a tick box for this month's rent");
        await nav.getByRole("button", { name: "Rent Tracker. Switch app" }).waitFor();
        assert.deepEqual(await sidebarLabels(nav), ["Not paid yet", "All tenants"]);
        await openEntry(page, nav, "All tenants", "view");
        await openEntry(page, nav, "Not paid yet", "view");
        await shootBoth(page, "template-rent");

        // Both carry their sample records; the launcher counts them.
        const { apps } = await program.api("GET", "/api/apps");
        const count = (uuid) => apps.find((a) => a.uuid === uuid).docCount;
        assert.equal(count(crm), 25);
        assert.equal(count(rent), 3);
        await page.evaluate(() => { location.hash = "#/apps"; });
        await page.getByRole("button", { name: /CRM/ }).getByText("25 records").waitFor();
        await page.getByRole("button", { name: /Rent Tracker/ }).getByText("3 records").waitFor();
      });
      assert.deepEqual(problems(), []);
    } finally {
      await program.stop();
    }
  });
});
