// A board lane's pages, run in Node against the staged front-end tree: the
// LanePager over a fake lane endpoint that pages by a keyset cursor and
// passes over cards after it, as the program's does, while the lane changes
// under it (a card moved out or in and saved, a card someone else added):
// the cards it hands out match the lane as it stands less the cards the
// board moved, with no card twice and none skipped where a page fetched
// again meets the next, a place far down reached in a request or two
// without the cards on the way, the pages far from the window let go, and
// each card of the lane's beginning handed to the sum once, in order.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { webDir } from "./harness.mjs";

const { LanePager } = await import(pathToFileURL(path.join(webDir, "js/views/boardlane.js")).href);

// A lane of n cards ordered by their number; a cursor is the number of the
// last card handed out, so a page fetched again starts after the same card
// whatever changed before it.
function lane(n) {
  const s = { rows: Array.from({ length: n }, (_, i) => ({ uuid: `r${i}`, n: i })), requests: 0 };
  s.page = async (cursor, limit, offset = 0) => {
    assert.ok(limit > 0 && limit <= 1000, `limit ${limit}`);
    assert.ok(offset >= 0, `offset ${offset}`);
    s.requests++;
    const after = cursor === null || cursor === "" ? 0 : s.rows.findIndex((r) => r.n > Number(cursor));
    const from = after < 0 ? s.rows.length : after + offset;
    const docs = s.rows.slice(from, from + limit);
    const end = from + docs.length;
    return { docs, cursor: docs.length && end < s.rows.length ? String(docs[docs.length - 1].n) : "", count: s.rows.length };
  };
  // A card put in after card `after` (a number between the others).
  s.insert = (uuid, after) => {
    const at = s.rows.findIndex((r) => r.n === after) + 1;
    s.rows.splice(at, 0, { uuid, n: after + 0.5 });
  };
  s.remove = (uuid) => s.rows.splice(s.rows.findIndex((r) => r.uuid === uuid), 1);
  return s;
}

async function settle(p) {
  for (let i = 0; i < 1000 && p.busy; i++) await new Promise((r) => setImmediate(r));
  assert.equal(p.busy, false, "the fetching stopped");
}

test("a lane's cards stay right where pages fetched again meet, as the lane changes under the board", async () => {
  const SIZE = 200;
  // [what happens, steps: a window [from, to), or a change to the lane on
  // the server, or a card the board moves away]
  const cases = [
    ["down and back", 5000, [[0, 40], [4960, 5000], [0, 40], [150, 250]]],
    ["a card moved out and saved, its page let go", 5000, [[0, 40], { away: "r5" }, [4000, 4040], { remove: "r5" }, [150, 250]]],
    ["a card moved out, not saved yet", 5000, [[0, 40], { away: "r5" }, [4000, 4040], [150, 250]]],
    ["a card moved in and saved inside a page let go", 5000, [[0, 40], { away: "x" }, [4000, 4040], { insert: "x", after: 10 }, [150, 250]]],
    ["a card moved in and saved at a page's seam", 5000, [[0, 40], { away: "x" }, [4000, 4040], { insert: "x", after: 199 }, [150, 250], [350, 450]]],
    ["someone else's card in a page let go", 5000, [[0, 40], [4000, 4040], { insert: "y", after: 20 }, [150, 250]]],
    ["the last page fetched again after a card left it", 1000, [[0, 40], [300, 340], [900, 1000], [0, 40], { remove: "r920" }, [900, 999]]],
    ["a card moved out of a page held", 1000, [[0, 40], { away: "r3" }, [0, 40]]],
  ];
  for (const [name, n, steps] of cases) {
    const s = lane(n);
    const first = await s.page(null, SIZE);
    const away = new Set();
    const summed = [];
    const p = new LanePager({
      docs: first.docs, cursor: first.cursor, fetchPage: s.page, size: SIZE, away: (u) => away.has(u),
      onPage: (rows) => summed.push(...rows.map((r) => r.uuid)),
    });
    for (const step of steps) {
      if (step.away) {
        away.add(step.away);
        p.refilter();
      } else if (step.remove) s.remove(step.remove);
      else if (step.insert) s.insert(step.insert, step.after);
      else {
        const [a, b] = step;
        p.need(a, b);
        await settle(p);
        const want = s.rows.filter((r) => !away.has(r.uuid)).map((r) => r.uuid);
        const got = [];
        for (let i = a; i < b; i++) got.push(p.get(i)?.uuid);
        assert.deepEqual(got, want.slice(a, b), `${name}: window ${a}-${b}`);
        assert.ok(p.held() <= 3 + Math.ceil((b - a) / SIZE), `${name}: ${p.held()} pages held at ${a}-${b}`);
      }
    }
    assert.equal(new Set(summed).size, summed.length, `${name}: a card summed twice`);
  }
});

test("a far jump fetches only the pages it lands on, the sum gets the lane's beginning once and in order, and scrolling back up meets it", async () => {
  for (const n of [100_000, 1_000_000]) {
    const s = lane(n);
    const first = await s.page(null, 200);
    const summed = [];
    const p = new LanePager({ docs: first.docs, cursor: first.cursor, fetchPage: s.page, onPage: (rows) => summed.push(...rows.map((r) => r.uuid)) });
    // [window, requests it may make]
    const steps = [[[n / 2, n / 2 + 40], 1], [[n - 10, n], 1], [[n / 2 + 100, n / 2 + 140], 1], [[n / 4, n / 4 + 30], 1], [[150, 260], 2]];
    for (const [[a, b], most] of steps) {
      const before = s.requests;
      p.need(a, b);
      await settle(p);
      assert.ok(s.requests - before <= most, `${n}: ${s.requests - before} requests for ${a}-${b}`);
      for (let i = a; i < b; i++) assert.equal(p.get(i)?.uuid, `r${i}`, `${n}: card ${i}`);
      assert.ok(p.held() <= 4, `${n}: ${p.held()} pages held at ${a}-${b}`);
    }
    // Up from far down, a screen at a time, to where the beginning ends: every
    // card right on the way, the pages on the way fetched as reached.
    for (let a = 3000; a >= 0; a -= 150) {
      p.need(a, a + 40);
      await settle(p);
      for (let i = a; i < a + 40; i++) assert.equal(p.get(i)?.uuid, `r${i}`, `${n}: card ${i} on the way up`);
    }
    assert.deepEqual(summed, s.rows.slice(0, summed.length).map((r) => r.uuid), `${n}: the sum's cards, once and in order`);
    assert.ok(summed.length < 2000, `${n}: ${summed.length} cards summed`);
  }
});

test("far down a lane, cards moved away and the lane changing on the server keep the cards right", async () => {
  const N = 50_000;
  const at = 30_000;
  // [what happens, steps as in the test above; changed: the board is told
  // the lane changed on the server]
  const cases = [
    ["a far card moved away, then saved", [[at, at + 40], { away: `r${at + 5}` }, [at, at + 40], { remove: `r${at + 5}`, changed: true }, [at, at + 40], [at + 2000, at + 2040]]],
    ["a far card moved away, the move failed", [[at, at + 40], { away: `r${at + 5}` }, [at, at + 40], { back: `r${at + 5}`, changed: true }, [at, at + 40]]],
    ["a card added above the far pages", [[at, at + 40], { insert: "x", after: 10, changed: true }, [at, at + 40], [at - 500, at - 460], [0, 40]]],
    ["a card moved in far down and saved", [[at, at + 40], { away: "y" }, { insert: "y", after: at + 20, changed: true }, [at, at + 40]]],
    ["the lane ended sooner than counted", [[0, 40], { cut: N - 300 }, [N - 40, N], [N - 340, N - 300]]],
  ];
  for (const [name, steps] of cases) {
    const s = lane(N);
    const first = await s.page(null, 200);
    const away = new Set();
    const p = new LanePager({ docs: first.docs, cursor: first.cursor, fetchPage: s.page, away: (u) => away.has(u) });
    for (const step of steps) {
      if (!Array.isArray(step)) {
        if (step.away) {
          away.add(step.away);
          p.refilter();
        }
        if (step.back) {
          away.delete(step.back);
          p.refilter();
        }
        if (step.remove) {
          s.remove(step.remove);
          away.delete(step.remove);
          p.refilter();
        }
        if (step.insert) s.insert(step.insert, step.after);
        if (step.cut) s.rows.length = step.cut;
        if (step.changed) p.changed();
        continue;
      }
      const [a, b] = step;
      p.need(a, b);
      await settle(p);
      const want = s.rows.filter((r) => !away.has(r.uuid)).map((r) => r.uuid);
      const end = p.farEnd === null ? b : Math.min(b, p.farEnd);
      const got = [];
      for (let i = a; i < end; i++) got.push(p.get(i)?.uuid);
      // Far down, a card someone else put above stands the cards one place
      // off until the beginning is fetched again: the window is still a
      // stretch of the lane, no card twice, none skipped.
      const off = a >= p.known ? [0, -1, 1] : [0];
      assert.ok(off.some((d) => JSON.stringify(got) === JSON.stringify(want.slice(a + d, end + d))), `${name}: window ${a}-${b}: ${got.slice(0, 3)}… against ${want.slice(a, a + 3)}…`);
      if (step[1] > want.length) assert.equal(p.farEnd, want.length, `${name}: where the lane ends`);
    }
  }
});

test("a window sliding along the lane far past its beginning fetches two pages a request, the one it reaches and the next, and holds no more than a few", async () => {
  const N = 100_000;
  // [where the slide starts and the way it goes]
  const cases = [["down far down", 50_000, 1], ["up far down", 60_000, -1]];
  for (const [name, from, way] of cases) {
    const s = lane(N);
    const first = await s.page(null, 200);
    const p = new LanePager({ docs: first.docs, cursor: first.cursor, fetchPage: s.page });
    p.need(from, from + 40);
    await settle(p);
    const before = s.requests;
    // Fifty cards a step, as a wheel turned fast over a squeezed lane moves.
    const steps = 80;
    for (let i = 1; i <= steps; i++) {
      const a = from + way * 50 * i;
      p.need(a, a + 40);
      await settle(p);
      for (let j = a; j < a + 40; j++) assert.equal(p.get(j)?.uuid, `r${j}`, `${name}: card ${j}`);
      assert.ok(p.held() <= 4, `${name}: ${p.held()} pages held at ${a}`);
    }
    // 4,000 cards passed, twenty pages: a request per two.
    const made = s.requests - before;
    assert.ok(made <= 11, `${name}: ${made} requests`);
  }
});
