#include "design/record_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "appdb/test_support.h"

namespace orvane::design {
namespace {

// Records of many sizes, one far longer than the scan's piece of the file,
// over several pages of offsets: each read by its slot, in any order, and
// all of them by a scan, give back what was written.
TEST(RecordRows, ReadsEverySlotAsWritten) {
  appdb::testing_util::TempDir tmp("record-rows");
  const std::string path = tmp.path() + "/t.rows";
  appdb::SealKey key;
  key.bytes.fill(7);
  constexpr size_t kSlots = 1300;
  std::vector<std::pair<std::string, std::string>> rows;
  for (size_t i = 0; i < kSlots; ++i) {
    const size_t payload = i == 700 ? (size_t{3} << 20) : i % 97 * 13;
    rows.emplace_back(i % 5 == 0 ? "" : "title " + std::to_string(i),
                      std::string(payload, static_cast<char>('a' + i % 26)));
  }
  {
    auto w = RowsWriter::Create(path, key, "task", 42);
    ASSERT_TRUE(w.has_value());
    for (const auto& [title, payload] : rows) {
      ASSERT_TRUE(w->Add(title, payload).has_value());
    }
    ASSERT_TRUE(w->Commit().has_value());
  }
  auto r = RowsReader::Open(path, key, "task", 42);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->count(), kSlots);
  std::vector<size_t> order(kSlots);
  for (size_t i = 0; i < kSlots; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  // The ends of the pages first, then every slot.
  order.insert(order.begin(), {1299, 0, 511, 512, 1024, 1023, 700});
  for (size_t slot : order) {
    std::string title = "x", payload = "x";
    ASSERT_TRUE(r->Read(slot, title, payload).has_value()) << slot;
    EXPECT_EQ(title, rows[slot].first) << slot;
    EXPECT_EQ(payload, rows[slot].second) << slot;
  }
  std::string title, payload;
  EXPECT_FALSE(r->Read(kSlots, title, payload).has_value());
  size_t next = 0;
  ASSERT_TRUE(r->Scan([&](size_t slot, std::string_view t, std::string_view p) {
                 EXPECT_EQ(slot, next++);
                 EXPECT_EQ(t, rows[slot].first) << slot;
                 EXPECT_EQ(p, rows[slot].second) << slot;
               }).has_value());
  EXPECT_EQ(next, kSlots);
  // The rows of another build are not read as these.
  EXPECT_FALSE(RowsReader::Open(path, key, "task", 43).has_value());
}

}  // namespace
}  // namespace orvane::design
