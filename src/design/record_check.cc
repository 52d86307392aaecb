/*
 * Walks a form's fields in order and returns the first failure found in a record; apart from that,
 * turns currency amounts into display text. An empty value faces only the required rule, while a
 * filled one goes through the type test and then the mask or range rule. On an update, what the
 * record held before is consulted first and can let a value skip both tests. The value tests work
 * on borrowed text and keep no state between calls, so a result depends only on the arguments.
 */
#include "design/record_check.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "base/numtext.h"
#include "base/quote.h"
#include "design/messages.h"
#include "design/values.h"

namespace orvane::design {
namespace {

base::Status Fault(std::string m) {
  return base::Fail(base::ErrorKind::kValidation, std::move(m));
}

// Decides which rule a value meets: empty ones face only the required rule. The number 0 and the
// boolean false are not empty, so an unticked checkbox satisfies a required field.
bool IsEmpty(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_string()) return v->as_string().empty();
  if (v->is_array()) return v->as_array().empty();
  if (v->is_object()) return v->as_object().empty();
  return false;
}

// A record without a payload reads like one with no fields. The returned pointer borrows from the
// payload and must not outlive it.
const json::Value* Lookup(const RecordFields* r, const std::string& name) {
  if (r == nullptr || r->payload == nullptr) return nullptr;
  return r->payload->Find(name);
}

// The texts of a choice value: a single text, or the text items of a list;
// nullopt otherwise.
std::optional<std::vector<std::string_view>> ChoiceTexts(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  // The views point into the strings of v, so v has to outlive the result. Items that are not text
  // are dropped without failing: ["a",3] gives just "a".
  std::vector<std::string_view> out;
  if (v->is_string()) {
    out.push_back(v->as_string());
    return out;
  }
  if (v->is_array()) {
    for (const json::Value& e : v->as_array()) {
      if (e.is_string()) out.push_back(e.as_string());
    }
    return out;
  }
  return std::nullopt;
}

bool IsOption(const Field& f, std::string_view value) {
  return std::any_of(f.options.begin(), f.options.end(),
                     [&](const Option& o) { return o.value == value; });
}

// Compares the canonical JSON of both values, so the key order of an object does not count:
// {"b":1,"a":[1,2]} equals {"a":[1,2],"b":1}. The value must not be null; only a missing previous
// value is handled.
bool KeepsHeldValue(const json::Value* value, const RecordFields* previous,
                    const Field& f) {
  const json::Value* prev = Lookup(previous, f.name);
  if (prev == nullptr) return false;
  return json::WriteCanonical(*value) == json::WriteCanonical(*prev);
}

// Passes a choice whose every text is either a current option or was already held by this field.
// With options a and b and ["gone"] held before, ["a","gone"] passes, but ["gone","new"] does not,
// and CheckValue then reports "gone" as the first unlisted item. Like KeepsHeldValue, it needs a
// non-null value.
bool KeepsRetiredOptions(const json::Value* value, const RecordFields* previous,
                         const Field& f) {
  if (f.type != "select" && f.type != "multiselect") return false;
  if (f.type == "select" && !value->is_string()) return false;
  std::optional<std::vector<std::string_view>> now = ChoiceTexts(value);
  // Without the empty test, a list holding no text would pass all_of with nothing compared.
  if (!now || now->empty()) return false;
  std::vector<std::string_view> before =
      ChoiceTexts(Lookup(previous, f.name))
          .value_or(std::vector<std::string_view>{});
  return std::all_of(now->begin(), now->end(), [&](std::string_view v) {
    return std::find(before.begin(), before.end(), v) != before.end() ||
           IsOption(f, v);
  });
}

// Tests a filled value against its field type alone; masks and bounds come later in CheckRules. A
// type with no branch here, such as text, accepts whatever it is given.
base::Status CheckValue(const Field& f, const json::Value& v) {
  const std::string& name = f.DisplayName();
  // Compared as a view: its length settles most comparisons at once.
  const std::string_view type = f.type;
  auto text = [&]() -> std::string_view {
    return v.is_string() ? std::string_view(v.as_string()) : std::string_view();
  };
  if (type == "email") {
    if (!v.is_string() || !check::IsEmailValue(text())) {
      return Fault(fmt::format(msg::kRecEmail, name, ValueText(v)));
    }
  } else if (type == "phone") {
    if (!v.is_string() || !check::IsPhoneValue(text())) {
      return Fault(fmt::format(msg::kRecPhone, name, ValueText(v)));
    }
  } else if (type == "url") {
    if (!v.is_string() || !check::IsURLValue(text())) {
      return Fault(fmt::format(msg::kRecURL, name, ValueText(v)));
    }
  } else if (type == "number" || type == "currency" || type == "rating" ||
             type == "nps" || type == "slider") {
    // ToNumber also reads numeric text, so "25" passes as well as 25, while true and "NaN" fail.
    if (!ToNumber(v))
      return Fault(fmt::format(msg::kRecNumber, name, ValueText(v)));
  } else if (type == "date" || type == "datetime") {
    if (!check::IsDateValue(v))
      return Fault(fmt::format(msg::kRecDate, name, ValueText(v)));
  } else if (type == "checkbox") {
    if (!v.is_bool()) return Fault(fmt::format(msg::kRecCheckbox, name));
  } else if (type == "select") {
    // A select without options accepts any value, even an object. With options, the value must be
    // a single text equal to one of them.
    if (!f.options.empty() && !(v.is_string() && IsOption(f, v.as_string()))) {
      return Fault(fmt::format(msg::kRecSelect, name, ValueText(v)));
    }
  } else if (type == "multiselect") {
    if (!f.options.empty()) {
      // A single text is tested like a list of one. Values that are neither text nor list yield no
      // items and pass, as do the non-text items inside a list.
      if (auto items = ChoiceTexts(&v)) {
        for (std::string_view item : *items) {
          if (!IsOption(f, item)) {
            return Fault(
                fmt::format(msg::kRecMultiselect, name, base::Quote(item)));
          }
        }
      }
    }
  }
  return base::Ok();
}

// Runs after CheckValue has accepted the value. Masks apply to text fields and bounds to number
// and currency fields; the other numeric types get no range test here.
base::Status CheckRules(const Field& f, const json::Value& v) {
  const std::string& name = f.DisplayName();
  const std::string_view type = f.type;
  if (type == "text" && !f.format.empty() && v.is_string()) {
    // Outer spaces do not count against the mask: "  inv-0042 " is matched, and quoted in a
    // failure, as "inv-0042".
    std::string_view trimmed = TrimSpace(v.as_string());
    if (!check::MatchesFormat(f.format, trimmed)) {
      return Fault(
          fmt::format(msg::kRecFormat, name, base::Quote(trimmed), f.format));
    }
  }
  if (type == "number" || type == "currency") {
    if (std::optional<double> n = ToNumber(v)) {
      // Both bounds are inclusive and optional. With a minimum of 20, 12.5 fails and 20 passes.
      if (f.min && *n < *f.min) {
        return Fault(fmt::format(msg::kRecMin, name, ValueText(v),
                                 base::FormatPlainDecimal(*f.min)));
      }
      if (f.max && *n > *f.max) {
        return Fault(fmt::format(msg::kRecMax, name, ValueText(v),
                                 base::FormatPlainDecimal(*f.max)));
      }
    }
  }
  return base::Ok();
}

// Decodes UTF-8 into code points; invalid bytes become U+FFFD.
std::vector<utf8proc_int32_t> CodePoints(std::string_view s) {
  std::vector<utf8proc_int32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // An error returns a negative length, so stepping on by one byte keeps the loop moving and
    // lets decoding resume at the next byte.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(cp);
    i += static_cast<size_t>(n);
  }
  return out;
}

bool IsLetter(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Works on bytes: every byte from 0x80 up is accepted, so the UTF-8 bytes of a letter like ö pass
// one by one. The at sign, quotes, brackets and spaces are refused.
bool IsAtext(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      // Reading one past i stays in range because a dot in the last position was refused above.
      if (s[i + 1] == '.') return false;
      continue;
    }
    if (!IsAtext(c)) return false;
  }
  return true;
}

bool IsDomainLiteral(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  for (unsigned char c : s.substr(1, s.size() - 2)) {
    if (c == '[' || c == ']' || c == '\\') return false;
    if (c < 0x80 && (c < '!' || c > '~')) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return IsDigit(c) || c == '+' || c == '-' || c == '.';
}

// Each percent sign needs two hex digits after it: "%41" passes, "%zz" and a trailing "%4" fail.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return false;
    }
  }
  return true;
}

bool ValidHostChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      IsDigit(static_cast<char>(c)))
    return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%")
             .find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

namespace check {

// Anything that reads as a number is judged as a number and never reaches the date parser. A JSON
// number passes as it is, but numeric text must be a whole number: "-42" passes and "1.5" fails.
bool IsDateValue(const json::Value& v) {
  if (ToNumber(v)) {
    if (!v.is_string()) return true;
    return base::ParseInt64(v.as_string()).has_value();
  }
  return v.is_string() && ParseDateText(v.as_string()).has_value();
}

bool IsEmailValue(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty() || s.find_first_of(" \t") != std::string_view::npos)
    return false;
  size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = s.substr(0, at);
  std::string_view domain = s.substr(at + 1);
  if (!IsDotAtom(local)) return false;
  if (!(IsDotAtom(domain) || IsDomainLiteral(domain))) return false;
  size_t last = s.rfind('@');
  if (last == 0) return false;
  // A bare host name is a valid dot-atom, so this dot test is what refuses "ann@localhost".
  return s.substr(last + 1).find('.') != std::string_view::npos;
}

// Cuts a trailing extension of one to six digits together with its marker, and returns a view into
// the given text, unchanged if nothing qualifies. "555-1234 x1234" becomes "555-1234 ".
std::string_view TrimPhoneExtension(std::string_view text) {
  const std::string lower = LowerText(text);
  // Positions found in the lower-cased copy are used to cut the original, which works only while
  // both have the same length. Lower-casing U+0130, for one, changes it.
  if (lower.size() != text.size()) return text;
  for (std::string_view marker : {"extension", "ext.", "ext", "x", "#"}) {
    size_t at = lower.rfind(marker);
    if (at == std::string::npos) continue;
    std::string_view rest = TrimSpace(text.substr(at + marker.size()));
    if (!rest.empty() && rest.size() <= 6 &&
        std::all_of(rest.begin(), rest.end(), IsDigit)) {
      return text.substr(0, at);
    }
  }
  return text;
}

// Needs at least seven digits once the extension is gone, so extension digits do not help reach
// the minimum. An extension too long to be cut leaves its marker in place, and the loop then
// refuses that letter.
bool IsPhoneValue(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return false;
  s = TrimSpace(TrimPhoneExtension(s));
  int digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      ++digits;
    } else if (c == '+') {
      // A plus sign may only lead: "+44 20 7946 0958" passes, "44+ 20 7946 0958" does not.
      if (i != 0) return false;
    } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')' &&
               c != '/') {
      return false;
    }
  }
  return digits >= 7;
}

bool IsURLValue(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty() || trimmed.find_first_of(" \t") != std::string_view::npos)
    return false;
  // Remembers that the scheme was supplied here, because such text must meet a stricter host rule
  // at the end.
  const bool assumed = trimmed.find("://") == std::string_view::npos;
  const std::string url =
      assumed ? "https://" + std::string(trimmed) : std::string(trimmed);
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string_view rest = url;
  rest = rest.substr(0, rest.find('#'));
  // Scheme.
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(rest[i], i == 0)) return false;
  }
  std::string scheme = LowerText(rest.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  rest = rest.substr(colon + 1);
  std::string_view query;
  // The query is split off before the path is examined, so its percent escapes are not tested.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  (void)query;
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? "" : rest.substr(slash);
  if (!ValidEscapes(path)) return false;
  std::string_view host = authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    host = authority.substr(at + 1);
  }
  std::string_view port;
  // A bracketed host is handled apart because its own colons are not port separators: "[::1]:8080"
  // gives host "[::1]" and port "8080". Empty brackets are refused.
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    port = after.empty() ? "" : after.substr(1);
    host = host.substr(0, close + 1);
    if (host.size() <= 2) return false;
  } else {
    if (size_t c = host.rfind(':'); c != std::string_view::npos) {
      port = host.substr(c + 1);
      host = host.substr(0, c);
    }
    for (unsigned char c : host) {
      if (!ValidHostChar(c) || c == '[' || c == ']') return false;
    }
    if (!ValidEscapes(host)) return false;
  }
  if (!std::all_of(port.begin(), port.end(), IsDigit)) return false;
  if (host.empty()) return false;
  if (assumed && host.find('.') == std::string_view::npos) return false;
  return true;
}

// Compares code point by code point, so both sides need equal length in characters, not bytes. In
// the mask, # takes an ASCII digit and ? a letter; any other character must match itself
// regardless of case. Against "INV-####", "inv-0042" matches and "INV-42" fails on length.
bool MatchesFormat(std::string_view mask, std::string_view text) {
  const std::vector<utf8proc_int32_t> m = CodePoints(mask);
  const std::vector<utf8proc_int32_t> t = CodePoints(text);
  if (m.size() != t.size()) return false;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '#') {
      if (t[i] < '0' || t[i] > '9') return false;
    } else if (m[i] == '?') {
      if (!IsLetter(t[i])) return false;
    } else if (utf8proc_tolower(m[i]) != utf8proc_tolower(t[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace check

base::Status ValidateDocumentUpdate(const Form* form,
                                    const RecordFields* record,
                                    const RecordFields* previous) {
  if (form == nullptr || record == nullptr) return base::Ok();
  for (const Field& f : form->fields) {
    const std::string_view type = f.type;
    // These types are skipped before any rule, so marking them required has no effect here.
    if (type == "computed" || type == "attachment") continue;
    const json::Value* value = Lookup(record, f.name);
    if (!IsEmpty(value)) {
      // IsEmpty has already ruled out a null pointer, which both helpers rely on.
      if (previous != nullptr && (KeepsHeldValue(value, previous, f) ||
                                  KeepsRetiredOptions(value, previous, f))) {
        continue;
      }
      ORVANE_RETURN_IF_ERROR(CheckValue(f, *value));
      ORVANE_RETURN_IF_ERROR(CheckRules(f, *value));
      continue;
    }
    // A field that was empty before may stay empty on an update; clearing one that held a value
    // goes on to the required rule.
    if (previous != nullptr && IsEmpty(Lookup(previous, f.name))) continue;
    // The condition is evaluated on the new record, so a field required only for companies is
    // demanded when the kind being saved is "company".
    if (f.required && EvalFilter(f.condition, *record)) {
      return Fault(fmt::format(msg::kRecRequired, f.DisplayName()));
    }
  }
  return base::Ok();
}

std::pair<std::string, bool> MoneyText(const Field* field,
                                       const json::Value* value) {
  if (field == nullptr || field->type != "currency" || value == nullptr)
    return {"", false};
  std::optional<double> amount;
  if (value->is_string()) {
    amount = ParseNumberText(TrimSpace(value->as_string()));
  } else if (value->is_number()) {
    amount = ParseNumberText(value->number_text());
  }
  if (!amount) return {"", false};
  // Rounds the magnitude to whole cents, with halves going up as far as the double can hold them:
  // 1234567.891 gives 123456789 cents, but 1.005 is stored slightly low and gives 100.
  const double scaled = std::trunc(std::fabs(*amount) * 100 + 0.5);
  // The bound is 2^63. Converting a double that large to int64_t is undefined, so this must come
  // before the cast.
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0)
    return {"", false};
  const int64_t cents = static_cast<int64_t>(scaled);
  std::string digits = std::to_string(cents / 100);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for "1234567", before indexes 1
    // and 4, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  const std::string number = fmt::format("{}.{:02d}", grouped, cents % 100);
  // The sign is taken from the amount since the cents hold only its magnitude. Negative zero is
  // not below 0, so it prints as "$0.00".
  const std::string sign = *amount < 0 ? "-" : "";
  std::string code = field->currency;
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) {
    return static_cast<char>(std::toupper(c));
  });
  // An empty currency code counts as dollars. Codes without a symbol here follow the number in
  // upper case, so "chf" and -5 give "-5.00 CHF".
  if (code.empty() || code == "USD") return {sign + "$" + number, true};
  if (code == "EUR") return {sign + "\u20AC" + number, true};
  if (code == "GBP") return {sign + "\u00A3" + number, true};
  return {sign + number + " " + code, true};
}

}  // namespace orvane::design
