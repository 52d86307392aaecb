/*
 * Runs the validator and the access stamper over one small design held in a cache. Design builds
 * the bundle, Doc builds the records, and both classes read the bundle through the cache's loader.
 * The validator is tested by a table of operations and types, the stamper by records whose lists
 * are compared after each stamp.
 */
#include "design/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "design/access_stamper.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

// The task form requires a title, which lets an empty payload fail; the secret form carries access
// rules, which the stamper test needs. The application names both types, so a view of any other
// type can be refused.
BundlePtr Design() {
  return std::make_shared<const Bundle>(AssembleBundle({
      {"a", std::string(kTypeApplication), "",
       Obj(R"({"name":"A","documentTypes":[{"name":"task"},{"name":"secret"}]})")},
      {"f", std::string(kTypeForm), "",
       Obj(R"({"documentType":"task","fields":[{"name":"title","type":"text","required":true}]})")},
      {"g", std::string(kTypeForm), "",
       Obj(R"({"documentType":"secret","fields":[{"name":"owner","type":"person"}],
         "access":{"readers":[{"audience":["role:admin"],"fields":["owner"]}],
                   "authors":[{"audience":["role:admin"]}]}})")},
  }));
}

// Only the type and payload are set, so the access lists start out unset.
model::Document Doc(std::string_view type, std::string_view payload) {
  model::Document d;
  d.type = std::string(type);
  d.payload = Obj(payload);
  return d;
}

TEST(DesignValidatorTest, ChecksByOperationAndType) {
  Validator v(Cache::Holding(Design())->Loader());
  // Passed only for the rows marked with_previous; the others give a null pointer.
  model::Document prev = Doc("task", R"({"title":"x"})");
  struct Case {
    const char* type;
    const char* payload;
    const char* op;
    bool with_previous;
    bool ok;
  };
  // Several rows come in pairs that differ in one thing. The empty task fails on create but passes
  // on delete, and the form with a field of type blob passes on delete but fails on
  // resolve_conflict. A view of ticket fails where a view of task passes.
  const Case cases[] = {
      {"task", "{}", "create", false, false},
      {"task", "{}", "delete", false, true},
      {"task", "{}", "restore", false, true},
      {"task", "{}", "security_change", false, true},
      {"task", R"({"title":"t"})", "update", true, true},
      {"note", "{}", "create", false, true},  // no form
      {"system:chat", "{}", "create", false, true},
      {"design:dashboard", R"({"widgets":7})", "create", false, true},
      {"design:form",
       R"({"documentType":"t","fields":[{"name":"a","type":"blob"}]})",
       "delete", false, true},
      {"design:form",
       R"({"documentType":"t","fields":[{"name":"a","type":"blob"}]})",
       "resolve_conflict", false, false},
      {"design:view", R"({"name":"v","documentType":"ticket"})", "create",
       false, false},
      {"design:view", R"({"name":"v","documentType":"task"})", "create", false,
       true},
      {"design:change", R"({"operations":[{"op":"add_view"}]})", "create",
       false, true},
      {"design:change", R"({"operations":[{"op":"drop"}]})", "create", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.op);
    model::Document d = Doc(c.type, c.payload);
    auto st = v.Validate(d, c.with_previous ? &prev : nullptr,
                         model::Operation(c.op));
    // The message is read only on failure, since a status that succeeded holds no error.
    EXPECT_EQ(st.has_value(), c.ok) << (st ? "" : st.error().message());
  }
}

TEST(AccessStamperTest, StampsByTypeAndRules) {
  std::string user = "u1";
  // The lambda holds user by reference, so changing the variable later changes whom the next stamp
  // names.
  AccessStamper s(Cache::Holding(Design())->Loader(), [&] { return user; });
  // Rules give the lists, whatever the caller passed.
  model::Document secret =
      Doc("secret", R"({"owner":"user:00000000-0000-4000-8000-000000000001"})");
  secret.security.readers = std::vector<std::string>{"group:x"};
  ASSERT_TRUE(s.Stamp(secret, model::kOpCreate));
  ASSERT_TRUE(secret.security.readers.has_value());
  // The owner is found among the readers although the record came with only group:x there.
  EXPECT_THAT(*secret.security.readers,
              testing::Contains("user:00000000-0000-4000-8000-000000000001"));
  EXPECT_EQ(secret.security.authors, std::vector<std::string>{"role:admin"});
  // No rules, design records: untouched.
  for (const char* type : {"task", "design:form"}) {
    model::Document d = Doc(type, "{}");
    d.security.readers = std::vector<std::string>{"group:x"};
    ASSERT_TRUE(s.Stamp(d, model::kOpUpdate));
    EXPECT_EQ(d.security.readers, std::vector<std::string>{"group:x"}) << type;
  }
  // Conversation records: their user alone, read at each stamp; a delete
  // keeps its lists.
  model::Document turn = Doc("system:chat_turn", "{}");
  ASSERT_TRUE(s.Stamp(turn, model::kOpUpdate));
  EXPECT_EQ(turn.security.readers, std::vector<std::string>{"user:u1"});
  user = "u2";
  // The same record is stamped again, so its lists from u1 must give way to those of u2.
  ASSERT_TRUE(s.Stamp(turn, model::kOpUpdate));
  EXPECT_EQ(turn.security.authors, std::vector<std::string>{"user:u2"});
  model::Document gone = Doc("system:chat", "{}");
  ASSERT_TRUE(s.Stamp(gone, model::kOpDelete));
  // The lists were unset before the delete and must still be unset after it.
  EXPECT_FALSE(gone.security.readers.has_value());
}

}  // namespace
}  // namespace orvane::design
