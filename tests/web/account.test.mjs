// The sign-in screen and the profile dialog against the real program and a
// real local account server: a newcomer creates an account, edits the
// profile, signs out and in again, meets the lapsed screen and deletes the
// account; a second person on a bound device is offered the switch; the
// browser sign-in waits for the provider page, which a second browser page
// fills in; a device whose session with the server ran out signs in again
// from the profile's connect dialog; a session that runs out is renewed while
// the program runs, and one the server refuses is explained on the sign-in
// screen. The switch offer's wording, the
// profile's address check and the help link's text are checked in Node.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { keepOnFailure, launchBrowser, openPage, shootBoth, startWithAccountServer, webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const signin = await load("js/views/signin.js");
const profile = await load("js/views/profile.js");

const HOSTILE_NAME = '<img src=x onerror="window.__pwned=1">';
const HOSTILE_EMAIL = "<img/src=x/onerror=window.__pwned=2>@evil.test";
const PASSWORD = "correct horse battery";
const UNBOUND_BLURB = "Sign in to open your apps on this device and sync them across your others. New here? Create an account below.";

test("the switch offer names what the switch would cost", () => {
  const cases = [
    {
      name: "an owner with one device-only app",
      refusal: { boundEmail: "ann@example.test", boundName: "Ann", localApps: 3, localOnlyApps: 1, unsentChanges: 0 },
      confirm: "Remove 1 local app and sign in",
      paragraphs: [
        "This device is signed in as ann@example.test. Signing in as someone else gives them a fresh start on it.",
        "Everything currently on this device will be removed, including 1 app saved only here — those are not on any server and cannot be brought back.",
        "Everything already synced to ann@example.test's account is safe: it comes back when they sign in again, here or anywhere else.",
      ],
    },
    {
      name: "a named owner with three unsent changes",
      refusal: { boundName: "Ann", localOnlyApps: 0, unsentChanges: 3 },
      confirm: "Lose 3 changes and sign in",
      paragraphs: [
        "This device is signed in as Ann. Signing in as someone else gives them a fresh start on it.",
        "Everything currently on this device will be removed.",
        "3 changes made on this device have not reached the server yet and will be lost. To keep them, cancel and let the first person sign back in while online.",
        "Everything already synced to Ann's account is safe: it comes back when they sign in again, here or anywhere else.",
      ],
    },
    {
      name: "no owner, device-only apps and one unsent change",
      refusal: { localOnlyApps: 2, unsentChanges: 1 },
      confirm: "Remove 2 local apps and sign in",
      paragraphs: [
        "This device is signed in to a different account. Signing in as someone else gives them a fresh start on it.",
        "Everything currently on this device will be removed, including 2 apps saved only here — those are not on any server and cannot be brought back.",
        "1 change made on this device has not reached the server yet and will be lost. To keep it, cancel and let the first person sign back in while online.",
        "Everything already synced to that account is safe: it comes back on the next sign-in.",
      ],
    },
    {
      name: "nothing to lose",
      refusal: { boundEmail: "", localApps: 0, localOnlyApps: 0, unsentChanges: 0 },
      confirm: "Sign in as someone else",
      paragraphs: [
        "This device is signed in to a different account. Signing in as someone else gives them a fresh start on it.",
        "Everything currently on this device will be removed.",
        "Everything already synced to that account is safe: it comes back on the next sign-in.",
      ],
    },
  ];
  for (const c of cases) {
    const got = signin.switchOfferWording(c.refusal);
    assert.equal(got.confirmLabel, c.confirm, c.name);
    assert.deepEqual(got.paragraphs, c.paragraphs, c.name);
  }
});

test("the profile's address check and the help link", () => {
  const addresses = [
    ["ann@example.test", true], ["a@b.c", true], ["not-an-email", false], ["ann@example", false],
    ["ann@.test", false], ["ann@example.", false], ["@example.test", false], ["ann@", false],
    ["an n@example.test", false], ["ann@ex@ample.test", false],
  ];
  for (const [text, ok] of addresses) assert.equal(profile.looksLikeEmail(text), ok, text);
  const link = profile.supportMailto();
  const [head, query] = link.split("?");
  assert.equal(head, "mailto:support@orvaneforms.com");
  const params = new URLSearchParams(query);
  assert.equal(params.get("subject"), "Help with Orvane Forms");
  assert.equal(params.get("body"), "What I was trying to do:\n\n\nWhat happened instead:\n\n\n(desktop app · /)\n");
  assert.ok(!query.includes("+"), "spaces are percent-encoded, not written as +");
});

// Resolves once check() holds, checking every 50 ms for at most 10 seconds.
async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Takes the toasts off the page, so that a picture shows what lies under
// them (on a phone, a dialog's buttons).
const clearToasts = (page) => page.evaluate(() => document.getElementById("toasts")?.replaceChildren());

// The accessible name of the focused element (its label's text).
function focusedLabel(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const label = el && el.labels && el.labels[0];
    return label ? label.textContent : el ? el.getAttribute("aria-label") || el.textContent : "";
  });
}

describe("sign-in screen and profile dialog", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a newcomer signs up, edits the profile, signs out and in, meets the lapsed screen and deletes the account", async () => {
    const program = await startWithAccountServer();
    const { page, problems } = await openPage(browser, program);
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    const mePosts = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && new URL(r.url()).pathname === "/api/me") mePosts.push(r.postData());
    });
    const heading = (name) => page.getByRole("heading", { name, exact: true });
    const alert = page.locator(".gate").getByRole("alert");
    try {
      await keepOnFailure(page, "account-newcomer", async () => {
        await page.goto(program.firstUrl);
        await heading("Sign in").waitFor();
        await page.getByText(UNBOUND_BLURB).waitFor();
        assert.equal(await page.title(), "Sign in · Orvane Forms");
        assert.equal(await focusedLabel(page), "Email");
        await shootBoth(page, "sign-in");

        // The screen when the sign-in state could not be read.
        await page.evaluate(async () => {
          const m = await import("/js/views/signin.js");
          m.renderSignInGate(document.getElementById("root"), () => {}, { fatal: new Error("down") });
        });
        await page.getByText("Orvane Forms could not confirm who is signed in on this device, so it has not opened your apps. Your data is untouched. Sign in to continue.").waitFor();
        await shootBoth(page, "sign-in-fatal");
        await page.reload();
        await heading("Sign in").waitFor();

        // Keys: Enter in the email field moves on, Enter in the password
        // field submits; Tab shows where the focus is.
        await page.keyboard.press("Enter");
        assert.equal(await focusedLabel(page), "Password");
        await page.keyboard.press("Enter");
        await alert.filter({ hasText: "Enter your email and password." }).waitFor();
        await page.keyboard.press("Tab");
        assert.equal(await focusedLabel(page), "Forgot password?");
        assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow), "none");
        // "Forgot password?" names the account server's page, which the
        // program does not open itself (it opens only the product's web
        // site), and offers to open it here; the page answers and says how to
        // set a new password on this computer.
        await page.keyboard.press("Enter");
        const forgotPage = `${program.hosted.origin}/forgot`;
        const forgotNote = page.locator(".toast").filter({ hasText: `Visit ${forgotPage} to reset your password` });
        await forgotNote.getByRole("button", { name: "Open it" }).waitFor();
        assert.deepEqual(program.opened(), []);
        await forgotNote.getByRole("button", { name: "Dismiss" }).click();
        const forgot = await fetch(forgotPage);
        assert.equal(forgot.status, 200);
        const forgotText = await forgot.text();
        assert.match(forgotText, /<h1>Forgot your password\?<\/h1>/);
        assert.match(forgotText, /orvane-hosted --dir &#39;[^<]+&#39; --set-password/);

        // Create mode.
        await page.getByRole("button", { name: "Create an account" }).click();
        await heading("Create your account").waitFor();
        await page.getByText("It is free, and it takes a moment.").waitFor();
        assert.equal(await focusedLabel(page), "Name");
        assert.equal(await page.getByRole("button", { name: "Forgot password?" }).count(), 0);
        assert.equal(await page.getByLabel("Password").getAttribute("placeholder"), "At least 8 characters");
        await page.getByRole("button", { name: "Create account" }).click();
        await alert.filter({ hasText: "Enter your name, your email and a password." }).waitFor();
        await shootBoth(page, "sign-in-create");
        await page.getByLabel("Name").fill(HOSTILE_NAME);
        await page.getByLabel("Email").fill(HOSTILE_EMAIL);
        await page.getByLabel("Password").fill(PASSWORD);
        await page.getByLabel("Password").press("Enter");
        await heading("Your apps").waitFor();
        await page.getByRole("status").filter({ hasText: `Welcome, ${HOSTILE_NAME}` }).waitFor();
        const me = await program.api("GET", "/api/me");
        assert.equal(me.authState, "ok");
        assert.deepEqual([me.user.name, me.user.email], [HOSTILE_NAME, HOSTILE_EMAIL]);

        // The profile: user, device and account, all as text.
        await page.getByRole("button", { name: `Account: ${HOSTILE_NAME}` }).click();
        await page.getByRole("menuitem", { name: "Your profile" }).click();
        const dlg = page.getByRole("dialog", { name: "Your profile" });
        await dlg.getByText(`user:${me.user.uuid.slice(0, 8)}`, { exact: true }).waitFor();
        await dlg.getByText(HOSTILE_NAME, { exact: true }).waitFor();
        await dlg.getByText(`device:${me.device.uuid.slice(0, 8)} · ${me.device.name}`, { exact: true }).waitFor();
        await dlg.getByText(`Signed in as ${HOSTILE_EMAIL} · syncing with ${program.hosted.origin}`, { exact: true }).waitFor();
        assert.equal(await dlg.getByRole("textbox", { name: "Name" }).inputValue(), HOSTILE_NAME);
        assert.equal(await dlg.getByRole("textbox", { name: "Email" }).inputValue(), HOSTILE_EMAIL);
        assert.equal(await focusedLabel(page), "Name");
        await dlg.getByRole("heading", { name: "Delete your account" }).waitFor();
        await clearToasts(page);
        await shootBoth(page, "profile");

        // A malformed address is refused before anything is sent; an empty
        // one is saved.
        const emailBox = dlg.getByRole("textbox", { name: "Email" });
        await emailBox.fill("not-an-email");
        await emailBox.press("Enter");
        await dlg.getByText("That does not look like an email address. Use a full address, like name@example.com.").waitFor();
        // The field is focused with its text selected: typing replaces it.
        assert.equal(await focusedLabel(page), "Email");
        await page.keyboard.type("x");
        assert.equal(await emailBox.inputValue(), "x");
        assert.equal(mePosts.length, 0);
        await emailBox.fill("");
        await dlg.getByRole("textbox", { name: "Name" }).fill("  Ann Example ");
        await dlg.getByRole("button", { name: "Save" }).click();
        await page.getByRole("status").filter({ hasText: "Profile saved" }).waitFor();
        await dlg.waitFor({ state: "detached" });
        assert.deepEqual(mePosts.map((b) => JSON.parse(b)), [{ name: "Ann Example", email: "" }]);
        await page.getByRole("button", { name: "Account: Ann Example" }).waitFor();

        // The deletion dialog enables its button only for the account's
        // address, in any letter case; Escape closes the top dialog only.
        await page.evaluate(() => { location.hash = "#/me"; });
        await dlg.waitFor();
        await dlg.getByRole("button", { name: "Delete account" }).click();
        const del = page.getByRole("dialog", { name: "Delete your account?" });
        await del.getByText("This deletes").waitFor();
        assert.equal(await focusedLabel(page), "Confirm your password");
        const deleteBtn = del.getByRole("button", { name: "Delete my account" });
        assert.equal(await deleteBtn.isDisabled(), true);
        await del.getByRole("textbox", { name: `Type ${HOSTILE_EMAIL} to confirm` }).fill(` ${HOSTILE_EMAIL.toUpperCase()} `);
        assert.equal(await deleteBtn.isDisabled(), false);
        await clearToasts(page);
        await shootBoth(page, "profile-delete");
        await page.keyboard.press("Escape");
        await del.waitFor({ state: "detached" });
        await dlg.waitFor();
        await page.keyboard.press("Escape");
        await dlg.waitFor({ state: "detached" });

        // Sign-out from the dialog returns to the sign-in screen.
        await page.getByRole("button", { name: "Account: Ann Example" }).click();
        await page.getByRole("menuitem", { name: "Your profile" }).click();
        await dlg.getByRole("button", { name: "Sign out" }).click();
        await heading("Sign in").waitFor();
        await page.getByRole("status").filter({ hasText: "Signed out — your apps stay on this device" }).waitFor();
        assert.equal((await program.api("GET", "/api/me")).authState, "unbound");

        // A wrong password shows the server's sentence on the screen, never
        // the lost-connection overlay.
        await page.getByLabel("Email").fill(HOSTILE_EMAIL);
        await page.getByLabel("Password").fill("not the password");
        await page.getByRole("button", { name: "Sign in", exact: true }).click();
        await alert.filter({ hasText: "Wrong email or password." }).waitFor();
        await page.getByText("Joined with Facebook? That one still needs a password here, so set one first:").waitFor();
        assert.equal(await page.locator(".token-lost").count(), 0);
        assert.equal(await page.getByRole("button", { name: "Sign in", exact: true }).isDisabled(), false);
        await shootBoth(page, "sign-in-error");
        await page.getByLabel("Password").fill(PASSWORD);
        await page.getByLabel("Password").press("Enter");
        await heading("Your apps").waitFor();

        // A device offline past its credential's life: the lapsed screen,
        // and one sign-in opens everything again.
        program.lapse(program.hosted.origin);
        await page.reload();
        await heading("Sign in again").waitFor();
        await page.getByText("This device has been offline long enough that it needs to confirm who you are. Sign in once and everything on it opens again — nothing has been deleted.").waitFor();
        await shootBoth(page, "sign-in-lapsed");
        await page.getByLabel("Email").fill(HOSTILE_EMAIL);
        await page.getByLabel("Password").fill(PASSWORD);
        await page.getByLabel("Password").press("Enter");
        await heading("Your apps").waitFor();
        assert.equal((await program.api("GET", "/api/me")).authState, "ok");

        // Deleting the account: a refusal stays in the dialog, then it goes.
        await page.evaluate(() => { location.hash = "#/me"; });
        await dlg.getByRole("button", { name: "Delete account" }).click();
        await del.getByLabel("Confirm your password").fill("not the password");
        await del.getByLabel(`Type ${HOSTILE_EMAIL} to confirm`).fill(HOSTILE_EMAIL);
        await deleteBtn.click();
        await del.getByText("That password is not right.").waitFor();
        assert.equal(await deleteBtn.isDisabled(), false);
        await del.getByLabel("Confirm your password").fill(PASSWORD);
        await deleteBtn.click();
        await page.getByRole("status").filter({ hasText: "Your account has been deleted" }).waitFor();
        await heading("Sign in").waitFor();
        assert.equal(await page.getByRole("dialog").count(), 0);
        assert.equal((await program.api("GET", "/api/me")).authState, "unbound");

        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        assert.deepEqual(dialogs, []);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a second person on a bound device: the refusal, declined, then the switch", async () => {
    const program = await startWithAccountServer();
    const { page, problems } = await openPage(browser, program);
    const heading = (name) => page.getByRole("heading", { name, exact: true });
    try {
      await keepOnFailure(page, "account-switch", async () => {
        await program.api("POST", "/api/account/register", {
          serverOrigin: program.hosted.origin, email: "ann@example.test", name: "Ann", password: PASSWORD,
        });
        await program.api("POST", "/api/apps", { name: "Rent Tracker" });
        await program.api("POST", "/api/account/logout", {});
        // The second person made an account on another device.
        const made = await fetch(`${program.hosted.origin}/v1/accounts`, {
          method: "POST", headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ email: "bo@example.test", name: "Bo", password: PASSWORD }),
        });
        assert.equal(made.status, 201);

        await page.goto(program.firstUrl);
        await heading("Sign in").waitFor();
        await page.getByLabel("Email").fill("Bo@Example.test ");
        await page.getByLabel("Password").fill(PASSWORD);
        const refused = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/account/login");
        await page.getByLabel("Password").press("Enter");
        const refusal = await (await refused).json();
        assert.equal(refusal.code, "device_belongs_to_another_account");
        const { confirmLabel } = signin.switchOfferWording(refusal);
        const offer = page.getByRole("dialog", { name: "Sign in as someone else?" });
        await offer.getByText("This device is signed in as ann@example.test. Signing in as someone else gives them a fresh start on it.").waitFor();
        await offer.getByText("Everything already synced to ann@example.test's account is safe: it comes back when they sign in again, here or anywhere else.").waitFor();
        assert.equal(await focusedLabel(page), "Cancel");
        await shootBoth(page, "sign-in-switch-offer");
        await offer.getByRole("button", { name: "Cancel" }).click();
        await page.locator(".gate").getByRole("alert").filter({ hasText: "This device is signed in to a different Orvane Forms account." }).waitFor();
        assert.equal((await program.api("GET", "/api/me")).authState, "unbound");

        await page.getByRole("button", { name: "Sign in", exact: true }).click();
        // The confirm button names what this device's answer says is lost.
        await offer.getByRole("button", { name: confirmLabel, exact: true }).click();
        await heading("Your apps").waitFor();
        await page.getByRole("status").filter({ hasText: "Welcome, Bo" }).waitFor();
        const me = await program.api("GET", "/api/me");
        assert.deepEqual([me.authState, me.user.name, me.user.email], ["ok", "Bo", "bo@example.test"]);
        const apps = await program.api("GET", "/api/apps");
        assert.ok(!apps.apps.some((a) => a.name === "Rent Tracker"), "the first person's app left this device");
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a session that ran out: the profile offers the connect dialog, which signs in again", async () => {
    const program = await startWithAccountServer({ faults: true });
    const { page, problems } = await openPage(browser, program);
    try {
      await keepOnFailure(page, "account-connect", async () => {
        await program.api("POST", "/api/account/register", {
          serverOrigin: program.hosted.origin, email: "ann@example.test", name: "Ann", password: PASSWORD,
        });
        // Still signed in on the device, but no usable session with the
        // server, which cannot renew it now.
        await program.hosted.fault({ kind: "refresh", status: 503, times: 1000 });
        program.expireAccess(program.hosted.origin);
        await page.goto(program.firstUrl);
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        await page.getByRole("button", { name: "Account: Ann" }).click();
        await page.getByRole("menuitem", { name: "Your profile" }).click();
        const dlg = page.getByRole("dialog", { name: "Your profile" });
        await dlg.getByText("Not signed in — this device works offline and does not sync.", { exact: true }).waitFor();
        assert.equal(await dlg.getByRole("button", { name: "Sign out" }).count(), 0);
        assert.equal(await dlg.getByRole("heading", { name: "Delete your account" }).count(), 0);
        await dlg.getByRole("button", { name: "Sign in", exact: true }).click();
        await dlg.waitFor({ state: "detached" });

        const connect = page.getByRole("dialog", { name: "Connect account" });
        assert.equal(await connect.getByRole("textbox", { name: "Server" }).inputValue(), program.hosted.origin);
        assert.equal(await connect.getByRole("textbox", { name: "Email" }).inputValue(), "ann@example.test");
        assert.equal(await focusedLabel(page), "Password");
        // The create mode shows the name field and the other button text.
        await connect.getByRole("button", { name: "No account yet? Create one" }).click();
        assert.equal(await focusedLabel(page), "Name");
        await connect.getByRole("button", { name: "Create account" }).waitFor();
        await connect.getByRole("button", { name: "Already have an account? Sign in" }).click();
        assert.equal(await connect.getByRole("textbox", { name: "Name" }).isVisible(), false);

        const pw = connect.getByLabel("Password");
        await pw.fill("not the password");
        await pw.press("Enter");
        await connect.getByRole("alert").filter({ hasText: "Wrong email or password." }).waitFor();
        assert.equal(await connect.getByRole("button", { name: "Sign in", exact: true }).isDisabled(), false);
        assert.equal(await page.locator(".token-lost").count(), 0);
        await shootBoth(page, "profile-connect");
        await pw.fill(PASSWORD);
        await pw.press("Enter");
        await page.getByRole("status").filter({ hasText: "Account connected" }).waitFor();
        await connect.waitFor({ state: "detached" });
        await page.getByRole("button", { name: "Account: Ann" }).click();
        await page.getByRole("menuitem", { name: "Your profile" }).click();
        await dlg.getByText(`Signed in as ann@example.test · syncing with ${program.hosted.origin}`, { exact: true }).waitFor();
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("a session the program renews while it runs, and one the server refuses: the sign-in screen says why", async () => {
    const program = await startWithAccountServer({ faults: true });
    const { page, problems } = await openPage(browser, program);
    const account = () => program.api("GET", "/api/account");
    try {
      await keepOnFailure(page, "account-refused", async () => {
        await program.api("POST", "/api/account/register", {
          serverOrigin: program.hosted.origin, email: "ann@example.test", name: "Ann", password: PASSWORD,
        });
        // A token that ran out is renewed without a restart: reading the
        // account finds it run out and wakes the renewal.
        program.expireAccess(program.hosted.origin);
        await until(async () => (await account()).connected === true, "the renewed session");

        // The server no longer takes the device's credential.
        await program.hosted.fault({ kind: "refresh", status: 401 });
        program.expireAccess(program.hosted.origin);
        await until(async () => Boolean((await account()).signedOutReason), "the refused renewal");
        await page.goto(program.firstUrl);
        const reason = `${program.hosted.origin} no longer accepts this device's sign-in, so the device was signed out of it. Your apps are still here: sign in again to sync them.`;
        await page.getByText(reason, { exact: true }).waitFor();
        await shootBoth(page, "signin-refused");
        await page.getByLabel("Email").fill("ann@example.test");
        await page.getByLabel("Password").fill(PASSWORD);
        await page.getByRole("button", { name: "Sign in", exact: true }).click();
        await page.getByRole("heading", { name: "Your apps" }).waitFor();
        const after = await account();
        assert.equal(after.connected, true);
        assert.equal(after.signedOutReason, undefined);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await page.context().close();
      await program.stop();
    }
  });

  test("browser sign-in: the wait, its cancel, a cancel on the provider page, then the provider's sign-in", async () => {
    const program = await startWithAccountServer();
    const { page, problems } = await openPage(browser, program);
    const provider = await browser.newContext({ locale: "en-US" });
    const heading = (name) => page.getByRole("heading", { name, exact: true });
    const buttons = ["Continue with Google", "Continue with Apple", "Sign in"];
    const disabled = () => Promise.all(buttons.map((name) => page.getByRole("button", { name, exact: true }).isDisabled()));
    // Presses a provider button and gives the address the program sent to
    // the system browser.
    const start = async (name, nth) => {
      await page.getByRole("button", { name, exact: true }).click();
      await until(() => program.opened().length === nth, "the browser opener");
      return program.opened()[nth - 1];
    };
    try {
      await keepOnFailure(page, "account-browser", async () => {
        await page.goto(program.firstUrl);
        await heading("Sign in").waitFor();

        const first = await start("Continue with Google", 1);
        assert.ok(first.startsWith(`${program.hosted.origin}/v1/oauth/google/start?`), first);
        await page.getByText("Waiting for Google… finish signing in, then come back here.").waitFor();
        assert.deepEqual(await disabled(), [true, true, true]);
        // When no browser window opened (here none ever does), the screen
        // gives the same address to open and says how long it waits.
        const noBrowser = page.locator(".gate-no-browser");
        await noBrowser.getByText("No browser window opened?").waitFor();
        await noBrowser.getByText("This screen waits 5 minutes for you to finish.").waitFor();
        assert.equal(await noBrowser.getByRole("link", { name: "Open the Google sign-in page" }).getAttribute("href"), first);
        await noBrowser.getByRole("button", { name: "copy its address" }).waitFor();
        await shootBoth(page, "sign-in-browser-wait");
        await page.getByRole("button", { name: "Cancel", exact: true }).click();
        await page.getByText("Waiting for Google").waitFor({ state: "hidden" });
        await noBrowser.waitFor({ state: "hidden" });
        assert.deepEqual(await disabled(), [false, false, false]);
        assert.equal(await page.getByRole("button", { name: "Cancel", exact: true }).count(), 0);
        assert.equal(await page.locator(".gate").getByRole("alert").count(), 0);

        // The person gives up on the provider's page.
        const second = await start("Continue with Apple", 2);
        const tab = await provider.newPage();
        await tab.goto(second);
        await tab.getByRole("heading", { name: "Continue with Apple" }).waitFor();
        await tab.getByRole("button", { name: "Cancel" }).click();
        await tab.getByRole("heading", { name: "Sign-in didn't finish" }).waitFor();
        await page.locator(".gate").getByRole("alert").filter({ hasText: "Sign-in was cancelled." }).waitFor();
        assert.deepEqual(await disabled(), [false, false, false]);

        // And then signs in there.
        const third = await start("Continue with Google", 3);
        await tab.goto(third);
        await tab.getByLabel("Email").fill("cat@example.test");
        await tab.getByLabel("Name").fill("Cat");
        await tab.getByRole("button", { name: "Continue" }).click();
        await tab.getByRole("heading", { name: "You're signed in" }).waitFor();
        await heading("Your apps").waitFor();
        await page.getByRole("status").filter({ hasText: "Welcome, Cat" }).waitFor();
        const me = await program.api("GET", "/api/me");
        assert.deepEqual([me.authState, me.user.email], ["ok", "cat@example.test"]);
        assert.deepEqual(problems(), []);
      });
    } finally {
      await provider.close();
      await page.context().close();
      await program.stop();
    }
  });
});
