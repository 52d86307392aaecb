// A word searched as a prefix, put in the index's own whole terms.
//
// FTS5 finds the hits of a prefix it keeps no index of by merging the lists
// of every term that starts with it into one, each time a cursor opens on
// the match: some 50 ms at a million hits, although most words typed in full
// ("record") start no other term, or only a few rare ones ("records",
// "recorded"). The index's vocabulary tells which terms there are; when the
// word itself (or one longer word) holds nearly all the hits, the word is
// searched as that term, and the few others beside it.
#ifndef ORVANE_SEARCH_PREFIX_TERMS_H_
#define ORVANE_SEARCH_PREFIX_TERMS_H_

#include <optional>
#include <string>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::search {

// At most this many terms stand in for a prefix, and the terms other than
// the first hold at most this many rows together: each of their rows costs
// a lookup of its own, the first term's rows a step of a walk.
inline constexpr size_t kMaxPrefixTerms = 16;
inline constexpr int64_t kMaxOtherTermRows = 8192;

struct PrefixTerms {
  // The terms as a match: each a quoted phrase joined by OR, first the word
  // itself when the index holds it, else the commonest. It finds the rows
  // the prefix finds, each with the same instances at the same places.
  std::string match;
  // The match has more than one term: its phrases must be weighed as the one
  // phrase they stand for (FindTopHits with terms_of_one_word).
  bool several = false;
};

// Makes the connection's table of the index's vocabulary that
// FindPrefixTerms reads, unless it has it. Must not be called by a thread
// that holds a transaction on `db`. Errors: "prefix terms: ...".
base::Status OpenTermsTable(appdb::DB& db);

// The whole terms of a one-word match of a prefix (`"word"*`, as BuildMatch
// makes it for a single word), read from the index's vocabulary in `tx`
// (OpenTermsTable first). Nullopt when the prefix is to be searched as it is:
// another match, a word of other than ASCII letters and digits (the index folds
// other letters its own way), more than kMaxPrefixTerms terms, or more than
// kMaxOtherTermRows rows in the terms besides the first. A prefix that
// starts no term comes to the word itself, which finds nothing either. Errors:
// "prefix terms: ...".
base::Result<std::optional<PrefixTerms>> FindPrefixTerms(
    appdb::Tx& tx, std::string_view match);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_PREFIX_TERMS_H_
