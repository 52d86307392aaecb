// A reviewed proposal turned into the pieces of an import: the facts of each
// column's content, the fields to create, the design operations that create
// the record type, its fields and default views, the payloads of the rows
// with the cells that do not convert, the checks of the payloads against the
// record type's form, and the dry run and type widening before anything is
// written.
#ifndef ORVANE_CSVLOAD_PROPOSAL_OPS_H_
#define ORVANE_CSVLOAD_PROPOSAL_OPS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "csvload/plan.h"
#include "csvload/records.h"
#include "design/change.h"
#include "design/field.h"
#include "design/form.h"

namespace orvane::csvload {

// Fills the proposal's column facts from the file.
void NoteBlankColumns(Proposal& p, const Row& headers,
                      const std::vector<Row>& rows);

// One new field per imported column whose field the type lacks; the first of
// two columns naming one field wins.
std::vector<design::Field> FieldsToCreate(
    const Proposal& p, const std::vector<design::Field>& existing);
// The existing fields followed by the fields to create.
std::vector<design::Field> IntendedFields(
    const Proposal& p, const std::vector<design::Field>& existing);

// Relabels a type's placeholder title field after the column that fills it.
std::vector<design::ChangeOperation> PlaceholderTitleOps(
    const Proposal& p, const std::vector<design::Field>& existing);
// The design operations of the import (an empty existing list: a new type).
std::vector<design::ChangeOperation> SchemaOps(
    const Proposal& p, const std::vector<design::Field>& existing,
    const std::vector<design::Field>& to_create);

struct Payloads {
  std::vector<json::Object> rows;     // one per row, cells that converted
  std::vector<std::string> problems;  // at most the limit
};

// The rows of one table converted under a plan, kept for the next step that
// converts them under a plan with the same fields: the widening, the dry run
// and the payloads of an apply then convert each cell once. Belongs to one
// table; not shared between threads.
class Conversions {
 public:
  // Problems of the results number rows from 1.
  const std::vector<RowResult>& Of(const std::vector<Row>& rows,
                                   std::string_view layout, const Plan& plan);
  // Of, handing the results over: the next call converts again.
  std::vector<RowResult> Take(const std::vector<Row>& rows,
                              std::string_view layout, const Plan& plan);

 private:
  std::string key_;
  std::vector<RowResult> results_;
};
// Problems name each row by the row a spreadsheet shows it on (`at`).
Payloads RowPayloads(const std::vector<Row>& rows, std::string_view date_layout,
                     size_t limit, const Plan& plan, const RowNumbers& at = {},
                     Conversions* cache = nullptr);
// RowPayloads as the last step to use `cache`: the payloads are moved out of
// it instead of copied.
Payloads TakeRowPayloads(const std::vector<Row>& rows,
                         std::string_view date_layout, size_t limit,
                         const Plan& plan, const RowNumbers& at,
                         Conversions& cache);
// The problems RowPayloads would give, without the payloads.
std::vector<std::string> RowProblems(const std::vector<Row>& rows,
                                     std::string_view date_layout, size_t limit,
                                     const Plan& plan,
                                     const RowNumbers& at = {},
                                     Conversions* cache = nullptr);

// Checks each payload against the form (an update against its stored
// payload, given at the same position); "row %d: %v" per failure.
std::vector<std::string> ValidateAllOver(
    const design::Form* form, std::string_view doc_type,
    const std::vector<json::Object>& payloads,
    const std::vector<const json::Object*>& stored, size_t limit,
    const RowNumbers& at = {});
// The same over records held elsewhere (each pointer non-null), so that rows
// checked as they were converted need not be copied first.
std::vector<std::string> ValidateAllOver(
    const design::Form* form, std::string_view doc_type,
    const std::vector<const json::Object*>& payloads,
    const std::vector<const json::Object*>& stored, size_t limit,
    const RowNumbers& at = {});

struct Preflight {
  std::vector<Collision> collisions;
  std::vector<std::string> problems;
};
// The dry run of an apply: columns landing on one field, else the cells that
// cannot be read.
Preflight PreflightCheck(std::string_view doc_type, const Row& headers,
                         const std::vector<Row>& rows,
                         const Overrides& overrides,
                         const std::vector<design::Field>& fields,
                         std::string_view date_layout, size_t cap,
                         const RowNumbers& at = {},
                         Conversions* cache = nullptr);

// Turns back to text every new column whose guessed type some rows do not fit;
// gives their headers in column order.
std::vector<std::string> WidenGuessedTypes(
    Proposal& p, const std::vector<design::Field>& existing, const Row& headers,
    const std::vector<Row>& rows, Conversions* cache = nullptr);

// "columns %s all map to the field %q — only one could be kept, ..."
std::string CollisionProblem(const Collision& c);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_PROPOSAL_OPS_H_
