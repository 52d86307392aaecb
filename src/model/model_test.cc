/*
 * Checks the small rules of the model types with tables of cases: which operation texts are valid,
 * how a type name is classed by its prefix, and whom the access lists let in. The tables lean on
 * near misses, such as a changed letter case or a trailing space, because the matches must be
 * exact.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/document.h"
#include "model/operation.h"
#include "model/record_type.h"

namespace orvane::model {
namespace {

TEST(Operation, ValidOnlyForTheEightKinds) {
  for (std::string_view op :
       {kOpCreate, kOpUpdate, kOpDelete, kOpRestore, kOpSystemRepair,
        kOpSecurityChange, kOpResolveConflict, kOpRestoreRevision}) {
    EXPECT_TRUE(Operation(op).Valid()) << op;
  }
  // Differences in case, a trailing space and a hyphen for the underscore must each be refused.
  for (const char* op :
       {"Update", "", "UPDATE", "update ", "restore-revision", "purge"}) {
    EXPECT_FALSE(Operation(op).Valid()) << op;
  }
  EXPECT_FALSE(Operation().Valid());
}

TEST(RecordType, Classes) {
  struct Case {
    const char* type;
    bool design, system, private_system;
  };
  // The prefix alone is enough for "design:", but it must stand at the very start. The private
  // types match as whole names: system:chat_turn is private, system:chat_turns is not.
  const Case cases[] = {
      {"design:form", true, false, false},
      {"design:", true, false, false},
      {"Design:form", false, false, false},
      {"system:chat", false, true, true},
      {"system:chat_turn", false, true, true},
      {"system:chat_turns", false, true, false},
      {"system:link", false, true, false},
      {"contact", false, false, false},
      {"", false, false, false},
      {"x:system:chat", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDesignType(c.type), c.design) << c.type;
    EXPECT_EQ(IsSystemType(c.type), c.system) << c.type;
    EXPECT_EQ(IsPrivateSystemType(c.type), c.private_system) << c.type;
  }
}

TEST(SecurityMeta, ListTests) {
  using List = std::vector<std::string>;
  struct Case {
    IdentityList list;
    List identities;
    bool allowed;
  };
  // An absent or empty list lets everyone in, even a caller with no identities. "nobody" gets no
  // special treatment: it shuts others out only because they do not carry that identity.
  const Case cases[] = {
      {std::nullopt, {}, true},
      {List{}, {"user:u"}, true},
      {List{"nobody"}, {"user:u", "group:sales", "role:editor"}, false},
      {List{"nobody"}, {}, false},
      {List{"nobody"}, {"nobody"}, true},
      {List{"group:sales"}, {"user:u", "group:sales"}, true},
      {List{"group:sales"}, {"user:u", "group:Sales"}, false},
      {List{"user:a", "user:b"}, {"user:b"}, true},
      {List{"user:a"}, {"user:a "}, false},
  };
  for (const auto& c : cases) {
    // The other list is closed, so a check that read the wrong one would fail on the first row.
    SecurityMeta read_only{.readers = c.list, .authors = List{"nobody"}};
    EXPECT_EQ(read_only.CanRead(c.identities), c.allowed);
    SecurityMeta write_only{.readers = List{"nobody"}, .authors = c.list};
    EXPECT_EQ(write_only.CanWrite(c.identities), c.allowed);
  }
  // Reading and writing are independent.
  SecurityMeta s{.readers = List{"user:r"}, .authors = List{"user:w"}};
  EXPECT_FALSE(s.CanRead({"user:w"}));
  EXPECT_FALSE(s.CanWrite({"user:r"}));
}

}  // namespace
}  // namespace orvane::model
