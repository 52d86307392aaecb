// Test fixture of the search package: a fresh plain app database, a record
// store whose projectors are the design cache and then the search index, and
// helpers to write design records and read the index back.
#ifndef ORVANE_SEARCH_SEARCH_TEST_UTIL_H_
#define ORVANE_SEARCH_SEARCH_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "appdb/appdb.h"
#include "base/json.h"
#include "design/cache.h"
#include "documents/store.h"
#include "search/index.h"
#include "security/identity.h"

namespace orvane::search::testing_util {

inline constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
inline constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";

inline json::Object Obj(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value() && v->is_object()) << text;
  return v.has_value() && v->is_object() ? v->as_object() : json::Object();
}

inline security::Identity Viewer(std::string role = "editor",
                                 std::string user = kUser) {
  security::Identity id = security::NewIdentity(user, kDevice, {"sales"}, {});
  id.role = std::move(role);
  return id;
}

class SearchTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/search-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    appdb::Manifest m;
    m.application_uuid = kApp;
    auto db = appdb::Create(dir_ + "/app.db", "", m);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    auto cache = design::Cache::New(*db_);
    ASSERT_TRUE(cache.has_value()) << cache.error().message();
    cache_ = *cache;
    store_ = std::make_unique<documents::Store>(db_, Viewer("manager"));
    store_->SetClock([this] { return ++now_; });
    store_->RegisterProjector(cache_);
    store_->RegisterProjector(std::make_shared<Projector>(cache_->Loader()));
  }
  void TearDown() override {
    store_.reset();
    if (db_) (void)db_->Close();
    std::filesystem::remove_all(dir_);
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
  model::Document Made(std::string type, std::string title,
                       std::string_view payload = "{}") {
    return Made(Doc(std::move(type), std::move(title), payload));
  }

  // Writes (creates or updates) the design record of a form.
  model::Document PutForm(std::string_view payload,
                          model::Document* existing = nullptr) {
    if (existing == nullptr) return Made("design:form", "form", payload);
    existing->payload = Obj(payload);
    auto rev = store_->Update(*existing, existing->revision_id);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return *existing;
  }

  // The indexed body of a record, or nullopt when it has no entry.
  std::optional<std::string> Body(const std::string& uuid) {
    auto row = db_->QueryRow(
        "SELECT f.body FROM docs_fts_map m JOIN docs_fts f "
        "ON f.rowid = m.fts_rowid WHERE m.doc_uuid = ?",
        uuid);
    EXPECT_TRUE(row.has_value()) << row.error().message();
    if (!row.has_value() || !row->has_value()) return std::nullopt;
    return (*row)->Text(0);
  }
  // The FTS rowid of a record's entry: it changes whenever the entry is
  // written again.
  int64_t EntryRowid(const std::string& uuid) {
    auto row = db_->QueryRow(
        "SELECT fts_rowid FROM docs_fts_map WHERE doc_uuid = ?", uuid);
    return row.has_value() && row->has_value() ? (*row)->Int64(0) : -1;
  }
  std::string Setting(const std::string& key) {
    auto row =
        db_->QueryRow("SELECT value FROM local_settings WHERE key = ?", key);
    return row.has_value() && row->has_value() ? (*row)->Text(0) : "";
  }
  int64_t Count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return row.has_value() && row->has_value() ? (*row)->Int64(0) : -1;
  }

  std::string dir_;
  std::shared_ptr<appdb::DB> db_;
  std::shared_ptr<design::Cache> cache_;
  std::unique_ptr<documents::Store> store_;
  int64_t now_ = 1000;
};

}  // namespace orvane::search::testing_util

#endif  // ORVANE_SEARCH_SEARCH_TEST_UTIL_H_
