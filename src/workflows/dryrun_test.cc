// Rehearsals: what would be written and sent, in the app's words.
#include "workflows/dryrun.h"

#include <gtest/gtest.h>

#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::Def;
using testing_util::MemoryDocs;
using testing_util::Ptr;
using testing_util::Rec;

// Both ids are full UUIDs because ShowValue looks up a title only for text that has the shape of a
// record id.
constexpr char kOrder[] = "0190aaaa-0000-7000-8000-0000000000a1";
constexpr char kCustomer[] = "0190aaaa-0000-7000-8000-0000000000c1";

// Each test gets one stored customer, one stored order and a form for orders, then rehearses steps
// given as JSON through Rehearse.
class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = std::make_shared<design::Bundle>();
    // The field types pick the display path in ShowValue: option labels for status, Yes or No for
    // paid, month names for due, and a title lookup for customer.
    auto form = design::FormFromJson(
        testing_util::J(R"({"documentType":"order","fields":[
        {"name":"status","label":"Status","type":"select","options":[
          {"value":"open","label":"Open"},{"value":"done","label":"Done"}]},
        {"name":"paid","label":"Paid","type":"checkbox"},
        {"name":"due","label":"Due","type":"date"},
        {"name":"customer","label":"Customer","type":"reference",
         "reference":{"targetType":"customer"}}]})"));
    ASSERT_TRUE(form.has_value()) << form.error().message();
    bundle->forms["order"] = *form;
    bundle_ = bundle;
    // Only the group has a name here; "user:me" is the viewer set below and is shown as "you".
    labels_ = BundleLabels(bundle_, [](std::string_view id) -> std::string {
      return id == "group:g1" ? "Sales" : "";
    });
    labels_.viewer = "user:me";
    env_.docs = &docs_;
    // A fixed clock keeps runs repeatable.
    env_.now = [] { return int64_t{1'700'000'000'000}; };
    env_.form_for = [this](std::string_view t) -> FormPtr {
      const design::Form* f = bundle_->FormFor(t);
      // The pointer shares ownership of the bundle while pointing at a form inside it. A type
      // without a form yields null, which makes the form check pass.
      return f != nullptr ? FormPtr(bundle_, f) : nullptr;
    };
    docs_.Put(Rec("customer", "Bolt", "{}", kCustomer));
    // Has no customer value, so an update that sets one has nothing to report as its old value.
    docs_.Put(Rec("order", "Order 7",
                  R"({"status":"open","paid":false,"due":"2025-03-05"})",
                  kOrder));
    ev_.kind = "manual";
    // Taken from the store, so the order must already have been put there.
    ev_.doc = Ptr(docs_.docs[kOrder]);
    ev_.actor = "user:me";
  }

  // Runs the rehearsal and then all three naming passes. Their order does not matter, since they
  // edit actions, steps and writes respectively.
  DryRunResult Rehearse(std::string_view steps) {
    def_ = Def(
        R"({"name":"w","trigger":{"kind":"manual","documentType":"order"},"steps":)" +
        std::string(steps) + "}");
    DryRunResult r = DryRun(def_, env_, ev_);
    TitleLookup lookup =
        [this](std::string_view uuid) -> std::optional<std::string> {
      auto d = docs_.Get(uuid);
      // Reads the stored records rather than the rehearsal's overlay, and treats a deleted record
      // as having no title.
      if (!d || d->deleted_at) return std::nullopt;
      return d->title;
    };
    NameRecipients(r, labels_);
    NameSkips(r, &def_, labels_);
    NameWrites(r, lookup, labels_);
    return r;
  }

  design::BundlePtr bundle_;
  Labels labels_;
  MemoryDocs docs_;
  Env env_;
  RunEvent ev_;
  Definition def_;
};

// The two updates hit the same order, so the second one shows whether the overlay is read. The
// year 0000 in due covers dates shown without a year.
TEST_F(DryRunTest, UpdatesAreReportedInTheAppsWords) {
  DryRunResult r = Rehearse(R"([
      {"op":"update_document","params":{"set":{"status":"done","paid":true,
        "due":"0000-12-24","customer":")" +
                            std::string(kCustomer) + R"("}}},
      {"op":"update_document","params":{"title":"Order 8","set":{"status":"open"}}}])");
  ASSERT_EQ(r.status, "succeeded") << r.error;
  ASSERT_EQ(r.writes.size(), 2u);
  const DryWrite& w = r.writes[0];
  EXPECT_EQ(w.op, "update");
  // Customer is missing because the stored order had no such field.
  EXPECT_EQ(json::WriteCompact(json::Value(w.before)),
            R"({"status":"open","paid":false,"due":"2025-03-05"})");
  std::vector<std::string> shown;
  for (const DryField& f : w.shown)
    shown.push_back(f.label + ": " + f.before + " -> " + f.after);
  // Follows field names: customer, due, paid, status. The blank before Bolt is the absent old
  // value.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Customer:  -> Bolt", "Due: Mar 5, 2025 -> Dec 24",
                       "Paid: No -> Yes", "Status: Open -> Done"}));
  // The second update compares against the first one's result, and a new
  // title is the write's title rather than a shown field.
  const DryWrite& w2 = r.writes[1];
  EXPECT_EQ(json::WriteCompact(json::Value(w2.fields)),
            R"({"status":"open","title":"Order 8"})");
  // Status goes back to open, which equals the stored order. It is reported only because the
  // comparison is with the rehearsed value, done.
  EXPECT_EQ(json::WriteCompact(json::Value(w2.before)),
            R"({"status":"done","title":"Order 7"})");
  EXPECT_EQ(w2.title, "Order 8");
  ASSERT_EQ(w2.shown.size(), 1u);
  EXPECT_EQ(w2.shown[0].label, "Status");
  // Nothing was written.
  EXPECT_TRUE(docs_.updated.empty());
}

// The payload repeats the document's title, so that key is expected to be missing from the shown
// fields.
TEST_F(DryRunTest, CreatesListEveryFieldAndQueriesSeeOnlyStoredRecords) {
  DryRunResult r = Rehearse(R"([
      {"op":"create_document","params":{"type":"order","title":"New",
        "payload":{"title":"New","status":"open","due":"2025-01-02"}}},
      {"op":"query_documents","params":{"type":"order"}},
      {"op":"notify_user","params":{"message":"{{query.result.count}}"}}])");
  ASSERT_EQ(r.status, "succeeded") << r.error;
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0].op, "create");
  EXPECT_TRUE(r.writes[0].before.empty());
  std::vector<std::string> labels;
  for (const DryField& f : r.writes[0].shown)
    labels.push_back(f.label + "=" + f.after);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Due=Jan 2, 2025", "Status=Open"}));
  // One, not two: the order created a step earlier is not in the query result. The missing quotes
  // show that a message made of a single placeholder keeps its number type.
  EXPECT_EQ(json::WriteCompact(*r.actions[0].payload.Find("message")), "1");
  EXPECT_TRUE(docs_.created.empty());
}

TEST_F(DryRunTest, ActionsAreRecordedAndRecipientsNamed) {
  DryRunResult r = Rehearse(R"([
      {"op":"notify_user","params":{"to":"user:me","message":"hi"}},
      {"op":"notify_user","params":{"to":"group:g1"}},
      {"op":"send_email","params":{"to":"a@b.c","subject":"x"}},
      {"op":"ask_ai","params":{"prompt":"?","options":["yes","no"]}},
      {"op":"notify_user","params":{"message":"{{ai.answer}}"}}])");
  ASSERT_EQ(r.status, "succeeded") << r.error;
  // Five steps give four actions because ask_ai only leaves a note, so actions[3] comes from the
  // fifth step while steps[3] is the AI step.
  ASSERT_EQ(r.actions.size(), 4u);
  EXPECT_EQ(r.actions[0].payload.Find("toName")->as_string(), "you");
  EXPECT_EQ(r.actions[1].payload.Find("toName")->as_string(),
            "everyone in Sales");
  EXPECT_EQ(r.actions[2].kind, "send_email");
  EXPECT_EQ(r.steps[3].note,
            "would ask AI; the answer is not known in a rehearsal \u2014 it "
            "would be one of yes / no");
  // A later step that uses the answer gets this placeholder text.
  EXPECT_EQ(r.actions[3].payload.Find("message")->as_string(), "(AI answer)");
}

// The first step's only row refers to the previous version, so it is dropped and the step runs.
// The second compares the stored status, open, with done and is skipped.
TEST_F(DryRunTest, StepsThatWaitForAChangeOrDoNotApplyExplainThemselves) {
  DryRunResult r = Rehearse(R"([
      {"op":"notify_user","onlyIf":[{"field":"status","op":"neq","value":"{{prev.payload.status}}"}]},
      {"op":"notify_user","onlyIf":[{"field":"status","value":"done"}]}])");
  // A skipped step does not make the run fail.
  ASSERT_EQ(r.status, "succeeded") << r.error;
  EXPECT_EQ(r.steps[0].status, "ok");
  EXPECT_EQ(r.steps[0].note,
            "Tried as if Status had just changed the way this step waits for; "
            "a try-out has no earlier value to compare with.");
  EXPECT_EQ(r.steps[1].status, "skipped");
  EXPECT_EQ(
      r.steps[1].note,
      "it only runs when Status is Done, which is not true of this record");
}

TEST_F(DryRunTest, FormChecksFailTheRehearsal) {
  // "soon" is not a date, so the form check rejects the update before it is logged.
  DryRunResult r =
      Rehearse(R"([{"op":"update_document","params":{"set":{"due":"soon"}}}])");
  EXPECT_EQ(r.status, "failed");
  EXPECT_NE(r.error.find("validation failed: "), std::string::npos) << r.error;
  // The key is present with an empty array even though the run failed.
  EXPECT_EQ(
      json::WriteCompact(r.ToJSON().as_object().Find("writes")->as_array()),
      "[]");
}

}  // namespace
}  // namespace orvane::workflows
