// The attachment endpoints of the hosted-server stand-in: files kept in
// memory, chunk by chunk, as the program uploads them.
#include <string>

#include "base/sha256.h"
#include "fake_hosted.h"
#include "runtime/http/respond.h"

namespace orvane::fakes {
namespace {

using httpserver::Request;
using httpserver::ResponseWriter;

void Answer(ResponseWriter& w, int status, std::string_view message) {
  (void)runtime::WriteJSON(w, status,
                           json::Object{{"error", json::Value(message)}});
}

std::optional<int64_t> ParseIndex(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

int64_t MetaInt(const json::Value& meta, std::string_view key) {
  const json::Value* v = meta.Find(key);
  return v != nullptr ? v->GetInt64().value_or(-1) : -1;
}

std::string MetaText(const json::Value& meta, std::string_view key) {
  const json::Value* v = meta.Find(key);
  return v != nullptr ? std::string(v->GetString().value_or("")) : "";
}

}  // namespace

std::string FakeHosted::FileKey(std::string_view app, std::string_view att) {
  return std::string(app) + "\n" + std::string(att);
}

bool FakeHosted::Stall(std::string_view kind, Request& req) {
  {
    std::lock_guard lock(mu_);
    auto it = stalls_.find(kind);
    if (it == stalls_.end() || it->second <= 0) return false;
    --it->second;
  }
  // The server cancels a request when it shuts down or the connection fails.
  req.cancel().Wait();
  return true;
}

base::Status FakeHosted::AddAttachmentRoutes() {
  FakeHosted* self = this;
  constexpr std::string_view kAtt = "/v1/att/{app}/attachments/{att}";
  auto add = [&](std::string_view method, std::string_view suffix,
                 httpserver::Handler h) {
    return router_.Handle(
        std::string(method) + " " + std::string(kAtt) + std::string(suffix),
        std::move(h));
  };
  auto key = [](Request& r) {
    return FileKey(r.PathValue("app"), r.PathValue("att"));
  };

  ORVANE_RETURN_IF_ERROR(
      add("PUT", "", [self, key](ResponseWriter& w, Request& r) {
        if (!self->Begin("att-meta", w, r) || self->Stall("att-meta", r))
          return;
        auto body = r.ReadAll(1 << 20);
        if (!body) return Answer(w, 400, body.error().message());
        auto meta = json::Parse(*body);
        if (!meta || !meta->is_object())
          return Answer(w, 400, "metadata is not a JSON object");
        if (MetaText(*meta, "uuid") != r.PathValue("att"))
          return Answer(w, 400, "metadata is for another attachment");
        std::lock_guard lock(self->mu_);
        HostedFile& file = self->files_[key(r)];
        if (file.meta.is_object() &&
            (MetaText(file.meta, "sha256") != MetaText(*meta, "sha256") ||
             MetaInt(file.meta, "size") != MetaInt(*meta, "size"))) {
          file.complete = false;
        }
        file.meta = std::move(*meta);
        w.WriteHeader(204);
      }));

  ORVANE_RETURN_IF_ERROR(
      add("GET", "/manifest", [self, key](ResponseWriter& w, Request& r) {
        if (!self->Begin("att-manifest", w, r) ||
            self->Stall("att-manifest", r))
          return;
        std::string body;
        {
          std::lock_guard lock(self->mu_);
          auto it = self->files_.find(key(r));
          if (!self->manifest_body_.empty()) {
            body = self->manifest_body_;
          } else if (it == self->files_.end() || !it->second.meta.is_object()) {
            return Answer(w, 404, "attachment not found");
          } else {
            json::Array chunks;
            for (const auto& [index, bytes] : it->second.chunks) {
              chunks.push_back(json::Object{
                  {"index", json::Value(index)},
                  {"size", json::Value(static_cast<int64_t>(bytes.size()))},
                  {"sha256", json::Value(base::Sha256Hex(bytes))}});
            }
            const size_t keep =
                chunks.size() -
                std::min<size_t>(chunks.size(), self->manifest_short_by_);
            chunks.resize(keep);
            body = json::WriteCompact(
                json::Object{{"attachment", it->second.meta},
                             {"chunkSize", json::Value(kAttChunkSize)},
                             {"chunks", json::Value(std::move(chunks))}});
          }
        }
        w.headers().Set("Content-Type", "application/json");
        w.WriteHeader(200);
        (void)w.Write(body);
      }));

  ORVANE_RETURN_IF_ERROR(
      add("PUT", "/chunks/{index}", [self, key](ResponseWriter& w, Request& r) {
        if (!self->Begin("att-chunk-put", w, r) ||
            self->Stall("att-chunk-put", r))
          return;
        auto index = ParseIndex(r.PathValue("index"));
        if (!index) return Answer(w, 400, "bad chunk index");
        auto body = r.ReadAll(kAttChunkSize);
        if (!body) return Answer(w, 413, body.error().message());
        if (r.headers().GetOr("X-SHA256") != base::Sha256Hex(*body))
          return Answer(w, 400, "chunk does not match X-SHA256");
        std::lock_guard lock(self->mu_);
        auto it = self->files_.find(key(r));
        if (it == self->files_.end())
          return Answer(w, 404, "attachment not found");
        it->second.chunks[*index] = std::move(*body);
        w.WriteHeader(204);
      }));

  ORVANE_RETURN_IF_ERROR(
      add("GET", "/chunks/{index}", [self, key](ResponseWriter& w, Request& r) {
        if (!self->Begin("att-chunk-get", w, r) ||
            self->Stall("att-chunk-get", r))
          return;
        auto index = ParseIndex(r.PathValue("index"));
        if (!index) return Answer(w, 400, "bad chunk index");
        std::string bytes;
        {
          std::lock_guard lock(self->mu_);
          auto it = self->files_.find(key(r));
          if (it == self->files_.end())
            return Answer(w, 404, "attachment not found");
          auto chunk = it->second.chunks.find(*index);
          if (chunk == it->second.chunks.end())
            return Answer(w, 404, "chunk not found");
          bytes = chunk->second;
          if (self->corrupt_chunks_ > 0 && !bytes.empty()) {
            --self->corrupt_chunks_;
            bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
          }
        }
        w.headers().Set("Content-Type", "application/octet-stream");
        w.WriteHeader(200);
        (void)w.Write(bytes);
      }));

  ORVANE_RETURN_IF_ERROR(
      add("POST", "/complete", [self, key](ResponseWriter& w, Request& r) {
        if (!self->Begin("att-complete", w, r) ||
            self->Stall("att-complete", r))
          return;
        std::lock_guard lock(self->mu_);
        auto it = self->files_.find(key(r));
        if (it == self->files_.end())
          return Answer(w, 404, "attachment not found");
        HostedFile& file = it->second;
        base::Sha256 whole;
        int64_t size = 0;
        int64_t next = 0;
        for (const auto& [index, bytes] : file.chunks) {
          if (index != next++) return Answer(w, 409, "chunks missing");
          whole.Update(bytes);
          size += static_cast<int64_t>(bytes.size());
        }
        if (size != MetaInt(file.meta, "size") ||
            whole.FinishHex() != MetaText(file.meta, "sha256")) {
          return Answer(w, 409, "content does not match metadata");
        }
        file.complete = true;
        w.WriteHeader(204);
      }));
  return base::Ok();
}

void FakeHosted::SetAttachment(std::string_view app, std::string_view att,
                               json::Value meta, std::string_view content) {
  std::lock_guard lock(mu_);
  HostedFile& file = files_[FileKey(app, att)];
  file.meta = std::move(meta);
  file.chunks.clear();
  for (size_t i = 0; i * kAttChunkSize < content.size(); ++i) {
    file.chunks[static_cast<int64_t>(i)] =
        std::string(content.substr(i * kAttChunkSize, kAttChunkSize));
  }
  file.complete = true;
}

void FakeHosted::SetAttachmentChunk(std::string_view app, std::string_view att,
                                    int64_t index, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[FileKey(app, att)].chunks[index] = std::move(bytes);
}

std::optional<std::string> FakeHosted::AttachmentContent(
    std::string_view app, std::string_view att) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(FileKey(app, att));
  if (it == files_.end()) return std::nullopt;
  std::string out;
  for (const auto& [index, bytes] : it->second.chunks) out += bytes;
  return out;
}

bool FakeHosted::AttachmentComplete(std::string_view app,
                                    std::string_view att) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(FileKey(app, att));
  return it != files_.end() && it->second.complete;
}

void FakeHosted::CorruptNextChunk(int times) {
  std::lock_guard lock(mu_);
  corrupt_chunks_ = times;
}

void FakeHosted::ShortenManifests(int n) {
  std::lock_guard lock(mu_);
  manifest_short_by_ = n;
}

void FakeHosted::SetManifestBody(std::string body) {
  std::lock_guard lock(mu_);
  manifest_body_ = std::move(body);
}

void FakeHosted::StallNext(std::string_view kind, int times) {
  std::lock_guard lock(mu_);
  stalls_[std::string(kind)] = times;
}

}  // namespace orvane::fakes
