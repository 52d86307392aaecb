// Sharing between two people, each with a program of their own, through the
// local account server, from the page: Ann signs up, makes an app and shares
// it from its settings; Bea signs up and joins with the invitation's token
// and sees the app with her role; an edit of Ann's appears on Bea's open view
// and record page; a group of Ann's decides which records Bea sees; as a
// reader Bea can no longer edit (the page shows it, the API refuses it);
// every pane of the settings page is used and read back; the app's local
// copy is removed and brought back with nothing lost; and a new device of
// Ann's gets the account's apps once she approves it. Then the map and an
// address filter place addresses through the account's geocoder, which is
// asked once. The share dialog's wording and the role names are checked in
// Node.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import {
  keepOnFailure, launchBrowser, openPage, shootBoth, startHosted, startProgram, webDir,
} from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const members = await load("js/views/settingsmembers.js");
const settings = await load("js/views/settings.js");

const PASSWORD = "correct horse battery";

test("the settings page's words: roles, addresses, invitations and states", () => {
  assert.deepEqual(members.SHARE_ROLES.map((r) => r.label),
    ["Reader — read-only", "Editor — create & edit records", "Manager — full control, sees all records"]);
  assert.deepEqual(members.splitEmails(" a@x.test, b@x.test;c@x.test \n d@x.test ,, "), ["a@x.test", "b@x.test", "c@x.test", "d@x.test"]);
  assert.equal(members.inviteText("http://127.0.0.1:9", "t0k"),
    'You\'re invited to a Orvane Forms app. Sign in at http://127.0.0.1:9, then use "Join a shared app" and paste this token:\nt0k');
  const names = [["Reviewer", "reviewer"], ["Field Lead", "field_lead"], ["Field-Lead", "field_lead"], [" Ünïcode 2 ", "n_code_2"]];
  for (const [label, name] of names) assert.equal(members.roleNameOf(label), name, label);
  assert.equal(members.appRoleLabel({ name: "field_lead" }), "Field Lead");
  assert.equal(members.appRoleLabel({ name: "x", label: "Shown" }), "Shown");
  assert.deepEqual(members.withDefaultRoles(["user:u1", "role:old", "group:g"], ["lead"]), ["user:u1", "group:g", "role:lead"]);
  assert.equal(members.memberName({ principalType: "group", principalUuid: "0123456789abcdef" }), "group:01234567");
  assert.equal(members.memberName({ name: "", email: "e@x.test" }), "e@x.test");
  const states = [["up_to_date", "Up to date"], ["pending", "Changes waiting to send"], ["", "Not checked yet"],
    [undefined, "Not checked yet"], ["toString", "Not checked yet"], ["weird", "Not checked yet"]];
  for (const [st, words] of states) assert.equal(settings.syncText(st), words, String(st));
  assert.equal(settings.encryptionLabel("none"), "Not encrypted");
  assert.equal(settings.encryptionLabel("sqlcipher"), "Encrypted on this device (older format)");
  assert.equal(settings.encryptionLabel("adiantum"), "Encrypted on this device");
  assert.deepEqual(settings.settingsPermissions({ selfRole: "designer" }), { mayDesign: true, mayManage: false });
  assert.deepEqual(settings.settingsPermissions({ standalone: true, selfRole: "reader" }), { mayDesign: true, mayManage: true });
});

// Resolves once check() holds, checking every 100 ms for at most `ms`.
async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const clearToasts = (page) => page.evaluate(() => document.getElementById("toasts")?.replaceChildren());

async function fromAppMenu(page, entry) {
  await page.getByRole("navigation", { name: "App navigation" }).getByRole("button", { name: "App menu" }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: entry }).click();
}

// Signs a new person up through the sign-in screen.
async function signUp(page, program, name, email) {
  await page.goto(program.firstUrl);
  await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
  await page.getByRole("button", { name: "Create an account" }).click();
  await page.getByLabel("Name").fill(name);
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("heading", { name: "Your apps" }).waitFor();
}

// A program beside the shared account server, its page pointed there.
async function programOf(hosted) {
  const p = await startProgram({ signedIn: false });
  p.firstUrl = `${p.firstUrl}&serverOrigin=${encodeURIComponent(hosted.origin)}`;
  return p;
}

const toastWith = (page, text) => page.locator(".toast").filter({ hasText: text }).first();

describe("sharing an app between two programs", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("Ann shares, Bea joins and follows Ann's edits, a group and a role decide what Bea may do, and the app moves between devices", async () => {
    const hosted = await startHosted({ faults: true });
    const ann = await programOf(hosted);
    const bea = await programOf(hosted);
    let third = null;
    const a = await openPage(browser, ann);
    const b = await openPage(browser, bea);
    const pa = a.page;
    const pb = b.page;
    await a.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ann.pageOrigin });
    try {
      await keepOnFailure(pa, "sharing-ann", async () => {
        // Ann's app: the CRM template, with its sample records.
        await signUp(pa, ann, "Ann Example", "ann@example.test");
        await pa.getByRole("button", { name: "New app" }).click();
        await pa.getByRole("dialog", { name: "Create a new app" }).getByRole("button", { name: /Start from a template/ }).click();
        const picker = pa.getByRole("dialog", { name: "Choose a template" });
        await picker.getByRole("option", { name: /^CRM/ }).click();
        await picker.getByRole("button", { name: "Create app" }).click();
        await pa.waitForURL(/#\/app\/[0-9a-f-]{36}\/(view|dashboard)\//);
        const app = /#\/app\/([0-9a-f-]{36})\//.exec(pa.url())[1];
        const detail = await ann.api("GET", `/api/apps/${app}`);
        const appName = detail.manifest.name;

        // The settings page through the app menu; every pane in the rail.
        await fromAppMenu(pa, "App settings");
        await pa.waitForURL(new RegExp(`#/app/${app}/settings$`));
        const rail = pa.getByRole("navigation", { name: "Settings sections" });
        await rail.getByRole("link", { name: "Danger zone" }).waitFor();
        assert.deepEqual(await rail.getByRole("link").allTextContents(),
          ["Application", "Members & permissions", "Sync & devices", "Backup & export", "Maintenance", "Danger zone"]);
        await pa.getByRole("heading", { name: "Application", exact: true }).waitFor();
        await pa.getByText(detail.manifest.applicationUuid, { exact: true }).waitFor();
        await pa.getByText("Encrypted on this device", { exact: true }).waitFor();
        await clearToasts(pa);
        await shootBoth(pa, "settings-application");

        // Appearance: a name is required; a new name shows everywhere.
        await pa.getByRole("button", { name: "Edit appearance" }).click();
        const look = pa.getByRole("dialog", { name: "App appearance" });
        await look.getByRole("button", { name: "Save" }).and(pa.locator(":enabled")).waitFor();
        await look.getByRole("textbox", { name: "Name" }).fill("  ");
        await look.getByRole("button", { name: "Save" }).click();
        await look.getByText("A name is required.").waitFor();
        await look.getByRole("textbox", { name: "Name" }).fill("Team CRM");
        await look.getByRole("textbox", { name: "Description" }).fill("Who we sell to");
        await look.getByRole("button", { name: "Color orange" }).click();
        await look.getByRole("button", { name: "Save" }).click();
        await toastWith(pa, "Appearance updated").waitFor();
        await pa.getByText("Who we sell to", { exact: true }).waitFor();
        const renamed = await ann.api("GET", `/api/apps/${app}`);
        assert.equal(renamed.manifest.name, "Team CRM");
        assert.match(renamed.icon, /-orange$/);
        assert.equal(renamed.application.display.accent, "#BE6A3A");
        assert.notEqual(appName, "Team CRM");
        // The server names the app as its design does once the change is sent.
        await ann.api("POST", `/api/apps/${app}/sync`, {});

        // An address naming no pane goes back to the settings root.
        await pa.evaluate((u) => { location.hash = `#/app/${u}/settings/nothing`; }, app);
        await pa.waitForURL(new RegExp(`#/app/${app}/settings$`));
        await pa.getByRole("heading", { name: "Application", exact: true }).waitFor();

        // Members & permissions: the account, then a share to Bea.
        await rail.getByRole("link", { name: "Members & permissions" }).click();
        await pa.getByText(`ann@example.test · ${hosted.origin}`, { exact: true }).waitFor();
        await pa.getByText("The owner cannot be changed here").or(pa.getByTitle("The owner cannot be changed here")).first().waitFor();
        await pa.getByRole("button", { name: "Share", exact: true }).click();
        const share = pa.getByRole("dialog", { name: "Share this app" });
        const they = share.getByRole("combobox", { name: "They can" });
        assert.equal(await they.inputValue(), "editor");
        assert.deepEqual(await they.locator("option").allTextContents(), members.SHARE_ROLES.map((r) => r.label));
        await share.getByRole("button", { name: "Share", exact: true }).click();
        await share.getByText("Enter at least one email address.").waitFor();
        await share.getByRole("textbox", { name: "People to invite" }).fill("bea@example.test, not-an-address");
        await share.getByRole("textbox", { name: "People to invite" }).press("Enter");
        await share.getByText("bea@example.test — invited (editor)").waitFor();
        await share.getByText(/^not-an-address: /).waitFor();
        assert.equal(await share.getByRole("textbox", { name: "People to invite" }).inputValue(), "not-an-address");
        await share.getByText("Copy each invite now — the tokens aren’t shown again after you close this.").waitFor();
        const token = (await share.locator(".st-token").textContent()).trim();
        assert.match(token, /^[0-9a-f]{64}$/);
        await share.getByRole("button", { name: "Copy invite" }).click();
        await toastWith(pa, "Invite for bea@example.test copied — send it to them").waitFor();
        const copied = await pa.evaluate(() => navigator.clipboard.readText());
        assert.equal(copied, members.inviteText(hosted.origin, token));
        // The invitation is written to the account server's log as its link.
        assert.match(hosted.log(), new RegExp(`invitation for bea@example\\.test to “Team CRM” as editor: ${hosted.origin}/invite/${token}`));
        await clearToasts(pa);
        await shootBoth(pa, "settings-share-dialog");
        await share.getByRole("button", { name: "Close", exact: true }).last().click();

        await keepOnFailure(pb, "sharing-bea", async () => {
          // Bea joins from her launcher with the token and sees the app.
          await signUp(pb, bea, "Bea Example", "bea@example.test");
          await pb.getByRole("button", { name: "Join a shared app" }).click();
          const join = pb.getByRole("dialog", { name: "Join a shared app" });
          await join.getByRole("textbox", { name: "Invitation token" }).fill(token);
          await join.getByRole("button", { name: "Join app" }).click();
          await toastWith(pb, "Joined “Team CRM”").waitFor();
          await pb.waitForURL(new RegExp(`#/app/${app}/(view|dashboard)/`));
          assert.equal((await bea.api("GET", `/api/apps/${app}`)).selfRole, "editor");
        });

        // Ann sees Bea among the members, as an editor.
        await pa.getByRole("button", { name: "Share", exact: true }).waitFor();
        await pa.reload();
        const beaRole = pa.getByRole("combobox", { name: "Role for Bea Example" });
        await beaRole.waitFor();
        assert.equal(await beaRole.inputValue(), "editor");
        await clearToasts(pa);
        // Her role menu stays inside her row at both sizes: on a phone its
        // longest choice once pushed it past the row's end.
        const beaMemberRow = pa.locator(".st-member", { has: beaRole });
        await shootBoth(pa, "settings-members", async (size) => {
          const [menu, row] = [await beaRole.boundingBox(), await beaMemberRow.boundingBox()];
          assert.ok(menu.x + menu.width <= row.x + row.width + 0.5,
            `role menu ends at ${menu.x + menu.width}, its row at ${row.x + row.width} (${size.width}px)`);
        });

        // A live edit of Ann's appears on Bea's open view, then on Bea's
        // open record page.
        const target = (await ann.api("GET", `/api/apps/${app}/doctype/contact/docs?limit=1`)).docs[0];
        await keepOnFailure(pb, "sharing-bea-live", async () => {
          const nav = pb.getByRole("navigation", { name: "App navigation" });
          await nav.getByRole("link", { name: "Contacts", exact: true }).click();
          await pb.getByText(target.title, { exact: true }).first().waitFor();
          await editTitle(ann, app, target.uuid, "Edited by Ann");
          await pb.getByText("Edited by Ann", { exact: true }).first().waitFor({ timeout: 20000 });
          await pb.getByText("Edited by Ann", { exact: true }).first().click();
          await pb.waitForURL(new RegExp(`#/app/${app}/doc/${target.uuid}`));
          await editTitle(ann, app, target.uuid, "Edited twice by Ann");
          await pb.getByRole("heading", { name: "Edited twice by Ann" }).or(pb.getByText("Edited twice by Ann", { exact: true })).first()
            .waitFor({ timeout: 20000 });
        });

        // A group of Ann's account decides which records Bea reads: records
        // shared with the group reach her, one kept to Ann does not.
        await pa.getByRole("textbox", { name: "New group name" }).fill("Sales Team");
        await pa.getByRole("textbox", { name: "New group name" }).press("Enter");
        await toastWith(pa, "Group “Sales Team” created").waitFor();
        // A synced change draws the page again; the group just made stays
        // open for its members instead of closing under the person.
        await pa.evaluate(() => document.getElementById("root")._rerender());
        const addTo = pa.getByRole("textbox", { name: "Add a member to Sales Team by email" });
        await addTo.fill("nobody@example.test");
        await addTo.press("Enter");
        await toastWith(pa, "No account with that email yet — invite them to your account first.").waitFor();
        await addTo.fill("bea@example.test");
        await pa.getByRole("button", { name: "Add", exact: true }).click();
        await toastWith(pa, "Added to “Sales Team”").waitFor();
        await pa.getByText("Bea Example · bea@example.test").waitFor();
        const group = (await ann.api("GET", "/api/groups"))[0];
        assert.equal(group.name, "Sales Team");
        assert.equal(group.memberCount, 1);
        await ann.api("POST", `/api/apps/${app}/design/change`, { summary: "team access", operations: [
          { op: "add_field", params: { documentType: "contact", field: { name: "team", label: "Team", type: "person" } } },
          { op: "update_form_access", params: { documentType: "contact", access: { readers: [{ fields: ["team"] }] } } },
        ] });
        const me = await ann.api("GET", "/api/me");
        const forGroup = await ann.api("POST", `/api/apps/${app}/docs`, { type: "contact", payload: { name: "For the team", team: `group:${group.uuid}` } });
        const forAnn = await ann.api("POST", `/api/apps/${app}/docs`, { type: "contact", payload: { name: "For Ann alone", team: `user:${me.user.uuid}` } });
        assert.deepEqual(forAnn.doc.security.readers, [`user:${me.user.uuid}`]);
        await ann.api("POST", `/api/apps/${app}/sync`, {});
        await until(async () => {
          await bea.api("POST", `/api/apps/${app}/sync`, {});
          return (await fetchStatus(bea, `/api/apps/${app}/docs/${forGroup.doc.uuid}`)) === 200;
        }, "the group's record on Bea's device");
        assert.equal(await fetchStatus(bea, `/api/apps/${app}/docs/${forAnn.doc.uuid}`), 404);

        // Bea becomes a reader: the page offers no way to add or change, and
        // the program refuses a write.
        await beaRole.selectOption("reader");
        await toastWith(pa, "Bea Example is now Reader — read-only").waitFor();
        await keepOnFailure(pb, "sharing-bea-reader", async () => {
          await bea.api("POST", `/api/apps/${app}/sync`, {});
          assert.equal((await bea.api("GET", `/api/apps/${app}`)).selfRole, "reader");
          await pb.reload();
          const nav = pb.getByRole("navigation", { name: "App navigation" });
          await nav.getByRole("link", { name: "Contacts", exact: true }).click();
          await pb.getByText("For the team", { exact: true }).first().waitFor();
          assert.equal(await pb.getByRole("link", { name: /^New / }).count(), 0);
          const refused = await fetch(`${bea.origin}/api/apps/${app}/docs`, {
            method: "POST",
            headers: { Authorization: `Bearer ${bea.token}`, "Content-Type": "application/json" },
            body: JSON.stringify({ type: "contact", payload: { name: "Not allowed" } }),
          });
          assert.equal(refused.status, 403);
          // Her settings: no members card and no Share for a reader.
          await fromAppMenu(pb, "App settings");
          await pb.getByRole("navigation", { name: "Settings sections" }).getByRole("link", { name: "Members & permissions" }).click();
          await pb.getByText(`bea@example.test · ${hosted.origin}`, { exact: true }).waitFor();
          assert.equal(await pb.getByRole("button", { name: "Share", exact: true }).count(), 0);
          assert.equal(await pb.getByRole("heading", { name: "Members", exact: true }).count(), 0);
        });

        // Roles & record access, read back from the design.
        await pa.getByRole("textbox", { name: "New role name" }).fill("Field Lead");
        await pa.getByRole("button", { name: "Add role" }).click();
        await toastWith(pa, "Role “Field Lead” added").waitFor();
        await pa.getByText("role:field_lead", { exact: true }).waitFor();
        await pa.getByRole("textbox", { name: "New role name" }).fill("field-lead");
        await pa.getByRole("button", { name: "Add role" }).click();
        await toastWith(pa, "That role already exists").waitFor();
        await pa.getByRole("group", { name: "Default readers" }).getByRole("checkbox", { name: "Field Lead" }).check();
        await pa.getByRole("button", { name: "Save default access" }).click();
        await toastWith(pa, "Default access saved").waitFor();
        const design = await ann.api("GET", `/api/apps/${app}/design`);
        assert.deepEqual(design.application.payload.roles, [{ name: "field_lead", label: "Field Lead" }]);
        assert.deepEqual(design.application.payload.securityDefaults.readers, ["role:field_lead"]);
        const dataRole = pa.getByRole("combobox", { name: "Data role of Bea Example" });
        await dataRole.selectOption("field_lead");
        await toastWith(pa, "Bea Example data role: Field Lead").waitFor();
        const listed = await ann.api("GET", `/api/apps/${app}/members`);
        const beaRow = listed.members.find((m) => m.email === "bea@example.test");
        assert.deepEqual([beaRow.role, beaRow.appRole], ["reader", "field_lead"]);

        // Sync & devices: the local copy goes, and comes back with every
        // record.
        const before = (await ann.api("GET", "/api/apps")).apps.find((x) => x.uuid === app).docCount;
        // The role changes above are still on their way to the server until a
        // round takes them; the card shows a "Waiting to send" row till then.
        await until(async () => (await ann.api("POST", `/api/apps/${app}/sync`, {})).pending === 0, "Ann's changes sent");
        await rail.getByRole("link", { name: "Sync & devices" }).click();
        await pa.getByText(`Shared via ${hosted.origin}`, { exact: true }).waitFor();
        await pa.getByText("Kept on this device", { exact: true }).waitFor();
        await pa.getByRole("heading", { name: "Devices", exact: true }).waitFor();
        await pa.getByText(/· this device$/).waitFor();
        const syncCard = pa.getByRole("region", { name: "Sync", exact: true });
        assert.deepEqual(await syncCard.locator("dt").allTextContents(), ["Where it lives", "State"]);
        assert.doesNotMatch(await syncCard.textContent(), /null|undefined/);
        await clearToasts(pa);
        await shootBoth(pa, "settings-sync");
        await pa.getByRole("button", { name: "Remove the local copy" }).click();
        await pa.getByRole("dialog", { name: "Remove the local copy?" }).getByRole("button", { name: "Remove the local copy" }).click();
        await toastWith(pa, "Local copy removed — this app now reads from the server").waitFor();
        await pa.getByText("Server only — no copy on this device", { exact: true }).waitFor();
        assert.equal((await ann.api("GET", "/api/apps")).apps.find((x) => x.uuid === app).local, false);
        await pa.getByRole("button", { name: "Download it to this device" }).click();
        await toastWith(pa, "Copied to this device — it works offline again").waitFor();
        await pa.getByText("Kept on this device", { exact: true }).waitFor();
        const back = (await ann.api("GET", "/api/apps")).apps.find((x) => x.uuid === app);
        assert.deepEqual([back.local, back.docCount], [true, before]);

        // Backup & export and Maintenance of a shared app.
        await rail.getByRole("link", { name: "Backup & export" }).click();
        await pa.getByText(/^This app is also kept on our server/).waitFor();
        assert.equal(await pa.getByRole("button", { name: "Back up now" }).count(), 0);
        await clearToasts(pa);
        await shootBoth(pa, "settings-backup");
        await rail.getByRole("link", { name: "Maintenance" }).click();
        await pa.getByText("This file is intact", { exact: true }).waitFor();
        await pa.getByRole("button", { name: "Check against server" }).click();
        await pa.getByText(/^This device matches the server — \d+ records?\.$/).waitFor();
        await pa.getByRole("button", { name: "Rebuild search index" }).click();
        await toastWith(pa, "Search index rebuilt (").waitFor();
        await clearToasts(pa);
        await shootBoth(pa, "settings-maintenance");
        await rail.getByRole("link", { name: "Danger zone" }).click();
        await pa.getByRole("button", { name: "Delete this app" }).click();
        await pa.getByRole("dialog", { name: "Delete this app from this device?" })
          .getByText("“Team CRM” and all of its records will be removed from this device. A copy remains on the server and on other devices.").waitFor();
        await clearToasts(pa);
        await shootBoth(pa, "settings-danger");
        await pa.keyboard.press("Escape");

        // A new device of Ann's: waiting for approval, approved from the
        // settings, and then the account's app arrives on it.
        third = await programOf(hosted);
        const c = await openPage(browser, third);
        await keepOnFailure(c.page, "sharing-new-device", async () => {
          await c.page.goto(third.firstUrl);
          await c.page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
          await c.page.getByLabel("Email").fill("ann@example.test");
          await c.page.getByLabel("Password").fill(PASSWORD);
          await c.page.getByLabel("Password").press("Enter");
          await c.page.getByRole("heading", { name: "Your apps" }).waitFor();
          await rail.getByRole("link", { name: "Sync & devices" }).click();
          await pa.getByRole("button", { name: "Approve" }).click();
          await toastWith(pa, "Device approved").waitFor();
          await c.page.reload();
          await c.page.getByRole("heading", { name: "Your apps" }).waitFor();
          await c.page.locator(".tile").filter({ hasText: "Team CRM" }).first().waitFor({ timeout: 30000 });
          await until(async () => {
            const list = await third.api("GET", "/api/apps");
            return !list.adopting && list.apps.some((x) => x.uuid === app && x.local && x.docCount === before);
          }, "the adopted app with all its records");
        });
        await c.context.close();
      });
      assert.deepEqual(a.problems(), []);
      assert.deepEqual(b.problems(), []);
      // Both pages looked for new notifications of the shared app all along;
      // the account server answered each look, so no program logged a failure.
      for (const p of [ann, bea]) assert.doesNotMatch(p.log(), /notifications failed/);
    } finally {
      await a.context.close();
      await b.context.close();
      await ann.stop();
      await bea.stop();
      if (third) await third.stop();
      await hosted.stop();
    }
  });

  test("a device-only app's settings: a backup kept here, nothing to check against a server, deletion once its name is typed", async () => {
    const program = await startProgram();
    const { context, page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "settings-device-only", async () => {
        const made = await program.api("POST", "/api/apps", { name: "Lone" });
        assert.equal(made.standalone, true);
        const app = made.uuid;
        await page.goto(`${program.firstUrl}#/app/${app}/settings/sync`);
        const syncCard = page.getByRole("region", { name: "Sync", exact: true });
        await syncCard.getByText("Standalone app — stored only on this device", { exact: true }).waitFor();
        await syncCard.getByText(/^Nothing syncs — this app has no server copy\./).waitFor();
        assert.deepEqual(await syncCard.locator("dt").allTextContents(), ["Where it lives"]);

        // Not connected: the members pane offers the account, nothing else.
        const rail = page.getByRole("navigation", { name: "Settings sections" });
        await rail.getByRole("link", { name: "Members & permissions" }).click();
        await page.getByRole("button", { name: "Connect account" }).waitFor();
        assert.equal(await page.getByRole("heading", { name: "Members", exact: true }).count(), 0);
        assert.equal(await page.getByRole("button", { name: "Share", exact: true }).count(), 0);

        await rail.getByRole("link", { name: "Backup & export" }).click();
        await page.getByText("No backup on this device yet.", { exact: true }).waitFor();
        await page.getByRole("button", { name: "Back up now" }).click();
        await toastWith(page, "Backup saved").waitFor();
        await page.getByText(/^Encrypted backup: /).waitFor();
        await page.getByText(/^Last backup .* · 1 kept/).waitFor();
        await rail.getByRole("link", { name: "Maintenance" }).click();
        await page.getByText("This file is intact", { exact: true }).waitFor();
        assert.equal(await page.getByRole("button", { name: "Check against server" }).count(), 0);

        // Its only copy: "Delete app" waits for the name exactly as it is.
        await rail.getByRole("link", { name: "Danger zone" }).click();
        await page.getByRole("button", { name: "Delete this app" }).click();
        const ask = page.getByRole("dialog", { name: "Delete this app?" });
        const del = ask.getByRole("button", { name: "Delete app" });
        const typed = ask.getByRole("textbox", { name: "Type the app name to confirm" });
        for (const [text, enabled] of [["", false], ["lone", false], ["Lon", false], ["  Lone  ", true]]) {
          await typed.fill(text);
          assert.equal(await del.isEnabled(), enabled, JSON.stringify(text));
        }
        await clearToasts(page);
        await shootBoth(page, "settings-delete-device-only");
        await typed.press("Enter");
        await toastWith(page, "“Lone” deleted").waitFor();
        await page.waitForURL(/#\/apps$/);
        assert.equal((await program.api("GET", "/api/apps")).apps.some((x) => x.uuid === app), false);
      });
      assert.deepEqual(problems(), []);
    } finally {
      await context.close();
      await program.stop();
    }
  });

  test("a record too large to come down is named on the sync pill and in the settings", async () => {
    const hosted = await startHosted({ faults: true });
    const ann = await programOf(hosted);
    const a = await openPage(browser, ann);
    const page = a.page;
    try {
      await keepOnFailure(page, "sharing-too-large", async () => {
        await signUp(page, ann, "Ann Example", "ann@example.test");
        const made = await ann.api("POST", "/api/apps", { name: "Surveys" });
        assert.equal(made.standalone, false);
        const app = made.uuid;
        // The server holds a version of a record that no answer can carry,
        // and says so in its place.
        const cursor = 100000;
        await hosted.fault({
          kind: "sync-pull",
          times: 20,
          body: JSON.stringify({
            changes: [{ kind: "too_large", seq: cursor, docUuid: "0190a5e2-7b3c-7d4e-8f00-00000000abcd",
              revisionUuid: "0190a5e2-7b3c-7d4e-8f00-00000000dcba", bytes: 70200000, title: "Site survey scans" }],
            cursor,
          }),
        });
        const sentence = "The record “Site survey scans” (70.2 MB) is too large to download to this device, so its "
          + "latest version is missing here; everything else syncs as usual. Make it smaller on a device that has it.";
        await page.goto(`${ann.firstUrl}#/app/${app}/settings/sync`);
        const pill = page.locator(".sync-pill");
        await pill.waitFor();
        await pill.focus();
        await page.keyboard.press("Enter");
        await toastWith(page, sentence).waitFor();
        // The pill says it too, once the screen has redrawn for the round.
        await page.getByRole("button", { name: sentence, exact: true }).filter({ hasText: "Needs attention" }).waitFor();
        const syncCard = page.getByRole("region", { name: "Sync", exact: true });
        await page.reload();
        await syncCard.getByText("Needs attention", { exact: true }).waitFor();
        await syncCard.getByText(sentence, { exact: true }).waitFor();
        await clearToasts(page);
        await shootBoth(page, "settings-sync-too-large");
      });
      assert.deepEqual(a.problems(), []);
    } finally {
      await a.context.close();
      await ann.stop();
      await hosted.stop();
    }
  });

  test("the map and an address filter place addresses through the account, asking once", async () => {
    const hosted = await startHosted({ faults: true });
    const ann = await programOf(hosted);
    const a = await openPage(browser, ann);
    const page = a.page;
    try {
      await keepOnFailure(page, "sharing-geocode", async () => {
        await signUp(page, ann, "Ann Example", "ann@example.test");
        const made = await ann.api("POST", "/api/apps", { name: "Sites" });
        const app = made.uuid;
        await ann.api("POST", `/api/apps/${app}/design/change`, { summary: "sites", operations: [
          { op: "add_document_type", params: { documentType: { name: "site", label: "Site", titleField: "name" } } },
          { op: "add_field", params: { documentType: "site", field: { name: "name", label: "Name", type: "text" } } },
          { op: "add_field", params: { documentType: "site", field: { name: "where", label: "Where", type: "address" } } },
          { op: "add_view", params: { view: { name: "map", label: "Site map", documentType: "site", displayMode: "map" } } },
          { op: "add_view", params: { view: { name: "london", label: "In London", documentType: "site", displayMode: "table",
            columns: [{ field: "name" }], filter: { field: "where.city", op: "eq", value: "London" } } } },
        ] });
        for (const [name, where] of [["Office", "10 Downing Street, London"], ["Study", "221B Baker Street, London"],
          ["Gate", "Pariser Platz 1, Berlin"], ["Lost", "Nowhere Lane 99"]]) {
          await ann.api("POST", `/api/apps/${app}/docs`, { type: "site", title: name, payload: { name, where } });
        }
        await page.goto(`${ann.firstUrl}#/app/${app}/view/map`);
        const status = page.locator(".vmap-status");
        await page.waitForFunction(() => /placed/.test(document.querySelector(".vmap-status")?.textContent || "")
          && document.querySelectorAll(".vmap-pin").length === 3);
        assert.match(await status.textContent(), /^3 placed · 1 address not recognised/);
        assert.equal((await hosted.counts()).geocode, 1);

        await page.goto(`${ann.firstUrl}#/app/${app}/view/london`);
        await page.getByText("Office", { exact: true }).first().waitFor();
        await page.getByText("Study", { exact: true }).first().waitFor();
        assert.equal(await page.getByText("Gate", { exact: true }).count(), 0);
        await page.goto(`${ann.firstUrl}#/app/${app}/view/map`);
        await page.waitForFunction(() => document.querySelectorAll(".vmap-pin").length === 3);
        // Every address was settled by the first request and cached.
        assert.equal((await hosted.counts()).geocode, 1);
      });
      assert.deepEqual(a.problems(), []);
    } finally {
      await a.context.close();
      await ann.stop();
      await hosted.stop();
    }
  });
});

async function editTitle(program, app, uuid, title) {
  const got = await program.api("GET", `/api/apps/${app}/docs/${uuid}`);
  await program.api("PUT", `/api/apps/${app}/docs/${uuid}`, {
    baseRevision: got.doc.revisionId, title, payload: { ...got.doc.payload, name: title },
  });
}

async function fetchStatus(program, p) {
  const res = await fetch(program.origin + p, { headers: { Authorization: `Bearer ${program.token}` } });
  await res.arrayBuffer();
  return res.status;
}
