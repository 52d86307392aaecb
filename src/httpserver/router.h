// The request router. A pattern is "[METHOD ]path": a `{name}` segment matches
// one path segment (its decoded text becomes the path value `name`), a path
// ending in "/" matches every path below it, a GET pattern also takes HEAD and
// a pattern without a method takes every method. Paths are split on the
// escaped form and each segment decoded afterwards, so "%2F" stays inside its
// segment. Of several matching patterns the most specific wins: the one whose
// requests are a subset of the other's; registration order plays no part.
#ifndef ORVANE_HTTPSERVER_ROUTER_H_
#define ORVANE_HTTPSERVER_ROUTER_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "httpserver/http_server.h"

namespace orvane::httpserver {

class Router {
 public:
  // Fails (kInvalidArgument) for a malformed pattern or one registered twice.
  base::Status Handle(std::string_view pattern, Handler handler);

  // The pattern that takes the request, with the path values set on it; null
  // when none does.
  const Handler* Match(Request& req, std::string* pattern = nullptr) const;

  // Runs the matching handler, or answers 404 "404 page not found".
  void Serve(ResponseWriter& w, Request& req) const;

  struct Segment {
    std::string text;  // decoded literal, or the wildcard's name
    bool wildcard = false;
  };
  struct Pattern {
    std::string text;
    std::string method;  // empty: any method
    std::vector<Segment> segments;
    bool subtree = false;  // the path ends in "/"
  };

  // True when every request `a` matches is also matched by `b` (tests).
  static bool Covers(const Pattern& b, const Pattern& a);
  static base::Result<Pattern> Parse(std::string_view pattern);

 private:
  struct Entry {
    Pattern pattern;
    Handler handler;
  };
  // Whether `p` takes a request of `method` to a path of `segments` (decoded,
  // at least as many as the pattern has).
  static bool Matches(const Pattern& p, std::string_view method,
                      std::span<const std::string_view> segments);

  std::vector<Entry> entries_;
  // Indexes into entries_, in registration order: exact patterns by their
  // number of segments (a path meets only those of its own length), and the
  // patterns that take a whole subtree.
  std::vector<std::vector<size_t>> exact_;
  std::vector<size_t> subtree_;
};

}  // namespace orvane::httpserver

#endif  // ORVANE_HTTPSERVER_ROUTER_H_
