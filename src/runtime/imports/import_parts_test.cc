// An import sent in parts: a part sent again adds nothing twice, keys and
// links are decided over every part, links back wait for the last part, and
// a design changed meanwhile refuses the import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "runtime/http/respond.h"
#include "runtime/imports/import_internal.h"
#include "runtime/imports/import_test_util.h"

namespace orvane::runtime::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sends one file as several requests that share an import id, so each test can choose where the
// file is cut, which part counts as the last and whether a part is only checked.
class ImportPartsTest : public ImportApiTest {
 protected:
  // One part of a file: the header line and the rows [from, to).
  static std::string PartOf(const std::string& header,
                            const std::vector<std::string>& rows, size_t from,
                            size_t to) {
    // Every part starts with the header line, as each request is read as a CSV file of its own. A
    // `to` past the last row is cut back to the end.
    std::string out = header + "\n";
    for (size_t i = from; i < to && i < rows.size(); ++i) out += rows[i] + "\n";
    return out;
  }

  // `first_row` counts data rows of the whole file from 1, so a part that follows three rows
  // starts at 4. The default id ties the calls of a test to one import; another id starts a
  // separate one.
  Answer SendPart(const std::string& text, const json::Value& proposal,
                  int64_t first_row, bool check, bool last,
                  const std::string& id = "imp-1") {
    return Apply("file.csv", text, proposal,
                 {{"importId", id},
                  {"firstRow", std::to_string(first_row)},
                  {"lastPart", last ? "1" : "0"},
                  {"validateOnly", check ? "1" : "0"}});
  }
};

// Covers both passes: checking the two parts stores nothing, and writing the first part twice
// still leaves three records from it.
TEST_F(ImportPartsTest, APartSentAgainAddsNothingTwice) {
  const std::string header = "Name,Score";
  std::vector<std::string> rows;
  for (int i = 0; i < 6; ++i)
    rows.push_back("P" + std::to_string(i) + "," + std::to_string(i));
  Answer a = Analyze("players.csv", PartOf(header, rows, 0, 6));
  json::Value p = ProposalOf(a.body);
  const std::string one = PartOf(header, rows, 0, 3);
  const std::string two = PartOf(header, rows, 3, 6);
  EXPECT_EQ(SendPart(one, p, 1, true, false).status, 200);
  EXPECT_EQ(SendPart(two, p, 4, true, true).status, 200);
  EXPECT_EQ(DataRecords(), 0);
  Answer first = SendPart(one, p, 1, false, false);
  ASSERT_EQ(first.status, 200) << W(first.body);
  EXPECT_EQ(W(first.body.Find("created")), "3");
  // The page lost the answer and sends the part again.
  Answer again = SendPart(one, p, 1, false, false);
  ASSERT_EQ(again.status, 200) << W(again.body);
  // A record's identifier is derived from the import id, the type and the row, so the repeated
  // rows meet the records they made the first time.
  EXPECT_EQ(W(again.body.Find("created")), "0");
  EXPECT_EQ(
      W(again.body.Find("notes")),
      R"(["3 of these rows were imported before and were left as they are."])");
  ASSERT_EQ(SendPart(two, p, 4, false, true).status, 200);
  EXPECT_EQ(DataRecords(), 6);
  // Each record's identifier says which import and row it came from.
  for (int row = 1; row <= 6; ++row) {
    // The record of row 1 holds "P0", because rows count from 1 and the names from 0.
    auto doc = app_->store->Get(
        import::RecordUUID(app_->uuid, "imp-1", "player", row));
    ASSERT_TRUE(doc.has_value()) << row;
    EXPECT_EQ(Str(json::Value(*doc->payload), "name"),
              "P" + std::to_string(row - 1));
  }
}

// The two parts have no key repeated within themselves, so the clash shows only if the keys of the
// first check are remembered for the second.
TEST_F(ImportPartsTest, KeysRepeatedAcrossPartsAreRefusedWhileChecking) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"item"}}},
    {"op":"add_field","params":{"documentType":"item","field":{"name":"sku","type":"text"}}},
    {"op":"add_field","params":{"documentType":"item","field":{"name":"stock","type":"number"}}}]})");
  Put("item", R"({"sku":"A-1","stock":1})");
  json::Value p = J(R"({"docType":"item","matchField":"sku","columns":[
    {"column":"SKU","field":"sku","type":"text"},
    {"column":"Stock","field":"stock","type":"number"}]})");
  ASSERT_EQ(SendPart("SKU,Stock\nA-1,5\nB-2,6\n", p, 1, true, false).status,
            200);
  // Keys are compared in normalised form, so "b-2" clashes with "B-2". The rows named count the
  // header as row 1: "B-2" is data row 2 and so row 3, and "b-2" is data row 4 and so row 5.
  Answer r = SendPart("SKU,Stock\nC-3,7\nb-2,8\n", p, 3, true, true);
  EXPECT_EQ(r.status, 422) << W(r.body);
  EXPECT_EQ(
      W(r.body.Find("details")->Find("problems")),
      R"(["rows 3 and 5 both have the SKU \"b-2\", so neither can be the one to update"])");
  // Only the record put there at the start remains, since both requests were checks.
  EXPECT_EQ(DataRecords(), 1);
}

TEST_F(ImportPartsTest, APartNamesRowsAsTheWholeFileShowsThem) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"visit"}}},
    {"op":"add_field","params":{"documentType":"visit","field":{"name":"name","type":"text"}}},
    {"op":"add_field","params":{"documentType":"visit","field":{"name":"visits","type":"number"}}}]})");
  json::Value p = J(R"({"docType":"visit","columns":[
    {"column":"Name","field":"name","type":"text"},
    {"column":"Visits","field":"visits","type":"number"}]})");
  // The page says how much further down the file the part's rows stand;
  // without that, by the data rows before the part.
  struct Case {
    std::map<std::string, std::string> values;
    std::string problem;
  };
  const Case cases[] = {
      {{{"firstRow", "41"}, {"rowOffset", "44"}},
       "row 48, column \"Visits\": not a number (value \"many\")"},
      {{{"firstRow", "41"}},
       "row 44, column \"Visits\": not a number (value \"many\")"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> values = c.values;
    values["importId"] = "imp-9";
    values["validateOnly"] = "1";
    Answer r = Apply("file.csv", "Name,Visits\nA,1\n\nB,many\n", p, values);
    ASSERT_EQ(r.status, 422) << W(r.body);
    EXPECT_EQ(W(r.body.Find("details")->Find("problems")->as_array()[0]),
              W(json::Value(c.problem)));
  }
}

// The key index built for the first part must not be trusted once a record changes. If it were,
// "Z-9" would be taken for a new key and "A-1" would still lead to the renamed record.
TEST_F(ImportPartsTest, KeysChangedBetweenPartsAreSeen) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"item"}}},
    {"op":"add_field","params":{"documentType":"item","field":{"name":"sku","type":"text"}}},
    {"op":"add_field","params":{"documentType":"item","field":{"name":"stock","type":"number"}}}]})");
  model::Document a1 = Put("item", R"({"sku":"A-1","stock":1})");
  json::Value p = J(R"({"docType":"item","matchField":"sku","columns":[
    {"column":"SKU","field":"sku","type":"text"},
    {"column":"Stock","field":"stock","type":"number"}]})");
  Answer one = SendPart("SKU,Stock\nB-2,6\n", p, 1, false, false);
  ASSERT_EQ(one.status, 200) << W(one.body);
  // Someone renames A-1 while the import is under way, within the
  // millisecond of the part's last write (as a fast machine does): the type's
  // latest change time stays as it was.
  auto latest = app_->db->QueryRow(
      "SELECT max(updated_at) FROM docs WHERE type = 'item'");
  ASSERT_TRUE(latest && *latest);
  const int64_t t = (*latest)->Int64(0);
  // With the clock held at `t`, the rename alters neither the highest rowid nor the latest change
  // time, so only the write mark can show that something was written.
  app_->store->SetClock([t] { return t; });
  auto doc = app_->store->Get(a1.uuid);
  doc->payload->Set("sku", json::Value("Z-9"));
  ASSERT_TRUE(app_->store->Update(*doc, doc->revision_id).has_value());
  // Later writes each a millisecond on, so that the listing below keeps its
  // order by change time.
  app_->store->SetClock([next = std::make_shared<std::atomic<int64_t>>(t + 1)] {
    return next->fetch_add(1);
  });
  Answer two = SendPart("SKU,Stock\nZ-9,5\n", p, 2, false, false);
  ASSERT_EQ(two.status, 200) << W(two.body);
  // Updating one record and creating none shows that the index picked up the new key "Z-9".
  EXPECT_EQ(W(two.body.Find("updated")), "1");
  EXPECT_EQ(W(two.body.Find("created")), "0");
  Answer three = SendPart("SKU,Stock\nA-1,7\n", p, 3, false, true);
  ASSERT_EQ(three.status, 200) << W(three.body);
  // No record holds "A-1" since the rename, so this row makes a new one.
  EXPECT_EQ(W(three.body.Find("created")), "1");
  EXPECT_THAT(
      Records("item", {"sku", "stock"}),
      ElementsAre(R"({"sku":"B-2","stock":6})", R"({"sku":"Z-9","stock":5})",
                  R"({"sku":"A-1","stock":7})"));
}

// Cuts the sales so that each part alone gives a different picture of the customer column, then
// expects all six records to be linked alike.
TEST_F(ImportPartsTest, LinksDoNotDependOnWhereTheFileWasCut) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"customer"}}},
    {"op":"add_field","params":{"documentType":"customer","field":{"name":"number","type":"text"}}},
    {"op":"add_field","params":{"documentType":"customer","field":{"name":"name","type":"text"}}}]})");
  // Customers C1 to C6 are stored. The file uses the first five, and C6 is kept for the row sent
  // later under another import id.
  for (int i = 1; i <= 6; ++i) {
    Put("customer", R"({"number":"C)" + std::to_string(i) + R"(","name":"N"})");
  }
  // The first part names every customer once (a key of that part alone);
  // the second names some twice.
  const std::string header = "Sale,customer_id";
  std::vector<std::string> rows = {"S1,C1", "S2,C2", "S3,C3",
                                   "S4,C4", "S5,C4", "S6,C5"};
  Answer a = Analyze("sales.csv", PartOf(header, rows, 0, 6));
  json::Value p = ProposalOf(a.body);
  // Both parts are checked before either is written, so the writes can use link decisions that
  // rest on the whole file. The check and the write share one import id and so one session.
  for (bool check : {true, false}) {
    ASSERT_EQ(SendPart(PartOf(header, rows, 0, 3), p, 1, check, false).status,
              200);
    ASSERT_EQ(SendPart(PartOf(header, rows, 3, 6), p, 4, check, true).status,
              200);
  }
  // Each sale must hold a value in the reference field `customer`, next to the number kept in
  // `customer_id`.
  for (const std::string& rec : Records("sale", {"customer_id", "customer"})) {
    EXPECT_NE(J(rec).Find("customer")->is_null(), true) << rec;
  }
  // Taken up after the program lost what the parts had decided (no session
  // of that import): the reference field made from the column still links.
  Answer later =
      SendPart("Sale,customer_id\nS7,C6\n", p, 7, false, true, "other");
  ASSERT_EQ(later.status, 200) << W(later.body);
  EXPECT_THAT(W(later.body.Find("links")),
              HasSubstr("Linked each Sale to its Customer"));
}

// Orders exist before the customers they name, so the links run from stored records to imported
// ones and can be complete only once both parts are in.
TEST_F(ImportPartsTest, LinksBackAreMadeOnceOverEveryPart) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"order"}}},
    {"op":"add_field","params":{"documentType":"order","field":{"name":"order_no","type":"text"}}},
    {"op":"add_field","params":{"documentType":"order","field":{"name":"customer_no","type":"text"}}}]})");
  // `i % 20` gives the customer numbers 1000 to 1019, each held by two of the 40 orders.
  for (int i = 0; i < 40; ++i) {
    Put("order", R"({"order_no":"O)" + std::to_string(i) +
                     R"(","customer_no":")" + std::to_string(1000 + i % 20) +
                     "\"}");
  }
  const std::string header = "Number,Name";
  std::vector<std::string> rows;
  for (int i = 0; i < 20; ++i)
    rows.push_back(std::to_string(1000 + i) + ",N" + std::to_string(i));
  Answer a = Analyze("customers.csv", PartOf(header, rows, 0, 20));
  json::Value p = ProposalOf(a.body);
  // The first ten customers would already match 20 orders, yet the answer must have no "links"
  // member, as this is not the last part.
  Answer first = SendPart(PartOf(header, rows, 0, 10), p, 1, false, false);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.Find("links"), nullptr);
  Answer last = SendPart(PartOf(header, rows, 10, 20), p, 11, false, true);
  ASSERT_EQ(last.status, 200);
  // All 40 orders count, though the last part brings only the customers 1010 to 1019: matching
  // over that part alone would link 20.
  EXPECT_EQ(
      W(last.body.Find("links")),
      R"(["Linked 40 existing Orders to their Customers, using the Customer No column."])");
}

// Calls ClaimDesign, Prepare and Commit directly instead of sending a request, because the design
// has to change between the check and the write.
TEST_F(ImportPartsTest, DesignChangedMeanwhileIsRefused) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"shirt"}}},
    {"op":"add_field","params":{"documentType":"shirt","field":{"name":"name","type":"text"}}}]})");
  ImportRequest req;
  req.headers = {"name", "Colour"};
  req.rows = {{"Tee", "Red"}};
  req.proposal =
      *csvload::Proposal::FromJSON(J(R"({"docType":"shirt","columns":[
    {"column":"name","field":"name","type":"text"},
    {"column":"Colour","field":"colour","type":"text"}]})"));
  // Same order as in a real request: the revisions first, then the bundle that the rows are
  // checked against.
  std::optional<design::BaseRevisions> base = import::ClaimDesign(*app_);
  design::BundlePtr bundle = app_->Bundle();
  import::Prepared prepared =
      import::Prepare(*app_, *bundle, req, nullptr, nullptr);
  ASSERT_FALSE(prepared.refusal);
  // Someone changes the form between the checks and the write.
  Design(R"({"operations":[
    {"op":"add_field","params":{"documentType":"shirt","field":{"name":"size","type":"text"}}}]})");
  auto st = import::Commit(*rt_, *app_, {&prepared.part}, &*base, nullptr);
  ASSERT_FALSE(st.has_value());
  // The conflict status tells a changed design apart from the 422 that problems in the rows give.
  EXPECT_EQ(PipelineStatus(st.error()), 409);
  EXPECT_EQ(DataRecords(), 0);
  // The import's own field must be absent too: design changes and records share one transaction,
  // so a refusal leaves neither behind.
  EXPECT_EQ(app_->Bundle()->FormFor("shirt")->FieldByName("colour"), nullptr);
}

}  // namespace
}  // namespace orvane::runtime::testing
