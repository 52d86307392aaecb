/*
 * Turns a stored JSON value into display text by trying the most specific rule first and falling
 * back to plainer ones. FieldValueString tries money, number settings and short dates, then passes
 * the value to ChoiceValueString, which swaps option values for labels and leaves the printing to
 * the recursive RecordValueString. A value that does not fit its field's rule is no error: the
 * next rule prints it. The functions keep no state between calls.
 */
#include "pdf/value_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "design/record_check.h"
#include "design/values.h"

namespace orvane::pdf {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The most decimals a stored setting may ask for: more than a double carries
// only prints noise, and a huge setting would build a huge text.
constexpr int64_t kMaxDecimals = 20;

// Stricter than std::stoi, which would also take a sign or leading blanks, so " 3" or "+3" is no
// day.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// `month` must be 1 to 12, since it indexes the table. Year 0 counts as a leap year (0 % 400 ==
// 0), which lets "0000-02-29" through as a date without a year.
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "2024-03-05" as "Mar 5, 2024"; a year of 0 (a date without one) as "Mar 5".
std::optional<std::string> ShortDate(std::string_view s) {
  // The length is tested first, so the fixed positions after it are in range. It also turns away
  // date-times, which are longer than 10 characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s.substr(0, 4)) ||
      !Digits(s.substr(5, 2)) || !Digits(s.substr(8, 2)))
    return std::nullopt;
  const int year = std::stoi(std::string(s.substr(0, 4)));
  const int month = std::stoi(std::string(s.substr(5, 2)));
  const int day = std::stoi(std::string(s.substr(8, 2)));
  // The month range comes before DaysInMonth, which would otherwise index outside its table.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  if (year == 0) return fmt::format("{} {}", kMonths[month - 1], day);
  return fmt::format("{} {}, {:04d}", kMonths[month - 1], day, year);
}

std::string OptionLabel(const design::OptionList& options,
                        const std::string& value) {
  for (const design::Option& o : options) {
    // An option without a label does not end the search, so a later duplicate of the value can
    // still name it.
    if (o.value == value && !o.label.empty()) return o.label;
  }
  return "";
}

// The number with exactly `decimals` decimals and grouped; a result that
// rounds to zero carries no minus sign.
std::string FixedGrouped(double x, int decimals) {
  std::string fixed = fmt::format("{:.{}f}", x, decimals);
  // -0.001 with 2 decimals prints as "-0.00"; only zeros and the point follow the sign, so it
  // goes. "-0.01" holds a 1 and keeps it.
  if (fixed.starts_with('-') &&
      fixed.find_first_not_of("0.", 1) == std::string::npos)
    fixed.erase(0, 1);
  return GroupThousands(fixed);
}

}  // namespace

std::string GroupThousands(std::string_view number) {
  std::string out;
  if (number.starts_with('-')) {
    out += '-';
    number.remove_prefix(1);
  }
  // Without a point, find gives npos; the cap at the size makes the whole text the integer part
  // and leaves the last substr empty instead of throwing.
  const size_t dot = std::min(number.find('.'), number.size());
  const std::string_view whole = number.substr(0, dot);
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of 3:
    // "1234567" gets them at i = 1 (6 left) and i = 4 (3 left).
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  out += number.substr(dot);
  return out;
}

std::optional<double> ReadNumber(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string())
    return design::ParseNumberText(design::TrimSpace(value->as_string()));
  if (value->is_number()) return design::ParseNumberText(value->number_text());
  return std::nullopt;
}

std::string RecordValueString(const json::Value* value) {
  if (value == nullptr) return "";
  switch (value->type()) {
    case json::Type::kNull:
      return "";
    case json::Type::kBool:
      return value->as_bool() ? "Yes" : "No";
    case json::Type::kNumber:
      return value->number_text();
    case json::Type::kString:
      return std::string(design::TrimSpace(value->as_string()));
    case json::Type::kArray: {
      std::string out;
      for (const json::Value& e : value->as_array()) {
        std::string text = RecordValueString(&e);
        if (text.empty()) continue;
        if (!out.empty()) out += ", ";
        out += text;
      }
      return out;
    }
    case json::Type::kObject: {
      std::vector<const json::Object::Member*> members;
      for (const auto& m : value->as_object()) members.push_back(&m);
      // Sorts pointers, so the members are not copied; the stable sort keeps equal keys in stored
      // order.
      std::stable_sort(members.begin(), members.end(),
                       [](auto* a, auto* b) { return a->first < b->first; });
      std::string out;
      for (const auto* m : members) {
        std::string text = RecordValueString(&m->second);
        if (text.empty()) continue;
        if (!out.empty()) out += ", ";
        out += text;
      }
      return out;
    }
  }
  return design::ValueText(value);
}

std::string ChoiceValueString(const design::Field* field,
                              const json::Value* value) {
  if (field == nullptr || value == nullptr) return RecordValueString(value);
  if (field->type == "select" || field->type == "multiselect") {
    // Only strings are looked up, by exact match; other values and strings without a label pass
    // through unchanged.
    const auto named = [&](const json::Value& v) -> json::Value {
      if (!v.is_string()) return v;
      std::string label = OptionLabel(field->options, v.as_string());
      return label.empty() ? v : json::Value(std::move(label));
    };
    if (value->is_array()) {
      json::Array list;
      list.reserve(value->as_array().size());
      for (const json::Value& e : value->as_array()) list.push_back(named(e));
      const json::Value named_list(std::move(list));
      return RecordValueString(&named_list);
    }
    const json::Value one = named(*value);
    return RecordValueString(&one);
  }
  if (value->is_string()) {
    std::string label =
        OptionLabel(field->ShelvedOptions(), value->as_string());
    if (!label.empty()) return label;
  }
  return RecordValueString(value);
}

std::string FieldValueString(const design::Field* field,
                             const json::Value* value) {
  if (field == nullptr) return ChoiceValueString(nullptr, value);
  if (auto [money, ok] = design::MoneyText(field, value); ok) return money;
  if (field->type == "number" &&
      (field->decimals > 0 || !field->unit.empty())) {
    if (std::optional<double> x = ReadNumber(value)) {
      // The parsed number only proves that the value is one. The stored digits are printed
      // ungrouped, so 1234.5 with "kg" gives "1234.5kg".
      if (field->decimals < 1) return RecordValueString(value) + field->unit;
      // Capped while still 64 bits wide, so the cast to int cannot lose a huge setting's upper
      // bits.
      const int decimals =
          static_cast<int>(std::min(field->decimals, kMaxDecimals));
      return FixedGrouped(*x, decimals) + field->unit;
    }
  }
  if (field->type == "date" && value != nullptr && value->is_string()) {
    if (auto d = ShortDate(design::TrimSpace(value->as_string()))) return *d;
  }
  return ChoiceValueString(field, value);
}

}  // namespace orvane::pdf
