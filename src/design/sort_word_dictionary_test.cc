#include "design/sort_word_dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "design/collation.h"

namespace orvane::design {
namespace {

// Equal texts share an id and one collated word; a slot set to none or to
// another text leaves its old id.
TEST(SortWordDictionary, EqualTextsShareOneId) {
  SortWordDictionary d;
  const std::string cancelled = "cancelled", later = "Cancelled later";
  d.Set(5, 10, cancelled);
  d.Set(2, 10, later);
  d.Set(9, 10, cancelled);
  EXPECT_NE(d.id(5), 0);
  EXPECT_EQ(d.id(5), d.id(9));
  EXPECT_NE(d.id(2), d.id(5));
  EXPECT_EQ(d.id(0), 0);
  EXPECT_EQ(d.id(42), 0);  // past the slots it was told of
  EXPECT_EQ(d.Word(d.id(5)), CollationKey(cancelled));
  EXPECT_EQ(d.Word(d.id(2)), CollationKey(later));
  d.Set(9, 10, std::nullopt);
  EXPECT_EQ(d.id(9), 0);
  d.Set(5, 10, later);
  EXPECT_EQ(d.id(5), d.id(2));
  // A slot the column grew to takes an id too.
  d.Set(14, 15, cancelled);
  EXPECT_NE(d.id(14), 0);
}

// Past its room, a dictionary of words that came once each stops and forgets
// them all; one whose words repeat keeps the ids it gave, and gives new words
// none.
TEST(SortWordDictionary, StopsOnlyForWordsThatRarelyRepeat) {
  const size_t n = SortWordDictionary::kMostWords + 10;
  struct Case {
    const char* name;
    size_t repeats_each;  // how many more slots hold each word
    bool stops;
  };
  for (const Case& c :
       {Case{"distinct", 0, true}, Case{"repeated", 1, false}}) {
    SCOPED_TRACE(c.name);
    SortWordDictionary d;
    const size_t slots = n * (1 + c.repeats_each);
    size_t slot = 0;
    for (size_t w = 0; w < n; ++w) {
      const std::string text = "Record number " + std::to_string(w);
      for (size_t r = 0; r <= c.repeats_each; ++r) d.Set(slot++, slots, text);
    }
    EXPECT_EQ(d.stopped(), c.stops);
    if (c.stops) {
      EXPECT_EQ(d.id(0), 0);
      continue;
    }
    EXPECT_NE(d.id(0), 0);
    EXPECT_EQ(d.id(0), d.id(1));
    EXPECT_EQ(d.id(slots - 1), 0);  // a word past the room
  }
}

}  // namespace
}  // namespace orvane::design
