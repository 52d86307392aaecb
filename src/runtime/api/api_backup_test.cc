// Snapshots and restore over a real socket: what a restore brings back and
// keeps as its undo point, how it holds its app against concurrent requests,
// and that a fault at any of its steps leaves the app openable with its data.
#include "runtime/api/api_backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "appdb/appdb.h"
#include "backup/backup.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::ErrorOf;
using testing::Str;
using testing::W;

// Takes, lists and restores snapshots through API requests, and calls RestoreSnapshot and
// RecoverRestoreFiles directly where a fault or a half-moved set of files has to be staged. The
// fixture's tests use one app with a "job" record type, and the set of job titles stands for the
// state of a database, read either from the open app or from a snapshot file opened with the app's
// key. Because a restore replaces the open App, the helpers look it up again by its uuid. The
// recovery table needs no runtime and works on small text files in a temporary directory.
class BackupApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    StartRecords();
    AddForm(
        R"({"documentType":"job","fields":[{"name":"name","type":"text"}]})");
  }

  // The app as it is open now (a restore replaces the open App).
  std::shared_ptr<App> Current() {
    auto app = rt_->OpenApp(app_->uuid);
    EXPECT_TRUE(app.has_value()) << app.error().message();
    return app ? *app : nullptr;
  }

  // Refreshes app_ first, so that after a restore the fixture does not go on holding the App that
  // was replaced. The name is pasted into the JSON unescaped, so it must contain no quote or
  // backslash.
  void Job(std::string_view name) {
    app_ = Current();
    Put("job", R"({"name":")" + std::string(name) + R"("})");
  }

  // Answers a set, so order is lost and equal titles merge; tests therefore give each job its own
  // name. Deleted jobs are left out. A failed query fails the test and gives an empty set.
  static std::set<std::string> JobsIn(appdb::Querier& db) {
    std::set<std::string> out;
    auto rows = db.Query(
        "SELECT title FROM docs WHERE type = 'job' AND deleted_at IS NULL");
    EXPECT_TRUE(rows.has_value());
    if (rows) {
      for (const auto& r : *rows) out.insert(r.Text(0));
    }
    return out;
  }
  // The shared_ptr from Current() lives until the end of the full expression, which keeps the App
  // and its database alive while the query runs.
  std::set<std::string> Jobs() { return JobsIn(*Current()->db); }

  std::string Key() {
    auto key = rt_->KeyStore().Get("dbkey-" + app_->uuid);
    EXPECT_TRUE(key.has_value());
    return key ? *key : "";
  }

  std::string Folder() { return SnapshotFolder(*rt_, app_->uuid); }

  // Answers the bare file name, not the path, because the restore route and JobsOfSnapshot both
  // take a name inside the app's snapshot folder. The "10" is kKeepSnapshots as the route reports
  // it.
  std::string TakeSnapshot() {
    Answer a = Send("POST", "/snapshot");
    EXPECT_EQ(a.status, 200) << W(a.body);
    EXPECT_EQ(W(a.body.Find("keep")), "10");
    return fs::path(Str(a.body, "path")).filename().string();
  }

  // The jobs of a snapshot file, read with the app's key.
  std::set<std::string> JobsOfSnapshot(const std::string& name) {
    // Opens the file on its own connection, apart from the runtime, so a snapshot can be inspected
    // without restoring it. The connection is closed again before the titles are returned.
    auto db = appdb::Open((fs::path(Folder()) / name).string(), Key());
    EXPECT_TRUE(db.has_value()) << db.error().message();
    if (!db) return {};
    auto jobs = JobsIn(**db);
    (void)(*db)->Close();
    return jobs;
  }

  std::string Marker() {
    return MarkerPath(rt_->Dir(), app_->uuid, kRestoringMarker);
  }

  // Asking Current() for the path also opens the app, so this check fails too when the app cannot
  // be opened after a restore.
  void ExpectNoWorkingFiles() {
    const std::string path = Current()->db->Path();
    for (const char* suffix : {".restoring", ".before-restore"}) {
      EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
    }
    EXPECT_FALSE(fs::exists(Marker()));
  }
};

TEST_F(BackupApiTest, RestoreBringsBackTheSnapshotAndKeepsAnUndoPoint) {
  Answer empty = Send("GET", "/snapshots");
  // An app without snapshots answers an empty array, not an error, and still reports the limit.
  EXPECT_EQ(W(empty.body), R"({"keep":10,"snapshots":[]})");

  Job("Boiler");
  const std::string taken = TakeSnapshot();
  Job("Roof");
  // The registry and manifest name change after the snapshot; the restore
  // puts the snapshot's name back in the app list.
  ASSERT_TRUE(appdb::SetManifestValue(*Current()->db, "name", "Renamed"));
  profile::AppReg reg = Current()->Reg();
  reg.name = "Renamed";
  ASSERT_TRUE(rt_->Profile().RegisterApp(reg));

  Answer restored = Send("POST", "/snapshots/" + taken + "/restore");
  ASSERT_EQ(restored.status, 200) << W(restored.body);
  EXPECT_EQ(Str(restored.body, "restored"), taken);
  const std::string saved = Str(restored.body, "savedAs");
  EXPECT_EQ(Jobs(), (std::set<std::string>{"Boiler"}));
  EXPECT_EQ(rt_->Profile().App(app_->uuid)->name, "Shop");
  // "Roof" was added after the snapshot, so it is gone from the live app and must be found in the
  // undo point instead.
  EXPECT_EQ(JobsOfSnapshot(saved), (std::set<std::string>{"Boiler", "Roof"}));
  ExpectNoWorkingFiles();

  Answer list = Send("GET", "/snapshots");
  ASSERT_EQ(list.status, 200);
  // The list runs newest first, so the undo point, taken during the restore, stands ahead of the
  // snapshot that was restored.
  EXPECT_EQ(Str(list.body.Find("snapshots")->as_array().at(0), "name"), saved);

  // Undo: the saved state comes back whole.
  Answer undo = Send("POST", "/snapshots/" + saved + "/restore");
  ASSERT_EQ(undo.status, 200) << W(undo.body);
  EXPECT_EQ(Jobs(), (std::set<std::string>{"Boiler", "Roof"}));
}

TEST_F(BackupApiTest, RestoreRefusesWhatItMustNotTouch) {
  Job("Boiler");
  const std::string taken = TakeSnapshot();
  // One absent name of the snapshot kind, one path with encoded slashes ("%2F" is "/", giving
  // "../../apps/x.db"), one bare parent step and one other database name. All four get the same
  // answer as a snapshot that is gone.
  for (std::string_view name :
       {"snapshot-x.db", "..%2F..%2Fapps%2Fx.db", "..", "profile.db"}) {
    Answer a = Send("POST", "/snapshots/" + std::string(name) + "/restore");
    EXPECT_EQ(a.status, 404) << name;
    EXPECT_EQ(ErrorOf(a), "that backup is no longer on this device");
  }

  // A snapshot of another app, placed in this app's folder.
  CreateOptions o;
  o.name = "Other";
  auto other = rt_->CreateApp(o);
  ASSERT_TRUE(other.has_value());
  // The file really lies in this app's folder, so looking up its name succeeds and the refusal has
  // to come from the proof of its content: 422, not the 404 above.
  auto foreign = backup::Snapshot((*other)->db.get(), Folder(), 1);
  ASSERT_TRUE(foreign.has_value());
  // Added after both snapshots, so it would be missing if the refused restore had replaced any of
  // the app's data.
  Job("Roof");
  Answer a =
      Send("POST",
           "/snapshots/" + fs::path(*foreign).filename().string() + "/restore");
  EXPECT_EQ(a.status, 422) << W(a.body);
  EXPECT_EQ(ErrorOf(a), "that backup cannot be read, so nothing was changed");
  EXPECT_EQ(Jobs(), (std::set<std::string>{"Boiler", "Roof"}));
  EXPECT_NE(rt_->OpenedApp(app_->uuid), nullptr) << "the app stays open";
  ExpectNoWorkingFiles();

  // An app kept on a hosted server is not put back from a device copy.
  CreateOptions h;
  h.name = "Hosted";
  h.server_origin = "http://127.0.0.1:9";
  auto hosted = rt_->CreateApp(h);
  ASSERT_TRUE(hosted.has_value());
  // The snapshot named here belongs to the first app, not to the hosted one. The expected 409
  // instead of a 404 shows that the hosted check comes before the name is looked up.
  Answer refused = Call("POST", "/api/apps/" + (*hosted)->uuid + "/snapshots/" +
                                    taken + "/restore");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(ErrorOf(refused),
            "this app is kept on the server, so a backup cannot put it back; "
            "a record's History can");
}

TEST_F(BackupApiTest, ElevenSnapshotsKeepTheNewestTen) {
  std::vector<std::string> names;
  // One more than kKeepSnapshots, so exactly the first one taken has to go.
  for (int i = 0; i < 11; ++i) {
    names.push_back(TakeSnapshot());
    // Keeps the snapshots apart in time, so that which is newest and which is oldest is not in
    // question.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Answer list = Send("GET", "/snapshots");
  const json::Array& got = list.body.Find("snapshots")->as_array();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(Str(got.front(), "name"), names.back());
  for (const json::Value& s : got) EXPECT_NE(Str(s, "name"), names.front());
}

// A fault at each step of a restore: the error is reported, and the app
// opens afterwards with the data it had, without leftover working files.
TEST_F(BackupApiTest, FaultAtEachStepLeavesTheAppWithItsData) {
  // An empty `second` means a single fault. "finish" has no case because an error there is only
  // logged and the restore still succeeds, which would break the check that every case fails.
  const struct {
    std::string_view step;
    std::string_view second;  // a second fault, while putting back
    std::string_view error_has;
  } cases[] = {
      {"copy", "", "restore: "},
      {"prove", "", "snapshot cannot be restored: "},
      {"close", "", "restore: "},
      {"save-current", "", "restore: save current version: "},
      {"mark", "", "restore: "},
      {"set-aside", "", "restore: "},
      {"set-aside-wal", "", "restore: "},
      {"set-aside-shm", "", "restore: "},
      {"move-into-place", "", "restore: "},
      {"reopen", "", "restore: "},
      {"reopen", "put-back-shm", "; putting the app back: "},
  };
  Job("Boiler");
  // This one snapshot serves all the cases. Those from "mark" on fail after the undo point is
  // saved in the same folder: seven of them and this one make eight, within the ten kept. Keep
  // that limit in mind when adding cases.
  const std::string taken = TakeSnapshot();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::string(c.second));
    const std::string extra = "Extra " + std::to_string(++n);
    // Makes the live data differ from the snapshot in every case. In the third case the app holds
    // Boiler and Extra 1 to 3 while the snapshot holds only Boiler, so a restore that went through
    // by mistake would show.
    Job(extra);
    const std::set<std::string> before = Jobs();
    auto fault = [&](std::string_view step) -> base::Status {
      if (step == c.step || step == c.second) {
        return base::Fail(base::ErrorKind::kIo,
                          "injected at " + std::string(step));
      }
      return base::Ok();
    };
    auto r = RestoreSnapshot(*rt_, app_->uuid,
                             (fs::path(Folder()) / taken).string(), fault);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(c.error_has), std::string::npos)
        << r.error().message();
    if (!c.second.empty()) {
      // Both moves failed: the set-aside files are still there, and the
      // marker says to put them back, as the next start does.
      const std::string path = rt_->Profile().App(app_->uuid)->path;
      EXPECT_EQ(ReadMarker(Marker()), kRestoreBack);
      auto back = RecoverRestoreFiles(path, RestoreMark::kBack);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      EXPECT_FALSE(*back);
      // RecoverRestoreFiles is given only the database path and the mark, so clearing the marker
      // falls to its caller, and only once the files are right.
      RemoveMarker(Marker());
    }
    EXPECT_EQ(Jobs(), before);
    ExpectNoWorkingFiles();
    // The hold on the app has to end on the failing paths as well, not just after a successful
    // restore.
    EXPECT_FALSE(rt_->Restoring(app_->uuid));
  }
}

// What a restore ended half-way can leave beside the database, and what is
// in place once it is put right. Each file holds the name of the set it
// belongs to: "old" the app's own files, "new" the restored copy's.
TEST(RecoverRestoreFilesTest, FinishesOrUndoesFromWhatIsPresent) {
  using Files = std::map<std::string, std::string>;  // suffix -> content
  // Suffixes are what follows "app.db", so "" is the main file. `restored` is the expected answer:
  // whether the restored file is the one in place.
  struct Case {
    std::string name;
    RestoreMark mark;
    Files before;
    Files after;
    bool restored;
  };
  const std::string R = ".restoring", B = ".before-restore";
  // Under kForward, a main file with no ".restoring" copy beside it means the copy has been moved
  // in, so the former files go; if the copy is still there, the move never happened and the old
  // set stands or returns. Under kBack the set-aside files win over whatever is in place, and a
  // stray "-shm" of the copy is removed so that it cannot pair with the old database. Without a
  // marker the old set returns only if the main file is gone; with both present, neither is
  // touched.
  const Case cases[] = {
      {"marked before anything moved",
       RestoreMark::kForward,
       {{"", "old"}, {"-wal", "old"}, {R, "new"}},
       {{"", "old"}, {"-wal", "old"}},
       false},
      {"main file set aside, its log not yet",
       RestoreMark::kForward,
       {{B, "old"}, {"-wal", "old"}, {"-shm", "old"}, {R, "new"}},
       {{"", "old"}, {"-wal", "old"}, {"-shm", "old"}},
       false},
      {"all set aside",
       RestoreMark::kForward,
       {{B, "old"}, {B + "-wal", "old"}, {B + "-shm", "old"}, {R, "new"}},
       {{"", "old"}, {"-wal", "old"}, {"-shm", "old"}},
       false},
      {"copy in place",
       RestoreMark::kForward,
       {{"", "new"}, {B, "old"}, {B + "-wal", "old"}},
       {{"", "new"}},
       true},
      {"copy in place, former files half removed",
       RestoreMark::kForward,
       {{"", "new"}, {"-wal", "new"}, {B + "-shm", "old"}},
       {{"", "new"}, {"-wal", "new"}},
       true},
      {"done but for the marker",
       RestoreMark::kForward,
       {{"", "new"}},
       {{"", "new"}},
       true},
      {"going back, copy still in place",
       RestoreMark::kBack,
       {{"", "new"}, {"-wal", "new"}, {B, "old"}, {B + "-wal", "old"}},
       {{"", "old"}, {"-wal", "old"}},
       false},
      {"going back, main file back, log not",
       RestoreMark::kBack,
       {{"", "old"}, {B + "-wal", "old"}},
       {{"", "old"}, {"-wal", "old"}},
       false},
      {"going back, copy half removed",
       RestoreMark::kBack,
       {{"-shm", "new"}, {B, "old"}, {R, "new"}},
       {{"", "old"}},
       false},
      {"no marker, the database gone",
       RestoreMark::kUnmarked,
       {{B, "old"}, {B + "-wal", "old"}, {R, "new"}},
       {{"", "old"}, {"-wal", "old"}},
       false},
      {"no marker, only a copy being proved",
       RestoreMark::kUnmarked,
       {{"", "old"}, {R, "new"}, {R + "-wal", "new"}},
       {{"", "old"}},
       false},
      {"no marker, both present",
       RestoreMark::kUnmarked,
       {{"", "new"}, {B, "old"}},
       {{"", "new"}, {B, "old"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string db = dir.path() + "/app.db";
    for (const auto& [suffix, content] : c.before) {
      // The temporary stream closes at the end of the statement, so the content is on file before
      // recovery runs.
      std::ofstream(db + suffix) << content;
    }
    auto restored = RecoverRestoreFiles(db, c.mark);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(*restored, c.restored);
    Files after;
    // Collects whatever is in the directory, not just the expected names, so a leftover file fails
    // the comparison as surely as a missing one. "app.db.before-restore-wal" becomes the key
    // ".before-restore-wal".
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      std::ifstream in(e.path());
      after[name.substr(std::string("app.db").size())] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(after, c.after);
  }
}

// Twenty clients read and write while a restore runs: every write that was
// acknowledged is in the undo point or in the restored app, and once the
// restore has answered no request sees the old file.
TEST_F(BackupApiTest, RestoreRacingReadersAndWritersLosesNothing) {
  Job("Boiler");
  const std::string taken = TakeSnapshot();
  app_ = Current();
  // Written after the snapshot, so it exists in the old file and not in the restored one. A reader
  // that still gets it after the restore was served from the old file.
  model::Document old_only = Put("job", R"({"name":"Only in the old file"})");

  std::atomic<bool> stop{false}, restored{false};
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> acked;  // title, after restore
  std::vector<std::string> stale;
  std::map<int, int> statuses;
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        // Read before the request is sent, so true means the whole request came after the restore
        // had answered. A request under way at that moment counts as before.
        bool after = restored.load();
        // Even threads write and odd ones read, ten of each. Writers use Send and not Job(), which
        // assigns app_ and would race between threads.
        if (t % 2 == 0) {
          const std::string title =
              "w" + std::to_string(t) + "-" + std::to_string(i);
          Answer a =
              Send("POST", "/docs",
                   R"({"type":"job","payload":{"name":")" + title + R"("}})");
          // Locked only after the answer has arrived, so the requests themselves still overlap.
          std::lock_guard lock(mu);
          ++statuses[a.status];
          // Only a 201 is a promise to keep the record; a write answered otherwise may be lost
          // without failing the test.
          if (a.status == 201) acked.emplace_back(title, after);
        } else {
          Answer a = Send("GET", "/docs/" + old_only.uuid);
          std::lock_guard lock(mu);
          ++statuses[a.status];
          if (after && a.status == 200) stale.push_back(W(a.body));
        }
      }
    });
  }
  // Lets requests pile up against the old file first; the equal pause after the restore does the
  // same for the new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Answer r = Send("POST", "/snapshots/" + taken + "/restore");
  restored.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.store(true);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would end the process.
  for (auto& th : threads) th.join();
  ASSERT_EQ(r.status, 200) << W(r.body);

  EXPECT_TRUE(stale.empty())
      << "the old file was served after the restore: " << stale.front();
  const std::set<std::string> undo = JobsOfSnapshot(Str(r.body, "savedAs"));
  const std::set<std::string> now = Jobs();
  int lost = 0;
  for (const auto& [title, after] : acked) {
    // A write sent after the restore must be in the live app. An earlier one may have landed on
    // either side, so the undo point or the live app will do.
    bool kept = after ? now.contains(title)
                      : (undo.contains(title) || now.contains(title));
    if (!kept) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << acked.size() << " acknowledged writes";
  EXPECT_TRUE(undo.contains("Only in the old file"));
  EXPECT_FALSE(now.contains("Only in the old file"));
  // 404 is what readers get once the old record is gone, while 409 and 500 are tolerated for
  // requests that meet the restore itself. Any other status fails.
  for (const auto& [status, count] : statuses) {
    EXPECT_TRUE(status == 200 || status == 201 || status == 404 ||
                status == 409 || status == 500)
        << status << " x" << count;
  }
  // Without at least one acknowledged write, the count of lost writes would be zero whatever the
  // restore did.
  EXPECT_GT(statuses[201], 0);
}

}  // namespace
}  // namespace orvane::runtime
