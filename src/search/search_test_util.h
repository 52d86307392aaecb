// Test fixture of the search package: a fresh plain app database, a record
// store whose projectors are the design cache and then the search index, and
// helpers to write design records and read the index back.
#ifndef ORVANE_SEARCH_SEARCH_TEST_UTIL_H_
#define ORVANE_SEARCH_SEARCH_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "design/cache.h"
#include "documents/store.h"
#include "documents/store_test_util.h"
#include "search/index.h"
#include "security/identity.h"

namespace orvane::search::testing_util {

using documents::testing_util::kApp;
using documents::testing_util::kDevice;
using documents::testing_util::kUser;
using documents::testing_util::Obj;

inline security::Identity Viewer(std::string role = "editor",
                                 std::string user = kUser) {
  security::Identity id = security::NewIdentity(user, kDevice, {"sales"}, {});
  id.role = std::move(role);
  return id;
}

class SearchTest : public documents::testing_util::StoreTest {
 protected:
  void SetUp() override {
    OpenStore(Viewer("manager"));
    if (HasFatalFailure()) return;
    auto cache = design::Cache::New(*db_);
    ASSERT_TRUE(cache.has_value()) << cache.error().message();
    cache_ = *cache;
    store_->RegisterProjector(cache_);
    store_->RegisterProjector(std::make_shared<Projector>(cache_->Loader()));
    // Every write of an entry adds its content row (whose id is the entry's
    // rowid): counted, so that a test sees which entries a write rewrote.
    ASSERT_TRUE(db_->ExecScript(
        "CREATE TABLE entry_writes (id INTEGER NOT NULL);"
        "CREATE TRIGGER entry_written AFTER INSERT ON docs_fts_content BEGIN "
        "INSERT INTO entry_writes (id) VALUES (new.id); END;"));
  }

  using StoreTest::Made;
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
        "SELECT f.body FROM docs d JOIN docs_fts f ON f.rowid = d.rowid "
        "WHERE d.doc_uuid = ?",
        uuid);
    EXPECT_TRUE(row.has_value()) << row.error().message();
    if (!row.has_value() || !row->has_value()) return std::nullopt;
    return (*row)->Text(0);
  }
  // How many times a record's entry has been written.
  int64_t EntryWrites(const std::string& uuid) {
    auto row = db_->QueryRow(
        "SELECT count(*) FROM entry_writes WHERE id = (SELECT rowid FROM docs "
        "WHERE doc_uuid = ?)",
        uuid);
    return row.has_value() && row->has_value() ? (*row)->Int64(0) : -1;
  }
  std::string Setting(const std::string& key) {
    auto row =
        db_->QueryRow("SELECT value FROM local_settings WHERE key = ?", key);
    return row.has_value() && row->has_value() ? (*row)->Text(0) : "";
  }

  std::shared_ptr<design::Cache> cache_;
};

}  // namespace orvane::search::testing_util

#endif  // ORVANE_SEARCH_SEARCH_TEST_UTIL_H_
