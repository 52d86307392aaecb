// Serving the front-end files. The pattern "/" takes every request no other
// pattern takes, without the token check: the first address the user opens
// carries the token in its query, and the page must load before it can send
// the token itself.
#include <openssl/sha.h>

#include <charconv>
#include <optional>
#include <string>

#include "base/base64.h"
#include "runtime/http/http.h"
#include "runtime/server.h"

namespace orvane::runtime {
namespace {

constexpr std::string_view kNoFrontendPage =
    "<!doctype html>\n<html lang=\"en\">\n<head><meta "
    "charset=\"utf-8\"><title>Orvane Forms</title></head>\n"
    "<body>\n<h1>Orvane Forms</h1>\n"
    "<p>The desktop runtime is running, but no frontend is embedded in this "
    "build.</p>\n"
    "<p>The JSON API is available under "
    "<code>/api</code>.</p>\n</body>\n</html>\n";

std::string_view ContentType(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

void PlainText(ResponseWriter& w, int status, std::string_view text) {
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(text);
}

void Redirect(ResponseWriter& w, const Request& req, std::string location) {
  if (!req.raw_query().empty()) location += "?" + std::string(req.raw_query());
  w.headers().Set("Location", location);
  w.WriteHeader(301);
}

// The one inline script of the page document: the notice for browsers that
// cannot run modules. Its digest goes into the policy, so the document itself
// names the one inline script that may run.
std::string InlineScriptHash(std::string_view html) {
  constexpr std::string_view kOpen = "<script nomodule>";
  size_t start = html.find(kOpen);
  if (start == std::string_view::npos) return "";
  start += kOpen.size();
  size_t end = html.find("</script>", start);
  if (end == std::string_view::npos) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  std::string_view body = html.substr(start, end - start);
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
         digest);
  return " 'sha256-" +
         base::Base64Encode(std::string_view(
             reinterpret_cast<const char*>(digest), sizeof digest)) +
         "'";
}

// The page's one address for the map's style: the program serves a style of
// its own from its tree, and sends the page on to a tile service's style.
constexpr std::string_view kMapStylePath = "map/style.json";

// The page may run scripts only from this server (and the inline notice by
// its digest), load nothing as a plugin, keep its base address and not be
// framed by other origins. Record text never becomes markup, so this is a
// second wall, not the first. Styles allow inline sheets because the
// calendar library injects its stylesheet at run time; images allow data and
// blob addresses (icons, pictures pasted into rich text) and nothing from
// other sites, whose fetch would tell them a record was opened; fonts allow
// data addresses for the calendar's icon font; the map draws tiles from blob
// workers. The map's tile service, when it is not this program, is the one
// outside origin the page may fetch from.
std::string ContentSecurityPolicy(std::string_view html,
                                  std::string_view map_origin = "") {
  std::string connect = "connect-src 'self'";
  if (!map_origin.empty()) connect += " " + std::string(map_origin);
  return "default-src 'self'; script-src 'self'" + InlineScriptHash(html) +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "font-src 'self' data:; " +
         connect +
         "; worker-src 'self' "
         "blob:; child-src 'self' blob:; object-src 'none'; base-uri 'none'; "
         "form-action 'self'; frame-ancestors 'self'";
}

struct Range {
  uint64_t first;
  uint64_t last;  // inclusive
};

std::optional<uint64_t> ParseNumber(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One range of a "bytes=" header. nullopt: serve the whole file (no header, or
// several ranges); an empty range list in `unsatisfiable` answers 416.
std::optional<Range> ParseRange(std::string_view header, uint64_t size,
                                bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    unsatisfiable = true;
    return std::nullopt;
  }
  std::string_view a = spec.substr(0, dash);
  std::string_view b = spec.substr(dash + 1);
  if (a.empty()) {
    auto n = ParseNumber(b);
    if (!n || *n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    uint64_t len = std::min(*n, size);
    return Range{size - len, size - 1};
  }
  auto first = ParseNumber(a);
  if (!first || *first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  uint64_t last = size - 1;
  if (!b.empty()) {
    auto l = ParseNumber(b);
    if (!l || *l < *first) {
      unsatisfiable = true;
      return std::nullopt;
    }
    last = std::min(*l, size - 1);
  }
  return Range{*first, last};
}

void ServeFile(ResponseWriter& w, const Request& req, std::string_view name,
               std::string_view data, std::string_view map_origin) {
  w.headers().Set("Content-Type", ContentType(name));
  w.headers().Set("X-Content-Type-Options", "nosniff");
  if (name.ends_with(".html")) {
    w.headers().Set("Content-Security-Policy",
                    ContentSecurityPolicy(data, map_origin));
    w.headers().Set("Referrer-Policy", "no-referrer");
  }
  w.headers().Set("Accept-Ranges", "bytes");
  bool unsatisfiable = false;
  std::optional<Range> range;
  if (auto h = req.headers().Get("Range"))
    range = ParseRange(*h, data.size(), unsatisfiable);
  if (unsatisfiable) {
    w.headers().Set("Content-Range", "bytes */" + std::to_string(data.size()));
    PlainText(w, 416, "invalid range\n");
    return;
  }
  if (range) {
    uint64_t len = range->last - range->first + 1;
    w.headers().Set("Content-Range", "bytes " + std::to_string(range->first) +
                                         "-" + std::to_string(range->last) +
                                         "/" + std::to_string(data.size()));
    w.headers().Set("Content-Length", std::to_string(len));
    w.WriteHeader(206);
    (void)w.Write(data.substr(range->first, len));
    return;
  }
  w.headers().Set("Content-Length", std::to_string(data.size()));
  w.WriteHeader(200);
  (void)w.Write(data);
}

}  // namespace

void Server::HandleFrontend(ResponseWriter& w, Request& req) {
  if (req.method() != "GET" && req.method() != "HEAD") {
    PlainText(w, 405, "method not allowed\n");
    return;
  }
  if (auto q = req.Query("token");
      q && !q->empty() && TokenEquals(*q, secrets_.token)) {
    if (!secrets_.CookieHost(req)) {
      // The printed address leads to the page's own host name, where the
      // cookie is set; only a holder of the token learns that name.
      const std::string& target = req.target();
      if (target.starts_with("/") && !target.starts_with("//")) {
        w.headers().Set("Location", "http://" + secrets_.page_host + ":" +
                                        std::to_string(http_->port()) + target);
        w.headers().Set("Cache-Control", "no-store");
        w.headers().Set("Referrer-Policy", "no-referrer");
        w.WriteHeader(302);
        return;
      }
    } else {
      SetTokenCookie(w, secrets_.cookie);
    }
  }
  if (settings_.dev_no_cache || rt_->no_cache_frontend())
    w.headers().Set("Cache-Control", "no-store");
  const FileTree* tree = rt_->Frontend();
  if (tree == nullptr) {
    w.headers().Set("Content-Type", "text/html; charset=utf-8");
    w.headers().Set("Content-Security-Policy",
                    ContentSecurityPolicy(kNoFrontendPage));
    w.WriteHeader(200);
    (void)w.Write(kNoFrontendPage);
    return;
  }
  auto decoded = PercentDecode(req.path(), false);
  if (!decoded) {
    PlainText(w, 400, "bad path\n");
    return;
  }
  std::string name = decoded->substr(decoded->empty() ? 0 : 1);
  if (name == "index.html") {
    Redirect(w, req, "./");
    return;
  }
  if (name.empty()) name = "index.html";
  const std::string map_origin = MapStyleOrigin(settings_.map_style);
  if (name == kMapStylePath) {
    const std::string& style = settings_.map_style;
    if (!map_origin.empty()) {
      w.headers().Set("Location", style);
      w.headers().Set("Cache-Control", "no-store");
      w.WriteHeader(302);
      return;
    }
    const std::string_view own = std::string_view(style).substr(1);
    const std::string_view* data =
        own == kMapStylePath ? nullptr : tree->Find(own);
    if (data == nullptr) {
      PlainText(w, 404, "404 page not found\n");
      return;
    }
    ServeFile(w, req, own, *data, map_origin);
    return;
  }
  if (const std::string_view* data = tree->Find(name)) {
    ServeFile(w, req, name, *data, map_origin);
    return;
  }
  if (tree->IsDir(name)) {
    size_t slash = name.rfind('/');
    Redirect(
        w, req,
        (slash == std::string::npos ? name : name.substr(slash + 1)) + "/");
    return;
  }
  const std::string_view* index = tree->Find("index.html");
  if (index == nullptr || name.find('.') != std::string::npos) {
    PlainText(w, 404, "404 page not found\n");
    return;
  }
  ServeFile(w, req, "index.html", *index, map_origin);
}

}  // namespace orvane::runtime
