// The app frame's sidebar and the screens that name views, in Chromium
// against the real program: a view is called the same on every screen (its
// navigation label, else its name made readable by one rule), and a label
// too long for the sidebar is cut with an ellipsis instead of scrolling the
// sidebar sideways.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { SIZES, keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";

const LONG = "Everything still waiting for a second look from the warehouse team before Friday";

async function shopApp(program) {
  const app = (await program.api("POST", "/api/apps", { name: "Shop" })).uuid;
  const op = (name, params) => ({ op: name, params });
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    op("add_document_type", { documentType: { name: "item", label: "Item", titleField: "title" } }),
    op("add_field", { documentType: "item", field: { name: "title", label: "Title", type: "text" } }),
    op("add_view", { view: { name: "cheap products", documentType: "item" } }),
    op("add_view", { view: { name: "open_orders", documentType: "item" } }),
    op("add_view", { view: { name: "backlog", documentType: "item" } }),
  ] });
  const d = await program.api("GET", `/api/apps/${app}/design`);
  const application = { ...d.application.payload, navigation: [{ view: "backlog", label: LONG }, { view: "cheap products" }, { view: "open_orders" }] };
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "navigation", operations: [op("update_application", { application })] });
  return app;
}

describe("the sidebar", () => {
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

  test("a view has one name on every screen, and a long one is cut in the sidebar", async () => {
    const { page, problems } = await openPage(browser, program);
    await keepOnFailure(page, "sidebar", async () => {
      const app = await shopApp(program);
      const cases = [
        // [view name, the name every screen shows]
        ["cheap products", "Cheap products"],
        ["open_orders", "Open Orders"],
        ["backlog", LONG],
      ];
      await page.goto(`${program.firstUrl}#/app/${app}/design`);
      const sidebar = page.getByRole("navigation", { name: "App navigation" });
      await sidebar.getByRole("link", { name: "Open Orders" }).waitFor();
      const rows = page.locator(".dp-row");
      await page.getByText("Order the views in the sidebar and rename their labels.").waitFor();
      for (const [name, shown] of cases) {
        assert.equal(await sidebar.getByRole("link", { name: shown, exact: true }).count(), 1, `${name} in the sidebar`);
        assert.equal(await rows.filter({ has: page.getByText(shown, { exact: true }) }).count(), 1, `${name} on the design page`);
        assert.equal(await page.getByRole("button", { name: `More options for ${shown}`, exact: true }).count(), 1, `${name} in its menu`);
      }
      for (const [name, shown] of cases.slice(0, 2)) {
        await sidebar.getByRole("link", { name: shown, exact: true }).click();
        await page.waitForFunction((n) => decodeURIComponent(location.hash).endsWith(`/view/${n}`), name);
        await page.getByRole("heading", { name: shown, exact: true }).waitFor();
      }

      // The long label is cut, whole in its accessible name; nothing scrolls
      // sideways, wide or on a phone with the drawer open.
      const fit = () => page.evaluate(() => {
        const scroller = document.querySelector(".sidebar-scroll");
        const label = [...document.querySelectorAll(".sidebar .nav-label")].find((l) => l.textContent.startsWith("Everything"));
        return {
          sideways: scroller.scrollWidth - scroller.clientWidth,
          cut: label.scrollWidth > label.clientWidth && getComputedStyle(label).textOverflow === "ellipsis",
          inside: label.getBoundingClientRect().right <= scroller.getBoundingClientRect().right + 0.5,
        };
      });
      await shootBoth(page, "sidebar", async (size) => {
        if (size === SIZES.phone) {
          await page.getByRole("button", { name: "Navigation", exact: true }).click();
          await sidebar.getByRole("link", { name: "Open Orders" }).waitFor();
        }
        assert.deepEqual(await fit(), { sideways: 0, cut: true, inside: true }, `${size.width} px`);
      });
      assert.deepEqual(problems(), []);
    });
    await page.context().close();
  });
});
