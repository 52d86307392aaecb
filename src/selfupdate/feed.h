// Where the update feed lies and the settings of this build the updater
// trusts: the downloads folder on the product's web site, the product's web
// address and the publisher's verification key.
#ifndef ORVANE_SELFUPDATE_FEED_H_
#define ORVANE_SELFUPDATE_FEED_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::selfupdate {

// The https address of the folder the feed documents and packages lie in,
// ending in "/" (the build's ORVANE_UPDATE_BASE).
std::string_view DownloadsBase();
// The product's web address, where a person can download the program by hand
// (the build's ORVANE_PRODUCT_HOST behind "https://").
std::string ProductWebAddress();
// Where the publisher's key lives in the program: a slot of fixed size in its
// read-only data, right behind a marker, holding the build's
// ORVANE_UPDATE_PUBKEY (empty unless the build was given one). The tests
// write the test key into a copy of the program, as a release build is given
// its publisher's.
inline constexpr char kKeyMarker[] = "ORVANE-UPDATE-KEY-SLOT:";
inline constexpr size_t kKeySlotSize = 80;

// The publisher's Ed25519 public key as built in (standard base64), and the
// 32 bytes it decodes to, or "" when it decodes to anything else: a build
// without a usable key never updates itself.
std::string_view BuiltInKeyText();
std::string BuiltInKey();
// The raw key of a base64 text, or "" unless it is exactly 32 bytes.
std::string DecodeKey(std::string_view base64_text);

// The feed document of this build's channel: "stable-linux-amd64.json", or
// "stable-linux-amd64-appimage.json" for a program run as an AppImage.
std::string ChannelFileName(bool appimage);
// The default feed address, computed from the environment (APPIMAGE) now.
std::string DefaultFeedURL();
// The feed address an updater uses: `given` when not empty, else
// ORVANE_UPDATE_FEED when set and not empty, else the default.
std::string ResolveFeedURL(std::string_view given);

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_FEED_H_
