// Test tool: makes the person using an app someone else, as a shared app
// seen from another member's device would: the app's account user and that
// member's role. The program reads both when it opens the app, so the tests
// restart it afterwards.
//
//   seed_identity <profile dir> <app uuid> <user uuid> <role>
//
// The key of an encrypted app is read from the profile's key files (run with
// ORVANE_KEYSTORE=file, as the tests start the program).
#include <cstdio>
#include <string>

#include "appdb/appdb.h"
#include "appdb/manifest.h"
#include "seed_open.h"

namespace {

int Fail(const char* step, const orvane::base::Error& e) {
  std::fprintf(stderr, "seed_identity: %s: %s\n", step, e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: seed_identity <dir> <app> <user> <role>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string app = argv[2];
  auto db = orvane::seed::OpenAppDb(dir, app);
  if (!db) return Fail("open app db", db.error());
  if (auto s = (*db)->Exec(
          "INSERT OR REPLACE INTO local_settings (key, value) VALUES (?, ?)",
          "hosted_user_uuid", std::string(argv[3]));
      !s) {
    return Fail("set user", s.error());
  }
  if (auto s = orvane::appdb::SetManifestValue(**db, "self_role", argv[4]);
      !s) {
    return Fail("set role", s.error());
  }
  (void)(*db)->Close();
  return 0;
}
