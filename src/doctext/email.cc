/*
 * Turns a saved e-mail into plain text. EmailText starts MessageText, which writes the chosen
 * headers and passes the entity to EntityText; that splits multiparts, decodes each text part and
 * calls itself or MessageText for whatever is nested. Both carry a depth and a shared budget of
 * parts, which bound the work. Bytes are decoded in a fixed order: transfer encoding first, then
 * character set, then markup. Malformed input is not reported as an error: the parsers skip what
 * they cannot use or keep it as it stands.
 */
#include "doctext/email.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "csvload/encoding.h"
#include "csvload/text.h"
#include "doctext/html.h"
#include "doctext/text.h"

namespace orvane::doctext {
namespace {

// How deep parts may nest and how many are read, so that a message built to
// nest or split without end costs no more than a plain one.
constexpr int kMaxDepth = 8;
// One count serves the whole message: it is passed by reference, so nested multiparts draw on the
// same number.
constexpr int kMaxParts = 256;

// The value is unfolded and trimmed, but its encoded words stay encoded until MessageText shows
// it.
struct Header {
  std::string name;  // lower case
  std::string value;
};

// The headers are copies, but the body is a view into the text given to ParseEntity, so that text
// must outlive the entity.
struct Entity {
  std::vector<Header> headers;
  std::string_view body;

  // The name must be given in lower case. When a header is repeated the first one wins; the
  // pointer holds only while the headers stay unchanged.
  const std::string* Find(std::string_view name) const {
    for (const Header& h : headers) {
      if (h.name == name) return &h.value;
    }
    return nullptr;
  }
};

// The default type stands when there is no header or when its type has no slash.
struct ContentType {
  std::string type = "text/plain";                          // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower

  // A missing parameter and an empty one look the same to the caller.
  std::string Param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return v;
    }
    return "";
  }
};

// Returns the line without its line feed or carriage return and moves the position past it. In
// "a\r\nb" the first call gives "a" and leaves the position at 3, the second gives "b" and leaves
// it at 4, the size, where callers stop.
std::string_view NextLine(std::string_view s, size_t& at) {
  size_t nl = s.find('\n', at);
  std::string_view line = s.substr(
      at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
  at = nl == std::string_view::npos ? s.size() : nl + 1;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Space is outside the range, so a letter opening with "Dear Ann: hello" is not taken for headers:
// the scan stops at the space, not at a colon.
bool HeaderNameChar(char c) { return c >= '!' && c <= '~' && c != ':'; }

// Whether the text opens with a header line ("Name: value"), after an
// optional mailbox separator line ("From sender date").
bool LooksLikeHeaders(std::string_view s) {
  size_t at = 0;
  std::string_view line = NextLine(s, at);
  if (line.starts_with("From ")) line = NextLine(s, at);
  size_t i = 0;
  while (i < line.size() && HeaderNameChar(line[i])) ++i;
  // The colon must follow directly on a name of at least one character.
  return i > 0 && i < line.size() && line[i] == ':';
}

// Reads headers up to the first empty line and takes the rest as the body. Text that opens with an
// empty line has no headers and is all body; text with no empty line has an empty body.
Entity ParseEntity(std::string_view raw) {
  Entity e;
  size_t at = 0;
  bool first = true;
  while (at < raw.size()) {
    std::string_view line = NextLine(raw, at);
    if (line.empty()) {
      e.body = raw.substr(at);
      return e;
    }
    // Only the opening line may be a mailbox separator; later lines go through the ordinary header
    // rules.
    if (first && line.starts_with("From ")) {
      first = false;
      continue;
    }
    first = false;
    // A folded line continues the header before it, joined by one space: "Subject: a" followed by
    // "  b" gives "a b".
    if ((line[0] == ' ' || line[0] == '\t') && !e.headers.empty()) {
      e.headers.back().value += ' ';
      e.headers.back().value += base::TrimAsciiSpace(line);
      continue;
    }
    size_t colon = line.find(':');
    // A line without a colon is dropped and reading goes on, so one bad line does not cost the
    // headers after it.
    if (colon == std::string_view::npos) continue;
    e.headers.push_back(
        {csvload::LowerAscii(base::TrimAsciiSpace(line.substr(0, colon))),
         std::string(base::TrimAsciiSpace(line.substr(colon + 1)))});
  }
  return e;
}

// Takes off the surrounding quotes and undoes backslash escapes, so "a\"b" in quotes gives a"b. A
// value not quoted at both ends is only trimmed.
std::string Unquote(std::string_view v) {
  v = base::TrimAsciiSpace(v);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"')
    return std::string(v);
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // A backslash right before the closing quote has nothing to escape and is kept.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

ContentType ParseContentType(const std::string* value) {
  ContentType ct;
  if (value == nullptr) return ct;
  std::string_view v = *value;
  // Split at semicolons outside quotes.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= v.size(); ++i) {
    // A semicolon inside quotes belongs to the value: multipart/mixed; boundary="a;b" makes two
    // pieces, not three.
    if (i == v.size() || (v[i] == ';' && !quoted)) {
      pieces.push_back(v.substr(start, i - start));
      start = i + 1;
    } else if (v[i] == '"') {
      quoted = !quoted;
    } else if (v[i] == '\\' && quoted) {
      // Steps over the escaped character, so that an escaped quote does not end the quoted
      // stretch.
      ++i;
    }
  }
  std::string type = csvload::LowerAscii(base::TrimAsciiSpace(pieces[0]));
  if (type.find('/') != std::string::npos) ct.type = std::move(type);
  for (size_t i = 1; i < pieces.size(); ++i) {
    // Split at the first equals sign, since a boundary may hold more of them.
    size_t eq = pieces[i].find('=');
    if (eq == std::string_view::npos) continue;
    ct.params.emplace_back(
        csvload::LowerAscii(base::TrimAsciiSpace(pieces[i].substr(0, eq))),
        Unquote(pieces[i].substr(eq + 1)));
  }
  return ct;
}

// Takes both letter cases; -1 marks a character that is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes the standard alphabet and the URL one, in which "-" and "_" stand for 62 and 63. Anything
// else gives -1, which the decoder skips.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// The label must come already trimmed. No result means only that no code page matches;
// DecodeCharset then tries the UTF-16 names and falls back to UTF-8.
std::optional<csvload::CodePage> CodePageOf(std::string_view label) {
  using csvload::CodePage;
  struct Name {
    std::string_view label;
    CodePage page;
  };
  // The labels by which mail programs name the sets we have tables for; the
  // Latin-1 names read as Windows-1252, as web browsers read them.
  static constexpr std::array<Name, 22> kNames = {{
      {"iso-8859-1", CodePage::kWindows1252},
      {"iso8859-1", CodePage::kWindows1252},
      {"latin1", CodePage::kWindows1252},
      {"l1", CodePage::kWindows1252},
      {"us-ascii", CodePage::kWindows1252},
      {"windows-1252", CodePage::kWindows1252},
      {"cp1252", CodePage::kWindows1252},
      {"x-cp1252", CodePage::kWindows1252},
      {"windows-1250", CodePage::kWindows1250},
      {"cp1250", CodePage::kWindows1250},
      {"x-cp1250", CodePage::kWindows1250},
      {"windows-1251", CodePage::kWindows1251},
      {"cp1251", CodePage::kWindows1251},
      {"x-cp1251", CodePage::kWindows1251},
      {"ibm866", CodePage::kCp866},
      {"cp866", CodePage::kCp866},
      {"ibm437", CodePage::kCp437},
      {"cp437", CodePage::kCp437},
      {"ibm850", CodePage::kCp850},
      {"cp850", CodePage::kCp850},
      {"ibm852", CodePage::kCp852},
      {"cp852", CodePage::kCp852},
  }};
  for (const Name& n : kNames) {
    if (base::EqualsIgnoringAsciiCase(label, n.label)) return n.page;
  }
  return std::nullopt;
}

// A missing or unknown encoding leaves the body as it is, which also suits 7bit, 8bit and binary.
std::string DecodeTransfer(std::string_view body, const std::string* encoding) {
  if (encoding == nullptr) return std::string(body);
  std::string_view e = base::TrimAsciiSpace(*encoding);
  if (base::EqualsIgnoringAsciiCase(e, "quoted-printable"))
    return DecodeQuotedPrintable(body);
  if (base::EqualsIgnoringAsciiCase(e, "base64"))
    return DecodeBase64Lenient(body);
  return std::string(body);
}

std::string WithoutCarriageReturns(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a carriage return before a line feed goes; a lone one stays.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

// The parts between the delimiter lines of a multipart body; the preamble
// and the epilogue are left out.
std::vector<std::string_view> SplitMultipart(std::string_view body,
                                             std::string_view boundary,
                                             int& budget) {
  std::vector<std::string_view> parts;
  const std::string delim = "--" + std::string(boundary);
  size_t at = 0;
  // This value means that no delimiter has been met yet, so what has been passed is preamble.
  size_t part_start = std::string_view::npos;
  while (at < body.size()) {
    size_t line_start = at;
    std::string_view line = NextLine(body, at);
    if (!line.starts_with(delim)) continue;
    std::string_view rest = line.substr(delim.size());
    const bool close = rest.starts_with("--");
    // Other text after the delimiter means a different boundary that merely begins the same: with
    // boundary "a", the line "--ab" leaves "b" and is ordinary content.
    if (!close && !base::TrimAsciiSpace(rest).empty()) continue;
    if (part_start != std::string_view::npos) {
      // The line break before a delimiter belongs to the delimiter.
      size_t end = line_start;
      // The checks against the start keep an empty part, whose delimiters follow each other
      // directly, from ending before it begins.
      if (end > part_start && body[end - 1] == '\n') --end;
      if (end > part_start && body[end - 1] == '\r') --end;
      // Once this fails the budget is below zero, so the block after the loop adds nothing either.
      if (budget-- <= 0) break;
      parts.push_back(body.substr(part_start, end - part_start));
    }
    if (close) return parts;
    part_start = at;
  }
  // A body that ends without its closing delimiter keeps its last part.
  if (part_start != std::string_view::npos && part_start < body.size() &&
      budget-- > 0) {
    parts.push_back(body.substr(part_start));
  }
  return parts;
}

// Declared ahead because the two functions call each other: an attached message is read as a
// message again.
std::string MessageText(std::string_view raw, int depth, int& budget);

// Gives the text of one entity, or nothing for types it cannot read. Each nested multipart or
// attached message adds one to the depth, which bounds the recursion.
std::string EntityText(const Entity& e, int depth, int& budget) {
  if (depth > kMaxDepth || budget <= 0) return "";
  const ContentType ct = ParseContentType(e.Find("content-type"));
  if (ct.type.starts_with("multipart/")) {
    const std::string boundary = ct.Param("boundary");
    // Without a boundary the parts cannot be told apart, so the body is given whole.
    if (boundary.empty()) return WithoutCarriageReturns(ValidUtf8Only(e.body));
    std::vector<Entity> parts;
    for (std::string_view p : SplitMultipart(e.body, boundary, budget))
      parts.push_back(ParseEntity(p));
    if (ct.type == "multipart/alternative") {
      // The plain form when there is one, else a web page, else whatever
      // nested form comes first.
      const Entity* pick = nullptr;
      // The outer loop goes by preference and the inner by position, so a plain part wins even
      // when the web page stands before it. A part without a content type counts as text/plain.
      for (std::string_view want : {"text/plain", "text/html", "multipart/"}) {
        for (const Entity& p : parts) {
          if (pick == nullptr &&
              ParseContentType(p.Find("content-type")).type.starts_with(want))
            pick = &p;
        }
      }
      return pick == nullptr ? "" : EntityText(*pick, depth + 1, budget);
    }
    std::string out;
    for (const Entity& p : parts) {
      std::string t = EntityText(p, depth + 1, budget);
      // Pictures and files yield empty text; skipping them avoids stray blank lines between the
      // parts that do have some.
      if (Blank(t)) continue;
      if (!out.empty()) out += "\n\n";
      out += t;
    }
    return out;
  }
  // This string must live until MessageText returns, since the entity parsed there points into it.
  const std::string decoded =
      DecodeTransfer(e.body, e.Find("content-transfer-encoding"));
  if (ct.type == "message/rfc822" || ct.type == "message/global")
    return MessageText(decoded, depth + 1, budget);
  if (!ct.type.starts_with("text/")) return "";  // a picture or a file
  // Carriage returns are taken out after the character set is decoded: in UTF-16 a zero byte
  // stands between the two line-end characters, so the pair would not be found in the raw bytes.
  std::string text =
      WithoutCarriageReturns(DecodeCharset(decoded, ct.Param("charset")));
  if (ct.type == "text/html") return HtmlToText(text);
  return text;
}

// Text without headers is cleaned and returned whole. Otherwise the headers come in the order of
// the table below, whatever their order in the message. The depth is passed on unchanged because
// the caller has already counted this level.
std::string MessageText(std::string_view raw, int depth, int& budget) {
  if (!LooksLikeHeaders(raw)) return CleanText(raw);
  const Entity e = ParseEntity(raw);
  std::string out;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5>
      kShown = {{{"from", "From"},
                 {"to", "To"},
                 {"cc", "Cc"},
                 {"date", "Date"},
                 {"subject", "Subject"}}};
  for (const auto& [name, shown] : kShown) {
    if (const std::string* v = e.Find(name)) {
      out += shown;
      out += ": ";
      out += DecodeHeaderWords(*v);
      out += '\n';
    }
  }
  std::string body = EntityText(e, depth, budget);
  // A blank line parts headers from body only when both exist: a subject "Hi" and a body "Hello"
  // give "Subject: Hi", an empty line, then "Hello".
  if (!out.empty() && !body.empty()) out += '\n';
  out += body;
  return out;
}

}  // namespace

std::string DecodeCharset(std::string_view bytes, std::string_view charset) {
  std::string_view label = base::TrimAsciiSpace(charset);
  // Text labelled us-ascii that is valid UTF-8 is kept, so the bytes C3 A9 read as é; labelled
  // latin1 they go through Windows-1252 and read as two characters.
  if (auto page = CodePageOf(label)) {
    // Plain ASCII reads the same under every one of these sets.
    if (csvload::ValidUtf8(bytes) &&
        base::EqualsIgnoringAsciiCase(label, "us-ascii"))
      return std::string(bytes);
    return csvload::DecodeCodePage(bytes, *page);
  }
  if (base::EqualsIgnoringAsciiCase(label, "utf-16le"))
    return csvload::DecodeUtf16(bytes, false);
  if (base::EqualsIgnoringAsciiCase(label, "utf-16be"))
    return csvload::DecodeUtf16(bytes, true);
  if (base::EqualsIgnoringAsciiCase(label, "utf-16")) {
    // The byte-order mark says which; without one, big-endian.
    if (bytes.starts_with("\xFF\xFE"))
      return csvload::DecodeUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) bytes.remove_prefix(2);
    return csvload::DecodeUtf16(bytes, true);
  }
  return ValidUtf8Only(bytes);
}

// Undoes =XX escapes and soft line breaks. In "Caf=C3=A9" the first escape has hi 12 and lo 3,
// giving byte 195.
std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
      continue;
    }
    // A soft line break: "=" at the end of a line, maybe after spaces.
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && (text[j] == '\n' || text[j] == '\r')) {
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      // Leaves the index on the last character of the break, and the loop's own step moves past
      // it: "a=\r\nb" becomes "ab".
      i = j;
      continue;
    }
    // An equals sign with nothing but spaces after it ends the text as a soft break and is
    // dropped.
    if (j == text.size()) break;
    if (i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // Not a valid escape: the sign is kept and the characters after it are read as ordinary text.
    out.push_back('=');
  }
  return out;
}

// Skips characters outside the alphabet, such as line breaks, and stops at the first padding sign.
// Bits left over that do not fill a byte are dropped.
std::string DecodeBase64Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = Base64Value(c);
    if (v < 0) continue;
    // Old bits shift out at the top harmlessly, as at most 12 are pending. For "TWFu", T is 19 and
    // W is 22, so acc is 1238 with 12 bits; shifted right by 4 that is 77, the letter M, and 4
    // bits wait.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Copies plain text and decodes encoded words as it meets them. White space is held back until
// what follows it is known, because it counts between plain text and a word but not between two
// words.
std::string DecodeHeaderWords(std::string_view value) {
  std::string out;
  size_t i = 0;
  bool after_word = false;
  std::string pending_space;
  while (i < value.size()) {
    if (value.substr(i, 2) == "=?") {
      // =?charset?enc?text?=
      size_t q1 = value.find('?', i + 2);
      size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
      // The search starts past the second question mark, so a payload beginning with "=" does not
      // form a false end with it.
      size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
      // The encoding must be a single letter. In "=?utf-8?Q?Caf=C3=A9?=" q1 is 7, q2 is 9 and end
      // is 19, and reading resumes at 21. What does not fit is copied as plain text.
      if (end != std::string_view::npos && q2 == q1 + 2) {
        std::string_view charset = value.substr(i + 2, q1 - i - 2);
        charset = charset.substr(0, charset.find('*'));  // a language tag
        const char enc = value[q1 + 1];
        std::string_view payload = value.substr(q2 + 1, end - q2 - 1);
        std::string bytes;
        if (enc == 'B' || enc == 'b') {
          bytes = DecodeBase64Lenient(payload);
        } else if (enc == 'Q' || enc == 'q') {
          std::string underscored(payload);
          // Underscores turn into spaces before decoding, so that an underscore written as =5F
          // survives.
          for (char& c : underscored) {
            if (c == '_') c = ' ';
          }
          bytes = DecodeQuotedPrintable(underscored);
        }
        if (enc == 'B' || enc == 'b' || enc == 'Q' || enc == 'q') {
          // White space between two encoded words is not part of the text.
          if (!after_word) out += pending_space;
          pending_space.clear();
          out += DecodeCharset(bytes, charset);
          after_word = true;
          i = end + 2;
          continue;
        }
      }
    }
    if (value[i] == ' ' || value[i] == '\t') {
      pending_space.push_back(value[i]);
      ++i;
      continue;
    }
    out += pending_space;
    pending_space.clear();
    after_word = false;
    out.push_back(value[i]);
    ++i;
  }
  out += pending_space;
  // Text outside encoded words was copied byte for byte and may not be UTF-8.
  return ValidUtf8Only(out);
}

std::string EmailText(std::string_view message) {
  int budget = kMaxParts;
  return MessageText(message, 0, budget);
}

}  // namespace orvane::doctext
