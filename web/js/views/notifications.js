// The notifications page of an app: the in-app messages workflows have sent,
// newest first, a page at a time. Opening it counts them as seen (the bell's
// count clears). Nothing is ever dropped from the list once shown.
import * as api from "../api.js";
import { navigate } from "../router.js";
import { clear, errorState, fmtRel, h, icon } from "../ui.js";
import { shellOrError, topbarMain } from "./shell.js";

// The page route a notification's link leads to, or "" when it leads to none.
export function notificationRoute(link) {
  const s = String(link ?? "");
  const at = s.indexOf("#/");
  return at >= 0 ? s.slice(at) : "";
}

export async function renderNotificationsPage(root, app) {
  const gen = root._renderGen;
  const frame = await shellOrError(root, app, "notifications");
  if (!frame || gen !== root._renderGen) return;
  const bar = topbarMain(frame, app, { title: "Notifications" });
  const gone = () => gen !== root._renderGen || !frame.root.isConnected;
  const list = h("ul", { class: "nt-list" });
  const foot = h("div", { class: "nt-foot" });
  let count = 0;
  let cursor;

  const row = (n) => {
    const route = notificationRoute(n.link);
    const text = [
      h("span", { class: "nt-icon", "aria-hidden": "true" }, icon("bell", 16)),
      h("span", { class: "nt-message" }, String(n.message ?? "").trim() ? String(n.message) : "Workflow notification"),
      h("span", { class: "nt-when" }, fmtRel(n.at)),
    ];
    if (!route) return h("li", { class: "nt-row" }, h("div", { class: "nt-item" }, text));
    return h("li", { class: "nt-row" }, h("button", {
      class: "nt-item nt-link", type: "button", onclick: () => navigate(route),
    }, text, h("span", { class: "nt-chev", "aria-hidden": "true" }, icon("chevR", 16))));
  };

  const setCount = () => bar.setCount(`${count} ${count === 1 ? "notification" : "notifications"}`);

  // Appends one page; the first page's failure takes the whole content area.
  const load = async (first) => {
    let r;
    try {
      r = await api.notificationHistory(app, first ? undefined : cursor);
    } catch (err) {
      if (gone()) return;
      const retry = h("button", { class: "btn", type: "button", onclick: () => load(first) }, "Try again");
      if (first) clear(frame.content).appendChild(errorState("Couldn’t load notifications", err.message, retry));
      else clear(foot).appendChild(errorState("Couldn’t load older notifications", err.message, retry));
      return;
    }
    if (gone()) return;
    const page = ((r && r.notifications) || []).filter(Boolean);
    if (first && !page.length) {
      bar.setCount("");
      clear(frame.content).appendChild(h("section", { class: "empty-state" },
        h("span", { class: "empty-icon" }, icon("bell", 26)),
        h("h2", null, "No notifications yet"),
        h("p", null, "When a workflow sends you a message, it shows on screen as it arrives and stays here.")));
      return;
    }
    if (first) clear(frame.content).appendChild(h("div", { class: "nt" }, list, foot));
    for (const n of page) list.appendChild(row(n));
    count += page.length;
    setCount();
    cursor = r && r.nextBefore;
    clear(foot);
    if (cursor) {
      const more = h("button", {
        class: "btn", type: "button",
        onclick: () => {
          more.disabled = true;
          more.textContent = "Loading…";
          load(false);
        },
      }, "Show older");
      foot.appendChild(more);
    }
  };
  await load(true);
}
