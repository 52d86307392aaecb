// The board display: one lane per group of the view, cards that move
// between lanes by drag, by the arrow keys or from their menu, and a quick
// add at the foot of each lane. Each lane draws only the cards near the
// screen (tablewindow.js) and fetches more of its cards as the window nears
// the last one it has.
import * as api from "../api.js";
import { groupHue, optionLabel, personName } from "../fields.js";
import { navigate, routes } from "../router.js";
import {
  avatar, fmtCurrency, fmtDate, fmtDateTime, fmtFieldNumber, h, icon, isNumberValue, menuHeader, menuItem, openPopover,
  pluralize, toast,
} from "../ui.js";
import { LanePager } from "./boardlane.js";
import { morph, pointerRest, setAttr, windowed } from "./tablewindow.js";
import { defaultTotal, totalOf } from "./tabletotals.js";

const NUMBER_LIKE = new Set(["number", "currency", "rating", "nps", "slider"]);
const LIST_TYPES = new Set(["people", "multiselect", "ranking"]);
// Groups made from these have no value a move could write.
const UNMOVABLE = new Set(["title", "createdAt", "updatedAt"]);
const LANE_STEP = 200;
// The most cards one request fetches on the way to a place far down a lane.
const LANE_MOST = 1000;

// What a move into a lane writes to the group field: the lane key read back
// into the field's own type, or {remove: true} for the lane of records with
// no value. Lane keys are texts (a list as its JSON array text), so writing
// the key itself would turn a number into a string and a list into one
// string element.
export function laneValue(field, key) {
  const k = key === null || key === undefined ? "" : String(key);
  if (k === "") return { remove: true };
  const type = field ? field.type : "text";
  if (LIST_TYPES.has(type)) {
    if (k.startsWith("[")) {
      try {
        const list = JSON.parse(k);
        if (Array.isArray(list)) return list.length ? { value: list } : { remove: true };
      } catch {
        // not a list after all: one element
      }
    }
    return { value: [k] };
  }
  if (NUMBER_LIKE.has(type)) {
    const n = Number(k.trim());
    return { value: k.trim() !== "" && Number.isFinite(n) ? n : k };
  }
  if (type === "checkbox") {
    if (k === "true" || k === "false") return { value: k === "true" };
  }
  return { value: k };
}

// The payload with the group field set to the lane's value.
export function withLaneValue(payload, field, fieldName, key) {
  const out = { ...(payload || {}) };
  const v = laneValue(field, key);
  if (v.remove) delete out[fieldName];
  else out[fieldName] = v.value;
  return out;
}

export function boardMovable(groupField, titleField) {
  return Boolean(groupField) && !UNMOVABLE.has(groupField) && groupField !== titleField;
}

// A slot's text: the row's label for the field, else the value shown by
// type, else the raw text.
function slotText(row, field) {
  if (!field) return "";
  const labels = row.labels || {};
  if (labels[field.name] !== undefined && labels[field.name] !== null && labels[field.name] !== "") return String(labels[field.name]);
  const v = (row.fields || {})[field.name];
  if (v === undefined || v === null || v === "" || (Array.isArray(v) && !v.length)) return "";
  switch (field.type) {
    case "currency": return isNumberValue(v) ? fmtCurrency(v, field.currency) : String(v);
    case "number": return isNumberValue(v) ? `${fmtFieldNumber(v, field.unit, field.decimals)}${field.unit && field.unit !== "%" ? ` ${field.unit}` : ""}` : String(v);
    case "date": return fmtDate(v) || String(v);
    case "datetime": return fmtDateTime(v) || String(v);
    case "select": case "multiselect": case "ranking":
      return (Array.isArray(v) ? v : [v]).map((x) => optionLabel(field, x)).join(", ");
    case "person": case "group": return personName(v);
    case "people": return (Array.isArray(v) ? v : [v]).map((x) => personName(x)).join(", ");
    default: return Array.isArray(v) ? v.join(", ") : typeof v === "object" ? JSON.stringify(v) : String(v);
  }
}

// ctx: the view page's display context (see viewpage.js) plus cardLayout.
export function renderBoard(ctx) {
  const { app, form, typeLabel, titleField } = ctx;
  const fields = (form && form.fields) || [];
  const byName = new Map(fields.map((f) => [f.name, f]));
  const groupName = (ctx.view.groupBy && ctx.view.groupBy.field) || "";
  const groupField = byName.get(groupName) || null;
  const movable = ctx.canAdd && Boolean(ctx.groups) && boardMovable(groupName, titleField);
  const layout = { ...ctx.defaultCardLayout, ...Object.fromEntries(Object.entries(ctx.view.cardLayout || {}).filter(([, v]) => v)) };
  const slot = (name) => byName.get(layout[name]) || null;
  const highlight = slot("highlight");
  const laneSums = highlight && (highlight.type === "number" || highlight.type === "currency") && defaultTotal(highlight) === "sum";

  const grouped = Boolean(ctx.groups);
  const lanes = (ctx.groups || [{ key: null, label: typeLabel, docs: ctx.data.rows || [], cursor: ctx.data.paged ? ctx.data.cursor : "", count: ctx.data.total }])
    .map((g, gi) => ({
      key: g.key === null ? null : String(g.key ?? ""),
      heading: g.key === null && !grouped ? typeLabel : ctx.groupHeading(g),
      hue: groupHue(g.key, gi, g.color),
      first: g,
      count: Number.isFinite(g.count) ? g.count : (g.docs || []).length,
      sum: 0,
      // Cards moved or added into the lane here, each at its place among
      // the lane's cards ({uuid, at}, in order of place).
      ins: [],
    }));

  const board = h("div", { class: "vb-board", role: "list", "aria-label": `${typeLabel} board` });
  // Takes the pointer from the cards while the page scrolls, not from a drag.
  const rest = pointerRest(board, { held: () => Boolean(board.dataset.dragging) });
  const tabs = h("div", { class: "vb-tabs", role: "tablist", "aria-label": "Lanes" });
  const holder = h("div", { class: "vb-holder" }, lanes.length > 1 ? tabs : null, board);
  const saving = new Map(); // card uuid -> the promise of its last move
  // Cards moved or added on the board: uuid -> {lane, row}. The lanes'
  // server pages leave them out, fetched before the move was saved or after,
  // and the lane they are in draws them where they were put.
  const moved = new Map();
  const figure = (row) => (laneSums ? totalOf([(row.fields || {})[highlight.name]], "sum") || 0 : 0);
  // A card leaves one lane for another: their counts and sums follow it.
  const shift = (from, to, row) => {
    from.count -= 1;
    to.count += 1;
    from.sum -= figure(row);
    to.sum += figure(row);
    drawLane(from);
    drawLane(to);
  };

  for (const lane of lanes) {
    const g = lane.first;
    delete lane.first;
    lane.pager = new LanePager({
      docs: g.docs || [], cursor: g.cursor || "", lazy: Boolean(g.lazy), size: LANE_STEP, most: LANE_MOST,
      away: (uuid) => moved.has(uuid),
      fetchPage: async (cursor, limit, offset) => {
        const next = await api.getView(app, ctx.viewName, {
          ...ctx.lensQuery(), limit, cursor: cursor || undefined, offset: offset || undefined, group: grouped ? lane.key ?? "" : undefined,
        });
        if (!grouped) return { docs: next.rows || [], cursor: next.paged ? next.cursor : "", count: next.total };
        const page = (next.groups || []).find((x) => String(x.key ?? "") === (lane.key ?? "")) || { docs: [], count: 0 };
        return { docs: page.docs || [], cursor: page.cursor || "", count: page.count };
      },
      // The lane's sum adds each page up once, the first time it arrives.
      onPage: (rows) => {
        for (const r of rows) lane.sum += figure(r);
      },
      onChange: (err) => arrived(lane, err),
    });
  }

  const winLane = (lane) => /\bwon\b/i.test(`${lane.key || ""} ${lane.heading}`);

  // The lane's moved-in cards at their places in order; where the lane
  // turned out shorter than a place, the card stands at its end.
  function placed(lane) {
    const m = lane.ins.length;
    if (!lane.pager.ended) return lane.ins;
    const n = lane.pager.known + m;
    return lane.ins.map((p, i) => ({ uuid: p.uuid, at: Math.min(p.at, n - (m - i)) }));
  }

  // How many cards the lane has, fetched or not: the scroll bar is true to
  // the lane, and cards not fetched yet stand as blanks. A far page that
  // met the lane's end tells where it ends.
  function size(lane) {
    const known = lane.pager.known + lane.ins.length;
    if (lane.pager.ended) return known;
    const end = lane.pager.farEnd;
    return end === null ? Math.max(lane.count, known) : Math.max(known, end + lane.ins.length);
  }

  // Card i of the lane, or undefined while its page is not here.
  function rowAt(lane, i) {
    let before = 0;
    for (const p of placed(lane)) {
      if (p.at === i) return moved.get(p.uuid).row;
      if (p.at > i) break;
      before++;
    }
    return lane.pager.get(i - before);
  }

  // Where card uuid stands in the lane, -1 where it is not drawn from there.
  function placeOf(lane, uuid) {
    const here = placed(lane);
    const own = here.find((p) => p.uuid === uuid);
    if (own) return own.at;
    let i = lane.pager.indexOf(uuid);
    if (i < 0) return -1;
    for (const p of here) if (p.at <= i) i++;
    return i;
  }

  const laneOf = (uuid) => (moved.has(uuid) ? moved.get(uuid).lane : lanes.find((l) => l.pager.indexOf(uuid) >= 0));

  // Takes the card at place `at` out of the lane's places: the cards put
  // after it move up one.
  function take(lane, uuid, at) {
    lane.ins = placed(lane).filter((p) => p.uuid !== uuid).map((p) => ({ uuid: p.uuid, at: p.at > at ? p.at - 1 : p.at }));
  }

  // Puts a card in at place `at`: the cards put there or after move down one.
  function put(lane, uuid, at) {
    lane.ins = placed(lane).map((p) => ({ uuid: p.uuid, at: p.at >= at ? p.at + 1 : p.at }));
    lane.ins.push({ uuid, at });
    lane.ins.sort((x, y) => x.at - y.at);
  }

  const refilter = () => {
    for (const l of lanes) l.pager.refilter();
  };

  // What a card of the row shows: its texts, and which parts it has (the
  // card's shape: cards of one shape differ only in their texts).
  function cardLook(row, lane) {
    const sub = slot("subtitle");
    const look = {
      title: row.title || "Untitled", subText: slotText(row, sub), subRef: Boolean(sub && sub.type === "reference"),
      hiText: slotText(row, highlight), won: winLane(lane), date: slotText(row, slot("date")), who: null,
    };
    const av = slot("avatar");
    if (av) {
      const v = (row.fields || {})[av.name];
      if (av.type === "people" && Array.isArray(v) && v.length) {
        const names = v.map((x) => personName(x));
        look.who = h("span", { class: "avatar-stack", title: names.join(", ") }, names.slice(0, 4).map((n) => avatar(n, 20)));
      } else {
        const name = slotText(row, av);
        if (name) look.who = h("span", { class: "vb-who" }, avatar(name, 20), h("span", null, name));
      }
    }
    look.shape = `${look.subText ? (look.subRef ? "r" : "s") : ""}${look.hiText ? "h" : ""}${look.who ? "w" : ""}${look.date ? "d" : ""}`;
    return look;
  }

  // The shape each card element has now (a card reused for another record
  // keeps its parts when the record has the same ones).
  const shapes = new WeakMap();

  function cardEl(row, lane, index) {
    const look = cardLook(row, lane);
    const { title, subText, hiText, who, date } = look;
    const card = h("div", {
      class: `vb-card${board.dataset.dragging === row.uuid ? " dragging" : ""}`, role: "listitem", tabindex: "0", draggable: movable ? "true" : null,
      dataset: { uuid: row.uuid, index: String(index) }, "aria-label": title,
      // Its place among all the lane's cards, drawn or not.
      "aria-posinset": String(index + 1), "aria-setsize": String(size(lane)),
    },
    // Few elements a card: a lane scrolled fast lays out dozens of them a
    // frame. The menu button stands in the title's corner, its dots drawn
    // by the style sheet.
    movable ? h("button", {
      class: "vb-menu-btn", type: "button", "aria-label": `Move ${title} to…`, "aria-haspopup": "menu",
    }) : null,
    h("span", { class: "vb-title" }, title),
    subText ? h("span", { class: "vb-sub" }, look.subRef ? icon("link", 12) : null, subText) : null,
    hiText ? h("span", { class: `vb-hi${look.won ? " won" : ""}` }, hiText) : null,
    who || date ? h("div", { class: "vb-foot" }, who, date ? h("span", { class: "vb-date" }, date) : null) : null);
    if (!who) shapes.set(card, look.shape);
    if (movable) card.addEventListener("dragend", endDrag);
    return card;
  }

  // Makes a drawn element (a card or a placeholder) show card i of the
  // lane in place. Where both have the same shape only its texts and
  // attributes change, and no element is made; else a card made for it is
  // copied in.
  function fillCard(lane, card, i) {
    const row = rowAt(lane, i);
    if (!row) return false;
    const look = cardLook(row, lane);
    // (A card element may have been made a placeholder meanwhile.)
    const shape = card.classList.contains("vb-pending") ? undefined : shapes.get(card);
    if (look.who || shape === undefined || look.shape !== shape) {
      const fresh = cardEl(row, lane, i);
      morph(card, fresh);
      if (shapes.has(fresh)) shapes.set(card, shapes.get(fresh));
      else shapes.delete(card);
      // Made as a placeholder, it has not heard of drags yet.
      if (movable) card.addEventListener("dragend", endDrag);
      return true;
    }
    const text = (el, value) => {
      const t = el.lastChild;
      if (t.data !== value) t.data = value;
    };
    card.classList.toggle("dragging", board.dataset.dragging === row.uuid);
    setAttr(card, "data-uuid", row.uuid);
    setAttr(card, "data-index", String(i));
    setAttr(card, "aria-label", look.title);
    setAttr(card, "aria-posinset", String(i + 1));
    setAttr(card, "aria-setsize", String(size(lane)));
    let el = card.firstElementChild;
    if (movable) {
      setAttr(el, "aria-label", `Move ${look.title} to…`);
      el = el.nextElementSibling;
    }
    text(el, look.title);
    if (look.subText) {
      el = el.nextElementSibling;
      text(el, look.subText);
    }
    if (look.hiText) {
      el = el.nextElementSibling;
      text(el, look.hiText);
      el.classList.toggle("won", look.won);
    }
    if (look.date) text(el.nextElementSibling.lastElementChild, look.date);
    return true;
  }

  // The record a drawn card of the lane shows now (a card element shows
  // another record once scrolled far).
  function rowOfCard(lane, card) {
    const uuid = card.dataset.uuid;
    const row = rowAt(lane, Number(card.dataset.index));
    if (row && row.uuid === uuid) return row;
    if (moved.has(uuid)) return moved.get(uuid).row;
    const i = lane.pager.indexOf(uuid);
    return i >= 0 ? lane.pager.get(i) : undefined;
  }

  // The lane's list listens for its cards: they are drawn again in place as
  // the lane scrolls, so none carries listeners of its own.
  function listenForCards(lane, list) {
    const cardOf = (e) => {
      const card = e.target.closest && e.target.closest(".vb-card[data-uuid]");
      return card && list.contains(card) ? card : null;
    };
    list.addEventListener("click", (e) => {
      const card = cardOf(e);
      const row = card && rowOfCard(lane, card);
      if (!row) return;
      const menu = e.target.closest(".vb-menu-btn");
      if (menu && card.contains(menu)) {
        e.stopPropagation();
        openMoveMenu(menu, row);
        return;
      }
      navigate(routes.doc(app, row.uuid));
    });
    list.addEventListener("keydown", (e) => {
      const card = cardOf(e);
      if (!card || e.target !== card) return;
      const row = rowOfCard(lane, card);
      if (!row) return;
      if (e.key === "Enter") {
        e.preventDefault();
        navigate(routes.doc(app, row.uuid));
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp" || e.key === "Home" || e.key === "End") {
        e.preventDefault();
        const at = Number(card.dataset.index);
        const last = size(lane) - 1;
        const to = e.key === "ArrowDown" ? at + 1 : e.key === "ArrowUp" ? at - 1 : e.key === "Home" ? 0 : last;
        if (to >= 0 && to <= last) focusAt(lane, to);
      } else if (movable && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        const from = laneOf(row.uuid);
        const to = lanes[lanes.indexOf(from) + (e.key === "ArrowLeft" ? -1 : 1)];
        if (to) move(row.uuid, to, null, true);
      }
    });
    if (movable) {
      list.addEventListener("dragstart", (e) => {
        const card = cardOf(e);
        if (!card) return;
        e.dataTransfer.setData("text/plain", card.dataset.uuid);
        e.dataTransfer.effectAllowed = "move";
        card.classList.add("dragging");
        board.dataset.dragging = card.dataset.uuid;
        rest.release();
      });
    }
  }

  // The drag is over, wherever its card went meanwhile (the card hears it
  // even when scrolled out of the page).
  function endDrag() {
    for (const card of board.querySelectorAll(".vb-card.dragging")) card.classList.remove("dragging");
    delete board.dataset.dragging;
    marker.remove();
  }

  function openMoveMenu(anchor, row) {
    openPopover(anchor, (close) => {
      const from = laneOf(row.uuid);
      const others = lanes.filter((l) => l !== from);
      return h("div", { class: "menu", role: "menu" }, menuHeader("Move to"),
        others.length ? others.map((l) => menuItem(l.heading, null, () => {
          close();
          move(row.uuid, l, null, true);
        })) : h("p", { class: "vt-note" }, "There is nowhere else to put it yet."));
    }, { width: 240 });
  }

  // The card moves at once, to place `place` of the lane or, by key or
  // menu, to the place it had in its own lane (it moves straight across);
  // the save follows, one after another per card, and a failure puts the
  // card back where it was.
  function move(uuid, to, place, refocus) {
    const from = laneOf(uuid);
    if (!from || from === to) return;
    const at = placeOf(from, uuid);
    const row = moved.has(uuid) ? moved.get(uuid).row : from.pager.get(from.pager.indexOf(uuid));
    if (at < 0 || !row) return;
    const prev = moved.get(uuid) || null;
    take(from, uuid, at);
    moved.set(uuid, { lane: to, row });
    refilter();
    put(to, uuid, Math.max(0, Math.min(place ?? at, size(to))));
    shift(from, to, row);
    if (refocus) focusCard(uuid);
    const job = (saving.get(uuid) || Promise.resolve()).then(async () => {
      try {
        const got = await api.getDoc(app, uuid);
        const doc = got.doc;
        await api.updateDoc(app, uuid, { payload: withLaneValue(doc.payload, groupField, groupName, to.key), baseRevision: doc.revisionId });
        // Both lanes changed on the server: their far pages are fetched
        // again.
        from.pager.changed();
        to.pager.changed();
        schedule();
        toast(`Moved to “${to.heading}”`);
      } catch (err) {
        // Moved on again meanwhile, the later move's save decides.
        if (moved.get(uuid)?.lane === to) {
          take(to, uuid, placeOf(to, uuid));
          if (prev) {
            moved.set(uuid, prev);
            put(from, uuid, Math.min(at, size(from)));
          } else {
            // Back among its lane's own cards, at its place there.
            from.ins = placed(from).map((p) => ({ uuid: p.uuid, at: p.at >= at ? p.at + 1 : p.at }));
            moved.delete(uuid);
          }
          refilter();
          shift(to, from, row);
        }
        from.pager.changed();
        to.pager.changed();
        schedule();
        toast((err && err.message) || "Could not move card", "error");
      }
    });
    saving.set(uuid, job);
  }

  function focusCard(uuid) {
    const lane = laneOf(uuid);
    if (lane) focusAt(lane, placeOf(lane, uuid));
  }

  // Brings card i of the lane onto the screen and gives it the focus; where
  // it is not drawn or not fetched yet, the lane's list keeps the keys until
  // it is.
  function focusAt(lane, i) {
    const parts = laneEls.get(lane);
    const el = parts.win.reveal(i);
    // After the reveal: the focused card it scrolled away named its own.
    parts.current = i;
    // A lane beside the board's view (a phone shows one at a time) is
    // scrolled into it.
    const box = parts.el.getBoundingClientRect();
    const view = board.getBoundingClientRect();
    if (box.left < view.left || box.right > view.right) board.scrollLeft += box.left - view.left;
    if (el && el.matches(".vb-card[data-uuid]")) el.focus({ preventScroll: true });
    else parts.list.focus({ preventScroll: true });
  }

  const marker = h("div", { class: "vb-marker", "aria-hidden": "true" });
  const laneEls = new Map();
  // Where a drop puts the card: its place in the lane under the marker.
  let dropAt = 0;

  function laneEl(lane) {
    const list = h("div", { class: "vb-cards", role: "list", "aria-label": `${lane.heading} cards`, tabindex: "-1" });
    const head = h("div", { class: "vb-lane-head" },
      h("span", { class: "vt-dot", style: { background: lane.hue } }),
      h("span", { class: "vb-lane-name" }, lane.heading),
      h("span", { class: "vb-lane-total" }),
      h("span", { class: "vb-lane-count" }));
    const foot = h("div", { class: "vb-lane-foot" });
    const el = h("section", { class: "vb-lane", role: "listitem", "aria-label": lane.heading, dataset: { key: lane.key ?? "" } }, head, list, foot);
    if (movable) {
      el.addEventListener("dragover", (e) => {
        if (!board.dataset.dragging) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        // Every card's place read first, then the marker placed: one layout.
        const cards = [...list.querySelectorAll(".vb-card[data-uuid]:not(.dragging):not(.vb-veiled)")];
        const mids = cards.map((c) => {
          const r = c.getBoundingClientRect();
          return r.top + r.height / 2;
        });
        const n = mids.findIndex((y) => e.clientY < y);
        if (n >= 0) {
          list.insertBefore(marker, cards[n]);
          dropAt = Number(cards[n].dataset.index);
        } else if (cards.length) {
          cards[cards.length - 1].after(marker);
          dropAt = Number(cards[cards.length - 1].dataset.index) + 1;
        } else {
          list.appendChild(marker);
          dropAt = size(lane);
        }
      });
      el.addEventListener("drop", (e) => {
        e.preventDefault();
        const uuid = e.dataTransfer.getData("text/plain") || board.dataset.dragging;
        const at = marker.isConnected ? dropAt : size(lane);
        marker.remove();
        if (uuid) move(uuid, lane, at, false);
      });
    }
    listenForCards(lane, list);
    const parts = { el, list, head, foot, current: 0, empty: null };
    parts.win = windowed({
      body: list,
      spacer: () => h("div", { class: "vt-pad", "aria-hidden": "true" }),
      count: () => size(lane),
      pending: (i) => rowAt(lane, i) === undefined,
      draw: (i) => {
        const row = rowAt(lane, i);
        return row ? cardEl(row, lane, i) : h("div", { class: "vb-card vb-pending", "aria-hidden": "true" });
      },
      // The window's cards less those put in the lane here: the lane's own.
      need: (a, b) => {
        let ka = 0;
        let kb = 0;
        for (const p of placed(lane)) {
          if (p.at < a) ka++;
          if (p.at < b) kb++;
        }
        lane.pager.need(a - ka, b - kb);
      },
      fill: (card, i) => fillCard(lane, card, i),
      fallbackHeight: 80,
      reuse: true,
      screenFirst: true,
      spare: true,
      // A fast scroll's margin ahead is passed by unseen: its cards keep
      // their texts, hidden, till the scroll pauses.
      veil: (card, on) => card.classList.toggle("vb-veiled", on),
      // The board reads every lane's place in one go before drawing any.
      listen: false,
      again: () => schedule(),
      listTop: () => (tops.has(lane) ? tops.get(lane) : list.getBoundingClientRect().top),
      // A focused card scrolled out of the window hands the focus to its
      // lane's list, which keeps the keys going from that card.
      onLeave: (card) => {
        if (card === document.activeElement) {
          parts.current = Number(card.dataset.index) || 0;
          list.focus({ preventScroll: true });
        }
      },
    });
    list.addEventListener("keydown", (e) => {
      if (e.target !== list) return;
      const at = parts.current;
      const keys = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: size(lane) - 1 };
      if (e.key === "Enter") {
        const row = rowAt(lane, at);
        if (!row) return;
        e.preventDefault();
        navigate(routes.doc(app, row.uuid));
      } else if (e.key in keys) {
        e.preventDefault();
        const to = keys[e.key];
        if (to >= 0 && to < size(lane)) focusAt(lane, to);
      }
    });
    laneEls.set(lane, parts);
    return el;
  }

  function drawLane(lane) {
    const parts = laneEls.get(lane);
    if (!parts) return;
    const { list, foot } = parts;
    parts.win.refresh();
    parts.empty?.remove();
    parts.empty = null;
    if (!size(lane) && lane.pager.ended) {
      parts.empty = h("div", { class: "vb-empty" }, `Drop ${pluralize(typeLabel).toLowerCase()} here`);
      list.appendChild(parts.empty);
    }
    refigure(lane);
    if (!foot.childNodes.length && movable) foot.appendChild(addControl(lane));
  }

  // Cards of the lane arrived, or its fetch failed (then it offers to try
  // again). The lane is drawn in the board's next frame; the keys waiting
  // on the lane's list for a card not fetched yet go to it once it is drawn.
  function arrived(lane, err) {
    const parts = laneEls.get(lane);
    if (!parts) return;
    if (err) {
      parts.foot.querySelector(".vb-retry")?.remove();
      const retry = h("p", { class: "vt-note vb-retry", role: "status" }, `Couldn’t load more cards: ${err.message} `,
        h("button", { class: "link-btn", type: "button", onclick: () => {
          retry.remove();
          lane.pager.retry();
        } }, "Try again"));
      parts.foot.prepend(retry);
      return;
    }
    // The count and sum are written in that frame too, after the lanes'
    // places are read: written now, they would make the read lay the page
    // out once more.
    waiting.add(lane);
    schedule();
  }
  const waiting = new Set();

  // The lane's count and the sum of the cards it has fetched.
  function refigure(lane) {
    const { head } = laneEls.get(lane);
    head.querySelector(".vb-lane-count").textContent = String(lane.count);
    const sum = laneSums ? Math.round(lane.sum * 1e6) / 1e6 : null;
    head.querySelector(".vb-lane-total").textContent = sum === null || sum === 0 ? ""
      : highlight.type === "currency" ? fmtCurrency(sum, highlight.currency) : slotText({ fields: { [highlight.name]: sum } }, highlight);
  }

  // One frame for every lane: the lanes' places on the screen are read
  // first, all of them, then each lane draws its window. Read and drawn one
  // lane after another, each read would lay the page out again.
  const tops = new Map();
  let frame = 0;
  let shown = false;
  function schedule() {
    if (!frame) frame = requestAnimationFrame(paint);
  }
  function paint() {
    frame = 0;
    if (!board.isConnected) {
      if (shown) {
        window.removeEventListener("scroll", scrolled, true);
        rest.release();
        window.removeEventListener("resize", schedule);
        for (const l of lanes) l.pager.close();
      } else schedule();
      return;
    }
    shown = true;
    for (const l of lanes) tops.set(l, laneEls.get(l).list.getBoundingClientRect().top);
    for (const l of lanes) laneEls.get(l).win.update();
    tops.clear();
    for (const l of waiting) {
      const parts = laneEls.get(l);
      refigure(l);
      // A page fetched again may hold other cards than it did (the lane
      // changed on the server): the cards drawn from it are made again.
      const [a, b] = parts.win.range();
      for (let i = a; i < b; i++) {
        const el = parts.win.drawn(i);
        if (el && el.dataset.uuid && rowAt(l, i)?.uuid !== el.dataset.uuid) {
          parts.win.refresh();
          break;
        }
      }
      if (document.activeElement === parts.list) {
        const el = parts.win.drawn(parts.current);
        if (el && el.matches(".vb-card[data-uuid]")) el.focus({ preventScroll: true });
      }
    }
    waiting.clear();
  }
  // While the page scrolls, the cards take no pointer (pointerRest: an
  // empty element lies over the board); a drag keeps it throughout (the
  // page scrolls under it near its edges).
  // The lanes ask for a jump's cards in the animation frame (paint()), not
  // here: Chromium fires the scroll event in the frame's rendering steps,
  // just before the animation frame callbacks, so asking here starts no
  // request sooner.
  function scrolled() {
    schedule();
    rest.scrolled();
  }
  window.addEventListener("scroll", scrolled, { capture: true, passive: true });
  window.addEventListener("resize", schedule, { passive: true });

  // Other required fields than the title and the group field need the full
  // form; otherwise a title is enough.
  const required = fields.filter((f) => f.required && f.name !== titleField && f.name !== "title" && f.name !== groupName);

  function addControl(lane) {
    const btn = h("button", { class: "btn btn-sm btn-ghost vb-add", type: "button" }, "+ Add card");
    if (required.length) {
      const names = required.map((f) => f.label || f.name);
      btn.title = `${names.join(", ")} ${names.length > 1 ? "are" : "is"} required, so this opens the full form`;
      btn.addEventListener("click", () => navigate(routes.newDoc(app, ctx.type)));
      return btn;
    }
    btn.addEventListener("click", () => {
      const input = h("input", { class: "input vb-add-input", type: "text", placeholder: "Title, then Enter…", "aria-label": `New card in ${lane.heading}` });
      let busy = false;
      let closed = false;
      // Taking the input out blurs it, which asks to close again.
      const close = () => {
        if (closed || !input.isConnected) return;
        closed = true;
        input.replaceWith(btn);
      };
      input.addEventListener("keydown", async (e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          close();
          btn.focus();
          return;
        }
        if (e.key !== "Enter" || busy) return;
        e.preventDefault();
        const text = input.value.trim();
        if (!text) {
          close();
          return;
        }
        busy = true;
        try {
          const payload = withLaneValue({ [titleField || "title"]: text }, groupField, groupName, lane.key);
          const made = await api.createDoc(app, { type: ctx.type, title: text, payload });
          const doc = (made && made.doc) || made;
          const row = { uuid: doc.uuid, title: doc.title || text, fields: doc.payload || payload, updatedAt: doc.updatedAt };
          // At the lane's end, by the add control.
          const at = size(lane);
          moved.set(doc.uuid, { lane, row });
          refilter();
          put(lane, doc.uuid, at);
          lane.pager.changed();
          lane.count += 1;
          lane.sum += figure(row);
          input.value = "";
          drawLane(lane);
        } catch (err) {
          toast(`Couldn’t add the card: ${err.message}`, "error");
        } finally {
          busy = false;
          input.focus();
        }
      });
      input.addEventListener("blur", () => {
        if (!busy && !input.value.trim()) close();
      });
      btn.replaceWith(input);
      input.focus();
    });
    return btn;
  }

  for (const lane of lanes) {
    board.appendChild(laneEl(lane));
    drawLane(lane);
    if (lanes.length > 1) {
      tabs.appendChild(h("button", {
        class: "vt-chip vb-tab", type: "button", role: "tab", "aria-selected": "false",
        onclick: () => laneEls.get(lane).el.scrollIntoView({ inline: "start", block: "nearest" }),
      }, lane.heading));
    }
  }
  // The lane tabs follow the board's sideways scroll.
  const syncTabs = () => {
    const left = board.getBoundingClientRect().left;
    let best = 0;
    lanes.forEach((l, i) => {
      if (laneEls.get(l).el.getBoundingClientRect().left - left < 40) best = i;
    });
    [...tabs.children].forEach((t, i) => t.setAttribute("aria-selected", String(i === best)));
  };
  board.addEventListener("scroll", () => requestAnimationFrame(syncTabs), { passive: true });
  requestAnimationFrame(syncTabs);
  schedule();
  return holder;
}
