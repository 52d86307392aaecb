// The page in Chromium against the real program: the main road from the
// printed address through the launcher and the new-app dialog into the app
// frame, the way back with Escape, reloads, hostile names, a lost token and a
// required sign-in.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { SIZES, keepOnFailure, launchBrowser, openPage, shoot, shootBoth, startProgram } from "./harness.mjs";

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
// A model key of the program's own, so the assistant counts as having a
// model (no test here asks it anything; its address answers nothing).
const WITH_MODEL = { env: { ANTHROPIC_API_KEY: "unused-key", ORVANE_ANTHROPIC_BASE_URL: "http://127.0.0.1:9" } };
const HOSTILE_LINK = "javascript:window.__pwned=2//";

describe("the page", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("main road: launcher, new-app dialog, blank app, app frame, Escape and reloads", async () => {
    const program = await startProgram(WITH_MODEL);
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "main-road", async () => {
        await page.goto(program.firstUrl);
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        assert.ok(!page.url().includes("token="), "the token leaves the address bar");
        assert.equal(await page.title(), "Your apps · Orvane Forms");
        // With a model the welcome leads with describing the app to the
        // assistant.
        await page.getByRole("heading", { name: "Describe the app you need — it works offline and syncs itself." }).waitFor();
        assert.equal(await page.getByRole("textbox", { name: "What do you keep records of?" }).count(), 1);
        await shootBoth(page, "launcher-first-run");

        // Ctrl+K finds the launcher's search box.
        await page.keyboard.press("Control+k");
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Search apps");

        await page.getByRole("button", { name: "New app" }).click();
        const dialog = page.getByRole("dialog", { name: "Create a new app" });
        await dialog.waitFor();
        await shootBoth(page, "new-app-dialog");
        // The template route asks for templates; with none it stays calm.
        await dialog.getByRole("button", { name: /Start from a template/ }).click();
        await page.getByRole("dialog", { name: "Choose a template" }).waitFor();
        await page.getByRole("button", { name: "Back" }).first().click();
        await dialog.getByRole("button", { name: /Start blank/ }).click();
        const blank = page.getByRole("dialog", { name: "Start blank" });
        await blank.getByRole("button", { name: "Create app" }).click();
        await blank.getByText("A name is required.").waitFor();
        await blank.getByRole("textbox", { name: "Name" }).fill("Field Projects");
        await blank.getByRole("textbox", { name: "Description" }).fill("Sites we visit");
        await blank.getByRole("button", { name: "Color purple" }).click();
        await shootBoth(page, "new-app-blank");
        await blank.getByRole("textbox", { name: "Name" }).press("Enter");
        await page.getByRole("status").filter({ hasText: "“Field Projects” created" }).waitFor();

        // A blank standalone app has no views: it opens on the design overview.
        await page.waitForURL(/#\/app\/[0-9a-f-]{36}\/design$/);
        const app = /#\/app\/([0-9a-f-]{36})\//.exec(page.url())[1];
        const nav = page.getByRole("navigation", { name: "App navigation" });
        await nav.getByRole("button", { name: "Field Projects. Switch app" }).waitFor();
        await nav.getByText("No views yet — add a collection on the Design page and its first view comes with it.").waitFor();
        assert.equal(await nav.getByRole("link", { name: "add a collection on the Design page" }).getAttribute("href"), `#/app/${app}/design`);
        await page.getByRole("heading", { name: "Design" }).waitFor();
        assert.equal(await page.title(), "Design · Field Projects · Orvane Forms");
        const detail = await program.api("GET", `/api/apps/${app}`);
        assert.equal(detail.icon, "database-purple");
        assert.equal(detail.manifest.description, "Sites we visit");

        // The app switcher lists this app, marked, and Escape closes only it.
        await nav.getByRole("button", { name: "Field Projects. Switch app" }).click();
        const menu = page.getByRole("menu");
        await menu.getByText("Switch app").waitFor();
        await menu.getByRole("menuitem", { name: "Field Projects" }).waitFor();
        await menu.getByText("No other apps yet.").waitFor();
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
        assert.ok(page.url().endsWith("/design"));

        await shootBoth(page, "app-frame", async (size) => {
          if (size === SIZES.phone) {
            await page.getByRole("button", { name: "Navigation", exact: true }).waitFor();
          }
      });
      // The drawer of the narrow layout opens and closes.
      await page.setViewportSize(SIZES.phone);
      await page.getByRole("button", { name: "Navigation", exact: true }).click();
      await page.getByRole("button", { name: "Close navigation" }).click();
      assert.equal(await page.locator("#app-sidebar").getAttribute("aria-hidden"), "true");
      await page.setViewportSize(SIZES.wide);

      // Escape walks up: design (no last view) → the app list.
      await page.keyboard.press("Escape");
      await page.waitForURL(/#\/apps$/);
      const tile = page.getByRole("button", { name: /Field Projects/ });
      await tile.getByText("0 records").waitFor();
      await page.getByText("Welcome to Orvane Forms").waitFor({ state: "detached" });

      // Hash routes: trash's parent is the app's home, which redirects.
      await page.evaluate((a) => { location.hash = `#/app/${a}/trash`; }, app);
      await page.getByRole("heading", { name: "Trash", exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await page.waitForURL(/\/design$/);
      // A settings pane that does not exist gives way to the settings root;
      // a pane's parent is the root.
      await page.evaluate((a) => { location.hash = `#/app/${a}/settings/sharing`; }, app);
      await page.waitForURL(new RegExp(`#/app/${app}/settings$`));
      await page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
      await page.evaluate((a) => { location.hash = `#/app/${a}/settings/maintenance`; }, app);
      await page.getByRole("heading", { name: "Software update" }).waitFor();
      await page.keyboard.press("Escape");
      await page.waitForURL(new RegExp(`#/app/${app}/settings$`));

      // Reloading keeps the route (the cookie carries the session now).
      for (const hash of [`#/app/${app}/settings`, "#/apps", "#/me"]) {
        await page.evaluate((h) => { location.hash = h; }, hash);
        await page.reload();
        assert.ok(page.url().endsWith(hash), `${hash} after reload: ${page.url()}`);
        if (hash === "#/apps") await page.getByRole("heading", { name: "Your apps" }).waitFor();
        if (hash === "#/me") await page.getByRole("dialog", { name: "Your profile" }).waitFor();
        if (hash.endsWith("settings")) await page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
      }
      // An unknown route goes back to the app list without a new entry.
      await page.keyboard.press("Escape");
      await page.evaluate(() => { location.hash = "#/nowhere/at/all"; });
      await page.waitForURL(/#\/apps$/);

      // A search that matches one app opens it on Enter.
      await program.api("POST", "/api/apps", { name: "Kit on Loan" });
      await page.reload();
      const search = page.getByRole("searchbox", { name: "Search apps" });
      await search.fill("loan");
      await page.getByRole("button", { name: /Field Projects/ }).waitFor({ state: "detached" });
      await search.press("Enter");
      await page.waitForURL(/#\/app\/[0-9a-f-]{36}\/design$/);
      await page.getByRole("button", { name: "Kit on Loan. Switch app" }).click();
      await page.getByRole("menuitem", { name: "Field Projects" }).click();
      await page.waitForURL(new RegExp(`#/app/${app}/design$`));
      assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a redirect worked out for an older address never overwrites a newer one", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "late-redirect", async () => {
        const made = await program.api("POST", "/api/apps", { name: "Field Projects" });
        await page.goto(program.firstUrl);
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        // The person opens an app while a screen still finishing its load
        // for the launcher replaces the address: the app's address stays.
        await page.evaluate(async (a) => {
          const { navigate } = await import("/js/router.js");
          location.hash = `#/app/${a}`;
          navigate("#/me", { replace: true });
        }, made.uuid);
        const nav = page.getByRole("navigation", { name: "App navigation" });
        await nav.getByRole("button", { name: "Field Projects. Switch app" }).waitFor();
        assert.match(page.url(), new RegExp(`#/app/${made.uuid}/design$`));
        // With the address settled, a replacement goes through as before.
        await page.evaluate(async () => (await import("/js/router.js")).navigate("#/apps", { replace: true }));
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("hostile app and user names stay text everywhere", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    try {
      await keepOnFailure(page, "hostile", async () => {
        await program.api("POST", "/api/me", { name: HOSTILE, email: HOSTILE_LINK });
        const made = await program.api("POST", "/api/apps", { name: HOSTILE, description: HOSTILE_LINK, icon: '"><svg onload=alert(1)>' });
        await program.api("POST", "/api/apps", { name: HOSTILE_LINK });
        for (let i = 0; i < 3; i++) await program.api("POST", "/api/apps", { name: `Workshop ${i + 1}` });
        await page.goto(program.firstUrl);
        await page.getByRole("button", { name: `${HOSTILE} 0 records`, exact: true }).waitFor();
        await page.getByRole("button", { name: `${HOSTILE_LINK} 0 records`, exact: true }).waitFor();
        await page.getByRole("button", { name: `Account: ${HOSTILE}`, exact: true }).waitFor();
        await shootBoth(page, "launcher");

        // The same name through the dialog: the notice quotes it as text.
        await page.getByRole("button", { name: "New app" }).click();
        await page.getByRole("button", { name: /Start blank/ }).click();
        await page.getByRole("textbox", { name: "Name" }).fill(`${HOSTILE} two`);
        await page.getByRole("button", { name: "Create app" }).click();
        await page.getByRole("status").filter({ hasText: `“${HOSTILE} two” created` }).waitFor();

        await page.evaluate((a) => { location.hash = `#/app/${a}`; }, made.uuid);
        const nav = page.getByRole("navigation", { name: "App navigation" });
        await nav.getByRole("button", { name: `${HOSTILE}. Switch app` }).waitFor();
        await nav.getByText(HOSTILE, { exact: true }).first().waitFor();
        await nav.getByText(HOSTILE_LINK, { exact: true }).waitFor();
        assert.equal(await page.title(), `Design · ${HOSTILE} · Orvane Forms`);
        await nav.getByRole("button", { name: `${HOSTILE}. Switch app` }).click();
        await page.getByRole("menuitem", { name: HOSTILE_LINK }).waitFor();
        await page.keyboard.press("Escape");
        await page.getByRole("button", { name: "App menu" }).click();
        await page.getByRole("menuitem", { name: "Profile" }).click();
        assert.equal(await page.getByRole("dialog", { name: "Your profile" }).getByRole("textbox", { name: "Name" }).inputValue(), HOSTILE);
        await page.keyboard.press("Escape");

        const found = await page.evaluate(() => ({
          pwned: window.__pwned,
          imgs: document.querySelectorAll('img[src="x"], img').length,
          svgOnload: [...document.querySelectorAll("svg")].filter((s) => s.hasAttribute("onload")).length,
          jsLinks: [...document.querySelectorAll("a[href]")].filter((a) => /^\s*javascript:/i.test(a.getAttribute("href"))).length,
        }));
        assert.deepEqual(found, { pwned: undefined, imgs: 0, svgOnload: 0, jsLinks: 0 });
        assert.deepEqual(dialogs, []);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("launcher states: badges, arrivals, search and the template picker", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    const sync = (state, extra = {}) => ({ state, ...extra });
    const apps = [
      { uuid: "a1", name: "Unreadable", local: true, sync: sync("up_to_date") },
      { uuid: "a2", name: "Attention", local: true, docCount: 2, sync: sync("attention") },
      { uuid: "a3", name: "Remote", local: false, sync: sync("up_to_date") },
      { uuid: "a4", name: "Busy", local: true, docCount: 0, sync: sync("syncing") },
      { uuid: "a5", name: "Away", local: true, docCount: 1, sync: sync("offline") },
      { uuid: "a6", name: "Queued", local: true, docCount: 3, sync: sync("pending", { pending: 4 }) },
      { uuid: "a7", name: "Calm pending", local: true, docCount: 3, sync: sync("pending", { pending: 0 }) },
      { uuid: "a8", name: "", local: true, docCount: 1200, sync: sync("up_to_date") },
    ];
    let listCalls = 0;
    let adopting = true;
    await page.route("**/api/apps", (route) => {
      if (route.request().method() !== "GET") return route.continue();
      listCalls += 1;
      const arriving = [{ uuid: "r1", name: "Arriving" }, { uuid: "r2", name: "Broken", error: "disk full" }];
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ apps, adopting, arriving }) });
    });
    await page.route("**/api/templates", (route) => route.fulfill({
      contentType: "application/json",
      body: JSON.stringify({ templates: [{ id: "crm", name: "CRM", description: "Customers and deals", icon: "users-teal" }, { id: "kit", name: "Kit on Loan", description: "Tools lent out", icon: "wrench-orange" }] }),
    }));
    try {
      await page.goto(program.firstUrl);
      const tiles = page.locator(".tile");
      await tiles.first().waitFor();
      const shown = await tiles.evaluateAll((els) => els.map((e) => [
        e.querySelector(".tile-name").textContent, e.querySelector(".tile-count").textContent.trim(),
        e.querySelector(".badge")?.textContent ?? "", e.tagName,
      ]));
      assert.deepEqual(shown, [
        ["Arriving", "copying…", "copying", "DIV"],
        ["Broken", "not copied", "couldn’t copy", "DIV"],
        ["Unreadable", "", "couldn’t open", "BUTTON"],
        ["Attention", "2 records", "needs attention", "BUTTON"],
        ["Remote", "", "server only", "BUTTON"],
        ["Busy", "0 records", "syncing", "BUTTON"],
        ["Away", "1 record", "offline", "BUTTON"],
        ["Queued", "3 records", "4 waiting", "BUTTON"],
        ["Calm pending", "3 records", "", "BUTTON"],
        ["Untitled app", "1,200 records", "", "BUTTON"],
        ["Join a shared app", "Paste an invitation", "", "BUTTON"],
      ]);
      assert.equal(await page.locator(".welcome").count(), 0, "no welcome while apps arrive");
      await page.getByRole("status", { name: "Broken — couldn’t be copied to this device" }).waitFor();
      // While the copy runs the list is asked for again; then it stops.
      for (let i = 0; i < 200 && listCalls < 3; i++) await new Promise((r) => setTimeout(r, 25));
      assert.ok(listCalls >= 3, `list asked ${listCalls} times while adopting`);
      adopting = false;

      // Enter opens an app only when exactly one name matches.
      const search = page.getByRole("searchbox", { name: "Search apps" });
      await search.fill("a");
      await search.press("Enter");
      assert.ok(["", "#/apps"].includes(new URL(page.url()).hash), page.url());
      await search.fill("zzz");
      await page.getByText("No apps match “zzz”").waitFor();
      await search.press("Escape");
      assert.equal(await search.inputValue(), "");
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Search apps");

      // A selection hidden by the template search cannot be created.
      await page.getByRole("button", { name: "New app" }).click();
      await page.getByRole("button", { name: /Start from a template/ }).click();
      await page.getByRole("option", { name: /Kit on Loan/ }).click();
      const create = page.getByRole("button", { name: "Create app" });
      assert.equal(await create.isEnabled(), true);
      await page.getByRole("searchbox", { name: "Search templates" }).fill("customers");
      assert.equal(await create.isEnabled(), false);
      await page.getByRole("searchbox", { name: "Search templates" }).fill("");
      assert.equal(await create.isEnabled(), true);
      await page.getByRole("searchbox", { name: "Search templates" }).fill("nothing like it");
      await page.getByText("No templates match").waitFor();
      // Without a model the offline assistant answers a sentence it does not
      // know with its question, shown in the dialog.
      await page.getByRole("button", { name: "Back" }).first().click();
      await page.getByRole("button", { name: /Describe with AI/ }).click();
      await page.getByRole("textbox", { name: "Describe your app" }).fill("a bug tracker");
      await page.getByRole("button", { name: "Generate app" }).click();
      await page.getByRole("dialog").getByText(/What would you like to change\?/).waitFor();
      await page.keyboard.press("Escape");

      // Where the assistant and the import answer 501 the choice leads with
      // the templates and says what this version does not offer.
      const notBuilt = (route) => route.fulfill({ status: 501, contentType: "application/json", body: '{"error":"not available yet"}' });
      const importProbe = /\/api\/apps\/0{8}-0{4}-0{4}-0{4}-0{12}\/import\/analyze$/;
      await page.route("**/api/assistant/new-app", notBuilt);
      await page.route(importProbe, notBuilt);
      await page.reload();
      await page.getByRole("button", { name: "New app" }).click();
      const choice = page.getByRole("dialog", { name: "Create a new app" });
      await choice.getByText("Describing an app to the assistant and making one from a spreadsheet are not available in this version.").waitFor();
      assert.deepEqual(await choice.locator(".route-name").allTextContents(), ["Start from a template", "Start blank"]);
      // Reached anyway, the assistant route says it is not in this version,
      // never that the connection failed.
      await page.keyboard.press("Escape");
      await page.evaluate(async () => {
        const m = await import("/js/views/newapp.js");
        m.openCreateAppModal("ai", "a bug tracker");
      });
      await page.getByRole("dialog").getByRole("alert")
        .filter({ hasText: "Designing an app from a description is not available in this version. Choose a template or start blank instead." }).waitFor();
      await page.keyboard.press("Escape");
      // Once the program serves them, they are offered again: the page
      // decides by the answer. No model stands behind the assistant here, so
      // it comes last, after what works without one.
      await page.unroute("**/api/assistant/new-app");
      await page.unroute(importProbe);
      await page.route("**/api/assistant/new-app", (route) => route.fulfill({ status: 422, contentType: "application/json", body: '{"error":"message is required"}' }));
      await page.route(importProbe, (route) => route.fulfill({ status: 404, contentType: "application/json", body: '{"error":"application not found"}' }));
      await page.reload();
      await page.getByRole("button", { name: "New app" }).click();
      await choice.getByRole("button", { name: /Describe with AI/ }).waitFor();
      assert.deepEqual(await choice.locator(".route-name").allTextContents(),
        ["Start from a template", "Start blank", "From a spreadsheet", "Describe with AI"]);
      assert.equal(await choice.locator(".create-missing").count(), 0);
      assert.deepEqual(problems(), []);
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a burst of lost-token answers shows one overlay over the page", async () => {
    const program = await startProgram();
    const { page } = await openPage(browser, program);
    try {
      await page.goto(program.firstUrl);
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      // From now on the program sees neither the token nor the cookie.
      await page.context().clearCookies();
      await page.route("**/api/**", (route) => route.continue({
        headers: { ...route.request().headers(), authorization: "Bearer 00" },
      }));
      await page.evaluate(async () => {
        const api = await import("/js/api.js");
        await Promise.allSettled(Array.from({ length: 10 }, () => api.listApps()));
      });
      await page.getByRole("alertdialog", { name: "Session expired" }).waitFor();
      await shoot(page, "session-expired");
      assert.equal(await page.locator(".token-lost").count(), 1);
      await page.getByText("This window lost its connection token. Close it and reopen Orvane Forms from the app — it prints a fresh link in the terminal too.").waitFor();
      // The page beneath stays, so unsaved text can still be copied.
      await page.getByRole("heading", { name: "Your apps", includeHidden: true }).waitFor({ state: "attached" });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("the editor and calendar code waits for a quiet second: never run in the middle of a scroll", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      // From the very start, a wheel turn every 200 ms for four seconds, and
      // the moment each vendor script is put in the page.
      await page.addInitScript(() => {
        window.__wheels = [];
        window.__vendorAt = [];
        const started = performance.now();
        const turn = setInterval(() => {
          if (performance.now() - started > 4000) return clearInterval(turn);
          window.__wheels.push(performance.now());
          window.dispatchEvent(new WheelEvent("wheel", { deltaY: 100 }));
        }, 200);
        new MutationObserver((changes) => {
          for (const c of changes) {
            for (const n of c.addedNodes) {
              if (n.tagName === "SCRIPT" && n.src.includes("/vendor/")) window.__vendorAt.push(performance.now());
            }
          }
        }).observe(document, { childList: true, subtree: true });
      });
      await page.goto(program.firstUrl);
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      await page.waitForFunction(() => typeof window.Quill !== "undefined" && typeof window.FullCalendar !== "undefined", null, { timeout: 20000 });
      const { wheels, vendorAt } = await page.evaluate(() => ({ wheels: window.__wheels, vendorAt: window.__vendorAt }));
      assert.equal(vendorAt.length, 3, "each script once");
      const before = wheels.filter((t) => t < vendorAt[0]);
      assert.ok(before.length > 0, "the page was wheeled before the scripts came");
      // Timers may fire late on a loaded machine: what counts is the quiet
      // the page saw before the scripts were put in.
      assert.ok(vendorAt[0] - before[before.length - 1] >= 990, `scripts ${Math.round(vendorAt[0] - before[before.length - 1])} ms after a wheel turn`);
      assert.deepEqual(problems(), []);
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("the editor and calendar code never runs on a screen of a view's records: it waits for a quiet second on another", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      const app = (await program.api("POST", "/api/apps", { name: "Ledger" })).uuid;
      await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
        { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
        { op: "add_field", params: { documentType: "item", field: { name: "name", label: "Name", type: "text" } } },
        { op: "add_view", params: { view: { name: "items", label: "Items", documentType: "item" } } },
      ] });
      await program.api("POST", `/api/apps/${app}/docs`, { type: "item", title: "", payload: { name: "First" } });
      await page.addInitScript(() => {
        window.__vendor = [];
        new MutationObserver((changes) => {
          for (const c of changes) {
            for (const n of c.addedNodes) if (n.tagName === "SCRIPT" && n.src.includes("/vendor/")) window.__vendor.push(location.hash);
          }
        }).observe(document, { childList: true, subtree: true });
      });
      // The app list first, left for a view before its quiet second ends.
      await page.goto(program.firstUrl);
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      await page.evaluate((a) => { location.hash = `#/app/${a}/view/items`; }, app);
      await page.locator("table.view-table tr.vt-row").waitFor();
      // Three quiet seconds, twice what the page waits for elsewhere.
      await page.waitForTimeout(3000);
      assert.deepEqual(await page.evaluate(() => window.__vendor), []);
      assert.equal(await page.evaluate(() => typeof window.Quill), "undefined");
      // Nothing on the window or the document hears the wheel there: a
      // listener, passive or not, has every wheel event of a scroll sent to
      // the page to find its target.
      const cdp = await page.context().newCDPSession(page);
      const heard = [];
      for (const expression of ["window", "document"]) {
        const { result } = await cdp.send("Runtime.evaluate", { expression });
        const { listeners } = await cdp.send("DOMDebugger.getEventListeners", { objectId: result.objectId });
        heard.push(...listeners.map((l) => l.type).filter((type) => /wheel|touchmove/.test(type)));
      }
      assert.deepEqual(heard, []);
      await cdp.detach();
      await page.evaluate(() => { location.hash = "#/apps"; });
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      await page.waitForFunction(() => typeof window.Quill !== "undefined" && typeof window.FullCalendar !== "undefined", null, { timeout: 20000 });
      assert.deepEqual(await page.evaluate(() => window.__vendor), ["#/apps", "#/apps", "#/apps"]);
      assert.deepEqual(problems(), []);
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("sign-in: unbound start, a failed start, and a sign-in lost on the way", async () => {
    const unbound = await startProgram({ signedIn: false });
    try {
      const { page, problems } = await openPage(browser, unbound);
      await page.goto(unbound.firstUrl);
      await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
      assert.equal(await page.locator(".launcher, .shell").count(), 0);
      // Once the device is signed in, the next start opens the app list.
      unbound.signIn();
      await page.reload();
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      assert.deepEqual(problems(), []);

      // A start whose identity request fails never falls through to the app.
      const { page: bad } = await openPage(browser, unbound);
      await bad.goto(`${unbound.origin}/?token=${"0".repeat(48)}`);
      await bad.getByText("Orvane Forms could not confirm who is signed in on this device").waitFor();
      assert.equal(await bad.locator(".launcher, .shell").count(), 0);
      await bad.context().close();

      // Signed out while the page is open: the next call shows the sign-in
      // screen, not the lost-token overlay.
      const made = await unbound.api("POST", "/api/apps", { name: "Rent Tracker" });
      unbound.signOut();
      await page.evaluate((a) => { location.hash = `#/app/${a}/trash`; }, made.uuid);
      await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
      assert.equal(await page.locator(".token-lost").count(), 0);
      unbound.signIn();
      await page.reload();
      await page.getByRole("heading", { name: "Trash", exact: true }).waitFor();
      await page.context().close();
    } finally {
      await unbound.stop();
    }
  });
});
