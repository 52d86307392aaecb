/*
 * Turns a view's JSON data into a table of texts and draws such a table as a landscape PDF.
 * Columns decides which columns there are and in what order; ListFromViewData and ListTotals both
 * call it, so for the same source and data the totals line up with the rows cell by cell.
 * ForEachRow hides whether the data is flat or grouped. RenderListWithTotals translates the texts
 * to WinAnsi, measures them, shares out the page width and cuts what does not fit.
 */
#include "pdf/list.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include "base/numtext.h"
#include "design/record_check.h"
#include "design/values.h"
#include "pdf/value_text.h"
#include "pdf/winansi.h"
#include "pdf/writer.h"

namespace orvane::pdf {
namespace {

constexpr double kTableWidth = 273;  // 297 mm less two 12 mm margins
// Added to a text's measured width, for the margin on both sides and a little to spare. The
// natural widths and Fit use the same figure, so a column given its natural width is not cut.
constexpr double kAllowance = 2 * Writer::kCellMargin + 2;
// A row begun at 190 ends at 196 and a totals row at 197, both above the bottom margin at 210 - 12
// = 198, so the breaks made here come before the writer's automatic ones.
constexpr double kNewPageBelow = 190;  // mm from the top of the page
constexpr size_t kMaxTitle = 300;      // characters

enum class ColumnKind { kGroup, kTitle, kField };

struct Column {
  ColumnKind kind;
  std::string field;
  std::string header;
};

// Applies only when the view names no columns; a view that lists such a field itself still shows
// it.
bool HiddenByDefault(std::string_view type) {
  return type == "hidden" || type == "matrix" || type == "signature" ||
         type == "attachment";
}

// Falls back to the raw name when there is no form or the form lacks the field.
std::string FieldLabel(const design::Form* form, const std::string& name) {
  const design::Field* f = form ? form->FieldByName(name) : nullptr;
  return f != nullptr ? f->DisplayName() : name;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool SameFolded(std::string_view a, std::string_view b) {
  return design::LowerText(a) == design::LowerText(b);
}

// The label without a trailing "- part", "– part", ": part" or "(part)".
std::optional<std::string> Stem(std::string_view label) {
  // The lazy group takes the shortest stem whose tail matches, and the tail after a separator
  // holds no further one: "Customer - City" gives "Customer", "A - B - C" gives "A - B".
  static const RE2 kStem(
      R"(^(.+?)\s*(?:[-\x{2013}:]\s*[^-\x{2013}:]+|\([^()]+\))$)");
  std::string stem;
  if (!RE2::FullMatch(label, kStem, &stem)) return std::nullopt;
  std::string_view trimmed = design::TrimSpace(stem);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Works on the first code point, not the first byte, so "état" becomes "État". Text that is empty
// or starts with invalid UTF-8 comes back unchanged.
std::string UpperFirst(std::string s) {
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                       static_cast<utf8proc_ssize_t>(s.size()), &c);
  if (n <= 0) return s;
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(c), buf);
  return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(m)) +
         s.substr(static_cast<size_t>(n));
}

// Takes the view's own columns when it has any, else the form's fields that are shown by default.
// The result holds exactly one title column, and a group column in front of everything when one is
// needed. The view must not be null.
std::vector<Column> Columns(const ListSource& src, const json::Value& data) {
  const design::View& view = *src.view;
  std::vector<design::Column> source;
  const bool own = !view.columns.empty();
  if (own) {
    source = view.columns;
  } else if (src.form != nullptr) {
    for (const design::Field& f : src.form->fields) {
      if (f.name.empty() || f.name == "title" || HiddenByDefault(f.type))
        continue;
      source.push_back({.field = f.name, .label = ""});
    }
  }
  const auto title_header = [&] {
    std::string title_label =
        src.title_field.empty() ? "" : FieldLabel(src.form, src.title_field);
    std::string suffix_label =
        src.suffix_field.empty() || src.suffix_field == src.title_field
            ? ""
            : FieldLabel(src.form, src.suffix_field);
    return layout::TitleHeader(title_label, suffix_label);
  };
  std::vector<Column> out;
  bool placed_title = false;
  for (const design::Column& c : source) {
    if (c.field.empty()) continue;
    // "title" and the source's title field both stand for the one title column. Only the view's
    // own list may place it, at its first mention; repeats are dropped, and for the form's fields
    // it is put in front below.
    if (c.field == "title" || c.field == src.title_field) {
      if (own && !placed_title) {
        out.push_back({ColumnKind::kTitle, c.field,
                       c.label.empty() ? title_header() : c.label});
        placed_title = true;
      }
      continue;
    }
    std::string header = c.label;
    if (header.empty()) header = FieldLabel(src.form, c.field);
    out.push_back({ColumnKind::kField, c.field, std::move(header)});
  }
  if (!placed_title)
    out.insert(out.begin(), {ColumnKind::kTitle, "", title_header()});
  // Grouped data gets a column for the group unless its field is shown already. It is inserted
  // after the title has been placed, so it ends up first, which ListTotals relies on.
  if (data.Find("groups") != nullptr && view.group_by &&
      !view.group_by->field.empty()) {
    const std::string& g = view.group_by->field;
    const bool shown =
        std::any_of(out.begin(), out.end(), [&](const Column& c) {
          return c.kind == ColumnKind::kField && c.field == g;
        });
    if (!shown)
      out.insert(out.begin(), {ColumnKind::kGroup, g, FieldLabel(src.form, g)});
  }
  return out;
}

// Each row object with the label of its group ("" for flat data).
template <typename Fn>
void ForEachRow(const json::Value& data, Fn&& fn) {
  // An array under "rows", even an empty one, keeps "groups" from being read. Entries of the wrong
  // kind are skipped without an error.
  if (const json::Value* rows = data.Find("rows");
      rows != nullptr && rows->is_array()) {
    for (const json::Value& r : rows->as_array()) {
      if (r.is_object()) fn(r, std::string_view());
    }
    return;
  }
  const json::Value* groups = data.Find("groups");
  if (groups == nullptr || !groups->is_array()) return;
  for (const json::Value& g : groups->as_array()) {
    if (!g.is_object()) continue;
    const json::Value* label = g.Find("label");
    const std::string_view group =
        label != nullptr && label->is_string() ? label->as_string() : "";
    const json::Value* docs = g.Find("docs");
    if (docs == nullptr || !docs->is_array()) continue;
    for (const json::Value& r : docs->as_array()) {
      if (r.is_object()) fn(r, group);
    }
  }
}

// Null when the object is missing, is no object or lacks the key; the callers pass that null on to
// FieldValueString or ReadNumber.
const json::Value* Member(const json::Value& row, std::string_view object,
                          std::string_view key) {
  const json::Value* o = row.Find(object);
  return o != nullptr && o->is_object() ? o->Find(key) : nullptr;
}

// Rounded to 6 decimals, halves away from zero.
double Round6(double x) {
  const double scaled = x * 1e6;
  // Near 2^53, about 9.007e15, a scaled double has no decimals worth rounding, so x is returned as
  // it is. NaN and infinity take the same way out.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9e15) return x;
  // Removes the noise of adding doubles: 0.1 + 0.2 is 0.30000000000000004 and becomes 0.3.
  // StatText's test for whole figures needs this too.
  return std::round(scaled) / 1e6;
}

std::string StatText(const design::Field& f, double figure) {
  if (f.type == "currency") {
    // MoneyText takes a JSON value, so the figure is wrapped in one; when ok is false, the plain
    // number format below is used.
    const json::Value amount(base::FormatPlainDecimal(figure));
    if (auto [money, ok] = design::MoneyText(&f, &amount); ok) return money;
  }
  std::string text;
  // Without decimals set, a whole figure prints bare and another with up to two decimals: 12.5
  // gives "12.50" and then "12.5"; 12.001 gives "12.00", then "12." and at last "12".
  if (f.decimals < 1) {
    if (figure == std::trunc(figure)) {
      text = fmt::format("{:.0f}", figure);
    } else {
      text = fmt::format("{:.2f}", figure);
      text.erase(text.find_last_not_of('0') + 1);
      if (text.ends_with('.')) text.pop_back();
    }
  } else {
    text = fmt::format("{:.{}f}", figure,
                       static_cast<int>(std::min<int64_t>(f.decimals, 20)));
  }
  // A small negative figure can round to zero and keep its sign: -0.004 with two decimals gives
  // "-0.00", which becomes "0.00".
  if (text.starts_with('-') &&
      text.find_first_not_of("0.", 1) == std::string::npos)
    text.erase(0, 1);
  // The unit is added after the grouping, so digits in it stay as they are.
  return GroupThousands(text) + f.unit;
}

// Anything but the three tested words counts as "max", matching the choice of figure in
// ListTotals.
std::string_view StatLabel(std::string_view stat) {
  if (stat == "sum") return "Sum";
  if (stat == "avg") return "Average";
  if (stat == "min") return "Min";
  return "Max";
}

// Cell text for one line: translated, line breaks as spaces.
std::string CellText(std::string_view utf8) {
  std::string s = ToWinAnsi(utf8);
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// The text cut to the column with a trailing "…" when it does not fit.
std::string Fit(const Writer& w, const std::string& text, double width) {
  if (w.TextWidth(text) + kAllowance <= width) return text;
  const double room =
      width - kAllowance - w.TextWidth(std::string(1, kEllipsis));
  // WinAnsi has one byte per character, so a cut between bytes splits none. If even the first
  // character is too wide, n stays 0 and only the ellipsis is left.
  double used = 0;
  size_t n = 0;
  while (n < text.size()) {
    const double next = used + w.TextWidth(std::string_view(&text[n], 1));
    if (next > room) break;
    used = next;
    ++n;
  }
  return text.substr(0, n) + kEllipsis;
}

}  // namespace

namespace layout {

// Makes one heading from two labels. It tries in turn a single label, a shared stem, a shared last
// word, and at last both joined by a plus: "First name" and "City" give "First name + City".
std::string TitleHeader(std::string_view title_label,
                        std::string_view suffix_label) {
  const std::string title(design::TrimSpace(title_label));
  const std::string suffix(design::TrimSpace(suffix_label));
  if (title.empty()) return suffix.empty() ? "Title" : suffix;
  if (suffix.empty()) return title;
  // "Customer - Name" and "Customer - City" share the stem and give "Customer".
  if (auto stem = Stem(title)) {
    if (auto other = Stem(suffix); other && SameFolded(*stem, *other))
      return *stem;
  }
  const std::vector<std::string> a = Words(title);
  const std::vector<std::string> b = Words(suffix);
  if (a.size() < 2 || b.size() < 2 || !SameFolded(a.back(), b.back()))
    return title + " + " + suffix;
  std::string out;
  // Keeps the common leading words but stops short of the word before the last, which is taken as
  // the differing one: "Contact first name" and "Contact last name" give "Contact name", while
  // "First name" and "Last name" give "Name".
  for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); ++i) {
    if (!SameFolded(a[i], b[i])) break;
    out += a[i] + " ";
  }
  return UpperFirst(out + a.back());
}

// Spreads the table's width over the columns. If all fit, they are stretched in proportion;
// otherwise narrow columns keep their natural width and the wide ones share what is left equally.
std::vector<double> ColumnWidths(const std::vector<double>& natural,
                                 double table) {
  const size_t n = natural.size();
  std::vector<double> out(n, 0);
  if (n == 0) return out;
  double total = 0;
  for (double w : natural) total += w;
  // Without any natural width the scaling below would divide by zero, so the columns are made
  // equal.
  if (total <= 0) {
    std::fill(out.begin(), out.end(), table / static_cast<double>(n));
    return out;
  }
  if (total <= table) {
    for (size_t i = 0; i < n; ++i) out[i] = natural[i] * table / total;
    return out;
  }
  std::vector<bool> placed(n, false);
  double remaining = table;
  size_t left = n;
  // Each round places the columns that fit an equal share, which leaves more for the others. With
  // a table of 100 and widths 10, 30, 80 and 90, the share is 25 and places 10; then 90 / 3 = 30
  // places 30; then 60 / 2 = 30 places none, and the last two get 30 each.
  while (left > 0) {
    const double share = remaining / static_cast<double>(left);
    double used = 0;
    size_t placed_now = 0;
    for (size_t i = 0; i < n; ++i) {
      if (placed[i] || natural[i] > share) continue;
      out[i] = natural[i];
      placed[i] = true;
      used += natural[i];
      ++placed_now;
    }
    // Nothing was placed, so the share would stay the same and the loop would never end.
    if (placed_now == 0) break;
    remaining -= used;
    left -= placed_now;
  }
  if (left > 0) {
    const double share = remaining / static_cast<double>(left);
    for (size_t i = 0; i < n; ++i) {
      if (!placed[i]) out[i] = share;
    }
  }
  return out;
}

}  // namespace layout

ListTable ListFromViewData(const ListSource& source, const json::Value& data) {
  ListTable out;
  // Columns dereferences the view, so a null one leaves here with an empty table.
  if (source.view == nullptr) return out;
  const std::vector<Column> columns = Columns(source, data);
  for (const Column& c : columns) out.headers.push_back(c.header);
  // Looked up once instead of for each row. Title and group columns get a null, which keeps
  // fields[i] in step with columns[i].
  std::vector<const design::Field*> fields;
  for (const Column& c : columns) {
    fields.push_back(c.kind == ColumnKind::kField && source.form != nullptr
                         ? source.form->FieldByName(c.field)
                         : nullptr);
  }
  ForEachRow(data, [&](const json::Value& row, std::string_view group) {
    TextRow cells;
    cells.reserve(columns.size());
    // Every column adds one cell, even an empty one, so a row has as many cells as there are
    // headers.
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      if (c.kind == ColumnKind::kGroup) {
        cells.emplace_back(group);
      } else if (c.kind == ColumnKind::kTitle) {
        const json::Value* t = row.Find("title");
        cells.push_back(t != nullptr && t->is_string() ? t->as_string() : "");
      } else if (const json::Value* label = Member(row, "labels", c.field);
                 label != nullptr && label->is_string() &&
                 !label->as_string().empty()) {
        // A non-empty label in the data wins over the field's stored value.
        cells.push_back(label->as_string());
      } else {
        cells.push_back(
            FieldValueString(fields[i], Member(row, "fields", c.field)));
      }
    }
    out.rows.push_back(std::move(cells));
  });
  return out;
}

CappedList CapList(std::string title, std::vector<TextRow> rows, size_t limit,
                   std::optional<size_t> matching) {
  CappedList out;
  // Counted before the cut. A caller whose rows were already limited passes the full number in
  // matching.
  out.matching = matching.value_or(rows.size());
  if (rows.size() > limit) rows.resize(limit);
  // With a limit of 100 and 250 matches, "Orders" becomes "Orders (first 100 of 250)", even if the
  // rows themselves needed no cut.
  if (out.matching > limit) {
    title = fmt::format("{} (first {} of {})", title,
                        GroupThousands(std::to_string(limit)),
                        GroupThousands(std::to_string(out.matching)));
  }
  out.title = std::move(title);
  out.rows = std::move(rows);
  return out;
}

// Reads a list such as "amount:sum, hours:avg". Parts without a colon, without a field or with an
// unknown statistic are ignored, and a field named twice keeps the last one.
std::optional<TotalsRequest> ParseTotals(std::string_view text) {
  TotalsRequest out;
  size_t start = 0;
  while (start <= text.size()) {
    // With no comma left, end is the text's size and start becomes size + 1, which ends the loop.
    // An empty text runs through once and finds no colon.
    size_t end = std::min(text.find(',', start), text.size());
    std::string_view part = design::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    const size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view field = design::TrimSpace(part.substr(0, colon));
    std::string_view stat = design::TrimSpace(part.substr(colon + 1));
    if (field.empty() ||
        (stat != "sum" && stat != "avg" && stat != "min" && stat != "max"))
      continue;
    out[std::string(field)] = std::string(stat);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Gives nullopt when no shown column is both requested and a number or currency field. If there is
// such a column but no readable number in it, the row still comes back, with that cell empty.
std::optional<TextRow> ListTotals(const ListSource& source,
                                  const json::Value& data,
                                  const TotalsRequest& request) {
  if (request.empty() || source.form == nullptr || source.view == nullptr)
    return std::nullopt;
  const std::vector<Column> columns = Columns(source, data);
  TextRow out(columns.size());
  bool any = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    if (c.kind != ColumnKind::kField) continue;
    auto stat = request.find(c.field);
    if (stat == request.end()) continue;
    const design::Field* f = source.form->FieldByName(c.field);
    if (f == nullptr || (f->type != "number" && f->type != "currency"))
      continue;
    any = true;
    double sum = 0, lo = 0, hi = 0;
    size_t count = 0;
    ForEachRow(data, [&](const json::Value& row, std::string_view) {
      std::optional<double> x = ReadNumber(Member(row, "fields", c.field));
      // A value that cannot be read is left out, not taken as 0: 4, an unreadable one and 8 give a
      // sum of 12, a count of 2 and an average of 6.
      if (!x) return;
      sum += *x;
      // The first number sets both bounds; starting from 0 would give a wrong minimum for positive
      // numbers and a wrong maximum for negative ones.
      lo = count == 0 ? *x : std::min(lo, *x);
      hi = count == 0 ? *x : std::max(hi, *x);
      ++count;
    });
    if (count == 0) continue;
    double figure = stat->second == "sum"   ? sum
                    : stat->second == "avg" ? sum / static_cast<double>(count)
                    : stat->second == "min" ? lo
                                            : hi;
    out[i] = fmt::format("{} {}", StatLabel(stat->second),
                         StatText(*f, Round6(figure)));
  }
  if (!any) return std::nullopt;
  // The group column comes first when there is one; else the title column
  // takes the word.
  const ColumnKind where = columns.front().kind == ColumnKind::kGroup
                               ? ColumnKind::kGroup
                               : ColumnKind::kTitle;
  // Columns supplies a title column in every case, so the word finds a place, though not always in
  // the first cell. Title and group cells hold no figure, so none is overwritten.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].kind == where) {
      out[i] = "Totals";
      break;
    }
  }
  return out;
}

base::Result<std::string> RenderListWithTotals(
    std::string_view title, const std::vector<std::string>& headers,
    const std::vector<TextRow>& rows, const TextRow* totals) {
  Writer w(Orientation::kLandscape);
  w.SetMargins(12, 12, 12);
  w.SetAutoPageBreak(true, 12);
  w.AddPage();
  // The title is drawn again on every page, so it is held to a few lines.
  std::string heading = title.empty() ? "List" : ToWinAnsi(title);
  if (heading.size() > kMaxTitle) {
    // One byte is one character here, so 299 characters and the ellipsis make 300.
    heading.resize(kMaxTitle - 1);
    heading += kEllipsis;
  }
  const auto draw_title = [&] {
    w.SetFont(FontStyle::kBold, 16);
    w.MultiCell(0, 8, heading);
    w.Ln(2);
  };
  draw_title();
  if (headers.empty()) {
    w.SetFont(FontStyle::kRegular, 11);
    w.MultiCell(0, 6, "Nothing to show.");
    return w.Output();
  }
  const size_t n = headers.size();
  // Every text translated once, then measured and cut in its own font.
  std::vector<std::string> head(n);
  for (size_t j = 0; j < n; ++j) head[j] = CellText(headers[j]);
  std::vector<std::vector<std::string>> body;
  body.reserve(rows.size());
  for (const TextRow& r : rows) {
    std::vector<std::string> cells(n);
    // A short row leaves empty cells and surplus cells are dropped, so the loops below may index
    // all n columns.
    for (size_t j = 0; j < n && j < r.size(); ++j) cells[j] = CellText(r[j]);
    body.push_back(std::move(cells));
  }
  std::vector<std::string> foot;
  if (totals != nullptr) {
    foot.resize(n);
    for (size_t j = 0; j < n && j < totals->size(); ++j)
      foot[j] = CellText((*totals)[j]);
  }
  std::vector<double> natural(n, 0);
  // TextWidth measures in the font set at the time. Headers and totals are measured in bold and
  // rows in regular, as they are drawn later; a different font there would make Fit cut at the
  // wrong place.
  w.SetFont(FontStyle::kBold, 9);
  for (size_t j = 0; j < n; ++j) {
    natural[j] = w.TextWidth(head[j]) + kAllowance;
    if (!foot.empty())
      natural[j] = std::max(natural[j], w.TextWidth(foot[j]) + kAllowance);
  }
  w.SetFont(FontStyle::kRegular, 9);
  for (const auto& cells : body) {
    for (size_t j = 0; j < n; ++j)
      natural[j] = std::max(natural[j], w.TextWidth(cells[j]) + kAllowance);
  }
  const std::vector<double> widths = layout::ColumnWidths(natural, kTableWidth);

  const auto draw_header = [&] {
    w.SetFont(FontStyle::kBold, 9);
    w.SetFillColor(238, 234, 226);
    for (size_t j = 0; j < n; ++j)
      w.Cell(widths[j], 7, Fit(w, head[j], widths[j]), Border::kBottom, true);
    w.Ln(7);
    // The rows that follow, and Fit for their cells, count on the regular font being set again.
    w.SetFont(FontStyle::kRegular, 9);
  };
  draw_header();
  for (const auto& cells : body) {
    // Tested before the row is drawn, so that a new page gets its title and headers first.
    if (w.Y() > kNewPageBelow) {
      w.AddPage();
      draw_title();
      draw_header();
    }
    for (size_t j = 0; j < n; ++j)
      w.Cell(widths[j], 6, Fit(w, cells[j], widths[j]), Border::kBottom, false);
    w.Ln(6);
  }
  if (!foot.empty()) {
    if (w.Y() > kNewPageBelow) {
      w.AddPage();
      draw_header();
    }
    // The font in which the totals were measured must be set before Fit cuts them.
    w.SetFont(FontStyle::kBold, 9);
    for (size_t j = 0; j < n; ++j)
      w.Cell(widths[j], 7, Fit(w, foot[j], widths[j]), Border::kTop, false);
    w.Ln(7);
  }
  return w.Output();
}

}  // namespace orvane::pdf
