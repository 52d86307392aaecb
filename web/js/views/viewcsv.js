// A view's CSV download: every row the lens admits, fetched a page at a time,
// worded as the screen words it and saved as a file.
import * as api from "../api.js";
import { loadPeople, personName, trashedTitle } from "../fields.js";
import * as state from "../state.js";
import { saveBlob, toast } from "../ui.js";
import { buildCsv, csvFileName } from "./csvexport.js";

const ALL_PAGE = 500;
const HELD_BATCH = 20;

// Every record the lens admits, flat, following the cursor while the
// answer says there is more.
export async function fetchEvery(app, viewName, lensQuery) {
  const rows = [];
  let cursor;
  for (;;) {
    const page = await api.getView(app, viewName, { ...lensQuery, groupBy: "-", all: true, limit: ALL_PAGE, cursor });
    rows.push(...(page.rows || []));
    if (!page.paged || !page.cursor) return rows;
    cursor = page.cursor;
  }
}

// Every record the lens admits, flat, a page at a time; names of people and
// titles of records a retyped link field still holds are looked up first so
// the file reads as the screen does.
export async function downloadCsv({ app, viewName, title, columns, mode, lensQuery }) {
  const cols = mode === "table" ? [...columns, { field: "updatedAt", label: "Updated", type: "datetime" }] : columns;
  let rows;
  try {
    rows = await fetchEvery(app, viewName, lensQuery());
  } catch (err) {
    toast(`Couldn’t download this view: ${err.message}`, "error");
    return;
  }
  const names = new Map();
  if (cols.some((c) => c.type === "people" || c.type === "group" || c.type === "person")) {
    try {
      const r = await api.listMembers(app);
      for (const m of (r && r.members) || []) {
        if (m && m.principalType === "user" && m.principalUuid) names.set(`user:${m.principalUuid}`, String(m.name || m.email || ""));
      }
    } catch {
      // Names are a courtesy; the file still has the rest.
    }
  }
  const people = await loadPeople(app).catch(() => null);
  const held = new Map();
  const heldCols = cols.filter((c) => c.fieldDef && c.fieldDef.type !== "reference" && c.fieldDef.shelvedReference);
  const wanted = [...new Set(rows.flatMap((r) => heldCols.map((c) => (r.fields || {})[c.field]).filter((v) => typeof v === "string" && v)))];
  for (let i = 0; i < wanted.length; i += HELD_BATCH) {
    await Promise.all(wanted.slice(i, i + HELD_BATCH).map((id) => api.getDoc(app, id)
      .then((r) => {
        const d = r && r.doc;
        if (d) held.set(id, d.deletedAt ? trashedTitle(d.title) : d.title || "Untitled record");
      }).catch(() => {})));
  }
  const text = buildCsv(cols, rows, {
    personName: (id) => names.get(id) || (people ? personName(id, { people }) : ""),
    heldTitle: (id) => held.get(id) || "",
  });
  const file = csvFileName(title || viewName);
  const bytes = new TextEncoder().encode(text);
  try {
    if (state.isNativeShell()) {
      const r = await api.shellSaveFile(file, bytes);
      toast(`Saved “${(r && r.filename) || file}” to Downloads`);
      return;
    }
    const how = await saveBlob(new Blob([bytes], { type: "text/csv;charset=utf-8" }), file);
    if (how === "downloaded") toast(`Downloaded ${rows.length} ${rows.length === 1 ? "row" : "rows"}`);
    else if (how === "shared") toast("Ready — choose where to keep it");
  } catch (err) {
    toast(`Couldn’t save the file: ${err.message}`, "error");
  }
}
