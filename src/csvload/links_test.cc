// Links from an imported table to existing record types and back.
#include "csvload/links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Customers 1001..1000+n with a key column "number".
TargetCollection Customers(int n) {
  TargetCollection t;
  t.type = "customer";
  t.fields = {"number", "name", "email"};
  t.labels = {"Number", "Name", "Email"};
  for (int i = 1; i <= n; ++i) {
    t.rows.push_back({std::to_string(1000 + i), "C" + std::to_string(i),
                      "c" + std::to_string(i) + "@x.test"});
    t.uuids.push_back("u" + std::to_string(i));
  }
  return t;
}

// Orders whose column `header` holds the customer numbers `keys`.
Table Orders(const std::string& header, const std::vector<std::string>& keys) {
  Table t;
  t.type = "order";
  t.header = {"order_no", header, "total"};
  for (size_t i = 0; i < keys.size(); ++i) {
    t.rows.push_back({"O" + std::to_string(i), keys[i], "1"});
  }
  return t;
}

design::Field Field(std::string name, std::string type,
                    std::string target = "") {
  design::Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  if (!target.empty()) {
    f.reference.emplace();
    f.reference->target_type = std::move(target);
  }
  return f;
}

std::vector<std::string> Keys(int from, int to, int missing = 0) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(1000 + i));
  for (int i = 0; i < missing; ++i) out.push_back(std::to_string(9000 + i));
  // Each key twice, so the column is no key of the orders themselves.
  std::vector<std::string> twice = out;
  twice.insert(twice.end(), out.begin(), out.end());
  return twice;
}

TEST(LinksTest, IncomingLinkNeedsAlmostEveryValue) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    bool linked;
  };
  const Case cases[] = {
      {"TwentyThreeOfTwentyFive", Keys(1, 23, 2), false},
      {"TwentyFourOfTwentyFive", Keys(1, 24, 1), true},
      {"NineteenWithOneMissing", Keys(1, 18, 1), false},
      {"AllFound", Keys(1, 5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [links, notes] =
        DetectIncomingLinks({Customers(40)}, {}, Orders("customer_id", c.keys));
    ASSERT_EQ(links.size(), c.linked ? 1u : 0u);
    if (!c.linked) continue;
    EXPECT_EQ(links[0].ref_field, "customer");
    EXPECT_FALSE(links[0].ref_field_exists);
    EXPECT_EQ(links[0].link.target_key, "number");
    EXPECT_EQ(links[0].UUIDFor("1003"), "u3");
    EXPECT_EQ(links[0].UUIDFor(" 1,003 "), "u3");
  }
}

TEST(LinksTest, PlaceholdersKeysAndNotes) {
  // Placeholder keys are not counted unless the target holds them.
  std::vector<std::string> keys = Keys(1, 5);
  keys.push_back("0");
  keys.push_back("-1");
  EXPECT_EQ(
      DetectIncomingLinks({Customers(40)}, {}, Orders("customer_id", keys))
          .first.size(),
      1u);
  // A column of distinct values is a key of its own table, never a link.
  Table own = Orders("customer_id", {"1001", "1002", "1003"});
  EXPECT_THAT(DetectIncomingLinks({Customers(40)}, {}, own).first, IsEmpty());
  // One token names no type: plain data, with a note suggesting a name.
  auto [plain, notes] =
      DetectIncomingLinks({Customers(40)}, {}, Orders("Customer", Keys(1, 5)));
  EXPECT_THAT(plain, IsEmpty());
  EXPECT_THAT(
      notes,
      ElementsAre("Order column \"Customer\" was left as plain data, but "
                  "every value in it is also a Customer number. If it "
                  "is meant to point at Customer, rename the column to "
                  "something like \"Customer ID\" and import it again."));
  EXPECT_THAT(DetectIncomingLinks({Customers(40)}, {},
                                  Orders("Customer Total", Keys(1, 5)))
                  .second,
              IsEmpty());
  // Two columns on one target: neither is linked.
  Table two = Orders("customer_id", Keys(1, 5));
  two.header.push_back("billing_customer_id");
  for (auto& r : two.rows) r.push_back(r[1]);
  auto [none, two_notes] = DetectIncomingLinks({Customers(40)}, {}, two);
  EXPECT_THAT(none, IsEmpty());
  EXPECT_THAT(two_notes,
              ElementsAre("order has more than one column pointing at customer "
                          "(customer_id, billing_customer_id), so none was "
                          "linked."));
  // Two key columns that both pass, neither read like the header.
  TargetCollection twice = Customers(40);
  twice.fields = {"number", "code", "email"};
  for (auto& r : twice.rows) r[1] = r[0];
  auto [ambiguous, amb_notes] =
      DetectIncomingLinks({twice}, {}, Orders("customer_id", Keys(1, 5)));
  EXPECT_THAT(ambiguous, IsEmpty());
  EXPECT_THAT(amb_notes,
              ElementsAre("order.customer_id could point at customer or "
                          "customer, so it was left as plain data."));
}

TEST(LinksTest, ReferenceFieldsAndApply) {
  std::set<std::string> taken = {"customer"};
  EXPECT_EQ(RefFieldName("customer", taken), "customer_ref");
  taken.insert("customer_ref");
  EXPECT_EQ(RefFieldName("customer", taken), "customer_ref3");
  EXPECT_EQ(RefBase("tbl_customers"), "customer");
  EXPECT_EQ(RefBase("tbl_xy"), "tblxy");
  EXPECT_EQ(RefBase("line_items"), "line_item");

  // An existing reference field to the target that names it is reused, and
  // filled.
  design::Field customer = Field("Customer", "reference", "customer");
  auto [links, notes] = DetectIncomingLinks({Customers(40)}, {customer},
                                            Orders("customer_id", Keys(1, 5)));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].ref_field, "Customer");
  EXPECT_TRUE(links[0].ref_field_exists);
  EXPECT_TRUE(LinkSchemaOps("order", links).empty());
  links[0].ref_field_exists = false;
  EXPECT_EQ(
      json::WriteCompact(json::Value(LinkSchemaOps("order", links)[0].params)),
      R"({"documentType":"order","field":{"name":"Customer","label":"Customer","type":"reference","reference":{"targetType":"customer"},"extra":{"importedFrom":"customer_id"}}})");
  std::vector<json::Object> payloads = {
      json::Parse(R"({"cust":"1002"})")->as_object(),
      json::Parse(R"({"cust":"77"})")->as_object(),
      json::Parse(R"({"cust":"n/a"})")->as_object(), json::Object{}};
  auto counts = ApplyLinks(payloads, links, [](const std::string& h) {
    return h == "customer_id" ? std::string("cust") : std::string();
  });
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].linked, 1);
  EXPECT_EQ(counts[0].unresolved, 1);
  EXPECT_EQ(json::WriteCompact(json::Value(payloads[0])),
            R"({"cust":"1002","Customer":"u2"})");
  // A later record with the same key takes it over.
  TargetCollection dup = Customers(5);
  dup.rows.push_back({"1002", "again", "x@x.test"});
  dup.uuids.push_back("u-late");
  Link l{"order", "customer_id", "customer", "number", 0, 0};
  EXPECT_EQ(ResolveLink(l, dup, "customer", false)->UUIDFor("1002"), "u-late");
}

TEST(LinksTest, OnlyAReferenceFieldToTheTargetIsReused) {
  auto ref = [](std::string name, std::string target, std::string from = "") {
    return ReferenceField{
        std::move(name), {std::move(target)}, std::move(from)};
  };
  struct Case {
    std::string name;
    std::vector<ReferenceField> references;
    std::string column;
    std::pair<std::string, bool> want;
  };
  const std::set<std::string> taken = {"customer", "customer_no"};
  const Case cases[] = {
      // A text or choice field called "customer" is not among the references
      // at all: the person's values stay, a field of the link's own is made.
      {"NoReferenceField", {}, "Customer No", {"customer_ref", false}},
      {"NamedAfterTheTarget",
       {ref("customer", "customer")},
       "Customer No",
       {"customer", true}},
      {"PointsElsewhere",
       {ref("customer", "supplier")},
       "Customer No",
       {"customer_ref", false}},
      // Made from the same column by a link back ("customer_no" as a field
      // of the existing type) or by an earlier import of this file.
      {"MadeFromTheColumn",
       {ref("customer_ref", "customer", "customer_no")},
       "Customer No",
       {"customer_ref", true}},
      {"MadeFromAnotherColumn",
       {ref("billing", "customer", "Billing Customer ID")},
       "Customer No",
       {"customer_ref", false}},
      {"TheColumnWinsOverTheName",
       {ref("customer", "customer"), ref("buyer", "customer", "Customer No")},
       "customer_no",
       {"buyer", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReusableRefField(c.references, "customer", c.column, taken),
              c.want);
  }
  // Of a form's fields, only reference fields count, with the column each
  // was made from.
  design::Field text = Field("customer", "text");
  design::Field made = Field("customer_ref", "reference", "customer");
  made.extra.Set(
      "extra",
      json::Value(json::Object{{"importedFrom", json::Value("customer_no")}}));
  std::vector<ReferenceField> found = ReferenceFieldsOf({text, made});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "customer_ref");
  EXPECT_EQ(found[0].targets, std::vector<std::string>{"customer"});
  EXPECT_EQ(found[0].imported_from, "customer_no");
}

TEST(LinksTest, SentencesOfLinksBack) {
  struct Case {
    int64_t linked, missed;
    std::string linked_sentence, missed_note;
  };
  const Case cases[] = {
      {30, 3,
       "Linked 30 existing Orders to their Customers, using the Customer No "
       "column.",
       "3 Orders could not be linked. Their Customer No column is still on "
       "every record, so they can be linked by hand."},
      {1, 1,
       "Linked 1 existing Order to its Customer, using the Customer No column.",
       "1 Order could not be linked. Its Customer No column is still on the "
       "record, so it can be linked by hand."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkedBackSentence(c.linked, "Order", "Customer", "Customer No"),
              c.linked_sentence);
    EXPECT_EQ(NotLinkedBackNote(c.missed, "Order", "Customer No"),
              c.missed_note);
  }
}

TEST(LinksTest, Backlinks) {
  // Existing orders hold the customer numbers of customers being imported.
  TargetCollection imported = Customers(10);
  ExistingCollection orders;
  orders.type = "order";
  orders.fields = {"order_no", "customer_no", "customer"};
  for (int i = 0; i < 12; ++i) {
    std::string key = std::to_string(1001 + (i % 10));
    orders.rows.push_back({"O" + std::to_string(i), key, ""});
    orders.uuids.push_back("o" + std::to_string(i));
  }
  orders.rows[3][2] = "held";
  orders.rows[4][1] = "n/a";
  // "customer" holds the person's own text: the link gets a field of its own
  // and every order whose number resolves is linked.
  auto [links, notes] = DetectBacklinks({orders}, imported);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].ref_field, "customer_ref");
  EXPECT_FALSE(links[0].ref_field_exists);
  EXPECT_EQ(links[0].skipped_linked, 0);
  EXPECT_EQ(links[0].assignments.size(), 11u);
  // A reference field to the customers is filled where it is empty.
  orders.references = {{"customer", {"customer"}, ""}};
  std::tie(links, notes) = DetectBacklinks({orders}, imported);
  ASSERT_EQ(links.size(), 1u);
  const Backlink& b = links[0];
  EXPECT_EQ(b.ref_field, "customer");
  EXPECT_TRUE(b.ref_field_exists);
  EXPECT_EQ(b.skipped_linked, 1);
  EXPECT_EQ(b.assignments.size(), 10u);
  EXPECT_EQ(b.assignments[0],
            (std::pair<std::string, std::string>{"o0", "u1"}));
  // A type of the imported records themselves is passed over; a field no
  // value of which resolves makes no backlink.
  ExistingCollection same = orders;
  same.type = "customer";
  EXPECT_THAT(DetectBacklinks({same}, imported).first, IsEmpty());
  for (auto& r : orders.rows) r[1] = "9" + r[1];
  EXPECT_THAT(DetectBacklinks({orders}, imported).first, IsEmpty());
}

}  // namespace
}  // namespace orvane::csvload
