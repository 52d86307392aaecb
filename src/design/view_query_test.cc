// A page of a view is exactly its stretch of the view's full order, however
// the table's slots lie against that order: in it, against it, at random, or
// tied on the sort key. The tables are larger than a page's working buffer,
// so that pages are set apart over many rounds.
#include "design/view_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "design/collation.h"
#include "design/view.h"

namespace orvane::design {
namespace {

constexpr int kRows = 3000;

// The value of field "n" at a slot, by arrangement.
enum class Lie { kWithSlots, kAgainstSlots, kRandom, kFewValues };

struct Table {
  RecordTable table;
  std::vector<json::Object> payloads;
};

// kRows records, rowids growing with the slot; update times growing with the
// slot too, except at random for kRandom (so the listing order, newest
// first, runs against the slots).
void Fill(Table& t, Lie lie) {
  std::mt19937 rng(7);
  std::vector<int> values(kRows);
  for (int i = 0; i < kRows; ++i) {
    switch (lie) {
      case Lie::kWithSlots:
        values[i] = i;
        break;
      case Lie::kAgainstSlots:
        values[i] = kRows - i;
        break;
      case Lie::kRandom:
        values[i] = static_cast<int>(rng() % 100000);
        break;
      case Lie::kFewValues:
        values[i] = i % 3;
        break;
    }
  }
  t.table.AddColumns({"n"});
  t.payloads.resize(kRows);
  for (int i = 0; i < kRows; ++i) {
    t.payloads[i].Set("n", json::Value(values[i]));
    SlotRecord r;
    r.rowid = i + 1;
    r.updated_at =
        lie == Lie::kRandom ? static_cast<int64_t>(rng() % 500) : 1000 + i;
    r.created_at = r.updated_at;
    r.title = "t";
    r.payload = &t.payloads[i];
    t.table.Put(r);
  }
}

View ViewSortedBy(const std::string& sort_json) {
  std::string text = R"({"name":"v","documentType":"task")";
  if (!sort_json.empty()) text += R"(,"sort":)" + sort_json;
  text += "}";
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed.has_value());
  auto view = ViewFromJson(*parsed);
  EXPECT_TRUE(view.has_value());
  return *view;
}

std::vector<uint32_t> Select(Table& t, const View& view, bool all, size_t limit,
                             size_t offset, const std::string& cursor = "",
                             std::string* next = nullptr) {
  ViewLabels labels(nullptr);
  ViewQuery q;
  q.view = &view;
  q.all = all;
  q.limit = limit;
  q.offset = offset;
  q.cursor = cursor;
  auto sel = SelectViewRows(t.table, q, labels);
  EXPECT_TRUE(sel.has_value());
  if (!sel) return {};
  if (next != nullptr) *next = sel->next_cursor;
  return sel->slots;
}

TEST(ViewQueryPages, APageIsItsStretchOfTheFullOrder) {
  const Lie lies[] = {Lie::kWithSlots, Lie::kAgainstSlots, Lie::kRandom,
                      Lie::kFewValues};
  // No sort: the listing order, newest first.
  const std::string sorts[] = {"", R"([{"field":"n"}])",
                               R"([{"field":"n","desc":true}])"};
  for (Lie lie : lies) {
    Table t;
    Fill(t, lie);
    for (const std::string& sort : sorts) {
      const View view = ViewSortedBy(sort);
      const std::vector<uint32_t> full = Select(t, view, true, 0, 0);
      ASSERT_EQ(full.size(), static_cast<size_t>(kRows));
      for (size_t limit : {1, 7, 200, 700, kRows - 1, kRows, kRows + 5}) {
        for (size_t offset : {0, 1, 1234, kRows - 3}) {
          SCOPED_TRACE(::testing::Message()
                       << "lie " << static_cast<int>(lie) << " sort '" << sort
                       << "' limit " << limit << " offset " << offset);
          const size_t from = std::min<size_t>(offset, full.size());
          const size_t to = std::min<size_t>(from + limit, full.size());
          const std::vector<uint32_t> want(full.begin() + from,
                                           full.begin() + to);
          EXPECT_EQ(Select(t, view, false, limit, offset), want);
        }
      }
      // Following cursors page by page walks the whole order once.
      std::vector<uint32_t> walked;
      std::string cursor;
      for (int pages = 0; pages < kRows; ++pages) {
        std::string next;
        std::vector<uint32_t> page =
            Select(t, view, false, 250, 0, cursor, &next);
        walked.insert(walked.end(), page.begin(), page.end());
        if (next.empty()) break;
        cursor = next;
      }
      EXPECT_EQ(walked, full)
          << "lie " << static_cast<int>(lie) << " sort '" << sort << "'";
    }
  }
}

// Fills `table` with a record per text, sorted by `sort` on those texts,
// and counts in `reads` each whole word the table reads back. The texts are
// read where they stand, so a test may change one between pages.
void FillSortedBy(RecordTable& table, const std::string& sort,
                  const std::vector<std::string>& texts, int* reads) {
  table.AddSort(sort);
  for (size_t i = 0; i < texts.size(); ++i) {
    SlotRecord r;
    r.rowid = static_cast<int64_t>(i) + 1;
    r.updated_at = 1000 + static_cast<int64_t>(i);
    r.title = "t";
    table.Put(r);
  }
  SortColumn& column = *table.FindSort(sort);
  for (size_t i = 0; i < texts.size(); ++i) {
    json::Value v(texts[i]);
    table.FillSort(i, column, &v);
  }
  table.SetWordSource([&texts, reads](const std::string&, size_t slot) {
    ++*reads;
    return std::optional<std::string>(texts[slot]);
  });
}

// Texts that share more than a sort column's prefix ("Record 12", "Record
// 7", ...) are told apart by their whole words, read through the table's
// word source. A sort asked again reads none of them again; a record whose
// value changes has its own read again, and pages stay those of a table
// filled afresh with the same values. So too where only a few records tie
// on the prefix (two letters of many, then a long tail): the column then
// keeps the few words it read apart from a place per record.
TEST(ViewQueryPages, WholeSortWordsAreReadOnceUntilTheirValueChanges) {
  for (bool few : {false, true}) {
    SCOPED_TRACE(few ? "few ties" : "every record ties");
    std::vector<std::string> texts(kRows);
    for (int i = 0; i < kRows; ++i) {
      texts[i] =
          few ? std::string{char('a' + i % 26), char('a' + i / 26 % 26)} +
                    " is followed by a long tail " + std::to_string(i)
              : "Record " + std::to_string(i);
    }
    std::shuffle(texts.begin(), texts.end(), std::mt19937(3));
    int first_reads = 0;
    auto fill = [&](RecordTable& table, int* reads) {
      FillSortedBy(table, "name", texts, reads);
    };
    auto page = [](RecordTable& table, const View& view) {
      ViewLabels labels(nullptr);
      ViewQuery q;
      q.view = &view;
      q.all = false;
      q.limit = 50;
      auto sel = SelectViewRows(table, q, labels);
      EXPECT_TRUE(sel.has_value());
      return sel ? sel->slots : std::vector<uint32_t>{};
    };
    auto fresh = [&](const View& view) {
      RecordTable table;
      int reads = 0;
      fill(table, &reads);
      return page(table, view);
    };
    for (const char* sort :
         {R"([{"field":"name"}])", R"([{"field":"name","desc":true}])"}) {
      SCOPED_TRACE(sort);
      const View view = ViewSortedBy(sort);
      RecordTable table;
      int reads = 0;
      fill(table, &reads);
      const std::vector<uint32_t> first = page(table, view);
      EXPECT_EQ(first, fresh(view));
      EXPECT_GT(reads, 0);
      first_reads = reads;
      reads = 0;
      EXPECT_EQ(page(table, view), first);
      EXPECT_EQ(reads, 0);
      // The first row's record now holds the value of the last one's, and the
      // other way round.
      const uint32_t a = first.front(), b = first.back();
      std::swap(texts[a], texts[b]);
      for (uint32_t slot : {a, b}) {
        json::Value v(texts[slot]);
        table.FillSort(slot, *table.FindSort("name"), &v);
      }
      reads = 0;
      EXPECT_EQ(page(table, view), fresh(view));
      // Where few records tie, rows now near the page's end may tie with
      // rows no page read before.
      EXPECT_LE(reads, few ? first_reads / 2 : 2) << first_reads;
    }
    // Both ways of keeping the words are met.
    if (few) {
      EXPECT_LT(first_reads, kRows / 32);
    } else {
      EXPECT_GT(first_reads, kRows / 32);
    }
  }
}

// A field of few values, some of them longer than a sort column's prefix
// ("cancelled" among "open", "done" and "waiting"), ties on that prefix for
// a quarter of the records or more: each tie would read both records' whole
// words. The column's dictionary of such words settles them with no read,
// pages keep the order of whole words (ties by the listing order, newest
// first), and a record given another of the words takes that word's place.
// Words that are all different still sort right, through reads.
TEST(ViewQueryPages, FewLongSortWordsTieWithoutReadingRecords) {
  struct Case {
    const char* name;
    std::vector<std::string> values;  // slot i holds values[i % size]
    bool distinct;                    // slot i holds its own value instead
    int most_reads;                   // over every page asked
  };
  const Case cases[] = {
      {"statuses", {"open", "waiting", "done", "cancelled"}, false, 0},
      {"long words sharing their prefix",
       {"Cancelled by customer", "Cancelled by shop", "cancelled",
        "Cancelled late", "Cancelled"},
       false,
       0},
      {"every word its own", {"Record "}, true, kRows * 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts(kRows);
    for (int i = 0; i < kRows; ++i) {
      texts[i] = c.distinct ? c.values[0] + std::to_string(i)
                            : c.values[i % c.values.size()];
    }
    std::shuffle(texts.begin(), texts.end(), std::mt19937(11));
    int reads = 0;
    auto fill = [&](RecordTable& table) {
      FillSortedBy(table, "state", texts, &reads);
    };
    // The order of whole words, then the newest (the highest slot) first.
    auto expected = [&](bool desc) {
      std::vector<std::string> keys(kRows);
      for (int i = 0; i < kRows; ++i) keys[i] = CollationKey(texts[i]);
      std::vector<uint32_t> order(kRows);
      for (int i = 0; i < kRows; ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (keys[a] != keys[b])
          return desc ? keys[a] > keys[b] : keys[a] < keys[b];
        return a > b;
      });
      return order;
    };
    auto page = [](RecordTable& table, const View& view, size_t offset) {
      ViewLabels labels(nullptr);
      ViewQuery q;
      q.view = &view;
      q.all = false;
      q.limit = 50;
      q.offset = offset;
      auto sel = SelectViewRows(table, q, labels);
      EXPECT_TRUE(sel.has_value());
      return sel ? sel->slots : std::vector<uint32_t>{};
    };
    auto stretch = [](const std::vector<uint32_t>& all, size_t from) {
      return std::vector<uint32_t>(all.begin() + from, all.begin() + from + 50);
    };
    for (bool desc : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (desc ? " desc" : ""));
      const View view = ViewSortedBy(desc ? R"([{"field":"state","desc":true}])"
                                          : R"([{"field":"state"}])");
      RecordTable table;
      fill(table);
      reads = 0;
      EXPECT_EQ(page(table, view, 0), stretch(expected(desc), 0));
      EXPECT_EQ(page(table, view, 1700), stretch(expected(desc), 1700));
      // The first page's record and the last one's trade values.
      const uint32_t a = expected(desc)[0], b = expected(desc)[kRows - 1];
      std::swap(texts[a], texts[b]);
      for (uint32_t slot : {a, b}) {
        json::Value v(texts[slot]);
        table.FillSort(slot, *table.FindSort("state"), &v);
      }
      EXPECT_EQ(page(table, view, 0), stretch(expected(desc), 0));
      EXPECT_EQ(page(table, view, kRows - 50),
                stretch(expected(desc), kRows - 50));
      EXPECT_LE(reads, c.most_reads);
      if (c.distinct) {
        EXPECT_GT(reads, 0);
      }
    }
  }
}

}  // namespace
}  // namespace orvane::design
