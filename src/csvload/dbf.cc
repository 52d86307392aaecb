/*
 * Converts a dBase or FoxPro table, with its memo file if there is one, to CSV text. ParseHeader
 * checks the header and lays out the columns, AttachMemo ties the memo bytes to the table, and
 * Value turns the raw bytes of a field into text for DbfToCSV to write. DbfZipToCSV finds the
 * table and its memo file in a zip and then takes the same path. The table holds a view of the
 * memo, so those bytes must outlive it, and record access relies on the length check made with the
 * header. Content that can't be converted stops the import with a message instead of being
 * silently dropped.
 */
#include "csvload/dbf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "base/numtext.h"
#include "csvload/csv.h"
#include "csvload/dates.h"
#include "csvload/errors.h"
#include "csvload/zip.h"

namespace orvane::csvload {
namespace {

// The first byte must be one of these before anything else in the header is looked at.
constexpr uint8_t kVersions[] = {0x02, 0x03, 0x04, 0x05, 0x07, 0x30,
                                 0x31, 0x32, 0x43, 0x63, 0x83, 0x8B,
                                 0x8E, 0xCB, 0xF5, 0xFB};

// The cast to unsigned keeps bytes of 0x80 and above from turning negative. These readers don't
// check bounds; the caller must know that the bytes are there.
uint8_t B(std::string_view s, size_t at) { return static_cast<uint8_t>(s[at]); }
uint32_t U16(std::string_view s, size_t at) {
  return B(s, at) | (B(s, at + 1) << 8);
}
uint32_t U32(std::string_view s, size_t at) {
  return U16(s, at) | (U16(s, at + 2) << 16);
}
uint32_t U32BE(std::string_view s, size_t at) {
  // The first byte is widened before its shift, since shifting an int by 24 could run into the
  // sign bit.
  return (static_cast<uint32_t>(B(s, at)) << 24) | (B(s, at + 1) << 16) |
         (B(s, at + 2) << 8) | B(s, at + 3);
}
uint64_t U64(std::string_view s, size_t at) {
  return U32(s, at) | (static_cast<uint64_t>(U32(s, at + 4)) << 32);
}

// Narrower than FoxPro(), which also takes 0xF5 and 0xFB. The difference decides whether a B
// column is a number or a pointer to a memo.
bool VisualFoxPro(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }

std::string_view TrimBlankNul(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
    s.remove_suffix(1);
  return s;
}

std::string_view MemoKind(const DbfTable& t) {
  return t.FoxPro() ? ".fpt" : ".dbt";
}

std::string Decode(std::string_view bytes, CodePage page) {
  // Only the padding at the end goes; spaces at the start of a text are kept.
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0'))
    bytes.remove_suffix(1);
  return DecodeCodePage(bytes, page);
}

// The block number of a memo pointer: 0 for none, nothing when unreadable.
std::optional<uint64_t> MemoBlock(std::string_view ptr) {
  // A four-byte pointer is a binary little-endian number; other widths hold the number as text,
  // padded with blanks.
  if (ptr.size() == 4) return U32(ptr, 0);
  std::string_view t = TrimBlankNul(ptr);
  if (t.empty()) return 0;
  auto n = base::ParseInt64(t);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

// The bytes of a memo, or nothing when the pointer does not resolve.
std::optional<std::string_view> MemoText(const DbfTable& t,
                                         std::string_view ptr) {
  // An empty view means that the record has no note, while no value means a broken pointer;
  // AttachMemo depends on the difference. t.memo must be set, and the result points into it.
  auto block = MemoBlock(ptr);
  if (!block) return std::nullopt;
  if (*block == 0) return std::string_view();
  std::string_view m = *t.memo;
  // Bounding the block number before multiplying keeps the product within the file's size, so pos
  // can't overflow.
  if (*block > m.size() / std::max<size_t>(t.block_size, 1))
    return std::nullopt;
  uint64_t pos = *block * t.block_size;
  // The first 512 bytes are the memo file's header. With blocks of 64 bytes, 8 is the first block
  // number that can hold a note.
  if (pos < 512) return std::nullopt;
  if (t.FoxPro()) {
    if (pos + 8 > m.size()) return std::nullopt;
    // In a FoxPro memo the text follows eight bytes, the last four of which give its length with
    // the high byte first.
    uint64_t n = U32BE(m, pos + 4);
    // Subtracting from the size, which the test above has shown to be large enough, avoids a sum
    // that could wrap.
    if (n > m.size() - pos - 8) return std::nullopt;
    return m.substr(pos + 8, n);
  }
  if (pos >= m.size()) return std::nullopt;
  std::string_view text;
  if (m.size() - pos >= 8 &&
      std::memcmp(m.data() + pos, "\xFF\xFF\x08\x00", 4) == 0) {
    uint64_t n = U32(m, pos + 4);
    // The stored length includes the eight bytes in front of the text, so 20 means 12 bytes of
    // text and anything under 8 is invalid.
    if (n < 8 || n > m.size() - pos) return std::nullopt;
    text = m.substr(pos + 8, n - 8);
  } else {
    // Without the marker the block has no length: the text runs to the first 0x1A, or to the end
    // of the file if there is none.
    size_t end = m.find('\x1A', pos);
    text = m.substr(pos, end == std::string_view::npos ? std::string_view::npos
                                                       : end - pos);
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == '\x1A' ||
                           text.back() == '\x1F')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

std::string FixedDouble(double d) { return base::FormatPlainDecimal(d); }

// Gives the CSV cell for one raw field. Missing values, fields too short for their type and types
// without a case come out empty.
std::string Value(const DbfTable& t, std::string_view f, const DbfColumn& col) {
  switch (col.typ) {
    case 'C':
    case 'V':
      return Decode(f, t.Page());
    case 'D': {
      std::string_view s = Trim(f);
      if (s.size() != 8 || s == "00000000") return "";
      if (std::all_of(s.begin(), s.end(), IsAsciiDigit)) {
        int y = std::stoi(std::string(s.substr(0, 4))),
            m = std::stoi(std::string(s.substr(4, 2))),
            d = std::stoi(std::string(s.substr(6, 2)));
        // Eight digits that aren't a real date are kept as stored, so 20240230 reaches the CSV
        // unchanged and isn't lost.
        if (ValidDate(y, m, d))
          return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d);
      }
      return std::string(s);
    }
    case 'N':
    case 'F': {
      std::string_view s = Trim(f);
      // A field filled with asterisks holds no number and is treated like a blank one.
      if (s.empty() || s.find_first_not_of('*') == std::string_view::npos)
        return "";
      if (!col.money) return std::string(s);
      // The sign goes before the dollar: -12.50 becomes -$12.50.
      if (s.starts_with("-")) return "-$" + std::string(s.substr(1));
      return "$" + std::string(s);
    }
    case 'I':
      if (f.size() < 4) return "";
      return std::to_string(static_cast<int32_t>(U32(f, 0)));
    case '+':
      if (f.size() < 4) return "";
      // Stored with the high byte first and the sign bit flipped: the bytes 80 00 00 05 give 5.
      return std::to_string(static_cast<int32_t>(U32BE(f, 0) ^ 0x80000000u));
    case 'B': {
      // Outside Visual FoxPro a B field is a memo pointer, not a number. DbfToCSV refuses such a
      // column if it holds anything.
      if (!VisualFoxPro(t.version) || f.size() < 8) return "";
      double d;
      uint64_t bits = U64(f, 0);
      std::memcpy(&d, &bits, 8);
      return FixedDouble(d);
    }
    case 'O': {
      if (f.size() < 8) return "";
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = (bits << 8) | B(f, i);
      // Undoes an encoding in which positive numbers have the top bit set and negative ones have
      // all their bits inverted. Clearing the one bit or inverting all 64 gives back the ordinary
      // double.
      bits = (bits >> 63) ? bits & ~(uint64_t{1} << 63) : ~bits;
      double d;
      std::memcpy(&d, &bits, 8);
      return FixedDouble(d);
    }
    case 'Y':
      if (f.size() < 8) return "";
      return DbfCurrency(static_cast<int64_t>(U64(f, 0)));
    case 'T': {
      if (f.size() < 8) return "";
      // The first half is a Julian day number, in which 2440588 is 1970-01-01, and the second is
      // milliseconds since midnight. Day 0 means an empty field.
      int32_t day = static_cast<int32_t>(U32(f, 0));
      int32_t ms = static_cast<int32_t>(U32(f, 4));
      if (day == 0) return "";
      int64_t q = static_cast<int64_t>(ms) + 500;  // half a second rounds up
      // Rounding happens on the total, so it carries into the date: 86399600 ms becomes 86400
      // seconds, which is 00:00:00 of the next day.
      int64_t secs = (static_cast<int64_t>(day) - 2440588) * 86400 +
                     (q >= 0 ? q / 1000 : -((-q + 999) / 1000));
      // Rounds down for times before 1970 too, which keeps rem between 0 and 86399: -1 second is
      // day -1 with 86399 left, or 23:59:59.
      int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
      int64_t rem = secs - days * 86400;
      DateTime d = CivilFromDays(days);
      return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", d.year,
                         d.month, d.day, rem / 3600, rem / 60 % 60, rem % 60);
    }
    case 'L': {
      if (f.empty()) return "";
      char c = f[0];
      if (c == 'F' || c == 'N' || c == 'f' || c == 'n') return "false";
      if (c == 'T' || c == 'Y' || c == 't' || c == 'y') return "true";
      // Other characters, such as a question mark or a blank, mean that no answer was stored.
      return "";
    }
    case 'M': {
      // Empty is right here because DbfToCSV has already stopped if a memo column held something
      // and no memo file came with it.
      if (!t.memo) return "";
      auto m = MemoText(t, f);
      return m ? Decode(*m, t.Page()) : "";
    }
    default:
      return "";
  }
}

// Calls f for each record not marked as deleted, in file order, until f returns false. The table
// must come from ParseDBFHeader, which has checked that all records lie within bytes; substr and
// rec[0] depend on that.
template <typename F>
void ForLive(const DbfTable& t, std::string_view bytes, F f) {
  for (uint32_t r = 0; r < t.count; ++r) {
    std::string_view rec = bytes.substr(
        t.header_len + static_cast<size_t>(r) * t.record_len, t.record_len);
    if (rec[0] == '*') continue;
    if (!f(rec)) return;
  }
}

bool AnyNonEmpty(const DbfTable& t, std::string_view bytes,
                 const DbfColumn& col) {
  bool found = false;
  ForLive(t, bytes, [&](std::string_view rec) {
    std::string_view v = TrimBlankNul(rec.substr(col.off, col.len));
    if (v.empty()) return true;
    // A pointer written as ten zeros is not blank but refers to no note, so it doesn't count as
    // content.
    if (col.memo && col.len == 10) {
      if (auto n = base::ParseInt64(v); n && *n == 0) return true;
    }
    found = true;
    // One filled record settles the question, so the walk ends here.
    return false;
  });
  return found;
}

// Serves nouns. The messages choose the verb ending the other way round: "column A points",
// "columns A, B point".
std::string Plural(const std::vector<std::string>& names) {
  return names.size() > 1 ? "s" : "";
}

// Sets the block size and the memo view, then tests the pointers of the live records, so that a
// memo file from another table is refused before anything is written.
base::Status AttachMemo(DbfTable& t, std::string_view table,
                        std::string_view memo) {
  if (t.FoxPro()) {
    if (memo.size() < 512 || (B(memo, 6) << 8 | B(memo, 7)) == 0) {
      return base::Fail(
          NotCSV("the memo file that came with this table could not be read as "
                 "a FoxPro memo file "
                 "(.fpt), so nothing was imported"));
    }
    // FoxPro keeps the block size with the high byte first: 00 40 means 64. Zero was refused
    // above.
    t.block_size = static_cast<size_t>(B(memo, 6) << 8 | B(memo, 7));
  } else {
    if (memo.size() < 512) {
      return base::Fail(
          NotCSV("the memo file that came with this table could not be read as "
                 "a dBase memo file "
                 "(.dbt), so nothing was imported"));
    }
    t.block_size = 512;
    uint32_t size = U16(memo, 20);
    // 512 stays unless the header names a multiple of 64: 1024 is taken, 100 is ignored. Version
    // 0x83 keeps 512 whatever those bytes hold.
    if (t.version != 0x83 && size >= 64 && size % 64 == 0) t.block_size = size;
  }
  // Must come before the loop, because MemoText reads through t.memo. Only the view is kept, not a
  // copy.
  t.memo = memo;
  std::vector<std::string> bad;
  for (const auto& col : t.columns) {
    if (col.typ != 'M') continue;
    bool ok = true;
    ForLive(t, table, [&](std::string_view rec) {
      // The first pointer that doesn't resolve ends the walk for this column; the others are still
      // tested, so the message can name all the bad ones.
      ok = MemoText(t, rec.substr(col.off, col.len)).has_value();
      return ok;
    });
    if (!ok) bad.push_back(col.name);
  }
  if (!bad.empty()) {
    return base::Fail(NotCSV(
        fmt::format("the {} column{} of this table point{} at notes that are "
                    "not in the memo file given "
                    "with it, so the two files do not seem to belong together. "
                    "Nothing was imported - "
                    "check the {} is the one from the same folder as the .dbf",
                    Join(bad, ", "), Plural(bad), bad.size() == 1 ? "s" : "",
                    MemoKind(t))));
  }
  return base::Ok();
}

std::string_view BaseName(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

base::Result<std::string> ReadMember(Zip& zip, const ZipEntry& e,
                                     const ConvertLimits& limits) {
  auto got = zip.ReadAll(e, limits.max_member_bytes);
  if (got) return got;
  const base::Error& err = got.error();
  // An oversized member keeps its own kind of error and a NotCSV error passes unchanged. Anything
  // else is wrapped with the member's name, so the user knows which part of the zip failed.
  if (err.Is(base::ErrorKind::kTooLarge)) return base::Fail(ErrTooLarge());
  if (Is(err, Sentinel::kNotCSV)) return base::Fail(err);
  return base::Fail(NotCSV(fmt::format("could not read {} inside the zip: {}",
                                       BaseName(e.name), err.message())));
}

}  // namespace

bool DbfTable::FoxPro() const {
  return version == 0x30 || version == 0x31 || version == 0x32 ||
         version == 0xF5 || version == 0xFB;
}

CodePage DbfTable::Page() const {
  // Every standard driver byte of the code pages we read: the national DOS
  // drivers of each language name the same IBM code page as the generic one,
  // and the national Windows ones the same ANSI page.
  using enum CodePage;
  static constexpr std::pair<uint8_t, CodePage> kDrivers[] = {
      {0x01, kCp437},       {0x09, kCp437},       {0x0B, kCp437},
      {0x0D, kCp437},       {0x0F, kCp437},       {0x11, kCp437},
      {0x15, kCp437},       {0x18, kCp437},       {0x19, kCp437},
      {0x1B, kCp437},       {0x02, kCp850},       {0x0A, kCp850},
      {0x0E, kCp850},       {0x10, kCp850},       {0x12, kCp850},
      {0x14, kCp850},       {0x16, kCp850},       {0x1A, kCp850},
      {0x1D, kCp850},       {0x25, kCp850},       {0x37, kCp850},
      {0x1F, kCp852},       {0x22, kCp852},       {0x23, kCp852},
      {0x40, kCp852},       {0x64, kCp852},       {0x87, kCp852},
      {0x26, kCp866},       {0x65, kCp866},       {0xC8, kWindows1250},
      {0xC9, kWindows1251}, {0x03, kWindows1252}, {0x57, kWindows1252},
      {0x58, kWindows1252}, {0x59, kWindows1252},
  };
  for (const auto& [byte, page] : kDrivers) {
    if (byte == driver) return page;
  }
  // Also the answer for driver byte 0, which names no code page; KnownDriver tells that apart from
  // a byte that isn't in the table.
  return kNone;
}

bool DbfTable::KnownDriver() const {
  return driver == 0 || Page() != CodePage::kNone;
}

bool MoneyName(std::string_view name) {
  // With underscores removed and case ignored, UNIT_PRICE matches "price". Only the end of the
  // name counts, so PRICE_LIST does not.
  std::string n = LowerAscii(ReplaceAll(name, "_", ""));
  for (std::string_view s : {"price", "cost", "amount", "amt", "fee", "charge",
                             "paid", "balance", "total"}) {
    if (n.ends_with(s)) return true;
  }
  return false;
}

// The value counts ten-thousandths. Two decimals always stay and further ones only if they aren't
// zero: 125000 gives $12.50, 123456 gives $12.3456 and -5000 gives -$0.50.
std::string DbfCurrency(int64_t v) {
  // Negating as unsigned also works for the smallest int64_t, whose positive counterpart doesn't
  // fit the signed type.
  uint64_t mag =
      v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string frac = fmt::format("{:04d}", mag % 10000);
  while (frac.size() > 2 && frac.back() == '0') frac.pop_back();
  std::string out = fmt::format("${}.{}", mag / 10000, frac);
  return v < 0 ? "-" + out : out;
}

namespace {

// The header and descriptors; check_length also asks for every record to be
// present.
std::optional<DbfTable> ParseHeader(std::string_view b, bool check_length) {
  // The smallest table needs 32 bytes of header, one 32-byte column descriptor and the end mark,
  // 65 in all.
  if (b.size() <= 64) return std::nullopt;
  if (std::find(std::begin(kVersions), std::end(kVersions), B(b, 0)) ==
      std::end(kVersions)) {
    return std::nullopt;
  }
  DbfTable t;
  t.version = B(b, 0);
  t.count = U32(b, 4);
  t.header_len = U16(b, 8);
  t.record_len = U16(b, 10);
  t.driver = B(b, 29);
  if (t.header_len < 65 || t.record_len < 2) return std::nullopt;
  if (check_length && t.header_len > b.size()) return std::nullopt;
  // Byte 0 of each record is the deletion mark, so the first column starts at 1.
  size_t pos = 1;
  for (size_t slot = 32; slot < t.header_len; slot += 32) {
    if (slot >= b.size()) return std::nullopt;
    if (B(b, slot) == 0x0D) {
      // The column widths plus the deletion mark must add up exactly to the record length. This is
      // a strong sign that the bytes really are a table and not text that happens to start with a
      // known version byte.
      if (t.columns.empty() || pos != t.record_len) return std::nullopt;
      // Computed in 64 bits, since count and record length together can exceed 32. Extra bytes
      // after the last record are allowed.
      if (check_length && static_cast<uint64_t>(t.header_len) +
                                  uint64_t{t.record_len} * t.count >
                              b.size()) {
        return std::nullopt;
      }
      return t;
    }
    if (slot + 32 > t.header_len || slot + 32 > b.size()) return std::nullopt;
    DbfColumn c;
    std::string_view raw = b.substr(slot, 11);
    // The name ends at the first NUL, or fills all 11 bytes if there is none.
    raw = raw.substr(0, raw.find('\0'));
    while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
    c.name = std::string(raw);
    c.typ = static_cast<char>(B(b, slot + 11));
    // Character columns use two bytes for the width and so can exceed 255; the second is the byte
    // that other types use for decimals.
    c.len = c.typ == 'C' ? U16(b, slot + 16) : B(b, slot + 16);
    c.decimals = B(b, slot + 17);
    if (c.name.empty() || c.len == 0) return std::nullopt;
    c.money =
        (c.typ == 'N' || c.typ == 'F') && c.decimals == 2 && MoneyName(c.name);
    c.system = c.typ == '0';
    // B is a memo only outside Visual FoxPro, so this depends on the version read above.
    c.memo = c.typ == 'M' || c.typ == 'G' || c.typ == 'P' ||
             (c.typ == 'B' && !VisualFoxPro(t.version));
    c.unknown = std::string_view("+CDFILNOTVYBGMP0").find(c.typ) ==
                std::string_view::npos;
    // Offsets are running sums of the widths, and the test below keeps every column inside the
    // record. That is why rec.substr(c.off, c.len) needs no check of its own.
    c.off = pos;
    pos += c.len;
    if (pos > t.record_len) return std::nullopt;
    t.columns.push_back(std::move(c));
  }
  // Reaching the stated header length without the 0x0D end mark means that this isn't a readable
  // table.
  return std::nullopt;
}

}  // namespace

std::optional<DbfTable> ParseDBFHeader(std::string_view bytes) {
  return ParseHeader(bytes, true);
}

// For the beginning of a file: the records may be cut off, but the bytes must reach the end mark
// of the column list, or the answer is false.
bool LooksLikeDBFStart(std::string_view bytes) {
  return ParseHeader(bytes, false).has_value();
}

base::Result<DbfCsv> DbfToCSV(std::string_view bytes,
                              std::optional<std::string_view> memo,
                              const ConvertLimits& limits) {
  auto parsed = ParseDBFHeader(bytes);
  if (!parsed) {
    return base::Fail(
        NotCSV("this file looked like a dBase or FoxPro table but its header "
               "could not be read"));
  }
  DbfTable& t = *parsed;
  if (memo) ORVANE_RETURN_IF_ERROR(AttachMemo(t, bytes, *memo));
  std::vector<std::string> memo_cols, unknown_cols;
  for (const auto& c : t.columns) {
    // Without a memo file any memo column with content is a problem; with one, only types other
    // than M are, as they don't hold text. Empty columns don't stop the import.
    if (c.memo && (!t.memo || c.typ != 'M') && AnyNonEmpty(t, bytes, c))
      memo_cols.push_back(c.name);
    if (c.unknown && AnyNonEmpty(t, bytes, c)) {
      unknown_cols.push_back(fmt::format("{} (type {})", c.name, c.typ));
    }
  }
  if (!memo_cols.empty()) {
    std::string list = Join(memo_cols, ", ");
    if (t.memo) {
      return base::Fail(NotCSV(fmt::format(
          "the {} column{} of this table hold{} pictures or embedded objects "
          "rather than text, "
          "which the app cannot import yet. Nothing was imported - send us the "
          "files and we "
          "will load them for you",
          list, Plural(memo_cols), memo_cols.size() == 1 ? "s" : "")));
    }
    return base::Fail(NotCSV(fmt::format(
        "the notes in the {} column{} of this table are kept in a separate "
        "memo file, the {} "
        "with the same name next to it, which was not included. Put the .dbf "
        "and its {} in one "
        "zip and import that, and the notes come with it. Nothing was imported",
        list, Plural(memo_cols), MemoKind(t), MemoKind(t))));
  }
  if (!unknown_cols.empty()) {
    return base::Fail(
        NotCSV(fmt::format("this table has column{} we cannot read yet: {}. "
                           "Nothing was imported - send us the "
                           "file and we will load it for you",
                           Plural(unknown_cols), Join(unknown_cols, ", "))));
  }
  DbfCsv out;
  CsvWriter w(out.csv, limits.max_output_bytes);
  Row header;
  for (const auto& c : t.columns) {
    if (c.system) continue;
    // Names of one or two characters keep their case, so ID stays ID while NAME becomes name.
    header.push_back(c.name.size() > 2 ? Lower(c.name) : c.name);
  }
  ORVANE_RETURN_IF_ERROR(w.Write(header));
  base::Status status = base::Ok();
  Row row;
  // Whether a text cell held a letter the code page decides, under a driver
  // byte that names a code page we cannot read.
  bool guessed = false;
  ForLive(t, bytes, [&](std::string_view rec) {
    row.clear();
    for (const auto& c : t.columns) {
      // The header skipped the same columns; both loops must agree or the cells would shift
      // against their names.
      if (c.system) continue;
      row.push_back(Value(t, rec.substr(c.off, c.len), c));
      if (!guessed && !t.KnownDriver() &&
          (c.typ == 'C' || c.typ == 'V' || c.typ == 'M')) {
        // Looks at the decoded text: plain ASCII reads the same whichever character set was meant,
        // so it needs no warning.
        guessed = !IsAscii(row.back());
      }
    }
    // ForLive understands only stop or go on, so a write error, such as an exceeded limit, is kept
    // in status and returned after the walk.
    status = w.Write(row);
    return status.has_value();
  });
  if (!status) return base::Fail(std::move(status).error());
  if (guessed) {
    out.notes.push_back(fmt::format(
        "This table names a character set the app cannot read (language "
        "driver 0x{:02X}), so its text was read as UTF-8 where it could be "
        "and as Western European (Windows-1252) elsewhere. Letters with "
        "accents or from other alphabets may have come out wrong: check them "
        "before you keep the records.",
        t.driver));
  }
  return out;
}

// A file that isn't a zip, or a zip without a .dbf, gives a default result and no error. handled
// is set only once a table has been found and read.
base::Result<DbfZipResult> DbfZipToCSV(std::string_view bytes,
                                       const ConvertLimits& limits) {
  auto zip = Zip::Open(bytes);
  if (!zip) return DbfZipResult{};
  std::vector<const ZipEntry*> tables;
  std::map<std::string, const ZipEntry*> memos;
  for (const auto& e : zip->entries()) {
    // Skips the copies of file metadata that macOS adds to zips, which would otherwise look like a
    // second table.
    if (e.directory || e.name.starts_with("__MACOSX/")) continue;
    std::string_view base = BaseName(e.name);
    if (base.starts_with("._")) continue;
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) continue;
    std::string ext = LowerAscii(base.substr(dot));
    std::string stem = LowerAscii(base.substr(0, dot));
    if (ext == ".dbf") tables.push_back(&e);
    // Keyed by the lower-case name without its folder, so ORDERS.DBF finds orders.fpt. If two memo
    // files share a name, the later entry wins.
    if (ext == ".dbt" || ext == ".fpt") memos[stem] = &e;
  }
  if (tables.empty()) return DbfZipResult{};
  if (tables.size() > 1) {
    std::vector<std::string> names;
    for (const auto* e : tables) names.emplace_back(BaseName(e->name));
    // Sorted so that the message doesn't depend on the order of entries in the zip.
    std::sort(names.begin(), names.end());
    return base::Fail(NotCSV(
        fmt::format("this zip holds {} tables ({}), and one import makes one "
                    "collection. Import them one at "
                    "a time: each .dbf with its .fpt file, if it has one",
                    tables.size(), Join(names, ", "))));
  }
  ORVANE_ASSIGN_OR_RETURN(std::string table,
                          ReadMember(*zip, *tables[0], limits));
  std::string_view base = BaseName(tables[0]->name);
  std::string stem = LowerAscii(base.substr(0, base.rfind('.')));
  const ZipEntry* memo_entry = nullptr;
  if (auto m = memos.find(stem); m != memos.end()) {
    memo_entry = m->second;
  } else if (memos.size() == 1) {
    // A lone memo file is accepted under a different name; AttachMemo then checks that the table's
    // pointers fit it. With several and no matching name, none is used.
    memo_entry = memos.begin()->second;
  }
  DbfZipResult out;
  out.handled = true;
  // Declared here so that it outlives the call to DbfToCSV, which works on a view of it.
  std::string memo;
  if (memo_entry != nullptr) {
    ORVANE_ASSIGN_OR_RETURN(memo, ReadMember(*zip, *memo_entry, limits));
  }
  ORVANE_ASSIGN_OR_RETURN(
      DbfCsv converted,
      DbfToCSV(table,
               memo_entry != nullptr ? std::optional<std::string_view>(memo)
                                     : std::nullopt,
               limits));
  out.csv = std::move(converted.csv);
  out.notes = std::move(converted.notes);
  return out;
}

}  // namespace orvane::csvload
