/*
 * Reduces field values and rich text to words separated by spaces. FlattenHTML is a pipeline: it
 * cuts tags, passes the rest through DecodeEntities, then rejoins the pieces SplitOnSpace finds.
 * DecodeEntities hands each "&" to a numeric or a named decoder; both append to the caller's
 * string and return the bytes consumed, with 0 meaning that nothing was appended. FieldText and
 * AppendListText call each other to descend into nested lists. The only shared data are constant
 * tables.
 */
#include "search/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace orvane::search {
namespace {

// `name` lacks the leading "&" but includes the ";" where the reference needs one; `text` is the
// UTF-8 replacement, which may hold several code points.
struct Entity {
  std::string_view name;
  std::string_view text;
};

// Must stay sorted by `name` in byte order, or the binary search in FindEntity misses entries.
constexpr Entity kEntities[] = {
#include "search/html_entities.inc"
};

// Longest entity name ("CounterClockwiseContourIntegral;").
constexpr size_t kMaxEntityName = 32;

const Entity* FindEntity(std::string_view name) {
  auto it = std::lower_bound(
      std::begin(kEntities), std::end(kEntities), name,
      [](const Entity& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first name not below the wanted one, which may be a different name or
  // the end.
  if (it == std::end(kEntities) || it->name != name) return nullptr;
  return &*it;
}

// What a numeric reference in 0x80..0x9F stands for: the Windows-1252 reading
// that pages written for that code page rely on; 0 where that code page has
// no character (the control code point then stands).
constexpr std::array<char32_t, 32> kC1 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// `c` must be a code point that UTF-8 can encode; DecodeNumeric replaces the others before
// calling. Four bytes is the longest encoding.
void AppendUtf8(std::string& out, char32_t c) {
  uint8_t buf[4];
  utf8proc_ssize_t n =
      utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the numeric reference at text[i] == '&', text[i+1] == '#'. Returns
// the number of bytes consumed, 0 when there are no digits.
size_t DecodeNumeric(std::string_view text, size_t i, std::string& out) {
  size_t p = i + 2;
  int base = 10;
  if (p < text.size() && (text[p] == 'x' || text[p] == 'X')) {
    base = 16;
    ++p;
  }
  size_t digits_start = p;
  uint32_t value = 0;
  bool overflow = false;
  while (p < text.size()) {
    int d = base == 16
                ? HexDigit(text[p])
                : (text[p] >= '0' && text[p] <= '9' ? text[p] - '0' : -1);
    if (d < 0) break;
    // `value` is at most 0x10FFFF before each step, so the product fits in 32 bits. After an
    // overflow the remaining digits are still consumed, so the whole reference becomes one U+FFFD.
    if (!overflow) {
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
      if (value > 0x10FFFF) overflow = true;
    }
    ++p;
  }
  // "&#;" and "&#x;" end here with nothing appended, so the caller keeps them as text.
  if (p == digits_start) return 0;
  if (p < text.size() && text[p] == ';') ++p;
  char32_t c = value;
  if (overflow || c == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
    c = 0xFFFD;
  } else if (c >= 0x80 && c <= 0x9F && kC1[c - 0x80] != 0) {
    c = kC1[c - 0x80];
  }
  AppendUtf8(out, c);
  return p - i;
}

// Decodes the named reference at text[i] == '&'. Returns the bytes consumed,
// 0 when no name matches.
size_t DecodeNamed(std::string_view text, size_t i, std::string& out) {
  size_t p = i + 1;
  // The cap also bounds the prefix loop below to 32 lookups, however long the word after "&" is.
  while (p < text.size() && p - (i + 1) < kMaxEntityName &&
         IsAsciiAlnum(text[p])) {
    ++p;
  }
  std::string_view run = text.substr(i + 1, p - (i + 1));
  if (run.empty()) return 0;
  if (p < text.size() && text[p] == ';') {
    std::string with_semicolon(run);
    with_semicolon.push_back(';');
    if (const Entity* e = FindEntity(with_semicolon)) {
      out.append(e->text);
      // Counts the "&" and the ";" too: "&amp;" has a run of 3 and consumes 5.
      return run.size() + 2;
    }
  }
  // Legacy names are listed without ";" and match as the longest prefix.
  for (size_t n = run.size(); n > 0; --n) {
    // For "&notit;" the tries are "notit", "noti", then "not", which matches: 4 bytes are consumed
    // and "it;" stays as text.
    if (const Entity* e = FindEntity(run.substr(0, n))) {
      out.append(e->text);
      return n + 1;
    }
  }
  return 0;
}

}  // namespace

bool IsUnicodeSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // U+0085 has the control category, so the separator test below would not find it.
  if (c == 0x85) return true;
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// The pieces are views into `text` and must not outlive its buffer.
std::vector<std::string_view> SplitOnSpace(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t i = 0;
  size_t start = 0;
  bool in_word = false;
  while (i < text.size()) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t n = utf8proc_iterate(
        bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &c);
    // An invalid sequence gives a negative count; stepping one byte keeps the loop moving and
    // leaves that byte in the current word.
    size_t len = n > 0 ? static_cast<size_t>(n) : 1;
    bool space = n > 0 && IsUnicodeSpace(static_cast<char32_t>(c));
    if (space && in_word) {
      out.push_back(text.substr(start, i - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = i;
      in_word = true;
    }
    i += len;
  }
  if (in_word) out.push_back(text.substr(start));
  return out;
}

std::string DecodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t used = 0;
    if (amp + 1 < text.size() && text[amp + 1] == '#') {
      used = DecodeNumeric(text, amp, out);
    } else {
      used = DecodeNamed(text, amp, out);
    }
    // Resuming just after the "&" lets the rest of a failed reference be read as ordinary text.
    // Decoded output is not scanned again, so "&amp;lt;" gives "&lt;".
    if (used == 0) {
      out.push_back('&');
      used = 1;
    }
    i = amp + used;
  }
  return out;
}

std::string FlattenHTML(std::string_view html) {
  // Tags first, so that a reference decoding to "<" cannot start a tag.
  std::string untagged;
  untagged.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    size_t open = html.find('<', i);
    if (open == std::string_view::npos) {
      untagged.append(html.substr(i));
      break;
    }
    size_t close = html.find('>', open + 1);
    if (close == std::string_view::npos) {
      untagged.append(html.substr(i));  // an unclosed "<" is text
      break;
    }
    untagged.append(html.substr(i, open - i));
    // Without the space "<p>one</p><p>two</p>" would run together as "onetwo".
    untagged.push_back(' ');
    i = close + 1;
  }
  // Decoding comes before the split so that "&nbsp;" separates words too.
  std::string decoded = DecodeEntities(untagged);
  std::string out;
  out.reserve(decoded.size());
  for (std::string_view piece : SplitOnSpace(decoded)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

namespace {

// Elements without text add no separator: [1,"",true,["x",[2.0]]] gives "1 x 2.0".
void AppendListText(const json::Array& list, std::string& out) {
  for (const json::Value& e : list) {
    std::string t = FieldText(&e);
    if (t.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(t);
  }
}

}  // namespace

std::string FieldText(const json::Value* value) {
  if (value == nullptr) return "";
  switch (value->type()) {
    case json::Type::kString:
      return value->as_string();
    case json::Type::kNumber:
      return value->number_text();
    case json::Type::kArray: {
      const json::Array& list = value->as_array();
      std::string out;
      bool all_text =
          std::all_of(list.begin(), list.end(),
                      [](const json::Value& e) { return e.is_string(); });
      // Here empty texts keep their separators, unlike in AppendListText: ["a","","b"] gives two
      // spaces between the letters. An empty list also takes this path and gives an empty text.
      if (all_text) {
        for (size_t k = 0; k < list.size(); ++k) {
          if (k > 0) out.push_back(' ');
          out.append(list[k].as_string());
        }
        return out;
      }
      AppendListText(list, out);
      return out;
    }
    default:
      return "";
  }
}

}  // namespace orvane::search
