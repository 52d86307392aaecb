// Upper halves of the single-byte code pages (see codepage_tables.cc).
#ifndef ORVANE_CSVLOAD_CODEPAGE_TABLES_H_
#define ORVANE_CSVLOAD_CODEPAGE_TABLES_H_

namespace orvane::csvload::internal {

extern const char16_t kCp437[128];
extern const char16_t kCp850[128];
extern const char16_t kCp852[128];
extern const char16_t kCp866[128];
extern const char16_t kWindows1250[128];
extern const char16_t kWindows1251[128];
extern const char16_t kWindows1252[128];

}  // namespace orvane::csvload::internal

#endif  // ORVANE_CSVLOAD_CODEPAGE_TABLES_H_
