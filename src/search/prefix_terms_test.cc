#include "search/prefix_terms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::search {
namespace {

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-5ca1e00000ab";

class PrefixTermsTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    ASSERT_NE(db_, nullptr);
  }

  // Writes `rows` entries whose title is `title`.
  void Add(const std::string& title, int rows) {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    for (int i = 0; i < rows; ++i) {
      ASSERT_TRUE(tx->Exec("INSERT INTO docs_fts (doc_uuid, title, body) "
                           "VALUES ('', ?, 'x')",
                           title)
                      .has_value());
    }
    ASSERT_TRUE(tx->Commit().has_value());
  }

  std::optional<PrefixTerms> Find(const std::string& match) {
    EXPECT_TRUE(OpenTermsTable(*db_).has_value());
    auto tx = db_->Begin();
    EXPECT_TRUE(tx.has_value());
    if (!tx) return std::nullopt;
    auto terms = FindPrefixTerms(*tx, match);
    EXPECT_TRUE(terms.has_value()) << terms.error().message();
    return terms ? *terms : std::nullopt;
  }

  appdb::testing_util::TempDir tmp_;
  std::shared_ptr<appdb::DB> db_;
};

TEST_F(PrefixTermsTest, AFewRareTermsBesideTheWordStandForThePrefix) {
  Add("record", 40);
  Add("records", 3);
  Add("recorded record", 2);
  Add("Recordar", 5);
  Add("recording", 1);
  Add("reco", 1);
  Add("straße strasse", 2);
  Add("strassen", 9);
  struct Case {
    const char* match;
    std::optional<std::string> want;  // nullopt: the prefix as it is
    bool several = false;
  } cases[] = {
      // The word itself first, then the longer words in the index's order.
      {R"("record"*)",
       R"("record" OR "recordar" OR "recorded" OR "recording" OR "records")",
       true},
      {R"("RECORDI"*)", R"("recording")"},
      {R"("recordings"*)", R"("recordings")"},  // no term: nothing found
      {R"("reco"*)",
       R"("reco" OR "record" OR "recordar" OR "recorded" OR "recording" OR )"
       R"("records")",
       true},
      {R"("x"*)", R"("x")"},
      {R"("stras"*)", R"("strassen" OR "strasse")", true},
      // The index folds letters other than ASCII its own way.
      {R"("straß"*)", std::nullopt},
      {R"("stra"*)", std::nullopt},  // "straße" is a term
      {R"("e-mail"*)", std::nullopt},
      // Not one prefix.
      {R"("record")", std::nullopt},
      {R"("plan" "record"*)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match);
    std::optional<PrefixTerms> got = Find(c.match);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->match, *c.want);
    EXPECT_EQ(got->several, c.several);
  }
}

TEST_F(PrefixTermsTest, ManyTermsOrManyRowsBesideTheFirstKeepThePrefix) {
  Add("record", 10);
  for (size_t i = 0; i < kMaxPrefixTerms; ++i) {
    Add("recorda" + std::string(1, static_cast<char>('a' + i)), 1);
  }
  Add("plan", 10);
  Add("planned", static_cast<int>(kMaxOtherTermRows / 2));
  Add("plans", static_cast<int>(kMaxOtherTermRows / 2));
  EXPECT_FALSE(Find(R"("record"*)").has_value());  // one term too many
  EXPECT_TRUE(Find(R"("recorda"*)").has_value());  // sixteen, none the word
  EXPECT_TRUE(Find(R"("recordaa"*)").has_value());
  ASSERT_TRUE(Find(R"("plan"*)").has_value());  // at the bound
  Add("planner", 1);
  EXPECT_FALSE(Find(R"("plan"*)").has_value());
  // Without the word itself the commonest longer one is walked.
  std::optional<PrefixTerms> plann = Find(R"("plann"*)");
  ASSERT_TRUE(plann.has_value());
  EXPECT_EQ(plann->match, R"("planned" OR "planner")");
}

}  // namespace
}  // namespace orvane::search
