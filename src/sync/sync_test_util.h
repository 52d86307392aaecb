// Test fixture of the sync package: the local account server on a free port
// with one account and one app, and any number of devices of that account,
// each with its own plain app database and record store.
#ifndef ORVANE_SYNC_SYNC_TEST_UTIL_H_
#define ORVANE_SYNC_SYNC_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "account_server.h"
#include "appdb/test_support.h"
#include "base/uuid.h"
#include "documents/store.h"
#include "net/http_client.h"
#include "sync/session.h"

namespace orvane::sync::testing_util {

inline constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";

// Parses a JSON object written in a test. EXPECT does not stop the function, so the condition is
// checked again before the value is used, and a bad text gives an empty object beside the recorded
// failure.
inline json::Object Obj(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value() && v->is_object()) << text;
  return v.has_value() && v->is_object() ? v->as_object() : json::Object();
}

struct TestDevice {
  std::string uuid;
  std::string account;
  std::string token;
  std::shared_ptr<appdb::DB> db;
  std::unique_ptr<documents::Store> store;
};

// SetUp starts the server with its account and app; a test then adds devices, changes records
// through their stores and runs rounds, comparing titles, counts or digests afterwards. The
// devices share one HTTP client, and each keeps its own database file in the temporary directory.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy, so the options a test chose stay as they were; the directory and the ping interval
    // are replaced whatever the test set.
    hosted::ServerOptions o = server_options_;
    o.dir = tmp_.Sub("hosted");
    o.events_ping_ms = 200;
    auto s = hosted::HostedServer::Start(o);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
    origin_ = server_->Origin();
    account_ = NewAccount("owner@example.org");
    auto app = server_->store().CreateApp(
        hosted::HostedApp{kApp, account_, "Jobs", "", ""}, Now());
    // Two layers to check: the outer one says the call worked, the inner one that it gave back an
    // app.
    ASSERT_TRUE(app.has_value() && app->has_value());
    net::HttpClient::Options ho;
    ho.timeout = std::chrono::seconds(30);
    http_ = std::make_unique<net::HttpClient>(ho);
  }

  void TearDown() override {
    for (auto& d : devices_) {
      // The store goes first because it works on the database that is closed next. The server is
      // stopped after the devices, and the pointer may be null when SetUp ended early.
      d.store.reset();
      if (d.db) (void)d.db->Close();
    }
    if (server_) server_->Shutdown(std::chrono::milliseconds(500));
    server_.reset();
  }

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::string NewAccount(const std::string& email) {
    hosted::Account a{base::NewUUID(), email, "Someone", "", "", true, Now()};
    auto made = server_->store().CreateAccount(a);
    EXPECT_TRUE(made.has_value() && made->has_value());
    return a.uuid;
  }

  // Signs a new device of `account` in (approved unless told otherwise) and
  // gives it an empty app database.
  TestDevice& AddDevice(std::string account = "", bool approve = true) {
    if (account.empty()) account = account_;
    TestDevice d;
    d.uuid = base::NewUUID();
    d.account = account;
    // The two spans are 24 hours and 30 days in milliseconds. The second is 2,592,000,000, past a
    // 32-bit int, which is why the products start from an LL factor.
    auto out = server_->store().SignIn(
        account, d.uuid,
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "test device", Now(),
        {24LL * 3600 * 1000, 30LL * 24 * 3600 * 1000});
    EXPECT_TRUE(out.has_value());
    // After a failed sign-in the token stays empty and the device is still built, with the failure
    // already recorded.
    if (out.has_value()) d.token = out->issued.token;
    if (approve) {
      (void)server_->store().SetDeviceStatus(account, d.uuid, "approved");
    }
    // Devices are appended and not removed during a test, so the count gives each a file of its
    // own: device-0.db, then device-1.db.
    d.db = appdb::testing_util::NewPlainApp(
        tmp_.Sub("device-" + std::to_string(devices_.size()) + ".db"), kApp);
    security::Identity who = security::NewIdentity(account, d.uuid, {}, {});
    who.role = "owner";
    d.store = std::make_unique<documents::Store>(d.db, who);
    d.store->SetShared(true);
    // A deque keeps references to its elements valid when it grows at the end, so a test may hold
    // the device returned here while it adds others.
    devices_.push_back(std::move(d));
    return devices_.back();
  }

  // Builds a new session on the device's open database. It borrows the fixture's HTTP client by
  // raw pointer, so it must be gone before the fixture is.
  std::unique_ptr<Session> SessionOf(TestDevice& d, int64_t batch = 0) {
    Client client =
        Client::New(origin_, d.token, kApp, d.uuid, http_.get(), batch);
    if (answer_cap_ > 0) client.SetAnswerCap(answer_cap_);
    return std::make_unique<Session>(std::move(client), d.db,
                                     [] { return Now(); });
  }

  model::Document Create(TestDevice& d, std::string title,
                         std::string_view payload = "{}",
                         std::string type = "task") {
    model::Document doc;
    doc.app_uuid = kApp;
    doc.type = std::move(type);
    doc.title = std::move(title);
    doc.payload = Obj(payload);
    auto rev = d.store->Create(doc);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a success.
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return doc;
  }

  // Changes the record's title on the device, from its current head.
  model::Document Retitle(TestDevice& d, const std::string& uuid,
                          std::string title) {
    auto doc = d.store->Get(uuid);
    EXPECT_TRUE(doc.has_value()) << doc.error().message();
    if (!doc) return {};
    // The head just read is passed as the base of the update, so the edit builds on what this
    // device holds now, which may be behind the server.
    const std::string base = doc->revision_id;
    doc->title = std::move(title);
    auto rev = d.store->Update(*doc, base);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return *doc;
  }

  // Uses a fresh session for the round, so nothing held in memory, such as the design memo,
  // carries over to the next one.
  RoundOutcome Round(TestDevice& d, int64_t batch = 0) {
    return SessionOf(d, batch)->Sync(base::CancelToken());
  }

  std::string TitleOn(TestDevice& d, const std::string& uuid) {
    auto doc = d.store->Get(uuid);
    // An error comes back as text in angle brackets, so a failed comparison of titles shows the
    // reason.
    return doc ? doc->title : "<" + doc.error().message() + ">";
  }

  int64_t Count(TestDevice& d, const std::string& sql) {
    auto row = d.db->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    // -1 cannot be mistaken for a row count.
    return row.has_value() && row->has_value() ? (*row)->Int64(0) : -1;
  }

  std::string LocalDigestOf(TestDevice& d) {
    auto got = SessionOf(d)->LocalDigest();
    EXPECT_TRUE(got.has_value());
    return got ? got->second : "";
  }

  std::string ServerDigest() {
    auto d = server_->sync_store().Digest(kApp);
    EXPECT_TRUE(d.has_value());
    return d ? d->digest : "";
  }

  // Set before SetUp (in a fixture's constructor) to start the server so.
  hosted::ServerOptions server_options_;
  // The devices' cap on one answer; 0 keeps the program's own.
  size_t answer_cap_ = 0;
  // Declared before the server and the devices, so it is destroyed after them and outlives the
  // files they keep in it.
  appdb::testing_util::TempDir tmp_{"orvane-sync"};
  std::unique_ptr<hosted::HostedServer> server_;
  std::string origin_;
  std::string account_;
  std::unique_ptr<net::HttpClient> http_;
  std::deque<TestDevice> devices_;
};

}  // namespace orvane::sync::testing_util

#endif  // ORVANE_SYNC_SYNC_TEST_UTIL_H_
