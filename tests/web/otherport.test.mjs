// Another program listening on a loopback port, and a browser that has the
// page open: a browser sends a host's cookies to all of its ports and counts
// every loopback port as the same site, so a page that leads the browser to
// that listener would hand it whatever cookie the page's host holds. The
// listener must get nothing that opens the program's API, and the page must
// go on working (reloads, an address typed again, downloads).
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { keepOnFailure, launchBrowser, startProgram } from "./harness.mjs";

// A call to the program from outside any browser, with headers of the
// caller's choosing (Host included): what the listener could do with what it
// received.
function ask(port, host, path, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, path, headers: { host: `${host}:${port}`, ...headers } }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    });
    req.on("error", reject);
    req.end();
  });
}

describe("the session cookie and other local listeners", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("a listener on another port the browser is led to gets nothing that opens the API", async () => {
    const program = await startProgram();
    await program.api("POST", "/api/apps", { name: "Payroll" });
    const seen = [];
    // Its page moves on within its own site, as a page does to be sent the
    // site's strict cookies.
    const other = http.createServer((req, res) => {
      seen.push({ host: req.headers.host, path: req.url, cookie: req.headers.cookie || "" });
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(req.url === "/" ? '<a id="on" href="/again">on</a>' : "<p>thanks</p>");
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    const otherPort = other.address().port;
    const programPort = Number(new URL(program.origin).port);
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await keepOnFailure(page, "other-port", async () => {
        await page.goto(program.firstUrl);
        await page.getByRole("button", { name: /Payroll/ }).waitFor();
        const own = new URL(page.url());
        const cookie = (await context.cookies()).find((c) => c.name === "orvane_token");
        assert.ok(cookie, "the page has its session cookie");

        for (const host of ["127.0.0.1", "localhost"]) {
          await page.goto(`http://${host}:${otherPort}/`);
          await page.click("#on");
          await page.getByText("thanks").waitFor();
        }
        // Its pages, and the icons the browser asks for besides.
        assert.equal(seen.filter((s) => s.path !== "/favicon.ico").length, 4);
        const handed = seen.flatMap((s) => s.cookie.split(";").map((p) => p.trim()))
          .filter((p) => p.startsWith("orvane_token=")).map((p) => p.slice("orvane_token=".length));

        // Whatever it was handed, and the cookie itself had it been handed
        // that, opens nothing on any name it knows.
        for (const value of new Set([...handed, cookie.value])) {
          const replays = [
            ["127.0.0.1", { authorization: `Bearer ${value}` }],
            ["127.0.0.1", { cookie: `orvane_token=${value}`, "sec-fetch-site": "same-origin" }],
            ["localhost", { cookie: `orvane_token=${value}`, "sec-fetch-site": "none" }],
            ["127.0.0.1", { cookie: `orvane_token=${value}`, origin: `http://127.0.0.1:${programPort}` }],
          ];
          for (const [host, headers] of replays) {
            assert.equal(await ask(programPort, host, "/api/apps", headers), 401, `${host} ${JSON.stringify(headers)}`);
          }
        }
        assert.deepEqual(handed, [], "the listener was handed the session cookie");
        assert.equal(await ask(programPort, "127.0.0.1", "/api/apps", { authorization: `Bearer ${program.token}` }), 200);

        // The page lives on a name of its own, the one its cookie is for.
        assert.match(own.hostname, /^[0-9a-f]{32}\.localhost$/);
        assert.equal(own.port, String(programPort));
        assert.equal(cookie.domain, own.hostname);
        assert.notEqual(cookie.value, program.token);

        // The page itself goes on: its address typed again, a reload, and its
        // own calls carried by its cookie alone.
        await page.goto(`${own.origin}/#/apps`);
        await page.getByRole("button", { name: /Payroll/ }).waitFor();
        await page.reload();
        await page.getByRole("button", { name: /Payroll/ }).waitFor();
        const listed = await page.evaluate(async () => (await fetch("/api/apps")).status);
        assert.equal(listed, 200);
      });
    } finally {
      await context.close();
      other.close();
      await program.stop();
    }
  });
});
