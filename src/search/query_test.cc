#include "search/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "search/query_internal.h"
#include "search/search_test_util.h"

namespace orvane::search {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_util::Viewer;

TEST(BuildMatchTest, QuotesEachWordAndMakesTheLastAPrefix) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view query;
    const char* want;
  } cases[] = {
      {"ann smi", R"("ann" "smi"*)"},
      // Control characters part words as white space does.
      {"ann\0smi"sv, R"("ann" "smi"*)"},
      {"\0"sv, ""},
      {"a\x01\x1f\x7f"
       "b"sv,
       R"("a" "b"*)"},
      {"ann* smith", R"("ann"* "smith"*)"},
      {"  ann\u00a0\tsmi ", R"("ann" "smi"*)"},
      {"say \"hi\" there", R"("say" "hi" "there"*)"},
      {"**ann** x", R"("ann"* "x"*)"},
      {"a\"b", R"("ab"*)"},
      // Words of asterisks and quotes only disappear, wherever they stand.
      {"ann * \"\" \"*\"", R"("ann")"},
      {"* \"", ""},
      {"", ""},
      {" \u3000\t", ""},
      // FTS5 syntax inside a word is only text.
      {"NEAR(a b) OR -c", R"x("NEAR(a" "b)" "OR" "-c"*)x"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildMatch(c.query), c.want) << c.query;
}

class QueryTest : public testing_util::SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    Made("design:form", "form", R"({"documentType":"task","fields":[
      {"name":"notes","type":"textarea"}]})");
    Made("design:form", "form", R"({"documentType":"contact","fields":[
      {"name":"notes","type":"textarea"},{"name":"company","type":"reference",
       "reference":{"targetType":"company"}}]})");
  }

  std::vector<std::string> Titles(std::string_view query,
                                  const security::Identity& viewer,
                                  int64_t limit = 0, int64_t offset = 0,
                                  bool* more = nullptr) {
    SearchRequest r;
    r.query = query;
    r.limit = limit;
    r.offset = offset;
    auto page = internal::SearchPage(*db_, viewer, r, options_);
    EXPECT_TRUE(page.has_value()) << page.error().message();
    std::vector<std::string> out;
    if (!page) return out;
    for (const Hit& h : page->hits) out.push_back(h.title);
    if (more != nullptr) *more = page->more;
    return out;
  }
  std::vector<std::string> Titles(std::string_view query) {
    return Titles(query, Viewer());
  }

  model::Document WithReaders(model::Document d,
                              std::vector<std::string> readers) {
    d.security.readers = std::move(readers);
    return d;
  }

  internal::ReadOptions options_;
};

// The records of the best index rows read in one walk over the match,
// looked up one by one (what a large app does), or looked up in the records
// alone with the snippets the ranking pass read (what a large app does for a
// word FTS5 opens at a cost).
enum class Read { kWalking, kRowByRow, kRecordsAlone };
class QueryReadTest : public QueryTest,
                      public testing::WithParamInterface<Read> {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (GetParam() != Read::kWalking) options_.walk_per_lookup = 0;
    options_.read_snippets = GetParam() == Read::kRecordsAlone;
  }
};
INSTANTIATE_TEST_SUITE_P(Reads, QueryReadTest,
                         testing::Values(Read::kWalking, Read::kRowByRow,
                                         Read::kRecordsAlone),
                         [](const testing::TestParamInfo<Read>& info) {
                           switch (info.param) {
                             case Read::kWalking:
                               return "Walking";
                             case Read::kRowByRow:
                               return "RowByRow";
                             case Read::kRecordsAlone:
                               return "RecordsAlone";
                           }
                           return "";
                         });

TEST_F(QueryTest, TitleMatchRanksAboveBodyMatch) {
  // With title and body weighed alike the first record would win: the word
  // is three times in its short body, once in the other's long title.
  Made("task", "Weekly chores",
       R"({"notes":"water the plants, move the plants, feed the plants"})");
  Made("task", "Plants for the garden shed and the porch",
       R"({"notes":"buy soil and a new hose and gloves for the spring"})");
  EXPECT_THAT(
      Titles("plants"),
      ElementsAre("Plants for the garden shed and the porch", "Weekly chores"));
}

TEST_F(QueryTest, ControlCharactersInAQueryFindWhatTheWordsFind) {
  Made("task", "Ann Smithson", R"({"notes":"call"})");
  using namespace std::string_view_literals;
  for (std::string_view q : {"ann\0smi"sv, "\0ann"sv, "ann\0"sv}) {
    EXPECT_THAT(Titles(q), ElementsAre("Ann Smithson")) << q.size();
  }
  EXPECT_THAT(Titles("\0"sv), ElementsAre());
}

TEST_F(QueryTest, LastWordMatchesAsPrefixOnly) {
  Made("task", "Ann Smithson", R"({"notes":"call"})");
  Made("task", "Annabel Smith", R"({"notes":"call"})");
  EXPECT_THAT(Titles("ann smi"), ElementsAre("Ann Smithson"));
  EXPECT_THAT(Titles("ann* smith"),
              testing::UnorderedElementsAre("Ann Smithson", "Annabel Smith"));
  EXPECT_THAT(Titles("smith annab"), ElementsAre("Annabel Smith"));
  EXPECT_THAT(Titles("smit ann"), ElementsAre());  // "smit" is a whole word
  EXPECT_THAT(Titles("ann - smiths"), ElementsAre("Ann Smithson"));
  // A word without letters matches everything instead of nothing.
  EXPECT_THAT(Titles("ann -"), ElementsAre("Ann Smithson"));
  EXPECT_THAT(Titles(" * \"\" "), ElementsAre());
}

TEST_P(QueryReadTest, SnippetMarksBodyMatchesAndIsEmptyForTitleMatches) {
  Made("task", "Lunch", R"({"notes":"meet Ann at the harbour cafe"})");
  Made("task", "Harbour", R"({"notes":"nothing here"})");
  SearchRequest r;
  r.query = "harbour";
  auto page = internal::SearchPage(*db_, Viewer(), r, options_);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->hits.size(), 2u);
  EXPECT_EQ(page->hits[0].title, "Harbour");
  EXPECT_EQ(page->hits[0].snippet, "");
  EXPECT_EQ(page->hits[1].snippet, "meet Ann at the \x02harbour\x03 cafe");
  EXPECT_EQ(page->hits[1].doc_type, "task");
  EXPECT_GT(page->hits[1].updated_at, 0);
}

TEST_F(QueryTest, DesignSystemAndDeletedRecordsNeverAppear) {
  Made("design:view", "zebra view",
       R"({"name":"zebra","documentType":"task"})");
  model::Document gone = Made("task", "zebra gone");
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id).has_value());
  Made("task", "zebra live");
  // Entries that should not be there still do not make hits.
  model::Document chat = Made("system:chat", "zebra chat");
  ASSERT_TRUE(db_->Exec("INSERT INTO docs_fts (doc_uuid, title, body) VALUES "
                        "(?, 'zebra chat', ''), (?, 'zebra gone', '')",
                        chat.uuid, gone.uuid)
                  .has_value());
  EXPECT_THAT(Titles("zebra"), ElementsAre("zebra live"));
}

TEST_F(QueryTest, PagesCountOnlyReadableHits) {
  Made("task", "kiwi one");
  Made(WithReaders(Doc("task", "kiwi secret"), {"user:someone-else"}));
  Made("task", "kiwi two");
  Made(WithReaders(Doc("task", "kiwi shared"), {"group:sales"}));

  bool more = false;
  auto first = Titles("kiwi", Viewer(), 2, 0, &more);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_TRUE(more);
  auto second = Titles("kiwi", Viewer(), 2, 2, &more);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_FALSE(more);
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_THAT(all, testing::UnorderedElementsAre("kiwi one", "kiwi two",
                                                 "kiwi shared"));
  // A manager reads everything.
  EXPECT_EQ(Titles("kiwi", Viewer("manager")).size(), 4u);
}

TEST_P(QueryReadTest, PagesGoOnPastManyBetterHitsTheViewerMayNotRead) {
  // Better matches than any readable one, more than a first round ranks.
  for (int i = 0; i < 150; ++i) {
    Made(WithReaders(Doc("task", "heron " + std::string(i + 1, 'x')),
                     {"user:someone-else"}));
  }
  // The best match of all, readable: ranked in the first round, counted
  // once.
  Made("task", "Heron");
  // Readable body matches, each body longer than the last and so ranked
  // below it.
  std::vector<std::string> readable = {"Heron"};
  for (int i = 0; i < 12; ++i) {
    std::string notes = "heron";
    for (int j = 0; j < i; ++j) notes += " reed";
    readable.push_back("Note " + std::to_string(i));
    Made("task", readable.back(), R"({"notes":")" + notes + R"("})");
  }
  model::Document gone = Made("task", "heron gone");
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id).has_value());
  ASSERT_TRUE(db_->Exec("INSERT INTO docs_fts (doc_uuid, title, body) "
                        "VALUES (?, 'heron', '')",
                        gone.uuid)
                  .has_value());

  EXPECT_EQ(Titles("heron"), readable);
  std::vector<std::string> paged;
  std::vector<bool> more_flags;
  for (int offset = 0; offset < 15; offset += 5) {
    bool more = false;
    for (std::string& t : Titles("heron", Viewer(), 5, offset, &more))
      paged.push_back(std::move(t));
    more_flags.push_back(more);
  }
  EXPECT_EQ(paged, readable);
  EXPECT_THAT(more_flags, ElementsAre(true, true, false));
  SearchRequest r;
  r.query = "heron";
  r.limit = 2;
  r.offset = 1;
  auto page = internal::SearchPage(*db_, Viewer(), r, options_);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->hits.size(), 2u);
  EXPECT_EQ(page->hits[0].snippet, "\x02heron\x03");
  EXPECT_EQ(page->hits[1].snippet, "\x02heron\x03 reed");
  // A manager reads them all: the title matches come first.
  auto first = Titles("heron", Viewer("manager"), 5);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0], "Heron");
  for (size_t i = 1; i < first.size(); ++i) {
    EXPECT_THAT(first[i], testing::StartsWith("heron x"));
  }
}

// A word typed in full is still a prefix: "record" finds "Records" and
// "recorded" too, in the places and with the snippets the prefix gives them,
// whether the index holds the word itself, only longer ones, or both.
TEST_P(QueryReadTest, AWholeWordFindsTheLongerWordsItStarts) {
  for (int i = 0; i < 90; ++i) {
    Made("task", "Record " + std::to_string(i), R"({"notes":"plan"})");
  }
  Made("task", "Records of the year", R"({"notes":"kept"})");
  Made("task", "Recording studio");
  Made("task", "Old box",
       R"({"notes":"calls recorded in May, and a record of them all"})");
  Made("task", "Tape", R"({"notes":"recordings recordings"})");
  Made("task", "Note", R"({"notes":"record"})");
  Made("task", "Reel", R"({"notes":"a recorder, a recorder and a record"})");

  EXPECT_THAT(Titles("record"),
              testing::IsSupersetOf({"Records of the year", "Recording studio",
                                     "Old box", "Tape", "Note", "Reel"}));
  EXPECT_THAT(Titles("recor"), testing::Contains("Records of the year"));
  // Every page as the prefix gives it when it is not put in whole terms.
  struct Page {
    int64_t limit;
    int64_t offset;
  };
  for (const char* q :
       {"record", "recor", "records", "recording", "recorde", "Rec", "tap"}) {
    for (Page p :
         {Page{0, 0}, Page{5, 0}, Page{5, 3}, Page{1, 0}, Page{10, 90}}) {
      SCOPED_TRACE(testing::Message()
                   << q << " limit=" << p.limit << " offset=" << p.offset);
      SearchRequest r;
      r.query = q;
      r.limit = p.limit;
      r.offset = p.offset;
      internal::ReadOptions as_prefix = options_;
      as_prefix.prefix_terms = false;
      auto want = internal::SearchPage(*db_, Viewer(), r, as_prefix);
      auto got = internal::SearchPage(*db_, Viewer(), r, options_);
      ASSERT_TRUE(want.has_value()) << want.error().message();
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_EQ(got->hits.size(), want->hits.size());
      EXPECT_EQ(got->more, want->more);
      for (size_t i = 0; i < got->hits.size(); ++i) {
        EXPECT_EQ(got->hits[i].title, want->hits[i].title) << i;
        EXPECT_EQ(got->hits[i].snippet, want->hits[i].snippet) << i;
      }
    }
  }
}

TEST_P(QueryReadTest, ParentIsTheLiveParentElseTheLinkedRecord) {
  model::Document old_parent = Made("company", "Old Ltd");
  model::Document acme = Made("company", "Acme");
  model::Document secret =
      Made(WithReaders(Doc("company", "Secret Co"), {"user:someone-else"}));

  model::Document c1 =
      Doc("contact", "Ann walrus", R"({"company":")" + acme.uuid + R"("})");
  c1.parent_uuid = old_parent.uuid;
  Made(c1);
  ASSERT_TRUE(
      store_->Delete(old_parent.uuid, old_parent.revision_id).has_value());
  model::Document c2 =
      Doc("contact", "Bob walrus", R"({"company":")" + secret.uuid + R"("})");
  Made(c2);
  model::Document c3 = Doc("contact", "Cy walrus");
  c3.parent_uuid = acme.uuid;
  Made(c3);

  SearchRequest r;
  r.query = "walrus";
  r.link_fields = {{"contact", "company"}, {"task", "owner"}};
  auto page = internal::SearchPage(*db_, Viewer(), r, options_);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  std::map<std::string, std::string> parents;
  for (const Hit& h : page->hits) parents[h.title] = h.parent;
  EXPECT_EQ(
      parents,
      (std::map<std::string, std::string>{
          {"Ann walrus", "Acme"}, {"Bob walrus", ""}, {"Cy walrus", "Acme"}}));

  // Without link fields only the live parent counts.
  r.link_fields.clear();
  page = internal::SearchPage(*db_, Viewer(), r, options_);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  for (const Hit& h : page->hits)
    EXPECT_EQ(h.parent, h.title == "Cy walrus" ? "Acme" : "") << h.title;
}

TEST_P(QueryReadTest, FiltersByTypesAndParent) {
  model::Document acme = Made("company", "Acme heron");
  model::Document c = Doc("contact", "Ann heron");
  c.parent_uuid = acme.uuid;
  Made(c);
  Made("task", "Task heron");

  SearchRequest r;
  r.query = "heron";
  r.types = {"task", "company"};
  auto page = internal::SearchPage(*db_, Viewer(), r, options_);
  ASSERT_TRUE(page.has_value());
  std::vector<std::string> titles;
  for (const Hit& h : page->hits) titles.push_back(h.title);
  EXPECT_THAT(titles,
              testing::UnorderedElementsAre("Acme heron", "Task heron"));

  r.types.clear();
  r.parent_uuid = acme.uuid;
  page = internal::SearchPage(*db_, Viewer(), r, options_);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->hits[0].title, "Ann heron");
}

// Every statement a search sends finds the records of its hits by key: on an
// app of a million records a scan or a sort of the hits reads them all. The
// statements are taken as sent, from every way of reading a page.
TEST_F(QueryTest, StatementsFindRecordsByKeyAndSortNothing) {
  for (int i = 0; i < 70; ++i) Made("task", "otter " + std::to_string(i));
  // The best row holds the word in its body as well: its snippet is made by
  // opening the match on it, where the others' are known to be empty.
  Made("task", "otter", R"({"notes":"otter"})");
  model::Document acme = Made("company", "Acme otter");

  sqlite3* raw = nullptr;
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    auto probe = tx->Prepare("SELECT 1");
    ASSERT_TRUE(probe.has_value());
    raw = sqlite3_db_handle(probe->get());
  }
  std::set<std::string> sent;
  sqlite3_trace_v2(
      raw, SQLITE_TRACE_STMT,
      [](unsigned, void* out, void*, void* text) -> int {
        std::string sql = static_cast<const char*>(text);
        if (sql.find("docs d") != std::string::npos)
          static_cast<std::set<std::string>*>(out)->insert(sql);
        return 0;
      },
      &sent);
  struct Case {
    const char* query;
    int64_t limit;
    int64_t walk_per_lookup;
    bool read_snippets;
  } cases[] = {
      {"otter", 0, 1000, false},       // every hit in one walk
      {"otter", 1, 1000, false},       // the best rows picked out of the walk
      {"otter", 1, 0, false},          // the best rows one by one
      {"otter", 1, 0, true},           // their records alone
      {"otter acme", 5, 1000, false},  // several words: FTS5's ranking
  };
  for (const Case& c : cases) {
    SearchRequest r;
    r.query = c.query;
    r.limit = c.limit;
    r.types = {"task", "company"};
    r.parent_uuid = c.limit == 0 ? acme.uuid : "";
    r.link_fields = {{"contact", "company"}};
    options_.walk_per_lookup = c.walk_per_lookup;
    options_.read_snippets = c.read_snippets;
    auto page = internal::SearchPage(*db_, Viewer(), r, options_);
    ASSERT_TRUE(page.has_value()) << page.error().message();
  }
  sqlite3_trace_v2(raw, 0, nullptr, nullptr);
  ASSERT_EQ(sent.size(), 5u);

  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  for (const std::string& sql : sent) {
    // Unbound parameters plan as values.
    auto plan = tx->Prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    while (true) {
      auto row = plan->Step();
      ASSERT_TRUE(row.has_value()) << row.error().message();
      if (!*row) break;
      std::string step = plan->ColumnText(3);
      bool bad = step.starts_with("USE TEMP B-TREE") ||
                 (step.starts_with("SCAN") &&
                  step.find("VIRTUAL TABLE") == std::string::npos);
      EXPECT_FALSE(bad) << step << "\n" << sql;
    }
  }
}

TEST_F(QueryTest, ReadersThatAreNotAListFailTheSearch) {
  model::Document t = Made("task", "otter");
  ASSERT_TRUE(db_->Exec("UPDATE docs SET readers = '{\"a\":1}' "
                        "WHERE doc_uuid = ?",
                        t.uuid)
                  .has_value());
  SearchRequest r;
  r.query = "otter";
  auto page = SearchPage(*db_, Viewer(), r);
  ASSERT_FALSE(page.has_value());
  EXPECT_THAT(page.error().message(), HasSubstr("search: decode readers"));
}

}  // namespace
}  // namespace orvane::search
