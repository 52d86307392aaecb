// The page's pure rules, run in Node against the staged front-end tree (the
// generated glyph table lives there): routes and their parents, app icons,
// formatters, glyph search, wording rules, error sentences, CSV cutting.
// scripts/run-tests runs this with TZ=UTC and the C.UTF-8 locale, which the
// C library has built in and the page's formatters read as en-US.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const load = (rel) => import(pathToFileURL(path.join(webDir, rel)).href);
const router = await load("js/router.js");
const ui = await load("js/ui.js");
const icons = await load("js/lucide-icons.js");
const api = await load("js/api.js");
const csvtext = await load("js/csvtext.js");
const importfile = await load("js/importfile.js");
const watch = await load("js/applistwatch.js");
const shell = await load("js/views/shell.js");

test("the locale and zone the formatters are checked in", () => {
  assert.equal(Intl.NumberFormat().resolvedOptions().locale, "en-US");
  assert.equal(new Date(0).getTimezoneOffset(), 0);
  // A locale the machine lacks leaves every program that sets its own from
  // the environment complaining and falling back to another.
  const locale = spawnSync("locale", [], { encoding: "utf8" });
  assert.equal(locale.stderr, "", `the tests' locale is missing on this machine (LC_ALL=${process.env.LC_ALL})`);
});

test("parseHash decodes segments, keeps malformed ones, reads the query", () => {
  const cases = [
    ["", ["apps"], {}],
    ["#", ["apps"], {}],
    ["#/", ["apps"], {}],
    ["#/apps", ["apps"], {}],
    ["#/app/a1/view/Open%20deals", ["app", "a1", "view", "Open deals"], {}],
    ["#/app/a1/doc/d1?edit=1", ["app", "a1", "doc", "d1"], { edit: "1" }],
    ["#/app/a1/view/bad%E0%A4%A", ["app", "a1", "view", "bad%E0%A4%A"], {}],
    ["#/app/a%2Fb/search?q=x%20y&type=task", ["app", "a/b", "search"], { q: "x y", type: "task" }],
  ];
  for (const [hash, segments, query] of cases) {
    assert.deepEqual(router.parseHash(hash), { segments, query }, hash);
  }
});

test("route builders encode every segment and round-trip through parseHash", () => {
  const { routes, parseHash } = router;
  assert.equal(routes.view("a", "x/y z"), "#/app/a/view/x%2Fy%20z");
  assert.equal(routes.newDoc("a", "task", "p1", "project"), "#/app/a/new/task?parent=p1&via=project");
  assert.equal(routes.newDoc("a", "task"), "#/app/a/new/task");
  assert.equal(routes.copyDoc("a", "task", "d1"), "#/app/a/new/task?copy=d1");
  assert.equal(routes.doc("a", "d1", true), "#/app/a/doc/d1?edit=1");
  assert.equal(routes.search("a", "x & y", "task"), "#/app/a/search?q=x+%26+y&type=task");
  assert.deepEqual(parseHash(routes.search("a", "x & y", "task")).query, { q: "x & y", type: "task" });
  assert.deepEqual(parseHash(routes.dashboardEditor("a", "Q1 / Q2")).segments, ["app", "a", "design-dashboard", "Q1 / Q2"]);
});

test("parentRoute follows the logical parents", () => {
  const p = (hash, last) => router.parentRoute(router.parseHash(hash), last);
  const cases = [
    ["#/apps", "", null],
    ["", "", null],
    ["#/me", "", "#/apps"],
    ["#/elsewhere", "", "#/apps"],
    ["#/app/a", "", "#/apps"],
    ["#/app/a/view/v", "v", "#/apps"],
    ["#/app/a/dashboard/d", "", "#/apps"],
    ["#/app/a/doc/d1", "v", "#/app/a/view/v"],
    ["#/app/a/doc/d1", "", "#/app/a"],
    ["#/app/a/search?q=x", "v", "#/app/a/view/v"],
    ["#/app/a/trash", "", "#/app/a"],
    ["#/app/a/notifications", "v", "#/app/a/view/v"],
    ["#/app/a/new/task?parent=p1&via=project", "v", "#/app/a/doc/p1"],
    ["#/app/a/new/task", "v", "#/app/a/view/v"],
    ["#/app/a/settings/sharing", "v", "#/app/a/settings"],
    ["#/app/a/settings", "v", "#/app/a/view/v"],
    ["#/app/a/conflicts/c1", "", "#/app/a/conflicts"],
    ["#/app/a/conflicts", "", "#/app/a"],
    ["#/app/a/design/task", "v", "#/app/a/design"],
    ["#/app/a/design", "v", "#/app/a/view/v"],
    ["#/app/a/design", "", "#/apps"],
    ["#/app/a/design-dashboard/d", "", "#/app/a/dashboard/d"],
    ["#/app/a/design-dashboard", "", "#/app/a/design"],
    ["#/app/a/design-view/v", "", "#/app/a/design"],
    ["#/app/a/design-nav", "", "#/app/a/design"],
    ["#/app/a/design-workflow/w", "", "#/app/a/design"],
    ["#/app/a/design-workflow-new", "", "#/app/a/design"],
    ["#/app/a/mystery", "v", "#/apps"],
  ];
  for (const [hash, last, want] of cases) assert.equal(p(hash, last), want, `${hash} (last view "${last}")`);
});

test("parseAppIcon reads glyph and colour tokens, old colour names and junk", () => {
  const cases = [
    ["layout-dashboard", { glyph: "layout-dashboard", color: "teal" }],
    ["users-teal", { glyph: "users", color: "teal" }],
    ["calendar-days-purple", { glyph: "calendar-days", color: "purple" }],
    ["amber", { glyph: "database", color: "orange" }],
    ["slate", { glyph: "database", color: "blue" }],
    ["🚀", { glyph: "database", color: "teal" }],
    ["", { glyph: "database", color: "teal" }],
    ["no-such-glyph-blue", { glyph: "database", color: "blue" }],
    ["users-magenta", { glyph: "database", color: "teal" }],
  ];
  for (const [token, want] of cases) assert.deepEqual(ui.parseAppIcon(token), want, token);
  assert.equal(ui.formatAppIcon(ui.parseAppIcon("users-olive")), "users-olive");
});

test("the glyph table holds 191 glyphs with keywords, and search ranks names first", () => {
  assert.equal(icons.LUCIDE_GLYPHS.length, 191);
  assert.equal(new Set(icons.LUCIDE_GLYPHS).size, 191);
  for (const name of icons.LUCIDE_GLYPHS) assert.ok(icons.lucideBody(name).length > 0, name);
  assert.ok(icons.LUCIDE_GLYPHS.includes("database") && icons.LUCIDE_GLYPHS.includes("layout-dashboard"));
  assert.deepEqual(icons.searchLucide(""), icons.LUCIDE_GLYPHS);
  const cal = icons.searchLucide("calendar");
  assert.equal(cal[0], "calendar");
  // names starting with the query, shorter first, come before keyword hits
  assert.deepEqual(cal.slice(1, 4), ["calendar-days", "calendar-check", "calendar-clock"]);
  const plusHits = icons.searchLucide("user");
  assert.equal(plusHits[0], "user");
  assert.ok(plusHits.indexOf("users") < plusHits.indexOf("contact"), "name matches rank above keyword matches");
  // every word must match
  assert.ok(icons.searchLucide("money coin").every((n) => `${n} ${icons.lucideKeywords(n)}`.includes("coin")));
  assert.deepEqual(icons.searchLucide("zzzz-nothing"), []);
});

test("dates: toMillis keeps odd years, fmtDate drops year 0, fmtRel reads like speech", () => {
  const may14 = ui.toMillis("0000-05-14");
  assert.equal(new Date(may14).getFullYear(), 0);
  assert.equal(ui.fmtDate("0000-05-14"), "May 14");
  assert.equal(new Date(ui.toMillis("0099-01-02")).getFullYear(), 99);
  assert.equal(ui.fmtDate("2024-02-29"), "Feb 29, 2024");
  assert.equal(ui.toMillis("2024-02-29T13:05"), Date.UTC(2024, 1, 29, 13, 5));
  assert.equal(ui.toMillis("-1500"), -1500);
  assert.equal(ui.toMillis(""), null);
  assert.equal(ui.toMillis(new Date(NaN)), null);
  assert.equal(ui.fmtDateTime(Date.UTC(2024, 1, 29, 13, 5)), "Feb 29, 2024 · 1:05 PM");
  const now = Date.UTC(2025, 5, 10, 12, 0);
  const cases = [
    [now - 30_000, "just now"],
    [now + 30_000, "just now"],
    [now - 5 * 60_000, "5 min ago"],
    [now - 3 * 3_600_000, "3h ago"],
    [now - 3 * 86_400_000, "Jun 7"],
    [Date.UTC(2023, 11, 24), "Dec 24, 2023"],
  ];
  for (const [t, want] of cases) assert.equal(ui.fmtRel(t, now), want);
});

test("numbers: field values keep their written form, counts are grouped", () => {
  const cases = [
    [[4948], "4948"],
    [["4948"], "4948"],
    [[1234.5], "1,234.5"],
    [[-38.2, undefined, 2], "-38.20"],
    [[12, "%"], "12%"],
    [[0.125, "%", 1], "0.1%"],
    [["abc"], "abc"],
  ];
  for (const [args, want] of cases) assert.equal(ui.fmtFieldNumber(...args), want, JSON.stringify(args));
  assert.equal(ui.fmtNumber(1234567), "1,234,567");
  assert.equal(ui.isNumberValue(" 4"), false);
  assert.equal(ui.isNumberValue("4e3"), true);
  assert.equal(ui.isNumberValue(Infinity), false);
  assert.equal(ui.fmtCurrency(1234.5, "EUR"), "€1,234.50");
  assert.equal(ui.fmtCurrency(3, "XQZ"), "$3.00");
  assert.equal(ui.currencySymbol("GBP"), "£");
});

test("initials and avatar colours", () => {
  const cases = [
    ["", "?"],
    ["ada", "AD"],
    ["Ada Lovelace Byron", "AB"],
    ["🚀 Mission Control", "MC"],
    ["👩🏽‍🚀", "👩🏽‍🚀"],
    ["🇳🇿 🇦🇺", "🇳🇿"],
  ];
  for (const [name, want] of cases) assert.equal(ui.initials(name), want, name);
  assert.equal(ui.avatarColor("Ada"), ui.avatarColor("Ada"));
  assert.notEqual(ui.avatarColor("Ada"), ui.avatarColor("Bob"));
});

test("wording rules", () => {
  const plurals = [
    ["Person", "People"], ["Sales Person", "Sales People"], ["Deals", "Deals"], ["Class Data", "Class Data"],
    ["Address", "Address"], ["Box", "Boxes"], ["Company", "Companies"], ["Day", "Days"], ["Staff", "Staff"],
    ["Rechnung", "Rechnungen"], ["Zahlungen", "Zahlungen"], ["Task", "Tasks"], ["child", "children"],
    ["line_item", "line_items"], ["Q3", "Q3"], ["Church", "Churches"],
  ];
  for (const [word, want] of plurals) assert.equal(ui.pluralize(word), want, word);
  assert.equal(ui.plural(1, "record"), "1 record");
  assert.equal(ui.plural(1200, "record"), "1,200 records");
  assert.equal(ui.plural(0, "person"), "0 people");
  const mids = [
    ["Open Deals", "open deals"], ["Deals by Stage", "deals by stage"], ["Follow-up Tasks for NASA", "follow-up tasks for NASA"],
    ["Customers", "customers"], ["Overdue invoices", "overdue invoices"], ["CRM Leads", "CRM leads"], ["Q3 Goals", "Q3 goals"],
  ];
  for (const [label, want] of mids) assert.equal(ui.midSentence(label), want, label);
  assert.equal(ui.nounInSentence("PayPal Payments"), "PayPal payments");
  assert.equal(ui.nounInSentence("Open McDonald Orders"), "open McDonald orders");
  assert.equal(ui.slugify("Field Projects 2024!"), "field-projects-2024");
  assert.equal(ui.slugify("¿¿"), "app");
  assert.equal(ui.slugifyType("  Line Items "), "line_items");
  assert.equal(ui.slugifyType("!!"), "");
  assert.equal(ui.retiredOptionLabel("in_progress"), "In progress");
  assert.equal(ui.retiredOptionLabel("In Progress"), "In Progress");
  assert.equal(ui.labelize("dueDate_at-home"), "Due Date At Home");
  assert.equal(ui.humanizeName("follow_up_date"), "Follow Up Date");
  assert.equal(ui.humanizeValue([{ name: "A" }, "b", { count: 3 }, {}]), "A, b, 3 items, (complex value)");
  assert.equal(ui.humanizeValue([]), "(empty list)");
  assert.equal(ui.shortId("0190a5b2-7c3d-7e4f"), "0190a5b2");
});

test("errors: transience and readable design refusals", () => {
  // 501 is a feature this version does not have: no retry helps.
  const transient = [
    [{}, true], [{ status: 0 }, true], [{ status: 429 }, true], [{ status: 500 }, true], [{ status: 502 }, true],
    [{ status: 503 }, true], [{ status: 501 }, false], [{ status: 404 }, false], [{ status: 409 }, false],
  ];
  for (const [err, want] of transient) {
    assert.equal(ui.isTransient(err), want, JSON.stringify(err));
    assert.equal(ui.isNotInThisVersion(err), err.status === 501, JSON.stringify(err));
  }
  const cases = [
    ["validation failed: apply change: operation 2 (add_field): field \"x\" exists", "Field \"x\" exists."],
    ["invalid workflow definition: no trigger", "No trigger."],
    ["Already good!", "Already good!"],
    ["validation failed: ", "validation failed: "],
    ["", "That change could not be applied."],
  ];
  for (const [raw, want] of cases) assert.equal(ui.readableDesignError(raw), want, raw);
  assert.equal(ui.viewIcon("Customers", "", ""), "people");
  assert.equal(ui.viewIcon("table", "", "board"), "table");
  assert.equal(ui.viewIcon("Pipeline", "", "table"), "board");
  assert.equal(ui.viewIcon("Mine", "", "calendar"), "cal");
  assert.equal(ui.viewIcon("Mine", "site_task", ""), "check");
  assert.equal(ui.viewIcon("Mine", "thing", ""), "grid");
});

test("the API client's sentences for the program's errors", () => {
  const uuid = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
  const cases = [
    [`update ${uuid}: stale base revision`, 409, "This changed somewhere else since you opened it. Reload to see the latest version."],
    ["put record: document is deleted", 409, "This was deleted somewhere else."],
    ["application not found", 404, "This app was deleted, or you no longer have access to it. Ask its owner if you think that is a mistake."],
    ["create app: validation failed: name is required", 422, "name is required"],
    ["open app x: Your key is wrong", 500, "Your key is wrong"],
    ["A sentence: for people", 400, "A sentence: for people"],
  ];
  for (const [raw, status, want] of cases) assert.equal(api.readableMessage(raw, status), want, raw);
  const err = api.errorFromAnswer(409, "Conflict", { error: `update ${uuid}: stale base revision`, stale: [] });
  assert.equal(err.status, 409);
  assert.equal(err.detail, `update ${uuid}: stale base revision`);
  assert.deepEqual(err.body.stale, []);
  assert.equal(api.errorFromAnswer(502, "", null).message, "Request failed (HTTP 502)");
  const missing = api.errorFromAnswer(501, "Not Implemented", { error: "not available yet" });
  assert.equal(missing.message, "This is not available in this version of Orvane Forms.");
  assert.equal(missing.detail, "not available yet");
});

test("what the page says of work this version does not do, and of a sync", async () => {
  const newapp = await load("js/views/newapp.js");
  const failures = [
    ["not in this version", { status: 501 }, "Designing an app from a description is not available in this version. Choose a template or start blank instead."],
    ["no answer", { status: 0 }, "Couldn’t reach the assistant. Check your connection and try again."],
    ["a server fault", { status: 503 }, "Couldn’t reach the assistant. Check your connection and try again."],
    ["a refusal", { status: 422, message: "Say a little more." }, "Say a little more."],
    ["a refusal without words", { status: 403 }, "The assistant couldn’t take that request."],
  ];
  for (const [name, err, want] of failures) assert.equal(newapp.assistantFailure(err), want, name);

  const syncs = [
    ["no sync in this version", { pending: 0 }, "Syncing with your account is not available in this version. Your changes are saved on this device."],
    ["no sync, two changes kept", { pending: 2 }, "Syncing with your account is not available in this version. 2 changes are saved on this device."],
    ["synced", { state: "up_to_date", pending: 0 }, "Synced — this device has everything from your account."],
    ["waiting", { state: "pending", pending: 1 }, "1 change waiting to be sent to your account."],
    ["offline", { state: "offline", pending: 0 }, "Working offline — your account could not be reached. Your changes are kept on this device."],
    ["offline with changes", { state: "offline", pending: 3 }, "Working offline — your account could not be reached. 3 changes are kept on this device."],
    ["attention", { state: "attention", conflicts: 1 }, "Needs attention · 1 conflict."],
  ];
  for (const [name, status, want] of syncs) assert.equal(shell.syncResultText(status), want, name);
});

test("the about dialog's rows", async () => {
  const help = await load("js/views/help.js");
  const at = Date.UTC(2025, 2, 4, 9, 15);
  const cases = [
    ["unreadable", null, [["Version", "Unknown"]]],
    ["a development build", { state: "unsupported", supported: false, currentVersion: "dev", installedAt: at, firstRunAt: at, dataDir: "/home/ann/.local/share/orvaneforms", os: "linux" }, [
      ["Version", "Development build"], ["Installed", "Mar 4, 2025 · 9:15 AM"], ["Using since", "Mar 4, 2025 · 9:15 AM"],
      ["Computer", "Linux"], ["Your data", "/home/ann/.local/share/orvaneforms", true], ["Updates", "Not automatic for a development build"]]],
    ["a release with nothing recorded", { state: "unsupported", supported: false, currentVersion: "1.4.0" }, [
      ["Version", "1.4.0"], ["Installed", "Not recorded"], ["Using since", "Not recorded"],
      ["Computer", "Unknown"], ["Your data", "Unknown", false], ["Updates", "Updated by your system, not by the app"]]],
  ];
  for (const [name, status, want] of cases) assert.deepEqual(help.aboutRows(status), want, name);
});

test("CSV rows, cells and header detection", () => {
  assert.deepEqual(csvtext.splitCsvRows('a,b\r\n"x\ny",2\r3,"say ""hi"""\n\n4,5\n'), ['a,b', '"x\ny",2', '3,"say ""hi"""', '4,5']);
  assert.deepEqual(csvtext.csvCells('"x, y",2,"say ""hi"""'), ["x, y", "2", 'say "hi"']);
  const rows = (t) => csvtext.splitCsvRows(t);
  assert.equal(csvtext.csvHeaderCount(rows("name,age\nA,1\n")), 1);
  // a title above the header is skipped
  assert.equal(csvtext.csvHeaderCount(rows("Members 2024,,,\nname,age,town,phone\nA,1,x,2\n")), 2);
  // a survey export's second header line
  assert.equal(csvtext.csvHeaderCount(rows("Who,How did you hear,\n,Response,Open-Ended Response\nAda,Friend,Loved it\n")), 2);
  // tab-separated files are not searched for a title
  assert.equal(csvtext.csvHeaderCount(rows("x\ty\tz\n1\t2\t3\n")), 1);
  assert.equal(csvtext.looksTabular("a,b\n1,2\n3,4"), true);
  assert.equal(csvtext.looksTabular('a;"b;c"\n1;2\n3;4'), true);
  assert.equal(csvtext.looksTabular("Dear Ada,\nthanks for the note, and see you, soon"), false);
  assert.equal(csvtext.looksTabular("one line, only"), false);
});

test("import chunks: sizes, the folded tail and whole orders", () => {
  const csv = (n, row = (i) => `r${i},${i}`) => `name,n\n${Array.from({ length: n }, (_, i) => row(i)).join("\n")}\n`;
  const sizes = (cut) => cut.chunks.map((c) => c.rows);
  assert.deepEqual(sizes(importfile.chunkCsvText(csv(2500), "f.csv")), Array(10).fill(250));
  assert.deepEqual(sizes(importfile.chunkCsvText(csv(150), "f.csv")), [150]);
  assert.deepEqual(sizes(importfile.chunkCsvText(csv(30000), "f.csv")), Array(15).fill(2000));
  // a last chunk of 5 rows rides with the one before
  assert.deepEqual(sizes(importfile.chunkCsvText(csv(405), "f.csv", 200)), [200, 205]);
  const first = importfile.chunkCsvText(csv(405), "f.csv", 200).chunks[0].text;
  assert.ok(first.startsWith("name,n\nr0,0\n") && first.endsWith("r199,199\n"));
  // an order's items stay together
  const orders = importfile.chunkCsvText(csv(40, (i) => `o${Math.floor(i / 4)}-${i},${i}`), "f.csv", 5, { key: "name", keySplit: "-" });
  assert.deepEqual(sizes(orders), [8, 8, 8, 16]);
  assert.ok(orders.chunks.every((c) => c.text.startsWith("name,n\n")));
});

test("the sync pill's labels and the page title", () => {
  const cases = [
    [null, "Sync"],
    [{ state: "up_to_date" }, "Synced"],
    [{ state: "pending", pending: 3 }, "3 waiting to send"],
    [{ state: "pending", pending: 0 }, "Waiting to send"],
    [{ state: "attention", pending: 2 }, "2 changes not sent"],
    [{ state: "attention", pending: 2, conflicts: 1 }, "Needs attention · 1 conflict"],
    [{ state: "attention", conflicts: 2, rejected: 1 }, "Needs attention · 2 conflicts · 1 rejected change"],
    [{ state: "offline", pending: 1 }, "Working offline · 1 change queued"],
    [{ state: "offline" }, "Working offline"],
    [{ state: "weird" }, "Sync"],
    [{ state: "" }, "Sync"],
  ];
  for (const [status, want] of cases) assert.equal(shell.syncLabel(status), want, JSON.stringify(status));
  assert.equal(shell.canCreateRecords(null), true);
  assert.equal(shell.canCreateRecords({ standalone: false, selfRole: "reader" }), false);
  assert.equal(shell.canCreateRecords({ standalone: false, selfRole: "" }), true);
});

test("appListKey moves only with what a tile shows", () => {
  const base = { apps: [{ uuid: "a", name: "A", docCount: 3, sync: { state: "up_to_date", lastSync: 1 } }], arriving: [], adopting: false };
  const key = watch.appListKey(base);
  assert.equal(watch.appListKey({ ...base, apps: [{ ...base.apps[0], sync: { state: "up_to_date", lastSync: 2 } }] }), key);
  assert.equal(watch.appListKey({ ...base, apps: [{ ...base.apps[0], extra: 1 }] }), key);
  for (const change of [{ docCount: 4 }, { name: "B" }, { icon: "users-blue" }, { local: false }, { sync: { state: "pending", pending: 1 } }]) {
    assert.notEqual(watch.appListKey({ ...base, apps: [{ ...base.apps[0], ...change }] }), key, JSON.stringify(change));
  }
  assert.notEqual(watch.appListKey({ ...base, adopting: true }), key);
  assert.notEqual(watch.appListKey({ ...base, arriving: [{ uuid: "b", name: "B" }] }), key);
});
