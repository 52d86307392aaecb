// The change-event stream and the sync endpoints over a real socket: the
// opening frame, published cursors, heartbeats, and every way a stream ends.
#include <thread>

#include "runtime/api/api_apps.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::ErrorOf;
using testing::Sorted;
using testing::StreamClient;
using testing::W;

std::string Change(int64_t cursor, int64_t local) {
  return "event: change\ndata: {\"cursor\":" + std::to_string(cursor) +
         ",\"local\":" + std::to_string(local) + "}\n\n";
}

// The app's local sequence now: what a stream opened now starts from.
int64_t LocalSeq(Runtime& rt, std::string_view app) {
  ChangeSubscription probe = rt.Hub().Subscribe(app);
  const int64_t seq = probe.subscriber->Local();
  probe.release();
  return seq;
}

// A sync client whose answers the test decides.
class ScriptedSyncer : public Syncer {
 public:
  std::function<base::Result<SyncStatus>(App&)> sync;
  SyncStatus status;
  SyncStatus Status(std::string_view) override { return status; }
  base::Result<SyncStatus> Sync(const base::CancelToken&, App& app) override {
    return sync(app);
  }
};

class EventsApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    RecordHandlerOptions o;
    o.events = Timings();
    StartRecords(o, RegisterAppHandlers);
  }
  virtual EventStreamTimings Timings() const { return {}; }

  std::unique_ptr<StreamClient> Open(std::string_view app_uuid = "",
                                     std::string_view tab = "") {
    std::string app = app_uuid.empty() ? app_->uuid : std::string(app_uuid);
    std::string extra = "Authorization: Bearer " + server_->token() + "\r\n";
    if (!tab.empty()) extra += "X-Orvane-Tab: " + std::string(tab) + "\r\n";
    return std::make_unique<StreamClient>(
        port_, testing::RawRequest("GET", "/api/apps/" + app + "/events", port_,
                                   extra));
  }
  int64_t Local() { return LocalSeq(*rt_, app_->uuid); }
};

TEST_F(EventsApiTest, OpensWithTheStoredCursorAndFollowsPublications) {
  const int64_t l0 = Local();
  auto stream = Open();
  ASSERT_EQ(stream->status(), 200);
  EXPECT_EQ(stream->Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(stream->Header("Cache-Control"), "no-cache");
  EXPECT_EQ(stream->Header("X-Accel-Buffering"), "no");
  EXPECT_EQ(stream->NextFrame(), Change(0, l0));

  rt_->Hub().Publish(app_->uuid, 5);
  EXPECT_EQ(stream->NextFrame(), Change(5, l0));
  // Nothing for a cursor that is not above the last one, nor for another app.
  rt_->Hub().Publish(app_->uuid, 5);
  rt_->Hub().Publish(app_->uuid, 4);
  rt_->Hub().Publish("some-other-app", 9);
  EXPECT_EQ(stream->NextFrame(300ms), std::nullopt);
  // A quick run of publications never moves the page backwards and ends on
  // the newest.
  for (int64_t c : {6, 7, 8}) rt_->Hub().Publish(app_->uuid, c);
  int64_t seen = 5;
  while (seen < 8) {
    auto frame = stream->NextFrame();
    ASSERT_TRUE(frame.has_value());
    int64_t c = std::stoll(frame->substr(frame->find(':', 20) + 1));
    EXPECT_GT(c, seen);
    seen = c;
  }

  // A sync round that brought in changes from elsewhere publishes its cursor;
  // one that did not publishes nothing.
  auto syncer = std::make_shared<ScriptedSyncer>();
  syncer->sync = [](App&) -> base::Result<SyncStatus> {
    SyncStatus st;
    st.state = "up_to_date";
    st.cursor = 12;
    st.foreign = true;
    return st;
  };
  rt_->SetSyncer(syncer);
  Answer synced = Send("POST", "/sync", "{}");
  ASSERT_EQ(synced.status, 200);
  EXPECT_EQ(
      W(synced.body),
      Sorted(
          R"({"state":"up_to_date","pending":0,"cursor":12,"foreign":true})"));
  EXPECT_EQ(stream->NextFrame(), Change(12, l0));
  syncer->sync = [](App&) -> base::Result<SyncStatus> {
    SyncStatus st;
    st.state = "up_to_date";
    st.cursor = 13;
    return st;
  };
  ASSERT_EQ(Send("POST", "/sync", "{}").status, 200);
  EXPECT_EQ(stream->NextFrame(300ms), std::nullopt);
}

TEST_F(EventsApiTest, TheStoredCursorIsTheBaselineOrTheFailure) {
  const int64_t l0 = Local();
  struct Case {
    const char* stored;
    int status;
    std::string first;  // frame, or the error
  };
  const Case cases[] = {
      {"42", 200, Change(42, l0)},
      {"-3", 200, Change(-3, l0)},
      {"x1", 500, "bad replica cursor \"x1\": invalid syntax"},
      {"99999999999999999999", 500,
       "bad replica cursor \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(app_->db->Exec(
        "UPDATE sync_state SET server_cursor = ? WHERE id = 1", c.stored));
    auto stream = Open();
    ASSERT_EQ(stream->status(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(stream->NextFrame(), c.first);
    } else {
      ASSERT_TRUE(stream->EndsWithin(5s));
      auto body = json::Parse(stream->pending());
      ASSERT_TRUE(body.has_value()) << stream->pending();
      EXPECT_EQ(testing::Str(*body, "error"), c.first);
    }
  }
  // Streams that ended hold no subscription.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (rt_->Hub().SubscriberCount(app_->uuid) > 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rt_->Hub().SubscriberCount(app_->uuid), 0u);
  auto unknown = Open("0190a5e2-0000-7000-8000-000000000000");
  EXPECT_EQ(unknown->status(), 404);
}

TEST_F(EventsApiTest, ShutDownEndsEveryStream) {
  const int64_t l0 = Local();
  auto first = Open();
  auto second = Open();
  ASSERT_EQ(first->NextFrame(), Change(0, l0));
  ASSERT_EQ(second->NextFrame(), Change(0, l0));
  rt_->Hub().Close();
  EXPECT_TRUE(first->EndsWithin(2s));
  EXPECT_TRUE(second->EndsWithin(2s));
  // Opened while shutting down: the baseline, then the end.
  auto late = Open();
  EXPECT_EQ(late->NextFrame(), Change(0, l0));
  EXPECT_TRUE(late->EndsWithin(2s));
}

class ShortStreamTest : public EventsApiTest {
 protected:
  EventStreamTimings Timings() const override {
    return {.lifetime = 700ms, .heartbeat = 150ms, .auth_check = 50ms};
  }
};

TEST_F(ShortStreamTest, HeartbeatsUntilItsLifetimeEnds) {
  const int64_t l0 = Local();
  auto start = std::chrono::steady_clock::now();
  auto stream = Open();
  ASSERT_EQ(stream->NextFrame(), Change(0, l0));
  int pings = 0;
  while (auto frame = stream->NextFrame(2s)) {
    EXPECT_EQ(*frame, ": ping\n\n");
    ++pings;
  }
  auto lived = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(stream->EndsWithin(1s));
  EXPECT_GE(pings, 2);  // a tick missed under load is skipped, not sent late
  EXPECT_LE(pings, 5);
  EXPECT_GE(lived, 700ms);
}

// A stream of a device whose sign-in lapses ends at its next sign-in check.
TEST(EventsSignInTest, EndsWhenTheLocalSignInLapses) {
  testing::TempDir dir;
  auto rt = testing::NewTestRuntime({.dir = dir.path()});
  ASSERT_NE(rt, nullptr);
  std::atomic<int64_t> now{1'000'000};
  rt->SetClockForTesting([&now] { return now.load(); });
  constexpr char kOrigin[] = "https://hosted.example";
  ASSERT_TRUE(rt->Profile().BindAccount("acct-1", kOrigin));
  ASSERT_TRUE(
      rt->Profile().SaveSession(kOrigin, "acct-1", 2'000'000, 5'000'000));
  ServeOptions so;
  RecordHandlerOptions o;
  o.events.auth_check = 50ms;
  RegisterRecordHandlers(so.handlers, o);
  auto server = Server::Serve(rt, "127.0.0.1:0", std::move(so));
  ASSERT_TRUE(server.has_value());
  const std::string addr = (*server)->Address();
  const uint16_t port =
      static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  CreateOptions create;
  create.name = "Field notes";
  auto app = rt->CreateApp(create);
  ASSERT_TRUE(app.has_value());
  StreamClient stream(
      port, testing::RawRequest(
                "GET", "/api/apps/" + (*app)->uuid + "/events", port,
                "Authorization: Bearer " + (*server)->token() + "\r\n"));
  ASSERT_EQ(stream.status(), 200);
  ASSERT_EQ(stream.NextFrame(), Change(0, LocalSeq(*rt, (*app)->uuid)));
  EXPECT_FALSE(stream.EndsWithin(400ms));  // signed in: the stream stays
  now = 5'000'000;                         // the session's refresh expiry
  EXPECT_TRUE(stream.EndsWithin(2s));
  (*server)->Close();
  (void)rt->Close();
}

// A record or design written through the API wakes the streams of the app's
// other tabs with the raised local sequence, never the writing tab's own, and
// a write of no tab wakes every stream.
TEST_F(EventsApiTest, WritesWakeTheStreamsOfOtherTabs) {
  const int64_t l0 = Local();
  auto mine = Open("", "tab-writer");
  auto other = Open("", "tab-reader");
  ASSERT_EQ(mine->NextFrame(), Change(0, l0));
  ASSERT_EQ(other->NextFrame(), Change(0, l0));

  struct Case {
    std::string name;
    std::string method, path, body;
  };
  const Case cases[] = {
      {"a design change", "POST", "/design/change",
       R"({"summary":"add a type","operations":[{"op":"add_document_type",)"
       R"("params":{"documentType":{"name":"note","label":"Note"}}}]})"},
      {"a record", "POST", "/docs",
       R"({"type":"note","title":"Buy milk","payload":{}})"},
  };
  int64_t seen = l0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawResponse r = Raw(c.method, c.path,
                                 "X-Orvane-Tab: tab-writer\r\n"
                                 "Content-Type: application/json\r\n",
                                 c.body);
    ASSERT_LT(r.status, 300) << r.body;
    auto frame = other->NextFrame();
    ASSERT_TRUE(frame.has_value());
    const int64_t local = std::stoll(frame->substr(frame->rfind(':') + 1));
    EXPECT_EQ(*frame, Change(0, local));
    EXPECT_GT(local, seen);
    seen = local;
    EXPECT_EQ(mine->NextFrame(300ms), std::nullopt);
  }
  // A write made by no tab (here, straight through the store).
  Put("note", R"({"title":"Water plants"})");
  EXPECT_TRUE(mine->NextFrame().has_value());
  EXPECT_TRUE(other->NextFrame().has_value());
}

TEST_F(EventsApiTest, SyncEndpointsDelegateToTheSyncer) {
  // The runtime's own sync client: a standalone app's local status, no
  // traffic.
  EXPECT_EQ(W(Send("POST", "/sync", "{}").body),
            R"({"pending":0,"state":"up_to_date"})");
  EXPECT_EQ(W(Send("GET", "/sync/status").body),
            R"({"pending":0,"state":"up_to_date"})");

  auto syncer = std::make_shared<ScriptedSyncer>();
  syncer->status.state = "attention";
  syncer->status.pending = 2;
  syncer->status.error = "Sign in";
  syncer->sync = [](App&) -> base::Result<SyncStatus> {
    return base::Fail(base::ErrorKind::kCancelled, "context canceled");
  };
  rt_->SetSyncer(syncer);
  Answer status = Send("GET", "/sync/status");
  EXPECT_EQ(W(status.body),
            Sorted(R"({"state":"attention","pending":2,"error":"Sign in"})"));
  Answer failed = Send("POST", "/sync");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(ErrorOf(failed), "context canceled");
  EXPECT_EQ(Call("POST", "/api/apps/0190a5e2-0000-7000-8000-000000000000/sync")
                .status,
            404);
}

}  // namespace
}  // namespace orvane::runtime
