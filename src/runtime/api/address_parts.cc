/*
 * Turns free-form address texts into named parts such as city or country. Each text is reduced to
 * a key, the keys are looked up in the profile, and those still open go to the hosted geocoder in
 * batches. Placed and not-found answers are written back to the profile, so a later call can
 * settle them there. The resolver knows the geocoder only as a function, which lets it run with
 * none; the last function here binds that function to the account host for one request.
 */
#include "runtime/api/address_parts.h"

#include <utf8proc.h>

#include <set>

#include "base/log.h"
#include "design/related.h"
#include "design/values.h"
#include "runtime/account/account_host.h"
#include "runtime/account/hosted_call.h"

namespace orvane::runtime {
namespace {

bool LetterOrDigit(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// Pairs the values with design::kAddressParts by index, so this list must keep the order of that
// table; swapping two entries here would file each value under the other's name. Empty values are
// left out: an entry with only city "Lyon" and country "FR" gives a map of two.
std::map<std::string, std::string> PartsOf(const profile::GeocodeEntry& e) {
  std::map<std::string, std::string> out;
  const std::string* values[] = {&e.street, &e.city, &e.region, &e.postcode,
                                 &e.country};
  for (size_t i = 0; i < 5; ++i) {
    if (!values[i]->empty())
      out.emplace(std::string(design::kAddressParts[i]), *values[i]);
  }
  return out;
}

}  // namespace

// Walks the lowered text one code point at a time. after_word is true only while the last thing
// written was a letter or digit, so leading separators write nothing and a run writes one blank: "
// 12, Main St. " becomes "12 main st " and the last loop cuts the trailing blank.
std::string AddressKey(std::string_view address) {
  const std::string lowered = design::LowerText(address);
  std::string out;
  bool after_word = false;
  size_t i = 0;
  while (i < lowered.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(lowered.data() + i),
        static_cast<utf8proc_ssize_t>(lowered.size() - i), &cp);
    // utf8proc_iterate gives a negative count for an invalid sequence. Stepping a single byte
    // keeps the loop moving, and -1 makes that byte act as a separator.
    if (n <= 0) {
      n = 1;
      cp = -1;
    }
    if (cp >= 0 && LetterOrDigit(cp)) {
      out.append(lowered, i, static_cast<size_t>(n));
      after_word = true;
    } else if (after_word) {
      out += ' ';
      after_word = false;
    }
    i += static_cast<size_t>(n);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The returned function holds the profile by reference, so the profile must outlive it; the
// forwarder is moved in and owned by it.
design::AddressPartsResolver AddressResolver(profile::Profile& profile,
                                             GeocodeForwarder forward) {
  return [&profile, forward = std::move(forward)](
             const std::vector<std::string>& addresses) {
    std::map<std::string, std::string> key_of;  // text -> key
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const std::string& a : addresses) {
      std::string key = AddressKey(a);
      if (key.empty()) continue;
      // Spellings can share a key: "1 Rue, Lyon" and "1 rue lyon" are looked up once, while key_of
      // keeps a row for each text so both get an answer. The move comes last because the key is
      // still copied before it.
      if (seen.insert(key).second) keys.push_back(key);
      key_of.emplace(a, std::move(key));
    }
    // A failed look-up counts as no hits.
    std::map<std::string, profile::GeocodeEntry> known;
    if (auto found = profile.GeocodeLookup(keys)) known = std::move(*found);
    std::vector<std::string> ask;
    for (const std::string& k : keys) {
      auto it = known.find(k);
      // A found entry stored without parts is asked about again.
      if (it == known.end() || (it->second.found && !it->second.HasParts()))
        ask.push_back(k);
    }
    if (forward && !ask.empty()) {
      // With 4500 open keys the batches hold 2000, 2000 and 500. Each one is stored before the
      // next is asked, so a later batch that brings nothing does not cost the earlier answers.
      for (size_t start = 0; start < ask.size(); start += kMaxGeocodeBatch) {
        std::vector<std::string> batch(
            ask.begin() + static_cast<long>(start),
            ask.begin() + static_cast<long>(
                              std::min(ask.size(), start + kMaxGeocodeBatch)));
        std::map<std::string, profile::GeocodeEntry> settled;
        for (auto& [key, answer] : forward(batch)) {
          if (answer.status == "placed") {
            answer.entry.found = true;
          } else if (answer.status == "notfound") {
            // Replaces whatever entry came along, so the miss is stored with found unset and
            // counts as settled on the next call.
            answer.entry = profile::GeocodeEntry{};
          } else {
            // Any other status settles nothing: it is not stored, and the key is asked again next
            // time.
            continue;
          }
          settled[key] = answer.entry;
          // The result below reads known, so this call uses the answer even if storing it fails.
          known[key] = answer.entry;
        }
        if (!settled.empty()) (void)profile.GeocodeStore(settled);
      }
    }
    design::AddressParts out;
    for (const auto& [text, key] : key_of) {
      auto it = known.find(key);
      // A miss leaves the text out of the result, whereas a found entry whose parts are all empty
      // still gives it an empty map.
      if (it == known.end() || !it->second.found) continue;
      out.emplace(text, PartsOf(it->second));
    }
    return out;
  };
}

// Every failure on the way goes through the unknown lambda, so callers get a status for each key
// plus a reason instead of an error.
ForwardedGeocode ForwardGeocode(AccountHost& host,
                                const base::CancelToken& cancel,
                                const std::vector<std::string>& keys) {
  ForwardedGeocode out;
  auto unknown = [&](std::string reason) {
    out.answers.clear();
    for (const std::string& k : keys) out.answers[k].status = "unknown";
    out.reason = std::move(reason);
    return std::move(out);
  };
  if (keys.empty()) return out;
  if (!host.CurrentSyncer()->TalksToHostedServer())
    return unknown("hosted accounts are not available on this installation");
  const std::string origin = host.LocalAuth().account_origin;
  if (origin.empty()) return unknown("sign in to place addresses on the map");
  auto session = host.HostedSession(origin);
  if (!session) return unknown("sign in to place addresses on the map");
  json::Array list;
  for (const std::string& k : keys) list.emplace_back(k);
  json::Value body(json::Object{{"addresses", json::Value(std::move(list))}});
  json::Value answer;
  if (auto st = HostedDo(host.HostedClient(), cancel, "POST", origin,
                         "/v1/geocode/batch", session->token, &body, &answer);
      !st) {
    base::Logf("runtime", "geocode: {}", st.error().message());
    return unknown("could not reach the geocoding service");
  }
  // Results are tied to keys by position alone, so a list of another length cannot be matched up
  // and the whole answer is given up.
  const json::Value* results = answer.Find("results");
  if (results == nullptr || !results->is_array() ||
      results->as_array().size() != keys.size())
    return unknown("could not reach the geocoding service");
  for (size_t i = 0; i < keys.size(); ++i) {
    const json::Value& r = results->as_array()[i];
    GeocodeAnswer a;
    if (const json::Value* s = r.Find("status"); s && s->is_string())
      a.status = s->as_string();
    const json::Value* p = r.Find("point");
    if (a.status == "placed") {
      // Without a point object there is no place to fill in. Turning the status into "unknown"
      // keeps the resolver from caching an empty place.
      if (p == nullptr || !p->is_object()) {
        a.status = "unknown";
      } else {
        auto text = [&](std::string_view k) {
          const json::Value* v = p->Find(k);
          return v && v->is_string() ? v->as_string() : std::string();
        };
        // A missing or non-numeric coordinate becomes 0.0 and does not reject the place.
        auto number = [&](std::string_view k) {
          const json::Value* v = p->Find(k);
          auto d = v ? v->GetDouble() : std::nullopt;
          return d ? *d : 0.0;
        };
        a.entry.found = true;
        a.entry.lat = number("lat");
        a.entry.lon = number("lon");
        a.entry.label = text("label");
        a.entry.street = text("street");
        a.entry.city = text("city");
        a.entry.region = text("region");
        a.entry.postcode = text("postcode");
        a.entry.country = text("country");
      }
    } else if (a.status != "notfound" && a.status != "pending") {
      a.status = "unknown";
    }
    out.answers.emplace(keys[i], std::move(a));
  }
  if (const json::Value* reason = answer.Find("reason");
      reason && reason->is_string())
    out.reason = reason->as_string();
  return out;
}

design::AddressPartsResolver AddressResolverFor(
    AccountHost& host, const base::CancelToken& cancel) {
  GeocodeForwarder forward;
  if (host.CurrentSyncer()->TalksToHostedServer()) {
    // The token is copied but the host is held by reference, so the resolver must not outlive the
    // host. Only the answers are passed on; the reason is dropped.
    forward = [&host, cancel](const std::vector<std::string>& keys) {
      return ForwardGeocode(host, cancel, keys).answers;
    };
  }
  return AddressResolver(host.Profile(), std::move(forward));
}

}  // namespace orvane::runtime
