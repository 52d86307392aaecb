#include "documents/head_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace orvane::documents {
namespace {

// " LIMIT n" for a limit above 0.
std::string LimitClause(size_t limit) {
  return limit == 0 ? std::string() : fmt::format(" LIMIT {}", limit);
}

base::Result<int64_t> CountOf(base::Result<std::optional<appdb::Row>> row) {
  if (!row) return base::Fail(std::move(row).error());
  return *row ? (*row)->Int64(0) : 0;
}

// Every head, less the design and system ones, less the trashed data
// records. The whole count is SQLite's count of the smallest index, which
// reads its pages without decoding a row; the design and system records are
// found through the type index, among the types that begin with one of their
// letters (LIKE ignores ASCII case, so both cases); the trash through the
// partial deletion index. Testing every record's type instead read and
// matched every row of the type index (seconds at a million records).
constexpr std::string_view kCountLiveData =
    "SELECT (SELECT count(*) FROM docs) - (SELECT count(*) FROM docs WHERE "
    "((type >= 'D' AND type < 'E') OR (type >= 'S' AND type < 'T') OR "
    "(type >= 'd' AND type < 'e') OR (type >= 's' AND type < 't')) AND "
    "(type LIKE 'design:%' OR type LIKE 'system:%')) - (SELECT count(*) FROM "
    "docs WHERE deleted_at IS NOT NULL AND type NOT LIKE 'design:%' AND type "
    "NOT LIKE 'system:%')";

}  // namespace

base::Result<std::vector<std::string>> LiveTypes(appdb::Querier& q,
                                                 size_t limit) {
  std::vector<std::string> out;
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach("SELECT DISTINCT type FROM docs WHERE deleted_at IS NULL "
                  "ORDER BY type" +
                      LimitClause(limit),
                  [&](const appdb::Row& r) -> base::Status {
                    out.push_back(r.Text(0));
                    return base::Ok();
                  }),
      "list record types");
  return out;
}

base::Result<std::vector<std::pair<std::string, int64_t>>> LiveCountsByType(
    appdb::Querier& q, size_t limit) {
  std::vector<std::pair<std::string, int64_t>> out;
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach("SELECT type, count(*) FROM docs WHERE deleted_at IS NULL "
                  "GROUP BY type ORDER BY type" +
                      LimitClause(limit),
                  [&](const appdb::Row& r) -> base::Status {
                    out.emplace_back(r.Text(0), r.Int64(1));
                    return base::Ok();
                  }),
      "count records by type");
  return out;
}

base::Result<int64_t> CountLiveOfType(appdb::Querier& q,
                                      std::string_view type) {
  ORVANE_ASSIGN_OR_RETURN(
      int64_t n,
      CountOf(q.QueryRow(
          "SELECT count(*) FROM docs WHERE type = ? AND deleted_at IS NULL",
          type)),
      "count records of " + std::string(type));
  return n;
}

base::Result<int64_t> CountLiveOfTypeUpTo(appdb::Querier& q,
                                          std::string_view type,
                                          std::string_view upto) {
  // The unary "+" keep the planner off the type and key indexes for the
  // trashed ones, which would walk every record of the type.
  ORVANE_ASSIGN_OR_RETURN(
      int64_t all,
      CountOf(q.QueryRow(
          "SELECT count(*) FROM docs WHERE type = ? AND doc_uuid <= ?", type,
          upto)),
      "count records of " + std::string(type));
  ORVANE_ASSIGN_OR_RETURN(
      int64_t trashed,
      CountOf(q.QueryRow("SELECT count(*) FROM docs WHERE deleted_at IS NOT "
                         "NULL AND +type = ? AND +doc_uuid <= ?",
                         type, upto)),
      "count trashed records of " + std::string(type));
  return std::max<int64_t>(all - trashed, 0);
}

base::Result<bool> HasLiveOfType(appdb::Querier& q, std::string_view type) {
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> row,
      q.QueryRow(
          "SELECT 1 FROM docs WHERE type = ? AND deleted_at IS NULL LIMIT 1",
          type),
      "find a record of " + std::string(type));
  return row.has_value();
}

base::Result<int64_t> CountLiveDataRecords(appdb::Querier& q) {
  ORVANE_ASSIGN_OR_RETURN(int64_t n, CountOf(q.QueryRow(kCountLiveData)),
                          "count records");
  return n;
}

}  // namespace orvane::documents
