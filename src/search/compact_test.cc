#include "search/compact.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/index.h"
#include "search/search_test_util.h"

namespace orvane::search {
namespace {

class CompactTest : public testing_util::SearchTest {
 protected:
  // Creates `n` records in batches of a thousand, as an import writes them:
  // each batch leaves a segment of its own.
  void Load(int n) {
    if (form_.uuid.empty()) {
      form_ = PutForm(R"({"documentType":"task","fields":[
        {"name":"name","type":"text"},{"name":"notes","type":"textarea"}]})");
    }
    for (int start = 0; start < n; start += 1000) {
      auto st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
        for (int i = start; i < std::min(n, start + 1000); ++i) {
          model::Document d =
              Doc("task",
                  fmt::format("Item {} crate{} {}", i, i % 97,
                              i % 2 == 0 ? "even harbour" : "odd harbour"),
                  R"({"notes":"bring cake"})");
          ORVANE_RETURN_IF_ERROR(b.Create(d));
        }
        return base::Ok();
      });
      ASSERT_TRUE(st) << st.error().message();
    }
  }
  int64_t Segments() {
    return Count("SELECT count(DISTINCT segid) FROM docs_fts_idx");
  }
  int64_t Count(std::string_view sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row.has_value()) << row.error().message();
    return row.has_value() && row->has_value() ? (*row)->Int64(0) : -1;
  }
  // The rowids each query finds, in rank order.
  std::vector<std::vector<int64_t>> Found() {
    static constexpr const char* kQueries[] = {
        "crate42",     "cra*",        "\"even harbour\"",
        "title : odd", "item AND 7*", "har* NOT odd",
        "cake",
    };
    std::vector<std::vector<int64_t>> found;
    for (const char* q : kQueries) {
      auto rows = db_->Query(
          "SELECT rowid FROM docs_fts WHERE docs_fts MATCH ? ORDER BY rank, "
          "rowid",
          q);
      EXPECT_TRUE(rows.has_value()) << q << ": " << rows.error().message();
      std::vector<int64_t>& ids = found.emplace_back();
      for (const appdb::Row& r : rows.value_or(appdb::Rows{}))
        ids.push_back(r.Int64(0));
      EXPECT_FALSE(ids.empty()) << q;
    }
    return found;
  }

  model::Document form_;
};

// After a rebuild of many entries the index is one segment that finds the
// same rows in the same order, and writes go on into it as before.
TEST_F(CompactTest, ALargeRebuildLeavesOneSegmentThatFindsTheSame) {
  Load(static_cast<int>(kMergeAfterEntries));
  const auto found = Found();
  ASSERT_GT(Segments(), 1);
  auto st = Rebuild(*db_, cache_->Loader());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Segments(), 1);
  EXPECT_EQ(Found(), found);

  model::Document late = Made("task", "Late crate42");
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts WHERE docs_fts MATCH "
                  "'late AND crate42'"),
            1);
}

}  // namespace
}  // namespace orvane::search
