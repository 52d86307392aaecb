// The statement a search reads its hits with. A full-text index kept beside
// the records (each of its rows naming its record in a doc_uuid column, its
// rowid that of the record's head row) is read in one statement with the
// records a search shows, so that SQLite walks the index and the head rows
// together and a ranked index hands rows over in its own order: the index's
// part of the statement comes from its owner, the records' part from here.
#ifndef ORVANE_DOCUMENTS_SHOWN_RECORDS_H_
#define ORVANE_DOCUMENTS_SHOWN_RECORDS_H_

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"

namespace orvane::documents {

// Which records a search shows: live data records (never design or system
// ones), of some types and under one parent when asked.
struct ShownFilter {
  std::span<const std::string> types;  // empty: every data type
  std::string_view parent_uuid;        // empty: any
  // Per record type, the reference field whose record stands in for a
  // parent when the record has no live one.
  const std::map<std::string, std::string, std::less<>>* link_fields = nullptr;
};

// The index's part of the statement.
struct IndexPart {
  // The index table. Empty: no index, the one head row whose rowid is the
  // statement's last argument (set by the caller).
  std::string_view table;
  // The expression of the third column (the index row's snippet) and its
  // arguments.
  std::string_view third_column;
  std::vector<appdb::Arg> third_args;
  // A condition on the index, put before those on the records; empty for
  // none.
  std::string_view condition;
  std::vector<appdb::Arg> condition_args;
};

struct ShownStatement {
  std::string sql;
  std::vector<appdb::Arg> args;
};

// The statement of the index rows (or the one head row) with the records
// the filter shows, in no particular order. Its columns: 0 the record, 1
// title, 2 the third column, 3 type, 4 change time, 5 readers (stored JSON
// text), 6 and 7 the title and readers of the record's live parent (NULL
// when it has none), 8 and 9 those of the live record its type's link field
// names (NULL without link fields), 10 the rowid. The caller may add
// conditions on the index (" AND ...") and an ORDER BY, with their
// arguments after these. The arguments point into the filter's texts, which
// must outlive the statement's use.
ShownStatement ShownRecordsStatement(const ShownFilter& filter,
                                     const IndexPart& index);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_SHOWN_RECORDS_H_
