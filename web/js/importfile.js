// The page's half of a file import: the file made CSV in UTF-8 (tables and
// archives converted by the program), cut into chunks that keep a
// row-per-item file's orders whole, an analysis sample spread over the file,
// and the chunks checked one by one before any is written and sent under one
// import id.
import * as api from "./api.js";
import { csvCells, csvHeaderCount, numberedCsvRows } from "./csvtext.js";

export const IMPORT_CHUNK_ROWS = 2000;
export const IMPORT_CHUNK_MIN_ROWS = 200;
export const IMPORT_PROGRESS_STEPS = 10;
export const MAX_IMPORT_BYTES = 104857600;
const CHUNK_BYTES = 6291456;
const TAIL_ROWS = 10;
const TAIL_BYTES = 7340032;
const ANALYSIS_SAMPLE = 5000;
export const TABLE_FILE = /\.(csv|mer|xlsx|dbf|zip|accdb|mdb|vcf)$/i;

const converted = new WeakMap();

function fileNamed(parts, name, type = "text/csv") {
  return new File(parts, name || "import.csv", { type });
}

function decodeUtf8Strict(buf) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(buf);
  } catch {
    return null;
  }
}

// The file as CSV in UTF-8: tables and archives are converted by the program,
// other text is re-encoded when it is UTF-16 or not valid UTF-8.
export function asCsvFile(app, file) {
  if (converted.has(file)) return converted.get(file);
  const p = (async () => {
    const name = file.name || "";
    const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
    const zip = head[0] === 0x50 && head[1] === 0x4b && head[2] === 0x03 && head[3] === 0x04;
    const access = /\.(accdb|mdb)$/i.test(name);
    if (zip || access || (/\.(dbf|vcf)$/i.test(name) && file.type !== "text/csv")) {
      const part = access ? new File([file.slice(0, 4096)], name) : file;
      const r = await api.importToCsv(app, part);
      return fileNamed([r && r.csv ? r.csv : ""], name);
    }
    if (file.size > MAX_IMPORT_BYTES) return file;
    const buf = new Uint8Array(await file.arrayBuffer());
    const le = buf[0] === 0xff && buf[1] === 0xfe;
    const be = buf[0] === 0xfe && buf[1] === 0xff;
    if (!le && !be) {
      const text = decodeUtf8Strict(buf);
      if (text !== null) return file;
      return fileNamed([new TextDecoder("windows-1252").decode(buf)], name);
    }
    return fileNamed([new TextDecoder(le ? "utf-16le" : "utf-16be").decode(buf)], name);
  })();
  converted.set(file, p);
  p.catch(() => converted.delete(file));
  return p;
}

function rowsPerChunk(total, wanted) {
  if (wanted) return wanted;
  return Math.min(IMPORT_CHUNK_ROWS, Math.max(IMPORT_CHUNK_MIN_ROWS, Math.ceil(total / IMPORT_PROGRESS_STEPS)));
}

function keyOf(row, keyIndex, keySplit) {
  if (keyIndex < 0) return null;
  let v = csvCells(row)[keyIndex] ?? "";
  if (keySplit && v.includes(keySplit)) v = v.slice(0, v.indexOf(keySplit));
  return v;
}

// Cuts a CSV text into chunks that each carry the header lines. Exported for
// tests; csvChunks works on a file. Each chunk keeps the empty rows between
// its rows and says how much further down the file its rows stand
// (`rowOffset`), so the program names every row as the spreadsheet shows it;
// `numbers` holds that row for each of `rows`.
export function chunkCsvText(text, name, perChunk, lineItems) {
  const numbered = numberedCsvRows(text);
  const all = numbered.rows;
  const headCount = Math.min(csvHeaderCount(all), all.length);
  const head = all.slice(0, headCount).join("\n");
  const rows = all.slice(headCount);
  const numbers = numbered.numbers.slice(headCount);
  const per = rowsPerChunk(rows.length, perChunk);
  let keyIndex = -1;
  let keySplit = "";
  if (lineItems && lineItems.key) {
    keyIndex = csvCells(all[headCount - 1] || "").indexOf(lineItems.key);
    keySplit = lineItems.keySplit || "";
  }
  const chunks = [];
  let i = 0;
  while (i < rows.length) {
    let size = head.length + 1;
    const start = i;
    while (i < rows.length && (i - start < per && size < CHUNK_BYTES)) {
      size += rows[i].length + 1;
      i++;
    }
    if (i === start) i++;
    if (keyIndex >= 0) {
      const k = keyOf(rows[i - 1], keyIndex, keySplit);
      while (i < rows.length && keyOf(rows[i], keyIndex, keySplit) === k) {
        size += rows[i].length + 1;
        i++;
      }
    }
    const left = rows.length - i;
    if (left > 0 && left < TAIL_ROWS) {
      const tail = rows.slice(i).reduce((n, r) => n + r.length + 1, 0);
      if (size + tail <= TAIL_BYTES) i = rows.length;
    }
    let body = rows[start];
    for (let k = start + 1; k < i; k++) body += "\n".repeat(numbers[k] - numbers[k - 1]) + rows[k];
    chunks.push({
      text: `${head}\n${body}\n`, rows: i - start, name,
      rowOffset: numbers[start] - (headCount + 1), firstLine: numbers[start], lastLine: numbers[i - 1],
    });
  }
  return { head, headCount, rows, numbers, chunks };
}

function tooBig(file) {
  const mb = Math.round(file.size / 1048576);
  return new Error(`This file is ${mb} MB, and the browser cannot hold that much at once. Send it to us and we will load it for you, or split it into files under ${MAX_IMPORT_BYTES / 1048576} MB.`);
}

export async function csvChunks(file, perChunk, lineItems) {
  if (file.size > MAX_IMPORT_BYTES) throw tooBig(file);
  const cut = chunkCsvText(await file.text(), file.name, perChunk, lineItems);
  return {
    ...cut,
    chunks: cut.chunks.map((c) => ({ ...c, file: fileNamed([c.text], c.name), text: undefined })),
  };
}

// Rows spread evenly over the whole file, as many as fit one chunk: the
// analysis sees the whole file's variety without a request over the limits.
// They are taken in runs of consecutive rows, so that the rows of one order
// in a row-per-item file stay together and the file is still recognised.
const SAMPLE_RUN = 100;
export function spreadSample(head, rows, limit = ANALYSIS_SAMPLE, bytes = CHUNK_BYTES) {
  let n = Math.min(limit, rows.length);
  for (;;) {
    const runs = Math.ceil(n / SAMPLE_RUN);
    const sample = [];
    let size = head.length + 1;
    // Every row fits: the file whole, since runs spread over it would
    // overlap and repeat rows (a repeated key is no key).
    if (n === rows.length) {
      for (const r of rows) size += r.length + 1;
      if (size < bytes || n <= 1) return rows.slice();
      n = Math.max(1, Math.floor((n * bytes) / size * 0.95));
      continue;
    }
    for (let b = 0; b < runs; b++) {
      const take = Math.min(SAMPLE_RUN, n - b * SAMPLE_RUN);
      const spread = b === runs - 1 ? rows.length - take : Math.round((b * (rows.length - SAMPLE_RUN)) / Math.max(1, runs - 1));
      const start = Math.max(0, Math.min(spread, rows.length - take));
      for (let i = start; i < start + take; i++) {
        sample.push(rows[i]);
        size += rows[i].length + 1;
      }
    }
    if (size < bytes || n <= 1) return sample;
    n = Math.max(1, Math.floor((n * bytes) / size * 0.95));
  }
}

export async function importAnalyze(app, file, docType) {
  const csv = await asCsvFile(app, file);
  const cut = await csvChunks(csv);
  let send = csv;
  const total = cut.rows.length;
  if (cut.chunks.length > 1) {
    send = fileNamed([`${cut.head}\n${spreadSample(cut.head, cut.rows).join("\n")}\n`], csv.name);
  }
  const r = await api.importAnalyzeFile(app, send, docType);
  if (cut.chunks.length > 1 && r && typeof r === "object") r.rowsRead = total;
  return r;
}

function newImportId() {
  if (typeof crypto !== "undefined" && crypto.randomUUID) return crypto.randomUUID();
  return Array.from({ length: 4 }, () => Math.floor(Math.random() * 2 ** 32).toString(16).padStart(8, "0")).join("-");
}

const normKey = (v) => String(v ?? "").trim().toLowerCase();

// The first key that two rows share, over the whole file: rows named as the
// spreadsheet shows them, as the program names them.
export function repeatedKey(cut, proposal) {
  const field = proposal && proposal.matchField;
  if (!field) return null;
  const header = csvCells(cut.head.split("\n").pop() || "");
  const cols = (proposal.columns || []).filter((c) => c.field === field && !c.skip).map((c) => header.indexOf(c.column)).filter((i) => i >= 0);
  if (!cols.length) return null;
  const seen = new Map();
  for (let i = 0; i < cut.rows.length; i++) {
    const cells = csvCells(cut.rows[i]);
    const text = cols.map((c) => (cells[c] ?? "").trim()).find((v) => v !== "") ?? "";
    const key = normKey(text);
    if (!key) continue;
    const row = cut.numbers ? cut.numbers[i] : i + 2;
    if (seen.has(key)) return { rows: [seen.get(key).row, row], texts: [seen.get(key).text, text] };
    seen.set(key, { row, text });
  }
  return null;
}

// Applies a file in chunks: every chunk is checked before any is written. A
// column that one chunk's rows turn to text is text for every chunk, and a
// key that two rows of the file share stops the import before anything is
// written. `resume` ({importId, fromChunk}) takes up an import that broke
// off: the chunks written before are sent again and add nothing twice.
export async function importApplyChunked(app, file, proposal, onProgress = () => {}, resume = null) {
  const csv = await asCsvFile(app, file);
  const cut = await csvChunks(csv, undefined, proposal && proposal.lineItems);
  const { chunks } = cut;
  const docType = proposal && proposal.docType;
  const rowsTotal = chunks.reduce((n, c) => n + c.rows, 0);
  const importId = (resume && resume.importId) || newImportId();
  const report = (phase, done, rowsDone) =>
    onProgress({ phase, done, total: chunks.length, rows: rowsTotal, rowsDone, rowsTotal });
  const clash = repeatedKey(cut, proposal);
  if (clash) {
    const label = ((proposal.columns || []).find((c) => c.field === proposal.matchField) || {}).label || proposal.matchField;
    const [x, y] = clash.texts;
    const both = x === y ? JSON.stringify(x) : `${JSON.stringify(x)} and ${JSON.stringify(y)}`;
    throw new api.ApiError(422, `Rows ${clash.rows[0]} and ${clash.rows[1]} both have the ${label} ${both}, so neither can be the one to update. Nothing was imported.`);
  }
  const firstRows = [];
  chunks.reduce((n, c) => { firstRows.push(n + 1); return n + c.rows; }, 0);
  const part = (i) => ({
    importId, firstRow: firstRows[i] || 1, rowOffset: chunks[i] ? chunks[i].rowOffset : 0, last: i === chunks.length - 1,
  });
  const sum = { created: 0, updated: 0, unchanged: 0, fieldsAdded: 0, typeCreated: false, links: [], notes: [], problems: [], leftOut: [] };
  const add = (r) => {
    if (!r || typeof r !== "object") return;
    for (const k of ["created", "updated", "unchanged", "fieldsAdded"]) sum[k] += Number(r[k]) || 0;
    sum.typeCreated = sum.typeCreated || r.typeCreated === true;
    for (const k of ["problems", "leftOut"]) if (Array.isArray(r[k])) sum[k].push(...r[k]);
    for (const k of ["links", "notes"]) {
      for (const line of Array.isArray(r[k]) ? r[k] : []) if (!sum[k].includes(line)) sum[k].push(line);
    }
  };
  const answer = () => ({ ...sum, docType, importId });
  if (chunks.length <= 1) {
    report("importing", 0, 0);
    add(await api.importApply(app, chunks.length ? chunks[0].file : csv, proposal, false, part(0)));
    report("importing", chunks.length, rowsTotal);
    return answer();
  }
  let rowsDone = 0;
  const widened = new Set();
  for (let i = 0; i < chunks.length; i++) {
    report("checking", i, rowsDone);
    const r = await api.importApply(app, chunks[i].file, proposal, true, part(i));
    for (const h of (r && Array.isArray(r.widened) ? r.widened : [])) widened.add(h);
    rowsDone += chunks[i].rows;
  }
  const applied = widened.size
    ? { ...proposal, columns: (proposal.columns || []).map((c) => (widened.has(c.column) && !c.skip ? { ...c, type: "text", options: undefined } : c)) }
    : proposal;
  const from = resume && resume.fromChunk ? Math.max(0, Math.min(chunks.length - 1, resume.fromChunk - 1)) : 0;
  rowsDone = firstRows[from] - 1;
  for (let i = from; i < chunks.length; i++) {
    report("importing", i, rowsDone);
    let r;
    try {
      r = await api.importApply(app, chunks[i].file, applied, false, part(i));
    } catch (err) {
      // Rows as the spreadsheet shows them, as the program's own sentences say.
      const done = rowsDone
        ? `${rowsDone} of the ${rowsTotal} rows, up to row ${chunks[i - 1].lastLine}, were imported before this happened. They are in your app and are not damaged. Re-import the file from row ${chunks[i].firstLine} to finish.`
        : "nothing was imported.";
      const e2 = new Error(`${err.message} — ${done}`);
      e2.partial = { created: sum.created, rowsDone, chunk: i + 1, of: chunks.length, importId, fromChunk: i + 1, written: answer() };
      e2.cause = err;
      throw e2;
    }
    add(r);
    rowsDone += chunks[i].rows;
  }
  if (widened.size) {
    const note = `Kept as text because some rows did not fit the type we guessed: ${[...widened].join(", ")}.`;
    if (!sum.notes.includes(note)) sum.notes.unshift(note);
  }
  report("importing", chunks.length, rowsTotal);
  return answer();
}
