/*
 * Routes a request to the handler of the most specific registered pattern that matches it. Handle
 * parses a pattern, refuses one equivalent to an earlier entry, and files the entry's index either
 * under its segment count or in the subtree list. Match splits and decodes the request path, tries
 * the candidates from those two lists in registration order, and stores the winner's wildcard
 * values in the request. Covers defines "more specific" for both Handle and Match. Serve runs the
 * chosen handler or answers 404.
 */
#include "httpserver/router.h"

namespace orvane::httpserver {
namespace {

// Splits an escaped path (starting with "/") into its segments; the text after
// the last "/" is the last segment, empty when the path ends in "/".
std::vector<std::string_view> SplitPath(std::string_view path) {
  // The views borrow from `path`. "/a/" gives "a" and "", "/" gives one empty segment, and a path
  // without a leading "/" gives none.
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// True when `general` accepts each method that `specific` accepts. An empty method stands for any,
// so only another empty one covers it; GET covers HEAD, but HEAD does not cover GET.
bool MethodCovers(std::string_view general, std::string_view specific) {
  if (general.empty()) return true;
  if (specific.empty()) return false;
  return general == specific || (general == "GET" && specific == "HEAD");
}

bool MethodMatches(std::string_view pattern_method, std::string_view method) {
  return pattern_method.empty() || pattern_method == method ||
         (pattern_method == "GET" && method == "HEAD");
}

}  // namespace

// "GET /files/{id}/" becomes method GET, the literal "files", the wildcard "id" and the subtree
// flag. Without a space the method stays empty and matches any request method.
base::Result<Router::Pattern> Router::Parse(std::string_view text) {
  Pattern p;
  p.text = std::string(text);
  std::string_view path = text;
  if (size_t sp = text.find(' '); sp != std::string_view::npos) {
    p.method = std::string(text.substr(0, sp));
    path = text.substr(sp + 1);
    if (p.method.empty())
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "route: empty method");
  }
  if (path.empty() || path[0] != '/') {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "route: path must begin with /: " + p.text);
  }
  auto parts = SplitPath(path);
  // A trailing "/" marks a subtree and adds no segment, so "/" alone is a subtree with zero
  // segments.
  if (!parts.empty() && parts.back().empty()) {
    p.subtree = true;
    parts.pop_back();
  }
  for (std::string_view part : parts) {
    Segment s;
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      s.wildcard = true;
      s.text = std::string(part.substr(1, part.size() - 2));
      if (s.text.empty())
        return base::Fail(base::ErrorKind::kInvalidArgument,
                          "route: empty wildcard");
    } else {
      // Refuses an empty inner segment, as in "/a//b", and braces that do not wrap the whole
      // segment, as in "x{id}".
      if (part.empty() || part.find_first_of("{}") != std::string_view::npos) {
        return base::Fail(base::ErrorKind::kInvalidArgument,
                          "route: bad segment in " + p.text);
      }
      // Literals are stored decoded because Match compares them with decoded request segments.
      auto decoded = PercentDecode(part, false);
      if (!decoded)
        return base::Fail(base::ErrorKind::kInvalidArgument,
                          "route: bad escape in " + p.text);
      s.text = std::move(*decoded);
    }
    p.segments.push_back(std::move(s));
  }
  return p;
}

// Tells whether the requests that `a` matches are also matched by `b`. The length checks come
// first and also keep a.segments[i] in range in the loop below.
bool Router::Covers(const Pattern& b, const Pattern& a) {
  if (!MethodCovers(b.method, a.method)) return false;
  if (b.subtree) {
    // An exact `a` must be strictly longer than a subtree `b`: "/a/" covers "/a/x" but not "/a",
    // which has the same segment count and no trailing slash.
    if (a.subtree ? a.segments.size() < b.segments.size()
                  : a.segments.size() <= b.segments.size()) {
      return false;
    }
  } else if (a.subtree || a.segments.size() != b.segments.size()) {
    return false;
  }
  for (size_t i = 0; i < b.segments.size(); ++i) {
    const Segment& sb = b.segments[i];
    const Segment& sa = a.segments[i];
    if (sb.wildcard) continue;
    if (sa.wildcard || sa.text != sb.text) return false;
  }
  return true;
}

base::Status Router::Handle(std::string_view pattern, Handler handler) {
  ORVANE_ASSIGN_OR_RETURN(Pattern p, Parse(pattern));
  for (const Entry& e : entries_) {
    // Covering in both directions means the same requests, as with "/{x}" and "/{y}". Patterns
    // that merely overlap are accepted: for "/a/{x}" and "/{y}/b", the path "/a/b" goes to
    // whichever was registered first.
    if (Covers(e.pattern, p) && Covers(p, e.pattern)) {
      return base::Fail(
          base::ErrorKind::kInvalidArgument,
          "route: " + p.text + " conflicts with " + e.pattern.text);
    }
  }
  // This is the position the entry takes when it is pushed below, so nothing may be added to
  // entries_ in between.
  const size_t index = entries_.size();
  if (p.subtree) {
    subtree_.push_back(index);
  } else {
    if (exact_.size() <= p.segments.size())
      exact_.resize(p.segments.size() + 1);
    exact_[p.segments.size()].push_back(index);
  }
  entries_.push_back(Entry{std::move(p), std::move(handler)});
  return base::Ok();
}

// Does not compare lengths: the caller must pass at least as many segments as the pattern has.
bool Router::Matches(const Pattern& p, std::string_view method,
                     std::span<const std::string_view> segments) {
  if (!MethodMatches(p.method, method)) return false;
  for (size_t i = 0; i < p.segments.size(); ++i) {
    const Segment& s = p.segments[i];
    // A wildcard needs a non-empty segment, so "/a//b" does not match "/a/{x}/b".
    if (s.wildcard ? segments[i].empty() : s.text != segments[i]) return false;
  }
  return true;
}

const Handler* Router::Match(Request& req, std::string* pattern) const {
  // Splitting comes before decoding, so an escaped slash stays inside its segment.
  auto segments = SplitPath(req.path());
  if (segments.empty()) return nullptr;
  // Most paths hold no escape: their segments are compared where they lie,
  // and only an escaped one is decoded into text of its own.
  std::vector<std::string> decoded;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].find('%') == std::string_view::npos) continue;
    auto d = PercentDecode(segments[i], false);
    if (!d) return nullptr;
    // `segments` will hold views into these strings, and a reallocation could leave them dangling.
    // Reserving one slot per segment before the first push rules that out.
    if (decoded.empty()) decoded.reserve(segments.size());
    decoded.push_back(std::move(*d));
    segments[i] = decoded.back();
  }
  // The last segment is empty for a path ending in "/"; a subtree pattern takes
  // it, an exact pattern does not.
  const bool trailing_slash = segments.back().empty();
  const size_t n = trailing_slash ? segments.size() - 1 : segments.size();
  const std::string_view method = req.method();

  // Of the candidates, the one more specific than every other met before it
  // wins, as if all patterns were tried in registration order: an exact
  // pattern's length must be the path's, so only those of that length and
  // the subtree patterns are tried, each list in registration order.
  const Entry* best = nullptr;
  // With "/a/" registered before "/a/{id}", the path "/a/7" first picks the subtree, then moves to
  // the exact pattern, which the subtree covers but which does not cover it.
  auto consider = [&](size_t index) {
    const Entry& e = entries_[index];
    if (!Matches(e.pattern, method, segments)) return;
    if (best == nullptr) {
      best = &e;
    } else if (Covers(best->pattern, e.pattern) &&
               !Covers(e.pattern, best->pattern)) {
      best = &e;
    }
  };
  std::span<const size_t> exact;
  if (!trailing_slash && n < exact_.size()) exact = exact_[n];
  size_t next_exact = 0;
  for (size_t index : subtree_) {
    const Pattern& p = entries_[index].pattern;
    // A subtree "/a/" takes "/a/" and "/a/x" but not "/a". Skipping shorter paths here also meets
    // the length precondition of Matches.
    if (n < p.segments.size() || (n == p.segments.size() && !trailing_slash))
      continue;
    // Merges two ascending index lists: exact 0, 3 and subtree 1, 4 are tried as 0, 1, 3, 4.
    while (next_exact < exact.size() && exact[next_exact] < index)
      consider(exact[next_exact++]);
    consider(index);
  }
  while (next_exact < exact.size()) consider(exact[next_exact++]);
  if (best == nullptr) return nullptr;
  // Values are set only once the winner is known, so losing candidates leave none in the request.
  // They are copied because the decoded strings end with this call.
  for (size_t i = 0; i < best->pattern.segments.size(); ++i) {
    if (best->pattern.segments[i].wildcard) {
      req.SetPathValue(best->pattern.segments[i].text,
                       std::string(segments[i]));
    }
  }
  if (pattern != nullptr) *pattern = best->pattern.text;
  return &best->handler;
}

// A null from Match gives 404 whatever the cause, so a wrong method or a malformed escape is
// answered like an unknown path.
void Router::Serve(ResponseWriter& w, Request& req) const {
  if (const Handler* h = Match(req)) {
    (*h)(w, req);
    return;
  }
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(404);
  (void)w.Write("404 page not found\n");
}

}  // namespace orvane::httpserver
