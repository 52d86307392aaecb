/*
 * Turns cards into a table in two passes over the same fields. The first fixes the columns,
 * matching labels by their normalised form, and remembers the header text chosen for each field.
 * The second looks those texts up again to place values and links in one row per card. Column 0
 * belongs to the card titles, and no field may write to it.
 */
#include <map>
#include <optional>
#include <set>

#include "csvload/cards.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

constexpr std::string_view kSectionDash = " \xE2\x80\x94 ";
constexpr std::string_view kLinkSuffix = " (link)";

// The header text of each field of a card: its label, or, when the label
// repeats within the card and the field stands in a section, the section and
// the label.
std::vector<std::string> HeadersOf(const BlockRecord& card) {
  // Counts go by normalised label, so "Phone" and "phone" count as a repeat.
  std::map<std::string, int> uses;
  std::vector<std::string> normal;
  normal.reserve(card.fields.size());
  for (const auto& f : card.fields) {
    normal.push_back(NormalizeHeader(f.label));
    ++uses[normal.back()];
  }
  std::vector<std::string> out;
  out.reserve(card.fields.size());
  for (size_t i = 0; i < card.fields.size(); ++i) {
    const BlockField& f = card.fields[i];
    if (!f.section.empty() && uses[normal[i]] > 1) {
      out.push_back(f.section + std::string(kSectionDash) + f.label);
    } else {
      out.push_back(f.label);
    }
  }
  return out;
}

// The cells of one card's row: a second value that lands in a cell is kept
// on a line of its own, unless the cell holds it already.
class RowCells {
 public:
  explicit RowCells(Row& row) : row_(row) {}
  void Put(size_t at, const std::string& value) {
    // Compares whole values per column instead of searching the cell's text, so "1" is still added
    // to a cell that holds "12".
    if (!seen_.emplace(at, value).second) return;
    std::string& cell = row_[at];
    if (!cell.empty()) cell += "\n";
    cell += value;
  }

 private:
  // Held by reference: the row must outlive this object and must not be moved while values are
  // still being put.
  Row& row_;
  std::set<std::pair<size_t, std::string>> seen_;
};

// The table's columns: headers and sections, the normalised header of each
// column, and each field's header text per card.
struct Layout {
  Row headers;
  std::vector<std::string> sections;
  // From normalised header to position in `headers`, which has the same length and order as
  // `sections`.
  std::map<std::string, size_t> index;
  std::vector<std::vector<std::string>> headers_of;
};

Layout LayOut(const std::vector<BlockRecord>& cards,
              std::string_view name_header) {
  Layout l;
  std::string name(Trim(name_header));
  if (name.empty()) name = "Name";
  l.headers.push_back(name);
  l.sections.push_back("");
  // Claims the title column's key first, so a label such as "Name" finds column 0 instead of
  // opening a second one.
  l.index[NormalizeHeader(name)] = 0;
  auto column = [&](const std::string& header, const std::string& section) {
    std::string key = NormalizeHeader(header);
    // A label that normalises to nothing gets no column.
    if (key.empty()) return;
    auto it = l.index.find(key);
    if (it != l.index.end()) {
      // The first header text stays, but a column opened without a section takes one from a later
      // field.
      if (l.sections[it->second].empty()) l.sections[it->second] = section;
      return;
    }
    // The size is read before the header is appended, which makes it the new column's position.
    l.index.emplace(std::move(key), l.headers.size());
    l.headers.push_back(header);
    l.sections.push_back(section);
  };
  l.headers_of.reserve(cards.size());
  for (const BlockRecord& card : cards) {
    l.headers_of.push_back(HeadersOf(card));
    for (size_t i = 0; i < card.fields.size(); ++i) {
      const BlockField& f = card.fields[i];
      const std::string& header = l.headers_of.back()[i];
      column(header, f.section);
      if (!f.link.empty()) column(header + std::string(kLinkSuffix), f.section);
    }
  }
  return l;
}

}  // namespace

bool LabelRepeats(const BlockRecord& card, std::string_view label) {
  const std::string want = NormalizeHeader(label);
  int n = 0;
  for (const auto& f : card.fields) {
    if (NormalizeHeader(f.label) == want && ++n > 1) return true;
  }
  return false;
}

size_t CardTableColumns(const std::vector<BlockRecord>& cards,
                        std::string_view name_header) {
  // Uses the same layout as the table, so the two counts agree. The check for no cards is needed
  // because the layout would still give the title column.
  return cards.empty() ? 0 : LayOut(cards, name_header).headers.size();
}

CardTable CardsAsTableWithSections(const std::vector<BlockRecord>& cards,
                                   std::string_view name_header) {
  CardTable t;
  if (cards.empty()) return t;
  Layout l = LayOut(cards, name_header);
  auto cell_of = [&](const std::string& header) -> std::optional<size_t> {
    auto it = l.index.find(NormalizeHeader(header));
    // Leaves out fields that fall on the title column as well as those without a column; their
    // values do not appear in the table.
    if (it == l.index.end() || it->second == 0) return std::nullopt;
    return it->second;
  };
  t.rows.reserve(cards.size());
  for (size_t c = 0; c < cards.size(); ++c) {
    const BlockRecord& card = cards[c];
    Row row(l.headers.size());
    row[0] = card.title;
    RowCells cells(row);
    for (size_t i = 0; i < card.fields.size(); ++i) {
      const BlockField& f = card.fields[i];
      const std::string& header = l.headers_of[c][i];
      if (auto at = cell_of(header)) cells.Put(*at, f.value);
      if (!f.link.empty()) {
        if (auto at = cell_of(header + std::string(kLinkSuffix))) {
          cells.Put(*at, f.link);
        }
      }
    }
    t.rows.push_back(std::move(row));
  }
  // Moved only now because each row above takes its length from these headers.
  t.headers = std::move(l.headers);
  t.sections = std::move(l.sections);
  return t;
}

}  // namespace orvane::csvload
