// Long lists drawn a window at a time: only the items near the screen, with
// a margin, are in the page; a spacer above and one below stand for the rest
// at the height they would take, so the scroll bar is true to the whole
// list. The rows behind the items arrive from the server a page at a time,
// through its cursor, and pages far from the window are let go.

// ---------------------------------------------------------------- rows

// The rows of a view, a page of `size` at a time. `first` is the answer the
// view page drew from ({rows, cursor, total}); fetchPage(cursor, limit,
// offset) gives {rows, cursor} ("" when nothing follows): `limit` rows
// after the cursor's place, passing over `offset` rows first when the
// server can (`jumps`). With jumps, a page far down the list is fetched
// alone, from the nearest place whose cursor is known, and the rows on the
// way stay unfetched until the window reaches them; without, the pages in
// between are fetched on the way (up to `most` rows a request) and let go.
// onPage(rows) sees the rows of the list's beginning once each, in order,
// as the fetched part that starts at the top grows (the totals row adds
// them up); onChange(err) follows every page that arrives, and a failure.
// A window that slides (need's `moved`, the items it moved since it was
// last asked for, no more than two pages) has the page just past it in the
// way it moves fetched too, once its own pages are in, so that the scroll
// going on finds its rows there instead of drawing placeholders and then
// drawing again; a window that jumps asks for its own pages alone.
export class PagedRows {
  constructor({
    first, fetchPage, size = 200, most = 1000, keep = 2, jumps = false, onPage = () => {}, onChange = () => {},
  }) {
    this.size = size;
    // Pages fetched in one request.
    this.stride = Math.max(1, Math.floor(most / size));
    this.keep = keep;
    this.jumps = jumps;
    this.fetchPage = fetchPage;
    this.onPage = onPage;
    this.onChange = onChange;
    const rows = first.rows || [];
    this.total = first.cursor ? Math.max(rows.length, Number(first.total) || 0) : rows.length;
    this.pages = new Map([[0, rows]]);
    // cursors[k]: what fetches page k from its first row ("" once the list
    // ends there), known after each page fetched.
    this.cursors = [undefined, first.cursor || ""];
    this.seen = 1;  // pages handed to onPage, from the top
    this.loaded = rows.length;  // rows handed to onPage
    this.wanted = [0, 0];
    this.ahead = -1;  // the page past a sliding window, -1 for none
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
  // far from them are let go. `moved`: the items the window moved since it
  // was last asked for (0 when it stood still).
  need(from, to, moved = 0) {
    const a = Math.floor(Math.max(0, from) / this.size);
    const b = Math.floor(Math.max(0, to - 1) / this.size);
    this.wanted = [a, b];
    if (moved) this.ahead = Math.abs(moved) <= 2 * this.size ? (moved > 0 ? b + 1 : a - 1) : -1;
    for (const k of [...this.pages.keys()]) {
      if (k < a - this.keep || k > b + this.keep) this.pages.delete(k);
    }
    if (this.failed) return;
    // The window's own rows are fetched at once; the pages ahead of a
    // window whose rows are here, after the frame that asked.
    let here = true;
    for (let k = a; k <= b && here; k++) here = this.pages.has(k) || k * this.size >= this.total;
    this.pump(here);
  }

  // Tries again after a failure.
  retry() {
    this.failed = null;
    this.pump();
  }

  close() {
    this.closed = true;
  }

  // Hands the pages that follow the fetched beginning of the list, while
  // they are held, to onPage.
  feed(k, rows) {
    if (k !== this.seen) return;
    this.seen++;
    this.loaded += rows.length;
    this.onPage(rows);
  }

  // `later`: the requests start in a task of their own, after the frame
  // that asked: starting a fetch holds the page for a millisecond or more.
  async pump(later = false) {
    if (this.busy) return;
    this.busy = true;
    try {
      if (later) await new Promise((resolve) => setTimeout(resolve, 0));
      while (!this.closed) {
        const [a, b] = this.wanted;
        let k = -1;
        for (let j = a; j <= b; j++) {
          if (!this.pages.has(j) && j * this.size < this.total) {
            k = j;
            break;
          }
        }
        const past = this.ahead;
        if (k < 0 && past >= 0 && past >= a - this.keep && past <= b + this.keep && !this.pages.has(past) && past * this.size < this.total) k = past;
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
        // From the page itself, passing over the rows since the known
        // cursor, the missing pages of the window in one request; or the
        // pages from the known cursor on, several at once on the way.
        let from = j;
        let span = Math.max(1, Math.min(this.stride, k - j));
        if (this.jumps) {
          from = k;
          span = 1;
          while (span < this.stride && k + span <= b && !this.pages.has(k + span)) span++;
        }
        const next = await this.fetchPage(this.cursors[j], span * this.size, (from - j) * this.size);
        if (this.closed) return;
        const all = next.rows || [];
        const [wa, wb] = this.wanted;
        for (let p = 0; p < span; p++) {
          const rows = all.slice(p * this.size, (p + 1) * this.size);
          if (p > 0 && !rows.length) break;
          this.feed(from + p, rows);
          if (from + p >= wa - this.keep && from + p <= wb + this.keep) this.pages.set(from + p, rows);
        }
        while (this.pages.has(this.seen)) this.feed(this.seen, this.pages.get(this.seen));
        // Only the cursor after the last row is known; the pages whose
        // cursors are not stay reachable from one before them.
        const end = from + Math.max(1, Math.ceil(all.length / this.size));
        this.cursors[end] = next.cursor || "";
        this.cursors.length = Math.max(this.cursors.length, end + 1);
        if (!next.cursor) this.total = from * this.size + all.length;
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
// one list. groups: [{key, docs, cursor, lazy, count}] as the view's answer
// holds them (the docs it already has are served before the group's cursor
// is followed; a lazy group starts from its beginning); fetchGroup(group,
// cursor, limit, offset) gives {docs, cursor} of that group, passing over
// `offset` of its rows after the cursor first. Each row comes back as
// wrap(row, group). The cursor it hands out names the group, the place in
// it and the server's cursor from there. An offset passes over whole groups
// by their counts and into a group through fetchGroup's offset.
export function groupedPages(groups, fetchGroup, wrap = (row) => row) {
  return async (cursor, limit, offset = 0) => {
    let { g, i, c } = cursor ? JSON.parse(cursor) : { g: 0, i: 0, c: null };
    const out = [];
    const nextGroup = () => {
      g++;
      i = 0;
      c = null;
    };
    // Rows of group g to pass over before the first one handed out.
    let skip = offset;
    while (skip > 0 && g < groups.length) {
      const count = groups[g].count;
      if (!Number.isFinite(count)) break;
      const left = Math.max(0, count - i);
      if (skip < left) break;
      skip -= left;
      nextGroup();
    }
    while (out.length < limit && g < groups.length) {
      const group = groups[g];
      const docs = group.docs || [];
      if (i + skip < docs.length) {
        i += skip;
        skip = 0;
        const held = docs.slice(i, i + limit - out.length);
        for (const row of held) out.push(wrap(row, group));
        i += held.length;
        continue;
      }
      // The server's cursor and the place in the group it stands at.
      let from = c;
      let at = i;
      if (from === null) {
        from = group.cursor ? group.cursor : group.lazy && !docs.length ? "" : null;
        at = group.cursor ? docs.length : 0;
      }
      if (from === null) {
        skip = Math.max(0, i + skip - docs.length);
        nextGroup();
        continue;
      }
      const pass = i + skip - at;
      skip = 0;
      const page = await fetchGroup(group, from, limit - out.length, pass);
      const got = page.docs || [];
      for (const row of got) out.push(wrap(row, group));
      i = at + pass + got.length;
      c = page.cursor || null;
      if (!page.cursor || !got.length) nextGroup();
    }
    return { rows: out, cursor: g < groups.length ? JSON.stringify({ g, i, c }) : "" };
  };
}

// ---------------------------------------------------------------- drawing

// The most pixels a list takes in the page. Browsers cap an element's height
// (Chromium near 33.5 million pixels), so a longer list is drawn squeezed:
// the scroll bar spans this height, and a screen of scrolling in its middle
// moves the list by proportionally more, while a screen and a margin at
// each end scroll as they are, so the first and last items sit where
// they would.
export const MOST_PIXELS = 8_000_000;

// How long a fast scroll stands still before the margin is drawn.
const PAUSE_MS = 150;

// How long the page rests after a scroll before a list's items take the
// pointer again.
const POINTER_REST_MS = 150;

// While the page scrolls, a list's items take no pointer: an empty element
// lies over `el` (positioned, the list inside it) from a scroll event till
// the page has rested POINTER_REST_MS. A pointer resting over the list while
// the wheel turns would otherwise hit-test the items passing under it at
// every step, restyle the one it leaves and the one it enters (and run the
// page's mouseover listeners), and have them painted again in frames of
// their own. A cover, not pointer-events: none on the items: taken out from
// under the pointer, it has the browser hover the item there at once, where
// items given the pointer back stay unhovered till the pointer moves.
// With held() true a scroll leaves the pointer to the items (a drag, which
// scrolls the page near its edges). scrolled() is called on every scroll
// event: it re-arms no timer, the one running looks at the time the last
// scroll came when it fires; release() hands the pointer back at once.
export function pointerRest(el, { held = () => false } = {}) {
  const cover = document.createElement("div");
  cover.className = "list-cover";
  cover.setAttribute("aria-hidden", "true");
  let last = 0;
  let timer = 0;
  const release = () => {
    clearTimeout(timer);
    timer = 0;
    cover.remove();
  };
  const wait = (ms) => {
    timer = setTimeout(() => {
      const left = last + POINTER_REST_MS - performance.now();
      if (left > 1) wait(left);
      else release();
    }, ms);
  };
  return {
    scrolled() {
      if (held()) return;
      last = performance.now();
      if (timer) return;
      el.append(cover);
      wait(POINTER_REST_MS);
    },
    release,
  };
}

// Where the list's items stand for a place y in the page (pixels from the
// top of the list), and back. L: {H: the items' whole height, D: the
// height they take in the page, E: the plain part at each end}.
export function listPlace(y, L) {
  if (L.H <= L.D || y <= L.E) return y;
  if (y >= L.D - L.E) return y + (L.H - L.D);
  return L.E + ((y - L.E) * (L.H - 2 * L.E)) / (L.D - 2 * L.E);
}
export function pagePlace(Y, L) {
  if (L.H <= L.D || Y <= L.E) return Y;
  if (Y >= L.H - L.E) return Y - (L.H - L.D);
  return L.E + ((Y - L.E) * (L.D - 2 * L.E)) / (L.H - 2 * L.E);
}
function slopeAt(y, L) {
  return L.H > L.D && y > L.E && y < L.D - L.E ? (L.H - 2 * L.E) / (L.D - 2 * L.E) : 1;
}

// Draws items [0, count()) of a list into `body` between two spacers made by
// spacer(), only those within `margin` screens of the window. draw(i) makes
// item i's element, or a placeholder of the same height while its row is not
// fetched (pending(i) says which); need(from, to) is told the range drawn.
// Items all take the step from the first one drawn to the next (its height
// with any gap); onLeave(el) hears of each element before it leaves the
// page; onUpdate() follows each update. Returns {update(), schedule(),
// refresh(), reveal(i), drawn(i), range()}: update after scrolling or when
// rows arrived (placeholders are made again), or schedule it for the next
// frame (rows that arrive are drawn there, with the scroll, instead of
// laying the page out once more between frames); refresh to make and
// measure every element again, reveal to scroll item i onto the screen and
// draw it. A list taller than MOST_PIXELS is squeezed (listPlace).
// With `reuse`, the elements already in the page are kept when the window
// moves far (most of its items are new): each takes the item of its place in
// the window, made as draw(i) makes it and copied in (`morph`), so the
// browser updates text in elements it has already styled instead of styling
// and laying out new ones; elements shown this way carry no listeners of
// their own (their list listens for them). Focus follows the item: an
// element that held it hands it, through onLeave, to its list, and the
// element that shows the item afterwards takes it back. With `screenFirst`, a
// scroll of more than a screen at once draws the screen alone, and the
// margin ahead once the scroll pauses (below). With `fill`, fill(el, i) is asked first
// to make a kept element show item i in place, cheaper than making it anew
// to copy in; where it answers false, the element is morphed. With `spare`
// (and reuse and screenFirst), a fast scroll draws the screen and the
// margin ahead in one frame, in the elements already in the page, and none
// behind. With `veil` too, where the step was longer than the screen and
// the margin, those margin elements are not filled but veiled (veil(el,
// true)): the next step as long moves the window past them unseen. They are filled and
// unveiled (veil(el, false)) once the scroll pauses or slows, or when a
// later window has them nearer. A veiled element keeps its place and
// height, and counts as not drawn (drawn(i) is null). With `cover`, the
// list's positioned holder, the items take no pointer while the page
// scrolls (pointerRest).
// Lists side by side (a board's lanes) follow the scroll together: each is
// made with listen false and its caller runs update() for all of them in one
// frame, with listTop() giving the list's top on the screen as read for all
// of them before any is drawn, so the page is laid out once a frame and not
// once a list; again() asks for that frame (once a fast scroll pauses, for
// the margin). need(from, to, moved) also hears how many items the window
// moved since the last update (0 for none).
export function windowed({
  body, spacer, count, draw, pending = () => false, need = () => {}, margin = 0.5, fallbackHeight = 37, headHeight = () => 0,
  onLeave = () => {}, onUpdate = () => {}, listTop = null, listen = true, reuse = false, screenFirst = false, again = null,
  fill = null, spare = false, veil = null, cover = null,
}) {
  const top = spacer();
  const bottom = spacer();
  body.append(top, bottom);
  const items = new Map();  // index -> {el, pending, veiled}
  let itemHeight = 0;
  let from = 0;
  let to = 0;
  let frame = 0;
  // With `cover` (the list's positioned holder), a list that follows the
  // scroll itself takes no pointer while it scrolls (lists side by side
  // leave that to their caller).
  const rest = cover ? pointerRest(cover) : null;

  const height = () => itemHeight || fallbackHeight;
  const setSpace = (el, px) => {
    el.style.height = `${Math.max(0, Math.round(px))}px`;
  };
  const layout = () => {
    const h = height();
    const H = count() * h;
    const D = Math.min(H, MOST_PIXELS);
    return { h, H, D, E: Math.min(D / 2, window.innerHeight * (1 + margin)) };
  };

  let lastY = null;  // where the window was last drawn, among the items
  let ahead = 1;  // the way it last moved: 1 down, -1 up
  let settling = false;  // the last draw followed a fast scroll
  let rushing = false;  // a fast scroll has not paused yet
  let pause = 0;  // the timer that draws again once the scroll pauses
  let shown = false;  // the list has been in the page
  let squeezed = null;
  // Once the scroll has paused, the window is drawn again: a fast scroll's
  // margin (or, with veil, its veiled items) is filled then.
  const drawAtRest = () => {
    clearTimeout(pause);
    pause = setTimeout(() => {
      rushing = false;
      (again || schedule)();
    }, PAUSE_MS);
  };
  const update = () => {
    frame = 0;
    if (!body.isConnected) {
      if (!shown) {
        // Made before its holder is placed: drawn once it is.
        schedule();
        return;
      }
      window.removeEventListener("scroll", scrolled, true);
      window.removeEventListener("resize", schedule);
      if (rest) rest.release();
      return;
    }
    shown = true;
    const n = count();
    const L = layout();
    const h = L.h;
    if (squeezed !== L.H > L.D) {
      // Squeezed, the items move under a still scroll bar: the browser must
      // not hold what is on the screen in place by scrolling back. Nor when
      // elements are reused: one kept on the screen may show another item.
      squeezed = L.H > L.D;
      body.style.overflowAnchor = squeezed || reuse ? "none" : "";
    }
    // Where the window is, measured from the top of the list, in the page
    // (y) and among the items (Y).
    const y = -(listTop ? listTop() : top.getBoundingClientRect().top);
    const Y = listPlace(y, L);
    // The margin. With screenFirst, where the window moved more than a
    // screen since it was last drawn (a fast scroll), only the screen is
    // drawn in this frame. With spare, the margin ahead is drawn with it, in
    // the same layout and paint: drawn a frame later, as it was, each step
    // made two, and the lanes of a board scrolled fast spent a frame on
    // each (a lane stepped a screen and a little more would otherwise pass
    // cards by undrawn). Without, only the screen is
    // drawn in the frames that follow too, while rows arrive, till the
    // scroll pauses or slows: a scroll that fast passes the margin by before
    // it is seen, and drawing it made a second layout and paint of every
    // step. Then the margin ahead is drawn; right after, none behind.
    const moved = lastY === null ? 0 : Y - lastY;
    const fast = screenFirst && Math.abs(moved) > window.innerHeight;
    if (moved) ahead = moved > 0 ? 1 : -1;
    if (spare) {
      rushing = false;
    } else if (fast) {
      rushing = true;
      drawAtRest();
    } else if (moved && rushing) {
      rushing = false;
      clearTimeout(pause);
    }
    const full = margin * window.innerHeight;
    const forward = rushing ? 0 : full;
    const back = rushing || settling || (fast && spare) ? 0 : full;
    settling = rushing;
    lastY = Y;
    const above = ahead > 0 ? back : forward;
    const below = ahead > 0 ? forward : back;
    // The items drawn start no higher than the top of the list in the page
    // and end no lower than its bottom.
    const span = (up, down) => {
      const to = Math.max(0, Math.min(n, Math.ceil((Y + window.innerHeight + down) / h)));
      const from = Math.min(to, Math.max(0, Math.floor((Y - up) / h), Math.ceil((Y - y) / h)));
      return [from, Math.min(to, Math.max(from, Math.floor((L.D - y + Y) / h)))];
    };
    const [a, b] = span(above, below);
    // A fast step with spare draws no margin behind now, but the next frame
    // does: its items are asked for with the screen's, in the same requests,
    // or a jump landing near a page's start waits a second round trip.
    const [na, nb] = fast && spare ? span(above + full, below) : [a, b];
    need(na, nb, Math.round(moved / h));
    // With veil, the items of the margin ahead of a step longer than the
    // screen and the margin, [va, vb): the next step as long is past them.
    let [va, vb] = [a, a];
    if (veil && spare && fast && Math.abs(moved) > window.innerHeight + full) {
      const [sa, sb] = span(0, 0);
      [va, vb] = ahead > 0 ? [Math.max(a, sb), b] : [a, Math.min(b, sa)];
      drawAtRest();
    }
    const veiling = (i) => i >= va && i < vb;
    if (reuse && movesFar(a, b)) {
      redraw(a, b, veiling);
    } else {
      for (const [i, it] of items) {
        if (it.veiled && i >= a && i < b && !veiling(i)) {
          show(it.el, i);
          veil(it.el, false);
          items.set(i, { el: it.el, pending: pending(i), veiled: false });
        } else if (i < a || i >= b || (it.pending && !pending(i))) {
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
    }
    from = a;
    to = b;
    const space = y - Y + a * h;
    setSpace(top, space);
    setSpace(bottom, L.D - space - (b - a) * h);
    if (!itemHeight) {
      // The step from one item to the next, gaps and margins included, where
      // two stand side by side; else the first one's own height.
      for (let i = a; i < b; i++) {
        const it = items.get(i);
        if (it.pending || it.veiled) continue;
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
    onUpdate();
  };

  // Whether most of the window's items [a, b) are not drawn now.
  function movesFar(a, b) {
    let kept = 0;
    for (const [i, it] of items) if (i >= a && i < b && !(it.pending && !pending(i)) && !it.veiled) kept++;
    return items.size > 0 && kept * 2 < b - a;
  }

  // The element showing item i now, if one does.
  function elementOf(i) {
    const it = items.get(i);
    return it && !it.veiled ? it.el : null;
  }

  // Makes a kept element show item i.
  function show(el, i) {
    if (!(fill && !pending(i) && fill(el, i))) morph(el, draw(i));
  }

  // Every element drawn, in page order, takes the item of its place in the
  // window [a, b); elements left over go, and missing ones are made. Kept
  // elements of the items veiling(i) names are veiled instead of filled.
  function redraw(a, b, veiling) {
    const els = [...items].sort((x, y) => x[0] - y[0]);
    let focused = null;
    // Every element leaves its item before any shows another, so that what
    // onLeave lets go of is not an item just drawn.
    els.forEach(([i, it], k) => {
      if (k < b - a && a + k === i && !(it.pending && !pending(i)) && !it.veiled) return;
      if (it.el.contains(document.activeElement)) focused = { i, path: pathTo(it.el, document.activeElement) };
      onLeave(it.el);
    });
    items.clear();
    let before = top;
    for (let i = a; i < b; i++) {
      const k = i - a;
      let el;
      let veiled = false;
      if (k < els.length) {
        const [was, it] = els[k];
        el = it.el;
        // Veiled, an element keeps what it showed till it is filled.
        veiled = veiling(i) && !it.pending;
        if (veiled !== Boolean(it.veiled)) veil(el, veiled);
        if (!veiled && (was !== i || it.veiled || (it.pending && !pending(i)))) show(el, i);
      } else {
        el = draw(i);
        before.after(el);
      }
      items.set(i, { el, pending: !veiled && pending(i), veiled });
      before = el;
    }
    for (let k = b - a; k < els.length; k++) els[k][1].el.remove();
    if (focused && items.has(focused.i) && !items.get(focused.i).pending && !items.get(focused.i).veiled) {
      const el = nodeAt(items.get(focused.i).el, focused.path);
      if (el && el.focus) el.focus({ preventScroll: true });
    }
  }

  function schedule() {
    if (!frame) frame = requestAnimationFrame(update);
  }
  function scrolled() {
    schedule();
    if (rest) rest.scrolled();
  }
  if (listen) {
    window.addEventListener("scroll", scrolled, { capture: true, passive: true });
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
    drawn: elementOf,
    range: () => [from, to],
    // Scrolls so that item i is on the screen, just inside its edge (below
    // a sticky head of headHeight()), and draws it now.
    reveal(i) {
      const L = layout();
      const h = L.h;
      const listAt = top.getBoundingClientRect().top + window.scrollY;
      const Y = listPlace(window.scrollY - listAt, L);
      const headH = headHeight();
      const at = i * h - Y;  // its top from the top of the screen
      let want = null;
      if (at < headH) want = i * h - headH;
      else if (at + h > window.innerHeight) want = i * h + h - window.innerHeight;
      if (want !== null) window.scrollTo(window.scrollX, listAt + pagePlace(want, L));
      update();
      // Items drawn above it may stand taller or shorter than the measure:
      // the item itself is brought fully on the screen.
      const el = elementOf(i);
      if (el) {
        const r = el.getBoundingClientRect();
        const slope = slopeAt(window.scrollY - listAt, L);
        if (r.bottom > window.innerHeight) window.scrollBy(0, Math.ceil((r.bottom - window.innerHeight) / slope));
        else if (r.top < headH) window.scrollBy(0, Math.floor((r.top - headH) / slope));
        update();
      }
      return elementOf(i);
    },
  };
}

// The child places from `root` down to `node`, and the node at such places.
function pathTo(root, node) {
  const path = [];
  for (let n = node; n && n !== root; n = n.parentNode) path.unshift([...n.parentNode.childNodes].indexOf(n));
  return path;
}
function nodeAt(root, path) {
  let n = root;
  for (const k of path) n = n && n.childNodes[k];
  return n || null;
}

// Sets an attribute only where it differs: an element drawn again in place
// changes no more than it must.
export function setAttr(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

// Makes element `live` what `fresh` is (a detached element made for it):
// its attributes, and children alike in kind and tag copied in place, text
// by its data, others moved over from `fresh`. Listeners are not copied.
export function morph(live, fresh) {
  for (const name of live.getAttributeNames()) {
    if (!fresh.hasAttribute(name)) live.removeAttribute(name);
  }
  for (const name of fresh.getAttributeNames()) {
    const value = fresh.getAttribute(name);
    if (live.getAttribute(name) !== value) live.setAttribute(name, value);
  }
  let l = live.firstChild;
  let f = fresh.firstChild;
  while (f) {
    const next = f.nextSibling;
    const kind = f.nodeType;
    if (l && l.nodeType === kind && (kind !== 1 || l.tagName === f.tagName)) {
      if (kind === 1) morph(l, f);
      else if (l.data !== f.data) l.data = f.data;
      l = l.nextSibling;
    } else {
      live.insertBefore(f, l);
    }
    f = next;
  }
  while (l) {
    const next = l.nextSibling;
    l.remove();
    l = next;
  }
}
