#include "search/top_hits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/test_support.h"
#include "search/entry_lengths.h"

namespace orvane::search {
namespace {

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-5ca1e00000aa";

class TopHitsTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    ASSERT_NE(db_, nullptr);
  }

  void Add(appdb::Querier& q, const std::string& title,
           const std::string& body) {
    ASSERT_TRUE(q.Exec("INSERT INTO docs_fts (doc_uuid, title, body) "
                       "VALUES ('', ?, ?)",
                       title, body)
                    .has_value());
  }

  TopHits Top(const std::string& match, size_t k, bool read_snippets = false,
              bool terms_of_one_word = false) {
    auto tx = db_->Begin();
    EXPECT_TRUE(tx.has_value()) << tx.error().message();
    if (!tx) return {};
    auto top = FindTopHits(*tx, match, k, read_snippets, terms_of_one_word);
    EXPECT_TRUE(top.has_value()) << top.error().message();
    return top ? *top : TopHits{};
  }

  // FTS5's own ranking of every hit, ties by rowid.
  std::vector<int64_t> Ranked(const std::string& match) {
    auto rows = db_->Query(
        "SELECT rowid FROM docs_fts WHERE docs_fts MATCH ? "
        "ORDER BY bm25(docs_fts, 0.0, 8.0, 1.0), rowid",
        match);
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    std::vector<int64_t> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.Int64(0));
    }
    return out;
  }

  // FTS5's snippet of every hit, by rowid.
  std::map<int64_t, std::string> Snippets(const std::string& match) {
    auto rows = db_->Query("SELECT rowid, " + std::string(kSnippetSql) +
                               " FROM docs_fts WHERE docs_fts MATCH ?",
                           match);
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    std::map<int64_t, std::string> out;
    if (rows) {
      for (const auto& r : *rows) out[r.Int64(0)] = r.Text(1);
    }
    return out;
  }

  appdb::testing_util::TempDir tmp_;
  std::shared_ptr<appdb::DB> db_;
};

// Rows of a few similar words in titles and bodies of every length, so that
// prefixes match many rows with scores close together, many of them equal,
// and one word is in most rows.
TEST_F(TopHitsTest, GivesTheFirstRowsOfTheFullRanking) {
  const char* words[] = {"bran",  "brass", "brave", "bread", "brick",
                         "crane", "crab",  "dram",  "drab",  "oak"};
  uint64_t seed = 88172645463325252u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  auto phrase = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += words[next() % 10];
    }
    return out;
  };
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  for (int i = 0; i < 600; ++i) {
    // Some bodies are long enough for places past 127, which take more than
    // one byte in the index's lists of places.
    int body_words = i % 37 == 0 ? 200 + next() % 200 : next() % 60;
    Add(*tx, phrase(1 + next() % 4), phrase(body_words) + " oak");
  }
  ASSERT_TRUE(tx->Commit().has_value());

  struct Case {
    const char* match;
    // The match ranked as the terms of this prefix (terms_of_one_word).
    const char* prefix = nullptr;
    // Rows come one by one out of the pass instead of a walk.
    bool several_phrases = false;
  } cases[] = {
      {R"("bra"*)"},   // the three-letter prefix index
      {R"("br"*)"},    // a shorter prefix: merged term lists
      {R"("brave")"},  // one word
      {R"("bra"* "crab")", nullptr, true},  // two phrases, both required
      {R"("crab bran")"},                   // a phrase of two words
      {R"("oak")"},                         // in every row: the smallest IDF
      {R"("zebra")"},                       // nothing
      // The terms a prefix starts, in titles and
      // bodies, some rows holding several of them.
      {R"("brass" OR "bran" OR "brave")", R"("bra"*)"},
      {R"("brick" OR "bread" OR "brave" OR "brass" OR "bran")", R"("br"*)"},
      {R"("crab" OR "crane")", R"("cra"*)"},
      {R"("zebra" OR "zebras")", R"("zeb"*)"},
  };
  for (const Case& c : cases) {
    std::string ranked_as = c.prefix != nullptr ? c.prefix : c.match;
    std::vector<int64_t> ranked = Ranked(ranked_as);
    std::map<int64_t, std::string> snippets = Snippets(ranked_as);
    for (size_t k : {size_t{1}, size_t{7}, size_t{50}, size_t{10000}}) {
      for (bool read_snippets : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << c.match << " k=" << k << " snippets=" << read_snippets);
        TopHits top = Top(c.match, k, read_snippets, c.prefix != nullptr);
        size_t n = std::min(k, ranked.size());
        EXPECT_EQ(top.rowids,
                  std::vector<int64_t>(ranked.begin(), ranked.begin() + n));
        EXPECT_EQ(top.matched, static_cast<int64_t>(ranked.size()));
        EXPECT_EQ(top.all, ranked.size() <= k);
        // A snippet as the page shows it: none without a marked term.
        auto shown = [](const std::string& snippet) {
          return snippet.find('\x02') == std::string::npos ? "" : snippet;
        };
        for (int64_t rowid : top.rowids) {
          auto it = top.snippets.find(rowid);
          // Read by the pass, or known empty to a walk: a row holding the
          // match in its title alone.
          if (read_snippets) {
            EXPECT_NE(it, top.snippets.end()) << rowid;
          } else if (!c.several_phrases) {
            EXPECT_EQ(it != top.snippets.end(), shown(snippets[rowid]).empty())
                << rowid;
          }
          // Where no row holds another term than the first in its body, the
          // terms' snippets are the prefix's.
          if (it == top.snippets.end() || top.other_terms_in_body) continue;
          EXPECT_EQ(shown(it->second), shown(snippets[rowid])) << rowid;
        }
      }
    }
  }
}

// A row that holds a term other than the first of a prefix's in its body
// among the best says so, wherever its turn comes in the walk; one that
// holds it only in its title does not.
TEST_F(TopHitsTest, TellsWhenABestRowHoldsAnotherTermInItsBody) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  for (int i = 0; i < 100; ++i) Add(*tx, "record", "plan");
  Add(*tx, "records", "plan");                       // 101: title only
  Add(*tx, "plan", "recorded record");               // 102: body
  Add(*tx, "record records recorded", "plan plan");  // 103: title only
  ASSERT_TRUE(tx->Commit().has_value());
  const std::string terms = R"("record" OR "records" OR "recorded")";
  for (bool read_snippets : {false, true}) {
    SCOPED_TRACE(read_snippets);
    std::vector<int64_t> ranked = Ranked(R"("record"*)");
    TopHits top = Top(terms, 5, read_snippets, true);
    EXPECT_EQ(top.rowids,
              std::vector<int64_t>(ranked.begin(), ranked.begin() + 5));
    EXPECT_FALSE(top.other_terms_in_body);
    EXPECT_TRUE(Top(terms, 200, read_snippets, true).other_terms_in_body);
  }
}

// Most rows of an app share their words and lengths ("Record 17", "Invoice
// 12"), so a search of a common word ties thousands of rows: the lowest
// rowids among equals come first, a better row found late still enters, and
// the work stays linear in the hits.
TEST_F(TopHitsTest, TiedRowsKeepTheLowestRowids) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  for (int i = 0; i < 3000; ++i) {
    std::string n = std::to_string(i % 10);
    if (i % 997 == 500) {
      Add(*tx, "record record", "plan");  // better: the word twice
    } else if (i % 7 == 3) {
      Add(*tx, "record " + n, "plan build done");  // worse: longer
    } else {
      Add(*tx, "record " + n, i % 2 ? "plan" : "done");
    }
  }
  ASSERT_TRUE(tx->Commit().has_value());
  for (const char* match : {R"("record")", R"("rec"*)", R"("plan")"}) {
    std::vector<int64_t> ranked = Ranked(match);
    for (size_t k : {size_t{1}, size_t{3}, size_t{50}, size_t{1500}}) {
      SCOPED_TRACE(testing::Message() << match << " k=" << k);
      TopHits top = Top(match, k);
      EXPECT_EQ(top.rowids,
                std::vector<int64_t>(ranked.begin(), ranked.begin() + k));
      // Linear in the hits: ties must not make every row pass over the
      // rows kept so far.
      EXPECT_LE(top.work, 2 * top.matched);
    }
  }
}

// Two kinds of rows whose scores differ by one unit in the last place before
// they are multiplied by the word's weight and are equal after it: for a
// word in half the rows (the weight's floor) and an average length of 3, the
// title twice and the body twice in 8 tokens, or the title once in 3. The
// lower rowids must come first although their rows scored lower on the way.
TEST_F(TopHitsTest, ScoresEqualOnlyAfterTheWeightTieByRowid) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  for (int i = 0; i < 200; ++i) {
    Add(*tx, "record record", "record record plan done plan done");
  }
  for (int i = 0; i < 300; ++i) Add(*tx, "record", "plan done");
  for (int i = 0; i < 500; ++i) Add(*tx, "", "oak");  // length 1
  ASSERT_TRUE(tx->Commit().has_value());
  std::vector<int64_t> ranked = Ranked(R"("record")");
  // FTS5 ranks the first rows written first: they tie.
  ASSERT_EQ(ranked.front(), 1);
  for (size_t k : {size_t{1}, size_t{7}, size_t{50}}) {
    SCOPED_TRACE(testing::Message() << "k=" << k);
    EXPECT_EQ(Top(R"("record")", k).rowids,
              std::vector<int64_t>(ranked.begin(), ranked.begin() + k));
  }
}

// The lengths a large index holds in memory follow every later write: the
// connection's own (committed or rolled back) and another connection's to
// the same file. Each change moves a row across the best few, so a length
// kept from before it would rank it in its old place.
TEST_F(TopHitsTest, HeldLengthsFollowWrites) {
  struct HoldLengths {
    HoldLengths() { EntryLengths::HoldSmallIndexesForTesting(true); }
    ~HoldLengths() { EntryLengths::HoldSmallIndexesForTesting(false); }
  } hold;
  struct Case {
    const char* name;
    std::function<void(appdb::DB& db)> change;
  };
  auto exec = [](appdb::Querier& q, const std::string& sql) {
    auto r = q.Exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  };
  // Makes an entry short through a connection of its own.
  auto other = [&](int rowid) {
    auto db = appdb::Open(tmp_.Sub("app.db"), "");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    exec(**db, "UPDATE docs_fts SET body = '' WHERE rowid = " +
                   std::to_string(rowid));
    ASSERT_TRUE((*db)->Close().has_value());
  };
  Case cases[] = {
      {"a long entry made short",
       [&](appdb::DB& db) {
         exec(db, "UPDATE docs_fts SET body = '' WHERE rowid = 150");
       }},
      {"the shortest entry made long",
       [&](appdb::DB& db) {
         exec(db,
              "UPDATE docs_fts SET body = 'a b c d e f g h' WHERE rowid = 7");
       }},
      {"an entry removed and one added under its rowid",
       [&](appdb::DB& db) {
         exec(db, "DELETE FROM docs_fts WHERE rowid = 7");
         exec(db,
              "INSERT INTO docs_fts (rowid, doc_uuid, title, body) VALUES "
              "(7, '', 'record', 'a b c d e f g h i')");
       }},
      {"a short entry added beyond the rowids held",
       [&](appdb::DB& db) {
         exec(db,
              "INSERT INTO docs_fts (rowid, doc_uuid, title, body) VALUES "
              "(5000, '', 'record', '')");
       }},
      {"another connection's change", [&](appdb::DB&) { other(150); }},
      {"a change ranked inside its transaction, then rolled back",
       [&](appdb::DB& db) {
         other(151);  // every length must be read again
         auto tx = db.Begin();
         ASSERT_TRUE(tx.has_value());
         exec(*tx, "UPDATE docs_fts SET body = '' WHERE rowid = 150");
         auto top = FindTopHits(*tx, R"("record")", 3);
         ASSERT_TRUE(top.has_value());
         EXPECT_EQ(top->rowids[0], 150);
         ASSERT_TRUE(tx->Rollback().has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Exec("DELETE FROM docs_fts").has_value());
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    for (int i = 1; i <= 300; ++i) {
      std::string body;
      for (int w = 0; w < 1 + (i * 7) % 5; ++w) body += "w ";
      ASSERT_TRUE(tx->Exec("INSERT INTO docs_fts (rowid, doc_uuid, title, "
                           "body) VALUES (?, '', 'record', ?)",
                           i, body)
                      .has_value());
    }
    ASSERT_TRUE(tx->Commit().has_value());
    Top(R"("record")", 5);  // reads the lengths
    c.change(*db_);
    std::vector<int64_t> ranked = Ranked(R"("record")");
    for (size_t k : {size_t{1}, size_t{5}, size_t{40}}) {
      EXPECT_EQ(Top(R"("record")", k).rowids,
                std::vector<int64_t>(ranked.begin(), ranked.begin() + k))
          << "k=" << k;
    }
  }
}

TEST(MergesPrefixTest, OnlyPrefixesWithoutAnIndexOfTheirOwn) {
  struct Case {
    const char* match;
    bool merges;
  } cases[] = {
      {R"("rec"*)", false},        {R"("record"*)", true},
      {R"("re"*)", true},          {R"("record")", false},
      {R"("e-mail"*)", true},      {R"("e-mai"*)", false},
      {R"("x.élé"*)", false},      {R"("ann" "smi"*)", false},
      {R"("ann" "smith"*)", true}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergesPrefix(c.match), c.merges) << c.match;
  }
}

TEST_F(TopHitsTest, BadMatchIsAnError) {
  Add(*db_, "bread", "oak");
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  auto top = FindTopHits(*tx, "\"bread", 5);
  ASSERT_FALSE(top.has_value());
  EXPECT_THAT(top.error().message(), testing::HasSubstr("top hits"));
}

}  // namespace
}  // namespace orvane::search
