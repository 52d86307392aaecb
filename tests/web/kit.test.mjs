// The UI kit and the API client inside Chromium: the rich-text sanitiser
// against hostile markup, `h` never making markup of text, notices, dialogs,
// the first address's token, the error beacon, the change-event stream and
// the import half of the client against small routes of this harness.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { SIZES, launchBrowser, openPage, startProgram } from "./harness.mjs";

describe("kit and client in the browser", () => {
  let program;
  let browser;
  before(async () => {
    program = await startProgram();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  // A signed-in page on the launcher, ready for page.evaluate.
  async function ready() {
    const opened = await openPage(browser, program);
    await opened.page.goto(program.firstUrl);
    await opened.page.getByRole("heading", { name: "Your apps" }).waitFor();
    return opened;
  }

  test("sanitizeRichText keeps the allow-list and nothing else", async () => {
    const { page, problems, context } = await ready();
    const cases = [
      ['<img src=x onerror="window.__pwned=1">', ""],
      ["<script>window.__pwned=1</script>hi", "hi"],
      ['<a href="javascript:window.__pwned=1">click</a>', "click"],
      ['<a href=" JavaScript:window.__pwned=1">spaced</a>', "spaced"],
      ['<a href="mailto:a@b.c">mail</a>', '<a href="mailto:a@b.c" rel="noopener noreferrer">mail</a>'],
      ['<a href="data:text/html,&lt;script&gt;window.__pwned=3&lt;/script&gt;">data link</a>', "data link"],
      ['<a href="jav&#x61;script:window.__pwned=4">encoded</a>', "encoded"],
      ['<a href="tel:+15551234">call</a>', "call"],
      ['<A HREF="HTTPS://example.com/x" onclick="window.__pwned=1">ok</A>', '<a href="HTTPS://example.com/x" target="_blank" rel="noopener noreferrer">ok</a>'],
      ['<svg><g onload="window.__pwned=1">t</g></svg>', "t"],
      ['<iframe src="https://example.com">inner</iframe>after', "after"],
      ['<object data="x">o</object><embed src="x">', ""],
      ['<style>*{color:red}</style><b style="color:red">b</b>', "<b>b</b>"],
      ['<div onclick="x()">para</div>', "<p>para</p>"],
      ['<ul><li data-list="bullet" class="ql-indent-2 evil" id="i">a</li><li data-list="nope">b</li></ul>', '<ul><li data-list="bullet" class="ql-indent-2">a</li><li>b</li></ul>'],
      ['<img src="data:image/png;base64,AAAA" width="120" alt="pic" onerror="window.__pwned=1">', '<img src="data:image/png;base64,AAAA" alt="pic" style="width: 120px;">'],
      ['<img src="/api/apps/a1/attachments/b2" style="width:50%;position:fixed">', '<img src="/api/apps/a1/attachments/b2" style="width: 50%;">'],
      ['<img src="https://example.com/p.jpg">', ""],
      ['<img src="//example.com/p.jpg">', ""],
      ['<img src="data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+">', ""],
      ['<svg><script>window.__pwned=5</script><a href="javascript:window.__pwned=6"><text>drawn</text></a></svg>', "drawn"],
      ['<p style="background:url(https://example.com/t.png)" class="x">styled</p>', "<p>styled</p>"],
      ['<form><form><input autofocus onfocus="window.__pwned=7"><textarea>typed</textarea></form></form>', "typed"],
      ['<img src="data:text/html;base64,PHNjcmlwdD4=">', ""],
      ['<img src="http://example.com/insecure.png">', ""],
      ['<math><mi xlink:href="javascript:window.__pwned=1">m</mi></math>', "m"],
      ['<form action="https://evil"><input value="x"><button>go</button></form>', "go"],
      ["<!-- note --><i>i</i>", "<i>i</i>"],
      ['<noscript><img src=x onerror="window.__pwned=1"></noscript>', ""],
      ['<table><tr><td>cell</td></tr></table>', "cell"],
      ["<p>a &lt;b&gt; &amp; c</p>", "<p>a &lt;b&gt; &amp; c</p>"],
    ];
    const got = await page.evaluate(async (inputs) => {
      const ui = await import("/js/ui.js");
      const out = [];
      const shelf = document.createElement("div");
      document.body.appendChild(shelf);
      for (const html of inputs) {
        const holder = document.createElement("div");
        holder.appendChild(ui.sanitizeRichText(html));
        shelf.appendChild(holder);
        out.push(holder.innerHTML);
      }
      await new Promise((r) => setTimeout(r, 50));
      return { out, pwned: window.__pwned ?? null };
    }, cases.map((c) => c[0]));
    cases.forEach(([input, want], i) => assert.equal(got.out[i], want, input));
    assert.equal(got.pwned, null);
    const plain = await page.evaluate(async () => (await import("/js/ui.js")).plainText("<p>One</p><ul><li>two</li><li>three<br>four</li></ul><script>x</script>"));
    assert.equal(plain, "One two three four");
    // Chromium reports each handler attribute of the inert parse as blocked by
    // the page's policy (the second wall); nothing tries to leave.
    assert.deepEqual(problems().filter((p) => !p.startsWith("csp: Executing inline event handler")), []);
    await context.close();
  });

  test("h and the emphasis helpers make text nodes only", async () => {
    const { page, context } = await ready();
    const r = await page.evaluate(async () => {
      const ui = await import("/js/ui.js");
      const bad = '<img src=x onerror="window.__pwned=1"><a href="javascript:1">x</a>';
      const el = ui.h("div", { title: bad, "data-x": bad }, bad, [bad, 7], null, false);
      const snip = ui.h("p", null, ui.renderSnippet(`a \u0002${bad}\u0003 b`));
      const hl = ui.h("p", null, ui.highlightTerms(`Deal with Dealer ${bad}`, "deal img x"));
      const names = ui.h("p", null, ui.appNameNodes("Rota 2024-05-01 and 1.2.2024"));
      document.body.append(el, snip, hl, names);
      await new Promise((r2) => setTimeout(r2, 50));
      return {
        elChildren: el.children.length, text: el.textContent, title: el.getAttribute("title"),
        snipTags: [...snip.children].map((c) => c.tagName), snipBold: snip.querySelector("b").textContent,
        hlBold: [...hl.querySelectorAll("b")].map((b) => b.textContent),
        hlOther: hl.querySelectorAll(":not(b)").length,
        spans: [...names.querySelectorAll("span.nowrap")].map((s) => s.textContent),
        pwned: window.__pwned ?? null,
      };
    });
    const bad = '<img src=x onerror="window.__pwned=1"><a href="javascript:1">x</a>';
    assert.deepEqual(r, {
      elChildren: 0, text: `${bad}${bad}7`, title: bad,
      snipTags: ["B"], snipBold: bad,
      hlBold: ["Deal", "Deal", "img"],
      hlOther: 0,
      spans: ["2024-05-01", "1.2.2024"],
      pwned: null,
    });
    await context.close();
  });

  test("notices, dialogs and confirmations", async () => {
    const { page, context } = await ready();
    const r = await page.evaluate(async () => {
      const ui = await import("/js/ui.js");
      ui.toast("Broken", "error");
      for (let i = 0; i < 10; i++) ui.toast(`Saved ${i}`);
      const live = [...document.querySelectorAll("#toasts .toast")].map((t) => [t.getAttribute("role"), t.textContent]);
      const cancelled = ui.confirmModal("Delete?", "It goes.", { danger: true, confirmLabel: "Delete" });
      const danger = document.querySelector(".modal .btn-danger").textContent;
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      const dismissed = ui.confirmModal("Again?", "x", { dismissValue: null });
      ui.closeTopModal();
      const confirmed = ui.confirmModal("Sure?", "x");
      document.querySelector(".modal .btn-primary").click();
      // Tab from the last control wraps to the first inside a dialog.
      const close = ui.openModal("Form", ui.h("div", null, ui.h("div", null, ui.h("label", { class: "field-label" }, "Title"), ui.h("input", { id: "t1" }))), [ui.h("button", { id: "last" }, "OK")]);
      const labelled = document.getElementById("t1").labels.length;
      const focusedFirst = document.activeElement.id;
      document.getElementById("last").focus();
      document.querySelector(".modal").dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
      const wrapped = document.activeElement.getAttribute("aria-label");
      close();
      return { live, danger, results: await Promise.all([cancelled, dismissed, confirmed]), labelled, focusedFirst, wrapped, open: ui.hasOpenModal() };
    });
    assert.deepEqual(r.live, [["alert", "Broken"], ["status", "Saved 8"], ["status", "Saved 9"]]);
    assert.equal(r.danger, "Delete");
    assert.deepEqual(r.results, [false, null, true]);
    assert.equal(r.labelled, 1);
    assert.equal(r.focusedFirst, "t1");
    assert.equal(r.wrapped, "Close");
    assert.equal(r.open, false);
    await context.close();
  });

  test("notices keep off a dialog's buttons on a phone and on a desktop", async () => {
    const { page, context } = await ready();
    for (const size of [SIZES.wide, SIZES.phone]) {
      await page.setViewportSize(size);
      const overlaps = await page.evaluate(async () => {
        const ui = await import("/js/ui.js");
        const answer = ui.confirmModal("Remove this field?", "It comes off every list that shows it.", { danger: true, confirmLabel: "Remove field" });
        ui.toast("Field duplicated — rename it here");
        ui.toast("Couldn’t save: the disk is full, free some space and try again", "error");
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        const buttons = [...document.querySelectorAll(".modal-actions button")].map((b) => b.getBoundingClientRect());
        const out = [...document.querySelectorAll("#toasts .toast")].filter((t) => buttons.some((b) => meet(t.getBoundingClientRect(), b))).map((t) => t.textContent);
        ui.closeAllOverlays();
        document.querySelectorAll("#toasts .toast").forEach((t) => t.remove());
        await answer;
        return out;
      });
      assert.deepEqual(overlaps, [], `${size.width} px`);
    }
    await context.close();
  });

  test("a menu moves by the arrow keys, Home and End without scrolling the page away", async () => {
    const { page, context } = await ready();
    await page.evaluate(async () => {
      const ui = await import("/js/ui.js");
      document.body.appendChild(ui.h("div", { id: "tall", style: { height: "4000px" } }));
      const anchor = ui.h("button", { id: "anchor", "aria-haspopup": "menu" }, "More options");
      document.body.prepend(anchor);
      ui.openPopover(anchor, (close) => ui.h("div", { class: "menu" },
        ["Open as a table", "Collection settings…", "Delete collection"].map((t) => ui.menuItem(t, null, close))));
      await new Promise((r) => setTimeout(r, 20));
    });
    const steps = [];
    for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp", "End", "Home", "ArrowUp"]) {
      await page.keyboard.press(key);
      steps.push([key, await page.evaluate(() => document.activeElement.textContent)]);
    }
    assert.deepEqual(steps, [
      ["ArrowDown", "Collection settings…"], ["ArrowDown", "Delete collection"], ["ArrowDown", "Open as a table"],
      ["ArrowUp", "Delete collection"], ["End", "Delete collection"], ["Home", "Open as a table"], ["ArrowUp", "Delete collection"],
    ]);
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll(".popover").length, window.scrollY]), [1, 0], "the menu stays open and the page still");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.activeElement.id), "anchor");
    await context.close();
  });

  test("the first address loses only its token; the beacon sends three reports at most", async () => {
    const { page, context } = await openPage(browser, program);
    const beacons = [];
    await page.route("**/site-event", (route) => {
      beacons.push(route.request().postData());
      return route.fulfill({ status: 405, body: "method not allowed" });
    });
    await page.goto(`${program.firstUrl}&keep=1#/apps`);
    await page.getByRole("heading", { name: "Your apps" }).waitFor();
    assert.equal(new URL(page.url()).search, "?keep=1");
    assert.equal(new URL(page.url()).hash, "#/apps");
    // Every module the document preloads exists (a stale entry would 404).
    const preloads = await page.evaluate(() => Promise.all([...document.querySelectorAll('link[rel="modulepreload"]')]
      .map((l) => fetch(l.href).then((r) => `${r.status} ${r.headers.get("Content-Type")}`))));
    assert.ok(preloads.length > 10);
    for (const p of preloads) assert.equal(p, "200 text/javascript; charset=utf-8");
    await page.evaluate(async () => {
      for (const m of ["one", "two", "one", "three", "four"]) setTimeout(() => { throw new Error(m); }, 0);
      await new Promise((r) => setTimeout(r, 100));
    });
    // Beacons are fire-and-forget: wait for three, then let one more round
    // trip pass so that a fourth would have arrived too.
    for (let i = 0; i < 100 && beacons.length < 3; i++) await new Promise((r) => setTimeout(r, 50));
    await page.evaluate(() => fetch("/js/router.js").then((r) => r.text()));
    assert.equal(beacons.length, 3);
    for (const b of beacons) assert.deepEqual(JSON.parse(b), { page: "/app", event: "app_error" });
    await context.close();
  });

  test("client transports: network failure, own 401, event stream outcomes", async () => {
    const { page, context, problems } = await ready();
    await page.route("**/api/account/login", (route) => route.fulfill({ status: 401, contentType: "application/json", body: '{"error":"Wrong e-mail or password."}' }));
    await page.route("**/api/apps/gone", (route) => route.abort("connectionrefused"));
    await page.route("**/api/apps/e502/events", (route) => route.fulfill({ status: 502, body: "" }));
    await page.route("**/api/apps/e404/events", (route) => route.fulfill({ status: 404, contentType: "application/json", body: '{"error":"no such endpoint"}' }));
    await page.route("**/api/apps/ehtml/events", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>" }));
    await page.route("**/api/apps/eok/events", (route) => route.fulfill({
      status: 200, contentType: "text/event-stream",
      body: ': ping\n\nevent: change\ndata: {"cursor":5}\n\nevent: other\ndata: {"cursor":6}\n\nevent: change\ndata: {"cursor":"7"}\n\nevent: change\r\ndata: {"cursor":\r\ndata: 9}\r\n\r\nevent: change\ndata: {"cursor":11}',
    }));
    const r = await page.evaluate(async () => {
      const api = await import("/js/api.js");
      const out = {};
      try { await api.getApp("gone"); } catch (e) { out.net = [e.status, e.message]; }
      try { await api.loginAccount({ email: "a", password: "b" }); } catch (e) { out.login = [e.status, e.message]; }
      out.overlay = document.querySelectorAll(".token-lost").length;
      const settle = (p) => p.then(() => "resolved", (e) => `rejected: ${e.message}`);
      out.e502 = await settle(api.openAppEvents("e502", () => {}).done);
      out.e404 = await settle(api.openAppEvents("e404", () => {}).done);
      out.ehtml = await settle(api.openAppEvents("ehtml", () => {}).done);
      const cursors = [];
      out.eok = await settle(api.openAppEvents("eok", (c) => cursors.push(c)).done);
      out.cursors = cursors;
      return out;
    });
    assert.deepEqual(r, {
      net: [0, "Could not reach the local runtime. Is Orvane Forms still running?"],
      login: [401, "Wrong e-mail or password."],
      overlay: 0,
      e502: "resolved",
      e404: "rejected: no such endpoint",
      ehtml: "rejected: live updates are not available here",
      eok: "resolved",
      cursors: [5, 9],
    });
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test("import: every chunk is checked before any is written", async () => {
    const { page, context } = await ready();
    // A small import endpoint: counts rows, refuses where told to.
    const calls = [];
    let refuse = null;
    await page.route("**/api/apps/imp/import/apply", async (route) => {
      const body = route.request().postData() || "";
      const validate = /name="validateOnly"\r\n\r\n1/.test(body);
      const csv = /name="file"; filename="[^"]*"\r\nContent-Type: text\/csv\r\n\r\n([\s\S]*?)\r\n------/.exec(body)[1];
      const rows = csv.split("\n").filter(Boolean).length - 1;
      calls.push([validate ? "check" : "write", rows]);
      if (refuse && refuse(calls)) {
        return route.fulfill({ status: 422, contentType: "application/json", body: '{"error":"import apply: row 3: not a date","details":{"problems":["Row 3: not a date"]}}' });
      }
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ created: rows, leftOut: validate ? [] : ["x"] }) });
    });
    const run = (rows, extra = "") => page.evaluate(async ({ rows: n, extra: e }) => {
      const imports = await import("/js/importfile.js");
      const text = `name,n\n${Array.from({ length: n }, (_, i) => `r${i},${i}`).join("\n")}\n`;
      const file = new File([text], "people.csv", { type: "text/csv" });
      const phases = [];
      try {
        const r = await imports.importApplyChunked("imp", file, { docType: "person" }, (p) => phases.push(p.phase));
        return { created: r.created, leftOut: r.leftOut.length, phases: [...new Set(phases)] };
      } catch (err) {
        return { error: err.message, partial: err.partial || null, extra: e };
      }
    }, { rows, extra });

    let r = await run(2500);
    assert.deepEqual(r, { created: 2500, leftOut: 10, phases: ["checking", "importing"] });
    assert.deepEqual(calls, [...Array(10).fill(["check", 250]), ...Array(10).fill(["write", 250])]);

    calls.length = 0;
    r = await run(150);
    assert.deepEqual(r, { created: 150, leftOut: 1, phases: ["importing"] });
    assert.deepEqual(calls, [["write", 150]]);

    // A refusal while checking writes nothing.
    calls.length = 0;
    refuse = (c) => c.length === 4;
    r = await run(2500);
    assert.equal(r.error, "row 3: not a date");
    assert.ok(calls.every(([kind]) => kind === "check"));

    // A failure while writing says how far it came.
    calls.length = 0;
    refuse = (c) => c.filter(([k]) => k === "write").length === 3;
    r = await run(2500);
    assert.equal(r.error, "row 3: not a date — 500 of the 2500 rows, up to row 501, were imported before this happened. They are in your app and are not damaged. Re-import the file from row 502 to finish.");
    const { written, ...where } = r.partial;
    assert.deepEqual({ ...where, importId: typeof where.importId }, { created: 500, rowsDone: 500, chunk: 3, of: 10, importId: "string", fromChunk: 3 });
    // What was written goes with it, so an import taken up again counts it.
    assert.deepEqual([written.created, written.updated, written.docType, written.importId], [500, 0, "person", where.importId]);

    // UTF-16 and Windows-1252 files arrive as UTF-8 text.
    const texts = await page.evaluate(async () => {
      const imports = await import("/js/importfile.js");
      const utf16 = new Uint8Array([0xff, 0xfe, ...[..."né,1"].flatMap((c) => [c.charCodeAt(0), 0])]);
      const latin = new Uint8Array([0x63, 0x61, 0x66, 0xe9]);
      const plain = new File(["a,b"], "p.csv");
      const a = await imports.asCsvFile("imp", new File([utf16], "u.csv"));
      const b = await imports.asCsvFile("imp", new File([latin], "l.csv"));
      const c = await imports.asCsvFile("imp", plain);
      return [await a.text(), await b.text(), c === plain, a === await imports.asCsvFile("imp", new File([utf16], "u.csv"))];
    });
    assert.deepEqual(texts, ["né,1", "café", true, false]);
    await context.close();
  });
});
