/*
 * Builds filler payloads for a form, with values that follow from the field, the index and the
 * inputs, without randomness. GenerateDocuments runs over the indexes, copies what the caller
 * gave, and asks Generate for a value for each field still empty. Generate chooses by field type
 * and leans on NumberInRange for numbers and ShiftDays for dates. An empty result from Generate
 * means that no value can be made, and GenerateDocuments then either leaves the field alone or, if
 * it is required, drops the payload.
 */
#include "design/sampledata.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "design/values.h"

namespace orvane::design {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kExampleDomain = "example.com";

// Zero and false are real values here, so a given 0 or false is kept and not replaced by a
// generated one.
bool EmptyValue(const json::Value& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.as_string().empty();
  if (v.is_array()) return v.as_array().empty();
  if (v.is_object()) return v.as_object().empty();
  return false;
}

json::Value Number(double d) {
  auto v = json::Value::FromDouble(d);
  return v ? std::move(*v) : json::Value(0);
}

// Now plus `days` calendar days in the zone, as local time and its offset.
struct Shifted {
  date::local_seconds local;
  std::chrono::seconds offset;
};

// Days are added on the local clock, not as 24-hour spans, so the time of day survives a change of
// offset. A local time that occurs twice takes the earlier instant, and one that is skipped moves
// to the moment of the change. Converting back to local afterwards keeps the text and its offset
// in agreement. The zone must not be null.
Shifted ShiftDays(const ZonedTime& now, int days) {
  const auto sys = date::floor<std::chrono::seconds>(
      date::sys_time<milliseconds>(milliseconds(now.unix_ms)));
  const auto local = now.zone->to_local(sys) + date::days{days};
  const auto back = now.zone->to_sys(local, date::choose::earliest);
  const auto info = now.zone->get_info(back);
  return Shifted{now.zone->to_local(back), info.offset};
}

std::string DateText(const Shifted& s) {
  return date::format("%Y-%m-%d", date::floor<date::days>(s.local));
}

std::string DateTimeText(const Shifted& s) {
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", s.local);
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(s.offset).count();
  // A zero offset is written as Z in whatever zone it occurs. Otherwise the sign is taken before
  // the absolute value is split, so -210 minutes gives "-03:30".
  if (minutes == 0) return out + "Z";
  const long m = std::labs(minutes);
  return out + fmt::format("{}{:02d}:{:02d}", minutes < 0 ? '-' : '+', m / 60,
                           m % 60);
}

std::optional<json::Value> Generate(const Field& f, int i, const ZonedTime& now,
                                    std::string_view person,
                                    const ReferenceLookup& lookup) {
  const int n = i + 1;
  const std::string& label = f.label.empty() ? f.name : f.label;
  const std::string& t = f.type;
  if (t == "text" || t == "textarea" || t == "richtext" || t == "group")
    return json::Value(fmt::format("{} {}", label, n));
  if (t == "email")
    return json::Value(fmt::format("person{}@{}", n, kExampleDomain));
  if (t == "url")
    return json::Value(fmt::format("https://{}/{}", kExampleDomain, n));
  // The middle group runs from 100 to 998 and so always has three digits. Index 1 gives (555)
  // 101-0037.
  if (t == "phone")
    return json::Value(
        fmt::format("(555) {:03d}-{:04d}", i % 899 + 100, (i * 37) % 10000));
  if (t == "date") return json::Value(DateText(ShiftDays(now, i)));
  if (t == "datetime") return json::Value(DateTimeText(ShiftDays(now, i)));
  if (t == "number" || t == "currency")
    return Number(NumberInRange(f, i, 1, 100));
  if (t == "slider") return Number(NumberInRange(f, i, 0, 10));
  if (t == "rating") {
    // A maximum below 1 is ignored in favour of 5, which also keeps the modulo below from dividing
    // by zero. With a maximum of 3 the ratings run 1, 2, 3, 1.
    int64_t m = 5;
    if (f.max && *f.max >= 1) m = ClampToInt64(*f.max);
    return json::Value(static_cast<int64_t>(i % m + 1));
  }
  if (t == "nps") return json::Value(static_cast<int64_t>(i % 11));
  if (t == "checkbox") return json::Value(i % 2 == 0);
  if (t == "select") {
    if (f.options.empty()) return json::Value(fmt::format("{} {}", label, n));
    return json::Value(
        f.options[static_cast<size_t>(i) % f.options.size()].value);
  }
  if (t == "multiselect") {
    // Unlike a select, which falls back to text, a multiselect without options yields nothing, so
    // a required one drops its payload.
    if (f.options.empty()) return std::nullopt;
    return json::Value(json::Array{json::Value(
        f.options[static_cast<size_t>(i) % f.options.size()].value)});
  }
  if (t == "person")
    return json::Value(person.empty() ? std::string("user")
                                      : std::string(person));
  if (t == "reference") {
    // An empty std::function throws when called, so it is tested first.
    if (!lookup || !f.reference) return std::nullopt;
    // The lookup runs again for each payload that needs it. A failed lookup is treated like an
    // empty list, and its error goes no further.
    auto uuids = lookup(f.reference->target_type);
    if (!uuids || uuids->empty()) return std::nullopt;
    return json::Value((*uuids)[static_cast<size_t>(i) % uuids->size()]);
  }
  if (t == "hidden") return f.default_value;
  return std::nullopt;
}

}  // namespace

double NumberInRange(const Field& f, int i, double low, double high) {
  if (f.min) low = *f.min;
  if (f.max) high = *f.max;
  // The minimum wins over the maximum. A field with a minimum of 150 and no maximum meets the
  // default top of 100, and every index then gives 150.
  if (high < low) high = low;
  if (high - low <= 0) return low;
  const double step = f.step && *f.step > 0 ? *f.step : 1;
  const double whole = std::floor((high - low) / step);
  // Counts the values on the grid, both ends included: 0 to 1 by 0.25 has 5, so index 5 wraps
  // round to 0. When the count would not fit in an int64_t the cast would be undefined, so it
  // stays 1 and the result is the low end.
  int64_t steps = 1;
  if (whole < 9223372036854775807.0) steps = static_cast<int64_t>(whole) + 1;
  const double v = low + static_cast<double>(i % steps) * step;
  // Rounding in the multiplication can carry the last value just past the top.
  return v > high ? high : v;
}

std::vector<json::Object> GenerateDocuments(
    const Form* form, int count, const std::vector<json::Object>& given,
    std::string_view person, const ReferenceLookup& lookup,
    std::optional<ZonedTime> now) {
  std::vector<json::Object> out;
  if (form == nullptr || count <= 0) return out;
  // The time is read once, so all payloads count their days from the same moment.
  ZonedTime at = now ? *now : NowLocal();
  if (at.zone == nullptr) at.zone = LocalZone();
  for (int i = 0; i < count; ++i) {
    json::Object p;
    if (static_cast<size_t>(i) < given.size()) {
      for (const auto& [key, value] : given[static_cast<size_t>(i)]) {
        if (form->FieldByName(key) != nullptr) p.Set(key, value);
      }
    }
    bool keep = true;
    for (const Field& f : form->fields) {
      // Only the filling is skipped. A value the caller gave for such a field stays, and a
      // required one without a value does not drop the payload.
      if (f.type == "computed" || f.type == "attachment" ||
          f.type == "signature")
        continue;
      const json::Value* have = p.Find(f.name);
      if (have != nullptr && !EmptyValue(*have)) continue;
      std::optional<json::Value> v = Generate(f, i, at, person, lookup);
      if (v) {
        p.Set(f.name, std::move(*v));
      } else if (f.required) {
        // The index still moves on, so a payload's place in the result can be lower than the index
        // its values were made from.
        keep = false;
        break;
      }
    }
    if (keep) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace orvane::design
