/*
 * Serves an update manifest and its package over loopback HTTP, and builds the signed content they
 * need. Start registers the two routes and then opens the server. Each request copies the scripted
 * state under mu_ and answers from the copy, so a setter can run at any time and takes effect from
 * the next request. The free functions make archives, signatures and manifests, and work without a
 * server.
 */
#include "fake_feed.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"

namespace orvane::fakes {
namespace {

using httpserver::Request;
using httpserver::ResponseWriter;

// Loads the key once per process and keeps it until exit. A failed load is remembered as null too,
// so callers check for it.
EVP_PKEY* TestKey() {
  static EVP_PKEY* key = [] {
    FILE* f = std::fopen(ORVANE_TEST_UPDATE_KEY, "r");
    if (!f) return static_cast<EVP_PKEY*>(nullptr);
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return k;
  }();
  return key;
}

// libarchive's write callback: out is the string given to archive_write_open, and returning n
// reports the whole block as taken.
la_ssize_t AppendTo(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::string TestKeyPublic() {
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (!TestKey() || EVP_PKEY_get_raw_public_key(TestKey(), raw, &len) != 1) {
    return "";
  }
  return std::string(reinterpret_cast<char*>(raw), len);
}

std::string SignWithTestKey(std::string_view text) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  bool ok =
      TestKey() &&
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, TestKey()) == 1 &&
      EVP_DigestSign(ctx, sig, &len,
                     reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return "";
  return base::Base64Encode(
      std::string_view(reinterpret_cast<char*>(sig), len));
}

std::string MakePackage(const std::vector<PackageFile>& files) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_ustar(a);
  // Stops libarchive from padding the last output block, which would leave extra bytes after the
  // gzip stream.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, AppendTo, nullptr);
  for (const PackageFile& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.path.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(f.mode));
    // A directory flag wins over a symlink target. The size goes into the header, so it must be
    // set before the header is written, and it is 0 for entries without data.
    if (f.directory) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_size(e, 0);
    } else if (!f.symlink.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, f.symlink.c_str());
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(f.content.size()));
    }
    archive_write_header(a, e);
    if (!f.directory && f.symlink.empty()) {
      archive_write_data(a, f.content.data(), f.content.size());
    }
    archive_entry_free(e);
  }
  // Closing flushes the end of the archive and the compressor through AppendTo, so out is complete
  // only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string ElfStub(uint16_t machine, size_t size) {
  // An ELF64 header is 64 bytes, so a smaller size is raised to that and the writes below stay in
  // range.
  std::string s(std::max<size_t>(size, 64), '\0');
  s[0] = 0x7f;
  s[1] = 'E';
  s[2] = 'L';
  s[3] = 'F';
  s[4] = 2;   // 64-bit
  s[5] = 1;   // little-endian
  s[6] = 1;   // version
  s[16] = 2;  // an executable
  // The machine number is stored low byte first: 183 is 0x00b7, giving b7 then 00.
  s[18] = static_cast<char>(machine & 0xff);
  s[19] = static_cast<char>(machine >> 8);
  return s;
}

selfupdate::Manifest SignedManifest(std::string version, std::string url,
                                    std::string_view package) {
  selfupdate::Manifest m;
  m.version = std::move(version);
  m.url = std::move(url);
  m.sha256 = base::Sha256Hex(package);
  // The signed text is derived from m, so the fields above must be filled first. The signature is
  // empty if the test key can't be loaded.
  m.signature = SignWithTestKey(selfupdate::SignedText(m));
  return m;
}

base::Result<std::unique_ptr<FakeFeed>> FakeFeed::Start() {
  std::unique_ptr<FakeFeed> f(new FakeFeed());
  // The handlers keep this raw pointer. It stays valid when the unique_ptr is moved to the caller,
  // since the object itself doesn't move.
  FakeFeed* self = f.get();
  ORVANE_RETURN_IF_ERROR(f->router_.Handle(
      "GET /stable-linux-amd64.json", [self](ResponseWriter& w, Request&) {
        std::string text;
        int status;
        {
          std::lock_guard lock(self->mu_);
          // Counted before the answer is chosen, so scripted failures count as well.
          ++self->feed_requests_;
          text = self->feed_text_;
          status = self->feed_status_;
        }
        w.headers().Set("Content-Type", "application/json");
        w.WriteHeader(status);
        (void)w.Write(status == 200 ? text : "{\"error\":\"scripted\"}");
      }));
  ORVANE_RETURN_IF_ERROR(f->router_.Handle(
      "GET /package.tar.gz", [self](ResponseWriter& w, Request& r) {
        std::string bytes;
        Delivery delivery;
        int status;
        {
          // The lock covers only the copying. A stalled delivery below can wait for long, and
          // holding mu_ would block the setters and the other route.
          std::lock_guard lock(self->mu_);
          ++self->package_requests_;
          bytes = self->package_;
          delivery = self->delivery_;
          status = self->package_status_;
        }
        w.headers().Set("Content-Type", "application/gzip");
        switch (delivery) {
          case Delivery::kWhole:
            w.WriteHeader(200);
            (void)w.Write(bytes);
            return;
          case Delivery::kStatus:
            w.WriteHeader(status);
            (void)w.Write("scripted failure");
            return;
          case Delivery::kNoLength:
            w.WriteHeader(200);
            // Sends 64 KiB pieces, flushing each: 150000 bytes go out as 65536, 65536 and 18928. A
            // failed write or flush ends the answer early.
            for (size_t at = 0; at < bytes.size(); at += 64 * 1024) {
              if (!w.Write(std::string_view(bytes).substr(at, 64 * 1024)) ||
                  !w.Flush()) {
                return;
              }
            }
            return;
          case Delivery::kStall:
            // Promises the full length but sends two fifths, rounded down: 400 of 1000 bytes. The
            // flush pushes that part out before the wait.
            w.headers().Set("Content-Length", std::to_string(bytes.size()));
            w.WriteHeader(200);
            (void)w.Write(
                std::string_view(bytes).substr(0, bytes.size() * 2 / 5));
            (void)w.Flush();
            // Holds the response open until the request is cancelled.
            r.cancel().Wait();
            return;
        }
      }));
  // Port 0 lets the system pick a free port, which Origin reads back.
  auto http = httpserver::HttpServer::Listen(
      "127.0.0.1", 0,
      [self](ResponseWriter& w, Request& r) { self->router_.Serve(w, r); });
  if (!http) return std::unexpected(http.error());
  f->http_ = std::move(*http);
  f->http_->Start();
  return f;
}

FakeFeed::~FakeFeed() {
  // http_ is declared before the router, mutex and state, so it would be destroyed after them.
  // Closing it here comes before any of those go. It is null when Start failed before the server
  // opened.
  if (http_) (void)http_->Close();
}

std::string FakeFeed::Origin() const {
  return "http://127.0.0.1:" + std::to_string(http_->port());
}
std::string FakeFeed::FeedURL() const {
  return Origin() + "/stable-linux-amd64.json";
}
std::string FakeFeed::PackageURL() const {
  return Origin() + "/package.tar.gz";
}

std::string FakeFeed::FeedText(const selfupdate::Manifest& m) {
  return json::WriteCompact(m.ToJSON());
}

// Needs a started server, because the manifest holds the package's address with its port. Status
// and delivery settings stay as they were.
void FakeFeed::Publish(std::string version, std::string package) {
  // The manifest hashes the package, so this must come before the bytes are moved away. Signing is
  // done outside the lock.
  auto m = SignedManifest(std::move(version), PackageURL(), package);
  std::lock_guard lock(mu_);
  // Both are replaced under one lock, so no request sees a half-made change.
  package_ = std::move(package);
  feed_text_ = FeedText(m);
}

void FakeFeed::SetFeedText(std::string text) {
  std::lock_guard lock(mu_);
  feed_text_ = std::move(text);
}

void FakeFeed::SetFeedStatus(int status) {
  std::lock_guard lock(mu_);
  feed_status_ = status;
}

// Leaves the manifest alone, so its hash no longer matches if the bytes differ from those
// published.
void FakeFeed::SetPackage(std::string bytes) {
  std::lock_guard lock(mu_);
  package_ = std::move(bytes);
}

// The status is used only with kStatus; the other deliveries answer 200.
void FakeFeed::SetDelivery(Delivery delivery, int status) {
  std::lock_guard lock(mu_);
  delivery_ = delivery;
  package_status_ = status;
}

int FakeFeed::FeedRequests() const {
  // Handlers raise the counter under the same mutex, so reading it takes the lock too.
  std::lock_guard lock(mu_);
  return feed_requests_;
}

int FakeFeed::PackageRequests() const {
  std::lock_guard lock(mu_);
  return package_requests_;
}

}  // namespace orvane::fakes
