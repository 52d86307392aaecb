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
#include "runtime/server.h"

namespace orvane::runtime {

// An answer an import core gives, written by its caller.
struct ImportAnswer {
  int status = 200;
  json::Value body;
};

// The answer to a failure to read an upload: 413 with a sentence for the
// byte and row limits, 400 with the error as a sentence otherwise.
ImportAnswer ImportReadError(const base::Error& err);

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

// What one apply request carries besides the app.
struct ImportRequest {
  csvload::Row headers;
  std::vector<csvload::Row> rows;
  std::vector<std::string> notes;  // the reading notes, answered as leftOut
  csvload::Proposal proposal;
  bool validate_only = false;
  // The import this request is a part of (the page's identifier of one
  // file's import), or empty for an import of one request. With it, the
  // records get identifiers derived from it and their row, so that a part
  // sent again adds nothing twice, and the checks of one part see the parts
  // before it.
  std::string import_id;
  // The number of the file's data row the first row is (1 for a whole file).
  int64_t first_row = 1;
  // The row a spreadsheet shows each row on, which every sentence about a
  // row names; the header is row 1 where none is given.
  csvload::RowNumbers row_numbers;
  // Whether this is the import's last part: links from existing records back
  // to the imported ones are made once, over all of them.
  bool last_part = true;
};

// The apply of one table: checks everything against the design the import
// makes, then writes the design change and every record in one transaction.
// `rt` runs the design change's follow-up work and the workflows.
ImportAnswer ImportApplyCore(Runtime& rt, App& app, ImportRequest req,
                             const base::CancelToken& cancel);

// Adds the handlers of the import endpoints under their route-table names.
void RegisterImportHandlers(
    std::map<std::string, ServerHandler, std::less<>>& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_IMPORT_H_
