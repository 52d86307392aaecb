#include "design/view_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "appdb/test_support.h"
#include "design/test_json.h"
#include "documents/store.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";

class ViewIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    ASSERT_NE(db_, nullptr);
    security::Identity who = security::NewIdentity(kUser, "dev", {"sales"}, {});
    who.role = "editor";
    store_ = std::make_unique<documents::Store>(db_, who);
    Form form;
    form.document_type = "task";
    Field status;
    status.name = "status";
    status.type = "select";
    status.options = {{"open", "", ""}, {"shut", "", ""}};
    Field home;
    home.name = "home";
    home.type = "address";
    form.fields = {status, home};
    bundle_ = std::make_shared<Bundle>(*NewBundle(std::nullopt, {form}, {}));
    index_ = ViewIndex::New(
        db_, [b = bundle_] { return b; },
        ViewIndex::Options{.max_tables = 2, .step_rows = 3});
    store_->RegisterProjector(index_);
  }
  void TearDown() override {
    store_.reset();
    if (db_) (void)db_->Close();
  }

  // An index that keeps its tables beside the file (records are then read
  // from the rows file), saving them only when asked.
  void KeepTablesOnDisk(size_t step_rows) {
    index_ = ViewIndex::New(
        db_, [b = bundle_] { return b; },
        ViewIndex::Options{.step_rows = step_rows,
                           .keep_on_disk = true,
                           .save_check_ms = 3'600'000});
    store_->RegisterProjector(index_);
  }

  model::Document Add(std::string title, std::string_view payload,
                      std::string type = "task") {
    model::Document d;
    d.app_uuid = kApp;
    d.type = std::move(type);
    d.title = std::move(title);
    d.payload = Obj(payload);
    EXPECT_TRUE(store_->Create(d).has_value());
    return d;
  }

  // The titles of the view's rows, sorted by title.
  std::string Titles(std::string_view view_json, ViewPageRequest page = {},
                     json::Value* answer = nullptr) {
    auto v = ViewFromJson(J(view_json));
    EXPECT_TRUE(v.has_value());
    page.all = page.limit == 200;
    auto source = index_->Source(store_->identity());
    auto data = ComputeViewPage(*v, bundle_.get(), "user:me",
                                ZonedTime{0, *LocateZone("UTC")}, *source,
                                nullptr, page);
    EXPECT_TRUE(data.has_value()) << data.error().message();
    if (!data) return "error";
    if (answer) *answer = *data;
    std::string out;
    for (const json::Value& r : data->Find("rows")->as_array())
      out += r.Find("title")->as_string() + " ";
    return out;
  }

  static constexpr const char* kByTitle =
      R"({"name":"v","documentType":"task","sort":[{"field":"title"}]})";

  appdb::testing_util::TempDir tmp_;
  std::shared_ptr<appdb::DB> db_;
  std::unique_ptr<documents::Store> store_;
  std::shared_ptr<Bundle> bundle_;
  std::shared_ptr<ViewIndex> index_;
};

TEST_F(ViewIndexTest, FollowsWritesAfterItWasBuilt) {
  for (const char* t : {"d", "b", "a", "c"}) Add(t, R"({"status":"open"})");
  EXPECT_EQ(Titles(kByTitle), "a b c d ");
  ASSERT_EQ(index_->Tables().count("task"), 1u);

  Add("e", "{}");
  std::string a;
  auto listed = store_->List("task", {});
  ASSERT_TRUE(listed.has_value());
  for (model::Document& d : *listed) {
    if (d.title == "b") {
      d.title = "z";
      ASSERT_TRUE(store_->Update(d, d.revision_id).has_value());
    }
    if (d.title == "a") {
      a = d.uuid;
      ASSERT_TRUE(store_->Delete(d.uuid, d.revision_id).has_value());
    }
  }
  EXPECT_EQ(Titles(kByTitle), "c d e z ");

  // A write that rolls back leaves nothing behind.
  auto st = store_->RunBatch([&](documents::Batch& batch) -> base::Status {
    model::Document d;
    d.app_uuid = kApp;
    d.type = "task";
    d.title = "ghost";
    ORVANE_RETURN_IF_ERROR(batch.Create(d));
    return base::Fail(base::ErrorKind::kInternal, "abandon");
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(Titles(kByTitle), "c d e z ");
  ASSERT_TRUE(store_->Restore(a).has_value());
  EXPECT_EQ(Titles(kByTitle), "a c d e z ");
}

TEST_F(ViewIndexTest, ManyWritesAtOnceRebuildAndTypesGiveWay) {
  Add("one", "{}");
  EXPECT_EQ(Titles(kByTitle), "one ");
  auto st = store_->RunBatch([&](documents::Batch& batch) -> base::Status {
    for (int i = 0; i < 2100; ++i) {
      model::Document d;
      d.app_uuid = kApp;
      d.type = "task";
      d.title = i == 7 ? "aaa" : "x";
      ORVANE_RETURN_IF_ERROR(batch.Create(d));
    }
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value());
  json::Value answer;
  ViewPageRequest page;
  page.limit = 2;
  EXPECT_EQ(Titles(kByTitle, page, &answer), "aaa one ");
  EXPECT_EQ(answer.Find("total")->GetInt64(), 2101);

  // At most two types are held; the least used one goes.
  Add("n", "{}", "note");
  Add("p", "{}", "person");
  EXPECT_EQ(Titles(R"({"name":"v","documentType":"note"})"), "n ");
  EXPECT_EQ(Titles(R"({"name":"v","documentType":"person"})"), "p ");
  EXPECT_EQ(index_->Tables().count("task"), 0u);
  EXPECT_EQ(index_->Tables().size(), 2u);
}

TEST_F(ViewIndexTest, TablesPastTheMemoryCapGiveWayButTheOneInUseStays) {
  Add("t", R"({"status":"open"})");
  Add("n", "{}", "note");
  // Every table is past a cap of one byte: each request keeps only its own.
  auto small = ViewIndex::New(
      db_, [b = bundle_] { return b; }, ViewIndex::Options{.max_bytes = 1});
  store_->RegisterProjector(small);
  auto titles = [&](std::string_view type) {
    auto v = ViewFromJson(
        J(R"({"name":"v","documentType":")" + std::string(type) + R"("})"));
    auto source = small->Source(store_->identity());
    auto data = ComputeViewPage(*v, bundle_.get(), "user:me",
                                ZonedTime{0, *LocateZone("UTC")}, *source,
                                nullptr, ViewPageRequest{});
    std::string out;
    if (!data) return data.error().message();
    for (const json::Value& r : data->Find("rows")->as_array())
      out += r.Find("title")->as_string() + " ";
    return out;
  };
  EXPECT_EQ(titles("task"), "t ");
  EXPECT_EQ(titles("note"), "n ");
  auto held = small->Tables();
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(held.count("note"), 1u);
  // A write to a dropped type is read when its table is built again.
  Add("u", "{}");
  EXPECT_EQ(titles("task"), "u t ");
  EXPECT_EQ(small->Tables().count("task"), 1u);
  EXPECT_EQ(small->Tables().count("note"), 0u);
}

TEST_F(ViewIndexTest, RecordsTheViewerMayNotReadAreLeftOut) {
  Add("mine", "{}");
  model::Document theirs;
  theirs.app_uuid = kApp;
  theirs.type = "task";
  theirs.title = "theirs";
  theirs.security.readers = std::vector<std::string>{"user:someone"};
  theirs.payload = json::Object{};
  ASSERT_TRUE(store_->Create(theirs).has_value());
  model::Document team = theirs;
  team.uuid.clear();
  team.title = "team";
  team.security.readers = std::vector<std::string>{"group:sales"};
  ASSERT_TRUE(store_->Create(team).has_value());
  EXPECT_EQ(Titles(kByTitle), "mine team ");
  store_->SetIdentity([] {
    auto id = security::NewIdentity(kUser, "dev", {}, {});
    id.role = "manager";
    return id;
  }());
  EXPECT_EQ(Titles(kByTitle), "mine team theirs ");
}

// A page's records held beside the table (its rows file) are the records as
// the store gives them, and only while each is as the table read it: one
// written since the table's rows were written, or after the table was
// brought up to date (a write committing between a page's choice of rows and
// their read), is left to be read whole.
TEST_F(ViewIndexTest, HeldRecordsAreTheRecordsAsTheyStand) {
  KeepTablesOnDisk(3);
  // Every write at one time: a newer head is told by more than its time.
  store_->SetClock([] { return int64_t{5000}; });
  model::Document a = Add("a", R"({"status":"open","n":[1,{"x":"é"}]})");
  model::Document b = Add("b", R"({"status":"open"})");
  model::Document c = Add("c", "{}");
  EXPECT_EQ(Titles(kByTitle), "a b c ");
  c.payload = Obj(R"({"status":"shut"})");
  ASSERT_TRUE(store_->Update(c, c.revision_id).has_value());

  auto source = index_->Source(store_->identity());
  std::map<int64_t, model::Document> held;
  std::vector<int64_t> rowids;
  auto done = source->WithTable(
      "task", {},
      [&](RecordTable& table, const std::vector<uint8_t>&) -> base::Status {
        b.payload = Obj(R"({"status":"shut"})");
        EXPECT_TRUE(store_->Update(b, b.revision_id).has_value());
        std::vector<uint32_t> slots;
        for (uint32_t s = 0; s < table.size(); ++s) {
          slots.push_back(s);
          rowids.push_back(table.rowid(s));
        }
        return source->HeldRecords(table, slots, held);
      });
  ASSERT_TRUE(done.has_value()) << done.error().message();
  ASSERT_EQ(held.size(), 1u);
  auto whole = source->Records(rowids);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  ASSERT_EQ(whole->size(), 3u);
  const model::Document& got = held.begin()->second;
  const model::Document& want = whole->at(held.begin()->first);
  EXPECT_EQ(got.uuid, a.uuid);
  EXPECT_EQ(got.title, want.title);
  EXPECT_EQ(got.updated_at, want.updated_at);
  EXPECT_EQ(got.updated_by, want.updated_by);
  EXPECT_EQ(got.conflict_state, want.conflict_state);
  ASSERT_TRUE(got.payload.has_value());
  EXPECT_EQ(json::WriteCompact(json::Value(*got.payload)),
            json::WriteCompact(json::Value(*want.payload)));
}

// The lanes of a board are asked for at once: pages of one type computed on
// two threads together are the pages computed one after another, their
// cards read beside the table (its rows file) as alone.
TEST_F(ViewIndexTest, PagesOfOneTypeAskedAtOnceAnswerAsAlone) {
  KeepTablesOnDisk(50);
  for (int i = 0; i < 300; ++i) {
    Add(fmt::format("r{:03}", (i * 7) % 300),
        fmt::format(R"({{"status":"{}","n":{}}})", i % 3 == 0 ? "shut" : "open",
                    i));
  }
  auto lane =
      ViewFromJson(J(R"({"name":"v","documentType":"task","displayMode":"board",
            "sort":[{"field":"title"}],"groupBy":{"field":"status"}})"));
  ASSERT_TRUE(lane.has_value());
  auto page_of = [&](const std::string& group, size_t offset) {
    ViewPageRequest page;
    page.limit = 20;
    page.group = group;
    page.offset = offset;
    auto source = index_->Source(store_->identity());
    auto data = ComputeViewPage(*lane, bundle_.get(), "",
                                ZonedTime{0, *LocateZone("UTC")}, *source,
                                nullptr, page);
    return data ? json::WriteCompact(*data) : data.error().message();
  };
  const std::vector<std::pair<std::string, size_t>> asks = {
      {"open", 0},  {"shut", 0},  {"open", 130}, {"shut", 37},
      {"open", 57}, {"shut", 80}, {"open", 180}, {"shut", 5}};
  std::vector<std::string> alone;
  for (const auto& [group, offset] : asks)
    alone.push_back(page_of(group, offset));
  ASSERT_NE(alone[0].find(R"("title":"r)"), std::string::npos) << alone[0];
  std::vector<std::string> together(asks.size());
  for (int round = 0; round < 10; ++round) {
    std::thread other([&] {
      for (size_t i = 1; i < asks.size(); i += 2)
        together[i] = page_of(asks[i].first, asks[i].second);
    });
    for (size_t i = 0; i < asks.size(); i += 2)
      together[i] = page_of(asks[i].first, asks[i].second);
    other.join();
    ASSERT_EQ(together, alone) << "round " << round;
  }
}

// A page's cards are read beside the table while records are written (by
// two people in turn, at one time, so that only who wrote a record tells an
// older head from a newer one): each card held is one record as one write
// left it, never the content of one write with the head of the next.
TEST_F(ViewIndexTest, CardsReadWhileRecordsAreWrittenAreEachOneWrite) {
  KeepTablesOnDisk(50);
  security::Identity other_person = security::NewIdentity(
      "22222222-2222-4222-8222-222222222222", "dev", {"sales"}, {});
  other_person.role = "editor";
  auto other_store = std::make_unique<documents::Store>(db_, other_person);
  other_store->RegisterProjector(index_);
  for (documents::Store* s : {store_.get(), other_store.get()})
    s->SetClock([] { return int64_t{5000}; });
  std::vector<model::Document> docs;
  for (int i = 0; i < 40; ++i)
    docs.push_back(Add(fmt::format("r{:02}", i), R"({"v":0})"));
  const std::string first_by = docs[0].updated_by;
  ASSERT_FALSE(first_by.empty());

  constexpr int kWrites = 400;
  std::atomic<int> writes{0};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (int v = 1; v <= kWrites; ++v) {
      documents::Store& by = v % 2 == 0 ? *store_ : *other_store;
      model::Document& d = docs[static_cast<size_t>(v) % docs.size()];
      const int version = v / static_cast<int>(docs.size()) * 2 + v % 2;
      d.payload = Obj(fmt::format(R"({{"v":{}}})", version));
      if (!by.Update(d, d.revision_id)) break;
      writes = v;
    }
    written = true;
  });
  size_t held_cards = 0;
  for (int round = 0; round < 20 || !written.load(); ++round) {
    auto source = index_->Source(store_->identity());
    std::map<int64_t, model::Document> held;
    auto done = source->WithTable(
        "task", {},
        [&](RecordTable& table, const std::vector<uint8_t>&) -> base::Status {
          std::vector<uint32_t> slots;
          for (uint32_t s = 0; s < table.size(); ++s) slots.push_back(s);
          return source->HeldRecords(table, slots, held);
        });
    ASSERT_TRUE(done.has_value()) << done.error().message();
    for (const auto& [rowid, d] : held) {
      ASSERT_TRUE(d.payload.has_value());
      const int64_t v = d.payload->Find("v")->GetInt64().value_or(-1);
      EXPECT_EQ(v % 2 == 0, d.updated_by == first_by)
          << d.title << " holds version " << v << " under " << d.updated_by;
    }
    held_cards += held.size();
  }
  writer.join();
  EXPECT_EQ(writes.load(), kWrites);
  // The cards were read beside the table, not all left to be read whole.
  EXPECT_GT(held_cards, 0u);
}

// Addresses are looked up only for records the rest of the filter admits, at
// most `address_cap` of them; the answer says when records were left
// untested.
TEST_F(ViewIndexTest, AddressLookupsAreBoundedByTheRestOfTheFilter) {
  Add("shut lyon", R"({"status":"shut","home":"1 rue, Lyon"})");
  Add("lyon", R"({"status":"open","home":"2 rue, Lyon"})");
  Add("paris", R"({"status":"open","home":"3 rue, Paris"})");
  Add("nowhere", R"({"status":"open","home":5})");
  Add("own part", R"({"status":"open","home.city":"Lyon"})");
  std::vector<std::string> asked;
  AddressPartsResolver resolver = [&](const std::vector<std::string>& texts) {
    AddressParts out;
    for (const std::string& t : texts) {
      asked.push_back(t);
      out[t] = {{"city", t.substr(t.rfind(' ') + 1)}};
    }
    return out;
  };
  const char* view =
      R"({"name":"v","documentType":"task","sort":[{"field":"title"}],"filter":{"kind":"and","children":[
           {"field":"status","op":"eq","value":"open"},
           {"field":"home.city","op":"eq","value":"Lyon"}]}})";
  ViewPageRequest page;
  page.resolver = &resolver;
  json::Value answer;
  EXPECT_EQ(Titles(view, page, &answer), "lyon own part ");
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"2 rue, Lyon", "3 rue, Paris"}));
  EXPECT_EQ(answer.Find("addressFilterIncomplete"), nullptr);

  asked.clear();
  page.address_cap = 1;
  EXPECT_EQ(Titles(view, page, &answer).size() > 0, true);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(answer.Find("addressFilterIncomplete")->as_bool());
}

TEST_F(ViewIndexTest, CursorsAndGroups) {
  for (const char* t : {"a", "b", "c", "d", "e"})
    Add(t,
        std::string(R"({"status":")") + (t[0] < 'c' ? "open" : "shut") + "\"}");
  ViewPageRequest page;
  page.limit = 2;
  json::Value answer;
  EXPECT_EQ(Titles(kByTitle, page, &answer), "a b ");
  EXPECT_TRUE(answer.Find("paged")->as_bool());
  EXPECT_TRUE(answer.Find("truncated")->as_bool());
  // A record written between two pages before the cursor does not shift the
  // next page.
  Add("aa", "{}");
  page.cursor = answer.Find("cursor")->as_string();
  EXPECT_EQ(Titles(kByTitle, page, &answer), "c d ");
  page.cursor = answer.Find("cursor")->as_string();
  EXPECT_EQ(Titles(kByTitle, page, &answer), "e ");
  EXPECT_EQ(answer.Find("cursor"), nullptr);
  EXPECT_EQ(answer.Find("paged"), nullptr);

  // A cursor of another order is refused.
  auto v = ViewFromJson(J(
      R"({"name":"v","documentType":"task","sort":[{"field":"title","desc":true}]})"));
  auto source = index_->Source(store_->identity());
  ViewPageRequest stale;
  stale.cursor = page.cursor.empty() ? "eyJzIjoiIn0=" : page.cursor;
  for (std::string bad :
       {stale.cursor, std::string("not base64"), std::string("e30=")}) {
    stale.cursor = bad;
    auto r =
        ComputeViewPage(*v, bundle_.get(), "", ZonedTime{0, *LocateZone("UTC")},
                        *source, nullptr, stale);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "bad cursor");
  }

  // Groups carry their full counts; later groups wait when the answer's
  // budget is spent, and a group's cursor gives its next rows.
  auto grouped = ViewFromJson(
      J(R"({"name":"v","documentType":"task","sort":[{"field":"title"}],
                                     "groupBy":{"field":"status"}})"));
  ViewPageRequest first;
  first.limit = 2;
  first.group_row_budget = 2;
  auto data = ComputeViewPage(*grouped, bundle_.get(), "",
                              ZonedTime{0, *LocateZone("UTC")}, *source,
                              nullptr, first);
  ASSERT_TRUE(data.has_value());
  const json::Array& groups = data->Find("groups")->as_array();
  ASSERT_EQ(groups.size(), 3u);  // open, shut, no value
  EXPECT_EQ(groups[0].Find("docs")->as_array().size(), 2u);
  EXPECT_EQ(groups[0].Find("count")->GetInt64(), 2);
  EXPECT_EQ(groups[2].Find("key")->as_string(), "");
  EXPECT_EQ(groups[2].Find("count")->GetInt64(), 1);  // "aa"
  EXPECT_TRUE(groups[1].Find("lazy")->as_bool());
  EXPECT_EQ(groups[1].Find("count")->GetInt64(), 3);
  ViewPageRequest rest;
  rest.limit = 5;
  rest.cursor = groups[1].Find("cursor")->as_string();
  auto shut =
      ComputeViewPage(*grouped, bundle_.get(), "",
                      ZonedTime{0, *LocateZone("UTC")}, *source, nullptr, rest);
  ASSERT_TRUE(shut.has_value());
  ASSERT_EQ(shut->Find("groups")->as_array().size(), 1u);
  EXPECT_EQ(shut->Find("groups")->as_array()[0].Find("docs")->as_array().size(),
            3u);
}

// A kept table is used by the database it was written from, and by nothing
// else: not by another app's database given its files, not by a copy of the
// database from before the table was written (a snapshot put back), not when
// its file is damaged. Each then answers from its own records.
TEST_F(ViewIndexTest, AKeptTableServesOnlyTheDatabaseItCameFrom) {
  namespace fs = std::filesystem;
  const ViewIndex::Options keep{.max_tables = 2,
                                .step_rows = 3,
                                .keep_on_disk = true,
                                .save_after_changes = 1,
                                .save_check_ms = 60000};
  const security::Identity who = store_->identity();
  auto reopen = [&](std::shared_ptr<appdb::DB> db) {
    store_ = std::make_unique<documents::Store>(db, who);
    index_ = ViewIndex::New(
        db, [b = bundle_] { return b; }, keep);
    store_->RegisterProjector(index_);
  };
  auto close = [&](std::shared_ptr<appdb::DB>& db) {
    index_->Close();
    store_.reset();
    index_.reset();
    ASSERT_TRUE(db->Close());
  };
  const std::string path = tmp_.Sub("app.db");
  const std::string tables = ViewIndex::FolderOf(path);
  reopen(db_);
  for (const char* t : {"c", "a"}) Add(t, R"({"status":"open"})");
  EXPECT_EQ(Titles(kByTitle), "a c ");
  close(db_);
  // The database as it was: the snapshot put back further down.
  fs::copy_file(path, tmp_.Sub("before.db"));

  db_ = *appdb::Open(path, "");
  reopen(db_);
  Add("b", "{}");  // after the kept file: read again from its revision
  EXPECT_EQ(Titles(kByTitle), "a b c ");
  EXPECT_EQ(index_->counts().loaded, 1u);
  EXPECT_EQ(index_->counts().built, 0u);
  Add("d", "{}");
  EXPECT_EQ(Titles(kByTitle), "a b c d ");
  close(db_);

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string want;
  };
  const std::string other = tmp_.Sub("other.db");
  const Case cases[] = {
      {"another app's database given these files",
       [&] {
         auto db = appdb::testing_util::NewPlainApp(other, kApp);
         store_ = std::make_unique<documents::Store>(db, who);
         Add("x", "{}");
         store_.reset();
         ASSERT_TRUE(db->Close());
         fs::copy(tables, ViewIndex::FolderOf(other),
                  fs::copy_options::recursive);
       },
       "x "},
      {"the database from before the file was written",
       [&] {
         fs::remove(path + "-wal");
         fs::remove(path + "-shm");
         fs::copy_file(tmp_.Sub("before.db"), path,
                       fs::copy_options::overwrite_existing);
       },
       "a c "},
      {"a damaged file",
       [&] {
         for (const auto& e : fs::directory_iterator(tables)) {
           std::fstream f(e.path(),
                          std::ios::in | std::ios::out | std::ios::binary);
           f.seekg(100);
           const char byte = static_cast<char>(f.get() ^ 0x55);
           f.seekp(100);
           f.put(byte);
         }
       },
       "a c "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    if (HasFatalFailure()) return;
    const std::string& at =
        std::string(c.what).starts_with("another") ? other : path;
    db_ = *appdb::Open(at, "");
    reopen(db_);
    EXPECT_EQ(Titles(kByTitle), c.want);
    EXPECT_EQ(index_->counts().loaded, 0u);
    EXPECT_EQ(index_->counts().built, 1u);
    close(db_);
  }
  db_.reset();
}

// A table is on disk once built, not only after the saver's next look or a
// close: a program killed right after its first view (no Close) finds the
// table at its next start, and brings it up to date with what was written
// after it.
TEST_F(ViewIndexTest, ABuiltTableIsKeptWithoutAClose) {
  const ViewIndex::Options keep{
      .step_rows = 3, .keep_on_disk = true, .save_check_ms = 3'600'000};
  const security::Identity who = store_->identity();
  auto open = [&] {
    db_ = *appdb::Open(tmp_.Sub("app.db"), "");
    store_ = std::make_unique<documents::Store>(db_, who);
    index_ = ViewIndex::New(
        db_, [b = bundle_] { return b; }, keep);
    store_->RegisterProjector(index_);
  };
  // Dropped as a killed program leaves them: nothing written on the way.
  auto kill = [&] {
    store_.reset();
    index_.reset();
    ASSERT_TRUE(db_->Close());
  };
  kill();
  open();
  for (const char* t : {"c", "a"}) Add(t, R"({"status":"open"})");
  EXPECT_EQ(Titles(kByTitle), "a c ");
  EXPECT_EQ(index_->counts().built, 1u);
  Add("b", "{}");
  kill();
  open();
  EXPECT_EQ(Titles(kByTitle), "a b c ");
  EXPECT_EQ(index_->counts().loaded, 1u);
  EXPECT_EQ(index_->counts().built, 0u);
}

}  // namespace
}  // namespace orvane::design
