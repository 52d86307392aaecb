/*
 * Turns the import's records into JSON and back, and matches a proposal's columns to a file's
 * headers. Writing goes through small helpers that leave out empty values, and reading through
 * helpers that keep a field's default when its key is absent or null, so a left-out key comes back
 * as the empty text, empty list or zero it stood for. Reading stops at the first value of the
 * wrong type and gives an error in place of a partly filled record. ColumnsFor pairs headers with
 * columns, and OverridesFor turns that pairing into one choice per header.
 */
#include "csvload/records.h"

#include <fmt/format.h>

#include <map>

#include "csvload/refuse.h"

namespace orvane::csvload {
namespace {

// An empty list gives an empty array, not null, so a key set directly from this, such as "columns"
// of LineItems, is present even with nothing in it.
json::Value TextList(const std::vector<std::string>& list) {
  json::Array out;
  out.reserve(list.size());
  for (const std::string& s : list) out.emplace_back(s);
  return json::Value(std::move(out));
}

// Keys "left out" when empty.
void PutText(json::Object& o, std::string_view key, const std::string& s) {
  if (!s.empty()) o.Set(std::string(key), json::Value(s));
}
void PutList(json::Object& o, std::string_view key,
             const std::vector<std::string>& list) {
  if (!list.empty()) o.Set(std::string(key), TextList(list));
}
// Zero counts as empty, which loses nothing: ReadInt leaves the target alone for a missing key,
// and the number fields of these records start at 0. A negative number is written.
void PutInt(json::Object& o, std::string_view key, int64_t n) {
  if (n != 0) o.Set(std::string(key), json::Value(n));
}

// The second argument finishes the sentence, so a text under "decimals" gives "decimals: expected
// a whole number". Only the bare key is named: a bad value in the fifth column reads the same as
// one in the first.
base::Error BadKey(std::string_view key, std::string_view want) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     fmt::format("{}: expected {}", key, want));
}

// Readers of one optional key of an object: absent or null leaves the target.
base::Status ReadText(const json::Object& o, std::string_view key,
                      std::string& out) {
  const json::Value* v = o.Find(key);
  if (v == nullptr || v->is_null()) return base::Ok();
  if (!v->is_string()) return base::Fail(BadKey(key, "a text"));
  out = v->as_string();
  return base::Ok();
}

base::Status ReadBool(const json::Object& o, std::string_view key, bool& out) {
  const json::Value* v = o.Find(key);
  if (v == nullptr || v->is_null()) return base::Ok();
  if (!v->is_bool()) return base::Fail(BadKey(key, "true or false"));
  out = v->as_bool();
  return base::Ok();
}

base::Status ReadInt(const json::Object& o, std::string_view key,
                     int64_t& out) {
  const json::Value* v = o.Find(key);
  if (v == nullptr || v->is_null()) return base::Ok();
  // A value that is no number and a number GetInt64 gives nothing for both end as nullopt, so one
  // check refuses both, and out keeps its old value.
  std::optional<int64_t> n = v->is_number() ? v->GetInt64() : std::nullopt;
  if (!n) return base::Fail(BadKey(key, "a whole number"));
  out = *n;
  return base::Ok();
}

base::Status ReadList(const json::Object& o, std::string_view key,
                      std::vector<std::string>& out) {
  const json::Value* v = o.Find(key);
  if (v == nullptr || v->is_null()) return base::Ok();
  if (!v->is_array()) return base::Fail(BadKey(key, "a list of texts"));
  // A list that is present replaces the target instead of adding to it. A wrong element further on
  // leaves the target half filled, so a caller has to drop it on error, as the readers below do by
  // returning the error and not the record.
  out.clear();
  for (const json::Value& e : v->as_array()) {
    if (!e.is_string()) return base::Fail(BadKey(key, "a list of texts"));
    out.push_back(e.as_string());
  }
  return base::Ok();
}

// An element that is not an object is reported under "columns", as it has no key of its own. No
// key is required: an empty object reads as a column with empty texts, 0 decimals and skip false.
base::Result<ProposalColumn> ColumnFromJSON(const json::Value& v) {
  if (!v.is_object()) return base::Fail(BadKey("columns", "objects"));
  const json::Object& o = v.as_object();
  ProposalColumn c;
  ORVANE_RETURN_IF_ERROR(ReadText(o, "column", c.column));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "field", c.field));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "label", c.label));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "type", c.type));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "options", c.options));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "section", c.section));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "currency", c.currency));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "unit", c.unit));
  ORVANE_RETURN_IF_ERROR(ReadInt(o, "decimals", c.decimals));
  ORVANE_RETURN_IF_ERROR(ReadBool(o, "skip", c.skip));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "addOptions", c.add_options));
  return c;
}

}  // namespace

// key_as is not written, so a cut that goes out and comes back through FromJSON has it empty.
json::Value LineItems::ToJSON() const {
  json::Object o;
  o.Set("key", json::Value(key));
  o.Set("columns", TextList(columns));
  PutList(o, "echo", echo);
  PutText(o, "keySplit", key_split);
  PutList(o, "ident", ident);
  PutList(o, "gather", gather);
  if (copies) o.Set("copies", json::Value(true));
  o.Set("docType", json::Value(doc_type));
  return json::Value(std::move(o));
}

// Checks the form of the values, not their content: an empty object gives a cut with an empty key
// and no columns.
base::Result<LineItems> LineItems::FromJSON(const json::Value& v) {
  if (!v.is_object()) return base::Fail(BadKey("lineItems", "an object"));
  const json::Object& o = v.as_object();
  LineItems li;
  ORVANE_RETURN_IF_ERROR(ReadText(o, "key", li.key));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "columns", li.columns));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "echo", li.echo));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "keySplit", li.key_split));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "ident", li.ident));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "gather", li.gather));
  ORVANE_RETURN_IF_ERROR(ReadBool(o, "copies", li.copies));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "docType", li.doc_type));
  return li;
}

json::Value AnalysisColumn::ToJSON() const {
  json::Object o;
  o.Set("column", json::Value(column));
  o.Set("field", json::Value(field));
  o.Set("label", json::Value(label));
  o.Set("type", json::Value(type));
  PutList(o, "options", options);
  o.Set("reason", json::Value(reason));
  PutList(o, "samples", samples);
  o.Set("existing", json::Value(existing));
  PutText(o, "section", section);
  PutText(o, "currency", currency);
  PutText(o, "unit", unit);
  // The key appears only for a value other than 0, so whoever reads this must take a missing
  // "decimals" as 0.
  PutInt(o, "decimals", decimals);
  o.Set("needsDateFormat", json::Value(needs_date_format));
  PutList(o, "newOptions", new_options);
  return json::Value(std::move(o));
}

json::Value Analysis::ToJSON() const {
  json::Object o;
  o.Set("docType", json::Value(doc_type));
  o.Set("docTypeNew", json::Value(doc_type_new));
  json::Array cols;
  cols.reserve(columns.size());
  for (const AnalysisColumn& c : columns) cols.push_back(c.ToJSON());
  o.Set("columns", json::Value(std::move(cols)));
  o.Set("rowsRead", json::Value(rows_read));
  PutList(o, "questions", questions);
  PutList(o, "keyCandidates", key_candidates);
  // Written only when true, unlike "docTypeNew", which is there either way; a missing key means
  // false.
  if (unrelated) o.Set("unrelated", json::Value(true));
  o.Set("matchedColumns", json::Value(matched_columns));
  if (line_items) o.Set("lineItems", line_items->ToJSON());
  return json::Value(std::move(o));
}

// Mirrors FromJSON and ColumnFromJSON key by key. A key renamed or added on one side alone is lost
// without an error, because the readers look up the keys they know and ignore others. facts is not
// written.
json::Value Proposal::ToJSON() const {
  json::Object o;
  o.Set("docType", json::Value(doc_type));
  o.Set("label", json::Value(label));
  o.Set("dateLayout", json::Value(date_layout));
  json::Array cols;
  for (const ProposalColumn& c : columns) {
    json::Object co;
    co.Set("column", json::Value(c.column));
    co.Set("field", json::Value(c.field));
    co.Set("label", json::Value(c.label));
    co.Set("type", json::Value(c.type));
    PutList(co, "options", c.options);
    PutText(co, "section", c.section);
    PutText(co, "currency", c.currency);
    PutText(co, "unit", c.unit);
    PutInt(co, "decimals", c.decimals);
    co.Set("skip", json::Value(c.skip));
    PutList(co, "addOptions", c.add_options);
    cols.push_back(json::Value(std::move(co)));
  }
  o.Set("columns", json::Value(std::move(cols)));
  PutText(o, "matchField", match_field);
  if (line_items) o.Set("lineItems", line_items->ToJSON());
  return json::Value(std::move(o));
}

base::Result<Proposal> Proposal::FromJSON(const json::Value& v) {
  if (!v.is_object()) return base::Fail(BadKey("proposal", "an object"));
  const json::Object& o = v.as_object();
  Proposal p;
  ORVANE_RETURN_IF_ERROR(ReadText(o, "docType", p.doc_type));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "label", p.label));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "dateLayout", p.date_layout));
  ORVANE_RETURN_IF_ERROR(ReadText(o, "matchField", p.match_field));
  // Absent or null leaves the list empty, while one bad element fails the whole proposal. The
  // array's order is kept, since ColumnsFor compares by position.
  if (const json::Value* cols = o.Find("columns");
      cols != nullptr && !cols->is_null()) {
    if (!cols->is_array()) return base::Fail(BadKey("columns", "a list"));
    for (const json::Value& c : cols->as_array()) {
      ORVANE_ASSIGN_OR_RETURN(ProposalColumn col, ColumnFromJSON(c));
      p.columns.push_back(std::move(col));
    }
  }
  // Null reads as absent and leaves line_items unset, but an empty object sets a cut whose fields
  // are all at their defaults.
  if (const json::Value* li = o.Find("lineItems");
      li != nullptr && !li->is_null()) {
    ORVANE_ASSIGN_OR_RETURN(LineItems cut, LineItems::FromJSON(*li));
    p.line_items = std::move(cut);
  }
  return p;
}

// Pairs headers and columns one to one, so a repeated header gets a column of its own. With
// headers A, B, A and columns A, A, B, the first pass pairs only position 0; the second gives B
// column 2 and the last A column 1, so the result is 0, 2, 1. Columns left without a header are
// not reported.
std::vector<int> Proposal::ColumnsFor(const Row& headers) const {
  std::vector<int> out(headers.size(), -1);
  std::vector<bool> used(columns.size(), false);
  // This pass must finish before the next one starts, or a header out of place could take a column
  // that matches at its own position. With headers A, A and columns B, A, position 1 keeps column
  // 1 and position 0 stays -1.
  for (size_t i = 0; i < headers.size() && i < columns.size(); ++i) {
    if (columns[i].column == headers[i]) {
      out[i] = static_cast<int>(i);
      used[i] = true;
    }
  }
  // Columns out of step with the file: each header takes the next unused
  // column of the same text, in order.
  for (size_t i = 0; i < headers.size(); ++i) {
    if (out[i] >= 0) continue;
    for (size_t k = 0; k < columns.size(); ++k) {
      if (used[k] || columns[k].column != headers[i]) continue;
      used[k] = true;
      out[i] = static_cast<int>(k);
      break;
    }
  }
  return out;
}

Overrides Proposal::OverridesFor(const Row& headers) const {
  Overrides out(headers.size());
  std::vector<int> at = ColumnsFor(headers);
  for (size_t i = 0; i < headers.size(); ++i) {
    // A header without a column keeps its unset entry, so the result still has one entry per
    // header.
    if (at[i] < 0) continue;
    const ProposalColumn& c = columns[static_cast<size_t>(at[i])];
    // Tested before the field, so a column that is skipped but still carries a field gives "-".
    if (c.skip) {
      out[i] = std::string("-");
    } else if (!c.field.empty()) {
      out[i] = c.field;
    }
  }
  return out;
}

// "created" and "fieldsAdded" are written even at 0, while "updated" and "unchanged" are left out
// at 0 and read back as 0.
json::Value Result::ToJSON() const {
  json::Object o;
  o.Set("docType", json::Value(doc_type));
  o.Set("created", json::Value(created));
  PutInt(o, "updated", updated);
  PutInt(o, "unchanged", unchanged);
  o.Set("fieldsAdded", json::Value(fields_added));
  o.Set("typeCreated", json::Value(type_created));
  PutList(o, "problems", problems);
  PutList(o, "links", links);
  PutList(o, "notes", notes);
  PutList(o, "leftOut", left_out);
  return json::Value(std::move(o));
}

base::Result<Result> Result::FromJSON(const json::Value& v) {
  if (!v.is_object()) return base::Fail(BadKey("result", "an object"));
  const json::Object& o = v.as_object();
  Result r;
  ORVANE_RETURN_IF_ERROR(ReadText(o, "docType", r.doc_type));
  ORVANE_RETURN_IF_ERROR(ReadInt(o, "created", r.created));
  ORVANE_RETURN_IF_ERROR(ReadInt(o, "updated", r.updated));
  ORVANE_RETURN_IF_ERROR(ReadInt(o, "unchanged", r.unchanged));
  ORVANE_RETURN_IF_ERROR(ReadInt(o, "fieldsAdded", r.fields_added));
  ORVANE_RETURN_IF_ERROR(ReadBool(o, "typeCreated", r.type_created));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "problems", r.problems));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "links", r.links));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "notes", r.notes));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "leftOut", r.left_out));
  return r;
}

// Hands over to the three-argument overload from refuse.h, which builds the sentence from these
// two values alone.
std::string RefusalMessage(std::string_view lead, const Result& result) {
  return RefusalMessage(lead, result.type_created, result.fields_added);
}

}  // namespace orvane::csvload
