// Moving stored files to and from the hosted server. Files travel chunk by
// chunk through the server's attachment endpoints below a base address (the
// server origin followed by "/v1/att"):
//
//   PUT  {att}                 the file's metadata (Attachment as JSON)
//   GET  {att}/manifest        the server's Manifest
//   PUT  {att}/chunks/{index}  one chunk, with its hash in X-SHA256
//   GET  {att}/chunks/{index}  one chunk's bytes
//   POST {att}/complete        all chunks are there
//
// where {att} is base + "/" + app UUID + "/attachments/" + attachment UUID,
// each UUID escaped as one path segment. Both directions compare per-chunk
// hashes first and move only the chunks the other side lacks or holds with
// another hash, so an interrupted transfer resumes on the next call. Nothing
// is retried here; work already done stays.
//
// Every answer is read under a cap: a chunk over kChunkSize bytes or a
// manifest over kMaxManifestBody fails with kTooLarge, and an error answer's
// body is kept to its first kMaxErrorBody bytes. A manifest that names chunks
// a file of its size cannot have is refused before anything is stored.
#ifndef ORVANE_ATTACHMENTS_TRANSFER_H_
#define ORVANE_ATTACHMENTS_TRANSFER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "attachments/store.h"
#include "base/cancel.h"
#include "base/error.h"
#include "model/attachment.h"
#include "net/http_client.h"

namespace orvane::attachments {

inline constexpr size_t kMaxErrorBody = 64 * 1024;
inline constexpr size_t kMaxManifestBody = 16 << 20;

// Payload of the error a non-2xx answer gives (kind kIo), for callers that
// must tell a refusal from an unreachable server.
struct HostedStatus {
  int status = 0;
};

// Where and as whom a transfer talks to the server. A null client uses a
// shared one; an empty token sends no Authorization header.
struct Remote {
  net::HttpClient* client = nullptr;
  std::string base_url;  // e.g. "https://example.org/v1/att"
  std::string token;
  std::string app_uuid;
};

// Sends one complete local file to the server: its metadata, then the chunks
// whose hashes the server's manifest does not already show, then the
// completion. A file that is not complete locally fails with
// kAttachmentIncomplete before any request is sent.
base::Status Upload(const base::CancelToken& cancel, const Remote& remote,
                    std::string_view attachment_uuid, LocalStore& store);

// Fetches one file from the server into the local store: saves the server's
// metadata, downloads the chunks not already stored with the manifest's
// hashes (each checked before it is stored, kAttachmentIntegrity otherwise),
// then completes the file. A manifest that does not cover the whole file
// leaves the row "pending" and fails with kAttachmentIncomplete. `attachment`
// names the file by UUID; its app and record UUIDs fill in what the server's
// metadata leaves empty.
base::Status Download(const base::CancelToken& cancel, const Remote& remote,
                      const model::Attachment& attachment, LocalStore& store);

}  // namespace orvane::attachments

#endif  // ORVANE_ATTACHMENTS_TRANSFER_H_
