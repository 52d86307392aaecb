// Where the spreadsheet service is and how it is reached. The service is
// outside this machine; every host it is known by, the certificates trusted
// for it and the address its connections go to are settings read from the
// environment at each call, so that a person's own mirror, or a test's
// stand-in on loopback, can take its place:
//
//   ORVANE_SHEETS_HOST            the document host links name and requests go
//                                 to (default docs.google.com)
//   ORVANE_SHEETS_SIGNIN_HOST     the sign-in host an unshared sheet sends a
//                                 request to (default accounts.google.com)
//   ORVANE_SHEETS_CONTENT_DOMAIN  the domain whose subdomains serve exported
//                                 files (default googleusercontent.com)
//   ORVANE_SHEETS_REDIRECT_HOST   the host of the redirect links wrapped
//                                 around cell links (default www.google.com)
//   ORVANE_SHEETS_CA_FILE         a PEM file of the certificates trusted for
//                                 the service (default the system's)
//   ORVANE_SHEETS_CONNECT         "host:port" every connection to the service
//                                 is made to (default: the hosts themselves)
#ifndef ORVANE_SHEETCSV_SERVICE_H_
#define ORVANE_SHEETCSV_SERVICE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::sheetcsv {

struct Service {
  std::string doc_host = "docs.google.com";
  std::string signin_host = "accounts.google.com";
  std::string content_domain = "googleusercontent.com";
  std::string redirect_host = "www.google.com";
  std::string ca_file;
  std::string connect_to;
};

// The settings of the environment, checked: every host a lower-case DNS
// name, the connect address a host or bracketed IPv6 address with a port.
base::Result<Service> ServiceFromEnvironment();

// Whether the text is a lower-case DNS name (letters, digits, "-" and dots,
// no empty label).
bool IsHostName(std::string_view host);

}  // namespace orvane::sheetcsv

#endif  // ORVANE_SHEETCSV_SERVICE_H_
