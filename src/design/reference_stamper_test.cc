#include "design/reference_stamper.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// A record's links are stored in the one UUID form every lookup uses, however
// the writer spelt them; values that are not UUIDs, and fields that are not
// links, keep what was written.
TEST(ReferenceStamperTest, WritesLinksInTheCanonicalForm) {
  auto design = std::make_shared<const Bundle>(AssembleBundle({
      {"f", std::string(kTypeForm), "", Obj(R"({"documentType":"task","fields":[
         {"name":"client","type":"reference","reference":{"targetType":"client"}},
         {"name":"code","type":"text"}]})")},
  }));
  ReferenceStamper s(Cache::Holding(design)->Loader());
  constexpr char kId[] = "0190a5e2-7b3c-7d4e-8f00-00000000abcd";
  struct Case {
    std::string type, field, given, want;
  };
  const Case cases[] = {
      {"task", "client", R"("{0190A5E2-7B3C-7D4E-8F00-00000000ABCD}")",
       std::string("\"") + kId + "\""},
      {"task", "client", R"("urn:uuid:0190a5e2-7b3c-7d4e-8f00-00000000abcd")",
       std::string("\"") + kId + "\""},
      {"task", "client",
       R"(["0190A5E27B3C7D4E8F0000000000ABCD","not an id",7])",
       std::string("[\"") + kId + R"(","not an id",7])"},
      {"task", "client", R"("not an id")", R"("not an id")"},
      {"task", "code", R"("0190A5E2-7B3C-7D4E-8F00-00000000ABCD")",
       R"("0190A5E2-7B3C-7D4E-8F00-00000000ABCD")"},
      {"note", "client", R"("0190A5E2-7B3C-7D4E-8F00-00000000ABCD")",
       R"("0190A5E2-7B3C-7D4E-8F00-00000000ABCD")"},  // no form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + "." + c.field + " = " + c.given);
    model::Document d;
    d.type = c.type;
    d.payload = json::Object{{c.field, J(c.given)}};
    ASSERT_TRUE(s.Stamp(d, model::kOpCreate));
    EXPECT_EQ(json::WriteCompact(*d.payload->Find(c.field)), c.want);
  }
}

}  // namespace
}  // namespace orvane::design
