// The table display of a view: a flat table drawn a window at a time, or
// grouped tables that open on demand; header clicks sort the loaded rows as
// the server would, cells offer to show only or hide what matches them.
import * as api from "../api.js";
import { compactValue, groupHue } from "../fields.js";
import { onLongPress } from "../longpress.js";
import { navigate, routes } from "../router.js";
import { fmtRel, h, icon, menuItem, openPopover, toast } from "../ui.js";
import { cellOffers } from "./cellmatch.js";
import { sortRows } from "./filterlens.js";
import { applyWidth, resizeHandle, storedWidths, widthKind } from "./tablecolumns.js";
import { runningFigures, totalledFields, totalsRow } from "./tabletotals.js";
import { morph, PagedRows, setAttr, windowed } from "./tablewindow.js";
import { fetchEvery } from "./viewcsv.js";
import { headerSorts, openGroups } from "./viewmemory.js";
import { groupHeading } from "./viewrules.js";

export const PAGE_LIMIT = 200;
const GROUP_STEP = 50;

function cellValue(row, col) {
  if (col.title) return row.title;
  const fields = row.fields || {};
  return fields[col.field];
}

function sortValue(row, col) {
  if (!col || col.title) return row.title;
  if (col.field === "updatedAt") return row.updatedAt;
  const labels = row.labels || {};
  if (labels[col.field] !== undefined) return labels[col.field];
  return cellValue(row, col);
}

// A text node's or an element's only text, set only where it differs: a
// row drawn again in place changes no more than it must.
function setText(el, value) {
  const s = value === null || value === undefined ? "" : String(value);
  if (el.nodeType === 3) {
    if (el.data !== s) el.data = s;
    return;
  }
  const t = el.firstChild;
  if (t && t === el.lastChild && t.nodeType === 3) {
    if (t.data !== s) t.data = s;
  } else if (el.textContent !== s) {
    el.textContent = s;
  }
}

export function renderTable(ctx) {
  const { app, columns, data } = ctx;
  const colorMap = (ctx.view.groupBy && ctx.view.groupBy.colorMap) || {};
  const wrap = h("div", { class: "vt-table-wrap" });
  const table = h("table", { class: "view-table" });
  const head = h("tr");
  const shownSort = ctx.effectiveSort;
  const allCols = [...columns, { field: "updatedAt", label: "Updated", updated: true }];
  const widths = storedWidths(app, ctx.viewName);
  const cellClass = (col, extra = "") => `vt-w-${widthKind(col)}${col.type === "number" || col.type === "currency" ? " num" : ""}${extra}`;
  // Each drawn cell of a column takes its class and any dragged width.
  const sized = (td, col) => {
    if (widths[col.field]) applyWidth(td, widths[col.field]);
    return td;
  };
  allCols.forEach((col, i) => {
    const active = shownSort && shownSort.field === col.field;
    const arrow = active ? (shownSort.desc ? "↓" : "↑") : "↕";
    const th = h("th", {
      scope: "col", class: cellClass(col),
      "aria-sort": active ? (shownSort.desc ? "descending" : "ascending") : "none",
    }, h("button", { class: "vt-sort", type: "button", onclick: () => ctx.onHeaderSort(col.field) },
      h("span", null, col.label), h("span", { class: "vt-arrow", "aria-hidden": "true" }, arrow)));
    th.appendChild(resizeHandle(table, th, i, col, app, ctx.viewName, col.label, (px) => {
      if (px) widths[col.field] = px;
      else delete widths[col.field];
    }));
    head.appendChild(sized(th, col));
  });
  table.appendChild(h("thead", null, head));
  const body = h("tbody");
  table.appendChild(body);
  wrap.appendChild(table);
  // The figures run over every row the page holds, group rows included; a
  // flat list's over every row it has fetched, kept as running figures.
  const held = [];
  const running = ctx.groups ? null : runningFigures(totalledFields(columns));
  let paged = null;
  const totals = totalsRow({
    app, view: ctx.viewName, columns, rows: () => held.flatMap((l) => l.rows), running, onChoice: ctx.onTotals,
    complete: () => (paged ? paged.loaded >= paged.total : held.every((l) => !l.cursor && !l.lazy)),
    fetchAll: () => fetchEvery(app, ctx.viewName, ctx.lensQuery()),
  });
  if (totals) {
    for (const tr of totals.el.children) [...tr.children].forEach((td, i) => sized(td, allCols[i]));
  }
  const refreshTotals = () => {
    if (!totals) return;
    totals.refresh();
    for (const tr of totals.el.children) [...tr.children].forEach((td, i) => sized(td, allCols[i]));
  };

  const drawn = new Map();
  const conflictMark = () => h("span", { class: "vt-conflict", title: "Has an unresolved conflict", "aria-label": "Has an unresolved conflict" }, icon("warn", 14));
  // A cell's value: an element, or a figure's text alone.
  const cellContent = (row, col) => compactValue(col.fieldDef, cellValue(row, col), colorMap,
    { label: row.labels ? row.labels[col.field] : undefined, app, clickable: false, plainNumber: true });
  // What each row element's field cells were drawn from (value and label,
  // column by column): a cell whose next row holds the same is left as it is.
  const cellsFrom = new WeakMap();
  const sources = (row) => {
    const out = [];
    for (const col of columns) if (!col.title) out.push(cellValue(row, col), row.labels ? row.labels[col.field] : undefined);
    return out;
  };
  const rowEl = (row, index) => {
    drawn.set(row.uuid, row);
    const tr = h("tr", { class: "vt-row", tabindex: "-1", dataset: index === undefined ? { uuid: row.uuid } : { uuid: row.uuid, index: String(index) } });
    for (const col of columns) {
      if (col.title) {
        tr.appendChild(sized(h("td", { class: cellClass(col, " vt-title") },
          row.title || "Untitled", row.conflictState === "conflict" ? conflictMark() : null), col));
        continue;
      }
      const td = h("td", { class: cellClass(col) }, cellContent(row, col));
      td.title = td.textContent;
      tr.appendChild(sized(td, col));
    }
    tr.appendChild(sized(h("td", { class: cellClass(allCols[allCols.length - 1], " vt-updated") }, fmtRel(row.updatedAt)), allCols[allCols.length - 1]));
    cellsFrom.set(tr, sources(row));
    return tr;
  };
  // Makes a drawn row element show the row at place `index` in place, as
  // rowEl would make it: the row's attributes and its cells' texts change,
  // and only a value's own small element is made, copied into the one the
  // cell holds when of the same tag. The cells themselves, with their
  // classes and dragged widths, stay. False for a placeholder.
  const fillRow = (tr, row, index) => {
    if (!tr.classList.contains("vt-row") || tr.children.length !== allCols.length) {
      // Made over by copying instead, into cells drawn from what is not
      // known here.
      cellsFrom.delete(tr);
      return false;
    }
    const was = cellsFrom.get(tr);
    const now = sources(row);
    cellsFrom.set(tr, now);
    drawn.set(row.uuid, row);
    setAttr(tr, "data-uuid", row.uuid);
    setAttr(tr, "data-index", String(index));
    let td = tr.firstElementChild;
    let k = 0;
    for (const col of columns) {
      if (!col.title && was && now[k] === was[k] && now[k + 1] === was[k + 1]) {
        k += 2;
      } else if (col.title) {
        setText(td.firstChild, row.title || "Untitled");
        // A tooltip the page gave a cut-off title was the record's shown before.
        if (td.dataset.ellipsisTip && td.title !== td.textContent) {
          td.removeAttribute("title");
          delete td.dataset.ellipsisTip;
        }
        const conflict = row.conflictState === "conflict";
        const mark = td.firstChild.nextSibling;
        if (conflict && !mark) td.appendChild(conflictMark());
        else if (!conflict && mark) mark.remove();
      } else {
        const fresh = cellContent(row, col);
        const live = td.firstChild;
        const alone = live && live === td.lastChild;
        if (typeof fresh === "string" && alone && live.nodeType === 3) setText(live, fresh);
        else if (typeof fresh !== "string" && alone && live.nodeType === 1 && live.tagName === fresh.tagName) morph(live, fresh);
        else td.replaceChildren(fresh);
        const text = td.textContent;
        if (td.title !== text) td.title = text;
        k += 2;
      }
      td = td.nextElementSibling;
    }
    setText(td, fmtRel(row.updatedAt));
    return true;
  };
  // A click on a row opens its record; the table listens for every row, as
  // a row element may show another record after a scroll.
  table.addEventListener("click", (e) => {
    const tr = e.target.closest && e.target.closest("tr.vt-row[data-uuid]");
    if (tr && table.contains(tr)) navigate(routes.doc(app, tr.dataset.uuid));
  });

  const firstStop = () => {
    const first = body.querySelector("tr.vt-row");
    if (first && !body.querySelector('tr.vt-row[tabindex="0"]')) first.tabIndex = 0;
  };

  // The rows are one tab stop (across every group): arrow keys, Home and
  // End move, Enter opens.
  table.addEventListener("keydown", (e) => {
    if (!ctx.groups) return;  // the windowed list keeps its own
    if (!e.target.matches || !e.target.matches("tr.vt-row")) return;
    const rows = [...table.querySelectorAll("tr.vt-row")];
    const i = rows.indexOf(e.target);
    let j;
    if (e.key === "ArrowDown") j = Math.min(rows.length - 1, i + 1);
    else if (e.key === "ArrowUp") j = Math.max(0, i - 1);
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = rows.length - 1;
    else if (e.key === "Enter") {
      e.preventDefault();
      navigate(routes.doc(app, e.target.dataset.uuid));
      return;
    } else return;
    e.preventDefault();
    rows.forEach((r) => { r.tabIndex = -1; });
    rows[j].tabIndex = 0;
    rows[j].focus();
  });
  if (ctx.onMatch) matchFromCells(table, allCols, drawn, ctx.onMatch);
  const hs = headerSorts.get(ctx.key);
  const sortCol = hs ? columns.find((c) => c.field === hs.field) || { field: hs.field } : null;
  const order = (rows) => (sortCol ? sortRows(rows, sortCol.fieldDef, hs.desc, (r) => sortValue(r, sortCol)) : rows);

  if (!ctx.groups) {
    // Drawn a window at a time (tablewindow.js); the rows fetched a page at
    // a time as the window reaches them.
    const holder = h("div", { class: "vt-list" }, wrap);
    const status = h("p", { class: "vt-note vt-window-note", role: "status" });
    // A row the keyboard moved to before its page came is focused once drawn.
    let refocus = false;
    // The figures have rows they have not shown: a page from the top came.
    let fed = false;
    paged = new PagedRows({
      first: { rows: order(data.rows || []), cursor: data.paged ? data.cursor : "", total: data.total },
      size: PAGE_LIMIT,
      // A page the scroll bar lands on far down is fetched alone.
      jumps: true,
      fetchPage: async (cursor, limit, offset) => {
        const next = await api.getView(app, ctx.viewName, { ...ctx.lensQuery(), limit, cursor, offset });
        return { rows: next.rows || [], cursor: next.paged ? next.cursor : "" };
      },
      onPage: (rows) => {
        if (running) running.add(rows);
        fed = true;
      },
      onChange: (err) => {
        if (!holder.isConnected) {
          paged.close();
          return;
        }
        setAttr(table, "aria-rowcount", String(paged.total + 1));
        if (err) {
          status.replaceChildren(`Couldn’t load more rows: ${err.message} `,
            h("button", { class: "link-btn", type: "button", onclick: () => { status.replaceChildren(); paged.retry(); } }, "Try again"));
          if (!status.isConnected) holder.appendChild(status);
        }
        // Made again, the figures' row lays the whole table out once more:
        // only when they changed, not for every page a scroll far down fetches.
        if (fed || err || paged.loaded >= paged.total) refreshTotals();
        fed = false;
        // A row the keyboard moved to before it arrived takes the focus
        // from the table once it is drawn.
        if (document.activeElement === table) refocus = true;
        list.schedule();
      },
    });
    if (totals) table.appendChild(totals.el);
    refreshTotals();
    table.setAttribute("aria-rowcount", String(paged.total + 1));
    const columnCount = columns.length + 1;
    // The row the keyboard is on, drawn or not.
    let current = 0;
    const list = windowed({
      body,
      spacer: () => h("tr", { class: "vt-pad", "aria-hidden": "true" }, h("td", { colspan: String(columnCount) })),
      count: () => paged.total,
      pending: (i) => !paged.get(i),
      need: (a, b, moved) => paged.need(a, b, moved),
      draw: (i) => {
        const row = paged.get(i);
        if (!row) return h("tr", { class: "vt-pending", "aria-hidden": "true" }, h("td", { colspan: String(columnCount) }, "\u00a0"));
        const tr = rowEl(row, i);
        // Its place among all the list's rows, for whoever reads the table
        // out (the head is row 1).
        tr.setAttribute("aria-rowindex", String(i + 2));
        if (i === current) tr.tabIndex = 0;
        return tr;
      },
      // A row element scrolled far shows its new row in place.
      fill: (tr, i) => {
        const row = paged.get(i);
        if (!row) cellsFrom.delete(tr);
        if (!row || !fillRow(tr, row, i)) return false;
        setAttr(tr, "aria-rowindex", String(i + 2));
        const stop = i === current ? 0 : -1;
        if (tr.tabIndex !== stop) tr.tabIndex = stop;
        return true;
      },
      headHeight: () => head.getBoundingClientRect().height,
      reuse: true,
      screenFirst: true,
      cover: wrap,
      // A focused row scrolled out of the window hands the focus to the
      // table, which keeps the keys going from that row; the record it
      // showed is let go.
      onLeave: (el) => {
        if (el.dataset.uuid) drawn.delete(el.dataset.uuid);
        if (el === document.activeElement) table.focus({ preventScroll: true });
      },
      onUpdate: () => {
        if (!refocus) return;
        refocus = false;
        const tr = list.drawn(current);
        if (document.activeElement === table && tr && tr.matches("tr.vt-row")) tr.focus({ preventScroll: true });
      },
    });
    table.tabIndex = -1;
    const focusRow = (i) => {
      current = Math.max(0, Math.min(i, Math.max(0, paged.total - 1)));
      for (const tr of body.querySelectorAll('tr.vt-row[tabindex="0"]')) tr.tabIndex = -1;
      const tr = list.reveal(current);
      if (tr && tr.matches("tr.vt-row")) {
        tr.tabIndex = 0;
        tr.focus({ preventScroll: true });
      } else {
        table.focus({ preventScroll: true });
      }
    };
    table.addEventListener("focusin", (e) => {
      if (e.target.matches && e.target.matches("tr.vt-row[data-index]")) current = Number(e.target.dataset.index);
    });
    table.addEventListener("keydown", (e) => {
      const onRow = e.target.matches && e.target.matches("tr.vt-row[data-index]");
      if (!onRow && e.target !== table) return;
      const at = onRow ? Number(e.target.dataset.index) : current;
      let j;
      if (e.key === "ArrowDown") j = at + 1;
      else if (e.key === "ArrowUp") j = at - 1;
      else if (e.key === "Home") j = 0;
      else if (e.key === "End") j = paged.total - 1;
      else if (e.key === "Enter") {
        const row = paged.get(at);
        if (!row) return;
        e.preventDefault();
        navigate(routes.doc(app, row.uuid));
        return;
      } else return;
      e.preventDefault();
      focusRow(j);
    });
    list.update();
    return holder;
  }

  // Grouped: every group starts folded; open ones are remembered.
  const opened = openGroups.get(ctx.key) || new Set();
  openGroups.set(ctx.key, opened);
  const groupField = (ctx.form.fields || []).find((f) => ctx.view.groupBy && f.name === ctx.view.groupBy.field);
  const holder = h("div", { class: "vt-list" });
  const toggles = [];
  holder.appendChild(h("div", { class: "vt-fold-all" },
    h("button", { class: "link-btn", type: "button", onclick: () => toggles.forEach((t) => t(true)) }, "Expand all"),
    h("button", { class: "link-btn", type: "button", onclick: () => toggles.forEach((t) => t(false)) }, "Collapse all")));
  holder.appendChild(wrap);
  if (totals) table.appendChild(totals.el);
  ctx.groups.forEach((g, gi) => {
    const gkey = String(g.key ?? "");
    const n = Number.isFinite(g.count) ? g.count : (g.docs || []).length;
    const list = { rows: order(g.docs || []), cursor: g.cursor || "", lazy: Boolean(g.lazy) };
    held.push(list);
    const heading = groupHeading(g, groupField);
    const chevron = h("span", { class: "vt-chev", "aria-hidden": "true" }, icon("chevR", 14));
    const btn = h("button", { class: "vt-group-btn", type: "button", "aria-expanded": "false" },
      chevron, h("span", { class: "vt-dot", style: { background: groupHue(g.key, gi, g.color) } }),
      h("span", { class: "vt-group-name" }, heading), h("span", { class: "vt-group-count" }, String(n)));
    const headRow = h("tr", { class: "vt-group" }, h("th", { colspan: String(columns.length + 1), scope: "rowgroup" }, btn));
    const tbody = h("tbody", { class: "vt-group-body" }, headRow);
    table.appendChild(tbody);
    let shown = 0;
    let sub = null;
    const moreRow = h("tr", { class: "vt-more-row" });
    const more = h("button", { class: "btn btn-sm vt-more", type: "button" });
    moreRow.appendChild(h("td", { colspan: String(columns.length + 1) }, more));
    const fetchGroup = async () => {
      const next = await api.getView(app, ctx.viewName, { ...ctx.lensQuery(), limit: PAGE_LIMIT, group: gkey, cursor: list.cursor || undefined });
      const page = (next.groups || []).find((x) => String(x.key ?? "") === gkey) || { docs: next.rows || [] };
      list.rows.push(...(page.docs || []));
      list.cursor = page.cursor || "";
      list.lazy = false;
      refreshTotals();
    };
    const showMore = async () => {
      if ((list.lazy || (shown + GROUP_STEP > list.rows.length && list.cursor)) && !more.disabled) {
        more.disabled = true;
        try {
          await fetchGroup();
        } catch (err) {
          toast(`Couldn’t load more rows: ${err.message}`, "error");
        } finally {
          more.disabled = false;
        }
      }
      const upto = Math.min(list.rows.length, shown + GROUP_STEP);
      for (; shown < upto; shown++) tbody.insertBefore(rowEl(list.rows[shown]), moreRow.isConnected ? moreRow : null);
      const hidden = Math.max(0, n - shown);
      if (hidden) {
        more.textContent = `Show ${Math.min(GROUP_STEP, hidden)} more (${hidden} hidden)`;
        if (!moreRow.isConnected) tbody.appendChild(moreRow);
      } else moreRow.remove();
      // A group wholly in the page gets its own figures.
      if (totals && !list.cursor && !list.lazy && list.rows.length >= n && !sub) {
        sub = totals.subtotal(list.rows);
        tbody.appendChild(sub.tr);
        [...sub.tr.children].forEach((td, i) => sized(td, allCols[i]));
      }
      if (sub && !hidden) tbody.appendChild(sub.tr);
      firstStop();
    };
    more.addEventListener("click", showMore);
    const set = (open) => {
      btn.setAttribute("aria-expanded", String(open));
      tbody.classList.toggle("open", open);
      if (open) {
        opened.add(gkey);
        if (!shown) showMore();
      } else {
        opened.delete(gkey);
        for (const tr of [...tbody.querySelectorAll("tr.vt-row")]) tr.remove();
        moreRow.remove();
        if (sub) sub.tr.remove();
        shown = 0;
      }
    };
    btn.addEventListener("click", () => set(!opened.has(gkey)));
    toggles.push(set);
    if (opened.has(gkey)) set(true);
  });
  refreshTotals();
  return holder;
}

// Right-click, a touch hold, or the row's menu key (Shift+F10) offers to
// show only or hide the records matching a cell; the key offers every cell
// of the row at once.
function matchFromCells(table, cols, drawn, onMatch) {
  const offersOf = (tr, cells) => {
    const row = drawn.get(tr.dataset.uuid);
    if (!row) return [];
    return cells.flatMap((td) => cellOffers(cols[td.cellIndex], row, td.textContent));
  };
  const open = (anchor, offers) => {
    if (!offers.length) return false;
    openPopover(anchor, (close) => h("div", { class: "menu" }, offers.map((o) => menuItem(o.label, null, () => {
      close();
      onMatch(o.condition);
    }))), { width: 300 });
    return true;
  };
  const fromCell = (e) => {
    const td = e.target.closest && e.target.closest("tr.vt-row > td");
    if (!td || !table.contains(td)) return false;
    return open(td, offersOf(td.parentElement, [td]));
  };
  table.addEventListener("contextmenu", (e) => {
    if (e.defaultPrevented) return;
    if (fromCell(e)) e.preventDefault();
  });
  onLongPress(table, (e) => fromCell(e));
  table.addEventListener("keydown", (e) => {
    if (!(e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey))) return;
    if (!e.target.matches || !e.target.matches("tr.vt-row")) return;
    e.preventDefault();
    open(e.target, offersOf(e.target, [...e.target.children]));
  });
}
