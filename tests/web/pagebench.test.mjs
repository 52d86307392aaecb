// The page benchmarks (bench/page_*.mjs) run once over a small workload, so a
// change that breaks one fails the tests instead of the next measurement.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { repoRoot } from "./harness.mjs";

const run = promisify(execFile);

for (const [script, args] of [
  ["page_launcher.mjs", ["1"]],
  ["page_view_scroll.mjs", ["600", "300"]],
  ["page_view_scroll.mjs", ["600", "300", "cards"]],
  ["page_view_scroll.mjs", ["1200", "300", "board"]],
  ["page_view_scroll.mjs", ["3000", "300", "table", "sampled"]],
  ["page_view_scroll.mjs", ["3000", "300", "cards", "sampled"]],
  ["page_view_scroll.mjs", ["3000", "300", "board", "sampled"]],
]) {
  test(`${script} ${args.join(" ")} runs`, { timeout: 240000 }, async () => {
    await run(process.execPath, [path.join(repoRoot, "bench", script), ...args], {
      env: process.env,
      maxBuffer: 1 << 24,
    });
  });
}

// A trace taken at a place down the list, not from the top, is written and
// summed up, the compositor's work per wheel step with it.
test("page_view_scroll.mjs traces the stretch at a place", { timeout: 240000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-pagebench-"));
  try {
    const file = path.join(dir, "trace.json");
    const { stdout } = await run(process.execPath, [path.join(repoRoot, "bench", "page_view_scroll.mjs"), "3000", "300", "board", "sampled"], {
      env: { ...process.env, ORVANE_SCROLL_TRACE: file, ORVANE_SCROLL_TRACE_PLACE: "0.5", ORVANE_SCROLL_TRACE_STEPS: "20" },
      maxBuffer: 1 << 24,
    });
    assert.ok(fs.statSync(file).size > 0);
    assert.match(stdout, /per wheel step \(20\): [\d.]+ frames drawn \([\d.]+ ms CPU\), \d+ tiles painted/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
