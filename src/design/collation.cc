#include "design/collation.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/log.h"

namespace orvane::design {
namespace {

// One collator for the process: ICU's collators may be used from many
// threads at once as long as nobody changes them.
const UCollator* Collator() {
  static const UCollator* const collator = []() -> const UCollator* {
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
      return nullptr;
    }
    return c;
  }();
  return collator;
}

// Keys are made a part at a time (ucol_nextSortKeyPart), whole or cut short
// alike, so that a prefix is always the beginning of the whole key.
std::string KeyUpTo(std::string_view text, size_t limit) {
  const size_t length =
      std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max());
  const UCollator* c = Collator();
  // Without ICU's data the UTF-8 bytes themselves order by code point.
  if (c == nullptr) return std::string(text.substr(0, std::min(length, limit)));
  UCharIterator it;
  uiter_setUTF8(&it, text.data(), static_cast<int32_t>(length));
  uint32_t state[2] = {0, 0};
  std::string key;
  uint8_t part[64];
  while (key.size() < limit) {
    const int32_t want =
        static_cast<int32_t>(std::min(sizeof part, limit - key.size()));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t got =
        ucol_nextSortKeyPart(c, &it, state, part, want, &status);
    if (U_FAILURE(status) || got <= 0) break;
    key.append(reinterpret_cast<const char*>(part), static_cast<size_t>(got));
    if (got < want) break;
  }
  return key;
}

}  // namespace

std::string CollationKey(std::string_view text) {
  return KeyUpTo(text, std::numeric_limits<size_t>::max());
}

std::string CollationKeyPrefix(std::string_view text, size_t bytes) {
  return KeyUpTo(text, bytes);
}

}  // namespace orvane::design
