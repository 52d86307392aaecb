// Reading a type's records for the import in steps, the key index of update
// by key, and the state one import keeps across its parts.
#include <fmt/format.h>

#include <algorithm>

#include "base/uuid.h"
#include "csvload/linkkeys.h"
#include "csvload/matchkey.h"
#include "documents/head_rows.h"
#include "documents/rowid_reads.h"
#include "runtime/imports/import_internal.h"

namespace orvane::runtime::import {
namespace {

// Collects hex digits in pairs and skips every other character, so dashes and letter case make no
// difference: "3f-A0" gives the bytes 0x3f and 0xa0. Text with fewer than 32 digits leaves the
// remaining bytes zero, and digits after the 32nd are ignored.
std::array<uint8_t, 16> PackUUID(std::string_view text) {
  std::array<uint8_t, 16> out{};
  size_t n = 0;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : text) {
    int v = nibble(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else if (n < out.size()) {
      out[n++] = static_cast<uint8_t>(hi << 4 | v);
      hi = -1;
    }
  }
  return out;
}

// Writes lower case with dashes before bytes 4, 6, 8 and 10, the 8-4-4-4-12 form of 36 characters.
// An id that went through PackUUID comes back in this form, however it was spelled before.
std::string UnpackUUID(const std::array<uint8_t, 16>& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

}  // namespace

// Calls fn for each live record that who may read, in steps of at most step rows. fn returns false
// to stop early, which still counts as success, so a caller that needs to know must keep its own
// flag. The step must be above zero, because the end is recognised by a page shorter than it.
base::Status ScanRecords(appdb::Querier& q, const security::Identity& who,
                         std::string_view type,
                         const std::function<bool(StoredRecord&)>& fn,
                         size_t step) {
  // By rowid from the last one read: each statement is short, and the walk
  // reads every row once however many statements it takes.
  int64_t last = 0;
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(
        std::vector<documents::HeadEntry> heads,
        documents::LiveHeadEntriesAfter(q, type, last, step));
    for (documents::HeadEntry& head : heads) {
      // Moves on before the permission check, so skipped rows count as read. Otherwise a full page
      // of unreadable records would be fetched again and again.
      last = head.rowid;
      ORVANE_ASSIGN_OR_RETURN(model::IdentityList readers,
                              documents::DecodeIdentityList(head.readers),
                              "list documents");
      model::SecurityMeta security;
      security.readers = std::move(readers);
      // Checked before the payload is decoded: a record hidden from this user costs no decoding,
      // and its payload cannot fail the scan.
      if (!who.CanRead(security)) continue;
      ORVANE_ASSIGN_OR_RETURN(auto payload,
                              documents::DecodeObjectColumn(head.payload),
                              "list documents");
      // The record is built afresh for each call, so fn may move its parts out. A missing payload
      // becomes an empty object.
      StoredRecord rec{last, std::move(head.uuid),
                       payload ? std::move(*payload) : json::Object{}};
      if (!fn(rec)) return base::Ok();
    }
    // Compares the rows fetched, not those handed to fn. With a step of 100, a page of 100 rows
    // leads to another read even if fn saw none of them.
    if (heads.size() < step) return base::Ok();
  }
}

// Refresh takes max_rowid as the starting point for new rows and latest as the one for changed
// rows.
base::Result<Fingerprint> TypeFingerprint(appdb::Querier& q,
                                          std::string_view type) {
  ORVANE_ASSIGN_OR_RETURN(documents::TypeMarks marks,
                          documents::TypeMarksOf(q, type));
  Fingerprint f;
  f.max_rowid = marks.max_rowid;
  f.latest = marks.latest;
  ORVANE_ASSIGN_OR_RETURN(f.writes, appdb::WritesSoFar(q), "read type");
  return f;
}

// Reads the form's fields of each readable record as key strings. Cells follow the order of
// form.fields, and rows and uuids run in parallel, so index i means the same record in both. An
// empty optional means too many records, which is distinct from an error.
base::Result<std::optional<csvload::TargetCollection>> ReadCollection(
    appdb::Querier& q, const security::Identity& who,
    const design::Form& form) {
  csvload::TargetCollection t;
  t.type = form.document_type;
  for (const design::Field& f : form.fields) {
    t.fields.push_back(f.name);
    t.labels.push_back(f.label);
  }
  bool over = false;
  ORVANE_RETURN_IF_ERROR(ScanRecords(q, who, t.type, [&](StoredRecord& rec) {
    // Tested before adding, so exactly kMaxLinkRecords records still fit and the next one sets the
    // flag. The scan ends with success in either case, so the flag alone tells them apart.
    if (static_cast<int64_t>(t.uuids.size()) >= kMaxLinkRecords) {
      over = true;
      return false;
    }
    csvload::Row row;
    row.reserve(t.fields.size());
    for (const std::string& name : t.fields) {
      row.push_back(csvload::KeyString(rec.payload.Find(name)));
    }
    t.rows.push_back(std::move(row));
    t.uuids.push_back(std::move(rec.uuid));
    return true;
  }));
  if (over) return std::optional<csvload::TargetCollection>();
  return std::optional<csvload::TargetCollection>(std::move(t));
}

uint64_t KeyHash(std::string_view key) {
  // FNV-1a, 64 bits: the same on every run, so an index never depends on the
  // process that built it.
  uint64_t h = 1469598103934665603ull;
  // Unsigned, so that a byte such as 0xC3 enters the hash as 0xC3 and is not sign-extended where
  // char is signed.
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Stores a hash and a packed id for each record, not the key text. Records whose field is missing,
// null or empty after normalizing get no entry.
base::Result<MatchIndex> MatchIndex::Build(appdb::Querier& q,
                                           const security::Identity& who,
                                           std::string_view type,
                                           std::string_view field) {
  MatchIndex index;
  index.type_ = std::string(type);
  index.field_ = std::string(field);
  ORVANE_RETURN_IF_ERROR(ScanRecords(q, who, type, [&](StoredRecord& rec) {
    const json::Value* v = rec.payload.Find(field);
    if (v == nullptr || v->is_null()) return true;
    std::string key = csvload::MatchKeyNormalize(csvload::KeyString(v));
    if (!key.empty())
      index.entries_.push_back({KeyHash(key), PackUUID(rec.uuid)});
    return true;
  }));
  index.Sort();
  return index;
}

// Lookup's binary search needs this order. The sort is stable, so entries with equal hashes stay
// in the order they were added, which after Build is the order of the scan.
void MatchIndex::Sort() {
  std::stable_sort(
      entries_.begin(), entries_.end(),
      [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
}

// Hashes the key as given, so it must already be normalized the way Build does it. Entries are
// matched by hash alone, and several records may come back for one key.
std::vector<std::string> MatchIndex::Lookup(std::string_view key) const {
  const uint64_t h = KeyHash(key);
  auto lo =
      std::lower_bound(entries_.begin(), entries_.end(), h,
                       [](const Entry& e, uint64_t v) { return e.hash < v; });
  std::vector<std::string> out;
  for (auto it = lo; it != entries_.end() && it->hash == h; ++it) {
    out.push_back(UnpackUUID(it->uuid));
  }
  return out;
}

// Drops the entries of every record named, then adds those with a key. An empty key therefore just
// removes the record. Keys must come normalized, as they are hashed unchanged.
void MatchIndex::Put(
    const std::vector<std::pair<std::string, std::string>>& uuid_keys) {
  if (uuid_keys.empty()) return;
  std::vector<std::array<uint8_t, 16>> gone;
  for (const auto& [uuid, key] : uuid_keys) gone.push_back(PackUUID(uuid));
  // Sorted for the binary search below, which runs once for each entry of the index.
  std::sort(gone.begin(), gone.end());
  std::erase_if(entries_, [&](const Entry& e) {
    return std::binary_search(gone.begin(), gone.end(), e.uuid);
  });
  for (const auto& [uuid, key] : uuid_keys) {
    if (!key.empty()) entries_.push_back({KeyHash(key), PackUUID(uuid)});
  }
  Sort();
}

// Brings the index up to date from the state that since describes. Records that are trashed,
// unreadable for who or without a value are passed on with an empty key, so that Put removes what
// was indexed for them before.
base::Status MatchIndex::Refresh(appdb::Querier& q,
                                 const security::Identity& who,
                                 const Fingerprint& since) {
  // New rows by rowid, changed ones by the type's change time: both are
  // ranges of an index, however large the type.
  std::vector<std::pair<std::string, std::string>> changed;
  auto take =
      [&](const std::vector<documents::HeadEntry>& heads) -> base::Status {
    for (const documents::HeadEntry& head : heads) {
      std::string key;
      ORVANE_ASSIGN_OR_RETURN(model::IdentityList readers,
                              documents::DecodeIdentityList(head.readers),
                              "list documents");
      model::SecurityMeta security;
      security.readers = std::move(readers);
      if (!head.trashed && who.CanRead(security)) {
        ORVANE_ASSIGN_OR_RETURN(auto payload,
                                documents::DecodeObjectColumn(head.payload),
                                "list documents");
        const json::Value* v = payload ? payload->Find(field_) : nullptr;
        if (v != nullptr && !v->is_null()) {
          key = csvload::MatchKeyNormalize(csvload::KeyString(v));
        }
      }
      changed.emplace_back(head.uuid, std::move(key));
    }
    return base::Ok();
  };
  ORVANE_ASSIGN_OR_RETURN(
      std::vector<documents::HeadEntry> added,
      documents::HeadEntriesAddedAfter(q, type_, since.max_rowid));
  ORVANE_RETURN_IF_ERROR(take(added));
  ORVANE_ASSIGN_OR_RETURN(
      std::vector<documents::HeadEntry> updated,
      documents::HeadEntriesChangedSince(q, type_, since.latest));
  ORVANE_RETURN_IF_ERROR(take(updated));
  // Applied after both reads have succeeded, so an error above leaves the index as it was.
  Put(changed);
  return base::Ok();
}

// Finds or creates the session of one import in an app; without an import id there is none. The
// lock covers the map and the time of last use, not the work done on the session afterwards.
std::shared_ptr<Session> SessionFor(std::string_view app_uuid,
                                    std::string_view import_id) {
  if (import_id.empty()) return nullptr;
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<Session>> sessions;
  constexpr size_t kMaxSessions = 8;
  constexpr auto kIdle = std::chrono::hours(1);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  // Runs before the lookup, so an import that returns after more than an hour gets a new session
  // instead of its old one.
  std::erase_if(sessions,
                [&](const auto& kv) { return now - kv.second->used > kIdle; });
  std::string key = std::string(app_uuid) + "/" + std::string(import_id);
  auto it = sessions.find(key);
  if (it == sessions.end()) {
    // Room is made for new keys only: with 8 sessions held, a ninth import displaces the one
    // unused for longest. A caller still holding that session keeps it alive through its shared
    // pointer.
    if (sessions.size() >= kMaxSessions) {
      auto oldest = std::min_element(sessions.begin(), sessions.end(),
                                     [](const auto& a, const auto& b) {
                                       return a.second->used < b.second->used;
                                     });
      sessions.erase(oldest);
    }
    it = sessions.emplace(key, std::make_shared<Session>()).first;
  }
  it->second->used = now;
  return it->second;
}

// The name depends on nothing but the three arguments, so each part of an import that passes the
// same ones arrives at the same name.
base::UUIDSequence RecordUUIDs(std::string_view app_uuid,
                               std::string_view import_id,
                               std::string_view type) {
  // One import's records sort by row: its parts append to the indexes keyed
  // by record instead of dirtying a page of each for every row.
  return base::UUIDSequence(
      fmt::format("import/{}/{}/{}", app_uuid, import_id, type));
}

// The row must not be negative, since the cast would turn -1 into the largest 64-bit number.
std::string RecordUUID(std::string_view app_uuid, std::string_view import_id,
                       std::string_view type, int64_t row) {
  return RecordUUIDs(app_uuid, import_id, type).At(static_cast<uint64_t>(row));
}

}  // namespace orvane::runtime::import
