// The geocoder of the local account server and the few requests it answers
// for apps that a program holds no copy of:
//
//   POST /v1/geocode/batch   {"addresses": [keys]} -> {"results", "reason"}
//   GET  /api/apps/{app}     the app's detail, as far as this server knows it
//   GET  /api/apps/{app}/sync/status
//   /api/...                 anything else: 501, not served here
//
// The geocoder knows a small table of test addresses and nothing else: every
// other address is "notfound", so a map works offline for those and says so
// for the rest.
#include <array>

#include "account_server.h"
#include "base/log.h"
#include "base/uuid.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;
using internal::WriteError;
using internal::WriteJSON;

namespace {

// Exactly 2000 addresses are accepted; 2001 get a 400.
constexpr size_t kMaxAddresses = 2000;
// 4 MiB (4,194,304 bytes), enforced while the body is read and so before the addresses can be
// counted. It leaves about 2,097 bytes for each of 2000 addresses, JSON punctuation included.
constexpr size_t kMaxGeocodeBody = 4 << 20;

// The views point at string literals, which last as long as the program. The key has to be in the
// form KeyOf produces, or no lookup will ever match it.
struct Place {
  std::string_view key;
  double lat;
  double lon;
  std::string_view street, city, region, postcode, country;
};

// Keep the size equal to the number of rows. Too small does not compile; too large adds a zeroed
// Place with an empty key, and Answer("") would then report a place at 0, 0 instead of "notfound".
constexpr std::array<Place, 8> kPlaces = {{
    {"10 downing street london", 51.50344, -0.12766, "10 Downing Street",
     "London", "England", "SW1A 2AA", "United Kingdom"},
    {"221b baker street london", 51.52377, -0.15856, "221B Baker Street",
     "London", "England", "NW1 6XE", "United Kingdom"},
    {"1600 pennsylvania avenue nw washington dc", 38.89768, -77.03653,
     "1600 Pennsylvania Avenue NW", "Washington", "District of Columbia",
     "20500", "United States"},
    {"5 avenue anatole france paris", 48.85837, 2.29448,
     "5 Avenue Anatole France", "Paris", "Île-de-France", "75007", "France"},
    {"pariser platz 1 berlin", 52.51628, 13.37770, "Pariser Platz 1", "Berlin",
     "Berlin", "10117", "Germany"},
    {"1 infinite loop cupertino", 37.33182, -122.03118, "1 Infinite Loop",
     "Cupertino", "California", "95014", "United States"},
    {"350 fifth avenue new york", 40.74844, -73.98566, "350 Fifth Avenue",
     "New York", "New York", "10118", "United States"},
    {"dam 1 amsterdam", 52.37308, 4.89245, "Dam 1", "Amsterdam",
     "North Holland", "1012 JS", "Netherlands"},
}};

// The program sends keys already (lower case, single blanks); an address
// typed another way is brought to the same form for ASCII text.
std::string KeyOf(std::string_view text) {
  std::string out;
  // True while the last character written belongs to a word. Because of it a run of separators
  // gives one blank and leading ones give none: in "10 Downing Street, London" the comma writes
  // the blank and the space after it nothing, which yields "10 downing street london".
  bool word = false;
  for (unsigned char c : text) {
    // Bytes from 0x80 up count as letters, so UTF-8 characters stay whole, but their case is not
    // folded: "Î" and "î" remain different. The unsigned loop variable matters here, as a signed
    // char could never reach 0x80.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                       (c >= 'A' && c <= 'Z') || c >= 0x80;
    if (alnum) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32)
                                         : static_cast<char>(c));
      word = true;
    } else if (word) {
      out.push_back(' ');
      word = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Should a number have no JSON form, the coordinate becomes 0 and the answer is still well formed.
json::Value Degrees(double d) {
  auto v = json::Value::FromDouble(d);
  return v ? std::move(*v) : json::Value(0);
}

// The whole key must match: "dam 1 amsterdam" is placed, while "dam 1" alone is "notfound". A
// "notfound" answer carries no "point" member, so a reader has to check the status first.
json::Value Answer(std::string_view key) {
  for (const Place& p : kPlaces) {
    if (p.key != key) continue;
    json::Object point{{"lat", Degrees(p.lat)},
                       {"lon", Degrees(p.lon)},
                       {"label", json::Value(std::string(p.street) + ", " +
                                             std::string(p.city))},
                       {"street", json::Value(p.street)},
                       {"city", json::Value(p.city)},
                       {"region", json::Value(p.region)},
                       {"postcode", json::Value(p.postcode)},
                       {"country", json::Value(p.country)}};
    return json::Object{{"status", json::Value("placed")},
                        {"point", json::Value(std::move(point))}};
  }
  return json::Object{{"status", json::Value("notfound")}};
}

}  // namespace

// Registers two handlers for one address, and stops at the first that the router refuses, handing
// back its error.
base::Status HostedServer::AddGeocodeRoutes() {
  // Any other method is told the one the address takes.
  ORVANE_RETURN_IF_ERROR(router_.Handle("/v1/geocode/batch",
                                        [this](ResponseWriter& w, Request& r) {
                                          if (!Begin("geocode", w, r)) return;
                                          // The caller is checked before the method, so a request
                                          // without a valid sign-in is refused as such and does
                                          // not get the 405.
                                          if (!Authorize(w, r)) return;
                                          w.headers().Set("Allow", "POST");
                                          WriteError(w, 405, "use POST");
                                        }));
  return router_.Handle(
      "POST /v1/geocode/batch", [this](ResponseWriter& w, Request& r) {
        if (!Begin("geocode", w, r)) return;
        if (!Authorize(w, r)) return;
        // A body over the limit is answered with 413, any other failure to read it with 400.
        auto body = r.ReadAll(kMaxGeocodeBody);
        if (!body) {
          return WriteError(
              w, body.error().Is(base::ErrorKind::kTooLarge) ? 413 : 400,
              "could not read the request body");
        }
        auto parsed = json::Parse(*body);
        // Broken JSON, a body that is not an object and a missing member all end as a null list
        // and share the 400 below. The list points into parsed, which therefore has to outlive the
        // loop.
        const json::Value* list =
            parsed && parsed->is_object() ? parsed->Find("addresses") : nullptr;
        if (list == nullptr || !list->is_array())
          return WriteError(w, 400, "send {\"addresses\": [\"...\"]}");
        if (list->as_array().size() > kMaxAddresses)
          return WriteError(w, 400, "too many addresses in one request");
        json::Array results;
        // Each entry gets one result at its own position, duplicates included, so the caller can
        // pair them by index. An entry that is not a string takes the empty key, which no row has:
        // ["Dam 1, Amsterdam", 7] gives "placed", then "notfound". An empty list gives empty
        // results with a 200.
        for (const json::Value& a : list->as_array()) {
          results.push_back(a.is_string() ? Answer(KeyOf(a.as_string()))
                                          : Answer(""));
        }
        WriteJSON(w, 200,
                  json::Object{{"results", json::Value(std::move(results))},
                               {"reason", json::Value("")}});
      });
}

base::Status HostedServer::AddForwardedRoutes() {
  auto& rt = router_;
  ORVANE_RETURN_IF_ERROR(
      rt.Handle("GET /api/apps/{app}", [this](ResponseWriter& w, Request& r) {
        if (!Begin("forwarded", w, r)) return;
        // Both app routes ask for the reader role, and return without writing more when no caller
        // comes back.
        auto c = AppCallerFor(w, r, r.PathValue("app"), security::kRoleReader);
        if (!c) return;
        // The names and ids come from the app's record; createdAt and encryptionMode are fixed
        // fillers, not facts about the app.
        json::Object manifest{{"applicationUuid", json::Value(c->app.uuid)},
                              {"name", json::Value(c->app.name)},
                              {"description", json::Value(c->app.description)},
                              {"createdAt", json::Value(0)},
                              {"createdBy", json::Value(c->app.account_uuid)},
                              {"encryptionMode", json::Value("")},
                              {"serverOrigin", json::Value(Origin())}};
        // Views, dashboards and forms are sent as empty arrays whatever the app contains. The sync
        // object repeats the fixed values of the status route below, so a change to one needs the
        // same change in the other.
        WriteJSON(
            w, 200,
            json::Object{
                {"uuid", json::Value(c->app.uuid)},
                {"manifest", json::Value(std::move(manifest))},
                {"icon", json::Value(c->app.icon)},
                {"standalone", json::Value(false)},
                {"selfRole", json::Value(c->standing.role)},
                {"application", json::Value()},
                {"views", json::Value(json::Array{})},
                {"dashboards", json::Value(json::Array{})},
                {"forms", json::Value(json::Array{})},
                {"sync", json::Object{{"state", json::Value("up_to_date")},
                                      {"pending", json::Value(0)}}}});
      }));
  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "GET /api/apps/{app}/sync/status", [this](ResponseWriter& w, Request& r) {
        if (!Begin("forwarded", w, r)) return;
        auto c = AppCallerFor(w, r, r.PathValue("app"), security::kRoleReader);
        if (!c) return;
        WriteJSON(w, 200,
                  json::Object{{"state", json::Value("up_to_date")},
                               {"pending", json::Value(0)}});
      }));
  // This handler calls neither Begin nor Authorize, so it needs no server state and answers 501
  // even to a caller without a token.
  return rt.Handle("/api/", [](ResponseWriter& w, Request&) {
    WriteError(w, 501,
               "this server does not serve that for apps without a "
               "local copy");
  });
}

}  // namespace orvane::hosted
