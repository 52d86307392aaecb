/*
 * Finds the single row and column shift under which the most link texts equal the CSV cells they
 * land on, then keys the matching links by CSV position. CountAligned scores one shift; AlignLinks
 * tries 8 row by 4 column shifts, 32 in all.
 */
#include "sheetcsv/align.h"

namespace orvane::sheetcsv {
namespace {

bool CellMatches(const std::vector<csvload::Row>& rows, const CellLink& link,
                 long r, long c) {
  // Without the empty-text test a link with no text would match blank cells and inflate the score.
  if (link.text.empty() || r < 0 || c < 0 ||
      r >= static_cast<long>(rows.size())) {
    return false;
  }
  const csvload::Row& row = rows[static_cast<size_t>(r)];
  if (c >= static_cast<long>(row.size())) return false;
  return csvload::EqualFold(csvload::Trim(row[static_cast<size_t>(c)]),
                            link.text);
}

int CountAligned(const std::vector<csvload::Row>& rows,
                 const std::vector<CellLink>& links, int dr, int dc) {
  int n = 0;
  for (const CellLink& l : links) {
    if (CellMatches(rows, l, long{l.row} + dr, long{l.col} + dc)) ++n;
  }
  return n;
}

}  // namespace

csvload::LinkMap AlignLinks(const std::vector<csvload::Row>& rows,
                            const std::vector<CellLink>& links) {
  csvload::LinkMap out;
  if (rows.empty() || links.empty()) return out;
  int best = -1, best_dr = 0, best_dc = 0;
  for (int dr = -6; dr <= 1; ++dr) {
    for (int dc = -3; dc <= 0; ++dc) {
      int n = CountAligned(rows, links, dr, dc);
      // On a tie the first shift tried stays, so the lowest dr wins, then the lowest dc.
      if (n > best) {
        best = n;
        best_dr = dr;
        best_dc = dc;
      }
    }
  }
  // Of 5 links 3 must match, as 2 * 2 is below 5.
  if (best < 2 || static_cast<size_t>(best) * 2 < links.size()) return out;
  for (const CellLink& l : links) {
    long r = long{l.row} + best_dr, c = long{l.col} + best_dc;
    if (CellMatches(rows, l, r, c)) {
      out[{static_cast<int>(r), static_cast<int>(c)}] = l.url;
    }
  }
  return out;
}

}  // namespace orvane::sheetcsv
