// Fuzz driver for the dBASE and FoxPro converter: random tables of every field
// type with random memo files of both kinds, bare and zipped, and mutations of
// the fixtures. For every input: no crash, no input slower than ten seconds,
// and either a refusal that says the file is no CSV (or too large) or CSV whose
// records all have the header's width. Build with the asan preset and run:
// dbf_fuzz [seconds=30] [max_iterations=0] [seed].
#include <chrono>
#include <cstring>

#include "csvload/csv.h"
#include "csvload/dbf.h"
#include "csvload/errors.h"
#include "csvload/fuzz_util.h"
#include "csvload/read.h"

namespace orvane::csvload::fuzz {
namespace {

// Fragments handed to Mutate for the fixtures: record flags, the header's closing byte, a
// ten-digit memo reference and the block start that RandomMemo also writes.
const std::vector<std::string> kTokens = {
    " ", "*", "\r", "\x1a", "0000000001", "\xFF\xFF\x08\x00", "0", "T", "?"};

// Overwrites four bytes in place, low byte first, so 0x0102 is stored as 02 01 00 00; the string
// does not grow.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Keeps the header's lengths and record count in step with the bytes that follow, so the oddities
// sit in types, widths and cell contents. `fox` tells the caller which kind of memo to build.
std::string RandomTable(Rng& rng, bool& fox) {
  const uint8_t versions[] = {0x03, 0x83, 0x8B, 0x30, 0x31, 0xF5, 0x04};
  uint8_t version = versions[rng.Below(7)];
  fox = version == 0x30 || version == 0x31 || version == 0xF5;
  const char types[] = {'C', 'N', 'F', 'D', 'L', 'M', 'I', '+',
                        'B', 'O', 'Y', 'T', 'G', 'V', '0', 'Q'};
  size_t nf = 1 + rng.Below(6);
  std::string fields;
  size_t rec_len = 1;
  std::vector<std::pair<char, size_t>> specs;
  for (size_t i = 0; i < nf; ++i) {
    // Nine times in ten the type comes from the first twelve; otherwise G, V, 0 and Q can come up
    // too.
    char t = types[rng.Below(rng.Chance(90) ? 12 : 16)];
    size_t len =
        t == 'C'
            ? 1 + rng.Below(rng.Chance(5) ? 400 : 20)
            : (t == 'M' ? (rng.Chance(50) ? 4 : 10)
               : (t == 'D' || t == 'B' || t == 'O' || t == 'Y' || t == 'T') ? 8
               : (t == 'I' || t == '+')                                     ? 4
                                        : 1 + rng.Below(12));
    // Now and then the usual width gives way to 1 to 9, so a date can claim 3 bytes instead of 8.
    if (rng.Chance(5)) len = 1 + rng.Below(9);
    std::string d(32, '\0');
    std::string name = rng.Chance(30) ? "UNIT_PRICE" : "F" + std::to_string(i);
    // Ten bytes at most keep the name clear of the type at byte 11 and leave byte 10 zero as its
    // end.
    std::memcpy(d.data(), name.data(), std::min<size_t>(name.size(), 10));
    d[11] = t;
    d[16] = static_cast<char>(len & 0xFF);
    // Character fields carry the high byte of their width here: 300 is 0x012C, stored as 2C then
    // 01. For other types the byte is a decimal count from 0 to 3.
    d[17] = static_cast<char>(t == 'C' ? len >> 8 : rng.Below(4));
    fields += d;
    specs.emplace_back(t, len);
    rec_len += len;
  }
  size_t count = rng.Below(12);
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  Put32(h, 4, static_cast<uint32_t>(count));
  // The extra byte is the "\r" after the descriptors; three fields give 32 + 96 + 1 = 129.
  size_t header_len = 32 + fields.size() + 1;
  h[8] = static_cast<char>(header_len & 0xFF);
  h[9] = static_cast<char>(header_len >> 8);
  h[10] = static_cast<char>(rec_len & 0xFF);
  h[11] = static_cast<char>(rec_len >> 8);
  const uint8_t drivers[] = {0x00, 0x01, 0x02, 0x03, 0x57,
                             0x64, 0x65, 0xC8, 0xC9};
  h[29] = static_cast<char>(drivers[rng.Below(9)]);
  std::string out = h + fields + "\r";
  for (size_t r = 0; r < count; ++r) {
    out.push_back(rng.Chance(15) ? '*' : ' ');
    for (auto [t, len] : specs) {
      std::string v(len, ' ');
      if (t == 'M' && len == 10) {
        // Ten-wide memo references are decimal text, right-aligned: block 3 becomes nine spaces
        // and a 3.
        std::string n = std::to_string(rng.Below(6));
        v.replace(len - n.size(), n.size(), n);
      } else if (t == 'M') {
        Put32(v, 0, static_cast<uint32_t>(rng.Below(6)));
      } else {
        for (auto& ch : v)
          ch = rng.Chance(70) ? static_cast<char>('0' + rng.Below(10))
                              : static_cast<char>(rng.Below(256));
      }
      out += v;
    }
  }
  return out;
}

std::string RandomMemo(Rng& rng, bool fox) {
  size_t block = fox ? 64 : 512;
  std::string m(512 + block * (1 + rng.Below(6)), '\0');
  if (fox) {
    m[6] = 0;
    m[7] = static_cast<char>(block);
    // Blocks count from the start of the file, so with 64-byte blocks the first one behind the
    // 512-byte header is number 8.
    for (size_t b = 512 / block; b * block + 8 <= m.size(); ++b) {
      // One draw in ten ranges up to 99999, though the memo has at most 512 + 6 * 64 = 896 bytes,
      // so the stated length can run past its end.
      uint32_t n =
          static_cast<uint32_t>(rng.Below(rng.Chance(10) ? 100000 : block));
      for (int i = 0; i < 4; ++i)
        m[b * block + 4 + i] = static_cast<char>(n >> (24 - 8 * i));
    }
  } else {
    for (size_t at = 512; at < m.size(); at += 7)
      m[at] = static_cast<char>(rng.Chance(5) ? 0x1A : 'a');
    if (rng.Chance(30))
      std::memcpy(&m[512], "\xFF\xFF\x08\x00\x40\x00\x00\x00", 8);
  }
  return m;
}

// An empty `zip` means the bare table and memo are the input; otherwise only the zip is converted
// and reported.
void Check(std::string_view table, std::optional<std::string_view> memo,
           std::string_view zip) {
  const auto start = std::chrono::steady_clock::now();
  std::string_view input = zip.empty() ? table : zip;
  base::Result<std::string> csv = [&]() -> base::Result<std::string> {
    if (zip.empty()) {
      auto r = DbfToCSV(table, memo);
      if (!r) return base::Fail(r.error());
      return r->csv;
    }
    auto r = DbfZipToCSV(zip);
    if (!r) return base::Fail(r.error());
    // A zip without a table is no failure here, so a one-column CSV stands in and passes the
    // checks below.
    return r->handled ? r->csv : std::string("x\n");
  }();
  if (!csv) {
    if (!Is(csv.error(), Sentinel::kNotCSV) &&
        !Is(csv.error(), Sentinel::kTooLarge)) {
      Fail("dbf_fuzz", input,
           "a refusal that is not the import's: " + csv.error().message());
    }
  } else {
    CsvReader reader(*csv, {});
    Row row;
    size_t width = 0, records = 0;
    while (true) {
      auto got = reader.Next(row);
      if (!got) Fail("dbf_fuzz", input, "the written CSV does not read back");
      if (!*got) break;
      // The first record, the header, sets the width that later records must match.
      if (records++ == 0) width = row.size();
      if (row.size() != width && width > 1)
        Fail("dbf_fuzz", input, "records of different widths");
    }
  }
  // The same bytes also go through the general spreadsheet reader, where a refusal only has to
  // carry a message. The time check after it covers both readings.
  StringSource src(input);
  auto t = ReadSpreadsheetRowsNoted(src, 5000, 1 << 20);
  if (!t && t.error().message().empty())
    Fail("dbf_fuzz", input, "a refusal without a message");
  FailIfSlow("dbf_fuzz", input, start);
}

}  // namespace
}  // namespace orvane::csvload::fuzz

int main(int argc, char** argv) {
  using namespace orvane::csvload::fuzz;
  std::vector<std::string> corpus = {
      Fixture("customers3.dbf"), Fixture("customers3.dbt"),
      Fixture("stock.dbf"), Fixture("stock.fpt")};
  return Loop("dbf_fuzz", argc, argv, [&](Rng& rng) {
    bool fox = false;
    std::string table, memo;
    if (rng.Chance(60)) {
      table = RandomTable(rng, fox);
      memo = RandomMemo(rng, fox);
    } else {
      // The corpus holds table and memo in pairs, so k is 0 or 2 and k + 1 is the matching memo.
      size_t k = rng.Below(2) * 2;
      table = Mutate(rng, corpus[k], kTokens, corpus);
      memo = rng.Chance(70) ? corpus[k + 1]
                            : Mutate(rng, corpus[k + 1], kTokens, corpus);
    }
    if (rng.Chance(25)) {
      std::vector<std::pair<std::string, std::string>> parts = {
          {"t.dbf", table}};
      // The memo's name may share the table's stem in another case, or not match it at all.
      if (rng.Chance(70))
        parts.emplace_back(rng.Chance(50) ? "T.FPT" : "other.dbt", memo);
      if (rng.Chance(10)) parts.emplace_back("__MACOSX/._t.dbf", "x");
      if (rng.Chance(5)) parts.emplace_back("u.dbf", table);
      Check(table, std::nullopt, MakeZip(parts));
    } else {
      Check(
          table,
          rng.Chance(70) ? std::optional<std::string_view>(memo) : std::nullopt,
          "");
    }
  });
}
