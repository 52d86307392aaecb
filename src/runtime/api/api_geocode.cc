// The page's batch look-up of addresses for the map: answers from the
// profile's geocode cache, and the misses asked of the account server's
// geocoder in one request, the settled answers cached for next time.
#include <set>

#include "runtime/api/address_parts.h"
#include "runtime/api/api_records.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// A coordinate as JSON: a stored one is always finite, but a broken cache row
// must not turn into a refused answer.
json::Value Degrees(double d) {
  auto v = json::Value::FromDouble(d);
  return v ? std::move(*v) : json::Value(0);
}

json::Value PointJSON(const profile::GeocodeEntry& e) {
  json::Object p{{"lat", Degrees(e.lat)}, {"lon", Degrees(e.lon)}};
  const std::pair<const char*, const std::string*> parts[] = {
      {"label", &e.label},       {"street", &e.street},
      {"city", &e.city},         {"region", &e.region},
      {"postcode", &e.postcode}, {"country", &e.country}};
  for (const auto& [k, v] : parts) {
    if (!v->empty()) p.Set(k, json::Value(*v));
  }
  return json::Value(std::move(p));
}

json::Value AnswerJSON(const GeocodeAnswer& a) {
  json::Object o{{"status", json::Value(a.status)}};
  if (a.status == "placed") o.Set("point", PointJSON(a.entry));
  return json::Value(std::move(o));
}

void HandleGeocodeBatch(ApiHost& s, ResponseWriter& w, Request& r) {
  if (r.method() != "POST") {
    w.headers().Set("Allow", "POST");
    return WriteError(w, 405, "use POST");
  }
  auto body = DecodeBody(r);
  const json::Value* list = body ? body->Find("addresses") : nullptr;
  if (!body || !body->is_object() || list == nullptr || !list->is_array())
    return WriteError(w, 400, "send {\"addresses\": [\"...\"]}");
  if (list->as_array().size() > kMaxGeocodeBatch)
    return WriteError(w, 400, "too many addresses in one request");
  std::vector<std::string> key_of;
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const json::Value& a : list->as_array()) {
    if (!a.is_string())
      return WriteError(w, 400, "send {\"addresses\": [\"...\"]}");
    key_of.push_back(AddressKey(a.as_string()));
    if (!key_of.back().empty() && seen.insert(key_of.back()).second)
      keys.push_back(key_of.back());
  }
  // A failed look-up counts as no hits.
  std::map<std::string, GeocodeAnswer> answers;
  if (auto found = s.Local().Profile().GeocodeLookup(keys)) {
    for (auto& [k, e] : *found)
      answers[k] = GeocodeAnswer{e.found ? "placed" : "notfound", e};
  }
  std::vector<std::string> misses;
  for (const std::string& k : keys) {
    if (!answers.contains(k)) misses.push_back(k);
  }
  std::string reason;
  if (!misses.empty()) {
    ForwardedGeocode fwd = ForwardGeocode(s.Account(), r.cancel(), misses);
    std::map<std::string, profile::GeocodeEntry> settled;
    for (auto& [k, a] : fwd.answers) {
      if (a.status == "placed") settled[k] = a.entry;
      if (a.status == "notfound") settled[k] = profile::GeocodeEntry{};
      answers[k] = std::move(a);
    }
    // A failed store is forgotten: the next request asks again.
    (void)s.Local().Profile().GeocodeStore(settled);
    reason = std::move(fwd.reason);
  }
  json::Array results;
  results.reserve(key_of.size());
  for (const std::string& k : key_of) {
    auto it = k.empty() ? answers.end() : answers.find(k);
    if (k.empty()) {
      results.push_back(AnswerJSON(GeocodeAnswer{"notfound", {}}));
    } else if (it == answers.end()) {
      results.push_back(AnswerJSON(GeocodeAnswer{"unknown", {}}));
    } else {
      results.push_back(AnswerJSON(it->second));
    }
  }
  json::Object out{{"results", json::Value(std::move(results))}};
  if (!reason.empty()) out.Set("reason", json::Value(reason));
  (void)WriteJSON(w, 200, json::Value(std::move(out)));
}

}  // namespace

void RegisterGeocodeHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kGeocodeBatch] = HandleGeocodeBatch;
}

}  // namespace orvane::runtime
