/*
 * Checks the order of view records from two sides. One test sorts small lists of records through
 * SortViewDocsIn and compares their titles, which serve as record names; the other compares every
 * pair and triple of awkward values through CompareViewValues to prove the rules a C++ sort relies
 * on. Payloads and values are written as JSON text, and the helpers below build the records and
 * the select field both tests need.
 */
#include "design/view_sort.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;

// Only the title and payload are set; payload is the text of a JSON object.
model::Document Rec(std::string title, std::string_view payload) {
  model::Document d;
  d.title = std::move(title);
  d.payload = test_json::Obj(payload);
  return d;
}

std::vector<std::string> Titles(const std::vector<model::Document>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.title);
  return out;
}

// The field is always named "s", the key the select cases sort by. Ranks come from the option
// values alone, so the rest stays empty.
Field Select(std::vector<std::string> values) {
  Field f;
  f.name = "s";
  f.type = "select";
  for (auto& v : values) f.options.push_back(Option{v, "", ""});
  return f;
}

TEST(SortViewDocsTest, OrdersAsViewsShowThem) {
  Form form;
  form.fields.push_back(Select({"todo", "doing", "done"}));
  Field retyped;
  retyped.name = "r";
  retyped.type = "text";
  // A text field that still carries options from before. Their labels, not their values, must
  // decide: "zz" sorts as "aa", ahead of "B", and "in_progress" as "In progress", after it.
  retyped.extra.Set("shelvedOptions",
                    J(R"([{"value":"in_progress","label":"In progress"},
                          {"value":"zz","label":"aa"}])"));
  form.fields.push_back(retyped);

  struct Case {
    const char* name;
    std::vector<SortKey> keys;
    std::vector<model::Document> in;  // in the lister's order
    std::vector<std::string> want;
  };
  // Keys "n" and "w" name no field of the form, so they take the path without ranks. In the number
  // case "9" and "10" stand as 9 and 10 after 5, where plain text order would put "10" before "9".
  const Case cases[] = {
      {"missing values last ascending",
       {{"n", false}},
       {Rec("none", "{}"), Rec("two", R"({"n":2})"),
        Rec("null", R"({"n":null})"), Rec("one", R"({"n":1})")},
       {"one", "two", "none", "null"}},
      {"missing values first descending",
       {{"n", true}},
       {Rec("two", R"({"n":2})"), Rec("none", "{}"), Rec("one", R"({"n":1})")},
       {"none", "two", "one"}},
      {"numbers by value, then words",
       {{"n", false}},
       {Rec("abc", R"({"n":"abc"})"), Rec("ten", R"({"n":"10"})"),
        Rec("1a", R"({"n":"1a"})"), Rec("nine", R"({"n":"9"})"),
        Rec("five", R"({"n":5})")},
       {"five", "nine", "ten", "1a", "abc"}},
      {"equal numbers keep the lister's order",
       {{"n", false}},
       {Rec("b", R"({"n":"7"})"), Rec("a", R"({"n":"007"})")},
       {"b", "a"}},
      {"select by option position, unlisted values tie",
       {{"s", false}},
       {Rec("x", R"({"s":"zebra"})"), Rec("done", R"({"s":"done"})"),
        Rec("blank", R"({"s":""})"), Rec("y", R"({"s":"apple"})"),
        Rec("todo", R"({"s":"todo"})")},
       {"blank", "todo", "done", "x", "y"}},
      {"retired option under its label, ignoring case",
       {{"r", false}},
       {Rec("zz", R"({"r":"zz"})"), Rec("prog", R"({"r":"in_progress"})"),
        Rec("b", R"({"r":"B"})")},
       {"zz", "b", "prog"}},
      {"words ignore case and accents",
       {{"w", false}},
       {Rec("sk", R"({"w":"Skärgårds"})"), Rec("ep", R"({"w":"Épicerie"})"),
        Rec("ez", R"({"w":"ezra"})"), Rec("ab", R"({"w":"Ångström"})"),
        Rec("ec", R"({"w":"éclair"})"), Rec("EC", R"({"w":"Eclair"})"),
        Rec("zo", R"({"w":"Zoë"})"), Rec("ae", R"({"w":"Äbo"})")},
       {"ae", "ab", "ec", "EC", "ep", "ez", "sk", "zo"}},
      {"second key breaks ties of the first",
       {{"s", false}, {"title", true}},
       {Rec("a", R"({"s":"done"})"), Rec("c", R"({"s":"done"})"),
        Rec("b", R"({"s":"todo"})")},
       {"b", "c", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sort works in place and the cases are const, so each one sorts a copy.
    std::vector<model::Document> docs = c.in;
    SortViewDocsIn(docs, c.keys, &form);
    EXPECT_EQ(Titles(docs), c.want);
  }
}

// A C++ sort needs a strict weak ordering; values a plain "numbers when both
// are numbers, else words" comparison would put in a cycle ("9" < "10" <
// "1a" < "9") must still line up, in a select field and out of one.
TEST(SortViewDocsTest, ComparisonIsAStrictWeakOrdering) {
  // Mixes numbers, texts that read or nearly read as numbers, numbers past the range of a double,
  // both zeros, empty text, containers and null, so that values of all classes meet each other.
  const std::vector<json::Value> values = {
      J(R"("9")"),     J(R"("10")"),    J(R"("1a")"),   J(R"("NaN")"),
      J(R"("inf")"),   J(R"("1e400")"), J("1e400"),     J(R"("")"),
      J(R"(" 5")"),    J("5"),          J("-0"),        J("0"),
      J("true"),       J(R"("true")"),  J(R"(["a"])"),  J("[]"),
      J(R"({"a":1})"), J(R"("B")"),     J(R"("b")"),    J(R"("todo")"),
      J(R"("done")"),  J("null"),       J(R"("0x10")"), J(R"("ß")")};
  // "9" is an option here, so the same text is ranked in this field and a number in the others.
  // The ranks are 0 to 2, and other non-empty texts tie at 3.
  const Field select = Select({"todo", "done", "9"});
  Field text;
  text.name = "t";
  text.type = "text";
  // Covers the ranked path, the path without ranks and a key that names no field.
  const Field* fields[] = {&select, &text, nullptr};
  for (const Field* f : fields) {
    SCOPED_TRACE(f ? f->type : "no field");
    auto cmp = [&](size_t a, size_t b) {
      return CompareViewValues(&values[a], &values[b], f);
    };
    const size_t n = values.size();
    for (size_t a = 0; a < n; ++a) {
      EXPECT_EQ(cmp(a, a), 0) << WriteCompact(values[a]);
      for (size_t b = 0; b < n; ++b) {
        // Results are exactly -1, 0 or 1, so swapping the arguments must give the exact negative.
        // ASSERT stops at the first bad pair instead of reporting thousands.
        ASSERT_EQ(cmp(a, b), -cmp(b, a))
            << WriteCompact(values[a]) << " " << WriteCompact(values[b]);
        for (size_t c = 0; c < n; ++c) {
          // Using <= covers ties as well as strict order: if a ties with b and b with c, this
          // check and its mirror image force a to tie with c.
          if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
            ASSERT_LE(cmp(a, c), 0)
                << WriteCompact(values[a]) << " " << WriteCompact(values[b])
                << " " << WriteCompact(values[c]);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane::design
