/*
 * Sets environment variables, calls ServiceFromEnvironment and checks either the fields or the
 * refusal. The fixture clears the settings around each test, because the environment belongs to
 * the whole process and a leftover value would change the next result.
 */
#include "sheetcsv/service.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::sheetcsv {
namespace {

// A setting added to ServiceFromEnvironment belongs here too, or its value would outlast the test
// that set it.
constexpr const char* kSettings[] = {
    "ORVANE_SHEETS_HOST",           "ORVANE_SHEETS_SIGNIN_HOST",
    "ORVANE_SHEETS_CONTENT_DOMAIN", "ORVANE_SHEETS_REDIRECT_HOST",
    "ORVANE_SHEETS_CA_FILE",        "ORVANE_SHEETS_CONNECT"};

class ServiceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSettings) ::unsetenv(name);
  }
  // Clears the settings and does not bring back values they had before the run.
  void TearDown() override { SetUp(); }
};

TEST_F(ServiceSettings, DefaultToTheRealService) {
  auto s = ServiceFromEnvironment();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->doc_host, "docs.google.com");
  EXPECT_EQ(s->signin_host, "accounts.google.com");
  EXPECT_EQ(s->content_domain, "googleusercontent.com");
  EXPECT_EQ(s->redirect_host, "www.google.com");
  EXPECT_EQ(s->ca_file, "");
  EXPECT_EQ(s->connect_to, "");
}

TEST_F(ServiceSettings, AreTakenOnlyWhenWellFormed) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{
           {"ORVANE_SHEETS_HOST", "docs.sheets.test", true},
           {"ORVANE_SHEETS_HOST", "Docs.Sheets.test", false},
           {"ORVANE_SHEETS_HOST", "docs.sheets.test:8443", false},
           {"ORVANE_SHEETS_HOST", "docs..test", false},
           {"ORVANE_SHEETS_HOST", "user@docs.test", false},
           {"ORVANE_SHEETS_HOST", "docs.test/path", false},
           {"ORVANE_SHEETS_CONTENT_DOMAIN", ".content.test", false},
           {"ORVANE_SHEETS_CONNECT", "127.0.0.1:8443", true},
           {"ORVANE_SHEETS_CONNECT", "[::1]:8443", true},
           {"ORVANE_SHEETS_CONNECT", "mirror.example:443", true},
           {"ORVANE_SHEETS_CONNECT", "127.0.0.1", false},
           {"ORVANE_SHEETS_CONNECT", "127.0.0.1:", false},
           {"ORVANE_SHEETS_CONNECT", "a:b:c", false},
           {"ORVANE_SHEETS_CONNECT", "[::1]:99999999", false},
           {"ORVANE_SHEETS_CA_FILE", "/etc/ssl/mine.pem", true},
       }) {
    // The cases share one test, so the previous value must go first: a refused host left behind
    // would make the valid connect addresses fail as well.
    SetUp();
    ::setenv(c.name, c.value, 1);
    auto s = ServiceFromEnvironment();
    EXPECT_EQ(s.has_value(), c.ok) << c.name << "=" << c.value;
    if (!s) {
      // The variable's name in the message tells the user which setting to correct.
      EXPECT_NE(s.error().message().find(c.name), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvane::sheetcsv
