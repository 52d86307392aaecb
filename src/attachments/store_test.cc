/*
 * Exercises the attachment store against real app databases in a temporary folder, with sizes
 * chosen around the chunk boundary. StoreTest covers the local path: Put reads a scripted Source,
 * Manifest and Open give the file back, and direct SQL changes the stored rows so that a test can
 * see how reading reacts. ReceiveTest covers the incoming path, where SaveMeta must come before
 * PutChunk, and CompleteIfAllChunks turns the pending row into a complete one. Both fixtures share
 * one database per test, so row counts and states read through SQL show what a store call really
 * left behind.
 */
#include "attachments/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/test_support.h"
#include "attachments/spool.h"
#include "attachments/test_support.h"
#include "base/sha256.h"
#include "security/identity.h"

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

// SetUp creates this record with a single reader who is not the test's user, so an editor is
// refused and a manager is let in.
constexpr char kSecret[] = "0190a5e2-0000-7000-8000-000000000002";
// No test inserts this record, which makes it the one that cannot be found.
constexpr char kNoDoc[] = "0190a5e2-0000-7000-8000-000000000009";

// Hands out a string in pieces of at most `step` bytes, failing once
// `fail_after` bytes were given when that is set.
class Source : public ContentSource {
 public:
  // The default piece of 100000 bytes does not divide the chunk size of 524288, so short reads do
  // not line up with the ends of chunks.
  explicit Source(std::string data, size_t step = 100000,
                  int64_t fail_after = -1)
      : data_(std::move(data)), step_(step), fail_after_(fail_after) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // The limit is tested before a piece is handed out, not inside it, so a few more bytes than
    // `fail_after` may go out: with full pieces of 4096 and a limit of 1048579, the failure comes
    // at 1052672. A limit of 0 fails the first read, and -1 turns failing off.
    if (fail_after_ >= 0 && static_cast<int64_t>(pos_) >= fail_after_) {
      return base::Fail(ErrorKind::kIo, "connection reset");
    }
    // The hook runs before the bytes are copied, and also on the read that answers 0, but not on a
    // read that fails.
    if (on_read) on_read();
    // `pos_` never passes the end of the data, so the unsigned subtraction cannot wrap. At the end
    // it gives 0, which is the stream's end signal.
    size_t take = std::min({n, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }
  // Public so that a test can set it after construction and act in the middle of a Put.
  std::function<void()> on_read;

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t step_;
  int64_t fail_after_;
};

// Keeps the bytes received before an error next to the error itself, so a test can check exactly
// how much was delivered before the failure.
struct ReadResult {
  std::string bytes;
  std::optional<base::Error> error;
};

// Reads until the end or the first error, `step` bytes at a time.
ReadResult ReadAll(ContentSource& in, size_t step = 70000) {
  ReadResult out;
  std::string buf(step, '\0');
  while (true) {
    auto n = in.Read(buf.data(), buf.size());
    if (!n.has_value()) {
      out.error = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.bytes.append(buf.data(), *n);
  }
}

// Gives each test a fresh app database with two records, one open to the test's user and one not,
// plus helpers that look at the tables without going through the store.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = NewDb("app.db");
    AddDoc(db_, kDoc, "[]");
    AddDoc(db_, kSecret, R"(["user:someone-else"])");
  }
  void TearDown() override {
    // This runs before the members are destroyed, so the databases are closed while the temporary
    // folder still exists.
    for (auto& db : dbs_) (void)db->Close();
  }

  std::shared_ptr<appdb::DB> NewDb(const std::string& name) {
    auto db = appdb::testing_util::NewPlainApp(tmp_.Sub(name), kApp);
    // A database that could not be created is left out, because TearDown dereferences what is in
    // this list.
    if (db) dbs_.push_back(db);
    return db;
  }

  // The clock is fixed at 4242 so that `created_at` can be compared exactly. The role decides
  // whether kSecret may be read.
  LocalStore Store(std::string role = "editor") {
    LocalStore s(db_, Person(std::move(role)), [] { return int64_t{4242}; });
    return s;
  }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
  // Put the caller gets an empty Attachment and the test goes on, already marked as failed.
  model::Attachment MustPut(const std::string& content,
                            const char* doc = kDoc) {
    LocalStore store = Store();
    Source src(content);
    auto att = store.Put(doc, "f.bin", "application/octet-stream", src, kUser);
    EXPECT_TRUE(att.has_value()) << att.error().message();
    return att.value_or(model::Attachment{});
  }

  // The query must give one row with an integer in its first column, as a count does.
  int64_t Count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return (*row)->Int64(0);
  }
  // Adds up both tables, so a chunk left without its row shows just as a row without chunks does.
  int64_t Rows() {
    return Count("SELECT count(*) FROM attachments") +
           Count("SELECT count(*) FROM attachment_chunks");
  }
  // Reads the column directly, so it works for records the store's user may not read. A missing
  // row and a failed query both give "none".
  std::string State(const std::string& uuid) {
    auto row = db_->QueryRow(
        "SELECT state FROM attachments WHERE attachment_uuid = ?", uuid);
    return row.has_value() && row->has_value() ? (*row)->Text(0) : "none";
  }

  // Declared before the database handles, so it is destroyed after them.
  appdb::testing_util::TempDir tmp_{"attachments-test"};
  std::shared_ptr<appdb::DB> db_;
  std::vector<std::shared_ptr<appdb::DB>> dbs_;
};

// The sizes sit on both sides of each limit: an empty file has no chunks, exactly 524288 bytes
// make one chunk and not a second empty one, and one byte more makes a second chunk of size 1.
TEST_F(StoreTest, ChunkingAndRoundTrip) {
  struct Case {
    int64_t size;
    std::vector<int64_t> chunk_sizes;
  };
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {kChunk, {kChunk}},
      {kChunk + 1, {kChunk, 1}},
      {3 * kChunk + 5, {kChunk, kChunk, kChunk, 5}},
  };
  for (const Case& c : cases) {
    const std::string content = Content(c.size);
    model::Attachment att = MustPut(content);
    EXPECT_EQ(att.size, c.size);
    EXPECT_EQ(att.sha256, base::Sha256Hex(content));
    EXPECT_EQ(att.state, "complete");
    EXPECT_EQ(att.app_uuid, kApp);
    EXPECT_EQ(att.created_at, 4242);

    LocalStore store = Store();
    auto m = store.Manifest(att.uuid);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->attachment, att);
    EXPECT_EQ(m->chunk_size, kChunk);
    std::vector<int64_t> sizes;
    for (size_t i = 0; i < m->chunks.size(); ++i) {
      EXPECT_EQ(m->chunks[i].index, static_cast<int64_t>(i));
      // Each chunk's hash is worked out again from the original content at `i * kChunk`, so chunks
      // that were swapped or cut at the wrong place would not match.
      EXPECT_EQ(m->chunks[i].sha256,
                base::Sha256Hex(std::string_view(content).substr(
                    i * kChunk, m->chunks[i].size)));
      sizes.push_back(m->chunks[i].size);
    }
    EXPECT_EQ(sizes, c.chunk_sizes) << c.size;

    auto opened = store.Open(att.uuid);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ReadResult read = ReadAll(*opened->content);
    EXPECT_FALSE(read.error.has_value()) << read.error->message();
    EXPECT_TRUE(read.bytes == content) << c.size;
    // The end stays the end.
    char b;
    // An error would turn into 99 here and fail the check, so it cannot pass for the end of the
    // stream.
    EXPECT_EQ(opened->content->Read(&b, 1).value_or(99), 0u);
  }
  // The checks above compare the store with this same helper, so they would agree even if the
  // helper were wrong. A fixed known answer ties it to real SHA-256.
  EXPECT_EQ(base::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(StoreTest, PutRefusals) {
  struct Case {
    const char* name;
    const char* doc;
    const char* role;
    // No value means that the Put must succeed.
    std::optional<ErrorKind> want;
  };
  const Case cases[] = {
      {"no record", kNoDoc, "editor", ErrorKind::kNotFound},
      {"not a reader", kSecret, "editor", ErrorKind::kForbidden},
      {"manager sees all", kSecret, "manager", std::nullopt},
  };
  for (const Case& c : cases) {
    // Counted anew for each case, so a refusal is still measured correctly if an earlier case has
    // stored a file.
    const int64_t before = Rows();
    LocalStore store = Store(c.role);
    // Ten bytes over one chunk, so a Put that wrote too early could leave a row and two chunks
    // behind.
    Source src(Content(kChunk + 10));
    auto att = store.Put(c.doc, "f", "", src, kUser);
    if (c.want.has_value()) {
      ASSERT_FALSE(att.has_value()) << c.name;
      EXPECT_TRUE(att.error().Is(*c.want)) << c.name << att.error().message();
      EXPECT_EQ(Rows(), before) << c.name;
    } else {
      EXPECT_TRUE(att.has_value()) << c.name;
    }
  }
}

TEST_F(StoreTest, FailingStreamLeavesNothing) {
  // The stream breaks before the first byte, in the middle of the first chunk, and after two whole
  // chunks have been read. The last case would leave rows if chunks were written as they arrive.
  for (int64_t fail_after : {int64_t{0}, kChunk / 2, 2 * kChunk + 3}) {
    LocalStore store = Store();
    Source src(Content(4 * kChunk), 4096, fail_after);
    auto att = store.Put(kDoc, "f", "", src, kUser);
    ASSERT_FALSE(att.has_value());
    // The source's error kind must survive the context that Put wraps around it, so callers can
    // still branch on it.
    EXPECT_TRUE(att.error().Is(ErrorKind::kIo)) << att.error().message();
    EXPECT_NE(att.error().message().find("read attachment content"),
              std::string::npos);
    EXPECT_EQ(Rows(), 0);
  }
}

TEST_F(StoreTest, PutReadsTheUploadWithoutHoldingTheDatabase) {
  // A statement from the uploading thread would fail with kInUse if the
  // upload were read inside a transaction; another request must get through.
  std::string spool_dir = tmp_.Sub("spool");
  // A folder of its own, apart from the database files, so that it can be expected to be empty at
  // the end.
  std::filesystem::create_directory(spool_dir);
  LocalStore store = Store();
  store.SetSpoolDir(spool_dir);
  Source src(Content(3 * kChunk + 1), 65536);
  int reads = 0;
  src.on_read = [&] {
    ++reads;
    auto row = db_->QueryRow("SELECT count(*) FROM docs");
    // A failed ASSERT leaves only this lambda. Put carries on, and the test is still marked as
    // failed.
    ASSERT_TRUE(row.has_value()) << row.error().message();
  };
  auto att = store.Put(kDoc, "f", "", src, kUser);
  ASSERT_TRUE(att.has_value()) << att.error().message();
  // The upload is 1572865 bytes, so pieces of at most 65536 need at least 25 reads. More than 20
  // shows that the query ran throughout the upload and not just at its start.
  EXPECT_GT(reads, 20);
  // Nothing of the upload is left on disk.
  EXPECT_TRUE(std::filesystem::is_empty(spool_dir));
}

TEST_F(StoreTest, PutChecksTheRecordAgainAfterReading) {
  LocalStore store = Store();
  Source src(Content(2 * kChunk));
  // The record exists when Put is called and is gone from the first read on, so only a check made
  // after reading has begun can give kNotFound. Later reads repeat the DELETE, which then matches
  // nothing.
  src.on_read = [&] {
    (void)db_->Exec("DELETE FROM docs WHERE doc_uuid = ?", kDoc);
  };
  auto att = store.Put(kDoc, "f", "", src, kUser);
  ASSERT_FALSE(att.has_value());
  EXPECT_TRUE(att.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(Rows(), 0);
}

TEST(Spool, KeepsBytesInOrderAndNeverInTheClear) {
  appdb::testing_util::TempDir tmp("spool-test");
  auto spool = Spool::Create(tmp.path());
  ASSERT_TRUE(spool.has_value()) << spool.error().message();
  const std::string a = Content(1000), b(3000, 'z');
  ASSERT_TRUE((*spool)->Append(a).has_value());
  ASSERT_TRUE((*spool)->Append(b).has_value());
  EXPECT_EQ((*spool)->size(), 4000);
  // Checked while the spool still holds 4000 bytes: even then the folder must list no file.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  std::string out;
  ASSERT_TRUE((*spool)->ReadNext(1000, out).has_value());
  EXPECT_EQ(out, a);
  ASSERT_TRUE((*spool)->ReadNext(3000, out).has_value());
  EXPECT_EQ(out, b);
  // All 4000 bytes have been read by now. Asking for one more is an error, not a short or empty
  // result.
  EXPECT_FALSE((*spool)->ReadNext(1, out).has_value());
}

TEST_F(StoreTest, OpenRefusals) {
  // Stored by a manager; the editor below may not read kSecret.
  LocalStore manager = Store("manager");
  Source src("hidden");
  auto att = manager.Put(kSecret, "f", "", src, kUser);
  ASSERT_TRUE(att.has_value());
  // Inserted with SQL because Put only makes complete files. The row has no chunks, and its record
  // is one the editor may read, so its state is the only reason to refuse it.
  ASSERT_TRUE(db_->Exec("INSERT INTO attachments (attachment_uuid, app_uuid, "
                        "doc_uuid, filename, created_at, state) VALUES "
                        "('pending-1', ?, ?, 'p', 1, 'pending')",
                        kApp, kDoc)
                  .has_value());
  struct Case {
    const char* name;
    std::string uuid;
    ErrorKind want;
  };
  const Case cases[] = {
      {"unknown", "nope", ErrorKind::kNotFound},
      {"forbidden", att->uuid, ErrorKind::kForbidden},
      {"pending", "pending-1", ErrorKind::kAttachmentIncomplete},
  };
  LocalStore store = Store();
  for (const Case& c : cases) {
    auto opened = store.Open(c.uuid);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_TRUE(opened.error().Is(c.want))
        << c.name << ": " << opened.error().message();
    auto m = store.Manifest(c.uuid);
    // Manifest must refuse for the same reason as Open, except for the pending file, which it
    // describes. Delete is tried only where it has to be refused.
    if (c.want != ErrorKind::kAttachmentIncomplete) {
      ASSERT_FALSE(m.has_value());
      EXPECT_TRUE(m.error().Is(c.want)) << c.name;
      auto d = store.Delete(c.uuid);
      ASSERT_FALSE(d.has_value());
      EXPECT_TRUE(d.error().Is(c.want)) << c.name;
    } else {
      EXPECT_TRUE(m.has_value());  // a manifest of any state
    }
  }
}

// Each case damages a freshly stored file of 1572964 bytes, three full chunks and one of 100, and
// states how many bytes may come out before the error. Damage to a chunk must stop the stream at
// the end of the chunk before it.
TEST_F(StoreTest, TamperedContentFailsBeforeItsBytesAreDelivered) {
  const std::string content = Content(3 * kChunk + 100);
  struct Case {
    const char* name;
    const char* sql;  // ? is the attachment UUID
    size_t delivered;
    const char* message;
  };
  // The first two changes keep the chunk's length, so only its hash can reveal them. The forgery
  // replaces the last chunk with one byte and a hash that fits it: the chunk passes, 1572864 + 1
  // bytes are delivered, and the size check at the end of the stream fails against 1572964. The
  // wrong whole-file hash also shows only at the end, after the full content has been handed out.
  const Case cases[] = {
      {"altered chunk",
       "UPDATE attachment_chunks SET data = zeroblob(524288) "
       "WHERE attachment_uuid = ? AND chunk_index = 1",
       size_t{kChunk}, "chunk 1 hash mismatch"},
      {"last chunk rotated",
       "UPDATE attachment_chunks SET data = substr(data, 2) || substr(data, 1, "
       "1) "
       "WHERE attachment_uuid = ? AND chunk_index = 3",
       size_t{3 * kChunk}, "chunk 3 hash mismatch"},
      {"removed chunk",
       "DELETE FROM attachment_chunks WHERE attachment_uuid = ? AND "
       "chunk_index = 2",
       size_t{2 * kChunk}, "chunk 2 missing"},
      {"consistent forgery",
       "UPDATE attachment_chunks SET data = x'00', sha256 = "
       "'6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d' "
       "WHERE attachment_uuid = ? AND chunk_index = 3",
       size_t{3 * kChunk + 1}, "size mismatch: stored 1572964, read 1572865"},
      {"wrong whole-file hash",
       "UPDATE attachments SET sha256 = 'x' WHERE attachment_uuid = ?",
       content.size(), "whole-file hash mismatch"},
  };
  for (const Case& c : cases) {
    model::Attachment att = MustPut(content);
    ASSERT_TRUE(db_->Exec(c.sql, att.uuid).has_value()) << c.name;
    LocalStore store = Store();
    auto opened = store.Open(att.uuid);
    // Opening still succeeds, because chunks are read lazily and the damage is met only while
    // reading.
    ASSERT_TRUE(opened.has_value()) << c.name;
    ReadResult read = ReadAll(*opened->content, 100000);
    ASSERT_TRUE(read.error.has_value()) << c.name;
    EXPECT_TRUE(read.error->Is(ErrorKind::kAttachmentIntegrity)) << c.name;
    EXPECT_NE(read.error->message().find(c.message), std::string::npos)
        << c.name << ": " << read.error->message();
    EXPECT_EQ(read.bytes.size(), c.delivered) << c.name;
    // (The forgery's one byte passed its own forged hash.)
    const size_t genuine = std::min(c.delivered, content.size() - 100);
    EXPECT_TRUE(read.bytes.substr(0, genuine) == content.substr(0, genuine))
        << c.name;
    // Every later read gives the same error.
    char buf[16];
    // A caller that reads on after an error must not get bytes from a later chunk, so the same
    // message has to come back.
    auto again = opened->content->Read(buf, sizeof buf);
    ASSERT_FALSE(again.has_value()) << c.name;
    EXPECT_EQ(again.error().message(), read.error->message());
  }
}

TEST_F(StoreTest, DeleteRemovesFileButNotReferences) {
  model::Attachment att = MustPut(Content(kChunk + 1));
  // Puts a reference to the file into the record, which Delete is expected to leave in place.
  ASSERT_TRUE(db_->Exec("UPDATE docs SET meta = ? WHERE doc_uuid = ?",
                        R"({"attachments":[")" + att.uuid + R"("]})", kDoc)
                  .has_value());
  LocalStore store = Store();
  ASSERT_TRUE(store.Delete(att.uuid).has_value());
  EXPECT_EQ(Rows(), 0);
  auto meta = db_->QueryRow("SELECT meta FROM docs WHERE doc_uuid = ?", kDoc);
  json::Object m = json::Parse((*meta)->Text(0))->as_object();
  // The lookup answers nothing for a file without a row. The reference therefore still gives one
  // view, but with the state "missing".
  auto views = model::AttachmentViews(
      &m, [&](std::string_view id) -> std::optional<model::AttachmentRowInfo> {
        if (State(std::string(id)) == "none") return std::nullopt;
        return model::AttachmentRowInfo{"", State(std::string(id))};
      });
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].state, "missing");
}

// Receiving side: metadata first, then chunks, then completion.
class ReceiveTest : public StoreTest {
 protected:
  // The content is 1048583 bytes, which makes chunks of 524288, 524288 and 7. The manifest is
  // written by hand with an empty chunk list, so the tests also rely on SaveMeta accepting the
  // attachment's data alone.
  void SetUp() override {
    StoreTest::SetUp();
    content_ = Content(2 * kChunk + 7);
    manifest_.attachment = model::Attachment{
        .uuid = "0190a5e2-0000-7000-8000-0000000000aa",
        .app_uuid = kApp,
        .doc_uuid = kDoc,
        .filename = "in.bin",
        .mime_type = "",
        .size = static_cast<int64_t>(content_.size()),
        .sha256 = base::Sha256Hex(content_),
        .created_at = 5,
        .created_by = kUser,
        .state = "complete"};  // the sender's state is not taken
  }
  // `substr` stops at the end of the content, so chunk 2 comes out as 7 bytes. Valid indexes are 0
  // to 2; for 3 the start lies past the end and `substr` throws.
  std::string ChunkBytes(int64_t i) {
    return content_.substr(static_cast<size_t>(i * kChunk), kChunk);
  }
  // Declares the hash of whatever bytes it is given, so altered content passes the check in
  // PutChunk and is left for CompleteIfAllChunks to judge.
  base::Status Put(LocalStore& s, int64_t i, std::string bytes) {
    return s.PutChunk(id(), i, bytes, base::Sha256Hex(bytes));
  }
  const std::string& id() const { return manifest_.attachment.uuid; }

  std::string content_;
  Manifest manifest_;
};

TEST_F(ReceiveTest, CompletesOnlyWhenContentMatches) {
  LocalStore store = Store();
  ASSERT_TRUE(store.SaveMeta(manifest_).has_value());
  EXPECT_EQ(State(id()), "pending");

  ASSERT_TRUE(Put(store, 0, ChunkBytes(0)).has_value());
  ASSERT_TRUE(Put(store, 2, ChunkBytes(2)).has_value());
  // Chunks may arrive in any order. The fallback of `true` makes an error fail this check, where
  // `false` would hide it; the check for success below uses `false` for the same reason.
  EXPECT_EQ(store.CompleteIfAllChunks(id()).value_or(true), false);  // gap

  // Every chunk but one byte too many: refused, still pending.
  ASSERT_TRUE(Put(store, 1, ChunkBytes(1)).has_value());
  // Chunk 2 now has 8 bytes and the total is 1048584, one over the row's size. More chunks cannot
  // mend that, so it is an error and not just "not yet".
  ASSERT_TRUE(Put(store, 2, ChunkBytes(2) + "x").has_value());
  auto over = store.CompleteIfAllChunks(id());
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(ErrorKind::kAttachmentIntegrity));
  EXPECT_EQ(State(id()), "pending");

  // One byte short: simply not yet.
  ASSERT_TRUE(Put(store, 2, ChunkBytes(2).substr(1)).has_value());
  EXPECT_EQ(store.CompleteIfAllChunks(id()).value_or(true), false);

  ASSERT_TRUE(Put(store, 2, ChunkBytes(2)).has_value());
  EXPECT_EQ(store.CompleteIfAllChunks(id()).value_or(false), true);
  EXPECT_EQ(State(id()), "complete");
  auto opened = store.Open(id());
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(ReadAll(*opened->content).bytes == content_);

  auto hashes = store.ChunkHashes(id());
  ASSERT_TRUE(hashes.has_value());
  EXPECT_EQ(hashes->size(), 3u);
  EXPECT_EQ(hashes->at(1), base::Sha256Hex(ChunkBytes(1)));
  auto chunk = store.Chunk(id(), 1);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_TRUE(chunk->bytes == ChunkBytes(1));
  // Indexes start at 0, so 3 is the first one past the end of this file.
  auto none = store.Chunk(id(), 3);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrorKind::kNotFound));
}

TEST_F(ReceiveTest, PutChunkRefusals) {
  LocalStore store = Store();
  // A wrong declared hash is refused before the row is even looked for.
  auto bad = store.PutChunk(id(), 0, "abc", base::Sha256Hex("abd"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(ErrorKind::kAttachmentIntegrity));
  // Here the hash fits, so the call gets as far as looking for the row. Chunks are not accepted
  // before SaveMeta has created it.
  auto no_row = Put(store, 0, "abc");
  ASSERT_FALSE(no_row.has_value());
  EXPECT_TRUE(no_row.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(Rows(), 0);

  ASSERT_TRUE(store.SaveMeta(manifest_).has_value());
  // An empty declared hash counts as a mismatch, not as a request to skip the check.
  ASSERT_FALSE(store.PutChunk(id(), 0, "abc", "").has_value());
  EXPECT_EQ(Count("SELECT count(*) FROM attachment_chunks"), 0);
}

TEST_F(ReceiveTest, CompleteFileGoesBackToPendingWhenItsContentMayChange) {
  struct Case {
    const char* name;
    std::function<base::Status(LocalStore&)> change;
    const char* want;
  };
  // What counts is whether the content may differ, not whether something was written: a new file
  // name or the same chunk again keeps the file complete. The 'q' chunk has the full chunk length,
  // so only its hash sets it apart from the one it replaces.
  const Case cases[] = {
      {"same metadata again",
       [&](LocalStore& s) {
         Manifest m = manifest_;
         m.attachment.filename = "renamed.bin";
         return s.SaveMeta(m);
       },
       "complete"},
      {"other size",
       [&](LocalStore& s) {
         Manifest m = manifest_;
         m.attachment.size += 1;
         return s.SaveMeta(m);
       },
       "pending"},
      {"other hash",
       [&](LocalStore& s) {
         Manifest m = manifest_;
         m.attachment.sha256 = base::Sha256Hex("other");
         return s.SaveMeta(m);
       },
       "pending"},
      {"same chunk again",
       [&](LocalStore& s) { return Put(s, 1, ChunkBytes(1)); }, "complete"},
      {"different chunk",
       [&](LocalStore& s) { return Put(s, 1, std::string(kChunk, 'q')); },
       "pending"},
  };
  for (const Case& c : cases) {
    // The cases share one UUID, so both tables are emptied to keep one case's state and chunks out
    // of the next.
    ASSERT_TRUE(db_->Exec("DELETE FROM attachments").has_value());
    ASSERT_TRUE(db_->Exec("DELETE FROM attachment_chunks").has_value());
    LocalStore store = Store();
    ASSERT_TRUE(store.SaveMeta(manifest_).has_value());
    for (int64_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(Put(store, i, ChunkBytes(i)).has_value());
    }
    ASSERT_TRUE(store.CompleteIfAllChunks(id()).value_or(false));
    ASSERT_TRUE(c.change(store).has_value()) << c.name;
    EXPECT_EQ(State(id()), c.want) << c.name;
    if (std::string(c.want) == "pending") {
      auto opened = store.Open(id());
      ASSERT_FALSE(opened.has_value()) << c.name;
      EXPECT_TRUE(opened.error().Is(ErrorKind::kAttachmentIncomplete));
    }
  }
  // The metadata itself is overwritten.
  auto m = Store().Manifest(id());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->attachment.filename, "in.bin");
}

// Copies a file between two stores the way a transfer does, moving only the
// chunks whose hashes differ; answers how many chunks moved.
int CopyFile(LocalStore& from, LocalStore& to, const std::string& uuid) {
  auto m = from.Manifest(uuid);
  EXPECT_TRUE(m.has_value());
  // The metadata goes first because PutChunk needs the row to exist.
  EXPECT_TRUE(to.SaveMeta(*m).has_value());
  auto have = to.ChunkHashes(uuid);
  int moved = 0;
  for (const ChunkInfo& c : m->chunks) {
    auto it = have->find(c.index);
    // A chunk is skipped only if the receiver has the same index with the same hash; a different
    // hash means that the chunk is sent again and replaced.
    if (it != have->end() && it->second == c.sha256) continue;
    auto chunk = from.Chunk(uuid, c.index);
    EXPECT_TRUE(
        to.PutChunk(uuid, c.index, chunk->bytes, chunk->sha256).has_value());
    ++moved;
  }
  // This also has to answer true when nothing moved and the file was complete already, as on a
  // second copy.
  EXPECT_TRUE(to.CompleteIfAllChunks(uuid).value_or(false));
  return moved;
}

TEST_F(StoreTest, SecondCopyMovesOnlyMetadata) {
  model::Attachment att = MustPut(Content(2 * kChunk + 1));
  std::shared_ptr<appdb::DB> other = NewDb("other.db");
  // The receiving database needs its own copy of the record, since Open there checks read
  // permission on it.
  AddDoc(other, kDoc, "[]");
  LocalStore from = Store();
  LocalStore to(other, Person(), [] { return int64_t{1}; });
  // The file has chunks of 524288, 524288 and 1 byte, so the first copy moves three. The second
  // finds all three hashes in place and moves none.
  EXPECT_EQ(CopyFile(from, to, att.uuid), 3);
  EXPECT_EQ(CopyFile(from, to, att.uuid), 0);
  auto opened = to.Open(att.uuid);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(ReadAll(*opened->content).bytes.size(), att.size);
}

// The manifests are compared with the defaulted `==`, which covers every field, so one lost on the
// way through JSON shows up if its value here differs from what parsing leaves in its place.
TEST(Manifest, JsonRoundTrip) {
  Manifest m;
  m.attachment.uuid = "a";
  m.attachment.size = 3;
  m.chunks = {ChunkInfo{.index = 0, .size = 3, .sha256 = "h"}};
  auto back = ManifestFromJson(ToJson(m));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, m);
  EXPECT_FALSE(ManifestFromJson(*json::Parse(R"({"chunks":[{"index":"0"}]})"))
                   .has_value());
}

}  // namespace
}  // namespace orvane::attachments
