#include "appdb/migrations.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <vector>

namespace orvane::appdb {
namespace {

constexpr char kCreateSchemaMigrations[] =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "  version INTEGER PRIMARY KEY,\n"
    "  applied_at INTEGER NOT NULL\n"
    ")";

constexpr char kReadVersion[] =
    "SELECT COALESCE(max(version), 0) FROM schema_migrations";

constexpr char kMigration1[] = R"sql(
CREATE TABLE app_manifest (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE docs (
  doc_uuid TEXT PRIMARY KEY,
  app_uuid TEXT NOT NULL,
  type TEXT NOT NULL,
  parent_uuid TEXT,
  title TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  created_by TEXT NOT NULL DEFAULT '',
  created_device TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  updated_by TEXT NOT NULL DEFAULT '',
  updated_device TEXT NOT NULL DEFAULT '',
  deleted_at INTEGER,
  revision_id TEXT NOT NULL,
  conflict_state TEXT NOT NULL DEFAULT '',
  payload TEXT NOT NULL DEFAULT '{}',
  meta TEXT NOT NULL DEFAULT '{}',
  readers TEXT NOT NULL DEFAULT '[]',
  authors TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX idx_docs_type_updated ON docs (type, updated_at DESC);
CREATE INDEX idx_docs_parent ON docs (parent_uuid);
CREATE INDEX idx_docs_deleted ON docs (deleted_at);

CREATE TABLE document_revisions (
  revision_uuid TEXT PRIMARY KEY,
  app_uuid TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  snapshot BLOB NOT NULL,
  snapshot_hash TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '',
  op TEXT NOT NULL,
  client_time INTEGER NOT NULL,
  server_time INTEGER,
  server_seq INTEGER
);
CREATE INDEX idx_revisions_doc ON document_revisions (doc_uuid, client_time DESC);

CREATE TABLE revision_parents (
  revision_uuid TEXT NOT NULL,
  parent_uuid TEXT NOT NULL,
  PRIMARY KEY (revision_uuid, parent_uuid)
);
CREATE INDEX idx_revision_parents_parent ON revision_parents (parent_uuid);

CREATE TABLE pending_changes (
  change_uuid TEXT PRIMARY KEY,
  app_uuid TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  revision_uuid TEXT NOT NULL,
  base_revision TEXT NOT NULL DEFAULT '',
  queued_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_pending_changes_queued ON pending_changes (queued_at);

CREATE TABLE document_conflicts (
  conflict_uuid TEXT PRIMARY KEY,
  app_uuid TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  base_revision TEXT NOT NULL DEFAULT '',
  branch_revisions TEXT NOT NULL DEFAULT '[]',
  provisional_head TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  resolved_at INTEGER,
  resolved_by TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_conflicts_doc ON document_conflicts (doc_uuid);

CREATE VIRTUAL TABLE docs_fts USING fts5(
  doc_uuid UNINDEXED,
  title,
  body
);

CREATE TABLE doc_links (
  link_doc_uuid TEXT PRIMARY KEY,
  from_uuid TEXT NOT NULL,
  to_uuid TEXT NOT NULL,
  link_type TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_doc_links_from ON doc_links (from_uuid);
CREATE INDEX idx_doc_links_to ON doc_links (to_uuid);

CREATE TABLE attachments (
  attachment_uuid TEXT PRIMARY KEY,
  app_uuid TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  filename TEXT NOT NULL,
  mime_type TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  created_by TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX idx_attachments_doc ON attachments (doc_uuid);

CREATE TABLE attachment_chunks (
  attachment_uuid TEXT NOT NULL,
  chunk_index INTEGER NOT NULL,
  data BLOB NOT NULL,
  sha256 TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (attachment_uuid, chunk_index)
);

CREATE TABLE workflow_queue (
  queue_id INTEGER PRIMARY KEY AUTOINCREMENT,
  trigger_type TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  revision_uuid TEXT NOT NULL DEFAULT '',
  payload TEXT NOT NULL DEFAULT '{}',
  queued_at INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_workflow_queue_state ON workflow_queue (state, queued_at);

CREATE TABLE sync_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  server_cursor TEXT NOT NULL DEFAULT '',
  last_sync_at INTEGER,
  state TEXT NOT NULL DEFAULT 'idle'
);
INSERT INTO sync_state (id) VALUES (1);

CREATE TABLE local_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

constexpr char kMigration2[] = R"sql(
CREATE INDEX idx_docs_type_updated_uuid ON docs (type, updated_at DESC, doc_uuid DESC);
)sql";

constexpr char kMigration3[] = R"sql(
CREATE TABLE docs_fts_map (
  doc_uuid TEXT PRIMARY KEY,
  fts_rowid INTEGER NOT NULL
);
INSERT INTO docs_fts_map (doc_uuid, fts_rowid) SELECT doc_uuid, rowid FROM docs_fts;
)sql";

constexpr char kMigration4Tables[] = R"sql(
CREATE TABLE doc_refs (
  doc_uuid TEXT NOT NULL,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (doc_uuid, field)
) WITHOUT ROWID;
CREATE INDEX idx_doc_refs_value ON doc_refs (value, field);
)sql";

// A payload written by hand or by an older program may repeat a key; the first
// value wins rather than the whole migration failing on the primary key.
constexpr char kMigration4Backfill[] = R"sql(
INSERT OR IGNORE INTO doc_refs (doc_uuid, field, value)
SELECT d.doc_uuid, je.key, je.value
FROM docs d, json_each(d.payload) je
WHERE je.key IS NOT NULL AND je.type = 'text' AND je.value != '' AND octet_length(je.value) <= %d;
)sql";

constexpr char kMigration5[] = R"sql(
CREATE TABLE workflow_runs (
  run_uuid TEXT PRIMARY KEY,
  workflow_uuid TEXT NOT NULL,
  status TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER NOT NULL DEFAULT 0,
  trigger_kind TEXT NOT NULL DEFAULT '',
  doc_uuid TEXT NOT NULL DEFAULT '',
  doc_title TEXT NOT NULL DEFAULT '',
  steps TEXT NOT NULL DEFAULT '[]',
  error TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_workflow_runs_wf ON workflow_runs (workflow_uuid, started_at DESC);
)sql";

constexpr char kMigration6[] = R"sql(
CREATE TABLE workflow_writes (
  revision_uuid TEXT PRIMARY KEY,
  workflow_uuid TEXT NOT NULL,
  written_at INTEGER NOT NULL
);
CREATE INDEX idx_workflow_writes_at ON workflow_writes (written_at);
)sql";

// Only trashed records are looked up by their deletion time (the trash, newest
// first). Indexing every live record's NULL there let the planner take
// "deleted_at IS NULL" for a selective equality and walk every live record to
// find a handful of design records; the partial index keeps it to the trash.
constexpr char kMigration7[] = R"sql(
DROP INDEX IF EXISTS idx_docs_deleted;
CREATE INDEX idx_docs_deleted ON docs (deleted_at) WHERE deleted_at IS NOT NULL;
)sql";

// Three-letter prefixes are what a search box sends while the user types; a
// prefix index answers them from a few index pages instead of merging the
// lists of every term that starts with them. FTS5 takes its options only when
// the table is made, so the table is made again, keeping every row's rowid
// (docs_fts_map points at them).
constexpr char kMigration8[] = R"sql(
CREATE VIRTUAL TABLE docs_fts_prefixed USING fts5(
  doc_uuid UNINDEXED,
  title,
  body,
  prefix = '3'
);
INSERT INTO docs_fts_prefixed (rowid, doc_uuid, title, body)
SELECT rowid, doc_uuid, title, body FROM docs_fts;
DROP TABLE docs_fts;
ALTER TABLE docs_fts_prefixed RENAME TO docs_fts;
)sql";

// The reference index is looked up by record identifiers only (a parent's
// children through a link field, a reference filter): rows of other texts
// (names, states, short notes) were written for every record and never read.
// Rows that cannot hold a UUID in any accepted form go; the few of such a
// length that are not UUIDs are dropped when their record is next written.
constexpr char kMigration9[] = R"sql(
DELETE FROM doc_refs WHERE length(value) NOT IN (32, 36, 38, 45);
)sql";

// Every reader of records by type and change time is served by the index
// that ends with the record identifier (its leading columns are the same),
// so the shorter one only cost a write and about 40 bytes per record.
constexpr char kMigration10[] = R"sql(
DROP INDEX IF EXISTS idx_docs_type_updated;
)sql";

// What each record cost in the file, trimmed where nothing reads it:
// - trigger rows of the workflow queue that finished are deleted when they
//   finish (only outbox rows and rows that failed for good are read again);
//   the ones kept so far go;
// - the map from record to search row is looked up by record only, so it is
//   kept in its key's own tree instead of a row table plus a key index;
// - the type index and the run log's index are written in ascending order:
//   records and runs arrive with rising times and identifiers, which a
//   descending index takes at its left edge, leaving each split page half
//   empty; SQLite walks them backwards for the newest-first listings just the
//   same, and with nothing after the time but the rowid, listings newest
//   first and the design load oldest first both come in index order with the
//   rowid breaking ties, with no sort (the record identifier that used to
//   follow the time had no reader and cost 36 bytes a record).
// Record snapshots are stored packed from this version on (see the revisions
// package); rows written before stay as they are and read unchanged. The
// version number itself keeps older programs, which cannot read packed
// snapshots, off the file.
constexpr char kMigration11[] = R"sql(
DELETE FROM workflow_queue WHERE state = 'done' AND trigger_type != 'outbox';
CREATE TABLE docs_fts_map_by_key (
  doc_uuid TEXT PRIMARY KEY,
  fts_rowid INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO docs_fts_map_by_key (doc_uuid, fts_rowid)
SELECT doc_uuid, fts_rowid FROM docs_fts_map;
DROP TABLE docs_fts_map;
ALTER TABLE docs_fts_map_by_key RENAME TO docs_fts_map;
DROP INDEX IF EXISTS idx_docs_type_updated_uuid;
CREATE INDEX idx_docs_type_time ON docs (type, updated_at);
DROP INDEX IF EXISTS idx_workflow_runs_wf;
CREATE INDEX idx_workflow_runs_wf ON workflow_runs (workflow_uuid, started_at);
)sql";

// A record's content is held once, in the snapshot of its head revision:
// head rows written from this version on leave their payload column empty
// ('') and every read goes through head_payload (see head_payload.h). Rows
// written before keep their payload text and read as they did. The version
// number keeps older programs, which would read an empty payload, off the
// file. Nothing in the schema changes.
constexpr char kMigration12[] = "";

// A record's search entry takes the rowid of its head row, so that a write
// finds it from the record (whose row it has just written) instead of
// keeping a map from record to entry in step: the map's tree was one more
// page of every write. FTS5 keeps its rowids inside its index, so the
// entries are made again under the new ones; an entry whose record is gone
// is not carried over. The new index is merged into one segment at the end:
// as the bulk insert leaves it, in segments of every size, the small
// segments of the writes that follow were merged into the large ones over
// and over.
//
// A revision's parent links are keyed by the revision itself, without a
// separate rowid table and primary-key index beside it: every write that
// follows a revision touches one b-tree fewer, and each link is stored once.
// `ord` keeps the order the parents were given in (a merge's first parent is
// the base its upload names), which the rowid used to give.
constexpr char kMigration13[] = R"sql(
CREATE VIRTUAL TABLE docs_fts_by_head USING fts5(
  doc_uuid UNINDEXED,
  title,
  body,
  prefix = '3'
);
INSERT INTO docs_fts_by_head (rowid, doc_uuid, title, body)
SELECT d.rowid, d.doc_uuid, f.title, f.body
FROM docs_fts_map m
JOIN docs d ON d.doc_uuid = m.doc_uuid
JOIN docs_fts f ON f.rowid = m.fts_rowid
ORDER BY d.rowid;
DROP TABLE docs_fts;
DROP TABLE docs_fts_map;
ALTER TABLE docs_fts_by_head RENAME TO docs_fts;
INSERT INTO docs_fts (docs_fts) VALUES ('optimize');
CREATE TABLE revision_parents_keyed (
  revision_uuid TEXT NOT NULL,
  parent_uuid TEXT NOT NULL,
  ord INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (revision_uuid, parent_uuid)
) WITHOUT ROWID;
INSERT INTO revision_parents_keyed (revision_uuid, parent_uuid, ord)
SELECT revision_uuid, parent_uuid,
       ROW_NUMBER() OVER (PARTITION BY revision_uuid ORDER BY rowid) - 1
FROM revision_parents;
DROP TABLE revision_parents;
ALTER TABLE revision_parents_keyed RENAME TO revision_parents;
CREATE INDEX idx_revision_parents_parent ON revision_parents (parent_uuid);
)sql";

// A revision's snapshot may be stored as the members it changes from an
// earlier revision of the record (appdb/snapshot_changes.h), which older
// programs cannot read; the version number keeps them off the file. Rows
// written before are read as they are, and nothing in the schema changes.
constexpr char kMigration14[] = "";

// Parent links are only ever looked up by the revision they belong to (its
// parents, its record's history, its upload's base), which the table's own
// key serves; the index by parent had no reader and cost every write that
// follows a revision a page or two of its tree.
constexpr char kMigration15[] = R"sql(
DROP INDEX IF EXISTS idx_revision_parents_parent;
)sql";

std::string Migration4() {
  std::string backfill = kMigration4Backfill;
  backfill.replace(backfill.find("%d"), 2, std::to_string(kMaxRefValueBytes));
  return std::string(kMigration4Tables) + backfill;
}

std::vector<Migration> Build() {
  return {{1, kMigration1},   {2, kMigration2},   {3, kMigration3},
          {4, Migration4()},  {5, kMigration5},   {6, kMigration6},
          {7, kMigration7},   {8, kMigration8},   {9, kMigration9},
          {10, kMigration10}, {11, kMigration11}, {12, kMigration12},
          {13, kMigration13}, {14, kMigration14}, {15, kMigration15}};
}

}  // namespace

std::span<const Migration> Migrations() {
  static const std::vector<Migration> kList = Build();
  return kList;
}

int LatestSchemaVersion() { return Migrations().back().version; }

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Status Migrate(DB& db) {
  ORVANE_RETURN_IF_ERROR(db.ExecScript(kCreateSchemaMigrations),
                         "create schema_migrations");
  const int latest = LatestSchemaVersion();
  auto check_version =
      [&](const std::optional<Row>& row) -> base::Result<int64_t> {
    const int64_t current = row ? row->Int64(0) : 0;
    if (current > latest) {
      return base::Fail(
          base::ErrorKind::kUnsupported,
          fmt::format(
              "database schema version {} is newer than supported version "
              "{} (unsafe downgrade refused)",
              current, latest));
    }
    return current;
  };
  // A file already up to date (the common case) is checked without taking the
  // write lock.
  ORVANE_ASSIGN_OR_RETURN(auto first, db.QueryRow(kReadVersion),
                          "read schema version");
  ORVANE_ASSIGN_OR_RETURN(int64_t version, check_version(first));
  if (version == latest) return base::Ok();
  for (const Migration& m : Migrations()) {
    if (m.version <= version) continue;
    // The version is read inside the write transaction: a second connection
    // migrating the same file waits here and then sees what the first one
    // committed.
    ORVANE_ASSIGN_OR_RETURN(Tx tx, db.BeginImmediate(),
                            fmt::format("begin migration {}", m.version));
    ORVANE_ASSIGN_OR_RETURN(auto row, tx.QueryRow(kReadVersion),
                            "read schema version");
    ORVANE_ASSIGN_OR_RETURN(int64_t current, check_version(row));
    if (m.version <= current) continue;  // tx rolls back: nothing was written
    ORVANE_RETURN_IF_ERROR(tx.ExecScript(m.script),
                           fmt::format("apply migration {}", m.version));
    ORVANE_RETURN_IF_ERROR(
        tx.Exec(
            "INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
            m.version, NowMillis()),
        fmt::format("record migration {}", m.version));
    ORVANE_RETURN_IF_ERROR(tx.Commit(),
                           fmt::format("commit migration {}", m.version));
  }
  return base::Ok();
}

}  // namespace orvane::appdb
