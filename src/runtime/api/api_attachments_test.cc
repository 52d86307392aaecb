// Attachment endpoints over a real socket: uploads streamed into the store
// (a 200 MB one with flat memory), downloads checked by hash, versions,
// removal, the cap on an upload, and the record pickers' list.
#include <atomic>
#include <fstream>
#include <thread>

#include "attachments/store.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;
using testing::ErrorOf;
using testing::J;
using testing::RawResponse;
using testing::Str;
using testing::StreamClient;
using testing::W;

// Deterministic bytes that do not repeat in any way a store could exploit.
class Noise {
 public:
  // A 64-bit xorshift step per byte, taking bits 24 to 31 of the state. The state carries on from
  // one call to the next, so successive pieces of one upload differ even though they share a
  // buffer.
  void Fill(std::string& buf) {
    for (char& c : buf) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      c = static_cast<char>(state_ >> 24);
    }
  }

 private:
  // Must not be zero: shifts and XORs of zero stay zero, and each byte would come out the same.
  uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

// Linux reports the line as "VmRSS:", blanks, a number and "kB". Six characters are cut off, stoll
// skips the blanks and stops at the unit, and 1024 turns the number into bytes. Without such a
// line the result is 0.
int64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// The largest resident size seen while it runs, sampled every few
// milliseconds.
class PeakMemory {
 public:
  // The peak starts at the base, so the growth is never negative. The thread is started in the
  // body, when the members it uses have all been initialised.
  PeakMemory() : base_(ResidentBytes()), peak_(base_) {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        int64_t now = ResidentBytes();
        // Only this thread writes the peak, so a separate load and store lose nothing. A rise that
        // comes and goes between two samples is not seen.
        if (now > peak_.load()) peak_.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // A failed ASSERT leaves the test before its own call to Stop. Destroying a std::thread that is
  // still joinable would end the process, so the join happens here as well.
  ~PeakMemory() { Stop(); }
  // Growth over the size at the start.
  int64_t Stop() {
    // After the first call the thread is no longer joinable, so a second one, such as the
    // destructor's, only works out the number again. The peak is read after the join, when no
    // sample can still change it.
    if (sampler_.joinable()) {
      stop_.store(true);
      sampler_.join();
    }
    return peak_.load() - base_;
  }

 private:
  // Declared before the peak, because members are initialised in this order and the peak is set
  // from it.
  int64_t base_;
  std::atomic<int64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// Gives each test a running server, a form of type "job" and one record of it, job_. A derived
// fixture changes the upload cap by overriding Cap().
class AttachmentsApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    RecordHandlerOptions options;
    // SetUp runs once the object is fully constructed, so this virtual call reaches an override in
    // a derived fixture; from the base constructor it would not.
    options.max_upload_bytes = Cap();
    StartRecords(options);
    AddForm(
        R"({"documentType":"job","fields":[{"name":"name","type":"text"}]})");
    job_ = Put("job", R"({"name":"Boiler"})");
  }

  // The name goes into the header as given, so a caller that wants escapes writes them itself.
  // Anything in `extra` has to be whole header lines, each ending in CRLF, since it is placed
  // straight after X-Mime.
  RawResponse Upload(const std::string& path, std::string_view filename,
                     std::string_view body, std::string extra = "") {
    return Raw("POST", path,
               "X-Filename: " + std::string(filename) +
                   "\r\nX-Mime: text/plain\r\n" + extra,
               body);
  }

  // A body that is not JSON gives an empty value, so the caller's own checks report it.
  static json::Value Body(const RawResponse& r) {
    auto v = json::Parse(r.body);
    return v ? *v : json::Value();
  }

  // Reads the references from the record's meta in the store and not through an endpoint, so a
  // test sees what was written whatever the API answers. A record without meta is passed on as a
  // null pointer.
  std::vector<model::AttachmentRef> Refs(const std::string& doc) {
    auto d = app_->store->Get(doc);
    EXPECT_TRUE(d.has_value());
    return model::AttachmentRefList(d && d->meta ? &*d->meta : nullptr);
  }

  // Sends `total` bytes of noise as the body of an upload, in pieces, and
  // reads the answer; `sent` gets the SHA-256 of what went out.
  RawResponse StreamUpload(const std::string& path, int64_t total, bool chunked,
                           std::string* sent) {
    namespace asio = boost::asio;
    // The calls on this socket are the blocking ones, so the context is never run.
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), port_});
    std::string head = "POST " + base_ + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nAuthorization: Bearer " + server_->token() +
                       "\r\nX-Filename: big.bin\r\nConnection: close\r\n";
    // One framing or the other: with a length the server knows the size from the headers, while a
    // chunked body shows its size only as it arrives.
    head += chunked ? "Transfer-Encoding: chunked\r\n"
                    : "Content-Length: " + std::to_string(total) + "\r\n";
    head += "\r\n";
    // Errors are collected here and not thrown. A server that refuses an upload may stop reading
    // in the middle of the body; the failed write then ends the loop, and the answer is still read
    // below.
    boost::system::error_code ec;
    asio::write(s, asio::buffer(head), ec);
    Noise noise;
    base::Sha256 sha;
    std::string piece(1 << 20, '\0');
    for (int64_t left = total; left > 0 && !ec;) {
      // The last piece is cut to what is left, so exactly `total` bytes are made.
      piece.resize(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
      noise.Fill(piece);
      // Hashed before it is written, so the hash stands for the body as sent only when the writes
      // went through.
      sha.Update(piece);
      left -= static_cast<int64_t>(piece.size());
      if (chunked) {
        char size[32];
        // A chunk opens with its size in hexadecimal, without a prefix: a full piece of 1048576
        // bytes is announced as "100000".
        int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        asio::write(s, asio::buffer(size, static_cast<size_t>(n)), ec);
      }
      asio::write(s, asio::buffer(piece), ec);
      // The length is given so that the literal's closing zero byte is not sent along.
      if (chunked) asio::write(s, asio::buffer("\r\n", 2), ec);
    }
    // A chunk of size zero and an empty line end a chunked body; without them the server would go
    // on waiting for more.
    if (chunked) asio::write(s, asio::buffer("0\r\n\r\n", 5), ec);
    if (sent != nullptr) *sent = sha.FinishHex();
    boost::beast::flat_buffer buf;
    boost::beast::http::response_parser<boost::beast::http::string_body> p;
    boost::beast::http::read(s, buf, p, ec);
    RawResponse r;
    // When no answer could be read, nothing is filled in. Otherwise status and body are set, but
    // the headers are not copied.
    if (ec) return r;
    r.status = p.get().result_int();
    r.body = p.get().body();
    return r;
  }

  // Has to stay above 200 MiB, the size the flat memory test uploads under this cap.
  virtual int64_t Cap() const { return kMaxUploadBytes; }
  model::Document job_;
};

// With a small cap, so going over it costs little.
class CappedUploadTest : public AttachmentsApiTest {
 protected:
  int64_t Cap() const override { return kCap; }
  // 4 MiB, which is 4194304 bytes.
  static constexpr int64_t kCap = 4 << 20;
};

// Follows one entry through its life: an upload, two further versions, downloads of old and
// current files, and removal. The later steps rely on the UUIDs gathered in the earlier ones.
TEST_F(AttachmentsApiTest, UploadDownloadVersionAndRemove) {
  const std::string up = "/docs/" + job_.uuid + "/attachments";
  RawResponse r = Upload(up, "report%20v1.txt", "first body");
  ASSERT_EQ(r.status, 201) << r.body;
  json::Value att = Body(r);
  const std::string first = Str(att, "uuid");
  EXPECT_EQ(Str(att, "filename"), "report v1.txt");
  EXPECT_EQ(Str(att, "mimeType"), "text/plain");
  EXPECT_EQ(Str(att, "docUuid"), job_.uuid);
  EXPECT_EQ(Str(att, "state"), "complete");
  // "first body" is 10 bytes long.
  EXPECT_EQ(*att.Find("size"), json::Value(10));
  EXPECT_EQ(Str(att, "sha256"), base::Sha256Hex("first body"));

  // A version with a note; a plus sign in the note is a space.
  RawResponse v =
      Raw("POST", "/attachments/" + first + "/versions",
          "X-Filename: report v2.txt\r\nX-Note: typo+fixed\r\n", "second body");
  ASSERT_EQ(v.status, 201) << v.body;
  const std::string second = Str(Body(v), "uuid");
  // A version asked of the older file still replaces the entry's current one.
  RawResponse v3 =
      Raw("POST", "/attachments/" + first + "/versions",
          "X-Filename: report v3.txt\r\nX-Note: a%2Bb\r\n", "third body");
  ASSERT_EQ(v3.status, 201) << v3.body;
  const std::string third = Str(Body(v3), "uuid");
  // Three files, yet one entry: the newest is the current file and the earlier ones follow it from
  // newest to oldest, each keeping its own note.
  auto refs = Refs(job_.uuid);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].uuid, third);
  // A plus sign turns into a space before the escapes are decoded, so a real plus has to be sent
  // as %2B.
  EXPECT_EQ(refs[0].note, "a+b");
  ASSERT_EQ(refs[0].versions.size(), 2u);
  EXPECT_EQ(refs[0].versions[0].uuid, second);
  EXPECT_EQ(refs[0].versions[0].note, "typo fixed");
  EXPECT_EQ(refs[0].versions[1].uuid, first);

  // The record page lists the entry with its versions and their rows.
  Answer page = Send("GET", "/docs/" + job_.uuid);
  const json::Value& view = page.body.Find("attachments")->as_array().at(0);
  EXPECT_EQ(Str(view, "uuid"), third);
  EXPECT_EQ(Str(view, "mime"), "");  // sent without X-Mime
  EXPECT_EQ(Str(view, "state"), "complete");
  EXPECT_EQ(view.Find("versions")->as_array().size(), 2u);

  // An older version is still served under its own UUID, with its own bytes, name and type.
  RawResponse got = Raw("GET", "/attachments/" + first, "", "");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "first body");
  EXPECT_EQ(got.headers.Get("Content-Type").value_or(""), "text/plain");
  EXPECT_EQ(got.headers.Get("X-SHA256").value_or(""),
            base::Sha256Hex("first body"));
  EXPECT_EQ(got.headers.Get("Content-Disposition").value_or(""),
            "attachment; filename=\"report v1.txt\"");
  RawResponse plain = Raw("GET", "/attachments/" + third, "", "");
  EXPECT_EQ(plain.headers.Get("Content-Type").value_or(""),
            "application/octet-stream");

  // Removing by an older version's UUID removes the whole entry; the files
  // stay for the revisions that name them.
  Answer del = Send("DELETE", "/attachments/" + second);
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(W(&del.body), R"({"deleted":true})");
  EXPECT_TRUE(Refs(job_.uuid).empty());
  auto d = app_->store->Get(job_.uuid);
  // The key itself has to go with the last entry; an empty list left in the meta would fail here.
  EXPECT_FALSE(d->meta && d->meta->Contains("attachments"));
  EXPECT_EQ(Raw("GET", "/attachments/" + second, "", "").status, 200);
}

// Each name is sent as a header, compared as stored, then compared as served. Unlike in a note, a
// plus sign in a file name stays a plus.
TEST_F(AttachmentsApiTest, FileNamesAsSentAndAsServed) {
  const std::string up = "/docs/" + job_.uuid + "/attachments";
  struct Case {
    const char* header;
    const char* stored;
    const char* disposition;  // "" when refused
  };
  // "%of" is no valid escape, so "50%off.txt" is kept as sent. A decoded tab is dropped from the
  // name, and a name of blanks alone counts as none. Quotes and backslashes are stored plainly and
  // gain a backslash only in the Content-Disposition header.
  const Case cases[] = {
      {"a+b.txt", "a+b.txt", "attachment; filename=\"a+b.txt\""},
      {"%E2%82%AC%201.txt", "€ 1.txt", "attachment; filename=\"€ 1.txt\""},
      {"50%off.txt", "50%off.txt", "attachment; filename=\"50%off.txt\""},
      {"say%22hi%22%5C.txt", "say\"hi\"\\.txt",
       R"(attachment; filename="say\"hi\"\\.txt")"},
      {"tab%09name", "tabname", "attachment; filename=\"tabname\""},
      {"%20%20", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    RawResponse r = Upload(up, c.header, "x");
    if (std::string_view(c.stored).empty()) {
      EXPECT_EQ(r.status, 422);
      EXPECT_EQ(Str(Body(r), "error"), "X-Filename header is required");
      continue;
    }
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(Str(Body(r), "filename"), c.stored);
    RawResponse got =
        Raw("GET", "/attachments/" + Str(Body(r), "uuid"), "", "");
    EXPECT_EQ(got.headers.Get("Content-Disposition").value_or(""),
              c.disposition);
  }
}

// An uploaded file is never served as something the browser would run or
// render: under a policy of "script-src 'self'" a file of this server sent
// as a script would run. Its type is kept only when it is one of the safe
// ones, and the browser is told not to guess.
TEST_F(AttachmentsApiTest, StoredFilesAreNeverServedAsScriptsOrPages) {
  const std::string up = "/docs/" + job_.uuid + "/attachments";
  struct Case {
    std::string sent;
    std::string served;
  } cases[] = {
      {"text/javascript", "application/octet-stream"},
      {"application/javascript", "application/octet-stream"},
      {"text/html; charset=utf-8", "application/octet-stream"},
      {"image/svg+xml", "application/octet-stream"},
      {"text/css", "application/octet-stream"},
      {"application/xhtml+xml", "application/octet-stream"},
      {"text/xml", "application/octet-stream"},
      {"image/png", "image/png"},
      {"IMAGE/JPEG", "image/jpeg"},
      {"application/pdf", "application/pdf"},
      {"text/plain; charset=utf-8", "text/plain"},
      {"text/csv", "text/csv"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"", "application/octet-stream"},
  };
  // The type is judged when the file is served, not when it is sent: each upload here is accepted
  // with 201. A type that is kept loses its parameters and its capitals, so "text/plain;
  // charset=utf-8" comes back as "text/plain" and "IMAGE/JPEG" as "image/jpeg".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    RawResponse r =
        Raw("POST", up, "X-Filename: f.js\r\nX-Mime: " + c.sent + "\r\n",
            "alert(document.domain)");
    ASSERT_EQ(r.status, 201) << r.body;
    RawResponse got =
        Raw("GET", "/attachments/" + Str(Body(r), "uuid"), "", "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "alert(document.domain)");
    EXPECT_EQ(got.headers.GetOr("Content-Type"), c.served);
    EXPECT_EQ(got.headers.GetOr("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.headers.GetOr("Content-Disposition"),
              "attachment; filename=\"f.js\"");
    // Should a browser show the file after all, a bare sandbox policy gives it an origin of its
    // own and runs no scripts.
    EXPECT_EQ(got.headers.GetOr("Content-Security-Policy"), "sandbox");
  }
  // Every JSON answer carries the same word.
  RawResponse listed = Raw("GET", "/docs/" + job_.uuid, "", "");
  EXPECT_EQ(listed.headers.GetOr("X-Content-Type-Options"), "nosniff");
  RawResponse refused = Raw("GET", "/attachments/nothing", "", "");
  EXPECT_EQ(refused.headers.GetOr("X-Content-Type-Options"), "nosniff");
}

// The records are prepared before ActAsEditor, as the editor could not set them all up; the
// requests then run with the editor's rights.
TEST_F(AttachmentsApiTest, RefusalsLeaveNothingBehind) {
  model::Document hidden = Put("job", R"({"name":"H"})", "",
                               std::vector<std::string>{"user:someone"});
  model::Document locked = Put("job", R"({"name":"L"})");
  // The record can still be read by others, but changing it, which adding an attachment does, is
  // left to the named author.
  locked.security.authors = std::vector<std::string>{"user:someone"};
  ASSERT_TRUE(app_->store->Update(locked, locked.revision_id));
  model::Document binned = Put("job", R"({"name":"B"})");
  // A deleted record is still known to the store, so an upload to it is answered with 409 and not
  // with the 404 of an unknown UUID.
  ASSERT_TRUE(app_->store->Delete(binned.uuid, binned.revision_id));
  // A file whose content never fully arrived from the hosted server.
  attachments::Manifest pending;
  // Size and hash fit each other, "hello" being 5 bytes, so the missing content is the only thing
  // wrong with this file.
  pending.attachment = {.uuid = base::NewUUID(),
                        .app_uuid = app_->uuid,
                        .doc_uuid = job_.uuid,
                        .filename = "p.bin",
                        .size = 5,
                        .sha256 = base::Sha256Hex("hello")};
  ASSERT_TRUE(attachments::NewLocalStore(app_->db, app_->CurrentIdentity())
                  .SaveMeta(pending));
  ActAsEditor();
  // Counted after the pending file was saved, so its row is in this number and in the one at the
  // end.
  const int64_t files = Count("SELECT count(*) FROM attachments");
  const std::string missing = base::NewUUID();

  struct Case {
    std::string method, path;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"POST", "/docs/" + missing + "/attachments", 404,
       "attachment not found"},
      {"POST", "/docs/" + hidden.uuid + "/attachments", 403, "forbidden"},
      {"POST", "/docs/" + locked.uuid + "/attachments", 403, "forbidden"},
      {"POST", "/docs/" + binned.uuid + "/attachments", 409,
       "document is deleted"},
      {"POST", "/attachments/" + missing + "/versions", 404,
       "attachment not found"},
      {"GET", "/attachments/" + missing, 404, "attachment not found"},
      {"GET", "/attachments/" + pending.attachment.uuid, 409,
       "attachment incomplete"},
      {"DELETE", "/attachments/" + missing, 404, "attachment not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // The name is sent with each request, so that no POST is refused merely for lacking it, which
    // would give 422.
    RawResponse r = Raw(c.method, c.path, "X-Filename: f.txt\r\n",
                        c.method == "POST" ? "content" : "");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(Str(Body(r), "error").find(c.error), std::string::npos) << r.body;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM attachments"), files);
  // The count of files would not show a reference written to the record without a file behind it.
  EXPECT_TRUE(Refs(locked.uuid).empty());
}

TEST_F(CappedUploadTest, AnUploadOverTheCapIsRefusedAndLeavesNothing) {
  const int64_t rows = Count("SELECT count(*) FROM attachments");
  const int64_t chunks = Count("SELECT count(*) FROM attachment_chunks");
  const std::string path = "/docs/" + job_.uuid + "/attachments";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "streamed without a length" : "with a length");
    // 4 MiB of cap and 3 MiB more make 7 MiB, seven full pieces, so the limit is passed well
    // before the body ends.
    RawResponse r = StreamUpload(path, kCap + (3 << 20), chunked, nullptr);
    EXPECT_EQ(r.status, 413);
    EXPECT_NE(Str(Body(r), "error").find("larger than the limit"),
              std::string::npos)
        << r.body;
  }
  // A client that waits to be told to go on is refused before it sends.
  RawResponse early = Raw("POST", path,
                          "X-Filename: f\r\nExpect: 100-continue\r\n"
                          "Content-Length: " +
                              std::to_string(kCap + 1) + "\r\n",
                          "");
  // One byte over the cap is enough. No body follows the headers, so the answer has to come from
  // the announced length alone.
  EXPECT_EQ(early.status, 413);
  EXPECT_EQ(Count("SELECT count(*) FROM attachments"), rows);
  // Contents have a table of their own, where pieces stored before the limit was reached would
  // show even if no attachment row was written.
  EXPECT_EQ(Count("SELECT count(*) FROM attachment_chunks"), chunks);
  EXPECT_TRUE(Refs(job_.uuid).empty());
  // No spool file is left in the app's folder.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(
           std::filesystem::path(app_->db->Path()).parent_path())) {
    // The database and its companions, such as the -wal file, share this prefix; anything else is
    // a leftover.
    EXPECT_TRUE(e.path().string().starts_with(app_->db->Path())) << e.path();
    ++entries;
  }
  // An empty listing would pass the loop without checking anything.
  EXPECT_GT(entries, 0u);
}

// A 200 MB file goes in and comes out without the server holding it: the
// process grows by a small fraction of the file, and the bytes served hash
// to what was sent.
TEST_F(AttachmentsApiTest, TwoHundredMegabytesWithFlatMemory) {
  constexpr int64_t kSize = 200ll << 20;
  // 48 MiB against a file of 200 MiB. Client and server share this process, so the client's own 1
  // MiB piece counts towards it too.
  constexpr int64_t kGrowthLimit = 48ll << 20;
  std::string sent_sha;
  RawResponse r;
  int64_t upload_growth = 0;
  {
    PeakMemory peak;
    r = StreamUpload("/docs/" + job_.uuid + "/attachments", kSize,
                     /*chunked=*/false, &sent_sha);
    // Stopped before the checks, so that parsing the answer is not measured.
    upload_growth = peak.Stop();
  }
  ASSERT_EQ(r.status, 201) << r.body;
  json::Value att = Body(r);
  EXPECT_EQ(*att.Find("size"), json::Value(kSize));
  EXPECT_EQ(Str(att, "sha256"), sent_sha);
  RecordProperty("upload_growth_mib", static_cast<int>(upload_growth >> 20));
  EXPECT_LT(upload_growth, kGrowthLimit)
      << "upload grew the process by " << (upload_growth >> 20) << " MiB";

  int64_t download_growth = 0;
  base::Sha256 sha;
  int64_t received = 0;
  {
    // A new base is taken after the upload, so this measures the growth of the download alone.
    PeakMemory peak;
    StreamClient get(
        port_, testing::RawRequest(
                   "GET", base_ + "/attachments/" + Str(att, "uuid"), port_,
                   "Authorization: Bearer " + server_->token() + "\r\n"));
    ASSERT_EQ(get.status(), 200);
    EXPECT_EQ(get.Header("Content-Length"), std::to_string(kSize));
    EXPECT_EQ(get.Header("X-SHA256"), sent_sha);
    // A stalled download ends at this limit and does not hang the test.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    StreamClient::Got got;
    // Each piece is hashed and counted as it arrives and then let go; keeping the body here would
    // itself break the memory limit.
    while ((got = get.ReadSome(
                [&](std::string_view s) {
                  sha.Update(s);
                  received += static_cast<int64_t>(s.size());
                },
                until)) == StreamClient::Got::kData) {
    }
    // The loop ends on anything but data, so this tells a complete answer from one that broke off
    // or ran out of time.
    EXPECT_EQ(got, StreamClient::Got::kEnd);
    download_growth = peak.Stop();
  }
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(sha.FinishHex(), sent_sha);
  RecordProperty("download_growth_mib",
                 static_cast<int>(download_growth >> 20));
  EXPECT_LT(download_growth, kGrowthLimit)
      << "download grew the process by " << (download_growth >> 20) << " MiB";
}

// Two uploads to one record at the same moment: the one whose meta change
// loses the race reads the record again and gets in on its next try.
TEST_F(AttachmentsApiTest, TwoUploadsAtOnceAreBothReferenced) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // Both threads raise this and spin until it reads 2, so the requests start as close together
    // as possible.
    std::atomic<int> ready{0};
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ready++;
        while (ready.load() < 2) std::this_thread::yield();
        // Names do not repeat over the rounds: round 3 sends f6 and f7.
        RawResponse r = Upload("/docs/" + job_.uuid + "/attachments",
                               "f" + std::to_string(round * 2 + i), "body");
        // Only counted here and checked after the join, on the test's own thread.
        if (r.status == 201) created++;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(created.load(), 2) << "round " << round;
  }
  // Both uploads may answer 201 while one overwrites the other's reference. Only the record shows
  // that, and it has to hold all 10.
  EXPECT_EQ(Refs(job_.uuid).size(), static_cast<size_t>(2 * kRounds));
}

// The editor can see 25 records of this type, the 24 made here and Boiler. The record of another
// type and the hidden one would each push a count up if they slipped in.
TEST_F(AttachmentsApiTest, PickerListsPagesAndFiltersOneType) {
  for (int i = 0; i < 24; ++i) {
    // The number lands between two raw strings, giving for example {"name":"Job 7"}.
    Put("job", R"({"name":"Job )" + std::to_string(i) + R"("})");
  }
  Put("other", R"({"name":"Job x"})");
  Put("job", R"({"name":"Job hidden"})", "",
      std::vector<std::string>{"user:someone"});
  ActAsEditor();  // who may not see the hidden one
  struct Case {
    const char* query;
    size_t rows;
  };
  // Without a usable limit, as with 0 or "abc", a page has 20 rows. Offset 22 leaves 3 of the 25.
  // The search ignores case and outer blanks and matches parts of a name: "job 2" finds Job 2 and
  // Job 20 to Job 23, five in all.
  const Case cases[] = {
      {"", 20},
      {"?limit=0", 20},
      {"?limit=abc", 20},
      {"?limit=5000", 25},
      {"?limit=5&offset=22", 3},
      {"?offset=25", 0},
      {"?q=%20BOILER%20", 1},
      {"?q=job%202", 5},
      {"?q=nothing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Send("GET", std::string("/doctype/job/docs") + c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.Find("docs")->as_array().size(), c.rows);
  }
  Answer full = Send("GET", "/doctype/job/docs?full=true&limit=1000");
  Answer full_page = Send("GET", "/doctype/job/docs?full=1&limit=3&offset=2");
  const json::Array& rows = full.body.Find("docs")->as_array();
  ASSERT_EQ(rows.size(), 25u);
  // Strictly rising UUIDs give a fixed order without duplicates, which is what lets an offset
  // continue where the page before it ended.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(Str(rows[i - 1], "uuid"), Str(rows[i], "uuid"));
  }
  EXPECT_NE(rows[0].Find("fields")->Find("name"), nullptr);
  const json::Array& part = full_page.body.Find("docs")->as_array();
  ASSERT_EQ(part.size(), 3u);
  // Offset 2 with a limit of 3 has to give rows 2, 3 and 4 of the full list.
  EXPECT_EQ(Str(part[0], "uuid"), Str(rows[2], "uuid"));
  EXPECT_EQ(Str(part[2], "uuid"), Str(rows[4], "uuid"));
  // "true" and "1" ask for the fields; "yes" does not and gets the short rows.
  Answer summary = Send("GET", "/doctype/job/docs?full=yes");
  EXPECT_EQ(summary.body.Find("docs")->as_array()[0].Find("fields"), nullptr);
  // A type nobody defined gives an empty list, not an error body.
  EXPECT_EQ(json::WriteCompact(Send("GET", "/doctype/none/docs").body),
            R"({"docs":[]})");
}

}  // namespace
}  // namespace orvane::runtime
