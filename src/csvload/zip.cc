/*
 * Parses the directory of a ZIP held in memory by hand and leaves the unpacking to libarchive.
 * Open finds the end record, follows it to the ZIP64 record where needed, checks count and ranges,
 * and builds the entry list that Find searches. Stream takes an entry from that list, tests its
 * declared sizes, then opens the archive afresh, walks to the entry and passes its bytes on in
 * pieces; ReadAll gathers those into a string. The count of unpacked bytes carries over between
 * calls, so reading an entry twice charges the archive's total twice.
 */
#include "csvload/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "csvload/errors.h"

namespace orvane::csvload {
namespace {

// Little-endian: the bytes 34 12 (hex) give 0x1234. The casts keep bytes above 0x7F from turning
// negative. There is no bounds check, so callers must have made sure that both bytes exist.
uint32_t U16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) |
         (static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t U32(std::string_view b, size_t at) {
  return U16(b, at) | (U16(b, at + 2) << 16);
}
// The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
uint64_t U64(std::string_view b, size_t at) {
  return U32(b, at) | (static_cast<uint64_t>(U32(b, at + 4)) << 32);
}

base::Error NoZip(std::string_view why) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     fmt::format("zip: {}", why));
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

// Built on NotCSV, unlike NoZip, which gives kInvalidArgument. The argument becomes the subject of
// the sentence, so it has to read well before \"unpacks\".
base::Error ZipBombError(std::string_view what) {
  return NotCSV(
      fmt::format("{} unpacks to far more than it takes up packed, the way a "
                  "zip bomb is built, so "
                  "nothing was opened. If it is a real file, open it in the "
                  "program that made it, "
                  "save it again and bring that",
                  what));
}

// An empty archive starts with its end record instead, so this is false for it although Open
// accepts it with no entries.
bool Zip::HasSignature(std::string_view bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "PK\x03\x04", 4) == 0;
}

base::Result<Zip> Zip::Open(std::string_view bytes, ZipLimits limits) {
  if (bytes.size() < 22) return base::Fail(NoZip("too short"));
  // The end-of-central-directory record lies in the last 64 KiB + 22 bytes.
  size_t lowest = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
  size_t eocd = std::string_view::npos;
  // The condition compares before it decrements, so for 100 bytes the body sees 78 down to 0 and
  // never a wrapped value. Searching backwards picks the last signature in the file.
  for (size_t at = bytes.size() - 22 + 1; at-- > lowest;) {
    if (std::memcmp(bytes.data() + at, "PK\x05\x06", 4) == 0) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string_view::npos)
    return base::Fail(NoZip("no central directory"));
  uint64_t count = U16(bytes, eocd + 10);
  uint64_t cd_size = U32(bytes, eocd + 12);
  uint64_t cd_offset = U32(bytes, eocd + 16);
  // A field at its maximum is a placeholder saying that the real value did not fit and stands in
  // the ZIP64 record.
  if (count == 0xFFFF || cd_offset == 0xFFFFFFFF || cd_size == 0xFFFFFFFF) {
    // ZIP64: the locator sits right before the record.
    if (eocd < 20 ||
        std::memcmp(bytes.data() + eocd - 20, "PK\x06\x07", 4) != 0) {
      return base::Fail(NoZip("bad zip64 locator"));
    }
    uint64_t rec = U64(bytes, eocd - 20 + 8);
    if (rec > bytes.size() - 56 ||
        std::memcmp(bytes.data() + rec, "PK\x06\x06", 4) != 0) {
      return base::Fail(NoZip("bad zip64 record"));
    }
    count = U64(bytes, rec + 32);
    cd_size = U64(bytes, rec + 40);
    cd_offset = U64(bytes, rec + 48);
  }
  // Subtracting instead of adding the two avoids overflow, as ZIP64 values can be anywhere in the
  // 64-bit range.
  if (cd_offset > bytes.size() || cd_size > bytes.size() - cd_offset) {
    return base::Fail(NoZip("central directory out of range"));
  }
  if (count > static_cast<uint64_t>(limits.max_entries)) {
    return base::Fail(
        ZipBombError(fmt::format("this zip holds {} files, which", count)));
  }
  Zip zip;
  zip.bytes_ = bytes;
  zip.limits_ = limits;
  size_t at = cd_offset;
  const size_t end = cd_offset + cd_size;
  // The count is only a claim, but each entry uses up at least 46 bytes of directory, so one set
  // too high ends in an error once the directory runs out.
  for (uint64_t k = 0; k < count; ++k) {
    if (at + 46 > end || std::memcmp(bytes.data() + at, "PK\x01\x02", 4) != 0) {
      return base::Fail(NoZip("bad central directory entry"));
    }
    uint64_t packed = U32(bytes, at + 20);
    uint64_t size = U32(bytes, at + 24);
    size_t name_len = U16(bytes, at + 28);
    size_t extra_len = U16(bytes, at + 30);
    size_t comment_len = U16(bytes, at + 32);
    // Checked before the name is copied, since the three lengths come from the file.
    if (at + 46 + name_len + extra_len + comment_len > end) {
      return base::Fail(NoZip("central directory entry out of range"));
    }
    ZipEntry e;
    e.name.assign(bytes.data() + at + 46, name_len);
    e.index = static_cast<size_t>(k);
    // ZIP64 sizes, in the order of the fields that were too large.
    size_t x = at + 46 + name_len, xend = x + extra_len;
    while (x + 4 <= xend) {
      uint32_t id = U16(bytes, x), len = U16(bytes, x + 2);
      // A block that overruns the extra area ends the search without failing the archive; the
      // sizes stay as read so far.
      if (x + 4 + len > xend) break;
      if (id == 0x0001) {
        size_t f = x + 4;
        // Only saturated fields are present, unpacked size first. If the size fits and just the
        // packed size does not, the packed size is at the start of the block, which is why f moves
        // only after a read.
        if (size == 0xFFFFFFFF && f + 8 <= x + 4 + len) {
          size = U64(bytes, f);
          f += 8;
        }
        if (packed == 0xFFFFFFFF && f + 8 <= x + 4 + len)
          packed = U64(bytes, f);
      }
      x += 4 + len;
    }
    // Clamped because a larger value would turn negative in the cast and slip under the size
    // limits in Stream.
    e.packed_size = static_cast<int64_t>(std::min<uint64_t>(packed, INT64_MAX));
    e.size = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
    e.directory = !e.name.empty() && e.name.back() == '/';
    zip.entries_.push_back(std::move(e));
    at += 46 + name_len + extra_len + comment_len;
  }
  return zip;
}

// The pointer leads into the entry list, so it must not be used after the Zip is gone.
const ZipEntry* Zip::Find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

base::Status Zip::Stream(
    const ZipEntry& entry, int64_t cap,
    const std::function<base::Status(std::string_view)>& sink) {
  // Declared sizes are checked first, so an honest bomb is refused without
  // unpacking.
  if (entry.size > limits_.ratio_floor &&
      entry.size / std::max<int64_t>(entry.packed_size, 1) >
          limits_.max_ratio) {
    return base::Fail(
        ZipBombError(fmt::format("the part {} of this file", entry.name)));
  }
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return base::Fail(NoZip("out of memory"));
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), bytes_.data(), bytes_.size()) !=
      ARCHIVE_OK) {
    return base::Fail(NoZip(archive_error_string(a.get())
                                ? archive_error_string(a.get())
                                : "cannot open"));
  }
  // The reader may walk the entries in another order than the directory lists
  // them, so the entry is found by name (the n-th of its name when a name
  // repeats).
  size_t rank = 0;
  for (const auto& e : entries_) {
    if (e.index == entry.index) break;
    if (e.name == entry.name) ++rank;
  }
  archive_entry* header = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &header);
    if (r == ARCHIVE_EOF) return base::Fail(NoZip("entry not found"));
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* msg = archive_error_string(a.get());
      return base::Fail(NoZip(msg ? msg : "bad entry"));
    }
    const char* got = archive_entry_pathname(header);
    if (got != nullptr && entry.name == got) {
      if (rank == 0) break;
      --rank;
    }
  }
  int64_t read = 0;
  char buf[65536];
  while (true) {
    la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      const char* msg = archive_error_string(a.get());
      return base::Fail(NoZip(msg ? msg : "cannot unpack"));
    }
    read += n;
    unpacked_ += n;
    // Counted and checked before the sink sees the piece, so the sink never receives more than cap
    // bytes, and at most one buffer is unpacked beyond it.
    if (read > cap) {
      return base::Fail(
          base::ErrorKind::kTooLarge,
          fmt::format("zip: {} is larger than {} bytes", entry.name, cap));
    }
    // The same ratio again, now with bytes really unpacked, because the declared size may be too
    // low.
    if (unpacked_ > limits_.max_total_bytes ||
        (read > limits_.ratio_floor &&
         read / std::max<int64_t>(entry.packed_size, 1) > limits_.max_ratio)) {
      return base::Fail(
          ZipBombError(fmt::format("the part {} of this file", entry.name)));
    }
    // The piece points into buf, which the next read overwrites, so a sink must copy what it
    // keeps. An error from the sink stops the unpacking and is returned.
    ORVANE_RETURN_IF_ERROR(sink(std::string_view(buf, static_cast<size_t>(n))));
  }
  return base::Ok();
}

// On failure the pieces gathered so far are dropped and only the error comes back.
base::Result<std::string> Zip::ReadAll(const ZipEntry& entry, int64_t cap) {
  std::string out;
  ORVANE_RETURN_IF_ERROR(Stream(entry, cap, [&](std::string_view piece) {
    out.append(piece);
    return base::Ok();
  }));
  return out;
}

}  // namespace orvane::csvload
