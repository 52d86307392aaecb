// The files of a record: upload, a new version with a note, download, and
// removal of a file with all its versions. File names are stored text and
// are drawn as text. Every change reads the record again.
import * as api from "../api.js";
import * as livesync from "../livesync.js";
import * as state from "../state.js";
import { confirmModal, fmtRel, h, icon, openModal, saveBlob, toast, uniqueId } from "../ui.js";

export function fileSize(n) {
  const b = Number(n) || 0;
  if (b < 1024) return `${b} B`;
  if (b < 1024 * 1024) return `${(b / 1024).toFixed(1)} KB`;
  return `${(b / (1024 * 1024)).toFixed(1)} MB`;
}

function stateWord(s) {
  if (!s || s === "complete") return "";
  return s === "missing" ? "not downloaded" : s;
}

async function download(page, att) {
  try {
    if (state.isNativeShell()) {
      const r = await api.shellSaveAttachment(page.app, att.uuid);
      toast(`Saved “${(r && r.filename) || att.filename}” to Downloads`);
      return;
    }
    const bytes = await api.downloadAttachment(page.app, att.uuid);
    await saveBlob(new Blob([bytes], { type: att.mime || "application/octet-stream" }), att.filename || "file");
  } catch (err) {
    toast(err.message, "error");
  }
}

function pickFile(accept = "") {
  return new Promise((resolve) => {
    const input = h("input", { type: "file", accept: accept || null, hidden: true });
    input.addEventListener("change", () => {
      resolve(input.files && input.files[0] ? input.files[0] : null);
      input.remove();
    });
    input.addEventListener("cancel", () => {
      resolve(null);
      input.remove();
    });
    document.body.appendChild(input);
    input.click();
  });
}

async function upload(page) {
  try {
    if (state.isNativeShell()) {
      const r = await livesync.localWrite(api.shellPickAttachment(page.app, page.doc.uuid));
      if (!r || r.cancelled) return;
    } else {
      const file = await pickFile();
      if (!file) return;
      await livesync.localWrite(api.uploadAttachment(page.app, page.doc.uuid, file));
      toast(`Attached “${file.name}”`);
    }
    state.drainNotifications(page.app);
  } catch (err) {
    toast(err.message, "error");
  }
  await page.refresh();
}

// Asks for the optional note, then for the file.
function newVersion(page, att) {
  const noteId = uniqueId("note");
  const note = h("textarea", { class: "input", id: noteId, rows: 2 });
  const chosen = h("p", { class: "field-hint" }, "No file chosen yet.");
  let file = null;
  const choose = h("button", {
    class: "btn", type: "button",
    onclick: async () => {
      if (state.isNativeShell()) return;
      const f = await pickFile();
      if (f) {
        file = f;
        chosen.textContent = `Chosen: ${f.name}`;
        send.disabled = false;
      }
    },
  }, icon("upload", 16), "Choose a file…");
  const send = h("button", { class: "btn btn-primary", type: "button", disabled: !state.isNativeShell() }, "Upload");
  const body = h("div", { class: "form-stack" },
    h("p", { class: "modal-text" }, "Replaces “", att.filename || "a file", "”. The earlier version stays in the list of versions."),
    h("div", { class: "field" }, h("label", { class: "field-label", for: noteId }, "What changed? (optional)"), note),
    state.isNativeShell() ? null : h("div", { class: "field" }, choose, chosen));
  const cancel = h("button", { class: "btn", type: "button" }, "Cancel");
  const close = openModal("Upload new version", body, [cancel, send], 440);
  cancel.addEventListener("click", () => close());
  send.addEventListener("click", async () => {
    send.disabled = true;
    send.textContent = "Uploading…";
    try {
      if (state.isNativeShell()) {
        const r = await livesync.localWrite(api.shellPickVersion(page.app, att.uuid, note.value.trim()));
        if (!r || r.cancelled) {
          send.disabled = false;
          send.textContent = "Upload";
          return;
        }
      } else {
        await livesync.localWrite(api.uploadAttachmentVersion(page.app, att.uuid, file, note.value.trim()));
      }
      close();
      toast("New version uploaded");
      state.drainNotifications(page.app);
      await page.refresh();
    } catch (err) {
      send.disabled = false;
      send.textContent = "Upload";
      toast(err.message, "error");
    }
  });
}

async function remove(page, att) {
  const versions = (att.versions || []).length;
  const message = versions
    ? `“${att.filename || "This file"}” and its earlier versions — ${versions + 1} versions in all — go with it. Earlier revisions of the record keep their copies.`
    : `“${att.filename || "This file"}” is removed from this record. Earlier revisions of the record keep their copy.`;
  const ok = await confirmModal("Remove this attachment?", message, { danger: true, confirmLabel: "Remove" });
  if (!ok) return;
  try {
    await livesync.localWrite(api.deleteAttachment(page.app, att.uuid));
    toast("Attachment removed");
    state.drainNotifications(page.app);
  } catch (err) {
    toast(err.message, "error");
  }
  await page.refresh();
}

function fileRow(page, att, editable) {
  const versions = att.versions || [];
  const word = stateWord(att.state);
  const listId = uniqueId("versions");
  const versionList = versions.length ? h("ul", { class: "file-versions", id: listId, hidden: true },
    versions.map((v, i) => h("li", null,
      h("span", { class: "file-vname" }, `Version ${versions.length - i}: `, v.filename || "a file"),
      h("span", { class: "muted" }, ` · ${fileSize(v.size)}${v.at ? ` · ${fmtRel(v.at)}` : ""}`),
      v.note ? h("span", { class: "file-note" }, ` — ${v.note}`) : null,
      h("button", {
        class: "link-btn", type: "button", disabled: v.state !== "complete",
        "aria-label": `Download version ${versions.length - i} of ${v.filename || "the file"}`,
        title: v.state !== "complete" ? "Not on this device" : null,
        onclick: () => download(page, v),
      }, "Download")))) : null;
  const toggle = versions.length ? h("button", {
    class: "link-btn", type: "button", "aria-expanded": "false", "aria-controls": listId,
    onclick: () => {
      versionList.hidden = !versionList.hidden;
      toggle.setAttribute("aria-expanded", versionList.hidden ? "false" : "true");
    },
  }, `${versions.length} earlier ${versions.length === 1 ? "version" : "versions"}`) : null;
  const name = att.filename || "a file";
  return h("li", { class: "file-row" },
    h("span", { class: "file-icon", "aria-hidden": "true" }, icon("attach", 16)),
    h("div", { class: "file-main" },
      h("div", { class: "file-name" }, name),
      h("div", { class: "file-meta muted" },
        fileSize(att.size), att.at ? ` · ${fmtRel(att.at)}` : "",
        word ? h("span", { class: "badge badge-attn file-state" }, word) : null),
      att.note ? h("div", { class: "file-note" }, att.note) : null,
      toggle, versionList),
    h("div", { class: "file-actions" },
      editable ? h("button", { class: "btn btn-sm", type: "button", "aria-label": `New version of ${name}`, onclick: () => newVersion(page, att) }, "New version") : null,
      h("button", {
        class: "btn btn-sm", type: "button", "aria-label": `Download ${name}`, disabled: att.state !== "complete",
        onclick: () => download(page, att),
      }, icon("download", 14), "Download"),
      editable ? h("button", { class: "icon-btn", type: "button", "aria-label": `Remove ${name}`, title: "Remove", onclick: () => remove(page, att) }, icon("trash", 16)) : null));
}

export function attachmentsSection(page) {
  const files = page.attachments || [];
  const editable = page.canEdit && !page.doc.deletedAt;
  return h("section", { class: "doc-files", "aria-label": "Attachments" },
    h("div", { class: "files-head" },
      h("h2", { class: "section-title" }, "Attachments", h("span", { class: "tab-count" }, String(files.length))),
      editable ? h("button", { class: "btn btn-sm", type: "button", onclick: () => upload(page) }, icon("upload", 14), "Upload") : null),
    files.length ? h("ul", { class: "file-list" }, files.map((f) => fileRow(page, f, editable)))
      : h("p", { class: "muted files-empty" }, "No files yet."));
}
