/*
 * Reads and writes the sync state around a round: the counts and cursor behind the status, the
 * reported role and identities, the time of the last round, and the design memo of the search
 * projection. Stored cursor text goes through ParseCursor for both ReadStatus and Cursor, so
 * damaged text is an error in either and not a silent restart from 0. Verify builds the local
 * digest from the live heads through DigestBuilder before it asks the server for its own.
 */
#include "sync/session.h"

#include <fmt/format.h>

#include <charconv>

#include "appdb/manifest.h"
#include "base/quote.h"
#include "base/sha256.h"
#include "design/bundle.h"
#include "documents/remote.h"
#include "model/record_type.h"
#include "search/index.h"
#include "sync/too_large.h"

namespace orvane::sync {

using base::ErrorKind;

base::Result<int64_t> ParseCursor(std::string_view text) {
  if (text.empty()) return int64_t{0};
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both tests are needed: from_chars stops at the first character it cannot use and still reports
  // success, so "12x" parses as 12 with `end` at the x. "9223372036854775808", one past the int64
  // maximum, fails with result_out_of_range instead. A leading minus is accepted; a plus sign or a
  // space is not.
  if (ec != std::errc() || end != text.data() + text.size()) {
    const char* why = ec == std::errc::result_out_of_range
                          ? "out of range"
                          : "not a decimal integer";
    return base::Fail(ErrorKind::kInvalidArgument,
                      fmt::format("bad cursor {}: {}", base::Quote(text), why));
  }
  return v;
}

Session::Session(Client client, std::shared_ptr<appdb::DB> db, Clock now)
    : client_(std::move(client)), db_(std::move(db)), now_(std::move(now)) {
  // The hook holds a bare `this`, so a copy of it must not be called after the session is gone.
  // Session cannot be copied or moved, which keeps the pointer right while it lives.
  reindex = [this](appdb::Tx& tx, const model::Document& doc,
                   const model::Operation& op) {
    return MemoReindex(tx, doc, op);
  };
}

base::Result<Status> Session::ReadStatus(std::string_view state) {
  Status s;
  ORVANE_ASSIGN_OR_RETURN(
      auto pending,
      db_->QueryRow("SELECT count(*) FROM pending_changes WHERE last_error "
                    "NOT LIKE 'rejected:%'"),
      "status: count pending");
  s.pending = pending ? pending->Int64(0) : 0;
  ORVANE_ASSIGN_OR_RETURN(
      auto rejected,
      db_->QueryRow("SELECT count(*) FROM pending_changes WHERE last_error "
                    "LIKE 'rejected:%'"),
      "status: count rejected");
  s.rejected = rejected ? rejected->Int64(0) : 0;
  ORVANE_ASSIGN_OR_RETURN(
      auto conflicts,
      db_->QueryRow("SELECT count(*) FROM document_conflicts WHERE "
                    "resolved_at IS NULL"),
      "status: count conflicts");
  s.conflicts = conflicts ? conflicts->Int64(0) : 0;
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      db_->QueryRow(
          "SELECT server_cursor, last_sync_at FROM sync_state WHERE id = 1"),
      "status: read sync state");
  if (!row) {
    return base::Fail(ErrorKind::kNotFound,
                      "status: read sync state: no sync state row");
  }
  ORVANE_ASSIGN_OR_RETURN(s.cursor, ParseCursor(row->Text(0)), "status");
  s.last_sync = row->IsNull(1) ? 0 : row->Int64(1);
  ORVANE_ASSIGN_OR_RETURN(s.too_large, LoadTooLarge(*db_), "status");
  // A given state replaces the derived one, but the counts above are filled in either way. When
  // derived, trouble outranks waiting work: 4 pending and 1 rejected give "attention", 4 pending
  // alone give "pending".
  if (!state.empty()) {
    s.state = std::string(state);
  } else if (s.rejected > 0 || s.conflicts > 0 || !s.too_large.empty()) {
    s.state = "attention";
  } else if (s.pending <= 0) {
    s.state = "up_to_date";
  } else {
    s.state = "pending";
  }
  return s;
}

base::Result<int64_t> CountUnsentConflicts(appdb::Querier& q,
                                           std::string_view device_uuid) {
  // The namespace must be spelled out; the bare name would find this function again and recurse.
  return documents::CountUnsentConflicts(q, device_uuid);
}

base::Result<int64_t> Session::Cursor() {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      db_->QueryRow("SELECT server_cursor FROM sync_state WHERE id = 1"),
      "read cursor");
  if (!row) {
    return base::Fail(ErrorKind::kNotFound, "read cursor: no sync state row");
  }
  return ParseCursor(row->Text(0));
}

void Session::PersistSelfRole(std::string_view role) {
  // An empty role leaves the stored one in place.
  if (role.empty()) return;
  (void)appdb::SetManifestValue(*db_, "self_role", role);
}

void Session::PersistIdentities(
    const std::optional<std::vector<std::string>>& ids) {
  // No list keeps what is stored, while an empty list overwrites it with "[]".
  if (!ids) return;
  json::Array list;
  for (const std::string& id : *ids) list.push_back(json::Value(id));
  (void)appdb::SetManifestValue(*db_, "identities",
                                json::WriteCompact(json::Value(list)));
}

base::Status Session::MarkSynced() {
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("UPDATE sync_state SET last_sync_at = ?, state = 'idle' "
                "WHERE id = 1",
                now_()),
      "mark synced");
  return base::Ok();
}

base::Status Session::MemoReindex(appdb::Tx& tx, const model::Document& doc,
                                  const model::Operation& op) {
  // Must come before the projection: a design record changes what later records are indexed by, so
  // the memo is dropped and the next request loads the design again.
  if (model::IsDesignType(doc.type)) bundle_memo_.reset();
  // The design is loaded when the projector asks for it, and through `tx`, so the load sees what
  // this transaction has already written. A failed load yields null and is not remembered, so the
  // next request tries again.
  search::Projector projector([this, &tx]() -> design::BundlePtr {
    if (bundle_memo_) return bundle_memo_;
    auto loaded = design::LoadBundleFrom(tx);
    if (!loaded) return nullptr;
    bundle_memo_ = std::make_shared<const design::Bundle>(std::move(*loaded));
    return bundle_memo_;
  });
  return projector.Project(tx, doc, op);
}

// ---- Digest and verify. ----

struct DigestBuilder::State {
  base::Sha256 sha;
};

DigestBuilder::DigestBuilder() : state_(std::make_unique<State>()) {}
// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
DigestBuilder::~DigestBuilder() = default;

void DigestBuilder::Add(std::string_view doc_uuid,
                        std::string_view revision_id) {
  state_->sha.Update(doc_uuid);
  // The explicit length keeps the zero byte, which a plain C string would lose as its terminator.
  // The separators keep pairs apart: without them "ab" + "c" and "a" + "bc" would hash alike.
  state_->sha.Update(std::string_view("\0", 1));
  state_->sha.Update(revision_id);
  state_->sha.Update("\n");
  ++count_;
}

std::string DigestBuilder::FinishHex() { return state_->sha.FinishHex(); }

base::Result<std::pair<int64_t, std::string>> Session::LocalDigest() {
  DigestBuilder digest;
  ORVANE_RETURN_IF_ERROR(documents::EachLiveHeadRevision(
                             *db_,
                             [&](std::string_view uuid,
                                 std::string_view revision) -> base::Status {
                               digest.Add(uuid, revision);
                               return base::Ok();
                             }),
                         "local digest");
  const int64_t n = digest.count();
  return std::make_pair(n, digest.FinishHex());
}

base::Result<VerifyResult> Session::Verify(const base::CancelToken& cancel) {
  ORVANE_ASSIGN_OR_RETURN(auto local, LocalDigest());
  ORVANE_ASSIGN_OR_RETURN(DigestResult server, client_.Digest(cancel));
  VerifyResult v;
  v.local_documents = local.first;
  v.local_digest = local.second;
  v.server_documents = server.documents;
  v.server_digest = server.digest;
  // The digests alone decide the match; the two counts are carried along for the caller to report.
  v.match = v.local_digest == v.server_digest;
  return v;
}

}  // namespace orvane::sync
