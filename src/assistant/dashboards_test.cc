// Dashboard cards in proposals: the repair of what the model left out, the
// checks of added and updated dashboards with their plain sentences, the
// read-back of updates, and the card-by-card build of a new app's
// dashboards.
#include "assistant/dashboards.h"

#include <gtest/gtest.h>

#include "assistant/dashboard_newapp.h"
#include "assistant/dashboard_readback.h"
#include "assistant/test_support.h"

namespace orvane::assistant {
namespace {

using testing::J;
using testing::JobsBundle;

// Wraps a dashboard's JSON in a change with one "update_dashboard" operation. The operation's name
// is always "overview", the dashboard JobsBundle stores, so a test that needs another target has
// to build its own change.
design::Change Update(std::string_view dashboard) {
  design::Change c;
  c.operations.push_back(design::ChangeOperation{
      "update_dashboard", json::Object{{"name", json::Value("overview")},
                                       {"dashboard", J(dashboard)}}});
  return c;
}

// Pins the exact wording, because these pieces go into prompts and into sentences people read; a
// changed word here changes both.
TEST(DashboardsTest, WordsAndPromptPieces) {
  EXPECT_EQ(OrWords({}), "");
  EXPECT_EQ(OrWords({"a"}), "a");
  EXPECT_EQ(OrWords({"count", "sum", "avg"}), "count, sum or avg");
  EXPECT_EQ(WithArticle("Apple"), "an Apple");
  // Empty text has no first letter to test, so it must fall through to "a " without reading one.
  EXPECT_EQ(WithArticle(""), "a ");
  // A kind with a single size takes the "can only be" form; one with two sizes lists them with
  // "or".
  EXPECT_EQ(SizesSentence("pie"), "a donut can only be medium");
  EXPECT_EQ(SizesSentence("stat"), "a number can be small or medium");
  EXPECT_EQ(KindWords("gauge"), "card");
  EXPECT_EQ(
      CardSizesSentence(),
      "Card sizes: stat small or medium; bar medium or large; pie medium; "
      "line medium or large; table medium or large; activity medium or "
      "large; heading large.");
  // The leading newline in the needle proves that the entry starts a line of its own in the block.
  EXPECT_NE(CardTypesBlock().find("\n- pie (\"Donut\"): "), std::string::npos);
  design::Widget untitled;
  // Positions are 0-based and the words 1-based, so position 2 reads "card 3".
  EXPECT_EQ(CardTitle(2, untitled), "card 3");
  untitled.title = "  Open  ";
  EXPECT_EQ(CardTitle(2, untitled), "\"Open\"");
}

TEST(DashboardsTest, PromptShowsDrawnSizes) {
  auto b = JobsBundle();
  json::Array list = DashboardsForPrompt(b.get());
  // Asserted, not expected, because the lines below index list[0].
  ASSERT_EQ(list.size(), 1u);
  // A missing label is compared as a null value, so the test reports a mismatch and does not
  // dereference a null pointer.
  EXPECT_EQ(json::WriteCompact(list[0].Find("label") ? *list[0].Find("label")
                                                     : json::Value()),
            "\"Overview\"");
  const json::Array& cards =
      list[0].Find("dashboard")->Find("widgets")->as_array();
  ASSERT_EQ(cards.size(), 3u);
  // A card stored without a size shows the size it is drawn at.
  EXPECT_TRUE(cards[0].Find("size")->is_string());
  // Compared as the number's text, so a limit rewritten as 5.0 would also fail.
  EXPECT_EQ(cards[2].Find("limit")->number_text(), "5");
}

TEST(DashboardsTest, KeepsWhatTheModelDidNotWrite) {
  auto b = JobsBundle();
  // No icon, no label; the list card loses its limit in the model's copy,
  // the bar card changes kind, the stat card loses its filter.
  design::Change c = Update(R"({"name":"overview","icon":"  ","widgets":[
      {"id":"open_tasks","type":"stat","title":"Open tasks","documentType":"task","agg":"count"},
      {"id":"by_status","type":"pie","title":"Tasks by status","documentType":"task","field":"status"},
      {"id":"task_list","type":"table","title":"Task list","view":"tasks"}]})");
  // Edits the change in place, before anything is applied; the expectations below read the
  // repaired operation itself.
  KeepWhatTheModelDidNotWrite(b.get(), &c);
  const json::Value& d = *c.operations[0].params.Find("dashboard");
  // The proposed icon was only spaces, which counts as not written, so the stored one returns.
  EXPECT_EQ(d.Find("icon")->as_string(), "chart");
  EXPECT_EQ(d.Find("label")->as_string(), "Overview");
  const json::Array& w = d.Find("widgets")->as_array();
  EXPECT_EQ(w[0].Find("filter"), nullptr);  // a key the model writes
  EXPECT_EQ(w[1].Find("size"), nullptr);    // a new kind keeps nothing
  // This card kept its id and its kind, so the limit missing from the model's copy comes back from
  // the stored card.
  EXPECT_EQ(w[2].Find("limit")->number_text(), "5");
}

// Runs each proposed card list through ApplyChange and then CheckProposedDashboards, comparing the
// sentence a person would read.
TEST(DashboardsTest, ChecksOfChangedDashboards) {
  auto b = JobsBundle();
  struct Case {
    std::string name;
    std::string widgets;  // the proposed cards
    // The value "*" marks a refusal that has no sentence of its own and must repeat the
    // validator's text.
    std::string plain;    // "" when the change passes
  };
  // Every case proposes a single card, so an untitled one is named "card 1", while a titled one is
  // named by its title in quotes.
  const std::vector<Case> cases = {
      {"unchanged cards pass",
       R"([{"id":"open_tasks","type":"stat","title":"Open tasks","documentType":"task","agg":"count","filter":{"field":"status","op":"eq","value":"open"}}])",
       ""},
      {"a stat sized large",
       R"([{"id":"n","type":"stat","title":"Big","documentType":"task","agg":"count","size":"large"}])",
       "\"Big\" cannot be \"large\": a number can be small or medium"},
      {"an unknown calculation",
       R"([{"id":"n","type":"stat","title":"T","documentType":"task","agg":"median"}])",
       "\"T\" asks for a calculation dashboards do not have: a card can count, "
       "add up or average"},
      {"a list without a view", R"([{"id":"l","type":"table"}])",
       "card 1 is a list with no view to show"},
      {"a stat without a calculation",
       R"([{"id":"n","type":"stat","documentType":"task"}])",
       "card 1 is a number with no calculation chosen"},
      {"a card without an id",
       R"([{"type":"stat","documentType":"task","agg":"count"}])", "*"},
      {"a bar over a missing field",
       R"([{"id":"b","type":"bar","title":"By colour","documentType":"task","field":"colour"}])",
       "\"By colour\" groups by a field its collection does not have"},
      {"a bar by title",
       R"([{"id":"b","type":"bar","documentType":"task","field":"title"}])",
       ""},
      {"a list of a view the app lacks",
       R"([{"id":"l","type":"table","title":"L","view":"nope"}])",
       "\"L\" shows a view this app does not have"},
      {"a sum of a text field",
       R"([{"id":"s","type":"stat","title":"S","documentType":"task","agg":"sum","field":"name"}])",
       "\"S\" calculates from a field that is not a number on its collection"},
      {"a line over a number",
       R"([{"id":"l","type":"line","title":"L","documentType":"task","field":"amount"}])",
       "\"L\" follows a field that is not one of its collection's dates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    design::Change ch =
        Update(R"({"name":"overview","widgets":)" + c.widgets + "}");
    auto applied = design::ApplyChange(*b, ch);
    // Applying has to succeed even for the faulty cards: the refusal under test must come from the
    // dashboard check, not from ApplyChange. A failure here ends the whole test, not just this
    // case.
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    auto st = CheckProposedDashboards(b.get(), &applied->bundle, &ch);
    if (c.plain.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
      // The code below reads st.error(), which exists only when the check failed, so passing cases
      // stop here.
      continue;
    }
    ASSERT_FALSE(st.has_value());
    // A refusal can arrive with a CardRefusal payload or as an ordinary error. The payload's plain
    // sentence is preferred; without one, the error's message is what gets compared.
    const CardRefusal* r = AsCardRefusal(st.error());
    const std::string plain = r != nullptr ? r->plain : st.error().message();
    if (c.plain == "*") {
      // No plain sentence fits: the validator's own text.
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(plain, r->err.message());
    } else {
      EXPECT_EQ(plain, c.plain);
    }
  }
}

// One read-back: the proposed cards, and the lines and warnings expected for them. Both lists are
// compared whole and in order, so an extra line fails a case too.
struct ReadCase {
  std::string name;
  std::string widgets;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};

TEST(DashboardsTest, ReadBackOfUpdates) {
  auto b = JobsBundle();
  // These three strings restate the stored cards. The first case expects no lines from them, so if
  // JobsBundle's cards change, these must follow or every case gains unrelated lines.
  const std::string stat =
      R"({"id":"open_tasks","type":"stat","title":"Open tasks","documentType":"task","agg":"count","filter":{"field":"status","op":"eq","value":"open"}})";
  const std::string bar =
      R"({"id":"by_status","type":"bar","title":"Tasks by status","documentType":"task","field":"status","size":"medium"})";
  const std::string list =
      R"({"id":"task_list","type":"table","title":"Task list","view":"tasks","limit":5})";
  // The swap turns stat, bar, list into bar, stat, list. Bar and list keep their relative order,
  // so only the stat card is reported as moved, not both cards.
  const std::vector<ReadCase> cases = {
      {"the same dashboard", "[" + stat + "," + bar + "," + list + "]", {}, {}},
      {"a swap is one move",
       "[" + bar + "," + stat + "," + list + "]",
       {"Moves \"Open tasks\" after \"Tasks by status\""},
       {}},
      {"a removed card",
       "[" + stat + "," + bar + "]",
       {"Removes \"Task list\""},
       {}},
      {"a rename",
       R"([{"id":"open_tasks","type":"stat","title":"Still open","documentType":"task","agg":"count","filter":{"field":"status","op":"eq","value":"open"}},)" +
           bar + "," + list + "]",
       {"Renames \"Open tasks\" to \"Still open\""},
       {}},
      {"a new kind",
       "[" + stat +
           R"(,{"id":"by_status","type":"pie","title":"Tasks by status","documentType":"task","field":"status","size":"medium"},)" +
           list + "]",
       {"Turns \"Tasks by status\" into a donut"},
       {}},
      {"an added copy of a card",
       "[" + stat + "," + bar + "," + list +
           R"(,{"id":"open2","type":"stat","title":"Open tasks","documentType":"task","agg":"count","filter":{"field":"status","op":"eq","value":"open"}}])",
       {"Adds \"Open tasks\", a small number, after \"Task list\""},
       {"\"Open tasks\" would be on this dashboard twice, showing the same "
        "thing both times."}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Icon and label are written out because this test does not call KeepWhatTheModelDidNotWrite;
    // leaving them out could read as a change to the dashboard itself.
    design::Change ch = Update(
        R"({"name":"overview","icon":"chart","label":"Overview","widgets":)" +
        c.widgets + "}");
    auto applied = design::ApplyChange(*b, ch);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    DashboardReading r = ReadDashboardChange(b.get(), &applied->bundle, &ch);
    // Touched means that the change addresses a dashboard, not that something differs: it is true
    // for the unchanged dashboard as well.
    EXPECT_TRUE(r.touched);
    EXPECT_TRUE(r.only_updates);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.warnings, c.warnings);
  }
}

// An update equal to what is stored must not be offered: the read-back clears the proposal and
// answers with a sentence instead.
TEST(DashboardsTest, NothingToChangeAnswersSo) {
  auto b = JobsBundle();
  design::Change ch = Update(
      R"({"name":"overview","icon":"chart","label":"Overview","widgets":[
      {"id":"open_tasks","type":"stat","title":"Open tasks","documentType":"task","agg":"count","filter":{"field":"status","op":"eq","value":"open"}},
      {"id":"by_status","type":"bar","title":"Tasks by status","documentType":"task","field":"status","size":"medium"},
      {"id":"task_list","type":"table","title":"Task list","view":"tasks","limit":5}]})");
  auto applied = design::ApplyChange(*b, ch);
  ASSERT_TRUE(applied.has_value());
  Reply reply;
  reply.applied = std::make_shared<design::Bundle>(applied->bundle);
  Proposal p;
  p.change = ch;
  // A bullet from the model, planted to show that it goes together with the change it described.
  p.bullets = {"model's"};
  // The call clears reply.applied, the owner of the bundle passed in as a raw pointer, so that
  // pointer must not be used afterwards.
  ReadBackDashboards(b.get(), reply.applied.get(), reply, p);
  EXPECT_FALSE(p.change.has_value());
  EXPECT_EQ(reply.applied, nullptr);
  EXPECT_TRUE(p.bullets.empty());
  EXPECT_EQ(reply.message,
            "The \"Overview\" dashboard already looks like that, so there is "
            "nothing to change.");
}

TEST(DashboardsTest, RestatedRepeatWarningsGo) {
  design::Widget w;
  w.id = "open2";
  w.title = "Open tasks";
  const std::vector<design::Widget> repeated = {w};
  // The title is matched without regard to case but as whole words. "Reopen tasksmith twice"
  // contains the letters of "open tasks" inside longer words and therefore stays.
  EXPECT_EQ(
      WithoutRestatedRepeats({"The Open tasks card is there twice.",
                              "Pick a colour.", "Reopen tasksmith twice"},
                             repeated),
      (std::vector<std::string>{"Pick a colour.", "Reopen tasksmith twice"}));
  // Both a, c, d and b, c, d are longest here. The choice decides which card a swap reports as
  // moved: keeping b leaves a as the mover.
  EXPECT_EQ(
      LongestCommon({"a", "b", "c", "d"}, {"b", "a", "c", "d"}),
      (std::set<std::string>{"b", "c", "d"}));  // a tie advances in the first
  EXPECT_EQ(AndWords({"\"A\"", "\"B\"", "\"C\""}), "\"A\", \"B\" and \"C\"");
}

// Feeds one dashboard whose cards are each sound, repairable or hopeless, and checks that a bad
// card costs only itself.
TEST(DashboardsTest, NewAppDashboardsCardByCard) {
  // The collection declares no fields, yet the cards over "status" and "when" survive below: a
  // missing field does not drop a card at this stage, while the unknown collection "invoice" does.
  auto app =
      design::ParseApplication(
          J(R"({"name":"Shop","documentTypes":[{"name":"order","label":"Order"}]})")
              .as_object())
          .value();
  json::Object dash = J(R"({"name":"overview","label":"Overview","widgets":[
      {"id":"a","type":"stat","documentType":"order","agg":"count","size":"large"},
      {"id":"b","type":"bar","documentType":"order","field":"status","size":"small"},
      {"id":"c","type":"heading","title":"Later","size":"medium"},
      {"id":"d","type":"stat","documentType":"order","agg":"median","size":7},
      {"id":"a","type":"stat","documentType":"order","agg":"count"},
      {"id":"e","type":"stat","documentType":"order"},
      {"id":"f","type":"line","documentType":"order","field":"when","bucket":"hour",
       "filter":{"kind":"and","children":[{"field":"s","op":"in","value":"x"}]}},
      {"id":"g","type":"bar","documentType":"invoice","field":"x"},
      "not a card"]})")
                          .as_object();
  NewAppDashboard d = NewAppDashboardOf(dash, app);
  ASSERT_TRUE(d.dashboard.has_value());
  std::vector<std::string> ids, sizes;
  for (const design::Widget& w : d.dashboard->widgets) {
    ids.push_back(w.id);
    sizes.push_back(w.size);
  }
  // The second "a" goes because its id is taken, "e" because it has no calculation; the first
  // holder of an id wins.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "f"}));
  // A size the kind cannot have is replaced by one it can: large becomes small for the stat, small
  // becomes medium for the bar. The numeric 7 and the absent size both end up empty.
  EXPECT_EQ(sizes,
            (std::vector<std::string>{"small", "medium", "large", "", ""}));
  EXPECT_EQ(d.dashboard->widgets[3].agg, "count");
  // Index 4 is card "f", the seventh proposed, since dropped cards leave no gap. Its unknown
  // bucket "hour" becomes "month".
  EXPECT_EQ(d.dashboard->widgets[4].bucket, "month");
  // The "in" operator takes a list, so the lone value "x" is wrapped in one.
  EXPECT_EQ(json::WriteCompact(design::FilterToJson(
                d.dashboard->widgets[4].filter->children[0])),
            R"({"field":"s","op":"in","value":["x"]})");
  // Notes count positions in the model's list, from 1 and including dropped cards, so they say 5,
  // 6, 8 and 9. Repaired cards leave no note.
  ASSERT_EQ(d.notes.size(), 4u);
  EXPECT_TRUE(d.notes[0].starts_with("card 5 left out: "));
  EXPECT_TRUE(d.notes[1].starts_with("card 6 left out: "));
  EXPECT_TRUE(d.notes[2].starts_with("card 8 left out: "));
  EXPECT_EQ(d.notes[3], "card 9 left out: not an object");

  json::Object none =
      J(R"({"name":"x","widgets":[{"id":"e","type":"stat","documentType":"order"}]})")
          .as_object();
  NewAppDashboard gone = NewAppDashboardOf(none, app);
  EXPECT_FALSE(gone.dashboard.has_value());
  // When every proposed card is dropped the dashboard goes too, and the note saying so comes last,
  // after the card's own.
  EXPECT_EQ(gone.notes.back(), "left out: no card survived");
  json::Object nameless = J(R"({"widgets":[]})").as_object();
  EXPECT_TRUE(
      NewAppDashboardOf(nameless, app).notes[0].starts_with("left out: "));
  // A list that was empty from the start is different from one emptied by refusals: the dashboard
  // is kept.
  json::Object empty = J(R"({"name":"empty","widgets":[]})").as_object();
  EXPECT_TRUE(NewAppDashboardOf(empty, app).dashboard.has_value());
}

}  // namespace
}  // namespace orvane::assistant
