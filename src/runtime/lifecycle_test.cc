/*
 * Drives a runtime through an app's life on a temporary profile folder: creation, opening,
 * counting, identity, closing and deletion. The fixture gives each test a fresh folder, an
 * in-memory key store and a runtime, and Create leaves a new app open and registered there. Where
 * a test must know what reached the disk, it calls CloseApp and then OpenApp, so the answer comes
 * from the file and not from the App object it still holds. Results are also checked around the
 * runtime: the database file under apps/, the "dbkey-" entry in the key store and the row in the
 * profile.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "appdb/appdb.h"
#include "crypto/dbkey.h"
#include "design/view_compute.h"
#include "design/view_index.h"
#include "documents/store.h"
#include "runtime/runtime.h"
#include "runtime/test_util.h"
#include "search/query.h"

namespace orvane::runtime {
namespace {

using testing::MemoryKeyStore;
using testing::TempDir;

// The payload starts as an empty object, so a test can call Set on it straight away. The UUID and
// revision stay unset here; the store's Create fills them into the caller's document, which is why
// tests read them only after that call.
model::Document Doc(std::string app, std::string type) {
  model::Document d;
  d.app_uuid = std::move(app);
  d.type = std::move(type);
  d.payload = json::Object{};
  return d;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = testing::NewTestRuntime({.dir = dir_.path(), .keystore = ks_});
    ASSERT_NE(rt_, nullptr);
  }
  // The result is dropped because this can be a second Close: a test may already have closed the
  // runtime itself.
  void TearDown() override { (void)rt_->Close(); }

  // Returns null after recording a failure, so callers assert on the pointer before using it. The
  // app is device-only, with no hosted user; with `seed` it also gets its design:application
  // record, titled with `name`.
  std::shared_ptr<App> Create(std::string name, bool seed = true) {
    CreateOptions o;
    o.name = std::move(name);
    o.standalone = true;
    o.seed_application = seed;
    auto app = rt_->CreateApp(o);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(app.has_value()) << app.error().message();
    return app ? *app : nullptr;
  }
  // The UUID goes into the path exactly as given, so pass the canonical app->uuid and not another
  // accepted form. The database's side files are this path plus "-wal" and "-shm".
  std::string AppFile(std::string_view uuid) const {
    return dir_.path() + "/apps/" + std::string(uuid) + ".db";
  }

  // Members are destroyed in reverse order, so the fixture lets go of the runtime before the
  // folder its files are in.
  TempDir dir_;
  // Held by the fixture as well as the runtime, so tests can look at keys directly, and a second
  // runtime on the same folder still finds the keys the first one stored.
  std::shared_ptr<MemoryKeyStore> ks_ = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<Runtime> rt_;
};

TEST_F(LifecycleTest, CreateMakesAnEncryptedRegisteredOpenApp) {
  auto app = Create("Stock");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(rt_->OpenedApp(app->uuid), app);
  EXPECT_TRUE(std::filesystem::exists(AppFile(app->uuid)));
  auto key = ks_->Get("dbkey-" + app->uuid);
  ASSERT_TRUE(key.has_value());
  // The file opens with the stored key only.
  ASSERT_TRUE(rt_->CloseApp(app->uuid).has_value());
  EXPECT_TRUE(appdb::Open(AppFile(app->uuid), "")
                  .error()
                  .Is(base::ErrorKind::kKeyVerification));
  auto reg = rt_->Profile().App(app->uuid);
  ASSERT_TRUE(reg.has_value());
  EXPECT_TRUE(reg->local);
  EXPECT_EQ(reg->encryption_mode, "adiantum");
  auto recent = rt_->RecentApps();
  ASSERT_TRUE(recent.has_value());
  // Exactly one, since the profile is new for this test and only one app was created in it.
  ASSERT_EQ(recent->size(), 1u);

  // Reopened: the seeded application record is there, the design cache
  // serves it, and the standalone flag was recorded.
  auto reopened = rt_->OpenApp(app->uuid);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  // The old App is still held in `app`, so its address cannot have been reused: a different
  // pointer proves that a new object was made.
  EXPECT_NE(*reopened, app);
  EXPECT_TRUE((*reopened)->standalone);
  ASSERT_NE((*reopened)->Bundle()->App(), nullptr);
  EXPECT_EQ((*reopened)->Bundle()->App()->name, "Stock");
  auto rows = (*reopened)->db->Query(
      "SELECT title FROM docs WHERE type = 'design:application'");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text(0), "Stock");
}

TEST_F(LifecycleTest, OpenedStoreRunsTheDesignHooks) {
  auto app = Create("Jobs");
  ASSERT_NE(app, nullptr);
  // The validator refuses a form without a record type.
  model::Document bad = Doc(app->uuid, "design:form");
  EXPECT_TRUE(app->store->Create(bad).error().Is(base::ErrorKind::kValidation));
  // The design cache follows every design write.
  model::Document form = Doc(app->uuid, "design:form");
  form.title = "Job";
  auto parsed = json::Parse(
      R"({"documentType":"job","fields":[{"name":"title","type":"text"}]})");
  ASSERT_TRUE(parsed.has_value());
  form.payload = parsed->as_object();
  auto rev = app->store->Create(form);
  ASSERT_TRUE(rev.has_value()) << rev.error().message();
  // Bundle() is asked again after the write, with no reopening in between, so the form can be
  // found only if the create itself brought the cache up to date.
  EXPECT_NE(app->Bundle()->FormFor("job"), nullptr);
}

// An app named by its UUID in any accepted form is the same app: open,
// count, close and delete all reach it, and a link written to its records in
// another form is stored in the canonical one.
TEST_F(LifecycleTest, AnyUuidFormReachesTheApp) {
  auto app = Create("Jobs");
  ASSERT_NE(app, nullptr);
  std::string upper = app->uuid;
  // Only the hex letters change; digits and hyphens pass through toupper as they are. An app
  // 0190a5e2-... thus becomes 0190A5E2-..., and {0190A5E2-...} in the braced form below.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string braced = "{" + upper + "}";
  const std::string urn = "urn:uuid:" + app->uuid;

  EXPECT_EQ(rt_->OpenedApp(upper), app);
  EXPECT_EQ(*rt_->OpenApp(braced), app);
  // Zero although Create seeded an application record: design records are not counted.
  EXPECT_EQ(*rt_->DocCount(urn), 0);
  ASSERT_TRUE(rt_->CloseApp(braced).has_value());
  EXPECT_EQ(rt_->OpenedApp(app->uuid), nullptr);
  auto reopened = rt_->OpenApp(urn);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ((*reopened)->uuid, app->uuid);
  EXPECT_EQ(rt_->OpenedApp(app->uuid), *reopened);
  // CloseApp ended the App held until now, so the writes below must go through the reopened one.
  app = *reopened;

  // The form declares "client" as a reference field. That is what marks the value written to it
  // below as a link and not as plain text.
  model::Document form = Doc(app->uuid, "design:form");
  form.payload = json::Parse(R"({"documentType":"job","fields":[
      {"name":"client","type":"reference","reference":{"targetType":"job"}}]})")
                     ->as_object();
  ASSERT_TRUE(app->store->Create(form).has_value());
  model::Document job = Doc(app->uuid, "job");
  // The link is written in upper case with braces and must read back as the plain lower-case UUID.
  // The app's own UUID serves as the value, as only its form matters here.
  job.payload->Set("client", braced);
  ASSERT_TRUE(app->store->Create(job).has_value());
  EXPECT_EQ(app->store->Get(job.uuid)->payload->Find("client")->as_string(),
            app->uuid);

  // Deleted by the upper-case form, while the checks below use the canonical one: the row and the
  // file must be found under the name they were stored by.
  ASSERT_TRUE(rt_->DeleteApp(upper).has_value());
  EXPECT_FALSE(rt_->Profile().App(app->uuid).has_value());
  EXPECT_FALSE(std::filesystem::exists(AppFile(app->uuid)));
}

TEST_F(LifecycleTest, OpenedStoreKeepsTheSearchIndexCurrent) {
  auto app = Create("Jobs");
  ASSERT_NE(app, nullptr);
  model::Document form = Doc(app->uuid, "design:form");
  form.title = "Job";
  auto parsed = json::Parse(
      R"({"documentType":"job","fields":[{"name":"notes","type":"text"}]})");
  ASSERT_TRUE(parsed.has_value());
  form.payload = parsed->as_object();
  ASSERT_TRUE(app->store->Create(form).has_value());
  model::Document job = Doc(app->uuid, "job");
  job.title = "Roof repair";
  job.payload->Set("notes", "bring the tall ladder");
  ASSERT_TRUE(app->store->Create(job).has_value());

  search::SearchRequest req;
  // "ladd" is only the beginning of "ladder" in the notes and does not occur in the title, so a
  // hit needs both the form's text field to be indexed and words to match by prefix.
  req.query = "ladd";
  auto page = search::SearchPage(*app->db, app->CurrentIdentity(), req);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->hits.size(), 1u);

  // The index survives closing and opening the app again.
  ASSERT_TRUE(rt_->CloseApp(app->uuid).has_value());
  auto reopened = rt_->OpenApp(app->uuid);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  page =
      search::SearchPage(*(*reopened)->db, (*reopened)->CurrentIdentity(), req);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->hits.size(), 1u);
}

TEST_F(LifecycleTest, CreateRefusals) {
  auto existing = Create("One");
  ASSERT_NE(existing, nullptr);
  struct Case {
    std::string uuid, name;
  };
  const Case cases[] = {
      {"", ""},             // no name
      {"not-a-uuid", "X"},  // bad UUID
      {existing->uuid, "X"},
  };
  for (const Case& c : cases) {
    CreateOptions o;
    o.uuid = c.uuid;
    o.name = c.name;
    auto r = rt_->CreateApp(o);
    ASSERT_FALSE(r.has_value()) << c.uuid;
    EXPECT_TRUE(r.error().Is(base::ErrorKind::kValidation))
        << r.error().message();
  }
  // The third case named this app's UUID. Refusing it must not run a cleanup that closes the
  // existing app or takes away its key.
  EXPECT_EQ(rt_->OpenedApp(existing->uuid), existing);
  EXPECT_TRUE(ks_->Get("dbkey-" + existing->uuid).has_value());
}

// An app opens only from its own, readable database: a damaged design record,
// a file cut to nothing, a manifest without the app's UUID or with another
// app's each fail the open with a message that says so, and nothing is
// written to the file.
TEST_F(LifecycleTest, OpenRefusesADatabaseThatIsNotThisAppsOrIsDamaged) {
  struct Case {
    std::string name;
    // The damage is done through the open connection because the file is encrypted and its rows
    // cannot be edited from outside.
    std::function<void(App&)> spoil;  // runs on the open app
    bool empty_file = false;
    // Only the beginning of the message is compared, since what follows can name a particular
    // record or UUID.
    std::string message;  // after "open app <uuid>: "
  };
  const Case cases[] = {
      {"damaged design record",
       [](App& app) {
         // Exec changes the row directly, past the store and its hooks, so the broken JSON is
         // first met when the next open loads the design bundle.
         ASSERT_TRUE(
             app.db->Exec("UPDATE docs SET payload = '{oops' WHERE type = ?",
                          std::string(design::kTypeApplication)));
       },
       false, "design cache: load design bundle: doc "},
      {"file cut to nothing", [](App&) {}, true, "open app db: "},
      {"manifest without the app's uuid",
       [](App& app) {
         ASSERT_TRUE(app.db->Exec(
             "DELETE FROM app_manifest WHERE key = 'application_uuid'"));
       },
       false, "the app database names no application"},
      {"another app's file",
       [](App& app) {
         ASSERT_TRUE(
             appdb::SetManifestValue(*app.db, "application_uuid",
                                     "0190a5e2-7b3c-7d4e-8f00-0000000000ff"));
       },
       false, "the app database belongs to application "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = Create("Spoilt");
    ASSERT_NE(app, nullptr);
    c.spoil(*app);
    std::string uuid = app->uuid;
    // The UUID is copied first because it lives in the App that is let go here.
    app.reset();
    ASSERT_TRUE(rt_->CloseApp(uuid).has_value());
    std::string file = AppFile(uuid);
    if (c.empty_file) {
      std::filesystem::resize_file(file, 0);
      // The side files go too: a leftover -wal can hold committed pages, and the database would
      // then not be empty. remove() only returns false when a file is not there, so it does not
      // matter whether closing already removed them.
      std::filesystem::remove(file + "-wal");
      std::filesystem::remove(file + "-shm");
    }
    // Measured after the damage, so the cut file counts as 0 bytes and must still have 0 after the
    // refused open.
    auto size = std::filesystem::file_size(file);
    auto opened = rt_->OpenApp(uuid);
    EXPECT_FALSE(opened.has_value());
    if (opened.has_value()) continue;
    EXPECT_THAT(opened.error().message(),
                ::testing::StartsWith("open app " + uuid + ": " + c.message));
    EXPECT_EQ(rt_->OpenedApp(uuid), nullptr);
    EXPECT_EQ(std::filesystem::file_size(file), size);
    if (c.empty_file) {
      // An empty file is also how a new SQLite database begins, so this checks that the open did
      // not start one in its place.
      EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    }
  }
}

// A failed creation removes the app's key only when it made that key: a key
// that was there before may be the one a left-behind file needs.
TEST_F(LifecycleTest, FailedCreateKeepsAKeyItDidNotMake) {
  struct Case {
    bool key_before;
  };
  for (Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.key_before);
    // Each case has its own UUID, so the file and key of the first cannot affect the second.
    const std::string uuid = c.key_before
                                 ? "0190a5e2-7b3c-7d4e-8f00-00000000000a"
                                 : "0190a5e2-7b3c-7d4e-8f00-00000000000b";
    std::filesystem::create_directories(dir_.path() + "/apps");
    // UUID and name are both valid, so the creation gets past those checks and fails on the file
    // already standing where the database would go.
    std::ofstream(AppFile(uuid)) << "left behind";
    if (c.key_before) {
      ASSERT_TRUE(ks_->Set("dbkey-" + uuid, "old-key").has_value());
    }
    CreateOptions o;
    o.uuid = uuid;
    o.name = "Again";
    auto r = rt_->CreateApp(o);
    ASSERT_FALSE(r.has_value());
    auto key = ks_->Get("dbkey-" + uuid);
    // One check for both cases: a key that was there before must remain, and one made by the
    // failed creation must be gone.
    EXPECT_EQ(key.has_value(), c.key_before);
    if (c.key_before) {
      // The value counts as well as the presence: a new key under the same name would leave the
      // old file unreadable.
      EXPECT_EQ(*key, "old-key");
    }
    EXPECT_FALSE(rt_->Profile().App(uuid).has_value());
  }
}

TEST_F(LifecycleTest, SimultaneousFirstOpensOpenTheDatabaseOnce) {
  auto app = Create("Shared");
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(rt_->CloseApp(app->uuid).has_value());
  std::atomic<int> opens = 0;
  rt_->SetOpenHookForTesting([&](std::string_view) {
    ++opens;
    // Widen the window in which a second opener could slip in.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  });
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so their opens begin as close together as
  // possible.
  std::barrier start(kThreads);
  std::vector<std::shared_ptr<App>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is copied because the loop goes on changing it. Each thread writes only its own slot of
    // `got`, and the slots are read after the joins, so no lock is needed.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = rt_->OpenApp(app->uuid);
      if (r) got[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(opens.load(), 1);
  for (const auto& a : got) {
    // A slot is still null if that thread's open failed.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, got[0]);
    EXPECT_FALSE(a->db->IsClosed());
  }
}

// A delete that starts while an open is under way waits for it and then
// closes what it opened: no connection stays on the removed file, and no open
// ever reaches a file that is gone.
TEST_F(LifecycleTest, DeleteNeverRacesAnOpen) {
  auto app = Create("Doomed");
  ASSERT_NE(app, nullptr);
  const std::string uuid = app->uuid;
  ASSERT_TRUE(rt_->CloseApp(uuid).has_value());
  app.reset();
  std::promise<void> opening;
  std::atomic<bool> first = true;
  rt_->SetOpenHookForTesting([&](std::string_view) {
    // Only the first call signals: set_value on a promise that is already satisfied throws, and
    // the hook can run again for a later open.
    if (first.exchange(false)) {
      opening.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto opened =
      std::async(std::launch::async, [&] { return rt_->OpenApp(uuid); });
  // From here the other thread is known to be inside the hook, where it sleeps for 100 ms, so the
  // delete starts while the open is still under way.
  opening.get_future().wait();
  ASSERT_TRUE(rt_->DeleteApp(uuid).has_value());
  auto r = opened.get();
  // Both outcomes are allowed: the open may finish and have its database closed by the delete, or
  // find the app gone. An App with an open connection is not.
  if (r) {
    EXPECT_TRUE((*r)->db->IsClosed());
  } else {
    EXPECT_TRUE(r.error().Is(base::ErrorKind::kAppNotFound))
        << r.error().message();
  }
  EXPECT_EQ(rt_->OpenedApp(uuid), nullptr);
  EXPECT_FALSE(std::filesystem::exists(AppFile(uuid)));
  EXPECT_FALSE(ks_->Get("dbkey-" + uuid).has_value());
  EXPECT_TRUE(rt_->OpenApp(uuid).error().Is(base::ErrorKind::kAppNotFound));
}

TEST_F(LifecycleTest, DeleteAndCloseCases) {
  // Unregistered.
  EXPECT_TRUE(rt_->DeleteApp("0190a5e2-7b3c-7d4e-8f00-0000000000ff")
                  .error()
                  .Is(base::ErrorKind::kAppNotFound));
  // Closing an app that is not open counts as success, unlike deleting one that is not registered.
  EXPECT_TRUE(
      rt_->CloseApp("0190a5e2-7b3c-7d4e-8f00-0000000000ff").has_value());
  // Registered without a local copy: only the row goes.
  profile::AppReg remote;
  remote.app_uuid = "0190a5e2-7b3c-7d4e-8f00-0000000000fe";
  remote.name = "Remote";
  remote.path = AppFile(remote.app_uuid);
  remote.server_origin = "https://example.test";
  remote.encryption_mode = "adiantum";
  ASSERT_TRUE(rt_->Profile().RegisterApp(remote).has_value());
  // Registering comes first, then the row is marked as having no local copy. The path in it names
  // a file this test never makes.
  ASSERT_TRUE(rt_->Profile().SetAppLocal(remote.app_uuid, false).has_value());
  ASSERT_TRUE(ks_->Set("dbkey-" + remote.app_uuid, "k").has_value());
  ASSERT_TRUE(rt_->DeleteApp(remote.app_uuid).has_value());
  EXPECT_FALSE(rt_->Profile().App(remote.app_uuid).has_value());
  // With no local copy the delete leaves the key store alone, so the key set above stays.
  EXPECT_TRUE(ks_->Get("dbkey-" + remote.app_uuid).has_value());
  // An open app held by a handler: after the delete its database answers
  // with an error, never a crash.
  auto app = Create("Open");
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(rt_->DeleteApp(app->uuid).has_value());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(std::filesystem::exists(AppFile(app->uuid) + suffix))
        << suffix;
  }
  // `app` keeps the object alive past the delete; only its database is closed. That is why the
  // write below can still be called and must come back as kClosed.
  EXPECT_TRUE(app->db->IsClosed());
  model::Document late = Doc(app->uuid, "task");
  auto write = app->store->Create(late);
  ASSERT_FALSE(write.has_value());
  EXPECT_TRUE(write.error().Is(base::ErrorKind::kClosed))
      << write.error().message();
}

TEST_F(LifecycleTest, DocCountCountsLiveDataRecordsOnly) {
  auto app = Create("Count");
  ASSERT_NE(app, nullptr);
  // Returns the document after Create has filled in its UUID and revision, both of which Delete
  // needs.
  auto write = [&](std::string type) {
    model::Document d = Doc(app->uuid, std::move(type));
    auto rev = app->store->Create(d);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return d;
  };
  // Data types that begin with the letters of the design and internal
  // prefixes count like any other.
  write("task");
  write("sale");
  write("design-note");
  model::Document gone = write("task");
  model::Document gone_too = write("dossier");
  write("system:chat");
  ASSERT_TRUE(app->store->Delete(gone.uuid, gone.revision_id).has_value());
  ASSERT_TRUE(
      app->store->Delete(gone_too.uuid, gone_too.revision_id).has_value());
  auto open_count = rt_->DocCount(app->uuid);
  ASSERT_TRUE(open_count.has_value());
  // Six records are written. The deleted "task" and "dossier" and the internal "system:chat" drop
  // out, which leaves "task", "sale" and "design-note". The seeded application record is not
  // counted either.
  EXPECT_EQ(*open_count, 3);
  ASSERT_TRUE(rt_->CloseApp(app->uuid).has_value());
  auto closed_count = rt_->DocCount(app->uuid);
  ASSERT_TRUE(closed_count.has_value()) << closed_count.error().message();
  EXPECT_EQ(*closed_count, 3);
  // Counting in a closed app must not leave it open as a side effect.
  EXPECT_EQ(rt_->OpenedApp(app->uuid), nullptr);
}

TEST_F(LifecycleTest, CloseClosesEveryAppAndRefusesNewOpens) {
  auto a = Create("A");
  auto b = Create("B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(rt_->Close().has_value());
  EXPECT_TRUE(a->db->IsClosed());
  EXPECT_TRUE(b->db->IsClosed());
  EXPECT_FALSE(rt_->OpenApp(a->uuid).has_value());
}

// Closing the runtime keeps each app's view tables as closing the app does:
// a start after many writes then reads the table back instead of building
// it again from every record.
TEST_F(LifecycleTest, CloseKeepsTheViewTables) {
  auto app = Create("Jobs");
  ASSERT_NE(app, nullptr);
  const std::string uuid = app->uuid;
  // Reads the first page of a view over all "task" records through the app's view index, which has
  // to build or load the view's table for it. An ASSERT in here leaves only the lambda, not the
  // test.
  auto first_page = [](App& a) {
    auto view = design::ViewFromJson(
        *json::Parse(R"({"name":"v","documentType":"task"})"));
    ASSERT_TRUE(view.has_value());
    // Kept in a local so that the bundle outlives the call that gets its raw pointer.
    auto bundle = a.Bundle();
    auto source = a.view_index->Source(a.CurrentIdentity());
    auto data = design::ComputeViewPage(*view, bundle.get(), "user:me",
                                        design::NowLocal(), *source, nullptr,
                                        design::ViewPageRequest{});
    ASSERT_TRUE(data.has_value()) << data.error().message();
  };
  // All `n` records go into one batch; the first create that fails ends it with that error.
  auto add = [&](int n) {
    ASSERT_TRUE(app->store
                    ->RunBatch([&](documents::Batch& b) -> base::Status {
                      for (int i = 0; i < n; ++i) {
                        model::Document d = Doc(uuid, "task");
                        ORVANE_RETURN_IF_ERROR(b.Create(d));
                      }
                      return base::Ok();
                    })
                    .has_value());
  };
  add(10);
  first_page(*app);
  ASSERT_EQ(app->view_index->counts().built, 1u);
  // More changes than a kept table is brought up to date with.
  add(2100);
  // The view was last read at 10 records and there are now 2110. Nothing reads it again before
  // this Close, so bringing the kept table up to date is left to the closing itself.
  ASSERT_TRUE(rt_->Close().has_value());

  // The same folder and key store make this a restart of the same profile. TearDown then closes
  // this runtime.
  rt_ = testing::NewTestRuntime({.dir = dir_.path(), .keystore = ks_});
  ASSERT_NE(rt_, nullptr);
  auto reopened = rt_->OpenApp(uuid);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  first_page(**reopened);
  EXPECT_EQ((*reopened)->view_index->counts().loaded, 1u);
  // The counters belong to the reopened app's own index, so one load and no build show that the
  // first page came from the kept table.
  EXPECT_EQ((*reopened)->view_index->counts().built, 0u);
}

// The identity an app is used under: the local user as owner, or the hosted
// user the app was made for with the groups and role its manifest records.
TEST_F(LifecycleTest, AppIdentity) {
  auto local = rt_->LocalIdentity();
  ASSERT_TRUE(local.has_value());
  const std::string creator = local->user_uuid;
  struct Case {
    std::string name;
    std::string hosted_user;
    std::optional<std::string> identities;  // manifest "identities"
    std::optional<std::string> self_role;   // manifest "self_role"; nullopt:
                                            // no row at all
    std::vector<std::string> want_list;
    std::string want_role;
  };
  // The user always comes first in the wanted list, then the manifest's entries in order. A bare
  // "g1" becomes "group:g1", while "group:g2" and "role:x" already have a prefix and stay as they
  // are. A list that is not JSON adds nothing.
  const Case cases[] = {
      {"the local user owns a device-only app whatever the manifest says",
       "",
       R"(["g1"])",
       "reader",
       {"user:" + creator},
       "owner"},
      {"the server's role and groups hold for a hosted user",
       "H",
       R"(["g1","group:g2","role:x"])",
       "editor",
       {"user:H", "group:g1", "group:g2", "role:x"},
       "editor"},
      {"someone who did not create the app has no role until sync names one",
       "H",
       std::nullopt,
       std::nullopt,
       {"user:H"},
       ""},
      {"an empty role of someone else stays empty",
       "H",
       "not json",
       "",
       {"user:H"},
       ""},
      {"the creator without a role from the server is the owner",
       creator,
       std::nullopt,
       std::nullopt,
       {"user:" + creator},
       "owner"},
      {"the creator with an empty role is the owner",
       creator,
       std::nullopt,
       "",
       {"user:" + creator},
       "owner"},
      {"the server's word on the creator holds",
       creator,
       std::nullopt,
       "designer",
       {"user:" + creator},
       "designer"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = Create("Id " + std::to_string(n++));
    ASSERT_NE(app, nullptr);
    if (!c.hosted_user.empty()) {
      ASSERT_TRUE(app->db
                      ->Exec("INSERT INTO local_settings (key, value) "
                             "VALUES ('hosted_user_uuid', ?)",
                             c.hosted_user)
                      .has_value());
    }
    if (c.identities) {
      ASSERT_TRUE(appdb::SetManifestValue(*app->db, "identities", *c.identities)
                      .has_value());
    }
    if (c.self_role) {
      ASSERT_TRUE(appdb::SetManifestValue(*app->db, "self_role", *c.self_role)
                      .has_value());
    } else {
      // Creation itself records "owner" as self_role. Without this delete, the cases meant to have
      // no role row would read that value instead.
      ASSERT_TRUE(
          app->db->Exec("DELETE FROM app_manifest WHERE key = 'self_role'")
              .has_value());
    }
    auto id = rt_->AppIdentity(*app->db);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->identities, c.want_list);
    EXPECT_EQ(id->role, c.want_role);
    EXPECT_EQ(id->device_uuid, rt_->Device()->uuid);
    // Reopening uses it for the store's writes.
    ASSERT_TRUE(rt_->CloseApp(app->uuid).has_value());
    auto reopened = rt_->OpenApp(app->uuid);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ((*reopened)->store->identity().identities, c.want_list);
  }
}

// Whoever creates an app, on this device or for the account, is recorded as
// its owner from the first moment.
TEST_F(LifecycleTest, CreatorIsRecordedAsOwner) {
  struct Case {
    std::string name;
    std::string hosted_user;
  };
  const Case cases[] = {
      {"device-only", ""},
      {"for the account", "0190a5e2-0000-7000-8000-0000000000c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateOptions o;
    o.name = c.name;
    // Device-only exactly when no hosted user is named, so the two cases take the two ways of
    // creating an app.
    o.standalone = c.hosted_user.empty();
    o.hosted_user_uuid = c.hosted_user;
    auto app = rt_->CreateApp(o);
    ASSERT_TRUE(app.has_value()) << app.error().message();
    // Read straight from the manifest: the identity would also say "owner" for a creator with no
    // recorded role, and so could not show that the row was written.
    auto stored = appdb::ManifestValue(*(*app)->db, "self_role");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, "owner");
    EXPECT_EQ((*app)->CurrentIdentity().role, "owner");
    ASSERT_TRUE(rt_->CloseApp((*app)->uuid).has_value());
    auto reopened = rt_->OpenApp((*app)->uuid);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ((*reopened)->CurrentIdentity().role, "owner");
  }
}

TEST_F(LifecycleTest, RefreshAppIdentityFollowsGroupOrder) {
  auto app = Create("Groups");
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->db
                  ->Exec("INSERT INTO local_settings (key, value) VALUES "
                         "('hosted_user_uuid', 'H')")
                  .has_value());
  ASSERT_TRUE(appdb::SetManifestValue(*app->db, "identities", R"(["a","b"])")
                  .has_value());
  // The app stays open throughout: the refresh must reach the running store without a reopen.
  rt_->RefreshAppIdentity(*app);
  EXPECT_EQ(app->store->identity().identities,
            (std::vector<std::string>{"user:H", "group:a", "group:b"}));
  ASSERT_TRUE(appdb::SetManifestValue(*app->db, "identities", R"(["b","a"])")
                  .has_value());
  rt_->RefreshAppIdentity(*app);
  // Comparing vectors is sensitive to order, so the groups must follow the manifest's new order
  // and not be sorted or kept as they were. The first check read the identity from the store, this
  // one reads it from the app.
  EXPECT_EQ(app->CurrentIdentity().identities,
            (std::vector<std::string>{"user:H", "group:b", "group:a"}));
}

}  // namespace
}  // namespace orvane::runtime
