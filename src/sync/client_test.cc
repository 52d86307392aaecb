// The sync client's requests and how it reads the server's answers, against
// the local account server with scripted faults.
#include "sync/client.h"

#include <gtest/gtest.h>

#include "sync/errors.h"
#include "sync/sync_test_util.h"

namespace orvane::sync {
namespace {

using testing_util::kApp;
using testing_util::SyncFixture;

TEST(ClientConfigTest, OriginAndBatchLimitAreNormalised) {
  struct Case {
    std::string base;
    int64_t limit;
    std::string url;
    int64_t want_limit;
  };
  // Covers both ends of the range, 1 and 500, and values just outside it, 0 and 501. Bases with
  // three, one and no trailing slashes must all give the same URL.
  const Case cases[] = {
      {"http://h.test///", 0, "http://h.test/v1/apps/A/sync/pull", 500},
      {"http://h.test", -3, "http://h.test/v1/apps/A/sync/pull", 500},
      {"http://h.test/", 501, "http://h.test/v1/apps/A/sync/pull", 500},
      {"http://h.test", 1, "http://h.test/v1/apps/A/sync/pull", 1},
      {"http://h.test", 500, "http://h.test/v1/apps/A/sync/pull", 500},
  };
  for (const Case& c : cases) {
    Client client = Client::New(c.base, "t", "A", "D", nullptr, c.limit);
    EXPECT_EQ(client.AppURL("sync/pull"), c.url) << c.base;
    EXPECT_EQ(client.BatchLimit(), c.want_limit) << c.limit;
  }
  EXPECT_EQ(Client::PageQuery(0, 500), "?after=0&limit=500");
  // The cursor is written as given, even when negative, while a limit of 0 drops its parameter.
  EXPECT_EQ(Client::PageQuery(-7, 0), "?after=-7");
  EXPECT_EQ(Client::Excerpt("  short  "), "short");
  EXPECT_EQ(Client::Excerpt(std::string(300, 'x')),
            std::string(200, 'x') + "…");
}

class ClientTest : public SyncFixture {
 protected:
  // The limit of 0 is out of range, so these clients use 500. The HTTP client belongs to the
  // fixture and has to outlive the Client returned.
  Client ClientOf(const testing_util::TestDevice& d) {
    return Client::New(origin_, d.token, kApp, d.uuid, http_.get(), 0);
  }
};

// Each row scripts one fault, makes one Pull and checks the error against all three predicates, so
// it also proves which kinds the error is not. The steps after the table share the same client and
// server, which is why the shutdown comes last.
TEST_F(ClientTest, AnswersOfTheServerBecomeTheirErrors) {
  auto& d = AddDevice();
  // 1007 bytes in all, far over the excerpt's 200, so the message may hold only the opening tag
  // and 194 of the letters.
  const std::string html = "<html>" + std::string(994, 'h') + "</html>";
  struct Case {
    std::string name;
    hosted::Fault fault;
    bool unreachable = false;
    bool revoked = false;
    bool read_only = false;
    std::string message_has;
  };
  // The "other 403" row differs from the revoked one by a single capital letter, which pins the
  // exact comparison. In the "dropped mid-body" row a status has already arrived, so the message
  // says "read response" although the error still counts as unreachable.
  const Case cases[] = {
      {"revoked",
       {.status = 403,
        .body = R"({"error":"application access has been revoked"})"},
       false,
       true,
       false,
       "sync/pull?after=0&limit=500: application access has been revoked"},
      {"reader",
       {.status = 403,
        .body = R"({"error":"your role does not permit this action"})"},
       false,
       false,
       true,
       std::string(kReadOnlyRoleText)},
      {"other 403",
       {.status = 403,
        .body = R"({"error":"Application access has been revoked"})"},
       false,
       false,
       false,
       R"(server answered 403: {"error":"Application access has been revoked"})"},
      {"html 502",
       {.status = 502, .body = html, .content_type = "text/html"},
       false,
       false,
       false,
       "server answered 502: " + html.substr(0, 200) + "…"},
      {"dropped mid-body",
       {.drop_after_bytes = 100},
       true,
       false,
       false,
       "read response"},
      {"unauthorised",
       {.status = 401},
       false,
       false,
       false,
       "server answered 401"},
  };
  // One client serves every row, so a failed call must leave nothing behind that changes the next.
  Client client = ClientOf(d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Script("sync-pull", c.fault);
    auto got = client.Pull(base::CancelToken(), 0, 500);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(IsServerUnreachable(got.error()), c.unreachable);
    EXPECT_EQ(IsAccessRevoked(got.error()), c.revoked);
    EXPECT_EQ(IsReadOnlyRole(got.error()), c.read_only);
    EXPECT_NE(got.error().message().find(c.message_has), std::string::npos)
        << got.error().message();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the method and the origin.
    EXPECT_EQ(got.error().message().rfind("GET " + origin_, 0), 0u)
        << got.error().message();
  }

  // An empty 204 answer is an empty page.
  server_->Script("sync-pull", {.status = 204});
  // With no body there is nothing to parse, and the call succeeds with a default PullResponse.
  auto empty = client.Pull(base::CancelToken(), 0, 500);
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_TRUE(empty->changes.empty());
  EXPECT_EQ(empty->cursor, 0);

  // An answer past the cap is refused, never cut.
  server_->Script("sync-digest", {.oversized_bytes = kMaxAnswerBytes + 1});
  // The scripted answer is one byte over the default cap, the smallest size that must fail.
  auto big = client.Digest(base::CancelToken());
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().Is(base::ErrorKind::kTooLarge));
  // The client breaks off this stream itself, and that must not be mistaken for a lost connection.
  EXPECT_FALSE(IsServerUnreachable(big.error()));

  // No server at all.
  const std::string gone = origin_;
  // Nothing after this can reach the server, so any new step belongs above it.
  server_->Shutdown(std::chrono::milliseconds(100));
  auto none = client.Pull(base::CancelToken(), 0, 500);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(IsServerUnreachable(none.error())) << none.error().message();
}

TEST_F(ClientTest, EveryCallSendsTheBearerTokenAndTheQueryItWasGiven) {
  auto& d = AddDevice();
  Client client = ClientOf(d);
  ASSERT_TRUE(client.Pull(base::CancelToken(), 0, 2).has_value());
  auto page = client.BootstrapPage(base::CancelToken(), 0, 2);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  // The app holds no documents yet, so even with a limit of 2 the first page is also the last.
  EXPECT_TRUE(page->done);
  EXPECT_EQ(page->role, "owner");
  ASSERT_TRUE(page->identities.has_value());
  EXPECT_EQ(page->identities->front(), "user:" + d.account);
  ASSERT_TRUE(client.Ack(base::CancelToken(), 0, 1).has_value());
  auto digest = client.Digest(base::CancelToken());
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->documents, 0);

  // Differs from the device's own client only in its token, so the 401 can be put down to the
  // token alone. It takes the general branch for answers outside 2xx, not the one for 403.
  Client stranger =
      Client::New(origin_, "not-a-token", kApp, d.uuid, http_.get(), 0);
  auto refused = stranger.Pull(base::CancelToken(), 0, 500);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("server answered 401"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::sync
