// A certificate authority and a server certificate made for one run of a
// stand-in, so that no key is ever kept in the repository: both keys are
// fresh P-256 keys, the certificates valid from an hour ago for two days.
#ifndef ORVANE_TESTS_FAKES_SHEETS_TEST_CERT_H_
#define ORVANE_TESTS_FAKES_SHEETS_TEST_CERT_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::fakes {

struct TestCertificate {
  std::string ca_pem;    // the authority's certificate, to be trusted
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key
};

// A server certificate for the DNS names given (wildcards allowed).
base::Result<TestCertificate> MakeTestCertificate(
    const std::vector<std::string>& dns_names);

}  // namespace orvane::fakes

#endif  // ORVANE_TESTS_FAKES_SHEETS_TEST_CERT_H_
