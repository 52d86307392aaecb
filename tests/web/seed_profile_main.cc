// Test tool: puts a profile into the state a signed-in device is in (or takes
// the session away again), so that the browser tests reach the page behind
// the local sign-in gate without an account server.
//
//   seed_profile <profile dir> signin <account uuid> <server origin>
//   seed_profile <profile dir> signout <server origin>
//   seed_profile <profile dir> lapse <server origin>
//   seed_profile <profile dir> expire <server origin>
//   seed_profile <profile dir> geocode <address key> <lat> <lon>
//
// "signin" binds the local user to the account and stores that server's
// session as a completed sign-in leaves it (access valid for an hour, refresh
// for thirty days). The access token itself would live in the key store; the
// gate never reads it, so none is written. "signout" removes the session and
// keeps the binding, as signing out does. "lapse" moves both ends of a stored
// session into the past, as a device offline for longer than its device
// credential lives finds it. "expire" ends only the access token's life: the
// device stays signed in locally but has no usable session with the server
// until it signs in there again. "geocode" caches a place for an address
// key, as an answer of the account server's geocoder leaves it.
#include <chrono>
#include <cstdio>
#include <string>

#include "profile/profile.h"

namespace {

int Fail(const char* step, const orvane::base::Error& e) {
  std::fprintf(stderr, "seed_profile: %s: %s\n", step, e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[2] : "";
  if (!((mode == "signin" && argc == 5) ||
        ((mode == "signout" || mode == "lapse" || mode == "expire") &&
         argc == 4) ||
        (mode == "geocode" && argc == 6))) {
    std::fprintf(stderr,
                 "usage: seed_profile <dir> signin <account uuid> <origin>\n"
                 "       seed_profile <dir> signout|lapse|expire <origin>\n"
                 "       seed_profile <dir> geocode <key> <lat> <lon>\n");
    return 2;
  }
  auto profile = orvane::profile::Open(argv[1]);
  if (!profile) return Fail("open profile", profile.error());
  if (mode == "geocode") {
    orvane::profile::GeocodeEntry e;
    e.found = true;
    e.lat = std::stod(argv[4]);
    e.lon = std::stod(argv[5]);
    if (auto s = (*profile)->GeocodeStore({{argv[3], e}}); !s) {
      return Fail("store place", s.error());
    }
    return 0;
  }
  if (mode == "signout") {
    if (auto s = (*profile)->DeleteSession(argv[3]); !s) {
      return Fail("delete session", s.error());
    }
    return 0;
  }
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  if (mode == "lapse") {
    if (auto s = (*profile)->SetSessionExpiry(argv[3], now - 2, now - 1); !s) {
      return Fail("set session expiry", s.error());
    }
    return 0;
  }
  if (mode == "expire") {
    constexpr int64_t kDay = 24 * 3'600'000LL;
    if (auto s = (*profile)->SetSessionExpiry(argv[3], now - 1, now + kDay);
        !s) {
      return Fail("set session expiry", s.error());
    }
    return 0;
  }
  std::string account = argv[3];
  std::string origin = argv[4];
  if (auto s = (*profile)->BindAccount(account, origin); !s) {
    return Fail("bind account", s.error());
  }
  constexpr int64_t kHour = 3'600'000;
  if (auto s = (*profile)->SaveSession(origin, account, now + kHour,
                                       now + 30 * 24 * kHour);
      !s) {
    return Fail("save session", s.error());
  }
  return 0;
}
