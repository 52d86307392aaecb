// The best few rows of the full-text index for a match, ranked exactly as
// FTS5's BM25 ranks them, without scoring and sorting every matching row.
//
// A short prefix typed into the search box can match a fifth of a large app.
// Sorting every hit by BM25 costs a lookup of each row's length and a sort of
// them all, although the page shows fifty. Here one pass over the hits keeps
// the k best in a heap and skips the length lookup of every row whose score,
// bounded from above by its term counts alone, cannot enter the heap.
#ifndef ORVANE_SEARCH_TOP_HITS_H_
#define ORVANE_SEARCH_TOP_HITS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::search {

// BM25 weights of the index columns: the record UUID, the title, the body.
inline constexpr std::array<double, 3> kColumnWeights = {0.0, 8.0, 1.0};

// A hit's snippet as the search shows it: the body (column 2) with each
// matched term between U+0002 and U+0003, "…" where text was left out, at
// most 12 tokens.
inline constexpr std::string_view kSnippetSql =
    "snippet(docs_fts, 2, char(2), char(3), '…', 12)";

// The length of the prefixes the index keeps an index of.
inline constexpr size_t kIndexedPrefix = 3;

struct TopHits {
  // Index rowids, best first: by BM25 score, ties by ascending rowid.
  std::vector<int64_t> rowids;
  // The snippets (kSnippetSql) of rows of `rowids` read by the pass, and an
  // empty one for each row the walk found holding the match in its title
  // alone (a snippet of the body then marks nothing, and is shown as none),
  // by rowid. The records of rows with a snippet here are read without
  // opening the match again.
  std::unordered_map<int64_t, std::string> snippets;
  // The number of index rows the match found.
  int64_t matched = 0;
  // Rows placed among the best so far or set aside as near ties, plus the
  // rows passed over each time those were thinned: linear in `matched`
  // however the scores tie (a pass over the rows set aside at every hit was
  // once quadratic, minutes at a million hits).
  int64_t work = 0;
  // Every matching row is in rowids.
  bool all = false;
  // With terms_of_one_word: a row of `rowids` holds in its body a term
  // other than the match's first, so its snippet there may not be the one of
  // the prefix the terms stand for (a snippet weighs each phrase on its own).
  bool other_terms_in_body = false;
};

// Whether FTS5 finds the hits of `match` by merging the lists of every term
// that starts with a prefix, at each cursor it opens on the match: a match
// whose last token is a prefix of other than kIndexedPrefix characters. At a
// million hits that takes some 50 ms every time.
bool MergesPrefix(std::string_view match);

// The `k` best rows of docs_fts for the FTS5 match expression `match`, read
// in `tx`. A match of one phrase is walked by a cursor of its own, opened
// from the pass's first row, without a statement step per hit; with
// `read_snippets` every hit is a step of the pass instead, which reads the
// snippets of the rows that come among the best as it reaches them (a match
// MergesPrefix says costly to open once more gets its snippets without it).
// With `terms_of_one_word` the match is the terms a prefix comes to
// (FindPrefixTerms), ranked as the prefix is: a row's instances of them all
// count as one phrase's. The first term is then walked as one phrase is, the
// others' few rows merged into the walk.
// Errors: "top hits: ...".
base::Result<TopHits> FindTopHits(appdb::Tx& tx, const std::string& match,
                                  size_t k, bool read_snippets = false,
                                  bool terms_of_one_word = false);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_TOP_HITS_H_
