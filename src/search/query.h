// One page of a full-text search over an app's records for one viewer: the
// typed words matched in the index (the last word as a prefix), titles ranked
// above bodies, a short highlighted snippet, each hit's parent named, records
// the viewer may not read dropped before paging.
#ifndef ORVANE_SEARCH_QUERY_H_
#define ORVANE_SEARCH_QUERY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "security/identity.h"

namespace orvane::search {

// Snippet marks: U+0002 opens and U+0003 closes each matched term; U+2026
// stands where text was left out.
inline constexpr std::string_view kMarkOpen = "\x02";
inline constexpr std::string_view kMarkClose = "\x03";

struct Hit {
  std::string doc_uuid;
  std::string title;
  // A fragment of the body with the matched terms marked; empty when only the
  // title matched.
  std::string snippet;
  std::string doc_type;
  int64_t updated_at = 0;
  // The title of the parent (or, without a live parent, of the record the
  // type's link field points at) when the viewer may read it; else empty.
  std::string parent;
};

struct SearchRequest {
  std::string query;
  std::vector<std::string> types;  // empty: every data type
  std::string parent_uuid;         // when set, only children of that record
  // Record type to the reference field that links it to its parent-like
  // record.
  std::map<std::string, std::string, std::less<>> link_fields;
  int64_t limit = 50;  // 0 or less: no limit
  int64_t offset = 0;  // readable hits to skip first
};

struct SearchPageResult {
  std::vector<Hit> hits;
  bool more = false;  // a readable hit follows the page
};

// The FTS5 match expression for what the user typed: every word a quoted
// phrase, all required; the last word, and any word ending in "*", a prefix.
// Double quotes inside a word and asterisks at its ends are dropped, and so is
// a word left empty. Empty when no word is left.
std::string BuildMatch(std::string_view query);

// One page of hits, best first. An empty match answers no hits without
// touching the database. Must not be called by a thread that holds a
// transaction on `db`. Errors: "search: ...", "search: decode readers: ...".
base::Result<SearchPageResult> SearchPage(appdb::DB& db,
                                          const security::Identity& viewer,
                                          const SearchRequest& request);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_QUERY_H_
