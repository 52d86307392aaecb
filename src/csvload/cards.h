// Card tabs: spreadsheet tabs that hold one record per vertical card (a
// title on top, label and value pairs beneath it, cards side by side across
// the tab) rather than one record per row. The cards are recognised in a
// tab's rows and read with their sections and cell links, card tabs of one
// spreadsheet that hold the same kind of record are grouped, and cards become
// an ordinary table (a row per card, a column per label) that the import
// takes like any uploaded table. Pure functions; none fails.
#ifndef ORVANE_CSVLOAD_CARDS_H_
#define ORVANE_CSVLOAD_CARDS_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "csvload/text.h"

namespace orvane::csvload {

// (row, column) of a tab's grid, both from 0, to the target of the link in
// that cell. Empty when the tab's links are unknown.
using LinkMap = std::map<std::pair<int, int>, std::string>;

struct BlockField {
  std::string section;  // the heading in force; empty before the first
  std::string label;    // trimmed
  std::string value;    // trimmed, never empty
  std::string link;     // of the value cell, else of the label cell, or ""
};

struct BlockRecord {
  std::string title;  // trimmed, never empty
  int column = 0;     // of the title, which is also the card's label column
  std::vector<BlockField> fields;  // in row order, at least 4
};

struct CardTab {
  std::string name;
  std::vector<BlockRecord> cards;
};

// The cards of a tab in column order, or none (empty) when its rows are not
// laid out as cards. `links` may be null.
std::vector<BlockRecord> ReadTransposedBlocksWithLinks(
    const std::vector<Row>& rows, const LinkMap* links);

// The indexes of the row's cells that are not blank after trimming.
std::vector<size_t> FilledColumns(const Row& row);

// Card tabs in groups holding the same kind of record (each tab shares at
// least half of the smaller label set with some member), in the order the
// groups were opened; a group may hold one tab.
std::vector<std::vector<CardTab>> GroupSameKind(
    const std::vector<CardTab>& tabs);

// The normalised labels of all the cards' fields, empty ones left out.
std::set<std::string> LabelSet(const std::vector<BlockRecord>& cards);

struct CardTable {
  Row headers;
  std::vector<Row> rows;  // one per card, each as long as the headers
  std::vector<std::string> sections;  // one per header
};

// Cards as a table: the first column holds the titles under `name_header`
// ("Name" when blank), then one column per label in the order first seen (a
// label repeated within a card under a section is headed "Section — Label"),
// a linked label's "Label (link)" column right after its own. Two values of a
// card that land in one column are both kept, one per line.
CardTable CardsAsTableWithSections(const std::vector<BlockRecord>& cards,
                                   std::string_view name_header);

// The number of columns CardsAsTableWithSections gives, without its rows.
size_t CardTableColumns(const std::vector<BlockRecord>& cards,
                        std::string_view name_header);

// Whether more than one field of the card has the label's normalised form.
bool LabelRepeats(const BlockRecord& card, std::string_view label);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_CARDS_H_
