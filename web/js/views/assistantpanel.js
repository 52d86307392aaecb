// The assistant panel of an app: one conversation at a time, asked and
// answered as the model writes, kept in the app as private records so it
// survives a reload, with the proposal and import cards of each answer.
// Loaded the first time the assistant is opened (views/assistant.js).
import * as api from "../api.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { clear, h, icon, toast, trapTab } from "../ui.js";
import { markHintSeen, mayDesign } from "./assistanthint.js";
import { renderProposalCard } from "./assistantcards.js";
import { attachFile, importFile, importSheet, renderImportCard } from "./assistantimport.js";
import * as words from "./assistantwords.js";

const NARROW = "(max-width: 760px)";
const CHAT = "system:chat";
const TURN = "system:chat_turn";
const TURN_PAGE = 1000;
const TURN_PAGES = 20;
const NEAR_END_PX = 80;

const CUT_SHORT = "This answer stopped before it was finished, so nothing was proposed.";
const STOPPED = "You stopped this answer, so nothing was proposed.";
const OFFLINE_NOTE = "No language model is set up here, so the assistant works offline: it can add a field (“add a due date field to tasks”), make a field required, create a view (“create a view of tasks grouped by status”) and limit who sees records when you ask plainly. Importing a spreadsheet works in full.";

function mayWrite(detail) {
  return Boolean(detail && (detail.standalone || detail.selfRole !== "reader"));
}

// ---------------------------------------------------------------- storage

// The stored payload of a turn: what a reload or another window needs to
// show it again, the file of an import excepted.
function turnPayload(t, index, chat) {
  const p = { role: t.role, content: String(t.content ?? ""), index, chat };
  if (t.display) p.display = t.display;
  if (t.proposal) {
    p.proposal = t.proposal;
    if (t.proposalId) p.proposalId = t.proposalId;
    if (t.said) p.said = t.said;
  }
  if (Array.isArray(t.queries) && t.queries.length) p.queries = t.queries;
  if (t.resolved) p.resolved = t.resolved;
  if (t.staleMessage) p.staleMessage = t.staleMessage;
  if (t.ask) p.ask = t.ask;
  if (t.importKind) {
    p.importKind = t.importKind;
    for (const k of ["fileName", "collection", "result", "importError"]) if (t[k] !== undefined) p[k] = t[k];
  }
  return p;
}

function turnFromRecord(row) {
  const f = row.fields || {};
  const t = { role: f.role, content: String(f.content ?? ""), index: Number(f.index) || 0, record: { uuid: row.uuid } };
  for (const k of ["display", "proposal", "proposalId", "said", "queries", "resolved", "staleMessage", "ask",
    "importKind", "fileName", "collection", "result", "importError"]) {
    if (f[k] !== undefined && f[k] !== null) t[k] = f[k];
  }
  return t;
}

// Every stored turn of a conversation, in stored order.
async function readTurns(app, chat) {
  const rows = [];
  for (let page = 0; page < TURN_PAGES; page++) {
    const r = await api.docsOfType(app, TURN, { q: "", limit: TURN_PAGE, offset: page * TURN_PAGE, full: true });
    const docs = (r && r.docs) || [];
    rows.push(...docs);
    if (docs.length < TURN_PAGE) break;
  }
  return rows
    .filter((d) => d && d.fields && d.fields.chat === chat && (d.fields.role === "user" || d.fields.role === "assistant"))
    .map(turnFromRecord)
    .sort((a, b) => a.index - b.index);
}

// ---------------------------------------------------------------- the panel

export function buildPanel(shellRoot, app, detail, thread, launch) {
  const mq = window.matchMedia(NARROW);
  let returnFocus = null;
  let design = null;
  let words_ = words.appWords(detail, null);
  let offline = false;

  const status = h("p", { class: "sr-only", role: "status", "aria-live": "polite" });
  const threadEl = h("div", { class: "as-thread", role: "log", "aria-label": "Conversation with the assistant", tabindex: "-1" });
  const recentEl = h("div", { class: "as-recent", hidden: true });
  const recentBtn = h("button", {
    class: "btn btn-sm as-recent-btn", type: "button", "aria-expanded": "false", onclick: () => toggleRecent(),
  }, icon("history", 15), "Recent");
  const newBtn = h("button", { class: "btn btn-sm", type: "button", onclick: () => startNew() }, icon("plus", 15), "New");
  const closeBtn = h("button", {
    class: "icon-btn as-close", type: "button", "aria-label": "Close the assistant", title: "Close", onclick: () => close(),
  }, icon("x", 18));

  const composer = h("textarea", {
    class: "input as-input", rows: "1", "aria-label": "Message the assistant", placeholder: "Ask the assistant…",
  });
  const sendBtn = h("button", { class: "btn btn-primary as-send", type: "submit", "aria-label": "Send" }, icon("send", 16));
  const stopBtn = h("button", { class: "btn as-stop", type: "button", hidden: true, onclick: () => thread.abort && thread.abort() }, "Stop");
  const picker = h("input", { type: "file", accept: words.ATTACH_ACCEPT, hidden: true });
  const attachBtn = h("button", {
    class: "icon-btn as-attach", type: "button", "aria-label": "Attach a file: CSV, Excel, .dbf, PDF, Word or text",
    title: "Attach a file: CSV, Excel, .dbf, PDF, Word or text", onclick: () => chooseFile(),
  }, icon("attach", 18));
  const form = h("form", { class: "as-composer", onsubmit: (e) => { e.preventDefault(); send(); } },
    picker, attachBtn, composer, stopBtn, sendBtn);

  const panel = h("aside", {
    class: "as-panel assistant-panel", "aria-label": "Assistant", hidden: true, "aria-hidden": "true",
  },
  h("header", { class: "as-head" },
    h("span", { class: "as-head-mark" }, icon("spark", 18)),
    h("h2", { class: "as-title" }, "Assistant"),
    h("div", { class: "as-head-actions" }, recentBtn, newBtn, closeBtn),
    h("p", { class: "as-sub" }, "Ask about your data, or change the app")),
  recentEl, threadEl, status, form);
  panel.inert = true;
  shellRoot.appendChild(panel);
  trapTab(panel, () => panel.getAttribute("aria-modal") === "true");

  // ---------------------------------------------------------------- words

  // Voices a step on the status line of the panel on screen now.
  function say(text) {
    if (thread.panel && thread.panel !== ctl) {
      thread.panel.say(text);
      return;
    }
    status.textContent = "";
    requestAnimationFrame(() => { status.textContent = text; });
  }

  function loadDesign() {
    state.design(app).then((d) => {
      design = d;
      words_ = words.appWords(detail, d);
      if (thread.panel === ctl) redraw();
    }).catch(() => {});
    state.me().then((m) => {
      const was = offline;
      offline = Boolean(m && m.assistant === "offline");
      if (offline !== was && thread.panel === ctl) redraw();
    }).catch(() => {});
  }

  // ---------------------------------------------------------------- open and close

  const shellParts = () => [...shellRoot.children].filter((el) => el !== panel);
  let madeInert = [];

  function applyModal() {
    const modal = mq.matches && !panel.hidden;
    if (modal) {
      panel.setAttribute("aria-modal", "true");
      panel.setAttribute("role", "dialog");
      madeInert = shellParts().filter((el) => !el.inert);
      for (const el of madeInert) el.inert = true;
    } else {
      panel.removeAttribute("aria-modal");
      panel.removeAttribute("role");
      for (const el of madeInert) el.inert = false;
      madeInert = [];
    }
  }
  const onMq = () => { if (!panel.hidden) { unInert(); applyModal(); } };
  mq.addEventListener("change", onMq);
  function unInert() {
    for (const el of madeInert) el.inert = false;
    madeInert = [];
  }

  function open({ rebuilt = false } = {}) {
    const wasOpen = !panel.hidden;
    if (!wasOpen && !rebuilt) returnFocus = document.activeElement;
    thread.open = true;
    panel.hidden = false;
    panel.removeAttribute("aria-hidden");
    panel.inert = false;
    shellRoot.classList.add("as-open");
    launch.hidden = true;
    unInert();
    applyModal();
    markHintSeen();
    if (launch._hideHint) launch._hideHint();
    if (!design) loadDesign();
    restoreLast();
    resync();
    redraw();
    scrollToEnd();
    if (!rebuilt || !document.activeElement || document.activeElement === document.body) composer.focus();
  }

  function close() {
    if (panel.hidden) return false;
    thread.open = false;
    panel.hidden = true;
    panel.setAttribute("aria-hidden", "true");
    panel.inert = true;
    panel.removeAttribute("aria-modal");
    panel.removeAttribute("role");
    unInert();
    // On a narrow screen the sidebar is a drawer, shut now: the shell sets
    // its own inertness again.
    if (mq.matches && typeof shellRoot._setNav === "function") shellRoot._setNav(false);
    shellRoot.classList.remove("as-open");
    launch.hidden = false;
    closeRecent();
    // Back where the person was; the sidebar's entry sits in a drawer that
    // is shut by now, so the drawer's button takes the focus instead.
    const usable = (el) => el && el.isConnected && el !== document.body && !el.closest("[inert]");
    const launcher = launch.querySelector(".as-launcher");
    const back = [returnFocus, launch.getClientRects().length ? launcher : null, shellRoot.querySelector(".nav-toggle"), shellRoot.querySelector(".content")]
      .find((el) => usable(el) && el.getClientRects().length);
    if (back) back.focus();
    returnFocus = null;
    return true;
  }

  panel.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !recentEl.hidden) {
      e.preventDefault();
      e.stopPropagation();
      closeRecent();
      recentBtn.focus();
    }
  });

  // Another window may have carried the conversation on; see it when this
  // one comes back.
  const onBack = () => { if (!panel.hidden && document.visibilityState !== "hidden") resync(); };
  window.addEventListener("focus", onBack);
  document.addEventListener("visibilitychange", onBack);
  const gone = new MutationObserver(() => {
    if (panel.isConnected) return;
    mq.removeEventListener("change", onMq);
    window.removeEventListener("focus", onBack);
    document.removeEventListener("visibilitychange", onBack);
    gone.disconnect();
  });
  gone.observe(document.getElementById("root") || document.body, { childList: true, subtree: true });

  // ---------------------------------------------------------------- the thread

  function scrollToEnd() {
    threadEl.scrollTop = threadEl.scrollHeight;
  }

  function syncShell() {
    shellRoot.toggleAttribute("data-assistant-busy", thread.turns.some((t) => t.role === "typing"));
    shellRoot.toggleAttribute("data-assistant-proposing", thread.turns.some((t) => t.proposal && !t.resolved && words.canApply(t.proposal)));
    const busy = Boolean(thread.busy);
    sendBtn.disabled = busy;
    attachBtn.disabled = busy;
    stopBtn.hidden = !thread.abort;
    newBtn.disabled = false;
  }

  function redraw() {
    if (thread.panel !== ctl) return;
    const nearEnd = threadEl.scrollHeight - threadEl.scrollTop - threadEl.clientHeight <= NEAR_END_PX;
    const focusKey = document.activeElement && panel.contains(document.activeElement) ? document.activeElement.dataset.fkey : "";
    clear(threadEl);
    if (!thread.turns.length) threadEl.appendChild(intro());
    for (const t of thread.turns) threadEl.appendChild(renderTurn(t));
    if (nearEnd) scrollToEnd();
    if (focusKey) {
      const again = threadEl.querySelector(`[data-fkey="${CSS.escape(focusKey)}"]`);
      if (again) again.focus();
    }
    syncShell();
  }

  function intro() {
    const list = words.starters(detail, design, { mayDesign: mayDesign(detail), mayWrite: mayWrite(detail) });
    return h("div", { class: "as-intro" },
      h("p", { class: "as-intro-lead" }, "Changes are proposed first — nothing is applied until you approve it."),
      offline ? h("p", { class: "as-offline" }, OFFLINE_NOTE) : null,
      h("div", { class: "as-starters" }, list.map((text) => h("button", {
        class: "as-starter", type: "button",
        onclick: () => {
          composer.value = text;
          grow();
          composer.focus();
        },
      }, text))));
  }

  function bubble(text, cls) {
    return h("div", { class: `as-msg ${cls}` }, String(text ?? ""));
  }

  function renderTurn(t) {
    if (t.role === "user") return h("div", { class: "as-row as-row-user" }, bubble(t.display || t.content, "as-user"));
    if (t.role === "typing") {
      return h("div", { class: "as-row" }, h("div", { class: "as-msg as-bot as-typing" },
        t.partial ? h("span", { class: "as-partial" }, t.partial) : null,
        !t.partial && t.note ? h("span", { class: "as-wait" }, t.note) : null,
        h("span", { class: "as-dots", "aria-hidden": "true" }, h("i"), h("i"), h("i")),
        t.partial || t.note ? null : h("span", { class: "sr-only" }, "The assistant is thinking")));
    }
    if (t.importKind) return h("div", { class: "as-row" }, renderImportCard(t, importCtx()));
    const parts = [];
    if (t.error || t.stopped) {
      if (t.content) parts.push(bubble(t.content, "as-bot as-cut"));
      const box = h("div", { class: "as-msg as-bot as-error", role: t.error ? "alert" : null },
        h("p", null, t.stopped ? STOPPED : (t.content ? `${CUT_SHORT} ${t.error}` : t.error)),
        t.detail ? h("p", { class: "as-detail" }, t.detail) : null,
        t.retry !== undefined ? h("button", {
          class: "btn btn-sm", type: "button", "data-fkey": "retry", onclick: () => retry(t),
        }, "Retry") : null);
      parts.push(box);
      return h("div", { class: "as-row" }, parts);
    }
    if (t.content) parts.push(bubble(t.content, "as-bot"));
    const answers = queryButtons(t);
    if (answers) parts.push(answers);
    if (t.proposal) parts.push(renderProposalCard(t, cardCtx()));
    return h("div", { class: "as-row" }, parts);
  }

  // Buttons that open the records a data answer named.
  function queryButtons(t) {
    const list = (Array.isArray(t.queries) ? t.queries : []).filter((q) => q && Number(q.count) > 0);
    const buttons = [];
    for (const q of list) {
      const b = openRecordsButton(q.documentType, q.filter, Number(q.count));
      if (b) buttons.push(b);
    }
    return buttons.length ? h("div", { class: "as-answers" }, buttons) : null;
  }

  function openRecordsButton(type, filter, count) {
    const view = words_.viewFor(type);
    if (!view) return null;
    const name = view.label || view.name;
    const text = count === 1 ? `Open it in ${name}` : `Open these ${words.num(count)} in ${name}`;
    return h("button", {
      class: "btn btn-sm as-open-records", type: "button",
      onclick: () => {
        const to = routes.view(app, view.name) + (filter ? `?f=${encodeURIComponent(JSON.stringify(filter))}` : "");
        if (mq.matches) close();
        navigate(to);
      },
    }, icon("table", 15), text);
  }

  function replaceTurn(old, next) {
    const i = thread.turns.indexOf(old);
    if (i < 0) return false;
    thread.turns[i] = next;
    return true;
  }

  // ---------------------------------------------------------------- asking

  function errorTurn(err, message, opts, partial) {
    const f = words.askFailure(err);
    const turn = { role: "assistant", content: partial || "", error: f.error };
    if (f.detail) turn.detail = f.detail;
    if (f.retry) {
      turn.retry = message;
      turn.retryOpts = opts || {};
    }
    return { turn, said: f.said };
  }

  async function send(text, opts = {}) {
    const forced = typeof text === "string";
    const message = forced ? text : composer.value.trim();
    if (!message || !message.trim() || thread.busy) return;
    if (!opts.document) {
      const link = words.sheetLinkIn(message);
      if (link) {
        if (!forced) composer.value = "";
        grow();
        importSheet(link, ctxFor());
        return;
      }
    }
    const history = opts.oneShot ? [] : words.historyOf(thread.turns);
    if (!forced) {
      composer.value = "";
      grow();
    }
    const user = { role: "user", content: message };
    if (opts.display) user.display = opts.display;
    const typing = { role: "typing", partial: "" };
    thread.turns.push(user, typing);
    const ask = { message, opts: { ...opts } };
    const ctrl = new AbortController();
    thread.busy = true;
    thread.abort = () => ctrl.abort();
    say("Assistant is thinking…");
    current().redraw();
    current().scrollToEnd();
    let drawn = 0;
    try {
      const r = await api.assistantAskStream(app, message, history, (piece) => {
        typing.partial += piece;
        // Redraw at most once a frame while the text streams in.
        if (!drawn) {
          drawn = requestAnimationFrame(() => {
            drawn = 0;
            current().redraw();
          });
        }
      }, ctrl.signal);
      const turn = { role: "assistant", content: String((r && r.message) || ""), ask };
      if (r && r.proposal) {
        turn.proposal = r.proposal;
        if (r.proposalId) turn.proposalId = r.proposalId;
      }
      if (r && Array.isArray(r.queries) && r.queries.length) turn.queries = r.queries;
      if (replaceTurn(typing, turn)) {
        say(turn.content || "The assistant replied.");
        storeExchange(user, turn);
      }
    } catch (err) {
      if (ctrl.signal.aborted) {
        replaceTurn(typing, { role: "assistant", stopped: true, content: typing.partial, ask });
        say(STOPPED);
      } else {
        const { turn, said } = errorTurn(err, message, opts, typing.partial);
        replaceTurn(typing, turn);
        say(said);
      }
    } finally {
      if (drawn) cancelAnimationFrame(drawn);
      thread.busy = false;
      thread.abort = null;
      current().redraw();
    }
  }

  function retry(t) {
    if (thread.busy) return;
    const i = thread.turns.indexOf(t);
    if (i < 0) return;
    const start = i > 0 && thread.turns[i - 1].role === "user" ? i - 1 : i;
    thread.turns.splice(start, i - start + 1);
    send(t.retry, t.retryOpts || {});
  }

  // The panel of this thread that is on screen now (the shell, and with it
  // the panel, is rebuilt on every route).
  function current() {
    return thread.panel || ctl;
  }

  // ---------------------------------------------------------------- storage

  // Stores a finished exchange; a failure only means it is not kept.
  function storeExchange(user, reply) {
    const gen = thread.gen || 0;
    const run = async () => {
      if ((thread.gen || 0) !== gen) return;
      if (!thread.chatUuid) {
        const title = words.chatTitle(user.display || user.content);
        const r = await api.createDoc(app, { type: CHAT, title, payload: { title, startedAt: Date.now() } });
        if ((thread.gen || 0) !== gen) return;
        thread.chatUuid = r.doc.uuid;
      }
      const chat = thread.chatUuid;
      const i = thread.saved;
      thread.saved += 2;
      user.index = i;
      reply.index = i + 1;
      const a = await api.createDoc(app, { type: TURN, parentUuid: chat, payload: turnPayload(user, i, chat) });
      user.record = { uuid: a.doc.uuid };
      const b = await api.createDoc(app, { type: TURN, parentUuid: chat, payload: turnPayload(reply, i + 1, chat) });
      reply.record = { uuid: b.doc.uuid };
    };
    thread.storing = (thread.storing || Promise.resolve()).then(run).catch(() => {});
    return thread.storing;
  }

  // Writes a stored turn again (its fate changed).
  async function writeTurn(t) {
    if (!t.record || !thread.chatUuid) return;
    try {
      const d = await api.getDoc(app, t.record.uuid);
      const doc = (d && d.doc) || d;
      const chat = (doc && doc.payload && doc.payload.chat) || thread.chatUuid;
      await api.updateDoc(app, t.record.uuid, { payload: turnPayload(t, t.index ?? doc.payload.index, chat), baseRevision: doc.revisionId });
    } catch {
      // kept in this window only
    }
  }

  // Writes a card's new fate with its stored turn; the promise settles when
  // it is written (or could not be).
  function storeFate(t) {
    if (t.record) return writeTurn(t);
    // Still being stored: the store writes the fate when it is done.
    if (thread.storing) return thread.storing.then(() => (t.record ? writeTurn(t) : undefined));
    return Promise.resolve();
  }

  // The stored state of a turn, read again (null when it cannot be read).
  async function storedTurn(t) {
    if (!t.record) return null;
    try {
      const d = await api.getDoc(app, t.record.uuid);
      const doc = (d && d.doc) || d;
      return doc && doc.payload ? doc.payload : null;
    } catch {
      return null;
    }
  }

  async function loadConversation(uuid) {
    const turns = await readTurns(app, uuid);
    if (!turns.length) return false;
    thread.gen = (thread.gen || 0) + 1;
    thread.turns = turns;
    thread.chatUuid = uuid;
    thread.saved = Math.max(...turns.map((t) => t.index)) + 1;
    thread.restored = true;
    return true;
  }

  const spoken = (turns) => turns.some((t) => t.role === "user" || t.role === "assistant");

  async function restoreLast() {
    if (thread.restored || spoken(thread.turns)) return;
    thread.restored = true;
    let list;
    try {
      const r = await api.docsOfType(app, CHAT, { q: "", limit: 1 });
      list = (r && r.docs) || [];
    } catch {
      list = [];
    }
    if (!list.length || spoken(thread.turns)) return;
    try {
      const turns = await readTurns(app, list[0].uuid);
      if (!turns.length || spoken(thread.turns)) return;
      thread.turns = turns;
      thread.chatUuid = list[0].uuid;
      thread.saved = Math.max(...turns.map((t) => t.index)) + 1;
      current().redraw();
      current().scrollToEnd();
    } catch {
      // the panel stays empty
    }
  }

  // Takes up what another window stored in this conversation: fates of
  // cards and turns it added.
  let resyncing = false;
  async function resync() {
    const chat = thread.chatUuid;
    if (!chat || thread.busy || thread.importing || resyncing) return;
    resyncing = true;
    try {
      const stored = await readTurns(app, chat);
      if (thread.chatUuid !== chat || thread.busy || thread.importing) return;
      const mine = new Map(thread.turns.filter((t) => t.record).map((t) => [t.record.uuid, t]));
      let changed = false;
      for (const st of stored) {
        const t = mine.get(st.record.uuid);
        if (t && st.resolved && t.resolved !== st.resolved) {
          t.resolved = st.resolved;
          if (st.staleMessage) t.staleMessage = st.staleMessage;
          changed = true;
        }
      }
      const added = stored.filter((st) => !mine.has(st.record.uuid));
      const storing = thread.turns.some((t) => (t.role === "user" || t.role === "assistant") && !t.record && !t.error && !t.stopped);
      if (added.length && !storing) {
        const unstored = thread.turns.filter((t) => !t.record && t.role !== "typing");
        thread.turns = [...stored.map((st) => mine.get(st.record.uuid) || st), ...unstored];
        thread.saved = Math.max(thread.saved, ...stored.map((t) => t.index + 1));
        changed = true;
      }
      if (changed) current().redraw();
    } catch {
      // nothing to take up
    } finally {
      resyncing = false;
    }
  }

  // ---------------------------------------------------------------- Recent and New

  function closeRecent() {
    recentEl.hidden = true;
    recentBtn.setAttribute("aria-expanded", "false");
  }

  async function toggleRecent() {
    if (!recentEl.hidden) {
      closeRecent();
      return;
    }
    recentEl.hidden = false;
    recentBtn.setAttribute("aria-expanded", "true");
    clear(recentEl).appendChild(h("p", { class: "as-recent-note" }, "Loading…"));
    let list;
    try {
      const r = await api.docsOfType(app, CHAT, { q: "", limit: 50 });
      list = (r && r.docs) || [];
    } catch {
      list = [];
    }
    if (recentEl.hidden) return;
    clear(recentEl);
    if (!list.length) {
      recentEl.appendChild(h("p", { class: "as-recent-note" }, "No earlier conversations yet."));
      return;
    }
    const now = Date.now();
    recentEl.appendChild(h("ul", { class: "as-recent-list" }, list.map((c) => {
      const here = c.uuid === thread.chatUuid;
      return h("li", null, h("button", {
        class: `as-recent-row${here ? " current" : ""}`, type: "button", "aria-current": here ? "true" : null,
        onclick: () => openConversation(c),
      }, h("span", { class: "as-recent-title" }, c.title || "Untitled chat"), h("span", { class: "as-recent-age" }, words.ageText(c.updatedAt, now))));
    })));
    const first = recentEl.querySelector("button");
    if (first) first.focus();
  }

  async function openConversation(c) {
    if (thread.busy) return;
    closeRecent();
    try {
      if (!(await loadConversation(c.uuid))) return;
    } catch {
      return;
    }
    say(c.title ? `Opened ${c.title}.` : "Opened an earlier conversation.");
    current().redraw();
    current().scrollToEnd();
    composer.focus();
  }

  function startNew() {
    if (thread.abort) thread.abort();
    thread.gen = (thread.gen || 0) + 1;
    thread.turns = [];
    thread.chatUuid = "";
    thread.saved = 0;
    thread.restored = true;
    closeRecent();
    redraw();
    composer.focus();
    say("Started a new conversation.");
  }

  // ---------------------------------------------------------------- the composer

  function grow() {
    composer.style.height = "auto";
    composer.style.height = `${Math.min(composer.scrollHeight, 160)}px`;
  }
  composer.addEventListener("input", grow);
  composer.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send();
    }
  });

  async function chooseFile() {
    if (thread.busy) return;
    if (state.isNativeShell()) {
      try {
        const f = await api.shellPickImport();
        if (f) attachFile(f, ctxFor());
      } catch (err) {
        toast(err.message, "error");
      }
      return;
    }
    picker.click();
  }
  picker.addEventListener("change", () => {
    const f = picker.files && picker.files[0];
    picker.value = "";
    if (f) attachFile(f, ctxFor());
  });
  // A file dropped on the panel goes the same way as an attached one.
  panel.addEventListener("dragover", (e) => {
    if (!e.dataTransfer || ![...e.dataTransfer.types].includes("Files")) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = thread.busy ? "none" : "copy";
    panel.classList.add("as-drop");
  });
  panel.addEventListener("dragleave", (e) => { if (e.target === panel) panel.classList.remove("as-drop"); });
  panel.addEventListener("drop", (e) => {
    if (!e.dataTransfer || !e.dataTransfer.files || !e.dataTransfer.files.length) return;
    e.preventDefault();
    panel.classList.remove("as-drop");
    if (e.dataTransfer.files.length > 1) {
      toast("Drop one file at a time.", "error");
      return;
    }
    attachFile(e.dataTransfer.files[0], ctxFor());
  });

  // ---------------------------------------------------------------- what the cards and imports use

  function afterChange() {
    state.invalidateApp(app);
    const root = document.getElementById("root");
    if (root && typeof root._rerender === "function") root._rerender();
  }

  function cardCtx() {
    return {
      app, words: words_, say, redraw: () => current().redraw(), storeFate, storedTurn, afterChange,
      openRecordsButton, hasDesign: Boolean(design),
      reloadDesign: () => state.design(app, true).then((d) => { design = d; words_ = words.appWords(detail, d); }).catch(() => {}),
      adjust: () => {
        if (!composer.value.trim()) composer.value = "Adjust that: ";
        grow();
        composer.focus();
        composer.setSelectionRange(composer.value.length, composer.value.length);
      },
      askAgain: (t) => send(t.ask.message, t.ask.opts || {}),
      busy: () => thread.busy,
    };
  }

  function importCtx() {
    return ctxFor();
  }

  function ctxFor() {
    return {
      app, detail, thread, say, redraw: () => current().redraw(), scrollToEnd: () => current().scrollToEnd(),
      words: () => words_, mayDesign: mayDesign(detail), send, storeExchange, storeFate, close: () => current().close(),
      narrow: () => mq.matches, afterChange,
    };
  }

  const ctl = {
    open, close, redraw, scrollToEnd, say,
    importFile: (file, docType) => {
      open();
      return importFile(file, docType, ctxFor());
    },
    importSheet: (url) => {
      open();
      return importSheet(url, ctxFor());
    },
    brief: (text, opts) => {
      open();
      return send(String(text ?? ""), opts || {});
    },
  };
  thread.panel = ctl;
  loadDesign();
  syncShell();
  return ctl;
}
