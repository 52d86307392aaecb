// How a design screen sends one design change: through the kit's stale-aware
// save (a save someone else overtook is put to the person), and, once it is
// stored, with a notice that offers Undo. The program answers every change
// with the change that takes it back; Undo sends that, claiming the design
// as it stood right after the change, so an edit made elsewhere in between is
// never silently undone.
import * as api from "./api.js";
import * as state from "./state.js";
import { clear, deferSkeleton, errorState, h, readableDesignError, saveDesignChange, toast } from "./ui.js";

export const NOT_SAVED = "Not saved — reload to see the other version.";

// The fresh design for a design screen drawn in `frame`, or null when there
// is nothing to draw: the person moved on while it loaded, the app is gone
// (the frame already says so), or the load failed and the frame now shows the
// error with a way to try again.
export async function loadDesignFor(root, frame, app) {
  const gen = root._renderGen;
  const stale = () => gen !== root._renderGen;
  const cancel = deferSkeleton(frame.content, { stale });
  try {
    const d = await state.design(app, true);
    cancel();
    return stale() ? null : d;
  } catch (err) {
    cancel();
    if (stale() || (err && err.status === 404 && err.detail === "application not found")) return null;
    clear(frame.content).appendChild(errorState("Couldn’t load the app design", err.message,
      h("button", { class: "btn", type: "button", onclick: () => root._rerender() }, "Try again")));
    return null;
  }
}

// The claim on one design document as the design endpoint lists it: its
// record id and the revision loaded, or none when either is unknown.
export function claimOf(...docs) {
  const out = {};
  for (const doc of docs) {
    if (doc && doc.docUuid && doc.revisionId) out[doc.docUuid] = doc.revisionId;
  }
  return Object.keys(out).length ? out : undefined;
}

// Every live design record's revision in a loaded design.
export function revisionsOf(design) {
  const docs = [design && design.application];
  for (const k of ["forms", "views", "dashboards", "workflows"]) docs.push(...((design && design[k]) || []));
  return claimOf(...docs);
}

// Sends {summary, operations} claiming baseRevisions. Answers the program's
// answer once stored, or null when the person kept the other version (the
// notice NOT_SAVED has then been shown, unless `quiet`: the screen says so
// itself). Other failures are thrown.
export async function commitDesignChange(app, summary, operations, options = {}) {
  const { baseRevisions, subject, message, quiet } = options;
  let answer = null;
  const ok = await saveDesignChange(async (base) => {
    answer = await api.applyDesignChange(app, summary, operations, base);
  }, baseRevisions, subject, message ? { message } : {});
  if (!ok) {
    if (!quiet) toast(NOT_SAVED, "error");
    return null;
  }
  state.invalidateApp(app);
  return answer || {};
}

// The notice after a stored change, with Undo when the answer carries a way
// back. `after` runs once the change is undone (the screen redraws).
export function changedNotice(app, answer, text, after) {
  const undo = answer && answer.undo;
  if (!undo || !Array.isArray(undo.operations) || !undo.operations.length) {
    toast(text);
    return;
  }
  // The design as this change left it: what Undo claims.
  const claimed = state.design(app).then(revisionsOf).catch(() => undefined);
  toast(text, "", { action: { label: "Undo", run: () => runUndo(app, undo, claimed, after) } });
}

async function runUndo(app, undo, claimed, after) {
  try {
    const base = await claimed;
    const answer = await commitDesignChange(app, undo.summary || "undo", undo.operations, { baseRevisions: base });
    if (!answer) return;
    toast("Undone");
    const root = document.getElementById("root");
    if (after) after();
    else if (root && typeof root._rerender === "function" && typeof root._leaveGuard !== "function") root._rerender();
  } catch (err) {
    toast(readableDesignError(err.detail || err.message), "error");
  }
}
