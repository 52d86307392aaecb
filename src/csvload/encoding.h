// Text encodings of legacy files: the seven single-byte code pages the import
// meets in old databases and exports, and UTF-16 by byte-order mark. Decoding
// never fails: every byte maps to some character (undefined bytes to the C1
// control of the same number, as web browsers do), and a lone UTF-16 surrogate
// becomes U+FFFD.
#ifndef ORVANE_CSVLOAD_ENCODING_H_
#define ORVANE_CSVLOAD_ENCODING_H_

#include <string>
#include <string_view>

namespace orvane::csvload {

enum class CodePage {
  kNone,
  kCp437,
  kCp850,
  kCp852,
  kCp866,
  kWindows1250,
  kWindows1251,
  kWindows1252
};

// Decodes single-byte text into UTF-8. kNone keeps valid UTF-8 as it is and
// reads anything else as Windows-1252.
std::string DecodeCodePage(std::string_view bytes, CodePage page);

// Decodes UTF-16 (without its byte-order mark) into UTF-8. An odd last byte is
// dropped.
std::string DecodeUtf16(std::string_view bytes, bool big_endian);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_ENCODING_H_
