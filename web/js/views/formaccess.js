// Who may read and who may write the records of the type. Unlike the field
// panel this tab saves only with its button, because saving re-derives the
// readers and authors of every existing record; while the program works
// through a type of many records the tab shows how far it has come.
import * as api from "../api.js";
import { h, toast } from "../ui.js";
import { PERSON_TYPES, coverageWarning, packAccess, readableName } from "./formmodel.js";

const INTRO = "Who can see and edit records in this collection. Enforced everywhere — every view, search, and every synced device. Managers and the owner always see everything; every use of that override is logged.";
const CONDITION_TYPES = new Set(["select", "multiselect", "checkbox"]);
const POLL_MS = 400;

// The directory is read once per page; a failure leaves it empty.
const directories = new WeakMap();
function directory(ed) {
  if (!directories.has(ed)) {
    directories.set(ed, Promise.all([
      api.listGroups().then((a) => (a && (a.groups || a)) || []).catch(() => []),
      api.listMembers(ed.app).then((a) => (a && (a.members || a)) || []).catch(() => []),
    ]).then(([groups, members]) => ({
      groups: Array.isArray(groups) ? groups : [],
      members: Array.isArray(members) ? members : [],
    })));
  }
  return directories.get(ed);
}

function copyRules(rules) {
  return (Array.isArray(rules) ? rules : []).map((r) => ({
    audience: Array.isArray(r && r.audience) ? [...r.audience] : [],
    fields: Array.isArray(r && r.fields) ? [...r.fields] : [],
    when: r && r.when && r.when.field ? { field: r.when.field, values: [...(r.when.values || [])] } : null,
  }));
}

export function renderAccessTab(ed, hooks) {
  const stored = (ed.form && ed.form.access) || {};
  const edit = { readers: copyRules(stored.readers), authors: copyRules(stored.authors) };
  let dirty = false;
  let dir = null;
  const el = h("div", { class: "fa" }, h("p", { class: "fa-intro" }, INTRO), h("p", { class: "fp-hint", role: "status" }, "Loading…"));
  const fields = () => hooks.fields();
  const fieldLabel = (name) => {
    const f = fields().find((x) => x.name === name);
    return f ? f.label || readableName(f.name) : name;
  };

  function entryLabel(entry, isField) {
    if (isField) return `People in “${fieldLabel(entry)}”`;
    const [kind, ...rest] = entry.split(":");
    const id = rest.join(":");
    if (kind === "group") {
      const g = dir.groups.find((x) => x.uuid === id);
      return `${g ? g.name : "Group"} (group)`;
    }
    if (kind === "role") {
      const r = ed.roles.find((x) => x && x.name === id);
      return `${(r && r.label) || readableName(id)} (role)`;
    }
    if (kind === "user") {
      const m = dir.members.find((x) => x.principalUuid === id);
      return m ? m.name || m.email || "Someone" : "Someone";
    }
    return entry;
  }

  const touch = () => { dirty = true; paint(); };

  function addPicker(rule, n) {
    const sel = h("select", { class: "input input-sm", "aria-label": `Add people to rule ${n}` }, h("option", { value: "" }, "+ Add people…"));
    const group = (label, items) => {
      if (!items.length) return;
      sel.appendChild(h("optgroup", { label }, items.map(([v, t]) => h("option", { value: v }, t))));
    };
    group("Fields on this form", fields().filter((f) => PERSON_TYPES.has(f.type) && !rule.fields.includes(f.name))
      .map((f) => [`field:${f.name}`, `People in “${f.label || readableName(f.name)}”`]));
    group("Groups", dir.groups.filter((g) => g && g.uuid && !rule.audience.includes(`group:${g.uuid}`)).map((g) => [`group:${g.uuid}`, String(g.name || "Group")]));
    group("Roles", ed.roles.filter((r) => r && r.name && !rule.audience.includes(`role:${r.name}`))
      .map((r) => [`role:${r.name}`, r.label || readableName(r.name)]));
    group("People", dir.members.filter((m) => m && m.principalType !== "group" && m.principalUuid && !rule.audience.includes(`user:${m.principalUuid}`))
      .map((m) => [`user:${m.principalUuid}`, String(m.name || m.email || "Someone")]));
    sel.disabled = sel.options.length <= 1;
    sel.addEventListener("change", () => {
      const v = sel.value;
      if (!v) return;
      if (v.startsWith("field:")) rule.fields.push(v.slice(6));
      else rule.audience.push(v);
      touch();
    });
    return sel;
  }

  function conditionPicker(rule, n) {
    const choices = fields().filter((f) => CONDITION_TYPES.has(f.type));
    const sel = h("select", { class: "input input-sm", "aria-label": `Condition of rule ${n}` }, h("option", { value: "" }, "Always"),
      choices.map((f) => h("option", { value: f.name, selected: rule.when && rule.when.field === f.name }, `When “${f.label || readableName(f.name)}” is…`)));
    sel.addEventListener("change", () => {
      rule.when = sel.value ? { field: sel.value, values: [] } : null;
      touch();
    });
    const out = [sel];
    const f = rule.when && fields().find((x) => x.name === rule.when.field);
    if (f) {
      const values = f.type === "checkbox" ? [["true", "Checked"], ["false", "Unchecked"]]
        : (f.options || []).map((o) => (typeof o === "object" ? [String(o.value), String(o.label || o.value)] : [String(o), String(o)]));
      out.push(h("div", { class: "fa-values" }, values.map(([v, t]) => {
        const box = h("input", { type: "checkbox", checked: rule.when.values.includes(v) });
        box.addEventListener("change", () => {
          rule.when.values = box.checked ? [...rule.when.values, v] : rule.when.values.filter((x) => x !== v);
          touch();
        });
        return h("label", { class: "fp-check" }, box, h("span", null, t));
      })));
    }
    return out;
  }

  function ruleBox(rules, rule, i) {
    const chips = [
      ...rule.fields.map((f) => [f, true]),
      ...rule.audience.map((a) => [a, false]),
    ].map(([entry, isField]) => {
      const text = entryLabel(entry, isField);
      return h("span", { class: "fa-chip" }, text, h("button", {
        class: "fa-chip-x", type: "button", "aria-label": `Remove ${text}`,
        onclick: () => {
          if (isField) rule.fields = rule.fields.filter((x) => x !== entry);
          else rule.audience = rule.audience.filter((x) => x !== entry);
          touch();
        },
      }, "✕"));
    });
    const grantsNobody = !chips.length;
    const picker = addPicker(rule, i + 1);
    return h("div", { class: "fa-rule" },
      h("div", { class: "fa-chips" }, chips.length ? chips : h("span", { class: "field-hint" }, "Grants nobody yet — add people below.")),
      picker,
      picker.disabled && grantsNobody
        ? h("p", { class: "field-hint" }, "No one to add yet — add a “Person” or “People” field to this form, or share the app under Settings → Members & permissions.") : null,
      h("div", { class: "fa-when" }, conditionPicker(rule, i + 1)),
      h("button", { class: "icon-btn fa-remove", type: "button", "aria-label": `Remove rule ${i + 1}`,
        onclick: () => { rules.splice(i, 1); touch(); } }, "✕"));
  }

  function side(key, title, everyone) {
    const rules = edit[key];
    const name = `fa-${key}`;
    const radio = (on, text, run) => {
      const r = h("input", { type: "radio", name, checked: on });
      r.addEventListener("change", run);
      return h("label", { class: "fp-check" }, r, h("span", null, text));
    };
    const box = h("fieldset", { class: "fa-side" }, h("legend", { class: "fa-title" }, title),
      radio(!rules.length, everyone, () => { edit[key] = []; touch(); }),
      radio(rules.length > 0, "Only people matched by these rules:", () => { if (!edit[key].length) edit[key].push({ audience: [], fields: [], when: null }); touch(); }));
    if (rules.length) {
      rules.forEach((r, i) => box.appendChild(ruleBox(rules, r, i)));
      box.appendChild(h("button", { class: "btn btn-sm", type: "button",
        onclick: () => { rules.push({ audience: [], fields: [], when: null }); touch(); } }, "Add rule"));
    }
    const warn = coverageWarning(rules, fields(), key);
    if (warn) box.appendChild(h("p", { class: "fa-warn" }, `⚠ ${warn}`));
    return box;
  }

  function sharingCard() {
    if (!edit.readers.length) return null;
    const existing = fields().find((f) => f.name === "shared_with");
    if (existing && existing.type !== "people") return null;
    if (existing && edit.readers.some((r) => r.fields.includes("shared_with"))) return null;
    const btn = h("button", { class: "btn btn-sm", type: "button" }, existing ? "Let “Shared with” grant access" : "Add a “Shared with” field");
    btn.addEventListener("click", async () => {
      btn.disabled = true;
      const next = { readers: [...edit.readers, { audience: [], fields: ["shared_with"], when: null }], authors: edit.authors };
      const ops = [];
      if (!existing) {
        ops.push({ op: "add_field", params: { documentType: ed.type, field: { name: "shared_with", label: "Shared with", type: "people", help: "Anyone named here can see this record." } } });
      }
      ops.push(accessOp(next));
      try {
        dirty = false;
        await hooks.apply("add ad-hoc sharing via a Shared with field", ops);
        toast("Done — naming someone in “Shared with” now lets them see the record");
        watchProgress();
      } catch (err) {
        dirty = true;
        toast(err.message, "error");
        btn.disabled = false;
      }
    });
    return h("section", { class: "fa-share" }, h("h3", { class: "fa-title" }, "Need one-off sharing?"),
      h("p", { class: "field-hint" }, "Add a “Shared with” people field: anyone named on a record can see that record — visible on the record itself, no hidden exceptions."), btn);
  }

  function accessOp(e) {
    const params = { documentType: ed.type };
    const packed = packAccess(e);
    if (packed) params.access = packed;
    return { op: "update_form_access", params };
  }

  const progress = h("div", { class: "fa-progress", role: "status", "aria-live": "polite" });
  let polling = false;
  // Shows how far the re-derivation of this type's records has come, read
  // from the design answer, until it reports none.
  async function watchProgress(done) {
    if (polling) return;
    polling = true;
    let seen = false;
    try {
      for (;;) {
        let walk = null;
        try {
          const d = await api.getDesign(ed.app);
          walk = (d.followUps || []).find((w) => w && w.documentType === ed.type) || null;
        } catch {
          walk = null;
        }
        if (walk && walk.total) {
          seen = true;
          const pct = Math.floor((100 * walk.done) / walk.total);
          progress.replaceChildren(
            h("span", null, `Updating existing records… ${walk.done.toLocaleString()} of ${walk.total.toLocaleString()}`),
            h("progress", { max: String(walk.total), value: String(walk.done), "aria-label": `${pct}% of existing records updated` }));
        }
        const finished = done ? done() : true;
        if (!walk && finished) break;
        await new Promise((r) => setTimeout(r, POLL_MS));
        if (!el.isConnected && !done) break;
      }
    } finally {
      polling = false;
      progress.replaceChildren(seen ? h("span", null, "Existing records updated") : "");
    }
  }

  const saveBtn = h("button", { class: "btn btn-primary", type: "button" }, "Save access rules");
  saveBtn.addEventListener("click", async () => {
    if (!dirty) {
      toast("No changes to save");
      return;
    }
    const grantsNobody = (rules) => rules.length && rules.every((r) => !r.audience.length && !r.fields.length);
    if (grantsNobody(edit.readers) || grantsNobody(edit.authors)) {
      toast("A rule still grants nobody — add people to it, or switch back to “Everyone”", "error");
      return;
    }
    saveBtn.disabled = true;
    let settled = false;
    // The tab is rebuilt from the stored form once the change lands; the
    // rebuilt tab goes on showing the records' progress.
    ed.accessFollowUp = true;
    const change = hooks.apply("update access rules", [accessOp(edit)]);
    watchProgress(() => settled);
    try {
      dirty = false;
      await change;
      settled = true;
      toast("Access rules saved — existing records are being updated");
    } catch (err) {
      settled = true;
      ed.accessFollowUp = false;
      dirty = true;
      toast(err.message, "error");
      saveBtn.disabled = false;
    }
  });

  function paint() {
    if (!dir) return;
    const focusLabel = document.activeElement && el.contains(document.activeElement) ? document.activeElement.getAttribute("aria-label") : "";
    el.replaceChildren(h("p", { class: "fa-intro" }, INTRO),
      side("readers", "Who can see records", "Everyone in this app"),
      side("authors", "Who can edit records", "Everyone who can edit in this app"),
      sharingCard(),
      h("div", { class: "fa-save" }, saveBtn, h("p", { class: "field-hint" }, "Saving re-checks every existing record of this collection against the new rules.")),
      progress);
    if (focusLabel) {
      const again = [...el.querySelectorAll("[aria-label]")].find((x) => x.getAttribute("aria-label") === focusLabel);
      if (again) again.focus();
    }
  }

  directory(ed).then((d) => {
    dir = d;
    paint();
  });
  if (ed.accessFollowUp) {
    ed.accessFollowUp = false;
    watchProgress();
  }
  return { el, dirty: () => dirty };
}
