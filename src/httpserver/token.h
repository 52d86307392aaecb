// The session token of one launch and the checks around it: how a request
// proves it holds the token, and the cookie that lets the page's own requests
// carry it.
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

// Equal lengths, then a comparison whose time does not depend on where the
// texts differ.
bool TokenEquals(std::string_view given, std::string_view token);

// The value of the first cookie named `name` in the request's Cookie headers.
std::optional<std::string> CookieValue(const Request& req,
                                       std::string_view name);

// Adds Set-Cookie for the session cookie: Path "/", HttpOnly, SameSite Strict,
// no Domain, no expiry, no Secure (plain HTTP on loopback).
void SetTokenCookie(ResponseWriter& w, std::string_view token);

// How a request proved the token.
enum class TokenProof { kNone, kBearer, kQuery, kCookie };

// Tries the bearer header, then the `token` query parameter (which also sets
// the cookie on `w`), then the cookie, in that order.
TokenProof CheckToken(ResponseWriter& w, const Request& req,
                      std::string_view token);

// True when the Host header names this server: a loopback host ("localhost",
// 127.0.0.0/8, "[::1]") with the server's own port (a Host without a port
// names port 80). Guards against pages of other sites that resolve their own
// name to 127.0.0.1.
bool HostAllowed(const Request& req, uint16_t port);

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
