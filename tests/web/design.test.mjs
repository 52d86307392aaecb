// The design screens in Chromium against the real program: an app designed
// from nothing in the page (collection, views with filters, a dashboard, the
// sidebar ordered and relabelled, the collection's settings), every step read
// back through GET design and taken back by Undo; two tabs overtaking each
// other's saves; the deletions and their warnings; the view editor's guards;
// the filter builder's rows; the icon picker.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startProgram } from "./harness.mjs";

const UUID = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";

// The design as the program holds it, keyed by item name, without records'
// ids and revisions.
async function shape(program, app) {
  const d = await program.api("GET", `/api/apps/${app}/design`);
  const by = (list, key) => Object.fromEntries((list || []).map((x) => [x.payload[key], x.payload]));
  return {
    application: d.application ? d.application.payload : null,
    forms: by(d.forms, "documentType"),
    views: by(d.views, "name"),
    dashboards: by(d.dashboards, "name"),
    workflows: by(d.workflows, "name"),
  };
}

function change(program, app, operations, summary = "set up") {
  return program.api("POST", `/api/apps/${app}/design/change`, { summary, operations });
}

async function newApp(program, name, description = "") {
  const made = await program.api("POST", "/api/apps", { name, description, icon: "database-teal" });
  return made.uuid;
}

// Goes to a hash route, drawing it again when the page is already there.
async function go(page, hash) {
  await page.evaluate((hsh) => {
    if (location.hash === hsh) document.getElementById("root")._rerender();
    else location.hash = hsh;
  }, hash);
}

// The newest notice with the text.
function notice(page, text) {
  return page.locator(".toast").filter({ hasText: text }).last();
}

// Presses Undo on the notice and waits until the change is taken back (a
// new "Undone" notice; an error notice fails).
async function undo(page, text) {
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => { t.dataset.seen = "1"; }));
  await notice(page, text).getByRole("button", { name: "Undo" }).click();
  const fresh = page.locator(".toast:not([data-seen])").filter({ hasText: /^Undone$/ }).or(page.locator(".toast-error:not([data-seen])"));
  await fresh.first().waitFor();
  assert.deepEqual(await page.locator(".toast-error:not([data-seen])").allTextContents(), [], `undo of ${text}`);
}

// Pictures at both sizes from the top of the screen, without notices.
async function shots(page, name, prepare = async () => {}) {
  // A page behind another tab draws no frames.
  await page.bringToFront();
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.remove()));
  return shootBoth(page, name, async (size) => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await prepare(size);
  });
}

// Controls in the screen or an open dialog without an accessible name.
function unnamedControls(page) {
  return page.evaluate(() => {
    const named = (el) => {
      if (el.getAttribute("aria-label")) return true;
      const by = el.getAttribute("aria-labelledby");
      if (by && by.split(/\s+/).some((id) => document.getElementById(id)?.textContent.trim())) return true;
      if (el.labels && [...el.labels].some((l) => l.textContent.trim())) return true;
      if (["BUTTON", "A"].includes(el.tagName) && el.textContent.trim()) return true;
      return Boolean(el.getAttribute("title"));
    };
    const scope = [...document.querySelectorAll("#content, .modal")];
    return scope.flatMap((s) => [...s.querySelectorAll("button, a[href], input, select, textarea")])
      .filter((el) => el.getClientRects().length && !named(el))
      .map((el) => el.outerHTML.slice(0, 120));
  });
}

describe("design screens", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("an app designed from nothing in the page; every step read back and undone", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "design-main", async () => {
        const app = await newApp(program, "Shop");
        const read = () => shape(program, app);
        const designHash = `#/app/${app}/design`;
        const openDesign = async () => {
          await go(page, designHash);
          await page.getByRole("heading", { name: "Collections" }).waitFor();
        };
        // Runs one step, checks what it stored, undoes it (the design is as
        // before), and runs it again so the design grows.
        const step = async (label, text, act, check) => {
          const before0 = await read();
          await act();
          await notice(page, text).waitFor();
          check(await read(), before0);
          await undo(page, text);
          assert.deepEqual(await read(), before0, `${label}: undo takes it back`);
          await act();
          await notice(page, text).waitFor();
          check(await read(), before0);
        };

        await page.goto(`${program.firstUrl}${designHash}`);
        await page.getByRole("heading", { name: "Let’s build Shop" }).waitFor();
        await shots(page, "design-empty");
        assert.deepEqual(await unnamedControls(page), []);

        // A collection from the prompt; Enter in the name creates it.
        await step("collection", "“Product” created", async () => {
          await openDesign();
          await page.getByRole("button", { name: "Create your first collection" }).click();
          const dialog = page.getByRole("dialog", { name: "New collection" });
          await dialog.getByRole("button", { name: "Create collection" }).click();
          await dialog.getByText("A name is required.").waitFor();
          await dialog.getByRole("textbox", { name: "Name (singular)" }).fill("Product");
          await dialog.getByRole("textbox", { name: "Name (singular)" }).press("Enter");
          await page.waitForURL(new RegExp(`#/app/${app}/design/product$`));
        }, (d) => {
          assert.deepEqual(d.application.documentTypes, [{ name: "product", label: "Product", titleField: "title" }]);
          assert.deepEqual(d.forms.product.fields, [{ name: "title", label: "Title", type: "text", required: true }]);
          assert.deepEqual(d.views["All Products"], { name: "All Products", documentType: "product", displayMode: "table" });
        });

        // The form editor lands later: its fields arrive as the design
        // change it would send.
        await change(program, app, [
          ["price", { label: "Price", type: "currency" }],
          ["category", { label: "Category", type: "select", options: [{ value: "tools", label: "Tools" }, { value: "toys", label: "Toys" }, { value: "food", label: "Food" }] }],
          ["in_stock", { label: "In stock", type: "checkbox" }],
          ["added", { label: "Added", type: "date" }],
          ["notes", { label: "Notes", type: "textarea" }],
          ["photo", { label: "Photo", type: "attachment" }],
        ].map(([name, f]) => ({ op: "add_field", params: { documentType: "product", field: { name, ...f } } })));

        // A table view with a filter, a sort and one column taken away.
        await step("table view", "“Cheap products” created", async () => {
          await openDesign();
          await page.getByRole("button", { name: "New view" }).click();
          const dialog = page.getByRole("dialog", { name: "New view" });
          await dialog.getByRole("textbox", { name: "Name" }).fill("Cheap products");
          await dialog.getByRole("combobox", { name: "Show as" }).selectOption("calendar");
          await dialog.getByText("Calendar places each record on its “Added” date.").waitFor();
          await dialog.getByRole("combobox", { name: "Show as" }).selectOption("table");
          await dialog.getByRole("button", { name: "Create view" }).click();
          await page.getByRole("heading", { name: "Configure view" }).waitFor();
        }, (d) => {
          assert.deepEqual(d.views["Cheap products"], { name: "Cheap products", documentType: "product", displayMode: "table" });
        });
        await step("view filter", "View updated", async () => {
          await go(page, `#/app/${app}/design-view/${encodeURIComponent("Cheap products")}`);
          await page.getByRole("heading", { name: "Filter" }).waitFor();
          await page.getByRole("button", { name: "+ Add condition" }).click();
          assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Field");
          await page.getByRole("combobox", { name: "Field" }).selectOption({ label: "Price" });
          await page.getByRole("combobox", { name: "Condition" }).selectOption({ label: "<" });
          await page.getByRole("spinbutton", { name: "Value" }).fill("20");
          await page.getByRole("checkbox", { name: "Notes" }).uncheck();
          await page.getByRole("button", { name: "Move Price up" }).click();
          await page.getByRole("combobox", { name: "Sort by" }).selectOption({ label: "Price" });
          await page.getByRole("combobox", { name: "Sort direction" }).selectOption("desc");
          await shots(page, "view-editor-table");
          await page.getByRole("button", { name: "Save view" }).click();
          await page.waitForURL(/\/view\/Cheap%20products$/);
        }, (d) => {
          const v = d.views["Cheap products"];
          assert.deepEqual(v.filter, { kind: "condition", field: "price", op: "lt", value: "20" });
          assert.deepEqual(v.sort, [{ field: "price", desc: true }]);
          assert.deepEqual(v.columns.map((c) => c.field), ["price", "title", "category", "in_stock", "added"]);
        });

        // A board grouped by category, its filter matching any of two rows.
        await step("board view", "“Product board” created", async () => {
          await openDesign();
          await page.getByRole("button", { name: "New view" }).click();
          const dialog = page.getByRole("dialog", { name: "New view" });
          await dialog.getByRole("textbox", { name: "Name" }).fill("Product board");
          await dialog.getByRole("combobox", { name: "Show as" }).selectOption("board");
          await dialog.getByText("A board splits records into columns by one field — you choose which one next.").waitFor();
          await dialog.getByRole("textbox", { name: "Name" }).press("Enter");
          await page.getByRole("heading", { name: "Card layout" }).waitFor();
        }, (d) => {
          assert.equal(d.views["Product board"].displayMode, "board");
        });
        await step("board filter", "View updated", async () => {
          await go(page, `#/app/${app}/design-view/${encodeURIComponent("Product board")}`);
          await page.getByText("A board splits records into columns by the Group by field — pick one below.").waitFor();
          await page.getByRole("combobox", { name: "Group by" }).selectOption({ label: "Category" });
          await page.getByText("A board splits records into columns by the Group by field").waitFor({ state: "detached" });
          assert.equal(await page.getByRole("combobox", { name: "Color by" }).locator("option").first().textContent(), "Same as Group by");
          await page.getByRole("button", { name: "+ Add condition" }).click();
          await page.getByRole("combobox", { name: "Field" }).selectOption({ label: "Category" });
          await page.getByRole("checkbox", { name: "Toys" }).check();
          await page.getByRole("checkbox", { name: "Tools" }).check();
          await page.getByRole("button", { name: "+ Add condition" }).click();
          await page.getByRole("combobox", { name: "Field" }).nth(1).selectOption({ label: "In stock" });
          await page.getByRole("combobox", { name: "Value" }).selectOption({ label: "Checked" });
          await page.getByRole("combobox", { name: "Match all or any" }).selectOption("or");
          await shots(page, "view-editor-board");
          await page.getByRole("button", { name: "Save view" }).click();
          await page.waitForURL(/\/view\/Product%20board$/);
        }, (d) => {
          const v = d.views["Product board"];
          assert.deepEqual(v.groupBy, { field: "category" });
          assert.deepEqual(v.filter, { kind: "or", children: [
            { kind: "condition", field: "category", op: "in", value: ["tools", "toys"] },
            { kind: "condition", field: "in_stock", op: "eq", value: true },
          ] });
        });

        // A dashboard, listed in the sidebar.
        await step("dashboard", "“Overview” created", async () => {
          await openDesign();
          await page.getByRole("button", { name: "New dashboard" }).click();
          const dialog = page.getByRole("dialog", { name: "New dashboard" });
          await dialog.getByRole("textbox", { name: "Name" }).fill("Overview");
          await dialog.getByRole("button", { name: "Create dashboard" }).click();
          await page.waitForURL(/\/design-dashboard\/Overview$/);
        }, (d, was) => {
          assert.equal(d.dashboards.Overview.name, "Overview");
          assert.deepEqual(d.application.navigation, [...(was.application.navigation || []), { dashboard: "Overview" }]);
        });

        // The sidebar: the board first, the cheap view relabelled.
        const order = Object.keys((await read()).views);
        await step("navigation", "Navigation updated", async () => {
          await go(page, `#/app/${app}/design-nav`);
          await page.getByRole("heading", { name: "Sidebar navigation" }).waitFor();
          const moves = order.indexOf("Product board");
          for (let i = 0; i < moves; i++) await page.getByRole("button", { name: "Move Product board up" }).click();
          assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Move Product board down");
          await page.getByRole("textbox", { name: "Label for Cheap products" }).fill("Bargains");
          await page.getByRole("button", { name: "Move Bargains down" }).waitFor();
          await shots(page, "nav-editor");
          await page.getByRole("button", { name: "Save navigation" }).click();
          await page.waitForURL(/\/design$/);
        }, (d) => {
          const others = order.filter((v) => v !== "Product board")
            .map((v) => (v === "Cheap products" ? { view: v, label: "Bargains" } : { view: v }));
          assert.deepEqual(d.application.navigation, [{ dashboard: "Overview" }, { view: "Product board" }, ...others]);
        });
        await page.getByRole("heading", { name: "Collections" }).waitFor();
        const sidebar = page.getByRole("navigation", { name: "App navigation" });
        const entries = await sidebar.locator(".nav-item .nav-label").allTextContents();
        assert.deepEqual(entries.slice(0, 2), ["Overview", "Product board"]);
        assert.ok(entries.includes("Bargains"));
        assert.equal(await sidebar.locator("a.nav-item svg").count(), await sidebar.locator("a.nav-item").count());

        // The collection's settings: a new label carries into the
        // navigation; a checklist needs its done field.
        await step("collection settings", "Collection updated", async () => {
          await openDesign();
          await page.getByRole("button", { name: "More options for Product", exact: true }).click();
          await page.getByRole("menuitem", { name: "Collection settings…" }).click();
          const dialog = page.getByRole("dialog", { name: "Edit “Product”" });
          await dialog.getByRole("textbox", { name: "Label" }).fill("Item");
          await dialog.getByRole("button", { name: "Note" }).click();
          await dialog.getByRole("combobox", { name: "Shown as" }).selectOption("task");
          await dialog.getByRole("button", { name: "Save changes" }).click();
          await dialog.getByText("A checklist needs a field that marks a record done — pick one below, or choose Plain list.").waitFor();
          assert.equal(await page.evaluate(() => document.activeElement.closest(".field").querySelector(".field-label").textContent), "Which field marks it done?");
          await dialog.getByRole("combobox", { name: "Which field marks it done?" }).selectOption({ label: "In stock" });
          await dialog.getByRole("combobox", { name: "Which date should it use?" }).selectOption({ label: "Added" });
          await shots(page, "collection-settings", async () => {
            await dialog.locator(".modal-body").evaluate((b) => { b.scrollTop = 0; });
          });
          await dialog.getByRole("button", { name: "Save changes" }).click();
          await dialog.waitFor({ state: "detached" });
        }, (d, was) => {
          assert.deepEqual(d.application.documentTypes, [{
            name: "product", label: "Item", icon: "note", titleField: "title", kind: "task", doneField: "in_stock", dateField: "added",
          }]);
          const relabelled = was.application.navigation.map((e) => {
            if (e.view === "All Products") return { view: e.view, label: "All Items" };
            if (e.view === "Product board") return { view: e.view, label: "Item board" };
            return e;
          });
          assert.deepEqual(d.application.navigation, relabelled);
        });

        await openDesign();
        const row = page.locator(".dp-row").filter({ hasText: "Item" }).first();
        await row.getByText("7 fields · titled by Title").waitFor();
        const viewRow = page.locator(".dp-row").filter({ hasText: "Bargains" });
        await viewRow.getByText("Item · shown as table · named “Cheap products”").waitFor();
        await page.locator(".dp-row").filter({ hasText: "Item board" }).getByText("Item · shown as board · grouped by Category · named “Product board”").waitFor();
        await page.getByText("Let’s build Shop").waitFor({ state: "detached" });
        await shots(page, "design-page");
        assert.deepEqual(await unnamedControls(page), []);

        // The keyboard: focus is visible on the page's buttons; Escape walks
        // up from an editor to the design page.
        await page.getByRole("button", { name: "New collection" }).focus();
        await page.keyboard.press("Tab");
        const ring = await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow);
        assert.notEqual(ring, "none");
        await go(page, `#/app/${app}/design-nav`);
        await page.getByRole("heading", { name: "Sidebar navigation" }).waitFor();
        await page.keyboard.press("Escape");
        await page.waitForURL(/\/design$/);
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  // A tab with nothing unsaved redraws another tab's change at once (see
  // livesync.test.mjs); these are the saves of a tab that was already
  // editing when the other tab saved.
  test("the app's settings say where Design is, and it is there", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "settings-design-pointer", async () => {
        const app = await newApp(program, "Shop");
        await page.goto(`${program.firstUrl}#/app/${app}/settings`);
        const pointer = page.locator(".settings-card", { hasText: "Looking for collections and views?" });
        await pointer.getByText("Collections, views, dashboards and workflows are on the Design page, in the app menu at the top of the page.").waitFor();
        // The place the sentence names holds it.
        await page.getByRole("button", { name: "App menu" }).click();
        await page.getByRole("menuitem", { name: "Design" }).waitFor();
        await page.keyboard.press("Escape");
        await pointer.getByRole("button", { name: "Open Design" }).click();
        await page.getByRole("heading", { name: "Let’s build Shop" }).waitFor();
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("two tabs: a save someone else overtook meets the stale-change dialog and loses nothing", async () => {
    const program = await startProgram();
    const a = await openPage(browser, program);
    const b = await openPage(browser, program);
    try {
      await keepOnFailure(b.page, "design-two-tabs", async () => {
        const app = await newApp(program, "Desk");
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "task", label: "Task", titleField: "title" } } },
          { op: "add_field", params: { documentType: "task", field: { name: "title", label: "Title", type: "text" } } },
          { op: "add_field", params: { documentType: "task", field: { name: "status", label: "Status", type: "select", options: [{ value: "open" }, { value: "done" }] } } },
          { op: "add_view", params: { view: { name: "All Tasks", documentType: "task" } } },
          { op: "add_view", params: { view: { name: "Open tasks", documentType: "task", columns: [{ field: "title" }, { field: "status" }] } } },
          { op: "add_workflow", params: { workflow: { name: "nightly", trigger: { kind: "manual" }, steps: [{ op: "notify_user", params: { message: "hi" } }] } } },
          { op: "update_application", params: { application: { name: "Desk", documentTypes: [{ name: "task", label: "Task", titleField: "title" }], navigation: [{ view: "All Tasks" }, { view: "Open tasks" }] } } },
        ]);
        const read = () => shape(program, app);
        const openBoth = async (hash, heading) => {
          for (const { page } of [a, b]) {
            await page.goto(`${program.firstUrl}${hash}`);
            await page.getByRole("heading", { name: heading }).waitFor();
          }
        };
        const stale = (page) => page.getByRole("dialog", { name: "Someone else changed this" });

        // The navigation editor: B's save after A's asks; Cancel keeps B's
        // edits on screen and the stored version; Replace theirs writes B's.
        await openBoth(`#/app/${app}/design-nav`, "Sidebar navigation");
        await b.page.getByRole("button", { name: "Move Open tasks up" }).click();
        await a.page.getByRole("textbox", { name: "Label for All Tasks" }).fill("Everything");
        await a.page.getByRole("button", { name: "Save navigation" }).click();
        await notice(a.page, "Navigation updated").waitFor();
        await b.page.getByRole("button", { name: "Save navigation" }).click();
        await stale(b.page).getByText("This app’s navigation was saved somewhere else — another device, or another person — after you opened it. Saving now replaces their version with yours. Reload instead to see theirs; your unsaved edits here would be lost.").waitFor();
        await shots(b.page, "stale-dialog");
        await stale(b.page).getByRole("button", { name: "Cancel" }).click();
        await notice(b.page, "Not saved — reload to see the other version.").waitFor();
        assert.deepEqual((await read()).application.navigation, [{ view: "All Tasks", label: "Everything" }, { view: "Open tasks" }]);
        const placeholders = () => b.page.locator(".ne-row input").evaluateAll((l) => l.map((i) => i.placeholder));
        assert.deepEqual(await placeholders(), ["Open tasks", "All Tasks"]);
        await b.page.getByRole("button", { name: "Save navigation" }).click();
        await stale(b.page).getByRole("button", { name: "Replace theirs" }).click();
        await notice(b.page, "Navigation updated").waitFor();
        assert.deepEqual((await read()).application.navigation, [{ view: "Open tasks" }, { view: "All Tasks" }]);

        // The view editor claims the view it loaded.
        await openBoth(`#/app/${app}/design-view/${encodeURIComponent("Open tasks")}`, "Columns");
        await b.page.getByRole("checkbox", { name: "Status" }).uncheck();
        await a.page.getByRole("combobox", { name: "Sort by" }).selectOption({ label: "Status" });
        await a.page.getByRole("button", { name: "Save view" }).click();
        await notice(a.page, "View updated").waitFor();
        await b.page.getByRole("button", { name: "Save view" }).click();
        await stale(b.page).getByText(/^“Open tasks” was saved somewhere else/).waitFor();
        await b.page.keyboard.press("Escape");
        await notice(b.page, "Not saved — reload to see the other version.").waitFor();
        assert.equal(await b.page.getByRole("checkbox", { name: "Status" }).isChecked(), false);
        assert.deepEqual((await read()).views["Open tasks"].sort, [{ field: "status" }]);

        // Whole-item writes of the design page claim what they replace too.
        await openBoth(`#/app/${app}/design`, "Collections");
        await b.page.getByRole("button", { name: "More options for Task" }).click();
        await b.page.getByRole("menuitem", { name: "Collection settings…" }).click();
        const settings = b.page.getByRole("dialog", { name: "Edit “Task”" });
        await settings.getByRole("button", { name: "Check" }).click();
        await a.page.getByRole("button", { name: "More options for Task" }).click();
        await a.page.getByRole("menuitem", { name: "Collection settings…" }).click();
        await a.page.getByRole("textbox", { name: "Label" }).fill("Job");
        await a.page.getByRole("button", { name: "Save changes" }).click();
        await notice(a.page, "Collection updated").waitFor();
        await settings.getByRole("button", { name: "Save changes" }).click();
        await stale(b.page).getByText(/^This app’s design was saved somewhere else/).waitFor();
        await stale(b.page).getByRole("button", { name: "Cancel" }).click();
        await settings.getByText("Not saved — reload to see the other version.").waitFor();
        assert.equal(await settings.getByRole("button", { name: "Check" }).getAttribute("aria-pressed"), "true");
        assert.equal((await read()).application.documentTypes[0].label, "Job");
        await b.page.keyboard.press("Escape");

        await b.page.getByRole("button", { name: "More options for nightly" }).click();
        await a.page.getByRole("button", { name: "More options for nightly" }).click();
        await a.page.getByRole("menuitem", { name: "Turn off" }).click();
        await notice(a.page, "“nightly” is off").waitFor();
        await b.page.getByRole("menuitem", { name: "Turn off" }).click();
        await stale(b.page).getByText(/^“nightly” was saved somewhere else/).waitFor();
        await stale(b.page).getByRole("button", { name: "Cancel" }).click();
        await notice(b.page, "Not saved — reload to see the other version.").waitFor();
        assert.equal((await read()).workflows.nightly.enabled, false);
      });
      assert.deepEqual([...a.problems(), ...b.problems()], []);
    } finally {
      await a.context.close();
      await b.context.close();
      await program.stop();
    }
  });

  test("deletions warn of what goes with them and undo brings it all back; workflow rows; the first-run prompt", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "design-deletions", async () => {
        const description = "We run a small chess club: members, teams, league fixtures and the results of every season we have played so far, thanks";
        assert.equal(description.length, 120);
        const app = await newApp(program, "Club", description);
        const read = () => shape(program, app);
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "member", label: "Member", titleField: "title" } } },
          { op: "add_document_type", params: { documentType: { name: "team", label: "Team", titleField: "title" } } },
          { op: "add_field", params: { documentType: "member", field: { name: "title", type: "text" } } },
          { op: "add_field", params: { documentType: "team", field: { name: "title", type: "text" } } },
        ]);
        await page.goto(`${program.firstUrl}#/app/${app}/design`);
        const prompt = page.locator(".empty-app-prompt");
        await prompt.getByRole("heading", { name: "Your collections have no fields yet" }).waitFor();
        await prompt.getByText("Right now each record can only hold a title, so there is nowhere to put the real details. You told us this app is “We run a small chess club: members, teams, league fixtures and the results of every…” — the assistant can build that now.").waitFor();
        await prompt.getByRole("button", { name: "Add another collection" }).waitFor();
        // The description goes to the assistant's panel as if typed.
        await prompt.getByRole("button", { name: "Build it from your description" }).click();
        const panel = page.getByRole("complementary", { name: "Assistant" });
        await panel.locator(".as-user", { hasText: description }).waitFor();
        await panel.locator(".as-bot").first().waitFor();
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "hidden" });

        await change(program, app, [
          { op: "add_field", params: { documentType: "team", field: { name: "lead", label: "Lead", type: "reference", reference: { targetType: "member" } } } },
          { op: "add_field", params: { documentType: "team", field: { name: "members", label: "Members", type: "reference", reference: { targetType: "", targetTypes: ["member", "team"] } } } },
          { op: "add_view", params: { view: { name: "All Members", documentType: "member" } } },
          { op: "add_view", params: { view: { name: "Teams", documentType: "team", displayMode: "cards" } } },
          { op: "add_dashboard", params: { dashboard: { name: "Board", widgets: [{ id: "w1", type: "stat", documentType: "team" }, { id: "w2", type: "stat", documentType: "team" }] } } },
          { op: "add_workflow", params: { workflow: { name: "welcome", trigger: { kind: "document_created", documentType: "member" }, steps: [{ op: "notify_user", params: { message: "hi" } }] } } },
          { op: "add_workflow", params: { workflow: { name: "digest", trigger: { kind: "manual" }, steps: [{ op: "query_documents", params: { type: "member" } }] } } },
          { op: "add_workflow", params: { workflow: { name: "paused", enabled: false, prompt: "Every Monday, list new members", trigger: { kind: "manual" }, steps: [{ op: "notify_user", params: { message: "x" } }] } } },
          { op: "update_application", params: { application: { name: "Club", description, documentTypes: [{ name: "member", label: "Member", titleField: "title" }, { name: "team", label: "Team", titleField: "title" }], navigation: [{ view: "All Members" }, { dashboard: "Board" }, { view: "Teams" }, { dashboard: "Board" }] } } },
        ]);
        await go(page, `#/app/${app}/design`);
        await page.getByRole("heading", { name: "Workflows" }).waitFor();
        await page.locator(".empty-app-prompt").waitFor({ state: "detached" });
        assert.deepEqual(await unnamedControls(page), []);

        // Workflow rows: Run now only for a manual workflow that is on.
        const wfRow = (name) => page.locator(".dp-row").filter({ has: page.locator(".dp-row-name", { hasText: new RegExp(`^${name}$`) }) });
        await wfRow("digest").getByText("manual · 1 step").waitFor();
        await wfRow("paused").getByText("Every Monday, list new members").waitFor();
        await wfRow("paused").getByText("Off", { exact: true }).waitFor();
        assert.equal(await wfRow("welcome").getByRole("button", { name: "Run now" }).count(), 0);
        assert.equal(await wfRow("paused").getByRole("button", { name: "Run now" }).count(), 0);
        await wfRow("digest").getByRole("button", { name: "Run now" }).click();
        await notice(page, "Ran “digest”").waitFor();
        const digest = (await program.api("GET", `/api/apps/${app}/design`)).workflows.find((w) => w.payload.name === "digest");
        assert.equal((await program.api("GET", `/api/apps/${app}/workflows/${digest.docUuid}/runs`)).runs.length, 1);
        // Open and New workflow lead to the workflow screen; back is Design.
        await wfRow("digest").getByRole("link", { name: "Open" }).click();
        await page.getByRole("heading", { name: "What this does" }).waitFor();
        assert.ok(page.url().endsWith(`#/app/${app}/design-workflow/digest`));
        await page.goBack();
        await page.getByRole("button", { name: "New workflow" }).click();
        await page.getByRole("textbox", { name: "What should happen?" }).waitFor();
        assert.ok(page.url().endsWith(`#/app/${app}/design-workflow-new`));
        await page.goBack();
        await page.getByRole("heading", { name: "Workflows" }).waitFor();

        const step = async (text, act, check) => {
          const before0 = await read();
          await act();
          await notice(page, text).waitFor();
          check(await read(), before0);
          await undo(page, text);
          assert.deepEqual(await read(), before0, `undo of ${text}`);
          await page.getByRole("heading", { name: "Workflows" }).waitFor();
        };
        await step("“digest” is off", async () => {
          await page.getByRole("button", { name: "More options for digest" }).click();
          await page.getByRole("menuitem", { name: "Turn off" }).click();
        }, (d) => assert.equal(d.workflows.digest.enabled, false));

        const confirm = async (title, text, button) => {
          const dialog = page.getByRole("dialog", { name: title });
          await dialog.getByText(text, { exact: true }).waitFor();
          return dialog.getByRole("button", { name: button, exact: true });
        };
        await step("Deleted view “Teams”", async () => {
          await page.getByRole("button", { name: "More options for Teams" }).click();
          await page.getByRole("menuitem", { name: "Delete view" }).click();
          await (await confirm("Delete view “Teams”?", "The view is removed from the sidebar. Its records are not deleted.", "Delete")).click();
        }, (d, was) => {
          assert.equal(d.views.Teams, undefined);
          assert.deepEqual(d.application.navigation, was.application.navigation);
        });
        await step("Deleted dashboard “Board”", async () => {
          await page.getByRole("button", { name: "More options for Board" }).click();
          await page.getByRole("menuitem", { name: "Delete dashboard" }).click();
          await (await confirm("Delete dashboard “Board”?", "The dashboard and its cards are removed. Your records are not affected.", "Delete")).click();
        }, (d) => {
          assert.equal(d.dashboards.Board, undefined);
          assert.deepEqual(d.application.navigation, [{ view: "All Members" }, { view: "Teams" }]);
        });
        await step("Deleted “Member”", async () => {
          await page.getByRole("button", { name: "More options for Member" }).click();
          await page.getByRole("menuitem", { name: "Delete collection" }).click();
          const button = await confirm("Delete collection “Member”?",
            "The collection is removed from this app’s design. Its 1 view will also be removed. The workflow that runs on it will also be deleted: “welcome”. 2 link fields point here (“Lead” on Team, “Members” on Team) and will be left pointing at a collection that no longer exists. 1 workflow has a step reading this collection (“digest” (1 step)); it will keep running and find nothing. Existing records in this collection stay in the database but will no longer appear in views.",
            "Delete collection");
          await shots(page, "delete-collection");
          await button.click();
        }, (d) => {
          assert.deepEqual(d.application.documentTypes.map((t) => t.name), ["team"]);
          assert.equal(d.forms.member, undefined);
          assert.equal(d.views["All Members"], undefined);
          assert.equal(d.workflows.welcome, undefined);
          assert.ok(d.workflows.digest);
        });
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
  test("the view editor keeps what it does not edit and guards its save; filter rows follow their field; the icon picker by keyboard", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "design-guards", async () => {
        const app = await newApp(program, "Sales");
        const read = () => shape(program, app);
        const stored = {
          name: "Open deals", documentType: "deal", displayMode: "table",
          columns: [{ field: "title", label: "Deal", width: "240px" }, { field: "stage" }],
          sort: [{ field: "due" }, { field: "title", desc: true }],
          searchFields: ["title"], icon: "star", calendarLayout: { week: true },
          filter: { kind: "and", children: [
            { kind: "condition", field: "stage", op: "eq", value: "lost" },
            { kind: "condition", field: "client", op: "eq", value: UUID },
            { kind: "condition", field: "due", op: "within", value: "last_7_days" },
          ] },
        };
        const nested = { kind: "or", children: [
          { kind: "condition", field: "stage", op: "eq", value: "won" },
          { kind: "and", children: [{ kind: "condition", field: "done", op: "eq", value: true }, { kind: "condition", field: "note", op: "not_empty" }] },
        ] };
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "company", label: "Company", titleField: "title" } } },
          { op: "add_document_type", params: { documentType: { name: "deal", label: "Deal", titleField: "title" } } },
          ...[
            ["title", { label: "Title", type: "text" }],
            ["stage", { label: "Stage", type: "select", options: [{ value: "open", label: "Open" }, { value: "won", label: "Won" }] }],
            ["due", { label: "Due", type: "date" }],
            ["note", { label: "Note", type: "text" }],
            ["client", { label: "Client", type: "reference", reference: { targetType: "company" } }],
            ["partner", { label: "Partner", type: "reference", reference: { targetType: "company" } }],
            ["done", { label: "Done", type: "checkbox" }],
          ].map(([name, f]) => ({ op: "add_field", params: { documentType: "deal", field: { name, ...f } } })),
          { op: "add_view", params: { view: stored } },
          { op: "add_view", params: { view: { name: "Tricky", documentType: "deal", filter: nested } } },
        ]);
        // The program may add what it derives; the editor must keep it all.
        const before0 = (await read()).views["Open deals"];

        await page.goto(`${program.firstUrl}#/app/${app}/design-view/${encodeURIComponent("Nothing here")}`);
        await page.getByRole("heading", { name: "View not found" }).waitFor();
        await page.getByRole("link", { name: "Back to Design" }).waitFor();

        await go(page, `#/app/${app}/design-view/${encodeURIComponent("Open deals")}`);
        await page.getByRole("heading", { name: "Filter" }).waitFor();
        const rows = page.locator(".fb-row");
        assert.equal(await rows.count(), 3);
        // A stored option the field no longer lists stays visible as itself.
        const stage = rows.nth(0).getByRole("combobox", { name: "Value" });
        assert.equal(await stage.locator("option:checked").textContent(), "lost (not an option)");
        // A record that cannot be read never shows its id.
        await rows.nth(1).getByText("Linked record").waitFor();
        assert.equal(await page.getByText(UUID).count(), 0);
        await shots(page, "view-editor-filter", async () => {
          await page.locator(".fb-list").evaluate((el) => el.closest("section").scrollIntoView({ block: "center" }));
        });

        // Another link field: the record belongs to the first one's
        // collection, so it goes; the keyboard stays on the row's field.
        await rows.nth(1).getByRole("combobox", { name: "Field" }).selectOption({ label: "Partner" });
        await rows.nth(1).getByRole("combobox", { name: "Choose a record" }).waitFor();
        assert.equal(await rows.nth(1).getByText("Linked record").count(), 0);
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Field");
        // A time window is no text.
        await rows.nth(2).getByRole("combobox", { name: "Field" }).selectOption({ label: "Note" });
        assert.equal(await rows.nth(2).getByRole("textbox", { name: "Value" }).inputValue(), "");
        await page.getByRole("combobox", { name: "Sort direction" }).selectOption("desc");
        await page.getByRole("button", { name: "Save view" }).click();
        await page.locator(".toast-error").filter({
          hasText: "Pick a value for Partner, Note, or remove the condition — a filter with no value matches nothing.",
        }).waitFor();
        assert.deepEqual((await read()).views["Open deals"], before0);

        // Leaving with changes asks first; keeping them stays.
        await page.getByRole("button", { name: "Cancel" }).click();
        const discard = page.getByRole("dialog", { name: "Discard changes?" });
        await discard.getByText("You have unsaved changes to this view. Leave without saving?").waitFor();
        await page.keyboard.press("Escape");
        await discard.waitFor({ state: "detached" });
        assert.match(page.url(), /design-view\/Open%20deals$/);

        // Removing a row puts focus on the next row's remove button.
        await rows.nth(2).getByRole("button", { name: "Remove condition" }).click();
        await rows.nth(1).getByRole("button", { name: "Remove condition" }).focus();
        await page.keyboard.press("Enter");
        assert.equal(await rows.count(), 1);
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Remove condition");
        await page.getByRole("button", { name: "Save view" }).click();
        await page.waitForURL(/\/view\/Open%20deals$/);
        const saved = (await read()).views["Open deals"];
        assert.deepEqual(saved, {
          ...before0,
          sort: [{ field: "due", desc: true }, { field: "title", desc: true }],
          filter: { kind: "condition", field: "stage", op: "eq", value: "lost" },
        });

        // A filter with groups inside groups is kept whole.
        await go(page, `#/app/${app}/design-view/Tricky`);
        await page.getByText("This view uses an advanced filter. Edit it with the assistant; it is preserved when you save here.").waitFor();
        await page.getByRole("combobox", { name: "Show as" }).selectOption("cards");
        await page.getByRole("heading", { name: "On each card" }).waitFor();
        await page.getByRole("button", { name: "Save view" }).click();
        await page.waitForURL(/\/view\/Tricky$/);
        const tricky = (await read()).views.Tricky;
        assert.equal(tricky.displayMode, "cards");
        assert.deepEqual(tricky.filter, nested);

        // The icon picker, with the keyboard only: Enter in the search takes
        // the first match, the grid is one tab stop with arrow keys inside,
        // a colour swatch is a button.
        await page.goto(program.firstUrl);
        await page.getByRole("button", { name: "New app" }).click();
        await page.getByRole("dialog", { name: "Create a new app" }).getByRole("button", { name: /Start blank/ }).click();
        const blank = page.getByRole("dialog", { name: "Start blank" });
        await blank.getByRole("textbox", { name: "Name" }).fill("Diary");
        const search = blank.getByRole("searchbox", { name: "Search icons" });
        await search.fill("zzzz");
        await blank.getByText("No icons match").waitFor();
        await search.fill("calendar");
        await search.press("Enter");
        const grid = blank.getByRole("listbox", { name: "Icons" });
        assert.equal(await grid.getByRole("option", { selected: true }).getAttribute("aria-label"), "calendar");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "calendar");
        await page.keyboard.press("ArrowRight");
        const next = await page.evaluate(() => document.activeElement.getAttribute("aria-label"));
        assert.notEqual(next, "calendar");
        await page.keyboard.press("Enter");
        assert.equal(await grid.getByRole("option", { selected: true }).getAttribute("aria-label"), next);
        // Tab leaves the grid in one step.
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.closest(".ip-grid")), null);
        await blank.getByRole("button", { name: "Color orange" }).focus();
        await page.keyboard.press("Space");
        assert.equal(await blank.getByRole("button", { name: "Color orange" }).getAttribute("aria-pressed"), "true");
        await shots(page, "icon-picker");
        assert.deepEqual(await unnamedControls(page), []);
        await blank.getByRole("textbox", { name: "Name" }).press("Enter");
        await page.waitForURL(/#\/app\/[0-9a-f-]{36}\//);
        const made = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
        assert.equal((await program.api("GET", `/api/apps/${made}`)).icon, `${next}-orange`);
      });
      assert.deepEqual(problems(), []);
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
