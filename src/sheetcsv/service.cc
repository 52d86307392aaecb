/*
 * Starts from the default Service and replaces a field for each variable that is set, not empty
 * and well formed. ServiceFromEnvironment passes the settings one by one through Take, which
 * checks a value before storing it; the first bad one ends the read with an error naming its
 * variable, so no partly read Service is returned.
 */
#include "sheetcsv/service.h"

#include <cstdlib>

#include "base/quote.h"

namespace orvane::sheetcsv {
namespace {

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

base::Status Take(const char* name, std::string& into,
                  bool (*ok)(std::string_view)) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset and keeps the default.
  if (v == nullptr || *v == 0) return base::Ok();
  if (!ok(v)) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string("the spreadsheet service setting ") + name +
                          " " + base::Quote(v) + " is not valid");
  }
  into = v;
  return base::Ok();
}

bool ConnectAddress(std::string_view a) {
  // The last colon starts the port, so the colons inside "[::1]:8443" stay in the host. The length
  // compared below includes the colon, which allows at most five digits.
  size_t colon = a.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == a.size() ||
      a.size() - colon > 6) {
    return false;
  }
  for (char c : a.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
  }
  std::string_view host = a.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
            (c >= 'A' && c <= 'F') || c == ':' || c == '.')) {
        return false;
      }
    }
    return true;
  }
  return IsHostName(host);
}

bool AnyPath(std::string_view p) {
  return p.find('\n') == std::string_view::npos;
}

}  // namespace

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // The count rises before it is compared, so a label of 63 characters passes and a 64th is
    // refused.
    if (!HostChar(c) || ++label > 63) return false;
  }
  // A trailing dot leaves the count at zero and is refused.
  return label > 0;
}

base::Result<Service> ServiceFromEnvironment() {
  Service s;
  ORVANE_RETURN_IF_ERROR(Take("ORVANE_SHEETS_HOST", s.doc_host, IsHostName));
  ORVANE_RETURN_IF_ERROR(
      Take("ORVANE_SHEETS_SIGNIN_HOST", s.signin_host, IsHostName));
  ORVANE_RETURN_IF_ERROR(
      Take("ORVANE_SHEETS_CONTENT_DOMAIN", s.content_domain, IsHostName));
  ORVANE_RETURN_IF_ERROR(
      Take("ORVANE_SHEETS_REDIRECT_HOST", s.redirect_host, IsHostName));
  ORVANE_RETURN_IF_ERROR(Take("ORVANE_SHEETS_CA_FILE", s.ca_file, AnyPath));
  ORVANE_RETURN_IF_ERROR(
      Take("ORVANE_SHEETS_CONNECT", s.connect_to, ConnectAddress));
  return s;
}

}  // namespace orvane::sheetcsv
