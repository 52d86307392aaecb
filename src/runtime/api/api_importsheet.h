// The shared-spreadsheet import endpoints: the plan of a spreadsheet shared
// by link (every tab and what it holds), the analysis of one tab (pooled with
// the tabs that merge into the same record type) and its apply. The analysis
// and the apply are the file import's own, fed with rows fetched from the
// spreadsheet service instead of an upload; every apply fetches the tab
// again, so what it imports is the tab as it is then.
#ifndef ORVANE_RUNTIME_API_API_IMPORTSHEET_H_
#define ORVANE_RUNTIME_API_API_IMPORTSHEET_H_

#include <map>
#include <string>
#include <string_view>

#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// At most this many sibling tabs are read for one analysis.
inline constexpr size_t kMaxSiblingTabs = 50;

// The record type a tab's export name gives: its tab name unless that is one
// the service gives new tabs, else its book name; "record" when neither
// holds a letter or digit.
std::string DocTypeFromSheetExport(std::string_view export_name);

// Adds the handlers of the three sheet import endpoints.
void RegisterImportSheetHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_IMPORTSHEET_H_
