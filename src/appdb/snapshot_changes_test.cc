#include "appdb/snapshot_changes.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "appdb/snapshot_codec.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;
using testing::HasSubstr;

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-5ca1e0000001";
constexpr char kDoc[] = "01a277ca-b7aa-7740-9327-ec17fddb426f";
constexpr char kBaseRev[] = "01a277ca-b7aa-7741-b308-15f8b285fd3d";
constexpr char kRev[] = "01a277cb-0000-7000-8000-000000000002";
constexpr char kUser[] = "01a277ca-b6f1-71b6-944e-1bf08d7ff779";
constexpr char kOwner[] = "01a277cc-0000-7000-8000-0000000000aa";
constexpr char kDevice[] = "01a277ca-b702-7653-ad48-131281b73ee3";
constexpr char kOtherDevice[] = "01a277cc-0000-7000-8000-0000000000bb";

// A record's canonical JSON as the write pipeline makes it, with the stamps
// and lists of one revision.
std::string Snapshot(std::string_view rev, std::string_view by,
                     std::string_view device, int64_t at,
                     std::string_view security,
                     std::string_view notes = "gaind naim fend") {
  return fmt::format(
      R"({{"uuid":"{0}","appUuid":"{1}","type":"task","title":"gren dart",)"
      R"("createdAt":1797306103722,"createdBy":"{2}","createdDevice":"{3}",)"
      R"("updatedAt":{4},"updatedBy":"{5}","updatedDevice":"{6}",)"
      R"("revisionId":"{7}","payload":{{"city":"plum","customer":"dait lais",)"
      R"("notes":"{8} leax peart deat plem sax tour dreat wut sir daind mat )"
      R"(cleack mat ter shurt brut sal teart lem dour grairt kirt",)"
      R"("status":"waiting","title":"gren dart"}},"security":{9}}})",
      kDoc, kApp, kUser, kDevice, at, by, device, rev, notes, security);
}

constexpr char kNoLists[] = R"({"readers":null,"authors":null})";
constexpr char kOneReader[] =
    R"({"readers":["user:11111111-1111-4111-8111-111111111111"],)"
    R"("authors":[]})";

std::string BaseSnapshot() {
  return Snapshot(kBaseRev, kUser, kDevice, 1797306103722, kNoLists);
}

model::Revision Row(std::string uuid, std::string author, std::string device,
                    int64_t at, std::string snapshot = "") {
  model::Revision r;
  r.uuid = std::move(uuid);
  r.app_uuid = kApp;
  r.doc_uuid = kDoc;
  r.author = std::move(author);
  r.device = std::move(device);
  r.client_time = at;
  r.snapshot = std::move(snapshot);
  return r;
}

model::Revision AccessChange() {
  return Row(kRev, kOwner, kOtherDevice, 1797400000000,
             Snapshot(kRev, kOwner, kOtherDevice, 1797400000000, kOneReader));
}

// Each snapshot is stored as its changes from the base and read back against
// the base's stored row, whatever form that row has, byte for byte.
TEST(SnapshotChangesTest, ChangedMembersReadBackAsTheSnapshot) {
  struct Case {
    const char* name;
    model::Revision rev;
    size_t at_most;  // stored bytes
  };
  model::Revision escaped = AccessChange();
  // A value that is none of the row's columns, with escapes, and stamps
  // that differ from the row's: all written out as text.
  escaped.snapshot = Snapshot(kRev, "someone \\\"else\\\"", "dev", 5,
                              R"({"readers":["a\\\\b"],"authors":null})");
  model::Revision unchanged = AccessChange();
  unchanged.snapshot = BaseSnapshot();
  const Case cases[] = {
      // The stamps are the row's columns, so only the lists take room.
      {"access lists", AccessChange(), 140},
      {"values that are not the row's", escaped, 220},
      {"nothing changed", unchanged, 50},
  };
  const model::Revision base_columns =
      Row(kBaseRev, kUser, kDevice, 1797306103722, BaseSnapshot());
  const std::string whole = *EncodeStoredSnapshot(base_columns);
  ASSERT_EQ(static_cast<unsigned char>(whole[0]), 0x01) << "packed base";
  for (const Case& c : cases) {
    auto stored = EncodeChangedMembers(c.rev, kBaseRev, BaseSnapshot());
    ASSERT_TRUE(stored.has_value()) << c.name;
    EXPECT_LE(stored->size(), c.at_most) << c.name;
    EXPECT_EQ(StoredBaseOf(*stored), kBaseRev) << c.name;
    model::Revision row = c.rev;
    row.snapshot.clear();
    for (const std::string& base_stored : {whole, BaseSnapshot()}) {
      const StoredRow base{base_stored, base_columns};
      auto back = DecodeStoredSnapshot(*stored, row, &base);
      ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().message();
      EXPECT_TRUE(*back == c.rev.snapshot) << c.name;
    }
  }
}

// Only a snapshot with the base's members in the base's order, changed in
// little of its size, is stored this way; the others are stored whole.
TEST(SnapshotChangesTest, RefusesWhatIsNotASmallChangeOfTheSameMembers) {
  struct Case {
    const char* name;
    std::string snapshot;
    std::string base_uuid = kBaseRev;
  };
  std::string with_parent = AccessChange().snapshot;
  with_parent.insert(with_parent.find(R"("createdAt")"),
                     R"("parentUuid":"p",)");
  std::string reordered = AccessChange().snapshot;
  reordered.replace(1, 0, R"("z":1,)");
  reordered.erase(reordered.find(R"(,"security")"));
  reordered += "}";
  const Case cases[] = {
      {"a member more", with_parent},
      {"members in another order", reordered},
      {"the content rewritten",
       Snapshot(kRev, kOwner, kOtherDevice, 1797400000000, kOneReader,
                std::string(400, 'q'))},
      {"not an object", "[1,2]"},
      {"trailing text", AccessChange().snapshot + " x"},
      {"no base id", AccessChange().snapshot, ""},
  };
  for (const Case& c : cases) {
    model::Revision rev = AccessChange();
    rev.snapshot = c.snapshot;
    EXPECT_FALSE(
        EncodeChangedMembers(rev, c.base_uuid, BaseSnapshot()).has_value())
        << c.name;
  }
}

// A damaged value or a base that is not the one it names fails the read
// with an error; no cut of a value reads as a snapshot.
TEST(SnapshotChangesTest, DamagedValuesAndWrongBasesFail) {
  const model::Revision rev = AccessChange();
  model::Revision row = rev;
  row.snapshot.clear();
  const std::string stored =
      *EncodeChangedMembers(rev, kBaseRev, BaseSnapshot());
  const model::Revision base_columns =
      Row(kBaseRev, kUser, kDevice, 1797306103722);
  const std::string base_stored = BaseSnapshot();
  const StoredRow base{base_stored, base_columns};

  for (size_t n = 1; n < stored.size(); ++n) {
    auto back = DecodeStoredSnapshot(stored.substr(0, n), row, &base);
    EXPECT_FALSE(back.has_value() && *back == rev.snapshot) << "cut at " << n;
    if (!back) {
      EXPECT_TRUE(back.error().Is(ErrorKind::kInternal)) << n;
    }
  }

  const model::Revision other_columns =
      Row("01a277cb-ffff-7000-8000-000000000009", kUser, kDevice, 1);
  const StoredRow other{base_stored, other_columns};
  const std::string chained = *EncodeChangedMembers(
      Row(kBaseRev, kUser, kDevice, 1797306103722, BaseSnapshot()), kRev,
      rev.snapshot);
  const StoredRow not_whole{chained, base_columns};
  std::string unknown_kind = stored;
  // The kind byte of the last change (the lists, written out as text).
  unknown_kind[unknown_kind.size() - std::string_view(kOneReader).size() - 2] =
      '\x09';
  struct Case {
    const char* name;
    std::string value;
    const StoredRow* base;
    std::string_view message;
  };
  const Case cases[] = {
      {"no base row", stored, nullptr, "is missing"},
      {"another revision's row", stored, &other, "is missing"},
      {"a base read against another", stored, &not_whole, "not stored whole"},
      {"unknown kind of value", unknown_kind, &base, "unknown kind"},
      {"bytes after the end", stored + "x", &base, "after the end"},
  };
  for (const Case& c : cases) {
    auto back = DecodeStoredSnapshot(c.value, row, c.base);
    ASSERT_FALSE(back.has_value()) << c.name;
    EXPECT_TRUE(back.error().Is(ErrorKind::kInternal)) << c.name;
    EXPECT_THAT(back.error().message(),
                HasSubstr("decode snapshot: damaged stored value"))
        << c.name;
    EXPECT_THAT(back.error().message(), HasSubstr(c.message)) << c.name;
  }

  // Larger than a reader allows: refused as an overlong packed value is.
  auto capped =
      DecodeStoredSnapshot(stored, row, &base, rev.snapshot.size() - 1);
  ASSERT_FALSE(capped.has_value());
  EXPECT_TRUE(capped.error().Is(ErrorKind::kTooLarge));
}

}  // namespace
}  // namespace orvane::appdb
