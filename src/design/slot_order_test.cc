// Pages and cursor places asked of one SlotOrder in turn, in any sequence,
// are those of the list sorted in full: far pages first, pages beside pages,
// pages asked again, places found between places already known and inside
// pages already sorted.
#include "design/slot_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace orvane::design {
namespace {

// The rows 0..n-1 whose order is by key, then by row; the list starts in the
// row order.
struct List {
  std::vector<int> key;
  std::vector<uint32_t> sorted;
  bool Less(uint32_t a, uint32_t b) const {
    return key[a] != key[b] ? key[a] < key[b] : a < b;
  }
};

enum class Keys { kAscending, kDescending, kRandom, kFewValues };

List MakeList(size_t n, Keys keys) {
  std::mt19937 rng(11);
  List l;
  l.key.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int v = static_cast<int>(i);
    l.key[i] = keys == Keys::kAscending    ? v
               : keys == Keys::kDescending ? -v
               : keys == Keys::kRandom     ? static_cast<int>(rng() % 100000)
                                           : v % 3;
  }
  l.sorted.resize(n);
  std::iota(l.sorted.begin(), l.sorted.end(), 0u);
  std::sort(l.sorted.begin(), l.sorted.end(),
            [&](uint32_t a, uint32_t b) { return l.Less(a, b); });
  return l;
}

// One ask: a page [from, from + k), or (k == 0) the place of the first row
// after the row at place `from` of the full order.
struct Ask {
  size_t from, k;
};

TEST(SlotOrder, EveryPageAndPlaceIsThatOfTheFullOrder) {
  struct Case {
    size_t n;
    std::vector<Ask> asks;
  };
  const std::vector<Case> cases = {
      {0, {{0, 10}, {0, 0}}},
      {1, {{0, 1}, {0, 0}, {0, 5}}},
      {2, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
      // A far page first, then the pages around it and the beginning.
      {5000, {{2500, 200}, {2700, 200}, {2300, 200}, {0, 200}, {4800, 200}}},
      // The last page, a page past the end, then places between the pages
      // and inside them.
      {5000, {{4900, 200}, {5000, 10}, {100, 0}, {4950, 0}, {3000, 0}, {0, 0}}},
      // Cursors walked page by page from a place far down, as a list
      // scrolled from where its scroll bar was dropped.
      {3001, {{1500, 0}, {1501, 250}, {1750, 0}, {1751, 250}, {2000, 0}}},
      // The place after the first page, then a page far down from there,
      // as a scroll bar dropped halfway asks: the place again, and the
      // places after the far page and inside it.
      {5000, {{0, 200}, {199, 0}, {2600, 200}, {199, 0}, {2799, 0}, {2650, 0}}},
      // A page that holds a run already in place, and reaches past it.
      {1000, {{500, 1}, {510, 5}, {490, 100}, {480, 0}, {589, 0}}},
      // Pages that overlap pages and places already in place.
      {777, {{10, 1}, {12, 1}, {5, 20}, {11, 0}, {0, 777}, {300, 0}}},
      // A list long enough that a page sets apart the rows of pages ahead
      // by a sample of the list: pages walked from the top past those rows,
      // a page far down and the pages from there, the end, and places
      // inside and between.
      {60000,
       {{0, 200},
        {200, 200},
        {1900, 200},
        {3000, 0},
        {40000, 200},
        {40200, 200},
        {45000, 0},
        {59900, 200},
        {20000, 1}}},
  };
  for (Keys keys :
       {Keys::kAscending, Keys::kDescending, Keys::kRandom, Keys::kFewValues}) {
    for (const Case& c : cases) {
      const List l = MakeList(c.n, keys);
      auto less = [&](uint32_t a, uint32_t b) { return l.Less(a, b); };
      std::vector<uint32_t> rows(c.n);
      std::iota(rows.begin(), rows.end(), 0u);
      SlotOrder order(rows);
      for (size_t i = 0; i < c.asks.size(); ++i) {
        const Ask& a = c.asks[i];
        SCOPED_TRACE(::testing::Message()
                     << "keys " << static_cast<int>(keys) << ", " << c.n
                     << " rows, ask " << i << " (" << a.from << ", " << a.k
                     << ")");
        if (a.k > 0) {
          const size_t from = std::min(a.from, c.n);
          const size_t to = std::min(c.n, from + a.k);
          EXPECT_EQ(order.Page(a.from, a.k, less),
                    std::vector<uint32_t>(l.sorted.begin() + from,
                                          l.sorted.begin() + to));
        } else if (a.from < c.n) {
          const uint32_t last = l.sorted[a.from];
          EXPECT_EQ(order.PlaceOf([&](uint32_t s) { return l.Less(last, s); },
                                  [&](uint32_t s) { return s == last; }, less),
                    a.from + 1);
        } else {
          EXPECT_EQ(order.PlaceOf([](uint32_t) { return true; },
                                  [](uint32_t) { return false; }, less),
                    0u);
        }
      }
      // Whatever was asked, the list still holds every row once.
      EXPECT_EQ(order.Page(0, c.n, less), l.sorted);
    }
  }
}

// Random asks against the full order, many of them over one list.
TEST(SlotOrder, RandomAsksMatchTheFullOrder) {
  std::mt19937 rng(5);
  for (Keys keys : {Keys::kRandom, Keys::kFewValues, Keys::kDescending}) {
    const size_t n = 4000;
    const List l = MakeList(n, keys);
    auto less = [&](uint32_t a, uint32_t b) { return l.Less(a, b); };
    std::vector<uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    std::shuffle(rows.begin(), rows.end(), rng);
    SlotOrder order(rows);
    for (int i = 0; i < 300; ++i) {
      const size_t from = rng() % (n + 10);
      if (rng() % 3 == 0 && from < n) {
        const uint32_t last = l.sorted[from];
        ASSERT_EQ(order.PlaceOf([&](uint32_t s) { return l.Less(last, s); },
                                [&](uint32_t s) { return s == last; }, less),
                  from + 1)
            << "ask " << i;
      } else {
        const size_t k = 1 + rng() % 300;
        const size_t a = std::min(from, n), b = std::min(n, a + k);
        ASSERT_EQ(
            order.Page(from, k, less),
            std::vector<uint32_t>(l.sorted.begin() + a, l.sorted.begin() + b))
            << "ask " << i;
      }
    }
  }
}

// Scroll bars dropped at places all over a long list, pages walked from
// some of them, against the full order: the far pages are found by a sample
// of the list, whatever order its rows come in.
TEST(SlotOrder, JumpsOverALongListMatchTheFullOrder) {
  std::mt19937 rng(7);
  for (Keys keys : {Keys::kRandom, Keys::kFewValues, Keys::kDescending}) {
    SCOPED_TRACE(static_cast<int>(keys));
    const size_t n = 200000;
    const List l = MakeList(n, keys);
    auto less = [&](uint32_t a, uint32_t b) { return l.Less(a, b); };
    std::vector<uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    if (keys != Keys::kDescending) std::shuffle(rows.begin(), rows.end(), rng);
    SlotOrder order(rows);
    auto expect_page = [&](size_t from, size_t k) {
      const size_t a = std::min(from, n), b = std::min(n, a + k);
      ASSERT_EQ(
          order.Page(from, k, less),
          std::vector<uint32_t>(l.sorted.begin() + a, l.sorted.begin() + b))
          << from;
    };
    // The first page, the very end and the page just before it, as a lane
    // shows them; then jumps.
    expect_page(0, 200);
    expect_page(n - 200, 200);
    expect_page(n - 400, 200);
    for (int i = 0; i < 40; ++i) {
      const size_t from = rng() % n;
      expect_page(from, 200);
      if (i % 4 == 0) {
        const uint32_t last = l.sorted[std::min(n, from + 200) - 1];
        ASSERT_EQ(order.PlaceOf([&](uint32_t s) { return l.Less(last, s); },
                                [&](uint32_t s) { return s == last; }, less),
                  std::min(n, from + 200));
        expect_page(from + 200, 200);
      }
    }
    EXPECT_EQ(order.Page(0, n, less), l.sorted);
  }
}

// A lane sorted by time, newest first, over records written oldest first:
// the list comes in the reverse of its order. The partitions of a jump leave
// its rows in a few runs, some reversed, and a selection whose pivot such
// runs defeat compared each row dozens of times at some places (the middle
// of a million-row lane took five times as long as other places). Every
// jump must compare each row a few times, whatever the place, for lists in
// either order and in none.
TEST(SlotOrder, JumpComparesEachRowAFewTimesAtAnyPlace) {
  constexpr size_t kRows = 400000;
  std::mt19937 rng(5);
  for (Keys keys : {Keys::kDescending, Keys::kAscending, Keys::kRandom}) {
    const List l = MakeList(kRows, keys);
    for (double at : {0.1, 0.25, 0.5, 0.6, 0.75, 0.9}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(keys) << " " << at);
      uint64_t compared = 0;
      auto less = [&](uint32_t a, uint32_t b) {
        ++compared;
        return l.Less(a, b);
      };
      std::vector<uint32_t> rows(kRows);
      std::iota(rows.begin(), rows.end(), 0u);
      if (keys == Keys::kRandom) std::shuffle(rows.begin(), rows.end(), rng);
      SlotOrder order(rows);
      order.Page(0, 200, less);
      compared = 0;
      const auto from = static_cast<size_t>(at * kRows);
      ASSERT_EQ(order.Page(from, 200, less),
                std::vector<uint32_t>(l.sorted.begin() + from,
                                      l.sorted.begin() + from + 200));
      // Two partitions and a selection over a short stretch: about three
      // comparisons a row; a degraded selection made it twelve.
      EXPECT_LT(compared, 5 * kRows);
    }
  }
}

// A view's sort on text compares a short prefix of each row's key first and
// reads the whole word only where two prefixes tie, a read of the record's
// stored form each. The first page of a long list, all most lists are asked
// for, must read the words of few rows beyond its own: ordering the rows of
// the pages ahead as well read thousands at a million records.
TEST(SlotOrder, FirstPageReadsTheWholeKeysOfFewRows) {
  constexpr size_t kRows = 100000;
  constexpr size_t kPage = 50;
  std::mt19937 rng(3);
  std::vector<uint32_t> key(kRows);
  for (uint32_t& k : key) k = static_cast<uint32_t>(rng());
  // About 500 rows share each prefix, as forty-word notes share their
  // first word.
  auto prefix = [&](uint32_t s) { return key[s] / (UINT32_MAX / 200); };
  std::vector<uint8_t> read(kRows, 0);
  auto less = [&](uint32_t a, uint32_t b) {
    if (prefix(a) != prefix(b)) return prefix(a) < prefix(b);
    read[a] = read[b] = 1;
    return key[a] != key[b] ? key[a] < key[b] : a < b;
  };
  std::vector<uint32_t> sorted(kRows);
  std::iota(sorted.begin(), sorted.end(), 0u);
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return key[a] != key[b] ? key[a] < key[b] : a < b;
  });
  // The list in the order records were written, which a sort on their
  // text does not follow.
  std::vector<uint32_t> rows(kRows);
  std::iota(rows.begin(), rows.end(), 0u);
  SlotOrder order(rows);
  EXPECT_EQ(order.Page(0, kPage, less),
            std::vector<uint32_t>(sorted.begin(), sorted.begin() + kPage));
  // The rows sharing the prefixes near the page's end, not the thousands of
  // the pages ahead.
  EXPECT_LT(std::count(read.begin(), read.end(), 1), 1500);
  // The pages after it are still those of the full order.
  EXPECT_EQ(order.Page(kPage, kPage, less),
            std::vector<uint32_t>(sorted.begin() + kPage,
                                  sorted.begin() + 2 * kPage));
}

}  // namespace
}  // namespace orvane::design
