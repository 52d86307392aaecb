// The program's one JSON type. Numbers keep the exact text they were read with
// (1.50 stays 1.50, 12345678901234567890 keeps every digit, -0 stays -0);
// objects keep their insertion order; the parser is strict RFC 8259 with caps
// on size and depth.
#ifndef ORVANE_BASE_JSON_H_
#define ORVANE_BASE_JSON_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace orvane::json {

class Value;
using Array = std::vector<Value>;

namespace internal {
struct Access;
}  // namespace internal

// An object: members in insertion order. Set replaces the value of an existing
// key in place.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);

  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  // Exact, case-sensitive lookup; nullptr when absent.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // Adds the key at the end, or replaces the value where the key already
  // stands.
  Value& Set(std::string key, Value value);
  // Removes the key; true when it was there.
  bool Erase(std::string_view key);

  const std::vector<Member>& members() const { return members_; }

  void reserve(size_t n) { members_.reserve(n); }

  // Equal when both hold the same keys with equal values; member order does not
  // matter.
  friend bool operator==(const Object& a, const Object& b);

 private:
  friend struct internal::Access;
  std::vector<Member> members_;
};

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array", "object": for error messages.
std::string_view TypeName(Type t);

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  // Integers computed by the program; written in plain decimal.
  Value(int v) : Value(static_cast<int64_t>(v)) {}
  Value(int64_t v);
  Value(uint64_t v);
  Value(unsigned v) : Value(static_cast<uint64_t>(v)) {}
  Value(long long v) : Value(static_cast<int64_t>(v)) {}
  Value(unsigned long long v) : Value(static_cast<uint64_t>(v)) {}

  // A number from its JSON text. The text must be a valid JSON number.
  static base::Result<Value> NumberFromText(std::string_view text);
  // A floating-point number computed by the program, held in its shortest
  // round-trip text (plain below 1e21 and from 1e-6, else 1e+21, 1.5e-7). NaN
  // and infinities are refused.
  static base::Result<Value> FromDouble(double d);

  Type type() const;
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Accessors; calling one on the wrong type is a programming error (asserts in
  // debug builds). Use the typed getters below when the type is not known.
  bool as_bool() const;
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();
  // The exact text of a number.
  const std::string& number_text() const;

  // Typed reads that answer nullopt for another type (or a number out of
  // range).
  std::optional<bool> GetBool() const;
  std::optional<std::string_view> GetString() const;
  // Integral text only (no fraction or exponent) that fits 64 bits.
  std::optional<int64_t> GetInt64() const;
  // Any number, locale-independent; underflow gives 0, overflow nullopt.
  std::optional<double> GetDouble() const;

  // Object member lookup; nullptr when this is not an object or the key is
  // absent.
  const Value* Find(std::string_view key) const;

  // Structural equality; numbers compare by their text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct NumberText {
    std::string text;
    friend bool operator==(const NumberText&, const NumberText&) = default;
  };
  explicit Value(NumberText n) : v_(std::move(n)) {}
  friend struct internal::Access;

  std::variant<std::monostate, bool, NumberText, std::string, Array, Object> v_;
};

struct ParseOptions {
  size_t max_bytes = 64 << 20;  // input longer than this is refused (kTooLarge)
  int max_depth = 512;          // deeper nesting is refused
  // Read the first value and ignore whatever follows it (white space or not).
  bool first_value_only = false;
  // The most memory the values may take, with the parser's working space
  // (0: no cap). A value costs tens of bytes whatever its text, so an input
  // of many tiny values costs far more than its size; past the cap it is
  // refused with kTooLarge.
  size_t max_memory = 0;
};

// Parses strict JSON (RFC 8259). Invalid UTF-8 inside strings and unpaired
// surrogate escapes become U+FFFD, as the canonical writer would write them; a
// repeated key keeps its first position and its last value. Errors are
// kInvalidArgument ("json: ..." with the byte offset) or kTooLarge.
base::Result<Value> Parse(std::string_view text,
                          const ParseOptions& options = {});

// Reads the first value of `text` (after any leading white space) and tells
// where it ended: `end` is the offset just past its last character; nothing
// after it is looked at. The options' first_value_only is implied.
struct ParsedPrefix {
  Value value;
  size_t end = 0;
};
base::Result<ParsedPrefix> ParseFirstValue(std::string_view text,
                                           const ParseOptions& options = {});

// Compact JSON in member order, no white space. Strings are escaped as in
// Canonical.
std::string WriteCompact(const Value& v);
// Indented JSON (newline and `indent` spaces per level), member order kept.
std::string WriteIndented(const Value& v, int indent = 2);
// The canonical form: compact, object keys sorted by their UTF-8 bytes, numbers
// as their exact text, <, > and & as \u003c \u003e \u0026, U+2028/9 escaped,
// invalid UTF-8 as \ufffd.
std::string WriteCanonical(const Value& v);

// Appends a JSON string literal for `s` with the canonical escapes.
void AppendQuoted(std::string& out, std::string_view s);
// Append forms of the writers, for encoders that write records field by field.
void AppendCompact(std::string& out, const Value& v);
void AppendCanonical(std::string& out, const Value& v);
// The canonical form of an object, and an array of string literals, for
// encoders that hold them outside a Value.
void AppendCanonical(std::string& out, const Object& o);
void AppendQuotedList(std::string& out, const std::vector<std::string>& items);

}  // namespace orvane::json

#endif  // ORVANE_BASE_JSON_H_
