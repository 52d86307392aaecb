// The workflow screen: the person says in one sentence what should happen,
// the program builds one or more workflows from it and reads them back in
// plain lines, they are tried on real records with nothing sent or saved,
// and turning them on saves them as one design change. A saved workflow also
// shows its switch, Run now and its runs.
//
// Answers that arrive late are never shown against something newer: each
// rehearsal is tagged with the plan and sentence it was asked for and
// dropped when either has changed since. Saves claim the revision of the
// workflow record the screen read, so a workflow changed elsewhere meanwhile
// is put to the person instead of being overwritten.
import * as api from "../api.js";
import { commitDesignChange, loadDesignFor } from "../designsave.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import { clear, confirmModal, h, icon, readableDesignError, toast } from "../ui.js";
import { docTypeLabelFrom } from "./fields.js";
import { armLeaveGuard, shellOrError, topbarMain } from "./shell.js";
import { LINE_LABELS, readableRunError } from "./workflowtext.js";
import { runList } from "./workflowruns.js";
import { rehearsalBox } from "./workflowtry.js";

export { readableRunError, runConfirmText, undeliveredText } from "./workflowtext.js";

export const EXAMPLES = [
  "Every time a record is added, notify me",
  "When a task is marked done, email whoever it was assigned to",
  "Every Monday at 8am, email me everything that is overdue",
  "When a customer is created, add three follow-up tasks a week apart",
];
const NOT_SAVED = "Not saved — this workflow changed somewhere else.";
const RUNS_AGAIN_MS = 5000;

const triggerOf = (def) => (def && def.trigger && typeof def.trigger === "object" ? def.trigger : {});
const listOf = (v) => (Array.isArray(v) ? v.filter((x) => x !== null && x !== undefined) : []);
const textsOf = (v) => listOf(v).map((x) => String(x)).filter((x) => x.trim());

// The saved workflow of a loaded design with the given name, or null.
function savedNamed(design, name) {
  const w = ((design && design.workflows) || []).find((x) => x && x.payload && x.payload.name === name);
  return w ? { name, payload: w.payload, docUuid: w.docUuid, revisionId: w.revisionId } : null;
}

function plan(definition, name, lines = [], summary = "") {
  return { definition, name: String(name ?? (definition && definition.name) ?? ""), lines: listOf(lines), summary: String(summary ?? "") };
}

export async function renderWorkflowEditor(root, app, name) {
  // A screen the person has already left draws nothing, not even its top bar.
  const gen = root._renderGen;
  const frame = await shellOrError(root, app, "design");
  if (!frame || gen !== root._renderGen) return;
  topbarMain(frame, app, { title: name === null ? "New workflow" : name }).setCount("Workflow");
  const d = await loadDesignFor(root, frame, app);
  if (!d) return;
  const saved = name === null ? null : savedNamed(d, name);
  if (name !== null && !saved) {
    clear(frame.content).appendChild(h("section", { class: "empty-state" },
      h("span", { class: "empty-icon" }, icon("spark", 26)),
      h("h2", null, "Workflow not found"),
      h("a", { class: "btn", href: routes.design(app) }, icon("chevL", 16), "Back to Design")));
    return;
  }
  const types = ((d.application && d.application.payload && d.application.payload.documentTypes) || []).filter((t) => t && t.name);
  new WorkflowScreen(root, frame, app, saved, (type) => docTypeLabelFrom(types, type)).start();
}

class WorkflowScreen {
  constructor(root, frame, app, saved, typeLabel) {
    this.root = root;
    this.gen = root._renderGen;
    this.frame = frame;
    this.app = app;
    this.saved = saved;
    this.typeLabel = typeLabel;
    const prompt = saved ? String(saved.payload.prompt ?? "") : "";
    Object.assign(this, {
      prompt,
      builtFrom: prompt,
      workflows: saved ? [plan(saved.payload, saved.name)] : [],
      compiled: false,
      enabled: saved ? saved.payload.enabled !== false : true,
      message: "", unsupported: [], warnings: [], questions: [], reasoning: "",
      deadEnd: false,
      building: false, trying: false, saving: false, flipping: false, running: false, left: false,
      tried: [],
      runs: null,
      showWhy: false,
      baseRevision: saved ? saved.revisionId : "",
      dirty: false,
      // Why building cannot be offered here: "" or the sentence saying so.
      unavailable: "",
      // Bumped whenever the plan or the sentence changes: a rehearsal
      // answer carrying an older value is dropped.
      planRev: 0,
      // The read-back of the saved workflow, for Undo and the run list.
      savedBack: { lines: [], summary: "", warnings: [] },
      // Plans being tried again on another record, by position.
      retrying: new Set(),
    });
  }

  gone() {
    return this.gen !== this.root._renderGen || !this.frame.root.isConnected;
  }

  legacy() {
    return Boolean(this.saved) && !String(this.saved.payload.prompt ?? "").trim();
  }

  // The sentence differs from the one the plan on screen was built from.
  stale() {
    return this.workflows.length > 0 && this.box.value.trim() !== String(this.builtFrom ?? "").trim();
  }

  start() {
    armLeaveGuard(() => this.dirty, () => confirmModal("Leave without saving?",
      "You built a workflow but have not turned it on yet. Leave without saving?", { danger: true, confirmLabel: "Leave" }));
    // Changes from elsewhere never draw the screen again under the person's
    // sentence; a saved workflow's run list follows them on its own.
    this.root._holdRepaint = () => !this.gone();
    this.buildAsk();
    this.body = h("div", { class: "wf-body" });
    this.runsSlot = h("div", { class: "wf-runs-slot" });
    this.live = h("div", { class: "sr-only", "aria-live": "polite", role: "status" });
    clear(this.frame.content).appendChild(h("div", { class: "dp wf" }, this.ask, this.body, this.runsSlot, this.live));
    this.draw();
    // Without a model behind the assistant the screen says from the start
    // what building needs; the rest of it works as ever.
    state.me().then((m) => {
      if (this.gone() || !m || m.assistant === "model" || this.unavailable) return;
      this.unavailable = unavailableText(503);
      this.drawAsk();
    }).catch(() => {});
    if (!this.saved) {
      this.box.focus();
      return;
    }
    this.readBack();
    this.loadRuns();
    this.followRuns();
  }

  // ------------------------------------------------------------ the sentence box

  buildAsk() {
    this.box = h("textarea", {
      class: "input wf-sentence", rows: "2", id: "wf-sentence",
      placeholder: "e.g. When a task is marked done, notify whoever it was assigned to",
      oninput: () => this.typed(),
      onkeydown: (e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          e.stopPropagation();
          this.build();
        }
      },
    });
    this.box.value = this.prompt;
    this.buildBtn = h("button", { class: "btn btn-primary wf-build", type: "button", onclick: () => this.build() });
    this.hint = h("span", { class: "wf-hint" });
    this.legacyNote = h("p", { class: "wf-legacy" },
      "This workflow was set up before workflows could be described in words. It keeps running as it is; say in a sentence what it should do to rebuild it.");
    this.examples = h("div", { class: "wf-chips wf-examples" },
      h("span", { class: "wf-chips-lead" }, "Or start from one of these"),
      EXAMPLES.map((text) => h("button", {
        class: "wf-chip", type: "button",
        onclick: () => {
          this.box.value = text;
          this.typed();
          this.build();
        },
      }, text)));
    this.needs = h("div", { class: "wf-needs", role: "status" });
    this.ask = h("section", { class: "dp-card wf-ask" },
      h("label", { class: "wf-ask-label", for: "wf-sentence" }, "What should happen?"),
      this.box,
      h("div", { class: "wf-build-row" }, this.buildBtn, this.hint),
      this.needs, this.legacyNote, this.examples);
  }

  typed() {
    this.prompt = this.box.value;
    this.planRev += 1;
    this.fit();
    this.switchInPlace();
  }

  // The box grows with its text.
  fit() {
    this.box.style.height = "auto";
    this.box.style.height = `${this.box.scrollHeight + 2}px`;
  }

  // What changes as the person types: the examples, the stale note, the
  // dimming and the buttons it disables; nothing is redrawn.
  switchInPlace() {
    const stale = this.stale();
    this.examples.hidden = Boolean(this.box.value.trim()) || this.workflows.length > 0;
    if (this.staleNote) this.staleNote.hidden = !stale;
    if (this.plansEl) this.plansEl.classList.toggle("wf-dim", stale);
    if (this.tryEl) this.tryEl.classList.toggle("wf-dim", stale);
    // The try button stays in reach while it tries, so the keyboard is
    // still on it when the answer comes.
    for (const el of this.body.querySelectorAll("[data-fresh-only]")) {
      el.disabled = stale || (this.busy() && !(this.trying && el.dataset.wf === "try"));
    }
  }

  // A screen whose save has landed is about to give way to the next one:
  // nothing on it takes input any more, so nothing typed is lost with it.
  busy() {
    return this.building || this.trying || this.saving || this.flipping || this.left;
  }

  drawAsk() {
    this.buildBtn.textContent = this.building ? "Working it out…" : String(this.builtFrom ?? "").trim() && this.workflows.length ? "Rebuild" : "Build it";
    this.buildBtn.disabled = this.building || this.saving || this.flipping || this.left;
    // The sentence being saved stays as it was sent.
    this.box.readOnly = this.saving || this.left;
    this.hint.textContent = this.building ? "A few seconds — it reads your app and writes the steps." : "Ctrl+Enter builds it.";
    this.hint.classList.toggle("wf-hint-keys", !this.building);
    this.legacyNote.hidden = !this.legacy();
    this.needs.hidden = !this.unavailable;
    this.needs.textContent = this.unavailable;
    this.fit();
  }

  // ------------------------------------------------------------ drawing

  draw() {
    if (this.gone()) return;
    // The keyboard stays where it was: on the same control drawn again, or,
    // from a control that goes (another record to try), on the try button.
    const active = document.activeElement;
    let focusKey = "";
    if (active && this.body.contains(active)) focusKey = active.dataset.wf || (active.closest(".wf-try") ? "try" : "");
    this.drawAsk();
    const parts = [];
    if (this.message) {
      parts.push(h("div", { class: `wf-message${this.deadEnd ? " wf-dead-end" : ""}`, role: "status" },
        icon(this.deadEnd ? "info" : "spark", 18), h("p", null, this.message)));
    }
    for (const [qi, q] of this.questions.entries()) {
      const options = listOf(q.options);
      parts.push(h("div", { class: "wf-question" },
        h("p", { class: "wf-question-text" }, String(q.text ?? "")),
        h("div", { class: "wf-chips" }, options.map((o, oi) => h("button", {
          class: "wf-chip", type: "button", dataset: { wf: `q${qi}-${oi}` }, disabled: this.building,
          onclick: () => {
            this.box.value = String(o.prompt ?? "");
            this.typed();
            this.build();
          },
        }, String(o.label ?? ""))))));
    }
    this.staleNote = h("p", { class: "wf-stale", role: "note" },
      "You’ve changed the sentence since this was built, so the plan below is the older one. Rebuild to see what it will do now.");
    this.plansEl = null;
    this.tryEl = null;
    if (this.workflows.length) {
      parts.push(this.staleNote);
      this.plansEl = this.readBackSection();
      parts.push(this.plansEl);
      if (this.reasoning) {
        parts.push(h("div", { class: "wf-why" },
          h("button", {
            class: "link-btn", type: "button", "aria-expanded": this.showWhy ? "true" : "false", dataset: { wf: "why" },
            onclick: () => {
              this.showWhy = !this.showWhy;
              this.draw();
            },
          }, this.showWhy ? "Hide why" : "Why?"),
          this.showWhy ? h("p", { class: "wf-why-text" }, this.reasoning) : null));
      }
      this.tryEl = this.trySection();
      parts.push(this.tryEl);
      parts.push(this.actions());
    } else if (!this.saved && this.message) {
      parts.push(this.actions());
    }
    clear(this.body).append(...parts);
    this.switchInPlace();
    this.drawRuns();
    if (focusKey && !this.body.contains(document.activeElement)) {
      const again = [focusKey, "try"].map((k) => this.body.querySelector(`[data-wf="${k}"]`)).find((el) => el && !el.disabled);
      if (again) again.focus();
      else this.frame.content.focus();
    }
  }

  readBackSection() {
    const several = this.workflows.length > 1;
    const rows = [];
    for (const p of this.workflows) {
      const lines = p.lines.filter((l) => l && String(l.text ?? "").trim());
      const block = h("div", { class: "wf-plan" }, several ? h("h3", { class: "wf-plan-name" }, p.name) : null);
      if (!lines.length) block.appendChild(h("p", { class: "wf-reading" }, "Reading it back…"));
      else {
        block.appendChild(h("dl", { class: "wf-lines" }, lines.map((l) => h("div", { class: `wf-line wf-line-${l.kind}` },
          h("dt", null, LINE_LABELS[l.kind] || String(l.kind ?? "")),
          h("dd", null, String(l.text), String(l.sub ?? "").trim() ? h("span", { class: "wf-line-sub" }, String(l.sub)) : null)))));
      }
      rows.push(block);
    }
    const notes = [
      ...this.unsupported.map((t) => ["Can’t", t, "wf-cant"]),
      ...this.warnings.map((t) => ["Check", t, "wf-check"]),
    ];
    if (notes.length) {
      rows.push(h("dl", { class: "wf-lines wf-notes" }, notes.map(([label, text, cls]) => h("div", { class: `wf-line ${cls}` },
        h("dt", null, label), h("dd", null, text)))));
    }
    return h("section", { class: "dp-card wf-plans", "aria-labelledby": "wf-plans-title" },
      h("h2", { class: "dp-title", id: "wf-plans-title" }, this.compiled ? "Here’s what will happen" : "What this does"),
      rows);
  }

  trySection() {
    const first = this.workflows[0] && this.workflows[0].definition;
    const onRecord = Boolean(triggerOf(first).documentType);
    const label = this.trying ? "Trying…" : this.tried.length ? "Try again" : onRecord ? "Try it on a record" : "Try it";
    const btn = h("button", {
      class: "btn wf-try-btn", type: "button", dataset: { wf: "try", freshOnly: "" },
      onclick: () => this.tryAll(),
    }, icon("play", 15), label);
    const boxes = [];
    if (this.tried.length) {
      const several = this.workflows.length > 1;
      this.tried.forEach((answer, i) => {
        if (!answer) return;
        boxes.push(rehearsalBox(answer, {
          typeLabel: this.typeLabel,
          heading: several ? this.workflows[i].name : "",
          onCandidate: this.trying || this.retrying.has(i) ? null : (uuid) => this.tryOne(i, uuid),
        }));
      });
    }
    return h("section", { class: "dp-card wf-try", "aria-labelledby": "wf-try-title" },
      h("h2", { class: "dp-title", id: "wf-try-title" }, onRecord ? "Tried on a real record" : "Tried with your real data"),
      this.tried.length ? null : h("p", { class: "dp-help" },
        "The workflow runs for real, with its e-mails and changes caught on the way out: nothing is sent and nothing is saved."),
      h("div", { class: "wf-try-row" }, btn),
      boxes.length ? h("div", { class: "wf-try-results" }, boxes) : null);
  }

  actions() {
    const row = h("div", { class: "wf-actions" });
    const toggle = h("button", {
      class: `toggle${this.enabled ? " on" : ""}`, type: "button", role: "switch", "aria-label": "Turned on",
      "aria-checked": this.enabled ? "true" : "false", disabled: this.busy(), dataset: { wf: "switch" },
      onclick: () => this.flip(!this.enabled),
    }, h("span", { class: "toggle-knob", "aria-hidden": "true" }));
    const sw = h("span", { class: "switch-row wf-switch" }, toggle,
      h("span", { class: "switch-caption", "aria-hidden": "true" }, this.enabled ? "On" : "Off"));
    if (this.compiled) {
      const n = this.workflows.length;
      let label;
      if (this.saved) label = "Save the change";
      else if (!this.enabled) label = "Save, turned off";
      else label = n > 1 ? `Turn on all ${n}` : "Turn on";
      row.append(
        h("button", { class: "btn btn-primary", type: "button", dataset: { wf: "save", freshOnly: "" }, onclick: () => this.save() }, label),
        this.saved
          ? h("button", { class: "btn", type: "button", dataset: { wf: "undo" }, disabled: this.busy(), onclick: () => this.undo() }, "Undo")
          : h("button", { class: "btn", type: "button", dataset: { wf: "cancel" }, onclick: () => navigate(routes.design(this.app)) }, "Cancel"),
        sw);
      const box = h("div", { class: "wf-actions-wrap" }, row);
      if (this.saved) box.appendChild(h("p", { class: "dp-help" }, "The version that’s running keeps running until you save."));
      return box;
    }
    if (!this.saved) {
      row.appendChild(h("button", { class: "btn", type: "button", dataset: { wf: "cancel" }, onclick: () => navigate(routes.design(this.app)) }, "Cancel"));
      return row;
    }
    const kind = triggerOf(this.saved.payload).kind;
    if (!this.dirty && this.saved.payload.enabled !== false && (kind === "manual" || kind === "scheduled")) {
      row.appendChild(h("button", {
        class: "btn", type: "button", dataset: { wf: "run" }, disabled: this.running || this.busy(),
        onclick: () => this.runNow(),
      }, icon("play", 15), this.running ? "Running…" : "Run now"));
    }
    row.appendChild(sw);
    return row;
  }

  drawRuns() {
    if (!this.saved) {
      clear(this.runsSlot);
      return;
    }
    const when = (this.savedBack.lines.find((l) => l && l.kind === "when") || {}).text;
    clear(this.runsSlot).appendChild(runList(this.runs, triggerOf(this.saved.payload).kind, when));
  }

  // ------------------------------------------------------------ reading

  async readBack() {
    try {
      const r = await api.describeWorkflow(this.app, this.saved.payload);
      if (this.gone()) return;
      this.savedBack = { lines: listOf(r && r.lines), summary: String((r && r.summary) ?? ""), warnings: textsOf(r && r.warnings) };
      if (!this.compiled && this.workflows[0] && this.workflows[0].definition === this.saved.payload) {
        this.workflows[0] = plan(this.saved.payload, this.saved.name, this.savedBack.lines, this.savedBack.summary);
        this.warnings = this.savedBack.warnings;
      }
      this.draw();
    } catch {
      // the read-back is a convenience: the plan says "Reading it back…"
    }
  }

  async loadRuns() {
    if (!this.saved) return;
    const id = this.saved.docUuid;
    let runs;
    try {
      const r = await api.workflowRuns(this.app, id);
      runs = listOf(r && r.runs);
    } catch {
      runs = [];
    }
    if (this.gone() || !this.saved || this.saved.docUuid !== id) return;
    this.runs = runs;
    this.drawRuns();
  }

  // Every change that reaches the app reloads the run list, at once and
  // again a little later: a run is logged after the write that caused it.
  followRuns() {
    let timer = 0;
    livesync.watchAdvance(() => {
      if (this.gone()) {
        clearTimeout(timer);
        return;
      }
      this.loadRuns();
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (!this.gone()) this.loadRuns();
      }, RUNS_AGAIN_MS);
    });
  }

  // ------------------------------------------------------------ building

  async build() {
    const sentence = this.box.value.trim();
    if (!sentence) {
      toast("Say what should happen first.");
      return;
    }
    // A try under way does not hold a build up: its answer, for the older
    // plan, is dropped when it comes.
    if (this.building || this.saving || this.flipping) return;
    this.building = true;
    this.planRev += 1;
    this.draw();
    try {
      const r = await api.compileWorkflow(this.app, sentence, this.saved ? this.saved.payload : null);
      if (this.gone()) return;
      const built = listOf(r && r.workflows).filter((w) => w.definition && typeof w.definition === "object");
      this.message = String((r && r.message) ?? "").trim();
      this.unsupported = textsOf(r && r.unsupported);
      this.warnings = textsOf(r && r.warnings);
      this.questions = listOf(r && r.questions);
      this.reasoning = String((r && r.reasoning) ?? "").trim();
      this.deadEnd = !built.length && !this.questions.length;
      this.tried = [];
      this.showWhy = false;
      this.unavailable = "";
      if (built.length) {
        this.workflows = built.map((w) => plan(w.definition, w.name || w.definition.name, w.lines, w.summary));
        this.compiled = true;
        this.dirty = true;
        this.builtFrom = sentence;
      }
    } catch (err) {
      if (this.gone()) return;
      if (err && (err.status === 501 || err.status === 503)) this.unavailable = unavailableText(err.status);
      else toast(err.message || "The workflow could not be built.", "error");
    } finally {
      this.building = false;
      this.planRev += 1;
      this.draw();
    }
  }

  // ------------------------------------------------------------ rehearsing

  async tryAll() {
    if (this.stale() || this.busy() || !this.workflows.length) return;
    const rev = this.planRev;
    const plans = this.workflows.slice();
    this.trying = true;
    this.tried = [];
    this.live.textContent = "";
    this.draw();
    const answers = await Promise.all(plans.map((p) => this.dryRun(p.definition, "")));
    if (this.gone()) return;
    this.trying = false;
    if (rev !== this.planRev) {
      // Asked for a plan or a sentence that has changed since: dropped.
      this.draw();
      return;
    }
    this.tried = answers;
    this.draw();
    this.announce();
  }

  async tryOne(index, docUuid) {
    if (this.stale() || this.busy() || this.retrying.has(index)) return;
    const rev = this.planRev;
    const p = this.workflows[index];
    this.retrying.add(index);
    this.live.textContent = "";
    this.draw();
    const before = this.tried[index];
    const answer = await this.dryRun(p.definition, docUuid);
    if (this.gone()) return;
    this.retrying.delete(index);
    // A named record comes back without candidates: the ones first offered
    // stay on offer, so the person can go back to any of them.
    if (answer && answer.record && !listOf(answer.candidates).length && before) answer.candidates = listOf(before.candidates);
    if (rev === this.planRev && this.workflows[index] === p) this.tried[index] = answer;
    this.draw();
    if (rev === this.planRev) this.announce();
  }

  async dryRun(definition, docUuid) {
    try {
      return await api.dryRunWorkflow(this.app, definition, docUuid);
    } catch (error) {
      return { error };
    }
  }

  announce() {
    const boxes = [...this.body.querySelectorAll(".wf-try-box")].map((b) => b.innerText.replace(/\s+/g, " ").trim()).filter(Boolean);
    this.live.textContent = ["Rehearsal finished.", ...boxes].join(" ");
  }

  // ------------------------------------------------------------ saving

  async save() {
    if (!this.compiled || this.stale() || this.busy()) return;
    const operations = this.workflows.map((p, i) => {
      const workflow = { ...p.definition };
      if (this.enabled) delete workflow.enabled;
      else workflow.enabled = false;
      if (i === 0 && this.saved) {
        // The edited workflow keeps its name: a rename is no update.
        workflow.name = this.saved.name;
        return { op: "update_workflow", params: { name: this.saved.name, workflow } };
      }
      return { op: "add_workflow", params: { workflow } };
    });
    const names = this.workflows.map((p, i) => (i === 0 && this.saved ? this.saved.name : p.name));
    const summary = `${this.saved ? "update" : "add"} workflow ${names.join(", ")}`;
    this.saving = true;
    this.draw();
    let answer;
    try {
      answer = await commitDesignChange(this.app, summary, operations, {
        baseRevisions: this.claim(), subject: this.saved ? `“${this.saved.name}”` : "this workflow", quiet: true,
      });
    } catch (err) {
      this.saving = false;
      this.draw();
      toast(readableDesignError(err.detail || err.message), "error");
      return;
    }
    this.saving = false;
    if (!answer) {
      this.draw();
      toast(NOT_SAVED, "error");
      return;
    }
    this.dirty = false;
    this.left = true;
    this.draw();
    toast(this.saved ? "Saved" : this.enabled ? "Turned on" : "Saved, turned off");
    if (!this.saved && this.workflows.length === 1) navigate(routes.workflowEditor(this.app, names[0]), { replace: true });
    else navigate(routes.design(this.app));
  }

  // The revision of the saved workflow record this screen read.
  claim() {
    return this.saved && this.saved.docUuid && this.baseRevision ? { [this.saved.docUuid]: this.baseRevision } : undefined;
  }

  undo() {
    if (!this.saved || this.busy()) return;
    this.box.value = String(this.saved.payload.prompt ?? "");
    this.prompt = this.box.value;
    this.builtFrom = this.prompt;
    this.workflows = [plan(this.saved.payload, this.saved.name, this.savedBack.lines, this.savedBack.summary)];
    Object.assign(this, {
      compiled: false, dirty: false, message: "", unsupported: [], warnings: this.savedBack.warnings,
      questions: [], reasoning: "", deadEnd: false, tried: [], showWhy: false,
    });
    this.planRev += 1;
    this.draw();
  }

  // The switch: for a new workflow it only says how it will be saved; for a
  // saved one it writes the saved definition with only `enabled` changed,
  // never a half-built edit.
  async flip(on) {
    if (this.busy()) return;
    if (!this.saved) {
      this.enabled = on;
      this.draw();
      return;
    }
    const workflow = { ...this.saved.payload };
    if (on) delete workflow.enabled;
    else workflow.enabled = false;
    this.flipping = true;
    this.draw();
    let answer;
    try {
      answer = await commitDesignChange(this.app, `${on ? "enable" : "disable"} workflow ${this.saved.name}`,
        [{ op: "update_workflow", params: { name: this.saved.name, workflow } }],
        { baseRevisions: this.claim(), subject: `“${this.saved.name}”`, quiet: true });
    } catch (err) {
      this.flipping = false;
      this.draw();
      toast(readableDesignError(err.detail || err.message), "error");
      return;
    }
    if (!answer) {
      this.flipping = false;
      this.draw();
      toast(NOT_SAVED, "error");
      return;
    }
    // The record's new revision is what the next write claims.
    try {
      const fresh = savedNamed(await state.design(this.app, true), this.saved.name);
      if (fresh) this.adopt(fresh);
    } catch {
      // the next write is refused as stale and says so
    }
    this.enabled = on;
    this.flipping = false;
    if (this.gone()) return;
    this.draw();
    toast(on ? "On" : "Off");
  }

  // Takes a fresh copy of the saved workflow; a plan that is the saved one
  // follows it.
  adopt(fresh) {
    const before = this.saved.payload;
    this.saved = fresh;
    this.baseRevision = fresh.revisionId;
    if (!this.compiled && this.workflows[0] && this.workflows[0].definition === before) {
      this.workflows[0] = { ...this.workflows[0], definition: fresh.payload };
    }
  }

  async runNow() {
    if (!this.saved || this.running) return;
    if (this.dirty) {
      toast("Turn on or undo your change first — Run now uses the saved version.");
      return;
    }
    this.running = true;
    this.draw();
    try {
      await livesync.localWrite(api.runWorkflow(this.app, this.saved.docUuid));
      await state.drainNotifications(this.app);
      toast("Ran");
    } catch (err) {
      toast(readableRunError(err.detail || err.message).text, "error");
    } finally {
      this.running = false;
      if (!this.gone()) {
        this.draw();
        this.loadRuns();
      }
    }
  }
}

// Why the sentence cannot be built on this installation.
function unavailableText(status) {
  if (status === 501) return "Building workflows from a sentence is not available in this version. Workflows you already have keep running: here you can turn them off and on and see their runs, and the Design page lists and deletes them.";
  return "Building a workflow from a sentence needs a language model, and none is set up here: start Orvane Forms with an Anthropic or OpenRouter API key (ANTHROPIC_API_KEY or OPENROUTER_API_KEY), or sign in to an account server that has one. Workflows you already have keep running: here you can turn them off and on and see their runs, and the Design page lists and deletes them.";
}
