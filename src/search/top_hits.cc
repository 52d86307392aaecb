#include "search/top_hits.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "search/entry_lengths.h"

namespace orvane::search {
namespace {

constexpr char kFunction[] = "orvane_top_hits";
// The type name of the state pointer handed to the function as a bound
// parameter; SQLite passes a pointer on only to a reader of the same name.
constexpr char kStateType[] = "orvane_top_hits_state";

// As a condition the function keeps the pass inside SQLite instead of
// handing each hit out as a result row; it answers 1 once it has seen every
// hit by itself.
constexpr char kPassSql[] =
    "SELECT 1 FROM docs_fts WHERE docs_fts MATCH ?2 AND "
    "orvane_top_hits(docs_fts, ?1) LIMIT 1";
// The pass that also reads snippets: the function answers 1 for each row it
// keeps, whose snippet is then made while the cursor stands on it.
const std::string kSnippetPassSql =
    "SELECT docs_fts.rowid, " + std::string(kSnippetSql) +
    " FROM docs_fts WHERE docs_fts MATCH ?2 AND "
    "orvane_top_hits(docs_fts, ?1)";

struct Scored {
  double score;
  int64_t rowid;
  // Whether the row may hold the match in its body; a row that holds it
  // only in its title has an empty snippet.
  bool body = true;
};

// A row of a term other than the first of a prefix's terms.
struct OtherRow {
  int64_t rowid;
  double freq;  // weighted count of its instances of those terms
  int length;
};

// The order of the result: higher score first, then lower rowid.
bool Better(const Scored& a, const Scored& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.rowid < b.rowid;
}

// Rows within this fraction below the k-th best score are kept aside while
// the IDF is unknown: multiplied by it, they may round to a tie with the k-th.
// Far above the rounding error of a product, far below a real difference.
constexpr double kSlack = 1e-9;

struct State {
  size_t k = 0;
  bool ready = false;
  int64_t rows = 0;          // in the table
  std::vector<double> idf;   // per phrase of the match
  std::vector<double> freq;  // per phrase, for the current row
  double avgdl = 0;
  int64_t matched = 0;
  int64_t work = 0;  // TopHits::work
  // With one phrase its IDF is only a factor common to every score, and the
  // count it needs comes from the walk itself: the scores are taken with an
  // IDF of 1 and multiplied at the end, which saves a second walk over the
  // hits.
  bool idf_later = false;
  // The k best rows so far; the front is the worst of them (Better is the
  // heap's "less").
  std::vector<Scored> heap;
  // With idf_later: rows just below the front that may still tie with it,
  // thinned once they reach near_limit.
  std::vector<Scored> near;
  size_t near_limit = 0;
  // The rowid of the last row, and whether rows came in ascending order.
  int64_t last_rowid = std::numeric_limits<int64_t>::min();
  bool ascending = true;
  // The entries' lengths, when held; else each is looked up, until the walk
  // has looked up enough to have them all read (LookupsBeforeFill).
  const EntryLengths* lengths = nullptr;
  appdb::Tx* tx = nullptr;
  sqlite3* db = nullptr;
  int64_t lookups = 0;
  std::optional<base::Error> error;  // what failed inside the walk
  // A pass without snippets: one phrase is walked by the function itself
  // rather than row by row, and no row is handed out.
  bool walk_phrase = false;
  // Whether the row being weighed may hold the match in its body.
  bool row_in_body = true;
  // Whether Consider kept the row (in the heap or the near list), and how
  // many more kept rows may have their snippet read (a walk whose scores
  // keep rising would otherwise read one for nearly every hit).
  bool kept = false;
  size_t snippets_left = 0;
  // The match's phrases are the terms of one prefix: a row's instances of
  // any count as one phrase's (FindTopHits' terms_of_one_word).
  bool one_word = false;
  // With one_word, in a walk: the rows of the terms after the first by
  // ascending rowid, merged into the walk of the first term's rows from
  // next_other on; and those holding such a term in the body.
  std::vector<OtherRow> others;
  size_t next_other = 0;
  std::unordered_set<int64_t> others_in_body;
  // With one phrase a row's score depends on its count and length alone,
  // which most rows of a common word share: the last bound (by count) and
  // score (by count and length) worked out, kept for the rows that follow.
  double bound_freq = -1;
  double bound = 0;
  double score_freq = -1;
  int score_length = -1;
  double score = 0;
};

double ColumnWeight(int column) {
  return column < static_cast<int>(kColumnWeights.size())
             ? kColumnWeights[column]
             : 1.0;
}

double Idf(int64_t rows, int64_t hits) {
  double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
  // A phrase in more than half the rows would score below zero.
  return idf <= 0.0 ? 1e-6 : idf;
}

int CountRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<int64_t*>(count);
  return SQLITE_OK;
}

// The same table figures and the same IDF floor as FTS5's own bm25(), so that
// the scores below are the ones it would give.
int Prepare(State& s, const Fts5ExtensionApi* api, Fts5Context* fts) {
  int phrases = s.one_word ? 1 : api->xPhraseCount(fts);
  s.idf.assign(phrases, 0.0);
  s.freq.assign(phrases, 0.0);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  s.rows = rows;
  s.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  if (phrases == 1) {
    s.idf[0] = 1.0;
    s.idf_later = true;
  }
  for (int i = 0; !s.idf_later && i < phrases; ++i) {
    int64_t hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, CountRow);
    if (rc != SQLITE_OK) return rc;
    s.idf[i] = Idf(rows, hits);
  }
  s.ready = true;
  return SQLITE_OK;
}

// BM25 of a row of `length` tokens with the weighted phrase counts of
// s.freq, in the same arithmetic as FTS5's bm25() (same operations in the
// same order, so equal inputs give the equal double). With length 0 it is an
// upper bound of the row's score: every term falls as the length grows.
double Score(const State& s, double length) {
  const double k1 = 1.2;
  const double b = 0.75;
  double score = 0.0;
  for (size_t i = 0; i < s.idf.size(); ++i) {
    score += s.idf[i] * ((s.freq[i] * (k1 + 1.0)) /
                         (s.freq[i] + k1 * (1 - b + b * length / s.avgdl)));
  }
  return score;
}

// Score(s, 0.0), worked out again only for another count of one phrase.
double Bound(State& s) {
  if (s.freq.size() != 1) return Score(s, 0.0);
  if (s.freq[0] != s.bound_freq) {
    s.bound_freq = s.freq[0];
    s.bound = Score(s, 0.0);
  }
  return s.bound;
}

// Score(s, length), worked out again only for another count of one phrase
// or another length.
double ScoreOf(State& s, int length) {
  if (s.freq.size() != 1) return Score(s, static_cast<double>(length));
  if (s.freq[0] != s.score_freq || length != s.score_length) {
    s.score_freq = s.freq[0];
    s.score_length = length;
    s.score = Score(s, static_cast<double>(length));
  }
  return s.score;
}

// With idf_later, the score below which a row cannot reach the k best once
// multiplied by the IDF, not even as a tie.
double NearFloor(const State& s) { return s.heap.front().score * (1 - kSlack); }

// Drops the near rows that at least k other rows outrank whatever the IDF:
// a row of a score at least as high and a lower rowid stays ahead of it after
// the product (a tie goes to the lower rowid). Rows of one score, as every
// "Record 12" or "Invoice 7" is to a search of its first word, thus keep only
// the k lowest rowids, and a walk over a million of them stays linear.
void ThinNear(State& s) {
  std::vector<Scored> all = s.heap;
  all.insert(all.end(), s.near.begin(), s.near.end());
  s.work += static_cast<int64_t>(all.size());
  std::sort(all.begin(), all.end(), Better);
  // The k lowest rowids of the rows ahead in that order, largest on top:
  // every row ahead has a score at least as high.
  std::vector<int64_t> lowest;
  lowest.reserve(s.k);
  s.near.clear();
  size_t from_heap = s.heap.size();
  for (const Scored& r : all) {
    bool outranked = lowest.size() >= s.k && lowest.front() < r.rowid;
    // The heap's rows are the k first; only rows after them may go.
    if (from_heap > 0) {
      --from_heap;
    } else if (!outranked) {
      s.near.push_back(r);
    }
    if (lowest.size() < s.k) {
      lowest.push_back(r.rowid);
      std::push_heap(lowest.begin(), lowest.end());
    } else if (r.rowid < lowest.front()) {
      std::pop_heap(lowest.begin(), lowest.end());
      lowest.back() = r.rowid;
      std::push_heap(lowest.begin(), lowest.end());
    }
  }
  // What is left may all be needed: thin again only after as many more.
  s.near_limit = std::max(2 * s.k + 64, 2 * s.near.size());
}

// One varint of FTS5's position list at `p`, before `end` (SQLite's varint:
// big-endian groups of seven bits, a set high bit meaning more follow; a
// place or column number fits in five bytes).
uint32_t ReadPlaceVarint(const unsigned char*& p, const unsigned char* end) {
  uint32_t v = 0;
  for (int i = 0; i < 5 && p < end; ++i) {
    unsigned char byte = *p++;
    v = (v << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) break;
  }
  return v;
}

// The weighted count of the instances of the only phrase of the cursor's
// query in the current row, from its own list of places (without the merged
// list of every phrase's instances that xInst builds). Sets `in_body` when
// one is in the body (column 2).
//
// A walk over a word in every row counts a million lists of one or two
// places, where the calls of xPhraseNext, one per place, cost more than the
// rest of the row's ranking. xPhraseFirstColumn hands out the list itself
// (the full list of places, which the table keeps, from just past its first
// column's number), read here as xPhraseNext reads it: each varint is a
// place (its offset plus 2), except 1, which is followed by the number of the
// column the places after it are in. A column number past the last is read
// as the last (the body), as xPhraseNext reads it.
int CountPhrase(const Fts5ExtensionApi* api, Fts5Context* fts, double& freq,
                bool& in_body) {
  Fts5PhraseIter it;
  int first_column = 0;
  int rc = api->xPhraseFirstColumn(fts, 0, &it, &first_column);
  if (rc != SQLITE_OK || first_column < 0) return rc;
  uint32_t column = std::min<uint32_t>(first_column, 2);
  const unsigned char* p = it.a;
  while (p < it.b) {
    if (column == 2) in_body = true;
    double weight = ColumnWeight(static_cast<int>(column));
    while (p < it.b && ReadPlaceVarint(p, it.b) != 1) freq += weight;
    if (p < it.b) column = std::min<uint32_t>(ReadPlaceVarint(p, it.b), 2);
  }
  return rc;
}

// Adds the weighted counts of the current row's phrase instances to s.freq.
int CountInstances(State& s, const Fts5ExtensionApi* api, Fts5Context* fts) {
  std::fill(s.freq.begin(), s.freq.end(), 0.0);
  if (!s.one_word && s.freq.size() == 1) {
    bool in_body = false;
    return CountPhrase(api, fts, s.freq[0], in_body);
  }
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    if (!s.one_word) {
      s.freq[phrase] += ColumnWeight(column);
      continue;
    }
    s.freq[0] += ColumnWeight(column);
    if (phrase > 0 && column == 2) s.others_in_body.insert(api->xRowid(fts));
  }
  return rc;
}

// Scores the row `rowid`, whose weighted counts are in s.freq, into the
// heap. Its entry's length is `length`, or when that is -1 held or looked up
// from the cursor `fts`, which stands on the row.
int Weigh(State& s, const Fts5ExtensionApi* api, Fts5Context* fts,
          int64_t rowid, int length) {
  int rc = SQLITE_OK;
  ++s.matched;
  // Hits come by ascending rowid. Then every row already in the heap has a
  // lower rowid than this one, and this one can only matter by scoring above
  // the k-th best: else k rows of a score at least as high and a lower rowid
  // stay ahead of it, whatever the IDF. That keeps rows that tie with the
  // best (every "Record 12" to a search of "record") out of the near list.
  if (rowid <= s.last_rowid) s.ascending = false;
  s.last_rowid = rowid;
  bool full = s.heap.size() >= s.k;
  // Most rows of a common prefix hold it once, in the body: their bound is
  // below the k-th best title match, and their length is never read.
  Scored bound{Bound(s), rowid};
  if (full && !Better(bound, s.heap.front()) &&
      (s.ascending || !s.idf_later || bound.score < NearFloor(s))) {
    return SQLITE_OK;
  }
  if (length < 0 && s.lengths == nullptr &&
      ++s.lookups == EntryLengths::LookupsBeforeFill(s.rows)) {
    auto held = EntryLengths::For(*s.tx, s.db, /*fill=*/true);
    if (!held) {
      s.error = std::move(held).error().Wrap("read entry lengths");
      return SQLITE_ERROR;
    }
    s.lengths = *held;
  }
  if (length < 0 && s.lengths != nullptr) length = s.lengths->Get(rowid);
  if (length < 0) {
    rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) return rc;
  }
  Scored row{ScoreOf(s, length), rowid, s.row_in_body};
  if (!full) {
    ++s.work;
    s.heap.push_back(row);
    std::push_heap(s.heap.begin(), s.heap.end(), Better);
    s.kept = true;
    return SQLITE_OK;
  }
  if (Better(row, s.heap.front())) {
    ++s.work;
    std::pop_heap(s.heap.begin(), s.heap.end(), Better);
    std::swap(s.heap.back(), row);  // row is now the one pushed out
    std::push_heap(s.heap.begin(), s.heap.end(), Better);
    s.kept = true;
  } else if (s.ascending) {
    return SQLITE_OK;
  } else {
    s.kept = s.idf_later && row.score >= NearFloor(s);
  }
  if (s.idf_later && row.score >= NearFloor(s)) {
    s.near.push_back(row);
    ++s.work;
    if (s.near.size() > s.near_limit) {
      s.work += static_cast<int64_t>(s.near.size());
      double floor = NearFloor(s);
      std::erase_if(s.near,
                    [floor](const Scored& r) { return r.score < floor; });
      ThinNear(s);
    }
  }
  return SQLITE_OK;
}

// Weighs the rows of the other terms of a prefix below `rowid` (all
// without), in their order.
int WeighOthersBefore(State& s, std::optional<int64_t> rowid) {
  for (; s.next_other < s.others.size() &&
         (!rowid || s.others[s.next_other].rowid < *rowid);
       ++s.next_other) {
    const OtherRow& o = s.others[s.next_other];
    s.freq[0] = o.freq;
    s.row_in_body = s.others_in_body.contains(o.rowid);
    int rc = Weigh(s, nullptr, nullptr, o.rowid, o.length);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Scores the cursor's current row into the heap, after the rows of a
// prefix's other terms that come before it, and with its own instances of
// them. `one_phrase`: the cursor's query is one phrase (a walk).
int Consider(State& s, const Fts5ExtensionApi* api, Fts5Context* fts,
             bool one_phrase) {
  int64_t rowid = api->xRowid(fts);
  int rc = SQLITE_OK;
  if (s.next_other < s.others.size()) {
    rc = WeighOthersBefore(s, rowid);
    if (rc != SQLITE_OK) return rc;
  }
  s.kept = false;
  s.row_in_body = true;
  if (one_phrase) {
    bool in_body = false;
    s.freq[0] = 0.0;
    rc = CountPhrase(api, fts, s.freq[0], in_body);
    s.row_in_body = in_body;
  } else {
    rc = CountInstances(s, api, fts);
  }
  if (rc != SQLITE_OK) return rc;
  if (s.next_other < s.others.size() && s.others[s.next_other].rowid == rowid) {
    s.freq[0] += s.others[s.next_other++].freq;
    if (s.others_in_body.contains(rowid)) s.row_in_body = true;
  }
  return Weigh(s, api, fts, rowid, -1);
}

// The callback of a walk over one phrase's rows.
int ConsiderRow(const Fts5ExtensionApi* api, Fts5Context* fts, void* state) {
  return Consider(*static_cast<State*>(state), api, fts, /*one_phrase=*/true);
}

// Keeps a row of one of a prefix's other terms for the walk.
int CollectOther(const Fts5ExtensionApi* api, Fts5Context* fts, void* state) {
  State& s = *static_cast<State*>(state);
  OtherRow row{api->xRowid(fts), 0.0, -1};
  bool in_body = false;
  int rc = CountPhrase(api, fts, row.freq, in_body);
  if (rc != SQLITE_OK) return rc;
  if (in_body) s.others_in_body.insert(row.rowid);
  if (s.lengths != nullptr) row.length = s.lengths->Get(row.rowid);
  if (row.length < 0) rc = api->xColumnSize(fts, -1, &row.length);
  s.others.push_back(row);
  return rc;
}

// The rows of the terms after the first of a prefix's, into s.others: by
// ascending rowid, one per row (a row holding several of the terms counts
// them all).
int CollectOthers(State& s, const Fts5ExtensionApi* api, Fts5Context* fts) {
  for (int i = 1; i < api->xPhraseCount(fts); ++i) {
    int rc = api->xQueryPhrase(fts, i, &s, CollectOther);
    if (rc != SQLITE_OK) return rc;
  }
  std::ranges::stable_sort(s.others, {}, &OtherRow::rowid);
  size_t kept = 0;
  for (size_t i = 0; i < s.others.size(); ++i) {
    if (kept > 0 && s.others[kept - 1].rowid == s.others[i].rowid) {
      s.others[kept - 1].freq += s.others[i].freq;
    } else {
      s.others[kept++] = s.others[i];
    }
  }
  s.others.resize(kept);
  return SQLITE_OK;
}

// Called for the rows of the pass. With one phrase (one word typed, the
// common and the costly case) the first call walks every hit of that phrase
// itself, which are the hits of the match, and answers 1 to end the pass:
// the walk then costs no statement step per hit. Otherwise each row is
// scored as the pass reaches it, and the answer says whether its snippet is
// wanted.
void TopHitsFunction(const Fts5ExtensionApi* api, Fts5Context* fts,
                     sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  State* s =
      argc == 1
          ? static_cast<State*>(sqlite3_value_pointer(argv[0], kStateType))
          : nullptr;
  if (s == nullptr) {
    sqlite3_result_error(ctx, "top hits: no state", -1);
    return;
  }
  int rc = s->ready ? SQLITE_OK : Prepare(*s, api, fts);
  if (rc == SQLITE_OK && s->walk_phrase && s->idf.size() == 1) {
    if (s->one_word) rc = CollectOthers(*s, api, fts);
    if (rc == SQLITE_OK) rc = api->xQueryPhrase(fts, 0, s, ConsiderRow);
    if (rc == SQLITE_OK) rc = WeighOthersBefore(*s, std::nullopt);
    if (rc == SQLITE_OK) {
      sqlite3_result_int(ctx, 1);
      return;
    }
  } else if (rc == SQLITE_OK) {
    rc = Consider(*s, api, fts, /*one_phrase=*/false);
    if (rc == SQLITE_OK) {
      bool wanted = !s->walk_phrase && s->kept && s->snippets_left > 0;
      if (wanted) --s->snippets_left;
      sqlite3_result_int(ctx, wanted ? 1 : 0);
      return;
    }
  }
  if (rc != SQLITE_OK) sqlite3_result_error_code(ctx, rc);
}

// Adds the function to the connection's FTS5 module, once: FTS5 keeps every
// function added, even under a name it has. False when the connection had it
// already.
base::Result<bool> Register(appdb::Tx& tx) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Stmt probe, tx.Prepare("SELECT fts5(?1)"));
  sqlite3* db = sqlite3_db_handle(probe.get());
  // The connection's own mark, dropped with it.
  if (sqlite3_get_clientdata(db, kFunction) != nullptr) return false;
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(probe.get(), 1, &api, "fts5_api_ptr", nullptr);
  ORVANE_RETURN_IF_ERROR(probe.Step());
  if (api == nullptr) {
    return base::Fail(base::ErrorKind::kInternal, "full-text module missing");
  }
  int rc =
      api->xCreateFunction(api, kFunction, nullptr, TopHitsFunction, nullptr);
  if (rc != SQLITE_OK) {
    return base::Fail(
        base::ErrorKind::kInternal,
        "add ranking function: " + std::string(sqlite3_errstr(rc)));
  }
  static char mark;
  sqlite3_set_clientdata(db, kFunction, &mark, nullptr);
  return true;
}

}  // namespace

bool MergesPrefix(std::string_view match) {
  // The last token of the match: the run of word characters before the
  // closing quote of its last phrase.
  if (!match.ends_with("\"*")) return false;
  std::string_view word = match.substr(0, match.size() - 2);
  size_t chars = 0;
  for (size_t i = word.size(); i > 0; --i) {
    auto c = static_cast<unsigned char>(word[i - 1]);
    if (c < 0x80 && !std::isalnum(c)) break;
    if ((c & 0xc0) != 0x80) ++chars;  // not a continuation byte
  }
  return chars != kIndexedPrefix;
}

base::Result<TopHits> FindTopHits(appdb::Tx& tx, const std::string& match,
                                  size_t k, bool read_snippets,
                                  bool terms_of_one_word) {
  const std::string& sql = read_snippets ? kSnippetPassSql : kPassSql;
  auto pass = tx.Prepare(sql);
  if (!pass) {
    // A connection that never ranked this way does not know the function.
    ORVANE_ASSIGN_OR_RETURN(bool added, Register(tx), "top hits");
    if (added) pass = tx.Prepare(sql);
  }
  if (!pass) return base::Fail(std::move(pass).error().Wrap("top hits"));
  State state;
  state.tx = &tx;
  state.db = sqlite3_db_handle(pass->get());
  ORVANE_ASSIGN_OR_RETURN(state.lengths,
                          EntryLengths::For(tx, state.db, /*fill=*/false),
                          "top hits");
  state.k = std::max<size_t>(k, 1);
  state.near_limit = 2 * std::min<size_t>(state.k, 4096) + 64;
  state.heap.reserve(std::min<size_t>(state.k, 4096));
  state.walk_phrase = !read_snippets;
  state.one_word = terms_of_one_word;
  state.snippets_left = 16 * std::min<size_t>(state.k, 1 << 20) + 4096;
  sqlite3_bind_pointer(pass->get(), 1, &state, kStateType, nullptr);
  ORVANE_RETURN_IF_ERROR(pass->Bind(2, std::string_view(match)), "top hits");
  std::unordered_map<int64_t, std::string> snippets;
  while (true) {
    auto row = pass->Step();
    if (!row) {
      return base::Fail(
          (state.error ? *state.error : row.error()).Wrap("top hits"));
    }
    if (!*row) break;
    if (read_snippets) {
      snippets.insert_or_assign(pass->ColumnInt64(0), pass->ColumnText(1));
    }
  }
  if (state.idf_later) {
    // The same product FTS5's bm25() forms for one phrase: 0 plus IDF times
    // the rest.
    double idf = Idf(state.rows, state.matched);
    state.heap.insert(state.heap.end(), state.near.begin(), state.near.end());
    for (Scored& r : state.heap) r.score = 0.0 + idf * r.score;
  }
  std::sort(state.heap.begin(), state.heap.end(), Better);
  if (state.heap.size() > state.k) state.heap.resize(state.k);
  TopHits out;
  out.rowids.reserve(state.heap.size());
  for (const Scored& s : state.heap) {
    out.rowids.push_back(s.rowid);
    if (state.others_in_body.contains(s.rowid)) out.other_terms_in_body = true;
    if (auto it = snippets.find(s.rowid); it != snippets.end()) {
      out.snippets.emplace(s.rowid, std::move(it->second));
    } else if (!s.body) {
      out.snippets.emplace(s.rowid, std::string());
    }
  }
  out.matched = state.matched;
  out.work = state.work;
  out.all = static_cast<size_t>(state.matched) <= state.k;
  return out;
}

}  // namespace orvane::search
