// The page's batch look-up of addresses over a real socket.
#include "runtime/api/address_parts.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Str;

// Seeds the profile's geocode cache with one placed address and one known not to exist, so that
// tests get both settled answers without a geocoder.
class GeocodeApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    RecordApiTest::SetUp();
    profile::GeocodeEntry quay;
    quay.found = true;
    quay.lat = 51.45;
    quay.lon = -2.59;
    quay.city = "Bristol";
    profile::GeocodeEntry nowhere;  // cached as not found
    // The keys are stored in the form AddressKey gives, lower case and without punctuation,
    // because the handler looks up that form and not the text sent.
    auto st = rt_->Profile().GeocodeStore(
        {{"1 quay street bristol", quay}, {"nowhere at all", nowhere}});
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }
};

// The first two spellings share one key and so one cache entry. "" and "?!" give empty keys,
// answered as not found without a look-up. Only "9 Elm Road" is a miss.
TEST_F(GeocodeApiTest, AnswersInOrderFromTheCacheAndSaysWhyOthersAreUnknown) {
  auto a = Call(
      "POST", "/api/geocode/batch",
      R"({"addresses": ["1 Quay Street\nBristol", "1 quay street, BRISTOL.",
                   "", "?!", "Nowhere at all", "9 Elm Road"]})");
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  const auto& results = a.body.Find("results")->as_array();
  ASSERT_EQ(results.size(), 6u);
  const char* want[] = {"placed",   "placed",   "notfound",
                        "notfound", "notfound", "unknown"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Str(results[i], "status"), want[i]) << i;
    EXPECT_EQ(results[i].Find("point") != nullptr, i < 2) << i;
  }
  const json::Value* point = results[0].Find("point");
  EXPECT_EQ(point->Find("lat")->GetDouble(), 51.45);
  EXPECT_EQ(Str(*point, "city"), "Bristol");
  EXPECT_EQ(point->Find("street"), nullptr);  // empty parts are left out
  // This runtime has no account server to ask about the rest.
  EXPECT_FALSE(Str(a.body, "reason").empty());

  // Everything known: no reason.
  auto known = Call("POST", "/api/geocode/batch",
                    R"({"addresses": ["1 quay street bristol"]})");
  ASSERT_EQ(known.status, 200);
  // With no misses the account server is not asked, so there is nothing to explain.
  EXPECT_EQ(known.body.Find("reason"), nullptr);
}

TEST_F(GeocodeApiTest, RefusesBadBodiesAndBatchesOverTheCap) {
  // Left without its closing brackets, so the same text can end exactly at the cap, which is
  // accepted, or take one more address, which is refused.
  std::string many = R"({"addresses": [)";
  // Empty addresses need no look-up, so only the count is tested. Three of them would give
  // "","","".
  for (size_t i = 0; i < kMaxGeocodeBatch; ++i) many += i ? ",\"\"" : "\"\"";
  EXPECT_EQ(Call("POST", "/api/geocode/batch", many + "]}").status, 200);
  const std::pair<std::string, std::string> refused[] = {
      {many + ",\"\"]}", "too many addresses in one request"},
      {R"({"addresses": "1 Quay Street"})", "send {\"addresses\": [\"...\"]}"},
      {R"({"addresses": [1]})", "send {\"addresses\": [\"...\"]}"},
      {R"([])", "send {\"addresses\": [\"...\"]}"},
      {"", "send {\"addresses\": [\"...\"]}"},
  };
  for (const auto& [body, error] : refused) {
    auto a = Call("POST", "/api/geocode/batch", body);
    // Only the start of the body is shown on failure, as the first one is very long.
    EXPECT_EQ(a.status, 400) << body.substr(0, 40);
    EXPECT_EQ(Str(a.body, "error"), error);
  }
}

// Another method than POST is told which one the address takes.
TEST_F(GeocodeApiTest, OtherMethodsAreToldToUsePost) {
  for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
    SCOPED_TRACE(method);
    // The token is needed to reach the method check at all.
    const std::string extra =
        "Authorization: Bearer " + server_->token() + "\r\n";
    auto r = testing::RawRoundTrip(
        port_, testing::RawRequest(method, "/api/geocode/batch", port_, extra,
                                   R"({"addresses": []})"));
    EXPECT_EQ(r.status, 405) << r.body;
    EXPECT_EQ(r.headers.GetOr("Allow"), "POST");
    EXPECT_EQ(r.body, "{\"error\":\"use POST\"}\n");
  }
  // Without the token it is the token that is asked for.
  auto bare = testing::RawRoundTrip(
      port_, testing::RawRequest("GET", "/api/geocode/batch", port_));
  // The same GET that gets 405 with a token gets 401 without one, so the token is checked first.
  EXPECT_EQ(bare.status, 401);
}

}  // namespace
}  // namespace orvane::runtime
