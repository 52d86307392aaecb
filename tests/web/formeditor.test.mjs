// The form editor in Chromium against the real program: a form with one
// field of every kind built from the palette, moved by drag and drop and by
// the keyboard, given properties and access rules in the rail; records made
// afterwards are held to them by the program, and another person sees and
// edits only what the rules grant.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { SIZES, keepOnFailure, launchBrowser, openPage, shootBoth, startProgram, webDir } from "./harness.mjs";

const { PALETTE } = await import(pathToFileURL(path.join(webDir, "js/views/formmodel.js")).href);

const OTHER = "0190a5b2-0000-7000-8000-00000000b0b0";
const STRANGER = "0190a5b2-0000-7000-8000-00000000c0c0";

function change(program, app, operations, summary = "set up") {
  return program.api("POST", `/api/apps/${app}/design/change`, { summary, operations });
}

async function form(program, app, type) {
  const d = await program.api("GET", `/api/apps/${app}/design`);
  return d.forms.find((f) => f.payload.documentType === type).payload;
}

// A raw call, for answers that are refusals.
async function call(program, method, p, body) {
  const res = await fetch(program.origin + p, {
    method,
    headers: { Authorization: `Bearer ${program.token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

// Pictures at both sizes from the top of the page, without notices.
function shots(page, name) {
  return shootBoth(page, name, async () => {
    await page.evaluate(() => {
      document.querySelectorAll(".toast").forEach((t) => t.remove());
      window.scrollTo(0, 0);
      document.querySelector(".fe-rail").scrollTop = 0;
    });
  });
}

describe("form editor", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a form of every kind built, arranged, ruled; records obey it, another person sees what it grants", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "formeditor", async () => {
        const app = (await program.api("POST", "/api/apps", { name: "Desk", icon: "database-teal" })).uuid;
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "ticket", label: "Ticket", titleField: "title" } } },
          { op: "add_document_type", params: { documentType: { name: "customer", label: "Customer", titleField: "title" } } },
        ]);
        await page.goto(`${program.firstUrl}#/app/${app}/design/ticket`);
        await page.getByRole("heading", { name: "Edit fields" }).waitFor();
        await page.getByText("No fields yet").waitFor();

        // One field of every kind from the palette, one click each: the
        // list stays open, and each field lands selected on the canvas.
        const cells = PALETTE.flatMap(([, list]) => list);
        const fieldsTab = page.getByRole("tab", { name: "Fields" });
        for (const [i, [label, , , hint]] of cells.entries()) {
          await page.getByRole("button", { name: `Add ${label}. ${hint}` }).click();
          await page.locator(".fe-card").nth(i).and(page.locator('.fe-card[aria-pressed="true"]')).waitFor();
          assert.equal(await fieldsTab.getAttribute("aria-selected"), "true", label);
          assert.equal(await page.locator('.fe-card[aria-pressed="true"] .fe-card-title').innerText(), label);
        }
        // Its properties are a tab away, its label ready to type over.
        await page.getByRole("tab", { name: "Properties" }).click();
        assert.equal(await page.getByRole("textbox", { name: "Label" }).inputValue(), cells.at(-1)[0]);
        let f = await form(program, app, "ticket");
        assert.deepEqual(f.fields.map((x) => x.type), cells.map((c) => c[1]));
        assert.deepEqual(f.fields.find((x) => x.type === "reference").reference, { targetType: "customer" });
        const names = () => form(program, app, "ticket").then((x) => x.fields.map((y) => y.name));
        const until = async (what, check) => {
          for (let i = 0; !(await check()); i += 1) {
            assert.ok(i < 100, what);
            await new Promise((r) => setTimeout(r, 100));
          }
        };

        // The field just made follows its label with its name; once another
        // field was selected, it keeps its name whatever its label becomes.
        await page.getByRole("textbox", { name: "Label" }).fill("Secret note");
        await until("renamed along", async () => (await names()).includes("secret_note"));
        await page.locator('.fe-card[data-field="signature"]').click();
        await page.locator('.fe-card[data-field="secret_note"]').click();
        await page.getByRole("textbox", { name: "Label" }).fill("Kept name");
        await page.getByRole("textbox", { name: "Label" }).blur();
        await until("relabelled", async () => (await form(program, app, "ticket")).fields.some((x) => x.name === "secret_note" && x.label === "Kept name"));

        // Two quick clicks add two fields, each named against the design the
        // one before left; a duplicate lands after its field; both removed.
        await page.getByRole("tab", { name: "Fields" }).click();
        await page.evaluate(() => {
          const cell = document.querySelector('.fe-cell[data-type="text"]');
          cell.click();
          cell.click();
        });
        await page.locator('.fe-card[data-field="short_text_3"]').waitFor();
        // From the keyboard: Enter on a cell adds, and the focus stays there
        // for the next one.
        await page.locator('.fe-cell[data-type="text"]').first().focus();
        await page.keyboard.press("Enter");
        await page.locator('.fe-card[data-field="short_text_4"][aria-pressed="true"]').waitFor();
        assert.match(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), /^Add Short Text\./);
        await page.locator('.fe-card[data-field="email"]').getByRole("button", { name: "Duplicate field" }).click();
        await page.locator(".toast").filter({ hasText: "Field duplicated — rename it here" }).waitFor();
        const all = await names();
        assert.equal(all[all.indexOf("email") + 1], "email_copy");
        for (const name of ["short_text_2", "short_text_3", "short_text_4", "email_copy"]) {
          await page.locator(`.fe-card[data-field="${name}"]`).getByRole("button", { name: "Remove field" }).click();
          const dialog = page.getByRole("dialog", { name: "Remove this field?" });
          await dialog.getByText(`will be removed from the Ticket form.`).waitFor();
          await dialog.getByRole("button", { name: "Remove field" }).click();
          await page.locator(`.fe-card[data-field="${name}"]`).waitFor({ state: "detached" });
        }
        assert.equal((await names()).length, cells.length);

        // Keyboard: Short Text one place down; the focus stays on the arrow.
        await page.getByRole("button", { name: "Move Short Text down" }).focus();
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.querySelectorAll(".fe-card")[1]?.dataset.field === "short_text");
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Move Short Text down");
        assert.deepEqual((await names()).slice(0, 3), ["long_text", "short_text", "rich_text"]);
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.querySelector(".fe-card")?.dataset.field === "short_text");
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Move Short Text down");

        // Drag: Email onto the strip before the first row, then Long Text
        // onto the right half of Email's card, which makes a row of halves.
        await page.locator('.fe-card[data-field="email"]').dragTo(page.locator(".fe-strip").first());
        await page.waitForFunction(() => document.querySelector(".fe-card")?.dataset.field === "email");
        const email = page.locator('.fe-card[data-field="email"]');
        const box = await email.boundingBox();
        await page.locator('.fe-card[data-field="long_text"]').dragTo(email, { targetPosition: { x: box.width - 10, y: box.height / 2 } });
        await page.waitForFunction(() => document.querySelectorAll(".fe-card")[1]?.dataset.field === "long_text");
        f = await form(program, app, "ticket");
        assert.deepEqual(f.fields.slice(0, 3).map((x) => [x.name, x.width]), [["email", 6], ["long_text", 6], ["short_text", undefined]]);
        assert.equal(await page.locator(".fe-row").first().locator(".fe-card").count(), 2);

        // Properties: a required code with a mask, a number with a range,
        // a dropdown's options.
        // Fills the panel of a card, then waits until the program holds
        // what `stored` expects of the field.
        const props = async (card, fill, stored) => {
          await page.locator(`.fe-card[data-field="${card}"]`).click();
          await page.getByRole("tab", { name: "Properties" }).waitFor();
          await fill();
          for (let i = 0; ; i += 1) {
            const field = (await form(program, app, "ticket")).fields.find((x) => x.name === card);
            if (stored(field)) break;
            assert.ok(i < 100, `${card} saved: ${JSON.stringify(field)}`);
            await new Promise((r) => setTimeout(r, 100));
          }
          await page.locator(".fp-state").filter({ hasText: /^Saved$/ }).waitFor();
        };
        await props("short_text", async () => {
          await page.getByRole("textbox", { name: "Label" }).fill("Code");
          await page.getByRole("checkbox", { name: "Required" }).check();
          await page.getByRole("textbox", { name: "Must look like (optional)" }).fill("INV-####");
          await page.getByRole("textbox", { name: "Must look like (optional)" }).blur();
        }, (x) => x.format === "INV-####" && x.required && x.label === "Code");
        await props("number", async () => {
          await page.getByRole("textbox", { name: "Smallest" }).fill("1");
          await page.getByRole("textbox", { name: "Largest" }).fill("10");
          await page.getByRole("textbox", { name: "Largest" }).blur();
        }, (x) => x.min === 1 && x.max === 10);
        await props("dropdown", async () => {
          await page.getByRole("textbox", { name: "Options" }).fill("Low\nHigh");
          await page.getByRole("textbox", { name: "Options" }).blur();
        }, (x) => Array.isArray(x.options) && x.options.length === 2);
        f = await form(program, app, "ticket");
        const by = (n) => f.fields.find((x) => x.name === n);
        assert.deepEqual([by("short_text").label, by("short_text").required, by("short_text").format], ["Code", true, "INV-####"]);
        assert.deepEqual([by("number").min, by("number").max], [1, 10]);
        assert.deepEqual(by("dropdown").options, [{ value: "low", label: "Low" }, { value: "high", label: "High" }]);
        await shots(page, "formeditor-properties");

        // Access: the person named on a record reads it; they edit it only
        // while its dropdown says High, which the tab warns about.
        await page.getByRole("tab", { name: "Access" }).click();
        const readers = page.getByRole("group", { name: "Who can see records" });
        const authors = page.getByRole("group", { name: "Who can edit records" });
        await readers.getByRole("radio", { name: "Only people matched by these rules:" }).check();
        await page.getByRole("button", { name: "Save access rules" }).click();
        await page.locator(".toast").filter({ hasText: "A rule still grants nobody" }).waitFor();
        await readers.getByRole("combobox", { name: "Add people to rule 1" }).selectOption({ label: "People in “Person”" });
        await authors.getByRole("radio", { name: "Only people matched by these rules:" }).check();
        await authors.getByRole("combobox", { name: "Add people to rule 1" }).selectOption({ label: "People in “Person”" });
        await authors.getByRole("combobox", { name: "Condition of rule 1" }).selectOption({ label: "When “Dropdown” is…" });
        await authors.getByRole("checkbox", { name: "High" }).check();
        await authors.getByText("⚠ When “Dropdown” is Low, records become read-only (managers can still edit).").waitFor();
        await shots(page, "formeditor-access");
        await page.getByRole("button", { name: "Save access rules" }).click();
        await page.locator(".toast").filter({ hasText: "Access rules saved — existing records are being updated" }).waitFor();
        f = await form(program, app, "ticket");
        assert.deepEqual(f.access, {
          readers: [{ fields: ["person"] }],
          authors: [{ fields: ["person"], when: { field: "dropdown", values: ["high"] } }],
        });
        await page.getByRole("tab", { name: "Fields" }).click();
        await shots(page, "formeditor-fields");
        // Scrolled down a long form, the tools rail stays below the top bar
        // and ends above the assistant's round button, so no tool is hidden.
        const edges = await page.evaluate(() => {
          window.scrollTo(0, document.documentElement.scrollHeight);
          const box = (sel) => document.querySelector(sel).getBoundingClientRect();
          return { scrolled: window.scrollY, rail: box(".fe-rail"), bar: box(".topbar"), launch: box(".as-launch") };
        });
        assert.ok(edges.scrolled > 0, "the form is longer than the window");
        assert.ok(edges.rail.top >= edges.bar.bottom, `rail top ${edges.rail.top}, bar bottom ${edges.bar.bottom}`);
        assert.ok(edges.rail.bottom <= edges.launch.top, `rail bottom ${edges.rail.bottom}, button top ${edges.launch.top}`);
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.locator('.fe-card[data-field="email"]').click();
        await page.getByRole("tab", { name: "Properties" }).waitFor();
        await page.locator(".fe-canvas").click({ position: { x: 4, y: 4 } });
        await page.getByRole("tab", { name: "Settings" }).click();
        await page.getByText("Select a field on the canvas to edit it, or add one from the Fields tab.").waitFor();
        await shots(page, "formeditor-settings");
        assert.deepEqual(problems(), []);

        // Records made afterwards: the program holds them to the form.
        const make = (payload) => call(program, "POST", `/api/apps/${app}/docs`, { type: "ticket", title: "", payload });
        const good = { title: "t", short_text: "INV-0001", number: 5, dropdown: "high", person: `user:${OTHER}` };
        const refusals = [
          ["required code missing", { ...good, short_text: "" }],
          ["code off its mask", { ...good, short_text: "INV-12" }],
          ["number under its range", { ...good, number: 0 }],
          ["number over its range", { ...good, number: 11 }],
          ["dropdown value not an option", { ...good, dropdown: "urgent" }],
        ];
        for (const [what, payload] of refusals) {
          const r = await make(payload);
          assert.ok([400, 422].includes(r.status), `${what}: ${r.status} ${JSON.stringify(r.body)}`);
        }
        const open = (await make(good)).body.doc;
        const low = (await make({ ...good, title: "low", dropdown: "low" })).body.doc;
        const theirs = (await make({ ...good, title: "other", person: `user:${STRANGER}` })).body.doc;
        assert.ok(open && low && theirs);

        // The same records through the API as the person named on two.
        program.seedIdentity(app, OTHER, "editor");
        await program.restart();
        const list = await program.api("GET", `/api/apps/${app}/doctype/ticket/docs?limit=100`);
        const seen = (list.docs || list.items || list).map((d) => d.uuid).sort();
        assert.deepEqual(seen, [open.uuid, low.uuid].sort());
        assert.notEqual((await call(program, "GET", `/api/apps/${app}/docs/${theirs.uuid}`)).status, 200);
        const edit = async (doc) => call(program, "PUT", `/api/apps/${app}/docs/${doc.uuid}`,
          { payload: { ...doc.payload, number: 7 }, baseRevision: doc.revisionId });
        assert.equal((await edit(open)).status, 200);
        assert.equal((await edit(low)).status, 403);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a declined conflict keeps what was typed in the panel and says why it was not saved; a link names its collection", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "formeditor-conflict", async () => {
        const app = (await program.api("POST", "/api/apps", { name: "Desk", icon: "database-teal" })).uuid;
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "ticket", label: "Ticket", titleField: "subject" } } },
          { op: "add_field", params: { documentType: "ticket", field: { name: "subject", label: "Subject", type: "text" } } },
          { op: "add_field", params: { documentType: "ticket", field: { name: "notes", label: "Notes", type: "textarea" } } },
          { op: "add_document_type", params: { documentType: { name: "org_unit", label: "Department", titleField: "title" } } },
          { op: "add_field", params: { documentType: "ticket", field: { name: "team", label: "Team", type: "reference", reference: { targetType: "org_unit" } } } },
        ]);
        // The other saves reach the program while this screen hears nothing
        // of them, as a change made on another device does until sync brings
        // it: its live updates are cut.
        await page.route(/\/api\/apps\/[^/]+\/events$/, (route) => route.abort());
        await page.goto(`${program.firstUrl}#/app/${app}/design/ticket`);
        await page.locator('.fe-card[data-field="notes"]').waitFor();
        // A link's preview names the collection as people see it.
        assert.equal(await page.locator('.fe-card[data-field="team"] .fe-preview input[role="combobox"]').getAttribute("placeholder"), "Search department…");
        const label = page.getByRole("textbox", { name: "Label" });
        const cases = [
          // A field of the form: it keeps its name.
          { what: "an old field", open: () => page.locator('.fe-card[data-field="subject"]').click(), typed: "Subject line", stored: "subject" },
          // A field just made: its name would follow the label.
          {
            what: "a new field",
            open: async () => {
              await page.getByRole("tab", { name: "Fields" }).click();
              await page.locator('.fe-cell[data-type="email"]').click();
              await page.locator('.fe-card[data-field="email"][aria-pressed="true"]').waitFor();
              await page.getByRole("tab", { name: "Properties" }).click();
            },
            typed: "Reply to", stored: "email",
          },
        ];
        for (const [i, c] of cases.entries()) {
          await c.open();
          await label.waitFor();
          // Someone else changes the form meanwhile.
          await change(program, app, [{ op: "update_field", params: { documentType: "ticket", name: "notes",
            field: { name: "notes", label: `Remarks ${i}`, type: "textarea" } } }], "elsewhere");
          await label.fill(c.typed);
          await label.blur();
          const dialog = page.getByRole("dialog", { name: "Someone else changed this" });
          await dialog.getByRole("button", { name: "Cancel" }).click();
          const panel = page.getByRole("form", { name: "Field properties" });
          await panel.locator(".fp-message", { hasText: "Not saved — this collection changed somewhere else." }).waitFor();
          assert.equal(await panel.locator(".fp-state").textContent(), "Not saved", c.what);
          assert.equal(await label.inputValue(), c.typed, `${c.what}: the typed label stays`);
          if (i === 0) {
            await shootBoth(page, "formeditor-declined", async () => {
              await panel.locator(".fp-message").scrollIntoViewIfNeeded();
            });
          }
          // The canvas shows the other version; nothing typed here was stored.
          await page.locator('.fe-card[data-field="notes"]', { hasText: `Remarks ${i}` }).waitFor();
          const stored = (await form(program, app, "ticket")).fields;
          assert.ok(!stored.some((x) => x.label === c.typed), c.what);
          assert.ok(stored.some((x) => x.name === c.stored), c.what);
          // The next edit saves over the version now shown.
          await label.fill(`${c.typed}!`);
          await label.blur();
          await panel.locator(".fp-state", { hasText: /^Saved$/ }).waitFor();
          assert.equal(await panel.locator(".fp-message").textContent(), "");
          assert.ok((await form(program, app, "ticket")).fields.some((x) => x.label === `${c.typed}!`), c.what);
        }
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("on a phone, a field picked far down the canvas opens its properties in view", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program, { size: SIZES.phone });
    try {
      await keepOnFailure(page, "formeditor-phone", async () => {
        const app = (await program.api("POST", "/api/apps", { name: "Desk", icon: "database-teal" })).uuid;
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "ticket", label: "Ticket", titleField: "f0" } } },
          ...Array.from({ length: 10 }, (_, i) => ({ op: "add_field", params: { documentType: "ticket", field: { name: `f${i}`, label: `Field ${i}`, type: "text" } } })),
        ]);
        await page.goto(`${program.firstUrl}#/app/${app}/design/ticket`);
        for (const name of ["f8", "f2", "f9"]) {
          await page.locator(`.fe-card[data-field="${name}"]`).click();
          const label = page.getByRole("textbox", { name: "Label" });
          await page.waitForFunction((n) => document.querySelector(".fp-label-input")?.value === `Field ${n.slice(1)}`, name);
          const seen = await label.evaluate((el) => {
            const r = el.getBoundingClientRect();
            const bar = document.querySelector(".topbar").getBoundingClientRect();
            return r.top >= bar.bottom && r.bottom <= window.innerHeight;
          });
          assert.ok(seen, `${name}: the label box is in view`);
        }
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("moving the record page's tabs keeps the keyboard on the arrows while each move is saved", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "formeditor-taborder", async () => {
        const app = (await program.api("POST", "/api/apps", { name: "Desk", icon: "database-teal" })).uuid;
        const link = (type) => ({ op: "add_field", params: { documentType: type, field: { name: "ticket", label: "Ticket", type: "reference", reference: { targetType: "ticket" } } } });
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "ticket", label: "Ticket", titleField: "title" } } },
          { op: "add_field", params: { documentType: "ticket", field: { name: "title", label: "Title", type: "text" } } },
          { op: "add_document_type", params: { documentType: { name: "note", label: "Note", titleField: "title" } } },
          link("note"),
          { op: "add_document_type", params: { documentType: { name: "call", label: "Call", titleField: "title" } } },
          link("call"),
          { op: "add_document_type", params: { documentType: { name: "visit", label: "Visit", titleField: "title" } } },
          link("visit"),
        ]);
        const stored = async () => ((await program.api("GET", `/api/apps/${app}/design`)).relatedTabs.ticket || []).map((t) => t.label);
        const first = await stored();
        assert.equal(first.length, 3);
        await page.goto(`${program.firstUrl}#/app/${app}/design/ticket`);
        await page.getByRole("tab", { name: "Settings" }).click();
        await page.getByRole("heading", { name: "Record page tabs" }).waitFor();
        await page.getByRole("button", { name: `Move ${first[0]} later` }).focus();
        const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.tagName);
        const want = [first[1], first[0], first[2]];
        await page.keyboard.press("Enter");
        for (let i = 0; JSON.stringify(await stored()) !== JSON.stringify(want); i++) {
          assert.ok(i < 100, "the order is saved");
          await new Promise((r) => setTimeout(r, 50));
        }
        // The save has reloaded the design; the keyboard is where it was.
        await page.waitForTimeout(300);
        assert.equal(await focused(), `Move ${first[0]} later`);
        await page.keyboard.press("Enter");
        await page.waitForTimeout(300);
        assert.equal(await focused(), `Move ${first[0]} earlier`, "the last row has no later");
        for (let i = 0; JSON.stringify(await stored()) !== JSON.stringify([first[1], first[2], first[0]]); i++) {
          assert.ok(i < 100, "the second move is saved");
          await new Promise((r) => setTimeout(r, 50));
        }
        await page.waitForTimeout(300);
        assert.equal(await focused(), `Move ${first[0]} earlier`);

        // A save that fails without a word: the order comes back, and the
        // notice says what did not happen.
        const rows = () => page.locator(".fp-tabs li").allInnerTexts().then((t) => t.map((x) => x.replace(/[⠿↑↓\s]+/g, " ").trim()));
        const shown = await rows();
        await page.route(/\/design\/change$/, (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error":" "}' }), { times: 1 });
        await page.keyboard.press("Enter");
        await page.getByRole("alert").filter({ hasText: "Could not save the tab order" }).waitFor();
        assert.deepEqual(await rows(), shown);
        assert.deepEqual(await stored(), [first[1], first[2], first[0]]);
        assert.deepEqual(problems().filter((p) => !/status of 500/.test(p)), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("saving access rules re-derives existing records and the tab shows how far the program has come", async () => {
    const program = await startProgram();
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "formeditor-progress", async () => {
        const app = (await program.api("POST", "/api/apps", { name: "Log", icon: "database-teal" })).uuid;
        await change(program, app, [
          { op: "add_document_type", params: { documentType: { name: "entry", label: "Entry", titleField: "title" } } },
          { op: "add_field", params: { documentType: "entry", field: { name: "title", label: "Title", type: "text" } } },
          { op: "add_field", params: { documentType: "entry", field: { name: "owner", label: "Owner", type: "person" } } },
          { op: "add_field", params: { documentType: "entry", field: { name: "stage", label: "Stage", type: "text" } } },
        ]);
        const stages = ["beta", "Alpha", " gamma ", ""];
        const made = await Promise.all(Array.from({ length: 30 }, (_, i) => program.api("POST", `/api/apps/${app}/docs`,
          { type: "entry", title: "", payload: { title: `e${i}`, owner: `user:${OTHER}`, stage: stages[i % 4] } })));
        await page.goto(`${program.firstUrl}#/app/${app}/design/entry`);
        await page.getByRole("tab", { name: "Access" }).click();
        const readers = page.getByRole("group", { name: "Who can see records" });
        await readers.getByRole("radio", { name: "Only people matched by these rules:" }).check();
        await readers.getByRole("combobox", { name: "Add people to rule 1" }).selectOption({ label: "People in “Owner”" });

        // The design answer, while a walk runs, says how far it has come;
        // thirty records go by too fast to see, so the first answers after
        // the save are told a walk of thousands. Answers before the save
        // (the page polls while the field additions' own work finishes) go
        // through untouched.
        let told = 0;
        let saved = false;
        await page.route(/\/api\/apps\/[^/]+\/design$/, async (route) => {
          if (!saved || route.request().method() !== "GET" || told >= 3) return route.continue();
          told += 1;
          const res = await route.fetch({ url: program.outside(route.request().url()) });
          const body = await res.json();
          body.followUps = [{ documentType: "entry", done: 500 * told, total: 2000 }];
          return route.fulfill({ response: res, json: body });
        });
        saved = true;
        await page.getByRole("button", { name: "Save access rules" }).click();
        await page.getByText(/^Updating existing records… (500|1,000|1,500) of 2,000$/).waitFor();
        await page.getByRole("progressbar").first().waitFor();
        await page.getByText("Existing records updated").waitFor();
        await page.unroute(/\/api\/apps\/[^/]+\/design$/);
        for (const m of made.slice(0, 3)) {
          const doc = (await program.api("GET", `/api/apps/${app}/docs/${m.doc.uuid}`)).doc;
          assert.deepEqual(doc.security.readers, [`user:${OTHER}`]);
        }

        // A text field turned into a dropdown is offered the values its
        // records hold, each kept as the value records already carry.
        await page.locator('.fe-card[data-field="stage"]').click();
        await page.getByRole("combobox", { name: "Type" }).selectOption({ label: "Dropdown" });
        await page.waitForFunction(() => document.querySelector(".fp-lines")?.value === "Alpha\nbeta\ngamma");
        for (let i = 0; ; i += 1) {
          const stage = (await form(program, app, "entry")).fields.find((x) => x.name === "stage");
          if (stage.type === "select") {
            assert.deepEqual(stage.options, ["Alpha", "beta", "gamma"].map((v) => ({ value: v, label: v })));
            break;
          }
          assert.ok(i < 100, "stage saved as a dropdown");
          await new Promise((r) => setTimeout(r, 100));
        }
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });
});
