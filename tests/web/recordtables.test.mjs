// The records' stored form has one owner: the head rows, revisions and their
// links are read and written with SQL only in src/documents and src/appdb;
// every other package asks `documents` for typed reads and writes. This scans
// the C++ sources of the other packages (their tests and test helpers aside)
// for SQL naming those tables.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

// The tables of records, their revisions and their links. The search index's
// own tables (docs_fts) and the other packages' own tables are theirs.
const TABLES = ["docs", "document_revisions", "revision_parents", "doc_links", "doc_refs"];
const OWNERS = ["src/documents/", "src/appdb/"];

// The C++ string literals of a source, comments left out; literals that
// follow one another with only space or comments between are joined, as the
// compiler joins them.
function stringLiterals(src) {
  const out = [];
  let current = null; // the literal being joined, until code other than space
  let i = 0;
  const flush = () => {
    if (current !== null) out.push(current);
    current = null;
  };
  while (i < src.length) {
    const c = src[i];
    if (c === "/" && src[i + 1] === "/") {
      const end = src.indexOf("\n", i);
      i = end < 0 ? src.length : end;
    } else if (c === "/" && src[i + 1] === "*") {
      const end = src.indexOf("*/", i + 2);
      i = end < 0 ? src.length : end + 2;
    } else if (c === "R" && src[i + 1] === '"' && !/\w/.test(src[i - 1] ?? "")) {
      const open = src.indexOf("(", i + 2);
      const delim = src.slice(i + 2, open);
      const close = src.indexOf(`)${delim}"`, open);
      current = (current ?? "") + src.slice(open + 1, close);
      i = close + delim.length + 2;
    } else if (c === '"') {
      let j = i + 1;
      let text = "";
      while (j < src.length && src[j] !== '"') {
        if (src[j] === "\\") {
          j++;
          text += src[j] === "n" || src[j] === "t" ? " " : src[j];
        } else {
          text += src[j];
        }
        j++;
      }
      current = (current ?? "") + text;
      i = j + 1;
    } else if (c === "'") {
      // A character literal ('"' must not open a string).
      let j = i + 1;
      while (j < src.length && src[j] !== "'") j += src[j] === "\\" ? 2 : 1;
      flush();
      i = j + 1;
    } else {
      if (!/\s/.test(c)) flush();
      i++;
    }
  }
  flush();
  return out;
}

const names = TABLES.join("|");
// A table named where SQL names one: after FROM, JOIN, INTO, UPDATE or TABLE,
// or a column qualified by it in a statement.
const afterKeyword = new RegExp(`\\b(FROM|JOIN|INTO|UPDATE|TABLE)\\s+(${names})\\b`);
const qualified = new RegExp(`\\b(${names})\\.\\w+`);
const statement = /\b(SELECT|INSERT|UPDATE|DELETE)\b/;
// A table's name given alone, for a statement made around it ("DELETE FROM
// {}"). "docs" alone is also a JSON key of the API, so it is not counted.
const byName = new Set(TABLES.filter((t) => t !== "docs"));

function namesRecordTables(literal) {
  if (afterKeyword.test(literal)) return true;
  if (statement.test(literal) && qualified.test(literal)) return true;
  return byName.has(literal);
}

function sqlOnRecordTables(file) {
  return stringLiterals(fs.readFileSync(file, "utf8")).some(namesRecordTables);
}

function sources(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sources(p));
    else if (/\.(cc|h)$/.test(entry.name)) out.push(p);
  }
  return out;
}

// Tests and their helpers may write rows by hand to make the state they test.
const isTest = (rel) => /(_test\.cc|test_util[^/]*\.h|test_support[^/]*\.h)$/.test(rel);

function scan() {
  const found = [];
  for (const file of sources(path.join(repo, "src"))) {
    const rel = path.relative(repo, file).split(path.sep).join("/");
    if (isTest(rel)) continue;
    if (sqlOnRecordTables(file)) found.push(rel);
  }
  return found.sort();
}

test("what the scan counts as SQL on the records tables", () => {
  const cases = [
    [`"SELECT doc_uuid FROM docs WHERE type = ?"`, true],
    [`R"sql(\nUPDATE docs\nSET deleted_at = ?)sql"`, true],
    [`"SELECT a FROM "\n    "docs WHERE rowid > ?"`, true],
    [`"SELECT a FROM docs\\n"\n    "WHERE deleted_at IS NULL"`, true],
    [`"SELECT a " /* note */ "FROM docs"`, true],
    [`"LEFT JOIN docs p ON p.doc_uuid = d.parent_uuid"`, true],
    [`"INSERT OR IGNORE INTO revision_parents (a) VALUES (?)"`, true],
    [`"DELETE FROM doc_links WHERE link_doc_uuid = ?"`, true],
    [`"SELECT count(*) FROM document_revisions"`, true],
    [`"SELECT x FROM a, b WHERE docs.payload = ''"`, true],
    [`{"revision_parents", "doc_refs"}`, true],
    [`"DELETE FROM docs_fts WHERE rowid = ?"`, false],
    [`{"docs", json::Value(std::move(rows))}`, false],
    [`"GET /api/apps/{app}/docs/{uuid}"`, false],
    [`// SELECT from docs happens in the store\nint x;`, false],
    [`"docs.google.com"`, false],
    [`char q = '"'; auto s = "FROM docs_fts";`, false],
  ];
  const wrong = cases
    .filter(([src, want]) => stringLiterals(src).some(namesRecordTables) !== want)
    .map(([src]) => src);
  assert.deepEqual(wrong, []);
});

test("the scan sees the owners' own SQL", () => {
  // A scan blind to the store's statements would pass anything.
  const owned = OWNERS.flatMap((d) => sources(path.join(repo, d))).filter(sqlOnRecordTables);
  for (const file of ["pipeline.cc", "reads.cc", "head_rows.cc"]) {
    assert.ok(
      owned.some((f) => f.endsWith(path.join("documents", file))),
      `${file} not among ${owned.join(", ")}`,
    );
  }
});

test("no SQL on the records tables outside documents and appdb", () => {
  const found = scan().filter((f) => !OWNERS.some((o) => f.startsWith(o)));
  assert.deepEqual(found, [], "read or write records through the documents package");
});
