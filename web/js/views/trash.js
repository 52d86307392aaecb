// The trash: deleted records, most recent first, each with a preview of its
// values and a way back; a filter for long lists and a restore of many at
// once, a few at a time.
import * as api from "../api.js";
import { docTypeLabel, fieldLabel, isEmptyValue, valueText } from "../fields.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { clear, deferSkeleton, errorState, fmtNumber, fmtRel, h, icon, isTransient, labelize, plainText, toast, uniqueId } from "../ui.js";
import { canCreateRecords, shellOrError, topbarMain } from "./shell.js";

const PAGE = 25;
const BATCH = 8;

export function matchesTrashFilter(item, needle, typeName) {
  const q = String(needle ?? "").trim().toLowerCase();
  if (!q) return true;
  return String(item.title || "").toLowerCase().includes(q) || String(item.type || "").toLowerCase().includes(q)
    || String(typeName || "").toLowerCase().includes(q);
}

// Runs fn over items `size` at a time; gives the number that failed.
export async function inBatches(items, size, fn, onProgress = () => {}) {
  let failed = 0;
  let done = 0;
  for (let i = 0; i < items.length; i += size) {
    const part = items.slice(i, i + size);
    const results = await Promise.allSettled(part.map(fn));
    failed += results.filter((r) => r.status === "rejected").length;
    done += part.length;
    onProgress(done, items.length);
  }
  return failed;
}

export async function renderTrash(root, app) {
  const frame = await shellOrError(root, app, "trash");
  if (!frame) return;
  const gen = root._renderGen;
  const detail = frame.detail || {};
  const bar = topbarMain(frame, app, { title: "Trash" });
  const canRestore = canCreateRecords(detail);
  const typeName = (t) => docTypeLabel(detail.application, t);
  const cancel = deferSkeleton(frame.content);
  let items;
  try {
    const r = await api.trash(app);
    items = (r && r.docs) || [];
  } catch (err) {
    cancel();
    if (root._renderGen !== gen) return;
    clear(frame.content).appendChild(errorState("Couldn’t load the trash", err.message,
      isTransient(err) ? h("button", { class: "btn", type: "button", onclick: () => root._rerender && root._rerender() }, "Try again") : null));
    return;
  }
  cancel();
  if (root._renderGen !== gen) return;

  const column = h("div", { class: "trash-column" });
  clear(frame.content).appendChild(column);
  let limit = PAGE;
  let needle = "";
  const open = new Set();
  const filterId = uniqueId("tf");
  const filterBox = h("input", { class: "input", id: filterId, type: "search", placeholder: "Filter by name or type…", "aria-label": "Filter by name or type" });
  filterBox.addEventListener("input", () => {
    needle = filterBox.value;
    limit = PAGE;
    draw();
  });
  const listEl = h("ul", { class: "trash-list" });
  const foot = h("div", { class: "trash-foot" });
  const filterWrap = h("div", { class: "trash-filter", hidden: true }, icon("search", 16), filterBox);
  const bulk = h("div", { class: "trash-bulk" });
  const head = h("div", { class: "trash-head" }, filterWrap, bulk);
  column.append(head, listEl, foot);

  const restoreOne = async (item) => {
    await livesync.localWrite(api.restoreDoc(app, item.uuid));
    items = items.filter((x) => x !== item);
  };

  const preview = async (item, box) => {
    box.replaceChildren(h("p", { class: "muted" }, "Loading…"));
    try {
      const r = await api.getDoc(app, item.uuid);
      const payload = (r.doc && r.doc.payload) || {};
      const fields = (r.form && r.form.fields) || [];
      const lines = [];
      const seen = new Set();
      for (const f of fields) {
        seen.add(f.name);
        const v = payload[f.name];
        if (isEmptyValue(v) || (r.doc && v === r.doc.title)) continue;
        const text = valueText(f, v, {});
        if (text) lines.push([fieldLabel(f), text]);
      }
      for (const [k, v] of Object.entries(payload)) {
        if (seen.has(k) || isEmptyValue(v)) continue;
        const text = typeof v === "string" ? (/<[a-z][\s\S]*>/i.test(v) ? plainText(v) : v) : typeof v === "object" ? "" : String(v);
        if (text) lines.push([labelize(k), text]);
      }
      box.replaceChildren(lines.length
        ? h("dl", { class: "trash-preview" }, lines.map(([k, v]) => h("div", null, h("dt", null, k), h("dd", null, v))))
        : h("p", { class: "muted" }, "No other values."));
    } catch (err) {
      box.replaceChildren(h("p", { class: "field-error" }, err.message));
    }
  };

  function row(item) {
    const boxId = uniqueId("tp");
    const box = h("div", { class: "trash-more", id: boxId, hidden: !open.has(item.uuid) });
    const expand = h("button", {
      class: "trash-main", type: "button", "aria-expanded": open.has(item.uuid) ? "true" : "false", "aria-controls": boxId,
      onclick: () => {
        const on = !open.has(item.uuid);
        if (on) open.add(item.uuid);
        else open.delete(item.uuid);
        expand.setAttribute("aria-expanded", on ? "true" : "false");
        box.hidden = !on;
        if (on) preview(item, box);
      },
    },
    h("span", { class: "trash-title" }, item.title || "Untitled"),
    h("span", { class: "trash-meta" }, h("span", { class: "badge" }, typeName(item.type)), h("span", { class: "muted" }, `deleted ${fmtRel(item.deletedAt)}`)),
    icon("chevD", 14));
    const restore = canRestore ? h("button", {
      class: "btn btn-sm", type: "button", "aria-label": `Restore ${item.title || "Untitled"}`,
      onclick: async () => {
        restore.disabled = true;
        try {
          await restoreOne(item);
          toast(`Restored “${item.title || "Untitled"}”`, "", { action: { label: "Open", run: () => navigate(routes.doc(app, item.uuid)) } });
          state.drainNotifications(app);
          draw();
        } catch (err) {
          restore.disabled = false;
          toast(err.message, "error");
        }
      },
    }, icon("restore", 14), "Restore") : null;
    if (open.has(item.uuid)) preview(item, box);
    return h("li", { class: "trash-row" }, h("div", { class: "trash-line" }, expand, restore), box);
  }

  function draw() {
    bar.setCount(items.length ? `${fmtNumber(items.length)} deleted ${items.length === 1 ? "record" : "records"}` : "");
    clear(bulk);
    clear(listEl);
    clear(foot);
    if (!items.length) {
      column.replaceChildren(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("trash", 26)),
        h("h2", null, "Trash is empty"),
        h("p", null, "Deleted records can be restored from here.")));
      return;
    }
    const matching = items.filter((x) => matchesTrashFilter(x, needle, typeName(x.type)));
    const filtered = needle.trim() !== "";
    // Shown above a page of records, and while it still filters.
    filterWrap.hidden = items.length <= PAGE && !filtered;
    if (canRestore && matching.length) {
      const all = h("button", { class: "btn", type: "button" }, icon("restore", 16),
        filtered ? `Restore these ${fmtNumber(matching.length)}` : `Restore all ${fmtNumber(matching.length)}`);
      const progress = h("span", { class: "muted trash-progress", role: "status" });
      all.addEventListener("click", async () => {
        all.disabled = true;
        const list = matching.slice();
        const failed = await inBatches(list, BATCH, restoreOne, (done, total) => {
          progress.textContent = `Restoring ${done} of ${total}…`;
        });
        state.drainNotifications(app);
        toast(failed ? `Restored ${list.length - failed} of ${list.length}; ${failed} couldn’t be restored` : `Restored ${list.length} ${list.length === 1 ? "record" : "records"}`, failed ? "error" : "");
        draw();
      });
      bulk.append(all, progress);
    }
    if (!matching.length) listEl.appendChild(h("li", { class: "muted trash-none" }, "No deleted record matches that."));
    for (const item of matching.slice(0, limit)) listEl.appendChild(row(item));
    const hidden = matching.length - Math.min(limit, matching.length);
    if (hidden > 0) {
      const n = Math.min(PAGE, hidden);
      const more = h("button", { class: "btn btn-sm trash-more-btn", type: "button", onclick: () => { limit += PAGE; draw(); } },
        `Show ${n} more`, h("span", { class: "muted" }, ` · ${fmtNumber(hidden)} hidden`));
      foot.appendChild(more);
      if (typeof IntersectionObserver !== "undefined") {
        const io = new IntersectionObserver((entries) => {
          if (!more.isConnected) return io.disconnect();
          if (entries.some((e) => e.isIntersecting)) {
            io.disconnect();
            requestAnimationFrame(() => more.isConnected && more.click());
          }
        }, { rootMargin: `0px 0px ${2 * window.innerHeight}px 0px` });
        io.observe(more);
      }
    }
  }
  draw();
}
