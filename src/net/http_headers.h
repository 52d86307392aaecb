// Header fields of an HTTP request or answer: names compared without regard to
// case, several values per name kept in the order they came.
#ifndef ORVANE_NET_HTTP_HEADERS_H_
#define ORVANE_NET_HTTP_HEADERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::net {

bool EqualFold(std::string_view a, std::string_view b);

// The canonical form of a header name: the first letter and every letter after
// a hyphen upper-case, the rest lower-case ("content-type" → "Content-Type").
std::string CanonicalHeaderName(std::string_view name);

class HeaderMap {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, if any.
  std::optional<std::string_view> Get(std::string_view name) const;
  std::string_view GetOr(std::string_view name,
                         std::string_view fallback = "") const;
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  // Replaces every value of `name` with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace orvane::net

#endif  // ORVANE_NET_HTTP_HEADERS_H_
