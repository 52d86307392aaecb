/*
 * Runs Upload and Download between a local store in a temporary directory and a fake hosted server
 * that counts requests by kind. The fixture puts a file on one side, calls Up or Down, and the
 * tests then check the content, the local state and how many requests of each kind were made. The
 * fake can also fail, stall, corrupt or shorten its next answers, which drives the error and
 * resume paths. Many tests end with a plain second call, to show that a failed transfer can be
 * finished later.
 */
#include "attachments/transfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/test_support.h"
#include "attachments/test_support.h"
#include "base/sha256.h"
#include "fake_hosted.h"

namespace orvane::attachments {
namespace {

using base::ErrorKind;

using testing_util::AddDoc;
using testing_util::Content;
using testing_util::kApp;
using testing_util::kChunk;
using testing_util::kDoc;
using testing_util::kUser;
using testing_util::Person;

constexpr char kRemote[] = "0190a5e2-0000-7000-8000-0000000000bb";
constexpr char kToken[] = "hosted-token";

const char* const kAttKinds[] = {"att-meta", "att-manifest", "att-chunk-put",
                                 "att-chunk-get", "att-complete"};

// Serves a string piece by piece as the source for LocalStore::Put. Once pos_ reaches the end,
// take is 0, and that zero-byte read marks the end of the content.
class Bytes : public ContentSource {
 public:
  explicit Bytes(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t take = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

class TransferTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    ASSERT_NE(db_, nullptr);
    AddDoc(db_, kDoc, "[]");
    // A failed ASSERT inside AddDoc returns from AddDoc only, so SetUp has to look for it and stop
    // by itself.
    if (HasFatalFailure()) return;
    auto fake = fakes::FakeHosted::Start(kToken);
    ASSERT_TRUE(fake.has_value()) << fake.error().message();
    fake_ = std::move(*fake);
    remote_ = Remote{.client = &client_,
                     .base_url = fake_->Origin() + "/v1/att",
                     .token = kToken,
                     .app_uuid = kApp};
  }
  void TearDown() override {
    // The server stops before the database is closed. TearDown also runs after a SetUp that failed
    // half-way, hence the check for a null db_.
    fake_.reset();
    if (db_) (void)db_->Close();
  }

  // Makes a new store over the shared db_ for each use, so what one call leaves for the next is
  // what the database holds. The callback returns a constant, which keeps runs alike.
  LocalStore Store() {
    return LocalStore(db_, Person(), [] { return int64_t{4242}; });
  }

  model::Attachment PutLocal(const std::string& content) {
    LocalStore store = Store();
    Bytes src(content);
    auto att = store.Put(kDoc, "f.bin", "application/octet-stream", src, kUser);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. On failure the caller
    // gets an empty attachment and the test goes on, already marked as failed.
    EXPECT_TRUE(att.has_value()) << att.error().message();
    return att.value_or(model::Attachment{});
  }

  // Puts a file on the server only, and answers what a caller passes to
  // Download for it.
  model::Attachment PutRemote(const std::string& content,
                              std::string uuid = kRemote,
                              std::string app = kApp) {
    model::Attachment a{.uuid = uuid,
                        .app_uuid = app,
                        .doc_uuid = kDoc,
                        .filename = "remote.bin",
                        .mime_type = "application/pdf",
                        .size = static_cast<int64_t>(content.size()),
                        .sha256 = base::Sha256Hex(content),
                        .created_at = 77,
                        .created_by = kUser,
                        .state = "complete"};
    fake_->SetAttachment(app, uuid, model::ToJson(a), content);
    // Only the three UUIDs are handed back. File name, type, size and hash have to come from the
    // server's manifest, so a test that finds them locally knows Download saved them.
    return model::Attachment{.uuid = uuid, .app_uuid = app, .doc_uuid = kDoc};
  }

  // Each kind gets an entry even at 0, so comparing the whole map also proves that requests of the
  // other kinds were not made.
  std::map<std::string, int> Counts() const {
    std::map<std::string, int> out;
    for (const char* k : kAttKinds) out[k] = fake_->Count(k);
    return out;
  }

  // Gives "none" when the store has no manifest to show for the UUID, which tells a transfer
  // refused before SaveMeta from one that left a "pending" row.
  std::string LocalState(const std::string& uuid) {
    auto m = Store().Manifest(uuid);
    return m.has_value() ? m->attachment.state : "none";
  }

  std::string ReadLocal(const std::string& uuid) {
    auto opened = Store().Open(uuid);
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    if (!opened.has_value()) return "";
    std::string out, buf(100000, '\0');
    while (true) {
      auto n = opened->content->Read(buf.data(), buf.size());
      EXPECT_TRUE(n.has_value()) << n.error().message();
      if (!n.has_value() || *n == 0) return out;
      // Only the first *n bytes of buf are fresh; the rest may be left over from an earlier read.
      out.append(buf.data(), *n);
    }
  }

  base::Status Up(const std::string& uuid, const base::CancelToken& c = {}) {
    LocalStore store = Store();
    return Upload(c, remote_, uuid, store);
  }
  base::Status Down(const model::Attachment& att,
                    const base::CancelToken& c = {}) {
    LocalStore store = Store();
    return Download(c, remote_, att, store);
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the
  // database kept in it, and client_ outlives the fake server.
  appdb::testing_util::TempDir tmp_{"transfer-test"};
  std::shared_ptr<appdb::DB> db_;
  net::HttpClient client_;
  std::unique_ptr<fakes::FakeHosted> fake_;
  Remote remote_;
};

using Counted = std::map<std::string, int>;

// The file of 2 * kChunk + 10 bytes has three chunks, the last with 10 bytes, hence three chunk
// requests in the first run. The second run adds none, and the third adds one, for chunk 1, whose
// hash no longer matches.
TEST_F(TransferTest, UploadSendsOnlyChunksTheServerLacks) {
  const std::string content = Content(2 * kChunk + 10);
  model::Attachment att = PutLocal(content);

  ASSERT_TRUE(Up(att.uuid).has_value());
  EXPECT_EQ(fake_->AttachmentContent(kApp, att.uuid), content);
  EXPECT_TRUE(fake_->AttachmentComplete(kApp, att.uuid));
  EXPECT_EQ(Counts(), (Counted{{"att-meta", 1},
                               {"att-manifest", 1},
                               {"att-chunk-put", 3},
                               {"att-chunk-get", 0},
                               {"att-complete", 1}}));

  // The same file again: metadata, manifest and completion only.
  ASSERT_TRUE(Up(att.uuid).has_value());
  EXPECT_EQ(fake_->Count("att-chunk-put"), 3);
  EXPECT_EQ(fake_->Count("att-meta"), 2);
  EXPECT_EQ(fake_->Count("att-manifest"), 2);
  EXPECT_EQ(fake_->Count("att-complete"), 2);

  // A chunk the server holds with other bytes is sent again, alone.
  fake_->SetAttachmentChunk(kApp, att.uuid, 1, "stale");
  ASSERT_TRUE(Up(att.uuid).has_value());
  EXPECT_EQ(fake_->Count("att-chunk-put"), 4);
  EXPECT_EQ(fake_->AttachmentContent(kApp, att.uuid), content);
}

TEST_F(TransferTest, UploadOfEmptyAndOfPendingFiles) {
  model::Attachment empty = PutLocal("");
  ASSERT_TRUE(Up(empty.uuid).has_value());
  // An empty file has no chunks, so the chunk loop does not run, yet the completion is still sent.
  EXPECT_EQ(Counts(), (Counted{{"att-meta", 1},
                               {"att-manifest", 1},
                               {"att-chunk-put", 0},
                               {"att-chunk-get", 0},
                               {"att-complete", 1}}));
  EXPECT_TRUE(fake_->AttachmentComplete(kApp, empty.uuid));

  // A file still arriving locally is never offered to the server.
  Manifest pending;
  // Saving metadata for 3 bytes without storing a chunk gives a row that is not complete. Upload
  // must stop at its state check, so the counts taken before and after are equal.
  pending.attachment = model::Attachment{
      .uuid = kRemote, .app_uuid = kApp, .doc_uuid = kDoc, .size = 3};
  ASSERT_TRUE(Store().SaveMeta(pending).has_value());
  const Counted before = Counts();
  auto st = Up(kRemote);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kAttachmentIncomplete))
      << st.error().message();
  EXPECT_EQ(Counts(), before);
}

// Makes each kind of request fail in turn and compares the whole error text: the step's context,
// the method and URL, the status and the trimmed body. The requests before the failing one
// succeed, so each case reaches the step it names.
TEST_F(TransferTest, ServerRefusalsNameRequestStatusAndMessage) {
  const std::string content = Content(kChunk + 1);
  model::Attachment local = PutLocal(content);
  const model::Attachment remote = PutRemote(content);
  const std::string base =
      fake_->Origin() + "/v1/att/" + kApp + "/attachments/";
  struct Case {
    const char* kind;
    int status;
    bool upload;
    std::string context;
    std::string request;
  };
  const Case cases[] = {
      {"att-meta", 404, true, "push metadata for " + local.uuid,
       "PUT " + base + local.uuid},
      {"att-manifest", 500, true, "fetch server manifest for " + local.uuid,
       "GET " + base + local.uuid + "/manifest"},
      {"att-chunk-put", 500, true, "upload chunk 0 of " + local.uuid,
       "PUT " + base + local.uuid + "/chunks/0"},
      {"att-complete", 404, true, "complete " + local.uuid,
       "POST " + base + local.uuid + "/complete"},
      {"att-manifest", 404, false, "fetch manifest for " + std::string(kRemote),
       "GET " + base + kRemote + "/manifest"},
      {"att-chunk-get", 500, false,
       "download chunk 0 of " + std::string(kRemote),
       "GET " + base + kRemote + "/chunks/0"},
  };
  // The reset below matters for the chunk case: if the server still had chunk 0 with the right
  // hash, Upload would skip it and the prepared failure would not be met.
  for (const Case& c : cases) {
    // Start each case from a server without the uploaded file.
    fake_->SetAttachment(kApp, local.uuid, json::Value(), "");
    fake_->FailNextWithBody(c.kind, c.status, "  no such thing\n");
    auto st = c.upload ? Up(local.uuid) : Down(remote);
    ASSERT_FALSE(st.has_value()) << c.kind;
    EXPECT_EQ(st.error().message(), c.context + ": " + c.request + ": status " +
                                        std::to_string(c.status) +
                                        ": no such thing");
    const HostedStatus* status = st.error().Payload<HostedStatus>();
    ASSERT_NE(status, nullptr) << c.kind;
    EXPECT_EQ(status->status, c.status);
  }
}

TEST_F(TransferTest, TokenAndErrorBodyCap) {
  model::Attachment local = PutLocal("abc");

  remote_.token = "";
  auto st = Up(local.uuid);
  ASSERT_FALSE(st.has_value());
  ASSERT_NE(st.error().Payload<HostedStatus>(), nullptr);
  EXPECT_EQ(st.error().Payload<HostedStatus>()->status, 401);
  // A count of one shows that Upload gave up at the metadata request and sent nothing after it.
  EXPECT_EQ(fake_->Count("unauthorized"), 1);

  // A huge error answer keeps only its start.
  remote_.token = kToken;
  fake_->FailNextWithBody("att-meta", 502, std::string(4 << 20, 'e'));
  st = Up(local.uuid);
  ASSERT_FALSE(st.has_value());
  ASSERT_NE(st.error().Payload<HostedStatus>(), nullptr);
  EXPECT_EQ(st.error().Payload<HostedStatus>()->status, 502);
  // The body is 4 MiB, of which Do keeps the first 64 KiB; the extra 512 bytes leave room for the
  // context, method, URL and status. The status is still 502 although the read was cut short.
  EXPECT_LE(st.error().message().size(), kMaxErrorBody + 512);
  EXPECT_NE(st.error().message().find(std::string(1000, 'e')),
            std::string::npos);
}

TEST_F(TransferTest, DownloadFetchesOnlyMissingChunks) {
  const std::string content = Content(2 * kChunk + 7, 99);
  const model::Attachment att = PutRemote(content);

  // One chunk arrived in an earlier, interrupted run.
  Manifest meta;
  // This row has no file name or type, so finding "remote.bin" later proves that Download's
  // SaveMeta updated a row that was already there.
  meta.attachment = att;
  meta.attachment.size = static_cast<int64_t>(content.size());
  meta.attachment.sha256 = base::Sha256Hex(content);
  ASSERT_TRUE(Store().SaveMeta(meta).has_value());
  const std::string first = content.substr(0, kChunk);
  ASSERT_TRUE(
      Store().PutChunk(att.uuid, 0, first, base::Sha256Hex(first)).has_value());

  auto st = Down(att);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // Of the chunks 0, 1 and 2 only the last two are fetched. Chunk 0 therefore also survived the
  // second SaveMeta; had it been dropped, the count would be 3.
  EXPECT_EQ(fake_->Count("att-chunk-get"), 2);
  EXPECT_EQ(LocalState(att.uuid), "complete");
  // Compared inside EXPECT_TRUE, so a mismatch does not print the whole binary content.
  EXPECT_TRUE(ReadLocal(att.uuid) == content);
  auto m = Store().Manifest(att.uuid);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->attachment.filename, "remote.bin");
  EXPECT_EQ(m->attachment.mime_type, "application/pdf");

  // Everything already here: no chunk moves.
  ASSERT_TRUE(Down(att).has_value());
  EXPECT_EQ(fake_->Count("att-chunk-get"), 2);
  EXPECT_EQ(fake_->Count("att-manifest"), 2);
}

// The damage hits chunk 0, the first one asked for, so Download stops with nothing stored, while
// the row saved before it stays "pending". Only one chunk answer is damaged, so the second call
// gets good bytes and completes the file.
TEST_F(TransferTest, TamperedChunkIsNeverStored) {
  const std::string content = Content(kChunk + 3, 7);
  const model::Attachment att = PutRemote(content);
  fake_->CorruptNextChunk();

  auto st = Down(att);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kAttachmentIntegrity))
      << st.error().message();
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the step's context.
  EXPECT_EQ(st.error().message().rfind(
                "downloaded chunk 0 of " + std::string(kRemote), 0),
            0u)
      << st.error().message();
  auto hashes = Store().ChunkHashes(att.uuid);
  ASSERT_TRUE(hashes.has_value());
  EXPECT_TRUE(hashes->empty());
  EXPECT_EQ(LocalState(att.uuid), "pending");

  ASSERT_TRUE(Down(att).has_value());
  EXPECT_TRUE(ReadLocal(att.uuid) == content);
}

// The file has 3 chunks and the manifest lists 2. Both listed indexes are below 3, so
// CheckServerManifest accepts them and two chunks are fetched; the gap shows only when
// CompleteIfAllChunks says no.
TEST_F(TransferTest, ShortManifestLeavesTheFilePending) {
  const model::Attachment att = PutRemote(Content(2 * kChunk + 1));
  fake_->ShortenManifests(1);
  auto st = Down(att);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kAttachmentIncomplete))
      << st.error().message();
  EXPECT_EQ(LocalState(att.uuid), "pending");
  EXPECT_EQ(fake_->Count("att-chunk-get"), 2);
  EXPECT_FALSE(Store().Open(att.uuid).has_value());
}

// Writes a manifest by hand so that it can hold values a real file would not give. `chunks` is
// inserted as raw JSON. The file hash is made up, which does no harm because no case gets as far
// as completion. There is no app UUID, so Download fills it in from its argument.
std::string ManifestText(std::string_view uuid, int64_t size,
                         std::string chunks, int64_t chunk_size = kChunk) {
  return "{\"attachment\":{\"uuid\":\"" + std::string(uuid) +
         "\",\"docUuid\":\"" + kDoc + "\",\"size\":" + std::to_string(size) +
         ",\"sha256\":\"" + std::string(64, 'a') +
         "\"},\"chunkSize\":" + std::to_string(chunk_size) +
         ",\"chunks\":" + chunks + "}";
}

TEST_F(TransferTest, DownloadRefusesAnswersBeyondTheirBounds) {
  const std::string hash = base::Sha256Hex("0123456789");
  const auto chunk = [&](int64_t index, int64_t size) {
    return "{\"index\":" + std::to_string(index) +
           ",\"size\":" + std::to_string(size) + ",\"sha256\":\"" + hash +
           "\"}";
  };
  struct Case {
    std::string name;
    std::string manifest;
    ErrorKind kind;
    bool row_saved;
  };
  // The cases share one database, so the order counts: the last one saves a row, and a case
  // expecting none would fail if it came after it. Each manifest breaks one rule. With kChunk + 1
  // bytes there are 2 chunks, so 2 is the first index refused; with 3 * kChunk bytes index 0 is
  // valid, and only the chunk's size is wrong.
  const Case cases[] = {
      {"not json", "{\"attachment\":", ErrorKind::kInvalidArgument, false},
      {"index past the end",
       ManifestText(kRemote, kChunk + 1, "[" + chunk(2, 10) + "]"),
       ErrorKind::kInvalidArgument, false},
      {"index of an empty file",
       ManifestText(kRemote, 0, "[" + chunk(0, 10) + "]"),
       ErrorKind::kInvalidArgument, false},
      {"negative index", ManifestText(kRemote, 10, "[" + chunk(-1, 10) + "]"),
       ErrorKind::kInvalidArgument, false},
      {"chunk over the chunk size",
       ManifestText(kRemote, 3 * kChunk, "[" + chunk(0, kChunk + 1) + "]"),
       ErrorKind::kInvalidArgument, false},
      {"other chunk size", ManifestText(kRemote, 10, "[]", 1024),
       ErrorKind::kInvalidArgument, false},
      {"another attachment", ManifestText(kDoc, 10, "[]"),
       ErrorKind::kInvalidArgument, false},
      // Within bounds, but the server then sends more than a chunk can hold.
      {"oversized chunk body",
       ManifestText(kRemote, 10, "[" + chunk(0, 10) + "]"),
       ErrorKind::kTooLarge, true},
  };
  // One byte more than Do's cap for a chunk. Only the last case gets far enough to ask for it.
  fake_->SetAttachmentChunk(kApp, kRemote, 0, std::string(kChunk + 1, 'x'));
  for (const Case& c : cases) {
    fake_->SetManifestBody(c.manifest);
    auto st = Down(model::Attachment{.uuid = kRemote, .app_uuid = kApp});
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(st.error().Is(c.kind))
        << c.name << ": " << st.error().message();
    EXPECT_EQ(LocalState(kRemote) != "none", c.row_saved) << c.name;
    auto hashes = Store().ChunkHashes(kRemote);
    // Whether the lookup fails or finds an empty set, no chunk was stored.
    EXPECT_TRUE(!hashes.has_value() || hashes->empty()) << c.name;
  }
}

// Covers three ways to end a stalled request: a deadline on the caller's token, a cancel from
// another thread, and the client's own time-out. Both time limits give kDeadline, the explicit
// cancel gives kCancelled.
TEST_F(TransferTest, StalledAnswersEndWithTheCallersCancel) {
  const model::Attachment att = PutRemote(Content(100));

  // A deadline on the caller's token.
  fake_->StallNext("att-manifest");
  auto source =
      base::CancelSource::WithTimeout({}, std::chrono::milliseconds(300));
  auto st = Down(att, source.token());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kDeadline)) << st.error().message();

  // A cancel from another thread while a chunk is on its way.
  fake_->StallNext("att-chunk-get");
  base::CancelSource cancel;
  // Waits until the server has counted the chunk request, so the cancel hits a download under way
  // and not one that has yet to start. The second condition ends the loop if Down returns without
  // asking for a chunk.
  std::thread canceller([&] {
    while (fake_->Count("att-chunk-get") == 0 && !cancel.Cancelled())
      cancel.token().WaitFor(std::chrono::milliseconds(5));
    cancel.Cancel();
  });
  st = Down(att, cancel.token());
  // Frees the thread in case it is still waiting, so that join returns. Both lines come before the
  // ASSERT, because leaving the test with a joinable thread would terminate the program.
  cancel.Cancel();
  canceller.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kCancelled)) << st.error().message();
  EXPECT_EQ(LocalState(att.uuid), "pending");

  // The client's own time-out.
  net::HttpClient quick(
      net::HttpClient::Options{.timeout = std::chrono::milliseconds(300)});
  // remote_ now points at a local variable, which lives until the end of the test body; the last
  // two calls use it too.
  remote_.client = &quick;
  fake_->StallNext("att-complete");
  model::Attachment local = PutLocal("abc");
  st = Up(local.uuid);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kDeadline)) << st.error().message();

  // Nothing stalls any more: the next calls finish the work.
  ASSERT_TRUE(Up(local.uuid).has_value());
  ASSERT_TRUE(Down(att).has_value());
}

// Both UUIDs contain a slash and a space. Left as they are, they would split into more path
// segments; escaped, "file/ x" becomes "file%2F%20x" and the server finds the file under its plain
// name.
TEST_F(TransferTest, UuidsAreEscapedWithinTheirSegments) {
  const std::string app = "app one/two";
  const std::string uuid = "file/ x";
  remote_.app_uuid = app;
  const std::string content = Content(50);
  model::Attachment att = PutRemote(content, uuid, app);
  att.doc_uuid = kDoc;
  ASSERT_TRUE(Down(att).has_value());
  EXPECT_TRUE(ReadLocal(uuid) == content);

  // The file is already complete locally, but Download still asks for the manifest first, so this
  // failure is met and its message shows the escaped URL.
  fake_->FailNext("att-manifest", 500);
  auto st = Down(att);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find(
                "/v1/att/app%20one%2Ftwo/attachments/file%2F%20x/manifest"),
            std::string::npos)
      << st.error().message();
}

}  // namespace
}  // namespace orvane::attachments
