/*
 * Decides when two payload values are the same and turns values and keys into the text people
 * read. Numbers are first rewritten as doubles, either into a copy or in place, since the
 * comparison relies on equal numbers having one form. A value's text comes from ScalarText, and
 * OptionLabel can then exchange that text for an option's label. The functions keep no state
 * between calls.
 */
#include "history/values.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <string>
#include <utility>
#include <vector>

#include "base/unicode_space.h"

namespace orvane::history {
namespace {

// Decodes one UTF-8 code point at `i`, advancing `i`; -1 for a bad byte.
int32_t NextCodePoint(std::string_view s, size_t& i) {
  utf8proc_int32_t cp = -1;
  utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                       static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // A bad byte still moves the index by one, so loops over damaged text come to an end.
  i += n > 0 ? static_cast<size_t>(n) : 1;
  return n > 0 ? cp : -1;
}

// Empty text is blank. A byte that does not decode counts as content, so damaged text is never
// taken for an empty value.
bool Blank(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const int32_t cp = NextCodePoint(s, i);
    if (cp < 0 || !base::IsUnicodeSpace(static_cast<char32_t>(cp)))
      return false;
  }
  return true;
}

// Rounds to four decimals and trims: 1.5 goes from "1.5000" to "1.5", and 10 from "10.0000"
// through "10." to "10".
std::string FormatNumber(double d) {
  std::string s = fmt::format("{:.4f}", d);
  // Without a decimal point nothing may be trimmed, or zeros of the whole part would be lost.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

// One number that does not fit a double, at any depth, makes the whole result empty; there is no
// partly converted copy.
std::optional<json::Value> NumbersAsDoubles(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kNumber: {
      std::optional<double> d = v.GetDouble();
      if (!d.has_value()) return std::nullopt;
      auto out = json::Value::FromDouble(*d);
      if (!out.has_value()) return std::nullopt;
      return *std::move(out);
    }
    case json::Type::kArray: {
      json::Array out;
      out.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) {
        std::optional<json::Value> n = NumbersAsDoubles(e);
        if (!n.has_value()) return std::nullopt;
        out.push_back(*std::move(n));
      }
      return json::Value(std::move(out));
    }
    case json::Type::kObject: {
      json::Object out;
      out.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) {
        std::optional<json::Value> n = NumbersAsDoubles(e);
        if (!n.has_value()) return std::nullopt;
        out.Set(k, *std::move(n));
      }
      return json::Value(std::move(out));
    }
    default:
      return v;
  }
}

// Does the same without a copy. On false, numbers before the failing one may already be rewritten,
// so the value must not be used as if it were untouched.
bool NumbersAsDoublesInPlace(json::Value& v) {
  switch (v.type()) {
    case json::Type::kNumber: {
      std::optional<double> d = v.GetDouble();
      if (!d.has_value()) return false;
      auto out = json::Value::FromDouble(*d);
      if (!out.has_value()) return false;
      // Assigns only when the text differs, so numbers already in the common form are left alone.
      if (out->number_text() != v.number_text()) v = *std::move(out);
      return true;
    }
    case json::Type::kArray:
      for (json::Value& e : v.as_array()) {
        if (!NumbersAsDoublesInPlace(e)) return false;
      }
      return true;
    case json::Type::kObject:
      for (auto& [k, e] : v.as_object()) {
        if (!NumbersAsDoublesInPlace(e)) return false;
      }
      return true;
    default:
      return true;
  }
}

// A null pointer stands for an absent key. False and 0 are values, so they are not empty.
bool IsEmpty(const json::Value* v) {
  if (v == nullptr) return true;
  switch (v->type()) {
    case json::Type::kNull:
      return true;
    case json::Type::kString:
      return Blank(v->as_string());
    case json::Type::kArray:
      return v->as_array().empty();
    case json::Type::kObject:
      return v->as_object().empty();
    default:
      return false;
  }
}

bool SameValue(const json::Value* a, const json::Value* b) {
  const bool ea = IsEmpty(a), eb = IsEmpty(b);
  // Two empty values are equal whatever their kinds, such as null and []; an empty one never
  // equals a filled one.
  if (ea || eb) return ea && eb;
  // Structural equality is what comparing canonical encodings gives: member
  // order does not count, and numbers were already written in one form.
  return *a == *b;
}

std::string ScalarText(const json::Value* v) {
  if (v == nullptr) return "";
  switch (v->type()) {
    case json::Type::kNull:
      return "";
    case json::Type::kString:
      return v->as_string();
    case json::Type::kBool:
      return v->as_bool() ? "Yes" : "No";
    case json::Type::kNumber: {
      std::optional<double> d = v->GetDouble();
      // A number too large for a double keeps the text it was written with.
      return d.has_value() ? FormatNumber(*d) : v->number_text();
    }
    default:
      return json::WriteCanonical(*v);
  }
}

std::string OptionLabel(const design::Field* field, const std::string& text) {
  if (text.empty() || field == nullptr) return text;
  // Declared outside the branch because the pointer below may refer to it until the loop ends.
  design::OptionList shelved;
  const design::OptionList* options = &field->options;
  if (options->empty()) {
    shelved = field->ShelvedOptions();
    options = &shelved;
  }
  for (const design::Option& o : *options) {
    // The first option with this value wins, and one without a label shows its value.
    if (o.value == text) return o.label.empty() ? o.value : o.label;
  }
  return text;
}

std::string HumanizeKey(std::string_view key) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final part is closed too; the length test
  // comes first and keeps key[i] in range.
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '_' || key[i] == '-' || key[i] == '.') {
      if (i > start) parts.push_back(key.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.empty()) return std::string(key);
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += ' ';
    size_t i = 0;
    const int32_t cp = NextCodePoint(part, i);
    // A part that starts with a bad byte is kept as it is.
    if (cp < 0) {
      out.append(part);
      continue;
    }
    // Four bytes hold any code point in UTF-8, also when the upper-case letter is longer than the
    // lower-case one.
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    out.append(part.substr(i));
  }
  return out;
}

}  // namespace orvane::history
