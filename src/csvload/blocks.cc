/*
 * Reads a tab's grid as side-by-side cards. The filled cells of the first row are the titles, and
 * their even spacing decides whether the tab is a card layout at all. Each title's column is then
 * walked downwards, pairing a label with the nearest filled cell to its right inside the card's
 * own span.
 */
#include <algorithm>

#include "csvload/cards.h"

namespace orvane::csvload {
namespace {

std::string LinkAt(const LinkMap* links, size_t row, size_t col) {
  if (links == nullptr) return "";
  auto it = links->find({static_cast<int>(row), static_cast<int>(col)});
  return it == links->end() ? "" : it->second;
}

}  // namespace

std::vector<size_t> FilledColumns(const Row& row) {
  std::vector<size_t> out;
  for (size_t i = 0; i < row.size(); ++i) {
    if (Filled(row[i])) out.push_back(i);
  }
  return out;
}

std::vector<BlockRecord> ReadTransposedBlocksWithLinks(
    const std::vector<Row>& rows, const LinkMap* links) {
  // A card needs a title and four fields, so fewer than five rows cannot hold one.
  if (rows.size() < 5 || rows[0].empty()) return {};
  const std::vector<size_t> starts = FilledColumns(rows[0]);
  if (starts.empty()) return {};
  if (starts.size() >= 2) {
    const size_t step = starts[1] - starts[0];
    // With titles in adjacent columns there is no room for values beside the labels.
    if (step < 2) return {};
    for (size_t i = 2; i < starts.size(); ++i) {
      if (starts[i] - starts[i - 1] != step) return {};
    }
  }
  size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.size());

  std::vector<BlockRecord> cards;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t col = starts[k];
    // The last card runs to the widest row, not to the end of the title row, which may be shorter.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : width;
    if (end < col + 2) continue;
    BlockRecord card;
    card.title = std::string(Trim(rows[0][col]));
    card.column = static_cast<int>(col);
    std::string section;
    for (size_t r = 1; r < rows.size(); ++r) {
      const Row& row = rows[r];
      std::string_view label = Trim(CellAt(row, col));
      if (label.empty()) continue;
      size_t value_col = 0;
      bool found = false;
      for (size_t c = col + 1; c < end && c < row.size(); ++c) {
        if (Filled(row[c])) {
          value_col = c;
          found = true;
          break;
        }
      }
      // A label with nothing beside it is a heading and applies to the fields below it until the
      // next heading.
      if (!found) {
        section = std::string(label);
        continue;
      }
      BlockField f;
      f.section = section;
      f.label = std::string(label);
      f.value = std::string(Trim(row[value_col]));
      f.link = LinkAt(links, r, value_col);
      // The link may sit on the label instead of the value.
      if (f.link.empty()) f.link = LinkAt(links, r, col);
      card.fields.push_back(std::move(f));
    }
    if (!card.title.empty() && card.fields.size() >= 4) {
      cards.push_back(std::move(card));
    }
  }
  return cards;
}

}  // namespace orvane::csvload
