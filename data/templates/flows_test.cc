// The record-keeping workflows of the session tracker, run for real: its
// record-triggered workflows are made local so this device's engine runs
// them, then sessions and packs are logged, moved, corrected and deleted and
// the clients' counts and latest dates checked. This is where the shared
// newest-date and recompute steps meet the engine that executes them.
#include <gtest/gtest.h>

#include "runtime/test_util.h"
#include "templates/kit.h"
#include "templates/templates.h"

namespace orvane::templates {
namespace {

class SessionFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = runtime::testing::NewTestRuntime({.dir = dir_.path()});
    ASSERT_NE(rt_, nullptr);
    const Template* t = nullptr;
    for (const Template& e : registry_) {
      if (e.id == "session-tracker") t = &e;
    }
    ASSERT_NE(t, nullptr);
    now_ = Now();
    Bundle b = t->BuildAt(now_);
    for (json::Object& w : b.workflows) {
      if (w.Find("trigger")->Find("kind")->as_string() != "scheduled") {
        w.Set("scope", json::Value("local"));
      }
    }
    for (const model::Document& d : b.docs) {
      if (d.type == "client") clients_[d.title] = d.uuid;
      if (d.type == "session") sessions_.push_back(d.uuid);
    }
    runtime::CreateOptions o;
    o.name = "Sessions";
    o.standalone = true;
    o.seed = [&](runtime::App& app) {
      return Seed(app.store.get(), app.db.get(), app.uuid,
                  app.CurrentIdentity().user_uuid, &b);
    };
    auto app = rt_->CreateApp(std::move(o));
    ASSERT_TRUE(app.has_value()) << app.error().message();
    app_ = *app;
  }
  void TearDown() override {
    if (rt_) (void)rt_->Close();
  }

  std::string Day(int offset) { return kit::DaysFromToday(now_, offset); }

  // Writes a record and lets the engine run what it fired.
  std::string Create(std::string type, json::Object payload) {
    model::Document d;
    d.app_uuid = app_->uuid;
    d.type = std::move(type);
    d.title = payload.Find("title")->as_string();
    d.payload = std::move(payload);
    auto r = app_->store->Create(d);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    app_->RunWorkflows(base::CancelToken());
    return d.uuid;
  }
  void Update(const std::string& uuid, std::string_view key, json::Value v) {
    auto d = app_->store->Get(uuid);
    ASSERT_TRUE(d.has_value());
    d->payload->Set(std::string(key), std::move(v));
    auto r = app_->store->Update(*d, d->revision_id);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    app_->RunWorkflows(base::CancelToken());
  }
  void Delete(const std::string& uuid) {
    auto d = app_->store->Get(uuid);
    ASSERT_TRUE(d.has_value());
    auto r = app_->store->Delete(uuid, d->revision_id);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    app_->RunWorkflows(base::CancelToken());
  }

  // A client's sessions left and last session date.
  std::pair<double, std::string> Client(std::string_view title) {
    auto d = app_->store->Get(clients_.at(std::string(title)));
    EXPECT_TRUE(d.has_value());
    if (!d) return {};
    const json::Value* left = d->payload->Find("sessions_left");
    const json::Value* last = d->payload->Find("last_session_date");
    return {left ? left->GetDouble().value_or(-99) : -99,
            last && last->is_string() ? last->as_string() : "<absent>"};
  }

  json::Object Session(std::string_view client, std::string date) {
    return json::Object{
        {"title", json::Value("Session")},
        {"client", json::Value(clients_.at(std::string(client)))},
        {"session_date", json::Value(std::move(date))}};
  }

  runtime::testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> rt_;
  std::vector<Template> registry_ = Registry();
  std::shared_ptr<runtime::App> app_;
  BuildTime now_;
  std::map<std::string, std::string> clients_;  // title to uuid
  std::vector<std::string> sessions_;           // the seeded ones, in order
};

constexpr const char* kElise = "Elise Sample (example)";
constexpr const char* kBram = "Bram Sample (example)";
constexpr const char* kYusra = "Yusra Sample (example)";

TEST_F(SessionFlowsTest, SessionsKeepCountAndNewestDate) {
  ASSERT_EQ(Client(kBram), std::make_pair(2.0, Day(-40)));

  const std::string yesterday = Create("session", Session(kBram, Day(-1)));
  EXPECT_EQ(Client(kBram), std::make_pair(1.0, Day(-1)));

  // An older session logged late takes a session but not the date.
  Create("session", Session(kBram, Day(-50)));
  EXPECT_EQ(Client(kBram), std::make_pair(0.0, Day(-1)));

  // Deleting the newest gives its session back and falls back to the
  // newest one left.
  Delete(yesterday);
  EXPECT_EQ(Client(kBram), std::make_pair(1.0, Day(-40)));

  // Correcting a date only moves the client's date when it was the newest.
  Update(sessions_[1], "session_date", json::Value(Day(-45)));
  EXPECT_EQ(Client(kBram), std::make_pair(1.0, Day(-45)));
}

TEST_F(SessionFlowsTest, AMovedSessionMendsBothClients) {
  // Elise's only session goes to Yusra: Elise gets it back and has no date
  // left; Yusra pays for it and takes its newer date.
  Update(sessions_[0], "client", json::Value(clients_.at(kYusra)));
  EXPECT_EQ(Client(kElise), std::make_pair(7.0, std::string()));
  EXPECT_EQ(Client(kYusra), std::make_pair(8.0, Day(-6)));
}

TEST_F(SessionFlowsTest, PacksAddAndCorrectionsTakeTheDifference) {
  const std::string pack = Create(
      "pack_purchase", json::Object{{"title", json::Value("Pack of sessions")},
                                    {"client", json::Value(clients_.at(kBram))},
                                    {"sessions_purchased", json::Value(10)},
                                    {"purchase_date", json::Value(Day(0))}});
  EXPECT_EQ(Client(kBram).first, 12.0);
  Update(pack, "sessions_purchased", json::Value(5));
  EXPECT_EQ(Client(kBram).first, 7.0);
  // Moved to another client: off Bram, onto Elise.
  Update(pack, "client", json::Value(clients_.at(kElise)));
  EXPECT_EQ(Client(kBram).first, 2.0);
  EXPECT_EQ(Client(kElise).first, 11.0);
  Delete(pack);
  EXPECT_EQ(Client(kElise).first, 6.0);
}

}  // namespace
}  // namespace orvane::templates
