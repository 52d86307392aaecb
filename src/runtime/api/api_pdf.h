// The PDF endpoints: one record, and a view as a printable table with the
// viewer's overlay and optional totals.
#ifndef ORVANE_RUNTIME_API_API_PDF_H_
#define ORVANE_RUNTIME_API_API_PDF_H_

#include <map>
#include <string>

#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// The most rows a view's PDF prints; a longer list is cut and says so in its
// title, and carries no totals.
inline constexpr size_t kListPdfMaxRows = 2000;

// Adds handleDocPDF and handleViewPDF.
void RegisterPdfHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_PDF_H_
