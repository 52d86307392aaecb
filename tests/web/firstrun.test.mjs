// A newcomer's first steps, against the real program and a real local
// account server, with nothing seeded: signing up in the page, making a blank
// app and an app from a template, and reaching every design screen of both
// through the menus. An app made while signed in lives on the account, and
// its creator designs it from the first minute.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startWithAccountServer } from "./harness.mjs";

const PASSWORD = "correct horse battery";

// The app menu of the app frame, opened on the entry given.
async function fromAppMenu(page, entry) {
  await page.getByRole("navigation", { name: "App navigation" }).getByRole("button", { name: "App menu" }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: entry }).click();
}

describe("first run", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("sign up, a blank app and a template app, and every design screen from the menus", async () => {
    const program = await startWithAccountServer();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "first-run", async () => {
        await page.goto(program.firstUrl);
        await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
        await page.getByRole("button", { name: "Create an account" }).click();
        await page.getByLabel("Name").fill("Ann Example");
        await page.getByLabel("Email").fill("ann@example.test");
        await page.getByLabel("Password").fill(PASSWORD);
        await page.getByRole("button", { name: "Create account" }).click();
        await page.getByRole("heading", { name: "Your apps" }).waitFor();

        // The account server has no model key, so the welcome leads with the
        // ready-made apps and says what the assistant does offline.
        const welcome = page.locator(".welcome");
        await welcome.getByRole("heading", { name: "Start from a ready-made app, or build your own — it works offline and syncs itself." }).waitFor();
        await welcome.getByRole("button", { name: "Browse ready-made apps" }).waitFor();
        await shootBoth(page, "first-run-welcome");

        // A blank app, from the new-app dialog, opens where it can be built:
        // the design page.
        await page.getByRole("button", { name: "New app" }).click();
        await page.getByRole("dialog", { name: "Create a new app" }).getByRole("button", { name: /Start blank/ }).click();
        const blank = page.getByRole("dialog", { name: "Start blank" });
        await blank.getByRole("textbox", { name: "Name" }).fill("Field Projects");
        await blank.getByRole("button", { name: "Create app" }).click();
        await page.waitForURL(/#\/app\/[0-9a-f-]{36}\/design$/);
        const blankApp = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
        await page.getByRole("heading", { name: "Let’s build Field Projects" }).waitFor();
        const detail = await program.api("GET", `/api/apps/${blankApp}`);
        assert.deepEqual([detail.standalone, detail.selfRole], [false, "owner"], "an account app, owned by its creator");
        const nav = page.getByRole("navigation", { name: "App navigation" });
        await nav.getByRole("link", { name: "add a collection on the Design page" }).waitFor();
        await shootBoth(page, "first-run-blank-design");

        // Its first collection, from the prompt, opens the form editor; the
        // app menu leads back to the design page.
        await page.getByRole("button", { name: "Create your first collection" }).click();
        const made = page.getByRole("dialog", { name: "New collection" });
        await made.getByRole("textbox", { name: "Name (singular)" }).fill("Site");
        await made.getByRole("button", { name: "Create collection" }).click();
        await page.waitForURL(new RegExp(`#/app/${blankApp}/design/site$`));
        await page.getByRole("region", { name: "Form canvas" }).waitFor();
        await fromAppMenu(page, "Design");
        await page.waitForURL(new RegExp(`#/app/${blankApp}/design$`));
        await page.getByRole("heading", { name: "Collections", exact: true }).waitFor();
        await page.getByRole("link", { name: "Edit fields" }).click();
        await page.getByRole("region", { name: "Form canvas" }).waitFor();
        await fromAppMenu(page, "Design");
        await page.getByRole("link", { name: "Configure" }).first().click();
        await page.waitForURL(new RegExp(`#/app/${blankApp}/design-view/`));
        // The address changes before the screen is drawn; a menu opened on
        // the screen before would close as that one goes.
        await page.getByRole("heading", { name: "Configure view" }).waitFor();
        // Scrolled to its end, the screen's buttons stand clear of the
        // assistant's round button and its first-use hint.
        const save = page.getByRole("button", { name: "Save view" });
        await save.waitFor();
        await page.waitForFunction(() => {
          window.scrollTo(0, document.documentElement.scrollHeight);
          return window.scrollY > 0 && window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1;
        });
        const onTop = await save.evaluate((b) => {
          const r = b.getBoundingClientRect();
          return [r.left + 4, r.right - 4].map((x) => {
            const at = document.elementFromPoint(x, r.top + r.height / 2);
            return b.contains(at) ? "button" : `${at?.className} at ${Math.round(x)},${Math.round(r.top)}`;
          });
        });
        assert.deepEqual(onTop, ["button", "button"], "nothing covers the Save view button");
        await fromAppMenu(page, "Design");
        await page.getByRole("link", { name: "Edit navigation" }).click();
        await page.waitForURL(new RegExp(`#/app/${blankApp}/design-nav$`));
        await page.getByText("Sidebar navigation").waitFor();

        // An app from a template opens from the new-app dialog on its first
        // view; every design screen is one menu away.
        await nav.getByRole("button", { name: "Field Projects. Switch app" }).click();
        await page.getByRole("menu").getByRole("menuitem", { name: "All apps" }).click();
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        await page.getByRole("button", { name: "New app" }).click();
        const choice = page.getByRole("dialog", { name: "Create a new app" });
        await choice.getByRole("button", { name: /Start from a template/ }).click();
        const picker = page.getByRole("dialog", { name: "Choose a template" });
        await picker.getByRole("option", { name: /^CRM/ }).click();
        await picker.getByRole("button", { name: "Create app" }).click();
        await page.waitForURL(/#\/app\/[0-9a-f-]{36}\/(view|dashboard)\//);
        const crm = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
        assert.equal((await program.api("GET", `/api/apps/${crm}`)).selfRole, "owner");

        // The dashboard offers its designer the editor.
        await nav.getByRole("link", { name: "Overview", exact: true }).click();
        await page.getByRole("link", { name: "Configure" }).first().click();
        await page.waitForURL(new RegExp(`#/app/${crm}/design-dashboard/`));
        // The dashboard editor fills the window; Done leads back.
        await page.getByRole("button", { name: "Done" }).click();
        await page.waitForURL(new RegExp(`#/app/${crm}/dashboard/`));
        await fromAppMenu(page, "Design");
        await page.waitForURL(new RegExp(`#/app/${crm}/design$`));
        const collections = page.getByRole("region", { name: "Collections" });
        await collections.getByRole("link", { name: "Edit fields" }).first().click();
        await page.waitForURL(new RegExp(`#/app/${crm}/design/[a-z_]+$`));
        await page.getByRole("region", { name: "Form canvas" }).waitFor();
        await fromAppMenu(page, "Design");
        await page.getByRole("region", { name: "Views" }).getByRole("link", { name: "Configure" }).first().click();
        await page.waitForURL(new RegExp(`#/app/${crm}/design-view/`));
        await fromAppMenu(page, "Design");
        await page.getByRole("region", { name: "Dashboards" }).getByRole("link", { name: "Configure" }).first().click();
        await page.waitForURL(new RegExp(`#/app/${crm}/design-dashboard/`));
        await page.getByRole("button", { name: "Done" }).click();
        await page.waitForURL(new RegExp(`#/app/${crm}/dashboard/`));
        await fromAppMenu(page, "Design");
        await page.getByRole("link", { name: "Edit navigation" }).click();
        await page.waitForURL(new RegExp(`#/app/${crm}/design-nav$`));

        // From its tile, the template app opens on a view again.
        await page.evaluate(() => { location.hash = "#/apps"; });
        await page.getByRole("button", { name: /^CRM/ }).click();
        await page.waitForURL(new RegExp(`#/app/${crm}/view/`));
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
