// The page's modules as a graph, read from web/js: every import names a
// module that is there (or that the build generates), no module reaches
// itself through its imports, static or loaded later, and no module grows
// past the size where it starts doing more than one job.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { repoRoot } from "./harness.mjs";

const jsDir = path.join(repoRoot, "web", "js");
// A module past this many lines is split by job. One that is long but still
// one job is named here with the reason.
const SIZE_LINE = 800;
const LONG_BUT_ONE_JOB = new Map([]);

// The page's own modules, as paths under web/ ("js/ui.js").
function pageModules() {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) {
        if (path.relative(jsDir, p) !== "vendor") walk(p);
      } else if (e.name.endsWith(".js")) {
        out.push(path.relative(path.dirname(jsDir), p).split(path.sep).join("/"));
      }
    }
  };
  walk(jsDir);
  return out.sort();
}

// The specifiers a module's source imports: import and export declarations
// with "from", bare imports, and import() calls. Lines that are comments are
// left out; an import() whose argument is not a plain string is returned as
// null, since the graph could not follow it.
function importsOf(source) {
  const code = source.split("\n").filter((l) => !/^\s*(\/\/|\*|\/\*)/.test(l)).join("\n");
  const out = [];
  for (const m of code.matchAll(/^\s*(?:import|export)\b[^;"'`]*?\bfrom\s*["']([^"']+)["']/gm)) out.push(m[1]);
  for (const m of code.matchAll(/^\s*import\s*["']([^"']+)["']/gm)) out.push(m[1]);
  for (const m of code.matchAll(/\bimport\(\s*([^)]*?)\s*\)/g)) {
    const lit = /^["']([^"'`$]+)["']$/.exec(m[1]);
    out.push(lit ? lit[1] : null);
  }
  return out;
}

// Every cycle of a graph (Map from node to the nodes it points at), one per
// strongly connected part of more than one node or with a loop, each as the
// path that goes round it, starting from its first node in sorted order.
function cyclesOf(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const parts = [];
  const connect = (v) => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) || []) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) === index.get(v)) {
      const part = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        part.push(w);
      } while (w !== v);
      if (part.length > 1 || (graph.get(v) || []).includes(v)) parts.push(part);
    }
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) connect(v);
  // A path round each part: a breadth-first walk from its first node back to it.
  return parts.map((part) => {
    const members = new Set(part);
    const start = [...part].sort()[0];
    const from = new Map();
    const queue = [start];
    while (queue.length) {
      const v = queue.shift();
      for (const w of graph.get(v) || []) {
        if (!members.has(w)) continue;
        if (w === start) {
          const route = [v];
          while (route[0] !== start) route.unshift(from.get(route[0]));
          return [...route, start];
        }
        if (!from.has(w)) {
          from.set(w, v);
          queue.push(w);
        }
      }
    }
    return [start, start];
  }).sort((a, b) => a[0].localeCompare(b[0]));
}

function generatedModules() {
  const listed = execFileSync(process.execPath, [path.join(repoRoot, "scripts", "build-web.mjs"), "--list-generated"], { encoding: "utf8" });
  return new Set(listed.split("\n").filter((f) => f.endsWith(".js")));
}

function importGraph() {
  const modules = pageModules();
  const known = new Set([...modules, ...generatedModules()]);
  const graph = new Map();
  const unresolved = [];
  for (const m of modules) {
    const source = fs.readFileSync(path.join(repoRoot, "web", m), "utf8");
    const targets = [];
    for (const spec of importsOf(source)) {
      if (spec === null) {
        unresolved.push(`${m}: import() of a computed name`);
        continue;
      }
      if (!spec.startsWith(".")) {
        unresolved.push(`${m}: "${spec}" is not a path of the page`);
        continue;
      }
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(m), spec));
      if (!known.has(target)) unresolved.push(`${m}: "${spec}" names no module`);
      else targets.push(target);
    }
    graph.set(m, targets);
  }
  return { modules, graph, unresolved };
}

test("the graph reader finds imports of every form and every cycle", () => {
  assert.deepEqual(importsOf([
    'import { a,',
    '  b } from "./one.js";',
    "import * as two from '../two.js';",
    'export * from "./three.js";',
    'import "./four.js";',
    '// import { x } from "./commented.js";',
    'const five = () => import("./five.js");',
    "const six = import(`./${name}.js`);",
  ].join("\n")), ["./one.js", "../two.js", "./three.js", "./four.js", "./five.js", null]);
  const graph = (edges) => {
    const g = new Map();
    for (const [a, b] of edges) {
      if (!g.has(a)) g.set(a, []);
      if (!g.has(b)) g.set(b, []);
      g.get(a).push(b);
    }
    return g;
  };
  for (const [name, edges, want] of [
    ["a chain has none", [["a", "b"], ["b", "c"]], []],
    ["two modules importing each other", [["a", "b"], ["b", "a"]], [["a", "b", "a"]]],
    ["a module importing itself", [["a", "a"], ["a", "b"]], [["a", "a"]]],
    ["a long way round beside a short branch", [["x", "y"], ["y", "z"], ["z", "x"], ["y", "w"]], [["x", "y", "z", "x"]]],
    ["two separate circles", [["a", "b"], ["b", "a"], ["c", "d"], ["d", "c"], ["b", "c"]], [["a", "b", "a"], ["c", "d", "c"]]],
  ]) {
    assert.deepEqual(cyclesOf(graph(edges)), want, name);
  }
});

test("every import of the page names one of its modules", () => {
  const { modules, unresolved } = importGraph();
  assert.ok(modules.includes("js/app.js") && modules.includes("js/ui.js"), "the page's modules were found");
  assert.deepEqual(unresolved, []);
});

test("no module of the page imports itself round a circle", () => {
  const { graph } = importGraph();
  assert.deepEqual(cyclesOf(graph).map((c) => c.join(" → ")), []);
});

test(`no module of the page is over ${SIZE_LINE} lines unless it is one job`, () => {
  const over = [];
  for (const m of pageModules()) {
    const lines = fs.readFileSync(path.join(repoRoot, "web", m), "utf8").split("\n").length - 1;
    if (lines > SIZE_LINE && !LONG_BUT_ONE_JOB.has(m)) over.push(`${m}: ${lines} lines`);
  }
  assert.deepEqual(over, []);
  for (const m of LONG_BUT_ONE_JOB.keys()) assert.ok(fs.existsSync(path.join(repoRoot, "web", m)), `${m} is still a module`);
});
