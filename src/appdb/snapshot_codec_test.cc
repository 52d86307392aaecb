#include "appdb/snapshot_codec.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/base64.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-5ca1e0000001";
constexpr char kDoc[] = "01a277ca-b7aa-7740-9327-ec17fddb426f";
constexpr char kRev[] = "01a277ca-b7aa-7741-b308-15f8b285fd3d";
constexpr char kUser[] = "01a277ca-b6f1-71b6-944e-1bf08d7ff779";
constexpr char kDevice[] = "01a277ca-b702-7653-ad48-131281b73ee3";

// A record's canonical JSON as the write pipeline makes it.
std::string RecordSnapshot() {
  return fmt::format(
      R"({{"uuid":"{0}","appUuid":"{1}","type":"task","title":"gren dart dock",)"
      R"("createdAt":1797306103722,"createdBy":"{2}","createdDevice":"{3}",)"
      R"("updatedAt":1797306103722,"updatedBy":"{2}","updatedDevice":"{3}",)"
      R"("revisionId":"{4}","payload":{{"city":"plum","customer":"dait lais",)"
      R"("notes":"gaind naim fend leax peart deat plem sax tour dreat wut sir )"
      R"(daind mat cleack mat ter shurt brut sal teart lem dour grairt kirt",)"
      R"("status":"waiting","title":"gren dart dock"}},)"
      R"("security":{{"readers":null,"authors":null}}}})",
      kDoc, kApp, kUser, kDevice, kRev);
}

model::Revision Row(std::string snapshot) {
  model::Revision r;
  r.uuid = kRev;
  r.app_uuid = kApp;
  r.doc_uuid = kDoc;
  r.author = kUser;
  r.device = kDevice;
  r.client_time = 1797306103722;
  r.snapshot = std::move(snapshot);
  return r;
}

std::string RandomBytes(size_t n, char first) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  s[0] = first;
  return s;
}

TEST(SnapshotCodecTest, EveryKindOfSnapshotComesBackByteForByte) {
  struct Case {
    const char* name;
    std::string snapshot;
  };
  const Case cases[] = {
      {"record", RecordSnapshot()},
      {"tiny", "{}"},
      // Starts with a byte that names stored forms: kept apart from them.
      {"leading form byte", std::string("\x01{\"a\":1}", 8)},
      {"leading nul", std::string("\0abc", 4)},
      // Packs to far more than the first guess of the unpacked size.
      {"large and repetitive", std::string(3 << 20, 'a')},
      {"incompressible", RandomBytes(5000, '{')},
      {"incompressible with form byte", RandomBytes(5000, '\x02')},
  };
  for (const Case& c : cases) {
    model::Revision rev = Row(c.snapshot);
    auto stored = EncodeStoredSnapshot(rev);
    ASSERT_TRUE(stored.has_value())
        << c.name << ": " << stored.error().message();
    auto back = DecodeStoredSnapshot(*stored, Row(""));
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().message();
    EXPECT_TRUE(*back == c.snapshot) << c.name;
  }
}

TEST(SnapshotCodecTest, RecordsAreStoredPackedAndPlainOnesReadAsTheyAre) {
  const std::string snapshot = RecordSnapshot();
  auto stored = EncodeStoredSnapshot(Row(snapshot));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)[0], '\x01');
  // The identifiers the row holds anyway cost next to nothing.
  EXPECT_LT(stored->size(), snapshot.size() / 2)
      << "stored " << stored->size() << " of " << snapshot.size();

  // A row written before the packed form: its bytes are the snapshot.
  auto plain = DecodeStoredSnapshot(snapshot, Row(""));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, snapshot);
  // A snapshot that would not shrink stays plain.
  auto tiny = EncodeStoredSnapshot(Row("{}"));
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(*tiny, "{}");
}

constexpr char kGoldenStored[] =
    "AXg/RBSox+1Uyw4DIQj8FbJ/RpVas74imO3nd9ikt+6t6akXA6M84jD8ijtj3VH4zV/"
    "C8FLkaRR78Is/"
    "m99gcwunVrdRVvVPXWq9ysRgRM5GhbMCbt0Ewt0S5xapca50F1hF+"
    "ElDTlYgBxpFKikw62tSdInQsYw0wztjK5CAsLCTmyaT9LHA6m36Oy6APJ0nip4kTc7wdxxoRLG"
    "elndyoLvcEqCLAblaRR/X1gsgu9yS";

// The stored form is part of the file format: a value written by this
// version must read the same in every later one. The bytes below were made
// once from RecordSnapshot(); a change of the dictionary makes them unreadable.
TEST(SnapshotCodecTest, ValuesWrittenEarlierStillRead) {
  const std::string stored = *base::Base64Decode(kGoldenStored);
  auto back = DecodeStoredSnapshot(stored, Row(""));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, RecordSnapshot());
}

TEST(SnapshotCodecTest, DamagedOrForeignValuesAreErrorsNotWrongBytes) {
  auto stored = EncodeStoredSnapshot(Row(RecordSnapshot()));
  ASSERT_TRUE(stored.has_value());
  const std::string good = *stored;

  model::Revision other_doc = Row("");
  other_doc.doc_uuid = "01a277ca-b7aa-7742-a926-88d0f9f6134d";
  model::Revision other_author = Row("");
  other_author.author = kDevice;
  model::Revision other_time = Row("");
  other_time.client_time += 1;

  struct Case {
    const char* name;
    std::string stored;
    model::Revision row;
    ErrorKind kind;
  };
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  const Case cases[] = {
      {"other record's row", good, other_doc, ErrorKind::kInternal},
      {"other author's row", good, other_author, ErrorKind::kInternal},
      {"other time's row", good, other_time, ErrorKind::kInternal},
      {"cut short", good.substr(0, good.size() - 9), Row(""),
       ErrorKind::kInternal},
      {"flipped byte", flipped, Row(""), ErrorKind::kInternal},
      {"trailing bytes", good + "xx", Row(""), ErrorKind::kInternal},
      {"only the form byte", "\x01", Row(""), ErrorKind::kInternal},
      {"unknown form", "\x03" + good.substr(1), Row(""),
       ErrorKind::kUnsupported},
  };
  for (const Case& c : cases) {
    auto back = DecodeStoredSnapshot(c.stored, c.row);
    ASSERT_FALSE(back.has_value()) << c.name;
    EXPECT_TRUE(back.error().Is(c.kind))
        << c.name << ": " << back.error().message();
    EXPECT_THAT(back.error().message(),
                testing::StartsWith("decode snapshot: "))
        << c.name;
  }
}

TEST(SnapshotCodecTest, AValueUnpackingPastTheCapIsRefused) {
  // A few MiB of one byte pack to a few KiB: a damaged or crafted row must not
  // take more memory than the cap.
  const size_t cap = 1 << 20;
  auto stored = EncodeStoredSnapshot(Row(std::string(3 * cap, '{')));
  ASSERT_TRUE(stored.has_value());
  auto back = DecodeStoredSnapshot(*stored, Row(""), cap);
  ASSERT_FALSE(back.has_value());
  EXPECT_TRUE(back.error().Is(ErrorKind::kTooLarge)) << back.error().message();
  auto exact = DecodeStoredSnapshot(*stored, Row(""), 3 * cap);
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(exact->size(), 3 * cap);
}

}  // namespace
}  // namespace orvane::appdb
