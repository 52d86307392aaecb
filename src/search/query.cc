#include "search/query.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "documents/head_rows.h"
#include "model/document.h"
#include "search/text.h"

namespace orvane::search {
namespace {

// Read rights by the stored readers text; many records share one list.
class ReadCheck {
 public:
  explicit ReadCheck(const security::Identity& viewer) : viewer_(viewer) {}

  base::Result<bool> Readable(const std::string& readers_text) {
    if (auto it = seen_.find(readers_text); it != seen_.end())
      return it->second;
    model::SecurityMeta meta;
    if (!readers_text.empty()) {
      ORVANE_ASSIGN_OR_RETURN(meta.readers,
                              documents::DecodeIdentityList(readers_text));
    }
    bool ok = viewer_.CanRead(meta);
    seen_.emplace(readers_text, ok);
    return ok;
  }

 private:
  const security::Identity& viewer_;
  std::unordered_map<std::string, bool> seen_;
};

struct Statement {
  std::string sql;
  std::vector<appdb::Arg> args;
};

Statement BuildStatement(const SearchRequest& request,
                         const std::string& match) {
  Statement st;
  std::string ref_join;
  std::string ref_columns = "NULL, NULL";
  if (!request.link_fields.empty()) {
    // The map is ordered, so the CASE arms go by ascending type name.
    ref_join =
        "LEFT JOIN doc_refs dr ON dr.doc_uuid = d.doc_uuid AND dr.field = "
        "(CASE d.type";
    for (const auto& [type, field] : request.link_fields) {
      ref_join += " WHEN ? THEN ?";
      st.args.push_back(std::string_view(type));
      st.args.push_back(std::string_view(field));
    }
    ref_join +=
        " ELSE NULL END)\n"
        "LEFT JOIN docs lp ON lp.doc_uuid = dr.value AND lp.deleted_at IS "
        "NULL";
    ref_columns = "lp.title, lp.readers";
  }
  st.sql =
      "SELECT docs_fts.doc_uuid, d.title, "
      "snippet(docs_fts, 2, char(2), char(3), '…', 12), "
      "d.type, d.updated_at, d.readers, p.title, p.readers, " +
      ref_columns +
      "\nFROM docs_fts\n"
      "JOIN docs d ON d.doc_uuid = docs_fts.doc_uuid\n"
      "LEFT JOIN docs p ON p.doc_uuid = d.parent_uuid AND p.deleted_at IS "
      "NULL\n";
  if (!ref_join.empty()) st.sql += ref_join + "\n";
  st.sql +=
      "WHERE docs_fts MATCH ? AND d.deleted_at IS NULL\n"
      "AND d.type NOT LIKE 'design:%' AND d.type NOT LIKE 'system:%'";
  st.args.push_back(std::string_view(match));
  if (!request.types.empty()) {
    st.sql += " AND d.type IN (?";
    for (size_t i = 1; i < request.types.size(); ++i) st.sql += ", ?";
    st.sql += ")";
    for (const std::string& t : request.types)
      st.args.push_back(std::string_view(t));
  }
  if (!request.parent_uuid.empty()) {
    st.sql += " AND d.parent_uuid = ?";
    st.args.push_back(std::string_view(request.parent_uuid));
  }
  // Best match first by BM25 with the title weighted 8 and the body 1 (the
  // UUID column 0). Asked of FTS5 as its rank rather than as ORDER BY
  // bm25(...): FTS5 then hands the rows over already in rank order, so the
  // snippets and joins are computed only for the rows read, not for every
  // match before a sort (ten times faster when thousands of records match).
  st.sql +=
      " AND docs_fts.rank MATCH 'bm25(0.0, 8.0, 1.0)'"
      " ORDER BY docs_fts.rank";
  return st;
}

}  // namespace

std::string BuildMatch(std::string_view query) {
  std::vector<std::string_view> words = SplitOnSpace(query);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view raw = words[i];
    bool prefix = raw.ends_with('*') || i + 1 == words.size();
    // Quotes go first so that a word such as "*" cannot survive as a lone
    // asterisk between them.
    std::string word;
    for (char c : raw) {
      if (c != '"') word.push_back(c);
    }
    size_t b = word.find_first_not_of('*');
    if (b == std::string::npos) continue;
    size_t e = word.find_last_not_of('*');
    word = word.substr(b, e - b + 1);
    if (!out.empty()) out.push_back(' ');
    out.push_back('"');
    out.append(word);
    out.push_back('"');
    if (prefix) out.push_back('*');
  }
  return out;
}

base::Result<SearchPageResult> SearchPage(appdb::DB& db,
                                          const security::Identity& viewer,
                                          const SearchRequest& request) {
  SearchPageResult page;
  std::string match = BuildMatch(request.query);
  if (match.empty()) return page;
  Statement st = BuildStatement(request, match);

  // A read transaction gives a statement that can be stepped and abandoned
  // once the page is full.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.Begin(), "search");
  {
    ORVANE_ASSIGN_OR_RETURN(appdb::Stmt stmt, tx.Prepare(st.sql), "search");
    ORVANE_RETURN_IF_ERROR(stmt.BindAll(st.args), "search");
    ReadCheck check(viewer);
    int64_t readable = 0;
    while (true) {
      ORVANE_ASSIGN_OR_RETURN(bool has_row, stmt.Step(), "search");
      if (!has_row) break;
      Hit hit;
      hit.doc_uuid = stmt.ColumnText(0);
      hit.title = stmt.ColumnText(1);
      hit.snippet = stmt.ColumnText(2);
      hit.doc_type = stmt.ColumnText(3);
      hit.updated_at = stmt.ColumnInt64(4);
      std::string readers = stmt.ColumnText(5);
      std::optional<std::string> parent_title = stmt.ColumnNullableText(6);
      std::string parent_readers = stmt.ColumnText(7);
      if (!parent_title) {
        parent_title = stmt.ColumnNullableText(8);
        parent_readers = stmt.ColumnText(9);
      }
      ORVANE_ASSIGN_OR_RETURN(bool can_read, check.Readable(readers),
                              "search: decode readers");
      if (!can_read) continue;
      if (parent_title) {
        ORVANE_ASSIGN_OR_RETURN(bool parent_ok, check.Readable(parent_readers),
                                "search: decode parent readers");
        if (parent_ok) hit.parent = std::move(*parent_title);
      }
      if (hit.snippet.find(kMarkOpen) == std::string::npos) hit.snippet.clear();
      ++readable;
      if (readable <= request.offset) continue;
      if (request.limit > 0 &&
          static_cast<int64_t>(page.hits.size()) >= request.limit) {
        page.more = true;
        break;
      }
      page.hits.push_back(std::move(hit));
    }
  }
  (void)tx.Rollback();  // read only: nothing to keep
  return page;
}

}  // namespace orvane::search
