// Long lists drawn a window at a time: only the items near the screen, with
// a margin, are in the page; a spacer above and one below stand for the rest
// at the height they would take, so the scroll bar is true to the whole
// list. The rows behind the items arrive from the server a page at a time,
// through its cursor, and pages far from the window are let go.

// ---------------------------------------------------------------- rows

// The rows of a view, a page of `size` at a time. `first` is the answer the
// view page drew from ({rows, cursor, total}); fetchPage(cursor) gives
// {rows, cursor} ("" when nothing follows). Pages are fetched in order, one
// at a time: the page after the last one fetched needs that one's cursor, so
// a jump far down the list fetches the pages in between (and lets them go),
// up to `most` rows a request (fetchPage(cursor, limit)).
// onPage(rows) sees every row once, in order, the first time it arrives (the
// totals row adds them up); onChange(err) follows every page that arrives,
// and a failure.
export class PagedRows {
  constructor({ first, fetchPage, size = 200, most = 1000, keep = 2, onPage = () => {}, onChange = () => {} }) {
    this.size = size;
    // Pages fetched in one request on the way to a page far ahead.
    this.stride = Math.max(1, Math.floor(most / size));
    this.keep = keep;
    this.fetchPage = fetchPage;
    this.onPage = onPage;
    this.onChange = onChange;
    const rows = first.rows || [];
    this.total = first.cursor ? Math.max(rows.length, Number(first.total) || 0) : rows.length;
    this.pages = new Map([[0, rows]]);
    // cursors[k]: what fetches page k, known up to the page after the last
    // one fetched ("" once the list ends there).
    this.cursors = [undefined, first.cursor || ""];
    this.seen = 1;  // pages fetched at least once, in order
    this.loaded = rows.length;  // rows fetched at least once
    this.wanted = [0, 0];
    this.busy = false;
    this.failed = null;
    this.closed = false;
    onPage(rows);
  }

  get(i) {
    const k = Math.floor(i / this.size);
    const page = this.pages.get(k);
    return page ? page[i - k * this.size] : undefined;
  }

  // Asks for the rows [from, to): their pages are fetched in turn, and pages
  // far from them are let go.
  need(from, to) {
    const a = Math.floor(Math.max(0, from) / this.size);
    const b = Math.floor(Math.max(0, to - 1) / this.size);
    this.wanted = [a, b];
    for (const k of [...this.pages.keys()]) {
      if (k < a - this.keep || k > b + this.keep) this.pages.delete(k);
    }
    if (!this.failed) this.pump();
  }

  // Tries again after a failure.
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
        const [a, b] = this.wanted;
        let k = -1;
        for (let j = a; j <= b; j++) {
          if (!this.pages.has(j) && j * this.size < this.total) {
            k = j;
            break;
          }
        }
        if (k < 0) return;
        // The nearest page up to it whose cursor is known.
        let j = Math.min(k, this.cursors.length - 1);
        while (j > 0 && this.cursors[j] === undefined) j--;
        if (j > 0 && this.cursors[j] === "") {
          // The list ended before this page: it shrank meanwhile.
          this.total = Math.min(this.total, j * this.size);
          this.onChange();
          continue;
        }
        // Several pages at once on the way to one far ahead.
        const span = Math.max(1, Math.min(this.stride, k - j));
        const next = await this.fetchPage(this.cursors[j], span * this.size);
        if (this.closed) return;
        const all = next.rows || [];
        const [wa, wb] = this.wanted;
        for (let p = 0; p < span; p++) {
          const rows = all.slice(p * this.size, (p + 1) * this.size);
          if (p > 0 && !rows.length) break;
          if (j + p === this.seen) {
            this.seen++;
            this.loaded += rows.length;
            this.onPage(rows);
          }
          if (j + p >= wa - this.keep && j + p <= wb + this.keep) this.pages.set(j + p, rows);
        }
        // Only the cursor after the last row is known; the pages whose
        // cursors are not stay reachable through the one before them.
        const end = j + Math.max(1, Math.ceil(all.length / this.size));
        this.cursors[end] = next.cursor || "";
        this.cursors.length = Math.max(this.cursors.length, end + 1);
        if (!next.cursor) this.total = j * this.size + all.length;
        this.onChange();
      }
    } catch (err) {
      this.failed = err;
      this.onChange(err);
    } finally {
      this.busy = false;
    }
  }
}

// A fetchPage for PagedRows over a view's groups read one after another as
// one list. groups: [{key, docs, cursor, lazy}] as the view's answer holds
// them (the docs it already has are served before the group's cursor is
// followed; a lazy group starts from its beginning); fetchGroup(group,
// cursor, limit) gives {docs, cursor} of that group. Each row comes back as
// wrap(row, group). The cursor it hands out names the group, the place in
// it and the server's cursor from there.
export function groupedPages(groups, fetchGroup, wrap = (row) => row) {
  return async (cursor, limit) => {
    let { g, i, c } = cursor ? JSON.parse(cursor) : { g: 0, i: 0, c: null };
    const out = [];
    const nextGroup = () => {
      g++;
      i = 0;
      c = null;
    };
    while (out.length < limit && g < groups.length) {
      const group = groups[g];
      const docs = group.docs || [];
      if (i < docs.length) {
        const held = docs.slice(i, i + limit - out.length);
        for (const row of held) out.push(wrap(row, group));
        i += held.length;
        continue;
      }
      const from = c !== null ? c : group.cursor ? group.cursor : group.lazy && !docs.length ? "" : null;
      if (from === null) {
        nextGroup();
        continue;
      }
      const page = await fetchGroup(group, from, limit - out.length);
      const got = page.docs || [];
      for (const row of got) out.push(wrap(row, group));
      i += got.length;
      c = page.cursor || null;
      if (!page.cursor || !got.length) nextGroup();
    }
    return { rows: out, cursor: g < groups.length ? JSON.stringify({ g, i, c }) : "" };
  };
}

// ---------------------------------------------------------------- drawing

// Draws items [0, count()) of a list into `body` between two spacers made by
// spacer(), only those within `margin` screens of the window. draw(i) makes
// item i's element, or a placeholder of the same height while its row is not
// fetched (pending(i) says which); need(from, to) is told the range drawn.
// Items all take the step from the first one drawn to the next (its height
// with any gap); onLeave(el) hears of each element before it leaves the
// page. Returns {update(), refresh(), reveal(i), drawn(i), range()}: update
// after scrolling or when rows arrived (placeholders are made again),
// refresh to make and measure every element again, reveal to scroll item i
// onto the screen and draw it.
// Lists side by side (a board's lanes) follow the scroll together: each is
// made with listen false and its caller runs update() for all of them in one
// frame, with listTop() giving the list's top on the screen as read for all
// of them before any is drawn, so the page is laid out once a frame and not
// once a list.
export function windowed({
  body, spacer, count, draw, pending = () => false, need = () => {}, margin = 0.5, fallbackHeight = 37, headHeight = () => 0,
  onLeave = () => {}, listTop = null, listen = true,
}) {
  const top = spacer();
  const bottom = spacer();
  body.append(top, bottom);
  const items = new Map();  // index -> {el, pending}
  let itemHeight = 0;
  let from = 0;
  let to = 0;
  let frame = 0;

  const height = () => itemHeight || fallbackHeight;
  const setSpace = (el, px) => {
    el.style.height = `${Math.max(0, Math.round(px))}px`;
  };

  let shown = false;  // the list has been in the page
  const update = () => {
    frame = 0;
    if (!body.isConnected) {
      if (!shown) {
        // Made before its holder is placed: drawn once it is.
        schedule();
        return;
      }
      window.removeEventListener("scroll", schedule, true);
      window.removeEventListener("resize", schedule);
      return;
    }
    shown = true;
    const n = count();
    const h = height();
    // Where the window is, measured from the top of the list.
    const viewTop = -(listTop ? listTop() : top.getBoundingClientRect().top);
    const reach = margin * window.innerHeight;
    const b = Math.max(0, Math.min(n, Math.ceil((viewTop + window.innerHeight + reach) / h)));
    const a = Math.min(b, Math.max(0, Math.floor((viewTop - reach) / h)));
    need(a, b);
    for (const [i, it] of items) {
      if (i < a || i >= b || (it.pending && !pending(i))) {
        onLeave(it.el);
        it.el.remove();
        items.delete(i);
      }
    }
    let before = top;
    for (let i = a; i < b; i++) {
      let it = items.get(i);
      if (!it) {
        it = { el: draw(i), pending: pending(i) };
        items.set(i, it);
        before.after(it.el);
      }
      before = it.el;
    }
    from = a;
    to = b;
    setSpace(top, a * h);
    setSpace(bottom, (n - b) * h);
    if (!itemHeight) {
      // The step from one item to the next, gaps and margins included, where
      // two stand side by side; else the first one's own height.
      for (let i = a; i < b; i++) {
        const it = items.get(i);
        if (it.pending) continue;
        const box = it.el.getBoundingClientRect();
        const next = items.get(i + 1);
        const measured = next && !next.pending ? next.el.getBoundingClientRect().top - box.top : box.height;
        if (measured > 0) {
          itemHeight = measured;
          if (Math.abs(measured - h) > 0.5) schedule();
        }
        break;
      }
    }
  };

  function schedule() {
    if (!frame) frame = requestAnimationFrame(update);
  }
  if (listen) {
    window.addEventListener("scroll", schedule, { capture: true, passive: true });
    window.addEventListener("resize", schedule, { passive: true });
  }

  return {
    update,
    schedule,
    refresh() {
      for (const it of items.values()) {
        onLeave(it.el);
        it.el.remove();
      }
      items.clear();
      // Made again, the items may stand at another height (a new width).
      itemHeight = 0;
      update();
    },
    drawn: (i) => (items.has(i) ? items.get(i).el : null),
    range: () => [from, to],
    // Scrolls so that item i is on the screen, just inside its edge (below
    // a sticky head of headHeight()), and draws it now.
    reveal(i) {
      const h = height();
      const y = top.getBoundingClientRect().top + window.scrollY + i * h;
      const headH = headHeight();
      if (y < window.scrollY + headH) window.scrollTo(window.scrollX, y - headH);
      else if (y + h > window.scrollY + window.innerHeight) window.scrollTo(window.scrollX, y + h - window.innerHeight);
      update();
      // Items drawn above it may stand taller or shorter than the measure:
      // the item itself is brought fully on the screen.
      const el = items.has(i) ? items.get(i).el : null;
      if (el) {
        const r = el.getBoundingClientRect();
        if (r.bottom > window.innerHeight) window.scrollBy(0, r.bottom - window.innerHeight);
        else if (r.top < headH) window.scrollBy(0, r.top - headH);
        update();
      }
      return items.has(i) ? items.get(i).el : null;
    },
  };
}
