#include "search/query.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "documents/head_rows.h"
#include "documents/shown_records.h"
#include "model/document.h"
#include "search/prefix_terms.h"
#include "search/query_internal.h"
#include "search/text.h"
#include "search/top_hits.h"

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

// Which hits a statement reads.
enum class Rows {
  kAll,
  // Every hit, best first, ranked by FTS5.
  kRanked,
  // The single index row whose rowid is the last argument (set by the
  // caller).
  kOne,
  // The index rows whose rowids are listed in the last argument (a JSON
  // array, set by the caller). The list is a filter on the walk over the
  // match, not handed to the index ("+"): the index would look each rowid up
  // on its own.
  kListed,
  // The record whose head row's rowid (that of its index row) is the last
  // argument, with the snippet given as the first (both set by the caller):
  // the match is not opened again.
  kRecord,
};

// The statement of the hits with their records, in no particular order.
Statement BuildStatement(const SearchRequest& request, const std::string& match,
                         Rows rows) {
  const documents::ShownFilter filter{.types = request.types,
                                      .parent_uuid = request.parent_uuid,
                                      .link_fields = &request.link_fields};
  documents::IndexPart index;
  if (rows == Rows::kRecord) {
    index.third_column = "?";
    index.third_args.push_back(std::string_view());
  } else {
    index.table = "docs_fts";
    index.third_column = kSnippetSql;
    index.condition = "docs_fts MATCH ?";
    index.condition_args.push_back(std::string_view(match));
  }
  documents::ShownStatement shown =
      documents::ShownRecordsStatement(filter, index);
  Statement st{std::move(shown.sql), std::move(shown.args)};
  if (rows == Rows::kOne) {
    st.sql += " AND docs_fts.rowid = ?";
    st.args.push_back(int64_t{0});
  } else if (rows == Rows::kListed) {
    st.sql += " AND +docs_fts.rowid IN (SELECT value FROM json_each(?))";
    st.args.push_back(std::string_view());
  } else if (rows == Rows::kRanked) {
    // Best match first by BM25 with the title weighted 8 and the body 1 (the
    // UUID column 0, as kColumnWeights). Asked of FTS5 as its rank rather
    // than as ORDER BY bm25(...): FTS5 then hands the rows over already in
    // rank order, so the snippets and joins are computed only for the rows
    // read.
    st.sql +=
        " AND docs_fts.rank MATCH 'bm25(0.0, 8.0, 1.0)'"
        " ORDER BY docs_fts.rank";
  }
  return st;
}

}  // namespace

std::string BuildMatch(std::string_view query) {
  // A control character (a NUL above all, which ends a string for FTS5's
  // query parser) separates words as white space does.
  std::string text(query);
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  std::vector<std::string_view> words = SplitOnSpace(text);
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

namespace {

// Reads the hits of a statement's rows into a page: drops what the viewer may
// not read, skips the offset, stops one readable hit beyond the limit.
class PageBuilder {
 public:
  PageBuilder(const security::Identity& viewer, const SearchRequest& request)
      : check_(viewer), request_(request) {}

  // Takes a row of the statement. True once the page is complete.
  base::Result<bool> Add(const appdb::Row& row) {
    Hit hit;
    hit.doc_uuid = row.Text(0);
    hit.title = row.Text(1);
    hit.snippet = row.Text(2);
    hit.doc_type = row.Text(3);
    hit.updated_at = row.Int64(4);
    std::string readers = row.Text(5);
    std::optional<std::string> parent_title = row.NullableText(6);
    std::string parent_readers = row.Text(7);
    if (!parent_title) {
      parent_title = row.NullableText(8);
      parent_readers = row.Text(9);
    }
    ORVANE_ASSIGN_OR_RETURN(bool can_read, check_.Readable(readers),
                            "search: decode readers");
    if (!can_read) return false;
    if (parent_title) {
      ORVANE_ASSIGN_OR_RETURN(bool parent_ok, check_.Readable(parent_readers),
                              "search: decode parent readers");
      if (parent_ok) hit.parent = std::move(*parent_title);
    }
    if (hit.snippet.find(kMarkOpen) == std::string::npos) hit.snippet.clear();
    ++readable_;
    if (readable_ <= request_.offset) return false;
    if (request_.limit > 0 &&
        static_cast<int64_t>(page_.hits.size()) >= request_.limit) {
      page_.more = true;
      return true;
    }
    page_.hits.push_back(std::move(hit));
    return false;
  }

  SearchPageResult Take() { return std::move(page_); }

 private:
  ReadCheck check_;
  const SearchRequest& request_;
  int64_t readable_ = 0;
  SearchPageResult page_;
};

// Every hit ranked by FTS5, read until the page is complete.
base::Status ReadRanked(appdb::Tx& tx, const SearchRequest& request,
                        const std::string& match, PageBuilder& page) {
  Statement st = BuildStatement(request, match, Rows::kRanked);
  ORVANE_ASSIGN_OR_RETURN(appdb::Stmt stmt, tx.Prepare(st.sql), "search");
  ORVANE_RETURN_IF_ERROR(stmt.BindAll(st.args), "search");
  while (true) {
    ORVANE_ASSIGN_OR_RETURN(bool has_row, stmt.Step(), "search");
    if (!has_row) return base::Ok();
    ORVANE_ASSIGN_OR_RETURN(bool done, page.Add(stmt.ReadRow()));
    if (done) return base::Ok();
  }
}

// The records of ranked index rows, in rank order, until the page is
// complete. Rows among few hits are read in one walk over the match; rows
// among many are looked up one by one (a lookup costs as much as walking
// some thousand hits).
class RowReader {
 public:
  RowReader(appdb::Tx& tx, const SearchRequest& request,
            const std::string& match, const internal::ReadOptions& options)
      : tx_(tx), request_(request), match_(match), options_(options) {}

  // Adds the rows of `top` from position `from` on. True once the page is
  // complete.
  base::Result<bool> Read(const TopHits& top, size_t from, PageBuilder& page) {
    std::span<const int64_t> wanted(top.rowids.begin() + from,
                                    top.rowids.end());
    // Rows whose snippet the pass read are looked up in the records alone,
    // without opening the match again.
    bool all_read = std::ranges::all_of(
        wanted, [&](int64_t rowid) { return top.snippets.contains(rowid); });
    if (!all_read &&
        top.matched <= options_.walk_per_lookup * std::ssize(wanted)) {
      ORVANE_ASSIGN_OR_RETURN(auto rows,
                              ReadWalking(top.all && from == 0, wanted));
      for (int64_t rowid : wanted) {
        auto it = rows.find(rowid);
        if (it == rows.end()) continue;  // not shown
        ORVANE_ASSIGN_OR_RETURN(bool done, page.Add(it->second));
        if (done) return true;
      }
      return false;
    }
    for (int64_t rowid : wanted) {
      auto snippet = top.snippets.find(rowid);
      Lookup& lookup = snippet != top.snippets.end() ? record_ : one_;
      if (!lookup.stmt) {
        lookup.st = BuildStatement(
            request_, match_, &lookup == &record_ ? Rows::kRecord : Rows::kOne);
        ORVANE_ASSIGN_OR_RETURN(lookup.stmt, tx_.Prepare(lookup.st.sql),
                                "search");
      }
      lookup.st.args.back() = rowid;
      if (&lookup == &record_) {
        lookup.st.args.front() = std::string_view(snippet->second);
      }
      ORVANE_RETURN_IF_ERROR(lookup.stmt.Reset(), "search");
      ORVANE_RETURN_IF_ERROR(lookup.stmt.BindAll(lookup.st.args), "search");
      ORVANE_ASSIGN_OR_RETURN(bool has_row, lookup.stmt.Step(), "search");
      if (!has_row) continue;
      ORVANE_ASSIGN_OR_RETURN(bool done, page.Add(lookup.stmt.ReadRow()));
      if (done) return true;
    }
    return false;
  }

 private:
  // A statement of one row, prepared once.
  struct Lookup {
    Statement st;
    appdb::Stmt stmt;
  };

  // The shown rows among `wanted` (every hit when `all`) by index rowid
  // (column 10).
  base::Result<std::unordered_map<int64_t, appdb::Row>> ReadWalking(
      bool all, std::span<const int64_t> wanted) {
    Statement st =
        BuildStatement(request_, match_, all ? Rows::kAll : Rows::kListed);
    std::string list;
    if (!all) {
      list = "[";
      for (int64_t rowid : wanted) {
        if (list.size() > 1) list += ',';
        list += std::to_string(rowid);
      }
      list += ']';
      st.args.back() = std::string_view(list);
    }
    ORVANE_ASSIGN_OR_RETURN(appdb::Stmt stmt, tx_.Prepare(st.sql), "search");
    ORVANE_RETURN_IF_ERROR(stmt.BindAll(st.args), "search");
    std::unordered_map<int64_t, appdb::Row> rows;
    while (true) {
      ORVANE_ASSIGN_OR_RETURN(bool has_row, stmt.Step(), "search");
      if (!has_row) return rows;
      rows.emplace(stmt.ColumnInt64(10), stmt.ReadRow());
    }
  }

  appdb::Tx& tx_;
  const SearchRequest& request_;
  const std::string& match_;
  const internal::ReadOptions& options_;
  Lookup one_;     // by the match and the rowid
  Lookup record_;  // by the rowid alone, the snippet given
};

// The best rows of the index first, then their records. Rows that are not
// shown (trashed, design, another type or parent, not readable) make the next
// round rank more rows; every round ranks in the same total order, so it goes
// on where the last one stopped.
base::Status ReadBestFirst(appdb::Tx& tx, const SearchRequest& request,
                           const std::string& match,
                           const internal::ReadOptions& options,
                           PageBuilder& page) {
  // A prefix FTS5 merges the terms of at each cursor is searched as those
  // terms when few rows hold any but the first: same rows, same
  // instances. Their snippets differ only where another term than the first
  // is in the body (a snippet weighs each phrase on its own), so a page
  // holding such a row goes back to the prefix.
  std::string searched = match;
  bool several_terms = false;
  if (options.prefix_terms && MergesPrefix(match)) {
    ORVANE_ASSIGN_OR_RETURN(std::optional<PrefixTerms> terms,
                            FindPrefixTerms(tx, match), "search");
    if (terms) {
      searched = std::move(terms->match);
      several_terms = terms->several;
    }
  }
  std::optional<RowReader> reader;
  reader.emplace(tx, request, searched, options);
  // One readable hit beyond the page tells whether there are more; twice as
  // many rows leave room for rows the viewer does not see.
  size_t k = std::numeric_limits<size_t>::max();
  if (request.limit > 0) {
    int64_t wanted = std::max<int64_t>(request.offset, 0) + request.limit + 1;
    k = std::max<size_t>(2 * static_cast<size_t>(wanted), 64);
  }
  // A match FTS5 opens at a cost gets its snippets from the pass.
  bool read_snippets = options.read_snippets.value_or(MergesPrefix(searched));
  size_t from = 0;
  while (true) {
    ORVANE_ASSIGN_OR_RETURN(
        TopHits top, FindTopHits(tx, searched, k, read_snippets, several_terms),
        "search");
    if (options.ranking_work != nullptr) *options.ranking_work += top.work;
    if (top.other_terms_in_body) {
      // The same rows in the same order from the prefix itself.
      reader.reset();
      searched = match;
      several_terms = false;
      read_snippets = options.read_snippets.value_or(MergesPrefix(match));
      reader.emplace(tx, request, searched, options);
      continue;
    }
    ORVANE_ASSIGN_OR_RETURN(bool done, reader->Read(top, from, page));
    if (done || top.all) return base::Ok();
    from = top.rowids.size();
    k = k > std::numeric_limits<size_t>::max() / 8
            ? std::numeric_limits<size_t>::max()
            : k * 8;
  }
}

}  // namespace

base::Result<SearchPageResult> SearchPage(appdb::DB& db,
                                          const security::Identity& viewer,
                                          const SearchRequest& request) {
  return internal::SearchPage(db, viewer, request, internal::ReadOptions());
}

namespace internal {

base::Result<SearchPageResult> SearchPage(appdb::DB& db,
                                          const security::Identity& viewer,
                                          const SearchRequest& request,
                                          const ReadOptions& options) {
  std::string match = BuildMatch(request.query);
  if (match.empty()) return SearchPageResult{};
  PageBuilder page(viewer, request);
  bool one_word = std::ranges::count(match, ' ') == 0;
  if (one_word && options.prefix_terms && MergesPrefix(match)) {
    ORVANE_RETURN_IF_ERROR(OpenTermsTable(db), "search");
  }
  // A read transaction gives one view of the index and the records for every
  // statement below.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.Begin(), "search");
  // One word (what the search box sends while the user types its first
  // letters) can match a good part of the app: its best rows are found
  // first. Several words match only records that hold them all, which keeps
  // the hits few, and FTS5's own ranking then reads each word's entries
  // twice (once to weigh the word) where finding the best rows first would
  // read them three times.
  base::Status st = one_word ? ReadBestFirst(tx, request, match, options, page)
                             : ReadRanked(tx, request, match, page);
  (void)tx.Rollback();  // read only: nothing to keep
  if (!st) return base::Fail(std::move(st).error());
  return page.Take();
}

}  // namespace internal
}  // namespace orvane::search
