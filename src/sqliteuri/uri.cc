/*
 * Writes the URI into one string, first the path and then the query, encoding byte by byte. Both
 * public functions share one builder and differ only in the text that stands for a space in the
 * query; a space in the path becomes %20 either way.
 */
#include "sqliteuri/uri.h"

#include <cstddef>

namespace orvane::sqliteuri {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// '?', '#' and '%' must stay out of this set: unencoded, they would start a query, a fragment or
// an escape inside the path.
bool KeepInPath(unsigned char c) {
  if (IsAlnum(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

bool KeepInQuery(unsigned char c) {
  return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// The byte has to be unsigned for the shift to give an index from 0 to 15: 0xC3 gives 12 and 3,
// written as %C3.
void PercentEncode(unsigned char c, std::string& out) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

void AppendPath(std::string_view path, std::string& out) {
  // Segments are encoded one by one and rejoined with "/", so "/" itself never
  // gets encoded.
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/' || KeepInPath(c)) {
      out += ch;
    } else {
      PercentEncode(c, out);
    }
  }
}

void AppendQueryComponent(std::string_view text, std::string_view space,
                          std::string& out) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (KeepInQuery(c)) {
      out += ch;
    } else if (c == ' ') {
      out += space;
    } else {
      PercentEncode(c, out);
    }
  }
}

std::string Build(std::string_view path, const Params& params,
                  std::string_view space) {
  std::string out = "file:";
  AppendPath(path, out);
  bool first = true;
  for (const auto& [name, values] : params) {
    for (const std::string& value : values) {
      // The flag spans both loops, so a name without values writes nothing and leaves the "?" for
      // the next pair.
      out += first ? '?' : '&';
      first = false;
      AppendQueryComponent(name, space, out);
      out += '=';
      AppendQueryComponent(value, space, out);
    }
  }
  return out;
}

}  // namespace

std::string URI(std::string_view path, const Params& params) {
  return Build(path, params, "+");
}

std::string SqliteURI(std::string_view path, const Params& params) {
  return Build(path, params, "%20");
}

}  // namespace orvane::sqliteuri
