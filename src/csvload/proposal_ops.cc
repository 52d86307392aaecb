/*
 * Turns an import proposal into design operations and the table's rows into record payloads.
 * NoteBlankColumns gathers facts about the cells, which SchemaOps later uses to choose the title
 * and the view columns. FieldsToCreate derives the new fields from the proposal, and the checks
 * lay the headers onto those plus the existing ones through BuildPlan. WidenGuessedTypes changes
 * types in the proposal, so it has to run before the fields for the schema or the final plan are
 * derived. The steps that convert rows can share one Conversions object, which converts again only
 * when the layout, row count or plan differs.
 */
#include "csvload/proposal_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "base/quote.h"
#include "csvload/analysis.h"
#include "csvload/choices.h"
#include "csvload/defaultview.h"
#include "csvload/errors.h"
#include "csvload/names.h"
#include "csvload/timeval.h"
#include "csvload/titles.h"
#include "csvload/words.h"
#include "design/record_check.h"
#include "design/related.h"

namespace orvane::csvload {
namespace {

// The distinct cells of a column, viewed in the rows they come from.
using Distinct = std::unordered_set<std::string_view>;

// True when every value has at least 16 bytes, all of them hex digits or dashes, and some value
// holds a letter. "3f2a9c0012345678" passes alone, while a column of long numbers made of digits
// alone fails for want of a letter. An empty set is false.
bool AllOpaqueTokens(const Distinct& values) {
  bool letter = false;
  for (std::string_view v : values) {
    if (v.size() < 16) return false;
    for (char c : v) {
      bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!IsAsciiDigit(c) && c != '-' && !hex_letter) return false;
      letter = letter || hex_letter;
    }
  }
  return !values.empty() && letter;
}

bool AllBareClocks(const Distinct& values) {
  // all_of is true for an empty set, so a column without values has to be ruled out first.
  return !values.empty() &&
         std::all_of(values.begin(), values.end(),
                     [](std::string_view v) { return IsBareClock(v); });
}

// The arguments of one add_field operation. Attributes that are empty, or decimals of 0, are left
// out, and an option is written with its value alone.
json::Value FieldOp(std::string_view doc_type, const design::Field& f) {
  json::Object field;
  field.Set("name", json::Value(f.name));
  field.Set("label", json::Value(f.label));
  field.Set("type", json::Value(f.type));
  if (!f.section.empty()) field.Set("section", json::Value(f.section));
  if (!f.currency.empty()) field.Set("currency", json::Value(f.currency));
  if (!f.unit.empty()) field.Set("unit", json::Value(f.unit));
  if (f.decimals != 0) field.Set("decimals", json::Value(f.decimals));
  if (!f.options.empty()) {
    json::Array options;
    for (const design::Option& o : f.options) {
      options.push_back(
          json::Value(json::Object{{"value", json::Value(o.value)}}));
    }
    field.Set("options", json::Value(std::move(options)));
  }
  return json::Value(json::Object{{"documentType", json::Value(doc_type)},
                                  {"field", json::Value(std::move(field))}});
}

}  // namespace

void NoteBlankColumns(Proposal& p, const Row& headers,
                      const std::vector<Row>& rows) {
  // Facts are rebuilt from nothing, so a second call after columns were edited leaves no entry
  // under an old field name.
  p.facts = ColumnFacts{};
  std::vector<int> at = p.ColumnsFor(headers);
  for (size_t i = 0; i < headers.size(); ++i) {
    // `at` gives each header its place in p.columns; a negative one means the proposal has no
    // column for it.
    if (at[i] < 0) continue;
    const std::string& field = p.columns[static_cast<size_t>(at[i])].field;
    if (field.empty()) continue;
    size_t filled = 0;
    Distinct distinct;
    std::vector<std::string>& sample = p.facts.sample[field];
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string_view cell = Trim(CellAt(rows[r], i));
      // The sample takes blank cells too, so it keeps the order and gaps of the first rows. The
      // counts below go over all rows.
      if (r < kInferenceSample) sample.emplace_back(cell);
      if (cell.empty()) continue;
      ++filled;
      distinct.emplace(cell);
    }
    if (AllOpaqueTokens(distinct)) p.facts.opaque.insert(field);
    // The share of filled cells that are distinct: 4 different values in 10 filled cells give 0.4.
    // The test also keeps the division from running on zero.
    if (filled > 0) {
      p.facts.variety[field] =
          static_cast<double>(distinct.size()) / static_cast<double>(filled);
    }
    // Blank and weak exclude each other. A column is weak when at most half its rows are filled (5
    // of 10 is weak, 6 of 10 is not), when two or more rows hold a single distinct value, or when
    // every value is a bare clock time. In a table of one row, a filled cell is weak only by the
    // last rule.
    if (filled == 0) {
      p.facts.blank.insert(field);
    } else if (rows.size() >= 2 * filled ||
               (rows.size() >= 2 && distinct.size() == 1) ||
               AllBareClocks(distinct)) {
      p.facts.weak.insert(field);
    }
  }
}

std::vector<design::Field> FieldsToCreate(
    const Proposal& p, const std::vector<design::Field>& existing) {
  std::set<std::string> taken;
  for (const design::Field& f : existing) taken.insert(f.name);
  std::vector<design::Field> out;
  for (const ProposalColumn& c : p.columns) {
    // The order of the tests matters: a skipped column must not reach the insert, or it would
    // claim its name and shut out a later column that is kept. Among kept columns with one field
    // name, the first makes the field.
    if (c.skip || c.field.empty() || !taken.insert(c.field).second) continue;
    design::Field f;
    f.name = c.field;
    f.label = c.label.empty() ? c.column : c.label;
    f.type = c.type;
    f.section = c.section;
    // A column's type can change after these were set: WidenGuessedTypes makes it text but leaves
    // currency and unit in place, and these tests keep them off the field.
    if (c.type == "currency") f.currency = c.currency;
    if (c.type == "number") {
      f.unit = c.unit;
      f.decimals = c.decimals;
    }
    for (const std::string& o : c.options) f.options.push_back({o, "", ""});
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<design::Field> IntendedFields(
    const Proposal& p, const std::vector<design::Field>& existing) {
  // Existing fields come first, and BuildPlan prefers the earlier field among equal labels, so a
  // new field does not take a header from an existing one with the same label.
  std::vector<design::Field> out = existing;
  for (design::Field& f : FieldsToCreate(p, existing))
    out.push_back(std::move(f));
  return out;
}

// Gives the lone field of a type the header of the column that fills it, so a column "Task" mapped
// to title relabels that field "Task". Applies only while the field still has the name "title",
// the label "Title" and the type text.
std::vector<design::ChangeOperation> PlaceholderTitleOps(
    const Proposal& p, const std::vector<design::Field>& existing) {
  if (existing.size() != 1) return {};
  const design::Field& title = existing[0];
  if (title.name != "title" || title.label != "Title" || title.type != "text")
    return {};
  for (const ProposalColumn& c : p.columns) {
    std::string header(Trim(c.column));
    // A header that normalises to "title" already says what the label says, so it brings no change
    // and the search goes on.
    if (c.skip || c.field != "title" || header.empty() ||
        NormalizeHeader(header) == "title") {
      continue;
    }
    // The whole field is encoded and only its label replaced, so its other properties go back as
    // they were. If the result cannot be read as a field again, no operation is made and the label
    // stays.
    json::Value encoded = design::FieldToJson(title);
    if (!encoded.is_object()) return {};
    encoded.as_object().Set("label", json::Value(header));
    if (!design::FieldFromJson(encoded)) return {};
    return {design::ChangeOperation{
        "update_field", json::Object{{"documentType", json::Value(p.doc_type)},
                                     {"name", json::Value("title")},
                                     {"field", std::move(encoded)}}}};
  }
  return {};
}

// The order of the operations counts: changes to existing fields, then for a new type its
// definition, then the fields, and last the views that name them. A type with no existing fields
// is taken as new; any other gets no definition and no views.
std::vector<design::ChangeOperation> SchemaOps(
    const Proposal& p, const std::vector<design::Field>& existing,
    const std::vector<design::Field>& to_create) {
  std::vector<design::ChangeOperation> ops = PlaceholderTitleOps(p, existing);
  for (auto& op : ChoiceOps(p, existing)) ops.push_back(std::move(op));
  const std::string title = TitleFieldOfFile(to_create, p.facts);
  const std::string suffix = TitleSuffixField(to_create, p.facts, title);
  const bool fresh = existing.empty();
  std::string label = p.label;
  if (fresh) {
    // Without a label, one is made from the type name: "sales_order" becomes "sales order" and is
    // then title-cased. The headers are handed over for their capitals.
    if (label.empty()) {
      Row headers;
      for (const ProposalColumn& c : p.columns) headers.push_back(c.column);
      label = KeepHeaderCapitals(TitleCase(ReplaceAll(p.doc_type, "_", " ")),
                                 headers);
    }
    json::Object def{{"name", json::Value(p.doc_type)},
                     {"label", json::Value(label)}};
    if (!title.empty()) def.Set("titleField", json::Value(title));
    if (!suffix.empty()) def.Set("titleSuffixField", json::Value(suffix));
    ops.push_back(design::ChangeOperation{
        "add_document_type",
        json::Object{{"documentType", json::Value(std::move(def))}}});
  }
  for (const design::Field& f : to_create) {
    ops.push_back(design::ChangeOperation{"add_field",
                                          FieldOp(p.doc_type, f).as_object()});
  }
  if (fresh) {
    json::Object view{{"name", json::Value("All " + design::Pluralize(label))},
                      {"documentType", json::Value(p.doc_type)},
                      {"displayMode", json::Value("table")}};
    // With no column choice the "columns" key is left out altogether, not written as an empty
    // list.
    if (auto columns = DefaultViewColumns(to_create, title, suffix, p.facts)) {
      json::Array cols;
      for (const std::string& name : *columns) {
        cols.push_back(json::Value(json::Object{{"field", json::Value(name)}}));
      }
      view.Set("columns", json::Value(std::move(cols)));
    }
    ops.push_back(design::ChangeOperation{
        "add_view", json::Object{{"view", json::Value(std::move(view))}}});
    // A second view is added only when CalendarView finds one to offer; its record type is set
    // here.
    if (auto cal = CalendarView(to_create, label, title)) {
      cal->Set("documentType", json::Value(p.doc_type));
      ops.push_back(design::ChangeOperation{
          "add_view", json::Object{{"view", json::Value(std::move(*cal))}}});
    }
  }
  return ops;
}

// Converts the rows, or gives back the last results when the key is unchanged. The cells are not
// in the key, only their number of rows, so one object must serve one set of rows. The reference
// holds until the next call that converts or takes the results.
const std::vector<RowResult>& Conversions::Of(const std::vector<Row>& rows,
                                              std::string_view layout,
                                              const Plan& plan) {
  std::string key = std::string(layout) + "\n" + std::to_string(rows.size());
  for (const PlanColumn& c : plan.columns) {
    key += "\n" + std::to_string(c.index) + ":";
    // The field's full JSON goes into the key, so a change of type alone, such as number to text,
    // forces a new conversion.
    if (c.field) key += json::WriteCompact(design::FieldToJson(*c.field));
  }
  for (const auto& [date, time] : plan.twins) {
    key += "\n" + std::to_string(date) + "~" + std::to_string(time);
  }
  if (key == key_) return results_;
  key_ = std::move(key);
  results_.clear();
  results_.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows are numbered from 1 here whatever their number in the file; callers add the difference
    // when they write out problems.
    results_.push_back(
        RowPayload(static_cast<int64_t>(i) + 1, rows[i], layout, plan));
  }
  return results_;
}

namespace {

// The problems of one converted row while fewer than `limit` are held,
// numbered `shift` rows on from the row the conversion gave.
void AddProblems(const RowResult& r, int64_t shift, size_t limit,
                 std::vector<std::string>& out) {
  for (const Problem& problem : r.problems) {
    // `out` is shared by all rows, so the limit is for the whole table and not per row.
    if (out.size() >= limit) break;
    // Shifts a copy, because the row may belong to the cache and be read again with other row
    // numbers.
    Problem shifted = problem;
    shifted.row += shift;
    out.push_back(shifted.String());
  }
}

int64_t Shift(const RowNumbers& at, size_t i) {
  // The row at index 4 was converted as row 5. If its number in the file is 9, the shift is 9 - 4
  // - 1 = 4, and 5 + 4 gives 9.
  return RowNumberAt(at, i) - static_cast<int64_t>(i) - 1;
}

}  // namespace

std::vector<RowResult> Conversions::Take(const std::vector<Row>& rows,
                                         std::string_view layout,
                                         const Plan& plan) {
  Of(rows, layout, plan);
  // The results are about to be moved out, so the key must go too, or the next Of would match it
  // and return emptied results. A real key holds a newline and cannot equal the cleared one.
  key_.clear();
  return std::move(results_);
}

// Gives one payload per row, in row order, even for rows with problems; `limit` cuts only the list
// of problems. A blank layout is worked out once from all rows.
Payloads RowPayloads(const std::vector<Row>& rows, std::string_view date_layout,
                     size_t limit, const Plan& plan, const RowNumbers& at,
                     Conversions* cache) {
  std::string layout(date_layout);
  if (layout.empty()) layout = ResolveDateLayout(rows, plan);
  Payloads out;
  out.rows.reserve(rows.size());
  if (cache != nullptr) {
    const std::vector<RowResult>& results = cache->Of(rows, layout, plan);
    for (size_t i = 0; i < results.size(); ++i) {
      AddProblems(results[i], Shift(at, i), limit, out.problems);
      // Copied and not moved, since the cache keeps its results for later callers.
      out.rows.push_back(results[i].payload);
    }
    return out;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    // Without a cache the true row number goes straight into the conversion, so the problems need
    // no shift.
    RowResult r = RowPayload(RowNumberAt(at, i), rows[i], layout, plan);
    AddProblems(r, 0, limit, out.problems);
    out.rows.push_back(std::move(r.payload));
  }
  return out;
}

// Does what RowPayloads does with a cache, but moves the payloads out instead of copying them. It
// leaves the cache empty, so it suits the last step that needs the conversion.
Payloads TakeRowPayloads(const std::vector<Row>& rows,
                         std::string_view date_layout, size_t limit,
                         const Plan& plan, const RowNumbers& at,
                         Conversions& cache) {
  std::string layout(date_layout);
  if (layout.empty()) layout = ResolveDateLayout(rows, plan);
  std::vector<RowResult> results = cache.Take(rows, layout, plan);
  Payloads out;
  out.rows.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    AddProblems(results[i], Shift(at, i), limit, out.problems);
    out.rows.push_back(std::move(results[i].payload));
  }
  return out;
}

std::vector<std::string> RowProblems(const std::vector<Row>& rows,
                                     std::string_view date_layout, size_t limit,
                                     const Plan& plan, const RowNumbers& at,
                                     Conversions* cache) {
  if (cache == nullptr) {
    return RowPayloads(rows, date_layout, limit, plan, at).problems;
  }
  std::string layout(date_layout);
  // The layout must be settled as in RowPayloads, because it is part of the cache key; a blank one
  // passed on would miss the stored results.
  if (layout.empty()) layout = ResolveDateLayout(rows, plan);
  std::vector<std::string> out;
  const std::vector<RowResult>& results = cache->Of(rows, layout, plan);
  for (size_t i = 0; i < results.size(); ++i) {
    AddProblems(results[i], Shift(at, i), limit, out);
  }
  return out;
}

std::vector<std::string> ValidateAllOver(
    const design::Form* form, std::string_view doc_type,
    const std::vector<json::Object>& payloads,
    const std::vector<const json::Object*>& stored, size_t limit,
    const RowNumbers& at) {
  // Pointers into `payloads`, which outlives the call, so no record is copied.
  std::vector<const json::Object*> held;
  held.reserve(payloads.size());
  for (const json::Object& p : payloads) held.push_back(&p);
  return ValidateAllOver(form, doc_type, held, stored, limit, at);
}

// Checks each payload against the form and reports at most one problem per row, stopping once
// `limit` are held. Without a form there is nothing to check and the list is empty.
std::vector<std::string> ValidateAllOver(
    const design::Form* form, std::string_view doc_type,
    const std::vector<const json::Object*>& payloads,
    const std::vector<const json::Object*>& stored, size_t limit,
    const RowNumbers& at) {
  (void)doc_type;
  std::vector<std::string> problems;
  if (form == nullptr) return problems;
  for (size_t i = 0; i < payloads.size() && problems.size() < limit; ++i) {
    design::RecordFields record;
    record.payload = payloads[i];
    // `stored` pairs with `payloads` by index. A null entry, or an index past its end, means there
    // is no earlier record, and the check gets a null previous one.
    const json::Object* before = i < stored.size() ? stored[i] : nullptr;
    design::RecordFields previous;
    previous.payload = before;
    auto st = design::ValidateDocumentUpdate(form, &record,
                                             before ? &previous : nullptr);
    if (!st) {
      problems.push_back(
          fmt::format("row {}: {}", RowNumberAt(at, i), st.error().message()));
    }
  }
  return problems;
}

Preflight PreflightCheck(std::string_view doc_type, const Row& headers,
                         const std::vector<Row>& rows,
                         const Overrides& overrides,
                         const std::vector<design::Field>& fields,
                         std::string_view date_layout, size_t cap,
                         const RowNumbers& at, Conversions* cache) {
  Preflight out;
  if (fields.empty()) return out;
  Plan plan = BuildPlan(doc_type, headers, fields, &overrides);
  // Collisions end the check before any row is converted, so a result holds collisions or
  // problems, not both.
  if (!plan.collisions.empty()) {
    out.collisions = std::move(plan.collisions);
    return out;
  }
  out.problems = RowProblems(rows, date_layout, cap, plan, at, cache);
  return out;
}

// Turns new columns whose cells do not fit their type into text and returns the headers of those
// it changed. With colliding headers or no fields, the proposal stays as it is.
std::vector<std::string> WidenGuessedTypes(
    Proposal& p, const std::vector<design::Field>& existing, const Row& headers,
    const std::vector<Row>& rows, Conversions* cache) {
  std::vector<design::Field> fields = IntendedFields(p, existing);
  if (fields.empty()) return {};
  Overrides overrides = p.OverridesFor(headers);
  Plan plan = BuildPlan(p.doc_type, headers, fields, &overrides);
  if (!plan.collisions.empty()) return {};
  std::vector<std::string> bad;
  if (cache != nullptr) {
    // The columns that do not fit, from the same conversion as the later
    // steps: ambiguous dates and unnamed columns do not count.
    std::string layout = p.date_layout;
    if (layout.empty()) layout = ResolveDateLayout(rows, plan);
    // A set, so a column that fails in many rows is named once.
    std::set<std::string> found;
    for (const RowResult& r : cache->Of(rows, layout, plan)) {
      for (const Problem& problem : r.problems) {
        if (!problem.column.empty() && AsAmbiguousDate(problem.err) == nullptr)
          found.insert(problem.column);
      }
    }
    bad.assign(found.begin(), found.end());
  } else {
    bad = ColumnsThatDoNotFit(rows, p.date_layout, plan);
  }
  if (bad.empty()) return {};
  std::set<std::string> bad_set(bad.begin(), bad.end());
  std::set<std::string> existing_names;
  for (const design::Field& f : existing) existing_names.insert(f.name);
  std::vector<std::string> changed;
  for (ProposalColumn& c : p.columns) {
    // A column on an existing field keeps its type, since that belongs to the design; its misfits
    // remain row problems. Columns are matched by header text, so two with the same header are
    // widened together.
    if (c.skip || !bad_set.count(c.column) || existing_names.count(c.field) ||
        c.type == "text") {
      continue;
    }
    c.type = "text";
    // FieldsToCreate copies options whatever the type, so they have to be cleared here or the text
    // field would carry them.
    c.options.clear();
    changed.push_back(c.column);
  }
  return changed;
}

std::string CollisionProblem(const Collision& c) {
  // For "E-mail" and "Email" on the field email, the sentence opens: columns E-mail, Email all map
  // to the field "email".
  return fmt::format(
      "columns {} all map to the field {} \xE2\x80\x94 only one could be "
      "kept, so nothing was imported. Rename them in the file, or map them to "
      "different fields.",
      Join(c.headers, ", "), base::Quote(c.field));
}

}  // namespace orvane::csvload
