/*
 * Exercises the update endpoints through HTTP calls: without an updater, with one whose fake feed
 * offers a newer package, and with one whose feed answers 502. StartWith registers the handlers in
 * the serve options before Start takes them. A check runs on in the background after its request
 * is answered, so the tests poll with Eventually. They stop the updater at the end, while the feed
 * and whatever else it may use still exist.
 */
#include "runtime/api/api_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "fake_feed.h"
#include "runtime/test_util.h"
#include "selfupdate/updater.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

// Tries up to 1000 times, 10 ms apart, so for about ten seconds plus the time done() takes, then
// once more. It returns on the first success, so the long limit costs time only when a test fails.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class ApiUpdateTest : public testing::ApiTest {
 protected:
  void StartWith(std::shared_ptr<selfupdate::Updater> updater) {
    ServeOptions so;
    RegisterUpdateHandlers(so.handlers, std::move(updater));
    Start(std::move(so));
  }
};

TEST_F(ApiUpdateTest, WithoutAnUpdaterUpdatesAreNotSetUp) {
  StartWith(nullptr);
  Answer a = Call("GET", "/api/update");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.Find("state")->as_string(), "unsupported");
  EXPECT_FALSE(a.body.Find("supported")->as_bool());
  EXPECT_EQ(a.body.Find("currentVersion")->as_string(), BuildVersion());
  EXPECT_EQ(a.body.Find("dataDir")->as_string(), rt_->Dir());
  EXPECT_EQ(a.body.Find("os")->as_string(), "linux");
  EXPECT_TRUE(a.body.Find("fromSource")->as_bool());
  // A fresh profile: this version first ran when the program did.
  ASSERT_NE(a.body.Find("installedAt"), nullptr);
  EXPECT_NE(a.body.Find("installedAt")->number_text(), "0");
  EXPECT_EQ(a.body.Find("installedAt")->number_text(),
            a.body.Find("firstRunAt")->number_text());
  // These keys tell of a release or a check, and without an updater there is neither, so they must
  // be absent.
  for (const char* key :
       {"latestVersion", "notes", "progress", "error", "checkedAt"}) {
    EXPECT_EQ(a.body.Find(key), nullptr) << key;
  }
  // Install gives 501 here and not the 409 of an updater with nothing staged: the missing updater
  // is noticed first.
  for (const char* path : {"/api/update/check", "/api/update/install"}) {
    Answer r = Call("POST", path);
    EXPECT_EQ(r.status, 501) << path;
    EXPECT_EQ(json::WriteCompact(r.body),
              R"({"error":"updates are not set up for this build"})");
  }
}

TEST_F(ApiUpdateTest, ChecksStagesAndInstalls) {
  auto feed = std::move(*fakes::FakeFeed::Start());
  feed->Publish("99.0.0",
                fakes::MakePackage(
                    {{.path = "orvaneforms", .content = fakes::ElfStub(62)}}));
  selfupdate::UpdaterOptions o;
  o.current_version = std::string(BuildVersion());
  o.feed_url = feed->FeedURL();
  o.stage_dir = dir_.path() + "/updates";
  // Without a key the status would read "unsupported" and the check would answer 501.
  o.key = fakes::TestKeyPublic();
  o.bundle = dir_.path() + "/orvaneforms";
  auto updater = selfupdate::Updater::New(o);
  // Atomic because the quit function may run on another thread than the test's.
  std::atomic<int> quits = 0;
  updater->SetQuitFunc([&] { ++quits; });
  StartWith(updater);

  Answer idle = Call("GET", "/api/update");
  EXPECT_EQ(idle.body.Find("state")->as_string(), "idle");
  EXPECT_TRUE(idle.body.Find("supported")->as_bool());
  // Nothing has been checked or staged yet, so the updater itself refuses.
  Answer refused = Call("POST", "/api/update/install");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(json::WriteCompact(refused.body),
            R"({"error":"no update is ready to install"})");

  // The check answers the state it started from, and goes on alone.
  Answer check = Call("POST", "/api/update/check");
  ASSERT_EQ(check.status, 200);
  // The whole body is compared: a check answers the updater's status alone, without the "dataDir",
  // "os" and install times that the GET adds.
  EXPECT_EQ(json::WriteCompact(check.body),
            R"({"currentVersion":")" + std::string(BuildVersion()) +
                R"(","state":"idle","supported":true})");
  ASSERT_TRUE(Eventually([&] {
    return Call("GET", "/api/update").body.Find("state")->as_string() ==
           "ready";
  }));
  Answer ready = Call("GET", "/api/update");
  EXPECT_EQ(ready.body.Find("latestVersion")->as_string(), "99.0.0");
  EXPECT_EQ(ready.body.Find("progress")->number_text(), "1");
  EXPECT_NE(ready.body.Find("checkedAt"), nullptr);
  EXPECT_NE(ready.body.Find("dataDir"), nullptr);

  Answer install = Call("POST", "/api/update/install");
  EXPECT_EQ(install.status, 200);
  EXPECT_EQ(json::WriteCompact(install.body), R"({"ok":true})");
  // Read without polling, so the quit function must have run by the time the install is answered.
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(updater->PendingInstall());
  updater->Stop();
}

// The person sees that the check failed; what failed is for the log.
TEST_F(ApiUpdateTest, AFailedCheckKeepsItsDetailForTheLog) {
  // Made before the check starts, so that the message of its failure is caught.
  base::LogCapture log;
  auto feed = std::move(*fakes::FakeFeed::Start());
  feed->SetFeedStatus(502);
  selfupdate::UpdaterOptions o;
  o.current_version = "1.0.0";
  o.feed_url = feed->FeedURL();
  o.stage_dir = dir_.path() + "/updates";
  o.key = fakes::TestKeyPublic();
  o.bundle = dir_.path() + "/orvaneforms";
  auto updater = selfupdate::Updater::New(o);
  StartWith(updater);
  ASSERT_EQ(Call("POST", "/api/update/check").status, 200);
  ASSERT_TRUE(Eventually([&] {
    return Call("GET", "/api/update").body.Find("state")->as_string() ==
           "error";
  }));
  Answer a = Call("GET", "/api/update");
  EXPECT_EQ(a.status, 200);
  // The state has the value "error", but the key of that name, which would carry the detail, must
  // be absent.
  EXPECT_EQ(a.body.Find("error"), nullptr) << json::WriteCompact(a.body);
  // Polled as well, since the state and the log message need not appear at the same instant.
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& m : log.Messages()) {
      if (m == "selfupdate: check: update feed returned 502") return true;
    }
    return false;
  }));
  updater->Stop();
}

}  // namespace
}  // namespace orvane::runtime
