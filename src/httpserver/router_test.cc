#include "httpserver/router.h"

#include <gtest/gtest.h>

namespace orvane::httpserver {
namespace {

Router MakeRouter(std::initializer_list<std::string_view> patterns) {
  Router r;
  for (std::string_view p : patterns) {
    EXPECT_TRUE(
        r.Handle(p, [p = std::string(p)](ResponseWriter& w,
                                         Request&) { (void)w.Write(p); })
            .has_value())
        << p;
  }
  return r;
}

TEST(RouterTest, MostSpecificPatternWins) {
  Router r =
      MakeRouter({"/", "/api/", "GET /api/me", "POST /api/me",
                  "GET /api/apps/{app}", "DELETE /api/apps/{app}",
                  "GET /api/apps/{app}/docs/{uuid}", "GET /api/apps",
                  "POST /api/apps/join", "/files/{name}", "GET /files/fixed"});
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
  };
  for (const Case& c : cases) {
    Request req(c.method, c.path);
    std::string matched;
    const Handler* h = r.Match(req, &matched);
    ASSERT_NE(h, nullptr) << c.method << " " << c.path;
    EXPECT_EQ(matched, c.want) << c.method << " " << c.path;
  }
}

TEST(RouterTest, PathValuesAreDecoded) {
  Router r = MakeRouter({"GET /api/apps/{app}/docs/{uuid}"});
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
