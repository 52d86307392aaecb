// Record titles and person names in filters, record changes and proposed
// records turned into ids, with the notes for names that are not exactly one
// record or person; and a new app's example records linked by title.
#include "assistant/record_names.h"

#include <gtest/gtest.h>

#include "assistant/record_work.h"
#include "assistant/resolving_record_work.h"
#include "assistant/sample_linker.h"
#include "assistant/test_support.h"
#include "assistant/text.h"
#include "base/uuid.h"
#include "design/form.h"

namespace orvane::assistant {
namespace {

using testing::J;

// Builds the app the tests share. Visits have a person field but no stored records in Stored(),
// which forces a person look-up there to widen to other collections.
design::BundlePtr Shop() {
  auto app = design::ParseApplication(J(R"({"name":"Shop","documentTypes":[
      {"name":"order","label":"Order","titleField":"number"},
      {"name":"customer","label":"Customer","titleField":"name"},
      {"name":"visit","label":"Visit"}]})")
                                          .as_object());
  // The order's fields split the cases: "helper" is required, so losing it makes a row fail its
  // form, while "owner" may go blank; "team" holds people, who cannot be given by name; "status"
  // is plain text that must not be looked up.
  auto order = design::ParseForm(J(R"({"documentType":"order","fields":[
      {"name":"number","label":"Number","type":"text"},
      {"name":"customer","label":"Customer","type":"reference","reference":{"targetType":"customer"}},
      {"name":"owner","label":"Owner","type":"person"},
      {"name":"helper","label":"Helper","type":"person","required":true},
      {"name":"team","label":"Team","type":"people"},
      {"name":"status","type":"text"}]})")
                                     .as_object());
  auto customer = design::ParseForm(J(R"({"documentType":"customer","fields":[
      {"name":"name","label":"Name","type":"text","required":true},
      {"name":"manager","label":"Manager","type":"person"}]})")
                                        .as_object());
  auto visit = design::ParseForm(J(R"({"documentType":"visit","fields":[
      {"name":"by","label":"By","type":"person"},
      {"name":"where","label":"Where","type":"reference","reference":{"targetType":"customer"}}]})")
                                     .as_object());
  auto b = design::NewBundle(*app, {*order, *customer, *visit}, {});
  EXPECT_TRUE(b.has_value()) << b.error().message();
  return std::make_shared<const design::Bundle>(std::move(*b));
}

// The ids are new on each run, so expected texts are assembled from these constants. The Sams
// differ in id but share a name in People(), which is what makes "Sam" ambiguous.
const std::string kAsker = "user:" + base::NewUUID();
const std::string kSam1 = "user:" + base::NewUUID();
const std::string kSam2 = "user:" + base::NewUUID();
const std::string kKim = "user:" + base::NewUUID();

// The payload is the JSON text of an object. With the default empty object a record takes part in
// title matching but offers nothing to a person look-up.
model::Document Doc(std::string type, std::string title,
                    std::string_view payload = "{}") {
  model::Document d;
  d.uuid = base::NewUUID();
  d.type = std::move(type);
  d.title = std::move(title);
  d.revision_id = "r1";
  d.payload = J(payload).as_object();
  return d;
}

// Holds the stored records and counts how often a collection is listed. The lister keeps a pointer
// to its World, so the World has to outlive it and must not be moved meanwhile.
struct World {
  std::vector<model::Document> docs;
  // Mutable because Lister() is const, yet the function it returns has to count its calls.
  mutable std::map<std::string, int> listed;
  RecordLister Lister() const {
    return [this](std::string_view type)
               -> base::Result<std::vector<model::Document>> {
      ++listed[std::string(type)];
      std::vector<model::Document> out;
      for (const model::Document& d : docs) {
        if (d.type == type) out.push_back(d);
      }
      return out;
    };
  }
  // Compares titles exactly, spaces and case included, and returns the first match. "  Crane Co  "
  // has to be asked for with its padding, and the second "Bolt" cannot be reached this way.
  std::string Id(std::string_view title) const {
    for (const model::Document& d : docs) {
      if (d.title == title) return d.uuid;
    }
    return "";
  }
};

// Record order matters, as matches come out in listing order. The first Sam is stored three times
// to show he counts once, "Pat Plain" is a name stored as plain text, and Kim appears solely as a
// customer's manager, out of reach of a scan of order owners.
World Stored() {
  World w;
  w.docs = {Doc("customer", "Acme"),
            Doc("customer", "Acme Tools"),
            Doc("customer", "Bolt"),
            Doc("customer", "Bolt"),
            Doc("customer", "  Crane Co  "),
            Doc("order", "1",
                R"({"owner":")" + kSam1 + R"(","helper":")" + kSam1 + "\"}"),
            Doc("order", "2", R"({"owner":")" + kSam1 + "\"}"),
            Doc("order", "3", R"({"owner":")" + kSam2 + "\"}"),
            Doc("order", "4", R"({"owner":"Pat Plain"})"),
            Doc("customer", "Dove", R"({"manager":")" + kKim + "\"}")};
  return w;
}

// The membership source knows just the asker, by name or as "me" and "myself". The Sams and Kim
// can therefore be found only through stored fields, with name_of turning their identities into
// names.
PeopleSources People() {
  PeopleSources p;
  p.members_named = [](std::string_view name) {
    std::vector<std::string> out;
    const std::string n = LowerText(Trim(name));
    if (n == "me" || n == "myself" || n == "ann asker") out.push_back(kAsker);
    return out;
  };
  // An unknown id gets an empty name, which the scan of stored fields passes over instead of
  // matching.
  p.name_of = [](std::string_view id) -> std::string {
    if (id == kAsker) return "Ann Asker";
    if (id == kSam1 || id == kSam2) return "Sam";
    if (id == kKim) return "Kim";
    return "";
  };
  return p;
}

// On a parse failure the test is marked as failed and null is returned, which Text() can print.
design::FilterPtr F(std::string_view json) {
  auto f = design::FilterFromJson(J(json));
  EXPECT_TRUE(f.has_value()) << json;
  return f ? *f : nullptr;
}

// Canonical JSON on both sides of a comparison keeps differences in key order or spacing out of
// the result.
std::string Text(const design::FilterPtr& f) {
  return f ? json::WriteCanonical(design::FilterToJson(f)) : "null";
}

TEST(RecordNames, TitlesInFilters) {
  auto bundle = Shop();
  World w = Stored();
  const std::string acme = w.Id("Acme"), tools = w.Id("Acme Tools"),
                    crane = w.Id("  Crane Co  ");
  // World::Id() stops at the first "Bolt", so both ids are gathered here in stored order, the
  // order in which the expected lists name them.
  std::string bolt1, bolt2;
  for (const auto& d : w.docs) {
    if (d.title != "Bolt") continue;
    (bolt1.empty() ? bolt1 : bolt2) = d.uuid;
  }
  const std::string some_id = base::NewUUID();
  // Expected filters follow from the stored titles. The text "o" occurs in five of them: Acme
  // Tools, both Bolts, Crane Co and Dove, but not Acme, so that case expects five ids in stored
  // order. A single match for "cran" gives a plain "eq".
  struct Case {
    std::string name, filter, want;
  } cases[] = {
      {"eq with one match",
       R"({"field":"customer","op":"eq","value":" ACME "})",
       R"({"field":"customer","op":"eq","value":")" + acme + "\"}"},
      {"contains with one match becomes eq",
       R"({"field":"customer","op":"contains","value":"cran"})",
       R"({"field":"customer","op":"eq","value":")" + crane + "\"}"},
      {"contains with three matches becomes in",
       R"({"field":"customer","op":"contains","value":"o"})",
       R"({"field":"customer","op":"in","value":[")" + tools + "\",\"" + bolt1 +
           "\",\"" + bolt2 + "\",\"" + crane + "\",\"" + w.Id("Dove") + "\"]}"},
      {"neq with two matches becomes an and of neq",
       R"({"field":"customer","op":"neq","value":"bolt"})",
       R"({"kind":"and","children":[{"kind":"condition","field":"customer","op":"neq","value":")" +
           bolt1 +
           R"("},{"kind":"condition","field":"customer","op":"neq","value":")" +
           bolt2 + "\"}]}"},
      {"an id stays",
       R"({"field":"customer","op":"eq","value":")" + some_id + "\"}",
       R"({"field":"customer","op":"eq","value":")" + some_id + "\"}"},
      {"in with a title and an id",
       R"({"field":"customer","op":"in","value":["Acme",")" + some_id + "\"]}",
       R"({"field":"customer","op":"in","value":[")" + acme + "\",\"" +
           some_id + "\"]}"},
      {"a text field is never looked up",
       R"({"field":"status","op":"eq","value":"Acme"})",
       R"({"field":"status","op":"eq","value":"Acme"})"},
      {"nothing found leaves it",
       R"({"field":"customer","op":"eq","value":"Zed"})",
       R"({"field":"customer","op":"eq","value":"Zed"})"},
  };
  for (const Case& c : cases) {
    design::FilterPtr in = F(c.filter);
    EXPECT_EQ(
        Text(ResolveFilterReferences(bundle.get(), "order", in, w.Lister())),
        json::WriteCanonical(J(c.want)))
        << c.name;
    // The resolver must work on copies: the input filter has to print the same after the call as
    // its source text does.
    EXPECT_EQ(Text(in), json::WriteCanonical(J(c.filter))) << "untouched";
  }
  // One listing of a collection serves a whole filter.
  w.listed.clear();
  ResolveFilterReferences(bundle.get(), "order", F(R"({"kind":"or","children":[
      {"field":"customer","value":"Acme"},{"field":"customer","value":"Bolt"}]})"),
                          w.Lister());
  EXPECT_EQ(w.listed["customer"], 1);
}

// Checks the order of sources in ResolvePerson through what it returns: the first identity found
// and the number of different ones.
TEST(PersonNames, FindingPeople) {
  auto bundle = Shop();
  World w = Stored();
  const design::Field* owner = bundle->FormFor("order")->FieldByName("owner");
  const design::Field* by = bundle->FormFor("visit")->FieldByName("by");
  // "sam" expects the first Sam with a count of 2: three orders name a Sam as owner, but two of
  // them hold the same identity. "pat plain" expects the stored spelling back, since that text is
  // itself the stored value. Blank and unknown names expect an empty identity and a count of 0.
  struct Case {
    std::string name;
    const design::Field* field;
    std::string collection;
    std::string want;
    size_t count;
  } cases[] = {
      {"me", owner, "order", kAsker, 1},
      {"Me ", owner, "order", kAsker, 1},
      {"myself", owner, "order", kAsker, 1},
      {"ANN ASKER", owner, "order", kAsker, 1},
      {"sam", owner, "order", kSam1, 2},
      {"pat plain", owner, "order", "Pat Plain", 1},
      {"Kim", by, "visit", kKim, 1},  // from another collection's field
      {"Nobody", owner, "order", "", 0},
      {"  ", owner, "order", "", 0},
  };
  for (const Case& c : cases) {
    // A new cache per case keeps a listing made for one name from helping the next.
    ListCache cache;
    PersonMatch m = ResolvePerson(People(), bundle.get(), c.collection, c.field,
                                  c.name, w.Lister(), cache);
    EXPECT_EQ(m.identity, c.want) << c.name;
    EXPECT_EQ(m.count, c.count) << c.name;
  }
  EXPECT_TRUE(IsIdentity(kSam1));
  EXPECT_TRUE(IsIdentity("group:" + base::NewUUID()));
  // The prefix alone is not enough; without a UUID behind it the text still counts as a name.
  EXPECT_FALSE(IsIdentity("user:sam"));

  // One filter holds the distinct outcomes: a list with a known, an ambiguous, an unknown and a
  // finished entry, an operator that is not resolved, and a leaf without an operator.
  design::FilterPtr in = F(R"({"kind":"and","children":[
      {"field":"owner","op":"in","value":["me","Sam","Nobody",")" +
                           kSam2 + R"("]},
      {"field":"owner","op":"contains","value":"me"},
      {"field":"owner","value":"Kim"}]})");
  // Within the list just "me" changes, and the other three entries keep their places. "me" under
  // "contains" stays as written. Kim is found although the filter is on "owner", because the
  // search widens to the customers' "manager" field.
  EXPECT_EQ(
      Text(ResolvePersonFilters(bundle.get(), "order", in, w.Lister(),
                                People())),
      json::WriteCanonical(J(R"({"kind":"and","children":[
      {"field":"owner","op":"in","value":[")" +
                             kAsker + R"(","Sam","Nobody",")" + kSam2 + R"("]},
      {"field":"owner","op":"contains","value":"me"},
      {"field":"owner","value":")" +
                             kKim + R"("}]})")));
}

// Sends six changes through one call to show that a failing change does not hold back the others.
TEST(RecordNames, RecordChangesNamingRecordsAndPeople) {
  auto bundle = Shop();
  World w = Stored();
  auto change = [](std::string_view json) {
    auto c = DataChangeFromJson(J(json));
    EXPECT_TRUE(c.has_value());
    return *c;
  };
  // The first change resolves in its values and its filter. The next four fail in turn through an
  // unknown record, an ambiguous record, an unknown person and an ambiguous person. The last has a
  // type without a form.
  ChangesResolved got = ResolveChangeReferences(
      bundle.get(),
      {change(R"({"documentType":"order","set":{"customer":"acme","owner":"me"},
                  "filter":{"field":"owner","value":"myself"}})"),
       change(R"({"documentType":"order","set":{"customer":"Zed"}})"),
       change(R"({"documentType":"order","set":{"customer":"Bolt"}})"),
       change(R"({"documentType":"order","set":{"owner":"Nobody"}})"),
       change(R"({"documentType":"order","set":{"owner":"Sam"}})"),
       change(R"({"documentType":"ghost","set":{"owner":"Sam"}})")},
      w.Lister(), People());
  // Stops the test on a wrong size, because the checks below index into the list.
  ASSERT_EQ(got.changes.size(), 2u);
  EXPECT_EQ(json::WriteCanonical(got.changes[0].set),
            json::WriteCanonical(J(R"({"customer":")" + w.Id("Acme") +
                                   R"(","owner":")" + kAsker + "\"}")));
  EXPECT_EQ(Text(got.changes[0].filter),
            json::WriteCanonical(
                J(R"({"field":"owner","value":")" + kAsker + "\"}")));
  // "ghost" has no form, so the change survives although it names the ambiguous "Sam", and no note
  // is written for it.
  EXPECT_EQ(got.changes[1].document_type, "ghost");
  // The notes follow the order of the changes, one for each of the four that were dropped.
  EXPECT_EQ(got.notes,
            (std::vector<std::string>{
                "Customer: no record called \u201cZed\u201d \u2014 nothing "
                "changed. Check the name and ask again.",
                "Customer: 2 records are called \u201cBolt\u201d \u2014 "
                "nothing changed. Open the one you mean and set it there.",
                "Owner: I don't know anyone called \u201cNobody\u201d \u2014 "
                "nothing changed. Pick them on a record once and I'll know "
                "them next time.",
                "Owner: 2 people are called \u201cSam\u201d \u2014 nothing "
                "changed. Open one record and pick them there."}));
}

// Rows start with an empty id, so an id seen in a result was given by the resolver because another
// row names that one.
DataUpdate Row(std::string type, std::string title, std::string_view payload) {
  return DataUpdate{"", std::move(type), std::move(title),
                    J(payload).as_object()};
}

// Runs eleven rows through the resolver, then the kept ones through validation and preview, to
// check that links between new records hold to the end.
TEST(RecordNames, ProposedRecordsNamingEachOther) {
  auto bundle = Shop();
  World w = Stored();
  const std::string gone = base::NewUUID();
  // The orders stand before the customers they name, so a link has to look ahead. "New Co" has no
  // title of its own and is matched through its "name" field. The two Twins are ambiguous, and A-4
  // and A-7 share the same unknown name so that their note must appear once.
  std::vector<DataUpdate> rows = {
      Row("order", "A-1",
          R"({"customer":"New Co","helper":"me","owner":"Sam"})"),
      Row("order", "A-2",
          R"({"customer":"acme","helper":"Nobody","team":"Sam"})"),
      Row("order", "A-3", R"({"customer":"Twin","helper":"me"})"),
      Row("order", "A-4", R"({"customer":"Zed","helper":"me"})"),
      Row("order", "A-5", R"({"customer":")" + gone + R"(","helper":"me"})"),
      Row("order", "A-6", R"({"customer":"Broken","helper":"me"})"),
      Row("order", "A-7", R"({"customer":"Zed","helper":"me"})"),
      Row("customer", "", R"({"name":"New Co"})"),
      Row("customer", "Twin", R"({"name":"Twin"})"),
      Row("customer", "Twin", R"({"name":"Twin"})"),
      Row("customer", "Broken", "{}"),  // no name: its form leaves it out
  };
  RowsResolved got =
      ResolveRowReferences(bundle.get(), rows, w.Lister(), People());
  // The resolver clears fields and reorders but removes no row, not even "Broken", which fails its
  // form.
  ASSERT_EQ(got.rows.size(), rows.size());
  // The customer another row names comes first, with its new id.
  EXPECT_EQ(got.rows[0].payload.Find("name")->as_string(), "New Co");
  ASSERT_TRUE(base::ValidUUID(got.rows[0].doc_uuid));
  // Index 2, because the two named customers, New Co and Broken, were given ids and moved ahead of
  // the orders. From there A-1 to A-7 keep their order up to index 8.
  const DataUpdate& a1 = got.rows[2];
  EXPECT_EQ(a1.title, "A-1");
  EXPECT_EQ(a1.payload.Find("customer")->as_string(), got.rows[0].doc_uuid);
  EXPECT_EQ(a1.payload.Find("helper")->as_string(), kAsker);
  EXPECT_EQ(a1.payload.Find("owner"), nullptr);
  const DataUpdate& a2 = got.rows[3];
  // "acme" is a stored customer, so the stored record's id is used and no new row is involved.
  EXPECT_EQ(a2.payload.Find("customer")->as_string(), w.Id("Acme"));
  EXPECT_EQ(a2.payload.Find("helper"), nullptr);
  EXPECT_EQ(a2.payload.Find("team"), nullptr);
  // These are A-3 to A-7: two rows with the same title, an unknown name, an id without a record, a
  // link to a row that fails, and the unknown name again. All end without a customer, and since
  // that field is optional the orders themselves can stay.
  for (size_t i = 4; i < 9; ++i)
    EXPECT_EQ(got.rows[i].payload.Find("customer"), nullptr)
        << got.rows[i].title;
  // Notes come in row order and, within a row, in the order of the form's fields. The one about
  // "Broken" is last because it arises in the later pass over links, after all rows have been
  // read.
  EXPECT_EQ(
      got.notes,
      (std::vector<std::string>{
          "Owner: 2 people are called \u201cSam\u201d \u2014 left blank; "
          "pick it on the record.",
          "Helper: I don't know anyone called \u201cNobody\u201d \u2014 "
          "it is required, so this record is left out until you choose "
          "one. Pick them on a record once and I'll know them next time.",
          "Team: I can't pick people by name \u2014 left blank; pick it "
          "on the record.",
          "Customer: no record called \u201cTwin\u201d \u2014 left blank; "
          "pick it on the record.",
          "Customer: no record called \u201cZed\u201d \u2014 left blank; "
          "pick it on the record.",
          "Customer: no record has the id \u201c" + gone +
              "\u201d \u2014 left blank; pick it on the record.",
          "Customer: \u201cBroken\u201d is not added, so it cannot be "
          "linked \u2014 left blank; pick it on the record."}));

  // What survives the forms, with the card's preview naming the link.
  ResolvingRecordWork work;
  // The callback supplies a title; the fixed word "derived" makes it visible where that title is
  // used.
  std::vector<DataUpdate> kept = work.ValidateDataRows(
      bundle.get(), got.rows, [](std::string_view, const json::Object&) {
        return std::string("derived");
      });
  ASSERT_EQ(kept.size(), 9u);  // A-2 (no helper) and Broken are left out
  // New Co came without a title, so it takes the one from the callback.
  EXPECT_EQ(kept[0].title, "derived");
  json::Value preview = work.DataPreview(kept);
  // Labelling has to follow DataPreview, as it works on the preview value; the titles of the kept
  // rows are passed in so that the link's id can be shown as a title.
  work.LabelPreviewReferences(bundle.get(), preview,
                              work.SiblingTitles(bundle.get(), kept, {}));
  // The link to the new customer reads as that customer's title.
  EXPECT_EQ(json::WriteCompact(*preview.Find("examples")),
            R"([{"name":"New Co"},{"customer":"derived","helper":")" + kAsker +
                "\"}]");
}

// Covers the linker for example records: sorting them so that targets come first, remembering
// created ones by title, and filling in links and people.
TEST(SampleLinking, OrdersLinksAndOwners) {
  auto bundle = Shop();
  std::vector<design::Form> forms;
  for (const auto& [t, f] : bundle->forms) forms.push_back(f);
  auto docs = [](std::vector<std::pair<std::string, std::string>> list) {
    std::vector<SampleDoc> out;
    for (auto& [type, title] : list) out.push_back({type, title, {}});
    return out;
  };
  auto titles = [](const std::vector<SampleDoc>& list) {
    std::vector<std::string> out;
    for (const SampleDoc& d : list) out.push_back(d.type + ":" + d.title);
    return out;
  };
  // An empty third argument means there is no creator. Orders and visits both refer to customers,
  // so customers must come first, and records of one type keep the order they were given in.
  TitleSampleLinker plain(*bundle->App(), forms, "");
  EXPECT_EQ(titles(plain.Order(docs({{"order", "o1"},
                                     {"visit", "v1"},
                                     {"customer", "c1"},
                                     {"order", "o2"},
                                     {"customer", "c2"}}))),
            (std::vector<std::string>{"customer:c1", "customer:c2", "order:o1",
                                      "order:o2", "visit:v1"}));

  TitleSampleLinker linker(*bundle->App(), forms, kAsker);
  // The title argument is empty, so the record has to be remembered under its "name" value.
  linker.Record("customer", "", J(R"({"name":"Acme"})").as_object(), "id-acme");
  // A second "Acme" must not replace the first; the link resolved below still expects "id-acme".
  linker.Record("customer", "Acme", {}, "id-second");
  linker.Record("customer", "Bolt", {}, "");  // not created: not remembered
  const std::string uuid = base::NewUUID();
  // Four outcomes in one record: the padded, upper-case title finds Acme, the empty optional
  // "owner" and "team" stay as they are, and the required "helper", given as null, is filled with
  // the creator.
  json::Object got = linker.Resolve(
      "order", "o1",
      J(R"({"customer":"  ACME ","owner":"","team":[],"helper":null})")
          .as_object());
  EXPECT_EQ(json::WriteCanonical(json::Value(got)),
            json::WriteCanonical(
                J(R"({"customer":"id-acme","owner":"","team":[],"helper":")" +
                  kAsker + "\"}")));
  // Text that is already a UUID is kept, though no record with that id was recorded.
  EXPECT_EQ(json::WriteCompact(linker.Resolve(
                "visit", "v", J(R"({"where":")" + uuid + "\"}").as_object())),
            R"({"where":")" + uuid + "\"}");
  // Bolt was recorded with an empty id, so the link finds nothing and is dropped. The number in
  // the person field "by" is left alone.
  EXPECT_EQ(json::WriteCompact(linker.Resolve(
                "visit", "v", J(R"({"where":"Bolt","by":7})").as_object())),
            R"({"by":7})");
  // A number cannot be a title or an id, so the reference is removed.
  EXPECT_EQ(json::WriteCompact(
                linker.Resolve("visit", "v", J(R"({"where":12})").as_object())),
            "{}");
  // Without a creator, person fields are not touched.
  EXPECT_EQ(json::WriteCompact(
                plain.Resolve("order", "o", J(R"({"helper":""})").as_object())),
            R"({"helper":""})");
}

// Covers types that refer to each other and a type that refers to itself, where no order puts
// every target first.
TEST(SampleLinking, RingsAndSelfLinks) {
  auto form = [](std::string_view json) {
    return *design::ParseForm(J(json).as_object());
  };
  design::Application app;
  // Types a and b form a ring, while node has a parent of its own type. The required "who" field
  // checks how a field for several people is filled.
  std::vector<design::Form> forms = {
      form(
          R"({"documentType":"a","fields":[{"name":"b","type":"reference","reference":{"targetType":"b"}}]})"),
      form(
          R"({"documentType":"b","fields":[{"name":"a","type":"reference","reference":{"targetType":"a"}}]})"),
      form(
          R"({"documentType":"node","fields":[{"name":"parent","type":"reference","reference":{"targetType":"node"}},
          {"name":"who","type":"people","required":true}]})")};
  TitleSampleLinker linker(app, forms, kAsker);
  // The input mixes the types and starts with the ring, so the result shows that node moves ahead
  // of it.
  std::vector<SampleDoc> ordered = linker.Order({{"b", "b1", {}},
                                                 {"node", "root", {}},
                                                 {"a", "a1", {}},
                                                 {"node", "leaf", {}}});
  std::vector<std::string> types;
  // Type and title are joined without a separator: type "b" with title "b1" reads "bb1".
  for (const SampleDoc& d : ordered) types.push_back(d.type + d.title);
  // A link to its own type does not hold node back, and root stays before leaf as given. The ring
  // comes last, with b before a as in the input.
  EXPECT_EQ(types,
            (std::vector<std::string>{"noderoot", "nodeleaf", "bb1", "aa1"}));
  // The first of a ring links to nothing yet; a self link only backwards.
  EXPECT_EQ(json::WriteCompact(
                linker.Resolve("b", "b1", J(R"({"a":"a1"})").as_object())),
            "{}");
  // Root has to be recorded before leaf is resolved, as a link can only point to a record that
  // already has an id.
  linker.Record("node", "root", {}, "id-root");
  // "Root" finds "root" because case is ignored. The missing required "who" is filled with a list
  // holding the creator, where a person field such as "helper" gets a single text.
  EXPECT_EQ(json::WriteCanonical(json::Value(linker.Resolve(
                "node", "leaf", J(R"({"parent":"Root"})").as_object()))),
            json::WriteCanonical(
                J(R"({"parent":"id-root","who":[")" + kAsker + "\"]}")));
}

}  // namespace
}  // namespace orvane::assistant
