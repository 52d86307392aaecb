/*
 * Judges from the text of a webhook URL whether its host is local or private, without looking up
 * names. PrivateWebhookHost extracts and lower-cases the host, settles "localhost" names itself
 * and passes address literals to PublicWebhookIP. That function sends IPv4 and IPv4-mapped
 * addresses to PublicV4 and checks the remaining IPv6 ranges directly.
 */
#include "workflows/webhook_address.h"

#include <arpa/inet.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstring>

#include "workflows/values.h"

namespace orvane::workflows {
namespace {

bool PublicV4(const uint8_t a[4]) {
  const uint32_t v = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) |
                     (uint32_t{a[2]} << 8) | a[3];
  auto in = [&](uint32_t net, int bits) {
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (v & mask) == net;
  };
  if (v == 0 || v == 0xFFFFFFFFu) return false;  // unspecified, broadcast
  return !(in(0x7F000000u, 8) ||                 // loopback
           in(0xE0000000u, 4) ||                 // multicast
           in(0xA9FE0000u, 16) ||                // link-local
           in(0x0A000000u, 8) || in(0xAC100000u, 12) ||
           in(0xC0A80000u, 16) ||  // private
           in(0x64400000u, 10));   // shared address space
}

}  // namespace

bool PublicWebhookIP(std::string_view address) {
  std::string text(address);
  if (size_t pct = text.find('%'); pct != std::string::npos) {
    // A zone belongs only to an IPv6 literal.
    if (text.find(':') == std::string::npos) return false;
    // inet_pton accepts no zone, so it is cut off before parsing.
    text.resize(pct);
  }
  uint8_t v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return PublicV4(v4);
  uint8_t v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return false;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0,    0,
                                          0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(v6, kMapped, 12) == 0) return PublicV4(v6 + 12);
  bool zero = true;
  for (uint8_t b : v6) zero = zero && b == 0;
  if (zero) return false;  // ::
  bool loop = v6[15] == 1;
  for (int i = 0; i < 15; ++i) loop = loop && v6[i] == 0;
  if (loop) return false;                                     // ::1
  if (v6[0] == 0xFF) return false;                            // multicast
  if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return false;  // link-local
  // Clearing the lowest bit covers both fc and fd, the whole of fc00::/7.
  if ((v6[0] & 0xFE) == 0xFC) return false;                   // private
  return true;
}

std::pair<std::string, bool> PrivateWebhookHost(std::string_view url) {
  auto u = boost::urls::parse_uri_reference(TrimBlank(url));
  // Unparsable text gets the same answer as a public host, so false does not show that the URL is
  // valid.
  if (!u) return {"", false};
  std::string host(u->host());
  if (u->host_type() == boost::urls::host_type::ipv6 ||
      u->host_type() == boost::urls::host_type::ipvfuture) {
    host = std::string(u->encoded_host_address());
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (host.empty()) return {"", false};
  if (host == "localhost" || host.ends_with(".localhost")) return {host, true};
  // An address literal: public ones are fine, every other one is private.
  std::string literal = host;
  // In a URL the zone's percent sign is written "%25": "fe80::1%25eth0" becomes "fe80::1%eth0",
  // the form PublicWebhookIP expects.
  if (size_t pct = literal.find("%25"); pct != std::string::npos)
    literal = literal.substr(0, pct) + "%" + literal.substr(pct + 3);
  uint8_t buf[16];
  std::string bare = literal.substr(0, literal.find('%'));
  const bool is_ip = inet_pton(AF_INET, bare.c_str(), buf) == 1 ||
                     inet_pton(AF_INET6, bare.c_str(), buf) == 1;
  if (is_ip && !PublicWebhookIP(literal)) return {host, true};
  return {"", false};
}

}  // namespace orvane::workflows
