#include "httpserver/token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio/ip/address.hpp>

namespace orvane::httpserver {

base::Result<std::string> NewSessionToken() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    return base::Fail(base::ErrorKind::kInternal, "random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(48);
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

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
      header = semi == std::string_view::npos ? std::string_view()
                                              : header.substr(semi + 1);
      while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
        pair.remove_prefix(1);
      while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t'))
        pair.remove_suffix(1);
      size_t eq = pair.find('=');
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

void SetTokenCookie(ResponseWriter& w, std::string_view token) {
  w.headers().Add("Set-Cookie", std::string(kTokenCookie) + "=" +
                                    std::string(token) +
                                    "; Path=/; HttpOnly; SameSite=Strict");
}

TokenProof CheckToken(ResponseWriter& w, const Request& req,
                      std::string_view token) {
  std::string_view auth = req.headers().GetOr("Authorization");
  if (auth.size() >= 7 && auth.substr(0, 7) == "Bearer " &&
      TokenEquals(auth.substr(7), token)) {
    return TokenProof::kBearer;
  }
  if (auto q = req.Query("token"); q && !q->empty() && TokenEquals(*q, token)) {
    SetTokenCookie(w, token);
    return TokenProof::kQuery;
  }
  if (auto c = CookieValue(req, kTokenCookie); c && TokenEquals(*c, token)) {
    return TokenProof::kCookie;
  }
  return TokenProof::kNone;
}

bool HostAllowed(const Request& req, uint16_t port) {
  auto host = req.headers().Get("Host");
  if (!host) return false;
  std::string_view h = *host;
  std::string_view name;
  std::string_view port_text;
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    name = h.substr(1, close - 1);
    std::string_view rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest.size() < 2 || rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    name = h.substr(0, colon);
    port_text = h.substr(colon + 1);
  } else {
    name = h;
  }
  // A Host without a port names the default port of http.
  if (port_text.empty()) port_text = "80";
  if (port_text != std::to_string(port)) return false;
  if (EqualFold(name, "localhost")) return true;
  boost::system::error_code ec;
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
