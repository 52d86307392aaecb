/*
 * Runs Upload and Download as a series of HTTP requests that go through Client::Do, which caps the
 * answer, returns the body of a 2xx answer and turns other statuses into an error with a
 * HostedStatus payload. Both directions fetch the server's manifest, compare hashes by chunk index
 * with what the local store holds and move one chunk at a time. Upload ends with a completion
 * request, Download with the store's own completion check. A failing step ends the call, and
 * chunks moved before it are skipped by the next call.
 */
#include "attachments/transfer.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/json.h"
#include "base/sha256.h"
#include "net/body.h"

namespace orvane::attachments {
namespace {

using base::Error;
using base::ErrorKind;

// Whole-request limit of the shared client, so that a server that stops
// answering cannot hold a sync for ever when the caller set no deadline.
constexpr std::chrono::minutes kDefaultTimeout{5};

// Never destroyed: a transfer may still run on another thread while the
// program's statics are torn down.
net::HttpClient& SharedClient() {
  static net::HttpClient* client = [] {
    net::HttpClient::Options options;
    options.timeout = kDefaultTimeout;
    return new net::HttpClient(options);
  }();
  return *client;
}

// Every byte outside the unreserved set is escaped, so a "/" or " " inside a
// UUID stays within its own segment.
std::string EscapeSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // The unsigned cast matters for bytes from 0x80 up: as a negative char they would index kHex
    // below its start. For "/", 0x2F, the lookups below take kHex[2] and kHex[15] and append
    // "%2F".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Rounds up, so a last partial chunk counts: 0 bytes give 0 chunks, kChunkSize bytes give 1 and
// kChunkSize + 1 bytes give 2.
int64_t ChunksFor(int64_t size) { return (size + kChunkSize - 1) / kChunkSize; }

struct Call {
  std::string method;
  std::string url;
  std::optional<std::string> body{};
  std::string content_type{};
  std::string sha256{};
  size_t max_body = kMaxErrorBody;  // cap on a successful answer's body
  // The answer's body means nothing: what fits under the cap is dropped and
  // the rest is not read.
  bool ignore_body = false;
};

// Builds and sends the requests of one transfer. It keeps references to the cancel token, the
// Remote and the HTTP client, so all three must outlive it.
class Client {
 public:
  Client(const base::CancelToken& cancel, const Remote& remote)
      : cancel_(cancel),
        remote_(remote),
        http_(remote.client != nullptr ? *remote.client : SharedClient()) {
    base_ = remote.base_url;
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  std::string AttUrl(std::string_view att) const {
    return base_ + "/" + EscapeSegment(remote_.app_uuid) + "/attachments/" +
           EscapeSegment(att);
  }

  // One request; the answer's body on a 2xx status.
  base::Result<std::string> Do(Call call) const {
    net::ClientRequest req;
    req.method = call.method;
    req.url = call.url;
    req.cancel = cancel_;
    // Declared outside the if because req.body only points at it: the body has to live until
    // Stream returns. Its length is taken before the string is moved in.
    std::optional<net::StringBody> body;
    if (call.body) {
      req.content_length = call.body->size();
      body.emplace(std::move(*call.body));
      req.body = &*body;
    }
    if (!call.content_type.empty())
      req.headers.Set("Content-Type", call.content_type);
    if (!call.sha256.empty()) req.headers.Set("X-SHA256", call.sha256);
    if (!remote_.token.empty())
      req.headers.Set("Authorization", "Bearer " + remote_.token);

    // Stays 0 until the response head arrives; that is how the code below tells a request without
    // an answer from one that broke off while its body was read.
    int status = 0;
    size_t cap = call.max_body;
    std::string answer;
    bool over_cap = false;
    bool error_cut = false;
    bool ignored_cut = false;
    auto st = http_.Stream(
        req,
        [&](const net::ClientResponse& head) {
          status = head.status;
          if (status < 200 || status > 299) cap = kMaxErrorBody;
          return true;
        },
        [&](std::string_view data) {
          // Checked before appending, so answer never grows past cap and the subtraction below
          // cannot wrap. A body of exactly cap bytes is accepted; one byte more ends the read.
          if (answer.size() + data.size() <= cap) {
            answer.append(data);
            return true;
          }
          // An error answer only has to carry the server's message: keep
          // its start and stop reading. A successful answer is never cut.
          if (status >= 200 && status <= 299) {
            (call.ignore_body ? ignored_cut : over_cap) = true;
          } else {
            answer.append(data.substr(0, cap - answer.size()));
            error_cut = true;
          }
          return false;
        });
    if (over_cap) {
      return base::Fail(ErrorKind::kTooLarge,
                        "read response: body over " +
                            std::to_string(call.max_body) + " bytes");
    }
    // Returning false above ends the read on purpose, so with error_cut or ignored_cut set a
    // failed st is no error of its own and the status decides.
    if (!st.has_value() && !error_cut && !ignored_cut) {
      if (status == 0) return base::Fail(std::move(st).error());
      return base::Fail(std::move(st).error().Wrap("read response"));
    }
    if (status >= 200 && status <= 299) {
      if (call.ignore_body) answer.clear();
      return answer;
    }
    // The server's message is trimmed: status 404 with the body "  no such thing\n" gives a text
    // ending in ": status 404: no such thing". Upload and Download put the name of the step in
    // front.
    return base::Fail(
        Error(ErrorKind::kIo, call.method + " " + call.url + ": status " +
                                  std::to_string(status) + ": " +
                                  std::string(base::TrimAsciiSpace(answer)))
            .WithPayload(HostedStatus{status}));
  }

  base::Result<Manifest> GetManifest(std::string_view att) const {
    ORVANE_ASSIGN_OR_RETURN(std::string body,
                            Do({.method = "GET",
                                .url = AttUrl(att) + "/manifest",
                                .max_body = kMaxManifestBody}));
    auto parsed = json::Parse(body);
    if (!parsed.has_value())
      return base::Fail(std::move(parsed).error().Wrap("decode response"));
    auto m = ManifestFromJson(*parsed);
    if (!m.has_value())
      return base::Fail(std::move(m).error().Wrap("decode response"));
    return m;
  }

 private:
  const base::CancelToken& cancel_;
  const Remote& remote_;
  net::HttpClient& http_;
  std::string base_;
};

// A server manifest is used to size downloads and to address chunks, so what
// a file of its size cannot hold is refused before anything is stored.
base::Status CheckServerManifest(const Manifest& m, std::string_view uuid) {
  const auto bad = [](std::string what) {
    return base::Fail(ErrorKind::kInvalidArgument,
                      "decode response: manifest: " + what);
  };
  if (m.attachment.uuid != uuid)
    return bad("describes attachment \"" + m.attachment.uuid + "\"");
  // 0 is let through as well as kChunkSize; with another chunk size the indexes would stand for
  // other byte ranges.
  if (m.chunk_size != 0 && m.chunk_size != kChunkSize)
    return bad("chunk size " + std::to_string(m.chunk_size));
  if (m.attachment.size < 0)
    return bad("size " + std::to_string(m.attachment.size));
  // The size is known to be non-negative here. For kChunkSize + 1 bytes count is 2, so indexes 0
  // and 1 pass and 2 is refused; for 0 bytes no index passes. Chunks missing from the list are not
  // refused here: Download's completion check at its end finds them.
  const int64_t count = ChunksFor(m.attachment.size);
  for (const ChunkInfo& c : m.chunks) {
    if (c.index < 0 || c.index >= count) {
      return bad("chunk index " + std::to_string(c.index) + " beyond the " +
                 std::to_string(count) + " chunks of " +
                 std::to_string(m.attachment.size) + " bytes");
    }
    if (c.size < 0 || c.size > kChunkSize)
      return bad("chunk size " + std::to_string(c.size));
  }
  return base::Ok();
}

}  // namespace

base::Status Upload(const base::CancelToken& cancel, const Remote& remote,
                    std::string_view attachment_uuid, LocalStore& store) {
  const std::string uuid(attachment_uuid);
  ORVANE_ASSIGN_OR_RETURN(Manifest local, store.Manifest(uuid));
  if (local.attachment.state != model::kAttachmentComplete) {
    return base::Fail(
        Error(ErrorKind::kAttachmentIncomplete)
            .Wrap("upload " + uuid + ": local attachment not complete"));
  }
  Client client(cancel, remote);
  const std::string url = client.AttUrl(uuid);

  // The metadata goes first so that the server knows the attachment when it is asked for the
  // manifest next.
  ORVANE_RETURN_IF_ERROR(
      client.Do({.method = "PUT",
                 .url = url,
                 .body = json::WriteCompact(model::ToJson(local.attachment)),
                 .content_type = "application/json",
                 .ignore_body = true}),
      "push metadata for " + uuid);

  ORVANE_ASSIGN_OR_RETURN(Manifest server, client.GetManifest(uuid),
                          "fetch server manifest for " + uuid);
  // Keyed by index, so the order of the server's list does not matter; of two entries with one
  // index the later wins. An index the local file lacks is never looked up and has no effect on
  // what is sent.
  std::map<int64_t, std::string> server_hashes;
  for (ChunkInfo& c : server.chunks)
    server_hashes[c.index] = std::move(c.sha256);

  for (const ChunkInfo& c : local.chunks) {
    auto it = server_hashes.find(c.index);
    if (it != server_hashes.end() && it->second == c.sha256) continue;
    ORVANE_ASSIGN_OR_RETURN(ChunkData chunk, store.Chunk(uuid, c.index));
    ORVANE_RETURN_IF_ERROR(
        client.Do({.method = "PUT",
                   .url = url + "/chunks/" + std::to_string(c.index),
                   .body = std::move(chunk.bytes),
                   .content_type = "application/octet-stream",
                   .sha256 = std::move(chunk.sha256),
                   .ignore_body = true}),
        "upload chunk " + std::to_string(c.index) + " of " + uuid);
  }

  // Sent even when the loop moved nothing: an earlier call may have delivered the last chunk and
  // then failed before this request.
  ORVANE_RETURN_IF_ERROR(
      client.Do(
          {.method = "POST", .url = url + "/complete", .ignore_body = true}),
      "complete " + uuid);
  return base::Ok();
}

base::Status Download(const base::CancelToken& cancel, const Remote& remote,
                      const model::Attachment& attachment, LocalStore& store) {
  const std::string& uuid = attachment.uuid;
  Client client(cancel, remote);
  const std::string url = client.AttUrl(uuid);
  const std::string fetch_context = "fetch manifest for " + uuid;

  ORVANE_ASSIGN_OR_RETURN(Manifest server, client.GetManifest(uuid),
                          fetch_context);
  ORVANE_RETURN_IF_ERROR(CheckServerManifest(server, uuid), fetch_context);
  if (server.attachment.app_uuid.empty())
    server.attachment.app_uuid = attachment.app_uuid;
  if (server.attachment.doc_uuid.empty())
    server.attachment.doc_uuid = attachment.doc_uuid;

  // Comes before the chunks, so a run that fails later leaves the row with the chunks stored so
  // far, and ChunkHashes reports them to the next call.
  ORVANE_RETURN_IF_ERROR(store.SaveMeta(server));
  ORVANE_ASSIGN_OR_RETURN(auto local_hashes, store.ChunkHashes(uuid));

  for (const ChunkInfo& c : server.chunks) {
    auto it = local_hashes.find(c.index);
    if (it != local_hashes.end() && it->second == c.sha256) continue;
    const std::string index = std::to_string(c.index);
    ORVANE_ASSIGN_OR_RETURN(
        std::string bytes,
        client.Do({.method = "GET",
                   .url = url + "/chunks/" + index,
                   .max_body = static_cast<size_t>(kChunkSize)}),
        "download chunk " + index + " of " + uuid);
    // Hashing the received bytes before PutChunk keeps a damaged chunk out of the store, so the
    // next call still sees it as missing and fetches it again.
    if (base::Sha256Hex(bytes) != c.sha256) {
      return base::Fail(Error(ErrorKind::kAttachmentIntegrity)
                            .Wrap("downloaded chunk " + index + " of " + uuid));
    }
    ORVANE_RETURN_IF_ERROR(store.PutChunk(uuid, c.index, bytes, c.sha256));
  }

  // Yields false, not an error, while chunks are missing, as after a manifest that lists 2 of a
  // file's 3 chunks.
  ORVANE_ASSIGN_OR_RETURN(bool complete, store.CompleteIfAllChunks(uuid));
  if (!complete) {
    return base::Fail(Error(ErrorKind::kAttachmentIncomplete)
                          .Wrap("attachment " + uuid + " after download"));
  }
  return base::Ok();
}

}  // namespace orvane::attachments
