/*
 * Builds the SQL text and its argument list side by side without running anything. The
 * placeholders are positional, so arguments are pushed in the order their ? stand in the finished
 * text: third column, link fields, index condition, types, parent, rowid. Moving a clause means
 * moving its arguments too.
 */
#include "documents/shown_records.h"

namespace orvane::documents {

ShownStatement ShownRecordsStatement(const ShownFilter& filter,
                                     const IndexPart& index) {
  ShownStatement st;
  st.args = index.third_args;
  std::string ref_join;
  std::string ref_columns = "NULL, NULL";
  // An empty map must skip the join, since a CASE without a WHEN arm is a syntax error; the two
  // NULLs then keep the rowid at column 10.
  if (filter.link_fields != nullptr && !filter.link_fields->empty()) {
    // The map is ordered, so the CASE arms go by ascending type name.
    ref_join =
        "LEFT JOIN doc_refs dr ON dr.doc_uuid = d.doc_uuid AND dr.field = "
        "(CASE d.type";
    for (const auto& [type, field] : *filter.link_fields) {
      ref_join += " WHEN ? THEN ?";
      st.args.push_back(std::string_view(type));
      st.args.push_back(std::string_view(field));
    }
    // A type without an arm compares field with NULL, which matches no row, so lp's columns come
    // out NULL.
    ref_join +=
        " ELSE NULL END)\n"
        "LEFT JOIN docs lp ON lp.doc_uuid = dr.value AND lp.deleted_at IS "
        "NULL";
    ref_columns = "lp.title, lp.readers";
  }
  const bool by_rowid = index.table.empty();
  // The record and the rowid are read from the index's row when there is
  // one: the index's own columns need no lookup.
  const std::string key =
      by_rowid ? std::string("d") : std::string(index.table);
  st.sql = "SELECT " + key + ".doc_uuid, d.title, " +
           std::string(index.third_column) +
           ", d.type, d.updated_at, d.readers, p.title, p.readers, " +
           ref_columns + ", " + key + ".rowid\n";
  if (by_rowid) {
    st.sql += "FROM docs d\n";
  } else {
    st.sql +=
        "FROM " + key + "\nJOIN docs d ON d.doc_uuid = " + key + ".doc_uuid\n";
  }
  // The deleted_at test sits in the ON clause: in the WHERE it would drop records whose parent is
  // trashed.
  st.sql +=
      "LEFT JOIN docs p ON p.doc_uuid = d.parent_uuid AND p.deleted_at IS "
      "NULL\n";
  if (!ref_join.empty()) st.sql += ref_join + "\n";
  st.sql += "WHERE ";
  if (!index.condition.empty()) {
    st.sql += std::string(index.condition) + " AND ";
    st.args.insert(st.args.end(), index.condition_args.begin(),
                   index.condition_args.end());
  }
  st.sql += "d.deleted_at IS NULL\n";
  st.sql += "AND d.type NOT LIKE 'design:%' AND d.type NOT LIKE 'system:%'";
  if (!filter.types.empty()) {
    st.sql += " AND d.type IN (?";
    // Starts at 1 because the first ? is already written: three types give "IN (?, ?, ?)".
    for (size_t i = 1; i < filter.types.size(); ++i) st.sql += ", ?";
    st.sql += ")";
    for (const std::string& t : filter.types)
      st.args.push_back(std::string_view(t));
  }
  if (!filter.parent_uuid.empty()) {
    st.sql += " AND d.parent_uuid = ?";
    st.args.push_back(filter.parent_uuid);
  }
  if (by_rowid) {
    st.sql += " AND d.rowid = ?";
    // Placeholder value, pushed last so the caller can overwrite it at the back of args.
    st.args.push_back(int64_t{0});
  }
  return st;
}

}  // namespace orvane::documents
