// The refusals of the spreadsheet client. Each is a base::Error whose message
// is the sentence a person reads; callers recognise them with Is(error,
// Sentinel), which reads a payload that survives wrapping, never the text.
#ifndef ORVANE_SHEETCSV_ERRORS_H_
#define ORVANE_SHEETCSV_ERRORS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::sheetcsv {

enum class Sentinel {
  kNotSheetLink,   // the text is not a spreadsheet link
  kNotShared,      // the sheet is not shared with anyone who has the link
  kNoSpreadsheet,  // the service has no spreadsheet at that id
  kNoSuchTab,      // the spreadsheet has no tab with that gid
  kTabList,        // the list of tabs (or a tab's cell view) is unreadable
};

bool Is(const base::Error& error, Sentinel s);

// "that doesn't look like a Google Sheets link — it should start with
// <host>/spreadsheets/d/…"
base::Error ErrNotSheetLink(std::string_view doc_host);
base::Error ErrNotShared();
base::Error ErrNoSpreadsheet();
// The bare text, followed by " (gid=N)" when a gid is given.
base::Error ErrNoSuchTab(std::string_view gid = "");
base::Error ErrTabList();

// What was read from the service went over the cap of one body (kTooLarge):
// "<what> is larger than the import limit of 8 MiB".
base::Error BodyTooLarge(std::string_view what, size_t cap);

}  // namespace orvane::sheetcsv

#endif  // ORVANE_SHEETCSV_ERRORS_H_
