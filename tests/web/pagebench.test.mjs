// The page benchmarks (bench/page_*.mjs) run once over a small workload, so a
// change that breaks one fails the tests instead of the next measurement.
import { execFile } from "node:child_process";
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
