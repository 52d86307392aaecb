/*
 * Cleans a freshly read table in place: it repairs legacy text, removes columns and rows without
 * content, cuts away rows that describe or total the others, and strips the marks spreadsheets put
 * around values. The steps share the rows, the optional row numbers and the notes, and a step that
 * removes rows has to remove the same positions from the numbers. Rows may be shorter or longer
 * than the header, so code that indexes a row by column checks its size. SummaryRows makes the
 * decision for both TrimSummaryRows and DropTotalRows.
 */
#include "csvload/cleanup.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "base/unicode_space.h"
#include "csvload/encoding.h"
#include "csvload/read.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// Compared with the whole output of NormalizeHeader, so the two words of "Grand Total" have to
// stand here as one.
constexpr std::array<std::string_view, 14> kSummaryWords = {
    "average",    "averages", "avg", "mean",    "median", "total",   "totals",
    "grandtotal", "subtotal", "sum", "overall", "count",  "minimum", "maximum"};
// Used by ColumnLabel alone: a row that starts with "Due" can be a preamble row, but IsSummaryRow
// does not take it for a summary row.
constexpr std::array<std::string_view, 7> kPreambleWords = {
    "points", "possible", "due", "date", "dates", "max", "weight"};

template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view w) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

bool IsSummaryWord(std::string_view normalized) {
  return In(kSummaryWords, normalized);
}

// Matches headings such as "Phone 1 - Label": one word, a number and one of three kinds, each
// captured. Compiled on the first call and kept for later ones.
const RE2& SlotHeaderPattern() {
  static const RE2 re(R"(^([A-Za-z-]+) ([0-9]+) - (Value|Label|Formatted)$)");
  return re;
}

// Words split at white space, as a person reads them.
std::vector<std::string_view> Fields(std::string_view s) {
  // The pieces are views into s, so the text passed in must outlive the result.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size()) {
      // k runs ahead by one character while j stays put, so when that character is a space the
      // word still ends before it.
      size_t k = j;
      if (base::IsUnicodeSpace(NextRune(s, k))) break;
      j = k;
    }
    // Two spaces in a row, or one at the start, give an empty piece, which is skipped.
    if (j > i) out.push_back(s.substr(i, j - i));
    if (j >= s.size()) break;
    // Steps over the one space character that ended the word, which may be several bytes long.
    size_t k = j;
    NextRune(s, k);
    i = k;
  }
  return out;
}

// One matching word is enough: "Points Possible" and "Class average" both count as labels. The
// lower-cased copy is held in a variable because Fields returns views into it.
bool ColumnLabel(std::string_view cell) {
  std::string lower = Lower(cell);
  for (std::string_view w : Fields(lower)) {
    std::string n = NormalizeHeader(w);
    if (In(kSummaryWords, n) || In(kPreambleWords, n)) return true;
  }
  return false;
}

size_t Width(std::span<const Row> rows) {
  size_t w = 0;
  for (const Row& r : rows) w = std::max(w, r.size());
  return w;
}

// Removes the given header columns from the header and from every row, keeping
// cells of a row beyond the header's width.
void RemoveColumns(Row& header, std::vector<Row>& rows,
                   const std::vector<bool>& drop) {
  // Positions in drop refer to the row before pruning, so the row is rebuilt in one pass; erasing
  // cell by cell would shift the later positions.
  auto prune = [&](Row& r) {
    Row kept;
    kept.reserve(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      if (i < drop.size() && drop[i]) continue;
      kept.push_back(std::move(r[i]));
    }
    r = std::move(kept);
  };
  prune(header);
  for (Row& r : rows) prune(r);
}

}  // namespace

// Blank repetitions vanish: "a", nothing and "b" between separators become two lines, not three.
std::string JoinRepetitions(std::string_view cell) {
  std::vector<std::string> parts;
  for (std::string& p : Split(cell, "\x1D")) {
    if (Filled(p)) parts.push_back(std::move(p));
  }
  return Join(parts, "\n");
}

std::string StripNotionPageRefs(std::string_view cell) {
  if (!Contains(cell, "notion.") && !Contains(cell, ".md)"))
    return std::string(cell);
  // The link must follow a white-space character, stand in parentheses and have 32 hex digits at
  // its end, before a query or before ".md". "Plan (notes.md)" therefore keeps its text.
  static const RE2 kPageLink(
      R"(\s\((?:https://(?:www\.)?notion\.(?:so|site)/[^()\s]*[0-9a-f]{32}(?:\?[^()\s]*)?|[^()\s]*[0-9a-f]{32}\.md)\))");
  std::string out(cell);
  RE2::GlobalReplace(&out, kPageLink, "");
  return out;
}

void DecodeLegacy(Row& row) {
  for (std::string& cell : row) {
    // One pass finds whether any rule can apply; most cells are plain ASCII
    // text.
    bool vt = false, gs = false, dot = false, high = false;
    for (char ch : cell) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c >= 0x80) {
        high = true;
      } else if (c == '.') {
        dot = true;
      } else if (c == 0x0B) {
        vt = true;
      } else if (c == 0x1D) {
        gs = true;
      }
    }
    // Both control characters are single ASCII bytes, which never occur inside a longer UTF-8
    // character, so replacing them or splitting at them before the encoding is checked cannot
    // damage one.
    if (vt) std::replace(cell.begin(), cell.end(), '\x0B', '\n');
    if (gs) cell = JoinRepetitions(cell);
    if (dot) cell = StripNotionPageRefs(cell);
    // Decided cell by cell, so a table may mix UTF-8 and Windows-1252 cells.
    if (high && !ValidUtf8(cell))
      cell = DecodeCodePage(cell, CodePage::kWindows1252);
  }
}

void DecodeLegacyAll(Row& header, std::vector<Row>& rows) {
  DecodeLegacy(header);
  for (Row& r : rows) DecodeLegacy(r);
}

// A column stays when its heading is filled or some row holds a value there other than a lone "*".
// Cells beyond the header's width are not looked at and survive.
void DropBlankColumns(Row& header, std::vector<Row>& rows) {
  std::vector<bool> keep(header.size(), false);
  size_t kept = 0;
  for (size_t c = 0; c < header.size(); ++c) {
    if (Filled(header[c])) {
      keep[c] = true;
      ++kept;
    }
  }
  for (const Row& r : rows) {
    if (kept == header.size()) break;
    for (size_t c = 0; c < header.size() && c < r.size(); ++c) {
      if (keep[c]) continue;
      std::string_view v = Trim(r[c]);
      if (!v.empty() && v != "*") {
        keep[c] = true;
        ++kept;
      }
    }
  }
  // If not a single column has content, the table is left as it is rather than reduced to no
  // columns.
  if (kept == 0 || kept == header.size()) return;
  std::vector<bool> drop(header.size());
  for (size_t c = 0; c < header.size(); ++c) drop[c] = !keep[c];
  RemoveColumns(header, rows, drop);
}

void EraseLines(RowLines* lines, size_t from, size_t to) {
  if (lines == nullptr) return;
  // Clamped because the numbers may be fewer than the rows, for example after DropBlankRows has
  // cleared them.
  from = std::min(from, lines->size());
  to = std::min(to, lines->size());
  if (from < to) {
    lines->erase(lines->begin() + static_cast<ptrdiff_t>(from),
                 lines->begin() + static_cast<ptrdiff_t>(to));
  }
}

void DropBlankRows(std::vector<Row>& rows, RowLines* lines) {
  auto blank = [](const Row& r) {
    return std::none_of(r.begin(), r.end(),
                        [](const std::string& c) { return Filled(c); });
  };
  // Numbers that do not pair up one to one with the rows cannot follow a removal, so they are
  // cleared instead of being kept wrong.
  if (lines == nullptr || lines->size() != rows.size()) {
    std::erase_if(rows, blank);
    if (lines != nullptr) lines->clear();
    return;
  }
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (blank(rows[i])) continue;
    // Kept rows move up over removed ones. A row already in place is skipped because moving a
    // vector onto itself may empty it.
    if (kept != i) {
      rows[kept] = std::move(rows[i]);
      (*lines)[kept] = (*lines)[i];
    }
    ++kept;
  }
  rows.resize(kept);
  lines->resize(kept);
}

// Each cell is parsed without percent, dollar, pound and euro signs and without commas, so
// "$1,200" is tried as "1200". The first cell that fails decides; a span without rows gives true.
bool NumericColumn(std::span<const Row> rows, size_t column) {
  for (const Row& r : rows) {
    std::string v;
    for (char c : Trim(CellAt(r, column))) {
      if (c != '%' && c != '$' && c != ',') v.push_back(c);
    }
    v = ReplaceAll(ReplaceAll(v, "\xC2\xA3", ""), "\xE2\x82\xAC", "");
    if (!ParseLooseNumber(v).has_value()) return false;
  }
  return true;
}

// Looks for the smallest n from 1 to 5 for which each of the first n rows passes as a description
// of the columns, then removes those n rows. Such a row skips leading columns that are filled
// throughout the rows below it, and its values stand over numeric columns.
void DropColumnPreamble(std::vector<Row>& rows, Notes& notes, RowLines* lines) {
  // Removing even one row must leave three, so fewer than four rows cannot qualify.
  if (rows.size() < 4) return;
  // The first row is among the removed rows for every n; when its first value
  // stands in its first cell, no full column can lie before it and no n
  // succeeds.
  if (FilledAt(rows[0], 0) && !ColumnLabel(rows[0][0])) return;
  // For every column, the first row from which every row down to the end is
  // filled there, so that "full in the body after n rows" is one comparison for
  // any n.
  size_t width = Width(rows);
  // A column whose last blank cell is in row 1 gets 2, and one with no blank cell keeps 0.
  std::vector<size_t> full_from(width, 0);
  std::vector<bool> found(width, false);
  size_t open = width;
  // Going upwards, the first blank cell met in a column is its lowest one and settles the column;
  // open counts those still unsettled and ends the scan early.
  for (size_t i = rows.size(); i-- > 0 && open > 0;) {
    const Row& r = rows[i];
    for (size_t c = 0; c < width; ++c) {
      if (found[c] || FilledAt(r, c)) continue;
      full_from[c] = i + 1;
      found[c] = true;
      --open;
    }
  }
  // The body's width for n = 1 to 5: the longest row from n on.
  std::vector<size_t> width_from(7, 0);
  {
    // Rows from index 6 on belong to the body for each n tried, so their longest length is the
    // start value for the pass back to index 0.
    size_t rest = 0;
    for (size_t i = 6; i < rows.size(); ++i)
      rest = std::max(rest, rows[i].size());
    for (size_t i = std::min<size_t>(6, rows.size()); i-- > 0;) {
      if (i < rows.size()) rest = std::max(rest, rows[i].size());
      width_from[i] = rest;
    }
  }
  // Whether a column is numeric in the body after n rows: the last row whose
  // cell does not read as a number is found once per column, so no cell is
  // parsed twice.
  std::vector<int64_t> last_not_numeric(width, -2);
  auto numeric_from = [&](size_t c, size_t n) {
    // -2 means not yet looked up, and -1 means that no row fails, which is below each n and so
    // makes the column numeric.
    if (last_not_numeric[c] == -2) {
      last_not_numeric[c] = -1;
      for (size_t i = rows.size(); i-- > 0;) {
        if (!NumericColumn(std::span<const Row>(&rows[i], 1), c)) {
          last_not_numeric[c] = static_cast<int64_t>(i);
          break;
        }
      }
    }
    return last_not_numeric[c] < static_cast<int64_t>(n);
  };
  for (size_t n = 1; n <= 5 && rows.size() >= n + 3; ++n) {
    size_t body_width = width_from[n];
    std::vector<bool> full(body_width);
    size_t full_count = 0;
    for (size_t c = 0; c < body_width; ++c) {
      full[c] = full_from[c] <= n;
      full_count += full[c] ? 1 : 0;
    }
    width = body_width;
    if (full_count < 2) continue;
    bool all_pass = true;
    for (size_t k = 0; k < n && all_pass; ++k) {
      const Row& row = rows[k];
      bool first_filled = FilledAt(row, 0);
      bool first_label = first_filled && ColumnLabel(row[0]);
      // fv is the column of the first value, passing over a label in the first cell; a row without
      // a value gets its own size.
      size_t fv = row.size();
      for (size_t c = first_label ? 1 : 0; c < row.size(); ++c) {
        if (Filled(row[c])) {
          fv = c;
          break;
        }
      }
      int before = 0;
      for (size_t c = first_filled ? 1 : 0; c < fv && c < width; ++c)
        before += full[c] ? 1 : 0;
      // Take the row "Points Possible", blank, blank, 100, 50 over a body whose five columns are
      // full: the first cell is a label, fv is 3 and before is 2, so it passes if the last two
      // columns are numeric. After a label, one skipped column would do. A row whose first cell is
      // filled but is no label has before at 0 and fails.
      bool pass = before >= 2 || (before == 1 && first_label);
      // A value over a column that has gaps in the body is not checked.
      for (size_t c = fv; pass && c < row.size() && c < width; ++c) {
        if (Filled(row[c]) && full[c] && !numeric_from(c, n)) pass = false;
      }
      all_pass = pass;
    }
    if (!all_pass) continue;
    rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(n));
    EraseLines(lines, 0, n);
    notes.push_back(
        fmt::format("Left out {} {} under the headings - they describe the "
                    "columns (dates, points, "
                    "averages), not records.",
                    n, Plural(static_cast<int64_t>(n), "row", "rows")));
    return;
  }
}

void DropReportFooter(std::vector<Row>& rows, Notes& notes, RowLines* lines) {
  static const RE2 kFooter(
      R"((?i)^(grand totals? \(\d+ records?\)|copyright \(c\)|confidential information\b|generated by:|\d+ record\(s\) downloaded\b|seller id\s*:))");
  // A footer is looked for only below the last row with more than two filled cells, so a wide
  // record that happens to start with one of the phrases is not cut.
  size_t start = 0;
  for (size_t i = rows.size(); i-- > 0;) {
    if (FilledCount(rows[i]) > 2) {
      start = i + 1;
      break;
    }
  }
  for (size_t i = start; i < rows.size(); ++i) {
    std::vector<std::string> cells;
    for (const auto& c : rows[i]) {
      if (Filled(c)) cells.emplace_back(Trim(c));
    }
    // The filled cells are joined first, so a phrase spread over several cells still matches, but
    // it has to open the line.
    if (!RE2::PartialMatch(Join(cells, " "), kFooter)) continue;
    // Fewer than three rows would be left, so the table stays whole.
    if (i < 3) return;
    // Everything from the matching line down goes, whether or not the later lines match.
    size_t removed = rows.size() - i;
    EraseLines(lines, i, rows.size());
    rows.resize(i);
    notes.push_back(fmt::format(
        "Left out {} {} at the end of the file - the report's own footer "
        "(totals, "
        "copyright, who ran it), not records.",
        removed, Plural(static_cast<int64_t>(removed), "line", "lines")));
    return;
  }
}

// Strips rows from the top and the bottom as long as each filled cell of the row is the only
// filled one in its column, such as a last row with a sum in a column of its own. Two rows that
// fill the same column both stay, because its count is 2.
void DropSummaryRows(Row& header, std::vector<Row>& rows, Notes& notes,
                     RowLines* lines) {
  size_t width = Width(rows);
  std::vector<int> count(width, 0);
  for (const Row& r : rows) {
    for (size_t c = 0; c < r.size(); ++c) count[c] += Filled(r[c]) ? 1 : 0;
  }
  auto alone = [&](const Row& r) {
    bool any = false;
    for (size_t c = 0; c < r.size(); ++c) {
      if (!Filled(r[c])) continue;
      // A blank row never gets here and so is not alone; it stops the search from its end.
      any = true;
      if (count[c] != 1) return false;
    }
    return any;
  };
  auto leave = [&](const Row& r) {
    for (size_t c = 0; c < r.size(); ++c) count[c] -= Filled(r[c]) ? 1 : 0;
  };
  // The rows from lo up to hi stay, and the search stops when only three are left.
  size_t lo = 0, hi = rows.size();
  while (hi - lo > 3 && alone(rows[lo])) leave(rows[lo++]);
  while (hi - lo > 3 && alone(rows[hi - 1])) leave(rows[--hi]);
  size_t removed = lo + (rows.size() - hi);
  if (removed == 0) return;
  // The removed rows held the only values in these columns, so dropping the columns takes nothing
  // from the rows that stay.
  std::vector<bool> drop(header.size(), false);
  auto mark = [&](const Row& r) {
    for (size_t c = 0; c < r.size() && c < header.size(); ++c) {
      if (Filled(r[c])) drop[c] = true;
    }
  };
  for (size_t i = 0; i < lo; ++i) mark(rows[i]);
  for (size_t i = hi; i < rows.size(); ++i) mark(rows[i]);
  // Collected before RemoveColumns shifts the headings.
  std::vector<std::string> names;
  for (size_t c = 0; c < header.size(); ++c) {
    if (drop[c]) names.emplace_back(Trim(header[c]));
  }
  // The tail goes first; erasing the front first would move the positions that hi refers to.
  EraseLines(lines, hi, rows.size());
  EraseLines(lines, 0, lo);
  rows.erase(rows.begin() + static_cast<ptrdiff_t>(hi), rows.end());
  rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(lo));
  RemoveColumns(header, rows, drop);
  notes.push_back(
      fmt::format("Left out {} {} that only {} {} - they look like the file's "
                  "own totals, not records.",
                  removed, Plural(static_cast<int64_t>(removed), "row", "rows"),
                  Plural(static_cast<int64_t>(removed), "fills", "fill"),
                  QuoteList(names)));
}

std::string QuoteList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? " and " : ", ";
    out += "\"" + names[i] + "\"";
  }
  return out;
}

// Only columns with a heading such as "Phone 1 - Label" are touched: there "* Work" becomes
// "Work", while the same text in another column stays.
void StripGoogleSlotMarkers(const Row& header, std::vector<Row>& rows) {
  for (size_t c = 0; c < header.size(); ++c) {
    std::string kind;
    std::string_view h = Trim(header[c]);
    if (!RE2::FullMatch(h, SlotHeaderPattern(), nullptr, nullptr, &kind) ||
        kind != "Label") {
      continue;
    }
    for (Row& r : rows) {
      if (c >= r.size()) continue;
      std::string_view v = Trim(r[c]);
      if (v.size() >= 2 && v.starts_with("* "))
        r[c] = std::string(Trim(v.substr(2)));
    }
  }
}

void UnwrapTextFormulas(std::vector<Row>& rows) {
  for (Row& r : rows) {
    for (std::string& cell : r) {
      if (cell.find("=\"") == std::string::npos) continue;
      std::string_view v = Trim(cell);
      // Three characters are the least, since =" alone both starts and ends with the quote and
      // would make the length below wrap around. The cell ="00123" gives 00123.
      if (v.size() < 3 || !v.starts_with("=\"") || !v.ends_with("\"")) continue;
      std::string_view inner = v.substr(2, v.size() - 3);
      // An inner quote means a longer formula, such as ="a"&"b", and the cell is kept as written.
      if (inner.find('"') != std::string_view::npos) continue;
      cell = std::string(inner);
    }
  }
}

void StripTextEscapes(std::vector<Row>& rows) {
  // Runs first, so that the check below sees the text without the formula around it.
  UnwrapTextFormulas(rows);
  // Row by row, so that one very long row does not make every short one be
  // visited for each of its columns.
  std::vector<uint8_t>
      state;  // 0: nothing filled yet, 1: qualifies so far, 2: does not
  for (const Row& r : rows) {
    if (r.size() > state.size()) state.resize(r.size(), 0);
    for (size_t c = 0; c < r.size(); ++c) {
      if (state[c] == 2 || !Filled(r[c])) continue;
      std::string_view v = Trim(r[c]);
      std::string_view rest = v.substr(v.empty() ? 0 : 1);
      // "'007" qualifies; "''07" and "'tis" do not, the last for want of a digit.
      bool ok = v.starts_with("'") && !rest.starts_with("'") &&
                std::any_of(rest.begin(), rest.end(),
                            [](char ch) { return IsAsciiDigit(ch); });
      // One cell that fails settles the column for good, so the apostrophe is removed from all of
      // its filled cells or from none.
      state[c] = ok ? 1 : 2;
    }
  }
  if (std::find(state.begin(), state.end(), 1) == state.end()) return;
  for (Row& r : rows) {
    for (size_t c = 0; c < r.size(); ++c) {
      if (state[c] == 1 && Filled(r[c]))
        r[c] = std::string(Trim(r[c]).substr(1));
    }
  }
}

namespace {

// The first filled cell of a row, or the row's size.
size_t FirstFilled(const Row& row) {
  for (size_t c = 0; c < row.size(); ++c) {
    if (Filled(row[c])) return c;
  }
  return row.size();
}

// A number as reports write amounts: thousands separators, a currency sign,
// a percent sign, a minus or parentheses around it.
bool AmountLike(std::string_view cell) {
  // Only tells whether the cell is an amount, so parentheses can go without noting that the value
  // is negative: "(1,234.50)" is tried as "1234.50".
  std::string v(Trim(cell));
  for (std::string_view sign : {"\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA5"})
    v = ReplaceAll(v, sign, "");
  std::string digits;
  for (char c : v) {
    if (c != '%' && c != '$' && c != ',' && c != '(' && c != ')' && c != ' ')
      digits.push_back(c);
  }
  return !digits.empty() && ParseLooseNumber(digits).has_value();
}

}  // namespace

bool IsSummaryRow(const Row& row) {
  const size_t first = FirstFilled(row);
  // The whole first cell must be a summary word, unlike in ColumnLabel, so "Total Fitness" does
  // not match.
  if (first >= row.size() || !IsSummaryWord(NormalizeHeader(row[first])))
    return false;
  bool amount = false;
  for (size_t c = first + 1; c < row.size(); ++c) {
    if (!Filled(row[c])) continue;
    // One filled cell that is no amount, such as a name, makes the row a record.
    if (!AmountLike(row[c])) return false;
    amount = true;
  }
  return amount;
}

std::vector<bool> SummaryRows(const std::vector<Row>& rows) {
  std::vector<bool> out(rows.size(), false);
  size_t summary = 0, others = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (IsSummaryRow(rows[i])) {
      out[i] = true;
      ++summary;
    } else if (FilledCount(rows[i]) > 0) {
      ++others;
    }
  }
  // A tie marks nothing: with 3 summary rows and 3 others all six are kept. Blank rows count on
  // neither side.
  if (summary >= others) return std::vector<bool>(rows.size(), false);
  return out;
}

TrimmedRows TrimSummaryRows(std::vector<Row> rows) {
  TrimmedRows out;
  // Computed before any row is moved out, as the test reads the cells.
  const std::vector<bool> summary = SummaryRows(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (summary[i]) {
      out.left_out.emplace_back(Trim(rows[i][FirstFilled(rows[i])]));
    } else {
      out.kept.push_back(std::move(rows[i]));
    }
  }
  return out;
}

void DropTotalRows(std::vector<Row>& rows, Notes& notes, RowLines* lines) {
  const std::vector<bool> summary = SummaryRows(rows);
  if (std::find(summary.begin(), summary.end(), true) == summary.end()) return;
  // Numbers that do not match the rows in count are left alone here, not cleared as in
  // DropBlankRows.
  const bool numbered = lines != nullptr && lines->size() == rows.size();
  std::vector<std::string> names;
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (summary[i]) {
      names.emplace_back(Trim(rows[i][FirstFilled(rows[i])]));
      continue;
    }
    if (kept != i) {
      rows[kept] = std::move(rows[i]);
      if (numbered) (*lines)[kept] = (*lines)[i];
    }
    ++kept;
  }
  rows.resize(kept);
  if (numbered) lines->resize(kept);
  const int64_t n = static_cast<int64_t>(names.size());
  notes.push_back(
      fmt::format("Left out {} {} of totals ({}) - the file's own {}, not {}.",
                  n, Plural(n, "row", "rows"), QuoteList(names),
                  Plural(n, "sum", "sums"), Plural(n, "a record", "records")));
}

}  // namespace orvane::csvload
