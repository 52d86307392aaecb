#include "doctext/text.h"

#include <array>
#include <vector>

#include "csvload/text.h"

namespace orvane::doctext {
namespace {

constexpr std::array<std::string_view, 4> kEmbeddedFileProperties = {
    "PHOTO", "LOGO", "SOUND", "KEY"};

// The property name of a card line: the part before the first ";" or ":",
// after the last "." (a group prefix), upper-cased.
std::string PropertyName(std::string_view line) {
  size_t end = line.find_first_of(";:");
  std::string_view name = line.substr(0, end);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos)
    name = name.substr(dot + 1);
  return csvload::UpperAscii(name);
}

}  // namespace

std::string ValidUtf8Only(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t at = i;
    char32_t r = csvload::NextRune(bytes, i);
    // NextRune reads an invalid byte as U+FFFD and steps over that one byte;
    // a real U+FFFD is three bytes long.
    if (r == 0xFFFD && i - at == 1) continue;
    out.append(bytes.substr(at, i - at));
  }
  return out;
}

std::string CleanText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string valid = ValidUtf8Only(bytes);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n')
      continue;
    out.push_back(valid[i]);
  }
  return out;
}

std::string StripEmbeddedFiles(std::string_view card) {
  std::string out;
  bool keep = true;
  bool first = true;
  size_t at = 0;
  while (at <= card.size()) {
    size_t nl = card.find('\n', at);
    std::string_view line = card.substr(
        at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // A folded line goes with the property it continues.
    if (!(line.starts_with(' ') || line.starts_with('\t'))) {
      keep = true;
      const std::string name = PropertyName(line);
      for (std::string_view p : kEmbeddedFileProperties) {
        if (name == p) keep = false;
      }
    }
    if (keep) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

Extracted Finish(std::string_view text, size_t max) {
  text = csvload::Trim(text);
  Extracted out;
  if (text.size() <= max) {
    out.text.assign(text);
    return out;
  }
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  out.text.assign(text.substr(0, cut));
  out.truncated = true;
  return out;
}

bool Blank(std::string_view text) { return csvload::Trim(text).empty(); }

}  // namespace orvane::doctext
