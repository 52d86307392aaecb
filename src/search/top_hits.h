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
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::search {

// BM25 weights of the index columns: the record UUID, the title, the body.
inline constexpr std::array<double, 3> kColumnWeights = {0.0, 8.0, 1.0};

struct TopHits {
  // Index rowids, best first: by BM25 score, ties by ascending rowid.
  std::vector<int64_t> rowids;
  // The number of index rows the match found.
  int64_t matched = 0;
  // Every matching row is in rowids.
  bool all = false;
};

// The `k` best rows of docs_fts for the FTS5 match expression `match`, read
// in `tx`. Errors: "top hits: ...".
base::Result<TopHits> FindTopHits(appdb::Tx& tx, const std::string& match,
                                  size_t k);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_TOP_HITS_H_
