// The page's reading of a shared spreadsheet's plan: which tab a link points
// at, which tabs merge with it, and where a link to a summary goes instead.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const plan = await import(pathToFileURL(path.join(webDir, "js/sheetplan.js")).href);

const ID = "1AbC_defGHIjkl-MNOpqrs";
const base = `https://docs.google.com/spreadsheets/d/${ID}`;
const url = (gid) => `${base}/edit?gid=${gid}`;

// A summary, three detail tabs of one kind (one that failed), two of another
// and a calculator.
const PLAN = {
  title: "Roster",
  tabs: [
    { gid: "0", name: "Summary", kind: "table", records: 3 },
    { gid: "11", name: "North", kind: "cards", records: 4 },
    { gid: "12", name: "South", kind: "cards", records: 2 },
    { gid: "13", name: "East", kind: "unknown", records: 0, error: "busy" },
    { gid: "21", name: "Hall", kind: "cards", records: 1 },
    { gid: "22", name: "Library", kind: "cards" },
    { gid: "30", name: "Calc", kind: "calculator", records: 0 },
  ],
  sameKind: [["North", "South", "East"], ["Hall", "Library"]],
};

test("the tab a link points at", () => {
  const cases = [
    [`${base}/edit#gid=12`, "South"],
    [`${base}/edit?usp=sharing&gid=21`, "Hall"],
    [`${base}/edit`, "Summary"],
    [`${base}/edit#gid=999`, ""],
    [`${base}/edit?xgid=12`, "Summary"],
  ];
  for (const [link, name] of cases) assert.equal(plan.currentTabName(PLAN, link), name, link);
  assert.equal(plan.nameOfGid(PLAN, "30"), "Calc");
  assert.equal(plan.nameOfGid(PLAN, 30), "Calc");
  assert.equal(plan.nameOfGid(PLAN, "4"), "");
  assert.equal(plan.sheetIdOf(`  ${base}/edit`), ID);
});

test("the tabs that merge with the linked one", () => {
  const cases = [
    ["North", `${base}/edit#gid=11`, [{ name: "South", gid: "12", records: 2, url: url(12) }]],
    ["South", `${base}/edit#gid=12`, [{ name: "North", gid: "11", records: 4, url: url(11) }]],
    ["Library (records absent)", `${base}/edit#gid=22`, [{ name: "Hall", gid: "21", records: 1, url: url(21) }]],
    ["a summary", `${base}/edit`, []],
    ["a calculator", `${base}/edit#gid=30`, []],
    ["no scheme", `docs.google.com/spreadsheets/d/${ID}#gid=21`,
      [{ name: "Library", gid: "22", records: 0, url: url(22) }]],
  ];
  for (const [name, link, want] of cases) assert.deepEqual(plan.extraTabsOfTheSameKind(PLAN, link), want, name);
  assert.deepEqual(plan.extraTabsOfTheSameKind({ tabs: PLAN.tabs }, url(11)), []);
  assert.deepEqual(plan.extraTabsOfTheSameKind({ sameKind: PLAN.sameKind }, url(11)), []);
  assert.deepEqual(plan.extraTabsOfTheSameKind(null, url(11)), []);
});

test("a link to a tab of no group goes to the largest group elsewhere", () => {
  const north = { names: ["North", "South"], records: 6, url: url(11) };
  const cases = [
    ["a bare link", `${base}/edit`, PLAN, north],
    ["a calculator", `${base}/edit#gid=30`, PLAN, north],
    ["a tab of a group", `${base}/edit#gid=21`, PLAN, null],
    ["a tab the plan lacks", `${base}/edit#gid=999`, PLAN, null],
    ["equal groups: the first", `${base}/edit`,
      { ...PLAN, sameKind: [["Hall", "Library"], ["North", "South"]] },
      { names: ["Hall", "Library"], records: 1, url: url(21) }],
    ["groups of one are none", `${base}/edit`, { ...PLAN, sameKind: [["North"]] }, null],
    ["a group whose tabs all failed", `${base}/edit`,
      { ...PLAN, tabs: PLAN.tabs.map((t) => ({ ...t, error: t.kind === "cards" ? "gone" : t.error })) }, null],
    ["no groups", `${base}/edit`, { tabs: PLAN.tabs }, null],
  ];
  for (const [name, link, p, want] of cases) assert.deepEqual(plan.biggestGroupElsewhere(p, link), want, name);
});

test("a link that names a tab: that tab first, the tabs of its kind offered", () => {
  const cases = [
    ["a tab of a group", `${base}/edit#gid=11`,
      { tab: "North", others: [{ name: "South", gid: "12", records: 2, url: url(12) }] }],
    ["named with ?gid", `${base}/edit?gid=21`,
      { tab: "Hall", others: [{ name: "Library", gid: "22", records: 0, url: url(22) }] }],
    ["a bare link names no tab", `${base}/edit`, null],
    ["a tab of no group", `${base}/edit#gid=0`, null],
    ["a calculator is no tab to import", `${base}/edit#gid=30`, null],
    ["a tab the plan lacks", `${base}/edit#gid=999`, null],
  ];
  for (const [name, link, want] of cases) assert.deepEqual(plan.mergeOffer(PLAN, link), want, name);
  // A link to a table of its own is imported as it is, not sent elsewhere.
  assert.equal(plan.biggestGroupElsewhere(PLAN, `${base}/edit#gid=0`), null);
  assert.equal(plan.mergeSentence(plan.mergeOffer(PLAN, `${base}/edit#gid=11`)),
    "Your link names the tab “North”. “South” holds the same kind of record and could be merged with it.");
  const three = { ...PLAN, sameKind: [["North", "South", "Hall"]] };
  assert.equal(plan.mergeSentence(plan.mergeOffer(three, `${base}/edit#gid=12`)),
    "Your link names the tab “South”. “North” and “Hall” hold the same kind of record and could be merged with it.");
});
