// The page's card sizes over the case table the server's layout is tested
// with, and the inputs only the page can meet.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const layout = await import(pathToFileURL(path.join(root, "web/js/views/dashlayout.js")).href);
const cases = JSON.parse(readFileSync(path.join(root, "src/design/testdata/dashboard_layout_cases.json"), "utf8"));

test("card sizes equal the server's for the shared cases", () => {
  assert.ok(cases.length > 0);
  for (const c of cases) assert.deepEqual(layout.layoutSizes(c.cards), c.sizes, c.name);
});

test("card sizes of what the server never sees", () => {
  assert.deepEqual(layout.layoutSizes("stat"), []);
  assert.deepEqual(layout.layoutSizes(null), []);
  // An absent card is medium and never part of a run of figures.
  assert.deepEqual(layout.layoutSizes([{ type: "stat" }, null, { type: "stat" }]), ["small", "medium", "small"]);
  // A size that is not text does not arrange the dashboard.
  assert.deepEqual(layout.layoutSizes([{ type: "stat", size: 2 }, { type: "bar" }]), ["medium", "medium"]);
  assert.equal(layout.widgetSize({ type: "constructor", size: "large" }), "medium");
  assert.equal(layout.widgetSize({ type: "toString" }), "medium");
  assert.equal(layout.widgetSize(undefined), "medium");
});
