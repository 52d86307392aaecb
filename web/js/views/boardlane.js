// One board lane's cards as the server pages them, with the pages far from
// the window let go: a lane of a hundred thousand cards holds a few pages,
// whatever the place scrolled to. Cards moved on the board are not in these
// pages: away(uuid) names them, the board draws them where they were put,
// and every page, fetched the first time or again, leaves them out, whether
// the server has saved the move yet or not.
//
// The lane's beginning is a run of pages, each what one request brought
// (size cards, or up to `most` on the way to a place a little further down)
// and reached through the cursor the one before it gave. A page of it
// fetched again after the lane changed on the server (a move saved, a card
// added) is cut where the next page begins, so no card shows twice and none
// is skipped at the seam.
//
// A place far past that beginning (the scroll bar dropped halfway down the
// lane) is reached in one request: the server passes over the cards between
// the beginning's last cursor and the place ("offset"). Those far pages
// stand at their places among the lane's cards on the server, the cards
// moved away from them left out, and the cards on the way stay unfetched;
// once the lane changes on the server as the board knows (changed()), they
// are fetched again, their cards shown meanwhile. Only the beginning is
// handed to the lane's sum.
//
// A window sliding along the lane past its beginning (moved less than two
// pages since it last asked) has the far page past the one it reaches
// fetched with it, in the way it moves, and held: a request costs the page a
// few milliseconds whatever its size (starting it and taking its answer
// in), and a lane scrolled fast reached a new page every few wheel steps.
// (The beginning grows a page at a time: its pages stay small enough to be
// let go and fetched again one by one.)
// Extra cards asked for when a page is fetched again, for the cards the
// lane gained since.
const SLACK = 16;
// Cards of the next page remembered to find the seam again.
const HEADS = 3;

export class LanePager {
  // docs, cursor, lazy: the lane as the view's first answer holds it (a lazy
  // lane starts from its beginning). fetchPage(cursor, limit, offset) gives
  // {docs, cursor, count} ("" when the lane ends there; cursor null is the
  // lane's start; count, when known, the lane's cards on the server): `limit`
  // cards after the cursor's place, passing over `offset` first. onPage(rows) sees each card of the beginning once, the first time
  // it arrives (the lane's sum); onChange(err) follows every page that
  // arrives, and a failure.
  constructor({
    docs = [], cursor = "", lazy = false, fetchPage, size = 200, most = 1000, keep = 1, away = () => false,
    onPage = () => {}, onChange = () => {},
  }) {
    Object.assign(this, { fetchPage, size, most, keep, away, onPage, onChange });
    this.pages = [];
    this.starts = null;  // where each page starts among the lane's cards, null when to be worked out
    this.next = lazy && !docs.length ? null : cursor || "";
    this.ended = !lazy && !cursor;
    // Far pages by their number k: the server's cards [k * size, (k + 1) *
    // size) of the lane, as far as past the beginning ({start, raw, rawLen,
    // cursor, era, hits}: the server's place of its first card, its cards or
    // null once let go, the cursor after its last, when it was fetched, the
    // places and uuids of its cards moved away).
    this.far = new Map();
    this.era = 0;
    // The number of the lane's cards (less those moved away) as the last far
    // page's answer counted them.
    this.farEnd = null;
    this.wanted = [0, 0];
    // The way the window slides: 1 down, -1 up, 0 after a jump.
    this.slide = 0;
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
    for (const page of this.far.values()) this.farHits(page);
    this.hidden = null;
    this.farEnd = null;
  }

  // The lane changed on the server (a move into or out of it saved or put
  // back, a card added): the far pages' places no longer hold. Those held
  // are fetched again when the window wants them, their cards shown till
  // then; the others are forgotten.
  changed() {
    this.era++;
    for (const [k, page] of this.far) if (!page.raw) this.far.delete(k);
    this.farEnd = null;
    this.hidden = null;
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

  // The cards of the beginning, moved ones left out.
  get known() {
    return this.start(this.pages.length);
  }

  // The server's cards the beginning covers, moved ones too.
  get rawKnown() {
    let n = 0;
    for (const p of this.pages) n += p.rawLen;
    return n;
  }

  // A far page's cards moved away, by their places on the server.
  farHits(page) {
    if (page.raw) page.hits = page.raw.flatMap((r, i) => (this.away(r.uuid) ? [{ at: page.start + i, uuid: r.uuid }] : []));
  }

  // The server places of the far cards moved away, in order.
  hiddenFar() {
    if (!this.hidden) {
      this.hidden = [];
      for (const page of this.far.values()) for (const h of page.hits) if (this.away(h.uuid)) this.hidden.push(h.at);
      this.hidden.sort((a, b) => a - b);
    }
    return this.hidden;
  }

  // The server's place of card f past the beginning, and back.
  serverAt(f) {
    let j = f - this.known + this.rawKnown;
    for (const h of this.hiddenFar()) {
      if (h <= j) j++;
      else break;
    }
    return j;
  }

  cardAt(j) {
    let f = j - this.rawKnown + this.known;
    for (const h of this.hiddenFar()) {
      if (h < j) f--;
      else break;
    }
    return f;
  }

  // The far page and its card at server place j, if held.
  farCard(j) {
    const page = this.far.get(Math.floor(j / this.size));
    return page && page.raw && j >= page.start && j < page.start + page.raw.length ? page.raw[j - page.start] : undefined;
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
    if (f >= this.known) return this.ended ? undefined : this.farCard(this.serverAt(f));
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
    if (this.away(uuid)) return -1;
    for (const page of this.far.values()) {
      const i = page.raw ? page.raw.findIndex((r) => r.uuid === uuid) : -1;
      if (i >= 0 && page.start + i >= this.rawKnown) return this.cardAt(page.start + i);
    }
    return -1;
  }

  // The pages held now (the tests count them).
  held() {
    return this.pages.filter((p) => p.rows).length + [...this.far.values()].filter((p) => p.raw).length;
  }

  // Asks for cards [from, to): their pages are fetched, and pages far from
  // them let go.
  need(from, to) {
    const moved = Math.max(0, from) - this.wanted[0];
    // A window standing still keeps the way it slid.
    if (moved) this.slide = Math.abs(moved) <= 2 * this.size ? Math.sign(moved) : 0;
    this.wanted = [Math.max(0, from), Math.max(0, to)];
    this.sweep();
    if (this.failed) return;
    // A window whose pages are all here starts no task.
    if (this.busy || !this.job()) return;
    // Cards the window shows are fetched at once; the cards ahead of a
    // window whose cards are here, after the frame that asked: starting a
    // fetch holds the frame for a millisecond or more.
    let here = true;
    for (let i = this.wanted[0]; i < this.wanted[1] && here; i++) here = this.get(i) !== undefined || (this.ended && i >= this.known);
    this.pump(here);
  }

  // Lets go of the pages more than `keep` pages from the wanted ones (past
  // the fetched cards, the wanted pages are the ones to come); one more is
  // held ahead of a sliding window.
  sweep() {
    const [a, b] = this.range();
    const before = this.keep + (this.slide < 0 ? 1 : 0);
    const after = this.keep + (this.slide > 0 ? 1 : 0);
    // A window far past the beginning holds none of it.
    const far = this.wanted[0] > this.known + this.most;
    this.pages.forEach((p, k) => {
      if (p.rows && (far || k < a - before || k > b + after)) this.letGo(p);
    });
    const [fa, fb] = this.farRange(...this.wanted);
    for (const [k, p] of this.far) {
      if (p.raw && (fa > fb || k < fa - before || k > fb + after)) p.raw = null;
    }
  }

  // The far pages of cards [from, to): none (an empty range) where they lie
  // in the beginning.
  farRange(from, to) {
    const f = Math.max(from, this.known);
    if (to <= f || this.ended) return [1, 0];
    return [Math.floor(this.serverAt(f) / this.size), Math.floor(this.serverAt(to - 1) / this.size)];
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

  // `later`: the requests start in a task of their own, after the frame.
  async pump(later = false) {
    if (this.busy) return;
    this.busy = true;
    try {
      if (later) await new Promise((resolve) => setTimeout(resolve, 0));
      for (let run = this.job(); run && !this.closed; run = this.job()) {
        await run();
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

  // The request the wanted cards and a quarter page either side (so that
  // cards scrolled to next are here before they are reached) ask for next,
  // as a function making it; null while every page they want is here.
  job() {
    const ahead = this.size >> 2;
    const from = Math.max(0, this.wanted[0] - ahead);
    const to = this.wanted[1] + ahead;
    const [a, b] = [this.pageOf(from), this.pageOf(Math.max(from, to - 1))];
    for (let j = a; j <= b && j < this.pages.length; j++) {
      if (!this.pages[j].rows) return () => this.again(j);
    }
    if (to > this.known && !this.ended && from <= this.known + this.most) return () => this.forward();
    const far = this.farPages(from, to);
    return far ? () => this.farther(far) : null;
  }

  async forward() {
    const limit = Math.min(this.most, Math.max(this.size, this.wanted[1] - this.known + this.size));
    const got = await this.fetchPage(this.next, limit, 0);
    if (this.closed) return;
    const raw = got.docs || [];
    this.add({ cursor: this.next }, raw);
    this.next = got.cursor || "";
    if (!got.cursor || !raw.length) this.ended = true;
    // Far pages the beginning reached are its own now.
    const reached = this.rawKnown;
    for (const [k, p] of this.far) if (this.ended || p.start < reached) this.far.delete(k);
    this.hidden = null;
    this.sweep();
  }

  // The far pages of cards [from, to) missing or fetched before the lane
  // last changed, the first such and those after it, to fetch in one
  // request ({k, n}: n pages from page k); null when none is.
  farPages(from, to) {
    if (this.ended) return null;
    const end = this.farEnd === null ? to : Math.min(to, this.farEnd);
    const [a, b] = this.farRange(from, end);
    const want = (k) => !this.far.get(k)?.raw || this.far.get(k).era !== this.era;
    let k = a;
    while (k <= b && !want(k)) k++;
    if (k > b) return null;
    let n = 1;
    while (n * this.size < this.most && k + n <= b && want(k + n)) n++;
    // Sliding, the page past the wanted ones too (one past the lane's end
    // comes back empty).
    if (n === 1 && this.slide > 0 && want(k + 1)) n = 2;
    else if (n === 1 && this.slide < 0 && k * this.size > this.rawKnown && want(k - 1)) {
      k--;
      n = 2;
    }
    return { k, n };
  }

  // Fetches far pages {k, n} (farPages()).
  async farther({ k, n }) {
    const base = this.rawKnown;
    const start = Math.max(k * this.size, base);
    // From the page before when it ends there, else from the beginning's
    // last cursor, passing over the cards between.
    const before = this.far.get(k - 1);
    const chained = before && before.raw && before.era === this.era && before.cursor && before.start + before.rawLen === start;
    const era = this.era;
    const got = await this.fetchPage(chained ? before.cursor : this.next, (k + n) * this.size - start, chained ? 0 : start - base);
    if (this.closed) return;
    // The beginning grew meanwhile, or the lane changed: asked again.
    if (base !== this.rawKnown || era !== this.era) return;
    const raw = got.docs || [];
    for (let i = 0; i < n; i++) {
      const s = Math.max((k + i) * this.size, base);
      const rows = raw.slice(s - start, (k + i + 1) * this.size - start);
      if (i > 0 && !rows.length) break;
      const page = { start: s, raw: rows, rawLen: rows.length, cursor: i === n - 1 ? got.cursor || "" : "", era, hits: [] };
      this.farHits(page);
      this.far.set(k + i, page);
    }
    this.hidden = null;
    if (Number.isFinite(got.count)) this.farEnd = this.cardAt(got.count);
    else if (!got.cursor && raw.length) this.farEnd = this.cardAt(start + raw.length);
    this.sweep();
  }

  // Page k once more, from the cursor that fetched it, up to where the page
  // after it begins (or to the last card it had, for the last page).
  async again(k) {
    const page = this.pages[k];
    const nextPage = this.pages[k + 1];
    const got = await this.fetchPage(page.cursor, Math.min(1000, page.rawLen + SLACK), 0);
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
    const had = page.rawLen;
    this.fill(page, raw);
    // The lane changed above the far pages: their places no longer hold.
    if (raw.length !== had) this.changed();
    this.sweep();
  }
}
