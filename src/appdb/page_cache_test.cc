#include "appdb/page_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appdb/sqlite.h"
#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

// A cache that keeps its pages in a map and counts how often it is cut back:
// the inner cache the bounded one is tested over.
struct FakeCache {
  std::map<unsigned, std::unique_ptr<sqlite3_pcache_page>> pages;
  int truncates = 0;
};
FakeCache* fake = nullptr;

sqlite3_pcache_methods2 FakeMethods() {
  sqlite3_pcache_methods2 m{};
  m.xCreate = [](int, int, int) {
    return reinterpret_cast<sqlite3_pcache*>(fake);
  };
  m.xDestroy = [](sqlite3_pcache*) {};
  m.xCachesize = [](sqlite3_pcache*, int) {};
  m.xPagecount = [](sqlite3_pcache*) {
    return static_cast<int>(fake->pages.size());
  };
  m.xFetch = [](sqlite3_pcache*, unsigned key,
                int create) -> sqlite3_pcache_page* {
    auto it = fake->pages.find(key);
    if (it != fake->pages.end()) return it->second.get();
    if (create == 0) return nullptr;
    auto& page = fake->pages[key];
    page = std::make_unique<sqlite3_pcache_page>();
    return page.get();
  };
  m.xUnpin = [](sqlite3_pcache*, sqlite3_pcache_page*, int) {};
  m.xRekey = [](sqlite3_pcache*, sqlite3_pcache_page*, unsigned old_key,
                unsigned new_key) {
    auto node = fake->pages.extract(old_key);
    node.key() = new_key;
    fake->pages.insert(std::move(node));
  };
  m.xTruncate = [](sqlite3_pcache*, unsigned limit) {
    ++fake->truncates;
    fake->pages.erase(fake->pages.lower_bound(limit), fake->pages.end());
  };
  return m;
}

// The locking page's number for 4 KiB pages.
constexpr unsigned kLock = 0x40000000 / 4096 + 1;

struct Step {
  enum { kFetch, kRekey, kTruncate } what;
  unsigned a = 0, b = 0;
};
Step F(unsigned key) { return {Step::kFetch, key}; }
Step R(unsigned from, unsigned to) { return {Step::kRekey, from, to}; }
Step T(unsigned limit) { return {Step::kTruncate, limit}; }

// Every page at or beyond the limit goes, and the inner cache is only cut
// back when a page may be there: not after a split parked a page under the
// locking page's number and moved it on, which made the default cache walk
// all its pages at every commit.
TEST(BoundedPageCacheTest, DropsPagesBeyondTheLimitAndOnlyLooksWhenNeeded) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::set<unsigned> kept;
    int inner_truncates;
  };
  const std::vector<Case> cases = {
      {"all below", {F(1), F(2), F(5), T(6)}, {1, 2, 5}, 0},
      {"swapped through the locking page",
       {F(1), F(2), F(3), R(2, kLock), R(3, 2), R(kLock, 3), T(4)},
       {1, 2, 3},
       0},
      {"beyond", {F(1), F(7), T(6)}, {1}, 1},
      {"moved beyond", {F(1), F(3), R(3, 9), T(4)}, {1}, 1},
      {"left under the locking page", {F(1), F(3), R(3, kLock), T(4)}, {1}, 1},
      {"the locking page itself", {F(1), F(kLock), T(4)}, {1}, 1},
      {"cut back once", {F(1), F(8), T(6), T(6), F(2), T(6)}, {1, 2}, 1},
      {"cut back below a page", {F(1), F(5), T(3), F(4), T(5)}, {1, 4}, 1},
  };
  const sqlite3_pcache_methods2 inner = FakeMethods();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCache state;
    fake = &state;
    {
      BoundedPageCache cache(inner, 4096, 0, 1);
      ASSERT_TRUE(cache.ok());
      for (const Step& s : c.steps) {
        switch (s.what) {
          case Step::kFetch:
            ASSERT_NE(cache.Fetch(s.a, 2), nullptr);
            break;
          case Step::kRekey:
            cache.Rekey(state.pages.at(s.a).get(), s.a, s.b);
            break;
          case Step::kTruncate:
            cache.Truncate(s.a);
            break;
        }
      }
    }
    std::set<unsigned> kept;
    for (const auto& [key, page] : state.pages) kept.insert(key);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(state.truncates, c.inner_truncates);
    fake = nullptr;
  }
}

// Over SQLite's own cache, as every connection of the program uses it: a
// transaction that grew the file with many page splits and was rolled back
// leaves none of its pages behind, and the file reads back whole.
TEST(BoundedPageCacheTest, ServesADatabaseThroughSplitsAndRollbacks) {
  ASSERT_TRUE(InstallPageCache());
  testing_util::TempDir tmp("appdb-page-cache");
  auto opened = OpenDatabase(tmp.Sub("t.db"),
                             {{"_pragma", {"journal_mode(WAL)"}}},
                             /*create=*/true);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  DB& db = **opened;
  ASSERT_TRUE(db.ExecScript("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)"));
  // Keys in scattered order split pages all over the index.
  auto fill = [&](int from, int to) -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(Tx tx, db.BeginImmediate());
    for (int i = from; i < to; ++i) {
      const std::string key = std::to_string((i * 7919) % 100003);
      ORVANE_RETURN_IF_ERROR(tx.Exec("INSERT INTO t (k, v) VALUES (?, ?)", key,
                                     std::string(200, 'a' + i % 25)));
    }
    return tx.Commit();
  };
  ASSERT_TRUE(fill(0, 3000));
  {
    auto tx = db.BeginImmediate();
    ASSERT_TRUE(tx.has_value());
    for (int i = 3000; i < 9000; ++i) {
      ASSERT_TRUE(tx->Exec("INSERT INTO t (k, v) VALUES (?, ?)",
                           std::to_string((i * 7919) % 100003),
                           std::string(200, 'z')));
    }
    ASSERT_TRUE(tx->Rollback());
  }
  ASSERT_TRUE(fill(3000, 5000));
  auto count = db.QueryRow("SELECT count(*), sum(v LIKE 'z%') FROM t");
  ASSERT_TRUE(count.has_value() && count->has_value());
  EXPECT_EQ((*count)->Int64(0), 5000);
  EXPECT_EQ((*count)->Int64(1), 0);
  auto check = db.QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(check.has_value() && check->has_value());
  EXPECT_EQ((*check)->Text(0), "ok");
}

}  // namespace
}  // namespace orvane::appdb
