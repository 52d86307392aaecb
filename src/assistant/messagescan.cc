/*
 * Decodes the "message" string of a JSON reply byte by byte as the pieces arrive. Write feeds each
 * byte to Step, which moves a small state machine from the key over the colon into the text;
 * FlushEscape turns completed escapes into characters, and Emit appends the result under the size
 * cap. What a piece leaves unfinished, be it a key, an escape, a surrogate pair or a UTF-8
 * character, is kept in members until the next call, so pieces must be written in order and may be
 * cut anywhere.
 */
#include "assistant/messagescan.h"

#include <utility>

#include "assistant/backend.h"
#include "assistant/text.h"

namespace orvane::assistant {
namespace {

constexpr std::string_view kKey = "\"message\"";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the UTF-8 sequence a lead byte starts (1 for anything that
// is no lead byte, so such a byte is passed on at once).
size_t SequenceLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC2 && c < 0xE0) return 2;
  return 1;
}

}  // namespace

std::string MessageScanner::Write(std::string_view piece) {
  // Bytes held back last time go first. They were not counted in emitted_, so they are counted
  // once, when they leave.
  std::string out = std::move(pending_utf8_);
  pending_utf8_.clear();
  for (char c : piece) {
    if (state_ == State::kDone || state_ == State::kDead) break;
    Step(c, out);
  }
  // Whole characters only: a lead byte whose continuation is still to come
  // waits for the next piece.
  size_t keep = out.size();
  // Three bytes back are enough: a four-byte character that lacks only its last byte has three
  // here. With E2 82 at the end, 82 is a continuation and E2 starts a sequence of 3, more than the
  // 2 present, so both wait.
  for (size_t back = 1; back <= 3 && back <= out.size(); ++back) {
    const auto c = static_cast<unsigned char>(out[out.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    if (SequenceLength(c) > back) keep = out.size() - back;
    break;
  }
  std::string ready = out.substr(0, keep);
  pending_utf8_ = out.substr(keep);
  emitted_ += ready.size();
  return ready;
}

void MessageScanner::Emit(std::string& out, std::string_view text) {
  // emitted_ does not yet include this piece, so out is added to it. Text that would pass the cap
  // is dropped whole and ends the scan.
  if (emitted_ + out.size() + text.size() > kMaxCompletionBytes) {
    state_ = State::kDead;
    return;
  }
  out.append(text);
}

bool MessageScanner::FlushEscape(std::string& out, bool final) {
  // esc_ holds a complete escape: "\x" or "\uXXXX".
  char32_t cu = 0;
  if (esc_[1] != 'u') {
    char plain = 0;
    switch (esc_[1]) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      default:
        return false;
    }
    esc_.clear();
    if (high_surrogate_ != 0) {
      Emit(out, "\xEF\xBF\xBD");
      high_surrogate_ = 0;
    }
    Emit(out, std::string_view(&plain, 1));
    return true;
  }
  for (size_t i = 2; i < 6; ++i) {
    const int v = HexValue(esc_[i]);
    if (v < 0) return false;
    cu = cu * 16 + static_cast<char32_t>(v);
  }
  esc_.clear();
  std::string text;
  if (cu >= 0xD800 && cu <= 0xDBFF) {
    if (high_surrogate_ != 0) Emit(out, "\xEF\xBF\xBD");
    // The other half may come in a later piece, so nothing is written yet.
    high_surrogate_ = cu;
    if (final) {
      Emit(out, "\xEF\xBF\xBD");
      high_surrogate_ = 0;
    }
    return true;
  }
  if (cu >= 0xDC00 && cu <= 0xDFFF) {
    if (high_surrogate_ != 0) {
      AppendRune(text,
                 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (cu - 0xDC00));
      high_surrogate_ = 0;
    } else {
      text = "\xEF\xBF\xBD";
    }
    Emit(out, text);
    return true;
  }
  if (high_surrogate_ != 0) {
    Emit(out, "\xEF\xBF\xBD");
    high_surrogate_ = 0;
  }
  AppendRune(text, cu);
  Emit(out, text);
  return true;
}

void MessageScanner::Step(char c, std::string& out) {
  switch (state_) {
    case State::kSeekKey:
      if (c == '"') {
        state_ = State::kKeyCheck;
        lookahead_ = "\"";
      }
      return;
    case State::kKeyCheck: {
      lookahead_ += c;
      if (kKey.starts_with(lookahead_)) {
        if (lookahead_.size() == kKey.size()) state_ = State::kColon;
        return;
      }
      // Another string literal: its bytes after the opening quote are read
      // as such.
      const std::string rest = lookahead_.substr(1);
      lookahead_.clear();
      state_ = State::kOtherString;
      other_escape_ = false;
      // These bytes were held while they could still be the key. For an empty string, rest is just
      // the closing quote, and replaying it ends the literal at once.
      for (char r : rest) Step(r, out);
      return;
    }
    case State::kOtherString:
      if (other_escape_) {
        other_escape_ = false;
      } else if (c == '\\') {
        other_escape_ = true;
      } else if (c == '"') {
        state_ = State::kSeekKey;
      }
      return;
    case State::kColon:
      if (IsSpace(c)) return;
      state_ = c == ':' ? State::kValue : State::kDead;
      return;
    case State::kValue:
      if (IsSpace(c)) return;
      // A value that is not a string, such as null, ends the scan without any text.
      state_ = c == '"' ? State::kText : State::kDone;
      return;
    case State::kText:
      if (!esc_.empty()) {
        esc_ += c;
        const bool unicode = esc_[1] == 'u';
        if (!unicode || esc_.size() == 6) {
          if (!FlushEscape(out, false)) state_ = State::kDead;
        }
        return;
      }
      if (c == '\\') {
        esc_ = "\\";
        return;
      }
      if (c == '"') {
        if (high_surrogate_ != 0) {
          Emit(out, "\xEF\xBF\xBD");
          high_surrogate_ = 0;
        }
        // Emit may just have hit the cap, and kDead must not be turned into kDone.
        if (state_ == State::kText) state_ = State::kDone;
        return;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        // A raw control character: the reply is no valid JSON.
        state_ = State::kDead;
        return;
      }
      if (high_surrogate_ != 0) {
        Emit(out, "\xEF\xBF\xBD");
        high_surrogate_ = 0;
      }
      Emit(out, std::string_view(&c, 1));
      return;
    case State::kDone:
    case State::kDead:
      return;
  }
}

std::string ClosePartialJSONString(std::string_view literal) {
  std::string s(literal);
  size_t run = 0;
  while (run < s.size() && s[s.size() - 1 - run] == '\\') ++run;
  // An odd run ends in a backslash that escapes nothing yet; in an even run each one is paired and
  // stays.
  if (run % 2 == 1) s.pop_back();
  const size_t u = s.rfind("\\u");
  if (u != std::string::npos && s.size() - u < 6) {
    size_t slashes = 0;
    for (size_t i = u + 1; i-- > 0 && s[i] == '\\';) ++slashes;
    if (slashes % 2 == 1) s.resize(u);
  }
  s += '"';
  return s;
}

}  // namespace orvane::assistant
