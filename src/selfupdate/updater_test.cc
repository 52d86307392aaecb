/*
 * Runs the updater against a feed served on the local machine and a temporary profile, then
 * compares its status, its files and the feed's request counts with what is expected. A test
 * builds a Rig, publishes a release on its feed, makes an updater from the Rig's options and
 * either runs a check on its own thread with CheckAndStage or starts one in the background and
 * polls with Eventually. An install stops at the recorded SwapRequest, so no program is replaced.
 * The last test needs no Rig: it covers how the feed address and the key are found, and changes
 * the process environment to do so.
 */
#include "selfupdate/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "fake_feed.h"
#include "selfupdate/feed.h"
#include "selfupdate/test_support.h"

namespace orvane::selfupdate {
namespace {

using testing_util::Read;
using testing_util::TempDir;

namespace fs = std::filesystem;
using fakes::FakeFeed;

// Waits (at most ten seconds) until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  // 1000 rounds of 10 ms make the ten seconds. The condition may be called up to 1001 times, so it
  // must only look and change nothing.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so that a condition which came true during it still
  // counts.
  return done();
}

// The tag after the stub makes the bytes of each release differ, so a test that reads the unpacked
// file back can tell which release it came from.
std::string Program(std::string_view tag) {
  return fakes::ElfStub(62) + std::string(tag);
}
std::string Package(std::string_view tag) {
  // The program lies under "dist/" in the package, while the tests look for it directly in the
  // release's folder: unpacking has to drop that leading folder.
  return fakes::MakePackage(
      {{.path = "dist/orvaneforms", .content = Program(tag)}});
}

// An updater of version 1.0.0 over the stand-in feed, trusting the test key,
// whose swap is recorded instead of started.
struct Rig {
  std::unique_ptr<FakeFeed> feed = std::move(*FakeFeed::Start());
  TempDir tmp;
  // Built from tmp, so it must stay declared after it: members are initialised in the order of
  // their declaration. The folder is not created here; a test that puts a file there before the
  // updater runs has to create it.
  std::string stage = tmp.path() + "/profile/updates";
  // Filled through a lambda that holds a pointer to this Rig, as the one counting quits does. The
  // Rig must therefore stay where it is and outlive its updaters, which is why the tests declare
  // it first. Neither member has a lock: the tests request and apply installs from their own
  // thread.
  std::vector<SwapRequest> swaps;
  int quits = 0;

  UpdaterOptions Options() {
    UpdaterOptions o;
    o.current_version = "1.0.0";
    o.feed_url = feed->FeedURL();
    o.stage_dir = stage;
    o.key = fakes::TestKeyPublic();
    // Only the path matters: the tests put no file there, and the updater still has to count as
    // supported.
    o.bundle = tmp.path() + "/app/orvaneforms";
    // Far below the default of 30 seconds, so that a stalled package fails after about one second.
    // Tests that need a download to stay in progress set a longer time.
    o.stall_timeout = std::chrono::seconds(1);
    o.relaunch_args = {"--dir", tmp.path() + "/profile", "--no-browser"};
    o.swap = [this](SwapRequest r) {
      swaps.push_back(std::move(r));
      return base::Ok();
    };
    return o;
  }
  // For tests that take the options as they are. Those that change them call Updater::New
  // themselves and then have no quit function set.
  std::shared_ptr<Updater> New() {
    auto u = Updater::New(Options());
    u->SetQuitFunc([this] { ++quits; });
    return u;
  }
  // The folders releases were unpacked into.
  std::vector<std::string> StagedReleases() const {
    std::vector<std::string> out;
    // With the error code a missing "staged" folder gives an empty list instead of an exception,
    // which is the normal result when nothing was ever unpacked. The order of the entries is
    // unspecified, so whole lists are compared only where there is one release.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(stage + "/staged", ec)) {
      out.push_back(e.path().string());
    }
    return out;
  }
};

// Each way the feed can answer, and what the updater makes of it.
TEST(UpdaterTest, EachFeedAnswerHasItsOutcome) {
  constexpr std::string_view kUntrusted =
      "selfupdate: signature does not verify (untrusted update)";
  struct Case {
    std::string name;
    // Publishes on the feed; may give another feed address.
    std::function<std::string(FakeFeed&)> setup;
    std::string_view state;
    // What the check answers: exact, or the start when it ends in "…".
    std::string error;
    // How far the download had come when the check ended; a failure keeps it. So 1 beside the
    // state "error" means that the whole package arrived and was then refused, and 0.4 that it
    // stopped at two fifths.
    double progress;
    // Tells at which stage the check ended: 0 when the feed document alone decided it, 1 when the
    // package was asked for. The case without digest and signature expects 1, so that lack is
    // noticed only after the download.
    int package_requests;
    // What the status shows the person; the detail is the log's.
    std::string shown = {};
  };
  // Makes a release that would be accepted and lets `edit` spoil one thing before it is published.
  // The signature is made before the edit, so a case that needs a valid one over changed values
  // must sign again.
  auto edited = [](std::function<void(Manifest&, std::string & package)> edit) {
    // Takes `edit` by copy, because the returned function is kept in the table and runs long after
    // this call has ended.
    return [edit](FakeFeed& f) {
      std::string package = Package("v2");
      Manifest m = fakes::SignedManifest("2.0.0", f.PackageURL(), package);
      edit(m, package);
      f.SetPackage(package);
      f.SetFeedText(FakeFeed::FeedText(m));
      return f.FeedURL();
    };
  };
  // Changes only the length of a genuine signature, which has 64 bytes in Ed25519: 63 loses the
  // last byte, 65 gains an "x" after an intact signature. Both must be refused like a forged one,
  // so the extra byte may not simply be ignored.
  auto signature_of = [](size_t n) {
    return [n](Manifest& m, std::string&) {
      std::string sig = *base::Base64Decode(m.signature);
      sig.resize(n, 'x');
      m.signature = base::Base64Encode(sig);
    };
  };
  const std::vector<Case> cases = {
      {"a release", edited([](Manifest&, std::string&) {}), kReady, "", 1, 1},
      {"an upper-case digest", edited([](Manifest& m, std::string&) {
         // Done after signing, and the release must still become ready: neither the signature
         // check nor the digest comparison may depend on the case of the hex letters.
         for (char& c : m.sha256) c = static_cast<char>(std::toupper(c));
       }),
       kReady, "", 1, 1},
      {"the package without a Content-Length",
       [&](FakeFeed& f) {
         f.Publish("2.0.0", Package("v2"));
         f.SetDelivery(FakeFeed::Delivery::kNoLength);
         return f.FeedURL();
       },
       kReady, "", 1, 1},
      {"the feed answers 500",
       [](FakeFeed& f) {
         // A good release is published as well, so the failure can come from the status code
         // alone. The cases with a stalled package and a 404 are built the same way.
         f.Publish("2.0.0", Package("v2"));
         f.SetFeedStatus(500);
         return f.FeedURL();
       },
       kError, "update feed returned 500", 0, 0},
      {"the feed cannot be reached",
       [](FakeFeed&) { return std::string("http://127.0.0.1:9/feed.json"); },
       kError, "reach update feed: http client: …", 0, 0},
      {"the feed is not JSON",
       [](FakeFeed& f) {
         f.SetFeedText("<html>maintenance</html>");
         return f.FeedURL();
       },
       kError, "parse update feed: json…", 0, 0},
      {"the feed has no version",
       edited([](Manifest& m, std::string&) { m.version.clear(); }), kError,
       "update feed is missing version/url", 0, 0},
      {"the feed has no url",
       edited([](Manifest& m, std::string&) { m.url.clear(); }), kError,
       "update feed is missing version/url", 0, 0},
      {"the feed has no digest or signature",
       edited([](Manifest& m, std::string&) {
         m.sha256.clear();
         m.signature.clear();
       }),
       kError, "selfupdate: manifest missing version/sha256/signature", 1, 1},
      {"a signature of 63 bytes", edited(signature_of(63)), kError,
       std::string(kUntrusted), 1, 1},
      {"a signature of 65 bytes", edited(signature_of(65)), kError,
       std::string(kUntrusted), 1, 1},
      {"a wrong digest, properly signed", edited([](Manifest& m, std::string&) {
         // Signed anew over other bytes than the package served. The signature then holds and the
         // check gets as far as comparing digests; changing the digest alone would leave a
         // signature made for another one.
         m = fakes::SignedManifest(m.version, m.url, "other bytes");
       }),
       kError, "selfupdate: sha256 mismatch (download corrupt or tampered)", 1,
       1},
      {"a package that is not a gzip archive",
       [](FakeFeed& f) {
         // The bare program is published and signed in place of an archive, so it passes signature
         // and digest and fails only when it is unpacked.
         f.Publish("2.0.0", Program("v2"));
         return f.FeedURL();
       },
       kError, "stage: the update is not a gzip archive: gzip: invalid header",
       1, 1},
      {"a package that stalls at two fifths",
       [](FakeFeed& f) {
         f.Publish("2.0.0", Package("v2"));
         f.SetDelivery(FakeFeed::Delivery::kStall);
         return f.FeedURL();
       },
       kError, "download update: http client: …", 0.4, 1},
      {"a package answering 404",
       [](FakeFeed& f) {
         f.Publish("2.0.0", Package("v2"));
         f.SetDelivery(FakeFeed::Delivery::kStatus, 404);
         return f.FeedURL();
       },
       kError, "download update: server returned 404", 0, 1},
      {"a package larger than the feed says",
       edited([](Manifest& m, std::string& p) {
         // One byte too few is enough to be refused. The expected message stops at the bracket
         // because the number after it depends on the size of the package.
         m.size = static_cast<int64_t>(p.size()) - 1;
       }),
       kError, "download update: the package is larger than the feed says (…",
       0, 1},
      {"a package streamed past the size the feed says",
       [&](FakeFeed& f) {
         std::string package = Package("v2");
         Manifest m = fakes::SignedManifest("2.0.0", f.PackageURL(), package);
         // No length is announced here, so the excess over 10 bytes can show only while the
         // package is arriving. The case before this one covers a package sent in the usual way.
         m.size = 10;
         f.SetPackage(package);
         f.SetFeedText(FakeFeed::FeedText(m));
         f.SetDelivery(FakeFeed::Delivery::kNoLength);
         return f.FeedURL();
       },
       kError,
       "download update: the package is larger than the feed says (10 "
       "bytes)",
       0, 1},
      {"the running version is too old",
       edited([](Manifest& m, std::string&) { m.min_version = "1.5"; }), kError,
       "this version is too old to update automatically; please reinstall "
       "from " +
           ProductWebAddress(),
       0, 0,
       "this version is too old to update automatically; please reinstall "
       "from " +
           ProductWebAddress()},
      {"the feed offers the running version",
       [](FakeFeed& f) {
         f.Publish("1.0.0", Package("v1"));
         return f.FeedURL();
       },
       kIdle, "", 0, 0},
      {"the feed offers an older version",
       [](FakeFeed& f) {
         f.Publish("v0.9.9", Package("v0"));
         return f.FeedURL();
       },
       kIdle, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Rig for each case, so request counts start at zero and no release staged by an earlier
    // case is found on disk.
    Rig rig;
    UpdaterOptions o = rig.Options();
    o.feed_url = c.setup(*rig.feed);
    auto u = Updater::New(o);
    auto st = u->CheckAndStage({});
    Status s = u->Status();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(st.has_value(), c.error.empty());
    const std::string got = st ? "" : st.error().message();
    if (c.error.ends_with("…")) {
      // The ellipsis is one character but three bytes in UTF-8, hence the 3: "parse update feed:
      // json…" is compared as "parse update feed: json". The rest of such a message comes from a
      // library or varies with sizes.
      std::string start = c.error.substr(0, c.error.size() - 3);
      EXPECT_TRUE(got.starts_with(start)) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
    // Checked apart from the returned error: a failed check normally leaves this text empty
    // although the state is "error". Only the case of a version too old to update expects a
    // sentence here.
    EXPECT_EQ(s.error, c.shown);
    EXPECT_NEAR(s.progress, c.progress, 0.02);
    EXPECT_NE(s.checked_at, 0);
    EXPECT_EQ(rig.feed->PackageRequests(), c.package_requests);
    // Only a verified release is unpacked; a failed one leaves nothing.
    EXPECT_EQ(rig.StagedReleases().size(), c.state == kReady ? 1u : 0u);
    // No download file lies around in any case.
    EXPECT_FALSE(fs::exists(rig.stage + "/download.zip"));
  }
}

TEST(UpdaterTest, StagesInstallsAndKeepsWhatIsStaged) {
  Rig rig;
  rig.feed->Publish("2.0.0", Package("v2"));
  auto u = rig.New();
  ASSERT_TRUE(u->supported());
  EXPECT_EQ(json::WriteCompact(u->Status().ToJSON()),
            R"({"state":"idle","supported":true,"currentVersion":"1.0.0"})");
  // Nothing is ready to install yet.
  EXPECT_EQ(u->RequestInstall().error().message(),
            "no update is ready to install");

  ASSERT_TRUE(u->CheckAndStage({}).has_value());
  Status s = u->Status();
  EXPECT_EQ(s.state, kReady);
  EXPECT_EQ(s.latest_version, "2.0.0");
  auto releases = rig.StagedReleases();
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(Read(releases[0] + "/orvaneforms"), Program("v2"));
  const std::string first = releases[0];

  // The same release again is not downloaded again; a feed that fails
  // meanwhile leaves the state alone, though the time of the check moves.
  ASSERT_TRUE(u->CheckAndStage({}).has_value());
  EXPECT_EQ(rig.feed->PackageRequests(), 1);
  const int64_t checked = u->Status().checked_at;
  rig.feed->SetFeedStatus(503);
  EXPECT_FALSE(u->CheckAndStage({}).has_value());
  s = u->Status();
  EXPECT_EQ(s.state, kReady);
  EXPECT_EQ(s.error, "");
  // Two checks this close together may read the same time from the clock, so an equal value is
  // accepted.
  EXPECT_GE(s.checked_at, checked);
  rig.feed->SetFeedStatus(200);

  // A newer release replaces the staged one.
  rig.feed->Publish("2.1.0", Package("v21"));
  ASSERT_TRUE(u->CheckAndStage({}).has_value());
  releases = rig.StagedReleases();
  // Still one folder after the second release: staging 2.1.0 has to remove the folder of 2.0.0,
  // and the next line shows that the new one does not reuse its path.
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_NE(releases[0], first);
  EXPECT_EQ(Read(releases[0] + "/orvaneforms"), Program("v21"));
  EXPECT_EQ(u->Status().latest_version, "2.1.0");

  // Nothing is handed over before the person asks.
  EXPECT_TRUE(u->ApplyPending().has_value());
  EXPECT_TRUE(rig.swaps.empty());
  EXPECT_FALSE(u->PendingInstall());

  // Asked twice, the program is told to quit twice.
  EXPECT_TRUE(u->RequestInstall().has_value());
  EXPECT_TRUE(u->RequestInstall().has_value());
  EXPECT_EQ(rig.quits, 2);
  EXPECT_TRUE(u->PendingInstall());

  // While the install waits, no check touches what is staged.
  rig.feed->Publish("2.2.0", Package("v22"));
  auto waiting = u->CheckAndStage({});
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error().message(), "selfupdate: an install is waiting");
  // The path must be the same, not just the count: the request applied below names a file in this
  // folder, and staging 2.2.0 now would take it away.
  EXPECT_EQ(rig.StagedReleases(), releases);
  EXPECT_EQ(u->Status().latest_version, "2.1.0");

  ASSERT_TRUE(u->ApplyPending().has_value());
  ASSERT_EQ(rig.swaps.size(), 1u);
  // Refers into the vector, so it holds only until another swap is recorded.
  const SwapRequest& r = rig.swaps[0];
  EXPECT_EQ(r.target, rig.tmp.path() + "/app/orvaneforms");
  EXPECT_EQ(r.staged, releases[0] + "/orvaneforms");
  EXPECT_EQ(r.pid, ::getpid());
  EXPECT_EQ(r.log, rig.stage + "/apply.log");
  EXPECT_EQ(r.relaunch_args, rig.Options().relaunch_args);
  // The build that starts next learns from this whether the install took.
  EXPECT_EQ(Read(rig.stage + "/install-attempt"), "2.1.0");
}

// What the next start makes of the install the last run handed over: the
// version running now is the one asked for, or the previous one was kept,
// which is said for that run alone, and that release is never taken again.
TEST(UpdaterTest, AnInstallThatDidNotTakeIsSaidOnceAndNotOfferedAgain) {
  struct Case {
    std::string name;
    // Written to the file as the version the last run tried to install. "v1.0" has to count as the
    // running 1.0.0, so versions are compared by their numbers and not as text.
    std::string attempted;  // "" for no install asked for
    std::string said;       // the failed version the status names
    std::string_view after_check;
  };
  const std::vector<Case> cases = {
      {"no install was asked for", "", "", kReady},
      {"the new version runs", "1.0.0", "", kReady},
      {"the same version written otherwise", "v1.0", "", kReady},
      {"the previous version was kept", "2.0.0", "2.0.0", kIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.feed->Publish("2.0.0", Package("v2"));
    fs::create_directories(rig.stage);
    if (!c.attempted.empty()) {
      // The stream is a temporary, closed at the end of this statement. The text is therefore on
      // disk before the updater is made, which is when it looks for the file.
      std::ofstream(rig.stage + "/install-attempt") << c.attempted;
    }
    auto u = rig.New();
    EXPECT_EQ(u->Status().failed_version, c.said);
    // Making the updater uses the file up, whatever the outcome, so a later start does not report
    // the same failure again.
    EXPECT_FALSE(fs::exists(rig.stage + "/install-attempt"));
    ASSERT_TRUE(u->CheckAndStage({}).has_value());
    EXPECT_EQ(u->Status().state, c.after_check);
    if (c.said.empty()) continue;
    // 2.0.0 is newer than the running 1.0.0 and would normally be fetched; being the refused
    // release, it ends the check before any download.
    EXPECT_EQ(rig.feed->PackageRequests(), 0);

    // Started again, the program no longer says it, nor takes the release.
    auto again = rig.New();
    EXPECT_EQ(again->Status().failed_version, "");
    ASSERT_TRUE(again->CheckAndStage({}).has_value());
    EXPECT_EQ(again->Status().state, kIdle);
    EXPECT_EQ(rig.feed->PackageRequests(), 0);
    // A newer release is offered.
    rig.feed->Publish("2.0.1", Package("v201"));
    ASSERT_TRUE(again->CheckAndStage({}).has_value());
    EXPECT_EQ(again->Status().state, kReady);
    EXPECT_EQ(again->Status().latest_version, "2.0.1");
  }
}

TEST(UpdaterTest, AnOlderFeedTurnsReadyIntoIdle) {
  Rig rig;
  rig.feed->Publish("2.0.0", Package("v2"));
  auto u = rig.New();
  ASSERT_TRUE(u->CheckAndStage({}).has_value());
  // The feed goes back to the version that is running. This withdraws the offer of 2.0.0 although
  // it is already unpacked, so an install request now fails and must not tell the program to quit.
  rig.feed->Publish("1.0.0", Package("v1"));
  ASSERT_TRUE(u->CheckAndStage({}).has_value());
  EXPECT_EQ(u->Status().state, kIdle);
  EXPECT_EQ(u->RequestInstall().error().message(),
            "no update is ready to install");
  EXPECT_EQ(rig.quits, 0);
  // The release staged earlier stays on disk.
  EXPECT_EQ(rig.StagedReleases().size(), 1u);
}

TEST(UpdaterTest, AnInstallationThatCannotUpdateItselfNeverTries) {
  struct Case {
    std::string name;
    std::function<void(UpdaterOptions&)> edit;
    // Without a key the build is one from source, updated by hand.
    bool from_source;
  };
  // The test key has 32 bytes, so taking one away leaves 31, which counts as no key at all. That
  // is why both key cases expect "fromSource" while the two without a place to work do not.
  const std::vector<Case> cases = {
      {"no file to replace", [](UpdaterOptions& o) { o.bundle = ""; }, false},
      {"no staging folder", [](UpdaterOptions& o) { o.stage_dir.clear(); },
       false},
      {"a key of 31 bytes", [](UpdaterOptions& o) { o.key->pop_back(); }, true},
      {"no key", [](UpdaterOptions& o) { o.key = ""; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.feed->Publish("2.0.0", Package("v2"));
    UpdaterOptions o = rig.Options();
    // With no delay, a background loop started by mistake would ask the feed at once. With the
    // default of 20 seconds the count of zero below would prove nothing.
    o.first_check = std::chrono::milliseconds(0);
    c.edit(o);
    auto u = Updater::New(o);
    EXPECT_FALSE(u->supported());
    EXPECT_EQ(json::WriteCompact(u->Status().ToJSON()),
              std::string(R"({"state":"unsupported","supported":false,)"
                          R"("currentVersion":"1.0.0")") +
                  (c.from_source ? R"(,"fromSource":true})" : "}"));
    EXPECT_EQ(u->CheckAndStage({}).error().message(),
              "selfupdate: not supported by this build");
    base::CancelSource life;
    u->Start(life.token());
    u->CheckNowAsync();
    u->Stop();  // waits for anything either started
    EXPECT_EQ(rig.feed->FeedRequests(), 0);
    EXPECT_EQ(u->Status().state, kUnsupported);
  }
}

TEST(UpdaterTest, OneCheckAtATime) {
  Rig rig;
  rig.feed->Publish("2.0.0", Package("v2"));
  rig.feed->SetDelivery(FakeFeed::Delivery::kStall);
  UpdaterOptions o = rig.Options();
  // Has to outlast the steps up to the look at "downloading" below, yet end well within the ten
  // seconds that Eventually waits for the error.
  o.stall_timeout = std::chrono::seconds(2);
  auto u = Updater::New(o);
  u->CheckNowAsync();
  // The package request shows that the first check is past the feed and held in the stalled
  // download, so the second one is sure to meet it.
  ASSERT_TRUE(Eventually([&] { return rig.feed->PackageRequests() == 1; }));
  auto second = u->CheckAndStage({});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "selfupdate: a check is already running");
  u->CheckNowAsync();  // does nothing while the first runs
  EXPECT_EQ(u->Status().state, kDownloading);
  ASSERT_TRUE(Eventually([&] { return u->Status().state == kError; }));
  // Still the first check's request: both attempts made meanwhile were turned away before they
  // reached the feed.
  EXPECT_EQ(rig.feed->FeedRequests(), 1);

  // Once it has ended, the next check runs.
  rig.feed->SetDelivery(FakeFeed::Delivery::kWhole);
  u->CheckNowAsync();
  ASSERT_TRUE(Eventually([&] { return u->Status().state == kReady; }));
  EXPECT_EQ(rig.feed->FeedRequests(), 2);
}

TEST(UpdaterTest, ChecksInTheBackgroundUntilStopped) {
  Rig rig;
  // The running version itself, so each background check ends after the feed document and no
  // download slows the loop.
  rig.feed->Publish("1.0.0", Package("v1"));
  UpdaterOptions o = rig.Options();
  o.first_check = std::chrono::milliseconds(0);
  o.interval = std::chrono::milliseconds(10);
  auto u = Updater::New(o);
  base::CancelSource life;
  u->Start(life.token());
  // The first request could come from the initial check alone; the two after it show that the
  // interval repeats.
  ASSERT_TRUE(Eventually([&] { return rig.feed->FeedRequests() >= 3; }));
  life.Cancel();
  u->Stop();
  // Read only after Stop has waited for the tasks, so no request can still be on its way. The 50
  // ms that follow are five intervals, in which a loop still alive would ask again.
  const int seen = rig.feed->FeedRequests();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.feed->FeedRequests(), seen);

  // Stopping also ends a download in progress.
  rig.feed->Publish("2.0.0", Package("v2"));
  rig.feed->SetDelivery(FakeFeed::Delivery::kStall);
  // Much longer than the test may take, so only Stop can end this download. Start is not called on
  // this updater, which leaves the one check as its only task.
  o.stall_timeout = std::chrono::minutes(5);
  auto slow = Updater::New(o);
  slow->CheckNowAsync();
  ASSERT_TRUE(Eventually([&] { return rig.feed->PackageRequests() == 1; }));
  slow->Stop();
  // Needs no polling: Stop returns after the task has ended, and a cancelled download counts as a
  // failed check.
  EXPECT_EQ(slow->Status().state, kError);
}

TEST(UpdaterTest, FindsItsFeedAndKey) {
  ::unsetenv("ORVANE_UPDATE_FEED");
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(DefaultFeedURL(),
            std::string(DownloadsBase()) + "stable-linux-amd64.json");
  EXPECT_EQ(ResolveFeedURL(""), DefaultFeedURL());
  EXPECT_EQ(ResolveFeedURL("http://127.0.0.1:1/f.json"),
            "http://127.0.0.1:1/f.json");
  ::setenv("APPIMAGE", "/home/u/Orvane.AppImage", 1);
  // Having APPIMAGE set is enough to choose the other feed; the test creates no file at that path.
  // The changed answer also shows that the environment is read on each call and not remembered.
  EXPECT_EQ(DefaultFeedURL(),
            std::string(DownloadsBase()) + "stable-linux-amd64-appimage.json");
  ::setenv("ORVANE_UPDATE_FEED", "http://127.0.0.1:2/feed.json", 1);
  EXPECT_EQ(ResolveFeedURL(""), "http://127.0.0.1:2/feed.json");
  // An address given in the options wins over the variable, and the variable over the default.
  EXPECT_EQ(ResolveFeedURL("http://given/"), "http://given/");
  ::setenv("ORVANE_UPDATE_FEED", "", 1);
  // A variable that is set but empty counts as not set.
  EXPECT_EQ(ResolveFeedURL(""), DefaultFeedURL());
  ::unsetenv("ORVANE_UPDATE_FEED");
  ::unsetenv("APPIMAGE");
  EXPECT_TRUE(DownloadsBase().starts_with("https://"));
  // The feed's file name is appended directly, as in the comparisons above, so the base has to
  // bring the slash.
  EXPECT_TRUE(DownloadsBase().ends_with("/"));

  // Text that is not 32 bytes is no key. (Whether a build trusts a key is
  // the program's test: cmd/desktop/update_test.cc.)
  EXPECT_EQ(DecodeKey(base::Base64Encode(std::string(31, 'k'))), "");
  EXPECT_EQ(DecodeKey(base::Base64Encode(std::string(33, 'k'))), "");
  // Text that cannot be decoded gives the same empty result as a wrong length, not an error.
  EXPECT_EQ(DecodeKey("not base64!"), "");
  // The result is the 32 raw bytes, the form in which UpdaterOptions takes its key, and not the
  // base64 text.
  EXPECT_EQ(DecodeKey(base::Base64Encode(std::string(32, 'k'))),
            std::string(32, 'k'));
}

}  // namespace
}  // namespace orvane::selfupdate
