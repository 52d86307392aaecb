// Hash routes: every screen has an address after "#", its path segments
// URI-component encoded.

function decodeSegment(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

// {segments, query} of a hash; an empty hash counts as "#/apps".
export function parseHash(hash) {
  let text = String(hash ?? "");
  if (text.startsWith("#")) text = text.slice(1);
  if (text === "" || text === "/") text = "/apps";
  const q = text.indexOf("?");
  const path = q >= 0 ? text.slice(0, q) : text;
  const query = {};
  if (q >= 0) {
    for (const [k, v] of new URLSearchParams(text.slice(q + 1))) query[k] = v;
  }
  const segments = path.split("/").filter((s) => s !== "").map(decodeSegment);
  return { segments, query };
}

const enc = encodeURIComponent;

function withQuery(base, params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined && v !== null && v !== "") q.set(k, v);
  }
  const s = q.toString();
  return s ? `${base}?${s}` : base;
}

export const routes = {
  apps: () => "#/apps",
  me: () => "#/me",
  app: (app) => `#/app/${enc(app)}`,
  view: (app, view) => `#/app/${enc(app)}/view/${enc(view)}`,
  doc: (app, id, edit = false) => withQuery(`#/app/${enc(app)}/doc/${enc(id)}`, { edit: edit ? "1" : "" }),
  newDoc: (app, type, parent, via) => withQuery(`#/app/${enc(app)}/new/${enc(type)}`, { parent, via: parent ? via : "" }),
  copyDoc: (app, type, id) => withQuery(`#/app/${enc(app)}/new/${enc(type)}`, { copy: id }),
  search: (app, text, type) => withQuery(`#/app/${enc(app)}/search`, { q: text ?? "", type }),
  conflicts: (app) => `#/app/${enc(app)}/conflicts`,
  conflict: (app, id) => `#/app/${enc(app)}/conflicts/${enc(id)}`,
  trash: (app) => `#/app/${enc(app)}/trash`,
  notifications: (app) => `#/app/${enc(app)}/notifications`,
  settings: (app, section) => (section ? `#/app/${enc(app)}/settings/${enc(section)}` : `#/app/${enc(app)}/settings`),
  design: (app) => `#/app/${enc(app)}/design`,
  formEditor: (app, type) => `#/app/${enc(app)}/design/${enc(type)}`,
  viewEditor: (app, view) => `#/app/${enc(app)}/design-view/${enc(view)}`,
  navEditor: (app) => `#/app/${enc(app)}/design-nav`,
  dashboard: (app, name) => `#/app/${enc(app)}/dashboard/${enc(name)}`,
  dashboardEditor: (app, name) => `#/app/${enc(app)}/design-dashboard/${enc(name)}`,
  workflowEditor: (app, name) => `#/app/${enc(app)}/design-workflow/${enc(name)}`,
  workflowNew: (app) => `#/app/${enc(app)}/design-workflow-new`,
};

export const DESIGN_SECTIONS = new Set(["design", "design-view", "design-nav", "design-dashboard", "design-workflow", "design-workflow-new"]);
// Sections that keep the record trail alive (the bare app route counts too).
export const TRAIL_SECTIONS = new Set(["view", "doc", "new", "search", "dashboard"]);

// The logical parent of a parsed route, given the app's last view; null at
// the top.
export function parentRoute(parsed, lastView) {
  const [first, app, section, arg] = parsed.segments;
  if (first === "apps" && parsed.segments.length === 1) return null;
  if (first !== "app" || !app) return routes.apps();
  const home = lastView ? routes.view(app, lastView) : routes.app(app);
  switch (section) {
    case undefined:
    case "view":
    case "dashboard":
      return routes.apps();
    case "doc":
    case "search":
    case "trash":
    case "notifications":
      return home;
    case "new":
      return parsed.query.parent ? routes.doc(app, parsed.query.parent) : home;
    case "settings":
      return arg ? routes.settings(app) : home;
    case "conflicts":
      return arg ? routes.conflicts(app) : home;
    case "design":
      if (arg) return routes.design(app);
      return lastView ? routes.view(app, lastView) : routes.apps();
    case "design-dashboard":
      return arg ? routes.dashboard(app, arg) : routes.design(app);
    case "design-view":
    case "design-nav":
    case "design-workflow":
    case "design-workflow-new":
      return routes.design(app);
    default:
      return routes.apps();
  }
}

// The address the router last took up (null until it starts).
let taken = null;

// Records the address the router takes up; the router calls it each time it
// starts drawing one.
export function tookRoute(hash) {
  taken = hash;
}

// The address the router last took up; null before it starts.
export function takenRoute() {
  return taken;
}

// Goes to a hash. With replace the current history entry is rewritten and
// the hash-change event raised here, since replacing raises none. A
// replacement is dropped while the address has moved past the one the router
// took up: it was worked out for the older address (a redirect after a
// wait), and rewriting the entry would lose the newer one, whose own
// hash-change event has not run yet.
export function navigate(hash, { replace = false } = {}) {
  if (replace) {
    if (taken !== null && location.hash !== taken) return;
    const url = new URL(location.href);
    url.hash = hash;
    const before = location.href;
    history.replaceState(history.state, "", url.href);
    window.dispatchEvent(new HashChangeEvent("hashchange", { oldURL: before, newURL: url.href }));
    return;
  }
  location.hash = hash;
}

export function onRoute(handler) {
  window.addEventListener("hashchange", handler);
  return () => window.removeEventListener("hashchange", handler);
}
