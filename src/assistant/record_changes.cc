/*
 * Turns the edits a model proposes for existing records into exact new payloads.
 * SanitizeDataChanges strips each change down to the fields its form has and the kinds of edit
 * their types accept; ResolveDataChanges then lists the records, applies the filter, and works out
 * the new payload of each match with the adjust, append and compose helpers. Nothing is stored
 * here: the result is a list of pending changes, each with the revision it was worked out from. A
 * date or number that cannot be read is left alone rather than reported as an error.
 */
#include "assistant/record_changes.h"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <set>

#include "assistant/record_names.h"
#include "assistant/text.h"
#include "base/html.h"
#include "base/unicode_space.h"
#include "design/filter.h"
#include "design/record_check.h"
#include "design/values.h"

namespace orvane::assistant {
namespace {

// The field types each kind of change accepts.
bool SetAccepts(std::string_view type) {
  // The one test that names what it refuses: a field type not listed here can be set, while the
  // three tests below name what they accept.
  return type != "people" && type != "group" && type != "attachment" &&
         type != "computed";
}
bool AppendAccepts(std::string_view type) {
  return type == "text" || type == "textarea" || type == "richtext";
}
bool AdjustAccepts(std::string_view type) {
  return type == "number" || type == "currency" || type == "date" ||
         type == "datetime";
}
bool ComposeAccepts(std::string_view type) {
  return type == "text" || type == "textarea" || type == "address";
}
bool IsDateField(const design::Field* f) {
  return f != nullptr && (f->type == "date" || f->type == "datetime");
}

// ASCII only, so a name with a hyphen or an accent is not taken as a placeholder.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

struct Placeholder {
  size_t begin, end;  // the braces included
  std::string name;
};

// A brace that opens no proper name is plain text, and the search goes on one character later:
// “{{a}}” gives the single placeholder a, starting at the second brace, and “{first name}” gives
// none.
std::vector<Placeholder> Placeholders(std::string_view t) {
  std::vector<Placeholder> out;
  size_t i = 0;
  while ((i = t.find('{', i)) != std::string_view::npos) {
    size_t j = i + 1;
    while (j < t.size() && NameChar(t[j])) ++j;
    if (j > i + 1 && j < t.size() && t[j] == '}') {
      out.push_back({i, j + 1, std::string(t.substr(i + 1, j - i - 1))});
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// Counts characters, not bytes, so a dash outside ASCII weighs the same as a comma.
size_t NonSpaceCount(std::string_view s) {
  size_t n = 0;
  for (char32_t r : Runes(s)) n += base::IsUnicodeSpace(r) ? 0 : 1;
  return n;
}

// ---- dates ----

bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  // A run past the end counts as no digits, so callers need not check the length for it; out is
  // written only on success.
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// A calendar date; false when the text is not one.
bool ReadDate(std::string_view s, date::year_month_day& ymd) {
  int y, m, d;
  if (s.size() < 10 || !Digits(s, 0, 4, y) || s[4] != '-' ||
      !Digits(s, 5, 2, m) || s[7] != '-' || !Digits(s, 8, 2, d))
    return false;
  ymd = date::year{y} / date::month{static_cast<unsigned>(m)} /
        date::day{static_cast<unsigned>(d)};
  // The pattern alone would let 2023-02-30 through; the calendar check refuses it.
  return ymd.ok();
}

bool ReadClock(std::string_view s, size_t at, bool seconds) {
  int h, mi, se;
  if (!Digits(s, at, 2, h) || s.size() <= at + 2 || s[at + 2] != ':' ||
      !Digits(s, at + 3, 2, mi) || h > 23 || mi > 59)
    return false;
  if (!seconds) return true;
  // 60 is allowed for a leap second.
  return s.size() > at + 5 && s[at + 5] == ':' && Digits(s, at + 6, 2, se) &&
         se <= 60;
}

std::string WriteDate(date::year_month_day ymd) {
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace

bool AdjustmentValid(const Adjustment& a) {
  if (!a.multiply && !a.add) return false;
  if (a.multiply && !std::isfinite(*a.multiply)) return false;
  if (a.add && !std::isfinite(*a.add)) return false;
  if (a.multiply) {
    // Multiplying by 1 changes nothing by itself, so it needs a nonzero add beside it.
    if (*a.multiply == 1) return a.add && *a.add != 0;
    return true;
  }
  // There is no multiply here, so the first check has made sure that add is set.
  return *a.add != 0;
}

bool AdjustmentValidFor(const Adjustment& a, const design::Field* field) {
  // Date fields look at add_days alone; other fields go by multiply and add.
  if (IsDateField(field)) return a.add_days && *a.add_days != 0;
  return AdjustmentValid(a);
}

double AdjustNumber(const Adjustment& a, const design::Field* field, double x) {
  if (a.multiply) x *= *a.multiply;
  if (a.add) x += *a.add;
  const double scale =
      field != nullptr && field->type == "currency" ? 100.0 : 1e6;
  return std::round(x * scale) / scale;
}

std::optional<std::string> AdjustDate(const Adjustment& a,
                                      std::string_view text) {
  if (!a.add_days || *a.add_days == 0 || IsBlank(text)) return std::nullopt;
  date::year_month_day ymd;
  if (!ReadDate(text, ymd)) return std::nullopt;
  const date::days shift{*a.add_days};
  // Goes through a day count, so months and leap years come out right: 2024-02-28 plus 2 days is
  // 2024-03-01.
  const std::string moved = WriteDate(date::sys_days(ymd) + shift);
  // YYYY-MM-DD
  if (text.size() == 10) return moved;
  if (text[10] != 'T') return std::nullopt;
  // YYYY-MM-DDTHH:MM
  if (text.size() == 16 && ReadClock(text, 11, false))
    return moved + std::string(text.substr(10));
  if (!ReadClock(text, 11, true)) return std::nullopt;
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() == 19) return moved + std::string(text.substr(10));
  // RFC 3339: fractional seconds read and left out, the zone kept.
  size_t at = 19;
  // ReadClock with seconds needs 19 characters, and a text of exactly 19 has returned, so index 19
  // exists.
  if (text[at] == '.') {
    ++at;
    size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  std::string_view zone = text.substr(at);
  int zh, zm;
  if (zone != "Z" &&
      !(zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
        Digits(zone, 1, 2, zh) && zone[3] == ':' && Digits(zone, 4, 2, zm)))
    return std::nullopt;
  // “2024-05-01T10:00:00.250+02:00” plus one day becomes “2024-05-02T10:00:00+02:00”; time and
  // zone are copied as text, with no conversion.
  return moved + std::string(text.substr(10, 9)) + std::string(zone);
}

std::vector<std::string> ComposeParts(std::string_view tmpl) {
  std::vector<std::string> out;
  for (Placeholder& p : Placeholders(tmpl)) out.push_back(std::move(p.name));
  return out;
}

// Fills a template and closes the gaps left by empty parts. “{street}, {city} {zip}” without a
// city has the separators “, ” and “ ” between street and zip; the comma wins, giving “Main 1,
// 123”. The result is empty when the template has no placeholder or all its parts are empty.
std::string ComposeValue(std::string_view tmpl, const json::Object& payload) {
  const std::vector<Placeholder> ph = Placeholders(tmpl);
  if (ph.empty()) return "";
  std::vector<std::string> parts;
  std::vector<std::string_view> after;  // the separator following each one
  for (size_t i = 0; i < ph.size(); ++i) {
    const json::Value* v = payload.Find(ph[i].name);
    parts.emplace_back(Trim(v != nullptr ? design::ValueText(v) : ""));
    const size_t end = i + 1 < ph.size() ? ph[i + 1].begin : tmpl.size();
    after.push_back(tmpl.substr(ph[i].end, end - ph[i].end));
  }
  std::string out;
  std::optional<size_t> last;
  for (size_t i = 0; i < ph.size(); ++i) {
    if (parts[i].empty()) continue;
    if (!last) {
      // Text before the first placeholder belongs to it and goes when that part is empty; text
      // after the last one is treated alike below.
      if (i == 0) out.append(tmpl.substr(0, ph[0].begin));
    } else {
      // Of the separators between the two parts, the one with the most
      // characters that are not blanks (the earliest on a tie).
      std::string_view best = after[*last];
      for (size_t k = *last + 1; k < i; ++k) {
        if (NonSpaceCount(after[k]) > NonSpaceCount(best)) best = after[k];
      }
      out.append(best);
    }
    out += parts[i];
    last = i;
  }
  if (!last) return "";
  if (*last + 1 == ph.size()) out.append(after.back());
  return std::string(Trim(out));
}

std::string AppendText(const design::Field* field, std::string_view current,
                       std::string_view text) {
  // Rich text is HTML, so the addition is escaped and becomes a paragraph of its own; other text
  // gets a new line.
  if (field != nullptr && field->type == "richtext") {
    // A quote is stored as "&#34;", as appended paragraphs always have been,
    // so the same change gives the same bytes on every device.
    std::string para =
        "<p>" + base::HtmlEscape(text, base::QuoteReference::kNumeric) + "</p>";
    return IsBlank(current) ? para : std::string(current) + para;
  }
  if (IsBlank(current)) return std::string(text);
  return std::string(current) + "\n" + std::string(text);
}

std::vector<DataChange> SanitizeDataChanges(
    const std::vector<DataChange>& changes, const AssistantContext& ctx) {
  std::vector<DataChange> out;
  const design::Bundle* bundle = ctx.Bundle();
  if (bundle == nullptr) return out;
  for (const DataChange& c : changes) {
    const design::Form* form = bundle->FormFor(c.document_type);
    if (form == nullptr) continue;
    // The whole change goes, since running it without its filter would reach records it was not
    // meant for.
    if (c.filter && !design::Validate(c.filter)) continue;
    // A deletion keeps only its type and filter; edits sent along with it are dropped.
    if (c.del) {
      DataChange d;
      d.document_type = c.document_type;
      d.filter = c.filter;
      d.del = true;
      out.push_back(std::move(d));
      continue;
    }
    DataChange kept;
    kept.document_type = c.document_type;
    kept.filter = c.filter;
    for (const auto& [key, value] : c.set) {
      const design::Field* f = form->FieldByName(key);
      if (f != nullptr && SetAccepts(f->type)) kept.set.Set(key, value);
    }
    for (const auto& [key, text] : c.append) {
      const design::Field* f = form->FieldByName(key);
      if (f != nullptr && AppendAccepts(f->type) && !IsBlank(text))
        kept.append.emplace(key, std::string(Trim(text)));
    }
    for (const auto& [key, adj] : c.adjust) {
      const design::Field* f = form->FieldByName(key);
      if (f != nullptr && AdjustAccepts(f->type) && AdjustmentValidFor(adj, f))
        kept.adjust.emplace(key, adj);
    }
    for (const auto& [key, tmpl] : c.compose) {
      const design::Field* f = form->FieldByName(key);
      if (f == nullptr || !ComposeAccepts(f->type)) continue;
      std::vector<std::string> names = ComposeParts(tmpl);
      bool ok = !names.empty();
      // Each name must be a field of the form, and none the target itself, which could grow with
      // every run.
      for (const std::string& n : names)
        ok = ok && n != key && form->FieldByName(n) != nullptr;
      if (ok) kept.compose.emplace(key, tmpl);
    }
    if (kept.set.empty() && kept.append.empty() && kept.adjust.empty() &&
        kept.compose.empty())
      continue;
    out.push_back(std::move(kept));
  }
  return out;
}

PendingResolved ResolveDataChanges(const design::Bundle* bundle,
                                   const std::vector<DataChange>& changes,
                                   const RecordLister& lister) {
  PendingResolved out;
  if (bundle == nullptr || !lister) return out;
  for (const DataChange& c : changes) {
    const design::Form* form = bundle->FormFor(c.document_type);
    if (form == nullptr) continue;
    if (!c.del && c.set.empty() && c.append.empty() && c.adjust.empty() &&
        c.compose.empty())
      continue;
    auto listed = lister(c.document_type);
    if (!listed) continue;
    // Counted before the filter runs, on all records listed for the type, not just those that
    // match.
    if (listed->size() > kMaxChangedRecords) {
      out.too_many.push_back(c.document_type);
      continue;
    }
    const design::FilterPtr filter =
        ResolveFilterReferences(bundle, c.document_type, c.filter, lister);
    for (const model::Document& doc : *listed) {
      static const json::Object kNone;
      const json::Object& stored = doc.payload ? *doc.payload : kNone;
      design::RecordFields fields{doc.title, doc.created_at, doc.updated_at,
                                  &stored};
      // Without a filter, each listed record of the type matches.
      if (filter && !design::EvalFilter(filter, fields)) continue;
      PendingChange p;
      p.doc_uuid = doc.uuid;
      p.revision_id = doc.revision_id;
      p.type = c.document_type;
      p.title = doc.title;
      p.filter = filter;
      if (c.del) {
        p.del = true;
        out.pending.push_back(std::move(p));
        continue;
      }
      // Edits pile up on this copy in the order set, append, adjust, so a number set to 10 and
      // adjusted by 5 ends as 15.
      json::Object work = stored;
      bool changed = false;
      for (const auto& [key, value] : c.set) {
        const json::Value* old = work.Find(key);
        // Setting null on a key the record lacks does not count as a change.
        if (!(old != nullptr ? *old == value : value.is_null())) changed = true;
        work.Set(key, value);
      }
      for (const auto& [key, text] : c.append) {
        const json::Value* old = work.Find(key);
        work.Set(key, json::Value(AppendText(form->FieldByName(key),
                                             old ? design::ValueText(old) : "",
                                             text)));
        changed = true;
      }
      for (const auto& [key, adj] : c.adjust) {
        const design::Field* f = form->FieldByName(key);
        const json::Value* old = work.Find(key);
        if (IsDateField(f)) {
          // An empty or unreadable date stays as it is.
          if (auto moved = AdjustDate(adj, old ? design::ValueText(old) : "")) {
            work.Set(key, json::Value(*moved));
            changed = true;
          }
          continue;
        }
        if (old == nullptr) continue;
        std::optional<double> x = design::ToNumber(*old);
        if (!x) continue;
        const double y = AdjustNumber(adj, f, *x);
        // An amount that comes back the same, such as 0 times 1.1, is not a change.
        if (y == *x) continue;
        if (auto v = json::Value::FromDouble(y)) {
          work.Set(key, std::move(*v));
          changed = true;
        }
      }
      for (const auto& [key, tmpl] : c.compose) {
        const std::string built = ComposeValue(tmpl, stored);
        const json::Value* old = work.Find(key);
        // A template whose parts are all empty does not blank the field.
        if (built.empty() || built == (old ? design::ValueText(old) : ""))
          continue;
        work.Set(key, json::Value(built));
        changed = true;
      }
      if (!changed) {
        // Matched the filter, but already holds what was asked for.
        ++out.already;
        continue;
      }
      design::RecordFields next{doc.title, doc.created_at, doc.updated_at,
                                &work};
      // An edited record becomes pending only when its new payload passes the form's check;
      // deletions were queued above without it.
      if (!design::ValidateDocumentUpdate(form, &next, nullptr)) continue;
      p.payload = std::move(work);
      p.set = c.set;
      p.append = c.append;
      p.adjust = c.adjust;
      p.compose = c.compose;
      out.pending.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace orvane::assistant
