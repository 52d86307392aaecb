// Test tool: records an open edit conflict in an app database, as a sync
// round that met two competing versions would, so that the browser tests can
// settle it from the conflicts screen before the sync client exists.
//
//   seed_conflict <profile dir> <app uuid> <record uuid> <base revision>
//                 <first branch> <second branch>
//
// The branches must be revisions of the record; the second becomes the
// provisional head. The record is marked as in conflict. Prints the new
// conflict's UUID. The key of an encrypted app is read from the profile's key
// files (run with ORVANE_KEYSTORE=file, as the tests start the program).
#include <chrono>
#include <cstdio>
#include <string>

#include "appdb/appdb.h"
#include "base/uuid.h"
#include "seed_open.h"

namespace {

int Fail(const char* step, const orvane::base::Error& e) {
  std::fprintf(stderr, "seed_conflict: %s: %s\n", step, e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: seed_conflict <dir> <app> <record> <base> <first> "
                 "<second>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string app = argv[2];
  const std::string doc = argv[3];
  const std::string base = argv[4];
  const std::string first = argv[5];
  const std::string second = argv[6];
  auto db = orvane::seed::OpenAppDb(dir, app);
  if (!db) return Fail("open app db", db.error());
  const std::string conflict = orvane::base::NewUUID();
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string branches = "[\"" + first + "\",\"" + second + "\"]";
  if (auto s = (*db)->Exec(
          "INSERT INTO document_conflicts (conflict_uuid, app_uuid, doc_uuid, "
          "base_revision, branch_revisions, provisional_head, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          conflict, app, doc, base, branches, second, now);
      !s) {
    return Fail("insert conflict", s.error());
  }
  if (auto s = (*db)->Exec(
          "UPDATE docs SET conflict_state = 'conflict' WHERE doc_uuid = ?",
          doc);
      !s) {
    return Fail("mark record", s.error());
  }
  (void)(*db)->Close();
  std::printf("%s\n", conflict.c_str());
  return 0;
}
