// A board lane's pages, run in Node against the staged front-end tree: the
// LanePager over a fake lane endpoint that pages by a keyset cursor, as the
// program's does, while the lane changes under it (a card moved out or in
// and saved, a card someone else added): the cards it hands out match the
// lane as it stands less the cards the board moved, with no card twice and
// none skipped where a page fetched again meets the next, the pages far from
// the window let go, and each page handed to the sum once.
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
  s.page = async (cursor, limit) => {
    assert.ok(limit > 0 && limit <= 1000, `limit ${limit}`);
    s.requests++;
    const from = cursor === null ? 0 : s.rows.findIndex((r) => r.n > Number(cursor));
    const docs = from < 0 ? [] : s.rows.slice(from, from + limit);
    const end = from + docs.length;
    return { docs, cursor: from >= 0 && end < s.rows.length ? String(docs[docs.length - 1].n) : "" };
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

test("a far jump fetches up to 1,000 cards a request, hands each card to the sum once and in order, and holds the pages near the window", async () => {
  const s = lane(100_000);
  const first = await s.page(null, 200);
  const summed = [];
  const p = new LanePager({ docs: first.docs, cursor: first.cursor, fetchPage: s.page, onPage: (rows) => summed.push(...rows.map((r) => r.uuid)) });
  p.need(99_990, 100_000);
  await settle(p);
  assert.equal(p.get(99_999)?.uuid, "r99999");
  assert.equal(p.ended, true);
  assert.ok(s.requests <= 1 + 100, `${s.requests} requests`);
  assert.deepEqual(summed, s.rows.map((r) => r.uuid));
  assert.ok(p.held() <= 2, `${p.held()} pages held`);
  p.need(0, 40);
  await settle(p);
  assert.equal(p.get(0)?.uuid, "r0");
  assert.equal(summed.length, 100_000, "pages fetched again are not summed again");
});
