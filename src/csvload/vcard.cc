/*
 * Turns the bytes of a contact file into CSV text with one row per contact. VCardToCSV evens out
 * line ends, lets UnfoldVCard join continued lines, cuts each line with SplitLine and fills the
 * one open Contact until its END line. The small text helpers then shape single values, and their
 * order matters: quoted-printable is decoded first, semicolons are split next, and backslash
 * escapes are resolved last. Once all contacts are known, a list of columns is built from them,
 * the unfilled ones are dropped, and header and rows are written from that same list.
 */
#include "csvload/vcard.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>

#include "csvload/csv.h"
#include "csvload/errors.h"

namespace orvane::csvload {
namespace {

struct Phone {
  std::string label, number;
};

struct Contact {
  std::string name, first, last, company, title, address, birthday, note, url;
  std::vector<std::string> emails;
  std::vector<Phone> phones;
};

// Blank parts are dropped after trimming, so no separator is left beside an empty part.
std::string JoinNonEmpty(const std::vector<std::string>& parts,
                         std::string_view sep) {
  std::vector<std::string> kept;
  for (const auto& p : parts) {
    std::string_view t = Trim(p);
    if (!t.empty()) kept.emplace_back(t);
  }
  return Join(kept, sep);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct LineParts {
  std::string name, params, value;
};

// "item1.TEL;type=CELL:555-0101" gives the name TEL, the parameters "type=CELL" and the value
// "555-0101". The cut is at the first colon, so later colons stay in the value, as in
// "TEL:tel:+1-555". A line without a colon gives nothing, and the caller skips it.
std::optional<LineParts> SplitLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The search ends at the colon, so the semicolons in "N:Doe;Jane" are not taken for the start of
  // parameters.
  size_t semi = line.substr(0, colon).find(';');
  LineParts s;
  std::string_view name =
      line.substr(0, semi == std::string_view::npos ? colon : semi);
  if (semi != std::string_view::npos)
    s.params = std::string(line.substr(semi + 1, colon - semi - 1));
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(dot + 1);
  s.name = UpperAscii(Trim(name));
  s.value = std::string(line.substr(colon + 1));
  return s;
}

}  // namespace

bool IsVCard(std::string_view b) {
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  while (!b.empty() &&
         (b[0] == ' ' || b[0] == '\t' || b[0] == '\r' || b[0] == '\n'))
    b.remove_prefix(1);
  return b.size() >= 11 && EqualFoldAscii(b.substr(0, 11), "BEGIN:VCARD");
}

// One malformed escape refuses the whole text, not just that spot. Line breaks after a "=" vanish
// together with it, in both the "\n" and the "\r\n" form.
std::optional<std::string> DecodeQuotedPrintable(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    if (t[i] != '=') {
      out.push_back(t[i]);
    } else if (i + 1 == n) {
      // a soft line break at the very end
    } else if (t[i + 1] == '\n') {
      ++i;  // a soft line break
    } else if (i + 2 < n && t[i + 1] == '\r' && t[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < n && Hex(t[i + 1]) >= 0 && Hex(t[i + 2]) >= 0) {
      // "=41" gives 4 * 16 + 1 = 65, the letter A. Bytes are put out one at a time, so a character
      // of several bytes, such as "=C3=A9", comes together by itself.
      out.push_back(static_cast<char>(Hex(t[i + 1]) * 16 + Hex(t[i + 2])));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Joins two kinds of continued line. A line that starts with a space or tab continues the one
// before it and loses just that one character. A quoted-printable line that ends in "=" takes in
// the next line whatever it starts with.
std::vector<std::string> UnfoldVCard(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (!out.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      out.back().append(line, 1);
      continue;
    }
    if (!out.empty() && out.back().ends_with("=") &&
        Contains(UpperAscii(out.back()), "QUOTED-PRINTABLE")) {
      // The newline is put back so that DecodeQuotedPrintable sees "=" and "\n" together and drops
      // both. Without it the "=" would be read with the next two characters as an escape.
      out.back() += "\n" + line;
      continue;
    }
    out.push_back(line);
  }
  return out;
}

// "\n" and "\N" become a line break, and any other escaped character stands for itself. A lone
// backslash at the very end is kept.
std::string VCardText(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      out.push_back(n == 'n' || n == 'N' ? '\n' : n);
      continue;
    }
    out.push_back(v[i]);
  }
  return std::string(Trim(out));
}

// Splits at bare semicolons. The list starts with one part, so even an empty value gives one empty
// part and callers may read the first without a check.
std::vector<std::string> VCardParts(std::string_view v) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      // The escaped pair is copied whole, so "\;" does not split. VCardText resolves it
      // afterwards, part by part.
      parts.back().append(v.substr(i, 2));
      ++i;
    } else if (v[i] == ';') {
      parts.emplace_back();
    } else {
      parts.back().push_back(v[i]);
    }
  }
  for (auto& p : parts) p = VCardText(p);
  return parts;
}

std::string VCardAddress(std::vector<std::string> parts) {
  // Padding to seven makes the fixed indexes below valid for a short address; parts after the
  // seventh are ignored.
  parts.resize(std::max<size_t>(parts.size(), 7));
  std::string street = ReplaceAll(
      JoinNonEmpty({parts[0], parts[1], parts[2]}, ", "), "\n", ", ");
  // For ";;1 High St\nUnit 2;Leeds;;LS1;UK" the street becomes "1 High St, Unit 2", the middle
  // "Leeds LS1", and the result "1 High St, Unit 2, Leeds LS1, UK".
  return JoinNonEmpty(
      {street, JoinNonEmpty({parts[3], parts[4], parts[5]}, " "), parts[6]},
      ", ");
}

// "19850704" becomes "1985-07-04", with or without a "T" and a time behind it. Forms not
// recognised here, such as "--0412", come back unchanged, and no check is made that the date
// exists.
std::string VCardDate(std::string_view t) {
  bool eight =
      t.size() >= 8 && std::all_of(t.begin(), t.begin() + 8, IsAsciiDigit);
  if (eight && (t.size() == 8 || t[8] == 'T')) {
    return fmt::format("{}-{}-{}", t.substr(0, 4), t.substr(4, 2),
                       t.substr(6, 2));
  }
  // The length test must come first, since it makes the reads at 4 and 10 valid.
  // "1990-05-17T00:00:00" is cut to "1990-05-17".
  if (t.size() > 10 && t[4] == '-' && t[10] == 'T')
    return std::string(t.substr(0, 10));
  return std::string(t);
}

// Splitting at "=" and quotes as well as at commas and semicolons lets "TYPE=\"voice,home\"" and
// the bare "WORK;FAX" both yield plain words. A word such as TYPE simply matches nothing.
std::string PhoneLabel(std::string_view params) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : UpperAscii(params)) {
    if (c == ',' || c == ';' || c == '=' || c == '"') {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is cleared before reuse.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  auto has = [&](std::initializer_list<std::string_view> set) {
    for (const auto& w : words) {
      for (auto s : set) {
        if (w == s) return true;
      }
    }
    return false;
  };
  // The order decides when several kinds are given: "WORK;FAX" is a Fax, because the device is
  // tested before the place.
  if (has({"CELL", "MOBILE", "IPHONE"})) return "Mobile";
  if (has({"FAX"})) return "Fax";
  if (has({"WORK"})) return "Work Phone";
  if (has({"HOME"})) return "Home Phone";
  return "Phone";
}

base::Result<std::string> VCardToCSV(std::string_view bytes,
                                     const ConvertLimits& limits) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // "\r\n" must go first; otherwise each one would turn into two line breaks.
  std::string text = ReplaceAll(ReplaceAll(bytes, "\r\n", "\n"), "\r", "\n");
  std::vector<Contact> contacts;
  // Set only between BEGIN and END. A card that is never ended is not added to the contacts.
  std::optional<Contact> open;
  for (const std::string& line : UnfoldVCard(csvload::Split(text, "\n"))) {
    auto s = SplitLine(line);
    if (!s) continue;
    if (s->name == "BEGIN") {
      if (EqualFoldAscii(s->value, "VCARD")) open = Contact();
      continue;
    }
    if (s->name == "END") {
      if (open && EqualFoldAscii(s->value, "VCARD")) {
        contacts.push_back(std::move(*open));
        open.reset();
      }
      continue;
    }
    if (!open) continue;
    std::string value = s->value;
    if (Contains(UpperAscii(s->params), "QUOTED-PRINTABLE")) {
      // A value that does not decode is kept as written.
      if (auto d = DecodeQuotedPrintable(value)) value = std::move(*d);
    }
    Contact& c = *open;
    const std::string& n = s->name;
    if (n == "N") {
      auto parts = VCardParts(value);
      // The last name comes first, as in "Doe;Jane". With "N:Roe" the first name stays as it was.
      if (parts.size() >= 1) c.last = parts[0];
      if (parts.size() >= 2) c.first = parts[1];
    } else if (n == "FN") {
      c.name = VCardText(value);
    } else if (n == "ORG") {
      c.company = JoinNonEmpty(VCardParts(value), ", ");
    } else if (n == "TITLE") {
      c.title = VCardText(value);
    } else if (n == "EMAIL") {
      if (auto e = VCardText(value); !e.empty())
        c.emails.push_back(std::move(e));
    } else if (n == "TEL") {
      if (value.starts_with("tel:")) value.erase(0, 4);
      if (auto t = VCardText(value); !t.empty())
        c.phones.push_back({PhoneLabel(s->params), std::move(t)});
    } else if (n == "ADR") {
      // The first address that is not empty wins, so a blank "ADR:;;;;;;" does not block a later
      // one. URL works the same way, while the other single fields take the last line given.
      if (c.address.empty()) c.address = VCardAddress(VCardParts(value));
    } else if (n == "URL") {
      if (c.url.empty()) c.url = VCardText(value);
    } else if (n == "BDAY") {
      c.birthday = VCardDate(VCardText(value));
    } else if (n == "NOTE") {
      c.note = VCardText(value);
    }
  }
  if (contacts.empty())
    return base::Fail(
        NotCSV("this contacts file (.vcf) has no contacts in it"));
  for (auto& c : contacts) {
    // The name falls back to first and last name, then the company, then the first e-mail.
    if (c.name.empty()) c.name = JoinNonEmpty({c.first, c.last}, " ");
    if (c.name.empty()) c.name = c.company;
    if (c.name.empty() && !c.emails.empty()) c.name = c.emails[0];
  }
  // The columns, then only those some contact fills.
  struct Col {
    std::string header;
    // The second argument is the contact's own map from phone column to number.
    std::function<std::string(const Contact&,
                              const std::map<std::string, std::string>&)>
        get;
  };
  std::vector<Col> cols;
  auto field = [](std::string Contact::*m) {
    return [m](const Contact& c, const std::map<std::string, std::string>&) {
      return c.*m;
    };
  };
  cols.push_back({"Name", field(&Contact::name)});
  cols.push_back({"First Name", field(&Contact::first)});
  cols.push_back({"Last Name", field(&Contact::last)});
  cols.push_back({"Company", field(&Contact::company)});
  cols.push_back({"Job Title", field(&Contact::title)});
  size_t max_emails = 0;
  for (const auto& c : contacts)
    max_emails = std::max(max_emails, c.emails.size());
  for (size_t k = 0; k < max_emails; ++k) {
    cols.push_back(
        {k == 0 ? "Email" : fmt::format("Email {}", k + 1),
         [k](const Contact& c, const std::map<std::string, std::string>&) {
           return k < c.emails.size() ? c.emails[k] : std::string();
         }});
  }
  // Runs parallel to contacts: filed[i] belongs to contacts[i].
  std::vector<std::map<std::string, std::string>> filed(contacts.size());
  std::vector<std::string> phone_cols;
  std::set<std::string> phone_seen;
  for (size_t i = 0; i < contacts.size(); ++i) {
    std::map<std::string, int> seen;
    for (const auto& p : contacts[i].phones) {
      // Counted anew for each contact, so a second mobile number goes under "Mobile 2" for
      // everyone. phone_cols keeps the order in which the columns first appear.
      int k = ++seen[p.label];
      std::string key = k == 1 ? p.label : fmt::format("{} {}", p.label, k);
      filed[i][key] = p.number;
      if (phone_seen.insert(key).second) phone_cols.push_back(key);
    }
  }
  // A contact with thousands of addresses or numbers would make a table too
  // wide to take.
  if (static_cast<int64_t>(9 + max_emails + phone_cols.size()) >
      limits.max_columns) {
    // The nine are the fixed columns, five before the e-mails and four after the phones. They
    // count here even if they are dropped as empty below.
    return base::Fail(
        NotCSV(fmt::format("a contact in this file has so many e-mail "
                           "addresses or phone numbers that the table "
                           "would have more than {} columns. Check the file in "
                           "the program that made it and "
                           "bring it again",
                           limits.max_columns)));
  }
  for (const auto& key : phone_cols) {
    cols.push_back({key, [key](const Contact&,
                               const std::map<std::string, std::string>& f) {
                      auto it = f.find(key);
                      return it == f.end() ? std::string() : it->second;
                    }});
  }
  cols.push_back({"Address", field(&Contact::address)});
  cols.push_back({"Birthday", field(&Contact::birthday)});
  cols.push_back({"Website", field(&Contact::url)});
  cols.push_back({"Note", field(&Contact::note)});
  // E-mail and phone columns exist only because some contact fills them.
  std::vector<const Col*> kept;
  // kept points into cols, so cols must not grow from here on.
  for (const auto& col : cols) {
    bool listed =
        col.header.starts_with("Email") || phone_seen.count(col.header) > 0;
    if (listed) {
      kept.push_back(&col);
      continue;
    }
    for (size_t i = 0; i < contacts.size(); ++i) {
      if (!col.get(contacts[i], filed[i]).empty()) {
        kept.push_back(&col);
        break;
      }
    }
  }
  std::string out;
  CsvWriter w(out, limits.max_output_bytes);
  Row row;
  for (const auto* col : kept) row.push_back(col->header);
  // A failed write ends the conversion with its error, so no partial table is returned.
  ORVANE_RETURN_IF_ERROR(w.Write(row));
  for (size_t i = 0; i < contacts.size(); ++i) {
    row.clear();
    for (const auto* col : kept) row.push_back(col->get(contacts[i], filed[i]));
    ORVANE_RETURN_IF_ERROR(w.Write(row));
  }
  return out;
}

}  // namespace orvane::csvload
