// The import analysis: for every column of an uploaded table, the field it
// becomes (a new one, or one the record type already has), with a type,
// choices and one sentence why, the questions the file cannot settle, and
// the fields that could identify a row among stored records.
#ifndef ORVANE_CSVLOAD_ANALYSIS_H_
#define ORVANE_CSVLOAD_ANALYSIS_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csvload/plan.h"
#include "csvload/read.h"
#include "csvload/records.h"
#include "csvload/schema.h"
#include "design/field.h"

namespace orvane::csvload {

// Rows read for inference: the first 200.
inline constexpr size_t kInferenceSample = 200;

// Sibling tables are other tables that go into the same record type (tabs of
// one spreadsheet): their values are judged with this table's.
Analysis AnalyzeAcross(std::string_view doc_type, const Row& headers,
                       const std::vector<Row>& rows,
                       const std::vector<Table>& siblings,
                       const std::vector<design::Field>& existing);
Analysis Analyze(std::string_view doc_type, const Row& headers,
                 const std::vector<Row>& rows,
                 const std::vector<design::Field>& existing,
                 std::string_view currency_hint = "");
// The item part of a row-per-item file, with the table's currency as hint.
Analysis AnalyzeItems(std::string_view doc_type, const Table& items,
                      const std::vector<design::Field>& existing);

// The proposal that takes the analysis as it stands.
Proposal ProposalOf(const Analysis& a, std::string_view date_layout);

// Sections per header position (a list as long as the headers).
Analysis WithSections(const Analysis& a, const Row& headers,
                      const std::vector<std::string>& sections);
Analysis WithKeyCandidates(const Analysis& a, const Row& headers,
                           const std::vector<Row>& rows);

// The columns laid onto an existing type, and the questions that raises.
std::pair<std::vector<AnalysisColumn>, std::vector<std::string>>
AnalyzeOntoExisting(std::string_view doc_type, const Row& headers,
                    const std::vector<Row>& rows,
                    const std::vector<design::Field>& existing,
                    const std::vector<Values>& siblings);
// The required text fields nothing fills, each handed to an unmapped text
// column: column position to the field.
std::map<size_t, design::Field> ClaimRequiredFields(
    const std::vector<design::Field>& existing,
    const std::vector<InferredField>& inferred, const Plan& plan);

// The headers of the columns holding a value their field cannot take
// (ambiguous dates not counted), sorted.
std::vector<std::string> ColumnsThatDoNotFit(const std::vector<Row>& rows,
                                             std::string_view date_layout,
                                             const Plan& plan);
// The day/month order the file's own date columns settle, or "".
std::string ResolveDateLayout(const std::vector<Row>& rows, const Plan& plan);

// Whether the header names an amount ("Qty", "Unit Price").
bool MeasureHeader(std::string_view header);
std::string DateFormatQuestion(std::string_view header);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_ANALYSIS_H_
