// The service's pages as the client reads them: the tab list's script, the
// cell view's table and links, the redirect policy and the alignment of
// links with CSV cells.
#include <gtest/gtest.h>

#include "sheetcsv/align.h"
#include "sheetcsv/client.h"
#include "sheetcsv/errors.h"
#include "sheetcsv/html_tokens.h"

namespace orvane::sheetcsv {
namespace {

// Replaces all four hosts, so a result that still relied on a default host would show. The content
// domain is a sibling of the document host under sheets.test, which lets the redirect cases tell a
// match on the right suffix from one that is too broad.
Service TestService() {
  Service s;
  s.doc_host = "docs.sheets.test";
  s.signin_host = "accounts.sheets.test";
  s.content_domain = "content.sheets.test";
  s.redirect_host = "redirect.sheets.test";
  return s;
}

TEST(TabList, ReadsEachTabOnceUnderItsFirstName) {
  // Five items are pushed and three tabs come out. "Again" repeats gid 0, so the first name stays,
  // and "Nested" is skipped for the braces inside its item. The doubled backslashes are C++
  // escapes: the parser sees \x21 and turns it into "!", and the blanks around "North!" are
  // trimmed.
  std::string page =
      "<script>var items = [];"
      "items.push({name: \"Caf\\u00e9 \\\"A\\\"\", pageUrl: \"x\", gid: "
      "\"0\"});"
      "items.push({name: \"  North\\x21 \", gid: \"17\",initialSheet: false});"
      "items.push({name: \"Again\", gid: \"0\"});"
      "items.push({name: \"Nested\", meta: {a: 1}, gid: \"99\"});"
      "items.push({name: \"Tab\\nTwo\\tx\\\\y\\qz\", gid: \"5\"});"
      "</script>";
  std::vector<Tab> tabs = ParseTabList(page);
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].gid, "0");
  EXPECT_EQ(tabs[0].name, "Caf\xC3\xA9 \"A\"");
  EXPECT_EQ(tabs[1].gid, "17");
  EXPECT_EQ(tabs[1].name, "North!");
  EXPECT_EQ(tabs[2].gid, "5");
  EXPECT_EQ(tabs[2].name, "Tab\nTwo\tx\\yqz");
  EXPECT_TRUE(ParseTabList("<html>no tabs here</html>").empty());
}

TEST(TabList, UnescapesNamesAsTheScriptWritesThem) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"\\u00e9", "\xC3\xA9"},
           {"\\x41\\x42", "AB"},
           {"\\ud800", "\xEF\xBF\xBD"},
           {"\\x4", "\\x4"},
           {"\\u12", "\\u12"},
           {"\\x", "\\x"},
           {"\\\"q\\\"", "\"q\""},
           {"a\\\\b", "a\\b"},
           {"\\r\\n\\t", "\r\n\t"},
           {"\\\xC3\xA9", "\xC3\xA9"},
           {"end\\", "end\\"},
       }) {
    EXPECT_EQ(UnescapeJS(c.in), c.out) << c.in;
  }
}

TEST(CellLinks, AreReadFromTheTableWithTheirCells) {
  Service s = TestService();
  std::string html =
      "<table><thead><tr><th></th><th>A</th><th>B</th></tr></thead><tbody>"
      "<tr><th>1</th><td>Name</td><td>Site</td></tr>"
      "<tr><th>2</th><td>Ann</td><td><a href=\"https://redirect.sheets.test/"
      "url?q=https://ann.example.org/a%3Fb%3D1&amp;sa=D\"> ann.example.org "
      "</a></td></tr>"
      "<tr><th>3</th><td><a href=\"x\">first</a><a name=\"n\">n</a>"
      "<a href=\"https://two.example/\">two</a></td><td><a>no "
      "href</a></td></tr>"
      "<tr><th>4</th><td><a href=\"https://e.example/\"></a></td>"
      "<td><a href=\"javascript:alert(1)\">js</a></td></tr>"
      "<tr><th>5</th><td><a href=\"https://REDIRECT.sheets.test:8443/url?q="
      "mailto%3Aa%40b.test\">mail</a></td><td><a href=\"https://other.test/"
      "url?q=https://x.test/\">kept</a></td></tr>"
      "</tbody></table>";
  std::vector<CellLink> links = ParseCellLinks(html, s);
  // An anchor without an href and the javascript: link give no entry. The redirect host is
  // recognised in any letter case and with a port, so the mailto address is unwrapped, while the
  // same "/url?q=" path on other.test is kept whole.
  ASSERT_EQ(links.size(), 5u);
  EXPECT_EQ(links[0].row, 2);
  EXPECT_EQ(links[0].col, 2);
  EXPECT_EQ(links[0].text, "ann.example.org");
  EXPECT_EQ(links[0].url, "https://ann.example.org/a?b=1");
  // The last link with an href in a cell wins.
  EXPECT_EQ(links[1].row, 3);
  EXPECT_EQ(links[1].col, 1);
  EXPECT_EQ(links[1].url, "https://two.example/");
  // A linked cell with no text is listed (it never matches a CSV cell); a
  // script is no link.
  EXPECT_EQ(links[2].row, 4);
  EXPECT_EQ(links[2].text, "");
  EXPECT_EQ(links[3].url, "mailto:a@b.test");
  EXPECT_EQ(links[4].url, "https://other.test/url?q=https://x.test/");
}

TEST(CellLinks, HostilePagesEndInTimeWithWhatTheyHold) {
  Service s = TestService();
  std::string deep;
  // No element here is closed, so a reader that recursed once per level could run out of stack.
  // Each <tr> still starts a row, which puts the one link in row 199999, the last of 200000
  // counted from zero.
  for (int i = 0; i < 200000; ++i) deep += "<table><tr><td><div>";
  deep += "<a href=\"https://deep.example/\">deep</a></td>";
  std::vector<CellLink> links = ParseCellLinks(deep, s);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].row, 199999);
  EXPECT_EQ(links[0].url, "https://deep.example/");

  // Scripts, styles and comments hold no cells, whatever they look like.
  std::string scripted =
      "<script>document.write('<tr><td><a href=\"https://evil.test/\">x</a>"
      "</td></tr>')</script><style>td{}</style><!-- <tr><td><a "
      "href=\"https://c.test/\">c</a></td> --><SCRIPT type=x>"
      "</scriptx><a href=\"https://s.test/\">s</a></script >"
      "<tr><td><a href=\"https://ok.example/\">ok</a></td></tr>";
  // "<SCRIPT type=x>" opens a script despite its capitals, "</scriptx>" does not close it and
  // "</script >" does, so the s.test link is still script text. The rows written inside the script
  // and the comment are not counted either, which leaves the real row as row 0.
  links = ParseCellLinks(scripted, s);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].url, "https://ok.example/");
  EXPECT_EQ(links[0].row, 0);

  // A cell its row leaves open ends with the row; a cell before any row
  // counts in row -1, where no CSV cell is.
  links = ParseCellLinks(
      "<td><a href=\"https://early.example/\">e</a></td><tr><td><a "
      "href=\"https://open.example/\">o</a><tr><td>y</td>",
      s);
  // The link to open.example is not listed: the next <tr> arrives before its cell is closed.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].row, -1);
  EXPECT_EQ(links[0].url, "https://early.example/");

  // A cell of several megabytes is read whole; a page cut off mid-tag keeps
  // the links before it.
  std::string big = "<tr><td><a href=\"https://big.example/\">" +
                    std::string(6 << 20, 'x') + "</a></td>" +
                    "<td><a href=\"https://cut.example/";
  // The first cell holds 6 << 20, or 6291456, characters. The second ends inside its href value,
  // so no link is made of the partial address.
  links = ParseCellLinks(big, s);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].text.size(), size_t{6} << 20);
}

TEST(HtmlTokens, DecodeReferencesAndAttributes) {
  std::vector<HtmlToken> tokens;
  Tokenize(
      "a &amp; b&lt;&#233;&#x1F600;&#0;&bogus;<A HREF='x&quot;y' "
      "data-x=plain disabled/>tail</a  >",
      [&](const HtmlToken& t) {
        // The token is copied for the checks below, and returning true asks for the next one.
        tokens.push_back(t);
        return true;
      });
  // Text and the references inside it come as one token, so the four are text, start tag, text and
  // end tag.
  ASSERT_EQ(tokens.size(), 4u);
  // &#233; and &#x1F600; become UTF-8, the null reference &#0; becomes U+FFFD, and the unknown
  // &bogus; is left as it was written.
  EXPECT_EQ(tokens[0].text,
            "a & b<\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD&bogus;");
  EXPECT_EQ(tokens[1].name, "a");
  EXPECT_TRUE(tokens[1].self_closing);
  ASSERT_EQ(tokens[1].attributes.size(), 3u);
  // The outer parentheses are needed because the macro would otherwise split its argument at the
  // commas of the pair. The names are expected in lower case though the page writes HREF.
  EXPECT_EQ(tokens[1].attributes[0],
            (std::pair<std::string, std::string>{"href", "x\"y"}));
  EXPECT_EQ(tokens[1].attributes[1].second, "plain");
  EXPECT_EQ(tokens[1].attributes[2].first, "disabled");
  EXPECT_EQ(tokens[2].text, "tail");
  EXPECT_EQ(tokens[3].type, HtmlToken::Type::kEndTag);
}

TEST(Redirects, AreFollowedOnlyOnTheService) {
  Service s = TestService();
  // Relative locations are resolved against this address: "/spreadsheets/d/x/other" gets its
  // scheme and host, and "//evil.test/x" gets only the scheme and is then refused for its host.
  const std::string from = "https://docs.sheets.test/spreadsheets/d/x/export";
  struct Case {
    std::string location;
    // The redirect count passed to NextHop: 4 is still followed, 5 is refused even when the target
    // is the document host.
    int made;
    std::string next;   // empty: refused
    std::string error;  // the refusal's text
  };
  // Subdomains of the content domain pass at any depth, but the bare domain and
  // "evilcontent.sheets.test" do not, so the match needs a dot before the suffix. The document
  // host passes in any letter case and with a port, yet not over http or with user information. A
  // refusal names only the host, without the user and password; a location that cannot be read as
  // an address is quoted whole.
  for (const auto& c : std::vector<Case>{
           {"https://doc-0.content.sheets.test/export/x?a=1", 1,
            "https://doc-0.content.sheets.test/export/x?a=1", ""},
           {"https://a.b.content.sheets.test/e", 4,
            "https://a.b.content.sheets.test/e", ""},
           {"/spreadsheets/d/x/other", 1,
            "https://docs.sheets.test/spreadsheets/d/x/other", ""},
           {"https://DOCS.sheets.test:8443/x", 1,
            "https://DOCS.sheets.test:8443/x", ""},
           {"https://docs.sheets.test/x", 5, "", "too many redirects"},
           {"https://accounts.sheets.test/ServiceLogin", 1, "", "this sheet"},
           {"https://ACCOUNTS.sheets.test:443/", 1, "", "this sheet"},
           {"http://docs.sheets.test/x", 1, "",
            "refusing redirect off Google (docs.sheets.test)"},
           {"https://evil.test/", 1, "",
            "refusing redirect off Google (evil.test)"},
           {"https://content.sheets.test/", 1, "",
            "refusing redirect off Google (content.sheets.test)"},
           {"https://evilcontent.sheets.test/", 1, "",
            "refusing redirect off Google (evilcontent.sheets.test)"},
           {"https://docs.sheets.test.evil.test/", 1, "",
            "refusing redirect off Google (docs.sheets.test.evil.test)"},
           {"https://127.0.0.1/x", 1, "",
            "refusing redirect off Google (127.0.0.1)"},
           {"https://[::1]:8443/x", 1, "",
            "refusing redirect off Google ([::1]:8443)"},
           {"https://user:pw@docs.sheets.test/x", 1, "",
            "refusing redirect off Google (docs.sheets.test)"},
           {"https://docs%2Esheets.test/x", 1, "",
            "refusing redirect off Google (docs%2Esheets.test)"},
           {"ftp://docs.sheets.test/x", 1, "",
            "refusing redirect off Google (docs.sheets.test)"},
           {"//evil.test/x", 1, "", "refusing redirect off Google (evil.test)"},
           {"https://bad host/", 1, "",
            "refusing redirect off Google (https://bad host/)"},
       }) {
    auto got = NextHop(s, from, c.location, c.made);
    if (c.next.empty()) {
      ASSERT_FALSE(got.has_value()) << c.location;
      // Searches for a piece of the message, since the sign-in cases give only two words of
      // theirs.
      EXPECT_NE(got.error().message().find(c.error), std::string::npos)
          << c.location << ": " << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value())
          << c.location << ": " << got.error().message();
      EXPECT_EQ(*got, c.next);
    }
  }
  // The table checks texts only, so the sentinel that tells an unshared sheet from other refusals
  // is checked here.
  auto signin = NextHop(s, from, "https://accounts.sheets.test/", 1);
  ASSERT_FALSE(signin.has_value());
  EXPECT_TRUE(Is(signin.error(), Sentinel::kNotShared));
}

TEST(AlignLinks, FindsTheShiftMostLinksAgreeOn) {
  std::vector<csvload::Row> rows = {
      {"Name", "Site", "Blog"},
      {"Ann", "ann.example", "a.blog"},
      {"Bo", "bo.example", "b.blog"},
  };
  // The view's header row and row-number cell shift every cell by one.
  auto link = [](int r, int c, std::string text, std::string url) {
    return CellLink{r, c, std::move(text), std::move(url)};
  };
  struct Case {
    std::string name;
    std::vector<CellLink> links;
    // Keys are row and column in the CSV grid, after the shift has been taken off.
    csvload::LinkMap want;
  };
  // In the first case the link at (2,2) matches rows[1][1] and the one at (3,2) matches
  // rows[2][1], so both agree on a shift of one row and one column. Two matches out of three links
  // are enough; one out of four, or one alone, gives an empty map instead of a guess. Texts
  // compare without letter case, and the unmatched third link is left out.
  for (const auto& c : std::vector<Case>{
           {"three links, two match",
            {link(2, 2, "ANN.example", "u1"), link(3, 2, "bo.example", "u2"),
             link(3, 3, "no such text", "u3")},
            {{{1, 1}, "u1"}, {{2, 1}, "u2"}}},
           {"four links, one matches",
            {link(2, 2, "ann.example", "u1"), link(9, 9, "x", "u2"),
             link(9, 8, "y", "u3"), link(8, 8, "z", "u4")},
            {}},
           {"a single match is not enough",
            {link(2, 2, "ann.example", "u1")},
            {}},
           {"links in the grid as it stands",
            {link(1, 1, "ann.example", "u1"), link(2, 2, "b.blog", "u2")},
            {{{1, 1}, "u1"}, {{2, 2}, "u2"}}},
           {"an empty link text never matches",
            {link(2, 2, "", "u1"), link(3, 2, "", "u2")},
            {}},
       }) {
    EXPECT_EQ(AlignLinks(rows, c.links), c.want) << c.name;
  }
  EXPECT_TRUE(AlignLinks({}, {link(1, 1, "a", "u")}).empty());
}

}  // namespace
}  // namespace orvane::sheetcsv
