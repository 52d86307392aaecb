// A stand-in for the update feed, serving on a loopback port: one manifest
// and one package, each of which can be told to misbehave, plus the test key
// pair's signing half and a package maker, so tests can publish releases that
// a program given the test key's public half accepts.
//
//   GET /stable-linux-amd64.json   the manifest (FeedURL)
//   GET /package.tar.gz            the package (PackageURL)
#ifndef ORVANE_TESTS_FAKES_UPDATEFEED_FAKE_FEED_H_
#define ORVANE_TESTS_FAKES_UPDATEFEED_FAKE_FEED_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "httpserver/http_server.h"
#include "httpserver/router.h"
#include "selfupdate/manifest.h"

namespace orvane::fakes {

// The test key pair (test_update_key.pem beside this file).
std::string TestKeyPublic();  // the raw 32 bytes
// The standard base64 Ed25519 signature of `text` with the test key.
std::string SignWithTestKey(std::string_view text);

// One file of a package.
struct PackageFile {
  std::string path;  // "orvaneforms", "bin/tool"
  std::string content;
  int mode = 0755;
  bool directory = false;    // a folder entry (content ignored)
  std::string symlink = {};  // a link to this target (content ignored)
};
// A gzip-compressed tar archive of the files, in order.
std::string MakePackage(const std::vector<PackageFile>& files);
// The start of an ELF header for a machine (62 is x86-64, 183 is arm64),
// padded to `size` bytes: enough for the check of what a package holds.
std::string ElfStub(uint16_t machine, size_t size = 256);

// A manifest for `package` at `url`, signed with the test key.
selfupdate::Manifest SignedManifest(std::string version, std::string url,
                                    std::string_view package);

class FakeFeed {
 public:
  // How the package is answered.
  enum class Delivery {
    kWhole,     // 200 with its Content-Length
    kNoLength,  // 200, sent in pieces without a Content-Length
    kStall,     // 200 with its length: two fifths of it, then nothing
    kStatus,    // `status` with a short body
  };

  static base::Result<std::unique_ptr<FakeFeed>> Start();
  ~FakeFeed();

  std::string Origin() const;  // "http://127.0.0.1:<port>"
  std::string FeedURL() const;
  std::string PackageURL() const;

  // Publishes a release: the package and its manifest, signed.
  void Publish(std::string version, std::string package);
  // Replaces the document the feed serves (as it stands).
  void SetFeedText(std::string text);
  // The manifest as JSON text, for SetFeedText after an edit.
  static std::string FeedText(const selfupdate::Manifest& m);
  // The feed's answer status (200 by default).
  void SetFeedStatus(int status);
  void SetPackage(std::string bytes);
  void SetDelivery(Delivery delivery, int status = 200);

  int FeedRequests() const;
  int PackageRequests() const;

 private:
  FakeFeed() = default;
  std::unique_ptr<httpserver::HttpServer> http_;
  httpserver::Router router_;
  mutable std::mutex mu_;
  std::string feed_text_ = "{}";
  int feed_status_ = 200;
  std::string package_;
  Delivery delivery_ = Delivery::kWhole;
  int package_status_ = 200;
  int feed_requests_ = 0;
  int package_requests_ = 0;
};

}  // namespace orvane::fakes

#endif  // ORVANE_TESTS_FAKES_UPDATEFEED_FAKE_FEED_H_
