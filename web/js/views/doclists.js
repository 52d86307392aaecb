// The related lists of a record page: a checklist for to-dos, a thread for
// messages and comments, a table for line items, cards for anything else.
// Rows show 20 at a time; more are fetched from the program as the person
// scrolls, and a quick-add box at the end adds a child in place.
import * as api from "../api.js";
import { compactValue, isEmptyValue, optionsOf, resolveDefault } from "../fields.js";
import * as livesync from "../livesync.js";
import { routes } from "../router.js";
import * as state from "../state.js";
import {
  fmtCurrency, fmtDate, fmtNumber, fmtRel, h, icon, isNumberValue, labelize, plainText, toast, uniqueId,
} from "../ui.js";

const STEP = 20;
const AUTO_MARGIN_PX = 600;

function keyOf(g) {
  return `child:${g.documentType}:${g.via || ""}`;
}

function kindOf(g) {
  return (g.presentation && g.presentation.kind) || "";
}

function fieldOf(g, name) {
  return ((g.form && g.form.fields) || []).find((f) => f.name === name) || null;
}

function isDone(g, row) {
  const p = g.presentation || {};
  const v = (row.fields || {})[p.doneField];
  return p.doneValue ? v === p.doneValue : v === true;
}

// The done field's next value: done when it was not, else back to the first
// other option, or empty; a yes-or-no field is negated.
export function flipDone(field, doneValue, current) {
  if (!doneValue || (field && field.type === "checkbox")) return !(current === true);
  if (current === doneValue) {
    const other = optionsOf(field).find((o) => o.value !== doneValue);
    return other ? other.value : null;
  }
  return doneValue;
}

// The "Show more" step: how many it adds and how many are left after it.
export function pagingStep(shown, total, step = STEP) {
  const remaining = Math.max(0, total - shown);
  const n = Math.min(step, remaining);
  return { n, left: remaining - n };
}

export function relatedPanel(page, g) {
  const key = keyOf(g);
  let st = page.groupState.get(key);
  if (!st) {
    st = { shown: STEP, focusQuick: false };
    page.groupState.set(key, st);
  }
  const kind = kindOf(g);
  const label = g.label || labelize(g.documentType);
  const typeLabel = page.typeLabel(g.documentType);
  const rows = () => g.docs || (g.docs = []);
  const headCount = h("span", { class: "rel-count" });
  const paintHead = () => {
    if (kind === "task") headCount.textContent = `${rows().filter((r) => isDone(g, r)).length} / ${rows().length}`;
    else headCount.textContent = `${fmtNumber(g.count ?? rows().length)} ${g.count === 1 ? typeLabel.toLowerCase() : page.typePlural(g.documentType)}`;
  };
  paintHead();
  const canAdd = page.canEdit && !page.doc.deletedAt;
  const head = h("div", { class: "rel-head" },
    h("h2", { class: "rel-title" }, label), headCount,
    canAdd ? h("a", { class: "btn btn-sm", href: routes.newDoc(page.app, g.documentType, page.doc.uuid, g.via) }, icon("plus", 14), "New") : null);
  const body = h("div", { class: "rel-body" });
  const wrap = h("section", { class: `rel-list rel-kind-${kind || "plain"}`, "aria-label": label }, head, body);

  const fetchMore = async (need) => {
    while (rows().length < need && rows().length < (g.count || 0)) {
      const r = await api.getDocChildren(page.app, page.doc.uuid, { type: g.documentType, via: g.via || undefined, offset: rows().length });
      const got = (r && r.children && r.children[0] && r.children[0].docs) || [];
      if (!got.length) break;
      rows().push(...got);
    }
  };

  const draw = () => {
    body.replaceChildren();
    const list = rows();
    const total = Math.max(g.count || 0, list.length);
    if (!total && kind !== "task" && kind !== "message" && kind !== "comment") {
      body.appendChild(h("p", { class: "rel-empty" }, canAdd
        ? h("a", { href: routes.newDoc(page.app, g.documentType, page.doc.uuid, g.via) }, `Add the first ${typeLabel.toLowerCase()}`)
        : `No ${page.typePlural(g.documentType)} yet`));
    }
    const thread = kind === "message" || kind === "comment";
    const sorted = kind === "task" || thread ? list.slice().sort((a, b) => (a.createdAt || 0) - (b.createdAt || 0)) : list;
    const shown = Math.min(st.shown, total);
    const visible = thread ? sorted.slice(Math.max(0, sorted.length - shown)) : sorted.slice(0, shown);
    const { n, left } = pagingStep(shown, total);
    const more = n > 0 ? h("button", {
      class: "btn btn-sm rel-more", type: "button", dataset: { auto: thread ? "" : "1" },
    }, thread ? `Show ${n} earlier` : `Show ${n} more`, left > 0 ? h("span", { class: "muted" }, ` · ${fmtNumber(left)} left`) : null) : null;
    if (more) {
      more.addEventListener("click", async () => {
        if (more.disabled) return;
        more.disabled = true;
        try {
          await fetchMore(st.shown + STEP);
          st.shown += STEP;
          draw();
        } catch (err) {
          more.disabled = false;
          toast(err.message, "error");
        }
      });
    }
    if (thread && more) body.appendChild(more);
    if (kind === "task") body.appendChild(checklist(page, g, visible, paintHead));
    else if (thread) body.appendChild(threadList(page, g, visible));
    else if (kind === "line_item" && g.lineItems && (g.lineItems.columns || []).length) body.appendChild(lineItems(page, g, visible));
    else if (visible.length) body.appendChild(cards(page, g, visible));
    if (!thread && more) body.appendChild(more);
    if (g.quickAdd && canAdd) body.appendChild(quickAdd(page, g, st, draw, paintHead));
    if (more && !thread) autoPress(more);
  };
  draw();
  return wrap;
}

// Presses a list's "more" button while it is within reach below the visible
// area, so a long scroll fills the list.
function autoPress(btn) {
  if (typeof IntersectionObserver === "undefined") return;
  const io = new IntersectionObserver((entries) => {
    if (!btn.isConnected) {
      io.disconnect();
      return;
    }
    if (entries.some((e) => e.isIntersecting) && !btn.disabled) {
      io.disconnect();
      requestAnimationFrame(() => { if (btn.isConnected && !btn.disabled) btn.click(); });
    }
  }, { rootMargin: `0px 0px ${AUTO_MARGIN_PX}px 0px` });
  io.observe(btn);
}

function checklist(page, g, rows, paintHead) {
  const p = g.presentation || {};
  const doneField = fieldOf(g, p.doneField);
  const dateField = p.dateField ? fieldOf(g, p.dateField) : null;
  const ul = h("ul", { class: "checklist" });
  for (const row of rows) {
    const box = h("input", { type: "checkbox", checked: isDone(g, row), disabled: !page.canEdit || Boolean(page.doc.deletedAt), "aria-label": row.title || "Untitled" });
    const due = p.dateField ? (row.fields || {})[p.dateField] : null;
    const li = h("li", { class: `check-row${box.checked ? " done" : ""}` }, box,
      h("a", { class: "check-title", href: routes.doc(page.app, row.uuid) }, row.title || "Untitled"),
      !isEmptyValue(due) ? h("span", { class: "check-due" }, dateField && dateField.type === "datetime" ? fmtRel(due) : fmtDate(due)) : null);
    box.addEventListener("change", async () => {
      const want = box.checked;
      li.classList.toggle("done", want);
      box.disabled = true;
      try {
        const fresh = await api.getDoc(page.app, row.uuid);
        const payload = JSON.parse(JSON.stringify(fresh.doc.payload || {}));
        const next = flipDone(doneField, p.doneValue, payload[p.doneField]);
        if (next === null) delete payload[p.doneField];
        else payload[p.doneField] = next;
        await livesync.localWrite(api.updateDoc(page.app, row.uuid, { payload, baseRevision: fresh.doc.revisionId }));
        row.fields = { ...(row.fields || {}) };
        if (next === null) delete row.fields[p.doneField];
        else row.fields[p.doneField] = next;
        box.checked = isDone(g, row);
        li.classList.toggle("done", box.checked);
        paintHead();
        state.drainNotifications(page.app);
      } catch (err) {
        box.checked = !want;
        li.classList.toggle("done", !want);
        toast(err.message, "error");
      } finally {
        box.disabled = false;
      }
    });
    ul.appendChild(li);
  }
  return ul;
}

function threadList(page, g, rows) {
  const p = g.presentation || {};
  const ol = h("ol", { class: "thread" });
  for (const row of rows) {
    const raw = p.bodyField ? (row.fields || {})[p.bodyField] : undefined;
    const text = isEmptyValue(raw) ? row.title || "" : g.bodyRich ? plainText(raw) : String(raw);
    const author = row.author || page.shortAuthor(row.updatedBy);
    ol.appendChild(h("li", { class: "msg" },
      h("div", { class: "msg-head" },
        h("span", { class: "msg-author" }, author),
        h("a", { class: "msg-time", href: routes.doc(page.app, row.uuid) }, fmtRel(row.createdAt))),
      h("p", { class: "msg-body" }, text)));
  }
  return ol;
}

function columnText(page, g, col, row) {
  const labels = row.labels || {};
  if (Object.hasOwn(labels, col.name) && labels[col.name] !== null && labels[col.name] !== "") return String(labels[col.name]);
  const v = (row.fields || {})[col.name];
  if (isEmptyValue(v)) return "—";
  const f = fieldOf(g, col.name);
  if (col.type === "currency" && isNumberValue(v)) return fmtCurrency(v, f && f.currency);
  if (col.type === "number" && isNumberValue(v)) return fmtNumber(v);
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

function lineItems(page, g, rows) {
  const shape = g.lineItems;
  const cols = shape.columns || [];
  const numeric = (c) => c.type === "number" || c.type === "currency";
  // Each cell carries its column's name: on a narrow screen a row is drawn
  // as a small card of named values, so no column falls off the edge.
  const head = (c) => c.label || labelize(c.name);
  const table = h("table", { class: "line-items" },
    h("thead", null, h("tr", null,
      h("th", { scope: "col" }, shape.titleLabel || "Item"),
      cols.map((c) => h("th", { scope: "col", class: numeric(c) ? "num" : null }, head(c))))),
    h("tbody", null, rows.map((row) => h("tr", null,
      h("td", { class: "li-title" }, h("a", { href: routes.doc(page.app, row.uuid) }, row.title || "Untitled")),
      cols.map((c) => h("td", { class: numeric(c) ? "num" : null, dataset: { label: head(c) } }, columnText(page, g, c, row)))))));
  if (shape.totalField) {
    const col = cols.find((c) => c.name === shape.totalField);
    if (col) {
      let sum = 0;
      for (const row of g.docs || []) {
        const v = (row.fields || {})[col.name];
        if (isNumberValue(v)) sum += Number(v);
      }
      const f = fieldOf(g, col.name);
      const text = col.type === "currency" ? fmtCurrency(sum, f && f.currency) : fmtNumber(Math.round(sum * 1e6) / 1e6);
      table.appendChild(h("tfoot", null, h("tr", null,
        h("th", { scope: "row" }, "Total"),
        cols.map((c) => h("td", { class: numeric(c) ? "num" : null, dataset: { label: head(c) } }, c === col ? text : "")))));
    }
  }
  return h("div", { class: "table-wrap" }, table);
}

function cards(page, g, rows) {
  const own = new Set([String(page.doc.title || "")]);
  for (const v of Object.values(page.doc.payload || {})) if (typeof v === "string") own.add(v);
  const grid = h("div", { class: "rel-cards" });
  for (const row of rows) {
    const fields = row.fields || {};
    const labels = row.labels || {};
    let amount = null;
    let date = null;
    const chips = [];
    for (const [name, v] of Object.entries(fields)) {
      if (isEmptyValue(v)) continue;
      const f = fieldOf(g, name) || { name, type: "text" };
      if (!amount && (f.type === "currency" || f.type === "number") && isNumberValue(v)) {
        amount = f.type === "currency" ? fmtCurrency(v, f.currency) : fmtNumber(v);
        continue;
      }
      if (!date && (f.type === "date" || f.type === "datetime")) {
        date = fmtDate(v);
        continue;
      }
      const text = Object.hasOwn(labels, name) && labels[name] ? String(labels[name]) : null;
      if (text !== null ? own.has(text) : typeof v === "string" && own.has(v)) continue;
      if (text !== null) chips.push(h("span", { class: "chip" }, text));
      else chips.push(compactValue(f, v, null, { app: page.app, clickable: false, label: text || undefined, ctx: page.fieldsCtx() }));
    }
    const prog = row.progress;
    const complete = prog && prog.total > 0 && prog.done >= prog.total;
    grid.appendChild(h("a", { class: "rel-card", href: routes.doc(page.app, row.uuid) },
      h("div", { class: "rel-card-top" },
        h("span", { class: "rel-card-title" }, row.title || "Untitled"),
        amount ? h("span", { class: "rel-amount" }, amount) : null),
      chips.length ? h("div", { class: "chips" }, chips) : null,
      h("div", { class: "rel-card-foot" },
        h("span", { class: "muted" }, date || fmtRel(row.updatedAt)),
        prog ? h("span", { class: `rel-progress${complete ? " complete" : ""}` }, complete ? icon("check", 12) : null, `${prog.done} / ${prog.total}`) : null)));
  }
  return grid;
}

function targetsOf(f) {
  const r = (f && f.reference) || {};
  return [r.targetType, ...(Array.isArray(r.targetTypes) ? r.targetTypes : [])].filter(Boolean);
}

function quickAdd(page, g, st, draw, paintHead) {
  const qa = g.quickAdd;
  const task = kindOf(g) === "task";
  const multi = Boolean(qa.multiline) && !task;
  const id = uniqueId("qa");
  const box = multi
    ? h("textarea", { class: "input qa-box", id, rows: 1, placeholder: qa.placeholder || "Add…", "aria-label": qa.placeholder || "Add" })
    : h("input", { class: "input qa-box", id, type: "text", placeholder: qa.placeholder || "Add…", "aria-label": qa.placeholder || "Add", autocomplete: "off" });
  if (multi) {
    const grow = () => {
      box.style.height = "auto";
      box.style.height = `${Math.min(box.scrollHeight + 2, 200)}px`;
    };
    box.addEventListener("input", grow);
  }
  let busy = false;
  const submit = async () => {
    const text = box.value.trim();
    if (!text || busy) return;
    busy = true;
    box.disabled = true;
    const payload = {};
    for (const [k, v] of Object.entries(qa.defaults || {})) payload[k] = resolveDefault(v);
    payload[qa.field] = text;
    const childFields = (g.form && g.form.fields) || [];
    const viaField = g.via && childFields.some((f) => f.name === g.via);
    if (viaField) {
      if (isEmptyValue(payload[g.via])) payload[g.via] = page.doc.uuid;
    } else {
      const refs = childFields.filter((f) => f.type === "reference" && targetsOf(f).includes(page.doc.type));
      if (refs.length === 1 && isEmptyValue(payload[refs[0].name])) payload[refs[0].name] = page.doc.uuid;
    }
    const body = { type: g.documentType, title: "", payload };
    if (!viaField) body.parentUuid = page.doc.uuid;
    try {
      const r = await livesync.localWrite(api.createDoc(page.app, body));
      box.value = "";
      state.drainNotifications(page.app);
      if (task) {
        const d = r.doc;
        const fields = {};
        const p = g.presentation || {};
        for (const k of [p.doneField, p.dateField]) if (k && Object.hasOwn(d.payload || {}, k)) fields[k] = d.payload[k];
        (g.docs || (g.docs = [])).push({ uuid: d.uuid, title: d.title, createdAt: d.createdAt, updatedAt: d.updatedAt, updatedBy: d.updatedBy, conflictState: "", fields });
        g.count = (g.count || 0) + 1;
        st.shown = Math.max(st.shown, g.docs.length);
        st.focusQuick = true;
        paintHead();
        draw();
        const tab = document.querySelector(".doc-tab.on .tab-count");
        if (tab) tab.textContent = String(g.count);
      } else {
        st.shown = Number.MAX_SAFE_INTEGER;
        st.focusQuick = true;
        await page.refresh(keyOf(g));
      }
    } catch (err) {
      toast(err.message, "error");
    } finally {
      busy = false;
      box.disabled = false;
      if (box.isConnected) box.focus();
    }
  };
  box.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  });
  const row = h("div", { class: "quick-add" }, box,
    multi ? h("button", { class: "btn btn-sm", type: "button", onclick: submit }, "Post") : null);
  if (st.focusQuick) {
    st.focusQuick = false;
    requestAnimationFrame(() => { if (box.isConnected) box.focus(); });
  }
  return row;
}
