// What an empty view says, the first reason that applies: the lens hides
// records, reader rules may hide them, the view narrows, or there are none.
import * as api from "../api.js";
import { navigate, routes } from "../router.js";
import { h, icon, pluralize } from "../ui.js";
import { importChooser } from "./assistant.js";
import { lensIsEmpty } from "./filterlens.js";

// An empty list is not a failure: it is said calmly, without the alert role
// and warning sign of an error.
export function emptyBox(iconName, title, message, action) {
  return h("section", { class: "empty-state" },
    h("span", { class: "empty-icon" }, icon(iconName, 26)),
    h("h2", null, title),
    message ? h("p", null, message) : null,
    action || null);
}

// Which empty state an empty list shows, the first that applies: the lens
// hides records; reader rules may hide them from this person (a member of a
// shared app who does not manage it); the view's own filter narrows; or the
// type has no records yet.
export function emptyKind({ lensActive, form, detail, viewNarrows }) {
  if (lensActive) return "lens";
  const readerRules = Boolean(form && form.access && Array.isArray(form.access.readers) && form.access.readers.length);
  if (readerRules && detail && !detail.standalone && !["manager", "owner"].includes(detail.selfRole)) return "shared";
  if (viewNarrows) return "view";
  return "none";
}

export function emptyState(lens, typeLabel, app, type, canAdd, clearLens, viewNarrows, form, detail) {
  const plural = pluralize(typeLabel).toLowerCase();
  const kind = emptyKind({ lensActive: !lensIsEmpty(lens), form, detail, viewNarrows });
  if (kind === "lens") {
    return emptyBox("filter", "No records match your filters", "Some records are hidden by your filters. Loosen or clear the filters above to see them again.",
      h("button", { class: "btn btn-primary", type: "button", onclick: clearLens }, "Clear filters"));
  }
  const add = canAdd ? h("button", { class: "btn btn-primary", type: "button", onclick: () => navigate(routes.newDoc(app, type)) }, `New ${typeLabel.toLowerCase()}`) : null;
  if (kind === "shared") {
    return emptyBox("lock", `No ${plural} shared with you yet`, "Access rules decide who sees each record, so some may be hidden from you.", add);
  }
  if (kind === "view") {
    return emptyBox("filter", "Nothing matches this view", "This view only shows some records, and none of them fit right now. Another view may still show them.", add);
  }
  const hint = canAdd ? "Add the first one, import a file, or paste rows from a spreadsheet." : "Nothing has been added here yet.";
  const actions = canAdd ? h("div", { class: "empty-actions" }, add, importChooser(type, "Import CSV, Excel, .dbf or .vcf")) : add;
  const box = emptyBox("doc", `No ${plural} yet`, `${hint} It is kept on this device and in your account.`, actions);
  // Records of this type waiting in the trash are worth pointing at.
  api.trash(app).then((r) => {
    const n = ((r && r.docs) || []).filter((d) => d && d.type === type).length;
    if (!n || !box.isConnected) return;
    box.appendChild(h("p", { class: "vt-note" }, `${n} ${n === 1 ? typeLabel.toLowerCase() : plural} in the trash. `,
      h("button", { class: "link-btn", type: "button", onclick: () => navigate(routes.trash(app)) }, "Open Trash")));
  }).catch(() => {});
  return box;
}
