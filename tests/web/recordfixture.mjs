// Apps for the record screens' browser tests, built through the program's own
// design-change endpoint, and checks every record test shares: no script ran
// from stored text, and every control has a name.
import assert from "node:assert/strict";

export const HOSTILE = '<img src=x onerror="window.__pwned=1">';
export const HOSTILE_LINK = "javascript:window.__pwned=2//";
export const HOSTILE_RICH = '<p>safe <b>bold</b></p><img src=x onerror="window.__pwned=3"><script>window.__pwned=4</script>'
  + '<a href="javascript:window.__pwned=5">bad link</a><svg onload="window.__pwned=6"></svg><img src="https://example.com/track.png">';

const op = (name, params) => ({ op: name, params });
const field = (type, name, label, extra = {}) => op("add_field", { documentType: "project", field: { name, label, type, ...extra } });

// One record type with a field of every type, a client type it links to, a
// to-do list and a notes thread under it. Option labels may be hostile.
export async function projectApp(program, { optionLabel = "Build" } = {}) {
  const app = (await program.api("POST", "/api/apps", { name: "Field Projects" })).uuid;
  const operations = [
    op("add_document_type", { documentType: { name: "client", label: "Client", titleField: "name" } }),
    op("add_field", { documentType: "client", field: { name: "name", label: "Name", type: "text", required: true } }),
    op("add_document_type", { documentType: { name: "project", label: "Project", titleField: "name" } }),
    field("text", "name", "Name", { required: true }),
    field("textarea", "summary", "Summary", { section: "" }),
    field("richtext", "brief", "Brief"),
    field("email", "contact", "Contact email"),
    field("phone", "phone", "Phone"),
    field("url", "site", "Website"),
    field("address", "address", "Address"),
    field("currency", "budget", "Budget", { currency: "EUR" }),
    field("number", "hours", "Hours", { unit: "h", min: 0, max: 1000 }),
    field("date", "start", "Start"),
    field("datetime", "kickoff", "Kick-off"),
    field("checkbox", "active", "Active"),
    field("select", "stage", "Stage", { options: [{ value: "plan", label: "Plan" }, { value: "build", label: optionLabel }, { value: "done", label: "Done" }] }),
    field("multiselect", "tags", "Tags", { options: ["urgent", "outdoor", "paid"] }),
    field("multiselect", "skills", "Skills", { options: ["welding", "wiring", "plumbing", "roofing", "tiling", "glazing", "paving"] }),
    field("rating", "rating", "Rating", { max: 5 }),
    field("nps", "nps", "Would recommend"),
    field("slider", "progress", "Progress", { min: 0, max: 100, step: 5 }),
    field("matrix", "review", "Review", { rows: ["Speed", "Quality"], options: [{ value: "poor", label: "Poor" }, { value: "ok", label: "OK" }, { value: "great", label: "Great" }] }),
    field("ranking", "priorities", "Priorities", { options: [{ value: "cost", label: "Cost" }, { value: "time", label: "Time" }, { value: "scope", label: "Scope" }] }),
    field("signature", "signoff", "Sign-off"),
    field("hidden", "source", "Source", { default: "web" }),
    field("person", "lead", "Lead"),
    field("people", "team", "Team"),
    field("group", "squad", "Squad"),
    field("reference", "client", "Client", { reference: { targetType: "client" } }),
    field("computed", "margin", "Margin", { computed: "budget_minus_cost" }),
    field("attachment", "files", "Files"),
    field("text", "code", "Code", { format: "PRJ-###" }),
    op("add_document_type", { documentType: { name: "task", label: "To-do", titleField: "title", kind: "task", doneField: "done", dateField: "due" } }),
    op("add_field", { documentType: "task", field: { name: "title", label: "Title", type: "text", required: true } }),
    op("add_field", { documentType: "task", field: { name: "done", label: "Done", type: "checkbox" } }),
    op("add_field", { documentType: "task", field: { name: "due", label: "Due", type: "date" } }),
    op("add_field", { documentType: "task", field: { name: "project", label: "Project", type: "reference", reference: { targetType: "project" } } }),
    op("add_child_collection", { documentType: "project", childCollection: { documentType: "task", label: "To-dos", via: "project" } }),
  ];
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "set up", operations });
  return app;
}

// A record with three revisions: the base, a first branch that changed the
// hours and the summary, and a second that changed the hours differently,
// put the summary back and set the stage. Gives the record and the conflict.
export async function conflicted(program, app, payload = {}) {
  const doc = await makeRecord(program, app, { name: "Quay wall", hours: 1, summary: "base", stage: "plan", ...payload });
  const put = async (prev, p) => program.api("PUT", `/api/apps/${app}/docs/${doc.uuid}`, { payload: p, baseRevision: prev });
  const first = await put(doc.revisionId, { ...doc.payload, hours: 2, summary: "poured twice" });
  const second = await put(first.revision, { ...doc.payload, hours: 3, summary: "base", stage: doc.payload.stage === "build" ? "plan" : "build" });
  const conflict = program.seedConflict(app, doc.uuid, doc.revisionId, first.revision, second.revision);
  return { doc, conflict };
}

// Three more lists under a project: a comment thread, invoices shown as
// cards and order lines shown as a table with a total.
export async function addListTypes(program, app) {
  const f = (t, name, label, type, extra = {}) => op("add_field", { documentType: t, field: { name, label, type, ...extra } });
  const link = (t) => f(t, "project", "Project", "reference", { reference: { targetType: "project" } });
  await program.api("POST", `/api/apps/${app}/design/change`, { summary: "lists", operations: [
    op("add_document_type", { documentType: { name: "comment", label: "Comment", titleField: "body", kind: "comment", bodyField: "body" } }),
    f("comment", "body", "Body", "textarea", { required: true }), link("comment"),
    op("add_document_type", { documentType: { name: "line", label: "Line", titleField: "item", kind: "line_item" } }),
    f("line", "item", "Item", "text"), f("line", "qty", "Qty", "number"), f("line", "price", "Price", "currency", { currency: "EUR" }), link("line"),
    op("add_document_type", { documentType: { name: "invoice", label: "Invoice", titleField: "number" } }),
    f("invoice", "number", "Number", "text"), f("invoice", "amount", "Amount", "currency", { currency: "EUR" }),
    f("invoice", "due", "Due", "date"), f("invoice", "status", "Status", "select", { options: ["draft", "sent"] }), link("invoice"),
  ] });
}

export async function makeRecord(program, app, payload, type = "project") {
  return (await program.api("POST", `/api/apps/${app}/docs`, { type, title: "", payload })).doc;
}

export async function readRecord(program, app, uuid) {
  return (await program.api("GET", `/api/apps/${app}/docs/${uuid}`)).doc;
}

export async function update(program, app, uuid, payload) {
  const doc = await readRecord(program, app, uuid);
  return program.api("PUT", `/api/apps/${app}/docs/${uuid}`, { payload: { ...doc.payload, ...payload }, baseRevision: doc.revisionId });
}

// Visible controls without an accessible name: buttons, links, form controls
// and widgets named by role.
export function unnamedControls(page) {
  return page.evaluate(() => {
    const text = (el) => (el ? (el.textContent || "").replace(/\s+/g, " ").trim() : "");
    const name = (el) => {
      if (el.getAttribute("aria-label")) return el.getAttribute("aria-label").trim();
      const by = el.getAttribute("aria-labelledby");
      if (by) return by.split(/\s+/).map((id) => text(document.getElementById(id))).join(" ").trim();
      if (el.labels && el.labels.length) return [...el.labels].map(text).join(" ").trim();
      if (["BUTTON", "A", "OPTION"].includes(el.tagName) || ["tab", "radio", "option", "menuitem", "link", "button"].includes(el.getAttribute("role"))) {
        return text(el) || el.getAttribute("title") || "";
      }
      return el.getAttribute("title") || "";
    };
    const sel = "button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=switch], [role=radio], [role=tab], [role=combobox], [role=textbox], [role=radiogroup], [role=checkbox]";
    return [...document.querySelectorAll(sel)]
      .filter((el) => el.getClientRects().length && !el.closest("[aria-hidden=true]") && getComputedStyle(el).visibility !== "hidden")
      .filter((el) => !name(el))
      .map((el) => el.outerHTML.slice(0, 140));
  });
}

// Nothing that stored text carried ran or became live markup.
export async function assertInert(page, dialogs) {
  const found = await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    badImages: [...document.querySelectorAll("img")].filter((i) => !/^(data:image\/(png|jpeg|gif|webp);|\/)/.test(i.getAttribute("src") || "")).length,
    handlers: [...document.querySelectorAll("*")].filter((el) => [...el.attributes].some((a) => /^on/i.test(a.name))).length,
    jsLinks: [...document.querySelectorAll("a[href]")].filter((a) => !/^(https?:|mailto:|tel:|#|about:blank$)/i.test(a.getAttribute("href").trim())).map((a) => a.outerHTML),
    svgs: [...document.querySelectorAll("#content svg, .modal svg")].filter((s) => !s.classList.contains("icon") && !s.closest(".ql-toolbar")).length,
  }));
  assert.deepEqual(found, { pwned: null, badImages: 0, handlers: 0, jsLinks: [], svgs: 0 });
  assert.deepEqual(dialogs, []);
}
