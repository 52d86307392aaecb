// What SearchPage decides by itself, open to tests so that each way of
// reading a page can be run on a small app.
#ifndef ORVANE_SEARCH_QUERY_INTERNAL_H_
#define ORVANE_SEARCH_QUERY_INTERNAL_H_

#include <cstdint>
#include <optional>

#include "search/query.h"

namespace orvane::search::internal {

struct ReadOptions {
  // The records of the best rows are read in one walk over the match while
  // it has at most this many hits per row wanted, else looked up row by row.
  int64_t walk_per_lookup = 1000;
  // Whether the pass that finds the best rows of one word reads their
  // snippets; unset, when the match is costly to open (MergesPrefix).
  std::optional<bool> read_snippets;
  // Whether one word FTS5 opens at a cost as a prefix is searched as the
  // index's whole terms it starts, when they are few (FindPrefixTerms).
  bool prefix_terms = true;
  // When set, TopHits::work of every ranking round is added to it, so that
  // a benchmark can tell linear ranking from quadratic without timing it.
  int64_t* ranking_work = nullptr;
};

base::Result<SearchPageResult> SearchPage(appdb::DB& db,
                                          const security::Identity& viewer,
                                          const SearchRequest& request,
                                          const ReadOptions& options);

}  // namespace orvane::search::internal

#endif  // ORVANE_SEARCH_QUERY_INTERNAL_H_
