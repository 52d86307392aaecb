// The view and lens endpoints: a view's data for the page with the viewer's
// overlay, one page at a time, and the lens each viewer saves per view on
// this device.
#ifndef ORVANE_RUNTIME_API_API_VIEWS_H_
#define ORVANE_RUNTIME_API_API_VIEWS_H_

#include <map>
#include <string>

#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// Rows per page when the request names no limit, and the most one page holds
// (every row is sent only when the request asks for "all").
inline constexpr size_t kViewPageDefault = 200;
inline constexpr size_t kViewPageMax = 1000;
// The largest lens body read.
inline constexpr size_t kMaxLensBody = 9216;

// Adds handleGetView, handleGetLens and handlePutLens.
void RegisterViewHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_VIEWS_H_
