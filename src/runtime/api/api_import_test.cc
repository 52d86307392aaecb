// The import endpoints through the API: analysis, apply, refusals, update by
// key, links both ways, and files of every kind the readers take, read back
// record by record.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "design/related.h"
#include "runtime/imports/import_test_util.h"

namespace orvane::runtime::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kDayFirst[] = "02/01/2006";

TEST_F(ImportApiTest, NewTypeFromACsvFile) {
  const std::string csv =
      "Name,Email,Joined,Plan\n"
      "Ada Lovelace,ada@example.com,2024-03-05,Gold\n"
      "Alan Turing,alan@example.com,2024-04-01,Silver\n"
      "Grace Hopper,grace@example.com,2024-05-20,Gold\n";
  Answer a = Analyze("Members List.csv", csv);
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(Str(a.body, "docType"), "member");
  EXPECT_EQ(W(a.body.Find("docTypeNew")), "true");
  EXPECT_EQ(W(a.body.Find("rowsRead")), "3");
  Answer r = Apply("Members List.csv", csv, ProposalOf(a.body));
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "3");
  EXPECT_EQ(W(r.body.Find("typeCreated")), "true");
  EXPECT_EQ(W(r.body.Find("fieldsAdded")), "4");
  EXPECT_THAT(
      Records("member", {"name", "email", "joined"}),
      ElementsAre(
          R"({"name":"Ada Lovelace","email":"ada@example.com","joined":"2024-03-05"})",
          R"({"name":"Alan Turing","email":"alan@example.com","joined":"2024-04-01"})",
          R"({"name":"Grace Hopper","email":"grace@example.com","joined":"2024-05-20"})"));
  // One design change made the type, its fields and its table view.
  design::BundlePtr b = app_->Bundle();
  ASSERT_NE(b->FormFor("member"), nullptr);
  EXPECT_EQ(b->TitleFieldFor("member"), "name");
  EXPECT_EQ(b->views.count("All Members"), 1u);
  EXPECT_EQ(DesignChanges(), 1);
}

struct FileCase {
  std::string name;
  std::string filename;
  std::string bytes;
  std::string type;
  std::vector<std::string> fields;
  std::vector<std::string> records;  // oldest first
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ImportFileKinds : public ImportApiTest,
                        public ::testing::WithParamInterface<FileCase> {};

TEST_P(ImportFileKinds, ReadsBackRecordByRecord) {
  const FileCase& c = GetParam();
  Answer a = Analyze(c.filename, c.bytes);
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(Str(a.body, "docType"), c.type);
  Answer r = Apply(c.filename, c.bytes, ProposalOf(a.body, kDayFirst));
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_THAT(Records(c.type, c.fields), ElementsAreArray(c.records));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ImportFileKinds,
    ::testing::Values(
        FileCase{
            "SemicolonsInWindows1252",
            "orders_cp1252_semicolon.csv",
            ReaderFixture("orders_cp1252_semicolon.csv"),
            "order",
            {"order_no", "customer", "amount", "note"},
            {R"({"order_no":"1001","customer":"Müller GmbH","amount":1234.56,"note":"Lieferung; später"})",
             R"({"order_no":"1002","customer":"Café Noël","amount":12.5,"note":null})",
             R"({"order_no":"1003","customer":"Smith \"Jr\" \u0026 Co","amount":3,"note":"ok"})"}},
        FileCase{
            "Workbook",
            "desktop.xlsx",
            ReaderFixture("desktop.xlsx"),
            "desktop",
            {"name", "joined", "paid", "fee", "shift"},
            {R"({"name":"Zoë Ng","joined":"2024-03-05","paid":"2024-03-05T14:30:00","fee":1234.5,"shift":"9:00"})",
             R"({"name":"Ann, Jr.","joined":"2024-03-07","paid":"2024-03-05T00:00:00","fee":-12,"shift":null})",
             R"({"name":"#N/A","joined":null,"paid":null,"fee":0,"shift":null})"}},
        FileCase{
            "ZippedDbaseWithMemos",
            "ARCHIVE.ZIP",
            ReaderFixture("customers3.zip"),
            "customers3",
            {"id", "name", "unit_price", "active", "notes"},
            {R"({"id":"1","name":"Ann Émile","unit_price":-12.5,"active":true,"notes":"Called twice,\nprefers e-mail"})",
             R"({"id":"3","name":"Bob","unit_price":null,"active":null,"notes":"Pays in cash, café owner"})",
             R"({"id":"4","name":"Cy","unit_price":7.25,"active":null,"notes":null})"}},
        FileCase{
            "ContactCards",
            "contacts30.vcf",
            ReaderFixture("contacts30.vcf"),
            "contacts30",
            {"name", "company", "email_3", "address", "birthday"},
            {R"({"name":"Acme, Inc. Sales","company":"Acme, Inc., Sales","email_3":"c@acme.test","address":"12 High St, Unit 4, Leeds LS1 1AA, UK","birthday":"1985-07-04"})",
             R"({"name":"Rick Roe","company":null,"email_3":null,"address":null,"birthday":null})"}},
        FileCase{
            "ExportWithNoise",
            "hubspot-crm-exports-all-contacts-2024-03-05-1.csv",
            "First Name,Last Name,Email\nAnn,Lee,ann@x.test\nBo,Ng,bo@x.test\n",
            "contact",
            {"first_name", "last_name", "email"},
            {R"({"first_name":"Ann","last_name":"Lee","email":"ann@x.test"})",
             R"({"first_name":"Bo","last_name":"Ng","email":"bo@x.test"})"}}));

TEST_F(ImportApiTest, RowPerItemFileMakesOrdersAndTheirLines) {
  const std::string csv =
      "Order Number,Customer,City,Product,Quantity,Price\n"
      "1001,Ann,Oslo,Pen,1,2.50\n"
      "1001,Ann,Oslo,Ink,2,4.00\n"
      "1002,Bob,Rome,Pad,3,1.25\n";
  Answer a = Analyze("Shop Orders.csv", csv);
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(Str(a.body, "docType"), "order");
  ASSERT_NE(a.body.Find("lineItems"), nullptr);
  Answer r = Apply("Shop Orders.csv", csv, ProposalOf(a.body));
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "2");
  EXPECT_EQ(
      W(r.body.Find("notes")),
      R"(["This file lists one row per item, so the items went into Line Item (3 of them), and each order lists its own."])");
  EXPECT_THAT(
      Records("order", {"order_number", "customer", "city"}),
      ElementsAre(R"({"order_number":"1001","customer":"Ann","city":"Oslo"})",
                  R"({"order_number":"1002","customer":"Bob","city":"Rome"})"));
  // Each line points at its own order.
  documents::ListOptions all;
  auto orders = app_->store->List("order", all);
  ASSERT_TRUE(orders.has_value());
  std::map<std::string, std::string> uuid_of;
  for (const auto& o : *orders)
    uuid_of[Str(json::Value(*o.payload), "order_number")] = o.uuid;
  std::vector<std::string> lines;
  for (const std::string& rec :
       Records("line_item", {"order_id", "product", "quantity", "order"})) {
    json::Value v = J(rec);
    EXPECT_EQ(Str(v, "order"), uuid_of[Str(v, "order_id")]) << rec;
    lines.push_back(Str(v, "order_id") + " " + Str(v, "product"));
  }
  EXPECT_THAT(lines, ElementsAre("1001 Pen", "1001 Ink", "1002 Pad"));
}

TEST_F(ImportApiTest, RowPerItemRefusalWritesNeitherPart) {
  // The lines go into a type whose required weight no column gives: the
  // orders are refused with them, and the design is left as it was.
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"line_item"}}},
    {"op":"add_field","params":{"documentType":"line_item","field":{"name":"weight","type":"number","required":true}}}]})");
  const std::string csv =
      "Order Number,Customer,City,Product,Quantity\n"
      "1001,Ann,Oslo,Pen,1\n"
      "1001,Ann,Oslo,Ink,2\n"
      "1002,Bob,Rome,Pad,3\n";
  Answer a = Analyze("Shop Orders.csv", csv);
  ASSERT_EQ(a.status, 200);
  const int64_t changes = DesignChanges();
  Answer r = Apply("Shop Orders.csv", csv, ProposalOf(a.body));
  EXPECT_EQ(r.status, 422) << W(r.body);
  EXPECT_EQ(ErrorOf(r),
            "no records were imported: some rows are not valid for this "
            "collection");
  EXPECT_EQ(DataRecords(), 0);
  EXPECT_EQ(DesignChanges(), changes);
  EXPECT_EQ(app_->Bundle()->FormFor("order"), nullptr);
}

TEST_F(ImportApiTest, AnalyzeAnswers) {
  // A docType of spaces counts as none; a given one asks no question.
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"task"}}},
    {"op":"add_field","params":{"documentType":"task","field":{"name":"code","type":"text"}}},
    {"op":"add_field","params":{"documentType":"task","field":{"name":"title","type":"text"}}}]})");
  const std::string csv = "Code,Title\nA-1,One\nA-2,Two\n";
  Answer derived = Analyze("jobs.csv", csv, "   ");
  EXPECT_EQ(Str(derived.body, "docType"), "job");
  EXPECT_EQ(W(derived.body.Find("docTypeNew")), "true");
  EXPECT_THAT(W(derived.body.Find("questions")), HasSubstr("already has Task"));
  Answer given = Analyze("jobs.csv", csv, "task");
  EXPECT_EQ(W(given.body.Find("docTypeNew")), "false");
  EXPECT_EQ(given.body.Find("questions"), nullptr);
  EXPECT_EQ(W(given.body.Find("matchedColumns")), "2");
  // Keys are offered only once the type holds a record.
  EXPECT_EQ(given.body.Find("keyCandidates"), nullptr);
  Put("task", R"({"code":"Z-9","title":"Zed"})");
  EXPECT_EQ(W(Analyze("jobs.csv", csv, "task").body.Find("keyCandidates")),
            R"(["code","title"])");

  // A zip named in capitals is looked into for its table's name.
  EXPECT_EQ(
      Str(Analyze("ARCHIVE (2).ZIP", ReaderFixture("customers3.zip")).body,
          "docType"),
      "customers3");

  struct Refusal {
    std::string name;
    Upload upload;
    int status;
    std::string error;
  };
  std::string big(static_cast<size_t>(csvload::kMaxBytes), 'x');
  big.replace(0, 4, "a,b\n");
  for (size_t i = 2000; i < big.size(); i += 2000) big[i] = '\n';
  std::string rows = "n\n";
  for (int i = 0; i < 5001; ++i) rows += std::to_string(i) + "\n";
  const Refusal refusals[] = {
      {"NoFile", Upload{"", "", {{"docType", "x"}}}, 400,
       "a CSV file is required"},
      {"ProgramFile", Upload{"setup.exe", "MZ", {}}, 400, ""},
      {"OneByteOver", Upload{"big.csv", big + "x", {}}, 413,
       "This file is larger than 8 MB. Nothing was imported \xE2\x80\x94 "
       "split it, or send it to us and we will load it for you."},
      {"TooManyRows", Upload{"rows.csv", rows, {}}, 413,
       "This file has more than 5000 rows. Nothing was imported \xE2\x80\x94 "
       "split it, or send it to us and we will load it for you."},
      {"Empty", Upload{"empty.csv", "", {}}, 400, ""},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    Answer r = c.name == "NoFile" ? Call("POST", base_ + "/import/analyze", "")
                                  : Post("/import/analyze", c.upload);
    EXPECT_EQ(r.status, c.status) << W(r.body);
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(r), c.error);
    } else {
      // The reader's refusal as a sentence.
      EXPECT_THAT(ErrorOf(r), ::testing::EndsWith("."));
    }
  }
  // A file of exactly the limit is read.
  EXPECT_EQ(Post("/import/analyze", Upload{"big.csv", big, {}}).status, 200);
}

TEST_F(ImportApiTest, ToCsvAndAppNames) {
  Answer csv = Post("/import/to-csv",
                    Upload{"book.xlsx", ReaderFixture("desktop.xlsx"), {}});
  ASSERT_EQ(csv.status, 200) << W(csv.body);
  EXPECT_THAT(Str(csv.body, "csv"),
              ::testing::StartsWith("Name,Joined,Paid,Fee,Shift,Qty\n"));
  EXPECT_EQ(ErrorOf(Call("POST", base_ + "/import/to-csv", "")),
            "a file is required");
  Answer name = Call("POST", "/api/import/name",
                     R"({"filename":"CUSTOMER LIST USA.csv"})");
  EXPECT_EQ(Str(name.body, "name"), "Customer List USA");
  Answer bad = Call("POST", "/api/import/name", "{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(ErrorOf(bad), ::testing::StartsWith("invalid JSON body: "));
}

// A spreadsheet of another program is named as such, with the conversion it
// needs, by the analysis and by the conversion for the page alike.
TEST_F(ImportApiTest, AnOpenDocumentSheetIsNamed) {
  const std::string ods = ReaderFixture("region_report.ods");
  const std::string want =
      "This file is not a CSV: this is an OpenDocument spreadsheet (.ods). In "
      "LibreOffice Calc choose File, Save As and the type \"Excel 2007-365 "
      "(.xlsx)\", or \"Text CSV (.csv)\" for one sheet, then bring that file.";
  Answer a = Analyze("Sales.ods", ods);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(ErrorOf(a), want);
  Answer c = Post("/import/to-csv", Upload{"Sales.ods", ods, {}});
  EXPECT_EQ(c.status, 400);
  EXPECT_EQ(ErrorOf(c), want);
}

TEST_F(ImportApiTest, RefusalsWriteNothing) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"client"}}},
    {"op":"add_field","params":{"documentType":"client","field":{"name":"code","type":"text"}}},
    {"op":"add_field","params":{"documentType":"client","field":{"name":"name","type":"text","required":true}}},
    {"op":"add_field","params":{"documentType":"client","field":{"name":"visits","type":"number"}}}]})");
  Put("client", R"({"code":"C1","name":"Ann","visits":1})");
  Put("client", R"({"code":"C2","name":"Bo","visits":2})");
  Put("client", R"({"code":"c2","name":"Bo again"})");
  json::Value onto = J(R"({"docType":"client","columns":[
    {"column":"Code","field":"code","type":"text"},
    {"column":"Name","field":"name","type":"text"},
    {"column":"Visits","field":"visits","type":"number"}]})");
  struct Case {
    std::string name;
    std::string csv;
    json::Value proposal;
    std::map<std::string, std::string> values;
    int status;
    std::string error;
    std::string problem;  // the first, or "" when not checked
  };
  json::Value no_type = onto;
  no_type.as_object().Set("docType", json::Value(" "));
  json::Value clash = onto;
  clash.as_object().Find("columns")->as_array()[1].as_object().Set(
      "field", json::Value("code"));
  json::Value match = onto;
  match.as_object().Set("matchField", json::Value("code"));
  const Case cases[] = {
      {"NoProposal",
       "Code\nX\n",
       json::Value(),
       {},
       400,
       "the proposal is missing or not valid JSON",
       ""},
      {"NoType",
       "Code\nX\n",
       no_type,
       {},
       400,
       "the proposal must name a document type",
       ""},
      {"Collision",
       "Code,Name\nX,Y\n",
       clash,
       {},
       422,
       "no records were imported, and nothing in your app was changed",
       "columns Code, Name all map to the field \"code\" \xE2\x80\x94 only one "
       "could be kept, so nothing was imported. Rename them in the file, or "
       "map them to different fields."},
      {"Unreadable",
       "Code,Name,Visits\nX,Y,many\n",
       onto,
       {},
       422,
       "no records were imported, and nothing in your app was changed",
       "row 2, column \"Visits\": not a number (value \"many\")"},
      {"Invalid",
       "Code,Name\nX,Y\nZ,\n",
       onto,
       {},
       422,
       "no records were imported: some rows are not valid for this "
       "collection",
       "row 3: name is required"},
      // Rows are named as the spreadsheet shows them, below its title lines
      // and empty rows, in every sentence.
      {"UnreadableBelowTitles",
       "Clients 2024\n\nCode,Name,Visits\nX,Y,2\n\nZ,Q,many\n",
       onto,
       {},
       422,
       "no records were imported, and nothing in your app was changed",
       "row 6, column \"Visits\": not a number (value \"many\")"},
      {"InvalidBelowTitles",
       "Clients 2024\n\nCode,Name\nX,Y\nZ,\n",
       onto,
       {},
       422,
       "no records were imported: some rows are not valid for this "
       "collection",
       "row 5: name is required"},
      {"KeyTwiceBelowTitles",
       "Clients 2024\n\nCode,Name\nZ1,Y\n\nz1,Q\n",
       match,
       {},
       422,
       "nothing was imported and nothing was changed",
       "rows 4 and 6 both have the Code \"Z1\" and \"z1\", so neither can be "
       "the one to update"},
      // A blank key cell is said as such, with its row.
      {"BlankKey",
       "Code,Name\nA1,Y\n,Q\n",
       match,
       {},
       422,
       "nothing was imported and nothing was changed",
       "row 3 has no Code, and a blank cannot be matched to a record - fill it "
       "in or import without matching"},
      {"KeyHeldTwice",
       "Code,Name\nC2,Y\n",
       match,
       {},
       422,
       "nothing was imported and nothing was changed",
       "your app already has 2 records with the Code \"C2\", so this row has "
       "no single record to update"},
      {"KeyTwiceInFile",
       "Code,Name\nZ1,Y\nz1,Q\n",
       match,
       {},
       422,
       "nothing was imported and nothing was changed",
       "rows 2 and 3 both have the Code \"Z1\" and \"z1\", so neither can be "
       "the one to update"},
  };
  const int64_t records = DataRecords();
  const int64_t changes = DesignChanges();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer r;
    if (c.proposal.is_null()) {
      r = Post("/import/apply", Upload{"c.csv", c.csv, {}});
    } else {
      r = Apply("c.csv", c.csv, c.proposal, c.values);
    }
    EXPECT_EQ(r.status, c.status) << W(r.body);
    EXPECT_EQ(ErrorOf(r), c.error);
    if (!c.problem.empty()) {
      const json::Value* problems =
          r.body.Find("details") ? r.body.Find("details")->Find("problems")
                                 : nullptr;
      ASSERT_NE(problems, nullptr) << W(r.body);
      EXPECT_EQ(W(problems->as_array()[0]), W(json::Value(c.problem)));
    }
    EXPECT_EQ(DataRecords(), records);
    EXPECT_EQ(DesignChanges(), changes);
  }
}

TEST_F(ImportApiTest, CheckOnlyRunsEveryCheckAndWritesNothing) {
  const std::string csv = "Name,Count\nAnn,1\nBo,2\nCy,lots\n";
  Answer a = Analyze("guests.csv", csv);
  ASSERT_EQ(Str(a.body, "docType"), "guest");
  json::Value p = ProposalOf(a.body);
  // The analysis saw only numbers in its sample... the whole file does not
  // fit: the check says which column goes to text, and so does the write.
  p.as_object().Find("columns")->as_array()[1].as_object().Set(
      "type", json::Value("number"));
  for (std::string yes : {"1", "true", "yes", "TRUE"}) {
    SCOPED_TRACE(yes);
    Answer r = Apply("guests.csv", csv, p, {{"validateOnly", yes}});
    ASSERT_EQ(r.status, 200) << W(r.body);
    EXPECT_EQ(W(r.body), R"({"ok":true,"validated":3,"widened":["Count"]})");
  }
  EXPECT_EQ(DataRecords(), 0);
  EXPECT_EQ(app_->Bundle()->FormFor("guest"), nullptr);
  EXPECT_EQ(DesignChanges(), 0);
  Answer r = Apply("guests.csv", csv, p, {{"validateOnly", "0"}});
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(
      W(r.body.Find("notes")),
      R"(["Kept as text because some rows did not fit the type we guessed: Count."])");
  const design::Form* form = app_->Bundle()->FormFor("guest");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->FieldByName("count")->type, "text");
}

TEST_F(ImportApiTest, UpdateByKey) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"product","titleField":"name"}}},
    {"op":"add_field","params":{"documentType":"product","field":{"name":"sku","type":"text"}}},
    {"op":"add_field","params":{"documentType":"product","field":{"name":"name","type":"text"}}},
    {"op":"add_field","params":{"documentType":"product","field":{"name":"stock","type":"number"}}}]})");
  Put("product", R"({"sku":"A-1","name":"Anvil","stock":3})");
  Put("product", R"({"sku":"B-2","name":"Bolt","stock":5})");
  const std::string csv = "SKU,Stock\na-1 ,4\nB-2,5\nC-3,9\n";
  Answer a = Analyze("stock.csv", csv, "product");
  EXPECT_EQ(W(a.body.Find("keyCandidates")), R"(["sku"])");
  json::Value p = ProposalOf(a.body);
  p.as_object().Set("matchField", json::Value("sku"));
  Answer r = Apply("stock.csv", csv, p);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "1");
  EXPECT_EQ(W(r.body.Find("updated")), "1");
  EXPECT_EQ(W(r.body.Find("unchanged")), "1");
  EXPECT_EQ(W(r.body.Find("typeCreated")), "false");
  EXPECT_THAT(Records("product", {"sku", "name", "stock"}),
              ElementsAre(R"({"sku":"B-2","name":"Bolt","stock":5})",
                          R"({"sku":"a-1","name":"Anvil","stock":4})",
                          R"({"sku":"C-3","name":null,"stock":9})"));
  EXPECT_EQ(DesignChanges(), 1);  // the test's own; the import needed none
}

TEST_F(ImportApiTest, LinksToExistingRecords) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"customer","titleField":"name"}}},
    {"op":"add_field","params":{"documentType":"customer","field":{"name":"number","type":"text"}}},
    {"op":"add_field","params":{"documentType":"customer","field":{"name":"name","type":"text"}}}]})");
  std::map<std::string, std::string> uuid_of;
  for (int i = 1; i <= 30; ++i) {
    std::string n = std::to_string(100 + i);
    uuid_of[n] =
        Put("customer", R"({"number":")" + n + R"(","name":"C)" + n + "\"}")
            .uuid;
  }
  // Every customer twice, and one number the app does not hold: at most one
  // value in twenty may find nothing.
  std::string csv = "Invoice,customer_id,Total\n";
  for (int i = 0; i < 48; ++i) {
    csv +=
        "I-" + std::to_string(i) + "," + std::to_string(101 + i % 24) + ",10\n";
  }
  csv += "I-99,999,7\n";
  Answer r = Import("invoices.csv", csv);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(
      W(r.body.Find("links")),
      R"(["Linked each Invoice to its Customer, using the customer_id column. To undo this, delete the Customer field on Invoice — the customer_id column itself is untouched."])");
  EXPECT_THAT(W(r.body.Find("notes")),
              HasSubstr("1 row in the customer_id column name no Customer in "
                        "your app, so their Customer field was left empty."));
  int linked = 0, empty = 0;
  for (const std::string& rec :
       Records("invoice", {"customer_id", "customer"})) {
    json::Value v = J(rec);
    if (Str(v, "customer") == uuid_of[Str(v, "customer_id")] &&
        !Str(v, "customer").empty()) {
      ++linked;
    } else if (v.Find("customer")->is_null()) {
      ++empty;
    }
  }
  EXPECT_EQ(linked, 48);
  EXPECT_EQ(empty, 1);
  const design::Field* ref =
      app_->Bundle()->FormFor("invoice")->FieldByName("customer");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->type, "reference");
}

TEST_F(ImportApiTest, LinksBackFromExistingRecords) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"order"}}},
    {"op":"add_field","params":{"documentType":"order","field":{"name":"order_no","type":"text"}}},
    {"op":"add_field","params":{"documentType":"order","field":{"name":"customer_no","type":"text"}}}]})");
  std::vector<std::string> orders;
  for (int i = 0; i < 6; ++i) {
    orders.push_back(Put("order", R"({"order_no":"O)" + std::to_string(i) +
                                      R"(","customer_no":")" +
                                      std::to_string(501 + i % 3) + "\"}")
                         .uuid);
  }
  const std::string csv = "Number,Name\n501,Ann\n502,Bo\n503,Cy\n";
  Answer r = Import("customers.csv", csv);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(
      W(r.body.Find("links")),
      R"(["Linked 6 existing Orders to their Customers, using the Customer No column."])");
  std::map<std::string, std::string> by_number;
  documents::ListOptions all;
  auto customers = app_->store->List("customer", all);
  ASSERT_TRUE(customers.has_value());
  for (const auto& c : *customers)
    by_number[Str(json::Value(*c.payload), "number")] = c.uuid;
  for (int i = 0; i < 6; ++i) {
    auto o = app_->store->Get(orders[static_cast<size_t>(i)]);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(Str(json::Value(*o->payload), "customer"),
              by_number[std::to_string(501 + i % 3)]);
  }
  EXPECT_EQ(app_->Bundle()->FormFor("order")->FieldByName("customer")->type,
            "reference");
}

// A file with Japanese headers, saved by LibreOffice, imported again into
// the type it made: every column lands on its own field, the key offered is
// one of those fields, and the rows update the records instead of adding
// fields or copies.
TEST_F(ImportApiTest, AFileInAnotherScriptGoesBackIntoItsOwnType) {
  const std::string bytes = ReaderFixture("customers_ja.xlsx");
  Answer r = Import("顧客リスト.xlsx", bytes);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(Str(r.body, "docType"), "顧客リスト");
  EXPECT_EQ(W(r.body.Find("created")), "4");
  const design::Form* form = app_->Bundle()->FormFor("顧客リスト");
  ASSERT_NE(form, nullptr);
  std::vector<std::string> names;
  for (const design::Field& f : form->fields) names.push_back(f.name);
  EXPECT_THAT(names, ElementsAre("顧客番号", "氏名", "メールアドレス", "都市",
                                 "登録日"));

  Answer a = Analyze("顧客リスト.xlsx", bytes, "顧客リスト");
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(W(a.body.Find("matchedColumns")), "5");
  for (const json::Value& c : a.body.Find("columns")->as_array()) {
    EXPECT_EQ(W(c.Find("existing")), "true") << W(c);
  }
  const json::Value* keys = a.body.Find("keyCandidates");
  ASSERT_NE(keys, nullptr) << W(a.body);
  for (const json::Value& k : keys->as_array()) {
    EXPECT_THAT(names, ::testing::Contains(k.as_string()));
  }
  json::Value p = ProposalOf(a.body);
  p.as_object().Set("matchField", json::Value("顧客番号"));
  r = Apply("顧客リスト.xlsx", bytes, p);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "0");
  EXPECT_EQ(W(r.body.Find("unchanged")), "4");
  EXPECT_EQ(W(r.body.Find("fieldsAdded")), "0");
  EXPECT_EQ(app_->Bundle()->FormFor("顧客リスト")->fields.size(), 5u);
}

// Record types and fields named from files keep the letters of every
// script.
TEST_F(ImportApiTest, NamesFromFilesKeepTheirLetters) {
  struct Case {
    std::string file, header, type, label, field;
  };
  const Case cases[] = {
      {"Müller Kunden.csv", "Straße", "müller_kunden", "Müller Kunden",
       "strasse"},
      {"Café Orders.csv", "Prénom", "café_order", "Café Order", "prenom"},
      {"顧客リスト.csv", "氏名", "顧客リスト", "顧客リスト", "氏名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string csv = c.header + ",Nr\nA,1\nB,2\n";
    Answer r = Import(c.file, csv);
    ASSERT_EQ(r.status, 200) << W(r.body);
    EXPECT_EQ(Str(r.body, "docType"), c.type);
    design::BundlePtr b = app_->Bundle();
    const design::DocTypeDef* def = b->App()->DocType(c.type);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->label, c.label);
    EXPECT_EQ(b->views.count("All " + design::Pluralize(c.label)), 1u);
    const design::Field* f = b->FormFor(c.type)->FieldByName(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->label, c.header);
  }
}

// A report's total row is no record: neither a choice of its column nor a
// sum counted twice, and the answer names what was left out.
TEST_F(ImportApiTest, ReportTotalsAreNotImported) {
  for (const char* name : {"region_report.csv", "region_report.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReaderFixture(name);
    const std::string type =
        std::string("report_") + (name[14] == 'c' ? "a" : "b");
    Answer a = Analyze(name, bytes, type);
    ASSERT_EQ(a.status, 200) << W(a.body);
    EXPECT_EQ(W(a.body.Find("rowsRead")), "20");
    for (const json::Value& c : a.body.Find("columns")->as_array()) {
      EXPECT_THAT(W(c.Find("options")), Not(HasSubstr("Total"))) << W(c);
    }
    Answer r = Apply(name, bytes, ProposalOf(a.body));
    ASSERT_EQ(r.status, 200) << W(r.body);
    EXPECT_EQ(W(r.body.Find("created")), "20");
    EXPECT_EQ(
        W(r.body.Find("leftOut")),
        R"(["Left out 1 row of totals (\"Total\") - the file's own sum, not a record."])");
  }
}

// Orders (with a customer number and the customer's name as the person wrote
// it), then the customers, then more orders into the order type: the
// person's Customer column keeps what they wrote, whatever its type, and a
// reference field of its own links every order to its customer.
class ImportKeepsThePersonsColumn
    : public ImportApiTest,
      public ::testing::WithParamInterface<std::string> {
 protected:
  static std::string Orders(int from, int to) {
    std::string csv =
        "Order No,Customer No,Customer,Order Date,Amount,Status\n";
    for (int i = from; i <= to; ++i) {
      int c = i % 4;
      csv +=
          fmt::format("{},C-0{},{},2024-03-{:02},{}.50,{}\n", 1000 + i, c,
                      Names()[c], i % 28 + 1, 100 + i, i % 2 ? "Open" : "Paid");
    }
    return csv;
  }
  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {
        "\"José Álvarez S.L. (call first)\"", "Bäckerei Vogel",
        "\"Lund & Co, Oslo\"", "Ngozi Okafor"};
    return names;
  }
  // The proposal of an analysis with the Customer column of the asked type.
  json::Value WithCustomerAs(const json::Value& analysis) {
    json::Value p = ProposalOf(analysis);
    for (json::Value& c : p.as_object().Find("columns")->as_array()) {
      if (Str(c, "column") != "Customer") continue;
      c.as_object().Set("type", json::Value(GetParam()));
      json::Array options;
      if (GetParam() == "select") {
        for (std::string_view n :
             {"José Álvarez S.L. (call first)", "Bäckerei Vogel",
              "Lund & Co, Oslo", "Ngozi Okafor"}) {
          options.emplace_back(std::string(n));
        }
      }
      c.as_object().Set("options", json::Value(std::move(options)));
    }
    return p;
  }
};

TEST_P(ImportKeepsThePersonsColumn, WhenCustomersAndMoreOrdersFollow) {
  std::string first = Orders(1, 8);
  Answer a = Analyze("orders.csv", first);
  ASSERT_EQ(a.status, 200) << W(a.body);
  Answer r = Apply("orders.csv", first, WithCustomerAs(a.body));
  ASSERT_EQ(r.status, 200) << W(r.body);
  ASSERT_EQ(app_->Bundle()->FormFor("order")->FieldByName("customer")->type,
            GetParam());

  const std::string customers =
      "Customer No,Customer Name,Contact,Email,City\n"
      "C-00,José Álvarez S.L.,José,jose@alvarez.test,Sevilla\n"
      "C-01,Bäckerei Vogel,Anna Vogel,anna@vogel.test,Graz\n"
      "C-02,Lund & Co,Per Lund,per@lund.test,Oslo\n"
      "C-03,Ngozi Okafor,Ngozi,ngozi@okafor.test,Lagos\n";
  r = Import("customers.csv", customers);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(
      W(r.body.Find("links")),
      R"(["Linked 8 existing Orders to their Customers, using the Customer No column."])");

  std::string more = Orders(9, 16);
  a = Analyze("more orders.csv", more, "order");
  ASSERT_EQ(a.status, 200) << W(a.body);
  r = Apply("more orders.csv", more, WithCustomerAs(a.body));
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "8");
  // The reference field the link back made is filled; the way back the
  // sentence would give (delete the field) is not this import's to give.
  EXPECT_EQ(
      W(r.body.Find("links")),
      R"(["Linked each Order to its Customer, using the Customer No column, in the Customer Ref field it already had."])");

  const design::Form* orders = app_->Bundle()->FormFor("order");
  EXPECT_EQ(orders->FieldByName("customer")->type, GetParam());
  const design::Field* ref = orders->FieldByName("customer_ref");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->type, "reference");
  std::map<std::string, std::string> customer_of;
  documents::ListOptions all;
  auto listed = app_->store->List("customer", all);
  ASSERT_TRUE(listed.has_value());
  for (const auto& c : *listed) {
    customer_of[Str(json::Value(*c.payload), "customer_no")] = c.uuid;
  }
  std::vector<std::string> records =
      Records("order", {"customer_no", "customer", "customer_ref"});
  ASSERT_EQ(records.size(), 16u);
  for (const std::string& rec : records) {
    json::Value v = J(rec);
    const std::string no = Str(v, "customer_no");
    int c = no.back() - '0';
    std::string name = Names()[static_cast<size_t>(c)];
    if (name.front() == '"') name = name.substr(1, name.size() - 2);
    EXPECT_EQ(Str(v, "customer"), name) << rec;
    EXPECT_EQ(Str(v, "customer_ref"), customer_of[no]) << rec;
  }
}

INSTANTIATE_TEST_SUITE_P(CustomerColumn, ImportKeepsThePersonsColumn,
                         ::testing::Values("text", "select"));

TEST_F(ImportApiTest, AddedChoicesAndPlaceholderTitle) {
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"shirt"}}},
    {"op":"add_field","params":{"documentType":"shirt","field":{"name":"title","label":"Title","type":"text"}}}]})");
  Answer first =
      Apply("s.csv", "Company\nAcme\n", J(R"({"docType":"shirt","columns":[
    {"column":"Company","field":"title","type":"text"}]})"));
  ASSERT_EQ(first.status, 200) << W(first.body);
  EXPECT_EQ(app_->Bundle()->FormFor("shirt")->FieldByName("title")->label,
            "Company");

  Design(R"({"operations":[
    {"op":"add_field","params":{"documentType":"shirt","field":{"name":"colour","label":"Colour","type":"select","options":[{"value":"Red"}]}}}]})");
  const std::string csv = "Company,Colour\nA,red\nB,Green\nC,Pink\n";
  Answer a = Analyze("s.csv", csv, "shirt");
  EXPECT_THAT(W(a.body), HasSubstr(R"("newOptions":["Green","Pink"])"));
  json::Value p = ProposalOf(a.body);
  p.as_object().Find("columns")->as_array()[1].as_object().Set(
      "addOptions", J(R"(["Green","Pink"])"));
  Answer r = Apply("s.csv", csv, p);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_THAT(
      W(r.body.Find("notes")),
      HasSubstr(
          "Added \\\"Green\\\" and \\\"Pink\\\" to the choices for Colour."));
  EXPECT_EQ(
      app_->Bundle()->FormFor("shirt")->FieldByName("colour")->options.size(),
      3u);
  EXPECT_THAT(Records("shirt", {"colour"}),
              ElementsAre(R"({"colour":null})", R"({"colour":"Red"})",
                          R"({"colour":"Green"})", R"({"colour":"Pink"})"));
}

TEST_F(ImportApiTest, HostileCellsStayText) {
  const std::string long_cell(100 * 1024, 'y');
  const std::string csv =
      "\"<b onmouseover=x>Name</b>\",Formula,Note\n"
      "\"<script>alert(1)</script>\",\"=HYPERLINK(\"\"http://"
      "x\"\",\"\"y\"\")\",a\x01b\n"
      "Plain,+cmd|' /C calc'!A0," +
      long_cell + "\n";
  Answer a = Analyze("hostile.csv", csv);
  ASSERT_EQ(a.status, 200) << W(a.body);
  Answer r = Apply("hostile.csv", csv, ProposalOf(a.body));
  ASSERT_EQ(r.status, 200) << W(r.body);
  std::vector<std::string> got =
      Records("hostile", {"b_onmouseover_x_name_b", "formula"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Str(J(got[0]), "b_onmouseover_x_name_b"),
            "<script>alert(1)</script>");
  EXPECT_EQ(Str(J(got[0]), "formula"), "=HYPERLINK(\"http://x\",\"y\")");
  EXPECT_EQ(Str(J(got[1]), "formula"), "+cmd|' /C calc'!A0");
  documents::ListOptions all;
  auto docs = app_->store->List("hostile", all);
  ASSERT_TRUE(docs.has_value());
  size_t longest = 0;
  for (const auto& d : *docs) {
    if (const json::Value* n = d.payload->Find("note"); n && n->is_string())
      longest = std::max(longest, n->as_string().size());
  }
  EXPECT_EQ(longest, long_cell.size());
}

}  // namespace
}  // namespace orvane::runtime::testing
