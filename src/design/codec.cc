/*
 * Reads typed fields out of JSON values and writes them back. An item reader matches keys with
 * MatchKey, passes the values to the Read functions, and sets aside what matched nothing with
 * CaptureExtra; the Put functions and MergeExtra do the reverse. Failures are returned as errors,
 * and ReadFree and DecodeError add context around them. Free-form values go through NormalizeFree,
 * which brings numbers and key order to one form, so that writing them again gives the same text.
 */
#include "design/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/numtext.h"
#include "design/messages.h"

namespace orvane::design {
namespace {

std::string_view KindName(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kNull:
      return "null";
    case json::Type::kBool:
      return "bool";
    case json::Type::kNumber:
      return "number";
    case json::Type::kString:
      return "string";
    case json::Type::kArray:
      return "array";
    case json::Type::kObject:
      return "object";
  }
  // Reached just for a type value outside the listed kinds; the switch has no default.
  return "value";
}

base::Status WrongKind(const json::Value& v, std::string_view key,
                       std::string_view want) {
  return base::Fail(
      base::ErrorKind::kInvalidArgument,
      fmt::format("json: cannot unmarshal {} into field {} of type {}",
                  KindName(v), key, want));
}

}  // namespace

// Two passes, so an exact key wins over a looser match that stands earlier in the list. The result
// is the index into known, which ForEachKnown hands to its callback.
int MatchKey(KnownKeys known, std::string_view key) {
  for (size_t i = 0; i < known.size(); ++i) {
    if (known[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < known.size(); ++i) {
    if (base::EqualsIgnoringAsciiCase(known[i], key))
      return static_cast<int>(i);
  }
  return -1;
}

Extra CaptureExtra(const json::Object& obj, KnownKeys known) {
  Extra extra;
  for (const auto& [key, value] : obj) {
    // A key that differs from a known one by case alone counts as known and is not kept here,
    // otherwise it would be written twice. A null value under an unknown key is kept.
    if (MatchKey(known, key) < 0) extra.Set(key, value);
  }
  return extra;
}

json::Object MergeExtra(json::Object encoded, const Extra& extra) {
  if (extra.empty()) return encoded;
  std::vector<json::Object::Member> members(encoded.begin(), encoded.end());
  for (const auto& [key, value] : extra) {
    // On a clash the encoded value wins over the kept one.
    if (!encoded.Contains(key)) members.emplace_back(key, value);
  }
  // One unknown key is enough to put the known keys in byte order as well: name and type plus an
  // extra key glow come out as glow, name, type.
  std::stable_sort(
      members.begin(), members.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Object out;
  for (auto& [key, value] : members) out.Set(std::move(key), std::move(value));
  return out;
}

std::string JsonScalarString(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kString:
      return v.as_string();
    case json::Type::kBool:
      return v.as_bool() ? "true" : "false";
    case json::Type::kNumber: {
      std::optional<double> d = v.GetDouble();
      if (!d || !std::isfinite(*d)) return "";
      // No exponent is used, so 1e21 becomes a 1 with 21 zeros, and 2.50 becomes 2.5.
      return base::FormatPlainDecimal(*d);
    }
    default:
      return "";
  }
}

base::Status RequireObject(const json::Value& v, std::string_view what) {
  if (v.is_object()) return base::Ok();
  return base::Fail(
      base::ErrorKind::kInvalidArgument,
      fmt::format("json: cannot unmarshal {} into {}", KindName(v), what));
}

base::Status ReadText(const json::Value& v, std::string_view key,
                      std::string& out) {
  // Null counts as absent: out keeps what the caller put there, such as a default. ReadBool,
  // ReadInt and ReadDouble do the same.
  if (v.is_null()) return base::Ok();
  if (!v.is_string()) return WrongKind(v, key, "string");
  out = v.as_string();
  return base::Ok();
}

base::Status ReadBool(const json::Value& v, std::string_view key, bool& out) {
  if (v.is_null()) return base::Ok();
  if (!v.is_bool()) return WrongKind(v, key, "bool");
  out = v.as_bool();
  return base::Ok();
}

base::Status ReadInt(const json::Value& v, std::string_view key, int64_t& out) {
  if (v.is_null()) return base::Ok();
  if (!v.is_number()) return WrongKind(v, key, "int");
  // A number such as 1.5 has no int64_t form and is refused, not rounded.
  std::optional<int64_t> n = v.GetInt64();
  if (!n) {
    return base::Fail(
        base::ErrorKind::kInvalidArgument,
        fmt::format(
            "json: cannot unmarshal number {} into field {} of type int",
            v.number_text(), key));
  }
  out = *n;
  return base::Ok();
}

base::Status ReadDouble(const json::Value& v, std::string_view key,
                        std::optional<double>& out) {
  if (v.is_null()) return base::Ok();
  if (!v.is_number()) return WrongKind(v, key, "float64");
  std::optional<double> d = v.GetDouble();
  if (!d || !std::isfinite(*d)) {
    return base::Fail(
        base::ErrorKind::kInvalidArgument,
        fmt::format(
            "json: cannot unmarshal number {} into field {} of type float64",
            v.number_text(), key));
  }
  out = *d;
  return base::Ok();
}

base::Status ReadTextList(const json::Value& v, std::string_view key,
                          std::vector<std::string>& out) {
  // Cleared before the null check, so unlike with the scalar readers a null leaves an empty list.
  // If a later element fails, out holds the elements read so far.
  out.clear();
  if (v.is_null()) return base::Ok();
  if (!v.is_array()) return WrongKind(v, key, "[]string");
  out.reserve(v.as_array().size());
  for (const json::Value& e : v.as_array()) {
    std::string s;
    if (!e.is_null() && !e.is_string()) return WrongKind(e, key, "string");
    // A null element becomes empty text and keeps its place, so ["a",null] gives two entries.
    if (e.is_string()) s = e.as_string();
    out.push_back(std::move(s));
  }
  return base::Ok();
}

// Works from the inside out: lists and objects are rebuilt from normalised children, and one
// number outside the double range, such as 1e400, fails the whole value. Recursion goes as deep as
// the value is nested.
base::Result<json::Value> NormalizeFree(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kNumber: {
      std::optional<double> d = v.GetDouble();
      if (!d || !std::isfinite(*d)) {
        return base::Fail(
            base::ErrorKind::kInvalidArgument,
            fmt::format("json: cannot unmarshal number {} into a float64",
                        v.number_text()));
      }
      return DoubleValue(*d);
    }
    case json::Type::kArray: {
      json::Array out;
      out.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) {
        ORVANE_ASSIGN_OR_RETURN(json::Value n, NormalizeFree(e));
        out.push_back(std::move(n));
      }
      return json::Value(std::move(out));
    }
    case json::Type::kObject: {
      // Sorting pointers avoids copying whole members; they point into v, which outlives the loop.
      std::vector<const json::Object::Member*> members;
      for (const auto& m : v.as_object()) members.push_back(&m);
      std::stable_sort(
          members.begin(), members.end(),
          [](const auto* a, const auto* b) { return a->first < b->first; });
      json::Object out;
      for (const auto* m : members) {
        ORVANE_ASSIGN_OR_RETURN(json::Value n, NormalizeFree(m->second));
        out.Set(m->first, std::move(n));
      }
      return json::Value(std::move(out));
    }
    default:
      return v;
  }
}

base::Result<json::Value> ReadFree(const json::Value& v, std::string_view key) {
  auto n = NormalizeFree(v);
  if (!n) return base::Fail(n.error().Wrap(fmt::format("field {}", key)));
  return n;
}

void PutText(json::Object& o, std::string_view key, const std::string& s) {
  if (!s.empty()) o.Set(std::string(key), s);
}

json::Value TextList(const std::vector<std::string>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const auto& s : list) a.emplace_back(s);
  return json::Value(std::move(a));
}

void PutTextList(json::Object& o, std::string_view key,
                 const std::vector<std::string>& list) {
  if (!list.empty()) o.Set(std::string(key), TextList(list));
}

json::Value DoubleValue(double d) {
  auto v = json::Value::FromDouble(std::isfinite(d) ? d : 0.0);
  if (!v) return json::Value(0);
  return *std::move(v);
}

base::Result<json::Object> DecodePayload(std::string_view bytes) {
  // Empty bytes are not valid JSON, so they are caught before the parser would refuse them.
  if (bytes.empty()) return json::Object();
  json::ParseOptions options;
  options.first_value_only = true;
  auto v = json::Parse(bytes, options);
  if (!v) return base::Fail(v.error().Wrap(msg::kDecodePayload));
  if (!v->is_object()) {
    return base::Fail(base::Error(base::ErrorKind::kInvalidArgument,
                                  "json: payload is not an object")
                          .Wrap(msg::kDecodePayload));
  }
  return std::move(v->as_object());
}

base::Error DecodeError(base::Error e) {
  return std::move(e).Wrap(msg::kDecodeDesignPayload);
}

}  // namespace orvane::design
