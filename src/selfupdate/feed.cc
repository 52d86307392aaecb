#include "selfupdate/feed.h"

#include <cstdlib>

#include "base/base64.h"
#include "selfupdate/manifest.h"

#ifndef ORVANE_UPDATE_BASE
#define ORVANE_UPDATE_BASE "https://orvaneforms.com/downloads/"
#endif
#ifndef ORVANE_PRODUCT_HOST
#define ORVANE_PRODUCT_HOST "orvaneforms.com"
#endif
#ifndef ORVANE_UPDATE_PUBKEY
#define ORVANE_UPDATE_PUBKEY ""
#endif

namespace orvane::selfupdate {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Read only through BuiltInKeyText, so that no compiler folds the build's
// text into its readers and a copy given another key reads its own.
__attribute__((used)) const char kKeySlot[kKeySlotSize] =
    "ORVANE-UPDATE-KEY-SLOT:" ORVANE_UPDATE_PUBKEY;
static_assert(sizeof("ORVANE-UPDATE-KEY-SLOT:" ORVANE_UPDATE_PUBKEY) <=
                  kKeySlotSize,
              "the update key does not fit its slot");

}  // namespace

std::string_view DownloadsBase() { return ORVANE_UPDATE_BASE; }

std::string ProductWebAddress() {
  return std::string("https://") + ORVANE_PRODUCT_HOST;
}

std::string_view BuiltInKeyText() {
  // The compiler must not read the slot at build time: a copy given another
  // key would still see the build's. The empty asm hides where the pointer
  // points, so the text is read from the program as it lies on disk.
  const char* slot = kKeySlot;
  asm("" : "+r"(slot));
  // The slot's text ends at its first NUL.
  return std::string_view(slot + sizeof(kKeyMarker) - 1);
}

std::string DecodeKey(std::string_view base64_text) {
  auto raw = base::Base64Decode(base64_text);
  if (!raw || raw->size() != kKeySize) return "";
  return *raw;
}

std::string BuiltInKey() { return DecodeKey(BuiltInKeyText()); }

std::string ChannelFileName(bool appimage) {
  // x86-64 is the only architecture this program is built for.
  return std::string("stable-linux-amd64") + (appimage ? "-appimage" : "") +
         ".json";
}

std::string DefaultFeedURL() {
  return std::string(DownloadsBase()) +
         ChannelFileName(!Env("APPIMAGE").empty());
}

std::string ResolveFeedURL(std::string_view given) {
  if (!given.empty()) return std::string(given);
  if (std::string env = Env("ORVANE_UPDATE_FEED"); !env.empty()) return env;
  return DefaultFeedURL();
}

}  // namespace orvane::selfupdate
