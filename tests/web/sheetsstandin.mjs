// The spreadsheet service's stand-in (tests/fakes/sheets) as a process for
// the browser tests. It prints the program's settings that point at it (its
// hosts, its certificate authority, its loopback address) as one JSON line.
//
//   const sheets = await startSheetsStandIn();
//   const program = await startProgram({ env: sheets.env });
//   ...
//   await sheets.stop();
import { spawn } from "node:child_process";
import path from "node:path";
import { buildDir } from "./harness.mjs";

const binary = path.join(buildDir, "tests", "fakes", "sheets", "fake_sheets");

// A link to one of the stand-in's spreadsheets.
export const sheetLink = (id) => `https://docs.sheets.test/spreadsheets/d/${id}/edit`;

// Starts the stand-in; resolves to {env, stop()}.
export function startSheetsStandIn() {
  const child = spawn(binary, [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`fake_sheets printed nothing: ${out}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl < 0) return;
      clearTimeout(timer);
      resolve({
        env: JSON.parse(out.slice(0, nl)),
        stop: () => new Promise((r) => {
          if (child.exitCode !== null) { r(); return; }
          child.once("exit", r);
          child.kill("SIGTERM");
        }),
      });
    });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`fake_sheets ended (${code})`)); });
  });
}
