// Address parts for view filters on "<address field>.<part>": addresses are
// looked up by their normalised key in the profile's geocode cache, and what
// the cache does not settle is asked of the hosted geocoder when this device
// is signed in to a hosted server.
#ifndef ORVANE_RUNTIME_API_ADDRESS_PARTS_H_
#define ORVANE_RUNTIME_API_ADDRESS_PARTS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "design/view_query.h"
#include "profile/profile.h"

namespace orvane::runtime {

// The largest batch of addresses asked of the hosted geocoder at once.
inline constexpr size_t kMaxGeocodeBatch = 2000;

// The cache and request key of an address: lower-cased, letters and digits
// kept, every run of other characters one blank, trimmed; "" when nothing is
// left.
std::string AddressKey(std::string_view address);

// One answer of the hosted geocoder: "placed" (with the place),
// "notfound", "pending" or "unknown".
struct GeocodeAnswer {
  std::string status;
  profile::GeocodeEntry entry;  // the place when "placed"
};

// Asks about keys (at most kMaxGeocodeBatch); gives one answer per key, or
// nothing when the geocoder could not be asked.
using GeocodeForwarder = std::function<std::map<std::string, GeocodeAnswer>(
    const std::vector<std::string>& keys)>;

// A resolver over the cache and the forwarder (which may be empty). Cache
// failures count as misses; answers it settles ("placed", "notfound") are
// stored in the cache.
design::AddressPartsResolver AddressResolver(profile::Profile& profile,
                                             GeocodeForwarder forward);

class AccountHost;

// What the hosted geocoder said about some keys: one answer per key (every
// key "unknown" when it could not be asked), and why lookups could not be
// made, when they could not.
struct ForwardedGeocode {
  std::map<std::string, GeocodeAnswer> answers;
  std::string reason;
};
ForwardedGeocode ForwardGeocode(AccountHost& host,
                                const base::CancelToken& cancel,
                                const std::vector<std::string>& keys);

// The resolver for one request of the runtime: its profile's cache and, when
// the device is signed in with the hosted sync client, the account server's
// geocoder.
design::AddressPartsResolver AddressResolverFor(
    AccountHost& host, const base::CancelToken& cancel);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_ADDRESS_PARTS_H_
