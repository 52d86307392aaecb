// The ladder of InferType: the first step whose test holds decides a column's
// type.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "csvload/coerce.h"
#include "csvload/dates.h"
#include "csvload/text.h"
#include "csvload/values.h"

namespace orvane::csvload {
namespace {

// Holds for an empty list, as std::all_of does, so a step that uses it alone would accept a column
// with no values at all.
template <typename F>
bool Every(const Values& v, F f) {
  return std::all_of(v.begin(), v.end(), f);
}
template <typename F>
bool Some(const Values& v, F f) {
  return std::any_of(v.begin(), v.end(), f);
}

// Leaves the options empty and needs_date_format false. Steps that find a set of choices or an
// undecided date order fill those in on the returned guess.
TypeGuess Guess(std::string type, std::string reason) {
  return TypeGuess{std::move(type), std::move(reason), {}, false};
}

}  // namespace

TypeGuess InferType(const Values& input, size_t sampled) {
  // The patterns are static, so they are compiled on the first call only and shared by later ones.
  // After the tag name only a space with attributes, a slash or the closing bracket may follow, so
  // <b> and <br/> match while <body> does not.
  static const RE2 kHtmlTag(
      R"((?i)</?(p|div|span|br|ul|ol|li|strong|em|b|i|u|h[1-6]|a|table|tr|td|th|blockquote)(\s[^<>]*)?/?>)");
  static const RE2 kEmail(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  static const RE2 kWeb(R"(^https?://\S+$)");
  static const RE2 kWww(R"((?i)^www\.[^\s.]+\.\S+$)");
  // One digit plus at least six more digits or separators, so 5550100 is just long enough at seven
  // characters.
  static const RE2 kPhone(R"(^\+?\(?[0-9][0-9\s\-().]{6,}$)");
  static const RE2 kNotPhone(
      R"(^(?:\d{4}-\d{1,2}|\d{5}-\d{4}|\d{1,3}(?:\.\d{1,3}){3}|97[89]-\d{1,5}-\d{1,7}-\d{1,7}-[\dXx])$)");

  if (input.empty())
    return Guess("text", "no sample values; defaulted to text");
  const Values v = WithoutExcelErrors(input);
  const size_t n = v.size();
  // Both limits must be met: 4 values in 25 rows stop here, while 4 in 19 or 5 in 25 go on down
  // the ladder.
  if (sampled >= 20 && n < 5) {
    return Guess(
        "text",
        fmt::format("only {} of {} sampled rows had a value here, which is too "
                    "few to decide a type on",
                    n, sampled));
  }
  size_t html = std::count_if(v.begin(), v.end(), [](const std::string& s) {
    return RE2::PartialMatch(s, kHtmlTag);
  });
  // Half is enough, and doubling the count avoids integer division: 1 of 2 passes, 1 of 3 does
  // not. This stands ahead of the line break step, which would otherwise claim HTML that spans
  // lines.
  if (2 * html >= n) return Guess("richtext", "the values are written in HTML");
  // A single value with a line break settles the column, since both ways out of this block return.
  // Line endings are made alike first, so that a\r\nb does not yield a label with a stray carriage
  // return.
  if (Some(v, [](const std::string& s) { return Contains(s, "\n"); })) {
    Values lf;
    for (const auto& s : v) lf.push_back(ReplaceAll(s, "\r\n", "\n"));
    if (auto o = ChoicesSplit(lf, "\n", false)) {
      TypeGuess g = Guess(
          "multiselect",
          "each value lists several labels, one per line, from a small set");
      g.options = std::move(*o);
      return g;
    }
    return Guess("textarea", "some values run over several lines");
  }
  // Stands before the number steps, because a column of 0, 1 or -1 would also parse as numbers.
  if (Every(v, [](const std::string& s) {
        std::string l = Lower(s);
        for (std::string_view w : {"yes", "no", "y", "n", "true", "false", "1",
                                   "0", "checked", "unchecked", "-1"}) {
          if (l == w) return true;
        }
        return false;
      })) {
    return Guess("checkbox", "every value is yes/no, true/false or 1/0");
  }
  // Tick marks count only when some sampled row gave no value, which is what an unticked box looks
  // like. Ten x in ten rows fall through.
  if (n < sampled &&
      Every(v, [](const std::string& s) { return IsTickMark(s); })) {
    return Guess("checkbox",
                 "every value is a tick mark and the other rows are blank");
  }
  {
    bool all = true, emails = true;
    for (const auto& s : v) {
      auto a = AccessHyperlink(s);
      if (!a) {
        all = false;
        break;
      }
      emails = emails && RE2::FullMatch(*a, kEmail);
    }
    if (all) {
      return emails
                 ? Guess("email",
                         "every value is a Microsoft Access hyperlink to an "
                         "email address")
                 : Guess("url", "every value is a Microsoft Access hyperlink");
    }
  }
  if (Every(v,
            [](const std::string& s) { return RE2::FullMatch(s, kEmail); })) {
    return Guess("email", "every value looks like an email address");
  }
  if (Every(v, [](const std::string& s) {
        return RE2::FullMatch(s, kWeb) || RE2::FullMatch(s, kWww);
      })) {
    return Guess("url", "every value is a web address");
  }
  // One such value is enough to keep the column away from currency and number, where 007 would
  // turn into 7.
  const bool leading_zero = Some(
      v, [](const std::string& s) { return HasSignificantLeadingZero(s); });
  if (Every(v, [](const std::string& s) { return LooksCurrency(s); }) &&
      !leading_zero) {
    return Guess(
        "currency",
        "every value carries a currency symbol or accounting negative");
  }
  if (Every(v,
            [](const std::string& s) { return ParsePercent(s).has_value(); })) {
    return Guess("number", "every value is a percentage");
  }
  const bool all_numbers =
      Every(v, [](const std::string& s) { return ParseNumber(s).has_value(); });
  // This and the next step must run before the number step, which would accept the same values. In
  // 1.23457E+11 only six of twelve digits are left, so the rest cannot be restored.
  if (all_numbers &&
      Some(v, [](const std::string& s) { return IsExcelShortened(s); })) {
    return Guess(
        "text",
        "Excel shortened some of these long numbers before saving the file "
        "(1.23457E+11), so they are kept exactly as written");
  }
  if (all_numbers &&
      Some(v, [](const std::string& s) { return IsLongWholeNumber(s); })) {
    return Guess(
        "text",
        "some of these whole numbers are sixteen digits or longer, which "
        "identify "
        "something rather than count it, so they are kept exactly as written");
  }
  // If every value looks dialled, the column is left for the phone step; one plain value such as
  // 5550100 makes it a number.
  if (all_numbers && !leading_zero &&
      Some(v, [](const std::string& s) { return !LooksDialled(s); })) {
    return Guess("number", "every value parses as a number");
  }
  // Must precede the date step, since 12/30/1899 9:05:00 AM carries a date as well.
  if (Every(v, [](const std::string& s) {
        return TimeOfDayOnly(s).has_value();
      })) {
    return Guess(
        "text",
        "every value is a time of day (Access stores those on 30 Dec 1899)");
  }
  if (Every(v, [](const std::string& s) { return IsClockToTheSecond(s); })) {
    return Guess("text",
                 "every value is a time of day to the second, which records "
                 "when something happened");
  }
  // Dates are tried before phones because 2024-03-04 also fits kPhone and is not excluded by
  // kNotPhone.
  if (DateColumn dc = LooksDateColumn(v); dc.is_date) {
    bool clock = Some(v, [](const std::string& s) { return HasRealClock(s); });
    TypeGuess g;
    if (!clock) {
      g = dc.ambiguous ? Guess("date",
                               "every value is a date, but dd/mm vs mm/dd "
                               "cannot be told from the data")
                       : Guess("date", "every value parses as a date");
    } else {
      g = dc.ambiguous
              ? Guess("datetime",
                      "every value is a date and time, but dd/mm vs mm/dd "
                      "cannot be told from the data")
              : Guess("datetime",
                      "every value is a date, and some carry a time of day");
    }
    g.needs_date_format = dc.ambiguous;
    return g;
  }
  if (Every(v, [](const std::string& s) {
        return RE2::FullMatch(s, kPhone) && !RE2::FullMatch(s, kNotPhone);
      })) {
    return Guess("phone", "every value looks like a phone number");
  }
  if (Some(v, [](const std::string& s) { return Contains(s, " ::: "); })) {
    Values pieces;
    bool marker = false;
    for (const auto& s : v) {
      for (auto& p : SplitListCell(s)) pieces.push_back(std::move(p));
      std::string_view t = Trim(s);
      marker = marker || (t.size() >= 2 && t.starts_with("* ")) ||
               Contains(s, " ::: * ");
    }
    Values d = DistinctPreservingOrder(pieces);
    // A label has to occur twice, or a cell has to carry the "* " marker, before the pieces count
    // as a set. Otherwise the column goes on to the later steps.
    if (!d.empty() && d.size() <= 12 && (d.size() < pieces.size() || marker)) {
      TypeGuess g = Guess("multiselect",
                          "each value lists several labels from a small set");
      for (const auto& e : d) g.options.push_back(design::Option{e, "", ""});
      return g;
    }
  }
  if (auto o = TickedChoicesWith(v, false)) {
    TypeGuess g =
        Guess("multiselect",
              "each value lists several ticked choices from a small set");
    g.options = std::move(*o);
    return g;
  }
  if (auto o = QuotedTagColumn(v)) {
    TypeGuess g = Guess(
        "multiselect", "each value lists several quoted tags from a small set");
    g.options = std::move(*o);
    return g;
  }
  Values d = DistinctPreservingOrder(v);
  // Three distinct values in four rows give 0.75 and pass; four in five give 0.8 and do not.
  if (d.size() >= 2 && d.size() <= 12 && d.size() < n &&
      static_cast<double>(d.size()) / static_cast<double>(n) <= 0.75) {
    // Tried on the distinct values first, so that "Red; Blue" does not become an option of its own
    // beside Red and Blue.
    if (auto o = GluedChoices(d)) {
      TypeGuess g =
          Guess("multiselect",
                "a few values list several of the other choices, joined by ;");
      g.options = std::move(*o);
      return g;
    }
    TypeGuess g = Guess("select", "a small set of values repeats across rows");
    for (const auto& e : d) g.options.push_back(design::Option{e, "", ""});
    return g;
  }
  if (PercentileLen(v, 90) >= 120) {
    return Guess("textarea", "most values are long enough to need a text box");
  }
  return Guess("text", "no stronger pattern matched; defaulted to text");
}

}  // namespace orvane::csvload
