// The secrets of one launch and the checks around them: how a request proves
// it holds the token, and the cookie that lets the page's own requests stand
// in for it.
//
// A browser sends a cookie to every port of the host it was set for, and
// treats every loopback port as the same site; a page that leads the browser
// to another local listener would hand that listener the cookie. So the cookie
// never holds the bearer token (it holds a secret of its own that counts only
// for the page's own requests), and in a browser the page lives on a host name
// of its own under "localhost", made up at each launch, for which alone the
// cookie is set: no other listener is ever asked for that name.
#ifndef ORVANE_HTTPSERVER_TOKEN_H_
#define ORVANE_HTTPSERVER_TOKEN_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httpserver/http_request.h"
#include "httpserver/http_response.h"

namespace orvane::httpserver {

inline constexpr char kTokenCookie[] = "orvane_token";

// 24 bytes of the cryptographic random source as 48 lower-case hex digits.
base::Result<std::string> NewSessionToken();

// A host name under "localhost" that nobody can guess: 16 random bytes as 32
// hex digits, then ".localhost". Browsers answer every name under "localhost"
// with the loopback address themselves.
base::Result<std::string> NewPageHost();

// Equal lengths, then a comparison whose time does not depend on where the
// texts differ.
bool TokenEquals(std::string_view given, std::string_view token);

// The value of the first cookie named `name` in the request's Cookie headers.
std::optional<std::string> CookieValue(const Request& req,
                                       std::string_view name);

// Adds Set-Cookie for the session cookie: Path "/", HttpOnly, SameSite Strict,
// no Domain (so only the host that set it receives it), no expiry, no Secure
// (plain HTTP on loopback).
void SetTokenCookie(ResponseWriter& w, std::string_view value);

// The host name of the Host header, lower-cased, without its port or the
// brackets of an IPv6 literal; empty when there is none or it is malformed.
std::string RequestHostName(const Request& req);

// What a launch hands out: the token (printed, sent as a bearer header or a
// `token` query parameter), the cookie's own value, and the page's host name
// ("" where the page is not in a browser: the cookie is then set for the host
// the page was opened on).
struct SessionSecrets {
  std::string token;
  std::string cookie;
  std::string page_host;

  static base::Result<SessionSecrets> New(bool own_page_host);
  // True when the request is addressed to the host the cookie belongs to.
  bool CookieHost(const Request& req) const;
};

// How a request proved the token.
enum class TokenProof { kNone, kBearer, kQuery, kCookie };

// Tries the bearer header, then the `token` query parameter (which also sets
// the cookie on `w` when the request is addressed to the cookie's host), then
// the cookie (counted only on the cookie's host), in that order.
TokenProof CheckToken(ResponseWriter& w, const Request& req,
                      const SessionSecrets& s);

// True when the request carries the token or the cookie at all, whatever
// else it says: what a connection must show to use the capacity kept for the
// person. Sets nothing.
bool CarriesSession(const Request& req, const SessionSecrets& s);

// True when the Host header names this server: a loopback host ("localhost",
// 127.0.0.0/8, "[::1]") or `page_host` when not empty, with the server's own
// port (a Host without a port names port 80). Guards against pages of other
// sites that resolve their own name to 127.0.0.1.
bool HostAllowed(const Request& req, uint16_t port,
                 std::string_view page_host = "");

// True when a request that carries only the cookie comes from the page itself:
// Sec-Fetch-Site "same-origin", or an Origin of "http://" and its own Host.
bool SameOriginRequest(const Request& req);

// True when the cookie alone may stand for the token: the request comes from
// the page itself (SameOriginRequest), or it only reads (GET or HEAD) and the
// browser marks it as started by the person rather than by any site
// (Sec-Fetch-Site "none": an address typed into the address bar, a bookmark).
// A page of another site can make the browser send the cookie, but never with
// "none".
bool CookieMayStandForToken(const Request& req);

}  // namespace orvane::httpserver

#endif  // ORVANE_HTTPSERVER_TOKEN_H_
