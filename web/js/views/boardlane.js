// One board lane's cards as the server pages them, with the pages far from
// the window let go: a lane of a hundred thousand cards holds a few pages,
// whatever the place scrolled to. Cards moved on the board are not in these
// pages: away(uuid) names them, the board draws them where they were put,
// and every page, fetched the first time or again, leaves them out, whether
// the server has saved the move yet or not.
//
// Pages are what one request brought (size cards, or up to `most` on the way
// to a place far down) and are reached in order, each through the cursor
// the one before it gave. A page fetched again after the lane changed on the
// server (a move saved, a card added) is cut where the next page begins, so
// no card shows twice and none is skipped at the seam.

// Extra cards asked for when a page is fetched again, for the cards the
// lane gained since.
const SLACK = 16;
// Cards of the next page remembered to find the seam again.
const HEADS = 3;

export class LanePager {
  // docs, cursor, lazy: the lane as the view's first answer holds it (a lazy
  // lane starts from its beginning). fetchPage(cursor, limit) gives {docs,
  // cursor} ("" when the lane ends there; cursor null is the lane's start).
  // onPage(rows) sees each page's cards once, the first time it arrives (the
  // lane's sum); onChange(err) follows every page that arrives, and a failure.
  constructor({
    docs = [], cursor = "", lazy = false, fetchPage, size = 200, most = 1000, keep = 1, away = () => false,
    onPage = () => {}, onChange = () => {},
  }) {
    Object.assign(this, { fetchPage, size, most, keep, away, onPage, onChange });
    this.pages = [];
    this.starts = null;  // where each page starts among the lane's cards, null when to be worked out
    this.next = lazy && !docs.length ? null : cursor || "";
    this.ended = !lazy && !cursor;
    this.wanted = [0, 0];
    this.busy = false;
    this.failed = null;
    this.closed = false;
    if (docs.length || !lazy) this.add({ cursor: null }, docs);
  }

  // A page just fetched the first time: kept if the window wants it.
  add(page, raw) {
    page.seen = true;
    this.pages.push(page);
    this.fill(page, raw);
    this.onPage(page.rows);
  }

  fill(page, raw) {
    page.raw = raw;
    page.rawLen = raw.length;
    page.tail = raw.length ? raw[raw.length - 1].uuid : null;
    page.heads = raw.slice(0, HEADS).map((r) => r.uuid);
    this.filter(page);
  }

  // The page's cards without those moved on the board; a page let go keeps
  // its length, and the moved cards it held to work the length out again.
  filter(page) {
    if (page.raw) {
      page.rows = page.raw.filter((r) => !this.away(r.uuid));
      page.hits = page.raw.filter((r) => this.away(r.uuid)).map((r) => r.uuid);
      page.len = page.rows.length;
    } else {
      page.len = page.rawLen - page.hits.filter((u) => this.away(u)).length;
    }
    this.starts = null;
  }

  // After a move or a failed move put back: every page is read again.
  refilter() {
    for (const page of this.pages) this.filter(page);
  }

  letGo(page) {
    page.raw = null;
    page.rows = null;
  }

  start(k) {
    if (!this.starts) {
      this.starts = [0];
      for (const p of this.pages) this.starts.push(this.starts[this.starts.length - 1] + p.len);
    }
    return this.starts[Math.min(k, this.pages.length)];
  }

  // The cards fetched so far, moved ones left out.
  get known() {
    return this.start(this.pages.length);
  }

  // The page holding card f, or pages.length past the fetched ones.
  pageOf(f) {
    if (f >= this.known) return this.pages.length;
    let lo = 0;
    let hi = this.pages.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.start(mid) <= f) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  get(f) {
    if (f < 0) return undefined;
    const k = this.pageOf(f);
    const page = this.pages[k];
    return page && page.rows ? page.rows[f - this.start(k)] : undefined;
  }

  // Card uuid's place among the lane's cards, where its page is held.
  indexOf(uuid) {
    for (let k = 0; k < this.pages.length; k++) {
      const i = this.pages[k].rows ? this.pages[k].rows.findIndex((r) => r.uuid === uuid) : -1;
      if (i >= 0) return this.start(k) + i;
    }
    return -1;
  }

  // The pages held now (the tests count them).
  held() {
    return this.pages.filter((p) => p.rows).length;
  }

  // Asks for cards [from, to): their pages are fetched, and pages far from
  // them let go.
  need(from, to) {
    this.wanted = [Math.max(0, from), Math.max(0, to)];
    this.sweep();
    if (!this.failed) this.pump();
  }

  // Lets go of the pages more than `keep` pages from the wanted ones (past
  // the fetched cards, the wanted pages are the ones to come).
  sweep() {
    const [a, b] = this.range();
    this.pages.forEach((p, k) => {
      if (p.rows && (k < a - this.keep || k > b + this.keep)) this.letGo(p);
    });
  }

  // The pages of the wanted cards.
  range() {
    const [from, to] = this.wanted;
    return [this.pageOf(from), this.pageOf(Math.max(from, to - 1))];
  }

  retry() {
    this.failed = null;
    this.pump();
  }

  close() {
    this.closed = true;
  }

  async pump() {
    if (this.busy) return;
    this.busy = true;
    try {
      while (!this.closed) {
        // The wanted cards and a quarter page either side, so that cards
        // scrolled to next are here before they are reached.
        const ahead = this.size >> 2;
        const from = Math.max(0, this.wanted[0] - ahead);
        const to = this.wanted[1] + ahead;
        const [a, b] = [this.pageOf(from), this.pageOf(Math.max(from, to - 1))];
        let k = -1;
        for (let j = a; j <= b && j < this.pages.length; j++) {
          if (!this.pages[j].rows) {
            k = j;
            break;
          }
        }
        if (k >= 0) await this.again(k);
        else if (to > this.known && !this.ended) await this.forward();
        else return;
        if (this.closed) return;
        this.onChange();
      }
    } catch (err) {
      this.failed = err;
      this.onChange(err);
    } finally {
      this.busy = false;
    }
  }

  async forward() {
    const limit = Math.min(this.most, Math.max(this.size, this.wanted[1] - this.known + this.size));
    const got = await this.fetchPage(this.next, limit);
    if (this.closed) return;
    const raw = got.docs || [];
    this.add({ cursor: this.next }, raw);
    this.next = got.cursor || "";
    if (!got.cursor || !raw.length) this.ended = true;
    this.sweep();
  }

  // Page k once more, from the cursor that fetched it, up to where the page
  // after it begins (or past the last card it had, for the last page).
  async again(k) {
    const page = this.pages[k];
    const nextPage = this.pages[k + 1];
    const got = await this.fetchPage(page.cursor, nextPage ? Math.min(1000, page.rawLen + SLACK) : Math.max(1, page.rawLen));
    if (this.closed) return;
    let raw = got.docs || [];
    let cut = -1;
    if (nextPage) {
      for (const head of nextPage.heads) {
        cut = raw.findIndex((r) => r.uuid === head);
        if (cut >= 0) break;
      }
    }
    if (cut < 0 && page.tail) {
      const t = raw.findIndex((r) => r.uuid === page.tail);
      if (t >= 0) cut = t + 1;
    }
    raw = raw.slice(0, cut >= 0 ? cut : page.rawLen);
    this.fill(page, raw);
    this.sweep();
  }
}
