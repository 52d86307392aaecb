#include "search/prefix_terms.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace orvane::search {
namespace {

struct Term {
  std::string text;
  int64_t rows = 0;
};

// The word of a match `"word"*` as the index keeps it (its ASCII letters in
// lower case), or empty when the match is another or the word holds
// anything else.
std::string PlainWord(std::string_view match) {
  if (!match.starts_with('"') || !match.ends_with("\"*")) return "";
  std::string_view word = match.substr(1, match.size() - 3);
  std::string out;
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || !std::isalnum(u)) return "";
    out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

}  // namespace

base::Status OpenTermsTable(appdb::DB& db) {
  // Made outside any transaction, so that no rollback takes it away; it
  // lives as long as the connection.
  ORVANE_RETURN_IF_ERROR(
      db.Exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.docs_fts_terms "
              "USING fts5vocab(main, docs_fts, row)"),
      "prefix terms");
  return base::Ok();
}

base::Result<std::optional<PrefixTerms>> FindPrefixTerms(
    appdb::Tx& tx, std::string_view match) {
  std::string word = PlainWord(match);
  if (word.empty()) return std::nullopt;
  std::string exact = "\"" + word + "\"";
  // The vocabulary counts a term's rows by walking its whole list before it
  // hands the term out: the word itself, which may be in every row, is only
  // looked up, and the longer terms are read from just past it to the last
  // that starts with it (0xff is in no UTF-8 text), so that no other list is
  // walked.
  ORVANE_ASSIGN_OR_RETURN(
      auto found,
      tx.Query("SELECT 1 FROM docs_fts WHERE docs_fts MATCH ? LIMIT 1",
               std::string_view(exact)),
      "prefix terms");
  std::string first = word + "\x01";
  std::string last = word + "\xff";
  ORVANE_ASSIGN_OR_RETURN(
      auto rows,
      tx.Query("SELECT term, doc FROM temp.docs_fts_terms "
               "WHERE term >= ? AND term <= ? LIMIT ?",
               std::string_view(first), std::string_view(last),
               static_cast<int64_t>(kMaxPrefixTerms + 1)),
      "prefix terms");
  std::vector<Term> terms;
  if (!found.empty()) terms.push_back(Term{word, 0});
  for (const appdb::Row& row : rows) {
    Term t{row.Text(0), row.Int64(1)};
    // Other letters than plain ones would be folded again by the match.
    if (!PlainWord("\"" + t.text + "\"*").starts_with(word)) {
      return std::nullopt;
    }
    terms.push_back(std::move(t));
  }
  if (terms.size() > kMaxPrefixTerms) return std::nullopt;
  PrefixTerms out;
  if (terms.empty()) {
    out.match = exact;
    return out;
  }
  // The word itself is walked when the index holds it, else the commonest
  // of the longer terms.
  if (found.empty()) {
    auto commonest = std::ranges::max_element(
        terms, [](const Term& a, const Term& b) { return a.rows < b.rows; });
    std::rotate(terms.begin(), commonest, commonest + 1);
  }
  int64_t others = 0;
  for (size_t i = 1; i < terms.size(); ++i) others += terms[i].rows;
  if (others > kMaxOtherTermRows) return std::nullopt;
  for (const Term& t : terms) {
    if (!out.match.empty()) out.match += " OR ";
    out.match += "\"" + t.text + "\"";
  }
  out.several = terms.size() > 1;
  return out;
}

}  // namespace orvane::search
