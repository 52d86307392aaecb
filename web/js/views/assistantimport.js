// Files and spreadsheet links in the assistant panel. A table file or a
// spreadsheet link is imported on a card of its own: analysed, at most a few
// questions asked one at a time, every chunk checked before any is written,
// then written with its progress on the card, which stays in the conversation
// as a record of what happened. Any other document is read to text on the
// program and handed to the assistant to propose its records, so nothing is
// written before its card is applied.
import * as api from "../api.js";
import { looksTabular } from "../csvtext.js";
import { importAnalyze, importApplyChunked } from "../importfile.js";
import { navigate, parseHash, routes } from "../router.js";
import * as sheetplan from "../sheetplan.js";
import * as state from "../state.js";
import { h, labelize, toast } from "../ui.js";
import * as words from "./assistantwords.js";

const TEXT_PROBE = 16384;

// ---------------------------------------------------------------- which path

// A file attached or dropped: a table is imported, anything else is read as
// a document. Nothing happens while an answer is awaited.
export async function attachFile(file, ctx) {
  if (ctx.thread.busy) return;
  const name = file.name || "";
  if (words.TABLE_NAME.test(name)) return importFile(file, "", ctx);
  if (/\.txt$/i.test(name)) {
    let text;
    try {
      text = new TextDecoder().decode(await file.slice(0, TEXT_PROBE).arrayBuffer());
    } catch {
      text = "";
    }
    if (looksTabular(text)) return importFile(file, "", ctx);
  }
  return readDocument(file, ctx);
}

function push(ctx, ...turns) {
  ctx.thread.turns.push(...turns);
  ctx.redraw();
  ctx.scrollToEnd();
}

function replace(ctx, old, next) {
  const i = ctx.thread.turns.indexOf(old);
  if (i >= 0) ctx.thread.turns[i] = next;
  else ctx.thread.turns.push(next);
}

function block(ctx, on) {
  ctx.thread.busy = on;
  ctx.thread.importing = on;
  ctx.redraw();
}

// ---------------------------------------------------------------- documents

export async function readDocument(file, ctx) {
  if (ctx.thread.busy) return;
  const name = file.name || "document";
  const wait = { role: "typing", note: "Reading your document…" };
  ctx.thread.busy = true;
  push(ctx, wait);
  ctx.say("Reading your document…");
  let r = null;
  let failure = "";
  try {
    r = await api.assistantDocumentText(ctx.app, file);
  } catch (err) {
    // The program words its reasons as clauses ("that PDF has no text in
    // it…"); the turn shows them as a sentence.
    failure = words.asSentence(err && err.message) || "That document could not be read.";
  }
  const i = ctx.thread.turns.indexOf(wait);
  if (i >= 0) ctx.thread.turns.splice(i, 1);
  ctx.thread.busy = false;
  if (!failure && !(r && typeof r.text === "string" && r.text.trim())) failure = `${name} has no text in it that I can read.`;
  if (failure) {
    push(ctx, { role: "user", content: `Read ${name}` }, { role: "assistant", error: failure });
    ctx.say(failure);
    return;
  }
  ctx.redraw();
  await ctx.send(words.documentMessage(name, r.text, Boolean(r.truncated)), { document: true, display: `Add the records in ${name}` });
}

// ---------------------------------------------------------------- files

function collectionName(ctx, type) {
  return ctx.words().typeLabel(type) || labelize(type);
}

export async function importFile(file, docType, ctx) {
  if (ctx.thread.busy) return;
  const name = file.name || "import.csv";
  const user = { role: "user", content: `Import ${name}` };
  const wait = { role: "typing", note: "Reading your file…" };
  ctx.thread.turns.push(user, wait);
  block(ctx, true);
  ctx.scrollToEnd();
  ctx.say("Reading your file…");
  let analysis;
  try {
    analysis = await importAnalyze(ctx.app, file, docType || undefined);
  } catch (err) {
    replace(ctx, wait, { role: "assistant", error: words.asSentence(err && err.message) || "That file could not be read." });
    block(ctx, false);
    ctx.say(words.asSentence(err && err.message) || "That file could not be read.");
    return;
  }
  const turn = {
    role: "assistant", content: "", importKind: "file", importProposal: analysis || {}, file, fileName: name,
    aimed: docType || "", user,
  };
  replace(ctx, wait, turn);
  block(ctx, false);
  ctx.say(`Importing ${name}…`);
  await askOrRun(turn, ctx);
}

// ---------------------------------------------------------------- spreadsheet links

const fn = (name) => (typeof sheetplan[name] === "function" ? sheetplan[name] : null);

export async function importSheet(url, ctx) {
  if (ctx.thread.busy) return;
  const user = { role: "user", content: "Import from Google Sheets" };
  const wait = { role: "typing", note: "Reading your sheet…" };
  ctx.thread.turns.push(user, wait);
  block(ctx, true);
  ctx.scrollToEnd();
  ctx.say("Reading your sheet…");
  let plan;
  try {
    plan = await api.importSheetPlan(ctx.app, url);
  } catch {
    plan = null;
  }
  let target = url;
  let siblings = [];
  let names = [];
  // A link that names a tab of a group imports that tab; the tabs of its
  // kind are offered before anything is written.
  const offerOf = fn("mergeOffer");
  const offer = plan && offerOf ? offerOf(plan, url) : null;
  if (plan && !offer) {
    const extra = fn("extraTabsOfTheSameKind");
    const group = fn("biggestGroupElsewhere");
    const current = fn("currentTabName");
    siblings = extra ? extra(plan, url) || [] : [];
    let first = current ? current(plan, url) : "";
    if (!siblings.length && group) {
      const g = group(plan, url);
      if (g && g.url) {
        target = g.url;
        siblings = extra ? extra(plan, target) || [] : [];
        first = current ? current(plan, target) : (g.names || [])[0] || "";
      }
    }
    if (siblings.length) names = [first, ...siblings.map((t) => t.name)].filter((x) => x !== "");
  }
  const merging = siblings.length > 0;
  const sourceColumn = merging ? api.SHEET_SOURCE_COLUMN : "";
  let analysis;
  try {
    analysis = await api.importSheetAnalyze(ctx.app, target, undefined, siblings.map((t) => t.gid), sourceColumn || undefined);
  } catch (err) {
    replace(ctx, wait, { role: "assistant", error: words.asSentence(err && err.message) || "That sheet could not be read." });
    block(ctx, false);
    ctx.say(words.asSentence(err && err.message) || "That sheet could not be read.");
    return;
  }
  const turn = {
    role: "assistant", importKind: "sheet", importProposal: analysis || {}, sheetUrl: target, fileName: "your Google Sheet",
    siblingTabs: siblings, sourceColumn, mergedTabNames: names, user, ...(offer ? { mergeOffer: offer } : {}),
    content: merging ? `I read ${names.length} tabs that hold the same kind of record and merged them into one collection: ${names.join(", ")}.` : "",
  };
  replace(ctx, wait, turn);
  block(ctx, false);
  ctx.say("Importing your sheet…");
  await askOrRun(turn, ctx);
}

// ---------------------------------------------------------------- questions

export async function askOrRun(turn, ctx) {
  const ask = words.nextQuestion(turn, { mayDesign: ctx.mayDesign });
  if (ask) {
    turn.ask = ask;
    ctx.say(words.questionAnnouncement(ask, turn.fileName));
    ctx.redraw();
    ctx.scrollToEnd();
    return;
  }
  turn.ask = "";
  await runImport(turn, ctx);
}

async function answer(turn, ctx, change) {
  if (ctx.thread.busy || !turn.ask) return;
  change();
  await askOrRun(turn, ctx);
}

// The tabs of the linked tab's kind join it: the sheet is read again with
// them, each record naming its tab.
async function mergeOffered(turn, ctx) {
  if (ctx.thread.busy || !turn.ask) return;
  const offer = turn.mergeOffer;
  turn.ask = "";
  turn.mergeTabs = true;
  turn.importing = { line: "Reading the tabs again…" };
  block(ctx, true);
  ctx.redraw();
  try {
    const sourceColumn = api.SHEET_SOURCE_COLUMN;
    turn.importProposal = await api.importSheetAnalyze(ctx.app, turn.sheetUrl, undefined, offer.others.map((t) => t.gid), sourceColumn) || {};
    turn.siblingTabs = offer.others;
    turn.sourceColumn = sourceColumn;
    turn.mergedTabNames = [offer.tab, ...offer.others.map((t) => t.name)];
    turn.content = `I merged ${turn.mergedTabNames.length} tabs that hold the same kind of record into one collection: ${turn.mergedTabNames.join(", ")}.`;
  } catch (err) {
    turn.importing = null;
    turn.resolved = "failed";
    turn.importError = { message: words.asSentence(err && err.message) || "That sheet could not be read.", problems: [] };
    block(ctx, false);
    finish(turn, ctx);
    return;
  }
  turn.importing = null;
  block(ctx, false);
  await askOrRun(turn, ctx);
}

async function analyseAgain(turn, ctx) {
  if (ctx.thread.busy) return;
  turn.ask = "";
  turn.importing = { line: `Reading ${turn.fileName} again…` };
  block(ctx, true);
  try {
    turn.importProposal = await importAnalyze(ctx.app, turn.file, undefined) || {};
    turn.aimed = "";
    turn.fit = "new";
  } catch (err) {
    turn.importing = null;
    turn.resolved = "failed";
    turn.importError = { message: words.asSentence(err && err.message) || "That file could not be read.", problems: [] };
    block(ctx, false);
    finish(turn, ctx);
    return;
  }
  turn.importing = null;
  block(ctx, false);
  await askOrRun(turn, ctx);
}

// ---------------------------------------------------------------- running

function collectionOf(turn, ctx) {
  const docType = (turn.importProposal && turn.importProposal.docType) || "";
  if (turn.importKind !== "sheet") return docType;
  const appName = (ctx.detail && ctx.detail.manifest && ctx.detail.manifest.name) || "";
  return words.sheetCollection(docType, turn.mergedTabNames, appName);
}

function progress(turn, ctx, p) {
  const rows = words.num(p.rowsTotal);
  if (p.phase === "checking") turn.importing = { line: `Checking ${rows} records…`, sub: "", done: 0, total: 0 };
  else {
    turn.importing = {
      line: `Importing ${rows} records…`, sub: `${words.num(p.rowsDone)} of ${rows}`, done: p.rowsDone, total: p.rowsTotal,
    };
  }
  ctx.redraw();
}

const problemsOf = (err) => {
  for (const e of [err, err && err.cause]) {
    const d = e && e.body && e.body.details;
    if (d && Array.isArray(d.problems)) return d.problems.map(String);
  }
  return [];
};

async function runImport(turn, ctx, resume = null) {
  const docType = collectionOf(turn, ctx);
  turn.collection = collectionName(ctx, docType);
  turn.importing = { line: `Importing ${turn.fileName}…`, sub: "", done: 0, total: 0 };
  delete turn.importError;
  block(ctx, true);
  const proposal = words.importProposal(turn, docType);
  let result;
  try {
    if (turn.file) {
      result = await importApplyChunked(ctx.app, turn.file, proposal, (p) => progress(turn, ctx, p), resume || undefined);
      if (resume && resume.written) result = joinResults(resume.written, result);
    } else {
      result = await api.importSheetApply(ctx.app, turn.sheetUrl, proposal, turn.sourceColumn || undefined) || {};
      result = await mergeTabs(turn, ctx, docType, result);
    }
  } catch (err) {
    turn.importing = null;
    turn.resolved = "failed";
    const partial = err && err.partial;
    // What an import taken up again had written before counts with it.
    const before = resume && resume.written ? joinResults(resume.written, (partial && partial.written) || {}) : partial && partial.written;
    turn.importError = {
      message: words.asSentence(err && err.message) || "Nothing was imported.",
      problems: problemsOf(err),
      ...(partial && partial.importId && partial.fromChunk
        ? { resume: { importId: partial.importId, fromChunk: partial.fromChunk, written: before || null } } : {}),
      ...(partial && (partial.rowsDone || partial.created) ? { written: true } : {}),
    };
    block(ctx, false);
    ctx.say(turn.importError.message);
    finish(turn, ctx);
    if (partial) ctx.afterChange();
    return;
  }
  turn.importing = null;
  turn.resolved = "applied";
  turn.result = result || {};
  block(ctx, false);
  finish(turn, ctx);
  state.invalidateApp(ctx.app);
  toast(words.importedToast(turn.result));
  if (ctx.narrow()) ctx.close();
  const { segments } = parseHash(location.hash);
  if (segments[2] !== "view") {
    try {
      const d = await state.appDetail(ctx.app, true);
      const type = turn.result.docType || docType;
      const view = (d.views || []).find((v) => v.documentType === type);
      if (view) {
        navigate(routes.view(ctx.app, view.name));
        return;
      }
    } catch {
      // the screen is drawn again below
    }
  }
  ctx.afterChange();
}

// The answers of an import's two runs as one: counts added, sentences once.
function joinResults(a, b) {
  const out = { ...a, ...b };
  for (const k of ["created", "updated", "unchanged"]) out[k] = Number(a[k] || 0) + Number(b[k] || 0);
  for (const k of ["links", "notes", "leftOut", "problems"]) {
    const list = [...(Array.isArray(a[k]) ? a[k] : [])];
    for (const x of (Array.isArray(b[k]) ? b[k] : [])) if (!list.includes(x)) list.push(x);
    out[k] = list;
  }
  return out;
}

// The other tabs of a merged spreadsheet, one after another; a tab that
// fails is skipped and named at the end, and what was imported stays.
async function mergeTabs(turn, ctx, docType, first) {
  const result = { ...first };
  const tabs = turn.siblingTabs || [];
  const failed = [];
  for (let k = 0; k < tabs.length; k++) {
    const tab = tabs[k];
    turn.importing = { line: `Importing ${tab.name}…`, sub: `${k + 1} of ${tabs.length} more tabs`, done: 0, total: 0 };
    ctx.redraw();
    try {
      const others = tabs.filter((t) => t !== tab).map((t) => t.gid);
      const a = await api.importSheetAnalyze(ctx.app, tab.url, docType, others, turn.sourceColumn || undefined);
      const p = { docType, dateLayout: turn.dateLayout || "", matchField: turn.matchField || "", columns: words.importProposal({ importProposal: a }, docType).columns };
      await api.importSheetApply(ctx.app, tab.url, p, turn.sourceColumn || undefined);
      result.created = Number(result.created || 0) + Number((a && a.rowsRead) || 0);
    } catch {
      failed.push(tab.name);
    }
  }
  if (failed.length) toast(`Could not import ${failed.join(", ")} — the rest is in`, "error");
  return result;
}

// A finished card is stored with the conversation, so a reload or another
// window shows it as it ended.
function finish(turn, ctx) {
  ctx.redraw();
  if (turn.user && !turn.stored) {
    turn.stored = true;
    ctx.storeExchange(turn.user, turn);
  } else if (turn.stored) {
    // Taken up again after a failure: the stored card ends as this one did.
    ctx.storeFate(turn);
  }
}

// ---------------------------------------------------------------- the card

const STATE_WORDS = { applied: "imported", failed: "not imported" };

export function renderImportCard(t, ctx) {
  const file = t.fileName || "the file";
  const live = Boolean(t.file || t.sheetUrl) && !t.resolved;
  const stateWord = t.resolved ? STATE_WORDS[t.resolved] : t.ask ? "one question" : "importing";
  const body = [];
  if (t.content) body.push(h("p", { class: "as-card-line" }, t.content));
  if (t.resolved === "applied") {
    const lines = words.importedLines({ ...t, collection: t.collection || collectionName(ctx, (t.result && t.result.docType) || "") });
    body.push(h("p", { class: "as-card-summary" }, lines[0]));
    for (const l of lines.slice(1)) body.push(h("p", { class: "as-card-line" }, l));
  } else if (t.resolved === "failed") {
    const err = t.importError || {};
    const problems = Array.isArray(err.problems) ? err.problems : [];
    body.push(h("p", { class: "as-card-line as-fail" }, err.message || "Nothing was imported."));
    if (problems.length) body.push(h("ul", { class: "as-problems" }, problems.map((p) => h("li", null, p))));
    const notes = err.written ? [] : words.failedNotes(problems);
    for (const n of notes) body.push(h("p", { class: "as-card-line as-muted" }, n));
    if (err.resume && t.file) {
      body.push(h("div", { class: "as-actions" }, h("button", {
        class: "btn btn-sm btn-primary", type: "button", "data-fkey": "resume",
        onclick: () => {
          if (ctx.thread.busy) return;
          delete t.resolved;
          runImport(t, ctx, err.resume);
        },
      }, "Resume the import")));
    }
  } else if (t.importing) {
    const p = t.importing;
    body.push(h("p", { class: "as-card-line" }, p.line));
    if (p.sub) body.push(h("p", { class: "as-card-line as-muted" }, p.sub));
    if (p.total) {
      body.push(h("div", {
        class: "as-bar", role: "progressbar", "aria-valuemin": "0", "aria-valuemax": String(p.total), "aria-valuenow": String(p.done || 0),
        "aria-label": p.line,
      }, h("span", { style: { width: `${Math.round(((p.done || 0) / p.total) * 100)}%` } })));
    }
  } else if (t.ask && live) {
    body.push(...question(t, ctx, file));
  } else if (!live && !t.resolved) {
    body.push(h("p", { class: "as-card-line as-muted" }, "This import did not finish. Attach the file again to import it."));
  }
  return h("section", { class: `as-card as-import as-card-${t.resolved || "open"}`, "aria-label": `Import: ${stateWord}` },
    h("div", { class: "as-card-head" }, h("span", { class: "as-card-kind" }, "import"), h("span", { class: "as-card-state" }, stateWord)),
    h("div", { class: "as-card-body" }, body));
}

function buttons(...list) {
  return h("div", { class: "as-actions" }, list);
}

function btn(text, onclick, primary = false, key = "") {
  return h("button", { class: `btn btn-sm${primary ? " btn-primary" : ""}`, type: "button", "data-fkey": key || null, onclick }, text);
}

function question(t, ctx, file) {
  const a = t.importProposal || {};
  const collection = collectionName(ctx, a.docType || t.aimed || "");
  switch (t.ask) {
    case "tabs": {
      const offer = t.mergeOffer;
      return [
        h("p", { class: "as-card-line" }, sheetplan.mergeSentence(offer)),
        buttons(
          btn(`Only “${offer.tab}”`, () => answer(t, ctx, () => { t.mergeTabs = false; }), true, "tabs-one"),
          btn(`Merge the ${offer.others.length + 1} tabs`, () => mergeOffered(t, ctx), false, "tabs-all")),
      ];
    }
    case "fit":
      return [
        h("p", { class: "as-card-line" }, words.fitSentence(a, file, collection)),
        buttons(
          btn("Make it a new collection", () => analyseAgain(t, ctx), true, "fit-new"),
          btn(`Add to “${collection}” anyway`, () => answer(t, ctx, () => { t.fit = "add"; }), false, "fit-add")),
      ];
    case "date":
      return [
        h("p", { class: "as-card-line" }, "Some dates in this file could read either way. Is 03/04 the 3rd of April, or March 4th?"),
        buttons(
          btn("Day first (3 April)", () => answer(t, ctx, () => { t.dateLayout = words.DAY_FIRST; }), false, "date-day"),
          btn("Month first (March 4th)", () => answer(t, ctx, () => { t.dateLayout = words.MONTH_FIRST; }), false, "date-month")),
      ];
    case "choices":
      return [
        ...words.choiceLines(a, file).map((l) => h("p", { class: "as-card-line" }, l)),
        buttons(
          btn("Add to the list and import", () => answer(t, ctx, () => { t.addChoices = true; }), true, "choices-add"),
          btn("Do not add", () => answer(t, ctx, () => { t.addChoices = false; }), false, "choices-no")),
      ];
    case "match": {
      const cols = a.columns || [];
      const keyName = (f) => ((cols.find((c) => c.field === f) || {}).column) || ctx.words().fieldLabel(a.docType, f);
      return [
        h("p", { class: "as-card-line" }, `“${collection}” already has records. If a column here identifies ones you already have, I can correct those instead of adding them again.`),
        buttons(
          btn("Add them all as new", () => answer(t, ctx, () => { t.matchField = ""; }), false, "match-none"),
          ...(a.keyCandidates || []).map((f) => btn(`Match on ${keyName(f)}`, () => answer(t, ctx, () => { t.matchField = f; }), false, `match-${f}`))),
        h("p", { class: "as-card-line as-muted" }, "Matching changes only the columns this file carries; anything else on a record is left alone, and every change stays in its history."),
      ];
    }
    default:
      return [];
  }
}
