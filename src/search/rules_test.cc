#include "search/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>

#include "design/application.h"
#include "design/form.h"
#include "search/search_test_util.h"

namespace orvane::search {
namespace {

using testing_util::Obj;

// A bundle from an application payload (or none) and form payloads.
design::Bundle MakeBundle(std::string_view app,
                          std::initializer_list<std::string_view> forms) {
  design::Bundle b;
  if (!app.empty()) {
    auto a = design::ParseApplication(Obj(app));
    EXPECT_TRUE(a.has_value()) << a.error().message();
    if (a) b.app = *a;
  }
  for (std::string_view f : forms) {
    auto form = design::ParseForm(Obj(f));
    EXPECT_TRUE(form.has_value()) << form.error().message();
    if (form) b.forms.emplace(form->document_type, *form);
  }
  return b;
}

constexpr std::string_view kTaskForm = R"({"documentType":"task","fields":[
  {"name":"name","type":"text"},
  {"name":"count","type":"number"},
  {"name":"notes","type":"richtext"},
  {"name":"mail","type":"email"},
  {"name":"health","type":"text","shelvedOptions":[
    {"value":"at_risk","label":"At risk"},{"value":"ok","label":""},
    {"value":"done","label":"Done"}]},
  {"name":"stage","type":"select","shelvedOptions":[
    {"value":"a","label":"A"}]}]})";

std::vector<std::string> Names(const IndexRules& r) {
  std::vector<std::string> out;
  for (const FieldRule& f : r.fields) out.push_back(f.name);
  return out;
}

TEST(RulesForTest, SearchSettingThenFormTextFieldsThenNone) {
  using testing::ElementsAre;
  design::Bundle plain = MakeBundle(
      R"({"name":"A","documentTypes":[{"name":"task","titleField":"name"}]})",
      {kTaskForm});
  EXPECT_THAT(Names(RulesFor(plain, "task")),
              ElementsAre("name", "notes", "mail", "health"));
  EXPECT_EQ(RulesFor(plain, "task").title_field, "name");

  // The application's search setting wins over the form, in its own order,
  // even naming fields the form lacks or does not count as text.
  design::Bundle listed = MakeBundle(
      R"({"name":"A","search":{"task":["notes","count","gone"],"note":[]}})",
      {kTaskForm, R"({"documentType":"note","fields":[
        {"name":"text","type":"text"}]})"});
  EXPECT_THAT(Names(RulesFor(listed, "task")),
              ElementsAre("notes", "count", "gone"));
  EXPECT_THAT(Names(RulesFor(listed, "note")), ElementsAre());
  EXPECT_EQ(RulesFor(listed, "task").title_field, "");

  EXPECT_THAT(Names(RulesFor(plain, "unknown")), ElementsAre());
  EXPECT_THAT(Names(RulesFor(plain, "design:form")), ElementsAre());
}

TEST(SignatureTest, WritesRichTextAndHeldWordsOnlyWhenPresent) {
  design::Bundle b = MakeBundle(
      R"({"name":"A","documentTypes":[{"name":"task","titleField":"name"}],
          "search":{"task":["name","notes","health","stage"]}})",
      {kTaskForm});
  // The select field's shelved options are not held words; an empty label is
  // left out; the held words are in key order.
  EXPECT_EQ(Signature(RulesFor(b, "task")),
            R"({"t":"name","f":[{"n":"name"},{"n":"notes","r":true},)"
            R"({"n":"health","h":{"at_risk":"At risk","done":"Done"}},)"
            R"({"n":"stage"}]})");
  EXPECT_EQ(Signature(RulesFor(b, "other")), R"({"t":"","f":[]})");
}

TEST(BodyTextTest, JoinsSearchableFieldTexts) {
  design::Bundle b = MakeBundle(
      R"({"name":"A","documentTypes":[{"name":"task","titleField":"name"}]})",
      {kTaskForm});
  IndexRules rules = RulesFor(b, "task");
  struct Case {
    const char* title;
    const char* payload;
    const char* want;
  } cases[] = {
      // The title field equal to the title is indexed in the title column
      // only; a different value is body text.
      {"Call Ann", R"({"name":"Call Ann","mail":"a@x.io"})", "a@x.io"},
      {"Call Ann", R"({"name":"Call Bob","mail":"a@x.io"})",
       "Call Bob\na@x.io"},
      // Rich text loses its tags and references.
      {"t", R"({"notes":"<p>Hello&nbsp;<b>world</b></p>"})", "Hello world"},
      {"t", R"({"notes":"<p></p>","mail":"m"})", "m"},
      // Retired option values read as their labels, in lists too.
      {"t", R"({"health":"at_risk"})", "At risk"},
      {"t", R"({"health":["done","at_risk","ok","new"]})",
       "Done At risk ok new"},
      {"t", R"({"health":true,"mail":{"x":1},"name":["red","blue"]})",
       "red blue"},
      {"t", R"({"count":5})", ""},  // not a searchable field
  };
  for (const Case& c : cases) {
    json::Object payload = Obj(c.payload);
    EXPECT_EQ(BodyText(rules, c.title, &payload), c.want) << c.payload;
    // The same text when it is taken without a copy where it can be.
    EXPECT_EQ(BodyOf(rules, c.title, &payload).text, c.want) << c.payload;
  }
  EXPECT_EQ(BodyText(rules, "t", nullptr), "");
  EXPECT_EQ(BodyOf(rules, "t", nullptr).text, "");
  // One plain text field alone is borrowed from the payload, not copied.
  json::Object alone = Obj(R"({"mail":"a long text","count":5})");
  Body body = BodyOf(rules, "t", &alone);
  EXPECT_EQ(body.text.data(), alone.Find("mail")->as_string().data());
  EXPECT_TRUE(body.owned.empty());
}

}  // namespace
}  // namespace orvane::search
