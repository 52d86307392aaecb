// What every request to the account server must show before its route runs.
// The server listens on loopback, where any page the browser opens can reach
// it: a page of another site whose name was made to resolve to 127.0.0.1
// names its own host, and a page on another local port can post a plain-text
// or form body without asking first. So the Host header must name this
// server, a JSON body must say it is JSON (a browser only sends that type
// from another origin after a preflight this server never grants), and the
// provider form is taken only from this server's own page.
#ifndef ORVANE_TOOLS_HOSTED_REQUEST_CHECKS_H_
#define ORVANE_TOOLS_HOSTED_REQUEST_CHECKS_H_

#include <cstdint>

#include "httpserver/http_request.h"
#include "httpserver/http_response.h"

namespace orvane::hosted::internal {

// True when the request may go on to its route; otherwise the refusal has
// been answered (403 for a Host that names another server). Every answer
// also tells the browser not to guess types.
bool CheckRequest(httpserver::ResponseWriter& w, const httpserver::Request& r,
                  uint16_t port);

// True when the body is declared as JSON ("application/json", parameters
// allowed).
bool DeclaredJSON(const httpserver::Request& r);

// True when a form post comes from this server's own page (or from no page
// at all): no Origin, or an Origin naming the request's own Host, and no
// Sec-Fetch-Site other than "same-origin" or "none".
bool FromOwnPage(const httpserver::Request& r);

}  // namespace orvane::hosted::internal

#endif  // ORVANE_TOOLS_HOSTED_REQUEST_CHECKS_H_
