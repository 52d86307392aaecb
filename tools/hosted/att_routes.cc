// The attachment endpoints of the local account server, below
// /v1/att/{app}/attachments/{att}: the file's metadata (PUT), its manifest
// (GET .../manifest), its chunks (PUT and GET .../chunks/{index}) and its
// completion (POST .../complete). Members of the app may read; editors and
// above may write. Files are kept in the sync database, chunk by chunk.
#include <fmt/format.h>

#include "account_server.h"
#include "base/log.h"
#include "base/sha256.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;
using internal::WriteError;
using internal::WriteJSON;

namespace {

// A full chunk is 512 KiB. The same value caps the body of a chunk upload and is reported as
// "chunkSize" in the manifest, so changing it changes both what is accepted and what clients are
// told.
constexpr int64_t kChunkSize = 524288;
constexpr size_t kMaxMetaBody = 1 << 20;

// The store's own message goes to the log only; the client gets a general 500 sentence.
void WriteAttachmentStoreError(ResponseWriter& w, const base::Error& err) {
  base::Logf("hosted", "attachment store: {}", err.message());
  WriteError(w, 500, "the account server failed; try again");
}

// Reads plain decimal digits only, so a sign, a space or an empty text gives nullopt. The limit of
// 12 characters keeps the largest value at 999999999999, so the multiplication cannot overflow
// int64_t. Leading zeros are accepted: "007" gives 7.
std::optional<int64_t> ParseIndex(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

base::Status HostedServer::AddAttachmentRoutes() {
  constexpr std::string_view kAtt = "/v1/att/{app}/attachments/{att}";
  // Registers one route below the attachment address: "GET" with "/manifest" becomes "GET
  // /v1/att/{app}/attachments/{att}/manifest". The lambda captures by reference, so it is used
  // only while this method runs.
  auto add = [&](std::string_view method, std::string_view suffix,
                 httpserver::Handler h) {
    return router_.Handle(fmt::format("{} {}{}", method, kAtt, suffix),
                          std::move(h));
  };
  // The caller's access to the app, write access when `write`.
  auto access = [this](ResponseWriter& w, Request& r,
                       bool write) -> std::optional<SyncAccess> {
    // A nullopt from here means the refusal has already been written, so a handler must return
    // without answering again. Handlers hold a copy of this lambda, since they run after
    // AddAttachmentRoutes has returned.
    auto a = AccessFor(w, r, r.PathValue("app"));
    if (!a) return std::nullopt;
    if (write && !security::RoleAtLeast(a->role, security::kRoleEditor)) {
      WriteError(w, 403, "your role does not permit this action");
      return std::nullopt;
    }
    return a;
  };

  ORVANE_RETURN_IF_ERROR(
      add("PUT", "", [this, access](ResponseWriter& w, Request& r) {
        if (!Begin("att-meta", w, r)) return;
        auto a = access(w, r, true);
        if (!a) return;
        auto body = r.ReadAll(kMaxMetaBody);
        if (!body) return WriteError(w, 400, "could not read the request body");
        auto meta = json::Parse(*body);
        if (!meta || !meta->is_object()) {
          return WriteError(w, 400, "metadata is not a JSON object");
        }
        // The body names its attachment too; a mismatch with the address is refused before
        // anything is stored.
        const json::Value* uuid = meta->Find("uuid");
        if (uuid == nullptr || !uuid->is_string() ||
            uuid->as_string() != r.PathValue("att")) {
          return WriteError(w, 400, "metadata is for another attachment");
        }
        const json::Value* size = meta->Find("size");
        const json::Value* sha = meta->Find("sha256");
        // A missing size and one that is no integer both become -1, so the one test below refuses
        // them along with negative sizes. Zero passes: an empty file is allowed.
        const int64_t n = size ? size->GetInt64().value_or(-1) : -1;
        if (n < 0 || sha == nullptr || !sha->is_string()) {
          return WriteError(w, 400, "metadata needs a size and a sha256");
        }
        // The whole object is kept as compact JSON, so members not checked here come back in the
        // manifest. The size and sha256 it claims are compared with the content only on
        // completion.
        if (auto st = sync_->PutAttachment(a->app_uuid, r.PathValue("att"),
                                           json::WriteCompact(*meta), n,
                                           sha->as_string());
            !st) {
          return WriteAttachmentStoreError(w, st.error());
        }
        w.WriteHeader(204);
      }));

  ORVANE_RETURN_IF_ERROR(
      add("GET", "/manifest", [this, access](ResponseWriter& w, Request& r) {
        if (!Begin("att-manifest", w, r)) return;
        auto a = access(w, r, false);
        if (!a) return;
        auto meta = sync_->AttachmentMeta(a->app_uuid, r.PathValue("att"));
        if (!meta) return WriteAttachmentStoreError(w, meta.error());
        // Two levels of result: the outer one fails when the store does, the inner one is empty
        // when the attachment is unknown.
        if (!*meta) return WriteError(w, 404, "attachment not found");
        auto parsed = json::Parse(**meta);
        auto chunks = sync_->AttachmentChunks(a->app_uuid, r.PathValue("att"));
        if (!parsed || !chunks) {
          return WriteError(w, 500, "the account server failed; try again");
        }
        json::Array list;
        for (const AttachmentChunkInfo& c : *chunks) {
          list.push_back(json::Object{{"index", json::Value(c.index)},
                                      {"size", json::Value(c.size)},
                                      {"sha256", json::Value(c.sha256)}});
        }
        WriteJSON(w, 200,
                  json::Object{{"attachment", std::move(*parsed)},
                               {"chunkSize", json::Value(kChunkSize)},
                               {"chunks", json::Value(std::move(list))}});
      }));

  ORVANE_RETURN_IF_ERROR(add(
      "PUT", "/chunks/{index}", [this, access](ResponseWriter& w, Request& r) {
        if (!Begin("att-chunk-put", w, r)) return;
        auto a = access(w, r, true);
        if (!a) return;
        auto index = ParseIndex(r.PathValue("index"));
        if (!index) return WriteError(w, 400, "bad chunk index");
        auto body = r.ReadAll(kChunkSize);
        if (!body) return WriteError(w, 413, "chunk too large");
        // The digest is computed from the bytes received and must equal the header exactly, so a
        // chunk damaged on the way is refused before it reaches the store.
        const std::string sha = base::Sha256Hex(*body);
        if (r.headers().GetOr("X-SHA256") != sha) {
          return WriteError(w, 400, "chunk does not match X-SHA256");
        }
        auto put = sync_->PutChunk(a->app_uuid, r.PathValue("att"), *index,
                                   *body, sha);
        if (!put) return WriteAttachmentStoreError(w, put.error());
        // False means there is no such attachment, so its metadata has to be sent before its
        // chunks.
        if (!*put) return WriteError(w, 404, "attachment not found");
        w.WriteHeader(204);
      }));

  ORVANE_RETURN_IF_ERROR(add(
      "GET", "/chunks/{index}", [this, access](ResponseWriter& w, Request& r) {
        if (!Begin("att-chunk-get", w, r)) return;
        auto a = access(w, r, false);
        if (!a) return;
        auto index = ParseIndex(r.PathValue("index"));
        if (!index) return WriteError(w, 400, "bad chunk index");
        auto bytes = sync_->Chunk(a->app_uuid, r.PathValue("att"), *index);
        if (!bytes) return WriteAttachmentStoreError(w, bytes.error());
        if (!*bytes) return WriteError(w, 404, "chunk not found");
        w.headers().Set("Content-Type", "application/octet-stream");
        w.WriteHeader(200);
        (void)w.Write(**bytes);
      }));

  return add(
      "POST", "/complete", [this, access](ResponseWriter& w, Request& r) {
        if (!Begin("att-complete", w, r)) return;
        auto a = access(w, r, true);
        if (!a) return;
        const std::string att(r.PathValue("att"));
        auto meta = sync_->AttachmentMeta(a->app_uuid, att);
        if (!meta) return WriteAttachmentStoreError(w, meta.error());
        if (!*meta) return WriteError(w, 404, "attachment not found");
        auto parsed = json::Parse(**meta);
        auto chunks = sync_->AttachmentChunks(a->app_uuid, att);
        if (!parsed || !chunks) {
          return WriteError(w, 500, "the account server failed; try again");
        }
        // The digest covers the whole file, not the single chunks, so they must be fed in index
        // order. They are loaded one at a time, which avoids holding the complete file in memory.
        base::Sha256 whole;
        int64_t size = 0;
        int64_t next = 0;
        for (const AttachmentChunkInfo& c : *chunks) {
          // Indexes must run 0, 1, 2 without a gap. With 0, 1, 3 stored, the third pass expects 2,
          // finds 3 and answers 409. Chunks missing at the end pass this loop and are caught by
          // the size check below.
          if (c.index != next++) return WriteError(w, 409, "chunks missing");
          auto bytes = sync_->Chunk(a->app_uuid, att, c.index);
          if (!bytes || !*bytes) return WriteError(w, 409, "chunks missing");
          whole.Update(**bytes);
          size += static_cast<int64_t>((*bytes)->size());
        }
        const json::Value* want_size = parsed->Find("size");
        const json::Value* want_sha = parsed->Find("sha256");
        // The fallbacks can never match: the counted size is not negative and a hex digest is not
        // empty. FinishHex runs last, and only when the sizes agree. With no chunks, the size is 0
        // and the digest is that of empty input, so an empty file can complete.
        if (want_size == nullptr || want_sha == nullptr ||
            size != want_size->GetInt64().value_or(-1) ||
            whole.FinishHex() != want_sha->GetString().value_or("")) {
          return WriteError(w, 409, "content does not match metadata");
        }
        // Reached only once order, size and digest all agree. The refusals above change nothing in
        // the store, so a client can send what was missing and call this again.
        if (auto st = sync_->SetAttachmentComplete(a->app_uuid, att); !st) {
          return WriteAttachmentStoreError(w, st.error());
        }
        w.WriteHeader(204);
      });
}

}  // namespace orvane::hosted
