// Strict reads of the members of a model's JSON into typed fields: a member
// that is absent or null leaves the field as it is; one of the wrong kind is
// an error naming its key, which fails the whole reply (as a typed decoder
// would).
#ifndef ORVANE_ASSISTANT_DECODE_H_
#define ORVANE_ASSISTANT_DECODE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::assistant::decode {

// The member, or nullptr when it is absent or null.
const json::Value* Member(const json::Object& o, std::string_view key);

base::Status Text(const json::Object& o, std::string_view key,
                  std::string& out);
base::Status Bool(const json::Object& o, std::string_view key, bool& out);
// An integer literal (no fraction, no exponent) that fits 64 bits.
base::Status Int(const json::Object& o, std::string_view key, int64_t& out);
base::Status TextList(const json::Object& o, std::string_view key,
                      std::vector<std::string>& out);
base::Status Object(const json::Object& o, std::string_view key,
                    json::Object& out);
// A list whose elements are all objects.
base::Status ObjectList(const json::Object& o, std::string_view key,
                        std::vector<json::Object>& out);
// An object whose values are all texts.
base::Status TextMap(const json::Object& o, std::string_view key,
                     std::map<std::string, std::string>& out);

base::Error WrongKind(std::string_view key, std::string_view want,
                      const json::Value& got);

}  // namespace orvane::assistant::decode

#endif  // ORVANE_ASSISTANT_DECODE_H_
