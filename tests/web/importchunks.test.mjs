// The page's chunked import in Chromium: a file cut into chunks, every chunk
// checked before any is written, against the real program and, for a file of
// 50 MB, against a small stand-in of the apply endpoint that records what it
// is sent.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, startProgram } from "./harness.mjs";

describe("chunked import in the browser", () => {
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

  async function ready() {
    const opened = await openPage(browser, program);
    await opened.page.goto(program.firstUrl);
    await opened.page.getByRole("heading", { name: "Your apps" }).waitFor();
    return opened;
  }

  test("a file in several chunks lands whole through the program, and a part sent again adds nothing", async () => {
    const { page, problems, context } = await ready();
    const out = await page.evaluate(async () => {
      const api = await import("/js/api.js");
      const imports = await import("/js/importfile.js");
      const made = await api.createApp({ name: "Imported" });
      const app = made.uuid;
      const rows = Array.from({ length: 4500 }, (_, i) => `M-${i},Member ${i},${i % 7 === 0 ? "many" : i},2024-03-${String(1 + (i % 28)).padStart(2, "0")}`);
      const file = new File([`Code,Name,Visits,Joined\n${rows.join("\n")}\n`], "members.csv", { type: "text/csv" });
      const analysis = await imports.importAnalyze(app, file);
      const proposal = { docType: analysis.docType, dateLayout: "", columns: analysis.columns.map((c) => ({ column: c.column, field: c.field, label: c.label, type: c.type })) };
      // The sample saw a few visits as numbers; the whole file does not fit.
      proposal.columns[2].type = "number";
      const phases = [];
      const r = await imports.importApplyChunked(app, file, proposal, (p) => phases.push(`${p.phase}:${p.done}`));
      const list = await api.listApps();
      const count = (list.apps || list).find((a) => a.uuid === app).docCount;
      // The last two chunks sent again, as an import taken up after it broke
      // off: they add nothing twice.
      const again = await imports.importApplyChunked(app, file, proposal, () => {}, { importId: r.importId, fromChunk: 9 });
      const after = (await api.listApps());
      const countAfter = (after.apps || after).find((a) => a.uuid === app).docCount;
      return { docType: analysis.docType, rowsRead: analysis.rowsRead, created: r.created, notes: r.notes, phases: [...new Set(phases.map((p) => p.split(":")[0]))], chunks: phases.filter((p) => p.startsWith("checking")).length, count, againCreated: again.created, againNotes: again.notes, countAfter };
    });
    assert.equal(out.docType, "member");
    assert.equal(out.rowsRead, 4500);
    assert.equal(out.created, 4500);
    assert.equal(out.count, 4500);
    assert.deepEqual(out.phases, ["checking", "importing"]);
    assert.equal(out.chunks, 10);
    assert.ok(out.notes.includes("Kept as text because some rows did not fit the type we guessed: Visits."), JSON.stringify(out.notes));
    assert.equal(out.againCreated, 0);
    assert.ok(out.againNotes.includes("450 of these rows were imported before and were left as they are."), JSON.stringify(out.againNotes));
    assert.equal(out.countAfter, 4500);
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test("a row-per-item file of many chunks is recognised from its sample and lands whole", async () => {
    const { page, problems, context } = await ready();
    const out = await page.evaluate(async () => {
      const api = await import("/js/api.js");
      const imports = await import("/js/importfile.js");
      const made = await api.createApp({ name: "Orders" });
      const rows = [];
      for (let o = 0; o < 2000; o++) {
        for (let l = 0; l < 3; l++) rows.push(`${5000 + o},Buyer ${o},City ${o % 40},Product ${l},${l + 1}`);
      }
      const file = new File([`Order Number,Customer,City,Product,Quantity\n${rows.join("\n")}\n`], "Shop Orders.csv", { type: "text/csv" });
      const analysis = await imports.importAnalyze(made.uuid, file);
      const proposal = { docType: analysis.docType, dateLayout: "", lineItems: analysis.lineItems, columns: analysis.columns.map((c) => ({ column: c.column, field: c.field, label: c.label, type: c.type })) };
      const r = await imports.importApplyChunked(made.uuid, file, proposal);
      const list = await api.listApps();
      return { docType: analysis.docType, cut: !!analysis.lineItems, created: r.created, notes: r.notes, count: (list.apps || list).find((a) => a.uuid === made.uuid).docCount };
    });
    assert.equal(out.docType, "order");
    assert.ok(out.cut);
    assert.equal(out.created, 2000);
    assert.equal(out.count, 8000);
    assert.ok(out.notes.some((n) => /^This file lists one row per item, so the items went into Line Item \(\d+ of them\)/.test(n)), JSON.stringify(out.notes));
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test("a file of 50 MB is cut into chunks under the limits, each checked first", async () => {
    const { page, problems, context } = await ready();
    const calls = [];
    await page.route("**/api/apps/big/import/apply", async (route) => {
      const body = route.request().postData() || "";
      const value = (name) => (new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)\\r\\n`).exec(body) || [])[1];
      const file = /name="file"; filename="[^"]*"\r\nContent-Type: text\/csv\r\n\r\n([\s\S]*?)\r\n------/.exec(body)[1];
      const lines = file.split("\n").filter(Boolean);
      const rows = lines.length - 1;
      const check = value("validateOnly") === "1";
      calls.push({ check, rows, bytes: file.length, head: lines[0], first: Number(value("firstRow")), last: value("lastPart"), id: value("importId"), firstKey: lines[1].split(",")[0], type: JSON.parse(value("proposal")).columns[2].type });
      const answer = check
        ? { ok: true, validated: rows, ...(calls.filter((c) => c.check).length === 3 ? { widened: ["Amount"] } : {}) }
        : { created: rows, docType: "entry", links: ["Linked each Entry to its Customer."], notes: [`n${calls.length % 2}`] };
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
    });
    const out = await page.evaluate(async () => {
      const imports = await import("/js/importfile.js");
      const pad = "x".repeat(1000);
      const parts = ["Key,Name,Amount,Note\n"];
      let n = 0;
      while (parts.reduce((s, p) => s + p.length, 0) < 50 * 1048576) {
        const block = [];
        for (let i = 0; i < 10000; i++, n++) block.push(`K${n},Name ${n},${n}.50,${pad}`);
        parts.push(block.join("\n") + "\n");
      }
      const file = new File(parts, "big.csv", { type: "text/csv" });
      const proposal = { docType: "entry", columns: [{ column: "Key", field: "key", type: "text" }, { column: "Name", field: "name", type: "text" }, { column: "Amount", field: "amount", type: "currency" }, { column: "Note", field: "note", type: "text" }] };
      const r = await imports.importApplyChunked("big", file, proposal);
      return { size: file.size, rows: n, created: r.created, links: r.links, notes: r.notes };
    });
    assert.ok(out.size >= 50 * 1048576);
    const checks = calls.filter((c) => c.check);
    const writes = calls.filter((c) => !c.check);
    assert.ok(checks.length >= 20, `${checks.length} chunks`);
    assert.equal(writes.length, checks.length);
    // Every check comes before the first write.
    assert.equal(calls.findIndex((c) => !c.check), checks.length);
    // Chunks stay under 6 MiB (a folded tail under 7) and 2000 rows, carry the
    // header, and cover the file once in order.
    for (const c of calls) {
      assert.ok(c.bytes < 7 * 1048576, `${c.bytes} bytes`);
      assert.ok(c.rows <= 2000 + 10);
      assert.equal(c.head, "Key,Name,Amount,Note");
      assert.equal(c.firstKey, `K${c.first - 1}`);
    }
    let next = 1;
    for (const c of writes) {
      assert.equal(c.first, next);
      next += c.rows;
    }
    assert.equal(next - 1, out.rows);
    assert.equal(out.created, out.rows);
    // One import id throughout; the last part says so.
    assert.equal(new Set(calls.map((c) => c.id)).size, 1);
    assert.deepEqual(writes.map((c) => c.last).filter((l) => l === "1").length, 1);
    assert.equal(writes.at(-1).last, "1");
    // A column one chunk turned to text is text in every written chunk.
    assert.ok(checks.every((c) => c.type === "currency"));
    assert.ok(writes.every((c) => c.type === "text"));
    // Sentences said by several chunks are said once, and the widened column
    // is named.
    assert.deepEqual(out.links, ["Linked each Entry to its Customer."]);
    assert.equal(out.notes[0], "Kept as text because some rows did not fit the type we guessed: Amount.");
    assert.deepEqual(out.notes.slice(1).sort(), ["n0", "n1"]);
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test("a key repeated anywhere in the file stops the import before anything is sent", async () => {
    const { page, problems, context } = await ready();
    let sent = 0;
    await page.route("**/api/apps/keys/import/apply", (route) => {
      sent += 1;
      return route.fulfill({ status: 200, contentType: "application/json", body: "{}" });
    });
    const message = await page.evaluate(async () => {
      const imports = await import("/js/importfile.js");
      const rows = Array.from({ length: 3000 }, (_, i) => `S-${i},${i}`);
      rows.push("s-7 ,9");
      const file = new File([`SKU,Stock\n${rows.join("\n")}\n`], "stock.csv", { type: "text/csv" });
      const proposal = { docType: "item", matchField: "sku", columns: [{ column: "SKU", field: "sku", label: "SKU", type: "text" }, { column: "Stock", field: "stock", type: "number" }] };
      try {
        await imports.importApplyChunked("keys", file, proposal);
        return "imported";
      } catch (err) {
        return err.message;
      }
    });
    assert.equal(message, 'Rows 9 and 3002 both have the SKU "S-7" and "s-7", so neither can be the one to update. Nothing was imported.');
    assert.equal(sent, 0);
    assert.deepEqual(problems(), []);
    await context.close();
  });
});
