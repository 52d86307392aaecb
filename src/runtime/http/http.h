// The HTTP layer's names as the runtime's handlers use them: every handler
// file of the runtime speaks in these types, so they are brought in once here.
#ifndef ORVANE_RUNTIME_HTTP_HTTP_H_
#define ORVANE_RUNTIME_HTTP_HTTP_H_

#include "httpserver/file_tree.h"
#include "httpserver/http_request.h"
#include "httpserver/http_response.h"
#include "httpserver/http_server.h"
#include "httpserver/router.h"
#include "httpserver/token.h"

namespace orvane::runtime {

using httpserver::CarriesSession;
using httpserver::CheckToken;
using httpserver::CookieValue;
using httpserver::FileTree;
using httpserver::Handler;
using httpserver::HostAllowed;
using httpserver::HttpServer;
using httpserver::HttpServerOptions;
using httpserver::kTokenCookie;
using httpserver::NewSessionToken;
using httpserver::Request;
using httpserver::ResponseRecorder;
using httpserver::ResponseWriter;
using httpserver::Router;
using httpserver::SameOriginRequest;
using httpserver::SessionSecrets;
using httpserver::SetTokenCookie;
using httpserver::TokenEquals;
using httpserver::TokenProof;
using net::BodySource;
using net::CanonicalHeaderName;
using net::EqualFold;
using net::HeaderMap;
using net::PercentDecode;
using net::StringBody;

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_HTTP_HTTP_H_
