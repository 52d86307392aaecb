/*
 * Checks the role ranking, the permission tests and the identity lists, mostly against tables of
 * cases. The permission test builds a few identities and documents once and lets its cases point
 * at them, so each row states one pairing and its read and write answers. The ranking and
 * permission loops print the row's roles or name on failure, so that a bad row can be found.
 */
#include "security/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::security {
namespace {

using List = std::vector<std::string>;
using testing::ElementsAre;

TEST(Roles, RankingTable) {
  struct Case {
    const char* role;
    const char* minimum;
    bool at_least;
  };
  const Case cases[] = {
      {"owner", "manager", true},     {"manager", "manager", true},
      {"designer", "manager", false}, {"reader", "reader", true},
      {"editor", "designer", false},  {"owner", "owner", true},
      {"Manager", "reader", false},  // names are case-sensitive
      {"", "reader", false},          {"admin", "reader", false},
      {"owner", "admin", false},  // a minimum outside the table gives false
      {"owner", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoleAtLeast(c.role, c.minimum), c.at_least)
        << c.role << " >= " << c.minimum;
  }
  // SeesAll is the same comparison with manager as the minimum, so designer at rank 3 is the first
  // below the line.
  EXPECT_TRUE(SeesAll("owner"));
  EXPECT_TRUE(SeesAll("manager"));
  EXPECT_FALSE(SeesAll("designer"));
  EXPECT_FALSE(SeesAll("Manager"));
  EXPECT_FALSE(SeesAll(""));
}

TEST(Identity, PermissionTests) {
  Identity sales = NewIdentity("u1", "d1", {"sales"}, {"editor"});
  sales.role = "editor";
  Identity sales_upper = NewIdentity("u2", "d1", {"Sales"}, {});
  sales_upper.role = "editor";
  Identity manager = NewIdentity("u3", "d1", {}, {});
  manager.role = "manager";
  // Copies of `manager` keep the identity "user:u3", so a different answer can come only from the
  // role.
  Identity manager_capital = manager;
  manager_capital.role = "Manager";
  Identity no_role = manager;
  no_role.role = "";

  model::Document nobody;
  nobody.security.readers = List{"nobody"};
  nobody.security.authors = List{"nobody"};
  model::Document open;
  open.security.readers = List{};
  open.security.authors = List{};
  // Left as constructed, unlike `open`, whose lists are explicitly assigned empty ones.
  model::Document never_set;
  // Here the group may read but not write; authors_only turns that round. No identity above holds
  // "user:u9".
  model::Document sales_only;
  sales_only.security.readers = List{"group:sales"};
  sales_only.security.authors = List{"user:u9"};
  model::Document authors_only;
  authors_only.security.readers = List{"user:u9"};
  authors_only.security.authors = List{"group:sales"};

  struct Case {
    const char* name;
    const Identity* who;
    const model::Document* doc;
    bool read, write;
  };
  const Case cases[] = {
      {"manager passes nobody", &manager, &nobody, true, true},
      {"capital-M Manager has no rank", &manager_capital, &nobody, false,
       false},
      {"empty role has no rank", &no_role, &nobody, false, false},
      {"empty lists admit all", &no_role, &open, true, true},
      {"lists never set admit all", &sales, &never_set, true, true},
      {"group member reads", &sales, &sales_only, true, false},
      {"group names are case-sensitive", &sales_upper, &sales_only, false,
       false},
      {"authors do not read by that alone", &sales, &authors_only, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanReadDoc(*c.who, *c.doc), c.read) << c.name;
    EXPECT_EQ(CanWriteDoc(*c.who, *c.doc), c.write) << c.name;
  }
}

TEST(Identity, NewIdentityPrefixes) {
  // Strings with a colon pass through unchanged: "role:x" keeps its place among the groups, ahead
  // of "role:editor".
  Identity id = NewIdentity("u1", "d1", {"sales", "group:ops", "role:x"},
                            {"editor", "a:b"});
  EXPECT_THAT(id.identities, ElementsAre("user:u1", "group:sales", "group:ops",
                                         "role:x", "role:editor", "a:b"));
  EXPECT_EQ(id.user_uuid, "u1");
  EXPECT_EQ(id.device_uuid, "d1");
  EXPECT_EQ(id.role, "");
  // The user string is there even without a UUID.
  EXPECT_THAT(NewIdentity("", "", {}, {}).identities, ElementsAre("user:"));
}

TEST(Identity, SameIdentitySet) {
  struct Case {
    List a, b;
    bool same;
  };
  // {a, a, b} against {a, b, b} has equal lengths and the same distinct strings, so only counting
  // repeats tells them apart.
  const Case cases[] = {
      {{"b", "a"}, {"a", "b"}, true},
      {{"a"}, {"a", "a"}, false},
      {{}, {}, true},
      {{"a", "a", "b"}, {"a", "b", "b"}, false},
      {{"a", "a", "b"}, {"b", "a", "a"}, true},
      {{"A"}, {"a"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameIdentitySet(c.a, c.b), c.same);
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(SameIdentitySet(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace orvane::security
