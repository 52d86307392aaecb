// The program's client of the spreadsheet service, for sheets their owner
// shared with anyone who has the link: one tab's CSV export with the file
// name the service gives it, the list of a spreadsheet's tabs, and the links
// in a tab's cells. Every request is a GET to an address built from the
// service's settings, bound to the caller's cancellation token; redirects are
// followed only to https addresses on the document host or under its content
// domain, at most four; every body read has a cap, and going over it is an
// error, never a silent cut.
#ifndef ORVANE_SHEETCSV_CLIENT_H_
#define ORVANE_SHEETCSV_CLIENT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "net/http_client.h"
#include "sheetcsv/service.h"

namespace orvane::sheetcsv {

// The import's byte limit, for every body read from the service.
inline constexpr size_t kMaxBody = size_t{8} << 20;
// Requests one fetch may make: the first and at most four redirects.
inline constexpr int kMaxRequests = 5;

struct Tab {
  std::string gid;   // decimal digits, as the service writes them
  std::string name;  // unescaped and trimmed
};

struct CellLink {
  int row = 0;       // in the cell view's table, its header row included
  int col = 0;       // in that row, its row-number cell included
  std::string text;  // the cell's visible text, trimmed
  std::string url;   // the target, the service's redirect wrapper removed
};

struct Export {
  std::string csv;   // the body, at most kMaxBody bytes
  std::string name;  // the export's file name; empty when not given
};

// One tab's CSV export (the first tab when gid is empty). Errors:
// ErrNotSheetLink (a bad id or gid; nothing is requested), ErrNotShared,
// ErrNoSpreadsheet, ErrNoSuchTab wrapped as "... (gid=N)", the busy and
// refused sentences, "reach Google Sheets: ..." for transport failures and
// refused redirects, and kTooLarge beyond kMaxBody.
base::Result<Export> FetchNamed(net::HttpClient& client, const Service& service,
                                std::string_view id, std::string_view gid,
                                const base::CancelToken& cancel);

// The tabs in the service's order, each gid once. ErrTabList when the page
// lists none or answers another status.
base::Result<std::vector<Tab>> Tabs(net::HttpClient& client,
                                    const Service& service, std::string_view id,
                                    const base::CancelToken& cancel);

// The links in one tab's cells, in document order.
base::Result<std::vector<CellLink>> TabLinks(net::HttpClient& client,
                                             const Service& service,
                                             std::string_view id,
                                             std::string_view gid,
                                             const base::CancelToken& cancel);

// ---- The pieces, for tests ----

// Whether a redirect to `location` (resolved against `from`) may be followed
// after `made` requests: the next address, or "too many redirects",
// ErrNotShared for the sign-in host, or "refusing redirect off Google (host)".
base::Result<std::string> NextHop(const Service& service, std::string_view from,
                                  std::string_view location, int made);

// The tab entries of the tab-list page.
std::vector<Tab> ParseTabList(std::string_view page);
// A name as the page's script writes it, unescaped.
std::string UnescapeJS(std::string_view s);
// The links of a cell view's table.
std::vector<CellLink> ParseCellLinks(std::string_view html,
                                     const Service& service);
// The target of the service's redirect link, or the link as written.
std::string UnwrapRedirect(std::string_view link, const Service& service);

}  // namespace orvane::sheetcsv

#endif  // ORVANE_SHEETCSV_CLIENT_H_
