/*
 * Finds values that a choice field does not list yet and carries the accepted ones into the field
 * definitions. Candidates come from the uploaded rows, while the accepted ones are read from the
 * proposal's columns. One function works out the accepted additions for a field, and the widened
 * fields, the change operations and the notes are all built on it, so they agree on what was
 * added.
 */
#include "csvload/choices.h"

#include <fmt/format.h>

#include <set>

#include "base/quote.h"
#include "csvload/coerce.h"

namespace orvane::csvload {

std::vector<std::string> NewOptionsIn(const std::vector<Row>& rows, int column,
                                      const design::Field& field) {
  // A field without options is passed over, so cell values are never proposed as its first
  // choices.
  if (field.options.empty() || column < 0 ||
      (field.type != "select" && field.type != "multiselect")) {
    return {};
  }
  const size_t col = static_cast<size_t>(column);
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Row& r : rows) {
    if (col >= r.size()) continue;
    std::vector<std::string> parts;
    if (field.type == "multiselect") {
      parts = SplitListCell(r[col]);
    } else {
      parts.push_back(r[col]);
    }
    for (const std::string& part : parts) {
      std::string v(Trim(part));
      // Duplicates are judged without regard to case and the first spelling wins: "Huge" then
      // "huge" gives only "Huge".
      if (v.empty() || !seen.insert(Lower(v)).second) continue;
      if (MatchOption(field.options, v)) continue;
      out.push_back(std::move(v));
      // Too many new values give an empty list, not a shortened one, so a caller cannot tell this
      // from having found none.
      if (out.size() > kMaxNewOptions) return {};
    }
  }
  return out;
}

std::vector<std::string> AddedChoices(const Proposal& p,
                                      const design::Field& field) {
  if (field.options.empty()) return {};
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Several columns may feed the same field. They share one `seen` set, so a choice accepted on
  // two of them is added once.
  for (const ProposalColumn& c : p.columns) {
    if (c.field != field.name || c.skip) continue;
    for (const std::string& raw : c.add_options) {
      std::string v(Trim(raw));
      if (v.empty() || !seen.insert(Lower(v)).second) continue;
      if (MatchOption(field.options, v)) continue;
      out.push_back(std::move(v));
    }
  }
  return out;
}

std::pair<design::Field, std::vector<std::string>> Widened(
    const Proposal& p, const design::Field& field) {
  std::vector<std::string> added = AddedChoices(p, field);
  design::Field out = field;
  // New choices go after the existing ones, which keep their order.
  for (const std::string& v : added) out.options.push_back({v, "", ""});
  return {std::move(out), std::move(added)};
}

std::vector<design::Field> WithAddedChoices(
    const Proposal& p, const std::vector<design::Field>& fields) {
  std::vector<design::Field> out;
  out.reserve(fields.size());
  // Fields without additions are copied through unchanged, so the result matches the input
  // position by position.
  for (const design::Field& f : fields) out.push_back(Widened(p, f).first);
  return out;
}

std::vector<design::ChangeOperation> ChoiceOps(
    const Proposal& p, const std::vector<design::Field>& fields) {
  std::vector<design::ChangeOperation> ops;
  for (const design::Field& f : fields) {
    auto [widened, added] = Widened(p, f);
    if (added.empty()) continue;
    // The operation carries the whole widened field, existing options included, and not only the
    // additions.
    json::Value encoded = design::FieldToJson(widened);
    if (!encoded.is_object()) continue;
    ops.push_back(design::ChangeOperation{
        "update_field", json::Object{{"documentType", json::Value(p.doc_type)},
                                     {"name", json::Value(f.name)},
                                     {"field", std::move(encoded)}}});
  }
  return ops;
}

std::vector<std::string> AddedChoiceNotes(
    const Proposal& p, const std::vector<design::Field>& fields) {
  std::vector<std::string> notes;
  for (const design::Field& f : fields) {
    std::vector<std::string> added = AddedChoices(p, f);
    if (added.empty()) continue;
    notes.push_back(fmt::format("Added {} to the choices for {}.",
                                QuotedList(added),
                                f.label.empty() ? f.name : f.label));
  }
  return notes;
}

std::string QuotedList(const std::vector<std::string>& values) {
  if (values.empty()) return "";
  std::string out = base::Quote(values[0]);
  for (size_t i = 1; i < values.size(); ++i) {
    // The last value is joined by "and" without a comma, so three values read as the first, a
    // comma, the second, "and", the third.
    out += i + 1 == values.size() ? " and " : ", ";
    out += base::Quote(values[i]);
  }
  return out;
}

}  // namespace orvane::csvload
