// Header repair for three kinds of export the header search misreads: a summary
// block above the real table, a report made of blocks that each repeat the
// header under a group line, and a survey export with a second header row. They
// never fail and add no notes.
#ifndef ORVANE_CSVLOAD_REPAIR_H_
#define ORVANE_CSVLOAD_REPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "csvload/text.h"

namespace orvane::csvload {

// `lines`, when given, holds the spreadsheet row of each data row and loses
// the numbers of the rows that stop being data.
void ReanchorBelowSummaryBlock(Row& header, std::vector<Row>& rows,
                               std::vector<Row>& above,
                               std::vector<int64_t>* lines = nullptr);
void FoldRepeatedHeaders(Row& header, std::vector<Row>& rows,
                         std::vector<Row>& above,
                         std::vector<int64_t>* lines = nullptr);
void FoldSurveyMonkeyHeader(Row& header, std::vector<Row>& rows,
                            std::vector<int64_t>* lines = nullptr);
bool IsSurveyMonkeySubHeader(const Row& header, const Row& row);

// Cells trimmed and lower-cased, each followed by NUL, trailing NULs removed.
std::string RowKey(const Row& row);
// Whether one of the row's trimmed cells looks like data.
bool HoldsData(const Row& row);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_REPAIR_H_
