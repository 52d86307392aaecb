// The PDF endpoints over a real socket, with the produced PDFs read back.
#include "runtime/api/api_pdf.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cctype>

#include "pdf/read_back_test_util.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using pdf::testing::AllLines;
using pdf::testing::ReadBack;
using ::testing::ElementsAre;
using testing::ErrorOf;
using ::testing::HasSubstr;

// Starts an app with two record types, where an order links to a customer, and asks for PDFs over
// HTTP. Tests put records in through the store or Put, then compare status, headers and the text
// lines read back from the returned bytes.
class PdfApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    StartRecords({}, [](auto& handlers) { RegisterPdfHandlers(handlers); });
    // titleField ties a record's title to a field, so an order's "number" becomes its PDF heading
    // and file name, and a customer's "name" is what a linking order prints.
    SetApplication(R"({"documentTypes":[
        {"name":"customer","label":"Customer","titleField":"name"},
        {"name":"order","label":"Order","titleField":"number"}]})");
    AddForm(R"({"documentType":"customer","fields":[
        {"name":"name","type":"text"}]})");
    // The field order here is the order of the printed lines. "code" is hidden so that a test can
    // show its value stays out of the PDF.
    AddForm(R"({"documentType":"order","fields":[
        {"name":"number","label":"Number","type":"text"},
        {"name":"customer","label":"Customer","type":"reference",
         "reference":{"targetType":"customer"}},
        {"name":"amount","label":"Amount","type":"currency"},
        {"name":"code","type":"hidden"},
        {"name":"note","label":"Note","type":"text"}]})");
  }

  // Returns the raw response because a PDF body is binary and its headers matter; refusals, which
  // are JSON, are mostly read through Send instead.
  testing::RawResponse Get(const std::string& path) {
    return Raw("GET", path, "", "");
  }
};

TEST_F(PdfApiTest, RecordPrintsItsFieldsWithReferencesNamed) {
  model::Document acme = Put("customer", R"({"name":"ACME Ltd"})");
  model::Document order =
      Put("order", R"({"number":"Invoice #42/2024","customer":")" + acme.uuid +
                       R"(","amount":"1234.5","code":"secret",)"
                       R"("note":"<b>bold</b> & \u00e9t\u00e9 \u4e2d"})");
  testing::RawResponse r = Get("/docs/" + order.uuid + "/pdf");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/pdf");
  // "#" and "/" each become "_" in the file name, while the heading inside the PDF keeps them.
  EXPECT_EQ(r.headers.Get("Content-Disposition"),
            "attachment; filename=\"Invoice _42_2024.pdf\"");
  auto pages = ReadBack(r.body);
  ASSERT_EQ(pages.size(), 1u);
  // Labels and values alternate after the title. The hidden "code" leaves neither, "1234.5" prints
  // as $1,234.50, markup stays literal text, and the last character of the note comes out as ".".
  EXPECT_THAT(pages[0].lines,
              ElementsAre("Invoice #42/2024", "Number", "Invoice #42/2024",
                          "Customer", "ACME Ltd", "Amount", "$1,234.50", "Note",
                          "<b>bold</b> & \u00e9t\u00e9 ."));
}

// A linked record is named by its title however it stands: one in the trash
// is marked so, one that cannot be read or is gone keeps its identifier.
TEST_F(PdfApiTest, LinkedRecordsAreNamedWhereverTheyAre) {
  model::Document live = Put("customer", R"({"name":"ACME Ltd"})");
  model::Document binned = Put("customer", R"({"name":"Bin Co"})");
  ASSERT_TRUE(app_->store->Delete(binned.uuid, binned.revision_id));
  model::Document blank = Put("customer", R"({"name":""})");
  ASSERT_TRUE(app_->store->Delete(blank.uuid, blank.revision_id));
  // No record is created with this identifier, so the link has no title to resolve and the
  // identifier itself must print.
  const std::string missing = "0190a5e2-7b3c-7d4e-8f00-00000000dead";
  struct Case {
    std::string name, link, shown;
  };
  const Case cases[] = {
      {"live", live.uuid, "ACME Ltd"},
      {"in the trash", binned.uuid, "Bin Co (in the trash)"},
      {"untitled in the trash", blank.uuid, "Untitled (in the trash)"},
      {"missing", missing, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Document order =
        Put("order", R"({"number":"1","customer":")" + c.link + R"("})");
    testing::RawResponse r = Get("/docs/" + order.uuid + "/pdf");
    ASSERT_EQ(r.status, 200) << r.body;
    // The title comes first, then label and value pairs. Amount and note are not set on these
    // orders and take no line, so the last line is the resolved link.
    EXPECT_THAT(AllLines(ReadBack(r.body)),
                ElementsAre("1", "Number", "1", "Customer", c.shown));
  }
}

TEST_F(PdfApiTest, TrashedRecordsPrintAndUnreadableOnesDoNot) {
  model::Document gone = Put("customer", R"({"name":""})");
  ASSERT_TRUE(app_->store->Delete(gone.uuid, gone.revision_id).has_value());
  testing::RawResponse r = Get("/docs/" + gone.uuid + "/pdf");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Disposition"),
            "attachment; filename=\"record.pdf\"");
  // With an empty title the heading falls back to "Document" and the file name to "record.pdf";
  // the empty name field prints no line.
  EXPECT_THAT(AllLines(ReadBack(r.body)), ElementsAre("Document"));

  // Created before ActAsEditor, with a list naming just "user:someone", so the editor's read of it
  // is refused with 403 rather than 404.
  model::Document hidden = Put("customer", R"({"name":"Hidden"})", "",
                               std::vector<std::string>{"user:someone"});
  ActAsEditor();
  testing::Answer denied = Send("GET", "/docs/" + hidden.uuid + "/pdf");
  EXPECT_EQ(denied.status, 403);
  EXPECT_THAT(ErrorOf(denied), HasSubstr("forbidden"));
  testing::Answer missing =
      Send("GET", "/docs/00000000-0000-0000-0000-000000000000/pdf");
  EXPECT_EQ(missing.status, 404);
  // The page shows its PDF button when the route answers a probe with
  // anything but "not available yet".
  testing::RawResponse probe = testing::RawRoundTrip(
      port_,
      testing::RawRequest(
          "HEAD", base_ + "/docs/00000000-0000-0000-0000-000000000000/pdf",
          port_, "Authorization: Bearer " + server_->token() + "\r\n", ""),
      /*head=*/true);
  EXPECT_EQ(probe.status, 404);
}

// Percent-encodes a query value.
std::string Q(std::string_view s) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, which bytes above 0x7F
  // would be as a signed char.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Two hex digits per byte, so "{" (0x7B) becomes %7B and a multi-byte character becomes
      // several escapes.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

class ViewPdfApiTest : public PdfApiTest {
 protected:
  // The base setup must run first, since AddView writes through app_->store and the view refers to
  // the order type declared there.
  void SetUp() override {
    PdfApiTest::SetUp();
    AddView(R"({"name":"orders","documentType":"order",
        "columns":[{"field":"number"},{"field":"amount"},{"field":"note"}],
        "sort":[{"field":"number"}]})");
  }

  // Stores the view as a record of the view type, which is how the endpoint comes to find it by
  // name. A failed ASSERT here leaves just this helper, not the calling test.
  void AddView(std::string_view json) {
    model::Document doc;
    doc.app_uuid = app_->uuid;
    doc.type = std::string(design::kTypeView);
    doc.payload = testing::J(json).as_object();
    doc.title = testing::Str(testing::J(json), "name");
    auto rev = app_->store->Create(doc);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
  }

  // Orders "N0000" ... with amount 1 each, in one transaction.
  void AddOrders(int from, int to, std::string_view note = "open") {
    // The range is half open: AddOrders(3, 5) makes N0003 and N0004. The first failed create ends
    // the batch with its error.
    auto st = app_->store->RunBatch([&](documents::Batch& b) -> base::Status {
      for (int i = from; i < to; ++i) {
        model::Document doc;
        doc.app_uuid = app_->uuid;
        doc.type = "order";
        // Zero padding makes text order match numeric order, so sorting by number gives N0000 to
        // N1999 in sequence.
        doc.title = fmt::format("N{:04d}", i);
        // Doubled braces are fmt's escape for literal ones. The note goes in unescaped, so it must
        // not hold quotes or backslashes.
        doc.payload =
            testing::J(fmt::format(
                           R"({{"number":"N{:04d}","amount":"1","note":"{}"}})",
                           i, note))
                .as_object();
        if (auto rev = b.Create(doc); !rev) return base::Fail(rev.error());
      }
      return base::Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }

  static std::string Header(const testing::RawResponse& r,
                            std::string_view name) {
    // The placeholder tells a missing header apart from an empty one when a comparison fails.
    return std::string(r.headers.Get(name).value_or("<absent>"));
  }
};

// Guards the boundary: 2,000 matching rows equal kListPdfMaxRows, and the handler leaves out
// totals only above it. The sum of the text field "note" adds nothing to the totals line.
TEST_F(ViewPdfApiTest, AListOfExactlyTheCapCarriesItsTotals) {
  AddOrders(0, 2000);
  testing::RawResponse r = Get("/views/orders/pdf?totals=amount:sum,note:sum");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(Header(r, "Content-Disposition"),
            "attachment; filename=\"orders.pdf\"");
  EXPECT_EQ(Header(r, "X-List-Printed"), "2000");
  EXPECT_EQ(Header(r, "X-List-Matching"), "2000");
  std::vector<std::string> lines = AllLines(ReadBack(r.body));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "orders");
  EXPECT_EQ(lines[1], "Number Amount Note");
  EXPECT_EQ(lines[2], "N0000 $1.00 open");
  EXPECT_EQ(lines.back(), "Totals Sum $2,000.00");
  EXPECT_EQ(lines[lines.size() - 2], "N1999 $1.00 open");
}

// With 2,500 matching rows the handler skips the totals although they were asked for, because a
// sum under 2,000 printed rows would not describe them.
TEST_F(ViewPdfApiTest, ALongerListIsCutWithoutTotals) {
  AddOrders(0, 2500);
  testing::RawResponse r = Get("/views/orders/pdf?totals=amount:sum");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Header(r, "X-List-Printed"), "2000");
  EXPECT_EQ(Header(r, "X-List-Matching"), "2500");
  std::vector<std::string> lines = AllLines(ReadBack(r.body));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "orders (first 2,000 of 2,500)");
  EXPECT_EQ(lines.back(), "N1999 $1.00 open");  // in the view's order
  for (const std::string& line : lines)
    ASSERT_FALSE(line.starts_with("Totals")) << line;
}

TEST_F(ViewPdfApiTest, OverlayFiltersAndGroupsTheList) {
  AddOrders(0, 3, "open");
  AddOrders(3, 5, "shut");
  // A filter that matches nothing still answers 200, with the title and column headings but no
  // rows.
  const std::string nothing =
      Q(R"({"field":"note","op":"eq","value":"none of them"})");
  testing::RawResponse empty = Get("/views/orders/pdf?filter=" + nothing);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(Header(empty, "X-List-Printed"), "0");
  EXPECT_EQ(Header(empty, "X-List-Matching"), "0");
  EXPECT_THAT(AllLines(ReadBack(empty.body)),
              ElementsAre("orders", "Number Amount Note"));

  // Grouped by a field that is not a column: the group comes first.
  AddView(R"({"name":"by customer","documentType":"order",
      "columns":[{"field":"number"},{"field":"amount"}],
      "sort":[{"field":"number"}]})");
  testing::RawResponse grouped =
      Get("/views/by%20customer/pdf?groupBy=note&totals=amount:sum");
  ASSERT_EQ(grouped.status, 200) << grouped.body;
  EXPECT_EQ(Header(grouped, "Content-Disposition"),
            "attachment; filename=\"by customer.pdf\"");
  std::vector<std::string> lines = AllLines(ReadBack(grouped.body));
  // Title, headings, three open rows, two shut rows and the totals make eight lines, so the shut
  // group starts at index 5 and the sum is five times $1.00.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "Note Number Amount");
  EXPECT_EQ(lines[2], "open N0000 $1.00");
  EXPECT_EQ(lines[5], "shut N0003 $1.00");
  EXPECT_EQ(lines[7], "Totals Sum $5.00");
}

// These requests fail before any rows are computed, so no orders are needed; %7B%7D is an encoded
// empty object.
TEST_F(ViewPdfApiTest, RefusalsAnswerJson) {
  struct Case {
    std::string path;
    int status;
    std::string error;
  } cases[] = {
      {"/views/nope/pdf", 404, R"(no view named "nope")"},
      {"/views/orders/pdf?sort=zzz", 400, R"(unknown sort field "zzz")"},
      {"/views/orders/pdf?filter=%7B%7D", 400,
       "overlay filter: condition without a field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::Answer a = Send("GET", c.path);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(ErrorOf(a), c.error);
  }
  // A malformed totals request only leaves the totals out.
  AddOrders(0, 1);
  // One row is far below the cap, so the missing totals line comes from the malformed request and
  // not from a cut list.
  testing::RawResponse r = Get("/views/orders/pdf?totals=amount:median,,x");
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(AllLines(ReadBack(r.body)),
              ElementsAre("orders", "Number Amount Note", "N0000 $1.00 open"));
}

}  // namespace
}  // namespace orvane::runtime
