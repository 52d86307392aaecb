// The dashboard editor's rules without a page, run in Node against the staged
// front-end tree: the canonical comparison of cards (a false difference would
// read as somebody else's change), normalising stored cards and which of them
// must be saved at once, sizes written with the first real edit, the offers
// and sentences worked out from an app's design, and placing a dropped card
// among its neighbours.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const w = await import(pathToFileURL(path.join(webDir, "js/views/dashwords.js")).href);

test("cards that mean the same compare equal; a real difference does not", () => {
  const cases = [
    ["key order and absent values", { type: "stat", id: "a", title: "", agg: "count" }, { agg: "count", id: "a", type: "stat", note: null }, true],
    ["empty lists and a limit of 0", { id: "a", type: "activity", documentTypes: [], limit: 0 }, { id: "a", type: "activity" }, true],
    ["a filter node without kind", { id: "a", filter: { field: "stage", op: "eq", value: "won" } }, { id: "a", filter: { kind: "condition", field: "stage", op: "eq", value: "won" } }, true],
    ["a group with no children key", { id: "a", filter: { kind: "and", children: [] } }, { id: "a", filter: { kind: "and" } }, true],
    ["a real limit", { id: "a", type: "activity", limit: 5 }, { id: "a", type: "activity" }, false],
    ["a title", { id: "a", title: "Won" }, { id: "a" }, false],
  ];
  for (const [name, a, b, same] of cases) assert.equal(w.cardKey(a) === w.cardKey(b), same, name);
  // The numbers' key ignores how a card looks.
  assert.equal(w.dataKey({ id: "a", type: "stat", title: "X", size: "small" }), w.dataKey({ id: "b", type: "stat" }));
  assert.notEqual(w.dataKey({ type: "stat", agg: "sum" }), w.dataKey({ type: "stat", agg: "count" }));
});

test("normalising stored cards writes each control's value and heals only what the server draws differently", () => {
  const seq = [0.1, 0.2, 0.3, 0.4];
  const random = () => seq.shift();
  const cases = [
    ["a stat without agg or field", [{ id: "a", type: "stat" }], [{ id: "a", type: "stat", agg: "count" }], []],
    ["a stat with a field", [{ id: "a", type: "stat", field: "amount" }], [{ id: "a", type: "stat", field: "amount", agg: "count" }], ["a"]],
    ["a line without a bucket", [{ id: "a", type: "line", bucket: "year" }], [{ id: "a", type: "line", bucket: "month" }], ["a"]],
    ["a heading without text", [{ id: "a", type: "heading", title: "  " }], [{ id: "a", type: "heading", title: "New section" }], []],
    ["entries that are not cards", [null, [1], "x", { id: "a", type: "pie" }], [{ id: "a", type: "pie" }], []],
  ];
  for (const [name, stored, cards, healed] of cases) {
    const got = w.normaliseWidgets(stored, random);
    assert.deepEqual(got.cards, cards, name);
    assert.deepEqual(got.healedIds, healed, name);
    assert.equal(got.healed, healed.length > 0, name);
  }
  // A drawn id the dashboard already has is drawn again.
  const draws = [0.5, 0.5, 0.25];
  const random2 = () => draws.shift();
  const twice = w.normaliseWidgets([{ id: "a", type: "pie" }, { id: "a", type: "bar" }, { type: "bar" }], random2);
  const ids = twice.cards.map((c) => c.id);
  assert.equal(ids[0], "a");
  assert.equal(new Set(ids).size, 3, "every card has its own id");
  assert.match(ids[1], /^c[0-9a-z]{1,8}$/);
  assert.deepEqual(twice.healedIds, ids.slice(1));
});

test("the first real edit writes every card's shown size; an arranged dashboard keeps its own", () => {
  const unsized = [{ id: "h", type: "heading", title: "Top" }, { id: "t", type: "table", view: "v" }, { id: "s", type: "stat" }, { id: "b", type: "bar" }];
  const edited = unsized.map((c) => (c.id === "s" ? { ...c, title: "Count" } : c));
  assert.deepEqual(w.withShownSizes(unsized, edited).map((c) => c.size), ["large", "medium", "medium", "large"]);
  assert.equal(w.shownSize(unsized, unsized[2]), "medium");
  const arranged = [{ id: "s", type: "stat", size: "small" }, { id: "b", type: "bar" }];
  assert.equal(w.withShownSizes(arranged, arranged), arranged);
  assert.deepEqual(w.fitSize("pie", "large"), "medium");
  assert.deepEqual(w.fitSize("stat", "medium"), "medium");
});

function design(types, forms, views = [], navigation = []) {
  return {
    application: { payload: { name: "App", documentTypes: types, navigation } },
    forms: forms.map((f) => ({ payload: f })),
    views: views.map((v) => ({ payload: v })),
  };
}

test("offers and sentences name the app's own collections, fields and views", () => {
  const model = w.readModel(design(
    [{ name: "deal", label: "Deal" }],
    [{ documentType: "deal", fields: [
      { name: "amount", label: "Amount", type: "currency" }, { name: "stage", label: "Stage", type: "select" },
      { name: "opened", label: "Opened", type: "date" }, { name: "closes", label: "Closes", type: "datetime" },
      { name: "secret", label: "Secret", type: "hidden" },
    ] }],
    [{ name: "won_deals", documentType: "deal" }], [{ view: "won_deals", label: "Deals won" }]));
  const rows = w.suggestionsFor(model);
  assert.deepEqual(rows.map((r) => [r.intent, r.name, r.source]), [
    ["number", "Total deals", "Deals · counts them"],
    ["number", "Total amount", "Deals · adds up amount"],
    ["number", "Average amount", "Deals · averages amount"],
    ["compare", "Deals by stage", "Deals · split by stage"],
    ["time", "Deals over time (Opened)", "Deals · one point per month of “Opened”"],
    ["time", "Deals over time (Closes)", "Deals · one point per month of “Closes”"],
    ["list", "Deals won", "Deals · the first rows of this view"],
    ["recent", "Recent activity", "Every collection · the latest changes"],
    ["heading", "New section", "Starts a new part of the dashboard"],
  ]);
  assert.ok(rows.every((r) => typeof r.card.size === "string"), "every offer names its size");

  const sentences = [
    [{ type: "stat", documentType: "deal", agg: "sum", field: "amount" }, "Adds up amount on deals."],
    [{ type: "stat", documentType: "deal", agg: "avg" }, "Averages a number across deals, once one is chosen."],
    [{ type: "stat" }, "Counts records."],
    [{ type: "pie", documentType: "deal", field: "stage" }, "Counts deals, split by stage."],
    [{ type: "line", documentType: "deal", field: "closes", bucket: "week" }, "Counts deals, one point per week of “Closes”."],
    [{ type: "table", view: "won_deals" }, "Shows the first rows of the “Deals won” view."],
    [{ type: "activity", documentTypes: ["deal"], limit: 5 }, "Lists the 5 latest changes to deals."],
    [{ type: "activity" }, "Lists the 8 latest changes across every collection."],
    [{ type: "map" }, "A card this version of the designer cannot edit."],
  ];
  for (const [card, text] of sentences) assert.equal(w.describeCard(card, model), text);
  assert.equal(w.describeCard({ type: "stat", documentType: "deal", filter: { field: "stage" } }, model, () => "stage is won"),
    "Counts deals where stage is won.");

  // An app without collections offers only its views and a heading.
  const bare = w.readModel(design([], [], [{ name: "inbox" }]));
  assert.deepEqual(w.suggestionsFor(bare).map((r) => r.name), ["Inbox", "New section"]);
  assert.equal(w.askExample([], w.readModel(design([], []))), "Add a heading called Summary");
  assert.equal(w.askExample([{ id: "a", type: "stat", documentType: "deal", agg: "count" }], model), "Add total amount next to Total deals");
});

test("a dropped card goes after its nearest earlier neighbour the list still has", () => {
  const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
  const ids = (l) => l.map((c) => c.id).join("");
  const cases = [
    [{ id: "c" }, ["c", "a", "b"], "cab"],
    [{ id: "a" }, ["b", "c", "a"], "bca"],
    [{ id: "n" }, ["a", "gone", "n", "c"], "anbc"],
    [{ id: "n" }, ["gone", "n", "c"], "abnc"],
    [{ id: "n" }, ["gone", "n"], "abcn"],
    [{ id: "n" }, ["n"], "nabc"],
  ];
  for (const [card, order, want] of cases) assert.equal(ids(w.placeByNeighbours(list, card, order)), want, order.join(","));
  assert.equal(w.andList(["a"]), "a");
  assert.equal(w.andList(["a", "b", "c"]), "a, b and c");
});
