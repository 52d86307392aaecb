// An app's settings page: a rail of panes and the pane shown beside it —
// the app's appearance, who may use it (settingsmembers.js), where it is
// stored and whether it is in sync, backups and exports, maintenance with the
// "Software update" card, and deletion. Everything it changes goes through
// the local endpoints; it keeps nothing of its own beyond what it shows. The
// "Connect account" dialog, which the profile dialog opens too, lives with
// the members pane.
import * as api from "../api.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  APP_COLORS, appIcon, clear, confirmModal, errorState, fmtDate, fmtDateTime, fmtRel, h, icon,
  openModal, parseAppIcon, plural, shareSavedFile, toast, uniqueId,
} from "../ui.js";
import { renderUpdateCard } from "../updater.js";
import { iconColorPicker } from "./iconpicker.js";
import { renderMembersPane } from "./settingsmembers.js";
import { shellOrError, topbarMain } from "./shell.js";

export { openConnectAccountModal } from "./settingsmembers.js";

// The panes in rail order: label, identifier in the address, icon.
export const SETTINGS_PANES = [
  { id: "application", label: "Application", glyph: "gear" },
  { id: "members", label: "Members & permissions", glyph: "people" },
  { id: "sync", label: "Sync & devices", glyph: "sync" },
  { id: "backup", label: "Backup & export", glyph: "db" },
  { id: "maintenance", label: "Maintenance", glyph: "restore" },
  { id: "danger", label: "Danger zone", glyph: "warn", danger: true },
];

const SYNC_WORDS = {
  up_to_date: "Up to date",
  offline: "Working offline",
  syncing: "Syncing",
  pending: "Changes waiting to send",
  attention: "Needs attention",
};

// A state the page does not know is never shown as up to date.
export function syncText(st) {
  return Object.hasOwn(SYNC_WORDS, st || "") ? SYNC_WORDS[st] : "Not checked yet";
}

export function encryptionLabel(mode) {
  if (!mode || mode === "none") return "Not encrypted";
  if (mode === "sqlcipher") return "Encrypted on this device (older format)";
  return "Encrypted on this device";
}

// What the person may do with the app.
export function settingsPermissions(detail) {
  const d = detail || {};
  const role = d.selfRole || "";
  return {
    mayDesign: Boolean(d.standalone || ["designer", "manager", "owner"].includes(role)),
    mayManage: Boolean(d.standalone || ["manager", "owner"].includes(role)),
  };
}

// A key and its value; nothing when the value is missing or empty.
export function settingsRow(key, value, options = {}) {
  if (value === undefined || value === null || value === "") return null;
  return h("div", { class: "st-row" },
    h("dt", null, key),
    h("dd", { class: options.mono ? "st-mono" : null }, value));
}

const EXPORT_SENTENCE = "Export everything is a .zip with this app’s design, every record and every uploaded file. "
  + "The .db is the same data as one database file, for database tools. Neither is encrypted, so store them somewhere safe.";

// ---------------------------------------------------------------- the frame

export async function renderSettingsPage(root, app, paneId) {
  const frame = await shellOrError(root, app, "settings");
  if (!frame) return;
  const gen = root._renderGen;
  const here = () => location.hash === routes.settings(app) || location.hash.startsWith(`${routes.settings(app)}/`);
  if (paneId && !SETTINGS_PANES.some((p) => p.id === paneId)) {
    if (location.hash.startsWith(routes.settings(app))) navigate(routes.settings(app), { replace: true });
    return;
  }
  const shown = SETTINGS_PANES.find((p) => p.id === paneId) || SETTINGS_PANES[0];
  topbarMain(frame, app, { title: "Settings" });
  const detail = frame.detail || {};
  const rail = h("nav", { class: "settings-rail", "aria-label": "Settings sections" },
    SETTINGS_PANES.map((p) => [
      p.danger ? h("hr", { class: "settings-rail-sep" }) : null,
      h("a", {
        class: `settings-rail-item${p.danger ? " danger" : ""}${p === shown ? " current" : ""}`,
        href: routes.settings(app, p.id), "aria-current": p === shown ? "page" : null,
      }, icon(p.glyph, 16), h("span", null, p.label), icon("chevR", 14)),
    ]));
  const pane = h("div", { class: "settings-pane" },
    h("a", { class: "btn btn-sm settings-back", href: routes.settings(app) }, icon("chevL", 16), "All settings"));
  // A narrow window shows the rail alone at the settings root, the pane
  // alone once one is named.
  frame.content.appendChild(h("div", { class: `settings-page${paneId ? " pane-named" : ""}` }, rail, pane));
  const ctx = {
    app,
    detail,
    ...settingsPermissions(detail),
    // Drawn again only while the address is still this app's settings.
    redraw: () => {
      if (root._renderGen === gen && here() && typeof root._rerender === "function") root._rerender();
    },
    stale: () => root._renderGen !== gen,
  };
  PANE_DRAWERS[shown.id](pane, ctx);
}

const PANE_DRAWERS = {
  application: drawApplication,
  members: (body, ctx) => renderMembersPane(body, ctx),
  sync: drawSync,
  backup: drawBackup,
  maintenance: drawMaintenance,
  danger: drawDanger,
};

function section(title, ...children) {
  const id = uniqueId("st");
  return h("section", { class: "settings-section", "aria-labelledby": id },
    h("h2", { class: "settings-section-title", id }, title), ...children);
}

function card(...children) {
  return h("div", { class: "settings-card" }, ...children);
}

// ---------------------------------------------------------------- Application

function drawApplication(body, ctx) {
  const { app, detail } = ctx;
  const m = detail.manifest || {};
  const name = m.name || "App";
  const head = h("div", { class: "st-app-head" },
    appIcon(detail.icon, 44, true),
    h("div", { class: "st-app-text" },
      h("div", { class: "st-app-name" }, name),
      m.description ? h("p", { class: "st-app-desc" }, m.description) : null),
    ctx.mayDesign ? h("button", { class: "btn", type: "button", onclick: () => openAppearanceDialog(ctx) }, icon("edit", 16), "Edit appearance") : null);
  body.appendChild(section("Application",
    card(head,
      h("dl", { class: "st-rows" },
        settingsRow("Created", fmtDate(m.createdAt)),
        settingsRow("Encryption", encryptionLabel(m.encryptionMode)),
        settingsRow("App id", m.applicationUuid || app, { mono: true })))));
  if (ctx.mayDesign) {
    body.appendChild(card(
      h("h3", { class: "st-card-title" }, "Looking for collections and views?"),
      h("p", { class: "st-text" }, "Collections, views, dashboards and workflows are on the Design page, in the app menu at the top of the page."),
      h("div", { class: "st-actions" },
        h("button", { class: "btn", type: "button", onclick: () => navigate(routes.design(app)) }, "Open Design"))));
  }
}

function openAppearanceDialog(ctx) {
  const { app } = ctx;
  let application = null;
  let token = "";
  const nameInput = h("input", { class: "input", type: "text" });
  const descInput = h("textarea", { class: "input", rows: 2 });
  const pickerSlot = h("div", { class: "st-picker" }, h("p", { class: "muted" }, "Loading…"));
  const error = h("p", { class: "field-error", role: "alert" });
  const form = h("div", { class: "form-stack" },
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Name"), nameInput),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Description"), descInput),
    h("div", { class: "field" }, h("span", { class: "field-label" }, "Icon & color"), pickerSlot),
    error);
  const save = h("button", { class: "btn btn-primary", type: "button", disabled: true, onclick: () => send() }, "Save");
  const close = openModal("App appearance", form, [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"), save,
  ], 520);
  state.design(app, true).then((d) => {
    application = (d && d.application && d.application.payload) || { name: "Untitled application" };
    nameInput.value = application.name || "";
    descInput.value = application.description || "";
    token = application.icon || "";
    const picker = iconColorPicker({ value: token, onChange: (t) => { token = t; } });
    clear(pickerSlot).appendChild(picker.el);
    token = picker.getValue();
    save.disabled = false;
  }).catch((err) => {
    clear(pickerSlot).appendChild(h("p", { class: "field-error" }, err.message));
  });

  async function send() {
    const name = nameInput.value.trim();
    error.textContent = "";
    if (!name) {
      error.textContent = "A name is required.";
      return;
    }
    const color = parseAppIcon(token).color;
    const next = {
      ...application, name, description: descInput.value.trim(), icon: token,
      display: { ...(application.display || {}), accent: APP_COLORS[color] || "" },
    };
    save.disabled = true;
    try {
      await livesync.localWrite(api.applyDesignChange(app, "edit app appearance", [{ op: "update_application", params: { application: next } }]));
    } catch (err) {
      error.textContent = err.message;
      save.disabled = false;
      return;
    }
    state.invalidateApp(app);
    close();
    toast("Appearance updated");
    ctx.redraw();
  }
}

// ---------------------------------------------------------------- Sync & devices

function drawSync(body, ctx) {
  const { app, detail } = ctx;
  const m = detail.manifest || {};
  const syncCard = card();
  const drawSyncCard = (s) => {
    const status = s || {};
    let where = "Shared app — server connection not set up yet";
    if (detail.standalone) where = "Standalone app — stored only on this device";
    else if (m.serverOrigin) where = `Shared via ${m.serverOrigin}`;
    // Only a standalone app has the note (append would write a null as text).
    clear(syncCard).append(h("dl", { class: "st-rows" },
      settingsRow("Where it lives", where),
      detail.standalone ? null : settingsRow("State", syncText(status.state)),
      status.pending > 0 ? settingsRow("Waiting to send", plural(status.pending, "change")) : null,
      status.conflicts > 0 ? settingsRow("Conflicts", plural(status.conflicts, "open conflict")) : null,
      status.rejected > 0 ? settingsRow("Rejected", `${plural(status.rejected, "change")} in the recovery area`) : null),
    // Why the state is what it is (a failed round, a record that could not
    // come down), in the sync client's own words.
    ...(!detail.standalone && status.error ? [h("p", { class: "st-text" }, status.error)] : []),
    ...(detail.standalone ? [h("p", { class: "st-text" }, "Nothing syncs — this app has no server copy. Back up on this device, or export a "
      + "copy to keep one somewhere else; both are in Backup & export.")] : []));
  };
  drawSyncCard(detail.sync);
  api.syncStatus(app).then((s) => { if (!ctx.stale()) drawSyncCard(s); }).catch(() => {});
  body.appendChild(section("Sync", syncCard));

  const localSection = section("Local copy");
  localSection.hidden = true;
  body.appendChild(localSection);
  const knownLocal = typeof detail.local === "boolean" ? detail.local : null;
  api.listApps().then((list) => {
    const entry = ((list && list.apps) || []).find((x) => x.uuid === app);
    return entry && typeof entry.local === "boolean" ? entry.local : knownLocal;
  }, () => knownLocal).then((local) => {
    if (ctx.stale() || local === null) return;
    drawLocalCopy(localSection, ctx, local);
  });

  const devicesSection = section("Devices");
  devicesSection.hidden = true;
  body.appendChild(devicesSection);
  api.getAccount().then((acct) => {
    if (!ctx.stale() && acct && acct.connected) drawDevices(devicesSection, ctx);
  }).catch(() => {});
}

function drawLocalCopy(sectionEl, ctx, local) {
  const { app, detail } = ctx;
  const title = sectionEl.querySelector(".settings-section-title");
  const name = (detail.manifest && detail.manifest.name) || "";
  const error = h("p", { class: "field-error", role: "alert" });
  const button = local
    ? h("button", { class: "btn", type: "button" }, icon("trash", 16), "Remove the local copy")
    : h("button", { class: "btn btn-primary", type: "button" }, icon("download", 16), "Download it to this device");
  const label = button.lastChild.textContent;
  clear(sectionEl).append(title, card(
    h("dl", { class: "st-rows" }, settingsRow("State", local ? "Kept on this device" : "Server only — no copy on this device")),
    h("p", { class: "st-text" }, local
      ? "The records are in an encrypted database on this device, which is what lets this "
        + "app work with no connection. Removing the copy frees that space; the app carries "
        + "on reading live from the server, and needs a connection to do it."
      : "This app reads live from the server, so it needs a connection and does not work "
        + "offline on this device. Bring the copy back and it works offline again — and "
        + "takes up space again."),
    h("div", { class: "st-actions" }, button),
    error));
  sectionEl.hidden = false;
  button.addEventListener("click", async () => {
    if (local) {
      const ok = await confirmModal("Remove the local copy?",
        `“${name || "This app"}” will stop taking up space on this device and will read `
        + "live from the server instead. It keeps working — every screen is the same — but it "
        + "will need a connection, so it stops working offline. Nothing is deleted: your "
        + "records, files and history stay on the server and on your other devices, and you "
        + "can bring the copy back here whenever you like.", { confirmLabel: "Remove the local copy" });
      if (!ok) return;
    }
    button.disabled = true;
    button.lastChild.textContent = local ? "Removing…" : "Downloading…";
    error.textContent = "";
    try {
      await (local ? api.removeLocalCopy(app) : api.restoreLocalCopy(app));
    } catch (err) {
      error.textContent = err.message;
      button.disabled = false;
      button.lastChild.textContent = label;
      return;
    }
    state.invalidateApp(app);
    toast(local ? "Local copy removed — this app now reads from the server" : "Copied to this device — it works offline again");
    drawLocalCopy(sectionEl, ctx, !local);
  });
}

function drawDevices(sectionEl, ctx) {
  const title = sectionEl.querySelector(".settings-section-title");
  const load = async () => {
    let answer;
    try {
      answer = await api.listDevices();
    } catch {
      sectionEl.hidden = true;
      return;
    }
    if (ctx.stale()) return;
    const devices = (answer && answer.devices) || [];
    const me = answer && answer.thisDevice;
    const rows = devices.map((d) => deviceRow(d, d.uuid === me, load));
    clear(sectionEl).append(title, card(rows.length ? h("ul", { class: "dp-rows" }, rows) : h("p", { class: "dp-empty" }, "no devices")));
    sectionEl.hidden = false;
  };
  load();
}

function deviceRow(d, mine, reload) {
  const name = d.name || "Unnamed device";
  const act = (run, done) => async (e) => {
    const b = e.currentTarget;
    b.disabled = true;
    try {
      if (await run() === false) {
        b.disabled = false;
        return;
      }
      toast(done);
    } catch (err) {
      toast(err.message, "error");
    }
    reload();
  };
  const actions = [];
  if (d.status === "pending" && !mine) {
    actions.push(h("button", { class: "btn btn-sm", type: "button", onclick: act(() => api.approveDevice(d.uuid), "Device approved") }, "Approve"));
  }
  if (d.status !== "retired") {
    actions.push(h("button", {
      class: "btn btn-sm", type: "button",
      onclick: act(async () => {
        const next = await promptText("Rename device", "Device name", "e.g. MacBook Pro", "Rename", d.name || "");
        if (!next) return false;
        return api.renameDevice(d.uuid, next);
      }, "Device renamed"),
    }, "Rename"));
  }
  if (d.status !== "retired" && !mine) {
    actions.push(h("button", {
      class: "btn btn-sm", type: "button",
      onclick: act(async () => {
        const ok = await confirmModal("Remove this device?", `“${name}” will no longer be able to sign in or sync. This does not erase data it already holds.`,
          { danger: true, confirmLabel: "Remove device" });
        if (!ok) return false;
        return api.removeDevice(d.uuid);
      }, "Device removed"),
    }, "Remove"));
  }
  return h("li", { class: "dp-row st-device" },
    h("span", { class: "dp-row-icon" }, icon("person", 18)),
    h("div", { class: "dp-row-text" },
      h("div", { class: "dp-row-title" }, h("span", { class: "dp-row-name" }, name + (mine ? "  · this device" : "")),
        h("span", { class: `st-chip${d.status === "pending" ? " st-chip-warn" : ""}` }, d.status || "unknown")),
      h("div", { class: "dp-row-line" }, d.lastActiveAt ? `last active ${fmtDate(d.lastActiveAt)}` : "never active")),
    h("div", { class: "dp-row-actions" }, actions));
}

// A one-field dialog; resolves with the trimmed text, or "" when cancelled.
function promptText(title, label, placeholder, confirmLabel, value = "") {
  return new Promise((resolve) => {
    let result = "";
    const input = h("input", { class: "input", type: "text", placeholder, value });
    const ok = h("button", { class: "btn btn-primary", type: "button", onclick: () => { result = input.value.trim(); close(); } }, confirmLabel);
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        ok.click();
      }
    });
    const close = openModal(title, h("div", { class: "field" }, h("label", { class: "field-label" }, label), input), [
      h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"), ok,
    ], 420, () => resolve(result));
  });
}

// ---------------------------------------------------------------- Backup & export

function drawBackup(body, ctx) {
  const { app, detail } = ctx;
  const pathLine = h("p", { class: "st-path", hidden: true });
  const showPath = (text) => {
    pathLine.textContent = text;
    pathLine.hidden = false;
  };
  const stateLine = h("div", { class: "st-backups" });
  const busy = (fn) => async (e) => {
    const b = e.currentTarget;
    b.disabled = true;
    try {
      await fn();
    } catch (err) {
      toast(err.message, "error");
    } finally {
      b.disabled = false;
    }
  };
  const exportButton = (label, zip) => h("button", {
    class: "btn", type: "button",
    onclick: busy(async () => {
      const r = await api.exportApp(app, zip);
      if (r && r.path && shareSavedFile(r.path)) toast("Export ready — choose where to keep it");
      else {
        toast("Saved to your Downloads folder");
        if (r && r.path) showPath(`Saved to: ${r.path}`);
      }
      if (r && r.notIncluded > 0) {
        toast(`${plural(r.notIncluded, "file")} could not be included. FILES-NOT-INCLUDED.txt in the zip lists which.`, "error");
      }
    }),
  }, zip ? icon("download", 16) : null, label);

  const loadBackups = async () => {
    let r;
    try {
      r = await api.listSnapshots(app);
    } catch {
      clear(stateLine);
      return;
    }
    if (ctx.stale()) return;
    const snaps = (r && r.snapshots) || [];
    if (!snaps.length) {
      clear(stateLine).appendChild(h("p", { class: "st-text" }, "No backup on this device yet."));
      return;
    }
    const limit = typeof r.keep === "number" ? ` (up to ${r.keep})` : "";
    clear(stateLine).append(
      h("p", { class: "st-text" }, `Last backup ${fmtRel(snaps[0].modifiedAt)} · ${snaps.length} kept${limit}`),
      h("ul", { class: "dp-rows st-snapshots" }, snaps.map((s) => h("li", { class: "st-snapshot" },
        h("span", null, fmtDateTime(s.modifiedAt)),
        h("button", {
          class: "btn btn-sm", type: "button",
          onclick: busy(async () => {
            const ok = await confirmModal("Go back to this backup?",
              `The app goes back to how it was on ${fmtDateTime(s.modifiedAt)}. Anything added or changed since then leaves the app. We save today's version as a backup first, so you can come back to it.`,
              { danger: true, confirmLabel: "Restore this backup" });
            if (!ok) return;
            await api.restoreSnapshot(app, s.name);
            state.invalidateApp(app);
            toast("Backup restored. Today's version is now your newest backup.");
            pathLine.hidden = true;
            loadBackups();
          }),
        }, "Restore")))));
  };

  const buttons = [exportButton("Export everything (.zip)", true), exportButton("Database file (.db)", false)];
  let text;
  if (detail.standalone) {
    text = `A backup stays encrypted and is kept on this device (older ones are removed automatically). Use Restore to go back to one. ${EXPORT_SENTENCE}`;
    buttons.unshift(h("button", {
      class: "btn btn-primary", type: "button",
      onclick: busy(async () => {
        const r = await api.snapshotApp(app);
        toast("Backup saved");
        if (r && r.path) showPath(`Encrypted backup: ${r.path}`);
        loadBackups();
      }),
    }, icon("db", 16), "Back up now"));
  } else {
    text = `This app is also kept on our server, and every record keeps its History, so there is no backup to make here. ${EXPORT_SENTENCE}`;
  }
  body.appendChild(section("Backup & export", card(
    h("h3", { class: "st-card-title" }, "Keep a copy of your data"),
    h("p", { class: "st-text" }, text),
    h("div", { class: "st-actions" }, buttons),
    pathLine,
    detail.standalone ? stateLine : null)));
  if (detail.standalone) loadBackups();
}

// ---------------------------------------------------------------- Maintenance

function drawMaintenance(body, ctx) {
  const { app, detail } = ctx;
  const summary = h("div", { class: "st-diag" });
  const loadSummary = async () => {
    let d;
    try {
      d = await api.diagnostics(app);
    } catch (err) {
      if (ctx.stale()) return;
      clear(summary).appendChild(errorState("Couldn’t load diagnostics", err.message,
        h("button", { class: "btn", type: "button", onclick: loadSummary }, "Try again")));
      return;
    }
    if (ctx.stale()) return;
    const intact = d.dbIntegrity === "ok";
    clear(summary).appendChild(h("dl", { class: "st-rows" },
      h("div", { class: "st-row" }, h("dt", null, "Database"),
        h("dd", null, h("span", { class: `st-chip ${intact ? "st-chip-ok" : "st-chip-bad"}` }, intact ? "This file is intact" : "Needs attention"))),
      settingsRow("Stored documents", `${d.docCount} — includes this app’s own design`),
      settingsRow("Revisions", String(d.revisionCount ?? "")),
      d.pendingChanges > 0 ? settingsRow("Waiting to sync", plural(d.pendingChanges, "change")) : null,
      d.conflicts > 0 ? settingsRow("Open conflicts", String(d.conflicts)) : null,
      d.rejectedChanges > 0 ? settingsRow("In recovery", plural(d.rejectedChanges, "change")) : null));
  };
  loadSummary();

  const pathLine = h("p", { class: "st-path", hidden: true });
  const checkLine = h("p", { class: "st-check", hidden: true });
  const run = (fn) => async (e) => {
    const b = e.currentTarget;
    b.disabled = true;
    try {
      await fn();
    } catch (err) {
      toast(err.message, "error");
    } finally {
      b.disabled = false;
    }
  };
  const buttons = [
    h("button", {
      class: "btn", type: "button",
      onclick: run(async () => {
        const r = await api.supportBundle(app);
        toast("Support bundle saved");
        pathLine.textContent = `Support bundle (no record content): ${r && r.path}`;
        pathLine.hidden = false;
      }),
    }, "Save support bundle"),
    h("button", {
      class: "btn", type: "button",
      onclick: run(async () => {
        const r = await api.rebuildSearch(app);
        toast(`Search index rebuilt (${r && r.ftsCount} indexed)`);
      }),
    }, "Rebuild search index"),
  ];
  const notes = [
    h("li", null, h("b", null, "Save support bundle"), " — ids, sync state and health counts, to send when something is wrong. Nothing you typed is inside it — no record contents, and no names."),
    h("li", null, h("b", null, "Rebuild search index"), " — use if search misses something you can see in a list."),
  ];
  if (!detail.standalone) {
    buttons.push(h("button", {
      class: "btn", type: "button",
      onclick: run(async () => {
        checkLine.className = "st-check";
        checkLine.textContent = "Checking…";
        checkLine.hidden = false;
        try {
          const v = await api.verifyReplica(app);
          if (v.match) {
            checkLine.textContent = `This device matches the server — ${plural(v.localDocuments, "record")}.`;
          } else {
            checkLine.className = "st-check st-bad";
            checkLine.textContent = `This device does not match the server: it holds ${v.localDocuments} record${v.localDocuments === 1 ? "" : "s"} and the server has ${v.serverDocuments} for you. Sync again, and if it persists, send a support bundle.`;
          }
        } catch (err) {
          checkLine.className = "st-check st-attention";
          checkLine.textContent = `Couldn’t check — ${err.message}`;
        }
      }),
    }, "Check against server"));
    notes.push(h("li", null, h("b", null, "Check against server"), " — compares this device’s records with the server’s."));
  }
  body.appendChild(section("Diagnostics", card(summary,
    h("div", { class: "st-actions" }, buttons),
    h("ul", { class: "st-notes" }, notes),
    pathLine, checkLine)));

  const update = h("div", { class: "settings-card update-card" });
  body.appendChild(section("Software update", update));
  renderUpdateCard(update);
}

// ---------------------------------------------------------------- Danger zone

function drawDanger(body, ctx) {
  const { app, detail } = ctx;
  const name = (detail.manifest && detail.manifest.name) || "";
  const button = h("button", { class: "btn btn-danger", type: "button" }, icon("trash", 16), "Delete this app");
  button.addEventListener("click", async () => {
    const ok = detail.standalone ? await typeToConfirm(name)
      : await confirmModal("Delete this app from this device?",
        `“${name}” and all of its records will be removed from this device. A copy remains on the server and on other devices.`,
        { danger: true, confirmLabel: "Delete app" });
    if (!ok) return;
    button.disabled = true;
    try {
      await api.deleteApp(app);
    } catch (err) {
      button.disabled = false;
      toast(err.message, "error");
      return;
    }
    state.invalidateApp(app);
    toast(`“${name}” deleted`);
    navigate(routes.apps());
  });
  body.appendChild(section("Danger zone", h("div", { class: "settings-card st-danger-card" },
    h("h3", { class: "st-card-title" }, "Delete this app"),
    h("p", { class: "st-text" }, "Removes this app and all of its records from this device."),
    h("div", { class: "st-actions" }, button))));
}

// The dialog that deletes an app's only copy once its name is typed.
export function typeToConfirm(name) {
  return new Promise((resolve) => {
    let result = false;
    const input = h("input", { class: "input", type: "text", placeholder: "Type the app name", autocomplete: "off", spellcheck: "false" });
    const del = h("button", { class: "btn btn-danger", type: "button", disabled: true, onclick: () => { result = true; close(); } }, "Delete app");
    const matches = () => input.value.trim() === name;
    input.addEventListener("input", () => { del.disabled = !matches(); });
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        if (matches()) del.click();
      }
    });
    const close = openModal("Delete this app?", h("div", { class: "form-stack" },
      h("p", { class: "modal-text" }, h("b", null, `“${name}”`), " and all of its records will be permanently removed. This cannot be undone."),
      h("div", { class: "field" }, h("label", { class: "field-label" }, "Type the app name to confirm"), input)), [
      h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"), del,
    ], 440, () => resolve(result));
  });
}
