/*
 * Corrects a header, its data rows and the rows above it in place when the header sits too high or
 * appears more than once. Two of the repairs can move the header down through Reanchor, which
 * hands the rows passed over to the rows above. The third merges a second header row into the
 * first and rebuilds each data row to match the new columns. Each repair tests for the shape it
 * expects first and changes nothing when the test fails. Line numbers, when given, are cut in step
 * with the rows so that both lists stay aligned.
 */
#include "csvload/repair.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>

#include "csvload/cleanup.h"
#include "csvload/read.h"

namespace orvane::csvload {
namespace {

// Makes rows[r] the header: the rows after it are the data, and the old rows
// above, the old header and the rows before r are the new rows above.
void Reanchor(Row& header, std::vector<Row>& rows, std::vector<Row>& above,
              size_t r, std::vector<int64_t>* lines) {
  // With r = 2, rows 0 to 2 stop being data, so three numbers go, including that of the new
  // header.
  EraseLines(lines, 0, r + 1);
  // The cells are moved, not copied, so the order matters: the old header is saved before it is
  // overwritten, and rows[r] is taken before the erase destroys it.
  above.push_back(std::move(header));
  for (size_t i = 0; i < r; ++i) above.push_back(std::move(rows[i]));
  header = std::move(rows[r]);
  rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(r) + 1);
}

bool AsciiOnly(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool SameCell(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  // Plain ASCII pairs are compared without building lower-cased copies; Lower is needed only once
  // either cell has a byte of 0x80 or more.
  if (AsciiOnly(a) && AsciiOnly(b)) return EqualFoldAscii(a, b);
  return Lower(a) == Lower(b);
}

// Whether two rows have the same key (see RowKey), without building the keys:
// cells equal after trimming and lower-casing, blank cells at the end not
// counted.
bool SameKey(const Row& a, const Row& b) {
  // Running to the longer length makes {"Name"} and {"name ", ""} the same row.
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (!SameCell(CellAt(a, i), CellAt(b, i))) return false;
  }
  return true;
}

// Finds the label in force just before the data starts, by walking up to the nearest row with a
// filled cell. That row counts only if it has a single filled cell and is not the first row above
// the header; otherwise the label is empty. The text is taken from the first column.
std::string LastGroupLine(const std::vector<Row>& above) {
  for (size_t i = above.size(); i-- > 0;) {
    int filled = FilledCount(above[i]);
    if (filled == 0) continue;
    if (filled == 1 && i > 0) {
      // Rows above the header skipped the legacy decoding; a label taken from
      // one into the data is decoded like any data cell.
      Row cell = {std::string(Trim(CellAt(above[i], 0)))};
      DecodeLegacy(cell);
      return cell[0];
    }
    return "";
  }
  return "";
}

bool IsResponse(std::string_view s) {
  s = Trim(s);
  return s == "Response" || s == "Open-Ended Response";
}

// Lets a title such as "Contact: " be joined to a label as "Contact - Phone Number".
std::string_view TrimTitle(std::string_view title) {
  while (!title.empty() && (title.back() == ':' || title.back() == ' '))
    title.remove_suffix(1);
  return title;
}

}  // namespace

// The NUL after each cell keeps {"ab", "c"} apart from {"a", "bc"}. Dropping the NULs at the end
// makes {"A ", "", ""} and {"a"} both give "a".
std::string RowKey(const Row& row) {
  std::string key;
  for (const auto& c : row) {
    key += Lower(Trim(c));
    key.push_back('\0');
  }
  while (!key.empty() && key.back() == '\0') key.pop_back();
  return key;
}

bool HoldsData(const Row& row) {
  for (const auto& c : row) {
    std::string_view v = Trim(c);
    if (!v.empty() && LooksLikeData(v)) return true;
  }
  return false;
}

void ReanchorBelowSummaryBlock(Row& header, std::vector<Row>& rows,
                               std::vector<Row>& above,
                               std::vector<int64_t>* lines) {
  // A summary block is two or three columns wide here; any other header width leaves the table
  // alone.
  int width = FilledCount(header);
  if (width < 2 || width > 3) return;
  bool block_data = false;
  // At most the first eleven rows are searched. Rows no wider than the header belong to the block,
  // and at least one of them must hold data.
  for (size_t i = 0; i < rows.size() && i <= 10; ++i) {
    int filled = FilledCount(rows[i]);
    if (filled == 0) continue;
    if (filled <= width) {
      if (HoldsData(rows[i])) block_data = true;
      continue;
    }
    // The first row wider than the block settles the matter. It becomes the header only if it
    // holds no data itself, passes ValidateHeaderRow and is followed directly by another row wider
    // than the block.
    if (block_data && !HoldsData(rows[i]) && !ValidateHeaderRow(rows[i]) &&
        i + 1 < rows.size() && FilledCount(rows[i + 1]) > width) {
      Reanchor(header, rows, above, i, lines);
    }
    // Reanchor has changed rows by now, so the loop must not go on after it; a wide row that
    // failed the test also ends the search.
    return;
  }
}

namespace {

// What the fold asks of every row, worked out once: the hash of its key and its
// filled count (counted up to 3, which is all any test needs).
struct RowFacts {
  uint64_t key = 0;
  int filled = 0;
};

// Has to agree with SameKey: rows that are the same there must hash alike, or same() would miss a
// repeat. Hence the trimming, the lower-casing and the blank cells dropped at the end. Two
// different rows sharing a hash do no harm, because same() goes on to compare the cells.
uint64_t KeyHash(const Row& r) {
  size_t last = r.size();
  while (last > 0 && Trim(r[last - 1]).empty()) --last;
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](unsigned char c) {
    h ^= c;
    h *= 1099511628211ULL;
  };
  for (size_t i = 0; i < last; ++i) {
    std::string_view t = Trim(r[i]);
    if (AsciiOnly(t)) {
      for (char c : t)
        mix(static_cast<unsigned char>(IsAsciiUpper(c) ? c + 32 : c));
    } else {
      for (char c : Lower(t)) mix(static_cast<unsigned char>(c));
    }
    // Marks the end of a cell, so that moving a letter from one cell to the next changes the hash.
    mix(0);
  }
  return h;
}

std::vector<RowFacts> Facts(const std::vector<Row>& rows) {
  std::vector<RowFacts> out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    int filled = 0;
    for (const auto& c : rows[i]) {
      if (Filled(c) && ++filled > 2) break;
    }
    out[i].filled = filled;
    out[i].key = filled == 0 ? KeyHash({}) : KeyHash(rows[i]);
  }
  return out;
}

}  // namespace

// Turns a report of blocks into one table. It settles which row is the repeated header, drops its
// repeats, the blank rows and the group lines, and puts each group's label in a new last column.
// Nothing changes unless the header recurs under a row with at most one filled cell.
void FoldRepeatedHeaders(Row& header, std::vector<Row>& rows,
                         std::vector<Row>& above, std::vector<int64_t>* lines) {
  // Keys are hashed once per row; a hash match is confirmed cell by cell, so
  // the work stays linear in the cells however the rows repeat.
  std::vector<RowFacts> facts = Facts(rows);
  auto same = [&](size_t i, uint64_t key, const Row& row) {
    return facts[i].key == key && SameKey(rows[i], row);
  };
  auto thin_above = [&](size_t i) { return i > 0 && facts[i - 1].filled <= 1; };
  // Whether the row repeats as a block header among the rows from `from` on: at
  // least once, never as the first of them, always right under a thin row.
  auto repeats = [&](const Row& row, size_t from) {
    uint64_t key = KeyHash(row);
    bool found = false;
    for (size_t i = from; i < rows.size(); ++i) {
      if (!same(i, key, row)) continue;
      // One repeat that is out of place rules the row out, since a data row that merely occurs
      // twice would seldom sit under a thin row each time.
      if (i == from || !thin_above(i)) return false;
      found = true;
    }
    return found;
  };
  if (!repeats(header, 0)) {
    // The header found earlier may be a title or summary row, so look for a lower row of three or
    // more filled cells, without data, that repeats further down.
    for (size_t i = 1; i < rows.size(); ++i) {
      if (!thin_above(i) || facts[i].filled <= 2 || HoldsData(rows[i]))
        continue;
      if (repeats(rows[i], i + 1)) {
        Reanchor(header, rows, above, i, lines);
        // Facts are kept by row index, and Reanchor has shifted every index.
        facts = Facts(rows);
        break;
      }
    }
  }
  if (FilledCount(header) < 2) return;
  const Row& key = header;
  const uint64_t key_hash = KeyHash(header);
  bool repeated = false;
  for (size_t i = 1; i < rows.size() && !repeated; ++i) {
    repeated = thin_above(i) && same(i, key_hash, key);
  }
  if (!repeated) return;
  // The next row with a filled cell after each row, for the group-line test.
  std::vector<size_t> next_filled(rows.size() + 1, rows.size());
  for (size_t i = rows.size(); i-- > 0;) {
    next_filled[i] = facts[i].filled > 0 ? i : next_filled[i + 1];
  }
  std::string label = LastGroupLine(above);
  std::vector<Row> kept;
  std::vector<int64_t> kept_lines;
  std::vector<std::string> labels;
  for (size_t i = 0; i < rows.size(); ++i) {
    Row& r = rows[i];
    if (same(i, key_hash, key)) continue;
    int filled = facts[i].filled;
    if (filled == 0) continue;
    size_t next = next_filled[i + 1];
    // A lone first cell is a group line only if the next filled row is a repeated header.
    // Otherwise it is a sparse data row and is kept.
    if (filled == 1 && FilledAt(r, 0) && next < rows.size() &&
        same(next, key_hash, key)) {
      label = std::string(Trim(r[0]));
      continue;
    }
    kept.push_back(std::move(r));
    if (lines != nullptr && i < lines->size())
      kept_lines.push_back((*lines)[i]);
    // labels grows with kept, one entry for each row, which the loop at the end relies on.
    labels.push_back(label);
  }
  auto distinct = [&]() {
    std::set<std::string> d;
    for (const auto& l : labels) {
      if (!l.empty()) d.insert(l);
    }
    return d;
  };
  std::set<std::string> d = distinct();
  // Only when all the labels end this way is the suffix cut: "Open details" and "Closed details"
  // become "Open" and "Closed". The 8 below is the length of " details" with its space.
  if (d.size() >= 2 &&
      std::all_of(d.begin(), d.end(), [](const std::string& l) {
        return HasSuffixFold(l, " details");
      })) {
    for (auto& l : labels) {
      if (!l.empty())
        l = std::string(Trim(std::string_view(l).substr(0, l.size() - 8)));
    }
    // Cutting can make two labels equal, so they are counted again before deciding on a column.
    d = distinct();
  }
  rows = std::move(kept);
  if (lines != nullptr) *lines = std::move(kept_lines);
  // With fewer than two different labels the column would tell the rows apart by nothing, so the
  // rows are folded without it.
  if (d.size() < 2) return;
  bool has_group = false;
  for (const auto& h : header)
    has_group = has_group || EqualFoldAscii(Trim(h), "group");
  size_t width = header.size();
  header.push_back(has_group ? "Board group" : "Group");
  for (size_t i = 0; i < rows.size(); ++i) {
    // Brings each row to the old header width, padding short rows and cutting long ones, so that
    // the label lands under the new column.
    rows[i].resize(width);
    rows[i].push_back(std::move(labels[i]));
  }
}

// The second header row must be blank under the first title, must fill each column whose title is
// blank, and must have a response label somewhere. At least one title has to be blank, as a
// question spread over several columns leaves it.
bool IsSurveyMonkeySubHeader(const Row& header, const Row& row) {
  if (header.empty() || row.empty()) return false;
  if (Filled(row[0]) || !Filled(header[0])) return false;
  bool blank_header = false, response = false;
  for (size_t c = 0; c < header.size(); ++c) {
    if (!Filled(header[c])) {
      blank_header = true;
      if (!FilledAt(row, c)) return false;
    }
    if (IsResponse(CellAt(row, c))) response = true;
  }
  return blank_header && response;
}

// Treats a titled column and the untitled ones after it as one question. Its tick-box columns fold
// into one, and the rest become columns named from the title and the second header row.
void FoldSurveyMonkeyHeader(Row& header, std::vector<Row>& rows,
                            std::vector<int64_t>* lines) {
  if (rows.empty() || !IsSurveyMonkeySubHeader(header, rows[0])) return;
  EraseLines(lines, 0, 1);
  const Row sub = std::move(rows[0]);
  // The span points into rows, so rows must not be resized or replaced until the new rows are
  // built.
  std::span<Row> body(rows.begin() + 1, rows.end());
  std::set<std::string> taken;
  for (const auto& h : header) {
    if (Filled(h)) taken.emplace(Trim(h));
  }
  static const std::set<std::string_view> kContact = {
      "Name",          "Company",        "Address",         "Address 2",
      "City/Town",     "State/Province", "ZIP/Postal Code", "Country",
      "Email Address", "Phone Number"};
  struct Out {
    std::string name;
    bool fold = false;
    std::vector<size_t> sources;
  };
  std::vector<Out> outs;
  for (size_t c = 0; c < header.size();) {
    size_t end = c + 1;
    while (end < header.size() && !Filled(header[end])) ++end;
    const std::string title(Trim(header[c]));
    // Tick-box columns: every filled body cell repeats the option's label.
    std::vector<bool> option(end, false);
    if (end - c >= 2) {
      int ticked = 0;
      for (size_t k = c; k < end; ++k) {
        std::string_view label = Trim(CellAt(sub, k));
        if (label.empty() || IsResponse(label)) continue;
        bool every = true, any = false;
        for (const Row& r : body) {
          if (!FilledAt(r, k)) continue;
          any = true;
          if (Trim(r[k]) != label) {
            every = false;
            break;
          }
        }
        // An option nobody ticked passes this test as well, but does not add to ticked. Two
        // options with real ticks are needed before the question is folded.
        if (!every) continue;
        option[k] = true;
        ticked += any ? 1 : 0;
      }
      if (ticked < 2) std::fill(option.begin(), option.end(), false);
    }
    int folded_at = -1;
    for (size_t k = c; k < end; ++k) {
      if (option[k]) {
        // The folded column stands where its first option stood. A column of the same question
        // that is no option, such as one for free text, keeps a column of its own.
        if (folded_at < 0) {
          folded_at = static_cast<int>(outs.size());
          outs.push_back(Out{title, true, {}});
        }
        outs[folded_at].sources.push_back(k);
        continue;
      }
      std::string_view label = Trim(CellAt(sub, k));
      std::string name;
      if (label.empty() || IsResponse(label)) {
        name = (end - c == 1 || k == c)
                   ? title
                   : std::string(TrimTitle(title)) + " - " + std::string(label);
      } else if (kContact.count(label) && !taken.count(std::string(label))) {
        name = std::string(label);
      } else {
        name = std::string(TrimTitle(title)) + " - " + std::string(label);
      }
      taken.insert(name);
      outs.push_back(Out{std::move(name), false, {k}});
    }
    c = end;
  }
  Row new_header;
  new_header.reserve(outs.size());
  for (const auto& o : outs) new_header.push_back(o.name);
  std::vector<Row> new_rows;
  new_rows.reserve(body.size());
  for (Row& r : body) {
    Row nr;
    nr.reserve(outs.size());
    for (const auto& o : outs) {
      if (!o.fold) {
        size_t k = o.sources[0];
        // The cell can be moved out because an unfolded source column feeds exactly one output
        // column.
        nr.push_back(k < r.size() ? std::move(r[k]) : std::string());
        continue;
      }
      // Ticks of "Red" and "Blue" in one row become "Red; Blue"; a row without ticks gets whatever
      // Join makes of an empty list.
      std::vector<std::string> ticks;
      for (size_t k : o.sources) {
        if (FilledAt(r, k)) ticks.emplace_back(Trim(r[k]));
      }
      nr.push_back(Join(ticks, "; "));
    }
    new_rows.push_back(std::move(nr));
  }
  header = std::move(new_header);
  rows = std::move(new_rows);
}

}  // namespace orvane::csvload
