/*
 * Turns legacy bytes into UTF-8 along two separate paths that both write through AppendUtf8:
 * single-byte text looks up its upper half in the table of its code page, and UTF-16 is put
 * together from byte pairs and surrogate pairs.
 */
#include "csvload/encoding.h"

#include "csvload/codepage_tables.h"
#include "csvload/text.h"

namespace orvane::csvload {
namespace {

const char16_t* TableOf(CodePage page) {
  switch (page) {
    case CodePage::kCp437:
      return internal::kCp437;
    case CodePage::kCp850:
      return internal::kCp850;
    case CodePage::kCp852:
      return internal::kCp852;
    case CodePage::kCp866:
      return internal::kCp866;
    case CodePage::kWindows1250:
      return internal::kWindows1250;
    case CodePage::kWindows1251:
      return internal::kWindows1251;
    case CodePage::kWindows1252:
    // kNone gets here only after DecodeCodePage has found that the bytes are not valid UTF-8.
    case CodePage::kNone:
      return internal::kWindows1252;
  }
  return internal::kWindows1252;
}

}  // namespace

std::string DecodeCodePage(std::string_view bytes, CodePage page) {
  if (page == CodePage::kNone && ValidUtf8(bytes)) return std::string(bytes);
  const char16_t* table = TableOf(page);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // The tables start at byte 0x80, so 0x80 reads entry 0 and 0xFF entry 127.
      AppendUtf8(out, table[b - 0x80]);
    }
  }
  return out;
}

std::string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t k) -> char32_t {
    return big_endian ? (p[2 * k] << 8) | p[2 * k + 1]
                      : p[2 * k] | (p[2 * k + 1] << 8);
  };
  for (size_t k = 0; k < n; ++k) {
    char32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char32_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    // Only the lone surrogate is consumed, so the unit after it is still decoded by itself.
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

}  // namespace orvane::csvload
