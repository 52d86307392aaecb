/*
 * Checks how a dashboard's cards are sized and which dashboards are refused. Listed cases pin
 * exact sizes and messages; two generated tests then feed lists too numerous to write out through
 * ExpectInvariants, which replays the drawing of rows four columns wide. One generated test uses
 * only cards without a size, so that sizes are derived, and the other gives at least one card a
 * size, which turns derivation off. The validation cases parse a dashboard from JSON text before
 * checking it, and compare whole sentences, so rewording a message fails here.
 */
#include "design/dashboard.h"

#include <gtest/gtest.h>

#include <random>

#include "design/application.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

// Builds a card list from type and size pairs; an empty size stands for a card on which none was
// chosen.
std::vector<Widget> Cards(
    std::initializer_list<std::pair<const char*, const char*>> kinds) {
  std::vector<Widget> out;
  for (const auto& [type, size] : kinds) {
    Widget w;
    // The id is the card's index, taken before the card is pushed, so ids run "0", "1", "2" and
    // never repeat within a list.
    w.id = std::to_string(out.size());
    w.type = type;
    w.size = size;
    out.push_back(std::move(w));
  }
  return out;
}

using Sizes = std::vector<std::string>;

TEST(LayoutWidgetSizesTest, ListedLayouts) {
  struct Case {
    std::vector<Widget> cards;
    Sizes want;
  };
  // Widths are 1, 2 and 4 columns for small, medium and large. Five figures at one column each
  // would leave three columns of the second row bare, so the last three widen: 1+1+2 fills the
  // first row and 2+2 the second. A bar left alone on its row grows to large, as the third of
  // three bars does, but a lone pie stays medium because that is the one size a pie may have.
  const Case cases[] = {
      {Cards({{"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"bar", ""},
              {"pie", ""},
              {"line", ""},
              {"table", ""}}),
       {"small", "small", "medium", "medium", "medium", "medium", "medium",
        "medium", "medium"}},
      {Cards({{"heading", ""}, {"table", ""}, {"stat", ""}, {"bar", ""}}),
       {"large", "medium", "medium", "large"}},
      {Cards({{"bar", ""}, {"bar", ""}, {"bar", ""}}),
       {"medium", "medium", "large"}},
      {Cards({{"pie", ""}}), {"medium"}},
      {Cards({{"activity", ""}}), {"large"}},
      {Cards({{"stat", ""}}), {"medium"}},
      {Cards({{"stat", ""}, {"line", ""}}), {"medium", "medium"}},
      {Cards({{"stat", ""}, {"stat", ""}}), {"medium", "medium"}},
      {Cards({{"stat", ""}, {"stat", ""}, {"stat", ""}}),
       {"small", "small", "medium"}},
      {Cards({{"stat", ""}, {"stat", ""}, {"stat", ""}, {"stat", ""}}),
       {"small", "small", "small", "small"}},
      {Cards({{"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""}}),
       {"small", "small", "small", "small", "medium", "medium"}},
      {Cards({{"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""},
              {"stat", ""}}),
       {"small", "small", "small", "small", "small", "small", "medium"}},
      {Cards({{"gauge", ""}}), {"medium"}},
      // One size anywhere: nothing is derived, refused sizes fall back to the
      // kind's default.
      {Cards({{"stat", "large"},
              {"pie", "small"},
              {"gauge", "large"},
              {"bar", ""},
              {"stat", "medium"}}),
       {"small", "medium", "medium", "medium", "medium"}},
  };
  for (const Case& c : cases) {
    std::string kinds;
    // Spells the input as type/size pairs, so that a failing case can be told from its neighbours
    // in the output.
    for (const Widget& w : c.cards) kinds += w.type + "/" + w.size + " ";
    EXPECT_EQ(LayoutWidgetSizes(c.cards), c.want) << kinds;
  }
  EXPECT_TRUE(LayoutWidgetSizes({}).empty());
}

// Columns taken by a size on a row of four. Any text other than "small" and "medium" counts as 4,
// so this does not check that a size is a known one; ExpectInvariants does that against
// WidgetSizes.
int Span(const std::string& size) {
  return size == "small" ? 1 : size == "medium" ? 2 : 4;
}

// The rows the page draws: cards wrap when the next one does not fit, headings
// stand alone.
void ExpectInvariants(const std::vector<Widget>& cards, const Sizes& sizes,
                      const std::string& what) {
  // A fatal check, because the loop below indexes sizes by card position and would read past the
  // end if the lengths differed.
  ASSERT_EQ(sizes.size(), cards.size()) << what;
  int used = 0;
  for (size_t i = 0; i < cards.size(); ++i) {
    const auto allowed = WidgetSizes(cards[i].type);
    // An empty list from WidgetSizes marks a kind with no sizes of its own, such as "gauge"; such
    // a card must be drawn medium.
    if (!allowed.empty()) {
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), sizes[i]),
                allowed.end())
          << what << " card " << i << " drawn " << sizes[i];
    } else {
      EXPECT_EQ(sizes[i], "medium") << what;
    }
    const int span = Span(sizes[i]);
    EXPECT_LE(span, 4) << what;
    // Starts a new row before a heading or when the card does not fit. With 3 columns used, a
    // medium card makes 3+2=5, so it opens a row and used becomes 2.
    if (cards[i].type == "heading" || used + span > 4) used = 0;
    used += span;
    EXPECT_LE(used, 4) << what;
    // Marks the heading's row as full, so that the next card wraps whatever its width.
    if (cards[i].type == "heading") used = 4;
  }
}

TEST(LayoutWidgetSizesTest, InvariantsOverEveryShortUnsizedList) {
  std::vector<std::string_view> kinds(kAllWidgetTypes.begin(),
                                      kAllWidgetTypes.end());
  kinds.push_back("gauge");  // a kind outside the seven
  // With k kinds there are k to the power n lists of length n, so the work grows steeply with the
  // limit on n: eight kinds and n = 6 already give 262144 lists.
  const size_t k = kinds.size();
  for (size_t n = 1; n <= 6; ++n) {
    size_t total = 1;
    for (size_t i = 0; i < n; ++i) total *= k;
    for (size_t code = 0; code < total; ++code) {
      std::vector<Widget> cards(n);
      std::string what;
      // Reads code as an n-digit number in base k, lowest digit first, each digit picking a kind.
      // With k = 8 and n = 2, code 10 gives digits 2 and 1, so kinds[2] then kinds[1]. Counting
      // code up to total thus meets each list exactly once.
      size_t c = code;
      for (size_t i = 0; i < n; ++i, c /= k) {
        cards[i].type = std::string(kinds[c % k]);
        what += cards[i].type + " ";
      }
      const Sizes sizes = LayoutWidgetSizes(cards);
      ExpectInvariants(cards, sizes, what);
      // Derived sizes only ever widen a card.
      for (size_t i = 0; i < n; ++i) {
        EXPECT_GE(Span(sizes[i]),
                  Span(std::string(DefaultWidgetSize(cards[i].type))))
            << what;
      }
      // A run of two or more figures fills whole rows of four columns.
      for (size_t i = 0; i < n;) {
        // Finds the run of figures starting at i; j ends one past it. Three figures drawn 1, 1 and
        // 2 give 4 columns, which passes. A single figure is exempt, since it is drawn medium and
        // may share its row with another card.
        size_t j = i;
        int columns = 0;
        while (j < n && cards[j].type == "stat") columns += Span(sizes[j++]);
        if (j - i >= 2) {
          EXPECT_EQ(columns % 4, 0) << what;
        }
        // Steps over the whole run, or over one card when there was no run. Without the one-card
        // step the loop would stay at the same i forever.
        i = j == i ? i + 1 : j;
      }
      // Stops at the first bad list, as one broken rule would otherwise be reported for thousands
      // of lists.
      if (HasFailure()) return;
    }
  }
}

TEST(LayoutWidgetSizesTest, InvariantsOverRandomSizedLists) {
  // The fixed seed, and plain remainders instead of library distributions, give the same lists on
  // each run, so a failure can be repeated.
  std::mt19937 rng(20240310);
  // "huge" is no valid size but is not empty either, so it exercises the fallback for refused
  // sizes.
  const std::vector<std::string> sizes = {"", "small", "medium", "large",
                                          "huge"};
  for (int round = 0; round < 5000; ++round) {
    const size_t n = 1 + rng() % 10;
    std::vector<Widget> cards(n);
    std::string what;
    for (Widget& w : cards) {
      w.type = std::string(kAllWidgetTypes[rng() % kAllWidgetTypes.size()]);
      w.size = sizes[rng() % sizes.size()];
      what += w.type + "/" + w.size + " ";
    }
    // The index starts at 1 to skip the empty size. One sized card is enough to turn derivation
    // off for the whole list, which the comparison with EffectiveWidgetSize below depends on.
    cards[rng() % n].size =
        sizes[1 + rng() % (sizes.size() - 1)];  // at least one sized card
    const Sizes got = LayoutWidgetSizes(cards);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(got[i], EffectiveWidgetSize(cards[i])) << what;
    ExpectInvariants(cards, got, what);
    if (HasFailure()) return;
  }
}

TEST(ValidateDashboardTest, Sentences) {
  // An application whose one collection is "task", so "note" stands for a collection it lacks.
  const Application typed = *ParseApplication(
      Obj(R"({"name":"a","documentTypes":[{"name":"task"}]})"));
  // An empty want means the dashboard must be accepted. A null app means there is no application
  // to look collections up in: a card reading "note" then passes, while a figure with no
  // collection chosen at all is still refused.
  struct Case {
    const char* widgets;
    const Application* app;
    const char* want;
  };
  // Many cards here break more than one rule, so the cases also pin the order of the checks. A
  // large stat with no collection is told about its size, and a line chart with bucket "year"
  // about the bucket, before the missing collection is mentioned. A table naming an unknown view
  // passes, as the view's existence is not checked at this point.
  const Case cases[] = {
      {R"([])", &typed, ""},
      {R"([{"type":"heading"}])", &typed, "card 1 has no id"},
      {R"([{"id":"a","type":"heading"},{"id":"a","type":"heading"}])", &typed,
       "card 2 has the same id as an earlier card"},
      {R"([{"id":"a","type":"gauge","title":"  Speed \"x\" "}])", &typed,
       R"("Speed \"x\"" is not a kind of card a dashboard can show ("gauge"))"},
      {R"([{"id":"a","type":"pie","size":"large"}])", &typed,
       R"(card 1 cannot be "large": a pie card can be medium)"},
      {R"([{"id":"a","type":"heading","size":"small"}])", &typed,
       R"(card 1 cannot be "small": a heading card can be large)"},
      {R"([{"id":"a","type":"stat","size":"large"}])", &typed,
       R"(card 1 cannot be "large": a stat card can be small or medium)"},
      {R"([{"id":"a","type":"heading","agg":"total"}])", &typed,
       R"(card 1 calculates "total", which is not count, sum or avg)"},
      {R"([{"id":"a","type":"line","bucket":"year"}])", &typed,
       R"(card 1 groups dates by "year", which is not day, week or month)"},
      {R"([{"id":"a","type":"bar","filter":{"op":"eq"}}])", &typed,
       "card 1 has a filter that cannot run: filter: condition without a "
       "field"},
      {R"([{"id":"a","type":"activity","documentTypes":["note"]}])", &typed,
       "card 1 follows a collection this app does not have"},
      {R"([{"id":"a","type":"activity","documentTypes":["note"]}])", nullptr,
       ""},
      {R"([{"id":"a","type":"table"}])", nullptr,
       "card 1 is a table with no view to show"},
      {R"([{"id":"a","type":"table","view":"no such view"}])", &typed, ""},
      {R"([{"id":"a","type":"stat","agg":"count"}])", nullptr,
       "card 1 has no collection chosen"},
      {R"([{"id":"a","type":"stat","agg":"count","documentType":"note"}])",
       &typed, "card 1 reads a collection this app does not have"},
      {R"([{"id":"a","type":"stat","agg":"count","documentType":"note"}])",
       nullptr, ""},
      {R"([{"id":"a","type":"bar","documentType":"task"}])", &typed,
       "card 1 is a chart with nothing to group by"},
      {R"([{"id":"a","type":"pie","documentType":"task"}])", &typed,
       "card 1 is a chart with nothing to group by"},
      {R"([{"id":"a","type":"line","documentType":"task"}])", &typed,
       "card 1 is a line chart with no date to follow"},
      {R"([{"id":"a","type":"stat","documentType":"task"}])", &typed,
       "card 1 is a stat with no calculation chosen"},
      {R"([{"id":"a","type":"stat","documentType":"task","agg":"count"}])",
       &typed, ""},
      {R"([{"id":"a","type":"stat","documentType":"task","agg":"sum"}])",
       &typed, "card 1 has no field to add up"},
      {R"([{"id":"a","type":"stat","documentType":"task","agg":"avg"}])",
       &typed, "card 1 has no field to average"},
  };
  for (const Case& c : cases) {
    auto d = ParseDashboard(
        Obj(std::string(R"({"name":"Home","widgets":)") + c.widgets + "}"));
    // Parsing must accept even the faulty cards; the rules under test belong to ValidateDashboard,
    // not to the reader.
    ASSERT_TRUE(d.has_value()) << c.widgets;
    auto st = ValidateDashboard(&*d, c.app);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value())
          << c.widgets << ": " << (st ? "" : st.error().message());
    } else {
      // Fatal, because the next line reads the error, which exists only when validation failed.
      ASSERT_FALSE(st.has_value()) << c.widgets;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  Dashboard nameless;
  EXPECT_EQ(ValidateDashboard(&nameless, nullptr).error().message(),
            "dashboard: name is required");
  EXPECT_EQ(ValidateDashboard(nullptr, nullptr).error().message(),
            "dashboard: nil");
  // A name of one space passes: the name must not be empty, but it is not trimmed first.
  Dashboard blank;
  blank.name = " ";
  EXPECT_TRUE(ValidateDashboard(&blank, &typed).has_value());
}

TEST(OrListTest, Words) {
  // An empty list gives an empty text, and no comma comes before "or" in longer lists.
  EXPECT_EQ(OrList(std::vector<std::string_view>{}), "");
  EXPECT_EQ(OrList(std::vector<std::string_view>{"a"}), "a");
  EXPECT_EQ(OrList(std::vector<std::string_view>{"a", "b"}), "a or b");
  EXPECT_EQ(OrList(std::vector<std::string_view>{"a", "b", "c"}), "a, b or c");
}

}  // namespace
}  // namespace orvane::design
