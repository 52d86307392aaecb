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

// The quoted includes of every C++ file under `dir`, with the file's path
// relative to the repository.
function includesUnder(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      out.push(...includesUnder(p));
    } else if (/\.(cc|h)$/.test(entry.name)) {
      const text = fs.readFileSync(p, "utf8");
      const includes = [...text.matchAll(/^#include "([^"]+)"/gm)].map((m) => m[1]);
      out.push({ file: path.relative(repo, p), includes });
    }
  }
  return out;
}

test("every package includes only itself and the packages described before it", () => {
  const order = documentedOrder();
  const packages = new Set(
    fs.readdirSync(path.join(repo, "src")).filter((d) => order.includes(d)),
  );
  assert.ok(packages.has("runtime") && packages.has("base"), "the packages were found");
  const late = [];
  for (const pkg of packages) {
    for (const { file, includes } of includesUnder(path.join(repo, "src", pkg))) {
      for (const inc of includes) {
        const target = inc.split("/")[0];
        if (target === pkg || !packages.has(target)) continue;
        if (order.indexOf(target) > order.indexOf(pkg)) late.push(`${file} includes ${inc}`);
      }
    }
  }
  assert.deepEqual(late, []);
});

// The runtime's rooms as their lines in the runtime's paragraph give them,
// bottom first: "- `runtime/<room>/`: … Calls <rooms>." The hub, the files of
// `runtime/` itself, is the line "- `runtime/`: …".
function documentedRooms() {
  const text = fs.readFileSync(path.join(repo, "docs", "architecture.md"), "utf8");
  // A list item goes on over the indented lines after it.
  const items = text.replace(/\n {2}(?=\S)/g, " ");
  const rooms = [];
  for (const m of items.matchAll(/^- `runtime\/(?:(\w+)\/)?`: (.*)$/gm)) {
    const calls = /Calls ([^.]*)\.$/.exec(m[2]);
    assert.ok(calls, `the line of ${m[1] ?? "the hub"} ends with what it calls`);
    let allowed;
    if (calls[1] === "no room") allowed = [];
    else if (calls[1] === "every room") allowed = null;
    else allowed = calls[1].split(/,\s*|\s+and\s+/);
    rooms.push({ name: m[1] ?? "", allowed });
  }
  return rooms;
}

// Includes that still run from a room to a room above it (or to the hub), by
// the including file. The list only shrinks: an entry no longer needed fails
// the test too, so it goes with the arrow it allowed.
const UPWARD = new Map();

// Tests, their helpers and test programs may set up what they need from any
// room; the order binds the code the program is built from.
const isTestFile = (file) => /(_test\.cc|test_util\.h|_main\.cc)$/.test(file);

test("every room of the runtime includes only the rooms its line allows", () => {
  const rooms = documentedRooms();
  const names = rooms.map((r) => r.name);
  const runtimeDir = path.join(repo, "src", "runtime");
  const folders = fs
    .readdirSync(runtimeDir, { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .map((e) => e.name);
  assert.deepEqual([...folders].sort(), names.filter((n) => n !== "").sort(), "a line per room");
  // A room the build does not name is left out of the library unnoticed until a call links.
  const cmake = fs.readFileSync(path.join(runtimeDir, "CMakeLists.txt"), "utf8");
  const built = /\bROOMS\s+([\w\s]+?)\)/.exec(cmake)?.[1].split(/\s+/) ?? [];
  assert.deepEqual([...built].sort(), [...folders].sort(), "the build takes every room");
  assert.equal(names.at(-1), "", "the hub comes last");
  for (const [i, room] of rooms.entries()) {
    for (const callee of room.allowed ?? []) {
      assert.ok(names.indexOf(callee) >= 0 && names.indexOf(callee) < i,
        `${room.name} calls ${callee}, described after it`);
    }
  }

  const roomOf = (rel) => (rel.includes("/") ? rel.split("/")[0] : "");
  const broken = [];
  const used = new Map();
  for (const { file, includes } of includesUnder(runtimeDir)) {
    if (isTestFile(file)) continue;
    const room = rooms.find((r) => r.name === roomOf(path.relative(runtimeDir, path.join(repo, file))));
    for (const inc of includes) {
      if (!inc.startsWith("runtime/")) continue;
      const target = roomOf(inc.slice("runtime/".length));
      if (target === room.name || room.allowed === null || room.allowed.includes(target)) continue;
      if ((UPWARD.get(file) ?? []).includes(inc)) {
        used.set(file, [...(used.get(file) ?? []), inc]);
        continue;
      }
      broken.push(`${file} includes ${inc}`);
    }
  }
  assert.deepEqual(broken, []);
  const stale = [];
  for (const [file, incs] of UPWARD) {
    for (const inc of incs) {
      if (!(used.get(file) ?? []).includes(inc)) stale.push(`${file} no longer includes ${inc}`);
    }
  }
  assert.deepEqual(stale, [], "allowed upward includes that are gone leave the list");
});
