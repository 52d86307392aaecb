// The sync service of the local account server, under /v1/apps/{app}/:
//
//   POST sync/push     {"deviceUuid", "changes"} -> {"results"}, one per change
//   GET  sync/pull     ?after=&limit=  the log after a cursor; an entry
//                      that logs a lowered access goes out as the removal of
//                      each record of its span the caller may no longer read,
//                      one that logs a raised access as the current head of
//                      each record of its span the caller may read now and
//                      could not before
//   POST sync/ack      {"deviceUuid", "seq", "accessVersion"}
//   GET  bootstrap     ?after=&limit=  the app's records, a page at a time
//   GET  sync/digest   the digest over the live records
//   GET  sync/events   an event stream: "change" with {"cursor"} when the
//                      log moves on (not for the caller's own changes), a
//                      comment while it does not
//
// Every call needs an access token of an approved device of the app's owner
// or of one of its members; a reader's push is refused whole. Each record
// pushed is encoded again with the program's own canonical encoder and its
// hash checked, so a record is stored only as the bytes every device hashes.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <set>

#include "account_server.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "model/canonical.h"
#include "model/json_codec.h"
#include "model/operation.h"
#include "model/record_type.h"
#include "sync_store.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;
using internal::WriteError;
using internal::WriteJSON;

namespace {

constexpr int64_t kMaxLimit = 500;
constexpr size_t kMaxPushBody = 64 << 20;
constexpr size_t kMaxChangesPerPush = 1000;

void WriteStoreError(ResponseWriter& w, const base::Error& err) {
  base::Logf("hosted", "sync store: {}", err.message());
  WriteError(w, 500, "the account server failed; try again");
}

// A query integer; `fallback` when absent, nullopt when malformed.
std::optional<int64_t> QueryInt(const Request& r, std::string_view name,
                                int64_t fallback) {
  auto text = r.Query(name);
  if (!text || text->empty()) return fallback;
  int64_t v = 0;
  auto [end, ec] =
      std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size())
    return std::nullopt;
  return v;
}

// The page a pull or a download asks for: entries after the cursor `after`,
// at most `limit` of them (a limit out of range is the largest); nullopt
// when either is malformed.
struct PageQuery {
  int64_t after = 0;
  int64_t limit = kMaxLimit;
};
std::optional<PageQuery> PageQueryOf(const Request& r) {
  auto after = QueryInt(r, "after", 0);
  auto limit = QueryInt(r, "limit", kMaxLimit);
  if (!after || !limit) return std::nullopt;
  return PageQuery{*after,
                   *limit >= 1 && *limit <= kMaxLimit ? *limit : kMaxLimit};
}

// Room left in an answer beside its one record: the change's own members
// and the caller's role and identities.
constexpr int64_t kAnswerRoom = 256 << 10;

// What one page may carry under these options.
PageBudget BudgetOf(const ServerOptions& o, int64_t limit) {
  return PageBudget{
      .count = limit,
      .bytes = o.sync_page_bytes,
      .record_cap = o.sync_answer_cap > 0
                        ? std::max<int64_t>(1, o.sync_answer_cap - kAnswerRoom)
                        : 0};
}

void AppendIds(std::string& out, const std::vector<std::string>& ids) {
  out += '[';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    json::AppendQuoted(out, ids[i]);
  }
  out += ']';
}

void AppendRevision(std::string& out, const StoredRevision& r) {
  out += "{\"uuid\":";
  json::AppendQuoted(out, r.uuid);
  out += ",\"appUuid\":";
  json::AppendQuoted(out, r.app_uuid);
  out += ",\"docUuid\":";
  json::AppendQuoted(out, r.doc_uuid);
  out += ",\"parentIds\":";
  AppendIds(out, r.parent_ids);
  // Stored as canonical JSON, so it goes out as it is.
  out += ",\"snapshot\":";
  out += r.snapshot;
  out += ",\"snapshotHash\":";
  json::AppendQuoted(out, r.snapshot_hash);
  out += ",\"author\":";
  json::AppendQuoted(out, r.author);
  out += ",\"device\":";
  json::AppendQuoted(out, r.device);
  out += ",\"op\":";
  json::AppendQuoted(out, r.op);
  out += fmt::format(",\"clientTime\":{},\"serverTime\":{},\"serverSeq\":{}}}",
                     r.client_time, r.server_time, r.server_seq);
}

json::Value ConflictJSON(const StoredConflict& c) {
  model::Conflict m;
  m.uuid = c.uuid;
  m.app_uuid = c.app_uuid;
  m.doc_uuid = c.doc_uuid;
  m.base_revision = c.base_revision;
  m.branch_revisions = c.branch_revisions;
  m.provisional_head = c.provisional_head;
  m.created_at = c.created_at;
  m.resolved_at = c.resolved_at;
  m.resolved_by = c.resolved_by;
  return model::ToJson(m);
}

// The notice that stands in for a record too large for any answer: the
// device names it to its person and pulls on past it. A deletion needs none
// of the record's content and goes as one.
void AppendOversize(std::string& out, const LoggedChange& c) {
  out += fmt::format("{{\"kind\":\"{}\",\"seq\":{},\"docUuid\":",
                     c.oversize->deleted ? "delete" : "too_large", c.seq);
  json::AppendQuoted(out, c.doc_uuid.empty() && c.revision
                              ? c.revision->doc_uuid
                              : c.doc_uuid);
  out += ",\"revisionUuid\":";
  json::AppendQuoted(out, c.revision ? c.revision->uuid : "");
  if (!c.oversize->deleted) {
    out += fmt::format(",\"bytes\":{},\"title\":", c.oversize->bytes);
    json::AppendQuoted(out, c.oversize->title);
  }
  out += '}';
}

void AppendChange(std::string& out, const LoggedChange& c) {
  if (c.oversize) return AppendOversize(out, c);
  out += "{\"kind\":";
  json::AppendQuoted(out, c.kind);
  out += fmt::format(",\"seq\":{},\"docUuid\":", c.seq);
  json::AppendQuoted(out, c.doc_uuid);
  if (c.revision) {
    out += ",\"revisionUuid\":";
    json::AppendQuoted(out, c.revision->uuid);
    out += ",\"revision\":";
    AppendRevision(out, *c.revision);
  }
  if (c.conflict) {
    out += ",\"conflict\":";
    out += json::WriteCompact(ConflictJSON(*c.conflict));
  }
  out += '}';
}

// Whether the caller may read the record as this revision left it; an
// unreadable snapshot counts as readable, so nothing is withheld by mistake
// of encoding (the device checks the hash anyway).
bool MayRead(const security::Identity& who, const LoggedChange& c) {
  if (security::SeesAll(who.role)) return true;
  if (c.oversize) return who.CanRead(c.oversize->security);
  if (!c.revision) return true;
  const StoredRevision& rev = *c.revision;
  auto parsed = json::Parse(rev.snapshot);
  if (!parsed) return true;
  auto doc = model::DocumentFromJson(*parsed);
  if (!doc) return true;
  return who.CanRead(doc->security);
}

void AppendRemoval(std::string& out, int64_t seq, std::string_view doc) {
  out +=
      fmt::format("{{\"kind\":\"access_removal\",\"seq\":{},\"docUuid\":", seq);
  json::AppendQuoted(out, doc);
  out += '}';
}

// A change the caller may not see goes out as the removal of its record,
// so a device that held the record drops it.
void AppendVisibleChange(std::string& out, const LoggedChange& c,
                         const security::Identity& who) {
  if ((c.revision || c.oversize) && !MayRead(who, c)) {
    AppendRemoval(out, c.seq,
                  c.doc_uuid.empty() ? c.revision->doc_uuid : c.doc_uuid);
    return;
  }
  AppendChange(out, c);
}

// Whether a lowering of access logged for `principals` concerns the caller.
bool Concerns(const std::vector<std::string>& principals,
              const security::Identity& who) {
  for (const std::string& p : principals) {
    if (std::find(who.identities.begin(), who.identities.end(), p) !=
        who.identities.end()) {
      return true;
    }
  }
  return false;
}

void AppendAccess(std::string& out, int64_t access_version,
                  const std::string& role, const security::Identity& id) {
  out += fmt::format(",\"accessVersion\":{},\"role\":", access_version);
  json::AppendQuoted(out, role);
  out += ",\"identities\":";
  AppendIds(out, id.identities);
}

// Sends an answer assembled as text, changed first by a scripted rewrite.
void WriteAnswer(ResponseWriter& w, std::string body, const Fault& kept) {
  if (kept.rewrite) {
    auto parsed = json::Parse(body);
    if (parsed) {
      kept.rewrite(*parsed);
      body = json::WriteCompact(*parsed);
    }
  }
  body.push_back('\n');
  w.headers().Set("Content-Type", "application/json; charset=utf-8");
  w.headers().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(body);
}

// Reads one pushed change; a change the service refuses on its own carries
// the refusal, never an error of the whole push.
IncomingChange ReadChange(const json::Object& o, std::string_view app) {
  auto text = [&](std::string_view key) {
    const json::Value* v = o.Find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  IncomingChange c;
  c.change_uuid = text("changeUuid");
  c.base_revision = text("baseRevision");
  c.op = text("op");
  c.snapshot_hash = text("snapshotHash");
  if (const json::Value* t = o.Find("clientTime")) {
    c.client_time = t->GetInt64().value_or(0);
  }
  if (const json::Value* p = o.Find("parents"); p && p->is_array()) {
    for (const json::Value& id : p->as_array()) {
      if (id.is_string()) c.parents.push_back(id.as_string());
    }
  }
  if (!model::Operation(c.op).Valid()) {
    c.refusal = "unknown operation \"" + c.op + "\"";
    return c;
  }
  const json::Value* doc = o.Find("doc");
  if (doc == nullptr || !doc->is_object()) {
    c.refusal = "the change carries no record";
    return c;
  }
  auto record = model::DocumentFromJson(*doc);
  if (!record) {
    c.refusal = "the record does not decode: " + record.error().message();
    return c;
  }
  auto canonical = model::CanonicalJSON(*record);
  if (!canonical) {
    c.refusal = "the record does not encode: " + canonical.error().message();
    return c;
  }
  if (base::Sha256Hex(*canonical) != c.snapshot_hash) {
    c.refusal = "the record does not match its snapshot hash";
    return c;
  }
  if (!base::ValidUUID(record->uuid) || !base::ValidUUID(record->revision_id)) {
    c.refusal = "the record has no valid identifier or revision";
    return c;
  }
  if (base::CanonicalUUID(record->app_uuid) != app) {
    c.refusal = "the record belongs to another app";
    return c;
  }
  c.doc_uuid = base::CanonicalUUID(record->uuid);
  c.revision_uuid = record->revision_id;
  c.type = record->type;
  c.deleted = record->deleted_at.has_value();
  c.security = record->security;
  c.snapshot = std::move(*canonical);
  return c;
}

}  // namespace

base::Result<std::vector<std::string>> HostedServer::AccessRemovals(
    std::string_view app_uuid, const LoggedChange& entry,
    const security::Identity& who) {
  std::vector<std::string> out;
  // Someone who sees everything loses nothing; nor does anyone the lowering
  // was not about. What the caller may still read is not sent again: the
  // device has it, and every later change of it comes through the log.
  if (security::SeesAll(who.role) || !Concerns(entry.principals, who))
    return out;
  ORVANE_ASSIGN_OR_RETURN(
      auto heads, sync_->HeadsIn(app_uuid, entry.from_pos, entry.to_pos));
  for (const HeadAccess& h : heads) {
    if (!who.CanRead(h.security)) out.push_back(h.doc_uuid);
  }
  return out;
}

base::Result<std::vector<LoggedChange>> HostedServer::AccessAdditions(
    std::string_view app_uuid, const LoggedChange& entry,
    const security::Identity& who) {
  std::vector<LoggedChange> out;
  auto mine = std::find_if(
      entry.raised.begin(), entry.raised.end(),
      [&](const AccessBefore& b) { return b.account_uuid == who.user_uuid; });
  if (mine == entry.raised.end()) return out;
  security::Identity before;
  before.role = mine->role;
  before.identities = mine->identities;
  // Someone who saw everything then has it all.
  if (mine->had_access && security::SeesAll(before.role)) return out;
  ORVANE_ASSIGN_OR_RETURN(
      auto heads, sync_->HeadsIn(app_uuid, entry.from_pos, entry.to_pos));
  std::vector<const HeadAccess*> wanted;
  std::vector<std::string> ids;
  for (const HeadAccess& h : heads) {
    if (!who.CanRead(h.security)) continue;
    if (mine->had_access && before.CanRead(h.security)) continue;
    wanted.push_back(&h);
    ids.push_back(h.revision_uuid);
  }
  ORVANE_ASSIGN_OR_RETURN(auto revisions, sync_->Revisions(app_uuid, ids));
  const int64_t cap = BudgetOf(options_, 1).record_cap;
  std::map<std::string, StoredRevision*> by_id;
  for (StoredRevision& r : revisions) by_id[r.uuid] = &r;
  for (const HeadAccess* h : wanted) {
    auto it = by_id.find(h->revision_uuid);
    // A head written after the entry is sent by its own entry further on,
    // which a pull reaches later; sending it here too would take the record
    // back to an older state on the way.
    if (it == by_id.end() || it->second->server_seq > entry.seq) continue;
    LoggedChange c;
    c.seq = entry.seq;
    c.kind = model::IsDesignType(h->type) ? "design" : "revision";
    c.doc_uuid = h->doc_uuid;
    c.revision = std::move(*it->second);
    const int64_t size = static_cast<int64_t>(c.revision->snapshot.size());
    if (cap > 0 && size > cap) {
      c.oversize = OversizeRecord{.bytes = size, .security = h->security};
      if (auto parsed = json::Parse(c.revision->snapshot)) {
        if (const json::Value* t = parsed->Find("title"); t && t->is_string())
          c.oversize->title = t->as_string();
        const json::Value* gone = parsed->Find("deletedAt");
        c.oversize->deleted = gone != nullptr && !gone->is_null();
      }
      c.revision->snapshot.clear();
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<HostedServer::GrantedApp> HostedServer::GrantedAppFor(
    ResponseWriter& w, Request& r, std::string_view app_param) {
  auto grant = Authorize(w, r);
  if (!grant) return std::nullopt;
  auto norm = base::NormalizeUUID(app_param);
  if (!norm) {
    WriteError(w, 404, "application not found");
    return std::nullopt;
  }
  auto app = store_->AppByUUID(*norm);
  if (!app) {
    WriteStoreError(w, app.error());
    return std::nullopt;
  }
  if (!*app) {
    WriteError(w, 404, "application not found");
    return std::nullopt;
  }
  return GrantedApp{*grant, **app};
}

std::optional<HostedServer::SyncAccess> HostedServer::AccessFor(
    ResponseWriter& w, Request& r, std::string_view app_param) {
  auto granted = GrantedAppFor(w, r, app_param);
  if (!granted) return std::nullopt;
  const Grant* grant = &granted->grant;
  const HostedApp* app = &granted->app;
  auto device = store_->DeviceOf(grant->account_uuid, grant->device_uuid);
  if (!device) {
    WriteStoreError(w, device.error());
    return std::nullopt;
  }
  if (!*device || (*device)->status != "approved") {
    WriteError(w, 403,
               "This device is waiting to be approved on one of your other "
               "devices.");
    return std::nullopt;
  }
  auto standing = StandingIn(*app, grant->account_uuid);
  if (!standing) {
    WriteStoreError(w, standing.error());
    return std::nullopt;
  }
  if (!*standing) {
    WriteError(w, 403, "application access has been revoked");
    return std::nullopt;
  }
  SyncAccess a;
  a.app_uuid = app->uuid;
  a.grant = *grant;
  a.role = (*standing)->role;
  a.access_version = (*standing)->access_version;
  a.identity = IdentityOf(grant->account_uuid, grant->device_uuid, **standing);
  return a;
}

// The app list, invitations and joins name an app as its own design does
// now: an accepted change of its application record renames the app here.
void HostedServer::FollowApplicationRecord(
    std::string_view app_uuid, const std::vector<IncomingChange>& changes,
    const std::vector<PushVerdict>& verdicts) {
  for (size_t i = 0; i < changes.size() && i < verdicts.size(); ++i) {
    const IncomingChange& c = changes[i];
    if (c.type != "design:application" || c.deleted ||
        verdicts[i].status != "accepted") {
      continue;
    }
    auto parsed = json::Parse(c.snapshot);
    if (!parsed) continue;
    const json::Value* payload = parsed->Find("payload");
    if (payload == nullptr || !payload->is_object()) continue;
    auto text = [&](std::string_view key) {
      const json::Value* v = payload->Find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    if (auto st = store_->SetAppLook(app_uuid, text("name"),
                                     text("description"), text("icon"));
        !st) {
      base::Logf("hosted", "renaming app {}: {}", app_uuid,
                 st.error().message());
    }
  }
}

base::Status HostedServer::AddSyncRoutes() {
  auto& rt = router_;
  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/apps/{app}/sync/push", [this](ResponseWriter& w, Request& r) {
        Fault kept;
        if (!Begin("sync-push", w, r, &kept)) return;
        auto access = AccessFor(w, r, r.PathValue("app"));
        if (!access) return;
        if (!security::RoleAtLeast(access->role, security::kRoleEditor)) {
          return WriteError(w, 403, "your role does not permit this action");
        }
        auto body = r.ReadAll(kMaxPushBody);
        if (!body) {
          return WriteError(
              w, body.error().Is(base::ErrorKind::kTooLarge) ? 413 : 400,
              "could not read the request body");
        }
        auto parsed = json::Parse(
            *body, {.max_bytes = kMaxPushBody, .max_memory = size_t{1} << 30});
        if (!parsed || !parsed->is_object()) {
          return WriteError(w, 400, "invalid JSON body");
        }
        const json::Value* list = parsed->Find("changes");
        if (list == nullptr || !list->is_array()) {
          return WriteError(w, 400, "changes must be a list");
        }
        if (list->as_array().size() > kMaxChangesPerPush) {
          return WriteError(w, 413, "too many changes in one push");
        }
        std::vector<IncomingChange> changes;
        changes.reserve(list->as_array().size());
        for (const json::Value& item : list->as_array()) {
          if (!item.is_object()) {
            return WriteError(w, 400, "every change must be an object");
          }
          IncomingChange c = ReadChange(item.as_object(), access->app_uuid);
          if (!kept.reject_reason.empty()) c.refusal = kept.reject_reason;
          if (c.change_uuid.empty()) {
            return WriteError(w, 400, "every change needs a changeUuid");
          }
          changes.push_back(std::move(c));
        }
        Caller caller{access->grant.account_uuid, access->grant.device_uuid,
                      access->identity};
        auto verdicts = sync_->Push(access->app_uuid, caller, changes, Now());
        if (!verdicts) return WriteStoreError(w, verdicts.error());
        FollowApplicationRecord(access->app_uuid, changes, *verdicts);
        if (auto seq = sync_->LastSeq(access->app_uuid)) {
          notifier_.Publish(access->app_uuid, *seq, access->grant.device_uuid);
        }
        json::Array results;
        for (size_t i = 0; i < changes.size(); ++i) {
          const PushVerdict& v = (*verdicts)[i];
          json::Object o{{"changeUuid", json::Value(changes[i].change_uuid)},
                         {"status", json::Value(v.status)}};
          if (!v.reason.empty()) o.Set("reason", json::Value(v.reason));
          if (!v.revision_uuid.empty())
            o.Set("revisionUuid", json::Value(v.revision_uuid));
          o.Set("serverSeq", json::Value(v.server_seq));
          o.Set("serverTime", json::Value(v.server_time));
          if (!v.conflict_uuid.empty()) {
            o.Set("conflictUuid", json::Value(v.conflict_uuid));
            o.Set("provisionalHead", json::Value(v.provisional_head));
            o.Set("serverRevision", json::Value(v.server_revision));
          }
          results.push_back(json::Value(std::move(o)));
        }
        WriteAnswer(w,
                    json::WriteCompact(json::Object{
                        {"results", json::Value(std::move(results))}}),
                    kept);
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "GET /v1/apps/{app}/sync/pull", [this](ResponseWriter& w, Request& r) {
        Fault kept;
        if (!Begin("sync-pull", w, r, &kept)) return;
        auto access = AccessFor(w, r, r.PathValue("app"));
        if (!access) return;
        auto q = PageQueryOf(r);
        if (!q) return WriteError(w, 400, "bad after or limit");
        const int64_t after = q->after;
        const int64_t n = q->limit;
        const PageBudget budget = BudgetOf(options_, n);
        auto page = sync_->Changes(access->app_uuid, after, budget);
        if (!page) return WriteStoreError(w, page.error());
        std::string out = "{\"changes\":[";
        int64_t sent = 0;
        int64_t cursor = after;
        for (const LoggedChange& c : page->changes) {
          std::string part;
          int64_t count = 1;
          if (c.kind == "access" && !c.raised.empty()) {
            // Plain changes of records the device lacks: every device,
            // however old, applies them as it applies any other.
            auto added = AccessAdditions(access->app_uuid, c, access->identity);
            if (!added) return WriteStoreError(w, added.error());
            for (const LoggedChange& a : *added) {
              if (!part.empty()) part += ',';
              AppendChange(part, a);
            }
            count = static_cast<int64_t>(added->size());
          } else if (c.kind == "access") {
            auto removals =
                AccessRemovals(access->app_uuid, c, access->identity);
            if (!removals) return WriteStoreError(w, removals.error());
            for (const std::string& doc : *removals) {
              if (!part.empty()) part += ',';
              AppendRemoval(part, c.seq, doc);
            }
            count = static_cast<int64_t>(removals->size());
          } else {
            AppendVisibleChange(part, c, access->identity);
          }
          // A page stays within the limit asked for and its byte budget:
          // the entry that would pass either opens the next page. The first
          // entry always goes, so the cursor moves on; one entry is at most
          // kAccessSweepSpan records of kAccessSweepBytes.
          if (sent > 0 && (sent + count > n ||
                           (budget.bytes > 0 &&
                            static_cast<int64_t>(out.size() + part.size()) >
                                budget.bytes))) {
            break;
          }
          if (!part.empty()) {
            if (sent > 0) out += ',';
            out += part;
            sent += count;
          }
          cursor = c.seq;
        }
        if (page->changes.empty()) cursor = page->cursor;
        out += fmt::format("],\"cursor\":{}", cursor);
        AppendAccess(out, access->access_version, access->role,
                     access->identity);
        out += '}';
        WriteAnswer(w, std::move(out), kept);
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "GET /v1/apps/{app}/bootstrap", [this](ResponseWriter& w, Request& r) {
        Fault kept;
        if (!Begin("bootstrap", w, r, &kept)) return;
        auto access = AccessFor(w, r, r.PathValue("app"));
        if (!access) return;
        auto q = PageQueryOf(r);
        if (!q) return WriteError(w, 400, "bad after or limit");
        const int64_t after = q->after;
        const int64_t n = q->limit;
        auto page =
            sync_->Heads(access->app_uuid, after, BudgetOf(options_, n));
        if (!page) return WriteStoreError(w, page.error());
        // Records the caller may not read are not sent at all, nor the
        // conflicts of such a record.
        std::set<std::string> hidden;
        for (const LoggedChange& c : page->documents) {
          if (c.revision && !MayRead(access->identity, c))
            hidden.insert(c.doc_uuid);
        }
        std::string out = "{\"documents\":[";
        bool first = true;
        for (const LoggedChange& c : page->documents) {
          if (hidden.contains(c.doc_uuid)) continue;
          if (!first) out += ',';
          first = false;
          AppendChange(out, c);
        }
        out += fmt::format("],\"cursor\":{},\"done\":{},\"syncCursor\":{}",
                           page->cursor, page->done ? "true" : "false",
                           page->sync_cursor);
        AppendAccess(out, access->access_version, access->role,
                     access->identity);
        out += '}';
        WriteAnswer(w, std::move(out), kept);
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/apps/{app}/sync/ack", [this](ResponseWriter& w, Request& r) {
        if (!Begin("sync-ack", w, r)) return;
        auto access = AccessFor(w, r, r.PathValue("app"));
        if (!access) return;
        auto body = internal::ReadObject(w, r);
        if (!body) return;
        auto number = [&](std::string_view key) -> int64_t {
          const json::Value* v = body->Find(key);
          return v ? v->GetInt64().value_or(0) : 0;
        };
        if (auto st = sync_->Ack(access->app_uuid, access->grant.device_uuid,
                                 number("seq"), number("accessVersion"), Now());
            !st) {
          return WriteStoreError(w, st.error());
        }
        WriteJSON(w, 200, json::Object{{"ok", json::Value(true)}});
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "GET /v1/apps/{app}/sync/digest", [this](ResponseWriter& w, Request& r) {
        Fault kept;
        if (!Begin("sync-digest", w, r, &kept)) return;
        auto access = AccessFor(w, r, r.PathValue("app"));
        if (!access) return;
        auto d = sync_->Digest(access->app_uuid);
        if (!d) return WriteStoreError(w, d.error());
        WriteAnswer(w,
                    json::WriteCompact(
                        json::Object{{"documents", json::Value(d->documents)},
                                     {"digest", json::Value(d->digest)}}),
                    kept);
      }));

  return rt.Handle(
      "GET /v1/apps/{app}/sync/events",
      [this](ResponseWriter& w, Request& r) { ServeChangeStream(w, r); });
}

void HostedServer::ServeChangeStream(ResponseWriter& w, Request& r) {
  Fault kept;
  if (!Begin("sync-events", w, r, &kept)) return;
  auto access = AccessFor(w, r, r.PathValue("app"));
  if (!access) return;
  auto start = sync_->LastSeq(access->app_uuid);
  if (!start) return WriteStoreError(w, start.error());
  notifier_.Publish(access->app_uuid, *start, "");
  {
    std::lock_guard lock(mu_);
    ++open_streams_;
  }
  struct Closed {
    HostedServer* s;
    ~Closed() {
      std::lock_guard lock(s->mu_);
      --s->open_streams_;
    }
  } closed{this};
  w.headers().Set("Content-Type", "text/event-stream");
  w.headers().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  if (!w.Write(": connected\n\n") || !w.Flush()) return;
  if (kept.long_line_bytes > 0) {
    (void)w.Write("event: change\ndata: " +
                  std::string(kept.long_line_bytes, ' ') + "\n\n");
    (void)w.Flush();
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto end =
      Clock::now() + std::chrono::milliseconds(options_.events_max_ms);
  int64_t sent = *start;
  while (!r.cancel().Cancelled() && Clock::now() < end) {
    const auto until = std::min(
        end, Clock::now() + std::chrono::milliseconds(options_.events_ping_ms));
    const int64_t seq =
        notifier_.WaitAbove(access->app_uuid, sent, until, r.cancel());
    if (r.cancel().Cancelled()) return;
    std::string frame;
    if (seq > sent && notifier_.OnlyBy(access->app_uuid, sent, seq,
                                       access->grant.device_uuid)) {
      // The device's own changes: the round that pushed them pulls them.
      sent = seq;
      continue;
    }
    if (seq > sent) {
      frame = fmt::format("event: change\ndata: {{\"cursor\":{}}}\n\n", seq);
      sent = seq;
    } else {
      frame = ": ping\n\n";
    }
    if (!w.Write(frame) || !w.Flush()) return;
  }
}

}  // namespace orvane::hosted
