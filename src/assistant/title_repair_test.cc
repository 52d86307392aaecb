// A new app whose record type has no field its title can come from gets one;
// its example records get it from their titles, and where one has no title
// the field is left optional, so that every example still fits its form.
#include <gtest/gtest.h>

#include "assistant/engine.h"
#include "assistant/newapp.h"
#include "assistant/test_support.h"
#include "base/log.h"
#include "design/record_check.h"

namespace orvane::assistant {
namespace {

using testing::ScriptedBackend;

std::string App(std::string_view samples) {
  return R"({"message":"Meters.","app":{"name":"Meters",
    "documentTypes":[{"name":"reading","label":"Reading"},{"name":"site","label":"Site"}],
    "forms":[{"documentType":"reading","fields":[{"name":"kwh","type":"number"}]},
             {"documentType":"site","fields":[{"name":"code","type":"number"}]}],
    "views":[{"name":"readings","documentType":"reading"}],
    "sampleDocs":[)" +
         std::string(samples) + "]}}";
}

const design::Field* Added(const NewAppProposal& p, std::string_view type) {
  for (const design::Form& f : p.forms) {
    if (f.document_type == type) return f.FieldByName("name");
  }
  return nullptr;
}

bool Fits(const NewAppProposal& p, const SampleDoc& d) {
  for (const design::Form& f : p.forms) {
    if (f.document_type != d.type) continue;
    design::RecordFields fields{d.title, 0, 0, &d.payload};
    return design::ValidateDocumentUpdate(&f, &fields, nullptr).has_value();
  }
  return false;
}

TEST(TitleRepair, ExamplesFitTheFieldAddedForTheirTitles) {
  base::LogCapture quiet;
  auto model = std::make_shared<ScriptedBackend>();
  model->Add(App(R"({"type":"reading","title":" March ","payload":{"kwh":12}},
                    {"type":"reading","title":"April","payload":{"kwh":9,"name":"Kept"}},
                    {"type":"site","title":"North","payload":{"code":1}},
                    {"type":"site","title":"","payload":{"code":2}})"));
  Engine engine(model, nullptr);
  auto p = engine.ProposeNewApp(base::CancelToken(), "meter readings");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  // Every example has a title: the field is required and filled.
  ASSERT_NE(Added(*p, "reading"), nullptr);
  EXPECT_TRUE(Added(*p, "reading")->required);
  EXPECT_EQ(p->sample_docs[0].payload.Find("name")->as_string(), "March");
  EXPECT_EQ(p->sample_docs[1].payload.Find("name")->as_string(), "Kept");
  // One example without a title: the field stays optional.
  ASSERT_NE(Added(*p, "site"), nullptr);
  EXPECT_FALSE(Added(*p, "site")->required);
  EXPECT_EQ(p->sample_docs[2].payload.Find("name")->as_string(), "North");
  EXPECT_EQ(p->sample_docs[3].payload.Find("name"), nullptr);
  for (const SampleDoc& d : p->sample_docs) EXPECT_TRUE(Fits(*p, d)) << d.title;
}

}  // namespace
}  // namespace orvane::assistant
