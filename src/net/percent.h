// Percent-decoding of URL parts and header values.
#ifndef ORVANE_NET_PERCENT_H_
#define ORVANE_NET_PERCENT_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvane::net {

// Percent-decodes `text`; with `plus_as_space` a "+" becomes a blank (query
// values). nullopt when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text,
                                         bool plus_as_space);

}  // namespace orvane::net

#endif  // ORVANE_NET_PERCENT_H_
