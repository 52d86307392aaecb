// The page's one way to the program: every call carries the session token as
// a bearer header, and every failure becomes an ApiError with a sentence fit
// for a person. The client never changes the screen itself; the page shell
// hears about lost tokens, required sign-ins and gone apps through callbacks.

import { HOSTED_ORIGIN } from "./build-config.js";

export const SHEET_SOURCE_COLUMN = "Source";
// The product's hosted server, a setting of the build (written at build time).
const DEFAULT_ORIGIN = HOSTED_ORIGIN;
const NETWORK_MESSAGE = "Could not reach the local runtime. Is Orvane Forms still running?";

export class ApiError extends Error {
  constructor(status, message, detail = message, body = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.detail = detail;
    this.body = body;
  }
}

// ---------------------------------------------------------------- token

let token = "";

// Takes the token from the first address and removes it from the address bar
// (other parameters and the hash stay). Also reads a hosted-server override.
function takeToken() {
  if (typeof location === "undefined") return;
  const url = new URL(location.href);
  const t = url.searchParams.get("token");
  const origin = url.searchParams.get("serverOrigin");
  if (origin !== null) {
    try {
      if (origin === "default") localStorage.removeItem("orvane.serverOrigin");
      else if (/^http:\/\//i.test(origin)) localStorage.setItem("orvane.serverOrigin", origin.replace(/\/+$/, ""));
    } catch {
      // storage refused: the override is simply not remembered
    }
  }
  if (t === null) return;
  token = t;
  url.searchParams.delete("token");
  history.replaceState(history.state, "", url.pathname + url.search + url.hash);
}
takeToken();

export function serverOrigin() {
  if (typeof window !== "undefined" && typeof window.ORVANE_SERVER_ORIGIN === "string" && window.ORVANE_SERVER_ORIGIN) {
    return window.ORVANE_SERVER_ORIGIN.replace(/\/+$/, "");
  }
  try {
    const stored = localStorage.getItem("orvane.serverOrigin");
    if (stored && /^http:\/\//i.test(stored)) return stored;
  } catch {
    // no storage
  }
  return DEFAULT_ORIGIN;
}

// ---------------------------------------------------------------- callbacks

let onUnauthorized = () => {};
let onLocalAuth = () => {};
let appGone = () => {};
export function setUnauthorizedHandler(fn) { onUnauthorized = fn; }
export function setLocalAuthHandler(fn) { onLocalAuth = fn; }
export function onAppGone(fn) { appGone = fn; }

// ---------------------------------------------------------------- errors

const STALE = "This changed somewhere else since you opened it. Reload to see the latest version.";
const DELETED = "This was deleted somewhere else.";
const APP_GONE = "This app was deleted, or you no longer have access to it. Ask its owner if you think that is a mistake.";
// The program lists every route it will serve and answers 501 for one whose
// work this version does not do yet: no retry can change that.
export const NOT_IN_THIS_VERSION = "This is not available in this version of Orvane Forms.";

// The sentence shown for a raw error message of the program.
export function readableMessage(raw, status) {
  let s = String(raw ?? "");
  s = s.replace(/^update [0-9a-fA-F-]{36}:\s*/, "");
  for (;;) {
    const next = s.replace(/^[a-z]+(?: [a-z]+){0,2}: /, "");
    if (next === s) break;
    s = next;
  }
  if (status === 409 && s.includes("stale base revision")) return STALE;
  if (status === 409 && s.includes("deleted")) return DELETED;
  if (status === 404 && s === "application not found") return APP_GONE;
  return s;
}

export function errorFromAnswer(status, statusText, body) {
  const raw = (body && typeof body === "object" && typeof body.error === "string" && body.error)
    || statusText || `Request failed (HTTP ${status})`;
  if (status === 501) return new ApiError(status, NOT_IN_THIS_VERSION, raw, body);
  return new ApiError(status, readableMessage(raw, status), raw, body);
}

const APP_PATH = /^\/api\/apps\/([^/?#]+)/;

async function decodeBody(res) {
  const text = await res.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The 401 rules shared by every transport. Throws.
async function refuse401(res) {
  const body = await decodeBody(res.clone());
  if (body && body.code === "local_auth_required") {
    onLocalAuth(body.authState || "unbound");
    throw new ApiError(401, (body && body.error) || "Sign in to continue", (body && body.error) || "", body);
  }
  onUnauthorized();
  throw new ApiError(401, "Session expired", "Session expired", body);
}

async function failure(res, path) {
  const body = await decodeBody(res);
  const err = errorFromAnswer(res.status, res.statusText, body);
  const m = res.status === 404 ? APP_PATH.exec(path) : null;
  if (m && m[1] !== "join") {
    let app = m[1];
    try { app = decodeURIComponent(app); } catch { /* keep as sent */ }
    appGone(app, err);
  }
  return err;
}

// This load of the page, on every call: the program tells the app's other
// tabs about the writes this one makes, and never this one.
const TAB = (() => {
  try {
    return crypto.randomUUID();
  } catch {
    return `t${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
  }
})();

function authHeaders(extra) {
  const headers = { ...(extra || {}), "X-Orvane-Tab": TAB };
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}

async function send(path, init) {
  try {
    return await fetch(path, init);
  } catch (e) {
    if (init && init.signal && init.signal.aborted) throw e;
    throw new ApiError(0, NETWORK_MESSAGE, String((e && e.message) || e));
  }
}

// ---------------------------------------------------------------- core call

export async function api(path, options = {}) {
  const { method = "GET", body, headers, signal, own401 = false, keepalive } = options;
  const h = authHeaders(headers);
  const init = { method, headers: h, signal, keepalive };
  if (body !== undefined) {
    h["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const res = await send(path, init);
  if (res.status === 401 && !own401) await refuse401(res);
  if (!res.ok) throw await failure(res, path);
  return decodeBody(res);
}

const e = encodeURIComponent;
const post = (path, body = {}, extra = {}) => api(path, { method: "POST", body, ...extra });
const a = (app) => `/api/apps/${e(app)}`;

function qs(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null) continue;
    q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : "";
}

// The viewer's offset from UTC in minutes, east positive.
export function tzOffset() {
  return -new Date().getTimezoneOffset();
}

export function tzName() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

// ---------------------------------------------------------------- identity and apps

export const getMe = () => api("/api/me");
export const setMe = (name, email) => post("/api/me", { name, email });
export const openExternal = (url) => post("/api/open-external", { url });

export const listTemplates = () => api("/api/templates");
export const listApps = () => api("/api/apps");
export const createApp = (body) => post("/api/apps", body);
export const getApp = (app) => api(a(app));
export const deleteApp = (app) => api(a(app), { method: "DELETE" });
export function deleteAppOnUnload(app) {
  try {
    fetch(a(app), { method: "DELETE", headers: authHeaders(), keepalive: true }).catch(() => {});
  } catch {
    // the page is going away; nothing to tell
  }
}
export const removeLocalCopy = (app) => api(`${a(app)}/local`, { method: "DELETE" });
export const restoreLocalCopy = (app) => post(`${a(app)}/local`);
export const getDesign = (app) => api(`${a(app)}/design`);
export const applyDesignChange = (app, summary, operations, baseRevisions) =>
  post(`${a(app)}/design/change`, baseRevisions ? { summary, operations, baseRevisions } : { summary, operations });

// ---------------------------------------------------------------- views and lenses

export function getView(app, view, opts = {}) {
  const { limit, cursor, offset, sort, filter, groupBy, all, group } = opts;
  return api(`${a(app)}/views/${e(view)}${qs({
    limit, cursor, offset: offset > 0 ? offset : undefined, sort, filter, groupBy, all: all ? "1" : undefined, group, tz: tzOffset(),
  })}`);
}
export const getLens = (app, view) => api(`${a(app)}/lens/${e(view)}`);
export const putLens = (app, view, lens) => api(`${a(app)}/lens/${e(view)}`, { method: "PUT", body: lens || {} });
export const dashboardData = (app, name) => api(`${a(app)}/dashboards/${e(name)}/data${qs({ tz: tzOffset() })}`);

// ---------------------------------------------------------------- records

export const createDoc = (app, body) => post(`${a(app)}/docs`, body);
export const getDoc = (app, id) => api(`${a(app)}/docs/${e(id)}`);
export const updateDoc = (app, id, body) => api(`${a(app)}/docs/${e(id)}`, { method: "PUT", body });
export const deleteDoc = (app, id, baseRevision) => api(`${a(app)}/docs/${e(id)}${qs({ baseRevision })}`, { method: "DELETE" });
export const restoreDoc = (app, id) => post(`${a(app)}/docs/${e(id)}/restore`);
export const getDocChildren = (app, id, opts = {}) =>
  api(`${a(app)}/docs/${e(id)}/children${qs({ type: opts.type, offset: opts.offset, via: opts.via, limit: opts.limit })}`);
export const docHistory = (app, id) => api(`${a(app)}/docs/${e(id)}/history`);
export const revisionContent = (app, id, rev) => api(`${a(app)}/docs/${e(id)}/revisions/${e(rev)}`);
// `baseRevision`: the head the restore was decided against; the program
// refuses it (409) when the record moved on since.
export const restoreRevision = (app, id, revisionUuid, baseRevision) =>
  post(`${a(app)}/docs/${e(id)}/restore-revision`, baseRevision ? { revisionUuid, baseRevision } : { revisionUuid });
export const search = (app, q, opts = {}) => api(`${a(app)}/search${qs({ q, type: opts.type, offset: opts.offset, limit: opts.limit })}`);
export const trash = (app) => api(`${a(app)}/trash`);
export const docsOfType = (app, type, opts = {}) =>
  api(`${a(app)}/doctype/${e(type)}/docs${qs({ q: opts.q, limit: opts.limit, offset: opts.offset, full: opts.full ? "1" : undefined })}`);

// ---------------------------------------------------------------- conflicts and sync

export const listConflicts = (app) => api(`${a(app)}/conflicts`);
export const getConflict = (app, id) => api(`${a(app)}/conflicts/${e(id)}`);
export const resolveConflict = (app, id, body) => post(`${a(app)}/conflicts/${e(id)}/resolve`, body);
export const syncNow = (app) => post(`${a(app)}/sync`);
export const syncStatus = (app) => api(`${a(app)}/sync/status`);
export const discardRejected = (app) => post(`${a(app)}/sync/discard-rejected`);

// ---------------------------------------------------------------- maintenance

export const snapshotApp = (app) => post(`${a(app)}/snapshot`);
export const listSnapshots = (app) => api(`${a(app)}/snapshots`);
export const restoreSnapshot = (app, name) => post(`${a(app)}/snapshots/${e(name)}/restore`);
export const exportApp = (app, zip = false) => post(`${a(app)}/export${zip ? "?format=zip" : ""}`);
export const backupApp = (app) => post(`${a(app)}/backup`);
export const diagnostics = (app) => api(`${a(app)}/diagnostics`);
export const supportBundle = (app) => post(`${a(app)}/support-bundle`);
export const rebuildSearch = (app) => post(`${a(app)}/rebuild-search`);
export const verifyReplica = (app) => api(`${a(app)}/verify`);

// ---------------------------------------------------------------- assistant

export const assistantAsk = (app, message, history) => post(`${a(app)}/assistant`, { message, history, tz: tzName() });
export const assistantApply = (app, proposalId) => post(`${a(app)}/assistant/apply`, { proposalId });
export const assistantNewApp = (message) => post("/api/assistant/new-app", { message, tz: tzName() });
export const assistantNewAppApply = (proposalId, standalone = false) =>
  post("/api/assistant/new-app/apply", { proposalId, standalone });
export const assistantDocumentText = (app, file) => multipart(`${a(app)}/assistant/document-text`, { file });

// ---------------------------------------------------------------- account, sharing, workflows, updates

export const getAccount = () => api("/api/account");
export const registerAccount = (body) => post("/api/account/register", body);
export const loginAccount = (body) => post("/api/account/login", body, { own401: true });
export const switchAccount = (body) => post("/api/account/switch", body, { own401: true });
export const logoutAccount = () => post("/api/account/logout");
export const oauthStart = (body) => post("/api/account/oauth/start", body);
export const oauthAwait = (flowId, signal) => post("/api/account/oauth/await", { flowId }, { signal, own401: true });
export const adoptApps = (background = false) => post("/api/account/adopt", background ? { async: true } : {});
export const resendVerification = () => post("/api/account/resend-verification");
export const listDevices = () => api("/api/account/devices");
export const approveDevice = (id) => post(`/api/account/devices/${e(id)}/approve`);
export const renameDevice = (id, name) => post(`/api/account/devices/${e(id)}/rename`, { name });
export const removeDevice = (id) => api(`/api/account/devices/${e(id)}`, { method: "DELETE" });

export const shareApp = (app, emails, role) => post(`${a(app)}/share`, { emails, role });
export const joinApp = (origin, tok) => post("/api/apps/join", { serverOrigin: origin, token: tok });
export const geocodeBatch = (addresses) => post("/api/geocode/batch", { addresses });
export const listMembers = (app) => api(`${a(app)}/members`);
export const setMemberRole = (app, body) => post(`${a(app)}/members`, body);
export const removeMember = (app, principal) => api(`${a(app)}/members/${e(principal)}`, { method: "DELETE" });
export const listGroups = () => api("/api/groups");
export const createGroup = (name) => post("/api/groups", { name });
export const getGroup = (id) => api(`/api/groups/${e(id)}`);
export const deleteGroup = (id) => api(`/api/groups/${e(id)}`, { method: "DELETE" });
export const addGroupMember = (id, email) => post(`/api/groups/${e(id)}/members`, { email });
export const removeGroupMember = (id, user) => api(`/api/groups/${e(id)}/members/${e(user)}`, { method: "DELETE" });

export const notifications = (app) => (app ? api(`${a(app)}/notifications`) : Promise.resolve({ notifications: [] }));
export const notificationHistory = (app, before) => api(`${a(app)}/notifications/history${qs({ before })}`);
export const runWorkflow = (app, id, docUuid) => post(`${a(app)}/workflows/${e(id)}/run`, docUuid ? { docUuid } : {});
export const compileWorkflow = (app, prompt, existing) => post(`${a(app)}/workflows/compile`, { prompt, existing: existing ?? null, tz: tzName() });
export const describeWorkflow = (app, definition) => post(`${a(app)}/workflows/describe`, { definition });
export const dryRunWorkflow = (app, definition, docUuid) => post(`${a(app)}/workflows/dry-run`, { definition, docUuid });
export const workflowRuns = (app, id) => api(`${a(app)}/workflows/${e(id)}/runs`);

export const updateStatus = () => api("/api/update");
export const checkForUpdate = () => post("/api/update/check");
export const installUpdate = () => post("/api/update/install");

// Calls that only the hosted web edition serves; the local server answers
// them 404 and no desktop screen uses them.
export const listCompanyMembers = () => api("/api/company/members");
export const listInvitations = () => api("/api/company/invitations");
export const getPublicForm = (id) => api(`/api/public-forms/${e(id)}`);
export const connectSheetsAccount = () => post("/api/sheets/connect");
export const leaveImpersonation = () => post("/api/impersonation/leave");

// ---------------------------------------------------------------- event streams

// Cuts a text stream into frames at blank lines; calls onFrame(event, data).
// Returns the unfinished rest.
function frames(buffer, onFrame) {
  let rest = buffer.replace(/\r\n?/g, "\n");
  let cut = rest.indexOf("\n\n");
  while (cut >= 0) {
    frameOf(rest.slice(0, cut), onFrame);
    rest = rest.slice(cut + 2);
    cut = rest.indexOf("\n\n");
  }
  return rest;
}

function frameOf(text, onFrame) {
  let event = "message";
  const data = [];
  let any = false;
  for (const line of text.split("\n")) {
    if (line.startsWith(":")) continue;
    const colon = line.indexOf(":");
    const field = colon >= 0 ? line.slice(0, colon) : line;
    let value = colon >= 0 ? line.slice(colon + 1) : "";
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") { event = value; any = true; }
    if (field === "data") { data.push(value); any = true; }
  }
  if (any) onFrame(event, data.join("\n"));
}

async function readStream(res, onFrame, { flushTail = false } = {}) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer = frames(buffer + decoder.decode(value, { stream: true }), onFrame);
  }
  buffer += decoder.decode();
  if (flushTail && buffer.trim()) frameOf(buffer.replace(/\r\n?/g, "\n"), onFrame);
}

// The app's change-event stream. onChange(cursor, local) hears every change
// frame: the app's sync cursor and its local sequence (writes made on this
// device by other tabs). Gives {close, done}: done resolves when the caller
// should reconnect later and rejects on a refusal.
export function openAppEvents(app, onChange) {
  const ctrl = new AbortController();
  const done = (async () => {
    let res;
    try {
      res = await fetch(`${a(app)}/events`, { headers: authHeaders({ Accept: "text/event-stream" }), signal: ctrl.signal });
    } catch {
      return;
    }
    if (res.status === 401) await refuse401(res);
    if (res.status >= 500) return;
    if (!res.ok) throw await failure(res, `${a(app)}/events`);
    if (!(res.headers.get("Content-Type") || "").includes("text/event-stream")) {
      throw new ApiError(res.status, "live updates are not available here");
    }
    try {
      await readStream(res, (event, data) => {
        if (event !== "change") return;
        try {
          const v = JSON.parse(data);
          if (v && typeof v.cursor === "number") onChange(v.cursor, typeof v.local === "number" ? v.local : null);
        } catch {
          // not a change we understand
        }
      });
    } catch {
      // a read failure ends the stream; the caller reconnects
    }
  })();
  return { close: () => ctrl.abort(), done };
}

// The new-app assistant's streamed reply: onText gets each fragment; the
// proposal is the result.
export async function assistantNewAppStream(message, onText) {
  const res = await send("/api/assistant/new-app", {
    method: "POST",
    headers: authHeaders({ Accept: "text/event-stream", "Content-Type": "application/json" }),
    body: JSON.stringify({ message, tz: tzName() }),
  });
  if (res.status === 401) await refuse401(res);
  if (!(res.headers.get("Content-Type") || "").includes("text/event-stream")) {
    if (!res.ok) throw await failure(res, "/api/assistant/new-app");
    return decodeBody(res);
  }
  let proposal = null;
  let error = null;
  await readStream(res, (event, data) => {
    let v;
    try { v = JSON.parse(data); } catch { v = null; }
    if (event === "message" && v && typeof v.text === "string") onText(v.text);
    else if (event === "proposal") proposal = v;
    else if (event === "error") {
      const msg = (v && v.error) || "The assistant could not design that app.";
      error = new ApiError(422, msg, msg, v);
    }
  }, { flushTail: true });
  if (error) throw error;
  if (!proposal) throw new ApiError(0, NETWORK_MESSAGE, "stream ended without a proposal");
  return proposal;
}

// The chat's streamed reply: onText gets each piece of the answer's text as
// the model writes it; the reply is the result. `signal` stops it.
export async function assistantAskStream(app, message, history, onText, signal) {
  const path = `${a(app)}/assistant`;
  const res = await send(path, {
    method: "POST",
    headers: authHeaders({ Accept: "text/event-stream", "Content-Type": "application/json" }),
    body: JSON.stringify({ message, history, tz: tzName() }),
    signal,
  });
  if (res.status === 401) await refuse401(res);
  if (!(res.headers.get("Content-Type") || "").includes("text/event-stream")) {
    if (!res.ok) throw await failure(res, path);
    return decodeBody(res);
  }
  let reply = null;
  let error = null;
  try {
    await readStream(res, (event, data) => {
      let v;
      try { v = JSON.parse(data); } catch { v = null; }
      if (event === "message" && v && typeof v.text === "string") onText(v.text);
      else if (event === "reply") reply = v;
      else if (event === "error") {
        const msg = (v && v.error) || "The assistant couldn’t take that request.";
        error = new ApiError((v && v.status) || 502, msg, msg, v);
      }
    }, { flushTail: true });
  } catch (err) {
    if (signal && signal.aborted) throw err;
    throw new ApiError(0, NETWORK_MESSAGE, String((err && err.message) || err));
  }
  if (error) throw error;
  if (!reply) throw new ApiError(0, NETWORK_MESSAGE, "stream ended without a reply");
  return reply;
}

// ---------------------------------------------------------------- uploads and downloads

export async function multipart(path, parts) {
  const form = new FormData();
  for (const [k, v] of Object.entries(parts)) {
    if (v === undefined || v === null) continue;
    if (v instanceof Blob) form.append(k, v, v.name || k);
    else form.append(k, String(v));
  }
  const res = await send(path, { method: "POST", headers: authHeaders(), body: form });
  if (res.status === 401) await refuse401(res);
  if (!res.ok) throw await failure(res, path);
  return decodeBody(res);
}

async function raw(path, file, headers) {
  const res = await send(path, { method: "POST", headers: authHeaders(headers), body: file });
  if (res.status === 401) await refuse401(res);
  if (!res.ok) throw await failure(res, path);
  return decodeBody(res);
}

export const uploadAttachment = (app, id, file) =>
  raw(`${a(app)}/docs/${e(id)}/attachments`, file, { "X-Filename": e(file.name || "file"), "X-Mime": file.type || "application/octet-stream" });
export const uploadAttachmentVersion = (app, att, file, note) =>
  raw(`${a(app)}/attachments/${e(att)}/versions`, file, {
    "X-Filename": e(file.name || "file"),
    "X-Mime": file.type || "application/octet-stream",
    ...(note ? { "X-Note": e(note) } : {}),
  });
export const deleteAttachment = (app, att) => api(`${a(app)}/attachments/${e(att)}`, { method: "DELETE" });

async function bytes(path) {
  const res = await send(path, { headers: authHeaders() });
  if (res.status === 401) await refuse401(res);
  if (!res.ok) throw await failure(res, path);
  return res;
}

export const downloadAttachment = async (app, att) => (await bytes(`${a(app)}/attachments/${e(att)}`)).arrayBuffer();

// Whether the program serves a route yet: it lists every route and answers
// 501 for one whose handler this version does not have.
async function served(path, init = {}) {
  try {
    const res = await send(path, { ...init, headers: authHeaders(init.headers) });
    return res.status !== 501;
  } catch {
    return false;
  }
}
const NIL_UUID = "00000000-0000-0000-0000-000000000000";
export const probeDocPDF = (app) => served(`${a(app)}/docs/${NIL_UUID}/pdf`, { method: "HEAD" });
// An empty description is refused at once by an assistant that is there, so
// asking costs nothing.
export const probeNewAppAssistant = () => served("/api/assistant/new-app", {
  method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ message: "" }),
});
// No app by the nil id exists: an import that is there answers that at once.
export const probeImport = () => served(`${a(NIL_UUID)}/import/analyze`, { method: "POST" });
export const probeWorkflows = (app) => served(`${a(app)}/workflows/${NIL_UUID}/runs`, { method: "HEAD" });
export const downloadDocPDF = async (app, id) => (await bytes(`${a(app)}/docs/${e(id)}/pdf`)).arrayBuffer();
export async function downloadViewPDF(app, view, lensQuery = {}) {
  const res = await bytes(`${a(app)}/views/${e(view)}/pdf${qs(lensQuery)}`);
  const num = (h) => {
    const v = res.headers.get(h);
    return v === null || v === "" ? null : Number(v);
  };
  return {
    bytes: await res.arrayBuffer(),
    printed: num("X-List-Printed"),
    matching: num("X-List-Matching"),
    more: res.headers.get("X-List-More") === "1",
  };
}

// ---------------------------------------------------------------- native window

export const shellPickAttachment = (app, doc) => post("/shell/attachments/upload", { app, doc });
export async function shellPickImport() {
  const r = await post("/shell/import/pick");
  if (!r || r.cancelled) return null;
  const bin = atob(r.contentBase64 || "");
  const buf = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) buf[i] = bin.charCodeAt(i);
  return new File([buf], r.filename || "import.csv", { type: "text/csv" });
}
export const shellPickVersion = (app, att, note) => post("/shell/attachments/version", { app, att, note });
export const shellSaveAttachment = (app, att) => post("/shell/attachments/save", { app, att });
export function shellSaveFile(filename, data) {
  const buf = data instanceof Uint8Array ? data : new Uint8Array(data);
  let bin = "";
  for (let i = 0; i < buf.length; i += 32768) bin += String.fromCharCode(...buf.subarray(i, i + 32768));
  return post("/shell/save", { filename, contentBase64: btoa(bin) });
}
export function shellEvent(event) {
  return post("/shell/event", { event }).catch(() => null);
}

// ---------------------------------------------------------------- imports

export const importName = (filename) => post("/api/import/name", { filename });
export const importToCsv = (app, file) => multipart(`${a(app)}/import/to-csv`, { file });
export const importAnalyzeFile = (app, file, docType) => multipart(`${a(app)}/import/analyze`, { file, docType });

// One request of an import. `part` (optional) names the import the request
// belongs to ({importId, firstRow, rowOffset, last}): records then get
// identifiers derived from it, so a part sent again adds nothing twice.
export function importApply(app, file, proposal, validateOnly = false, part = null) {
  return multipart(`${a(app)}/import/apply`, {
    file, proposal: JSON.stringify(proposal), validateOnly: validateOnly ? "1" : undefined,
    importId: part ? part.importId : undefined,
    firstRow: part ? part.firstRow : undefined,
    rowOffset: part && part.rowOffset !== undefined ? part.rowOffset : undefined,
    lastPart: part ? (part.last ? "1" : "0") : undefined,
  });
}

export const importSheetAnalyze = (app, url, docType, siblingGids, sourceColumn) =>
  post(`${a(app)}/import/sheet/analyze`, {
    url, docType,
    ...(siblingGids && siblingGids.length ? { siblingGids } : {}),
    ...(sourceColumn ? { sourceColumn } : {}),
  });
export const importSheetApply = (app, url, proposal, sourceColumn) =>
  post(`${a(app)}/import/sheet/apply`, { url, proposal, ...(sourceColumn ? { sourceColumn } : {}) });
export const importSheetPlan = (app, url) => post(`${a(app)}/import/sheet/plan`, { url });
