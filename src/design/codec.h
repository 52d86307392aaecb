// The one reading and writing pattern of design items. Items are read from a
// JSON object by matching each key to a known key (exactly, else without regard
// to ASCII letter case); keys that match nothing are kept aside in `extra` by
// the tolerant items and merged back when the item is written, so a rewrite by
// this or another version of the program never loses them.
//
// Numbers: a payload holds every number as its exact text. Typed number fields
// of an item hold doubles or integers, and free-form values inside an item (a
// field's default, the application's display settings, a filter's operand) hold
// their numbers as doubles, so they come back in their shortest form (1.10
// as 1.1). Free-form objects are written with their keys in byte order.
#ifndef ORVANE_DESIGN_CODEC_H_
#define ORVANE_DESIGN_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::design {

// Unknown top-level keys of a tolerant item with their raw values; empty when
// there were none.
using Extra = json::Object;

// The key list of an item type, in the order the item writes its keys;
// lower-case.
using KnownKeys = std::span<const std::string_view>;

// The position of `key` in `known`: the exact key, else the key without regard
// to ASCII case; -1 when it is unknown.
int MatchKey(KnownKeys known, std::string_view key);

// The members of `obj` whose lower-cased key is not known, with their raw
// values.
Extra CaptureExtra(const json::Object& obj, KnownKeys known);

// Adds every `extra` key that `encoded` does not hold. With no extra keys the
// object comes back unchanged (its keys in field order); otherwise all keys are
// put in byte order.
json::Object MergeExtra(json::Object encoded, const Extra& extra);

// The text of a JSON scalar: a string's text, "true"/"false", a number in its
// shortest plain decimal form; empty for null, objects, lists and numbers a
// double cannot hold.
std::string JsonScalarString(const json::Value& v);

// Calls fn(index, value) for every member whose key is known and whose value is
// not null, in member order; stops at the first error.
template <typename Fn>
base::Status ForEachKnown(const json::Object& obj, KnownKeys known, Fn&& fn) {
  for (const auto& [key, value] : obj) {
    int index = MatchKey(known, key);
    if (index < 0 || value.is_null()) continue;
    if (auto st = fn(index, value); !st.has_value()) return st;
  }
  return base::Ok();
}

// Typed readers. A value of the wrong JSON kind fails with kInvalidArgument
// naming the key.
base::Status RequireObject(const json::Value& v, std::string_view what);
base::Status ReadText(const json::Value& v, std::string_view key,
                      std::string& out);
base::Status ReadBool(const json::Value& v, std::string_view key, bool& out);
// A whole number without fraction or exponent that fits 64 bits.
base::Status ReadInt(const json::Value& v, std::string_view key, int64_t& out);
// Any finite number.
base::Status ReadDouble(const json::Value& v, std::string_view key,
                        std::optional<double>& out);
// A list of strings (null elements read as empty text).
base::Status ReadTextList(const json::Value& v, std::string_view key,
                          std::vector<std::string>& out);
// A free-form value: numbers become doubles in their shortest text, objects get
// sorted keys.
base::Result<json::Value> ReadFree(const json::Value& v, std::string_view key);

// Writers: each adds the key only when the value is not empty.
void PutText(json::Object& o, std::string_view key, const std::string& s);
void PutTextList(json::Object& o, std::string_view key,
                 const std::vector<std::string>& list);
json::Value TextList(const std::vector<std::string>& list);
// The JSON number of a finite double in its shortest form (0 for a value that
// is not finite, which the readers never let in).
json::Value DoubleValue(double d);

// Normalises a free-form value (see ReadFree) without a key for messages.
base::Result<json::Value> NormalizeFree(const json::Value& v);

// The payload object of stored payload bytes: empty bytes give an empty object.
base::Result<json::Object> DecodePayload(std::string_view bytes);

// Wraps an item reader's failure as the payload codec reports it.
base::Error DecodeError(base::Error e);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_CODEC_H_
