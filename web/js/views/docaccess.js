// "Who can access this record": the record's readers and authors in words,
// the people who always see everything, and a check of one member's access.
import { loadPeople, personName } from "../fields.js";
import { h, openModal, uniqueId } from "../ui.js";

const ALWAYS = new Set(["manager", "owner"]);

function entryName(id, ctx) {
  const s = String(id ?? "");
  if (/^role:/i.test(s)) return `everyone with the role ${s.slice(5)}`;
  return personName(s, ctx);
}

// Whether a member may read and edit a record with these lists. Groups are
// not expanded here, so a member named only through a group reads as "not
// listed".
export function memberAccess(member, readers, authors) {
  const role = String(member.role || "").toLowerCase();
  if (ALWAYS.has(role)) return { read: true, edit: true, why: "Managers and the owner always see and change every record." };
  const ids = new Set([`user:${member.uuid}`, member.uuid, role ? `role:${role}` : ""].filter(Boolean));
  const listed = (list) => list.some((x) => ids.has(String(x)));
  const read = !readers.length || listed(readers) || listed(authors);
  const edit = role !== "reader" && (!authors.length || listed(authors));
  return { read, edit, why: "" };
}

export async function openAccessDialog(page) {
  const sec = page.doc.security || {};
  const readers = Array.isArray(sec.readers) ? sec.readers : [];
  const authors = Array.isArray(sec.authors) ? sec.authors : [];
  const ctx = page.fieldsCtx();
  const people = await loadPeople(page.app).catch(() => ({ members: [], groups: [] }));
  ctx.people = people;
  const list = (ids) => h("ul", { class: "access-list" }, ids.map((id) => h("li", null, entryName(id, ctx))));
  const checkId = uniqueId("acc");
  const result = h("p", { class: "access-result", role: "status" });
  const members = people.members || [];
  const pick = members.length ? h("select", { class: "input select", id: checkId },
    h("option", { value: "" }, "Choose a member…"),
    members.map((m) => h("option", { value: m.uuid }, m.name || m.email || "Someone"))) : null;
  if (pick) {
    pick.addEventListener("change", () => {
      const m = members.find((x) => x.uuid === pick.value);
      if (!m) {
        result.textContent = "";
        return;
      }
      const a = memberAccess(m, readers, authors);
      const who = m.name || m.email || "This member";
      result.textContent = a.why || (a.edit ? `${who} can see and change this record.` : a.read ? `${who} can see this record but not change it.` : `${who} can’t see this record.`);
    });
  }
  const body = h("div", { class: "form-stack access-dialog" },
    h("p", { class: "modal-text" }, "Readers are the only people who can see this record; authors are the only people who can change it. An empty list leaves it open to everyone in the app."),
    h("div", null, h("h3", { class: "access-h" }, "Readers"), readers.length ? list(readers) : h("p", { class: "muted" }, "Everyone in the app")),
    h("div", null, h("h3", { class: "access-h" }, "Authors"), authors.length ? list(authors) : h("p", { class: "muted" }, "Everyone who may edit the app")),
    h("p", { class: "muted" }, "The app’s managers and its owner can always see this record."),
    pick ? h("div", { class: "field" }, h("label", { class: "field-label", for: checkId }, "Check one member’s access"), pick, result) : null);
  const close = openModal("Who can access this record", body, [h("button", { class: "btn", type: "button", onclick: () => close() }, "Close")], 480);
}
