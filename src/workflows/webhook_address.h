// Whether a webhook address points into a private network: loopback, private,
// link-local, shared and multicast addresses and "localhost" names. No name is
// looked up: a private network's own host names count as public.
#ifndef ORVANE_WORKFLOWS_WEBHOOK_ADDRESS_H_
#define ORVANE_WORKFLOWS_WEBHOOK_ADDRESS_H_

#include <string>
#include <string_view>
#include <utility>

namespace orvane::workflows {

// True for an IPv4 or IPv6 literal (an IPv6 zone allowed; an IPv4-mapped IPv6
// address judged as its IPv4 address) outside the unspecified, broadcast,
// loopback, multicast, link-local, private and shared (100.64.0.0/10) ranges.
bool PublicWebhookIP(std::string_view address);

// The lower-cased host of the URL and true when it is localhost, ends in
// ".localhost" or is an address literal that is not public; otherwise an
// empty host and false.
std::pair<std::string, bool> PrivateWebhookHost(std::string_view url);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_WEBHOOK_ADDRESS_H_
