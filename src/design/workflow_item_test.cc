/*
 * Pins down which names and triggers a workflow may have, with the exact error texts, and what its
 * two accessors return.
 */
#include "design/workflow_item.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

TEST(ValidateWorkflowTest, NameAndTrigger) {
  struct Case {
    const char* payload;
    const char* want;
  };
  // The last row breaks both rules and expects the name error, which fixes the order of the
  // checks. A number as the name is reported as missing, not as a wrong type.
  const Case cases[] = {
      {R"({"name":"Notify","trigger":""})", "workflow Notify: missing trigger"},
      {R"({"name":"Notify","trigger":{}})", "workflow Notify: missing trigger"},
      {R"({"name":"Notify","trigger":null})",
       "workflow Notify: missing trigger"},
      {R"({"name":"Notify"})", "workflow Notify: missing trigger"},
      {R"({"name":"Notify","trigger":0})", ""},
      {R"({"name":"Notify","trigger":false})", ""},
      {R"({"name":"Notify","trigger":[]})", ""},
      {R"({"name":"Notify","trigger":{"on":"create"}})", ""},
      {R"({"trigger":{"on":"create"}})", "workflow: missing name"},
      {R"({"name":7,"trigger":{"on":"create"}})", "workflow: missing name"},
      {R"({"name":"","trigger":""})", "workflow: missing name"},
  };
  for (const Case& c : cases) {
    const json::Object payload = Obj(c.payload);
    auto w = ParseWorkflow(&payload);
    // Parsing accepts all of these, a numeric name included, since it refuses nothing but a null
    // pointer.
    ASSERT_TRUE(w.has_value());
    auto st = ValidateWorkflow(&*w);
    // An empty want stands for a payload that must pass.
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value()) << c.payload;
    } else {
      ASSERT_FALSE(st.has_value()) << c.payload;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  EXPECT_EQ(ValidateWorkflow(nullptr).error().message(), "workflow: nil");
}

TEST(WorkflowTest, NameAndTriggerType) {
  const json::Object payload =
      Obj(R"({"name":"W","trigger":{"documentType":"task"}})");
  const Workflow w = *ParseWorkflow(&payload);
  EXPECT_EQ(w.Name(), "W");
  EXPECT_EQ(w.TriggerDocumentType(), "task");
  // A trigger held as plain text has no documentType inside, so the answer is empty rather than a
  // failure.
  EXPECT_EQ(Workflow{Obj(R"({"trigger":"x"})")}.TriggerDocumentType(), "");
}

}  // namespace
}  // namespace orvane::design
