// The rows a query admitted are kept with the table for the query's next
// page: pages asked in turn of one table (by offset and by cursor, flat and
// one group at a time) are always their stretch of the order a fresh
// selection gives, through every kind of change of the table between them,
// and queries that differ in filter, sort or viewer never read each other's
// rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "design/filter.h"
#include "design/view.h"
#include "design/view_query.h"

namespace orvane::design {
namespace {

constexpr int kRows = 3000;

// Record i: "n" at random, "g" one of three stages (none for every
// seventh), readers "a" or "b" by halves.
struct Table {
  RecordTable table;
  std::vector<json::Object> payloads;
  std::mt19937 rng{9};

  SlotRecord Record(int64_t rowid, int64_t updated, json::Object& p) {
    SlotRecord r;
    r.rowid = rowid;
    r.updated_at = updated;
    r.created_at = updated;
    r.title = "t";
    r.readers_text = rowid % 2 == 0 ? "a" : "b";
    r.payload = &p;
    return r;
  }

  void Fill() {
    table.AddColumns({"n", "g"});
    payloads.resize(kRows + 100);
    for (int i = 0; i < kRows; ++i) {
      json::Object& p = payloads[i];
      p.Set("n", json::Value(static_cast<int>(rng() % 1000)));
      if (i % 7 != 0) {
        static const char* kStages[] = {"plan", "build", "done"};
        p.Set("g", json::Value(kStages[rng() % 3]));
      }
      table.Put(Record(i + 1, static_cast<int64_t>(rng() % 5000), p));
    }
  }
};

View ViewOf(const std::string& extra) {
  auto parsed =
      json::Parse(R"({"name":"v","documentType":"task")" + extra + "}");
  EXPECT_TRUE(parsed.has_value());
  auto view = ViewFromJson(*parsed);
  EXPECT_TRUE(view.has_value());
  return *view;
}

struct Query {
  View view;
  FilterPtr filter;
  std::vector<uint8_t> readable;
};

ViewSelection Select(Table& t, const Query& query, bool all, size_t limit,
                     size_t offset, const std::string& cursor = "",
                     std::optional<std::string> group = std::nullopt) {
  ViewLabels labels(nullptr);
  ViewQuery q;
  q.view = &query.view;
  q.filter = query.filter;
  q.readable = query.readable;
  q.all = all;
  q.limit = limit;
  q.offset = offset;
  q.cursor = cursor;
  q.group = group;
  auto sel = SelectViewRows(t.table, q, labels);
  EXPECT_TRUE(sel.has_value()) << sel.error().message();
  return sel ? std::move(*sel) : ViewSelection{};
}

// Every list of the query in full: the flat list, or each group's.
std::map<std::string, std::vector<uint32_t>> Lists(Table& t, const Query& q) {
  ViewSelection all = Select(t, q, true, 0, 0);
  std::map<std::string, std::vector<uint32_t>> out;
  if (!all.grouped) out[""] = all.slots;
  for (const SelectedGroup& g : all.groups) out[g.key] = g.slots;
  return out;
}

// Pages of every list of the query: far down first, then from the top by
// cursor for a few pages, each checked against the list in full.
void CheckPages(Table& t, const Query& q, const std::string& where) {
  for (const auto& [key, full] : Lists(t, q)) {
    SCOPED_TRACE(where + ", list '" + key + "'");
    std::optional<std::string> group;
    if (q.view.group_by) group = key;
    for (size_t offset :
         {full.size() / 2, full.size() - std::min<size_t>(full.size(), 50),
          size_t{0}, size_t{7}}) {
      ViewSelection sel = Select(t, q, false, 120, offset, "", group);
      const std::vector<uint32_t>& got =
          group ? sel.groups.at(0).slots : sel.slots;
      const size_t a = std::min(offset, full.size());
      const size_t b = std::min(full.size(), a + 120);
      EXPECT_EQ(got, std::vector<uint32_t>(full.begin() + a, full.begin() + b))
          << "offset " << offset;
    }
    std::vector<uint32_t> walked;
    std::string cursor;
    for (int page = 0; page < 4; ++page) {
      ViewSelection sel =
          Select(t, q, false, 100, page == 2 ? 30 : 0, cursor, group);
      const SelectedGroup* g = group ? &sel.groups.at(0) : nullptr;
      const std::vector<uint32_t>& got = g ? g->slots : sel.slots;
      if (page == 2)
        walked.insert(walked.end(), full.begin() + walked.size(),
                      full.begin() + std::min(full.size(), walked.size() + 30));
      walked.insert(walked.end(), got.begin(), got.end());
      cursor = g ? g->next_cursor : sel.next_cursor;
      if (cursor.empty()) break;
    }
    EXPECT_EQ(walked, std::vector<uint32_t>(
                          full.begin(),
                          full.begin() + std::min(full.size(), walked.size())));
  }
}

TEST(ViewQueryKept, PagesFollowTheTableThroughEveryChange) {
  auto filter = FilterFromJson(*json::Parse(
      R"({"kind":"condition","field":"n","op":"gte","value":300})"));
  ASSERT_TRUE(filter.has_value());
  const std::vector<Query> queries = {
      {ViewOf(""), nullptr, {}},
      {ViewOf(R"(,"sort":[{"field":"n","desc":true}])"), *filter, {}},
      {ViewOf(R"(,"groupBy":{"field":"g"})"), nullptr, {}},
      {ViewOf(R"(,"sort":[{"field":"n"}],"groupBy":{"field":"g"})"),
       *filter,
       {}},
  };
  // [what changes, the change]
  using Change = std::function<void(Table&)>;
  const std::vector<std::pair<std::string, Change>> changes = {
      {"nothing", [](Table&) {}},
      {"a new record, newest of all",
       [](Table& t) {
         json::Object& p = t.payloads[kRows];
         p.Set("n", json::Value(999));
         p.Set("g", json::Value("plan"));
         t.table.Put(t.Record(kRows + 1, 99999, p));
       }},
      {"a record removed", [](Table& t) { t.table.Remove(kRows / 2); }},
      {"a record's value and stage changed",
       [](Table& t) {
         json::Object& p = t.payloads[10];
         p.Set("n", json::Value(-5));
         p.Set("g", json::Value("done"));
         t.table.Put(t.Record(11, 3, p));
       }},
      {"a value filled in place",
       [](Table& t) {
         json::Value v(1234);
         t.table.FillValue(20, *t.table.Find("n"), &v);
       }},
  };
  Table t;
  t.Fill();
  for (const auto& [what, change] : changes) {
    change(t);
    for (size_t i = 0; i < queries.size(); ++i)
      CheckPages(t, queries[i], what + ", query " + std::to_string(i));
  }
}

// Two viewers of one table, each reading the records of one readers id:
// neither's pages hold a row of the other's, whichever asked first.
TEST(ViewQueryKept, ViewersAndFiltersKeepRowsApart) {
  Table t;
  t.Fill();
  ASSERT_EQ(t.table.readers_count(), 2u);
  const uint32_t a_id = t.table.readers(1);  // rowid 2: readers "a"
  std::vector<uint8_t> only_a(2, 0), only_b(2, 1);
  only_a[a_id] = 1;
  only_b[a_id] = 0;
  auto few = FilterFromJson(*json::Parse(
      R"({"kind":"condition","field":"n","op":"lt","value":100})"));
  ASSERT_TRUE(few.has_value());
  const View view = ViewOf("");
  const std::vector<Query> queries = {{view, nullptr, only_a},
                                      {view, nullptr, only_b},
                                      {view, *few, only_a},
                                      {view, nullptr, {}}};
  for (int round = 0; round < 2; ++round) {
    for (const Query& q : queries) {
      const std::vector<uint32_t> full = Select(t, q, true, 0, 0).slots;
      const ViewSelection sel = Select(t, q, false, 200, full.size() / 3);
      EXPECT_EQ(sel.total, static_cast<int64_t>(full.size()));
      EXPECT_EQ(sel.slots, std::vector<uint32_t>(
                               full.begin() + full.size() / 3,
                               full.begin() + std::min(full.size(),
                                                       full.size() / 3 + 200)));
    }
  }
}

}  // namespace
}  // namespace orvane::design
