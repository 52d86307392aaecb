// The import's records as they travel between the program and the page: the
// Analysis shown for review, the Proposal the page posts back with the
// reviewer's choices, the Result of an apply, and the row-per-item cut that
// rides inside the first two.
#ifndef ORVANE_CSVLOAD_RECORDS_H_
#define ORVANE_CSVLOAD_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "csvload/plan.h"
#include "csvload/titles.h"

namespace orvane::csvload {

// How a row-per-item file is cut into parents and items.
struct LineItems {
  std::string key;                   // the column naming the parent
  std::vector<std::string> columns;  // item columns, key excluded
  std::vector<std::string> echo;     // parent columns repeated on items
  std::string key_split;             // "_" or "": parent key, item number
  std::vector<std::string> ident;    // item columns that mark an item row
  std::vector<std::string> gather;   // parent columns gathered from all rows
  bool copies = false;               // parent data may come from any row
  std::string doc_type;              // the item record type
  std::string key_as;                // never sent: the item part's key header

  json::Value ToJSON() const;
  static base::Result<LineItems> FromJSON(const json::Value& v);
};

struct AnalysisColumn {
  std::string column;
  std::string field;
  std::string label;
  std::string type;
  std::vector<std::string> options;
  std::string reason;
  std::vector<std::string> samples;
  bool existing = false;
  std::string section;
  std::string currency;
  std::string unit;
  int64_t decimals = 0;
  bool needs_date_format = false;
  std::vector<std::string> new_options;

  json::Value ToJSON() const;
};

struct Analysis {
  std::string doc_type;
  bool doc_type_new = false;
  std::vector<AnalysisColumn> columns;
  int64_t rows_read = 0;
  std::vector<std::string> questions;
  std::vector<std::string> key_candidates;
  bool unrelated = false;
  int64_t matched_columns = 0;
  std::optional<LineItems> line_items;

  json::Value ToJSON() const;
};

struct ProposalColumn {
  std::string column;
  std::string field;
  std::string label;
  std::string type;
  std::vector<std::string> options;
  std::string section;
  std::string currency;
  std::string unit;
  int64_t decimals = 0;
  bool skip = false;
  std::vector<std::string> add_options;
};

struct Proposal {
  std::string doc_type;
  std::string label;
  std::string date_layout;
  std::vector<ProposalColumn> columns;
  std::string match_field;
  std::optional<LineItems> line_items;
  // What the file's columns hold; filled by NoteBlankColumns, never sent.
  ColumnFacts facts;

  json::Value ToJSON() const;
  // A missing key reads as empty; a value of the wrong type fails.
  static base::Result<Proposal> FromJSON(const json::Value& v);

  // The reviewer's choice for each header position: the proposal column of
  // that position when it names the same header, else the next unused column
  // of that header in order. A skipped column is "-", a column with a field
  // that field; none otherwise.
  Overrides OverridesFor(const Row& headers) const;
  // For each header position, the index of its proposal column, or -1.
  std::vector<int> ColumnsFor(const Row& headers) const;
};

struct Result {
  std::string doc_type;
  int64_t created = 0;
  int64_t updated = 0;
  int64_t unchanged = 0;
  int64_t fields_added = 0;
  bool type_created = false;
  std::vector<std::string> problems;
  std::vector<std::string> links;
  std::vector<std::string> notes;
  std::vector<std::string> left_out;

  json::Value ToJSON() const;
  static base::Result<Result> FromJSON(const json::Value& v);
};

// The refusal sentence: the lead, and when the design change made before the
// check stays, what of it stays.
std::string RefusalMessage(std::string_view lead, const Result& result);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_RECORDS_H_
