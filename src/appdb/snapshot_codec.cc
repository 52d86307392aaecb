#include "appdb/snapshot_codec.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "appdb/snapshot_changes.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;

constexpr unsigned char kDeflated = 0x01;
// Bytes below a space never start canonical JSON; they name stored forms.
constexpr unsigned char kFirstPlainByte = 0x20;

// The fastest level: the write path makes one snapshot per record write, and
// most of what a higher level would find comes from the dictionary anyway. A
// smaller hash table than zlib's default makes the reset before each snapshot
// cheap; snapshots are short, so it costs next to nothing in size. Neither is
// part of the stored form: any level and table size inflate the same way.
constexpr int kLevel = 1;
constexpr int kMemLevel = 6;
constexpr int kWindowBits = 15;  // zlib format (header, dictionary id, check)

// Key text of a record snapshot that the rest of the dictionary does not hold
// (fields left out when empty, the security tail). Fixed forever for form
// 0x01, as is Dictionary below.
constexpr std::string_view kFixedKeys =
    R"("parentUuid":"","deletedAt":,"conflictState":"","meta":{},)"
    R"("security":{"readers":null,"authors":null}},"security":{"readers":[")"
    R"(","authors":[")";

// The dictionary of one row: the fixed keys, then the snapshot's opening and
// its identity fields filled with the row's columns, in the order a snapshot
// writes them (deflate finds recent dictionary text for fewer bits). The
// client time is the record's update time, and its creation time as well
// when the revision created it.
std::string Dictionary(const model::Revision& r) {
  const std::string time = std::to_string(r.client_time);
  std::string d;
  d.reserve(kFixedKeys.size() + 450);
  d += kFixedKeys;
  d += R"({"uuid":")";
  d += r.doc_uuid;
  d += R"(","appUuid":")";
  d += r.app_uuid;
  d += R"(","type":")";
  d += R"(","title":")";
  d += R"(","createdAt":)";
  d += time;
  d += R"(,"createdBy":")";
  d += r.author;
  d += R"(","createdDevice":")";
  d += r.device;
  d += R"(","updatedAt":)";
  d += time;
  d += R"(,"updatedBy":")";
  d += r.author;
  d += R"(","updatedDevice":")";
  d += r.device;
  d += R"(","revisionId":")";
  d += r.uuid;
  d += R"(","payload":{)";
  return d;
}

const Bytef* BytesOf(std::string_view s) {
  return reinterpret_cast<const Bytef*>(s.data());
}

// One compressor per thread, reset for each snapshot: setting one up costs
// more than compressing a small record.
struct Deflater {
  z_stream z{};
  bool ready = false;
  Deflater() {
    ready = deflateInit2(&z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&z, kWindowBits) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// The snapshot deflated with the row's dictionary, or nothing when zlib
// failed (it only does without memory).
std::optional<std::string> Deflate(const model::Revision& rev) {
  thread_local Deflater d;
  if (!d.ready || rev.snapshot.size() > UINT_MAX / 2) return std::nullopt;
  if (deflateReset(&d.z) != Z_OK) return std::nullopt;
  const std::string dict = Dictionary(rev);
  if (deflateSetDictionary(&d.z, BytesOf(dict),
                           static_cast<uInt>(dict.size())) != Z_OK) {
    return std::nullopt;
  }
  // The output grows as it comes, from a third of the snapshot (canonical
  // JSON of a record packs to about a quarter): a buffer of the worst case
  // would take as much memory again as the snapshot itself.
  const size_t bound = deflateBound(&d.z, rev.snapshot.size()) + 16;
  std::string out(
      1 + std::min(bound, std::max<size_t>(4096, rev.snapshot.size() / 3)),
      '\0');
  out[0] = static_cast<char>(kDeflated);
  d.z.next_in = const_cast<Bytef*>(BytesOf(rev.snapshot));
  d.z.avail_in = static_cast<uInt>(rev.snapshot.size());
  for (;;) {
    d.z.next_out = reinterpret_cast<Bytef*>(out.data() + 1 + d.z.total_out);
    d.z.avail_out = static_cast<uInt>(out.size() - 1 - d.z.total_out);
    const int rc = deflate(&d.z, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || out.size() - 1 >= bound) {
      return std::nullopt;
    }
    out.resize(1 + std::min(bound, (out.size() - 1) * 2));
  }
  out.resize(1 + d.z.total_out);
  return out;
}

base::Error Damaged(std::string_view why) {
  return base::Error(
      ErrorKind::kInternal,
      fmt::format("decode snapshot: damaged stored value: {}", why));
}

base::Result<std::string> Inflate(std::string_view body,
                                  const model::Revision& row,
                                  size_t max_bytes) {
  thread_local Inflater f;
  if (!f.ready || inflateReset(&f.z) != Z_OK) {
    return base::Fail(ErrorKind::kInternal,
                      "decode snapshot: inflater unavailable");
  }
  if (body.size() > UINT_MAX) return base::Fail(Damaged("too long"));
  f.z.next_in = const_cast<Bytef*>(BytesOf(body));
  f.z.avail_in = static_cast<uInt>(body.size());
  // Canonical JSON of a record packs to about a third; grow from there.
  std::string out(std::min(max_bytes, std::max<size_t>(256, body.size() * 4)),
                  '\0');
  size_t produced = 0;
  for (;;) {
    f.z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    f.z.avail_out =
        static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT_MAX));
    const uInt room = f.z.avail_out;
    int rc = inflate(&f.z, Z_NO_FLUSH);
    produced += room - f.z.avail_out;
    if (rc == Z_NEED_DICT) {
      // zlib compares the dictionary's checksum with the one the stream
      // names before taking it.
      const std::string dict = Dictionary(row);
      const int set = inflateSetDictionary(&f.z, BytesOf(dict),
                                           static_cast<uInt>(dict.size()));
      if (set == Z_DATA_ERROR) {
        return base::Fail(
            Damaged("its dictionary does not match the row's columns"));
      }
      if (set != Z_OK) return base::Fail(Damaged("dictionary refused"));
      continue;
    }
    if (rc == Z_STREAM_END) {
      if (f.z.avail_in != 0) return base::Fail(Damaged("bytes after the end"));
      out.resize(produced);
      return out;
    }
    if (rc == Z_BUF_ERROR && f.z.avail_in == 0 && f.z.avail_out != 0) {
      return base::Fail(Damaged("cut short"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return base::Fail(Damaged(f.z.msg != nullptr ? f.z.msg : "inflate"));
    }
    if (produced == out.size()) {
      // Full: the end may still be all that is left, so a value exactly at
      // the cap reads; one more byte of output is over it.
      if (out.size() >= max_bytes) {
        char probe;
        f.z.next_out = reinterpret_cast<Bytef*>(&probe);
        f.z.avail_out = 1;
        rc = inflate(&f.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END && f.z.avail_out == 1 && f.z.avail_in == 0) {
          return out;
        }
        return base::Fail(
            ErrorKind::kTooLarge,
            fmt::format("decode snapshot: longer than {} bytes", max_bytes));
      }
      out.resize(std::min(out.size() * 2, max_bytes));
    }
  }
}

}  // namespace

base::Result<std::string> EncodeStoredSnapshot(const model::Revision& rev) {
  const std::string& s = rev.snapshot;
  if (s.empty()) return std::string();
  const bool plain_ok = static_cast<unsigned char>(s[0]) >= kFirstPlainByte;
  std::optional<std::string> packed = Deflate(rev);
  if (packed.has_value() && (!plain_ok || packed->size() < s.size())) {
    return std::move(*packed);
  }
  if (plain_ok) return s;
  return base::Fail(ErrorKind::kInternal,
                    "encode snapshot: the compressor failed");
}

base::Result<std::string> DecodeStoredSnapshot(std::string_view stored,
                                               const model::Revision& row,
                                               const StoredRow* base,
                                               size_t max_bytes) {
  if (stored.empty()) return std::string();
  const auto first = static_cast<unsigned char>(stored[0]);
  if (first >= kFirstPlainByte) return std::string(stored);
  if (first == kDeflated) return Inflate(stored.substr(1), row, max_bytes);
  if (first == kChangedMembers) {
    std::optional<std::string_view> named = BaseOfChangedMembers(stored);
    if (!named) return base::Fail(Damaged("cut short"));
    if (base == nullptr || base->columns.uuid != *named) {
      return base::Fail(
          Damaged(fmt::format("its base revision {} is missing", *named)));
    }
    if (StoredBaseOf(base->stored)) {
      return base::Fail(Damaged(
          fmt::format("its base revision {} is not stored whole", *named)));
    }
    ORVANE_ASSIGN_OR_RETURN(
        std::string whole,
        DecodeStoredSnapshot(base->stored, base->columns, nullptr, max_bytes));
    return ApplyChangedMembers(stored, whole, row, max_bytes);
  }
  return base::Fail(
      ErrorKind::kUnsupported,
      fmt::format("decode snapshot: unknown stored form {:#04x}", first));
}

base::Result<std::string> DecodeStoredSnapshot(std::string_view stored,
                                               const model::Revision& row,
                                               size_t max_bytes) {
  return DecodeStoredSnapshot(stored, row, nullptr, max_bytes);
}

std::optional<std::string_view> StoredBaseOf(std::string_view stored) {
  return BaseOfChangedMembers(stored);
}

}  // namespace orvane::appdb
