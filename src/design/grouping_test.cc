/*
 * Checks the grouping functions mostly through tables of cases, each run under a SCOPED_TRACE that
 * names the failing one. NamedLabeler stands in for the source of person names and record titles,
 * and Choice builds the fields. The cases cover keys, labels, order, board lanes and the derived
 * board grouping, including null pointers and empty keys.
 */
#include "design/grouping.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;

// Knows one person and two records. For others it returns an empty string, and the label tests
// expect the raw key to be shown then.
class NamedLabeler : public ViewLabeler {
 public:
  std::string PersonName(std::string_view id) override {
    return id == "user:me" ? "Me" : "";
  }
  std::string ReferenceTitle(std::string_view uuid) override {
    if (uuid == "r1") return "zulu";
    if (uuid == "r2") return "Alpha";
    return "";
  }
};

// Builds a field of whatever type is passed, not just choice types; the tests also use it for
// text, number and reference fields.
Field Choice(std::string name, std::string type,
             std::vector<Option> options = {}) {
  Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.options = std::move(options);
  return f;
}

TEST(GroupKeyTest, KeysOfValues) {
  struct Case {
    const char* value;  // "-" for none
    const char* key;
  };
  const Case cases[] = {
      {"-", ""},
      {"null", ""},
      {R"("")", ""},
      {"[]", ""},
      {R"(["b","a"])", R"(["b","a"])"},
      {R"(["<&>",1.50,null])", R"(["\u003c\u0026\u003e",1.50,null])"},
      {R"("x y")", "x y"},
      {"5", "5"},
      {"1.50", "1.50"},
      {"true", "true"},
      {R"({"b":1,"a":[2]})", "map[a:[2] b:1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The "-" case must not reach J, since it is not JSON; v is then just a placeholder and a null
    // pointer is passed.
    json::Value v = std::string(c.value) == "-" ? json::Value() : J(c.value);
    EXPECT_EQ(GroupKeyOf(std::string(c.value) == "-" ? nullptr : &v), c.key);
  }
  EXPECT_EQ(GroupKeyValues(R"(["a",null,1.5,true])"),
            (std::vector<std::string>{"a", "", "1.5", "true"}));
  // An empty list is still a list: the result holds an empty vector, unlike the inputs below,
  // which give no vector at all.
  EXPECT_EQ(GroupKeyValues("[]"), std::vector<std::string>{});
  // "[" is too short, "[1" starts like a list but fails to parse, and the others do not begin with
  // a bracket.
  for (const char* not_list : {"[", "[1", "x", "", R"({"a":1})"})
    EXPECT_FALSE(GroupKeyValues(not_list).has_value()) << not_list;
}

TEST(GroupLabelTest, FirstRuleThatAnswers) {
  NamedLabeler named;
  ViewLabels labels(&named);
  Field select =
      Choice("s", "select", {{"a", "", ""}, {"a", "Ay", ""}, {"b", "Bee", ""}});
  // The same retired option is given to a select and to a text field, so the cases show that the
  // field type alone decides whether its label appears.
  select.extra.Set("shelvedOptions", J(R"([{"value":"old","label":"Old"}])"));
  Field retyped = Choice("t", "text");
  retyped.extra.Set(
      "shelvedOptions",
      J(R"([{"value":"old","label":"Old"},{"value":"x","label":""}])"));
  Field multi = Choice("m", "multiselect", {{"a", "Ay", ""}, {"b", "Bee", ""}});
  Field person = Choice("p", "person");
  Field ref = Choice("r", "reference");
  struct Case {
    const Field* field;
    const char* key;
    const char* label;
  };
  // The null field case uses "r1", which the labeler does know: without a field nothing marks the
  // key as a reference, so it stays as it is.
  const Case cases[] = {
      {&select, "a", "Ay"},     // first option with a label
      {&select, "old", "old"},  // a choice field shows no retired label
      {&retyped, "old", "Old"},
      {&retyped, "x", "x"},
      {&multi, R"(["b","a","zz"])", "Bee, Ay, zz"},
      {&person, "user:me", "Me"},
      {&person, "user:other", "user:other"},
      {&ref, "r2", "Alpha"},
      {&ref, "gone", "gone"},
      {&retyped, "user:00000000-0000-4000-8000-000000000000",
       "user:00000000-0000-4000-8000-000000000000"},
      {nullptr, "r1", "r1"},
      {&select, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GroupLabel(c.field, &labels, c.key), c.label);
  }
  EXPECT_EQ(GroupLabel(&ref, nullptr, "r2"), "r2");
}

TEST(GroupOrderTest, OptionsNumbersLabelsThenKeys) {
  NamedLabeler named;
  ViewLabels labels(&named);
  struct Case {
    const char* name;
    Field field;
    std::vector<std::string> keys;
    std::vector<std::string> want;
  };
  // Where labels decide, the key may mislead: r1 is titled "zulu" and r2 "Alpha", while "unknown"
  // is its own label, hence r2, unknown, r1. In the text field "1e3" precedes "2" because its
  // first digit run is 1; read as a number it would be 1000.
  Case cases[] = {
      {"options first, unlisted values by label, empty last",
       Choice("s", "select",
              {{"todo", "", ""}, {"doing", "", ""}, {"done", "", ""}}),
       {"", "zeta", "done", "Alpha", "todo"},
       {"todo", "done", "Alpha", "zeta", ""}},
      {"numbers by value before other text",
       Choice("n", "number"),
       {"10", "abc", "9", "", "-1", "1e400"},
       {"-1", "9", "10", "1e400", "abc", ""}},
      {"text fields compare their words, not their numbers",
       Choice("t", "text"),
       {"2", "1e3", "B", "a"},
       {"1e3", "2", "a", "B"}},
      {"words by their digit runs' values",
       Choice("t", "text"),
       {"Item 10", "item 9", "Item 9b"},
       {"item 9", "Item 9b", "Item 10"}},
      {"references by title, ignoring case",
       Choice("r", "reference"),
       {"r1", "r2", "unknown"},
       {"r2", "unknown", "r1"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupLabelFn label = [&](const std::string& k) {
      return GroupLabel(&c.field, &labels, k);
    };
    EXPECT_EQ(OrderedGroupKeysBy(&c.field, c.keys, &label), c.want);
  }
  // With neither field nor label function, only the empty-last rule and the raw key are left to
  // sort by.
  EXPECT_EQ(OrderedGroupKeysBy(nullptr, {"b", "", "a"}, nullptr),
            (std::vector<std::string>{"a", "b", ""}));
}

TEST(BoardLanesTest, EveryOptionTheFilterAdmits) {
  View board;
  board.display_mode = "board";
  board.group_by = GroupBy{"status", {}};
  const Field status = Choice(
      "status", "select",
      {{"todo", "To do", ""}, {"doing", "Doing", ""}, {"done", "Done", ""}});
  struct Case {
    const char* filter;  // "" for none
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"todo", "doing", "done"}},
      {R"({"field":"status","op":"neq","value":"done"})", {"todo", "doing"}},
      {R"({"field":"owner","op":"eq","value":"x"})", {"todo", "doing", "done"}},
      {R"({"field":"status","op":"in","value":["doing","todo"]})",
       {"todo", "doing"}},
      {R"({"kind":"or"})", {"todo", "doing", "done"}},
      {R"({"kind":"or","children":[{"field":"status","op":"eq","value":"done"},{"field":"n","op":"gt","value":1}]})",
       {"todo", "doing", "done"}},
      {R"({"kind":"and","children":[{"field":"status","op":"neq","value":"todo"},{"field":"status","op":"neq","value":"done"}]})",
       {"doing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    FilterPtr f;
    // Without a filter text f stays null, which admits every option.
    if (*c.filter) f = *FilterFromJson(J(c.filter));
    // Records only in Doing; the seen key always stays.
    EXPECT_EQ(BoardLaneKeysBy(board, &status, {"doing"}, f.get(), nullptr),
              c.want);
  }
  // Outside a board the options add nothing, so only the key passed in comes back.
  View table = board;
  table.display_mode = "table";
  EXPECT_EQ(BoardLaneKeysBy(table, &status, {"doing"}, nullptr, nullptr),
            std::vector<std::string>{"doing"});
}

TEST(DerivedBoardLaneTest, FirstSelectField) {
  Form form;
  form.document_type = "task";
  form.fields = {Choice("tags", "multiselect"), Choice("stage", "select"),
                 Choice("status", "select")};
  auto bundle = *NewBundle(std::nullopt, {form}, {});
  View v;
  v.document_type = "task";
  v.display_mode = "board";
  // "tags" comes first but is a multiselect, so it is passed over; "stage" wins over "status" by
  // position.
  EXPECT_EQ(WithDerivedBoardLane(v, &bundle).group_by->field, "stage");
  EXPECT_FALSE(WithDerivedBoardLane(v, nullptr).group_by.has_value());

  View off = v;
  off.group_by = GroupBy{};  // the overlay's "-"
  // A grouping with an empty field still counts as set, so it is kept and no select field replaces
  // it.
  EXPECT_EQ(WithDerivedBoardLane(off, &bundle).group_by->field, "");
  View cards = v;
  cards.display_mode = "cards";
  EXPECT_FALSE(WithDerivedBoardLane(cards, &bundle).group_by.has_value());
  Form unnamed = form;
  // Index 1 is "stage". Blanking its name must leave the board ungrouped rather than move on to
  // "status".
  unnamed.fields[1].name = "";
  auto b2 = *NewBundle(std::nullopt, {unnamed}, {});
  EXPECT_FALSE(WithDerivedBoardLane(v, &b2).group_by.has_value());
}

}  // namespace
}  // namespace orvane::design
