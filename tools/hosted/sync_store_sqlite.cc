// The sync service's data in one SQLite file of its own.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "appdb/sqlite.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "merge/compare.h"
#include "model/json_codec.h"
#include "model/record_type.h"
#include "sync_store.h"

namespace orvane::hosted {
namespace {

using appdb::Blob;

constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS sync_apps (
  app_uuid TEXT PRIMARY KEY,
  last_seq INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sync_log (
  app_uuid TEXT NOT NULL,
  seq INTEGER NOT NULL,
  kind TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  revision_uuid TEXT NOT NULL DEFAULT '',
  conflict_uuid TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (app_uuid, seq)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_revisions (
  app_uuid TEXT NOT NULL,
  revision_uuid TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  parent_ids TEXT NOT NULL DEFAULT '[]',
  snapshot BLOB NOT NULL,
  snapshot_hash TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '',
  op TEXT NOT NULL,
  client_time INTEGER NOT NULL,
  server_time INTEGER NOT NULL,
  server_seq INTEGER NOT NULL,
  UNIQUE (app_uuid, revision_uuid)
);
CREATE TABLE IF NOT EXISTS sync_heads (
  pos INTEGER PRIMARY KEY,
  app_uuid TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  revision_uuid TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT '',
  deleted INTEGER NOT NULL DEFAULT 0,
  readers TEXT NOT NULL DEFAULT 'null',
  authors TEXT NOT NULL DEFAULT 'null',
  UNIQUE (app_uuid, doc_uuid)
);
CREATE INDEX IF NOT EXISTS sync_heads_app ON sync_heads (app_uuid);
CREATE TABLE IF NOT EXISTS sync_settled (
  app_uuid TEXT NOT NULL,
  change_uuid TEXT NOT NULL,
  status TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  revision_uuid TEXT NOT NULL DEFAULT '',
  server_seq INTEGER NOT NULL DEFAULT 0,
  server_time INTEGER NOT NULL DEFAULT 0,
  conflict_uuid TEXT NOT NULL DEFAULT '',
  provisional_head TEXT NOT NULL DEFAULT '',
  server_revision TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (app_uuid, change_uuid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_conflicts (
  app_uuid TEXT NOT NULL,
  conflict_uuid TEXT NOT NULL,
  doc_uuid TEXT NOT NULL,
  base_revision TEXT NOT NULL DEFAULT '',
  branch_revisions TEXT NOT NULL DEFAULT '[]',
  provisional_head TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  resolved_at INTEGER,
  resolved_by TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (app_uuid, conflict_uuid)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS sync_conflicts_doc
  ON sync_conflicts (app_uuid, doc_uuid);
CREATE TABLE IF NOT EXISTS sync_members (
  app_uuid TEXT NOT NULL,
  account_uuid TEXT NOT NULL,
  role TEXT NOT NULL,
  access_version INTEGER NOT NULL DEFAULT 1,
  principal_type TEXT NOT NULL DEFAULT 'user',
  app_role TEXT NOT NULL DEFAULT '',
  added_seq INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (app_uuid, account_uuid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_access_sweeps (
  app_uuid TEXT NOT NULL,
  seq INTEGER NOT NULL,
  principals TEXT NOT NULL,
  from_pos INTEGER NOT NULL,
  to_pos INTEGER NOT NULL,
  raised TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (app_uuid, seq)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_access_versions (
  app_uuid TEXT NOT NULL,
  account_uuid TEXT NOT NULL,
  version INTEGER NOT NULL,
  PRIMARY KEY (app_uuid, account_uuid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_acks (
  app_uuid TEXT NOT NULL,
  device_uuid TEXT NOT NULL,
  seq INTEGER NOT NULL,
  access_version INTEGER NOT NULL,
  acked_at INTEGER NOT NULL,
  PRIMARY KEY (app_uuid, device_uuid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS att_files (
  app_uuid TEXT NOT NULL,
  attachment_uuid TEXT NOT NULL,
  meta TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT NOT NULL DEFAULT '',
  complete INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (app_uuid, attachment_uuid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS att_chunks (
  app_uuid TEXT NOT NULL,
  attachment_uuid TEXT NOT NULL,
  chunk_index INTEGER NOT NULL,
  data BLOB NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (app_uuid, attachment_uuid, chunk_index)
);
)sql";

constexpr char kMemberColumns[] = R"sql(
ALTER TABLE sync_members ADD COLUMN principal_type TEXT NOT NULL DEFAULT 'user';
ALTER TABLE sync_members ADD COLUMN app_role TEXT NOT NULL DEFAULT '';
ALTER TABLE sync_members ADD COLUMN added_seq INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr char kSweepColumns[] = R"sql(
ALTER TABLE sync_access_sweeps ADD COLUMN raised TEXT NOT NULL DEFAULT '';
)sql";

// How the people of a raise stood before it, as kept beside its entries;
// "" for a lowering.
std::string RaisedJSON(const std::vector<AccessBefore>& before) {
  json::Array a;
  for (const AccessBefore& b : before) {
    json::Array ids;
    for (const std::string& id : b.identities) ids.push_back(json::Value(id));
    a.push_back(json::Object{{"account", json::Value(b.account_uuid)},
                             {"had", json::Value(b.had_access)},
                             {"role", json::Value(b.role)},
                             {"identities", json::Value(std::move(ids))}});
  }
  return json::WriteCompact(json::Value(std::move(a)));
}

std::vector<AccessBefore> RaisedFrom(std::string_view text) {
  std::vector<AccessBefore> out;
  if (text.empty()) return out;
  auto v = json::Parse(text);
  if (!v || !v->is_array()) return out;
  for (const json::Value& item : v->as_array()) {
    if (!item.is_object()) continue;
    AccessBefore b;
    if (const json::Value* x = item.Find("account"); x && x->is_string())
      b.account_uuid = x->as_string();
    if (const json::Value* x = item.Find("had"); x && x->is_bool())
      b.had_access = x->as_bool();
    if (const json::Value* x = item.Find("role"); x && x->is_string())
      b.role = x->as_string();
    if (const json::Value* x = item.Find("identities"); x && x->is_array()) {
      for (const json::Value& id : x->as_array())
        if (id.is_string()) b.identities.push_back(id.as_string());
    }
    if (!b.account_uuid.empty()) out.push_back(std::move(b));
  }
  return out;
}

std::string Kind(std::string_view type) {
  return model::IsDesignType(type) ? "design" : "revision";
}

std::string IdsJSON(const std::vector<std::string>& ids) {
  json::Array a;
  for (const std::string& id : ids) a.push_back(json::Value(id));
  return json::WriteCompact(json::Value(std::move(a)));
}

std::vector<std::string> IdsFrom(std::string_view text) {
  std::vector<std::string> out;
  auto v = json::Parse(text);
  if (!v || !v->is_array()) return out;
  for (const json::Value& item : v->as_array()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

std::string ListJSON(const model::IdentityList& list) {
  if (!list) return "null";
  return IdsJSON(*list);
}

model::IdentityList ListFrom(std::string_view text) {
  if (text.empty() || text == "null") return std::nullopt;
  return IdsFrom(text);
}

constexpr char kRevisionColumns[] =
    "revision_uuid, app_uuid, doc_uuid, parent_ids, snapshot, snapshot_hash, "
    "author, device, op, client_time, server_time, server_seq";

StoredRevision ReadRevision(const appdb::Row& r) {
  StoredRevision rev;
  rev.uuid = r.Text(0);
  rev.app_uuid = r.Text(1);
  rev.doc_uuid = r.Text(2);
  rev.parent_ids = IdsFrom(r.Text(3));
  rev.snapshot = r.Blob(4);
  rev.snapshot_hash = r.Text(5);
  rev.author = r.Text(6);
  rev.device = r.Text(7);
  rev.op = r.Text(8);
  rev.client_time = r.Int64(9);
  rev.server_time = r.Int64(10);
  rev.server_seq = r.Int64(11);
  return rev;
}

constexpr char kConflictColumns[] =
    "conflict_uuid, app_uuid, doc_uuid, base_revision, branch_revisions, "
    "provisional_head, created_at, resolved_at, resolved_by";

StoredConflict ReadConflict(const appdb::Row& r) {
  StoredConflict c;
  c.uuid = r.Text(0);
  c.app_uuid = r.Text(1);
  c.doc_uuid = r.Text(2);
  c.base_revision = r.Text(3);
  c.branch_revisions = IdsFrom(r.Text(4));
  c.provisional_head = r.Text(5);
  c.created_at = r.Int64(6);
  c.resolved_at = r.NullableInt64(7);
  c.resolved_by = r.Text(8);
  return c;
}

PushVerdict ReadVerdict(const appdb::Row& r) {
  PushVerdict v;
  v.status = r.Text(0);
  v.reason = r.Text(1);
  v.revision_uuid = r.Text(2);
  v.server_seq = r.Int64(3);
  v.server_time = r.Int64(4);
  v.conflict_uuid = r.Text(5);
  v.provisional_head = r.Text(6);
  v.server_revision = r.Text(7);
  return v;
}

class SqliteSyncStore : public SyncStore {
 public:
  explicit SqliteSyncStore(std::shared_ptr<appdb::DB> db)
      : db_(std::move(db)) {}
  ~SqliteSyncStore() override { (void)db_->Close(); }

  base::Status Close() override { return db_->Close(); }

  base::Result<std::vector<PushVerdict>> Push(
      std::string_view app, const Caller& caller,
      const std::vector<IncomingChange>& changes, int64_t now) override {
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(), "push");
    ORVANE_ASSIGN_OR_RETURN(int64_t seq, LastSeqIn(tx, app), "push");
    std::vector<PushVerdict> out;
    out.reserve(changes.size());
    for (const IncomingChange& c : changes) {
      ORVANE_ASSIGN_OR_RETURN(PushVerdict v,
                              PushOne(tx, app, caller, c, now, seq),
                              "push " + c.change_uuid);
      out.push_back(std::move(v));
    }
    ORVANE_RETURN_IF_ERROR(RecordLastSeq(tx, app, seq), "push: record seq");
    ORVANE_RETURN_IF_ERROR(tx.Commit(), "push: commit");
    return out;
  }

  base::Result<ChangePage> Changes(std::string_view app, int64_t after,
                                   const PageBudget& budget) override {
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->Begin(), "changes");
    ChangePage page;
    page.cursor = after;
    // The sizes come from the rows' headers: no snapshot is read to weigh it.
    ORVANE_ASSIGN_OR_RETURN(
        appdb::Rows rows,
        tx.Query("SELECT l.seq, l.kind, l.doc_uuid, l.revision_uuid, "
                 "l.conflict_uuid, COALESCE(length(r.snapshot), 0) FROM "
                 "sync_log l LEFT JOIN sync_revisions r ON r.app_uuid = "
                 "l.app_uuid AND r.revision_uuid = l.revision_uuid WHERE "
                 "l.app_uuid = ? AND l.seq > ? ORDER BY l.seq LIMIT ?",
                 app, after, budget.count),
        "changes");
    int64_t bytes = 0;
    for (const appdb::Row& r : rows) {
      const int64_t size = r.Int64(5);
      if (!page.changes.empty() && OverBudget(budget, bytes, size)) break;
      bytes += size;
      LoggedChange c;
      c.seq = r.Int64(0);
      c.kind = r.Text(1);
      c.doc_uuid = r.Text(2);
      if (!r.Text(3).empty()) {
        ORVANE_RETURN_IF_ERROR(LoadForPage(tx, app, r.Text(3), budget, c),
                               "changes");
      }
      if (!r.Text(4).empty()) {
        ORVANE_ASSIGN_OR_RETURN(c.conflict, ConflictIn(tx, app, r.Text(4)),
                                "changes");
      }
      if (c.kind == "access") {
        ORVANE_ASSIGN_OR_RETURN(
            auto sweep,
            tx.QueryRow("SELECT principals, from_pos, to_pos, raised FROM "
                        "sync_access_sweeps WHERE app_uuid = ? AND seq = ?",
                        app, c.seq),
            "changes");
        if (sweep) {
          c.principals = IdsFrom(sweep->Text(0));
          c.from_pos = sweep->Int64(1);
          c.to_pos = sweep->Int64(2);
          c.raised = RaisedFrom(sweep->Text(3));
        }
      }
      page.cursor = c.seq;
      page.changes.push_back(std::move(c));
    }
    return page;
  }

  base::Result<HeadPage> Heads(std::string_view app, int64_t after,
                               const PageBudget& budget) override {
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->Begin(), "heads");
    HeadPage page;
    page.cursor = after;
    ORVANE_ASSIGN_OR_RETURN(page.sync_cursor, LastSeqIn(tx, app), "heads");
    ORVANE_ASSIGN_OR_RETURN(
        appdb::Rows rows,
        tx.Query("SELECT h.pos, h.doc_uuid, h.revision_uuid, h.type, "
                 "COALESCE(length(r.snapshot), 0) FROM sync_heads h LEFT JOIN "
                 "sync_revisions r ON r.app_uuid = h.app_uuid AND "
                 "r.revision_uuid = h.revision_uuid WHERE h.app_uuid = ? AND "
                 "h.pos > ? ORDER BY h.pos LIMIT ?",
                 app, after, budget.count + 1),
        "heads");
    page.done = true;
    int64_t bytes = 0;
    int64_t taken = 0;
    for (const appdb::Row& r : rows) {
      if (taken == budget.count) {
        page.done = false;
        break;
      }
      const std::string doc = r.Text(1);
      const std::string head = r.Text(2);
      // An open conflict needs its other versions on the device too; they
      // go first, so the head is what stays.
      ORVANE_ASSIGN_OR_RETURN(
          appdb::Rows open,
          tx.Query(std::string("SELECT ") + kConflictColumns +
                       " FROM sync_conflicts WHERE app_uuid = ? AND doc_uuid "
                       "= ? AND resolved_at IS NULL",
                   app, doc),
          "heads");
      std::vector<StoredConflict> conflicts;
      for (const appdb::Row& cr : open) conflicts.push_back(ReadConflict(cr));
      std::vector<std::string> branches;
      int64_t size = r.Int64(4);
      for (const StoredConflict& c : conflicts) {
        for (const std::string& branch : c.branch_revisions) {
          if (branch == head) continue;
          ORVANE_ASSIGN_OR_RETURN(std::optional<int64_t> branch_size,
                                  SizeOf(tx, app, branch), "heads");
          if (!branch_size) continue;
          size += *branch_size;
          branches.push_back(branch);
        }
      }
      if (taken > 0 && OverBudget(budget, bytes, size)) {
        page.done = false;
        break;
      }
      bytes += size;
      ++taken;
      for (const std::string& branch : branches) {
        LoggedChange lc;
        lc.kind = "revision";
        lc.doc_uuid = doc;
        ORVANE_RETURN_IF_ERROR(LoadForPage(tx, app, branch, budget, lc),
                               "heads");
        page.documents.push_back(std::move(lc));
      }
      LoggedChange lc;
      lc.doc_uuid = doc;
      lc.kind = Kind(r.Text(3));
      ORVANE_RETURN_IF_ERROR(LoadForPage(tx, app, head, budget, lc), "heads");
      page.documents.push_back(std::move(lc));
      for (StoredConflict& c : conflicts) {
        LoggedChange cc;
        cc.kind = "conflict";
        cc.doc_uuid = doc;
        cc.conflict = std::move(c);
        page.documents.push_back(std::move(cc));
      }
      page.cursor = r.Int64(0);
    }
    return page;
  }

  base::Result<int64_t> LogAccessChange(
      std::string_view app,
      const std::vector<std::string>& principals) override {
    return LogSweeps(app, IdsJSON(principals), "");
  }

  base::Result<int64_t> LogAccessRaise(
      std::string_view app, const std::vector<AccessBefore>& before) override {
    std::vector<std::string> principals;
    for (const AccessBefore& b : before)
      principals.push_back("user:" + b.account_uuid);
    return LogSweeps(app, IdsJSON(principals), RaisedJSON(before));
  }

  base::Result<std::vector<StoredRevision>> Revisions(
      std::string_view app, const std::vector<std::string>& ids) override {
    std::vector<StoredRevision> out;
    if (ids.empty()) return out;
    ORVANE_RETURN_IF_ERROR(
        db_->QueryEach(
            std::string("SELECT ") + kRevisionColumns +
                " FROM sync_revisions WHERE app_uuid = ? AND revision_uuid "
                "IN (SELECT value FROM json_each(?))",
            [&](const appdb::Row& r) -> base::Status {
              out.push_back(ReadRevision(r));
              return base::Ok();
            },
            app, IdsJSON(ids)),
        "revisions");
    return out;
  }

  base::Result<int64_t> RaisedAccessVersion(std::string_view app,
                                            std::string_view account) override {
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        db_->QueryRow("SELECT version FROM sync_access_versions WHERE "
                      "app_uuid = ? AND account_uuid = ?",
                      app, account),
        "access version");
    return row ? row->Int64(0) : 0;
  }

  base::Status RaiseAccessVersion(std::string_view app,
                                  std::string_view account,
                                  int64_t version) override {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("INSERT INTO sync_access_versions (app_uuid, account_uuid, "
                  "version) VALUES (?, ?, ?) ON CONFLICT(app_uuid, "
                  "account_uuid) DO UPDATE SET version = max(version, "
                  "excluded.version)",
                  app, account, version),
        "raise access version");
    return base::Ok();
  }

  base::Result<std::vector<HeadAccess>> HeadsIn(std::string_view app,
                                                int64_t from_pos,
                                                int64_t to_pos) override {
    std::vector<HeadAccess> out;
    ORVANE_RETURN_IF_ERROR(
        db_->QueryEach(
            "SELECT pos, doc_uuid, readers, authors, revision_uuid, type "
            "FROM sync_heads WHERE app_uuid = ? AND pos >= ? AND pos <= ? "
            "ORDER BY pos",
            [&](const appdb::Row& r) -> base::Status {
              out.push_back({r.Int64(0), r.Text(1),
                             model::SecurityMeta{ListFrom(r.Text(2)),
                                                 ListFrom(r.Text(3))},
                             r.Text(4), r.Text(5)});
              return base::Ok();
            },
            app, from_pos, to_pos),
        "heads in");
    return out;
  }

  base::Result<bool> AnyAcked(
      std::string_view app, const std::vector<std::string>& devices) override {
    if (devices.empty()) return false;
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        db_->QueryRow("SELECT 1 FROM sync_acks WHERE app_uuid = ? AND "
                      "device_uuid IN (SELECT value FROM json_each(?)) LIMIT 1",
                      app, IdsJSON(devices)),
        "acks");
    return row.has_value();
  }

  base::Result<int64_t> LastSeq(std::string_view app) override {
    return LastSeqIn(*db_, app);
  }

  base::Status Ack(std::string_view app, std::string_view device, int64_t seq,
                   int64_t access_version, int64_t now) override {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("INSERT INTO sync_acks (app_uuid, device_uuid, seq, "
                  "access_version, acked_at) VALUES (?, ?, ?, ?, ?) ON "
                  "CONFLICT(app_uuid, device_uuid) DO UPDATE SET seq = "
                  "excluded.seq, access_version = excluded.access_version, "
                  "acked_at = excluded.acked_at",
                  app, device, seq, access_version, now),
        "ack");
    return base::Ok();
  }

  base::Result<AppDigest> Digest(std::string_view app) override {
    base::Sha256 sha;
    AppDigest out;
    ORVANE_RETURN_IF_ERROR(
        db_->QueryEach(
            "SELECT doc_uuid, revision_uuid FROM sync_heads WHERE app_uuid = "
            "? AND deleted = 0 ORDER BY doc_uuid",
            [&](const appdb::Row& r) -> base::Status {
              sha.Update(r.Text(0));
              sha.Update(std::string_view("\0", 1));
              sha.Update(r.Text(1));
              sha.Update("\n");
              ++out.documents;
              return base::Ok();
            },
            app),
        "digest");
    out.digest = sha.FinishHex();
    return out;
  }

  base::Result<std::optional<Member>> MemberOf(
      std::string_view app, std::string_view account) override {
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        db_->QueryRow("SELECT role, access_version FROM sync_members WHERE "
                      "app_uuid = ? AND account_uuid = ?",
                      app, account),
        "member");
    if (!row) return std::optional<Member>();
    return std::optional<Member>(Member{row->Text(0), row->Int64(1)});
  }

  base::Result<std::vector<MemberRow>> Members(std::string_view app) override {
    std::vector<MemberRow> out;
    ORVANE_RETURN_IF_ERROR(
        db_->QueryEach(
            "SELECT principal_type, account_uuid, role, app_role, "
            "access_version FROM sync_members WHERE app_uuid = ? ORDER BY "
            "added_seq",
            [&](const appdb::Row& r) -> base::Status {
              out.push_back(
                  {r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Int64(4)});
              return base::Ok();
            },
            app),
        "members");
    return out;
  }

  base::Status PutMember(std::string_view app, const MemberRow& m) override {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("INSERT INTO sync_members (app_uuid, account_uuid, role, "
                  "principal_type, app_role, added_seq) VALUES (?, ?, ?, ?, "
                  "?, (SELECT coalesce(max(added_seq), 0) + 1 FROM "
                  "sync_members)) ON CONFLICT(app_uuid, account_uuid) DO "
                  "UPDATE SET role = excluded.role, app_role = "
                  "excluded.app_role, access_version = access_version + 1",
                  app, m.principal_uuid, m.role,
                  m.principal_type.empty() ? "user" : m.principal_type,
                  m.app_role),
        "put member");
    return base::Ok();
  }

  base::Result<bool> RemoveMember(std::string_view app,
                                  std::string_view principal) override {
    ORVANE_ASSIGN_OR_RETURN(
        auto done,
        db_->Exec("DELETE FROM sync_members WHERE app_uuid = ? AND "
                  "account_uuid = ?",
                  app, principal),
        "remove member");
    return done.rows_affected > 0;
  }

  base::Status RemovePrincipal(std::string_view principal) override {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("DELETE FROM sync_members WHERE account_uuid = ?", principal),
        "remove member everywhere");
    return base::Ok();
  }

  base::Result<std::vector<std::string>> AppsWithMember(
      const std::vector<std::string>& principals) override {
    std::vector<std::string> out;
    for (const std::string& p : principals) {
      ORVANE_RETURN_IF_ERROR(
          db_->QueryEach(
              "SELECT app_uuid FROM sync_members WHERE account_uuid = ? ORDER "
              "BY added_seq",
              [&](const appdb::Row& r) -> base::Status {
                std::string app = r.Text(0);
                if (std::find(out.begin(), out.end(), app) == out.end())
                  out.push_back(std::move(app));
                return base::Ok();
              },
              p),
          "apps with member");
    }
    return out;
  }

  base::Status SetMember(std::string_view app, std::string_view account,
                         std::string_view role) override {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("INSERT INTO sync_members (app_uuid, account_uuid, role, "
                  "added_seq) VALUES (?, ?, ?, (SELECT coalesce(max("
                  "added_seq), 0) + 1 FROM sync_members)) ON "
                  "CONFLICT(app_uuid, account_uuid) DO UPDATE SET role = "
                  "excluded.role, access_version = access_version + 1",
                  app, account, role),
        "set member");
    return base::Ok();
  }

  base::Status PutAttachment(std::string_view app, std::string_view att,
                             std::string_view meta, int64_t size,
                             std::string_view sha256) override {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("INSERT INTO att_files (app_uuid, attachment_uuid, meta, "
                  "size, sha256) VALUES (?, ?, ?, ?, ?) ON "
                  "CONFLICT(app_uuid, attachment_uuid) DO UPDATE SET meta = "
                  "excluded.meta, size = excluded.size, sha256 = "
                  "excluded.sha256, complete = (complete AND size = "
                  "excluded.size AND sha256 = excluded.sha256)",
                  app, att, meta, size, sha256),
        "put attachment");
    return base::Ok();
  }

  base::Result<std::optional<std::string>> AttachmentMeta(
      std::string_view app, std::string_view att) override {
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        db_->QueryRow("SELECT meta FROM att_files WHERE app_uuid = ? AND "
                      "attachment_uuid = ?",
                      app, att),
        "attachment");
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(row->Text(0));
  }

  base::Result<std::vector<AttachmentChunkInfo>> AttachmentChunks(
      std::string_view app, std::string_view att) override {
    std::vector<AttachmentChunkInfo> out;
    ORVANE_RETURN_IF_ERROR(
        db_->QueryEach(
            "SELECT chunk_index, length(data), sha256 FROM "
            "att_chunks WHERE app_uuid = ? AND attachment_uuid = "
            "? ORDER BY chunk_index",
            [&](const appdb::Row& r) -> base::Status {
              out.push_back({r.Int64(0), r.Int64(1), r.Text(2)});
              return base::Ok();
            },
            app, att),
        "attachment chunks");
    return out;
  }

  base::Result<bool> PutChunk(std::string_view app, std::string_view att,
                              int64_t index, std::string_view bytes,
                              std::string_view sha256) override {
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(), "put chunk");
    ORVANE_ASSIGN_OR_RETURN(
        auto file,
        tx.QueryRow("SELECT 1 FROM att_files WHERE app_uuid = ? AND "
                    "attachment_uuid = ?",
                    app, att),
        "put chunk");
    if (!file) return false;
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("INSERT OR REPLACE INTO att_chunks (app_uuid, "
                "attachment_uuid, chunk_index, data, sha256) VALUES (?, ?, "
                "?, ?, ?)",
                app, att, index, Blob{bytes}, sha256),
        "put chunk");
    ORVANE_RETURN_IF_ERROR(tx.Commit(), "put chunk");
    return true;
  }

  base::Result<std::optional<std::string>> Chunk(std::string_view app,
                                                 std::string_view att,
                                                 int64_t index) override {
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        db_->QueryRow("SELECT data FROM att_chunks WHERE app_uuid = ? AND "
                      "attachment_uuid = ? AND chunk_index = ?",
                      app, att, index),
        "chunk");
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(row->Blob(0));
  }

  base::Status SetAttachmentComplete(std::string_view app,
                                     std::string_view att) override {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("UPDATE att_files SET complete = 1 WHERE app_uuid = ? AND "
                  "attachment_uuid = ?",
                  app, att),
        "complete attachment");
    return base::Ok();
  }

 private:
  static base::Result<int64_t> LastSeqIn(appdb::Querier& q,
                                         std::string_view app) {
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        q.QueryRow("SELECT last_seq FROM sync_apps WHERE app_uuid = ?", app));
    return row ? row->Int64(0) : 0;
  }

  // "access" entries over every record head the app has now, at most
  // kAccessSweepSpan heads each, with whom they concern and, for a raise,
  // how those people stood before it.
  base::Result<int64_t> LogSweeps(std::string_view app, const std::string& who,
                                  const std::string& raised) {
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(), "access");
    ORVANE_ASSIGN_OR_RETURN(int64_t seq, LastSeqIn(tx, app), "access");
    int64_t count = 0, from = 0, to = 0;
    auto flush = [&]() -> base::Status {
      ++seq;
      ORVANE_RETURN_IF_ERROR(Log(tx, app, seq, "access", "", "", ""));
      ORVANE_RETURN_IF_ERROR(
          tx.Exec("INSERT INTO sync_access_sweeps (app_uuid, seq, principals, "
                  "from_pos, to_pos, raised) VALUES (?, ?, ?, ?, ?, ?)",
                  app, seq, who, from, to, raised));
      count = 0;
      return base::Ok();
    };
    int64_t bytes = 0;
    ORVANE_RETURN_IF_ERROR(
        tx.QueryEach(
            "SELECT h.pos, COALESCE(length(r.snapshot), 0) FROM sync_heads h "
            "LEFT JOIN sync_revisions r ON r.app_uuid = h.app_uuid AND "
            "r.revision_uuid = h.revision_uuid WHERE h.app_uuid = ? ORDER BY "
            "h.pos",
            [&](const appdb::Row& r) -> base::Status {
              const int64_t size = r.Int64(1);
              if (count > 0 && bytes + size > kAccessSweepBytes) {
                ORVANE_RETURN_IF_ERROR(flush());
              }
              if (count == 0) {
                from = r.Int64(0);
                bytes = 0;
              }
              to = r.Int64(0);
              bytes += size;
              if (++count == kAccessSweepSpan) return flush();
              return base::Ok();
            },
            app),
        "access");
    if (count > 0) ORVANE_RETURN_IF_ERROR(flush(), "access");
    ORVANE_RETURN_IF_ERROR(RecordLastSeq(tx, app, seq), "access: record seq");
    ORVANE_RETURN_IF_ERROR(tx.Commit(), "access: commit");
    return seq;
  }

  static bool OverBudget(const PageBudget& budget, int64_t bytes,
                         int64_t more) {
    return budget.bytes > 0 && bytes + more > budget.bytes;
  }

  // The length of a stored snapshot; nullopt for an unknown revision.
  static base::Result<std::optional<int64_t>> SizeOf(appdb::Querier& q,
                                                     std::string_view app,
                                                     std::string_view uuid) {
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        q.QueryRow("SELECT length(snapshot) FROM sync_revisions WHERE "
                   "app_uuid = ? AND revision_uuid = ?",
                   app, uuid));
    if (!row) return std::optional<int64_t>();
    return std::optional<int64_t>(row->Int64(0));
  }

  // The revision into `c`; one longer than the budget's record cap without
  // its snapshot, with what stands in for it.
  static base::Status LoadForPage(appdb::Querier& q, std::string_view app,
                                  std::string_view uuid,
                                  const PageBudget& budget, LoggedChange& c) {
    ORVANE_ASSIGN_OR_RETURN(std::optional<int64_t> size, SizeOf(q, app, uuid));
    if (!size || budget.record_cap <= 0 || *size <= budget.record_cap) {
      ORVANE_ASSIGN_OR_RETURN(c.revision, RevisionIn(q, app, uuid));
      return base::Ok();
    }
    // Only the few members the notice needs are taken out of the snapshot.
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        q.QueryRow("SELECT revision_uuid, app_uuid, doc_uuid, parent_ids, '', "
                   "snapshot_hash, author, device, op, client_time, "
                   "server_time, server_seq, json_extract(t, '$.title'), "
                   "json_extract(t, '$.security.readers'), json_extract(t, "
                   "'$.security.authors'), json_extract(t, '$.deletedAt') IS "
                   "NOT NULL FROM (SELECT *, CAST(snapshot AS TEXT) AS t FROM "
                   "sync_revisions WHERE app_uuid = ? AND revision_uuid = ?)",
                   app, uuid));
    if (!row) {
      return base::Fail(base::ErrorKind::kRevisionNotFound,
                        "revision " + std::string(uuid) + " not found");
    }
    c.revision = ReadRevision(*row);
    c.oversize = OversizeRecord{
        .bytes = *size,
        .title = row->Text(12),
        .security = {ListFrom(row->Text(13)), ListFrom(row->Text(14))},
        .deleted = row->Int64(15) != 0};
    return base::Ok();
  }

  // Whether a change made from an older version than the head changed the
  // record as the head did: every field the two versions compare by (title,
  // parent, deleted or not, readers and authors, payload) agrees, so there is
  // nothing to settle between them.
  static base::Result<bool> SameChange(appdb::Querier& q, std::string_view app,
                                       const IncomingChange& c,
                                       std::string_view head_rev) {
    auto decode = [](std::string_view text) -> std::optional<model::Document> {
      auto parsed = json::Parse(text);
      if (!parsed) return std::nullopt;
      auto doc = model::DocumentFromJson(*parsed);
      if (!doc) return std::nullopt;
      return std::move(*doc);
    };
    ORVANE_ASSIGN_OR_RETURN(
        auto head,
        q.QueryRow("SELECT snapshot FROM sync_revisions WHERE app_uuid = ? AND "
                   "revision_uuid = ?",
                   app, head_rev));
    if (!head) return false;
    const std::optional<model::Document> server = decode(head->Blob(0));
    const std::optional<model::Document> mine = decode(c.snapshot);
    if (!server || !mine) return false;
    std::optional<model::Document> base;
    if (!c.base_revision.empty()) {
      ORVANE_ASSIGN_OR_RETURN(
          auto row,
          q.QueryRow("SELECT snapshot FROM sync_revisions WHERE app_uuid = ? "
                     "AND revision_uuid = ?",
                     app, c.base_revision));
      if (row) base = decode(row->Blob(0));
    }
    const merge::Comparison cmp =
        merge::Compare(base ? &*base : nullptr, &*server, &*mine);
    return cmp.one_side_changed.empty() && cmp.changed_differently.empty() &&
           cmp.deletion_conflicts.empty() && cmp.security_conflicts.empty();
  }

  static base::Result<StoredRevision> RevisionIn(appdb::Querier& q,
                                                 std::string_view app,
                                                 std::string_view uuid) {
    ORVANE_ASSIGN_OR_RETURN(
        auto row, q.QueryRow(std::string("SELECT ") + kRevisionColumns +
                                 " FROM sync_revisions WHERE app_uuid = ? AND "
                                 "revision_uuid = ?",
                             app, uuid));
    if (!row) {
      return base::Fail(base::ErrorKind::kRevisionNotFound,
                        "revision " + std::string(uuid) + " not found");
    }
    return ReadRevision(*row);
  }

  static base::Result<StoredConflict> ConflictIn(appdb::Querier& q,
                                                 std::string_view app,
                                                 std::string_view uuid) {
    ORVANE_ASSIGN_OR_RETURN(
        auto row, q.QueryRow(std::string("SELECT ") + kConflictColumns +
                                 " FROM sync_conflicts WHERE app_uuid = ? AND "
                                 "conflict_uuid = ?",
                             app, uuid));
    if (!row) {
      return base::Fail(base::ErrorKind::kNotFound,
                        "conflict " + std::string(uuid) + " not found");
    }
    return ReadConflict(*row);
  }

  static base::Status Settle(appdb::Tx& tx, std::string_view app,
                             std::string_view change, const PushVerdict& v) {
    std::string status = v.status;
    if (status == "already_processed") status = "accepted";
    ORVANE_RETURN_IF_ERROR(tx.Exec(
        "INSERT OR REPLACE INTO sync_settled (app_uuid, change_uuid, status, "
        "reason, revision_uuid, server_seq, server_time, conflict_uuid, "
        "provisional_head, server_revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)",
        app, change, status, v.reason, v.revision_uuid, v.server_seq,
        v.server_time, v.conflict_uuid, v.provisional_head, v.server_revision));
    return base::Ok();
  }

  // The app's newest log position, which pulls and the live stream read.
  static base::Status RecordLastSeq(appdb::Tx& tx, std::string_view app,
                                    int64_t seq) {
    ORVANE_RETURN_IF_ERROR(tx.Exec(
        "INSERT INTO sync_apps (app_uuid, last_seq) VALUES (?, ?) "
        "ON CONFLICT(app_uuid) DO UPDATE SET last_seq = excluded.last_seq",
        app, seq));
    return base::Ok();
  }

  static base::Status Log(appdb::Tx& tx, std::string_view app, int64_t seq,
                          std::string_view kind, std::string_view doc,
                          std::string_view revision,
                          std::string_view conflict) {
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("INSERT INTO sync_log (app_uuid, seq, kind, doc_uuid, "
                "revision_uuid, conflict_uuid) VALUES (?, ?, ?, ?, ?, ?)",
                app, seq, kind, doc, revision, conflict));
    return base::Ok();
  }

  static base::Result<PushVerdict> PushOne(appdb::Tx& tx, std::string_view app,
                                           const Caller& caller,
                                           const IncomingChange& c, int64_t now,
                                           int64_t& seq) {
    ORVANE_ASSIGN_OR_RETURN(
        auto settled,
        tx.QueryRow("SELECT status, reason, revision_uuid, server_seq, "
                    "server_time, conflict_uuid, provisional_head, "
                    "server_revision FROM sync_settled WHERE app_uuid = ? AND "
                    "change_uuid = ?",
                    app, c.change_uuid));
    if (settled) {
      PushVerdict v = ReadVerdict(*settled);
      if (v.status == "accepted") v.status = "already_processed";
      return v;
    }
    PushVerdict v;
    auto reject = [&](std::string reason) -> base::Result<PushVerdict> {
      v.status = "rejected";
      v.reason = std::move(reason);
      ORVANE_RETURN_IF_ERROR(Settle(tx, app, c.change_uuid, v));
      return v;
    };
    if (!c.refusal.empty()) return reject(c.refusal);
    ORVANE_ASSIGN_OR_RETURN(
        auto known,
        tx.QueryRow("SELECT server_seq, server_time FROM sync_revisions WHERE "
                    "app_uuid = ? AND revision_uuid = ?",
                    app, c.revision_uuid));
    if (known) {
      v.status = "already_processed";
      v.revision_uuid = c.revision_uuid;
      v.server_seq = known->Int64(0);
      v.server_time = known->Int64(1);
      ORVANE_RETURN_IF_ERROR(Settle(tx, app, c.change_uuid, v));
      return v;
    }
    ORVANE_ASSIGN_OR_RETURN(
        auto head,
        tx.QueryRow("SELECT revision_uuid, readers, authors FROM sync_heads "
                    "WHERE app_uuid = ? AND doc_uuid = ?",
                    app, c.doc_uuid));
    std::optional<model::SecurityMeta> head_security;
    if (head) {
      head_security =
          model::SecurityMeta{ListFrom(head->Text(1)), ListFrom(head->Text(2))};
    }
    if (std::string why =
            WriteRefusal(caller, head_security ? &*head_security : nullptr, c);
        !why.empty()) {
      return reject(std::move(why));
    }
    const std::string head_rev = head ? head->Text(0) : "";
    bool accept = !head || c.base_revision == head_rev ||
                  (c.op == "resolve_conflict" &&
                   std::find(c.parents.begin(), c.parents.end(), head_rev) !=
                       c.parents.end());
    if (!accept) {
      ORVANE_ASSIGN_OR_RETURN(accept, SameChange(tx, app, c, head_rev));
    }
    std::vector<std::string> parents = c.parents;
    if (c.op != "resolve_conflict") {
      parents.clear();
      if (!c.base_revision.empty()) parents.push_back(c.base_revision);
    }
    const int64_t rev_seq = ++seq;
    ORVANE_RETURN_IF_ERROR(tx.Exec(
        "INSERT INTO sync_revisions (app_uuid, revision_uuid, doc_uuid, "
        "parent_ids, snapshot, snapshot_hash, author, device, op, "
        "client_time, server_time, server_seq) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?)",
        app, c.revision_uuid, c.doc_uuid, IdsJSON(parents), Blob{c.snapshot},
        c.snapshot_hash, caller.account_uuid, caller.device_uuid, c.op,
        c.client_time, now, rev_seq));
    ORVANE_RETURN_IF_ERROR(
        Log(tx, app, rev_seq, Kind(c.type), c.doc_uuid, c.revision_uuid, ""));
    v.revision_uuid = c.revision_uuid;
    v.server_seq = rev_seq;
    v.server_time = now;
    if (accept) {
      ORVANE_RETURN_IF_ERROR(tx.Exec(
          "INSERT INTO sync_heads (app_uuid, doc_uuid, revision_uuid, type, "
          "deleted, readers, authors) VALUES (?, ?, ?, ?, ?, ?, ?) ON "
          "CONFLICT(app_uuid, doc_uuid) DO UPDATE SET revision_uuid = "
          "excluded.revision_uuid, deleted = excluded.deleted, readers = "
          "excluded.readers, authors = excluded.authors",
          app, c.doc_uuid, c.revision_uuid, c.type, c.deleted,
          ListJSON(c.security.readers), ListJSON(c.security.authors)));
      if (c.op == "resolve_conflict") {
        ORVANE_RETURN_IF_ERROR(
            tx.Exec("UPDATE sync_conflicts SET resolved_at = ?, resolved_by "
                    "= ? WHERE app_uuid = ? AND doc_uuid = ? AND resolved_at "
                    "IS NULL",
                    now, caller.account_uuid, app, c.doc_uuid));
      }
      v.status = "accepted";
    } else {
      // The head stays; both versions are logged so that every device can
      // show them side by side.
      v.status = "conflict";
      v.conflict_uuid = base::NewUUID();
      v.provisional_head = head_rev;
      v.server_revision = head_rev;
      ORVANE_RETURN_IF_ERROR(tx.Exec(
          "INSERT INTO sync_conflicts (app_uuid, conflict_uuid, doc_uuid, "
          "base_revision, branch_revisions, provisional_head, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          app, v.conflict_uuid, c.doc_uuid, c.base_revision,
          IdsJSON({head_rev, c.revision_uuid}), head_rev, now));
      ORVANE_RETURN_IF_ERROR(
          Log(tx, app, ++seq, "conflict", c.doc_uuid, "", v.conflict_uuid));
    }
    ORVANE_RETURN_IF_ERROR(Settle(tx, app, c.change_uuid, v));
    return v;
  }

  std::shared_ptr<appdb::DB> db_;
};

}  // namespace

std::string WriteRefusal(const Caller& caller,
                         const model::SecurityMeta* head_security,
                         const IncomingChange& change) {
  const std::string& role = caller.identity.role;
  if (!security::RoleAtLeast(role, security::kRoleEditor)) {
    return "your role does not permit this action";
  }
  if (model::IsDesignType(change.type) &&
      !security::RoleAtLeast(role, security::kRoleDesigner)) {
    return "changing the app's design needs the designer role or above";
  }
  if (head_security != nullptr) {
    if (!caller.identity.CanWrite(*head_security)) {
      return "this account may not change that record";
    }
  } else if (!caller.identity.CanWrite(change.security)) {
    return "this account is not among the new record's authors";
  }
  return "";
}

base::Result<std::unique_ptr<SyncStore>> OpenSqliteSyncStore(
    const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return base::Fail(base::ErrorKind::kIo,
                        "create data folder " + dir + ": " + ec.message());
    }
    ::chmod(dir.c_str(), 0700);
  }
  // Every commit is synced to the disk before the server answers for it.
  const sqliteuri::Params params = {
      {"_pragma",
       {"busy_timeout(5000)", "journal_mode(WAL)", "synchronous(FULL)"}}};
  ORVANE_ASSIGN_OR_RETURN(
      auto db,
      appdb::OpenDatabase(
          (std::filesystem::path(dir) / kSyncDatabaseFile).string(), params,
          /*create=*/true),
      "open sync database");
  if (auto st = db->ExecScript(kSchema); !st) {
    (void)db->Close();
    return base::Fail(std::move(st).error().Wrap("create sync tables"));
  }
  // Members were people only at first: a file from then gains the columns
  // of groups and data roles.
  if (!db->QueryRow("SELECT principal_type FROM sync_members LIMIT 0")) {
    if (auto st = db->ExecScript(kMemberColumns); !st) {
      (void)db->Close();
      return base::Fail(std::move(st).error().Wrap("add member columns"));
    }
  }
  // Access entries logged only lowerings at first.
  if (!db->QueryRow("SELECT raised FROM sync_access_sweeps LIMIT 0")) {
    if (auto st = db->ExecScript(kSweepColumns); !st) {
      (void)db->Close();
      return base::Fail(std::move(st).error().Wrap("add access sweep column"));
    }
  }
  return std::unique_ptr<SyncStore>(new SqliteSyncStore(std::move(db)));
}

}  // namespace orvane::hosted
