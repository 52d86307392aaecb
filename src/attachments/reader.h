// The verifying reader behind LocalStore::Open: hands out a file's bytes chunk
// by chunk, each chunk only after its bytes matched the chunk's stored hash,
// and proves the size and the whole-file hash at the end.
#ifndef ORVANE_ATTACHMENTS_READER_H_
#define ORVANE_ATTACHMENTS_READER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "attachments/store.h"
#include "base/error.h"
#include "model/attachment.h"

namespace orvane::attachments {

// Fetches one chunk's bytes and stored hash by index.
using ChunkSource = std::function<base::Result<ChunkData>(int64_t index)>;

// A reader over chunks 0..chunk_count-1 of `attachment`.
std::unique_ptr<ContentSource> NewVerifyingReader(model::Attachment attachment,
                                                  int64_t chunk_count,
                                                  ChunkSource source);

}  // namespace orvane::attachments

#endif  // ORVANE_ATTACHMENTS_READER_H_
