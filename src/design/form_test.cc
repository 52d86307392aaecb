/*
 * Checks the form code from JSON payload to quick-add entry, along with option lists, reference
 * targets and field helpers. Forms are read from literal payloads by MakeForm, while presentations
 * and child collections are built directly by P and Child, and the result goes to the function
 * under test. Each test makes its own objects, so the order in which they run does not matter.
 * Error texts are compared word for word, so a changed message needs a change here too.
 */
#include "design/form.h"

#include <gtest/gtest.h>

#include "design/application.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// The arguments are all strings in the order of the struct's members, so two swapped ones still
// compile. Read a call as kind, done field, done value, body, author, date.
CollectionPresentation P(std::string kind, std::string done_field = "",
                         std::string done_value = "", std::string body = "",
                         std::string author = "", std::string date = "") {
  CollectionPresentation p;
  p.kind = std::move(kind);
  p.done_field = std::move(done_field);
  p.done_value = std::move(done_value);
  p.body_field = std::move(body);
  p.author_field = std::move(author);
  p.date_field = std::move(date);
  return p;
}

// Without a second argument the collection has no presentation of its own and depends entirely on
// the defaults of the child type.
ChildCollection Child(std::string type,
                      std::optional<CollectionPresentation> p = std::nullopt) {
  ChildCollection c;
  c.document_type = std::move(type);
  c.presentation = std::move(p);
  return c;
}

// Only parses, without repairing or validating, so faulty forms reach the tests as written. A
// payload that cannot be read records a failure and gives an empty form.
Form MakeForm(std::string_view payload) {
  auto f = ParseForm(Obj(payload));
  EXPECT_TRUE(f.has_value())
      << payload << ": " << (f ? "" : f.error().message());
  return f ? *f : Form{};
}

TEST(OptionListTest, Readings) {
  // Semicolons and commas both separate, the pieces are trimmed and the blank one at the end is
  // dropped. Each remaining word serves as value and label.
  auto text = OptionListFromJson(J(R"("  red ; green,blue\n , ")"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, (OptionList{{"red", "red", ""},
                               {"green", "green", ""},
                               {"blue", "blue", ""}}));
  EXPECT_TRUE(OptionListFromJson(J(R"("")"))->empty());
  EXPECT_TRUE(OptionListFromJson(J("null"))->empty());
  // A bare string becomes its own label, but an object without a label keeps it empty. The unknown
  // key "x" is not kept, unlike unknown keys of a form.
  auto mixed = OptionListFromJson(
      J(R"(["a",{"value":"b","color":"red","x":1},{"label":"L"}])"));
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*mixed,
            (OptionList{{"a", "a", ""}, {"b", "", "red"}, {"", "L", ""}}));
  // Empty labels and colors are left out on writing, while the value is written even when it is
  // empty, as the last entry shows.
  EXPECT_EQ(
      json::WriteCompact(OptionListToJson(*mixed)),
      R"([{"value":"a","label":"a"},{"value":"b","color":"red"},{"value":"","label":"L"}])");
  // Neither a number inside the list nor a single object in place of the list is accepted.
  EXPECT_FALSE(OptionListFromJson(J("[1]")).has_value());
  EXPECT_FALSE(OptionListFromJson(J(R"({"value":"a"})")).has_value());
}

TEST(ReferenceConfigTest, Targets) {
  ReferenceConfig r;
  // Blank and repeated names are dropped and the first appearance sets the order.
  r.target_types = {"client", "client", "", "vendor"};
  EXPECT_EQ(r.Targets(), (std::vector<std::string>{"client", "vendor"}));
  EXPECT_TRUE(r.TargetsInclude("vendor"));
  EXPECT_FALSE(r.TargetsInclude(""));
  // The single target comes first, ahead of the list, and its second mention in the list
  // disappears: vendor, then client.
  r.target_type = "vendor";
  EXPECT_EQ(r.Targets(), (std::vector<std::string>{"vendor", "client"}));
  ReferenceConfig single;
  single.target_type = "a";
  EXPECT_EQ(single.Targets(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(ReferenceConfig{}.Targets().empty());
}

TEST(ValidateFormTest, Rules) {
  struct Case {
    const char* payload;
    const char* want;
  };
  // An empty `want` marks a form that must pass. Field positions count from 0 and access rules
  // from 1, so "field 1" is the second field but "reader rule 1" the first rule. The passing
  // slider with 6 above 5 shows that limits are compared only for number and currency, and the two
  // options labelled "L" that only values must differ.
  const Case cases[] = {
      {R"({"documentType":"t","fields":[{"name":"a","type":"text"}]})", ""},
      {R"({"fields":[]})", "form: missing document type"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"text"},{"type":"text"}]})",
       "form t: field 1: missing field name"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"text"},{"name":"a","type":"text"}]})",
       R"(form t: duplicate field name "a")"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"Text"}]})",
       R"(form t: field "a": unknown field type "Text")"},
      {R"({"documentType":"t","fields":[{"name":"a"}]})",
       R"(form t: field "a": unknown field type "")"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"text","section":"Main"}]})",
       ""},
      {R"({"documentType":"t","sections":["Other"],"fields":[{"name":"a","type":"text","section":"Main"}]})",
       R"(form t: field "a": unknown section "Main")"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"reference"}]})",
       R"(form t: field "a": reference field requires a target type)"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"computed"}]})",
       R"(form t: field "a": computed field requires an expression name)"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"number","min":6,"max":5}]})",
       R"(form t: field "a": the smallest allowed is above the largest allowed)"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"currency","min":6,"max":5}]})",
       R"(form t: field "a": the smallest allowed is above the largest allowed)"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"slider","min":6,"max":5}]})",
       ""},
      {R"({"documentType":"t","fields":[{"name":"a","type":"number","min":5,"max":5}]})",
       ""},
      {R"({"documentType":"t","fields":[{"name":"a","type":"text","condition":{"op":"eq"}}]})",
       R"(form t: field "a": filter: condition without a field)"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"select","options":[{"value":"x","label":"L"},{"value":"y","label":"L"},{"value":"x"}]}]})",
       R"(form t: field "a": duplicate option value "x")"},
      {R"({"documentType":"t","fields":[{"name":"a","type":"select"}]})", ""},
      {R"({"documentType":"t","fields":null,"childCollections":[{"label":"x"}]})",
       "form t: child collection missing document type"},
      {R"({"documentType":"t","fields":[],"access":{"readers":[{}]}})",
       "form t: reader rule 1: grants nobody \u2014 add people, groups, roles, "
       "or a person field"},
  };
  // Every payload here has to parse, as the fault under test belongs to ValidateForm and not to
  // the reader.
  for (const Case& c : cases) {
    Form form = MakeForm(c.payload);
    auto st = ValidateForm(&form);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value())
          << c.payload << ": " << (st ? "" : st.error().message());
    } else {
      ASSERT_FALSE(st.has_value()) << c.payload;
      EXPECT_EQ(st.error().message(), c.want);
      // The kind matters besides the text: a broken rule is kValidation, while JSON of the wrong
      // shape is kInvalidArgument.
      EXPECT_TRUE(st.error().Is(base::ErrorKind::kValidation));
    }
  }
  EXPECT_EQ(ValidateForm(nullptr).error().message(), "form: nil");
}

TEST(NormalizeFormTest, RepairsOnlyTheTwoCases) {
  // Fields "c", "r" and "e" need repair: no expression, no reference at all, and a reference whose
  // only target is blank. "k" has a blank single target but a usable list and "x" has an
  // expression, so both must stay as they are.
  Form form = MakeForm(R"({"documentType":"t","fields":[
      {"name":"c","type":"computed"},
      {"name":"r","type":"reference"},
      {"name":"e","type":"reference","reference":{"targetType":""}},
      {"name":"k","type":"reference","reference":{"targetType":"","targetTypes":["client"]}},
      {"name":"x","type":"computed","computed":"sum"}]})");
  NormalizeForm(&form);
  EXPECT_EQ(form.fields[0].type, "text");
  EXPECT_EQ(form.fields[1].type, "text");
  EXPECT_FALSE(form.fields[1].reference.has_value());
  EXPECT_EQ(form.fields[2].type, "text");
  EXPECT_EQ(form.fields[3].type, "reference");
  EXPECT_EQ(form.fields[3].reference->target_types,
            std::vector<std::string>{"client"});
  EXPECT_EQ(form.fields[4].type, "computed");
  // Passes when the call simply returns.
  NormalizeForm(nullptr);
}

TEST(PresentationTest, EffectiveSanitizeAndBoundFields) {
  auto app = ParseApplication(Obj(R"({"name":"a","documentTypes":[
      {"name":"todo","kind":"task","doneField":"state","doneValue":"done","bodyField":"text"}]})"));
  ASSERT_TRUE(app.has_value());
  ChildCollection only_kind = Child("todo", P("task"));
  auto p = EffectivePresentation(&*app, only_kind);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->done_field, "state");
  EXPECT_EQ(p->done_value, "done");
  EXPECT_EQ(p->body_field, "text");

  // Naming another done field cuts off the default value as well: "done" is a value of "state" and
  // means nothing for "finished".
  ChildCollection with_done = Child("todo", P("task", "finished"));
  auto q = EffectivePresentation(&*app, with_done);
  EXPECT_EQ(q->done_field, "finished");
  EXPECT_EQ(q->done_value, "");

  EXPECT_TRUE(EffectivePresentation(&*app, Child("todo")).has_value());
  // The app has no type "other", so there are no defaults and no kind. The null app on the next
  // line ends the same way.
  EXPECT_FALSE(EffectivePresentation(&*app, Child("other")).has_value());
  EXPECT_FALSE(EffectivePresentation(nullptr, Child("todo")).has_value());

  Form child = MakeForm(R"({"documentType":"todo","fields":[
      {"name":"text","type":"text"},
      {"name":"state","type":"select","options":["open","done"]},
      {"name":"tick","type":"checkbox"},
      {"name":"who","type":"person"},
      {"name":"when","type":"date"}]})");
  // "finished" is not an option of "state", so the done binding is dropped, and a task without one
  // yields no presentation.
  CollectionPresentation select_bad = P("task", "state", "finished");
  EXPECT_FALSE(select_bad.Sanitize(&child).has_value());
  // "when" is given as author and as date. It is a date field, so it is refused as author but
  // stays as date, and BoundFields lists it once.
  CollectionPresentation select_ok =
      P("task", "state", "done", "text", "when", "when");
  auto s = select_ok.Sanitize(&child);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->done_value, "done");
  EXPECT_EQ(s->author_field, "");  // not a person field
  EXPECT_EQ(s->BoundFields(&child),
            (std::vector<std::string>{"state", "text", "when"}));
  // The value "yes" has no use on a checkbox, so it is cleared while the field stays.
  CollectionPresentation checkbox = P("task", "tick", "yes");
  auto c = checkbox.Sanitize(&child);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->done_field, "tick");
  EXPECT_EQ(c->done_value, "");
  // With no child form Sanitize clears both names, yet the note itself survives because only tasks
  // need a binding. BoundFields drops "ghost" when it can look in the child form and returns both
  // names unchecked when it cannot.
  CollectionPresentation note = P("note", "", "", "ghost", "who");
  auto n = note.Sanitize(nullptr);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->body_field, "");
  EXPECT_EQ(n->author_field, "");
  EXPECT_EQ(note.BoundFields(&child), std::vector<std::string>{"who"});
  EXPECT_EQ(note.BoundFields(nullptr),
            (std::vector<std::string>{"ghost", "who"}));
}

TEST(QuickAddTest, Entries) {
  // The extra fields cover the ways a default is decided. The hidden "kind" and the required
  // "prio" pass on their defaults, the required "calc" and "files" are skipped without blocking,
  // and the optional "title" adds nothing.
  Form child = MakeForm(R"({"documentType":"update","fields":[
      {"name":"body","type":"textarea"},
      {"name":"title","type":"text"},
      {"name":"kind","type":"hidden","default":"memo"},
      {"name":"calc","type":"computed","computed":"x","required":true},
      {"name":"files","type":"attachment","required":true},
      {"name":"prio","type":"number","required":true,"default":2}]})");
  // The presentation's own body field wins over the default "title", and the label " Update " is
  // trimmed and lowered before its article is chosen.
  CollectionPresentation note = P("note", "", "", "body");
  auto q = QuickAddFor(&note, &child, "title", " Update ");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->field, "body");
  EXPECT_EQ(q->placeholder, "Add an update\u2026");
  EXPECT_TRUE(q->multiline);
  // The defaults follow the order of the form's fields.
  EXPECT_EQ(json::WriteCompact(QuickAddToJson(*q)),
            "{\"field\":\"body\",\"placeholder\":\"Add an "
            "update\u2026\",\"multiline\":true,"
            "\"defaults\":{\"kind\":\"memo\",\"prio\":2}}");

  // The child has no field "done", and the entry is still made: QuickAddFor does not look at the
  // done binding. The blank label falls back to "to-do".
  CollectionPresentation task = P("task", "done");
  auto t = QuickAddFor(&task, &child, "title", "");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->field, "title");
  EXPECT_EQ(t->placeholder, "Add a to-do");
  EXPECT_FALSE(t->multiline);

  // With no body field in the presentation, the default passed by the caller becomes the target.
  CollectionPresentation message = P("message");
  EXPECT_EQ(QuickAddFor(&message, &child, "body", "")->placeholder,
            "Write a message\u2026");
  CollectionPresentation comment = P("comment");
  EXPECT_EQ(QuickAddFor(&comment, &child, "body", "Idea")->placeholder,
            "Add an idea\u2026");
  EXPECT_FALSE(QuickAddFor(&comment, &child, "prio", "")
                   .has_value());  // not a text field
  CollectionPresentation other = P("line_item");
  EXPECT_FALSE(QuickAddFor(&other, &child, "body", "").has_value());

  // "state" is required and has no default, so a record made from the body alone would be
  // incomplete and no entry is offered.
  Form blocked =
      MakeForm(R"({"documentType":"x","fields":[{"name":"body","type":"text"},
      {"name":"state","type":"select","required":true,"options":["a"]}]})");
  EXPECT_FALSE(QuickAddFor(&note, &blocked, "body", "").has_value());
  // A required hidden field without a default blocks the entry too, as the user has no way to fill
  // it.
  Form hidden =
      MakeForm(R"({"documentType":"x","fields":[{"name":"body","type":"text"},
      {"name":"h","type":"hidden","required":true}]})");
  EXPECT_FALSE(QuickAddFor(&note, &hidden, "body", "").has_value());
}

TEST(FieldTest, HeldRefKindAndShelvedOptions) {
  // "t" once held a reference and options, which are shelved. "u" has shelved options that are a
  // number, to show that unreadable ones do no harm.
  Form form = MakeForm(R"({"documentType":"t","fields":[
      {"name":"t","type":"text","shelvedReference":{"targetType":"c"},"shelvedOptions":"a;b"},
      {"name":"p","type":"person"},
      {"name":"u","type":"text","shelvedOptions":7}]})");
  const Field& text = form.fields[0];
  const json::Value user = J(R"("USER:0E6D4A0C-3F55-4D5E-9A43-1B2C3D4E5F60")");
  const json::Value uuid = J(R"("0e6d4a0c-3f55-4d5e-9a43-1b2c3d4e5f60")");
  const json::Value other = J(R"("hello")");
  const json::Value number = J("5");
  // The prefix and the id are in upper case here, so case must not matter when a user is
  // recognised. The person field reports nothing for the same value, since there it is the field's
  // normal content.
  EXPECT_EQ(text.HeldRefKind(&user), "person");
  EXPECT_EQ(form.fields[1].HeldRefKind(&user), "");
  // A bare UUID could be ordinary text, so it counts as a reference only on a field with a shelved
  // reference. Field "u" has none and gives an empty kind for the same value.
  EXPECT_EQ(text.HeldRefKind(&uuid), "reference");
  EXPECT_EQ(form.fields[2].HeldRefKind(&uuid), "");  // never held a reference
  EXPECT_EQ(text.HeldRefKind(&other), "");
  EXPECT_EQ(text.HeldRefKind(&number), "");
  EXPECT_EQ(text.ShelvedOptions(),
            (OptionList{{"a", "a", ""}, {"b", "b", ""}}));
  // Shelved options that cannot be read give an empty list and no error.
  EXPECT_TRUE(form.fields[2].ShelvedOptions().empty());
}

// A stored "decimals" outside 0 to 20 (written by hand or by another
// program) never reaches a number formatter as such.
TEST(FieldTest, DecimalPlacesHeldWithinRange) {
  // Values are held to 0 and 20 at the ends. INT64_MAX checks that this happens before the
  // narrowing to int: cut to 32 bits first it would become -1 and end at 0 instead of 20.
  const std::pair<int64_t, int> cases[] = {{-3, 0},  {0, 0},   {2, 2},
                                           {20, 20}, {21, 20}, {INT64_MAX, 20}};
  for (auto [stored, used] : cases) {
    Field f;
    f.decimals = stored;
    EXPECT_EQ(f.DecimalPlaces(), used) << stored;
  }
}

TEST(FieldTypeTest, ClosedList) {
  // Fixes the size of the list, so adding or removing a field type has to be confirmed here.
  EXPECT_EQ(kAllFieldTypes.size(), 27u);
  EXPECT_TRUE(ValidFieldType("signature"));
  // Type names are case-sensitive, which is why ValidateForm refuses "Text".
  EXPECT_FALSE(ValidFieldType("Text"));
  EXPECT_TRUE(TextualFieldType("address"));
  EXPECT_FALSE(TextualFieldType("select"));
}

}  // namespace
}  // namespace orvane::design
