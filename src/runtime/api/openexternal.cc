/*
 * Opens a web page in the browser on request, limited to https addresses on the product's own
 * host. ExternalAddress parses the text and returns a rebuilt address or nothing; the handler
 * passes on only that result, not the caller's string. RegisterShellHandlers binds this handler
 * and the shell event handler to their table slots.
 */
#include <boost/url/parse.hpp>

#include "runtime/api/api_shell.h"
#include "runtime/http/respond.h"

#ifndef ORVANE_PRODUCT_HOST
#define ORVANE_PRODUCT_HOST "orvaneforms.com"
#endif

namespace orvane::runtime {

std::optional<std::string> ExternalAddress(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  std::string scheme(u.scheme());
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "https") return std::nullopt;
  // The host exactly as written: no escapes, no user part, no other name.
  if (u.has_userinfo()) return std::nullopt;
  // The encoded form keeps percent escapes, so a host spelled with them fails the exact,
  // case-sensitive comparison below.
  const std::string host(u.encoded_host());
  const std::string site = ORVANE_PRODUCT_HOST;
  if (host != site && host != "www." + site) return std::nullopt;
  // Put together from the checked parts: "HTTPS" comes out as "https", while port, path, query and
  // fragment keep their spelling.
  std::string out = "https://" + host;
  if (u.has_port()) out += ":" + std::string(u.port());
  out += std::string(u.encoded_path());
  if (u.has_query()) out += "?" + std::string(u.encoded_query());
  if (u.has_fragment()) out += "#" + std::string(u.encoded_fragment());
  return out;
}

namespace {

void HandleOpenExternal(
    const std::function<base::Status(const std::string&)>& open,
    ResponseWriter& w, Request& r) {
  std::string url;
  if (!DecodeBodyOrAnswer(w, r, BodyShape().Text("url", &url), kMaxSmallBody)) {
    return;
  }
  auto address = ExternalAddress(url);
  if (!address) return WriteError(w, 400, "refusing to open that address");
  // A refused address is the caller's error, 400; a failed opener answers 502.
  if (!open || !open(*address)) {
    return WriteError(w, 502, "could not open the browser");
  }
  (void)WriteJSON(w, 200, json::Object{{"opened", json::Value(true)}});
}

}  // namespace

void RegisterShellHandlers(HandlerTable& handlers,
                           ShellHandlerOptions options) {
  auto open = options.open_browser ? std::move(options.open_browser)
                                   : OpenSystemBrowser;
  handlers[HandlerId::kOpenExternal] = [open](ApiHost&, ResponseWriter& w,
                                              Request& r) {
    HandleOpenExternal(open, w, r);
  };
  handlers[HandlerId::kShellEvent] = NewShellEventHandler();
}

}  // namespace orvane::runtime
