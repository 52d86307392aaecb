#include "base/quote.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(QuoteTest, EscapesLikePercentQ) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"abc def", R"("abc def")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 日本語 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 日本語 \xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is printable
      {"\xC2\x85", R"("\u0085")"},           // C1 control
      {"\xC2\xA0", R"("\u00a0")"},           // no-break space is not printable
      {"\xC2\xAD", R"("\u00ad")"},           // soft hyphen (format character)
      {"\xE2\x80\x8B", R"("\u200b")"},       // zero-width space
      {"\xE2\x80\xA8", R"("\u2028")"},       // line separator
      {"\xEE\x80\x80", R"("\ue000")"},       // private use
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},  // unassigned
      {"\xF3\xA0\x80\x81",
       R"("\U000e0001")"},  // language tag (format character)
      {"a\xFF"
       "b",
       R"("a\xffb")"},
      {"\xE2\x82", R"("\xe2\x82")"},  // cut-short sequence: byte by byte
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xC0\xAF", R"("\xc0\xaf")"},                  // overlong
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

TEST(QuoteTest, AppendQuoteAppends) {
  std::string out = "name ";
  AppendQuote(out, "x\ny");
  EXPECT_EQ(out, R"(name "x\ny")");
}

}  // namespace
}  // namespace orvane::base
