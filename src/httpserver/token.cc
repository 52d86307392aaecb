/*
 * Makes the random secrets of a launch and tests requests against them. SessionSecrets::New fills
 * the secrets once; CheckToken then tries each kind of proof in turn, and CarriesSession runs the
 * same tests without touching the response. HostAllowed, SameOriginRequest and
 * CookieMayStandForToken judge other headers and are not called by CheckToken, so a kCookie result
 * says nothing about where the request came from. No state is kept here: each answer follows from
 * the request and the arguments.
 */
#include "httpserver/token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio/ip/address.hpp>

namespace orvane::httpserver {

namespace {

std::string RandomHex(size_t bytes, bool* ok) {
  // Caps a request at 32 bytes. The size test stands before RAND_bytes in the condition, so a
  // larger count fails without writing past the buffer.
  unsigned char raw[32];
  *ok = bytes <= sizeof raw && RAND_bytes(raw, static_cast<int>(bytes)) == 1;
  if (!*ok) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (size_t i = 0; i < bytes; ++i) {
    // High four bits first: the byte 0xA7 gives kHex[10] and kHex[7], "a7".
    out.push_back(kHex[raw[i] >> 4]);
    out.push_back(kHex[raw[i] & 15]);
  }
  return out;
}

// The Host header split into its name and port text ("" when it names none).
bool SplitHost(const Request& req, std::string_view* name,
               std::string_view* port_text) {
  auto host = req.headers().Get("Host");
  if (!host) return false;
  std::string_view h = *host;
  *port_text = {};
  // An IPv6 literal has colons of its own, so the brackets decide where the name ends:
  // "[::1]:8080" gives "::1" and "8080". After the bracket only ":" and at least one more
  // character may follow; "[::1]x" is refused.
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    *name = h.substr(1, close - 1);
    std::string_view rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest.size() < 2 || rest.front() != ':') return false;
      *port_text = rest.substr(1);
    }
  } else if (size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    *name = h.substr(0, colon);
    *port_text = h.substr(colon + 1);
  } else {
    *name = h;
  }
  // Refuses a header such as ":8080", which has a port but no name.
  return !name->empty();
}

}  // namespace

base::Result<std::string> NewSessionToken() {
  bool ok = false;
  std::string out = RandomHex(24, &ok);
  // The empty text of a failed RandomHex must not become a token, so it is turned into an error.
  if (!ok)
    return base::Fail(base::ErrorKind::kInternal, "random source failed");
  return out;
}

base::Result<std::string> NewPageHost() {
  bool ok = false;
  std::string out = RandomHex(16, &ok);
  if (!ok)
    return base::Fail(base::ErrorKind::kInternal, "random source failed");
  return out + ".localhost";
}

// Token and cookie come from separate draws, so knowing the cookie does not reveal the token.
// Without `own_page_host` the page host stays empty, which CookieHost takes as "any host".
base::Result<SessionSecrets> SessionSecrets::New(bool own_page_host) {
  SessionSecrets s;
  ORVANE_ASSIGN_OR_RETURN(s.token, NewSessionToken());
  ORVANE_ASSIGN_OR_RETURN(s.cookie, NewSessionToken());
  if (own_page_host) {
    ORVANE_ASSIGN_OR_RETURN(s.page_host, NewPageHost());
  }
  return s;
}

// A plain comparison is enough: RequestHostName lower-cases its result, and NewPageHost makes only
// lower-case names.
bool SessionSecrets::CookieHost(const Request& req) const {
  return page_host.empty() || RequestHostName(req) == page_host;
}

// The lengths must agree first because CRYPTO_memcmp reads token.size() bytes from both. An empty
// token matches nothing, so an unset secret cannot be met by an empty value.
bool TokenEquals(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<std::string> CookieValue(const Request& req,
                                       std::string_view name) {
  for (std::string_view header : req.headers().Values("Cookie")) {
    while (!header.empty()) {
      size_t semi = header.find(';');
      std::string_view pair = header.substr(0, semi);
      // `header` moves past the pair before the pair is examined, so the `continue` below still
      // makes progress.
      header = semi == std::string_view::npos ? std::string_view()
                                              : header.substr(semi + 1);
      while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
        pair.remove_prefix(1);
      while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t'))
        pair.remove_suffix(1);
      size_t eq = pair.find('=');
      // Only the first "=" divides name from value, so "n=a=b" has the value "a=b". Names are
      // compared with case.
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view value = pair.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

// The value is written unescaped, so it must hold no ";" or control characters; the hex of
// NewSessionToken meets that.
void SetTokenCookie(ResponseWriter& w, std::string_view value) {
  w.headers().Add("Set-Cookie", std::string(kTokenCookie) + "=" +
                                    std::string(value) +
                                    "; Path=/; HttpOnly; SameSite=Strict");
}

std::string RequestHostName(const Request& req) {
  std::string_view name, port_text;
  if (!SplitHost(req, &name, &port_text)) return "";
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

namespace {

bool BearerMatches(const Request& req, std::string_view token) {
  std::string_view auth = req.headers().GetOr("Authorization");
  return auth.size() >= 7 && auth.substr(0, 7) == "Bearer " &&
         TokenEquals(auth.substr(7), token);
}

bool QueryMatches(const Request& req, std::string_view token) {
  auto q = req.Query("token");
  return q && !q->empty() && TokenEquals(*q, token);
}

// Compared with the cookie's own secret: the bearer token sent as a cookie proves nothing.
bool CookieMatches(const Request& req, const SessionSecrets& s) {
  auto c = CookieValue(req, kTokenCookie);
  return c && TokenEquals(*c, s.cookie) && s.CookieHost(req);
}

}  // namespace

TokenProof CheckToken(ResponseWriter& w, const Request& req,
                      const SessionSecrets& s) {
  if (BearerMatches(req, s.token)) return TokenProof::kBearer;
  if (QueryMatches(req, s.token)) {
    // On another host the query still proves the token, but no cookie is handed out there. As the
    // query is tried before the cookie, opening the page with the token sets the cookie again even
    // if the browser already has one.
    if (s.CookieHost(req)) SetTokenCookie(w, s.cookie);
    return TokenProof::kQuery;
  }
  if (CookieMatches(req, s)) return TokenProof::kCookie;
  return TokenProof::kNone;
}

// Must stay in step with CheckToken: true exactly where that would return something other than
// kNone.
bool CarriesSession(const Request& req, const SessionSecrets& s) {
  return BearerMatches(req, s.token) || QueryMatches(req, s.token) ||
         CookieMatches(req, s);
}

bool HostAllowed(const Request& req, uint16_t port,
                 std::string_view page_host) {
  std::string_view name, port_text;
  if (!SplitHost(req, &name, &port_text)) return false;
  // A Host without a port names the default port of http.
  if (port_text.empty()) port_text = "80";
  // Compared as text, so "08080" does not pass for port 8080.
  if (port_text != std::to_string(port)) return false;
  if (EqualFold(name, "localhost")) return true;
  if (!page_host.empty() && EqualFold(name, page_host)) return true;
  boost::system::error_code ec;
  // Only address literals are parsed and no name is looked up, so a foreign name that resolves to
  // loopback is refused here.
  auto addr = boost::asio::ip::make_address(std::string(name), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped,
                                            addr.to_v6());
  }
  return addr.is_loopback();
}

bool SameOriginRequest(const Request& req) {
  if (req.headers().GetOr("Sec-Fetch-Site") == "same-origin") return true;
  auto origin = req.headers().Get("Origin");
  auto host = req.headers().Get("Host");
  return origin && host && *origin == "http://" + std::string(*host);
}

bool CookieMayStandForToken(const Request& req) {
  if (SameOriginRequest(req)) return true;
  const std::string& m = req.method();
  return (m == "GET" || m == "HEAD") &&
         req.headers().GetOr("Sec-Fetch-Site") == "none";
}

}  // namespace orvane::httpserver
