// Row-per-item files: an order export that repeats the order on every line of
// the order, a product export that repeats the product on every variant,
// invoice lines numbered "1001_1", "1001_2". Such a file is recognised, cut
// into a parent part (one row per key) and an item part (one row per item),
// and at apply time cut again the same way, each item knowing its parent.
#ifndef ORVANE_CSVLOAD_LINEITEMS_H_
#define ORVANE_CSVLOAD_LINEITEMS_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "csvload/read.h"
#include "csvload/records.h"

namespace orvane::csvload {

// The result of detection on a file.
struct LineSplit {
  Table parent;
  Table items;
  std::vector<std::string> echo, ident, gather;
  bool copies = false;
  std::string key_split;
  std::string doc_type;
};

struct PreparedLines {
  std::optional<LineItems> cut;  // none: a plain table
  Row headers;                   // what the caller analyses
  std::vector<Row> rows;
};
PreparedLines PrepareLineItems(const Row& headers,
                               const std::vector<Row>& rows);

std::optional<LineSplit> SplitLineItems(const Row& headers,
                                        const std::vector<Row>& rows);
std::optional<LineSplit> SplitOn(size_t key, std::string_view separator,
                                 const Row& headers,
                                 const std::vector<Row>& rows);
std::string KeyPart(std::string_view value, std::string_view separator);

// The cut repeated at apply time. `parent_of` gets, per item row, the index
// of its parent row in the parent table (-1 when its key has none).
struct CutTables {
  Table parent;
  Table items;
  std::vector<int> parent_of;
  // The row of the file each parent row was first met on, and each item row
  // came from (indices into the rows given).
  std::vector<size_t> parent_from, item_from;
};
CutTables SplitByLineItems(const Row& headers, const std::vector<Row>& rows,
                           const LineItems& cut);

// Names the item part's key column after the parent ("Order ID").
void NameItemKey(LineItems& cut, std::string_view parent_type, Table& items);
Result MergeLineItemResults(const LineItems& cut, const Result& parent,
                            const Result& items);
// The record type of the parent part when the name was guessed.
std::string LinedParentType(std::string_view name,
                            const std::optional<LineItems>& cut);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_LINEITEMS_H_
