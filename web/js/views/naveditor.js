// The navigation editor: the order of the app's views in the sidebar and the
// labels they show there. Saved as one change of the application item that
// claims the revision it was loaded at; dashboard entries keep their places.
import { claimOf, changedNotice, commitDesignChange, loadDesignFor } from "../designsave.js";
import { navigate, routes } from "../router.js";
import { clear, confirmModal, h, humanizeName, readableDesignError, toast } from "../ui.js";
import { armLeaveGuard, buildShell, topbarMain } from "./shell.js";

// The editor's rows and the entries without a view, from a loaded design:
// stored entries first (each view once, missing views dropped), then every
// other view in the design's order.
export function navRows(design) {
  const app = (design && design.application && design.application.payload) || {};
  const nav = Array.isArray(app.navigation) ? app.navigation : [];
  const names = ((design && design.views) || []).map((v) => v && v.payload && v.payload.name).filter(Boolean);
  const known = new Set(names);
  const taken = new Set();
  const rows = [];
  const kept = [];
  nav.forEach((e, index) => {
    if (!e) return;
    if (!e.view) {
      kept.push({ index, entry: e });
      return;
    }
    if (!known.has(e.view) || taken.has(e.view)) return;
    taken.add(e.view);
    rows.push({ view: e.view, label: e.label || "" });
  });
  for (const n of names) {
    if (taken.has(n)) continue;
    taken.add(n);
    rows.push({ view: n, label: "" });
  }
  return { rows, kept };
}

// The navigation a save sends: the rows in order, blank labels left out, and
// the entries without a view back at their places.
export function navFromRows(rows, kept) {
  const out = rows.map((r) => {
    const label = String(r.label ?? "").trim();
    return label ? { view: r.view, label } : { view: r.view };
  });
  for (const { index, entry } of [...kept].sort((a, b) => a.index - b.index)) {
    if (index >= out.length) out.push(entry);
    else out.splice(index, 0, entry);
  }
  return out;
}

export async function renderNavEditor(root, app) {
  // A screen the person has already left draws nothing, not even its top bar.
  const gen = root._renderGen;
  const frame = await buildShell(app, "design");
  if (!frame || gen !== root._renderGen) return;
  topbarMain(frame, app, { title: "Navigation" }).setCount("Sidebar order & labels");
  const d = await loadDesignFor(root, frame, app);
  if (!d) return;
  const appDoc = d.application;
  if (!appDoc || !appDoc.payload) {
    clear(frame.content).appendChild(h("section", { class: "empty-state" },
      h("h2", null, "No application design"),
      h("a", { class: "btn", href: routes.design(app) }, "Back to Design")));
    return;
  }
  const claim = claimOf(appDoc);
  const { rows, kept } = navRows(d);
  let dirty = false;
  armLeaveGuard(() => dirty, () => confirmModal("Discard navigation changes?",
    "You reordered or renamed views but haven’t saved. Leave without saving?", { danger: true, confirmLabel: "Discard" }));

  const list = h("ol", { class: "ne-rows" });
  const nameOf = (r) => String(r.label ?? "").trim() || humanizeName(r.view);
  const move = (i, by, which) => {
    const j = i + by;
    [rows[i], rows[j]] = [rows[j], rows[i]];
    dirty = true;
    draw();
    const target = list.children[j] && list.children[j].querySelector(`.ne-${which}`);
    const other = list.children[j] && list.children[j].querySelector(`.ne-${which === "up" ? "down" : "up"}`);
    (target && !target.disabled ? target : other).focus();
  };
  function draw() {
    clear(list);
    rows.forEach((r, i) => {
      const readable = humanizeName(r.view);
      const under = h("div", { class: "ne-name" }, readable);
      const up = h("button", { class: "icon-btn ne-up", type: "button", title: "Move up", disabled: i === 0, onclick: () => move(i, -1, "up") }, "↑");
      const down = h("button", { class: "icon-btn ne-down", type: "button", title: "Move down", disabled: i === rows.length - 1, onclick: () => move(i, 1, "down") }, "↓");
      const name = () => {
        const n = nameOf(r);
        up.setAttribute("aria-label", `Move ${n} up`);
        down.setAttribute("aria-label", `Move ${n} down`);
        const t = String(r.label ?? "").trim();
        under.hidden = !t || t === readable;
      };
      const input = h("input", {
        class: "input", type: "text", value: r.label, placeholder: readable, "aria-label": `Label for ${readable}`,
        oninput: () => {
          r.label = input.value;
          dirty = true;
          name();
        },
      });
      name();
      list.appendChild(h("li", { class: "ne-row" },
        h("span", { class: "ne-pos", "aria-hidden": "true" }, String(i + 1)),
        h("div", { class: "ne-text" }, input, under),
        h("div", { class: "ne-moves" }, up, down)));
    });
  }
  draw();

  const save = h("button", { class: "btn btn-primary", type: "button" }, "Save navigation");
  save.addEventListener("click", async () => {
    const application = { ...appDoc.payload, navigation: navFromRows(rows, kept) };
    save.disabled = true;
    try {
      const answer = await commitDesignChange(app, "update navigation", [{ op: "update_application", params: { application } }],
        { baseRevisions: claim, subject: "this app’s navigation" });
      save.disabled = false;
      if (!answer) return;
      dirty = false;
      changedNotice(app, answer, "Navigation updated");
      navigate(routes.design(app));
    } catch (err) {
      save.disabled = false;
      toast(readableDesignError(err.detail || err.message), "error");
    }
  });
  const cancelBtn = h("button", { class: "btn", type: "button", onclick: () => navigate(routes.design(app)) }, "Cancel");
  clear(frame.content).appendChild(h("div", { class: "ed" },
    h("section", { class: "dp-card", "aria-labelledby": "ne-title" },
      h("h2", { class: "dp-title", id: "ne-title" }, "Sidebar navigation"),
      h("p", { class: "dp-help" }, "Order the views as they appear in the sidebar; type a label to rename one (blank uses the view name)."),
      rows.length ? list : h("p", { class: "dp-empty" }, "No views yet.")),
    h("div", { class: "ed-actions" }, cancelBtn, save)));
}
