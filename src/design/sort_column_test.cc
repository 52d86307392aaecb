#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "design/view_table.h"

namespace orvane::design {
namespace {

// A sort column filled from a member's text between its quotes places each
// slot as it places the JSON string of that text: numbers in text read as
// numbers, words by their collation prefix, long words with the dictionary's
// ids.
TEST(SortColumn, TextPlacesAsTheJsonStringOfIt) {
  const std::string texts[] = {
      "cancelled", "",          "12",        " 12 ",
      "-0",        "1e3",       "0x10",      "Épicerie",
      "Straße",    "Record 12", "cancelled", "a much longer text than a prefix",
      "NaN",       "Infinity"};
  const size_t n = std::size(texts);
  RecordTable from_json, from_text;
  for (RecordTable* t : {&from_json, &from_text}) {
    t->AddSort("f");
    for (size_t i = 0; i < n; ++i) {
      SlotRecord r;
      r.rowid = static_cast<int64_t>(i) + 1;
      t->Put(r);
    }
  }
  SortColumn& a = *from_json.FindSort("f");
  SortColumn& b = *from_text.FindSort("f");
  for (size_t i = 0; i < n; ++i) {
    json::Value v(texts[i]);
    from_json.FillSort(i, a, &v);
    from_text.FillSortText(i, b, texts[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(a.cls(i), b.cls(i));
    EXPECT_EQ(a.key(i), b.key(i));
    EXPECT_EQ(a.len(i), b.len(i));
    EXPECT_EQ(a.word_id(i), b.word_id(i));
  }
  // The two "cancelled" share one word.
  EXPECT_NE(b.word_id(0), 0);
  EXPECT_EQ(b.word_id(0), b.word_id(10));
}

}  // namespace
}  // namespace orvane::design
