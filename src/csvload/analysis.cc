/*
 * Turns the columns of a table into proposed fields. AnalyzeWith takes one of two paths: with no
 * existing fields it infers a schema from a sample, corrects it against the whole table and
 * settles the date order; otherwise AnalyzeOntoExisting lays the columns onto the fields already
 * there. WithSections and WithKeyCandidates each return an enriched copy of such an analysis, and
 * ProposalOf reduces one to its mapping. ResolveDateLayout and ColumnsThatDoNotFit work on a
 * finished Plan instead. Columns and cells are tied together by position throughout, so column
 * order must be kept.
 */
#include "csvload/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/quote.h"
#include "csvload/choices.h"
#include "csvload/dates.h"
#include "csvload/errors.h"
#include "csvload/labels.h"
#include "csvload/matchkey.h"
#include "csvload/titles.h"
#include "csvload/values.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// Compared by MeasureHeader with the end of a normalised header, so each entry has to be spelled
// the way NormalizeHeader leaves it.
constexpr std::array<std::string_view, 15> kMeasureWords = {
    "quantity", "qty",    "count", "amount", "amt",   "total", "price", "cost",
    "balance",  "weight", "stock", "onhand", "hours", "age",   "score"};
// Columns of these types are dropped as key candidates whatever they hold. "number" is absent
// because WithKeyCandidates decides it per column, from the header and the cells.
constexpr std::array<std::string_view, 11> kNeverKeyTypes = {
    "nps",      "date",     "select",   "slider",   "rating",     "datetime",
    "richtext", "textarea", "checkbox", "currency", "multiselect"};

// Copies the leading rows. The min keeps the end iterator inside a short table: 450 rows give 200,
// 30 rows give all 30.
std::vector<Row> SampleOf(const std::vector<Row>& rows) {
  return std::vector<Row>(
      rows.begin(), rows.begin() + std::min(rows.size(), kInferenceSample));
}

// Analyze passes an empty sibling list, so a position past the end means no sibling values rather
// than an error.
Values ValuesAt(const std::vector<Values>& siblings, size_t i) {
  return i < siblings.size() ? siblings[i] : Values{};
}

std::vector<std::string> OptionValues(const design::OptionList& options) {
  std::vector<std::string> out;
  for (const design::Option& o : options) out.push_back(o.value);
  return out;
}

// Starts from what inference made of the sample, then revises two verdicts that a sample can get
// wrong, using every row and the sibling values: sparse text that is really money, and a dropdown
// with too many choices.
AnalysisColumn ProposedColumn(const std::vector<Row>& rows,
                              const std::vector<Row>& sample, size_t index,
                              const InferredField& f, const Values& siblings) {
  AnalysisColumn c;
  c.column = f.column;
  c.field = f.field.name;
  c.label = f.field.label;
  c.type = f.field.type;
  c.options = OptionValues(f.field.options);
  c.reason = f.reason;
  c.samples = f.sample_values;
  c.needs_date_format = f.needs_date_format;
  c.currency = f.field.currency;
  c.unit = f.field.unit;
  c.decimals = f.field.decimals;
  // A money column filled in only a few rows looks like text in the sample.
  bool money = false;
  // Only a nearly empty column is looked at again: at least 20 sampled rows with fewer than 5
  // filled, such as 3 cells in 200. A better filled column keeps its inferred type.
  if (c.type == "text" && sample.size() >= 20) {
    size_t filled = 0;
    for (const Row& r : sample) filled += FilledAt(r, index) ? 1 : 0;
    if (filled < 5) {
      Values values = ColumnValues(rows, index);
      values.insert(values.end(), siblings.begin(), siblings.end());
      // Dropped before the test below, where a single cell without a currency symbol would be
      // enough to keep the column as text.
      values = WithoutExcelErrors(values);
      // The size test also guards against an empty list, for which all_of and none_of are both
      // true and the column would become money without any evidence.
      if (values.size() >= 2 &&
          std::all_of(values.begin(), values.end(),
                      [](const std::string& v) { return LooksCurrency(v); }) &&
          std::none_of(values.begin(), values.end(), [](const std::string& v) {
            return HasSignificantLeadingZero(v);
          })) {
        money = true;
        c.type = "currency";
        c.currency = CurrencyCode(values);
        c.reason = fmt::format(
            "only {} rows have a value, and every one in the whole file "
            "carries a currency symbol",
            values.size());
      }
    }
  }
  // The options came from the sample, so they need checking only when there are rows beyond it or
  // sibling values. Otherwise the inferred options stand.
  if (!money && c.type == "select" &&
      (rows.size() > sample.size() || !siblings.empty())) {
    Values values = ColumnValues(rows, index);
    values.insert(values.end(), siblings.begin(), siblings.end());
    Values distinct = DistinctPreservingOrder(values);
    // Twelve distinct values still make a dropdown; the thirteenth turns the column into text, and
    // its options are cleared so that none are left on a text field.
    if (distinct.size() > 12) {
      c.type = "text";
      c.options.clear();
      c.reason = fmt::format(
          "looked like a dropdown at first, but the whole file has {} "
          "distinct values; treated as text",
          distinct.size());
    } else {
      // Replaces the sampled options, so a value first seen after the sample, say in row 350, is
      // also a choice.
      c.options = distinct;
      // The format string is picked at run time, so fmt::runtime is needed to get past fmt's
      // compile-time check.
      c.reason += fmt::format(
          fmt::runtime(
              siblings.empty()
                  ? " (all {} values found across the whole file)"
                  : " (all {} values found across every tab that will share "
                    "this collection)"),
          distinct.size());
    }
  }
  return c;
}

// The layout a date column's own values or its header settle, or "".
std::string DateLayoutOf(const std::vector<Row>& rows, size_t index,
                         std::string_view header) {
  // The cells outrank the header, which is consulted only when the values leave the order open.
  std::string layout = ColumnDateLayout(ColumnValues(rows, index));
  return layout.empty() ? HeaderDateLayout(header) : layout;
}

// Lets date columns with a clear layout decide for the ambiguous ones. The first pass collects the
// evidence, the second applies it or returns one question per open column. Entry i of `columns`
// must describe cell i of each row, as it does when AnalyzeWith builds them.
std::vector<std::string> SettleDateOrder(std::vector<AnalysisColumn>& columns,
                                         const std::vector<Row>& rows) {
  std::string layout, witness;
  bool settled = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    const AnalysisColumn& c = columns[i];
    if (c.needs_date_format || (c.type != "date" && c.type != "datetime"))
      continue;
    std::string l = DateLayoutOf(rows, i, c.column);
    // A column without a layout is no evidence either way, so it neither becomes the witness nor
    // breaks agreement.
    if (l.empty()) continue;
    if (layout.empty()) {
      layout = l;
      witness = c.column;
    } else if (l != layout) {
      // `layout` still holds the first witness's order here, so this flag is what keeps the second
      // pass from applying it. One disagreement sends every open column to a question.
      settled = false;
      break;
    }
  }
  std::vector<std::string> questions;
  for (AnalysisColumn& c : columns) {
    if (!c.needs_date_format) continue;
    if (settled && !layout.empty()) {
      c.needs_date_format = false;
      c.reason = fmt::format(
          "every value is a date, read {} like {}, which can only be read "
          "that way",
          DescribeLayout(layout), base::Quote(witness));
    } else {
      questions.push_back(DateFormatQuestion(c.column));
    }
  }
  return questions;
}

// Per header, the values of like-named columns of the sibling tables.
std::vector<Values> SiblingValuesByHeader(const Row& headers,
                                          const std::vector<Table>& siblings) {
  // One slot per header, kept even when empty, so that ValuesAt can look it up by column position.
  std::vector<Values> out(headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    std::string n = NormalizeHeader(headers[i]);
    // Without this, blank headers would match each other and mix the values of unrelated columns.
    if (n.empty()) continue;
    for (const Table& t : siblings) {
      for (size_t k = 0; k < t.header.size(); ++k) {
        if (NormalizeHeader(t.header[k]) != n) continue;
        Values v = ColumnValues(t.rows, k);
        out[i].insert(out[i].end(), v.begin(), v.end());
      }
    }
  }
  return out;
}

Analysis AnalyzeWith(std::string_view doc_type, const Row& headers,
                     const std::vector<Row>& rows,
                     const std::vector<design::Field>& existing,
                     std::string_view currency_hint,
                     const std::vector<Values>& siblings) {
  Analysis a;
  a.doc_type = std::string(doc_type);
  a.doc_type_new = existing.empty();
  a.rows_read = static_cast<int64_t>(rows.size());
  if (!existing.empty()) {
    auto [columns, questions] =
        AnalyzeOntoExisting(doc_type, headers, rows, existing, siblings);
    a.columns = std::move(columns);
    a.questions = std::move(questions);
    for (const AnalysisColumn& c : a.columns) {
      // Compares the exact sentence AnalyzeOntoExisting writes for a mapped column, so the two
      // strings must change together. Claimed columns are also marked existing but carry another
      // reason, and so are not counted as matches.
      if (c.existing && c.reason == "matches an existing field on this type")
        ++a.matched_columns;
    }
    // True when fewer than half the columns match by name: 5 columns with 2 matches is unrelated
    // (5 > 4), 4 with 2 is not. A type with a single field is exempt, as it could match too little
    // to judge by.
    a.unrelated =
        existing.size() >= 2 &&
        static_cast<int64_t>(a.columns.size()) > 2 * a.matched_columns;
    return a;
  }
  std::vector<Row> sample = SampleOf(rows);
  std::vector<InferredField> inferred =
      InferSchema(headers, sample, siblings, currency_hint);
  for (size_t i = 0; i < inferred.size(); ++i) {
    a.columns.push_back(
        ProposedColumn(rows, sample, i, inferred[i], ValuesAt(siblings, i)));
  }
  // Has to wait until all columns are proposed, since a later column can settle the order for an
  // earlier one.
  std::vector<std::string> q = SettleDateOrder(a.columns, rows);
  a.questions.insert(a.questions.end(), q.begin(), q.end());
  return a;
}

// Looks at all rows, not the sample, and stops at the first fraction found. Rows too short to
// reach the column are skipped.
bool HasFraction(const std::vector<Row>& rows, size_t index) {
  for (const Row& r : rows) {
    if (index >= r.size()) continue;
    std::string_view cell = Trim(r[index]);
    size_t dot = cell.find('.');
    if (dot == std::string_view::npos) continue;
    // Zeros are stripped from both ends of what follows the first dot, so "12.00" leaves nothing
    // and counts as whole, while "12.50" and "3.05" both leave "5".
    std::string_view tail = cell.substr(dot + 1);
    while (!tail.empty() && tail.front() == '0') tail.remove_prefix(1);
    while (!tail.empty() && tail.back() == '0') tail.remove_suffix(1);
    if (!tail.empty()) return true;
  }
  return false;
}

// The analysed column of a header position: the one at that position when it
// names the same header, else the last one of that normalised header.
const AnalysisColumn* ColumnAt(const Analysis& a, const Row& headers,
                               size_t i) {
  // Position is tried first so that repeated headers each find their own column. The result points
  // into `a` and is valid only as long as its columns are left alone.
  if (i < a.columns.size() && a.columns[i].column == headers[i])
    return &a.columns[i];
  std::string n = NormalizeHeader(headers[i]);
  if (n.empty()) return nullptr;
  const AnalysisColumn* found = nullptr;
  for (const AnalysisColumn& c : a.columns) {
    if (NormalizeHeader(c.column) == n) found = &c;
  }
  return found;
}

}  // namespace

bool MeasureHeader(std::string_view header) {
  std::string n = NormalizeHeader(header);
  if (n == "qty") n = "quantity";
  if (n == "desc" || n == "descrip") n = "description";
  if (n == "amt") n = "amount";
  for (std::string_view w : kMeasureWords) {
    // Only the end of the header counts, so a measure word at the start or in the middle does not
    // make it a measure.
    if (n.ends_with(w)) return true;
  }
  return false;
}

std::string DateFormatQuestion(std::string_view header) {
  // The sample date has 03 and 04 in the first two places because both are valid as a day and as a
  // month. The escapes are the UTF-8 bytes of a dash.
  return fmt::format(
      "Column {}: is 03/04/2026 the 3rd of April or March 4th? I will not "
      "guess \xE2\x80\x94 the wrong rows look exactly like the right ones.",
      base::Quote(header));
}

Analysis Analyze(std::string_view doc_type, const Row& headers,
                 const std::vector<Row>& rows,
                 const std::vector<design::Field>& existing,
                 std::string_view currency_hint) {
  return AnalyzeWith(doc_type, headers, rows, existing, currency_hint, {});
}

Analysis AnalyzeAcross(std::string_view doc_type, const Row& headers,
                       const std::vector<Row>& rows,
                       const std::vector<Table>& siblings,
                       const std::vector<design::Field>& existing) {
  // Without siblings this is the plain analysis. With them, their values are first lined up with
  // this table's headers; neither way passes a currency hint.
  if (siblings.empty()) return Analyze(doc_type, headers, rows, existing);
  return AnalyzeWith(doc_type, headers, rows, existing, "",
                     SiblingValuesByHeader(headers, siblings));
}

Analysis AnalyzeItems(std::string_view doc_type, const Table& items,
                      const std::vector<design::Field>& existing) {
  return Analyze(doc_type, items.header, items.rows, existing, items.currency);
}

// Keeps only what defines the fields. Reasons, samples and questions are left behind, and the
// caller supplies the date layout, since open date questions are not examined here.
Proposal ProposalOf(const Analysis& a, std::string_view date_layout) {
  Proposal p;
  p.doc_type = a.doc_type;
  p.date_layout = std::string(date_layout);
  for (const AnalysisColumn& c : a.columns) {
    ProposalColumn pc;
    pc.column = c.column;
    pc.field = c.field;
    pc.label = c.label;
    pc.type = c.type;
    pc.options = c.options;
    pc.section = c.section;
    pc.currency = c.currency;
    pc.unit = c.unit;
    pc.decimals = c.decimals;
    p.columns.push_back(std::move(pc));
  }
  return p;
}

Analysis WithSections(const Analysis& a, const Row& headers,
                      const std::vector<std::string>& sections) {
  // Sections are matched to headers by position, so lists of different lengths cannot be paired
  // and the analysis comes back unchanged.
  if (headers.empty() || headers.size() != sections.size()) return a;
  Analysis out = a;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (sections[i].empty()) continue;
    if (const AnalysisColumn* c = ColumnAt(a, headers, i)) {
      // `c` points into `a`, not `out`. Its offset works for both because `out` is a copy with the
      // same column order.
      out.columns[static_cast<size_t>(c - a.columns.data())].section =
          sections[i];
    }
  }
  return out;
}

Analysis WithKeyCandidates(const Analysis& a, const Row& headers,
                           const std::vector<Row>& rows) {
  Analysis out = a;
  std::set<std::string> added;
  for (size_t i : KeyCandidateColumns(headers, rows)) {
    const AnalysisColumn* c = ColumnAt(a, headers, i);
    if (c == nullptr || c->field.empty()) continue;
    if (std::find(kNeverKeyTypes.begin(), kNeverKeyTypes.end(), c->type) !=
        kNeverKeyTypes.end()) {
      continue;
    }
    // A number can still be a key if it looks like a code: whole values under a header that names
    // no measure. One cell such as 2.5 rules the column out.
    if (c->type == "number" &&
        (MeasureHeader(headers[i]) || HasFraction(rows, i))) {
      continue;
    }
    // The set stops two headers that lead to the same field from listing it twice, while the
    // vector keeps the order KeyCandidateColumns gave.
    if (added.insert(c->field).second) out.key_candidates.push_back(c->field);
  }
  return out;
}

// Hands out columns in the order of plan.unfilled, each column at most once. With candidates at
// positions 0, 2 and 5, where 0 has an identifier header, the first field gets 2, the second 5 and
// the third 0.
std::map<size_t, design::Field> ClaimRequiredFields(
    const std::vector<design::Field>& existing,
    const std::vector<InferredField>& inferred, const Plan& plan) {
  std::vector<const PlanColumn*> candidates;
  for (const PlanColumn& c : plan.columns) {
    if (!c.field && c.index < inferred.size() &&
        inferred[c.index].field.type == "text") {
      candidates.push_back(&c);
    }
  }
  std::map<size_t, design::Field> out;
  if (candidates.empty()) return out;
  for (const std::string& name : plan.unfilled) {
    auto it =
        std::find_if(existing.begin(), existing.end(),
                     [&](const design::Field& f) { return f.name == name; });
    // Required fields of other types are passed over; AnalyzeOntoExisting raises a question for
    // them.
    if (it == existing.end() || !it->required || it->type != "text") continue;
    if (candidates.empty()) break;
    auto pick = std::find_if(
        candidates.begin(), candidates.end(),
        [](const PlanColumn* c) { return !IdentifierHeader(c->header); });
    // An identifier column is used only when no other candidate remains.
    if (pick == candidates.end()) pick = candidates.begin();
    out.emplace((*pick)->index, *it);
    candidates.erase(pick);
  }
  return out;
}

std::pair<std::vector<AnalysisColumn>, std::vector<std::string>>
AnalyzeOntoExisting(std::string_view doc_type, const Row& headers,
                    const std::vector<Row>& rows,
                    const std::vector<design::Field>& existing,
                    const std::vector<Values>& siblings) {
  Plan plan = BuildPlan(doc_type, headers, existing, nullptr);
  std::vector<Row> sample = SampleOf(rows);
  std::vector<InferredField> inferred =
      InferSchemaWith(headers, sample, siblings);
  // Claims must be known before the loop below, which would otherwise propose a claimed column as
  // a new field.
  std::map<size_t, design::Field> claims =
      ClaimRequiredFields(existing, inferred, plan);
  // Holds every existing name, mapped or not, so a new field is not given the name of one already
  // on the type.
  std::set<std::string> taken;
  for (const design::Field& f : existing) taken.insert(f.name);
  std::vector<AnalysisColumn> columns;
  std::vector<std::string> questions;
  for (const PlanColumn& pc : plan.columns) {
    AnalysisColumn c;
    c.column = pc.header;
    if (pc.field) {
      const design::Field& f = *pc.field;
      c.field = f.name;
      c.label = f.label;
      c.type = f.type;
      c.options = OptionValues(f.options);
      c.existing = true;
      c.reason = "matches an existing field on this type";
      // Scans all rows rather than the sample, so a choice that appears late in the table is still
      // found.
      c.new_options = NewOptionsIn(rows, static_cast<int>(pc.index), f);
    } else if (auto claim = claims.find(pc.index); claim != claims.end()) {
      const design::Field& f = claim->second;
      c.field = f.name;
      c.label = f.label;
      c.type = f.type;
      c.options = OptionValues(f.options);
      c.existing = true;
      c.reason = fmt::format(
          "nothing else supplies {}, which is required \xE2\x80\x94 this is "
          "the first text column that is not a code or number",
          base::Quote(FieldTitle(f)));
    } else if (pc.index < inferred.size()) {
      c = ProposedColumn(rows, sample, pc.index, inferred[pc.index],
                         ValuesAt(siblings, pc.index));
      c.field = UniqueName(c.field, taken);
      c.existing = false;
      c.reason = "new field on this type \xE2\x80\x94 " + c.reason;
      // SettleDateOrder does not run on this path, so the question is raised here, even if another
      // column would show the order.
      if (c.needs_date_format)
        questions.push_back(DateFormatQuestion(c.column));
    }
    columns.push_back(std::move(c));
  }
  for (const std::string& name : plan.unfilled) {
    auto it =
        std::find_if(existing.begin(), existing.end(),
                     [&](const design::Field& f) { return f.name == name; });
    if (it == existing.end() || !it->required) continue;
    // The plan is not updated by claims, so a claimed field is still listed as unfilled and has to
    // be recognised here.
    bool claimed =
        std::any_of(claims.begin(), claims.end(),
                    [&](const auto& kv) { return kv.second.name == name; });
    if (claimed) continue;
    questions.push_back(fmt::format(
        "{} is required on {} but no column supplies it \xE2\x80\x94 every row "
        "would be rejected. Map a column to it, or make the field optional.",
        base::Quote(FieldTitle(*it)), base::Quote(doc_type)));
  }
  return {std::move(columns), std::move(questions)};
}

// Gives "" both when no mapped date column shows an order and when two disagree; a caller cannot
// tell these apart.
std::string ResolveDateLayout(const std::vector<Row>& rows, const Plan& plan) {
  std::string layout;
  for (const PlanColumn* c : plan.Mapped()) {
    if (c->field->type != "date" && c->field->type != "datetime") continue;
    std::string l = DateLayoutOf(rows, c->index, c->header);
    if (l.empty()) continue;
    if (layout.empty()) {
      layout = l;
    } else if (l != layout) {
      return "";
    }
  }
  return layout;
}

std::vector<std::string> ColumnsThatDoNotFit(const std::vector<Row>& rows,
                                             std::string_view date_layout,
                                             const Plan& plan) {
  std::string layout(date_layout);
  // A layout passed in wins over the table's own evidence. It may still be empty after this, and
  // the rows are then checked without one.
  if (layout.empty()) layout = ResolveDateLayout(rows, plan);
  std::set<std::string> bad;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Row numbers start at 1, so index 0 is reported as row 1.
    RowResult r =
        RowPayload(static_cast<int64_t>(i) + 1, rows[i], layout, plan);
    for (const Problem& p : r.problems) {
      // A problem without a column cannot be pinned to a header, and an ambiguous date is a matter
      // of the unsettled order, not of a wrong field type.
      if (p.column.empty() || AsAmbiguousDate(p.err) != nullptr) continue;
      bad.insert(p.column);
    }
  }
  return std::vector<std::string>(bad.begin(), bad.end());
}

}  // namespace orvane::csvload
