// Helpers shared by the attachments tests: the ids they use, content that
// differs from chunk to chunk, and the record rows attachments belong to.
#ifndef ORVANE_ATTACHMENTS_TEST_SUPPORT_H_
#define ORVANE_ATTACHMENTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "appdb/appdb.h"
#include "attachments/store.h"
#include "security/identity.h"

namespace orvane::attachments::testing_util {

inline constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
inline constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";
inline constexpr char kDoc[] = "0190a5e2-0000-7000-8000-000000000001";
inline constexpr int64_t kChunk = kChunkSize;

inline security::Identity Person(std::string role = "editor") {
  security::Identity id = security::NewIdentity(kUser, kDevice, {}, {});
  id.role = std::move(role);
  return id;
}

// Deterministic content that differs from chunk to chunk; another `seed`
// gives other bytes.
inline std::string Content(int64_t size, uint32_t seed = 12345) {
  std::string s(static_cast<size_t>(size), '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Adds the bare row of a record of application kApp that files can be
// attached to.
inline void AddDoc(const std::shared_ptr<appdb::DB>& db, const char* uuid,
                   const char* readers) {
  ASSERT_NE(db, nullptr);
  auto r = db->Exec(
      "INSERT INTO docs (doc_uuid, app_uuid, type, title, created_at, "
      "updated_at, revision_id, readers) VALUES (?, ?, 'task', 't', 1, 1, "
      "'r', ?)",
      uuid, kApp, readers);
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

}  // namespace orvane::attachments::testing_util

#endif  // ORVANE_ATTACHMENTS_TEST_SUPPORT_H_
