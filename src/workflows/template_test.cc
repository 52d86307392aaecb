// Tokens: resolution of every kind of path and how values print.
#include "workflows/template.h"

#include <gtest/gtest.h>

#include "design/filter_time.h"
#include "design/values.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::J;
using testing_util::MemoryDocs;
using testing_util::MemoryPeople;
using testing_util::Ptr;
using testing_util::Rec;

// The record ids are fixed so that the order's payload can point at the customer, and the
// customer's payload at the company, by uuid.
constexpr char kCustomer[] = "0190aaaa-0000-7000-8000-0000000000c1";
constexpr char kCompany[] = "0190aaaa-0000-7000-8000-0000000000c2";

// The fixture wires an Env to in-memory documents and people, two forms, a fixed clock and a
// counter, then builds a context for the actor "user:ann" and one order. SetUp fills `env_` before
// `ctx_` takes its address. Because the context holds a pointer, a test can still change `env_`
// afterwards, as the rehearsal and link tests do.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forms_["order"] = testing_util::Form(R"({"documentType":"order","fields":[
        {"name":"status","type":"select","options":[{"value":"open","label":"Open"},
          {"value":"done","label":"Done"}]},
        {"name":"amount","label":"Amount","type":"currency","currency":"USD"},
        {"name":"due","label":"Due","type":"date"},
        {"name":"at","type":"datetime"},
        {"name":"customer","type":"reference","reference":{"targetType":"customer"}}]})");
    forms_["customer"] =
        testing_util::Form(R"({"documentType":"customer","fields":[
        {"name":"name","label":"Name","type":"text"}]})");
    env_.docs = &docs_;
    env_.people = &people_;
    env_.owner = "user:owner";
    env_.location = *design::LocateZone("Europe/Berlin");
    env_.now = [this] { return now_; };
    env_.form_for = [this](std::string_view t) -> FormPtr {
      auto it = forms_.find(std::string(t));
      return it == forms_.end() ? nullptr : it->second;
    };
    // The counter name is ignored, so all names draw from one number line. `drawn_` starts at 6
    // and is raised before it is returned, so the first draw gives 7 and the second 8, whichever
    // names ask.
    env_.sequence = [this](std::string_view) -> base::Result<int64_t> {
      return ++drawn_;
    };
    people_.names = {{"user:ann", "Ann"}, {"user:owner", "Olga"}};
    people_.members = {{"group:g", {"user:ann", "user:owner"}}};
    people_.emails = {{"user:ann", "ann@example.com"},
                      {"user:owner", "olga@example.com"}};
    model::Document company = Rec("company", "Acme", "{}", kCompany);
    // The blanks around the title are deliberate: `{{doc.payload.customer.title}}` is expected to
    // print "Bolt", so the title must be trimmed on the way, while the payload's own name "Bolt
    // Ltd" stays separate.
    model::Document customer =
        Rec("customer", " Bolt ",
            R"({"name":"Bolt Ltd","company":")" + std::string(kCompany) + "\"}",
            kCustomer);
    docs_.Put(company);
    docs_.Put(customer);
    ctx_.env = &env_;
    ctx_.actor = "user:ann";
    // The watchers list mixes a known person, an unknown one and plain text, and the team holds a
    // group as well as one of its members. The emails cases rely on this: unknown entries drop
    // out, and Ann appears twice because expanding a group removes no duplicates.
    ctx_.doc = Ptr(Rec("order", "Order 7",
                       R"({"status":"open","amount":"1234.5","due":"2025-03-05",
                           "at":"2025-03-05T09:07:00Z","count":3,
                           "customer":")" +
                           std::string(kCustomer) +
                           R"(","watchers":["user:ann","user:nobody","text"],
                           "team":["group:g","user:ann"],
                           "ref":{"inner":null}})"));
  }

  // A result that is not a string comes back as its JSON in angle brackets, so the number 3 gives
  // "<3>" and cannot pass for the text "3".
  std::string Text(std::string_view t) {
    json::Value v = SubstituteString(t, ctx_);
    return v.is_string() ? v.as_string() : "<" + json::WriteCompact(v) + ">";
  }
  // Compact JSON keeps the quotation marks, which lets a case tell the text "3" from the number 3.
  std::string Whole(std::string_view t) {
    return json::WriteCompact(SubstituteString(t, ctx_));
  }

  MemoryDocs docs_;
  MemoryPeople people_;
  std::map<std::string, FormPtr> forms_;
  Env env_;
  TemplateContext ctx_;
  // 10:00 UTC is 11:00 in Berlin in January, so expected `now` texts carry +01:00.
  int64_t now_ = *design::ParseDateText("2024-01-31T10:00:00Z");
  int64_t drawn_ = 6;
};

// The same path can give two results. Alone, the status token yields the stored "open"; inside a
// text it prints the option's label "Open". A missing field alone leaves the token as written, but
// inside a text it becomes empty. An unknown query keeps its token in both positions. Even one
// leading blank makes the token part of a text.
TEST_F(TemplateTest, WholeTokensKeepTheirKindTextTokensPrint) {
  struct Case {
    const char* in;
    const char* out;  // compact JSON of the result
  } cases[] = {
      {"{{doc.payload.count}}", "3"},
      {"{{ doc.payload.count }}", "3"},
      {"{{doc.payload.watchers}}", R"(["user:ann","user:nobody","text"])"},
      {"{{doc.payload.ref.inner}}", "null"},
      {"Total: {{doc.payload.count}}", R"("Total: 3")"},
      {" {{doc.title}}", R"(" Order 7")"},
      {"{{query.late.count}}", R"("{{query.late.count}}")"},
      {"n={{query.late.count}}", R"("n={{query.late.count}}")"},
      {"[{{doc.payload.missing}}]", R"("[]")"},
      {"{{doc.payload.missing}}", R"("{{doc.payload.missing}}")"},
      {"{{doc.payload.status}}", R"("open")"},
      {"is {{doc.payload.status}}", R"("is Open")"},
      {"{{doc.payload.customer.title}}", R"("Bolt")"},
      {"{{doc.payload.customer.name}}", R"("Bolt Ltd")"},
      {"{{doc.payload.customer.company.title}}",
       R"("{{doc.payload.customer.company.title}}")"},
      {"{{doc.payload.watchers.emails}}", R"(["ann@example.com"])"},
      {"{{doc.payload.team.emails}}",
       R"(["ann@example.com","olga@example.com","ann@example.com"])"},
      {"{{actor.name}} / {{owner.email}} / {{actor.uuid}}",
       R"("Ann / olga@example.com / ann")"},
      {"{{doc.title.x}}", R"("Order 7")"},
      {"{{doc}}", R"("{{doc}}")"},
      {"{{today.x}}", R"("{{today.x}}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Whole(c.in), c.out) << c.in;
}

TEST_F(TemplateTest, DatesAndOffsets) {
  EXPECT_EQ(Text("{{ today }}"), Text("{{today}}"));
  EXPECT_EQ(Text("{{today}}"), "2024-01-31");
  // 31 January plus a month rolls forward into March.
  EXPECT_EQ(Text("{{today+1mo}}"), "2024-03-02");
  EXPECT_EQ(Text("{{now}}"), "2024-01-31T11:00:00+01:00");
  // 11:00 plus 90 minutes is 12:30, so "m" stands for minutes and "mo" for months.
  EXPECT_EQ(Text("{{now+90m}}"), "2024-01-31T12:30:00+01:00");
  // A date stays a date, moved in UTC; an offset path names no form field, so
  // it prints as a date text, not as the short date.
  EXPECT_EQ(Text("{{doc.payload.due-3d}}"), "2025-03-02");
  EXPECT_EQ(Text("on {{doc.payload.due+1w}}"), "on 2025-03-12");
  // Without an offset the path names the form's date field, so the short date is used; the line
  // above prints the ISO form for the same field.
  EXPECT_EQ(Text("due {{doc.payload.due}}"), "due Mar 5, 2025");
  // The stored 09:07 UTC prints as 10:07 in the Berlin zone of the environment.
  EXPECT_EQ(Text("at {{doc.payload.at}}"), "at Mar 5, 2025 at 10:07 AM");
  // A base ending in a digit takes no offset: it is a field name.
  EXPECT_EQ(Whole("{{doc.payload.date2+1d}}"), R"("{{doc.payload.date2+1d}}")");
  // An offset too large to apply leaves the whole token as written instead of giving a wrong date.
  EXPECT_EQ(Whole("{{today+999999999y}}"), R"("{{today+999999999y}}")");
}

TEST_F(TemplateTest, QueryResults) {
  auto rec = [](std::string title, std::string_view payload) {
    return Rec("order", std::move(title), payload);
  };
  // The sum is 12.5 + 20 = 32.5, because "n/a" is skipped, although the lines output still shows
  // it as text. The year 0000 marks a date that prints without its year, "Dec 24", and the blank
  // title prints as "(untitled)".
  ctx_.tables->queries["open"] = {
      rec("A", R"({"amount":"12.5","due":"2025-03-05"})"),
      rec("B", R"({"amount":20,"due":"0000-12-24"})"),
      rec(" ", R"({"amount":"n/a"})")};
  // The query's type leads to the order form, which supplies the currency for "$32.50". "big" has
  // no type entry, so its sum prints as the plain grouped number "1,500,000".
  ctx_.tables->query_types["open"] = "order";
  ctx_.tables->queries["big"] = {rec("X", R"({"amount":1000000})"),
                                 rec("Y", R"({"amount":500000})")};
  // An empty result is still a known query: its list is "none" and its sum 0, but an average or a
  // first record does not exist and leaves the token in place.
  ctx_.tables->queries["none"] = {};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{{query.open.count}}", "3"},
      {"{{query.open.list}}", R"x("A, B and (untitled)")x"},
      {"{{query.none.list}}", R"("none")"},
      {"{{query.none.lines}}", R"("")"},
      {"{{query.open.lines}}", "\"\u2022 A\\n\u2022 B\\n\u2022 (untitled)\""},
      {"{{query.open.lines.amount.due}}",
       "\"\u2022 A \u2014 $12.50 \u00b7 Mar 5, 2025\\n\u2022 B \u2014 $20.00 "
       "\u00b7 Dec 24\\n\u2022 (untitled) \u2014 n/a\""},
      {"{{query.open.sum.amount}}", "32.5"},
      {"= {{query.open.sum.amount}}", R"("= $32.50")"},
      {"= {{query.big.sum.amount}}", R"("= 1,500,000")"},
      {"= {{query.none.sum.amount}}", R"("= 0")"},
      {"{{query.none.avg.amount}}", R"("{{query.none.avg.amount}}")"},
      {"{{query.open.first}}", R"("A")"},
      {"{{query.open.first.amount}}", R"("12.5")"},
      {"{{query.none.first}}", R"("{{query.none.first}}")"},
      {"{{query.open.median.amount}}", R"("{{query.open.median.amount}}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Whole(c.in), c.out) << c.in;
}

TEST_F(TemplateTest, CountersAreDrawnOncePerRun) {
  // Both tokens name the same counter, so the second reuses the drawn 7 instead of taking 8; pad4
  // fills it with zeros to four digits.
  EXPECT_EQ(Text("INV-{{seq.invoice.pad4}} / {{seq.invoice.pad4}}"),
            "INV-0007 / 0007");
  EXPECT_EQ(Whole("{{seq.invoice}}"), "7");
  EXPECT_EQ(Whole("{{seq.invoice.pad13}}"), R"("{{seq.invoice.pad13}}")");
  EXPECT_EQ(Whole("{{seq.other.pad0}}"), R"("{{seq.other.pad0}}")");
  // The malformed shape still drew "other" once; a fan-out round's copy of
  // the context shares the drawn values.
  TemplateContext round = ctx_;
  EXPECT_EQ(Whole("{{seq.other}}"), "8");
  EXPECT_EQ(json::WriteCompact(*Resolve(round, "seq.other")), "8");
  // From 6 to 8 is two draws, one for "invoice" and one for "other", however many tokens used
  // them.
  EXPECT_EQ(drawn_, 8);
}

TEST_F(TemplateTest, UnresolvedRecordValuesAreBlankedButTheTargetKept) {
  json::Object params = testing_util::O(
      R"({"doc":"{{doc.payload.nope}}","set":{"a":"{{doc.payload.nope}}",
          "b":["{{prev.title}}","{{query.q.count}}"]}})");
  json::Value s = SubstituteValue(json::Value(params), ctx_);
  // The "doc" key is exempt, so the target keeps its unresolved token. Under "set", record tokens
  // become empty texts at any depth shown here, while the unresolved query token stays.
  BlankUnresolvedRecordValues(s.as_object(), {"doc"});
  EXPECT_EQ(
      json::WriteCompact(s),
      R"({"doc":"{{doc.payload.nope}}","set":{"a":"","b":["","{{query.q.count}}"]}})");
}

TEST_F(TemplateTest, RehearsalsNameTheMissingPreviousValue) {
  env_.dry_run = true;
  // The context has no previous record. In a dry run the placeholder uses the field's label;
  // "status" has none in the form, so the next check expects the general wording.
  EXPECT_EQ(Text("was {{prev.payload.amount}}"),
            "was \u2039the previous Amount\u203a");
  EXPECT_EQ(Text("was {{prev.payload.status}}"),
            "was \u2039the previous value\u203a");
}

TEST_F(TemplateTest, RecordLinksAndPathQuestions) {
  EXPECT_EQ(Text("{{doc.link}}"), "");
  env_.link_base = "https://forms.example/app/";
  // The closing slash of the base is dropped before the "#" is added.
  EXPECT_EQ(Text("{{doc.link}}"),
            "https://forms.example/app#/app/app-1/doc/" + ctx_.doc->uuid);
  EXPECT_EQ(RecordFieldOfPath("doc.payload.due+1d"), "due");
  EXPECT_EQ(RecordFieldOfPath("prev.status"), "status");
  EXPECT_EQ(RecordFieldOfPath("doc.title"), "");
  EXPECT_EQ(RecordFieldOfPath("doc.payload.a.b"), "");
  // The names come back sorted and without duplicates, "b" being used twice. A token in an object
  // key, here "key", is not counted.
  EXPECT_EQ(RecordFieldsNamedByTokens(J(R"({"k":["{{doc.b}} {{doc.payload.a}}",
      {"x":"{{doc.b}}"}],"{{doc.key}}":1})")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(GroupedNumber("-1234567.25"), "-1,234,567.25");
  // Text in exponent form has no plain digit run to group and is returned unchanged.
  EXPECT_EQ(GroupedNumber("1e21"), "1e21");
}

}  // namespace
}  // namespace orvane::workflows
