// A proposal card of the assistant panel: what the proposal would change, in
// the app's own words, and nothing changed until Apply is pressed. The card's
// state lives in its turn (proposed, then applied, dismissed or out of date),
// so a redraw of the thread keeps it.
import * as api from "../api.js";
import { h, icon, toast } from "../ui.js";
import * as words from "./assistantwords.js";

function tag(text) {
  return h("span", { class: "as-tag" }, text);
}

function line(text, cls = "") {
  return h("p", { class: `as-card-line${cls ? ` ${cls}` : ""}` }, text);
}

// The sentence of each operation, kept once the design has loaded so the card
// reads the same after Apply changed the design.
function sentences(t, ctx) {
  const ops = Array.isArray(t.proposal.operations) ? t.proposal.operations : [];
  if (Array.isArray(t.said) && t.said.length === ops.length) return t.said;
  const out = ops.map((o) => words.opSentence(o && o.op, o && o.params, ctx.words) || words.opFallback(o && o.op, o && o.params));
  if (ctx.hasDesign) t.said = out;
  return out;
}

export function renderProposalCard(t, ctx) {
  const p = t.proposal || {};
  const kind = words.cardKind(p);
  const fate = t.resolved ? words.FATE_WORDS[t.resolved] : "proposed";
  const body = [];
  if (p.summary) body.push(h("p", { class: "as-card-summary" }, String(p.summary)));
  const said = sentences(t, ctx);
  if (said.length) body.push(h("ul", { class: "as-ops" }, said.map((x) => h("li", null, x))));

  const add = p.addData;
  if (add && Number(add.count) > 0) {
    const type = add.documentType || ((add.types || [])[0] || {}).documentType || "";
    body.push(h("div", { class: "as-block" }, tag("add records"), line(words.createLine(add, ctx.words)),
      (Array.isArray(add.examples) ? add.examples : []).slice(0, 2)
        .map((ex) => words.exampleLine(ex, type, ctx.words)).filter(Boolean)
        .map((x) => line(x, "as-example"))));
  }

  const cd = p.changeData || {};
  for (const g of (Array.isArray(cd.changes) ? cd.changes : [])) {
    const parts = [tag(g.delete ? "move to trash" : "update records"), line(words.groupLine(g))];
    if (g.delete) parts.push(line("They can be restored from Trash.", "as-muted"));
    else if (Array.isArray(g.set) && g.set.length) parts.push(line(g.set.map(String).join(" · "), "as-set"));
    if (Number(g.count) > 1) {
      const b = ctx.openRecordsButton(g.documentType, g.filter, Number(g.count));
      if (b) parts.push(h("div", { class: "as-answers" }, b));
    }
    body.push(h("div", { class: "as-block" }, parts));
  }
  if (cd.none) body.push(line(words.noneSentence(cd)));
  for (const t of words.tooLargeOf(cd)) body.push(line(words.tooLargeSentence(t)));
  for (const b of (Array.isArray(p.bullets) ? p.bullets : [])) body.push(line(`• ${b}`, "as-bullet"));
  if (p.securityImpact) body.push(line(String(p.securityImpact), "as-note"));
  for (const w of (Array.isArray(p.warnings) ? p.warnings : [])) body.push(line(String(w), "as-note"));

  const card = h("section", { class: `as-card as-card-${t.resolved || "open"}`, "aria-label": `Proposal: ${kind}` },
    h("div", { class: "as-card-head" }, h("span", { class: "as-card-kind" }, kind), h("span", { class: "as-card-state" }, fate)),
    h("div", { class: "as-card-body" }, body),
    actions(t, ctx, kind));
  return card;
}

function actions(t, ctx, kind) {
  if (t.resolved === "applied") {
    return h("div", { class: "as-card-foot" }, h("p", { class: "as-done" }, icon("check", 15), t.appliedElsewhere ? words.ALREADY_SENTENCE : "Applied."));
  }
  if (t.resolved === "dismissed") return h("div", { class: "as-card-foot" }, h("p", { class: "as-done" }, "Dismissed."));
  if (t.resolved === "stale") {
    return h("div", { class: "as-card-foot" },
      h("p", { class: "as-stale" }, t.staleMessage || words.STALE_SENTENCE),
      t.ask ? h("div", { class: "as-actions" }, h("button", {
        class: "btn btn-sm", type: "button", "data-fkey": `again-${t.proposalId || ""}`,
        onclick: () => { if (!ctx.busy()) ctx.askAgain(t); },
      }, "Ask again")) : null);
  }
  if (kind === "nothing to change" || kind === "no records match") return null;
  const apply = words.canApply(t.proposal) && t.proposalId
    ? h("button", { class: "btn btn-primary btn-sm", type: "button", "data-fkey": `apply-${t.proposalId}` }, "Apply")
    : null;
  const adjust = h("button", { class: "btn btn-sm", type: "button", onclick: () => ctx.adjust() }, "Adjust");
  const dismiss = h("button", {
    class: "btn btn-sm", type: "button",
    onclick: () => {
      t.resolved = "dismissed";
      ctx.storeFate(t);
      ctx.redraw();
    },
  }, "Dismiss");
  if (apply) apply.addEventListener("click", () => applyProposal(t, ctx, [apply, adjust, dismiss]));
  return h("div", { class: "as-card-foot" }, h("div", { class: "as-actions" }, apply, adjust, dismiss));
}

async function applyProposal(t, ctx, buttons) {
  const [apply] = buttons;
  for (const b of buttons) b.disabled = true;
  apply.textContent = "Applying…";
  const giveBack = () => {
    for (const b of buttons) b.disabled = false;
    apply.textContent = "Apply";
  };
  try {
    const r = await api.assistantApply(ctx.app, t.proposalId);
    t.resolved = "applied";
    t.applyResult = r;
    // Stored before anything else, so another window that tries this card
    // finds it applied.
    await ctx.storeFate(t);
    toast(words.appliedToast(r));
    await ctx.reloadDesign();
    ctx.redraw();
    ctx.afterChange();
  } catch (err) {
    const body = (err && err.body) || {};
    if (err && err.status === 409 && (body.code === "proposal_stale" || Array.isArray(body.stale))) {
      t.resolved = "stale";
      t.staleMessage = body.code === "proposal_stale" && body.error ? String(body.error) : words.STALE_SENTENCE;
      ctx.storeFate(t);
      ctx.say(t.staleMessage);
      ctx.redraw();
      return;
    }
    if (/proposal not found/i.test(`${(err && err.detail) || ""} ${(err && err.message) || ""}`)) {
      // Another window may have applied it: its fate is stored with the turn.
      const stored = await ctx.storedTurn(t);
      if (stored && stored.resolved === "applied") {
        t.resolved = "applied";
        t.appliedElsewhere = true;
        ctx.say(words.ALREADY_SENTENCE);
        toast(words.ALREADY_SENTENCE, "error");
        ctx.redraw();
        ctx.afterChange();
        return;
      }
      giveBack();
      toast(words.EXPIRED_SENTENCE, "error");
      return;
    }
    giveBack();
    toast((err && err.message) || String(err), "error");
  }
}
