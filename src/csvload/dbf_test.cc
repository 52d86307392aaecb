// The code page a table's language-driver byte names: every standard byte of
// the code pages the reader has, and a note instead of a silent guess when the
// byte names one it has not.
#include "csvload/dbf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "csvload/read.h"

namespace orvane::csvload {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A dBASE III table of one character column NAME holding `cell`, written
// with the language driver `driver`.
std::string OneCellTable(uint8_t driver, std::string_view cell) {
  constexpr size_t kLen = 12;
  std::string t(32, '\0');
  t[0] = 0x03;
  t[4] = 1;                               // one record
  t[8] = static_cast<char>(32 + 32 + 1);  // header length
  t[10] = static_cast<char>(1 + kLen);    // record length
  t[29] = static_cast<char>(driver);
  std::string field(32, '\0');
  field.replace(0, 4, "NAME");
  field[11] = 'C';
  field[16] = static_cast<char>(kLen);
  t += field;
  t += '\x0D';
  std::string record = " " + std::string(cell);
  record.resize(1 + kLen, ' ');
  t += record;
  return t;
}

TEST(DbfCodePage, EveryStandardDriverByteOfAKnownCodePageDecodes) {
  struct Case {
    uint8_t driver;
    const char* bytes;
    const char* text;
  };
  // The same words in each code page: Russian in CP866 and Windows-1251,
  // Polish in CP852, "Øre" telling CP850 (Ø) from CP437 (¥), "Müller" in
  // CP437 and "Café" in Windows-1252.
  const std::string ru866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
  const std::string ru1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const Case cases[] = {
      {0x26, ru866.c_str(), "Привет"},
      {0x65, ru866.c_str(), "Привет"},
      {0xC9, ru1251.c_str(), "Привет"},
      {0x1F,
       "\x9D\xA2"
       "d\xAB",
       "Łódź"},
      {0x22,
       "\x9D\xA2"
       "d\xAB",
       "Łódź"},
      {0x23,
       "\x9D\xA2"
       "d\xAB",
       "Łódź"},
      {0x40,
       "\x9D\xA2"
       "d\xAB",
       "Łódź"},
      {0x64,
       "\x9D\xA2"
       "d\xAB",
       "Łódź"},
      {0x87,
       "\x9D\xA2"
       "d\xAB",
       "Łódź"},
      {0xC8,
       "\xA3\xF3"
       "d\x9F",
       "Łódź"},
      {0x01, "M\x81ller", "Müller"},
      {0x09, "\x9Dre", "¥re"},
      {0x0B, "\x9Dre", "¥re"},
      {0x0D, "\x9Dre", "¥re"},
      {0x0F, "\x9Dre", "¥re"},
      {0x11, "\x9Dre", "¥re"},
      {0x15, "\x9Dre", "¥re"},
      {0x18, "\x9Dre", "¥re"},
      {0x19, "\x9Dre", "¥re"},
      {0x1B, "\x9Dre", "¥re"},
      {0x02, "\x9Dre", "Øre"},
      {0x0A, "\x9Dre", "Øre"},
      {0x0E, "\x9Dre", "Øre"},
      {0x10, "\x9Dre", "Øre"},
      {0x12, "\x9Dre", "Øre"},
      {0x14, "\x9Dre", "Øre"},
      {0x16, "\x9Dre", "Øre"},
      {0x1A, "\x9Dre", "Øre"},
      {0x1D, "\x9Dre", "Øre"},
      {0x25, "\x9Dre", "Øre"},
      {0x37, "\x9Dre", "Øre"},
      {0x03, "Caf\xE9", "Café"},
      {0x57, "Caf\xE9", "Café"},
      {0x58, "Caf\xE9", "Café"},
      {0x59, "Caf\xE9", "Café"},
      // No driver: UTF-8 stays as it is.
      {0x00, "Caf\xC3\xA9", "Café"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "driver 0x" << std::hex << int{c.driver});
    auto got = DbfToCSV(OneCellTable(c.driver, c.bytes), std::nullopt);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->csv, std::string("name\n") + c.text + "\n");
    EXPECT_THAT(got->notes, IsEmpty());
  }
}

TEST(DbfCodePage, AnUnknownDriverIsNotedWhenTheTextNeedsOne) {
  struct Case {
    uint8_t driver;
    const char* bytes;
    bool noted;
  };
  const Case cases[] = {
      {0x66, "S\x9Bren", true},   // Nordic DOS: not a code page we read
      {0x7D, "\xF9\xE5", true},   // Hebrew Windows
      {0x66, "Soren", false},     // plain letters read the same in any
      {0x00, "S\x9Bren", false},  // no driver named: nothing to doubt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "driver 0x" << std::hex << int{c.driver} << " " << c.bytes);
    auto got = DbfToCSV(OneCellTable(c.driver, c.bytes), std::nullopt);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    if (!c.noted) {
      EXPECT_THAT(got->notes, IsEmpty());
      continue;
    }
    ASSERT_EQ(got->notes.size(), 1u);
    EXPECT_THAT(got->notes[0], HasSubstr("character set"));
  }
  // The note reaches the reading of an upload, bare or zipped alike.
  const std::string upload = OneCellTable(0x66, "S\x9Bren");
  StringSource src(upload);
  auto table = ReadSpreadsheetRowsNoted(src, 100, 1 << 20);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_THAT(table->notes, ::testing::Contains(HasSubstr("0x66")));
}

}  // namespace
}  // namespace orvane::csvload
