// Values that point elsewhere, named and drawn as chips: people and groups
// from the app's members and the account's groups (read once per app), linked
// records by their titles (read once per page load when no label came).
import * as api from "./api.js";
import { avatar, h, icon } from "./ui.js";

export const IDENTITY = /^(user|group):(.+)$/i;

const peopleCache = new Map();

// The app's members and the account's groups, once per app for the page's
// life; a refusal (a standalone app, no account) means nobody to name.
export function loadPeople(app) {
  if (!peopleCache.has(app)) {
    const members = api.listMembers(app).then((r) => (r && r.members) || []).catch(() => []);
    const groups = api.listGroups().then((r) => (Array.isArray(r) ? r : (r && r.groups) || [])).catch(() => []);
    const p = Promise.all([members, groups]).then(([m, g]) => ({
      members: m.filter((x) => x && x.principalType === "user" && x.principalUuid)
        .map((x) => ({ uuid: String(x.principalUuid), name: String(x.name || ""), email: String(x.email || "") })),
      groups: g.filter((x) => x && x.uuid).map((x) => ({ uuid: String(x.uuid), name: String(x.name || "") })),
    }));
    peopleCache.set(app, p);
  }
  return peopleCache.get(app);
}

export function forgetPeople(app) {
  peopleCache.delete(app);
}

// The name of a person or group value: "You" for the current user, a
// member's name or e-mail, "Someone" for another user, the group's name;
// other text as it is.
export function personName(value, ctx = {}) {
  const s = String(value ?? "");
  const m = IDENTITY.exec(s);
  if (!m) return s;
  const id = m[2];
  const people = ctx.people || {};
  if (m[1].toLowerCase() === "group") {
    const g = (people.groups || []).find((x) => x.uuid === id);
    return (g && g.name) || "Group";
  }
  const me = ctx.me || {};
  if (me.uuid && id === me.uuid) return "You";
  const p = (people.members || []).find((x) => x.uuid === id);
  return (p && (p.name || p.email)) || "Someone";
}

export function personChip(value, ctx, label) {
  const name = label || personName(value, ctx);
  const group = /^group:/i.test(String(value ?? ""));
  return h("span", { class: "person-chip" },
    group ? h("span", { class: "avatar avatar-group", "aria-hidden": "true" }, icon("people", 12)) : avatar(name === "You" ? ((ctx.me && ctx.me.name) || "") : name, 20),
    h("span", { class: "person-name" }, name));
}

const titleReads = new Map();

// How a linked record in the trash is named, as the program names it in
// labels and exports.
export function trashedTitle(title) {
  return `${title || "Untitled"} (in the trash)`;
}

// The title of a record the page has no label for, read once per page load.
function readTitle(app, uuid) {
  const key = `${app}/${uuid}`;
  if (!titleReads.has(key)) {
    const p = api.getDoc(app, uuid).then((r) => {
      const d = r && r.doc;
      if (!d) return null;
      return d.deletedAt ? trashedTitle(d.title) : d.title || "Untitled";
    }).catch(() => null);
    titleReads.set(key, p);
  }
  return titleReads.get(key);
}

export function refChip(app, uuid, title, clickable = true) {
  const text = h("span", { class: "ref-title" }, title);
  const href = `#/app/${encodeURIComponent(app)}/doc/${encodeURIComponent(uuid)}`;
  return clickable && app
    ? h("a", { class: "ref-chip", href }, icon("link", 12), text)
    : h("span", { class: "ref-chip" }, icon("link", 12), text);
}

// A chip whose title is read when no label came with the record.
export function lateRefChip(app, uuid, clickable) {
  const chip = refChip(app, uuid, "…", clickable);
  const text = chip.querySelector(".ref-title");
  readTitle(app, uuid).then((t) => {
    text.textContent = t === null ? "Removed record" : t;
  });
  return chip;
}
