#!/usr/bin/env node
// What reads of a large app cost through the HTTP API, as the page asks them:
// a search's first page, the first view after a start (with the app's files
// in the page cache and out of it), the first view after the program was
// killed just after building the type's table, a calendar month (the four
// requests the calendar page sends), a sort asked again and the lanes of a
// board (the table view grouped by stage) whose scroll bars are dropped at
// new places, each lane's page asked at once as the board asks them. Run by hand
// after a Release build:
//
//   node bench/api_reads.mjs [records] [runs]
//
// (defaults 1000000 and 5). The program runs pinned to cores 0 and 1
// (ORVANE_API_READS_CPUS to change) over a profile kept in
// ORVANE_API_READS_DIR (default /tmp/orvane-api-reads-<records>), whose app
// is built once with tests/web/seed_records: record i is "Record <i>", an
// amount, a stage and a due date, the records spread over a hundred years of
// days (about 27 a day at a million, so a month holds fewer than the
// calendar's window of 1,000). Delete the folder when done: a million
// records take some 2 GB. Each figure is the median of the runs, in ms.
// ORVANE_API_READS_ROWS limits the run to some rows, by comma-separated
// names: search, month, again, lanes, warm, cold, killed (all of them by
// default). The search index is built only for the search row.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.dirname(process.env.ORVANE_BINARY || path.join(here, "..", "build-rel", "orvaneforms"));
const binary = path.join(buildDir, "orvaneforms");
const records = Number(process.argv[2] || 1000000);
const runs = Number(process.argv[3] || 5);
const cpus = process.env.ORVANE_API_READS_CPUS || "0,1";
const rowsAsked = (process.env.ORVANE_API_READS_ROWS || "search,month,again,lanes,warm,cold,killed").split(",");
const wanted = (row) => rowsAsked.includes(row);
const dir = process.env.ORVANE_API_READS_DIR || `/tmp/orvane-api-reads-${records}`;
const env = {
  ...process.env, ORVANE_KEYSTORE: "file", TZ: "UTC", HOME: dir, ORVANE_HOME: dir,
  ORVANE_UPDATE_FEED: "http://127.0.0.1:9/stable-linux-amd64.json",
};
for (const name of ["ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "ORVANE_SHELL"]) delete env[name];

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

let child = null;
let origin = "";
let token = "";

// Starts the program over the profile; resolves once it printed its address.
function start() {
  child = spawn("taskset", ["-c", cpus, binary, "--addr", "127.0.0.1:0", "--no-browser", "--dir", dir], {
    env, stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+)/.exec(out);
      if (m) {
        [, origin, token] = m;
        resolve();
      }
    });
    child.on("exit", (code) => reject(new Error(`program ended (${code}):\n${log}`)));
  });
}

// Ends the program: SIGTERM (it keeps its tables on the way out) or SIGKILL.
async function stop(signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise((r) => child.once("exit", r));
  child.kill(signal);
  await done;
  child = null;
}

async function api(method, p, body) {
  const res = await fetch(origin + p, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// The time of one GET, the whole body read.
async function timed(p) {
  const t0 = process.hrtime.bigint();
  const answer = await api("GET", p);
  return { ms: ms(t0), answer };
}

const qs = (o) => "?" + Object.entries(o).filter(([, v]) => v !== undefined)
  .map(([k, v]) => `${k}=${encodeURIComponent(typeof v === "string" ? v : JSON.stringify(v))}`).join("&");

// Drops the app's files from the page cache (what a start after a reboot
// finds), without touching the rest of the machine's.
function dropFromPageCache() {
  execFileSync("python3", ["-c", `
import os, sys
for root, _, files in os.walk(sys.argv[1]):
    for f in files:
        p = os.path.join(root, f)
        fd = os.open(p, os.O_RDONLY)
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
`, dir]);
}

const marker = path.join(dir, "seeded");
let app;
if (fs.existsSync(marker)) {
  app = fs.readFileSync(marker, "utf8").trim();
  await start();
} else {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  execFileSync(path.join(buildDir, "tests", "web", "seed_profile"),
    [dir, "signin", "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b", "http://127.0.0.1:9"], { env, stdio: ["ignore", "ignore", "inherit"] });
  await start();
  app = (await api("POST", "/api/apps", { name: "Big ledger" })).uuid;
  const field = (name, type, extra = {}) => ({ op: "add_field", params: { documentType: "item", field: { name, label: name, type, ...extra } } });
  await api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations: [
    { op: "add_document_type", params: { documentType: { name: "item", label: "Item", titleField: "name" } } },
    field("name", "text"), field("amount", "currency", { currency: "EUR" }),
    field("stage", "select", { options: ["plan", "build", "done"] }), field("due", "date"),
    { op: "add_view", params: { view: { name: "table", label: "Open work", documentType: "item",
      filter: { kind: "and", children: [
        { kind: "condition", field: "stage", op: "in", value: ["plan", "build"] },
        { kind: "condition", field: "amount", op: "gte", value: 1000 }] },
      sort: [{ field: "due" }] } } },
    { op: "add_view", params: { view: { name: "calendar", label: "Due", documentType: "item", displayMode: "calendar",
      calendarLayout: { start: "due" } } } },
  ] });
  await stop();
  const t0 = process.hrtime.bigint();
  execFileSync(path.join(buildDir, "tests", "web", "seed_records"), [dir, app, "item", String(records), "1950-01-01", "36525"],
    { env, stdio: ["ignore", "ignore", "inherit"] });
  console.log(`seeded ${records} records in ${(ms(t0) / 1000).toFixed(0)} s`);
  fs.writeFileSync(marker, app);
  await start();
}
// The seeding tool writes records without their search entries.
const indexed = path.join(dir, "indexed");
if (wanted("search") && !fs.existsSync(indexed)) {
  const t0 = process.hrtime.bigint();
  await api("POST", `/api/apps/${app}/rebuild-search`);
  console.log(`search index rebuilt in ${(ms(t0) / 1000).toFixed(0)} s`);
  fs.writeFileSync(indexed, "");
}

const base = `/api/apps/${app}`;
const results = [];
const report = (what, xs) => {
  const line = `${what}: median ${median(xs).toFixed(1)} ms (${xs.map((x) => x.toFixed(0)).join(", ")})`;
  results.push(line);
  console.log(line);
};

try {
  const tableFirst = () => timed(`${base}/views/table${qs({ limit: "200" })}`);
  // The type's table built from the records (or read back), once.
  let t = await tableFirst();
  console.log(`first table page on this start: ${t.ms.toFixed(0)} ms, ${t.answer.total} admitted`);

  // Searches: a word every record holds, its first three letters, a word in
  // a third of them, a rare one.
  for (const q of wanted("search") ? ["record", "rec", "plan", "Record 777777"] : []) {
    const xs = [];
    let hits = 0;
    for (let i = 0; i < runs; i++) {
      const r = await timed(`${base}/search${qs({ q })}`);
      xs.push(r.ms);
      hits = r.answer.hits.length;
    }
    report(`search "${q}", first page of ${hits}`, xs);
  }

  // The calendar page of a month: the view's first page, then the first
  // coming item and the undated ones side by side, then the month's items.
  const month = async () => {
    const cond = (op, value) => ({ kind: "condition", field: "due", op, ...(value === undefined ? {} : { value }) });
    const t0 = process.hrtime.bigint();
    await api("GET", `${base}/views/calendar${qs({ limit: "200" })}`);
    await Promise.all([
      api("GET", `${base}/views/calendar${qs({ filter: cond("gte", "2026-12-01"), sort: "due:asc", groupBy: "-", limit: "1" })}`),
      api("GET", `${base}/views/calendar${qs({ filter: cond("empty"), groupBy: "-", limit: "100" })}`),
    ]);
    const answer = await api("GET", `${base}/views/calendar${qs({ filter: { kind: "and", children: [cond("gte", "2026-12-01"), cond("lt", "2027-01-01")] }, sort: "due:asc", limit: "1000" })}`);
    if ((answer.rows || []).length >= 1000) throw new Error("a month holds more than the window");
    return ms(t0);
  };
  if (wanted("month")) {
    const xs = [];
    for (let i = 0; i < runs + 1; i++) xs.push(await month());
    console.log(`calendar month, first on this start: ${xs[0].toFixed(0)} ms`);
    report("calendar month (4 requests)", xs.slice(1));
  }

  // A sort by a field no view holds, then the same sort again.
  if (wanted("again")) {
    const sorted = () => timed(`${base}/views/table${qs({ sort: "name:asc", limit: "200" })}`);
    console.log(`sort by a field no view holds, first: ${(await sorted()).ms.toFixed(0)} ms`);
    const xs = [];
    for (let i = 0; i < runs; i++) xs.push((await sorted()).ms);
    report("the same sort asked again", xs);
  }

  // Board lanes jumped: the table view grouped by stage, every lane of at
  // least two pages asked at once for the page of 200 at a place not asked
  // before, as a board's lanes are when their scroll bars are dropped. The
  // figure is the time until the last lane's page is read; nothing is
  // written between, so each lane's order is kept from the pages before.
  if (wanted("lanes")) {
    const board = (o) => `${base}/views/table${qs({ groupBy: "stage", ...o })}`;
    const first = await api("GET", board({ limit: "20" }));
    const lanes = first.groups.filter((g) => g.count >= 400);
    await Promise.all(lanes.map((g) => api("GET", board({ group: g.key, limit: "200" }))));
    const xs = [];
    let turn = 0;
    for (let i = 0; i < runs + 1; i++) {
      const t0 = process.hrtime.bigint();
      await Promise.all(lanes.map((g) => {
        const offset = Number((BigInt(++turn) * 2654435761n) % BigInt(g.count - 399));
        return api("GET", board({ group: g.key, offset: String(offset), limit: "200" })).then((a) => {
          if (a.groups[0].docs.length !== 200) throw new Error(`lane ${g.key} at ${offset}: a short page`);
        });
      }));
      xs.push(ms(t0));
    }
    console.log(`lanes jumped, first on this start: ${xs[0].toFixed(0)} ms`);
    report(`${lanes.length} board lanes of ${lanes.map((g) => g.count).join(", ")} jumped to new places (pages of 200 at once)`, xs.slice(1));
  }

  // The first view after a start, the files in the page cache or out of it.
  for (const cold of [false, true].filter((c) => wanted(c ? "cold" : "warm"))) {
    const xs = [];
    for (let i = 0; i < runs; i++) {
      await stop();
      if (cold) dropFromPageCache();
      await start();
      xs.push((await tableFirst()).ms);
    }
    report(`first view after a start (${cold ? "cold" : "warm"})`, xs);
  }

  // Killed just after the type's table was built: the next start's first
  // view.
  if (wanted("killed")) {
    const xs = [];
    for (let i = 0; i < Math.min(runs, 3); i++) {
      await stop();
      fs.rmSync(path.join(dir, "apps", `${app}.db-tables`), { recursive: true, force: true });
      await start();
      t = await tableFirst();
      await stop("SIGKILL");
      await start();
      xs.push((await tableFirst()).ms);
      console.log(`  built in ${t.ms.toFixed(0)} ms, killed, then ${xs.at(-1).toFixed(0)} ms`);
    }
    report("first view after a kill -9 just after the build (warm)", xs);
  }
} finally {
  await stop();
}
console.log(`\n${records} records, program pinned to cores ${cpus}:\n${results.join("\n")}`);
