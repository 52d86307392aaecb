#include "search/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace orvane::search {
namespace {

TEST(DecodeEntitiesTest, ReadsReferencesAsABrowserDoes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt;", "<b>"},
      {"caf&eacute; caf&#233; caf&#xE9; caf&#XE9;", "café café café café"},
      {"&#65&#x42", "AB"},  // the ";" of a numeric reference is optional
      {"&nbsp;", "\u00a0"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"&NotEqualTilde;", "\u2242\u0338"},  // two code points
      {"&fjlig;", "fj"},
      // Legacy names match without ";" as the longest listed prefix; other
      // names need it.
      {"&copy2026", "\u00a92026"},
      {"&notit;", "\u00acit;"},
      {"&notin;", "\u2209"},
      {"&hellip", "&hellip"},
      // Names that stand for nothing, and bare ampersands, stay as text.
      {"&bogus; & x &#; &#x; &", "&bogus; & x &#; &#x; &"},
      // Code points no text may hold become U+FFFD; 0x80..0x9F read as
      // Windows-1252 where it has a character.
      {"&#0;|&#xD800;|&#x110000;|&#99999999999999;",
       "\ufffd|\ufffd|\ufffd|\ufffd"},
      {"&#128;&#x99;&#x81;", "\u20ac\u2122\u0081"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeEntities(c.in), c.want) << c.in;
  }
}

TEST(FlattenHTMLTest, StripsTagsDecodesAndCollapsesSpace) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // A non-breaking space splits words like any other white space.
      {"<p>Hello&nbsp;<b>world</b></p>", "Hello world"},
      {"<p>one</p><p>two</p>", "one two"},
      {"line<br/>break", "line break"},
      {"  a \t\n b\u2003c\u3000d\u00a0e ", "a b c d e"},
      // A decoded "<" is text, not the start of a tag.
      {"&lt;script&gt;x&lt;/script&gt;", "<script>x</script>"},
      // A "<" that never closes is text.
      {"1 < 2 and 3", "1 < 2 and 3"},
      {"<a <b>c", "c"},
      {"<p></p>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlattenHTML(c.in), c.want) << c.in;
  }
}

TEST(SplitOnSpaceTest, SplitsOnUnicodeWhiteSpace) {
  using testing::ElementsAre;
  EXPECT_THAT(SplitOnSpace("  ann \t smi  "), ElementsAre("ann", "smi"));
  EXPECT_THAT(SplitOnSpace("a\u00a0b\u2028c\u0085d"),
              ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(SplitOnSpace("caf\xc3\xa9 \xff\xfe"),
              ElementsAre("caf\xc3\xa9", "\xff\xfe"));
  // Zero-width space is a format character, not white space.
  EXPECT_THAT(SplitOnSpace("a\u200bb"), ElementsAre("a\u200bb"));
  EXPECT_THAT(SplitOnSpace(" \u3000 "), ElementsAre());
}

TEST(FieldTextTest, TextOfEachKindOfValue) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"("plain")", "plain"},
      {"12.50", "12.50"},  // the number's own text
      {"-0", "-0"},
      {R"(["red","blue"])", "red blue"},
      {R"([1,"",true,null,{"a":"b"},["x",[2.0]]])", "1 x 2.0"},
      {"true", ""},
      {"false", ""},
      {"null", ""},
      {R"({"a":"b"})", ""},
  };
  for (const Case& c : cases) {
    auto v = json::Parse(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    EXPECT_EQ(FieldText(&*v), c.want) << c.json;
  }
  EXPECT_EQ(FieldText(nullptr), "");
}

}  // namespace
}  // namespace orvane::search
