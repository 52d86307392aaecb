#include "base/json.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string>

#include "base/numtext.h"
#include "base/quote.h"

namespace orvane::json {

namespace internal {
// Lets the parser fill objects without the per-member duplicate check (it
// settles duplicates once per object) and make numbers from text it has already
// checked.
struct Access {
  static std::vector<Object::Member>& Members(Object& o) { return o.members_; }
  static Value Number(std::string_view checked_text) {
    return Value(Value::NumberText{std::string(checked_text)});
  }
};
}  // namespace internal

namespace {

using base::ErrorKind;

// ---- UTF-8 ----

// Width of the valid UTF-8 sequence starting at p[0] (p[0] >= 0x80), or 0 when
// that byte does not start one: overlong forms, surrogates and values above
// U+10FFFF are invalid, as is a sequence cut short. The caller then treats that
// single byte as invalid and moves on by one, so every invalid byte is replaced
// on its own.
inline size_t Utf8Width(const unsigned char* p, size_t left) {
  const unsigned c = p[0];
  auto cont = [&](size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// ---- scanning eight bytes at a time ----

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t Load8(const unsigned char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
// Non-zero when some byte of x is below n (n <= 0x80) or has its high bit set.
inline uint64_t AnyBelowOrHigh(uint64_t x, uint8_t n) {
  return ((x - kOnes * n) | x) & kHighs;
}
// Non-zero when some byte of x equals b.
inline uint64_t AnyEqual(uint64_t x, uint8_t b) {
  uint64_t y = x ^ (kOnes * b);
  return (y - kOnes) & ~y & kHighs;
}

// Length of the leading run of s[i..n) free of quotes, backslashes, control
// characters and non-ASCII bytes (and, when `html`, of < > &), advanced in
// whole words; the caller looks at the bytes after it one by one.
inline size_t SkipPlain(const unsigned char* u, size_t i, size_t n, bool html) {
  while (i + 8 <= n) {
    uint64_t x = Load8(u + i);
    uint64_t hit =
        AnyBelowOrHigh(x, 0x20) | AnyEqual(x, '"') | AnyEqual(x, '\\');
    if (html) hit |= AnyEqual(x, '<') | AnyEqual(x, '>') | AnyEqual(x, '&');
    if (hit != 0) break;
    i += 8;
  }
  return i;
}

// ---- numbers ----

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at s[i..], or 0 when none starts there (then *bad,
// when given, is the offset of the character that broke it, or s.size() when
// the text ended too early). Stops at the first character that cannot continue
// the number, so "01" yields the "0".
size_t ScanNumber(std::string_view s, size_t i, size_t* bad = nullptr) {
  const size_t start = i, n = s.size();
  auto fail = [&] {
    if (bad != nullptr) *bad = i;
    return size_t{0};
  };
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return fail();
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && IsDigit(s[i])) ++i;
  } else {
    return fail();
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(s[i])) return fail();
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return fail();
    while (i < n && IsDigit(s[i])) ++i;
  }
  return i - start;
}

// ---- writing ----

constexpr char kHex[] = "0123456789abcdef";

// 1 for ASCII bytes that a JSON string cannot hold as they are.
struct EscapeTable {
  bool needs[128] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) needs[c] = true;
    needs['"'] = needs['\\'] = needs['<'] = needs['>'] = needs['&'] = true;
  }
};
constexpr EscapeTable kEscape;

void AppendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

enum class Layout { kCompact, kCanonical, kIndented };

struct Writer {
  std::string& out;
  Layout layout;
  int indent = 0;

  void Newline(int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * indent, ' ');
  }

  void Write(const Value& v, int depth) {
    switch (v.type()) {
      case Type::kNull:
        out += "null";
        return;
      case Type::kBool:
        out += v.as_bool() ? "true" : "false";
        return;
      case Type::kNumber:
        out += v.number_text();
        return;
      case Type::kString:
        AppendQuoted(out, v.as_string());
        return;
      case Type::kArray:
        WriteArray(v.as_array(), depth);
        return;
      case Type::kObject:
        WriteObject(v.as_object(), depth);
        return;
    }
  }

  void WriteArray(const Array& a, int depth) {
    out.push_back('[');
    if (a.empty()) {
      out.push_back(']');
      return;
    }
    bool first = true;
    for (const Value& e : a) {
      if (!first) out.push_back(',');
      first = false;
      if (layout == Layout::kIndented) Newline(depth + 1);
      Write(e, depth + 1);
    }
    if (layout == Layout::kIndented) Newline(depth);
    out.push_back(']');
  }

  void WriteMember(const Object::Member& m, int depth, bool first) {
    if (!first) out.push_back(',');
    if (layout == Layout::kIndented) Newline(depth + 1);
    AppendQuoted(out, m.first);
    out.push_back(':');
    if (layout == Layout::kIndented) out.push_back(' ');
    Write(m.second, depth + 1);
  }

  void WriteObject(const Object& o, int depth) {
    out.push_back('{');
    if (o.empty()) {
      out.push_back('}');
      return;
    }
    const auto& members = o.members();
    auto key_less = [](const Object::Member* a, const Object::Member* b) {
      // std::string compares as unsigned bytes, which is the UTF-8 byte order.
      return a->first < b->first;
    };
    bool sorted = layout != Layout::kCanonical ||
                  std::is_sorted(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) {
                                   return a.first < b.first;
                                 });
    if (sorted) {
      bool first = true;
      for (const auto& m : members) {
        WriteMember(m, depth, first);
        first = false;
      }
    } else {
      std::vector<const Object::Member*> order;
      order.reserve(members.size());
      for (const auto& m : members) order.push_back(&m);
      std::sort(order.begin(), order.end(), key_less);
      bool first = true;
      for (const auto* m : order) {
        WriteMember(*m, depth, first);
        first = false;
      }
    }
    if (layout == Layout::kIndented) Newline(depth);
    out.push_back('}');
  }
};

// ---- parsing ----

// Bytes that end the fast scan of a string: the quote, the backslash, control
// characters and every non-ASCII byte (checked for valid UTF-8).
struct StringStopTable {
  bool stop[256] = {};
  constexpr StringStopTable() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    for (int c = 0x80; c < 0x100; ++c) stop[c] = true;
    stop['"'] = stop['\\'] = true;
  }
};
constexpr StringStopTable kStringStop;

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DescribeByte(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xF];
}

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options)
      : s_(text), n_(text.size()), options_(options) {}

  base::Result<Value> Run(bool first_value_only, size_t* end) {
    if (s_.size() > options_.max_bytes) {
      return base::Fail(ErrorKind::kTooLarge,
                        "json: input of " + std::to_string(s_.size()) +
                            " bytes exceeds the limit of " +
                            std::to_string(options_.max_bytes) + " bytes");
    }
    Value result;
    if (!ParseValue(result)) return base::Fail(error_kind_, std::move(error_));
    if (end != nullptr) *end = pos_;
    if (!first_value_only) {
      SkipSpace();
      if (pos_ != n_) {
        Error("invalid character " + DescribeByte(s_[pos_]) +
              " after top-level value");
        return base::Fail(ErrorKind::kInvalidArgument, std::move(error_));
      }
    }
    return result;
  }

 private:
  // An open container. Its finished elements wait on the shared stacks below
  // from `start` on, so each container gets one allocation of its exact size
  // when it closes.
  struct Frame {
    bool is_object;
    size_t start;
    std::string key;
  };

  bool Error(std::string what) {
    if (error_.empty())
      error_ = "json: " + what + " at offset " + std::to_string(pos_);
    return false;
  }
  bool ErrorEnd() { return Error("unexpected end of input"); }

  // The memory held once one more element is pushed on `stack`: finished
  // containers and text beyond the inline buffer of a string (`placed_`), the
  // working stacks at their capacity, and, when the push must grow its stack,
  // the new buffer beside the old one while the elements move over.
  template <typename T>
  bool RoomForOneMore(const std::vector<T>& stack) {
    if (options_.max_memory == 0) return true;
    size_t growth = 0;
    if (stack.size() == stack.capacity()) {
      growth = std::max<size_t>(stack.capacity() * 2, 1) * sizeof(T);
    }
    return WithinMemory(growth);
  }
  bool WithinMemory(size_t extra = 0) {
    if (options_.max_memory == 0) return true;
    const size_t held = placed_ + elements_.capacity() * sizeof(Value) +
                        members_.capacity() * sizeof(Object::Member) + extra;
    if (held <= options_.max_memory) return true;
    error_kind_ = ErrorKind::kTooLarge;
    error_.clear();
    return Error("input needs more than " +
                 std::to_string(options_.max_memory) + " bytes of memory");
  }
  // Text that does not fit a string's inline buffer has a block of its own.
  void ChargeText(const std::string& s) {
    if (s.capacity() > std::string().capacity()) placed_ += s.capacity() + 1;
  }

  void SkipSpace() {
    while (pos_ < n_ && IsSpace(s_[pos_])) ++pos_;
  }

  // Expects a key string, then a colon; leaves pos_ at the member's value.
  bool ParseKey(std::string& key) {
    SkipSpace();
    if (pos_ >= n_) return ErrorEnd();
    if (s_[pos_] != '"') {
      return Error("invalid character " + DescribeByte(s_[pos_]) +
                   " looking for beginning of object key string");
    }
    if (!ParseString(key)) return false;
    ChargeText(key);
    SkipSpace();
    if (pos_ >= n_) return ErrorEnd();
    if (s_[pos_] != ':') {
      return Error("invalid character " + DescribeByte(s_[pos_]) +
                   " after object key");
    }
    ++pos_;
    return true;
  }

  // The value tree is built without recursion, so the depth limit, not the
  // thread's stack, bounds how deep an input may nest.
  bool ParseValue(Value& result) {
    std::vector<Frame> stack;
    stack.reserve(16);
    for (;;) {
      // A value starts here.
      SkipSpace();
      if (pos_ >= n_) return ErrorEnd();
      Value v;
      const char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (stack.size() >=
            static_cast<size_t>(std::max(options_.max_depth, 0))) {
          return Error("nesting deeper than " +
                       std::to_string(options_.max_depth) + " levels");
        }
        ++pos_;
        SkipSpace();
        const char close = c == '{' ? '}' : ']';
        if (pos_ < n_ && s_[pos_] == close) {
          ++pos_;
          v = c == '{' ? Value(Object()) : Value(Array());
        } else {
          stack.push_back(Frame{
              c == '{', c == '{' ? members_.size() : elements_.size(), {}});
          if (c == '{' && !ParseKey(stack.back().key)) return false;
          continue;
        }
      } else if (c == '"') {
        std::string str;
        if (!ParseString(str)) return false;
        ChargeText(str);
        v = Value(std::move(str));
      } else if (c == '-' || IsDigit(c)) {
        size_t bad = 0;
        size_t len = ScanNumber(s_, pos_, &bad);
        if (len == 0) {
          pos_ = bad;
          if (pos_ >= n_) return ErrorEnd();
          return Error("invalid character " + DescribeByte(s_[pos_]) +
                       " in numeric literal");
        }
        v = internal::Access::Number(s_.substr(pos_, len));
        if (len > std::string().capacity()) placed_ += len + 1;
        pos_ += len;
      } else if (!ParseLiteral(v)) {
        return false;
      }

      // A value is complete: hand it to its container, closing containers as
      // they end.
      for (;;) {
        if (stack.empty()) {
          result = std::move(v);
          return true;
        }
        Frame& f = stack.back();
        if (f.is_object) {
          if (!RoomForOneMore(members_)) return false;
          members_.emplace_back(std::move(f.key), std::move(v));
        } else {
          if (!RoomForOneMore(elements_)) return false;
          elements_.push_back(std::move(v));
        }
        SkipSpace();
        if (pos_ >= n_) return ErrorEnd();
        const char d = s_[pos_];
        if (d == ',') {
          ++pos_;
          if (f.is_object && !ParseKey(f.key)) return false;
          break;  // parse the next element
        }
        if (d == (f.is_object ? '}' : ']')) {
          ++pos_;
          if (f.is_object) {
            Object o;
            placed_ += TakenBytes(members_, f.start);
            if (!WithinMemory()) return false;
            TakeFrom(members_, f.start, internal::Access::Members(o));
            SettleDuplicates(internal::Access::Members(o));
            v = Value(std::move(o));
          } else {
            Array a;
            placed_ += TakenBytes(elements_, f.start);
            if (!WithinMemory()) return false;
            TakeFrom(elements_, f.start, a);
            v = Value(std::move(a));
          }
          stack.pop_back();
          continue;
        }
        return Error("invalid character " + DescribeByte(d) +
                     (f.is_object ? " after object key:value pair"
                                  : " after array element"));
      }
    }
  }

  // The bytes TakeFrom leaves with the container: the whole stack buffer when
  // it is taken, else an exact copy of the elements.
  template <typename T>
  static size_t TakenBytes(const std::vector<T>& stack, size_t start) {
    return (start == 0 ? stack.capacity() : stack.size() - start) * sizeof(T);
  }

  // Moves stack[start..] into `out`. A container that owns the whole stack
  // (the outermost one, or a lone large list) takes the buffer itself, so a
  // big input is not held twice.
  template <typename T>
  static void TakeFrom(std::vector<T>& stack, size_t start,
                       std::vector<T>& out) {
    if (start == 0) {
      out.swap(stack);
      return;
    }
    out.reserve(stack.size() - start);
    std::move(stack.begin() + start, stack.end(), std::back_inserter(out));
    stack.erase(stack.begin() + start, stack.end());
  }

  bool ParseLiteral(Value& v) {
    auto take = [&](std::string_view word) {
      if (s_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
      return false;
    };
    switch (s_[pos_]) {
      case 't':
        if (take("true")) return v = Value(true), true;
        break;
      case 'f':
        if (take("false")) return v = Value(false), true;
        break;
      case 'n':
        if (take("null")) return v = Value(), true;
        break;
      default:
        return Error("invalid character " + DescribeByte(s_[pos_]) +
                     " looking for beginning of value");
    }
    // Point at the first character that differs from the word, or at the end.
    std::string_view word = s_[pos_] == 't'   ? "true"
                            : s_[pos_] == 'f' ? "false"
                                              : "null";
    size_t k = 0;
    while (pos_ < n_ && k < word.size() && s_[pos_] == word[k]) ++pos_, ++k;
    if (pos_ >= n_) return ErrorEnd();
    return Error("invalid character " + DescribeByte(s_[pos_]) + " in literal");
  }

  // Reads a string literal starting at the opening quote. A string without
  // escapes or invalid bytes is copied once from the input; others are decoded
  // into `out` as they go.
  // Where the string literal whose text goes on at `from` ends (its closing
  // quote), or the end of the input.
  size_t RawStringEnd(size_t from) const {
    for (size_t j = from; j < n_;) {
      const void* q = std::memchr(s_.data() + j, '"', n_ - j);
      if (q == nullptr) return n_;
      const size_t at = static_cast<const char*>(q) - s_.data();
      size_t backslashes = 0;
      while (at - backslashes > from && s_[at - backslashes - 1] == '\\') {
        ++backslashes;
      }
      if (backslashes % 2 == 0) return at;
      j = at + 1;
    }
    return n_;
  }

  bool ParseString(std::string& out) {
    const auto* u = reinterpret_cast<const unsigned char*>(s_.data());
    size_t i = ++pos_;
    // Fast scan: ASCII without escapes, and valid multi-byte sequences.
    for (;;) {
      i = SkipPlain(u, i, n_, false);
      while (i < n_ && !kStringStop.stop[u[i]]) ++i;
      if (i >= n_) {
        pos_ = n_;
        return ErrorEnd();
      }
      if (u[i] >= 0x80) {
        size_t w = Utf8Width(u + i, n_ - i);
        if (w == 0) break;
        i += w;
        continue;
      }
      if (u[i] == '"') {
        out.assign(s_.data() + pos_, i - pos_);
        pos_ = i + 1;
        return true;
      }
      break;  // a backslash, a control character or an invalid byte
    }
    // The text decodes into at most its own length (bar bytes replaced by
    // U+FFFD): room for all of it once, instead of growing by doubling, which
    // for a long text held up to three times its size at a time.
    out.reserve(RawStringEnd(i) - pos_);
    out.assign(s_.data() + pos_, i - pos_);
    pos_ = i;
    for (;;) {
      size_t run = pos_;
      while (run < n_ && !kStringStop.stop[u[run]]) ++run;
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= n_) return ErrorEnd();
      const unsigned char c = u[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c >= 0x80) {
        size_t w = Utf8Width(u + pos_, n_ - pos_);
        if (w == 0) {
          out += kReplacement;
          ++pos_;
        } else {
          out.append(s_.data() + pos_, w);
          pos_ += w;
        }
        continue;
      }
      if (c < 0x20)
        return Error("invalid character " + DescribeByte(c) +
                     " in string literal");
      // A backslash escape.
      if (pos_ + 1 >= n_) {
        pos_ = n_;
        return ErrorEnd();
      }
      const char e = s_[pos_ + 1];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          int r = ReadHex4(pos_ + 2);
          if (r < 0) return false;
          pos_ += 6;
          if (r >= 0xD800 && r <= 0xDBFF) {
            // A high surrogate pairs only with a \u escape of a low one;
            // otherwise it stands alone and becomes U+FFFD, and what follows is
            // read on its own.
            if (pos_ + 6 <= n_ && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              int lo = ReadHex4Quiet(pos_ + 2);
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
                pos_ += 6;
                continue;
              }
            }
            out += kReplacement;
          } else if (r >= 0xDC00 && r <= 0xDFFF) {
            out += kReplacement;
          } else {
            AppendUtf8(out, static_cast<uint32_t>(r));
          }
          continue;
        }
        default:
          ++pos_;
          return Error("invalid character " + DescribeByte(e) +
                       " in string escape code");
      }
      pos_ += 2;
    }
  }

  int ReadHex4Quiet(size_t at) const {
    if (at + 4 > n_) return -1;
    int r = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = HexDigit(s_[at + k]);
      if (h < 0) return -1;
      r = (r << 4) | h;
    }
    return r;
  }

  int ReadHex4(size_t at) {
    for (size_t k = 0; k < 4; ++k) {
      if (at + k >= n_) {
        pos_ = n_;
        ErrorEnd();
        return -1;
      }
      if (HexDigit(s_[at + k]) < 0) {
        pos_ = at + k;
        Error("invalid character " + DescribeByte(s_[at + k]) +
              " in \\u hexadecimal escape");
        return -1;
      }
    }
    return ReadHex4Quiet(at);
  }

  // A repeated key keeps the position of its first appearance and the value of
  // its last.
  static void SettleDuplicates(std::vector<Object::Member>& m) {
    const size_t n = m.size();
    if (n < 2) return;
    bool dup = false;
    std::vector<uint32_t> idx;
    if (n <= 16) {
      for (size_t i = 0; i < n && !dup; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
          if (m[i].first == m[j].first) {
            dup = true;
            break;
          }
        }
      }
      if (!dup) return;
    }
    idx.resize(n);
    std::iota(idx.begin(), idx.end(), 0u);
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
      return m[a].first < m[b].first;
    });
    std::vector<bool> drop(n, false);
    for (size_t a = 0; a < n;) {
      size_t b = a + 1;
      while (b < n && m[idx[b]].first == m[idx[a]].first) ++b;
      if (b - a > 1) {
        dup = true;
        m[idx[a]].second = std::move(m[idx[b - 1]].second);
        for (size_t k = a + 1; k < b; ++k) drop[idx[k]] = true;
      }
      a = b;
    }
    if (!dup) return;
    size_t w = 0;
    for (size_t r = 0; r < n; ++r) {
      if (drop[r]) continue;
      if (w != r) m[w] = std::move(m[r]);
      ++w;
    }
    m.resize(w);
  }

  std::string_view s_;
  size_t n_;
  size_t pos_ = 0;
  const ParseOptions& options_;
  std::string error_;
  ErrorKind error_kind_ = ErrorKind::kInvalidArgument;
  size_t placed_ = 0;
  std::vector<Object::Member> members_;
  Array elements_;
};

template <typename T>
const T& Get(const auto& v) {
  assert(std::holds_alternative<T>(v));
  return std::get<T>(v);
}
template <typename T>
T& Get(auto& v) {
  assert(std::holds_alternative<T>(v));
  return std::get<T>(v);
}

}  // namespace

// ---- Object ----

Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const auto& m : members) Set(m.first, m.second);
}

const Value* Object::Find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Object::Find(std::string_view key) {
  for (auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value& Object::Set(std::string key, Value value) {
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

bool Object::Erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

bool operator==(const Object& a, const Object& b) {
  if (a.members_.size() != b.members_.size()) return false;
  // Same order is the common case and needs no lookups.
  size_t i = 0;
  for (; i < a.members_.size(); ++i) {
    if (a.members_[i].first != b.members_[i].first) break;
    if (!(a.members_[i].second == b.members_[i].second)) return false;
  }
  if (i == a.members_.size()) return true;
  // Keys are unique within an object, so equal sizes and every key of a found
  // equal in b means the same members.
  for (size_t k = i; k < a.members_.size(); ++k) {
    const Value* other = b.Find(a.members_[k].first);
    if (other == nullptr || !(*other == a.members_[k].second)) return false;
  }
  return true;
}

// ---- Value ----

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "bool";
    case Type::kNumber:
      return "number";
    case Type::kString:
      return "string";
    case Type::kArray:
      return "array";
    case Type::kObject:
      return "object";
  }
  return "unknown";
}

Value::Value(int64_t v) : v_(NumberText{std::to_string(v)}) {}
Value::Value(uint64_t v) : v_(NumberText{std::to_string(v)}) {}

base::Result<Value> Value::NumberFromText(std::string_view text) {
  if (text.empty() || ScanNumber(text, 0) != text.size()) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        "json: invalid number literal " + base::Quote(text.substr(0, 64)));
  }
  return Value(NumberText{std::string(text)});
}

base::Result<Value> Value::FromDouble(double d) {
  ORVANE_ASSIGN_OR_RETURN(std::string text, base::FormatCanonicalNumber(d));
  return Value(NumberText{std::move(text)});
}

Type Value::type() const { return static_cast<Type>(v_.index()); }

bool Value::as_bool() const { return Get<bool>(v_); }
const std::string& Value::as_string() const { return Get<std::string>(v_); }
std::string& Value::as_string() { return Get<std::string>(v_); }
const Array& Value::as_array() const { return Get<Array>(v_); }
Array& Value::as_array() { return Get<Array>(v_); }
const Object& Value::as_object() const { return Get<Object>(v_); }
Object& Value::as_object() { return Get<Object>(v_); }
const std::string& Value::number_text() const {
  return Get<NumberText>(v_).text;
}

std::optional<bool> Value::GetBool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::string_view> Value::GetString() const {
  if (const auto* s = std::get_if<std::string>(&v_))
    return std::string_view(*s);
  return std::nullopt;
}

std::optional<int64_t> Value::GetInt64() const {
  const auto* n = std::get_if<NumberText>(&v_);
  if (n == nullptr) return std::nullopt;
  if (n->text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  return base::ParseInt64(n->text);
}

std::optional<double> Value::GetDouble() const {
  const auto* n = std::get_if<NumberText>(&v_);
  if (n == nullptr) return std::nullopt;
  return base::ParseDouble(n->text);
}

const Value* Value::Find(std::string_view key) const {
  if (const auto* o = std::get_if<Object>(&v_)) return o->Find(key);
  return nullptr;
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

// ---- parsing and writing ----

base::Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  return Parser(text, options).Run(options.first_value_only, nullptr);
}

base::Result<ParsedPrefix> ParseFirstValue(std::string_view text,
                                           const ParseOptions& options) {
  ParsedPrefix out;
  ORVANE_ASSIGN_OR_RETURN(out.value, Parser(text, options).Run(true, &out.end));
  return out;
}

// A text from this length up is given room in one step when it is written.
constexpr size_t kLongText = size_t{1} << 20;

void AppendQuoted(std::string& out, std::string_view s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Room for a long text at once (with some for escapes), rather than growing
  // by doubling, which holds the old and the new buffer at the same time.
  if (n >= kLongText && out.capacity() - out.size() < n + 2) {
    out.reserve(out.size() + n + n / 16 + 64);
  }
  out.push_back('"');
  size_t start = 0, i = 0;
  while (i < n) {
    i = SkipPlain(u, i, n, true);
    if (i >= n) break;
    const unsigned char c = u[i];
    if (c < 0x80) {
      if (kEscape.needs[c]) {
        out.append(s.data() + start, i - start);
        AppendEscapedAscii(out, c);
        start = ++i;
      } else {
        ++i;
      }
      continue;
    }
    const size_t w = Utf8Width(u + i, n - i);
    if (w == 0) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; they are escaped so the text
    // can be embedded.
    if (w == 3 && c == 0xE2 && u[i + 1] == 0x80 &&
        (u[i + 2] == 0xA8 || u[i + 2] == 0xA9)) {
      out.append(s.data() + start, i - start);
      out += u[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      start = i += 3;
      continue;
    }
    i += w;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

void AppendCompact(std::string& out, const Value& v) {
  Writer{out, Layout::kCompact}.Write(v, 0);
}

void AppendCanonical(std::string& out, const Value& v) {
  Writer{out, Layout::kCanonical}.Write(v, 0);
}

void AppendCanonical(std::string& out, const Object& o) {
  Writer{out, Layout::kCanonical}.WriteObject(o, 0);
}

void AppendQuotedList(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendQuoted(out, items[i]);
  }
  out.push_back(']');
}

std::string WriteCompact(const Value& v) {
  std::string out;
  AppendCompact(out, v);
  return out;
}

std::string WriteIndented(const Value& v, int indent) {
  std::string out;
  Writer{out, Layout::kIndented, std::max(indent, 0)}.Write(v, 0);
  return out;
}

std::string WriteCanonical(const Value& v) {
  std::string out;
  AppendCanonical(out, v);
  return out;
}

}  // namespace orvane::json
