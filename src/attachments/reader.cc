/*
 * Serves a stored file as a stream whose bytes are checked before they leave. Read hands out the
 * current chunk and, once it is used up, fetches the next one, which must match its own hash and
 * is fed into a running whole-file hash. After the last chunk the total size and that hash must
 * match the metadata before the end is reported. A caller thus has proof of the whole file only
 * once the end was reached, not when the last bytes arrive.
 */
#include "attachments/reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/sha256.h"

namespace orvane::attachments {
namespace {

class VerifyingReader : public ContentSource {
 public:
  VerifyingReader(model::Attachment attachment, int64_t chunk_count,
                  ChunkSource source)
      : attachment_(std::move(attachment)),
        chunk_count_(chunk_count),
        source_(std::move(source)) {}

  base::Result<size_t> Read(char* buf, size_t n) override {
    // A failure sticks: later calls repeat the same error instead of carrying on past the bad
    // chunk.
    if (error_.has_value()) return base::Fail(*error_);
    while (true) {
      if (pos_ < chunk_.size()) {
        // One call never crosses a chunk boundary, so short counts are normal: with 10 bytes left
        // and n = 64 it returns 10. With n = 0 it returns 0 though bytes remain, so 0 means the
        // end only for a nonzero n.
        const size_t take = std::min(n, chunk_.size() - pos_);
        std::memcpy(buf, chunk_.data() + pos_, take);
        pos_ += take;
        return take;
      }
      if (done_) return 0;
      // A file without chunks comes straight here and must still match size 0 and the hash of no
      // bytes.
      if (next_ >= chunk_count_) {
        if (auto s = Finish(); !s.has_value()) return Remember(s.error());
        done_ = true;
        return 0;
      }
      if (auto s = FetchNext(); !s.has_value()) return Remember(s.error());
    }
  }

 private:
  std::unexpected<base::Error> Remember(base::Error e) {
    error_ = e;
    chunk_.clear();
    pos_ = 0;
    return std::unexpected(std::move(e));
  }

  base::Status FetchNext() {
    auto chunk = source_(next_);
    if (!chunk.has_value()) return std::unexpected(chunk.error());
    if (base::Sha256Hex(chunk->bytes) != chunk->sha256) {
      return base::Fail(base::Error(base::ErrorKind::kAttachmentIntegrity)
                            .Wrap("attachment " + attachment_.uuid + " chunk " +
                                  std::to_string(next_) + " hash mismatch"));
    }
    // The hash and the count have to be taken before the bytes are moved into chunk_ below.
    whole_.Update(chunk->bytes);
    delivered_ += static_cast<int64_t>(chunk->bytes.size());
    chunk_ = std::move(chunk->bytes);
    pos_ = 0;
    ++next_;
    return base::Ok();
  }

  base::Status Finish() {
    if (delivered_ != attachment_.size) {
      return base::Fail(base::Error(base::ErrorKind::kAttachmentIntegrity)
                            .Wrap("attachment " + attachment_.uuid +
                                  " size mismatch: stored " +
                                  std::to_string(attachment_.size) + ", read " +
                                  std::to_string(delivered_)));
    }
    if (whole_.FinishHex() != attachment_.sha256) {
      return base::Fail(base::Error(base::ErrorKind::kAttachmentIntegrity)
                            .Wrap("attachment " + attachment_.uuid +
                                  " whole-file hash mismatch"));
    }
    return base::Ok();
  }

  model::Attachment attachment_;
  int64_t chunk_count_;
  ChunkSource source_;
  int64_t next_ = 0;
  std::string chunk_;  // the current chunk, already proven
  size_t pos_ = 0;     // how much of it was handed out
  int64_t delivered_ = 0;
  base::Sha256 whole_;
  std::optional<base::Error> error_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ContentSource> NewVerifyingReader(model::Attachment attachment,
                                                  int64_t chunk_count,
                                                  ChunkSource source) {
  return std::make_unique<VerifyingReader>(std::move(attachment), chunk_count,
                                           std::move(source));
}

}  // namespace orvane::attachments
