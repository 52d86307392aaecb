// The conflicts of an app: the list of records edited in two places, and one
// conflict side by side, settled by keeping one version or by combining the
// two field by field. Both versions stay in the record's history.
import * as api from "../api.js";
import { displayValue, docTypeLabel, isEmptyValue, loadPeople } from "../fields.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  clear, confirmModal, deferSkeleton, errorState, fmtRel, h, humanizeValue, icon, isTransient, labelize, shortId, toast,
} from "../ui.js";
import { shellOrError, topbarCrumbs, topbarMain } from "./shell.js";

const MEMBERS_WAIT_MS = 2500;
const COMBINABLE = (path) => path === "title" || path === "parentUuid" || path.startsWith("payload.");

export async function renderConflicts(root, app, arg) {
  if (arg) return renderConflictDetail(root, app, arg);
  return renderConflictsPage(root, app);
}

function frameFor(root, app) {
  return shellOrError(root, app, "conflicts");
}

function typeLabel(detail, type) {
  return docTypeLabel(detail && detail.application, type || "record");
}

function retryButton(err, run) {
  return isTransient(err) ? h("button", { class: "btn", type: "button", onclick: run }, "Try again") : null;
}

// ---------------------------------------------------------------- list

export async function renderConflictsPage(root, app) {
  const frame = await frameFor(root, app);
  if (!frame) return;
  const bar = topbarMain(frame, app, { title: "Conflicts", onSynced: () => root._rerender && root._rerender() });
  const column = h("div", { class: "cf-column" });
  clear(frame.content).appendChild(column);
  const load = async () => {
    clear(column).appendChild(h("div", { class: "skeleton", "aria-busy": "true", "aria-label": "Loading" }, h("div", { class: "sk-row" }), h("div", { class: "sk-row" })));
    let list;
    let status;
    try {
      const [r, s] = await Promise.all([api.listConflicts(app), api.syncStatus(app).catch(() => null)]);
      list = (r && r.conflicts) || [];
      status = s;
    } catch (err) {
      clear(column).appendChild(errorState("Couldn’t load conflicts", err.message, retryButton(err, load)));
      return;
    }
    bar.setCount(`${list.length} open ${list.length === 1 ? "conflict" : "conflicts"}`);
    clear(column);
    const refused = (status && status.rejected) || 0;
    if (refused > 0) column.appendChild(refusedNotice(app, refused, load));
    if (!list.length) {
      if (refused > 0) return;
      column.appendChild(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("check", 26)),
        h("h2", null, "Nothing needs your attention"),
        h("p", null, "Conflicts appear here when a record was edited in two places.")));
      return;
    }
    column.appendChild(h("p", { class: "cf-intro" },
      "Each record below was edited in two places before both changes reached the server. ",
      "Open one to pick which version to keep, or combine the changes field by field — nothing is discarded."));
    column.appendChild(h("ul", { class: "cf-list" }, list.map((c) => h("li", null,
      h("a", { class: "cf-card", href: routes.conflict(app, c.uuid) },
        h("span", { class: "cf-card-title" }, c.title || "Untitled"),
        h("span", { class: "cf-card-meta" },
          h("span", { class: "badge" }, typeLabel(frame.detail, c.docType)),
          h("span", { class: "muted" }, fmtRel(c.createdAt))),
        h("span", { class: "cf-cta" }, "Review and resolve", " →"))))));
  };
  await load();
}

const changes = (n) => `${n} ${n === 1 ? "change" : "changes"}`;

// Changes the server refused stay on this device, never sent again, until the
// person gives them up: each record then goes back to the server's version.
export function refusedWording(count) {
  return {
    lead: `The server refused ${changes(count)} made on this device, so ${count === 1 ? "it" : "they"} will not be sent.`,
    advice: "Discard them to put each record back to the last version the server has.",
    confirm: `Discard ${changes(count)}? Each record goes back to the last version the server has, and this can’t be undone.`,
  };
}

function refusedNotice(app, count, reload) {
  const words = refusedWording(count);
  const button = h("button", { class: "btn btn-danger", type: "button" }, "Discard refused changes");
  button.addEventListener("click", async () => {
    const ok = await confirmModal("Discard refused changes?", words.confirm, { danger: true, confirmLabel: "Discard" });
    if (!ok) return;
    button.disabled = true;
    try {
      const r = await api.discardRejected(app);
      toast(`Discarded ${changes((r && r.discarded) || 0)} — the records are back to the server’s versions`);
      livesync.refresh();
      await reload();
    } catch (err) {
      toast(err.message, "error");
      button.disabled = false;
    }
  });
  return h("section", { class: "doc-banner banner-attn cf-refused", "aria-label": "Refused changes" },
    icon("warn", 16),
    h("div", { class: "cf-refused-text" }, h("p", null, words.lead), h("p", null, words.advice), button));
}

// ---------------------------------------------------------------- wording

function writerOf(doc) {
  return String((doc && doc.updatedBy) || "").replace(/^\w+:/, "");
}

// The labels of the detail page for the two writers' names (either may be
// empty) and whether neither version was written on this device.
export function conflictWording(neither, mineName, otherName) {
  const m = mineName || "";
  const o = otherName || "";
  if (neither && m && o) {
    return {
      keepMine: `Keep ${m}’s version`, keepServer: `Keep ${o}’s version`, mineSide: m, serverSide: o,
      changedHere: `changed by ${m}`, changedThere: `changed by ${o}`,
      deletedByMine: [m, `${o} still has it`], deletedByServer: [o, `${m} still has it`],
    };
  }
  if (neither) {
    return {
      keepMine: "Keep the second version", keepServer: "Keep the first version", mineSide: "Second version", serverSide: "First version",
      changedHere: "changed in the second version", changedThere: "changed in the first version",
      deletedByMine: ["The second version", "the first version still has it"], deletedByServer: ["The first version", "the second version still has it"],
    };
  }
  if (o) {
    return {
      keepMine: "Keep this version", keepServer: `Keep ${o}’s version`, mineSide: "This device", serverSide: o,
      changedHere: "changed here", changedThere: `changed by ${o}`,
      deletedByMine: ["This device", `${o} still has it`], deletedByServer: [o, "this device still has it"],
    };
  }
  return {
    keepMine: "Keep this version", keepServer: "Keep the other version", mineSide: "This device", serverSide: "Other version",
    changedHere: "changed here", changedThere: "changed on the other side",
    deletedByMine: ["This device", "the other version still has it"], deletedByServer: ["The other version", "this device still has it"],
  };
}

// The record a "combine" sends: this device's version (the server's when
// there is none) with each changed, combinable field taken from the side
// picked for it (this device's when none was picked).
export function combinedRecord(server, mine, changedPaths, picks) {
  const baseDoc = mine || server || {};
  const out = {
    title: baseDoc.title ?? "",
    payload: JSON.parse(JSON.stringify(baseDoc.payload || {})),
    parentUuid: baseDoc.parentUuid || null,
  };
  for (const path of changedPaths) {
    if (!COMBINABLE(path)) continue;
    const side = (picks[path] === "server" ? server : mine) || {};
    if (path === "title") out.title = side.title ?? "";
    else if (path === "parentUuid") out.parentUuid = side.parentUuid || null;
    else {
      const key = path.slice("payload.".length);
      const p = side.payload || {};
      if (Object.hasOwn(p, key)) out.payload[key] = JSON.parse(JSON.stringify(p[key]));
      else delete out.payload[key];
    }
  }
  return out;
}

// ---------------------------------------------------------------- detail

async function memberNames(app) {
  const names = new Map();
  const wait = new Promise((r) => setTimeout(() => r(null), MEMBERS_WAIT_MS));
  try {
    const r = await Promise.race([api.listMembers(app), wait]);
    for (const m of (r && r.members) || []) {
      if (m && m.principalType === "user" && m.principalUuid && (m.name || m.email)) names.set(String(m.principalUuid), String(m.name || m.email));
    }
  } catch {
    // no names: the default wording
  }
  return names;
}

function fieldName(form, path) {
  if (path === "title") return "Title";
  if (path === "parentUuid") return "Parent";
  if (path === "security.readers") return "Readers";
  if (path === "security.authors") return "Authors";
  if (path.startsWith("payload.")) {
    const key = path.slice(8);
    const f = ((form && form.fields) || []).find((x) => x.name === key);
    return f ? (f.label || labelize(f.name)) : labelize(key);
  }
  return labelize(path);
}

function plainValue(v) {
  if (v === null || v === undefined || v === "") return "—";
  const s = humanizeValue(v);
  return s === "" ? "—" : s;
}

export async function renderConflictDetail(root, app, id) {
  const frame = await frameFor(root, app);
  if (!frame) return;
  const gen = root._renderGen;
  const crumbs = [{ label: "Conflicts", route: routes.conflicts(app) }];
  topbarCrumbs(frame, { crumbs, here: "Conflict" });
  const cancelSk = deferSkeleton(frame.content);
  let data;
  let names;
  let form;
  try {
    [data, names] = await Promise.all([api.getConflict(app, id), memberNames(app)]);
  } catch (err) {
    cancelSk();
    if (root._renderGen !== gen) return;
    if (err && err.status === 404) {
      clear(frame.content).appendChild(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("check", 26)),
        h("h2", null, "This conflict isn’t open any more"),
        h("p", null, "It was probably resolved — here, or on another device. Any conflicts still waiting are listed together."),
        h("a", { class: "btn btn-primary", href: routes.conflicts(app) }, "See open conflicts")));
      return;
    }
    clear(frame.content).appendChild(errorState("Couldn’t load this conflict", err.message, retryButton(err, () => root._rerender && root._rerender())));
    return;
  }
  try {
    const design = await state.design(app);
    form = state.formFor(design, data.conflict && data.conflict.docType);
  } catch {
    form = null;
  }
  const people = await Promise.race([loadPeople(app), new Promise((r) => setTimeout(() => r(null), MEMBERS_WAIT_MS))]).catch(() => null);
  cancelSk();
  if (root._renderGen !== gen) return;
  new ConflictView(frame, app, data, names, form, people || { members: [], groups: [] }).render();
}

class ConflictView {
  constructor(frame, app, data, names, form, people) {
    this.frame = frame;
    this.app = app;
    this.data = data;
    this.form = form;
    this.people = people;
    this.picks = {};
    this.combine = false;
    this.sameOpen = false;
    const mineW = writerOf(data.mine);
    const serverW = writerOf(data.server);
    let mineName = "";
    let otherName = "";
    if (mineW !== serverW) {
      mineName = names.get(mineW) || "";
      otherName = names.get(serverW) || "";
    }
    this.words = conflictWording(Boolean(data.neitherIsThisDevice), mineName, otherName);
    const c = data.comparison || {};
    this.changed = [...(c.oneSideChanged || []), ...(c.changedDifferently || []), ...(c.deletionConflicts || []), ...(c.securityConflicts || [])];
    this.same = [...(c.unchanged || []), ...(c.bothSame || [])].filter((e) => {
      if (e.path === "deletedAt") return false;
      if ((e.path === "parentUuid" || e.path.startsWith("security.")) && e.server === null && e.mine === null) return false;
      return true;
    });
  }

  get title() {
    const c = this.data.conflict || {};
    return c.title || (this.data.mine && this.data.mine.title) || "Untitled";
  }

  valueNode(path, v) {
    const key = path.startsWith("payload.") ? path.slice(8) : "";
    const f = key ? ((this.form && this.form.fields) || []).find((x) => x.name === key) : null;
    if (f && f.type !== "attachment" && f.type !== "computed") {
      if (v === null || v === undefined || v === "") return h("span", { class: "value-empty" }, "—");
      return displayValue(f, v, { app: this.app, labels: {}, people: this.people, me: {} });
    }
    if (isEmptyValue(v) && !Array.isArray(v)) return h("span", { class: "value-empty" }, "—");
    return h("span", { class: "value-text" }, plainValue(v));
  }

  render() {
    const { app, words } = this;
    const c = this.data.conflict || {};
    const label = typeLabel(this.frame.detail, c.docType);
    this.buttons = {
      mine: h("button", { class: "btn btn-primary", type: "button", onclick: () => this.resolve("mine", this.buttons.mine) }, words.keepMine),
      server: h("button", { class: "btn", type: "button", onclick: () => this.resolve("server", this.buttons.server) }, words.keepServer),
      combine: h("button", { class: "btn", type: "button", onclick: () => this.combinePressed() }, "Combine changes"),
      cancel: h("button", { class: "link-btn", type: "button", hidden: true, onclick: () => this.setCombine(false) }, "Cancel combine"),
    };
    this.buttons.combine.hidden = !this.changed.some((e) => COMBINABLE(e.path));
    topbarCrumbs(this.frame, { crumbs: [{ label: "Conflicts", route: routes.conflicts(app) }], here: this.title });
    this.rowsEl = h("div", { class: "cf-rows" });
    this.hint = h("p", { class: "cf-hint", hidden: true }, "Choose which version of each highlighted field to keep, then ", h("b", null, "Apply combined version"), ". Fields that changed on only one side are already selected for you.");
    const page = h("article", { class: "cf-detail", "aria-label": this.title },
      h("div", { class: "cf-typebar" }, h("span", { class: "badge" }, label), h("span", { class: "muted cf-code" }, `conflict ${shortId(c.uuid || "")}`)),
      h("h1", { class: "cf-title" }, this.title),
      h("p", { class: "cf-lead" }, `This ${label.toLowerCase()} was edited in two places before both changes reached the server. `,
        "Pick which version to keep, or combine the changes field by field. Nothing is discarded — both versions stay in history."),
      this.hint,
      this.rowsEl,
      h("div", { class: "cf-actions" }, this.buttons.mine, this.buttons.server, this.buttons.combine, this.buttons.cancel));
    clear(this.frame.content).appendChild(page);
    this.drawRows();
  }

  drawRows() {
    const el = clear(this.rowsEl);
    if (!this.changed.length) {
      el.appendChild(h("p", { class: "cf-same-note" }, "both versions ended up identical — keeping either resolves the conflict"));
    }
    this.hint.hidden = !(this.combine && this.changed.length);
    for (const e of this.changed) el.appendChild(this.changedRow(e));
    if (this.same.length) {
      const n = this.same.length;
      const list = h("ul", { class: "cf-same-list", hidden: !this.sameOpen }, this.same.map((e) => h("li", null,
        h("span", { class: "cf-field" }, fieldName(this.form, e.path)), " ",
        this.valueNode(e.path, e.mine === null || e.mine === undefined ? e.server : e.mine))));
      const toggle = h("button", {
        class: "cf-same", type: "button", "aria-expanded": this.sameOpen ? "true" : "false",
        onclick: () => {
          this.sameOpen = !this.sameOpen;
          list.hidden = !this.sameOpen;
          toggle.setAttribute("aria-expanded", this.sameOpen ? "true" : "false");
          word.textContent = this.sameOpen ? "hide" : "show";
        },
      }, `${n} ${n === 1 ? "value is" : "values are"} the same in both versions `);
      const word = h("span", { class: "link-word" }, this.sameOpen ? "hide" : "show");
      toggle.appendChild(word);
      el.append(toggle, list);
    }
  }

  changedRow(e) {
    const w = this.words;
    if (e.path === "deletedAt") {
      const [deleter, keeper] = e.mine !== null && e.mine !== undefined ? w.deletedByMine : w.deletedByServer;
      return h("section", { class: "cf-row cf-hot", "aria-label": "Record deletion" },
        h("div", { class: "cf-row-head" }, h("span", { class: "cf-field" }, "Record deletion"), h("span", { class: "cf-diff" }, icon("warn", 14), "changed differently")),
        h("p", null, deleter, " deleted this record; ", keeper, ". Pick a whole version below — a deletion can’t be combined field by field."));
    }
    const name = fieldName(this.form, e.path);
    const one = e.kind === "take_server" || e.kind === "take_client";
    const note = one ? h("span", { class: "cf-note" }, e.kind === "take_server" ? w.changedThere : w.changedHere)
      : h("span", { class: "cf-diff" }, icon("warn", 14), "changed differently");
    const side = (which) => h("div", { class: "cf-side-body" },
      h("span", { class: "cf-side-label" }, which === "server" ? w.serverSide : w.mineSide),
      this.valueNode(e.path, which === "server" ? e.server : e.mine));
    const row = h("section", { class: `cf-row${one ? "" : " cf-hot"}`, "aria-label": name }, h("div", { class: "cf-row-head" }, h("span", { class: "cf-field" }, name), note));
    if (this.combine && COMBINABLE(e.path)) {
      const group = h("div", { class: "cf-sides", role: "radiogroup", "aria-label": name });
      const opts = ["server", "mine"].map((which) => {
        const b = h("div", { class: "cf-side cf-pick", role: "radio", tabindex: "-1" }, side(which));
        b.dataset.side = which;
        return b;
      });
      const paint = () => {
        for (const b of opts) {
          const on = this.picks[e.path] === b.dataset.side;
          b.setAttribute("aria-checked", on ? "true" : "false");
          b.tabIndex = on ? 0 : -1;
          b.classList.toggle("on", on);
        }
      };
      for (const b of opts) {
        b.addEventListener("click", () => { this.picks[e.path] = b.dataset.side; paint(); });
        b.addEventListener("keydown", (ev) => {
          if (ev.key === "Enter" || ev.key === " ") {
            ev.preventDefault();
            this.picks[e.path] = b.dataset.side;
            paint();
            b.focus();
          } else if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"].includes(ev.key)) {
            ev.preventDefault();
            const other = opts.find((x) => x !== b);
            this.picks[e.path] = other.dataset.side;
            paint();
            other.focus();
          }
        });
      }
      paint();
      group.append(...opts);
      row.appendChild(group);
    } else {
      row.appendChild(h("div", { class: "cf-sides" }, h("div", { class: "cf-side" }, side("server")), h("div", { class: "cf-side" }, side("mine"))));
      if (this.combine) row.appendChild(h("p", { class: "cf-note muted" }, "Access and deletion follow whichever whole version you keep — not combinable here."));
    }
    return row;
  }

  setCombine(on) {
    this.combine = on;
    const b = this.buttons;
    b.combine.textContent = on ? "Apply combined version" : "Combine changes";
    b.combine.classList.toggle("btn-primary", on);
    b.mine.classList.toggle("btn-primary", !on);
    b.cancel.hidden = !on;
    this.drawRows();
  }

  combinePressed() {
    if (!this.combine) {
      for (const e of this.changed) {
        if (!COMBINABLE(e.path) || this.picks[e.path]) continue;
        this.picks[e.path] = e.kind === "take_server" ? "server" : "mine";
      }
      this.setCombine(true);
      return;
    }
    const doc = combinedRecord(this.data.server, this.data.mine, this.changed.map((e) => e.path), this.picks);
    this.resolve("merged", this.buttons.combine, doc);
  }

  async resolve(choice, pressed, doc) {
    const all = [this.buttons.mine, this.buttons.server, this.buttons.combine];
    const label = pressed.textContent;
    for (const b of all) b.disabled = true;
    pressed.textContent = "Resolving…";
    try {
      const body = choice === "merged" ? { choice, doc } : { choice };
      await livesync.localWrite(api.resolveConflict(this.app, this.data.conflict.uuid, body));
      toast("Conflict resolved — both versions are kept in this record’s history");
      navigate(routes.doc(this.app, this.data.conflict.docUuid), { replace: true });
    } catch (err) {
      toast(err.message, "error");
      for (const b of all) b.disabled = false;
      pressed.textContent = label;
    }
  }
}
