// The apply of an import: one table (or a row-per-item file's two) checked
// against the design the import makes, then written with the design change in
// one transaction, all or nothing for each request.
#ifndef ORVANE_RUNTIME_IMPORTS_IMPORT_APPLY_H_
#define ORVANE_RUNTIME_IMPORTS_IMPORT_APPLY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "csvload/read.h"
#include "csvload/records.h"
#include "csvload/text.h"
#include "runtime/app/app.h"

namespace orvane::runtime {

class DesignHost;

// An answer an import core gives, written by its caller.
struct ImportAnswer {
  int status = 200;
  json::Value body;
};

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
// `host` runs the design change's follow-up work and the workflows.
ImportAnswer ImportApplyCore(DesignHost& host, App& app, ImportRequest req,
                             const base::CancelToken& cancel);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_IMPORTS_IMPORT_APPLY_H_
