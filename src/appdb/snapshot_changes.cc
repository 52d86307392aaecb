/*
 * Stores a snapshot as its differences from a base snapshot, and rebuilds the exact text from
 * them. The stored value is a marker byte, the base's id with its length, the number of changes,
 * and then for each change the member's index, a kind and, for plain text, a length and the bytes.
 * Encoding gives up with nullopt whenever this form does not fit or does not pay, and tries its
 * own result through ApplyChangedMembers before returning it. Rebuilding needs the same base text
 * and the same row columns that the encoder saw.
 */
#include "appdb/snapshot_changes.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "appdb/head_payload.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;

// These numbers are written into stored values, so changing one would make existing values read
// wrongly. Only kValueText is followed by a length and bytes; the others are rebuilt from the
// row's columns and take no more room.
enum ChangedValueKind : unsigned char {
  kValueText = 0,
  kValueClientTime = 1,
  kValueAuthor = 2,
  kValueDevice = 3,
  kValueRevisionId = 4,
};

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
void PutLeb128(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads the stored value from its start; every read checks what is left.
class ChangesReader {
 public:
  explicit ChangesReader(std::string_view s) : s_(s) {}

  // Undoes PutLeb128: AC 02 gives 44 + (2 << 7) = 300. Gives nullopt if the bytes run out or the
  // tenth still says that more follow; the limit keeps the shift below 64.
  std::optional<uint64_t> Number() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (s_.empty()) return std::nullopt;
      const auto b = static_cast<unsigned char>(s_.front());
      s_.remove_prefix(1);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    return std::nullopt;
  }
  std::optional<unsigned char> Byte() {
    if (s_.empty()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s_.front());
    s_.remove_prefix(1);
    return b;
  }
  // Takes an optional so that a failed Number() passes straight through as a failure. The result
  // is a view into the stored value and lives no longer than it.
  std::optional<std::string_view> Bytes(std::optional<uint64_t> n) {
    if (!n || *n > s_.size()) return std::nullopt;
    std::string_view out = s_.substr(0, *n);
    s_.remove_prefix(*n);
    return out;
  }
  bool AtEnd() const { return s_.empty(); }

 private:
  std::string_view s_;
};

// Adds quotes without escaping anything. The encoder uses a column only if this text equals the
// member's value exactly, so a value written otherwise is stored as text.
std::string QuotedColumn(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 2);
  out += '"';
  out += id;
  out += '"';
  return out;
}

base::Error DamagedChanges(std::string_view why) {
  return base::Error(
      ErrorKind::kInternal,
      fmt::format("decode snapshot: damaged stored value: {}", why));
}

}  // namespace

std::optional<std::string> EncodeChangedMembers(
    const model::Revision& rev, std::string_view base_uuid,
    std::string_view base_snapshot) {
  if (base_uuid.empty()) return std::nullopt;
  auto base = MembersOf(base_snapshot);
  auto now = MembersOf(rev.snapshot);
  if (!base || !now || base->size() != now->size()) return std::nullopt;
  const std::string time = std::to_string(rev.client_time);
  const std::string author = QuotedColumn(rev.author);
  const std::string device = QuotedColumn(rev.device);
  const std::string revision = QuotedColumn(rev.uuid);
  std::string body;
  uint64_t changed = 0;
  for (size_t i = 0; i < base->size(); ++i) {
    const MemberText& was = (*base)[i];
    const MemberText& is = (*now)[i];
    // Changes are told by index alone, so both snapshots must have the same keys in the same
    // order.
    if (was.key != is.key) return std::nullopt;
    if (was.value == is.value) continue;
    ++changed;
    PutLeb128(body, i);
    // The first match wins. If author and device hold the same text, either kind rebuilds the same
    // value, so the order does no harm.
    if (is.value == time) {
      body.push_back(static_cast<char>(kValueClientTime));
    } else if (is.value == author) {
      body.push_back(static_cast<char>(kValueAuthor));
    } else if (is.value == device) {
      body.push_back(static_cast<char>(kValueDevice));
    } else if (is.value == revision) {
      body.push_back(static_cast<char>(kValueRevisionId));
    } else {
      body.push_back(static_cast<char>(kValueText));
      PutLeb128(body, is.value.size());
      body += is.value;
    }
  }
  std::string out;
  out.reserve(1 + 2 + base_uuid.size() + 2 + body.size());
  out.push_back(static_cast<char>(kChangedMembers));
  PutLeb128(out, base_uuid.size());
  out += base_uuid;
  // The count comes before the changes but is known only after the loop, hence the separate
  // `body`.
  PutLeb128(out, changed);
  out += body;
  // Worth keeping only below half the size: for a snapshot of 1000 bytes, 499 pass and 500 do not.
  if (out.size() >= rev.snapshot.size() / 2) return std::nullopt;
  // The read must give the hashed bytes exactly; a snapshot whose text the
  // member scan reads differently from the writer is stored whole instead.
  auto back = ApplyChangedMembers(out, base_snapshot, rev, rev.snapshot.size());
  if (!back || *back != rev.snapshot) return std::nullopt;
  return out;
}

// Gives the base's id without needing the base. Both another kind of value and an id that is cut
// short give nullopt.
std::optional<std::string_view> BaseOfChangedMembers(std::string_view stored) {
  if (stored.empty() ||
      static_cast<unsigned char>(stored.front()) != kChangedMembers) {
    return std::nullopt;
  }
  ChangesReader in(stored.substr(1));
  return in.Bytes(in.Number());
}

base::Result<std::string> ApplyChangedMembers(std::string_view stored,
                                              std::string_view base_snapshot,
                                              const model::Revision& row,
                                              size_t max_bytes) {
  if (stored.empty() ||
      static_cast<unsigned char>(stored.front()) != kChangedMembers) {
    return base::Fail(DamagedChanges("not a value of changed members"));
  }
  ChangesReader in(stored.substr(1));
  // The id is passed over, not compared: the caller must hand in the snapshot it names.
  if (!in.Bytes(in.Number())) return base::Fail(DamagedChanges("cut short"));
  const std::optional<uint64_t> count = in.Number();
  if (!count) return base::Fail(DamagedChanges("cut short"));
  auto members = MembersOf(base_snapshot);
  if (!members) return base::Fail(DamagedChanges("its base holds no record"));
  if (*count > members->size()) {
    return base::Fail(DamagedChanges("more changes than members"));
  }
  const std::string time = std::to_string(row.client_time);
  const std::string author = QuotedColumn(row.author);
  const std::string device = QuotedColumn(row.device);
  const std::string revision = QuotedColumn(row.uuid);

  std::string out;
  size_t copied = 0;  // base_snapshot before this offset is in out
  // Tests the limit before appending, so `out` never grows past max_bytes.
  auto add = [&](std::string_view s) -> base::Status {
    if (out.size() + s.size() > max_bytes) {
      return base::Fail(
          ErrorKind::kTooLarge,
          fmt::format("decode snapshot: longer than {} bytes", max_bytes));
    }
    out += s;
    return base::Ok();
  };
  out.reserve(std::min(max_bytes, base_snapshot.size() + 256));
  std::optional<uint64_t> last;
  for (uint64_t k = 0; k < *count; ++k) {
    const std::optional<uint64_t> at = in.Number();
    const std::optional<unsigned char> kind = in.Byte();
    if (!at || !kind) return base::Fail(DamagedChanges("cut short"));
    // Indexes must rise strictly, as the encoder writes them. A repeated or earlier one would put
    // `start` before `copied`, and the subtraction below would wrap.
    if (*at >= members->size() || (last && *at <= *last)) {
      return base::Fail(DamagedChanges("changes out of order"));
    }
    last = at;
    std::string_view value;
    switch (*kind) {
      case kValueText: {
        std::optional<std::string_view> text = in.Bytes(in.Number());
        if (!text) return base::Fail(DamagedChanges("cut short"));
        value = *text;
        break;
      }
      case kValueClientTime:
        value = time;
        break;
      case kValueAuthor:
        value = author;
        break;
      case kValueDevice:
        value = device;
        break;
      case kValueRevisionId:
        value = revision;
        break;
      default:
        return base::Fail(DamagedChanges("unknown kind of value"));
    }
    const std::string_view old = (*members)[*at].value;
    // Works because the members' values are views into base_snapshot itself. If the old value
    // spans offsets 10 to 12 and the new one has 3 bytes, the text up to 10 is copied, the 3 bytes
    // are added, and copying goes on from 12.
    const size_t start = static_cast<size_t>(old.data() - base_snapshot.data());
    ORVANE_RETURN_IF_ERROR(add(base_snapshot.substr(copied, start - copied)));
    ORVANE_RETURN_IF_ERROR(add(value));
    copied = start + old.size();
  }
  if (!in.AtEnd()) return base::Fail(DamagedChanges("bytes after the end"));
  // The rest after the last change; with no changes this is the whole base.
  ORVANE_RETURN_IF_ERROR(add(base_snapshot.substr(copied)));
  return out;
}

}  // namespace orvane::appdb
