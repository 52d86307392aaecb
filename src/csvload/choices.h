// Choices added to the select fields of an existing record type: the file's
// values a choice field does not offer yet, offered to the reviewer, and the
// accepted ones added to the field in the import's design change.
#ifndef ORVANE_CSVLOAD_CHOICES_H_
#define ORVANE_CSVLOAD_CHOICES_H_

#include <string>
#include <utility>
#include <vector>

#include "csvload/records.h"
#include "csvload/text.h"
#include "design/change.h"
#include "design/field.h"

namespace orvane::csvload {

// At most this many new values are offered per column; a column with more
// offers none.
inline constexpr size_t kMaxNewOptions = 8;

// The column's values the field's choices lack, in first-seen order.
std::vector<std::string> NewOptionsIn(const std::vector<Row>& rows, int column,
                                      const design::Field& field);

// The values the proposal adds to the field.
std::vector<std::string> AddedChoices(const Proposal& p,
                                      const design::Field& field);
// The field with the added values among its options, and the values.
std::pair<design::Field, std::vector<std::string>> Widened(
    const Proposal& p, const design::Field& field);
std::vector<design::Field> WithAddedChoices(
    const Proposal& p, const std::vector<design::Field>& fields);
// One "update_field" per field that gains choices, carrying the whole field.
std::vector<design::ChangeOperation> ChoiceOps(
    const Proposal& p, const std::vector<design::Field>& fields);
// "Added "a" and "b" to the choices for Colour."
std::vector<std::string> AddedChoiceNotes(
    const Proposal& p, const std::vector<design::Field>& fields);
// "a", "a" and "b", "a", "b" and "c" (each quoted).
std::string QuotedList(const std::vector<std::string>& values);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_CHOICES_H_
