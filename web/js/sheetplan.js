// Reading a shared spreadsheet's plan (the program's summary of every tab):
// which tab a link points at, which other tabs hold the same kind of record
// and so merge into one collection, and where a link to a summary tab should
// go instead. A link that names a tab imports that tab: the tabs of its kind
// are offered, never merged unasked. Pure functions over the plan and the
// pasted link.

const SHEET_PATH = "/spreadsheets/d/";
const SHEET_ID = /\/spreadsheets\/d\/([A-Za-z0-9_-]+)/;
const GID = /[?&#]gid=([0-9]+)/;

// The spreadsheet id of a link, or "".
export function sheetIdOf(link) {
  const m = SHEET_ID.exec(String(link || ""));
  return m ? m[1] : "";
}

// The tab a link names: its gid, else the plan's first tab's.
function gidOf(plan, link) {
  const m = GID.exec(String(link || ""));
  if (m) return m[1];
  const first = ((plan && plan.tabs) || [])[0];
  return first ? String(first.gid) : "";
}

// The service's edit address of a tab, on the host the link was pasted with.
function tabUrl(link, gid) {
  const text = String(link || "").trim();
  const at = text.indexOf(SHEET_PATH);
  let host = at >= 0 ? text.slice(0, at) : "";
  if (!host.includes("://")) host = `https://${host}`;
  return `${host}${SHEET_PATH}${sheetIdOf(text)}/edit?gid=${gid}`;
}

// Whether the link names a tab (a gid) rather than the whole spreadsheet.
export function linkNamesTab(link) {
  return GID.test(String(link || ""));
}

// The tab a link names, when it is one the import can read (a table or
// cards); null otherwise.
function namedImportableTab(plan, link) {
  if (!linkNamesTab(link) || !plan || !Array.isArray(plan.tabs)) return null;
  const name = currentTabName(plan, link);
  const tab = plan.tabs.find((t) => t.name === name);
  return tab && !tab.error && (tab.kind === "table" || tab.kind === "cards") ? tab : null;
}

// The name of the tab with this gid; "" when the plan has none.
export function nameOfGid(plan, gid) {
  const tab = ((plan && plan.tabs) || []).find((t) => String(t.gid) === String(gid));
  return tab ? String(tab.name) : "";
}

// The name of the tab the link points at; "" when the plan has no such tab.
export function currentTabName(plan, link) {
  return nameOfGid(plan, gidOf(plan, link));
}

// The tabs of a group of names that were read without an error, in the
// group's order.
function readableTabs(plan, names, link) {
  const out = [];
  for (const name of names) {
    const tab = (plan.tabs || []).find((t) => t.name === name);
    if (!tab || tab.error) continue;
    out.push({ name: tab.name, gid: String(tab.gid), records: tab.records || 0, url: tabUrl(link, tab.gid) });
  }
  return out;
}

// The other tabs holding the same kind of record as the linked tab, each as
// {name, gid, records, url}; none when the plan groups none with it.
export function extraTabsOfTheSameKind(plan, link) {
  if (!plan || !Array.isArray(plan.sameKind) || !plan.sameKind.length || !Array.isArray(plan.tabs)) return [];
  const current = currentTabName(plan, link);
  const group = plan.sameKind.find((g) => Array.isArray(g) && g.includes(current));
  if (!group) return [];
  return readableTabs(plan, group.filter((name) => name !== current), link);
}

// A link that names a tab of a group: that tab, proposed first, and the
// other tabs of its kind that could be merged with it ({tab, others}); null
// for a bare link, a tab of no group or a tab that cannot be imported.
export function mergeOffer(plan, link) {
  const tab = namedImportableTab(plan, link);
  if (!tab) return null;
  const others = extraTabsOfTheSameKind(plan, link);
  return others.length ? { tab: tab.name, others } : null;
}

// The question a merge offer asks.
export function mergeSentence(offer) {
  const names = offer.others.map((t) => `“${t.name}”`);
  const list = names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}` : names[0];
  const verb = names.length > 1 ? "hold" : "holds";
  return `Your link names the tab “${offer.tab}”. ${list} ${verb} the same kind of record and could be merged with it.`;
}

// When the linked tab has no tabs of its own kind (a bare link lands on the
// first tab, often a summary): the largest group of two or more same-kind
// tabs elsewhere (the first of equal size), as {names, records, url} of its
// readable tabs, the url the group's first; null otherwise, for a link that
// names a tab the import can read, and for a link to a tab the plan does not
// know, which the import then names as missing.
export function biggestGroupElsewhere(plan, link) {
  if (!plan || !Array.isArray(plan.sameKind) || !Array.isArray(plan.tabs)) return null;
  if (namedImportableTab(plan, link)) return null;
  if (extraTabsOfTheSameKind(plan, link).length) return null;
  const current = currentTabName(plan, link);
  if (!current) return null;
  let best = null;
  for (const group of plan.sameKind) {
    if (!Array.isArray(group) || group.length < 2 || group.includes(current)) continue;
    if (!best || group.length > best.length) best = group;
  }
  if (!best) return null;
  const tabs = readableTabs(plan, best, link);
  if (!tabs.length) return null;
  return { names: tabs.map((t) => t.name), records: tabs.reduce((n, t) => n + t.records, 0), url: tabs[0].url };
}
