// The language-model stand-in (tests/fakes/model) as a process beside the
// program, scripted over HTTP by the browser tests:
//
//   const model = await startModelStandIn();
//   const program = await startProgram({ env: model.env });
//   await model.script("the person's sentence", { text: "{...}" });
//   ...
//   await model.stop();
//
// Answers are keyed by the last user turn of a request (exactly; "" for any
// turn no other key matches); see fake_model.h for the reply's fields.
import { spawn } from "node:child_process";
import path from "node:path";
import { buildDir } from "./harness.mjs";

const standIn = process.env.ORVANE_FAKE_MODEL || path.join(buildDir, "tests", "fakes", "model", "fake_model");

export async function startModelStandIn() {
  const child = spawn(standIn, [], { stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  const origin = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`model stand-in printed no address:\n${log}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^(http:\/\/127\.0\.0\.1:\d+)\s*$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`model stand-in ended (${code}) before printing its address:\n${log}`));
    });
  });
  const call = async (method, p, body) => {
    const res = await fetch(origin + p, {
      method, headers: body ? { "Content-Type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`model stand-in ${p}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  let stopped = false;
  return {
    origin,
    // The program's settings that send its assistant to the stand-in.
    env: { ANTHROPIC_API_KEY: "stand-in-key", ORVANE_ANTHROPIC_BASE_URL: origin },
    // Scripts the raw answer (a reply object of the stand-in) for requests
    // whose last user turn is `key` ("…*" matches a beginning).
    script: (key, reply) => call("POST", "/test/script", { key, reply }),
    // Scripts a reply the assistant engine reads: the object written as JSON
    // text, sent in `pieces` pieces.
    reply: (key, object, pieces = 1) => call("POST", "/test/script", { key, reply: { text: JSON.stringify(object), split: pieces } }),
    reset: () => call("POST", "/test/reset"),
    release: () => call("POST", "/test/release"),
    requests: () => call("GET", "/test/requests"),
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode !== null) return;
      const done = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const t = setTimeout(() => child.kill("SIGKILL"), 8000);
      await done;
      clearTimeout(t);
    },
  };
}
export { startModelStandIn as startModel };
