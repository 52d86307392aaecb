// Test fixture shared by the tests of the store and of the packages built on
// it: a fresh plain app database in a temporary folder and a store on it with
// a clock that ticks one millisecond per reading.
#ifndef ORVANE_DOCUMENTS_STORE_TEST_UTIL_H_
#define ORVANE_DOCUMENTS_STORE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appdb/appdb.h"
#include "appdb/test_support.h"
#include "base/json.h"
#include "documents/store.h"
#include "security/identity.h"

namespace orvane::documents::testing_util {

inline constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
inline constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";

inline security::Identity Editor(const std::string& user = kUser) {
  security::Identity id = security::NewIdentity(user, kDevice, {"sales"}, {});
  id.role = "editor";
  return id;
}

inline json::Object Obj(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value() && v->is_object()) << text;
  return v.has_value() && v->is_object() ? v->as_object() : json::Object();
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override { OpenStore(Editor()); }
  void TearDown() override {
    store_.reset();
    if (db_) (void)db_->Close();
  }

  // Opens a fresh plain app database and a store on it acting as `who`.
  void OpenStore(security::Identity who) {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    ASSERT_NE(db_, nullptr);
    store_ = std::make_unique<Store>(db_, std::move(who));
    store_->SetClock([this] { return ++now_; });
  }

  static model::Document Doc(std::string type, std::string title,
                             std::string_view payload = "{}") {
    model::Document d;
    d.app_uuid = kApp;
    d.type = std::move(type);
    d.title = std::move(title);
    d.payload = Obj(payload);
    return d;
  }

  // Creates a record and returns it as stored.
  model::Document Made(model::Document d) {
    auto rev = store_->Create(d);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return d;
  }

  int64_t Count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value())
        << (row.has_value() ? sql : row.error().message());
    return row.has_value() && row->has_value() ? (*row)->Int64(0) : -1;
  }

  // Rows of every table a write touches, to prove that nothing was written.
  std::string Footprint() {
    std::string out;
    for (const char* t :
         {"docs", "document_revisions", "revision_parents", "pending_changes",
          "workflow_queue", "doc_refs", "doc_links", "document_conflicts"}) {
      out += std::string(t) + "=" +
             std::to_string(Count(std::string("SELECT count(*) FROM ") + t)) +
             " ";
    }
    auto row = db_->QueryRow(
        "SELECT group_concat(doc_uuid || revision_id || updated_at, ',') FROM "
        "docs");
    if (row.has_value() && row->has_value()) out += (*row)->Text(0);
    return out;
  }

  appdb::testing_util::TempDir tmp_{"documents-test"};
  std::shared_ptr<appdb::DB> db_;
  std::unique_ptr<Store> store_;
  int64_t now_ = 1000;
};

}  // namespace orvane::documents::testing_util

#endif  // ORVANE_DOCUMENTS_STORE_TEST_UTIL_H_
