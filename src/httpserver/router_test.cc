/*
 * Exercises Router through its public calls: patterns go in with Handle, and requests are then
 * resolved with Match or answered with Serve. The helpers build a router whose handlers write
 * their own pattern as the response. The main test is a table that compares the pattern text Match
 * reports with the expected one, over a set of patterns that overlap on purpose. The smaller tests
 * cover malformed escapes, decoded path values, the 404 answer and refused patterns.
 */
#include "httpserver/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

namespace orvane::httpserver {
namespace {

// A refused pattern fails the test but does not end the loop, so the later patterns are still
// registered and each refusal is reported with its text.
Router MakeRouter(std::span<const std::string_view> patterns) {
  Router r;
  for (std::string_view p : patterns) {
    // The handler keeps a std::string copy because it outlives this call inside the router, while
    // `p` only views the caller's memory.
    EXPECT_TRUE(
        r.Handle(p, [p = std::string(p)](ResponseWriter& w,
                                         Request&) { (void)w.Write(p); })
            .has_value())
        << p;
  }
  return r;
}

// Lets a test pass a braced list. The span views the list's own array, which lives until the
// calling expression ends, after all the patterns are registered.
Router MakeRouter(std::initializer_list<std::string_view> patterns) {
  return MakeRouter(std::span(patterns.begin(), patterns.size()));
}

// Registration order plays no part: the table is tried with the patterns
// registered as listed and in reverse.
TEST(RouterTest, MostSpecificPatternWins) {
  std::vector<std::string_view> patterns = {"/",
                                            "/api/",
                                            "GET /api/me",
                                            "POST /api/me",
                                            "GET /api/apps/{app}",
                                            "DELETE /api/apps/{app}",
                                            "GET /api/apps/{app}/docs/{uuid}",
                                            "GET /api/apps",
                                            "POST /api/apps/join",
                                            "/files/{name}",
                                            "GET /files/fixed",
                                            "/api/apps/{app}/files/",
                                            "GET /api/apps/{app}/files/{name}",
                                            "GET /api/apps/{app}/{area}/{id}"};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as listed" : "reversed");
    if (pass == 1) std::reverse(patterns.begin(), patterns.end());
    Router r = MakeRouter(patterns);
    // Paths are given in escaped form. "/api/apps/a1/files%2Ff1/x" splits into five segments, the
    // fourth decoding to "files/f1"; that is not the literal "files", so GET lands on the `{area}`
    // pattern. POST fits neither that one (GET only) nor the files subtree, and falls back to
    // "/api/".
    struct Case {
      std::string method;
      std::string path;
      std::string want;  // "" for no match
    } cases[] = {
        {"GET", "/", "/"},
        {"POST", "/", "/"},
        {"GET", "/index.html", "/"},
        {"GET", "/api", "/"},  // not below "/api/"
        {"GET", "/api/", "/api/"},
        {"GET", "/api/me", "GET /api/me"},
        {"HEAD", "/api/me", "GET /api/me"},  // GET also takes HEAD
        {"POST", "/api/me", "POST /api/me"},
        {"PUT", "/api/me", "/api/"},  // a known path with another method
        {"DELETE", "/api/apps", "/api/"},
        {"GET", "/api/apps", "GET /api/apps"},
        {"GET", "/api/apps/", "/api/"},  // an empty segment fills no wildcard
        {"POST", "/api/apps/join", "POST /api/apps/join"},
        {"GET", "/api/apps/join", "GET /api/apps/{app}"},
        {"GET", "/api/apps/a1/docs/d1", "GET /api/apps/{app}/docs/{uuid}"},
        {"GET", "/api/apps/a1/docs/d1/", "/api/"},
        {"GET", "/api/apps/a1/docs/d1/x", "/api/"},
        {"GET", "/files/fixed", "GET /files/fixed"},  // literal beats wildcard
        {"POST", "/files/fixed", "/files/{name}"},
        {"GET", "/api/apps/a%2Fb",
         "GET /api/apps/{app}"},  // escaped "/" stays in its segment
        {"GET", "/api/%61pps", "GET /api/apps"},  // decoded after the split
        // A subtree below a wildcard, its own longer exact patterns and a
        // pattern of the same length with more wildcards.
        {"GET", "/api/apps/a1/files/", "/api/apps/{app}/files/"},
        {"GET", "/api/apps/a1/files/f1", "GET /api/apps/{app}/files/{name}"},
        {"POST", "/api/apps/a1/files/f1", "/api/apps/{app}/files/"},
        {"GET", "/api/apps/a1/files/f1/x", "/api/apps/{app}/files/"},
        {"GET", "/api/apps/a1/other/f1", "GET /api/apps/{app}/{area}/{id}"},
        {"GET", "/api/apps/a1/docs/d1", "GET /api/apps/{app}/docs/{uuid}"},
        {"GET", "/api/apps/a1/%66iles/f1", "GET /api/apps/{app}/files/{name}"},
        {"GET", "/api/apps/a1/files%2Ff1/x", "GET /api/apps/{app}/{area}/{id}"},
        {"POST", "/api/apps/a1/files%2Ff1/x", "/api/"},
    };
    for (const Case& c : cases) {
      // Match sets path values on the request, so each case gets a fresh one.
      Request req(c.method, c.path);
      std::string matched;
      const Handler* h = r.Match(req, &matched);
      // "/" takes every method and every well-formed path, so null here means a broken table
      // rather than a legitimate miss.
      ASSERT_NE(h, nullptr) << c.method << " " << c.path;
      EXPECT_EQ(matched, c.want) << c.method << " " << c.path;
    }
  }
}

TEST(RouterTest, MalformedEscapeMatchesNothing) {
  // "/" is registered so that a null result can only come from the bad escape: "%zz" has no hex
  // digits, "%2" has one too few and "%" has none.
  Router r = MakeRouter({"/", "GET /api/apps/{app}"});
  for (std::string_view path : {"/api/apps/a%zz", "/api/apps/a%2", "/%"}) {
    Request req("GET", std::string(path));
    EXPECT_EQ(r.Match(req), nullptr) << path;
  }
}

TEST(RouterTest, PathValuesAreDecoded) {
  Router r = MakeRouter({"GET /api/apps/{app}/docs/{uuid}"});
  // The escaped slash must not add a segment, or the four-segment pattern would not match; the
  // query must not leak into `uuid`.
  Request req("GET", "/api/apps/a%2Fb/docs/x%20y?q=1");
  ASSERT_NE(r.Match(req), nullptr);
  EXPECT_EQ(req.PathValue("app"), "a/b");
  EXPECT_EQ(req.PathValue("uuid"), "x y");
}

TEST(RouterTest, NoMatchAnswers404) {
  Router r = MakeRouter({"GET /only"});
  Request req("GET", "/other");
  ResponseRecorder w;
  r.Serve(w, req);
  EXPECT_EQ(w.code(), 404);
}

// The second pattern is refused because the two differ only in the wildcard's name. The malformed
// ones are a method without a path, a path without its leading "/", a wildcard without a name and
// a wildcard that fills only part of a segment.
TEST(RouterTest, RefusesDuplicateAndMalformedPatterns) {
  Router r;
  auto noop = [](ResponseWriter&, Request&) {};
  EXPECT_TRUE(r.Handle("GET /a/{x}", noop).has_value());
  EXPECT_FALSE(r.Handle("GET /a/{y}", noop).has_value());  // same requests
  for (std::string_view bad : {"GET", "GET a", "/a/{}", "/a/b{c}"}) {
    EXPECT_FALSE(r.Handle(bad, noop).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvane::httpserver
