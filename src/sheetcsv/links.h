// The texts of the spreadsheet service: a pasted link read as a spreadsheet
// id and tab id (gid), the service's addresses built from them, the file name
// of a tab's export split into book and tab, and the service's default tab
// names and error values. Pure functions.
#ifndef ORVANE_SHEETCSV_LINKS_H_
#define ORVANE_SHEETCSV_LINKS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "sheetcsv/service.h"

namespace orvane::sheetcsv {

struct SheetLink {
  std::string id;
  std::string gid;  // empty when the link names no tab
};

// The spreadsheet and tab a link names. Only the id and gid are taken from
// it: requests go to addresses built from the service's settings, never to
// the link itself. Error: ErrNotSheetLink.
base::Result<SheetLink> Parse(std::string_view text, const Service& service);

// The id and gid forms the service writes.
bool IsSpreadsheetID(std::string_view id);
bool IsGID(std::string_view gid);

// The service's addresses for a spreadsheet (and a tab when gid is not
// empty): the CSV export, the tab list and the cell view of one tab.
std::string ExportURL(const Service& service, std::string_view id,
                      std::string_view gid);
std::string TabListURL(const Service& service, std::string_view id);
std::string CellViewURL(const Service& service, std::string_view id,
                        std::string_view gid);

// The "filename" parameter of a Content-Disposition header, trimmed (its
// RFC 5987 form "filename*" first); empty when the header has none or does
// not read as a disposition with parameters.
std::string ExportName(std::string_view content_disposition);

struct ExportNameParts {
  std::string book;
  std::string tab;
};
// "Budget 2024 - Q1 - March.csv" gives "Budget 2024 - Q1" and "March".
ExportNameParts SplitExportName(std::string_view name);

// "Sheet1", "Tabelle 2", "Feuille 1": a name the service gives a new tab.
bool IsDefaultTabName(std::string_view name);
// "#N/A", "#REF!", "#DIV/0!" and the like, in any case.
bool IsSpreadsheetError(std::string_view cell);

}  // namespace orvane::sheetcsv

#endif  // ORVANE_SHEETCSV_LINKS_H_
