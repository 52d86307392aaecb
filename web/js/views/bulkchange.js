// Changing or deleting every record a view shows. Each record is read and
// written with its own base revision, so a record someone saved meanwhile is
// refused by the server and left as they saved it; the writes run eight at a
// time to keep the program responsive.
import * as api from "../api.js";
import { localWrite } from "../livesync.js";

export const BULK_TYPES = new Set([
  "text", "textarea", "address", "number", "currency", "date", "datetime", "checkbox", "select", "multiselect",
  "rating", "nps", "slider", "person", "people", "group", "reference", "email", "phone", "url",
]);
// Fields that may be numbered 1, 2, 3… in list order.
export const NUMBERABLE = new Set(["number", "text"]);
const AT_ONCE = 8;

export function bulkFields(form, titleField) {
  return ((form && form.fields) || []).filter((f) => BULK_TYPES.has(f.type) && f.name !== titleField && f.name !== "title");
}

export function isEmptyValue(v) {
  return v === undefined || v === null || v === "" || (Array.isArray(v) && v.length === 0);
}

// Runs work(item, i) over items, at most AT_ONCE at a time; gives the
// results in the items' order.
export async function eightAtATime(items, work) {
  const out = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(AT_ONCE, items.length) }, worker));
  return out;
}

function sameValue(a, b) {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

function withField(payload, field, value) {
  const next = { ...(payload || {}) };
  if (isEmptyValue(value)) delete next[field];
  else next[field] = value;
  return next;
}

// The value the i-th record (0-based, in list order) gets.
export function valueFor(field, how, value, start, i) {
  if (how !== "number") return value;
  const n = start + i;
  return field.type === "number" ? n : String(n);
}

// Sets field on every record of rows. Gives {changed, refused, undo}: undo()
// puts each old value back where the field still holds what was written and
// gives {restored, leftAlone, failed}.
export async function changeField(app, rows, field, how, value, start = 1, io = api) {
  const results = await eightAtATime(rows, async (row, i) => {
    const written = valueFor(field, how, value, start, i);
    try {
      const got = await io.getDoc(app, row.uuid);
      const doc = got && got.doc;
      if (!doc) return null;
      const before = doc.payload ? doc.payload[field.name] : undefined;
      await localWrite(io.updateDoc(app, row.uuid, { payload: withField(doc.payload, field.name, written), baseRevision: doc.revisionId }));
      return { uuid: row.uuid, before, written: isEmptyValue(written) ? undefined : written };
    } catch {
      return null;
    }
  });
  const done = results.filter(Boolean);
  const undo = async () => {
    const back = await eightAtATime(done, async (w) => {
      try {
        const got = await io.getDoc(app, w.uuid);
        const doc = got && got.doc;
        if (!doc || !sameValue(doc.payload ? doc.payload[field.name] : undefined, w.written)) return "left";
        await localWrite(io.updateDoc(app, w.uuid, { payload: withField(doc.payload, field.name, w.before), baseRevision: doc.revisionId }));
        return "restored";
      } catch (err) {
        return err && err.status === 404 ? "left" : "failed";
      }
    });
    return {
      restored: back.filter((r) => r === "restored").length,
      leftAlone: back.filter((r) => r === "left").length,
      failed: back.filter((r) => r === "failed").length,
    };
  };
  return { changed: done.length, refused: rows.length - done.length, undo };
}

// Moves every record of rows to the trash. Gives {deleted, refused}.
export async function deleteRecords(app, rows, io = api) {
  const results = await eightAtATime(rows, async (row) => {
    try {
      let base = row.revisionId;
      if (!base) {
        const got = await io.getDoc(app, row.uuid);
        base = got && got.doc && got.doc.revisionId;
      }
      await localWrite(io.deleteDoc(app, row.uuid, base));
      return true;
    } catch {
      return false;
    }
  });
  const deleted = results.filter(Boolean).length;
  return { deleted, refused: rows.length - deleted };
}
