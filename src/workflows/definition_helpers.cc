/*
 * Turns loosely shaped text and JSON of a workflow definition into clean pieces such as names,
 * phrases, literal texts and token names. The functions keep no state and give back values of
 * their own, except PayloadTokenName, whose result is a view into the caller's text and must not
 * outlive it. Trimming and word splitting know only ASCII blanks, while LowerText decodes whole
 * UTF-8 characters.
 */
#include "workflows/definition_helpers.h"

#include <utf8proc.h>

#include "design/values.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

std::string_view TrimSpaces(std::string_view s);

}  // namespace

std::string UpperFirst(std::string_view s) { return design::UpperFirst(s); }

std::string LowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // Bytes that are not valid UTF-8 are copied unchanged, one at a time, so broken text neither
    // stops the loop nor loses anything.
    if (n <= 0) {
      out.push_back(s[i++]);
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    // The input advances by the length read, not the length written, because a character's
    // lower-case form can take a different number of bytes.
    i += static_cast<size_t>(n);
  }
  return out;
}

namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && IsSpaceByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceByte(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<Definition> ParseDefinitionMap(const json::Object& def) {
  return ParseDefinitionJSON("proposed", json::WriteCompact(json::Value(def)));
}

std::vector<std::string> LiteralStrings(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  auto take = [&](const json::Value& item) {
    if (!item.is_string()) return;
    const std::string& s = item.as_string();
    // A text with a token anywhere in it is left out whole, since its final value is known only
    // when the workflow runs.
    if (!s.empty() && s.find("{{") == std::string::npos) out.push_back(s);
  };
  if (v->is_array()) {
    for (const json::Value& item : v->as_array()) take(item);
  } else {
    take(*v);
  }
  return out;
}

std::string FieldWords(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '_' || c == '-') c = ' ';
  }
  size_t b = out.find_first_not_of(' ');
  // A name made only of separators, such as "__", has no word left and gives an empty text.
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of(' ');
  return out.substr(b, e - b + 1);
}

std::string JoinWith(const std::vector<std::string>& items,
                     std::string_view last_separator) {
  if (items.empty()) return "";
  if (items.size() == 1) return items[0];
  std::string out;
  // The loop stops before the last item, which follows the separator instead: a, b, c with " and "
  // gives "a, b and c".
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  out += last_separator;
  out += items.back();
  return out;
}

std::string NameFromPrompt(std::string_view sentence) {
  // Blanks between the final marks go too, so that a sentence of nothing
  // else leaves nothing.
  std::string_view s = TrimSpaces(sentence);
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?'))
    s = TrimSpaces(s.substr(0, s.size() - 1));
  std::string out;
  int words = 0;
  size_t i = 0;
  while (i < s.size() && words < 7) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpaceByte(s[i])) ++i;
    // Only blanks were left, so there is no further word to add.
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(s.substr(start, i - start));
    ++words;
  }
  if (out.empty()) return "Workflow";
  return UpperFirst(out);
}

std::vector<std::string> NonEmptyStrings(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& s : in) {
    std::string_view t = TrimSpaces(s);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string_view PayloadTokenName(std::string_view text,
                                  std::string_view root) {
  if (!text.starts_with("{{") || !text.ends_with("}}")) return "";
  std::string_view inner = text.substr(2, text.size() - 4);
  if (!inner.starts_with(root) ||
      !inner.substr(root.size()).starts_with(".payload."))
    return "";
  // The 9 is the length of ".payload.": for "{{doc.payload.total}}" and root "doc" the name starts
  // at 3 + 9 = 12 of the inner text, giving "total".
  std::string_view name = inner.substr(root.size() + 9);
  if (name.empty()) return "";
  for (char c : name) {
    // A dot is refused too, so a path through a link, such as "customer.email", gives an empty
    // result.
    if (!NameChar(c)) return "";
  }
  return name;
}

}  // namespace orvane::workflows
