// The update banner, the settings page's update card, the about dialog, help
// and the shortcut sheet, against the real program, a real local account
// server and the update-feed stand-in: a newcomer signs up in the page, the
// program finds a newer release, stages it, offers it in the banner and the
// card, and installs it (in place of a copy standing in for an AppImage, so
// the build's own program is never touched). The program runs as a copy
// given the test key, as a release build is given its publisher's; the build
// itself, given none, is one from source and never looks for releases. A
// copy that cannot replace itself says so and never offers a check; after an
// install that did not take, the page says so. The wording rules are checked
// in Node.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import {
  binary, buildDir, keepOnFailure, launchBrowser, openPage, SIZES, shootBoth, startProgram, startWithAccountServer, webDir,
} from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const updater = await load("js/updater.js");
const help = await load("js/views/help.js");

const feedTool = path.join(buildDir, "tests", "fakes", "updatefeed", "fake_update_feed");
const standIn = path.join(buildDir, "tests", "fakes", "updatefeed", "stand_in_release");
const PASSWORD = "correct horse battery";
const testKeyFile = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "fakes", "updatefeed", "test_update_key.pem");

// A copy of the program that trusts the test key: its public half written
// into the slot the build leaves for the publisher's key.
function keyedProgram(dir) {
  const spki = crypto.createPublicKey(crypto.createPrivateKey(fs.readFileSync(testKeyFile)))
    .export({ format: "der", type: "spki" });
  const key = spki.subarray(spki.length - 32).toString("base64");
  const marker = Buffer.from("ORVANE-UPDATE-KEY-SLOT:");
  const bytes = fs.readFileSync(binary);
  const at = bytes.indexOf(marker);
  assert.ok(at >= 0 && bytes.indexOf(marker, at + 1) < 0, "the program should carry one key slot");
  const slot = Buffer.alloc(80 - marker.length);
  slot.write(key);
  slot.copy(bytes, at + marker.length);
  const out = path.join(dir, "orvaneforms-keyed");
  fs.writeFileSync(out, bytes, { mode: 0o755 });
  return out;
}

test("the card's line and the check button's reason for each state", () => {
  const cases = [
    [{ state: "unsupported", currentVersion: "dev" },
      "Automatic updates apply to the installed app from orvaneforms.com. This build (running from source) updates manually.",
      "This build updates manually — automatic updates apply to the installed app"],
    [{ state: "unsupported", currentVersion: "0.1.32", fromSource: true },
      "Automatic updates apply to the installed app from orvaneforms.com. This build (running from source) updates manually.",
      "This build updates manually — automatic updates apply to the installed app"],
    [{ state: "unsupported", currentVersion: "1.2.0" },
      "This copy can’t update itself: its file is read-only or belongs to your system. Update it the way you installed it, or download the latest from orvaneforms.com.",
      "This copy can’t replace itself — update it the way it was installed"],
    [{ state: "checking" }, "Checking for updates…", "Already checking for updates"],
    [{ state: "downloading", progress: 0.426 }, "Downloading update (43%)…", "An update is downloading"],
    [{ state: "downloading" }, "Downloading update…", "An update is downloading"],
    [{ state: "ready", latestVersion: "2.0.1" }, "Version 2.0.1 is downloaded and ready.", ""],
    [{ state: "error", error: "update feed returned 502" }, "update feed returned 502", ""],
    [{ state: "error" }, "The last update check failed.", ""],
    [{ state: "idle" }, "You're up to date.", ""],
    [{ state: "idle", failedVersion: "2.0.1" }, "Version 2.0.1 could not be installed, so the previous version was kept.", ""],
    [{ state: "ready", latestVersion: "2.0.2", failedVersion: "2.0.1" }, "Version 2.0.2 is downloaded and ready.", ""],
    [{ state: "something new" }, "You're up to date.", ""],
  ];
  for (const [status, line, blocker] of cases) {
    assert.equal(updater.updateStatusLine(status), line, JSON.stringify(status));
    assert.equal(updater.checkBlocker(status), blocker, JSON.stringify(status));
  }
});

test("the about dialog's update line", () => {
  const checkedAt = Date.UTC(2025, 2, 4, 9, 15);
  const cases = [
    [{ supported: false, currentVersion: "dev", state: "unsupported" }, "Not automatic for a development build"],
    [{ supported: false, currentVersion: "0.1.32", state: "unsupported", fromSource: true }, "Not automatic for a development build"],
    [{ supported: false, currentVersion: "1.0.0", state: "unsupported" }, "Updated by your system, not by the app"],
    [{ supported: true, state: "checking" }, "Checking…"],
    [{ supported: true, state: "downloading", latestVersion: "2.0.0" }, "Downloading 2.0.0…"],
    [{ supported: true, state: "downloading" }, "Downloading an update…"],
    [{ supported: true, state: "ready", latestVersion: "2.0.0" }, "2.0.0 is ready — restart to install"],
    [{ supported: true, state: "ready" }, "An update is ready — restart to install"],
    [{ supported: true, state: "error", error: "update feed returned 500" }, "Last check failed: update feed returned 500"],
    [{ supported: true, state: "error" }, "Last check failed"],
    [{ supported: true, state: "idle", checkedAt }, "Up to date (checked Mar 4, 2025 · 9:15 AM)"],
    [{ supported: true, state: "idle" }, "Checked automatically in the background"],
    [{ supported: true, state: "idle", failedVersion: "2.0.1", checkedAt }, "Version 2.0.1 could not be installed, so the previous version was kept."],
  ];
  for (const [status, line] of cases) assert.equal(help.updateLine(status), line, JSON.stringify(status));
});

test("the shortcut sheet's key caps", () => {
  const caps = ["mod", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Escape", "Enter", "Shift", "F10", "?", "K"].map(help.keyCap);
  assert.deepEqual(caps, ["Ctrl", "↑", "↓", "←", "→", "Esc", "Enter", "Shift", "F10", "?", "K"]);
});

// The stand-in feed, publishing `program` as release 9.9.9.
async function startFeed(program) {
  const child = spawn(feedTool, ["--version", "9.9.9", "--program", program, "--notes", "Faster lists"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`update feed printed no address:\n${log}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Update feed at (http:\/\/127\.0\.0\.1:\d+\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`update feed ended (${code}):\n${log}`)));
  });
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      const done = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await done;
    },
  };
}

async function until(read, ok, what) {
  for (let i = 0; i < 300; i++) {
    const v = await read();
    if (ok(v)) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe("the update and help screens", () => {
  let tmp, feed, program, browser;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-updates-"));
    // What an install replaces: a copy of the program that stands in for an
    // AppImage, with a tail that tells it from the release.
    fs.writeFileSync(path.join(tmp, "Orvane.AppImage"), Buffer.concat([fs.readFileSync(standIn), Buffer.from("installed")]), { mode: 0o755 });
    fs.mkdirSync(path.join(tmp, "tmp"));
    feed = await startFeed(standIn);
    program = await startWithAccountServer({
      program: keyedProgram(tmp),
      env: { ORVANE_UPDATE_FEED: feed.url, APPIMAGE: path.join(tmp, "Orvane.AppImage"), TMPDIR: path.join(tmp, "tmp") },
    });
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    if (feed) await feed.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test("banner, about, settings card, shortcuts and the install", async () => {
    const { page, problems } = await openPage(browser, program, { size: SIZES.wide });
    await keepOnFailure(page, "updates", async () => {
      const version = (await program.api("GET", "/api/update")).currentVersion;
      await page.goto(program.firstUrl);
      await page.getByRole("heading", { name: "Sign in" }).waitFor();
      await page.getByRole("button", { name: "Create an account" }).click();
      await page.getByLabel("Name").fill("Ann Example");
      await page.getByLabel("Email").fill("ann@example.test");
      await page.getByLabel("Password").fill(PASSWORD);
      await page.getByLabel("Password").press("Enter");
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      const account = page.getByRole("button", { name: "Account: Ann Example" });

      // Help from the app list's menu: the chat lives on the product's site,
      // and the mail link is there too.
      await account.click();
      await page.getByRole("menuitem", { name: "Get help" }).click();
      const helpDlg = page.getByRole("dialog", { name: "Get help" });
      await helpDlg.getByRole("button", { name: "Open the help chat" }).waitFor();
      assert.match(await helpDlg.getByRole("link", { name: "support@orvaneforms.com" }).getAttribute("href"),
        /^mailto:support@orvaneforms\.com\?subject=Help%20with%20Orvane%20Forms&/);
      await shootBoth(page, "help");
      // The chat opens on the product's site in a tab of its own; nothing of
      // the help desk is loaded into this page, which asks nothing of any
      // other machine.
      const asked = [];
      const tabAsked = [];
      page.context().on("request", (r) => {
        let from;
        try {
          from = r.frame().page();
        } catch {
          from = null; // a new tab's first address comes before its frame
        }
        if (from !== page) tabAsked.push(r.url());
        else if (!r.url().startsWith(program.pageOrigin) && !r.url().startsWith(program.origin)) asked.push(r.url());
      });
      const [tab] = await Promise.all([page.context().waitForEvent("page"), helpDlg.getByRole("button", { name: "Open the help chat" }).click()]);
      await until(() => tabAsked.length, (n) => n > 0, "the help tab to ask for its page");
      assert.deepEqual(tabAsked, ["https://orvaneforms.com/help"]);
      await tab.close();
      await helpDlg.waitFor({ state: "detached" });
      assert.deepEqual(asked, []);
      assert.equal(await page.evaluate(() => Boolean(window.HelpdeskWidget || document.querySelector("helpdesk-widget-host"))), false);

      // About, before any check: what runs, since when, where the data
      // lives; a check from here finds the release and stages it.
      await account.click();
      await page.getByRole("menuitem", { name: "About Orvane Forms" }).click();
      const about = page.getByRole("dialog", { name: "About Orvane Forms" });
      await about.getByText("Your business apps, on your computer and in sync with your team.").waitFor();
      const value = (label) => about.locator("dt", { hasText: label }).locator("xpath=following-sibling::dd[1]");
      await value("Version").filter({ hasText: version }).waitFor();
      assert.equal(await value("Computer").innerText(), "Linux");
      assert.equal(await value("Your data").locator("code").innerText(), program.dir);
      assert.notEqual(await value("Installed").innerText(), "Not recorded");
      assert.equal(await value("Installed").innerText(), await value("Using since").innerText());
      const line = about.locator(".about-update-line");
      assert.equal(await line.innerText(), "Checked automatically in the background");
      await about.getByRole("button", { name: "Check for updates" }).click();
      await about.getByRole("button", { name: "Checking…" }).waitFor();
      await line.filter({ hasText: "9.9.9 is ready — restart to install" }).waitFor({ timeout: 25000 });
      await about.getByRole("button", { name: "Check for updates" }).waitFor();
      await shootBoth(page, "about");
      await page.keyboard.press("Escape");
      await about.waitFor({ state: "detached" });

      // The banner shows from the page's first poll on, and pushes the page
      // down by its own height.
      await page.reload();
      const banner = page.locator(".update-banner");
      await banner.getByText("Orvane Forms 9.9.9 is ready.").waitFor();
      await banner.getByText("Restart to finish updating.").waitFor();
      const pushed = await page.evaluate(() => {
        const b = document.querySelector(".update-banner").getBoundingClientRect();
        const head = document.querySelector(".launcher").getBoundingClientRect();
        return { banner: Math.round(b.height), pad: getComputedStyle(document.body).paddingTop, top: Math.round(head.top) };
      });
      assert.equal(pushed.pad, `${pushed.banner}px`);
      assert.equal(pushed.top, pushed.banner);
      await shootBoth(page, "update-banner");
      // Dismissed, it stays away for this page; a reload brings it back.
      await banner.getByRole("button", { name: "Dismiss" }).click();
      await banner.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.body.classList.contains("has-update-banner")), false);
      await page.reload();
      await banner.waitFor();

      // The card on an app's settings page, reached through the app's menu.
      await program.api("POST", "/api/apps", { name: "Stock" });
      await page.reload();
      await page.getByRole("button", { name: /Stock/ }).click();
      await page.getByRole("button", { name: "App menu" }).click();
      await page.getByRole("menuitem", { name: "App settings" }).click();
      await page.getByRole("heading", { name: "Application", exact: true }).waitFor();
      await shootBoth(page, "settings-root");
      await page.getByRole("link", { name: "Maintenance" }).click();
      const card = page.locator(".update-card");
      await card.getByText("Version 9.9.9 is downloaded and ready.").waitFor();
      await card.getByText(version, { exact: true }).waitFor();
      await card.getByRole("button", { name: "Restart to update" }).waitFor();
      assert.equal(await card.getByRole("button", { name: "Check for updates" }).isEnabled(), true);
      // A check from the card polls until it settles again.
      await card.getByRole("button", { name: "Check for updates" }).click();
      await until(() => card.getByRole("button", { name: "Check for updates" }).isDisabled(), (d) => d, "the check to start");
      await until(() => card.getByRole("button", { name: "Check for updates" }).isEnabled(), (e) => e, "the check to settle");
      await card.getByText("Version 9.9.9 is downloaded and ready.").waitFor();
      await shootBoth(page, "settings-update-card", async (size) => {
        if (size === SIZES.phone) await page.getByRole("link", { name: "All settings" }).waitFor();
      });

      // The shortcut sheet from the app's menu, and from the "?" key.
      await page.getByRole("button", { name: "App menu" }).click();
      await page.getByRole("menuitem", { name: "Keyboard shortcuts" }).click();
      const sheet = page.getByRole("dialog", { name: "Keyboard shortcuts" });
      await sheet.getByText("In a list or board").waitFor();
      const rows = await sheet.locator("tr").evaluateAll((trs) => trs.map((tr) =>
        [...tr.querySelectorAll("kbd, .kbd-join"), tr.lastElementChild].map((el) => el.textContent).join(" ")));
      assert.deepEqual(rows, [
        "Ctrl + K Search this screen",
        "N Start a new record",
        "E Edit the open record",
        "Ctrl + Enter Save the record you are editing",
        "Ctrl + Shift + Enter Save, then start another new one",
        "Ctrl + D Duplicate the open record",
        "Esc Close, or go back up one level",
        "? Show this list",
        "↑ or ↓ Move to the record above or below",
        "Home or End Jump to the first or last record",
        "Enter Open the record",
        "Shift + F10 Show only, or hide, records with a value in this row",
        "← or → On a board, move the card to the lane beside it",
      ]);
      await sheet.getByText("They work whenever you are not typing in a box.").waitFor();
      await shootBoth(page, "shortcuts");
      await page.keyboard.press("Escape");
      await sheet.waitFor({ state: "detached" });
      await page.keyboard.press("?");
      await sheet.waitFor();
      await page.keyboard.press("Escape");
      await sheet.waitFor({ state: "detached" });

      // Installing from the banner: the tab says the program is updating,
      // the program ends, and the release is in the AppImage's place.
      await banner.getByRole("button", { name: "Restart to update" }).click();
      await page.getByRole("heading", { name: "Orvane Forms is updating" }).waitFor();
      await page.getByText("It will open in a new tab in a moment. You can close this tab.").waitFor();
      await shootBoth(page, "updating");
      assert.equal(await program.ended(), 0);
      const installed = path.join(tmp, "Orvane.AppImage");
      await until(() => fs.readFileSync(installed), (b) => b.equals(fs.readFileSync(standIn)), "the swap");
      const log = await until(() => fs.readFileSync(path.join(program.dir, "updates", "apply.log"), "utf8"),
        (t) => t.includes("swap complete; relaunching"), "the update log");
      assert.doesNotMatch(log, /failed/);
      await until(() => fs.readdirSync(path.join(tmp, "tmp")), (names) => names.length === 0, "the update process to tidy up");
    });
    // The help tab's own request is the browser's, not the page's.
    assert.deepEqual(problems().filter((p) => p !== `outside request: ${help.HELP_CHAT_URL}`), []);
  });
});

describe("a copy that cannot replace itself", () => {
  let tmp, program, browser;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-updates-ro-"));
    const image = path.join(tmp, "Orvane.AppImage");
    fs.copyFileSync(standIn, image);
    fs.chmodSync(image, 0o555);
    program = await startProgram({ program: keyedProgram(tmp), env: { APPIMAGE: image } });
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test("says so on the card and in about, and offers no check", async () => {
    const { page, problems } = await openPage(browser, program, { size: SIZES.wide });
    await keepOnFailure(page, "updates-readonly", async () => {
      const status = await program.api("GET", "/api/update");
      assert.equal(status.state, "unsupported");
      assert.equal(status.supported, false);
      const app = await program.api("POST", "/api/apps", { name: "Stock" });
      await page.goto(program.firstUrl);
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      await page.evaluate((uuid) => { location.hash = `#/app/${uuid}/settings/maintenance`; }, app.uuid);
      const card = page.locator(".update-card");
      await card.getByText(updater.updateStatusLine(status)).waitFor();
      const check = card.getByRole("button", { name: `Check for updates: ${updater.checkBlocker(status)}` });
      assert.equal(await check.isDisabled(), true);
      assert.equal(await card.getByRole("button", { name: "Restart to update" }).count(), 0);
      assert.equal(await page.locator(".update-banner").count(), 0);
      await shootBoth(page, "settings-update-card-readonly");

      await page.getByRole("button", { name: "App menu" }).click();
      await page.getByRole("menuitem", { name: "About Orvane Forms" }).click();
      const about = page.getByRole("dialog", { name: "About Orvane Forms" });
      await about.getByText("Updated by your system, not by the app").waitFor();
      assert.equal(await about.getByRole("button", { name: "Check for updates" }).count(), 0);
    });
    assert.deepEqual(problems(), []);
  });
});

describe("a build from source", () => {
  let tmp, feed, program, browser;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-updates-source-"));
    // Where an install could go, and a release on offer: a build given no
    // key takes neither.
    const image = path.join(tmp, "Orvane.AppImage");
    fs.copyFileSync(standIn, image);
    feed = await startFeed(standIn);
    program = await startProgram({ env: { ORVANE_UPDATE_FEED: feed.url, APPIMAGE: image } });
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    if (feed) await feed.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test("is updated by hand: no check, its version in about, the card says so", async () => {
    const { page, problems } = await openPage(browser, program, { size: SIZES.wide });
    await keepOnFailure(page, "updates-source", async () => {
      const status = await program.api("GET", "/api/update");
      assert.equal(status.state, "unsupported");
      assert.equal(status.fromSource, true);
      await assert.rejects(program.api("POST", "/api/update/check"), /501 \{"error":"updates are not set up for this build"\}/);
      const app = await program.api("POST", "/api/apps", { name: "Stock" });
      await page.goto(program.firstUrl);
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      await page.evaluate((uuid) => { location.hash = `#/app/${uuid}/settings/maintenance`; }, app.uuid);
      const card = page.locator(".update-card");
      await card.getByText("Automatic updates apply to the installed app from orvaneforms.com. This build (running from source) updates manually.").waitFor();
      assert.equal(await card.getByRole("button", { name: /^Check for updates: This build updates manually/ }).isDisabled(), true);
      await shootBoth(page, "settings-update-card-source");

      await page.getByRole("button", { name: "App menu" }).click();
      await page.getByRole("menuitem", { name: "About Orvane Forms" }).click();
      const about = page.getByRole("dialog", { name: "About Orvane Forms" });
      const value = (label) => about.locator("dt", { hasText: label }).locator("xpath=following-sibling::dd[1]");
      await value("Version").filter({ hasText: status.currentVersion }).waitFor();
      assert.equal(await value("Updates").innerText(), "Not automatic for a development build");
      assert.equal(await about.getByRole("button", { name: "Check for updates" }).count(), 0);
      await shootBoth(page, "about-source");
      assert.equal(await page.locator(".update-banner").count(), 0);
    });
    assert.deepEqual(problems(), []);
  });
});

describe("after an install that did not take", () => {
  let tmp, program, browser;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-updates-failed-"));
    const image = path.join(tmp, "Orvane.AppImage");
    fs.copyFileSync(standIn, image);
    program = await startProgram({ program: keyedProgram(tmp), env: { APPIMAGE: image } });
    // The last run handed 9.9.9 to the update process, and this version
    // started again: what the update process leaves when it puts the
    // previous build back.
    fs.mkdirSync(path.join(program.dir, "updates"), { recursive: true });
    fs.writeFileSync(path.join(program.dir, "updates", "install-attempt"), "9.9.9");
    await program.restart();
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test("the page says the previous version was kept", async () => {
    const { page, problems } = await openPage(browser, program, { size: SIZES.wide });
    await keepOnFailure(page, "updates-failed", async () => {
      const sentence = "Version 9.9.9 could not be installed, so the previous version was kept.";
      await page.goto(program.firstUrl);
      await page.getByRole("heading", { name: "Your apps" }).waitFor();
      const notice = page.getByRole("alert").filter({ hasText: sentence });
      await notice.waitFor();
      await shootBoth(page, "update-failed-banner");
      // Dismissed with the keyboard, it stays away for this page.
      await notice.getByRole("button", { name: "Dismiss" }).focus();
      await page.keyboard.press("Enter");
      await notice.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.body.classList.contains("has-update-banner")), false);

      await page.getByRole("button", { name: /^Account/ }).click();
      await page.getByRole("menuitem", { name: "About Orvane Forms" }).click();
      const about = page.getByRole("dialog", { name: "About Orvane Forms" });
      await about.locator(".about-update-line").filter({ hasText: sentence }).waitFor();
    });
    assert.deepEqual(problems(), []);
  });
});
