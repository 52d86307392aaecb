/*
 * Turns what a person pastes into a spreadsheet id and gid, builds the service's URLs from them,
 * and reads the names and cell values that come back. Parse accepts only links on the configured
 * document host. The URL builders insert id and gid unescaped, so callers have to check them with
 * IsSpreadsheetID and IsGID first. ExportName takes a file name out of a download's header, and
 * SplitExportName divides such a name into spreadsheet and tab. Malformed input gives an error
 * from Parse and an empty name from ExportName.
 */
#include "sheetcsv/links.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "csvload/text.h"
#include "sheetcsv/errors.h"

namespace orvane::sheetcsv {
namespace {

constexpr std::string_view kDocPath = "/spreadsheets/d/";

const RE2& IDPattern() {
  static const RE2 re(R"(^[a-zA-Z0-9_-]{20,}$)");
  return re;
}
// The gid must follow "?", "&" or "#", so a parameter whose name merely ends in gid is not taken.
const RE2& GIDInLink() {
  static const RE2 re(R"([?&#]gid=([0-9]+))");
  return re;
}
const RE2& GIDPattern() {
  static const RE2 re(R"(^[0-9]+$)");
  return re;
}
// Matches whole names such as "Sheet1" or "tabelle 2": a listed word and digits with at most one
// whitespace character between. "Sheet1 old" does not match.
const RE2& DefaultTabPattern() {
  static const RE2 re(
      R"((?i)^(sheet|tabelle|feuille|hoja|foglio|blad|planilha|folha|ark|arkusz|taulukko|list)\s?\d+$)");
  return re;
}

std::string_view CutAt(std::string_view s, char c) {
  size_t at = s.find(c);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

// RFC 2045 token characters.
bool TokenChar(char c) {
  if (c <= ' ' || c >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) ==
         std::string_view::npos;
}

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

// A token at the front of s; empty when there is none.
std::string_view TakeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && TokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A quoted string at the front of s (backslash escapes one character).
bool TakeQuoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    // A backslash as the last character escapes nothing and is kept; the closing quote is then
    // missing, so the call fails.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    } else {
      out.push_back(s[i]);
    }
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// charset'language'percent-encoded, for UTF-8 and US-ASCII.
bool Decode5987(std::string_view v, std::string& out) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = csvload::LowerAscii(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return false;
  std::string_view enc = v.substr(q2 + 1);
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] != '%') {
      out.push_back(enc[i]);
      continue;
    }
    // Both hex digits must be present: "%41" gives "A", while a value ending in "%4" is refused.
    if (i + 2 >= enc.size()) return false;
    int hi = HexValue(enc[i + 1]), lo = HexValue(enc[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked after decoding, since percent escapes can spell any bytes. A false here makes
  // ExportName fall back to the plain filename.
  return csvload::ValidUtf8(out);
}

}  // namespace

bool IsSpreadsheetID(std::string_view id) {
  return RE2::FullMatch(id, IDPattern());
}

bool IsGID(std::string_view gid) { return RE2::FullMatch(gid, GIDPattern()); }

base::Result<SheetLink> Parse(std::string_view text, const Service& service) {
  std::string_view s = csvload::Trim(text);
  if (s.empty()) return base::Fail(ErrNotSheetLink(service.doc_host));
  std::string_view rest = s;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  const std::string prefix = service.doc_host + std::string(kDocPath);
  if (!rest.starts_with(prefix)) {
    return base::Fail(ErrNotSheetLink(service.doc_host));
  }
  std::string_view id = rest.substr(prefix.size());
  // Whichever of the three comes first ends the id, so "/edit?gid=7", "?gid=7" and "#gid=7" after
  // it all leave the same id.
  id = CutAt(CutAt(CutAt(id, '/'), '?'), '#');
  if (!IsSpreadsheetID(id)) {
    return base::Fail(ErrNotSheetLink(service.doc_host));
  }
  SheetLink link{std::string(id), ""};
  std::string gid;
  // Searches the whole link and not just the id, taking the leftmost match: "?gid=1#gid=2" gives
  // 1. Without a match gid stays empty, and ExportURL then leaves the parameter out.
  if (RE2::PartialMatch(s, GIDInLink(), &gid)) link.gid = gid;
  return link;
}

std::string ExportURL(const Service& service, std::string_view id,
                      std::string_view gid) {
  std::string u = "https://" + service.doc_host + std::string(kDocPath) +
                  std::string(id) + "/export?format=csv";
  if (!gid.empty()) u += "&gid=" + std::string(gid);
  return u;
}

std::string TabListURL(const Service& service, std::string_view id) {
  return "https://" + service.doc_host + std::string(kDocPath) +
         std::string(id) + "/htmlview";
}

std::string CellViewURL(const Service& service, std::string_view id,
                        std::string_view gid) {
  std::string u = "https://" + service.doc_host + std::string(kDocPath) +
                  std::string(id) + "/htmlview/sheet?headers=true";
  if (!gid.empty()) u += "&gid=" + std::string(gid);
  return u;
}

std::string ExportName(std::string_view header) {
  std::string_view s = SkipSpace(header);
  std::string_view type = TakeToken(s);
  if (type.empty()) return "";
  if (!s.empty() && s.front() == '/') {
    s.remove_prefix(1);
    if (TakeToken(s).empty()) return "";
  }
  std::map<std::string, std::string> params;
  while (true) {
    s = SkipSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return "";
    s = SkipSpace(s.substr(1));
    if (s.empty()) break;  // a trailing ";" is tolerated
    std::string key = csvload::LowerAscii(TakeToken(s));
    if (key.empty()) return "";
    s = SkipSpace(s);
    if (s.empty() || s.front() != '=') return "";
    s = SkipSpace(s.substr(1));
    std::string value;
    if (!s.empty() && s.front() == '"') {
      if (!TakeQuoted(s, value)) return "";
    } else {
      std::string_view t = TakeToken(s);
      if (t.empty()) return "";
      value = t;
    }
    // Keys are in lower case by now, so "Filename" and "filename" count as a duplicate, which
    // voids the header instead of letting one win.
    if (!params.emplace(key, std::move(value)).second) return "";
  }
  // The extended form wins when it decodes; otherwise control falls through to the plain filename,
  // if there is one.
  if (auto it = params.find("filename*"); it != params.end()) {
    std::string decoded;
    if (Decode5987(it->second, decoded)) {
      return std::string(csvload::Trim(decoded));
    }
  }
  if (auto it = params.find("filename"); it != params.end()) {
    return std::string(csvload::Trim(it->second));
  }
  return "";
}

ExportNameParts SplitExportName(std::string_view name) {
  std::string_view s = csvload::Trim(name);
  // The length check comes first because size() - 4 would wrap on a shorter name.
  if (s.size() >= 4 &&
      csvload::EqualFoldAscii(s.substr(s.size() - 4), ".csv")) {
    s.remove_suffix(4);
  }
  // The last separator divides the name: "A - B - C.csv" gives "A - B" and "C". With none, the
  // whole name goes into the first part and the second is empty.
  size_t at = s.rfind(" - ");
  if (at == std::string_view::npos) {
    return {std::string(csvload::Trim(s)), ""};
  }
  return {std::string(csvload::Trim(s.substr(0, at))),
          std::string(csvload::Trim(s.substr(at + 3)))};
}

bool IsDefaultTabName(std::string_view name) {
  return RE2::FullMatch(csvload::Trim(name), DefaultTabPattern());
}

bool IsSpreadsheetError(std::string_view cell) {
  static constexpr std::string_view kErrors[] = {
      "#N/A",   "#NUM!",   "#REF!",   "#CALC!",  "#NAME?",
      "#NULL!", "#DIV/0!", "#ERROR!", "#SPILL!", "#VALUE!"};
  std::string_view t = csvload::Trim(cell);
  // front() needs the empty check before it. The length bound, well above the longest entry, keeps
  // long cells from being converted to upper case for nothing.
  if (t.empty() || t.front() != '#' || t.size() > 32) return false;
  std::string up = csvload::Upper(t);
  return std::find(std::begin(kErrors), std::end(kErrors), up) !=
         std::end(kErrors);
}

}  // namespace orvane::sheetcsv
