/*
 * Reads the server cursor, stored as text in the single sync_state row with id 1, and parses it
 * strictly as a signed 64-bit decimal number.
 */
#include "runtime/syncdriver/replica_cursor.h"

#include <charconv>
#include <string>
#include <system_error>

#include "base/quote.h"

namespace orvane::runtime {

base::Result<int64_t> ReplicaCursor(appdb::Querier& db) {
  auto row = db.QueryRow("SELECT server_cursor FROM sync_state WHERE id = 1");
  if (!row) return base::Fail(row.error().Wrap("read replica cursor"));
  if (!*row) {
    return base::Fail(base::ErrorKind::kNotFound,
                      "read replica cursor: no sync state row");
  }
  const std::string text = (*row)->Text(0);
  // An empty text counts as cursor 0, while a missing row is an error.
  if (text.empty()) return int64_t{0};
  int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A leading sign is read as written.
  if (*first == '+' && text.size() > 1 && text[1] != '-') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // The whole text must be used up: "12x" yields 12 but stops at the x, so it fails as invalid
  // syntax.
  if (ec == std::errc() && ptr == last && first != last) return value;
  std::string why = ec == std::errc::result_out_of_range ? "value out of range"
                                                         : "invalid syntax";
  return base::Fail(base::ErrorKind::kInvalidArgument,
                    "bad replica cursor " + base::Quote(text) + ": " + why);
}

}  // namespace orvane::runtime
