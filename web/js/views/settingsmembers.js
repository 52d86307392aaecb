// The "Members & permissions" pane of an app's settings: connecting the
// device to an account, putting a device-only app into it, sharing the app by
// invitation, its members and their roles, the account's groups, and the
// app's own roles with the default access of new records. Membership and
// groups belong to the account server (every change goes through the local
// endpoints that pass it on); roles and default access are design changes.
import * as api from "../api.js";
import { HOSTED_ORIGIN } from "../build-config.js";
import * as livesync from "../livesync.js";
import { navigate, routes } from "../router.js";
import * as state from "../state.js";
import {
  avatar, clear, confirmModal, errorState, h, icon, labelize, openModal, plural, shortId, slugifyType, toast, uniqueId,
} from "../ui.js";

// The roles a member can be given, with their labels.
export const ACCESS_ROLES = [
  { role: "manager", label: "Manager — full control, sees all records" },
  { role: "designer", label: "Designer — can change the app design" },
  { role: "editor", label: "Editor — create & edit records" },
  { role: "reader", label: "Reader — read-only" },
];

// The roles the share dialog offers: all but the designer, reader first.
export const SHARE_ROLES = ACCESS_ROLES.filter((r) => r.role !== "designer").reverse();

const roleLabelOf = (role) => (ACCESS_ROLES.find((r) => r.role === role) || { label: role }).label;

// How a member is named.
export function memberName(m) {
  return (m && (m.name || m.email)) || `${(m && m.principalType) || "user"}:${shortId(m && m.principalUuid)}`;
}

// The label of one of the app's roles.
export function appRoleLabel(r) {
  return (r && r.label) || labelize((r && r.name) || "");
}

// The name a role gets from its label.
export const roleNameOf = (label) => slugifyType(label);

// The addresses typed into the share dialog.
export function splitEmails(text) {
  return String(text ?? "").split(/[,;\s]+/).map((s) => s.trim()).filter(Boolean);
}

// The invitation text put on the clipboard.
export function inviteText(origin, token) {
  return `You're invited to a Orvane Forms app. Sign in at ${origin}, then use "Join a shared app" and paste this token:\n${token}`;
}

// Default access: entries other than roles are kept, the ticked roles added.
export function withDefaultRoles(list, roleNames) {
  const kept = (list || []).filter((x) => !String(x).startsWith("role:"));
  return [...kept, ...roleNames.map((n) => `role:${n}`)];
}

function section(title, ...children) {
  const id = uniqueId("st");
  return h("section", { class: "settings-section", "aria-labelledby": id },
    h("h2", { class: "settings-section-title", id }, title), ...children);
}

const card = (...children) => h("div", { class: "settings-card" }, ...children);

export function renderMembersPane(body, ctx) {
  const { detail } = ctx;
  const sharing = section("Sharing");
  body.appendChild(sharing);
  drawSharing(sharing, ctx);
  if (!detail.standalone && ["manager", "owner"].includes(detail.selfRole)) {
    const members = section("Members");
    body.appendChild(members);
    drawMembers(members, ctx);
    // A role added or removed below changes the members' data-role choices.
    ctx.redrawMembers = () => drawMembers(members, ctx);
  }
  const groups = section("Groups");
  body.appendChild(groups);
  drawGroups(groups, ctx, openGroupsOf(ctx.app));
  if (ctx.mayDesign) {
    const roles = section("Roles & record access");
    body.appendChild(roles);
    drawRoles(roles, ctx);
  }
}

const keepTitle = (sectionEl) => sectionEl.querySelector(".settings-section-title");

// The groups shown open on each app's members pane. The pane is drawn again
// when a synced change comes in; a group opened a moment before (one just
// made, to add its members) stays open instead of closing under the person.
const openGroups = new Map();
function openGroupsOf(app) {
  if (!openGroups.has(app)) openGroups.set(app, new Set());
  return openGroups.get(app);
}

// ---------------------------------------------------------------- Sharing

async function drawSharing(sectionEl, ctx) {
  const { app, detail } = ctx;
  let acct;
  try {
    acct = await api.getAccount();
  } catch {
    acct = { connected: false };
  }
  if (ctx.stale()) return;
  const title = keepTitle(sectionEl);
  if (!acct || !acct.connected) {
    const line = acct && acct.sessionExpired
      ? `Your session with ${acct.serverOrigin} expired — sign in again to share and sync.`
      : "Connect a Orvane Forms server account to invite people and sync across devices.";
    clear(sectionEl).append(title, card(
      h("h3", { class: "st-card-title" }, "Share this app with your team"),
      h("p", { class: "st-text" }, line),
      h("div", { class: "st-actions" },
        h("button", {
          class: "btn btn-primary", type: "button",
          onclick: () => openConnectAccountModal(acct || {}, () => drawSharing(sectionEl, ctx)),
        }, "Connect account"))));
    return;
  }
  if (detail.standalone) {
    const backup = h("button", { class: "btn btn-primary", type: "button" }, icon("db", 16), "Back up to my account");
    backup.addEventListener("click", async () => {
      backup.disabled = true;
      backup.lastChild.textContent = "Backing up…";
      let d;
      try {
        d = await api.backupApp(app);
      } catch (err) {
        toast(err.message, "error");
        backup.disabled = false;
        backup.lastChild.textContent = "Back up to my account";
        return;
      }
      state.invalidateApp(app);
      toast("Backed up — this app now syncs to the web and your other devices");
      navigate(routes.app((d && d.uuid) || app));
    });
    clear(sectionEl).append(title, card(
      h("h3", { class: "st-card-title" }, "This app lives only on this device"),
      h("p", { class: "st-text" }, "Back it up to your account so it syncs to the web and your other devices."),
      h("div", { class: "st-actions" }, backup)));
    return;
  }
  const device = acct.deviceStatus === "pending" ? "Waiting for approval from one of your other devices" : acct.deviceStatus;
  const actions = [];
  if (ctx.mayManage) {
    actions.push(h("button", { class: "btn btn-primary", type: "button", onclick: () => openShareDialog(ctx) }, icon("people", 16), "Share"));
  }
  actions.push(h("button", {
    class: "btn btn-sm", type: "button",
    onclick: async () => {
      // The browser's own prompt, as the profile's sign-out asks.
      if (!window.confirm("Sign out of Orvane Forms on this device?\n\nYour apps will close and you'll need to sign in again to open them. Nothing on this device is deleted.")) return;
      try {
        await api.logoutAccount();
      } catch (err) {
        toast(err.message, "error");
        return;
      }
      location.reload();
    },
  }, "Sign out"));
  clear(sectionEl).append(title, card(
    h("dl", { class: "st-rows" },
      h("div", { class: "st-row" }, h("dt", null, "Account"), h("dd", null, `${acct.email || "connected"} · ${acct.serverOrigin}`)),
      device ? h("div", { class: "st-row" }, h("dt", null, "This device"), h("dd", null, device)) : null),
    h("div", { class: "st-actions" }, actions)));
}

// ---------------------------------------------------------------- Share dialog

export function openShareDialog(ctx) {
  let appId = ctx.app;
  let first = !((ctx.detail.manifest || {}).serverOrigin);
  let shownOpen = false;
  const emails = h("input", { class: "input", type: "text", placeholder: "email, email, …", autocomplete: "off", spellcheck: "false" });
  const role = h("select", { class: "input" }, SHARE_ROLES.map((r) => h("option", { value: r.role, selected: r.role === "editor" }, r.label)));
  const error = h("p", { class: "field-error", role: "alert" });
  const results = h("div", { class: "st-share-results" });
  const warning = h("p", { class: "st-warn", hidden: true }, "Copy each invite now — the tokens aren’t shown again after you close this.");
  const closing = h("p", { class: "st-text", hidden: true }, "Invitees sign in on their device and use “Join a shared app” with their token.");
  const heading = h("h3", { class: "st-card-title", hidden: true }, "People");
  const intro = h("p", { class: "st-text" }, "Sharing moves this app to your server so others can sync it. Your data stays on this device too.");
  intro.hidden = !first;
  const extra = h("div", { class: "st-actions" });
  const share = h("button", { class: "btn btn-primary", type: "button", onclick: () => send() }, "Share");
  emails.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      share.click();
    }
  });
  const body = h("div", { class: "form-stack" },
    intro,
    h("div", { class: "field" }, h("label", { class: "field-label" }, "People to invite"), emails,
      h("p", { class: "field-hint" }, "We create an invite link for each address — copy it below and send it to them. No email is sent for you.")),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "They can"), role),
    error, heading, warning, results, closing, extra);
  const close = openModal("Share this app", body, [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Close"), share,
  ], 540);

  async function send() {
    if (share.disabled) return;
    const list = splitEmails(emails.value);
    error.textContent = "";
    if (!list.length) {
      error.textContent = "Enter at least one email address.";
      return;
    }
    share.disabled = true;
    share.textContent = first ? "Converting & sharing…" : "Sharing…";
    let answer;
    try {
      answer = await api.shareApp(appId, list, role.value);
    } catch (err) {
      error.textContent = err.message;
      share.disabled = false;
      share.textContent = "Share";
      return;
    }
    heading.hidden = false;
    const failed = [];
    for (const r of answer.results || []) {
      if (!r.ok) {
        failed.push(r.email);
        results.appendChild(h("p", { class: "field-error st-result" }, `${r.email}: ${r.error || ""}`));
      } else if (r.token) {
        warning.hidden = false;
        closing.hidden = false;
        const text = inviteText(answer.serverOrigin, r.token);
        results.appendChild(h("div", { class: "st-result" },
          h("p", { class: "st-result-who" }, `${r.email} — invited (${r.role})`),
          h("p", { class: "st-text" }, `Server ${answer.serverOrigin}`),
          h("code", { class: "st-token" }, r.token),
          h("button", {
            class: "btn btn-sm", type: "button",
            onclick: async () => {
              try {
                await navigator.clipboard.writeText(text);
                toast(`Invite for ${r.email} copied — send it to them`);
              } catch {
                toast("Couldn’t copy — select the token and copy it manually.", "error");
              }
            },
          }, icon("copy", 14), "Copy invite")));
      } else {
        results.appendChild(h("div", { class: "st-result" },
          h("p", { class: "st-result-who" }, `${r.email} — added (${r.role})`),
          h("p", { class: "st-text" }, "The app is now in their apps.")));
      }
    }
    emails.value = failed.join(", ");
    share.disabled = false;
    share.textContent = "Share";
    if (answer.appUuid && answer.appUuid !== appId) {
      state.invalidateApp(appId);
      state.invalidateApp(answer.appUuid);
      appId = answer.appUuid;
      toast("App is now shared via your server");
      if (!shownOpen) {
        shownOpen = true;
        extra.appendChild(h("button", {
          class: "btn", type: "button",
          onclick: () => {
            close();
            navigate(routes.settings(appId, "members"));
          },
        }, "Open the shared app"));
      }
    }
    if (first) {
      first = false;
      intro.hidden = true;
      state.invalidateApp(ctx.app);
    }
  }
}

// ---------------------------------------------------------------- Members

async function drawMembers(sectionEl, ctx) {
  const { app } = ctx;
  const title = keepTitle(sectionEl);
  let members;
  try {
    members = ((await api.listMembers(app)) || {}).members || [];
  } catch (err) {
    if (ctx.stale()) return;
    clear(sectionEl).append(title, card(errorState("Couldn’t load members", err.message,
      h("button", { class: "btn", type: "button", onclick: () => drawMembers(sectionEl, ctx) }, "Try again"))));
    return;
  }
  let roles = null;
  try {
    const d = await state.design(app);
    roles = ((d && d.application && d.application.payload) || {}).roles || [];
  } catch {
    roles = null;
  }
  if (ctx.stale()) return;
  const owners = members.filter((m) => m.role === "owner").length;
  const rows = members.map((m) => memberRow(m, { ctx, roles, owners, redraw: () => drawMembers(sectionEl, ctx) }));
  clear(sectionEl).append(title, card(
    h("p", { class: "st-text" }, "Managers and the Owner can see all records in this app, including those with restricted readers."),
    rows.length ? h("ul", { class: "dp-rows st-members" }, rows) : h("p", { class: "dp-empty" }, "No members yet."),
    h("div", { class: "st-actions" },
      h("button", { class: "btn", type: "button", onclick: () => openShareDialog(ctx) }, icon("people", 16), "Add member"))));
}

function memberRow(m, { ctx, roles, owners, redraw }) {
  const who = memberName(m);
  const group = m.principalType === "group";
  const saved = { role: m.role, appRole: m.appRole || "" };
  const save = async (next, done, putBack) => {
    const body = { role: next.role, appRole: next.appRole };
    if (group) body.groupUuid = m.principalUuid;
    else body.email = m.email;
    try {
      await api.setMemberRole(ctx.app, body);
      Object.assign(saved, next);
      toast(done);
    } catch (err) {
      toast(err.message, "error");
      putBack();
    }
  };
  const controls = [];
  if (m.role === "owner") {
    controls.push(h("span", { class: "st-chip", title: "The owner cannot be changed here" }, "Owner"));
  } else {
    const select = h("select", { class: "input input-sm st-role", "aria-label": `Role for ${who}` },
      ACCESS_ROLES.map((r) => h("option", { value: r.role, selected: r.role === m.role }, r.label)));
    select.addEventListener("change", () => save({ ...saved, role: select.value }, `${who} is now ${roleLabelOf(select.value)}`,
      () => { select.value = saved.role; }));
    controls.push(select);
    if (roles && roles.length) {
      const data = h("select", { class: "input input-sm st-role", title: "Data role in this app", "aria-label": `Data role of ${who}` },
        h("option", { value: "" }, "No data role"),
        roles.map((r) => h("option", { value: r.name, selected: r.name === saved.appRole }, appRoleLabel(r))));
      data.addEventListener("change", () => {
        const chosen = roles.find((r) => r.name === data.value);
        save({ ...saved, appRole: data.value }, chosen ? `${who} data role: ${appRoleLabel(chosen)}` : `${who} data role cleared`,
          () => { data.value = saved.appRole; });
      });
      controls.push(data);
    }
  }
  if (!(m.role === "owner" && owners < 2)) {
    controls.push(h("button", {
      class: "icon-btn", type: "button", title: "Remove member", "aria-label": `Remove ${who}`,
      onclick: async () => {
        const ok = await confirmModal("Remove this member?", `${who} will lose access to this app on their devices.`,
          { danger: true, confirmLabel: "Remove" });
        if (!ok) return;
        try {
          await api.removeMember(ctx.app, m.principalUuid);
        } catch (err) {
          toast(err.message, "error");
          return;
        }
        toast(`${who} removed`);
        redraw();
      },
    }, icon("trash", 16)));
  }
  return h("li", { class: "dp-row st-member" },
    group ? h("span", { class: "dp-row-icon" }, icon("people", 18)) : avatar(who, 36),
    h("div", { class: "dp-row-text" },
      h("div", { class: "dp-row-title" }, h("span", { class: "dp-row-name" }, who)),
      h("div", { class: "dp-row-line" }, group ? "Group" : (m.name && m.email ? m.email : ""))),
    h("div", { class: "dp-row-actions" }, controls));
}

// ---------------------------------------------------------------- Groups

async function drawGroups(sectionEl, ctx, open) {
  const title = keepTitle(sectionEl);
  const redraw = () => drawGroups(sectionEl, ctx, open);
  let groups;
  try {
    groups = (await api.listGroups()) || [];
  } catch (err) {
    if (ctx.stale()) return;
    clear(sectionEl).append(title, card(err.status === 400
      ? h("p", { class: "st-text" }, "Groups belong to your Orvane Forms account. Connect an account (above, under Sharing) to use them.")
      : errorState("Couldn’t load groups", err.message, h("button", { class: "btn", type: "button", onclick: redraw }, "Try again"))));
    return;
  }
  if (ctx.stale()) return;
  const nameInput = h("input", { class: "input", type: "text", placeholder: "e.g. Sales Team", "aria-label": "New group name" });
  const add = h("button", { class: "btn", type: "button" }, "Add group");
  const create = async () => {
    const name = nameInput.value.trim();
    if (!name) {
      toast("Enter a group name", "error");
      return;
    }
    add.disabled = true;
    try {
      const g = await api.createGroup(name);
      if (g && g.uuid) open.add(g.uuid);
      toast(`Group “${name}” created`);
    } catch (err) {
      toast(err.message, "error");
      add.disabled = false;
      return;
    }
    redraw();
  };
  add.addEventListener("click", create);
  nameInput.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      create();
    }
  });
  const rows = groups.map((g) => groupRow(g, open, redraw));
  clear(sectionEl).append(title, card(
    h("p", { class: "st-text" }, "Groups are shared across your whole account. Define “Sales Team” once, then use it in any app — as a member, in person fields, and in record access."),
    rows.length ? h("ul", { class: "dp-rows st-groups" }, rows) : h("p", { class: "dp-empty" }, "No groups yet."),
    h("div", { class: "st-inline" },
      h("label", { class: "field-label", for: (nameInput.id = uniqueId("grp")) }, "New group name"),
      h("div", { class: "st-inline-row" }, nameInput, add))));
}

function groupRow(g, open, redraw) {
  const isOpen = open.has(g.uuid);
  const detail = h("div", { class: "st-group-detail", hidden: !isOpen });
  const toggle = h("button", {
    class: "btn btn-sm", type: "button", "aria-expanded": isOpen ? "true" : "false",
    onclick: () => {
      if (open.has(g.uuid)) open.delete(g.uuid);
      else open.add(g.uuid);
      redraw();
    },
  }, icon("people", 14), isOpen ? "Hide members" : plural(g.memberCount || 0, "member"));
  const remove = h("button", {
    class: "icon-btn", type: "button", title: "Delete group", "aria-label": `Delete group ${g.name}`,
    onclick: async () => {
      const ok = await confirmModal("Delete this group?",
        `“${g.name}” will be removed. Its members lose any app access that was granted through the group; records naming it become restricted to the remaining people.`,
        { danger: true, confirmLabel: "Delete group" });
      if (!ok) return;
      try {
        await api.deleteGroup(g.uuid);
      } catch (err) {
        toast(err.message, "error");
        return;
      }
      open.delete(g.uuid);
      toast(`Group “${g.name}” deleted`);
      redraw();
    },
  }, icon("trash", 16));
  if (isOpen) drawGroupDetail(detail, g, redraw);
  return h("li", { class: "st-group" },
    h("div", { class: "dp-row" },
      h("span", { class: "dp-row-icon" }, icon("people", 18)),
      h("div", { class: "dp-row-text" }, h("div", { class: "dp-row-title" }, h("span", { class: "dp-row-name" }, g.name))),
      h("div", { class: "dp-row-actions" }, toggle, remove)),
    detail);
}

async function drawGroupDetail(el, g, redraw) {
  let detail;
  try {
    detail = await api.getGroup(g.uuid);
  } catch (err) {
    clear(el).appendChild(h("p", { class: "field-error" }, err.message));
    return;
  }
  const members = (detail && detail.members) || [];
  const email = h("input", { class: "input input-sm", type: "email", placeholder: "name@example.com", "aria-label": `Add a member to ${g.name} by email` });
  const add = h("button", { class: "btn btn-sm", type: "button" }, "Add");
  const addMember = async () => {
    const value = email.value.trim();
    if (!value) return;
    add.disabled = true;
    try {
      await api.addGroupMember(g.uuid, value);
      toast(`Added to “${g.name}”`);
    } catch (err) {
      add.disabled = false;
      toast(err.status === 404 ? "No account with that email yet — invite them to your account first." : err.message, "error");
      return;
    }
    redraw();
  };
  add.addEventListener("click", addMember);
  email.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      addMember();
    }
  });
  clear(el).append(
    members.length ? h("ul", { class: "st-group-members" }, members.map((m) => {
      const who = m.name || m.email || shortId(m.uuid);
      return h("li", null,
        h("span", null, who, m.name && m.email ? ` · ${m.email}` : ""),
        h("button", {
          class: "icon-btn", type: "button", title: "Remove from group", "aria-label": `Remove ${who} from ${g.name}`,
          onclick: async () => {
            try {
              await api.removeGroupMember(g.uuid, m.uuid);
            } catch (err) {
              toast(err.message, "error");
              return;
            }
            toast(`${who} removed from “${g.name}”`);
            redraw();
          },
        }, icon("x", 14)));
    })) : h("p", { class: "dp-empty" }, "No members yet."),
    h("div", { class: "st-inline-row" }, email, add));
}

// ---------------------------------------------------------------- Roles & record access

async function drawRoles(sectionEl, ctx) {
  const { app } = ctx;
  const title = keepTitle(sectionEl);
  let application;
  try {
    const d = await state.design(app);
    application = (d && d.application && d.application.payload) || { name: "Untitled application" };
  } catch (err) {
    if (ctx.stale()) return;
    clear(sectionEl).append(title, card(errorState("Couldn’t load the app design", err.message,
      h("button", { class: "btn", type: "button", onclick: () => drawRoles(sectionEl, ctx) }, "Try again"))));
    return;
  }
  if (ctx.stale()) return;
  const roles = application.roles || [];
  const defaults = application.securityDefaults || {};
  const redraw = () => drawRoles(sectionEl, ctx);

  const saveApplication = async (next, summary, done) => {
    try {
      await livesync.localWrite(api.applyDesignChange(app, summary, [{ op: "update_application", params: { application: next } }]));
    } catch (err) {
      toast(err.message, "error");
      return false;
    }
    state.invalidateApp(app);
    if (done) toast(done);
    redraw();
    if (ctx.redrawMembers) ctx.redrawMembers();
    return true;
  };

  const roleRows = roles.map((r) => h("li", { class: "dp-row st-approle" },
    h("span", { class: "dp-row-icon" }, icon("lock", 16)),
    h("div", { class: "dp-row-text" },
      h("div", { class: "dp-row-title" }, h("span", { class: "dp-row-name" }, appRoleLabel(r))),
      h("div", { class: "dp-row-line st-mono" }, `role:${r.name}`)),
    h("div", { class: "dp-row-actions" }, h("button", {
      class: "btn btn-sm btn-danger", type: "button",
      onclick: async () => {
        const shown = r.label || r.name;
        const ok = await confirmModal("Remove this role?",
          `“${shown}” will be removed and cleared from default access and any field restrictions must be updated separately.`,
          { danger: true, confirmLabel: "Remove role" });
        if (!ok) return;
        const gone = `role:${r.name}`;
        await saveApplication({
          ...application,
          roles: roles.filter((x) => x.name !== r.name),
          securityDefaults: {
            ...defaults,
            readers: (defaults.readers || []).filter((x) => x !== gone),
            authors: (defaults.authors || []).filter((x) => x !== gone),
          },
        }, `remove role ${shown}`);
      },
    }, "Remove"))));

  const newRole = h("input", { class: "input", type: "text", placeholder: "e.g. Manager, Reviewer", "aria-label": "New role name" });
  const addRole = h("button", { class: "btn", type: "button" }, "Add role");
  const add = async () => {
    const label = newRole.value.trim();
    const name = roleNameOf(label);
    if (!label || !name) {
      toast("Enter a role name", "error");
      return;
    }
    if (roles.some((r) => r.name === name)) {
      toast("That role already exists", "error");
      return;
    }
    addRole.disabled = true;
    const ok = await saveApplication({ ...application, roles: [...roles, { name, label }] }, `add role ${label}`, `Role “${label}” added`);
    if (!ok) addRole.disabled = false;
  };
  addRole.addEventListener("click", add);
  newRole.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      add();
    }
  });

  const access = [];
  if (!roles.length) {
    access.push(h("p", { class: "st-text" }, "Add a role above to choose who can read or author new records by default."));
  } else {
    const boxes = { readers: [], authors: [] };
    const column = (key, label) => h("fieldset", { class: "st-access-col" },
      h("legend", { class: "field-label" }, label),
      roles.map((r) => {
        const box = h("input", { type: "checkbox", checked: (defaults[key] || []).includes(`role:${r.name}`) });
        boxes[key].push({ box, name: r.name });
        return h("label", { class: "st-check-row" }, box, appRoleLabel(r));
      }));
    const save = h("button", { class: "btn btn-primary", type: "button" }, "Save default access");
    save.addEventListener("click", async () => {
      const ticked = (key) => boxes[key].filter((b) => b.box.checked).map((b) => b.name);
      save.disabled = true;
      const ok = await saveApplication({
        ...application,
        securityDefaults: {
          ...defaults,
          readers: withDefaultRoles(defaults.readers, ticked("readers")),
          authors: withDefaultRoles(defaults.authors, ticked("authors")),
        },
      }, "update default document access", "Default access saved");
      if (!ok) save.disabled = false;
    });
    access.push(
      h("p", { class: "st-text" }, "New records start readable/authorable by these roles. Leave both empty for no default restriction."),
      h("div", { class: "st-access" }, column("readers", "Default readers"), column("authors", "Default authors")),
      h("div", { class: "st-actions" }, save));
  }

  clear(sectionEl).append(title,
    card(
      h("h3", { class: "st-card-title" }, "Roles"),
      h("p", { class: "st-text" }, "Roles let you restrict who can read or author records."),
      roleRows.length ? h("ul", { class: "dp-rows" }, roleRows) : h("p", { class: "dp-empty" }, "No roles yet."),
      h("div", { class: "st-inline" },
        h("label", { class: "field-label", for: (newRole.id = uniqueId("role")) }, "New role name"),
        h("div", { class: "st-inline-row" }, newRole, addRole))),
    card(h("h3", { class: "st-card-title" }, "Default record access"), access));
}

// ---------------------------------------------------------------- Connect account

// Signs this device in to an account server. account: the account status
// (its serverOrigin and email prefill the fields); onConnected runs after a
// successful sign-in.
export function openConnectAccountModal(account = {}, onConnected = () => {}) {
  let creating = false;
  const server = h("input", { class: "input", type: "url", value: account.serverOrigin || HOSTED_ORIGIN, spellcheck: "false", autocapitalize: "off" });
  const email = h("input", { class: "input", type: "email", value: account.email || "", placeholder: "you@example.com", autocomplete: "email", spellcheck: "false", autocapitalize: "off" });
  const name = h("input", { class: "input", type: "text", placeholder: "Your name", autocomplete: "name" });
  const password = h("input", { class: "input", type: "password", placeholder: "Your password", autocomplete: "current-password" });
  const nameField = h("div", { class: "field", hidden: true }, h("label", { class: "field-label" }, "Name"), name);
  const error = h("p", { class: "field-error", role: "alert" });
  const toggle = h("button", { class: "link-btn", type: "button", onclick: () => setCreating(!creating) }, "No account yet? Create one");
  const submit = h("button", { class: "btn btn-primary", type: "submit", form: "connect-form" }, "Sign in");
  const form = h("form", { id: "connect-form", class: "form-stack", novalidate: true, onsubmit: (e) => { e.preventDefault(); send(); } },
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Server"), server),
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Email"), email),
    nameField,
    h("div", { class: "field" }, h("label", { class: "field-label" }, "Password"), password),
    error,
    h("div", null, toggle));
  const close = openModal("Connect account", form, [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"),
    submit,
  ], 440);
  (email.value ? password : email).focus();

  function setCreating(on) {
    creating = on;
    nameField.hidden = !on;
    password.placeholder = on ? "At least 8 characters" : "Your password";
    password.autocomplete = on ? "new-password" : "current-password";
    toggle.textContent = on ? "Already have an account? Sign in" : "No account yet? Create one";
    submit.textContent = on ? "Create account" : "Sign in";
    if (on) name.focus();
  }

  async function send() {
    if (submit.disabled) return;
    submit.disabled = true;
    error.textContent = "";
    const body = { serverOrigin: server.value.trim(), email: email.value.trim(), password: password.value };
    if (creating) body.name = name.value.trim();
    try {
      await (creating ? api.registerAccount(body) : api.loginAccount(body));
    } catch (err) {
      error.textContent = err.message;
      submit.disabled = false;
      return;
    }
    close();
    toast("Account connected");
    onConnected();
  }
}
