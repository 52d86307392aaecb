#include "design/record_rows.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "appdb/head_payload.h"
#include "base/json.h"

namespace orvane::design {
namespace {

// The sealed bytes: the header (magic, version, type, generation), then one
// record per slot (title length, title, content length, content), then the
// offset of every record and of the end, then the trailer (slot count, where
// the records and the offsets start).
constexpr std::string_view kMagic = "orvane record rows";
constexpr uint32_t kVersion = 1;
constexpr size_t kTrailer = 3 * sizeof(uint64_t);
// A page of cards reads its records one here and one there (a lane's cards
// lie all over the table): each unseals the chunk around it, so chunks are
// small. A scan reads them a few at a time all the same.
constexpr size_t kRowsChunk = 4 * 1024;

base::Error Bad(const std::string& path, std::string_view why) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     "record rows " + path + ": " + std::string(why));
}

template <typename T>
std::string_view Bytes(const T& v) {
  return std::string_view(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

base::Result<RowsWriter> RowsWriter::Create(const std::string& path,
                                            const appdb::SealKey& key,
                                            std::string_view type,
                                            uint64_t generation) {
  ORVANE_ASSIGN_OR_RETURN(appdb::SealedWriter w,
                          appdb::SealedWriter::Create(path, key, kRowsChunk));
  RowsWriter out(std::move(w));
  const uint64_t magic_len = kMagic.size(), type_len = type.size();
  for (std::string_view part : {Bytes(magic_len), kMagic, Bytes(kVersion),
                                Bytes(type_len), type, Bytes(generation)}) {
    ORVANE_RETURN_IF_ERROR(out.w_.Append(part));
  }
  out.start_ = out.w_.size();
  return out;
}

base::Status RowsWriter::Add(std::string_view title, std::string_view payload) {
  offsets_.push_back(w_.size() - start_);
  const uint32_t tl = static_cast<uint32_t>(title.size());
  const uint32_t pl = static_cast<uint32_t>(payload.size());
  ORVANE_RETURN_IF_ERROR(w_.Append(Bytes(tl)));
  ORVANE_RETURN_IF_ERROR(w_.Append(title));
  ORVANE_RETURN_IF_ERROR(w_.Append(Bytes(pl)));
  return w_.Append(payload);
}

base::Status RowsWriter::Commit() {
  const uint64_t index = w_.size();
  offsets_.push_back(index - start_);
  ORVANE_RETURN_IF_ERROR(
      w_.Append(std::string_view(reinterpret_cast<const char*>(offsets_.data()),
                                 offsets_.size() * sizeof(uint64_t))));
  offsets_.pop_back();
  const uint64_t count = offsets_.size();
  for (std::string_view part : {Bytes(count), Bytes(start_), Bytes(index)}) {
    ORVANE_RETURN_IF_ERROR(w_.Append(part));
  }
  return w_.Commit();
}

base::Result<RowsReader> RowsReader::Open(const std::string& path,
                                          const appdb::SealKey& key,
                                          std::string_view type,
                                          uint64_t generation) {
  ORVANE_ASSIGN_OR_RETURN(appdb::SealedReader r,
                          appdb::SealedReader::Open(path, key));
  RowsReader out(std::move(r));
  out.path_ = path;
  const uint64_t size = out.r_.size();
  uint64_t trailer[3];
  if (size < kTrailer) return base::Fail(Bad(path, "too short"));
  ORVANE_RETURN_IF_ERROR(
      out.r_.Read(size - kTrailer, kTrailer, reinterpret_cast<char*>(trailer)));
  const uint64_t count = trailer[0], records = trailer[1], index = trailer[2];
  if (records > index || index > size - kTrailer ||
      (size - kTrailer - index) != (count + 1) * sizeof(uint64_t)) {
    return base::Fail(Bad(path, "trailer out of place"));
  }
  // The header names the rows' type and generation.
  std::string header(records, '\0');
  ORVANE_RETURN_IF_ERROR(out.r_.Read(0, header.size(), header.data()));
  std::string want;
  const uint64_t magic_len = kMagic.size(), type_len = type.size();
  for (std::string_view part : {Bytes(magic_len), kMagic, Bytes(kVersion),
                                Bytes(type_len), type, Bytes(generation)}) {
    want += part;
  }
  if (header != want) return base::Fail(Bad(path, "of another table"));
  out.count_ = static_cast<size_t>(count);
  out.records_ = records;
  out.index_ = index;
  return out;
}

base::Result<const uint64_t*> RowsReader::PageOf(size_t slot) {
  const size_t page = slot / kPageSlots;
  if (pages_.empty()) pages_.resize((count_ + kPageSlots - 1) / kPageSlots);
  if (pages_[page] != nullptr) return pages_[page].get();
  const size_t first = page * kPageSlots;
  const size_t n = std::min(kPageSlots, count_ - first) + 1;
  auto offsets = std::make_unique_for_overwrite<uint64_t[]>(n);
  ORVANE_RETURN_IF_ERROR(r_.Read(index_ + first * sizeof(uint64_t),
                                 n * sizeof(uint64_t),
                                 reinterpret_cast<char*>(offsets.get())));
  for (size_t i = 0; i + 1 < n; ++i) {
    if (offsets[i] > offsets[i + 1] || records_ + offsets[i + 1] > index_) {
      return base::Fail(Bad(path_, "offsets out of order"));
    }
  }
  pages_[page] = std::move(offsets);
  return pages_[page].get();
}

base::Status RowsReader::Read(size_t slot, std::string& title,
                              std::string& payload) {
  if (slot >= count_) return base::Fail(Bad(path_, "no such slot"));
  ORVANE_ASSIGN_OR_RETURN(const uint64_t* page, PageOf(slot));
  const size_t i = slot % kPageSlots;
  std::string record(page[i + 1] - page[i], '\0');
  ORVANE_RETURN_IF_ERROR(
      r_.Read(records_ + page[i], record.size(), record.data()));
  uint32_t tl = 0, pl = 0;
  if (record.size() < 8) return base::Fail(Bad(path_, "a record cut short"));
  std::memcpy(&tl, record.data(), 4);
  if (record.size() < 8 + uint64_t{tl})
    return base::Fail(Bad(path_, "a record cut short"));
  std::memcpy(&pl, record.data() + 4 + tl, 4);
  if (record.size() != 8 + uint64_t{tl} + pl)
    return base::Fail(Bad(path_, "a record of the wrong size"));
  title.assign(record, 4, tl);
  payload.assign(record, 8 + tl, pl);
  return base::Ok();
}

base::Status RowsReader::Scan(const ScanFn& fn) {
  // Read in large pieces; a record never splits across the refill. The
  // pieces are read straight into the buffer's room, which is never cleared
  // first: clearing it would write the whole file's bytes once more.
  constexpr size_t kPiece = 1 << 20;
  std::unique_ptr<char[]> buf;
  size_t room = 0, len = 0;  // of buf
  size_t at = 0;             // into buf
  uint64_t pos = records_;   // the file offset after buf
  auto need = [&](size_t n) -> base::Status {
    if (len - at >= n) return base::Ok();
    if (at > 0) std::memmove(buf.get(), buf.get() + at, len - at);
    len -= at;
    at = 0;
    const size_t want = std::max(n - len, kPiece);
    const size_t take =
        static_cast<size_t>(std::min<uint64_t>(want, index_ - pos));
    if (len + take < n) return base::Fail(Bad(path_, "records cut short"));
    if (len + take > room) {
      room = std::max(len + take, 2 * room);
      auto more = std::make_unique_for_overwrite<char[]>(room);
      if (len > 0) std::memcpy(more.get(), buf.get(), len);
      buf = std::move(more);
    }
    ORVANE_RETURN_IF_ERROR(r_.Read(pos, take, buf.get() + len));
    len += take;
    pos += take;
    return base::Ok();
  };
  for (size_t slot = 0; slot < count_; ++slot) {
    uint32_t tl = 0, pl = 0;
    ORVANE_RETURN_IF_ERROR(need(4));
    std::memcpy(&tl, buf.get() + at, 4);
    ORVANE_RETURN_IF_ERROR(need(8 + size_t{tl}));
    std::memcpy(&pl, buf.get() + at + 4 + tl, 4);
    ORVANE_RETURN_IF_ERROR(need(8 + size_t{tl} + pl));
    fn(slot, std::string_view(buf.get() + at + 4, tl),
       std::string_view(buf.get() + at + 8 + tl, pl));
    at += 8 + size_t{tl} + pl;
  }
  return base::Ok();
}

std::optional<std::string_view> MemberText(std::string_view object,
                                           std::string_view key) {
  // Stored content is written canonically: the key as the canonical writer
  // writes it is the key as the text holds it. A plain name (what field
  // names are) needs only its quotes, without a value made per record.
  const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (plain && key.size() < 120) {
    char quoted[128];
    quoted[0] = '"';
    std::memcpy(quoted + 1, key.data(), key.size());
    quoted[key.size() + 1] = '"';
    return appdb::MemberOf(object, std::string_view(quoted, key.size() + 2));
  }
  const std::string quoted =
      json::WriteCanonical(json::Value(std::string(key)));
  return appdb::MemberOf(object, quoted);
}

base::Result<std::optional<json::Value>> MemberValue(std::string_view object,
                                                     std::string_view key) {
  // A text with escapes may spell a key otherwise: it is read whole.
  if (object.find('\\') != std::string_view::npos) {
    auto v = json::Parse(object);
    if (!v || !v->is_object()) {
      return base::Fail(base::ErrorKind::kInvalidArgument, "not an object");
    }
    const json::Value* m = v->as_object().Find(key);
    if (m == nullptr) return std::optional<json::Value>();
    return std::optional<json::Value>(*m);
  }
  std::optional<std::string_view> text = MemberText(object, key);
  if (!text) return std::optional<json::Value>();
  auto v = json::Parse(*text);
  if (!v) return base::Fail(std::move(v).error());
  return std::optional<json::Value>(std::move(*v));
}

}  // namespace orvane::design
