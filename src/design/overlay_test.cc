/*
 * Tests the overlay and lens functions mainly with tables of inputs and expected texts. Filters
 * are built from JSON and compared as compact JSON, so key order and an absent "kind" count in the
 * expectations. TaskForm supplies the one form the tests check against, with a date, an address,
 * two choice fields and a text field that has shelved options.
 */
#include "design/overlay.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;

std::string Text(const FilterPtr& f) {
  return f ? json::WriteCompact(FilterToJson(*f)) : "none";
}

// The failed expectation does not stop the test, so a filter that cannot be read comes back as
// null and shows up as "none" in Text.
FilterPtr F(std::string_view text) {
  auto f = FilterFromJson(J(text));
  EXPECT_TRUE(f.has_value());
  return f ? *f : nullptr;
}

// The fields are chosen to reach the branches under test: "due" is the only date, "home" allows
// address parts such as home.city, and "stage" is a text field that still carries options.
Form TaskForm() {
  Form form;
  form.document_type = "task";
  // The returned pointer is used before the next add, because a later push_back may move the
  // fields.
  auto add = [&](std::string name, std::string type) {
    Field f;
    f.name = std::move(name);
    f.type = std::move(type);
    form.fields.push_back(std::move(f));
    return &form.fields.back();
  };
  add("name", "text");
  add("due", "date");
  add("home", "address");
  Field* status = add("status", "select");
  status->options = {{"open", "Open", "#0a0"}, {"shut", "Shut", ""}};
  Field* kind = add("kind", "select");
  // The value a appears twice with different colours and b has none, which exercises both the
  // removal of duplicates and the skipping of options without a colour.
  kind->options = {{"a", "A", "#111"}, {"b", "B", ""}, {"a", "A2", "#222"}};
  Field* stage = add("stage", "text");
  // The second option has a label equal to its value, so it adds no other spelling and must never
  // widen a condition.
  stage->extra.Set("shelvedOptions",
                   J(R"([{"value":"in_progress","label":"In progress"},
                         {"value":"same","label":"same"}])"));
  return form;
}

// A condition list {"kind":"and","children":[n conditions]}.
std::string Conditions(int n) {
  // Each leaf uses "empty", an operator that needs no value, so the number of conditions is the
  // only thing that varies.
  std::string s = R"({"kind":"and","children":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += R"({"field":"name","op":"empty"})";
  }
  return s + "]}";
}

TEST(ParseOverlayTest, Filters) {
  // A valid filter of exactly the cap, padded inside its operand.
  std::string at_cap = R"({"field":"name","op":"eq","value":"")";
  // The text is 36 bytes long at this point and the padding goes between the last two quotes.
  // Inserting 8192 - 36 - 1 = 8155 letters gives 8191 bytes, and the closing brace brings it to
  // exactly 8192.
  at_cap.insert(at_cap.size() - 1,
                std::string(kMaxOverlayFilterBytes - at_cap.size() - 1, 'x'));
  at_cap += "}";
  ASSERT_EQ(at_cap.size(), kMaxOverlayFilterBytes);
  // 33 empty groups hold no condition at all, so this must pass the limit of 32; it is also kept,
  // since the root has children even though they are empty.
  std::string nested_empty = R"({"kind":"and","children":[)";
  for (int i = 0; i < 33; ++i)
    nested_empty += i ? R"(,{"kind":"and"})" : R"({"kind":"and"})";
  nested_empty += "]}";

  struct Case {
    std::string filter;
    std::string want;  // the filter kept, "none", or "error: <text>"
  };
  // The rows come in pairs around the limits: 8192 bytes pass and one added blank fails, 32
  // conditions pass and 33 fail. Empty top-level groups and a JSON null are accepted but leave no
  // filter.
  const Case cases[] = {
      {at_cap, "kept"},
      {at_cap + " ", "error: overlay filter too large"},
      {Conditions(32), "kept"},
      {Conditions(33), "error: overlay filter has 33 conditions (max 32)"},
      {nested_empty, "kept"},
      {R"({"kind":"and"})", "none"},
      {R"({"kind":"or","children":[]})", "none"},
      {"null", "none"},
      {"{}", "error: overlay filter: condition without a field"},
      {R"({"field":"name","op":"like"})",
       R"(error: overlay filter: unknown operator "like")"},
      {"[1", "error: overlay filter: "},
      {R"({"field":"name","op":"in","value":"x"})",
       R"(error: overlay filter: "in" needs a list of values)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.substr(0, 80));
    auto o = ParseOverlay(c.filter, "", "");
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(o.has_value());
      // Only the start is compared, so the row for broken JSON can fix the prefix without
      // depending on the parser's wording.
      EXPECT_TRUE(o.error().message().starts_with(c.want.substr(7)))
          << o.error().message();
      EXPECT_TRUE(o.error().Is(base::ErrorKind::kInvalidArgument));
    } else {
      ASSERT_TRUE(o.has_value()) << o.error().message();
      EXPECT_EQ(o->filter != nullptr, c.want == "kept");
    }
  }
}

TEST(ParseOverlayTest, SortAndGroup) {
  struct Case {
    const char* sort;
    const char* field;  // "" for no key
    bool desc;
  };
  // The direction is matched exactly, so "due:DESC" sorts ascending, as does "a:b:desc", where the
  // text after the first colon is "b:desc". A text with nothing before the colon gives no key.
  const Case cases[] = {{"due:desc", "due", true}, {"due:asc", "due", false},
                        {"due", "due", false},     {"due:DESC", "due", false},
                        {":desc", "", false},      {"", "", false},
                        {"a:b:desc", "a", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort);
    auto o = ParseOverlay("", c.sort, "-");
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->group, "-");
    if (*c.field == 0) {
      EXPECT_TRUE(o->sort.empty());
    } else {
      ASSERT_EQ(o->sort.size(), 1u);
      EXPECT_EQ(o->sort[0].field, c.field);
      EXPECT_EQ(o->sort[0].desc, c.desc);
    }
  }
}

TEST(ValidateOverlayTest, AgainstTheForm) {
  const Form form = TaskForm();
  struct Case {
    const char* filter;
    const char* sort;
    const char* group;
    const char* error;  // "" for none
  };
  // The rows follow the rules field by field. "title" passes with "within" though it has no date
  // type to check, and "createdAt" is refused in a filter while "updatedAt" is allowed as a sort.
  // In the "or" row the first leaf is a valid address part, so the error must come from the
  // second, which shows that the walk goes on past a good child.
  const Case cases[] = {
      {R"({"field":"name","op":"eq","value":"x"})", "", "", ""},
      {R"({"field":"title","op":"within","value":"today"})", "", "", ""},
      {R"({"field":"nope","op":"eq","value":"x"})", "", "",
       R"(unknown filter field "nope")"},
      {R"({"field":"createdAt","op":"empty"})", "", "",
       R"(unknown filter field "createdAt")"},
      {R"({"kind":"or","children":[{"field":"home.city","op":"eq","value":"x"},{"field":"x.city","op":"eq","value":"y"}]})",
       "", "", R"(unknown filter field "x.city")"},
      {R"({"field":"home.city","op":"within","value":"today"})", "", "",
       R"("home.city" is not a date field)"},
      {R"({"field":"name","op":"anniversary","value":"today"})", "", "",
       R"("name" is not a date field)"},
      {R"({"field":"name","op":"not_within","value":"today"})", "", "", ""},
      {R"({"field":"due","op":"within","value":"today"})", "", "", ""},
      {"", "updatedAt:desc", "", ""},
      {"", "nope", "", R"(unknown sort field "nope")"},
      {"", "", "-", ""},
      {"", "", "status", ""},
      {"", "", "title", R"(cannot group by "title")"},
      {"", "", "createdAt", R"(cannot group by "createdAt")"},
      {"", "", "nope", R"(cannot group by "nope")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.sort + " " + c.group);
    auto o = ParseOverlay(c.filter, c.sort, c.group);
    // Parsing has to succeed for all rows, so that an error seen below comes from the check
    // against the form.
    ASSERT_TRUE(o.has_value()) << o.error().message();
    auto st = ValidateOverlay(&*o, &form);
    EXPECT_EQ(st.has_value() ? "" : st.error().message(), c.error);
    // Without a form every field is known.
    EXPECT_TRUE(ValidateOverlay(&*o, nullptr).has_value() ||
                std::string(c.group) == "title" ||
                std::string(c.group) == "createdAt");
  }
}

TEST(ApplyOverlayTest, CombinesWithTheView) {
  const Form form = TaskForm();
  View view;
  view.name = "v";
  view.document_type = "task";
  view.filter = F(R"({"field":"name","op":"not_empty"})");
  view.sort = {{"name", false}, {"due", true}};
  view.group_by = GroupBy{"kind", {{"b", "#bbb"}}};

  // Goes through ParseOverlay, so the overlays applied here have the same shape as those made from
  // query texts. The form is passed along, which is what lets a new grouping find its colours.
  auto apply = [&](const View& v, const char* filter, const char* sort,
                   const char* group) {
    auto o = ParseOverlay(filter, sort, group);
    EXPECT_TRUE(o.has_value());
    return ApplyOverlay(v, &*o, &form);
  };
  // An empty overlay leaves the view as it was.
  View same = apply(view, "", "", "");
  EXPECT_EQ(json::WriteCompact(ViewToJson(same)),
            json::WriteCompact(ViewToJson(view)));

  // The view's two sort keys are replaced by the single overlay key, while the filters are joined
  // with the view's own first. The empty group text keeps the grouping by kind.
  View both = apply(view, R"({"field":"due","op":"empty"})", "due:desc", "");
  EXPECT_EQ(
      Text(both.filter),
      R"({"kind":"and","children":[{"field":"name","op":"not_empty"},{"field":"due","op":"empty"}]})");
  ASSERT_EQ(both.sort.size(), 1u);
  EXPECT_TRUE(both.sort[0].desc);
  EXPECT_EQ(both.group_by->field, "kind");
  // The original view must still have its single condition, as the joined filter is a new node
  // above it.
  EXPECT_EQ(Text(view.filter), R"({"field":"name","op":"not_empty"})");

  // An empty "and" in the view is treated as no filter, so the result is the overlay's condition
  // alone and not a group around it.
  View empty_and = view;
  empty_and.filter = F(R"({"kind":"and"})");
  EXPECT_EQ(
      Text(apply(empty_and, R"({"field":"due","op":"empty"})", "", "").filter),
      R"({"field":"due","op":"empty"})");

  View off = apply(view, "", "", "-");
  // The grouping is still present but has no field; code that only tests has_value would take it
  // for a grouping.
  ASSERT_TRUE(off.group_by.has_value());
  EXPECT_EQ(off.group_by->field, "");
  EXPECT_TRUE(off.group_by->color_map.empty());

  // Another field takes its options' colours (a value listed twice keeps its
  // last one); the view's own field keeps the view's map.
  View other = apply(view, "", "", "status");
  // The "shut" option has no colour and so is missing from the map.
  EXPECT_EQ(
      other.group_by->color_map,
      (std::vector<std::pair<std::string, std::string>>{{"open", "#0a0"}}));
  View again = apply(view, "", "", "kind");
  // The view's map wins here although the form has a colour for a, because the grouping field has
  // not changed.
  EXPECT_EQ(again.group_by->color_map,
            (std::vector<std::pair<std::string, std::string>>{{"b", "#bbb"}}));
  View plain = view;
  // With the view's grouping gone, the same field now takes the colours of the form's options, and
  // a keeps #222, the later of its two.
  plain.group_by.reset();
  EXPECT_EQ(apply(plain, "", "", "kind").group_by->color_map,
            (std::vector<std::pair<std::string, std::string>>{{"a", "#222"}}));
  EXPECT_TRUE(apply(plain, "", "", "name").group_by->color_map.empty());
}

TEST(LensTest, ParsesChecksAndWrites) {
  const Form form = TaskForm();
  // The unknown key "extra" must be ignored, not refused, and the null filter must not come back
  // in the written lens.
  auto lens =
      ParseLens(R"({"filter":null,"sort":"due:desc","extra":1})", &form);
  ASSERT_TRUE(lens.has_value()) << lens.error().message();
  EXPECT_FALSE(lens->filter.has_value());
  EXPECT_FALSE(lens->Empty());
  EXPECT_EQ(LensToJson(*lens), R"({"sort":"due:desc"})");

  // The keys arrive in another order than they are written, and 1.50 must keep its trailing zero,
  // as the filter is stored as given. The grouping "-" is a choice in its own right and is saved.
  auto full = ParseLens(
      R"({"groupBy":"-","filter":{"field":"name","op":"eq","value":1.50}})",
      &form);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(
      LensToJson(*full),
      R"({"filter":{"field":"name","op":"eq","value":1.50},"groupBy":"-"})");

  // The second body has a filter member, but a group without children, so the lens still counts as
  // empty.
  for (const char* empty : {"{}", R"({"filter":{"kind":"and"},"sort":""})"}) {
    auto e = ParseLens(empty, &form);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->Empty()) << empty;
  }
  struct Bad {
    const char* body;
    const char* error_start;
  };
  // The first three rows fail in the check against the form, the fourth while the filter is
  // parsed. The last three fail in reading the lens itself: a sort that is not text, a body that
  // is an array, and one without its closing brace.
  const Bad bad[] = {
      {R"({"sort":"nope"})", R"(unknown sort field "nope")"},
      {R"({"groupBy":"title"})", R"(cannot group by "title")"},
      {R"({"filter":{"field":"x","op":"eq"}})", R"(unknown filter field "x")"},
      {R"({"filter":{}})", "overlay filter: condition without a field"},
      {R"({"sort":5})", "json: "},
      {"[]", "json: "},
      {R"({"sort":"due")", "json: "},
  };
  for (const Bad& b : bad) {
    auto l = ParseLens(b.body, &form);
    ASSERT_FALSE(l.has_value()) << b.body;
    EXPECT_TRUE(l.error().message().starts_with(b.error_start))
        << l.error().message();
  }
}

TEST(WithHeldChoicesTest, FindsRetiredOptionValues) {
  const Form form = TaskForm();
  struct Case {
    const char* filter;
    const char* want;
  };
  // Conditions made by the widening carry "kind" while those read without it are written back
  // without it, so the expected texts also tell which nodes are new. In the last row the outer
  // "or" stays and its single child becomes a nested "or", with "PROG" matching "In progress"
  // regardless of case.
  const Case cases[] = {
      {R"({"kind":"condition","field":"stage","op":"eq","value":"in progress"})",
       R"({"kind":"condition","field":"stage","op":"in","value":["in progress","in_progress","In progress"]})"},
      {R"({"kind":"condition","field":"stage","op":"neq","value":"in progress"})",
       R"({"kind":"and","children":[{"kind":"condition","field":"stage","op":"neq","value":"in progress"},{"kind":"condition","field":"stage","op":"neq","value":"in_progress"},{"kind":"condition","field":"stage","op":"neq","value":"In progress"}]})"},
      {R"({"kind":"condition","field":"stage","op":"contains","value":"prog"})",
       R"({"kind":"or","children":[{"kind":"condition","field":"stage","op":"contains","value":"prog"},{"kind":"condition","field":"stage","op":"in","value":["in_progress"]}]})"},
      // The value itself matches, and is not collected twice.
      {R"({"field":"stage","op":"eq","value":"in_progress"})",
       R"({"kind":"condition","field":"stage","op":"in","value":["in_progress","In progress"]})"},
      // Nothing to find: a label equal to its value, another operator, a
      // choice field, a field the form lacks, a value that is not text.
      {R"({"field":"stage","op":"eq","value":"same"})",
       R"({"field":"stage","op":"eq","value":"same"})"},
      {R"({"field":"stage","op":"gt","value":"in progress"})",
       R"({"field":"stage","op":"gt","value":"in progress"})"},
      {R"({"field":"status","op":"eq","value":"in progress"})",
       R"({"field":"status","op":"eq","value":"in progress"})"},
      {R"({"field":"gone","op":"eq","value":"in progress"})",
       R"({"field":"gone","op":"eq","value":"in progress"})"},
      {R"({"field":"stage","op":"eq","value":3})",
       R"({"field":"stage","op":"eq","value":3})"},
      {R"({"kind":"or","children":[{"field":"stage","op":"contains","value":"PROG"}]})",
       R"({"kind":"or","children":[{"kind":"or","children":[{"field":"stage","op":"contains","value":"PROG"},{"kind":"condition","field":"stage","op":"in","value":["in_progress"]}]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Text(WithHeldChoices(F(c.filter), &form)), c.want);
  }
  // A null filter must come back as null even when a form is given.
  EXPECT_EQ(WithHeldChoices(nullptr, &form), nullptr);
}

}  // namespace
}  // namespace orvane::design
