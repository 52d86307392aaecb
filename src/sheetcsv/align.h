// Lines the links found in a tab's cell view up with the cells of its CSV
// export: the view adds a header row of column letters and a cell of row
// numbers, and may add rows above the data, so the shift between the two
// grids is found from the links whose text matches a CSV cell.
#ifndef ORVANE_SHEETCSV_ALIGN_H_
#define ORVANE_SHEETCSV_ALIGN_H_

#include <vector>

#include "csvload/cards.h"
#include "csvload/text.h"
#include "sheetcsv/client.h"

namespace orvane::sheetcsv {

// (row, column) of the CSV grid to the link's target, for the links that
// match under the best shift; empty when there are no rows or links, or when
// fewer than two links (or fewer than half of them) match under any shift.
csvload::LinkMap AlignLinks(const std::vector<csvload::Row>& rows,
                            const std::vector<CellLink>& links);

}  // namespace orvane::sheetcsv

#endif  // ORVANE_SHEETCSV_ALIGN_H_
