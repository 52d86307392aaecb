/*
 * Checks how address texts become keys, and how the resolver divides work between the profile's
 * cache and a geocoder. The geocoder is a local function that records each batch it is asked, so
 * the tests can tell a cache hit from a forwarded key. The fixture opens a profile in a temporary
 * directory and seeds it with the cases the resolver must tell apart.
 */
#include "runtime/api/address_parts.h"

#include <gtest/gtest.h>

#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

TEST(AddressKeyTest, NormalisedKeys) {
  struct Case {
    const char* address;
    const char* key;
  };
  // The last row holds a stray 0xff byte, which is not valid UTF-8 and has to act as a separator;
  // the row before it shows a mixed run of whitespace shrinking to one blank.
  const Case cases[] = {
      {"  12, Main St. ", "12 main st"},
      {"12 MAIN ST", "12 main st"},
      {"Straße 5 — Köln!!", "straße 5 köln"},
      {"--,,", ""},
      {"", ""},
      {"a\n\tb", "a b"},
      {"Ünïcödé\xffX", "ünïcödé x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AddressKey(c.address), c.key) << c.address;
}

class AddressResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = profile::Open(dir_.path());
    ASSERT_TRUE(p.has_value()) << p.error().message();
    profile_ = *p;
    profile::GeocodeEntry lyon;
    lyon.found = true;
    lyon.city = "Lyon";
    lyon.country = "FR";
    profile::GeocodeEntry bare;  // placed, but stored without parts
    bare.found = true;
    profile::GeocodeEntry nowhere;  // not found
    ASSERT_TRUE(
        profile_
            ->GeocodeStore(
                {{"1 rue lyon", lyon}, {"bare", bare}, {"atlantis", nowhere}})
            .has_value());
  }

  testing::TempDir dir_;
  std::shared_ptr<profile::Profile> profile_;
};

TEST_F(AddressResolverTest, CacheFirstThenTheGeocoder) {
  // One inner list per call, so its size counts requests and its content shows the order of the
  // keys.
  std::vector<std::vector<std::string>> asked;
  GeocodeForwarder forward = [&](const std::vector<std::string>& keys) {
    asked.push_back(keys);
    std::map<std::string, GeocodeAnswer> out;
    for (const std::string& k : keys) {
      GeocodeAnswer a;
      // "bare" is in the cache as found but without parts, so it has to be asked about again and
      // then carry the new city.
      if (k == "bare" || k == "2 rue paris") {
        a.status = "placed";
        a.entry.city = k == "bare" ? "Bare" : "Paris";
      } else if (k == "nope") {
        a.status = "notfound";
      } else {
        a.status = "pending";
      }
      out.emplace(k, a);
    }
    return out;
  };
  auto resolve = AddressResolver(*profile_, forward);
  design::AddressParts parts =
      resolve({"1 Rue, Lyon", "1 rue lyon", "Atlantis", "bare", "2 Rue Paris",
               "Nope", "later", "   "});
  // One request for what the cache does not settle; a key once.
  ASSERT_EQ(asked.size(), 1u);
  // "1 rue lyon" and "atlantis" are missing because the cache settles them, one as a place and one
  // as a miss. The blank text has no key, and the rest keep the order in which they were given.
  EXPECT_EQ(asked[0],
            (std::vector<std::string>{"bare", "2 rue paris", "nope", "later"}));
  EXPECT_EQ(parts["1 Rue, Lyon"], (std::map<std::string, std::string>{
                                      {"city", "Lyon"}, {"country", "FR"}}));
  EXPECT_EQ(parts["1 rue lyon"], parts["1 Rue, Lyon"]);
  EXPECT_EQ(parts["bare"].at("city"), "Bare");
  EXPECT_EQ(parts["2 Rue Paris"].at("city"), "Paris");
  for (const char* none : {"Atlantis", "Nope", "later", "   "})
    EXPECT_FALSE(parts.contains(none)) << none;

  // Settled answers were kept: only the pending one is asked again.
  asked.clear();
  resolve({"2 Rue Paris", "Nope", "later", "bare"});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::vector<std::string>{"later"});

  // Without a geocoder the cache still answers.
  auto offline = AddressResolver(*profile_, nullptr);
  // Only "1 rue lyon" is cached; "unknown" is absent from the result and does not make the call
  // fail.
  EXPECT_EQ(offline({"1 rue lyon", "unknown"}).size(), 1u);
}

}  // namespace
}  // namespace orvane::runtime
