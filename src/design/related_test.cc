/*
 * Checks the naming, linking and address helpers of the design code against small bundles and
 * payloads built in memory. Linked lists and tabs are read from a whole bundle, while the word and
 * title checks take plain strings. The link test runs in order: a parent's id is first written
 * into a payload, and the titles are then looked up from that changed payload. The address test
 * compares shared pointers, because returning the same record is how the code says that nothing
 * was added.
 */
#include "design/related.h"

#include <gtest/gtest.h>

#include "design/change_fixture_test.h"

namespace orvane::design {
namespace {

TEST(RelatedTest, PluralizeAndHumanize) {
  // Each pair is a label and its expected plural. A final y after a consonant becomes ies
  // (Company), but after a vowel or standing alone it just takes s (Day, Y). Labels that already
  // read as plurals, end in s or end in a digit come back unchanged, and in a label of several
  // words only the last one changes.
  const std::pair<const char*, const char*> plural[] = {
      {"Company", "Companies"},
      {"Day", "Days"},
      {"Box", "Boxes"},
      {"Church", "Churches"},
      {"Sales person", "Sales people"},
      {"Child", "Children"},
      {"Y", "Ys"},
      {"Deals", "Deals"},
      {"Address", "Address"},
      {"Staff", "Staff"},
      {"People", "People"},
      {"Room 101", "Room 101"},
      {"Bestellungen", "Bestellungen"},
      {"Rechnung", "Rechnungen"},
      {"", ""},
      {"line_item", "line_items"}};
  for (const auto& [in, want] : plural) EXPECT_EQ(Pluralize(in), want) << in;
  EXPECT_EQ(HumanizeTypeName(""), "");
  // Each underscore becomes its own space, so two in a row leave two spaces. A capital inside a
  // name starts no new word, which is why lineItem only has its first letter raised.
  EXPECT_EQ(HumanizeTypeName("a__b"), "A  B");
  EXPECT_EQ(HumanizeTypeName("line_item"), "Line Item");
  EXPECT_EQ(HumanizeTypeName("lineItem"), "LineItem");
}

TEST(RelatedTest, ListsLabelsAndMessages) {
  Bundle b = fixture::CrmBundle();
  // Company is linked from deals and contacts; contact.company is not
  // in relatedOrder so the lists follow their labels.
  std::vector<RelatedList> lists = RelatedLists(&b, "company");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].label, "Contacts");
  EXPECT_EQ(lists[1].label, "Deals");
  // The deal form orders its one list; one list gives no tabs.
  auto tabs = RelatedTabsByParent(&b);
  EXPECT_TRUE(tabs.contains("company"));
  EXPECT_FALSE(tabs.contains("deal"));
  EXPECT_EQ(b.ViewLabel("all_deals"), "Deals");
  EXPECT_EQ(b.ViewLabel("deal_board"), "Deal Board");
  EXPECT_EQ(b.DashboardLabel("overview"), "Overview");
  // A blank title counts as derived even when there is no payload to compare it with.
  EXPECT_TRUE(TitleLooksDerived("  ", nullptr));
  json::Object p{{"a", "Ann"}, {"b", " Lee "}};
  // The title matches the two values joined by one space, with the blanks around " Lee " ignored.
  // The hyphen in the next case breaks the match.
  EXPECT_TRUE(TitleLooksDerived("Ann Lee", &p));
  EXPECT_FALSE(TitleLooksDerived("Ann-Lee", &p));
  // With no label to show, the message falls back to counting the documents.
  EXPECT_EQ(NewStaleDesignError({{"b", ""}, {"a", ""}}).Message(),
            "changed elsewhere since you loaded it: 2 design document(s)");
  auto err =
      StaleDesignErrorValue(NewStaleDesignError({{"b", "Deals"}, {"a", ""}}));
  ASSERT_NE(err.Payload<StaleDesignError>(), nullptr);
  // The ids come out sorted because they were handed over in a std::map, although "b" was written
  // first.
  EXPECT_EQ(err.Payload<StaleDesignError>()->docs,
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DesignDocLabel("design:workflow", {}), "workflow");
  EXPECT_EQ(DesignDocLabel("design:application", {}), "the app's settings");
  // The split is at the last dot, so the field part may itself contain dots. An empty field part
  // is refused, and the part name must match in exact case.
  EXPECT_EQ(AddressPartField("a.b.city")->first, "a.b");
  EXPECT_FALSE(AddressPartField(".city").has_value());
  EXPECT_FALSE(AddressPartField("home.City").has_value());
}

TEST(RelatedTest, TwoLinksToOneTypeCarryTheirFieldWordsAndGivenLabelsStay) {
  // Four fields of one form point at person. The hidden one gives no list and payer keeps its
  // given label, while the other two would both read "Invoices" and so add their field's label, or
  // the humanized name when it has none.
  Bundle b = AssembleBundle({
      {"f", std::string(kTypeForm), "",
       test_json::Obj(R"({"documentType":"invoice","fields":[
        {"name":"billing","label":"Billing contact","type":"reference","reference":{"targetType":"person"}},
        {"name":"shipping_to","type":"reference","reference":{"targetType":"person"}},
        {"name":"payer","type":"reference","reference":{"targetType":"person","reverse":{"label":"Invoices"}}},
        {"name":"hidden","type":"reference","reference":{"targetType":"person","reverse":{"hidden":true}}}]})")},
      {"g", std::string(kTypeForm), "",
       test_json::Obj(R"({"documentType":"person","fields":[]})")},
  });
  std::string labels;
  for (const RelatedList& l : RelatedLists(&b, "person"))
    labels += l.label + "|";
  EXPECT_EQ(labels,
            "Invoices|Invoices (Billing contact)|Invoices (Shipping To)|");
  EXPECT_EQ(PrimaryLinkFields(&b).at("invoice"), "billing");

  const Form* form = b.FormFor("invoice");
  // The empty string in shipping_to counts as unset, so the parent's id goes there and not over
  // billing.
  json::Object payload{{"billing", "u1"}, {"shipping_to", ""}};
  FillLinkFromParent(form, &payload, "person", "p9");
  EXPECT_EQ(payload.Find("billing")->as_string(), "u1") << "a set link stays";
  EXPECT_EQ(payload.Find("shipping_to")->as_string(), "p9");
  json::Object labels_of =
      DocRefLabels(form, &payload, [](std::string_view id) {
        return id == "u1" ? std::optional<std::string>("Ann") : std::nullopt;
      });
  // The lookup knows only u1, so p9 is written as null. The fields payer and hidden hold no value
  // in the payload and get no entry at all.
  EXPECT_EQ(json::WriteCompact(json::Value(labels_of)),
            R"({"billing":"Ann","shipping_to":null})");
}

TEST(RelatedTest, AddressPartsCopyOnlyWhenSomethingIsAdded) {
  auto rec = std::make_shared<model::Document>();
  rec->payload = json::Object{{"home", "1 Main St"}, {"work", "  "}};
  std::shared_ptr<const model::Document> in = rec;
  int calls = 0;
  auto none = [&](std::string_view) {
    ++calls;
    return std::map<std::string, std::string>{};
  };
  EXPECT_EQ(WithAddressParts(in, {"home", "work"}, none), in);
  EXPECT_EQ(calls, 1) << "a blank address is not looked up";
  // The empty region is not worth a key, so only home.city is added. It goes into a copy, and the
  // record passed in stays as it was.
  auto found = WithAddressParts(in, {"home"}, [](std::string_view) {
    return std::map<std::string, std::string>{{"city", "Springfield"},
                                              {"region", ""}};
  });
  ASSERT_NE(found, in);
  EXPECT_EQ(found->payload->Find("home.city")->as_string(), "Springfield");
  EXPECT_EQ(found->payload->Find("home.region"), nullptr);
  EXPECT_EQ(in->payload->Find("home.city"), nullptr);
  auto filter = FilterFromJson(test_json::J(R"({"kind":"and","children":[
      {"field":"home.city","op":"eq","value":"x"},{"field":"home.country","op":"eq","value":"y"},
      {"field":"office.street","op":"eq","value":"z"}]})"));
  ASSERT_TRUE(filter.has_value());
  // Two conditions name a part of home, yet the field is listed once, so one address is not looked
  // up twice.
  EXPECT_EQ(FilterAddressFields(*filter),
            (std::vector<std::string>{"home", "office"}));
}

}  // namespace
}  // namespace orvane::design
