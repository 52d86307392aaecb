/*
 * Scans HTML from left to right and hands out tags and decoded text through a callback. Tokenize
 * keeps a start mark for pending text and, at each "<", decides between markup and plain text;
 * pending text goes out just before the markup that ends it. Raw-text elements are jumped over
 * with FindEndTag, and text and attribute values pass through DecodeCharacterReferences. A false
 * from the callback stops the scan at once.
 */
#include "sheetcsv/html_tokens.h"

#include "csvload/text.h"

namespace orvane::sheetcsv {
namespace {

bool AsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool HtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Elements whose content is text up to their own end tag. The first group is
// never shown as text and is skipped; the second is text with references.
bool SkippedRawText(std::string_view name) {
  return name == "script" || name == "style" || name == "xmp" ||
         name == "iframe" || name == "noembed" || name == "noframes" ||
         name == "noscript";
}
bool EscapableRawText(std::string_view name) {
  return name == "textarea" || name == "title";
}

// The position of the end tag "</name" (any case) followed by a space, "/"
// or ">", at or after `from`; npos when there is none.
size_t FindEndTag(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    size_t j = at + 2;
    // Too little input is left for the name plus the character after it, and later matches would
    // have even less, so the search ends. The check also keeps the indexing below in range.
    if (html.size() - j < name.size() + 1) return std::string_view::npos;
    bool same = true;
    for (size_t k = 0; k < name.size(); ++k) {
      if (Lower(html[j + k]) != name[k]) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    char after = html[j + name.size()];
    // The character after the name must end it: "</titlebar>" does not close a title.
    if (HtmlSpace(after) || after == '/' || after == '>') return at;
  }
  return std::string_view::npos;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodeCharacterReferences(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  // The semicolon is part of each name, so "&amp" without one stays as written.
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp;", "&"},   {"lt;", "<"},   {"gt;", ">"},
      {"quot;", "\""}, {"apos;", "'"}, {"nbsp;", "\xC2\xA0"}};
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    std::string_view rest = s.substr(i + 1);
    bool done = false;
    for (const auto& [name, text] : kNamed) {
      if (rest.starts_with(name)) {
        out += text;
        // Moves past the reference in the input, so its result is not decoded again: "&amp;lt;"
        // gives "&lt;", not "<".
        i += 1 + name.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    if (rest.starts_with("#")) {
      size_t j = 1;
      bool hex = j < rest.size() && (rest[j] == 'x' || rest[j] == 'X');
      if (hex) ++j;
      size_t digits_from = j;
      uint32_t code = 0;
      bool overflow = false;
      while (j < rest.size()) {
        int d = hex ? Hex(rest[j])
                    : (rest[j] >= '0' && rest[j] <= '9' ? rest[j] - '0' : -1);
        if (d < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        // Clamping just above the last code point keeps a long run of digits from wrapping the
        // 32-bit value back into range; 0x110000 times 16 still fits.
        if (code > 0x10FFFF) overflow = true, code = 0x110000;
        ++j;
      }
      if (j > digits_from && j < rest.size() && rest[j] == ';') {
        char32_t c = static_cast<char32_t>(code);
        // Zero, surrogate halves and values past 0x10FFFF become U+FFFD, so a numeric reference
        // puts no NUL and no invalid code point into the output.
        if (overflow || code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
          c = 0xFFFD;
        }
        csvload::AppendUtf8(out, c);
        // For "&#65;" j stops at 3, on the semicolon in "#65;", so i moves by 5: the "&", three
        // characters and the semicolon.
        i += 1 + j + 1;
        continue;
      }
    }
    out.push_back('&');
    ++i;
  }
  return out;
}

void Tokenize(std::string_view html,
              const std::function<bool(const HtmlToken&)>& fn) {
  HtmlToken tok;
  size_t i = 0;
  const size_t n = html.size();
  auto emit_text = [&](std::string_view raw) {
    if (raw.empty()) return true;
    tok = HtmlToken{};
    tok.type = HtmlToken::Type::kText;
    tok.text = DecodeCharacterReferences(raw);
    return fn(tok);
  };
  // Pending text runs from text_from. text_end stays at n unless a cut-off tag pulls it back, so
  // that the final flush leaves the unfinished tag out.
  size_t text_from = 0;
  size_t text_end = n;
  while (i < n) {
    if (html[i] != '<') {
      ++i;
      continue;
    }
    // What follows "<" decides whether a tag starts here.
    const size_t lt = i;
    if (i + 1 >= n) break;  // a "<" at the very end is text
    char c = html[i + 1];
    if (c == '!' || c == '?') {
      if (!emit_text(html.substr(text_from, lt - text_from))) return;
      size_t end;
      // A comment ends at "-->" and may contain ">", so it is told apart from other "<!" and "<?"
      // markup, which ends at the first ">".
      if (html.substr(i).starts_with("<!--")) {
        end = html.find("-->", i + 4);
        end = end == std::string_view::npos ? n : end + 3;
      } else {
        end = html.find('>', i + 2);
        end = end == std::string_view::npos ? n : end + 1;
      }
      i = text_from = end;
      continue;
    }
    bool closing = c == '/';
    size_t j = i + (closing ? 2 : 1);
    if (j >= n || !AsciiAlpha(html[j])) {
      if (closing && j < n && html[j] == '>') {
        // "</>" is dropped.
        if (!emit_text(html.substr(text_from, lt - text_from))) return;
        i = text_from = j + 1;
      } else if (closing) {
        // "</ ..." is a bogus comment up to the next ">".
        if (!emit_text(html.substr(text_from, lt - text_from))) return;
        size_t end = html.find('>', j);
        i = text_from = end == std::string_view::npos ? n : end + 1;
      } else {
        // text_from stays put, so "a < b" comes out as one text token.
        ++i;  // a plain "<" in text
      }
      continue;
    }
    // A tag: its name, then attributes up to ">".
    HtmlToken tag;
    tag.type = closing ? HtmlToken::Type::kEndTag : HtmlToken::Type::kStartTag;
    while (j < n && !HtmlSpace(html[j]) && html[j] != '/' && html[j] != '>') {
      tag.name.push_back(Lower(html[j++]));
    }
    bool complete = false;
    while (j < n) {
      char d = html[j];
      if (HtmlSpace(d)) {
        ++j;
        continue;
      }
      if (d == '>') {
        complete = true;
        ++j;
        break;
      }
      if (d == '/') {
        ++j;
        if (j < n && html[j] == '>') {
          tag.self_closing = true;
          complete = true;
          ++j;
          break;
        }
        continue;
      }
      // An attribute name, then maybe "=" and a value.
      std::string name;
      name.push_back(Lower(d));
      ++j;
      while (j < n && !HtmlSpace(html[j]) && html[j] != '/' && html[j] != '>' &&
             html[j] != '=') {
        name.push_back(Lower(html[j++]));
      }
      while (j < n && HtmlSpace(html[j])) ++j;
      std::string value;
      if (j < n && html[j] == '=') {
        ++j;
        while (j < n && HtmlSpace(html[j])) ++j;
        if (j < n && (html[j] == '"' || html[j] == '\'')) {
          char q = html[j++];
          size_t end = html.find(q, j);
          // With no closing quote the rest of the input belongs to the value. The break leaves the
          // attribute loop with complete still false, and the tag is dropped.
          if (end == std::string_view::npos) {
            j = n;
            break;
          }
          value = DecodeCharacterReferences(html.substr(j, end - j));
          j = end + 1;
        } else {
          size_t from = j;
          while (j < n && !HtmlSpace(html[j]) && html[j] != '>') ++j;
          value = DecodeCharacterReferences(html.substr(from, j - from));
        }
      }
      if (!closing)
        tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    if (!complete) {  // a tag cut off by the end of the input
      text_end = lt;
      break;
    }
    // The text goes out only once the tag is known to be complete, and before the tag, to keep
    // document order.
    if (!emit_text(html.substr(text_from, lt - text_from))) return;
    i = text_from = j;
    if (!fn(tag)) return;
    if (closing || tag.self_closing) continue;
    if (tag.name == "plaintext") {
      emit_text(html.substr(i));
      return;
    }
    const bool skipped = SkippedRawText(tag.name);
    if (skipped || EscapableRawText(tag.name)) {
      size_t end = FindEndTag(html, i, tag.name);
      if (end == std::string_view::npos) end = n;
      if (!skipped && !emit_text(html.substr(i, end - i))) return;
      // The scan resumes on the end tag itself, so the main loop reports it like any other;
      // without one, the element runs to the end of the input.
      i = text_from = end;
    }
  }
  if (text_from < text_end) {
    emit_text(html.substr(text_from, text_end - text_from));
  }
}

}  // namespace orvane::sheetcsv
