/*
 * Runs the geocode cache against a real profile database: entries go in through GeocodeStore and
 * come back through GeocodeLookup, and the results are compared as whole entries or as sorted
 * keys. Where the public calls cannot show or create a state, the tests use the raw_ connection to
 * the same table, to look at column types, plant rows or install a trigger. The last test needs no
 * database and checks HasParts on plain entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "profile/test_support.h"

namespace orvane::profile {
namespace {

using testing::CountRows;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

using GeocodeTest = testing::ProfileTest;

// Builds a positive answer with its address parts left empty.
GeocodeEntry Placed(double lat, double lon, const std::string& label) {
  GeocodeEntry e;
  e.found = true;
  e.lat = lat;
  e.lon = lon;
  e.label = label;
  return e;
}

// The map iterates in key order, so the result is sorted as text and can be compared with
// ElementsAre.
std::vector<std::string> Keys(const std::map<std::string, GeocodeEntry>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST_F(GeocodeTest, LookupSpansBatchesAndReturnsOnlyCachedAddresses) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 1200; ++i)
    addresses.push_back("addr " + std::to_string(i));
  std::map<std::string, GeocodeEntry> stored;
  // Hits on both sides of each batch boundary and at the very ends.
  for (int i : {0, 499, 500, 999, 1000, 1199}) {
    // Latitude and longitude get opposite signs, so swapped columns would show up in the
    // comparison of entries.
    stored[addresses[i]] = Placed(i, -i, "L" + std::to_string(i));
  }
  stored["not asked"] = Placed(1, 1, "x");
  ASSERT_TRUE(profile_->GeocodeStore(stored).has_value());
  // This makes 1201 addresses, so the repeat falls into the third batch while the first "addr 0"
  // is in the first. The same row is thus read by two queries and has to merge in the result map.
  addresses.push_back("addr 0");  // repeated input: one entry

  auto got = profile_->GeocodeLookup(addresses);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Text order, not number order: "addr 1000" comes before "addr 499".
  EXPECT_THAT(Keys(*got), ElementsAre("addr 0", "addr 1000", "addr 1199",
                                      "addr 499", "addr 500", "addr 999"));
  EXPECT_EQ(got->at("addr 999"), stored["addr 999"]);
}

TEST_F(GeocodeTest, EmptyInputsNeverTouchTheDatabase) {
  // With the database closed, a query or transaction would fail, so success below shows that both
  // calls return before using it.
  ASSERT_TRUE(profile_->Close().has_value());
  auto got = profile_->GeocodeLookup({});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(profile_->GeocodeStore({}).has_value());
  // A non-empty call does reach the closed database.
  EXPECT_FALSE(profile_->GeocodeLookup({"x"}).has_value());
}

TEST_F(GeocodeTest, StoredValuesComeBackAsStored) {
  GeocodeEntry with_parts = Placed(52.52, 13.405, "Berlin");
  with_parts.street = "Unter den Linden";
  with_parts.city = "Berlin";
  with_parts.region = "BE";
  with_parts.postcode = "10117";
  with_parts.country = "DE";
  GeocodeEntry negative;  // not placed, but with stray coordinates
  negative.lat = 5;
  negative.lon = 6;
  negative.label = "nowhere";
  // "nowhere" and "Nowhere" differ only in case and must stay two rows; "NOWHERE" is asked for
  // later but not stored, so a lookup that ignored case would be noticed.
  ASSERT_TRUE(profile_
                  ->GeocodeStore({{"berlin", with_parts},
                                  {"null island", Placed(0, 0, "zero")},
                                  {"nowhere", negative},
                                  {"Nowhere", Placed(1, 2, "case")}})
                  .has_value());

  auto got = profile_->GeocodeLookup(
      {"berlin", "null island", "nowhere", "Nowhere", "NOWHERE"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("berlin"), with_parts);
  EXPECT_EQ(got->at("null island"), Placed(0, 0, "zero"));
  // The coordinates 5 and 6 are not expected back: the store writes NULL for them and the lookup
  // leaves the defaults.
  GeocodeEntry want_negative;
  want_negative.label = "nowhere";
  EXPECT_EQ(got->at("nowhere"), want_negative);
  EXPECT_EQ(got->at("Nowhere"), Placed(1, 2, "case"));
  EXPECT_EQ(got->count("NOWHERE"), 0u);

  // Placed at 0,0 is a real position; a negative answer has none.
  auto rows = raw_->Query(
      "SELECT address, typeof(lat), typeof(lon) FROM geocode_cache "
      "WHERE address IN ('null island', 'nowhere') ORDER BY address");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // "nowhere" sorts before "null island", so row 0 is the negative answer.
  EXPECT_EQ((*rows)[0].Text(0), "nowhere");
  EXPECT_EQ((*rows)[0].Text(1), "null");
  EXPECT_EQ((*rows)[0].Text(2), "null");
  EXPECT_EQ((*rows)[1].Text(1), "real");
  EXPECT_EQ((*rows)[1].Text(2), "real");
}

TEST_F(GeocodeTest, PlacedRowWithoutCoordinatesCountsAsNotCached) {
  // Planted directly, because GeocodeStore writes both coordinates for a placed entry. "a" and "b"
  // each lack one; "c" lacks both but is a negative answer, which needs none.
  ASSERT_TRUE(raw_->Exec("INSERT INTO geocode_cache (address, lat, lon, found, "
                         "updated_at) VALUES ('a', NULL, 1, 1, 0), "
                         "('b', 1, NULL, 1, 0), ('c', NULL, NULL, 0, 0)")
                  .has_value());
  auto got = profile_->GeocodeLookup({"a", "b", "c"});
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(Keys(*got), ElementsAre("c"));
}

TEST_F(GeocodeTest, StoringAgainReplacesTheAnswer) {
  ASSERT_TRUE(
      profile_->GeocodeStore({{"a", Placed(1, 1, "first")}}).has_value());
  const int64_t first = now_;
  now_ += 1000;
  // The new answer is negative and has no label, so the old coordinates and the label "first" must
  // all disappear, not just be merged with the new country.
  GeocodeEntry second;
  second.country = "NL";
  ASSERT_TRUE(profile_->GeocodeStore({{"a", second}}).has_value());
  EXPECT_EQ(CountRows(*raw_, "geocode_cache"), 1);
  auto got = profile_->GeocodeLookup({"a"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("a"), second);
  auto at = raw_->QueryRow("SELECT updated_at FROM geocode_cache");
  ASSERT_TRUE(at && *at);
  // The conflict branch has to renew the time as well, not keep that of the first insert.
  EXPECT_EQ((*at)->Int64(0), first + 1000);
}

// The trigger makes the database refuse one chosen address, which fails the call midway.
TEST_F(GeocodeTest, FailedStoreKeepsNothingOfTheCall) {
  ASSERT_TRUE(raw_->Exec("CREATE TRIGGER refuse BEFORE INSERT ON geocode_cache "
                         "WHEN NEW.address = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  // "a" sorts before "bad": it was written before the failure.
  auto st = profile_->GeocodeStore({{"a", Placed(1, 1, "")},
                                    {"bad", GeocodeEntry{}},
                                    {"c", GeocodeEntry{}}});
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), StartsWith("geocode store: "));
  EXPECT_EQ(CountRows(*raw_, "geocode_cache"), 0);
}

TEST(GeocodeEntryTest, HasParts) {
  GeocodeEntry none = Placed(1, 2, "label only");
  EXPECT_FALSE(none.HasParts());
  // Pointers to members let one loop set each part alone in a fresh entry, so a part left out of
  // HasParts cannot hide behind another.
  std::string GeocodeEntry::*parts[] = {
      &GeocodeEntry::street, &GeocodeEntry::city, &GeocodeEntry::region,
      &GeocodeEntry::postcode, &GeocodeEntry::country};
  for (auto part : parts) {
    GeocodeEntry e;
    e.*part = "x";
    EXPECT_TRUE(e.HasParts());
  }
}

}  // namespace
}  // namespace orvane::profile
