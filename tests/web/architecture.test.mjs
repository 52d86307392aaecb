// docs/architecture.md against the build: its package paragraphs are in an
// order where a package calls only those before it, so each package's
// libraries in its CMakeLists.txt must be named earlier in the document.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

// The package names in the order their paragraphs stand ("**design**: …").
function documentedOrder() {
  const text = fs.readFileSync(path.join(repo, "docs", "architecture.md"), "utf8");
  return [...text.matchAll(/^\*\*([a-z_]+)\*\*/gm)].map((m) => m[1]);
}

// Each package under src/ and the packages of this repository it links.
function packageDeps() {
  const out = new Map();
  for (const dir of fs.readdirSync(path.join(repo, "src"))) {
    const file = path.join(repo, "src", dir, "CMakeLists.txt");
    if (!fs.existsSync(file)) continue;
    const m = /orvane_package\((\w+)([^)]*)\)/s.exec(fs.readFileSync(file, "utf8"));
    if (!m) continue;
    const linked = m[2].split("TEST_DEPS")[0];
    out.set(m[1], [...linked.matchAll(/\borvane_(\w+)/g)].map((d) => d[1]));
  }
  return out;
}

test("every package is described after the packages it calls", () => {
  const order = documentedOrder();
  const deps = packageDeps();
  assert.ok(deps.size > 10, "the packages were found");
  const late = [];
  for (const [name, calls] of deps) {
    assert.ok(order.includes(name), `${name} has a paragraph`);
    for (const d of calls) {
      if (!deps.has(d)) continue; // not a package of src/ (the SQLite and PDF libraries)
      if (order.indexOf(d) > order.indexOf(name)) late.push(`${name} calls ${d}, described after it`);
    }
  }
  assert.deepEqual(late, []);
});
