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
import { windowed } from "./tablewindow.js";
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

  const lanes = (ctx.groups || [{ key: null, label: typeLabel, docs: ctx.data.rows || [], cursor: ctx.data.paged ? ctx.data.cursor : "" }])
    .map((g, gi) => ({
      key: g.key === null ? null : String(g.key ?? ""),
      heading: g.key === null ? typeLabel : ctx.groupHeading(g),
      hue: groupHue(g.key, gi, g.color),
      rows: (g.docs || []).slice(),
      count: Number.isFinite(g.count) ? g.count : (g.docs || []).length,
      cursor: g.cursor || "",
      lazy: Boolean(g.lazy),
      // Cards moved or added into the lane here, which its later pages may
      // hold too.
      came: new Set(),
    }));

  const board = h("div", { class: "vb-board", role: "list", "aria-label": `${typeLabel} board` });
  const tabs = h("div", { class: "vb-tabs", role: "tablist", "aria-label": "Lanes" });
  const holder = h("div", { class: "vb-holder" }, lanes.length > 1 ? tabs : null, board);
  const saving = new Map(); // card uuid -> the promise of its last move

  const winLane = (lane) => /\bwon\b/i.test(`${lane.key || ""} ${lane.heading}`);

  function cardEl(row, lane, index) {
    const title = row.title || "Untitled";
    const sub = slot("subtitle");
    const subText = slotText(row, sub);
    const hiText = slotText(row, highlight);
    const av = slot("avatar");
    const date = slotText(row, slot("date"));
    let who = null;
    if (av) {
      const v = (row.fields || {})[av.name];
      if (av.type === "people" && Array.isArray(v) && v.length) {
        const names = v.map((x) => personName(x));
        who = h("span", { class: "avatar-stack", title: names.join(", ") }, names.slice(0, 4).map((n) => avatar(n, 20)));
      } else {
        const name = slotText(row, av);
        if (name) who = h("span", { class: "vb-who" }, avatar(name, 20), h("span", null, name));
      }
    }
    const card = h("div", {
      class: "vb-card", role: "listitem", tabindex: "0", draggable: movable ? "true" : null,
      dataset: { uuid: row.uuid, index: String(index) }, "aria-label": title,
      // Its place among all the lane's cards, drawn or not.
      "aria-posinset": String(index + 1), "aria-setsize": String(Math.max(lane.count, lane.rows.length)),
    },
    h("div", { class: "vb-card-head" },
      h("span", { class: "vb-title" }, title),
      movable ? h("button", {
        class: "vb-menu-btn", type: "button", "aria-label": `Move ${title} to…`, "aria-haspopup": "menu",
        onclick: (e) => {
          e.stopPropagation();
          openMoveMenu(e.currentTarget, row);
        },
      }, icon("dots", 15)) : null),
    subText ? h("span", { class: "vb-sub" }, sub && sub.type === "reference" ? icon("link", 12) : null, subText) : null,
    hiText ? h("span", { class: `vb-hi${winLane(lane) ? " won" : ""}` }, hiText) : null,
    who || date ? h("div", { class: "vb-foot" }, who, date ? h("span", { class: "vb-date" }, date) : null) : null);
    card.addEventListener("click", () => navigate(routes.doc(app, row.uuid)));
    card.addEventListener("keydown", (e) => {
      if (e.target !== card) return;
      if (e.key === "Enter") {
        e.preventDefault();
        navigate(routes.doc(app, row.uuid));
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp" || e.key === "Home" || e.key === "End") {
        e.preventDefault();
        const at = Number(card.dataset.index);
        const to = e.key === "ArrowDown" ? at + 1 : e.key === "ArrowUp" ? at - 1 : e.key === "Home" ? 0 : lane.rows.length - 1;
        if (to >= 0 && to < lane.rows.length) focusAt(lane, to);
      } else if (movable && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        const from = laneOf(row.uuid);
        const to = lanes[lanes.indexOf(from) + (e.key === "ArrowLeft" ? -1 : 1)];
        if (to) move(row.uuid, to, null, true);
      }
    });
    if (movable) {
      card.addEventListener("dragstart", (e) => {
        e.dataTransfer.setData("text/plain", row.uuid);
        e.dataTransfer.effectAllowed = "move";
        card.classList.add("dragging");
        board.dataset.dragging = row.uuid;
      });
      card.addEventListener("dragend", () => {
        card.classList.remove("dragging");
        delete board.dataset.dragging;
        marker.remove();
      });
    }
    return card;
  }

  const laneOf = (uuid) => lanes.find((l) => l.rows.some((r) => r.uuid === uuid));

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

  // The card moves at once; the save follows, one after another per card,
  // and a failure puts the card back where it was.
  function move(uuid, to, before, refocus) {
    const from = laneOf(uuid);
    if (!from || from === to) return;
    const at = from.rows.findIndex((r) => r.uuid === uuid);
    const [row] = from.rows.splice(at, 1);
    const beforeIndex = before ? to.rows.findIndex((r) => r.uuid === before) : -1;
    to.rows.splice(beforeIndex < 0 ? to.rows.length : beforeIndex, 0, row);
    to.came.add(uuid);
    from.count -= 1;
    to.count += 1;
    drawLane(from);
    drawLane(to);
    if (refocus) focusCard(uuid);
    const prev = saving.get(uuid) || Promise.resolve();
    const job = prev.then(async () => {
      try {
        const got = await api.getDoc(app, uuid);
        const doc = got.doc;
        await api.updateDoc(app, uuid, { payload: withLaneValue(doc.payload, groupField, groupName, to.key), baseRevision: doc.revisionId });
        toast(`Moved to “${to.heading}”`);
      } catch (err) {
        const i = to.rows.findIndex((r) => r.uuid === uuid);
        if (i >= 0) to.rows.splice(i, 1);
        from.rows.splice(Math.min(at, from.rows.length), 0, row);
        to.count -= 1;
        from.count += 1;
        drawLane(from);
        drawLane(to);
        toast((err && err.message) || "Could not move card", "error");
      }
    });
    saving.set(uuid, job);
  }

  function focusCard(uuid) {
    const lane = laneOf(uuid);
    if (lane) focusAt(lane, lane.rows.findIndex((r) => r.uuid === uuid));
  }

  // Brings card i of the lane onto the screen and gives it the focus; where
  // it is not drawn yet, the lane's list keeps the keys until it is.
  function focusAt(lane, i) {
    const parts = laneEls.get(lane);
    parts.current = i;
    const el = parts.win.reveal(i);
    if (el && el.matches(".vb-card")) el.focus({ preventScroll: true });
    else parts.list.focus({ preventScroll: true });
  }

  const marker = h("div", { class: "vb-marker", "aria-hidden": "true" });
  const laneEls = new Map();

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
        const cards = [...list.querySelectorAll(".vb-card:not(.dragging):not(.vb-pending)")];
        const next = cards.find((c) => e.clientY < c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2);
        if (next) list.insertBefore(marker, next);
        else list.appendChild(marker);
      });
      el.addEventListener("drop", (e) => {
        e.preventDefault();
        const uuid = e.dataTransfer.getData("text/plain") || board.dataset.dragging;
        const next = marker.nextElementSibling;
        marker.remove();
        if (uuid) move(uuid, lane, next && next.dataset.uuid ? next.dataset.uuid : null, false);
      });
    }
    const parts = { el, list, head, foot, current: 0, empty: null };
    parts.win = windowed({
      body: list,
      spacer: () => h("div", { class: "vt-pad", "aria-hidden": "true" }),
      // The lane's count, though it has fetched only some: the scroll bar
      // is true to the lane, and cards not fetched yet stand as blanks.
      count: () => (lane.cursor || lane.lazy ? Math.max(lane.count, lane.rows.length) : lane.rows.length),
      pending: (i) => i >= lane.rows.length,
      draw: (i) => (i < lane.rows.length ? cardEl(lane.rows[i], lane, i) : h("div", { class: "vb-card vb-pending", "aria-hidden": "true" })),
      need: (a, b) => {
        if (b > lane.rows.length - LANE_STEP / 4 && (lane.cursor || lane.lazy)) fetchMore(lane, b);
      },
      fallbackHeight: 80,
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
      const keys = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: lane.rows.length - 1 };
      if (e.key === "Enter") {
        const row = lane.rows[at];
        if (!row) return;
        e.preventDefault();
        navigate(routes.doc(app, row.uuid));
      } else if (e.key in keys) {
        e.preventDefault();
        const to = keys[e.key];
        if (to >= 0 && to < lane.rows.length) focusAt(lane, to);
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
    if (!lane.rows.length && !lane.cursor && !lane.lazy) {
      parts.empty = h("div", { class: "vb-empty" }, `Drop ${pluralize(typeLabel).toLowerCase()} here`);
      list.appendChild(parts.empty);
    }
    refigure(lane);
    if (!foot.childNodes.length && movable) foot.appendChild(addControl(lane));
  }

  // Fetches the lane's next cards, one request at a time, until it has the
  // card before `upto` or the lane ends; a failure offers to try again.
  async function fetchMore(lane, upto) {
    lane.upto = Math.max(lane.upto || 0, upto);
    if (lane.busy || lane.failed) return;
    lane.busy = true;
    const parts = laneEls.get(lane);
    try {
      while ((lane.cursor || lane.lazy) && lane.rows.length < lane.upto + LANE_STEP / 4 && parts.el.isConnected) {
        const limit = Math.min(LANE_MOST, Math.max(LANE_STEP, lane.upto - lane.rows.length + LANE_STEP));
        const next = await api.getView(app, ctx.viewName, {
          ...ctx.lensQuery(), limit, cursor: lane.cursor || undefined, group: lane.key === null ? undefined : lane.key,
        });
        const page = lane.key === null ? { docs: next.rows || [], cursor: next.paged ? next.cursor : "" }
          : (next.groups || []).find((x) => String(x.key ?? "") === lane.key) || { docs: [] };
        // Cards moved or added here meanwhile are in the lane already.
        const docs = (page.docs || []).filter((r) => !lane.came.has(r.uuid));
        lane.rows.push(...docs);
        lane.cursor = page.cursor || "";
        lane.lazy = false;
        refigure(lane, docs);
        parts.win.update();
      }
    } catch (err) {
      lane.failed = err;
      parts.foot.querySelector(".vb-retry")?.remove();
      const retry = h("p", { class: "vt-note vb-retry", role: "status" }, `Couldn’t load more cards: ${err.message} `,
        h("button", { class: "link-btn", type: "button", onclick: () => {
          retry.remove();
          lane.failed = null;
          fetchMore(lane, lane.upto);
        } }, "Try again"));
      parts.foot.prepend(retry);
    } finally {
      lane.busy = false;
    }
  }

  // The lane's count and the sum of the cards it has: added up anew, or
  // with the cards just fetched added to it.
  function refigure(lane, fetched) {
    const { head } = laneEls.get(lane);
    head.querySelector(".vb-lane-count").textContent = String(lane.count);
    const sumOf = (rows) => totalOf(rows.map((r) => (r.fields || {})[highlight.name]), "sum");
    if (laneSums) {
      const more = fetched ? sumOf(fetched) : null;
      lane.sum = !fetched ? sumOf(lane.rows) : more === null ? lane.sum : (lane.sum || 0) + more;
    }
    const sum = laneSums ? lane.sum : null;
    head.querySelector(".vb-lane-total").textContent = sum === null || sum === 0 ? ""
      : highlight.type === "currency" ? fmtCurrency(sum, highlight.currency) : slotText({ fields: { [highlight.name]: sum } }, highlight);
  }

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
          lane.rows.push({ uuid: doc.uuid, title: doc.title || text, fields: doc.payload || payload, updatedAt: doc.updatedAt });
          lane.came.add(doc.uuid);
          lane.count += 1;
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
  return holder;
}
