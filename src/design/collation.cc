#include "design/collation.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uset.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/log.h"

namespace orvane::design {
namespace {

// ICU's key of a text, made by ucol_nextSortKeyPart, whole or cut short
// alike, so that a prefix always begins the whole key. Each part is worked
// out from the start of the text again: a key is asked for in one part of a
// size it very likely fits (a key takes one to three bytes a character), and
// twice as much again when it did not.
std::string IcuKeyUpTo(const UCollator* c, std::string_view text,
                       size_t limit) {
  const size_t length =
      std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max() / 4);
  UCharIterator it;
  uiter_setUTF8(&it, text.data(), static_cast<int32_t>(length));
  uint32_t state[2] = {0, 0};
  std::string key;
  size_t want = std::min(limit, 2 * length + 16);
  while (want > 0) {
    const size_t at = key.size();
    key.resize(at + want);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t got = ucol_nextSortKeyPart(
        c, &it, state, reinterpret_cast<uint8_t*>(key.data() + at),
        static_cast<int32_t>(want), &status);
    if (U_FAILURE(status) || got < 0) {
      key.resize(at);
      break;
    }
    key.resize(at + static_cast<size_t>(got));
    if (static_cast<size_t>(got) < want) break;
    want = std::min({limit - key.size(), 2 * key.size(), size_t{1} << 30});
  }
  return key;
}

// One collator for the process (ICU's collators may be used from many
// threads at once as long as nobody changes them), and the ASCII characters
// whose key is one byte of their own: ICU takes some hundreds of nanoseconds
// a key, and most text begins with a run of such characters, whose key is
// their bytes one after the other. A character is taken as plain only when
// ICU gives exactly that: a key of one byte, no contraction that joins it to
// another ASCII character, and for every pair of plain characters the two
// bytes. Digits are never plain (their runs are read as numbers).
struct Collation {
  const UCollator* collator = nullptr;
  uint8_t plain[128] = {};
};

void FindPlain(const UCollator* c, uint8_t* plain) {
  for (int ch = 0; ch < 128; ++ch) {
    if (ch >= '0' && ch <= '9') continue;
    const std::string key = IcuKeyUpTo(c, std::string(1, static_cast<char>(ch)),
                                       std::numeric_limits<size_t>::max());
    if (key.size() == 1) plain[ch] = static_cast<uint8_t>(key[0]);
  }
  UErrorCode status = U_ZERO_ERROR;
  USet* joined = uset_openEmpty();
  ucol_getContractionsAndExpansions(c, joined, nullptr, true, &status);
  const int32_t items = U_SUCCESS(status) ? uset_getItemCount(joined) : 0;
  for (int32_t i = 0; i < items; ++i) {
    UChar32 first = 0, last = 0;
    UChar s[8];
    const int32_t n = uset_getItem(joined, i, &first, &last, s, 8, &status);
    if (n >= 2 && s[0] < 128 && s[1] < 128) plain[s[0]] = 0;
    if (n > 8) status = U_ZERO_ERROR;  // a longer one: its start is enough
  }
  uset_close(joined);
  bool pairs = U_SUCCESS(status);
  for (int a = 0; a < 128 && pairs; ++a) {
    for (int b = 0; b < 128 && pairs && plain[a] != 0; ++b) {
      if (plain[b] == 0) continue;
      const char text[2] = {static_cast<char>(a), static_cast<char>(b)};
      const char want[2] = {static_cast<char>(plain[a]),
                            static_cast<char>(plain[b])};
      pairs = IcuKeyUpTo(c, std::string_view(text, 2),
                         std::numeric_limits<size_t>::max()) ==
              std::string_view(want, 2);
    }
  }
  if (!pairs) std::fill(plain, plain + 128, 0);
}

const Collation& TheCollation() {
  static const Collation* const collation = [] {
    auto* out = new Collation;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open("", &status);  // "": the root order
    if (U_SUCCESS(status)) {
      ucol_setStrength(c, UCOL_PRIMARY);
      ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    if (U_FAILURE(status)) {
      base::Logf("views",
                 "text collation unavailable, sorting by code point: {}",
                 u_errorName(status));
      if (c != nullptr) ucol_close(c);
      return out;
    }
    out->collator = c;
    FindPlain(c, out->plain);
    return out;
  }();
  return *collation;
}

std::string KeyUpTo(std::string_view text, size_t limit) {
  const Collation& coll = TheCollation();
  // Without ICU's data the UTF-8 bytes themselves order by code point.
  if (coll.collator == nullptr) return std::string(text.substr(0, limit));
  // A run of plain characters from the start is its own key: the whole key
  // when it reaches the end of the text, or the bytes asked for when they
  // are filled before an ASCII character (a character beyond ASCII might
  // join the last one, as "·" joins "l").
  std::string key;
  size_t i = 0;
  for (; i < text.size() && key.size() < limit; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch >= 128 || coll.plain[ch] == 0) break;
    key.push_back(static_cast<char>(coll.plain[ch]));
  }
  if (i == text.size() ||
      (key.size() == limit && static_cast<unsigned char>(text[i]) < 128)) {
    return key;
  }
  return IcuKeyUpTo(coll.collator, text, limit);
}

}  // namespace

std::string CollationKey(std::string_view text) {
  return KeyUpTo(text, std::numeric_limits<size_t>::max());
}

std::string CollationKeyPrefix(std::string_view text, size_t bytes) {
  return KeyUpTo(text, bytes);
}

std::string CollationVersion() {
  const Collation& coll = TheCollation();
  if (coll.collator == nullptr) return "code point";
  UVersionInfo version = {};
  ucol_getVersion(coll.collator, version);
  return std::string(reinterpret_cast<const char*>(version), sizeof version);
}

}  // namespace orvane::design
