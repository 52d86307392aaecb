// A test fixture of several programs, each on its own profile, beside one
// local account server; the programs' sync loops tick once a minute and wake
// a tenth of a second after a change.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_PROGRAMS_TEST_UTIL_H_
#define ORVANE_RUNTIME_SYNCDRIVER_PROGRAMS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "account_server.h"
#include "runtime/syncdriver/sync_test_util.h"

namespace orvane::runtime::testing {

class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::ServerOptions o;
    o.dir = dir_.path() + "/hosted";
    auto h = hosted::HostedServer::Start(o);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    hosted_ = std::move(*h);
    origin_ = hosted_->Origin();
    timings_.sync_interval = std::chrono::seconds(60);
    timings_.sync_wake_spacing = std::chrono::milliseconds(100);
  }
  // The programs end before the server they sync with.
  void TearDown() override {
    programs_.clear();
    hosted_.reset();
  }

  // A new program on a profile named `name`, kept until the test ends.
  Program& NewProgram(const std::string& name) {
    auto p = Program::Start(dir_.path() + "/" + name, timings_);
    EXPECT_NE(p, nullptr);
    programs_.push_back(std::move(p));
    return *programs_.back();
  }

  TempDir dir_;
  std::unique_ptr<hosted::HostedServer> hosted_;
  std::string origin_;
  LoopTimings timings_;
  std::vector<std::unique_ptr<Program>> programs_;
};

}  // namespace orvane::runtime::testing

#endif  // ORVANE_RUNTIME_SYNCDRIVER_PROGRAMS_TEST_UTIL_H_
