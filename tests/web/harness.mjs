// The browser tests' harness: the real program on a free loopback port with a
// temporary profile that is signed in, Debian's Chromium driven headless by
// Playwright, every request that leaves the program blocked and recorded, and
// screenshots written under build/test-artifacts.
//
//   const program = await startProgram();            // signed in
//   const browser = await launchBrowser();
//   const { page, problems } = await openPage(browser, program);
//   await page.goto(program.firstUrl);               // "/?token=…"
//   ...
//   assert.deepEqual(problems(), []);                // no outside request, no CSP or page error
//   await shoot(page, "launcher");                   // build/test-artifacts/launcher-1280x800.png
//   await browser.close(); await program.stop();
//
// For the account screens, startWithAccountServer() starts the local account
// server (orvane-hosted) on a free port beside an unbound program, and its
// firstUrl points the page at that server.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const binary = process.env.ORVANE_BINARY || path.join(repoRoot, "build", "orvaneforms");
export const buildDir = path.dirname(binary);
export const webDir = process.env.ORVANE_WEB_DIR || path.join(buildDir, "web");
export const artifactsDir = path.join(buildDir, "test-artifacts");
const seedTool = path.join(buildDir, "tests", "web", "seed_profile");
export const hostedBinary = process.env.ORVANE_HOSTED_BINARY || path.join(buildDir, "orvane-hosted");
const conflictTool = path.join(buildDir, "tests", "web", "seed_conflict");
const identityTool = path.join(buildDir, "tests", "web", "seed_identity");

// The account a seeded device is signed in to. The origin is a loopback
// address nothing listens on: the profile names no "server_origin" setting,
// so the program never calls it, and the page may not either.
export const ACCOUNT_UUID = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
export const ACCOUNT_ORIGIN = "http://127.0.0.1:9";

export const SIZES = { wide: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

function seed(dir, ...args) {
  execFileSync(seedTool, [dir, ...args], { stdio: ["ignore", "ignore", "inherit"] });
}

// A stand-in for the desktop's browser opener, first on the program's PATH:
// it writes each address it is asked to open as a line of the file "opened"
// instead of starting a browser.
function fakeOpener(dir) {
  const bin = path.join(dir, "bin");
  fs.mkdirSync(bin, { recursive: true });
  const log = path.join(dir, "opened");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return { bin, opened: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []) };
}

// Where the printed address sends the browser: the page's own host name
// under localhost, made up at each start.
async function pageOriginOf(firstUrl) {
  const res = await fetch(firstUrl, { redirect: "manual" });
  await res.arrayBuffer();
  const location = res.headers.get("location");
  return location ? new URL(location).origin : new URL(firstUrl).origin;
}

// The settings that point a program at a language-model service.
const MODEL_SETTINGS = ["ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENROUTER_MODEL",
  "OPENROUTER_LIGHT_MODEL", "ORVANE_ANTHROPIC_BASE_URL", "ORVANE_OPENROUTER_BASE_URL",
  "ORVANE_HOSTED_ANTHROPIC_API_KEY", "ORVANE_HOSTED_OPENROUTER_API_KEY"];

// The account server's own model settings made of a program's: its keys go
// under the account server's names, the rest as they are.
export function hostedModelEnv(env) {
  const out = {};
  for (const [k, v] of Object.entries(env)) {
    if (k === "ANTHROPIC_API_KEY" || k === "OPENROUTER_API_KEY") out[`ORVANE_HOSTED_${k}`] = v;
    else out[k] = v;
  }
  return out;
}

// Starts the program over a fresh profile. Gives {origin, pageOrigin, token,
// firstUrl, dir, signIn(), signOut(), lapse(origin), expireAccess(origin),
// opened(), stop()}; origin is the printed address's, pageOrigin the one the
// page ends up on; opened() lists the addresses the program asked the system
// browser to open.
// `env` adds to (or overrides) the program's environment (a model
// stand-in's address and key, say); `program` runs another copy of the
// program (one given the update tests' key, say).
// keep: a folder that holds the profile and stays after stop() (benchmarks
// open a large app again instead of writing it anew each run).
export async function startProgram({ signedIn = true, env: extraEnv = {}, program: executable = binary, keep = null } = {}) {
  const dir = keep || fs.mkdtempSync(path.join(os.tmpdir(), "orvane-web-"));
  if (keep) fs.mkdirSync(keep, { recursive: true });
  if (signedIn) seed(dir, "signin", ACCOUNT_UUID, ACCOUNT_ORIGIN);
  const opener = fakeOpener(dir);
  const env = {
    // The map draws the program's own plain style: no test asks a tile
    // service for anything.
    ORVANE_MAP_STYLE: "/map/local-style.json",
    // The update feed is a loopback port nothing listens on unless a test
    // starts its own.
    ORVANE_UPDATE_FEED: "http://127.0.0.1:9/stable-linux-amd64.json",
    ...process.env, ORVANE_KEYSTORE: "file", TZ: "UTC", HOME: dir, ORVANE_HOME: dir,
    PATH: `${opener.bin}:${process.env.PATH || "/usr/bin:/bin"}`,
    ...extraEnv,
  };
  delete env.ORVANE_SHELL;
  delete env.ORVANE_DEV_NOCACHE;
  // No language-model service is reached: the assistant answers with its
  // offline rule backend unless a test points it at the model stand-in.
  for (const name of MODEL_SETTINGS) {
    if (!Object.hasOwn(extraEnv, name)) delete env[name];
  }
  // The spreadsheet service is reached only where a test points the program
  // at its stand-in.
  for (const name of Object.keys(env)) {
    if (name.startsWith("ORVANE_SHEETS_") && !(name in extraEnv)) delete env[name];
  }
  Object.assign(env, extraEnv);
  let child;
  let log = "";
  // Starts the program over the profile; resolves to the address it printed.
  const launch = () => {
    child = spawn(executable, ["--addr", "127.0.0.1:0", "--no-browser", "--dir", dir], {
      env, stdio: ["ignore", "pipe", "pipe"],
    });
    const started = child;
    started.stderr.on("data", (d) => { log += d; });
    return new Promise((resolve, reject) => {
      let out = "";
      const timer = setTimeout(() => reject(new Error(`program printed no address:\n${out}\n${log}`)), 15000);
      started.stdout.on("data", (d) => {
        out += d;
        const m = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(out);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
      started.on("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`program ended (${code}) before printing its address:\n${log}`));
      });
    });
  };
  const end = async () => {
    if (child.exitCode !== null) return;
    const done = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    const t = setTimeout(() => child.kill("SIGKILL"), 8000);
    await done;
    clearTimeout(t);
  };
  const firstUrl = await launch();
  let u = new URL(firstUrl);
  let stopped = false;
  const program = {
    origin: u.origin,
    pageOrigin: await pageOriginOf(firstUrl),
    token: u.searchParams.get("token"),
    firstUrl,
    dir,
    // Ends the program and starts it again over the same profile (a new
    // port and token); for state it reads only when it starts.
    async restart() {
      await end();
      program.firstUrl = await launch();
      u = new URL(program.firstUrl);
      program.origin = u.origin;
      program.pageOrigin = await pageOriginOf(program.firstUrl);
      program.token = u.searchParams.get("token");
    },
    log: () => log,
    // Resolves with the exit code once the program has ended by itself
    // (after installing an update, say).
    ended: () => (child.exitCode !== null ? Promise.resolve(child.exitCode) : new Promise((r) => child.once("exit", r))),
    signIn: () => seed(dir, "signin", ACCOUNT_UUID, ACCOUNT_ORIGIN),
    signOut: () => seed(dir, "signout", ACCOUNT_ORIGIN),
    // Moves the stored session of an origin past its refresh expiry.
    lapse: (origin) => seed(dir, "lapse", origin),
    // Ends the life of the stored access token of an origin only.
    expireAccess: (origin) => seed(dir, "expire", origin),
    // Caches a place for an address key, as the account server's geocoder
    // would have answered it.
    place: (key, lat, lon) => seed(dir, "geocode", key, String(lat), String(lon)),
    opened: opener.opened,
    // Records an open conflict of a record between two of its revisions (the
    // second becomes the provisional head); gives the conflict's UUID.
    seedConflict: (app, doc, base, first, second) => execFileSync(conflictTool, [dir, app, doc, base, first, second], {
      env: { ...process.env, ORVANE_KEYSTORE: "file", HOME: dir, ORVANE_HOME: dir }, stdio: ["ignore", "pipe", "inherit"],
    }).toString().trim(),
    // Makes another person (user UUID, role) the user of an app from the
    // program's next start on.
    seedIdentity: (app, user, role) => execFileSync(identityTool, [dir, app, user, role], {
      env: { ...process.env, ORVANE_KEYSTORE: "file", HOME: dir, ORVANE_HOME: dir }, stdio: ["ignore", "ignore", "inherit"],
    }),
    // The address of one of the page's requests for a caller outside the
    // browser (Playwright's route.fetch, Node's fetch): only browsers resolve
    // the page's own host name under localhost.
    outside: (url) => (url.startsWith(`${program.pageOrigin}/`) ? program.origin + url.slice(program.pageOrigin.length) : url),
    // A call to the program's API with the session token.
    async api(method, p, body) {
      const res = await fetch(u.origin + p, {
        method,
        headers: { Authorization: `Bearer ${u.searchParams.get("token")}`, ...(body ? { "Content-Type": "application/json" } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      await end();
      if (!keep) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return program;
}

// Starts the local account server on a free loopback port with its data in a
// temporary folder. Gives {origin, fault(f), counts(), stop()}; with faults,
// fault(f) scripts what the next requests of f.kind meet ({kind, status,
// body, empty, times}) and counts() tells how many requests of each kind came.
export async function startHosted({ faults = false, env = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-hosted-"));
  const args = ["--dir", dir, "--addr", "127.0.0.1:0", ...(faults ? ["--test-faults"] : [])];
  // Its assistant relay reaches no language-model service unless a test
  // points it at the model stand-in.
  const childEnv = { ...process.env, ...env };
  for (const name of MODEL_SETTINGS) if (!Object.hasOwn(env, name)) delete childEnv[name];
  const child = spawn(hostedBinary, args, { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  const origin = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`account server printed no address:\n${out}\n${log}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Local account server at (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`account server ended (${code}) before printing its address:\n${log}`));
    });
  });
  let stopped = false;
  return {
    origin,
    log: () => log,
    async fault(f) {
      const res = await fetch(`${origin}/test/faults`, {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(f),
      });
      if (!res.ok) throw new Error(`scripting a fault: ${res.status} ${await res.text()}`);
    },
    // How many requests of each kind the server has seen (with faults).
    async counts() {
      const res = await fetch(`${origin}/test/counts`);
      if (!res.ok) throw new Error(`reading the counts: ${res.status} ${await res.text()}`);
      return res.json();
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null) {
        const done = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        const t = setTimeout(() => child.kill("SIGKILL"), 8000);
        await done;
        clearTimeout(t);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// An unbound program beside its own account server; its firstUrl tells the
// page to sign in at that server. stop() ends both.
export async function startWithAccountServer({ faults = false, env = {}, hostedEnv, program: executable } = {}) {
  // A signed-in program asks its language model through the account server,
  // so the server gets the same model (its key under the server's own
  // names) unless a test gives it its own settings.
  const hosted = await startHosted({ faults, env: hostedEnv ?? hostedModelEnv(env) });
  let program;
  try {
    program = await startProgram({ signedIn: false, env, program: executable });
  } catch (err) {
    await hosted.stop();
    throw err;
  }
  const stopProgram = program.stop;
  return Object.assign(program, {
    hosted,
    firstUrl: `${program.firstUrl}&serverOrigin=${encodeURIComponent(hosted.origin)}`,
    async stop() {
      await stopProgram();
      await hosted.stop();
    },
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.ORVANE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // Playwright gives every launch a fresh temporary user-data directory.
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--lang=en-US", "--disable-dev-shm-usage",
    ],
    env: { ...process.env, TZ: "UTC" },
  });
}

// A page in a fresh context (own storage) at the given size. Every request
// that does not go to the program is aborted and recorded; so are page
// errors and Content-Security-Policy reports. problems() lists them.
export async function openPage(browser, program, { size = SIZES.wide } = {}) {
  const context = await browser.newContext({
    viewport: size, locale: "en-US", timezoneId: "UTC", deviceScaleFactor: 1,
  });
  const found = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(`${program.origin}/`) || url.startsWith(`${program.pageOrigin}/`)) return route.continue();
    found.push(`outside request: ${url}`);
    return route.abort("blockedbyclient");
  });
  const page = await context.newPage();
  page.on("pageerror", (e) => found.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    const t = m.text();
    if (/Content Security Policy|Refused to/i.test(t)) found.push(`csp: ${t}`);
  });
  return { page, context, problems: () => found.slice() };
}

// Writes the page as build/test-artifacts/<name>-<width>x<height>.png.
export async function shoot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const { width, height } = page.viewportSize();
  const file = path.join(artifactsDir, `${name}-${width}x${height}.png`);
  await page.screenshot({ path: file, animations: "disabled", caret: "hide" });
  return file;
}

// Runs body(page); when it fails, keeps a picture of the page as
// failure-<name> beside the other artefacts and prints the page's address
// and its first lines of text (all a CI log keeps) before passing the error
// on.
export async function keepOnFailure(page, name, body) {
  try {
    return await body();
  } catch (err) {
    await shoot(page, `failure-${name}`).catch(() => {});
    const text = await page.evaluate(() => document.body.innerText).catch(() => "");
    console.error(`[${name}] the page at failure: ${page.url().replace(/token=[^&#]*/, "token=…")}\n${String(text).slice(0, 800)}`);
    throw err;
  }
}

// Shoots the page at both sizes; prepare() runs after each resize (to
// reopen a dialog, say) and before the picture.
export async function shootBoth(page, name, prepare = async () => {}) {
  const files = [];
  for (const size of [SIZES.wide, SIZES.phone]) {
    await page.setViewportSize(size);
    await prepare(size);
    await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
    files.push(await shoot(page, name));
  }
  await page.setViewportSize(SIZES.wide);
  return files;
}
