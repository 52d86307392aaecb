// The PDF endpoints over a real socket, with the produced PDFs read back.
#include "runtime/api_pdf.h"

#include <gmock/gmock.h>

#include "pdf/read_back_test_util.h"
#include "runtime/records_test_util.h"

namespace orvane::runtime {
namespace {

using pdf::testing::AllLines;
using pdf::testing::ReadBack;
using ::testing::ElementsAre;
using testing::ErrorOf;
using ::testing::HasSubstr;

class PdfApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    StartRecords({}, [](auto& handlers) { RegisterPdfHandlers(handlers); });
    SetApplication(R"({"documentTypes":[
        {"name":"customer","label":"Customer","titleField":"name"},
        {"name":"order","label":"Order","titleField":"number"}]})");
    AddForm(R"({"documentType":"customer","fields":[
        {"name":"name","type":"text"}]})");
    // An order refers to a customer, whose titleField supplies the text printed for the reference.
    // The hidden field is there to be left out of the page.
    AddForm(R"({"documentType":"order","fields":[
        {"name":"number","label":"Number","type":"text"},
        {"name":"customer","label":"Customer","type":"reference",
         "reference":{"targetType":"customer"}},
        {"name":"amount","label":"Amount","type":"currency"},
        {"name":"code","type":"hidden"},
        {"name":"note","label":"Note","type":"text"}]})");
  }

  // The answer is PDF bytes and not JSON, so it is taken raw, with its headers.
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
  // The title "Invoice #42/2024" has two characters a file name may not hold here, "#" and "/",
  // and each becomes one "_".
  EXPECT_EQ(r.headers.Get("Content-Disposition"),
            "attachment; filename=\"Invoice _42_2024.pdf\"");
  auto pages = ReadBack(r.body);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_THAT(pages[0].lines,
              ElementsAre("Invoice #42/2024", "Number", "Invoice #42/2024",
                          "Customer", "ACME Ltd", "Amount", "$1,234.50", "Note",
                          "<b>bold</b> & \u00e9t\u00e9 ."));
}

TEST_F(PdfApiTest, TrashedRecordsPrintAndUnreadableOnesDoNot) {
  model::Document gone = Put("customer", R"({"name":""})");
  ASSERT_TRUE(app_->store->Delete(gone.uuid, gone.revision_id).has_value());
  testing::RawResponse r = Get("/docs/" + gone.uuid + "/pdf");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Disposition"),
            "attachment; filename=\"record.pdf\"");
  // With an empty name the title falls back to "Document" and the file name to "record.pdf", and
  // the empty field prints no line.
  EXPECT_THAT(AllLines(ReadBack(r.body)), ElementsAre("Document"));

  model::Document hidden = Put("customer", R"({"name":"Hidden"})", "",
                               std::vector<std::string>{"user:someone"});
  // The record above was stored with a list naming another user; from here on requests run as an
  // editor outside it.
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
  // The same status the GET above got for this uuid.
  EXPECT_EQ(probe.status, 404);
}

}  // namespace
}  // namespace orvane::runtime
