/*
 * Checks which characters become references and that the quote style affects double quotes alone.
 */
#include "base/html.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

// The "&amp;" case shows that existing references are not recognised: escaping a text twice
// changes it again. These cases use the default named quote.
TEST(HtmlEscapeTest, MarkupAndQuotesBecomeReferences) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"plain text, é", "plain text, é"},
      {"<script>alert('x')</script>",
       "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a\" onerror=\"b", "a&quot; onerror=&quot;b"},
      {"&amp; stays visible", "&amp;amp; stays visible"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

TEST(HtmlEscapeTest, NumericQuoteChangesOnlyTheQuote) {
  EXPECT_EQ(HtmlEscape("\"q\" & 'r' <s>", QuoteReference::kNumeric),
            "&#34;q&#34; &amp; &#39;r&#39; &lt;s&gt;");
}

}  // namespace
}  // namespace orvane::base
