// The import endpoints: the analysis of an uploaded file for review, the
// conversion of a workbook or table file into CSV text for the page to cut
// into chunks, the name of an app made from a file, and the apply that turns
// a reviewed proposal into one design change and the records, all or nothing
// for each request. The cores are shared with the endpoints that read shared
// spreadsheets.
#ifndef ORVANE_RUNTIME_API_API_IMPORT_H_
#define ORVANE_RUNTIME_API_API_IMPORT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "csvload/read.h"
#include "csvload/records.h"
#include "design/field.h"
#include "runtime/api/handler_table.h"
#include "runtime/imports/import_apply.h"

namespace orvane::runtime {

// The answer to a failure to read an upload: 413 with a sentence for the
// byte and row limits, 400 with the error as a sentence otherwise.
ImportAnswer ImportReadError(const base::Error& err);

// Writes an import core's answer: its status and JSON body.
void WriteImportAnswer(ResponseWriter& w, const ImportAnswer& a);

// The fields of a record type in the app's current design, in form order.
std::vector<design::Field> AppFields(App& app, std::string_view type);

// Builds the analysis answer. `sections` is empty or one per header;
// `siblings` are other tables that go into the same type.
ImportAnswer ImportAnalyzeCore(App& app, const std::string& type, bool type_new,
                               const csvload::Row& headers,
                               const std::vector<csvload::Row>& rows,
                               const std::vector<std::string>& sections,
                               const std::vector<csvload::Table>& siblings,
                               const std::optional<csvload::LineItems>& cut);

// Adds the handlers of the import endpoints under their route-table keys.
void RegisterImportHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_IMPORT_H_
