// A self-contained fuzz driver for the JSON parser and writers (g++ has no
// libFuzzer). It feeds the parser random byte strings, structurally random JSON
// and mutations of a small built-in corpus, and checks for every input that
// parsing does not crash and, when it succeeds, that the writers and the parser
// agree:
//   - Parse(WriteCompact(v)) == v, and the compact text is reproduced byte for
//   byte;
//   - WriteCanonical is a fixed point through a re-parse, and WriteIndented
//   reads back to v;
//   - parsed strings are valid UTF-8, number texts are valid JSON numbers, keys
//   are unique;
//   - ParseFirstValue agrees with Parse and never depends on what follows the
//   first value.
// Build it with the asan preset and run: json_fuzz [seconds=30]
// [max_iterations=0] [seed].
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/numtext.h"
#include "base/quote.h"

namespace orvane::json {
namespace {

const char* const kSeeds[] = {
    R"({"uuid":"0192f0c4-7d1e-7a3b-9c2d-4e5f60718293","title":"Order <1> & co","payload":{"qty":1.50,"n":12345678901234567890,"z":-0,"tags":["a","b"],"nested":{"b":1,"a":2,"B":3}},"security":{"readers":[],"authors":null}})",
    R"([1,-1,0.5,1e21,1.5E-7,-0.0e+00,123456789012345678901234567890])",
    R"(["\u0000\b\f\n\r\t\u001f","\ud83d\ude00","\ud800","\udc00x","\u2028\u2029","<>&","\/\\\""])",
    "[\"caf\xC3\xA9\",\"\xE6\x97\xA5\xE6\x9C\xAC\",\"\xF0\x9F\x98\x80\","
    "\"bad\xFF\xFE\",\"cut\xE2\x82\"]",
    R"({"a":1,"b":2,"a":3,"c":{"x":[],"x":{}}})",
    R"([[[[[[[[[[[[[[[[{"deep":true}]]]]]]]]]]]]]]]])",
    "  \t\n\r {\"ws\" : [ true , false , null ] }  \n",
    R"({"":"","\u0041":"A","emptyobj":{},"emptyarr":[]})",
    "123 456",
    R"("just a string")",
    "null",
    R"({"workflow":{"trigger":{"kind":"document_updated"},"steps":[{"op":"set","value":{"calc":{"op":"add","of":[1,2.50]}}}]}})",
};

// Draws come straight from the 64-bit generator by remainder, with no library distribution in
// between, so a seed replays the same inputs in the same build. Anything that adds, drops or
// reorders a draw changes every input after it.
class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  uint64_t Next() { return g_(); }
  // Gives 0 to n - 1. The zero case avoids a division by zero, but the 0 it returns is no valid
  // index into something empty, so callers that index must test for emptiness first.
  size_t Below(size_t n) {
    return n == 0 ? 0 : static_cast<size_t>(Next() % n);
  }
  // With percent 20, the draws 0 to 19 out of 0 to 99 count as true.
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }

 private:
  std::mt19937_64 g_;
};

// ---- generators ----

std::string RandomBytes(Rng& rng) {
  // The tail of the alphabet holds pieces of multi-byte characters, such as E2 80 A8 for U+2028.
  // Bytes are picked one at a time, so these mostly turn up as broken sequences.
  static const std::string kAlphabet =
      "{}[],:\"\\ "
      "\t\n0123456789-+.eEtruefalsnu/bfnrt\xFF\xC3\xA9\xE2\x80\xA8\xED\xA0\x80";
  std::string out;
  size_t len = rng.Below(80);
  // Drawn once per input, so a text is built wholly from the alphabet or wholly from arbitrary
  // bytes, never a mixture.
  bool jsonish = rng.Chance(70);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(jsonish ? kAlphabet[rng.Below(kAlphabet.size())]
                          : static_cast<char>(rng.Below(256)));
  }
  return out;
}

// The result must always fit the JSON number grammar, because RandomValue dereferences the outcome
// of NumberFromText without a test. "-0.50e+07" shows the limits: a leading zero stands alone, a
// point is followed by at least one digit, and so is an exponent mark, where leading zeros are
// allowed.
std::string RandomNumberText(Rng& rng) {
  std::string s;
  if (rng.Chance(30)) s.push_back('-');
  if (rng.Chance(20)) {
    s.push_back('0');
  } else {
    s.push_back(static_cast<char>('1' + rng.Below(9)));
    // One time in ten up to 29 digits follow the first, which goes past both 64-bit integers and
    // the exact range of a double.
    for (size_t n = rng.Below(rng.Chance(10) ? 30 : 6); n > 0; --n) {
      s.push_back(static_cast<char>('0' + rng.Below(10)));
    }
  }
  if (rng.Chance(40)) {
    s.push_back('.');
    for (size_t n = 1 + rng.Below(6); n > 0; --n)
      s.push_back(static_cast<char>('0' + rng.Below(10)));
  }
  if (rng.Chance(25)) {
    s.push_back(rng.Chance(50) ? 'e' : 'E');
    if (rng.Chance(60)) s.push_back(rng.Chance(50) ? '+' : '-');
    // Up to three digits allow exponents as far as 999, so some texts overflow or underflow a
    // double while staying valid JSON.
    for (size_t n = 1 + rng.Below(3); n > 0; --n)
      s.push_back(static_cast<char>('0' + rng.Below(10)));
  }
  return s;
}

std::string RandomText(Rng& rng) {
  // Valid characters sit beside broken ones: a stray FF, a cut C3, an encoded surrogate (ED A0
  // 80), an overlong slash (C0 AF) and a code point above U+10FFFF (F4 90 80 80). Zero pieces may
  // be drawn too, which gives empty strings and empty keys.
  static const char* const kPieces[] = {
      "a",
      "Z",
      " ",
      "<",
      ">",
      "&",
      "\"",
      "\\",
      "\n",
      "\x01",
      "\x7f",
      "\xC3\xA9",
      "\xE2\x80\xA8",
      "\xE2\x80\xA9",
      "\xF0\x9F\x98\x80",
      "\xEF\xBF\xBD",
      "\xFF",
      "\xC3",
      "\xED\xA0\x80",
      "\xC0\xAF",
      "\xF4\x90\x80\x80",
      "key",
      "0",
  };
  std::string s;
  for (size_t n = rng.Below(8); n > 0; --n)
    s += kPieces[rng.Below(std::size(kPieces))];
  return s;
}

Value RandomValue(Rng& rng, int depth) {
  // Below depth 6 the two container kinds drop out, so the recursion ends with at most seven
  // containers inside each other. Above that a value has 0.75 children on average (2 for an array
  // and 2.5 for an object, each chosen one time in six), which keeps trees small.
  int kind = static_cast<int>(rng.Below(depth > 6 ? 4 : 6));
  switch (kind) {
    case 0:
      return Value();
    case 1:
      return Value(rng.Chance(50));
    case 2:
      return *Value::NumberFromText(RandomNumberText(rng));
    case 3:
      return Value(RandomText(rng));
    case 4: {
      Array a;
      for (size_t n = rng.Below(5); n > 0; --n)
        a.push_back(RandomValue(rng, depth + 1));
      return Value(std::move(a));
    }
    default: {
      Object o;
      // RandomText repeats itself easily, and Set replaces the value of a key already there, so
      // the object may end up with fewer members than were drawn.
      for (size_t n = rng.Below(6); n > 0; --n)
        o.Set(RandomText(rng), RandomValue(rng, depth + 1));
      return Value(std::move(o));
    }
  }
}

void AppendSpace(Rng& rng, std::string& out) {
  static const char kSpace[] = " \t\n\r";
  // Four times in five nothing is added; otherwise one to three characters are. The draw below 4
  // leaves out the terminating NUL of kSpace.
  if (rng.Chance(80)) return;
  for (size_t n = 1 + rng.Below(3); n > 0; --n)
    out.push_back(kSpace[rng.Below(4)]);
}

// Writes a string literal the way another writer might: raw characters, \u
// escapes (with surrogate pairs and lone surrogates now and then) and short
// escapes, all valid JSON syntax but with invalid UTF-8 kept raw.
void AppendLooseString(Rng& rng, std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdefABCDEF";
  out.push_back('"');
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and would
  // pass the test for control characters.
  for (unsigned char c : s) {
    // Quotes, backslashes and control characters have to be escaped. Five percent of the other
    // bytes also come in here, so that plain letters are sometimes written as escapes.
    if (c == '"' || c == '\\' || c < 0x20 || rng.Chance(5)) {
      if (c < 0x80 && rng.Chance(50)) {
        char buf[7];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c < 0x20) {
        char buf[7];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        out += buf;
      } else {
        out.push_back(static_cast<char>(c));
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (rng.Chance(10)) {
    // A random \u escape, often in the surrogate range.
    out += "\\u";
    size_t digits = 4;
    // Two fixed digits plus two random ones give D800 to D8FF or DC00 to DCFF, that is, a high or
    // a low surrogate. As the escape comes last in the literal, a high one stays without a
    // partner.
    if (rng.Chance(60)) {
      out += rng.Chance(50) ? "d8" : "DC";
      digits = 2;
    }
    for (size_t k = 0; k < digits; ++k) out.push_back(kHex[rng.Below(22)]);
  }
  out.push_back('"');
}

// The text need not read back as v, because strings may gain an escape and objects a repeated key.
// It is meant as parser input and is judged by CheckOne alone, not against the tree it came from.
void AppendLoose(Rng& rng, std::string& out, const Value& v) {
  AppendSpace(rng, out);
  switch (v.type()) {
    case Type::kString:
      AppendLooseString(rng, out, v.as_string());
      break;
    case Type::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        AppendLoose(rng, out, e);
      }
      AppendSpace(rng, out);
      out.push_back(']');
      break;
    }
    case Type::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        AppendSpace(rng, out);
        AppendLooseString(rng, out, k);
        AppendSpace(rng, out);
        out.push_back(':');
        AppendLoose(rng, out, e);
        if (rng.Chance(5)) {  // a repeated key
          out.push_back(',');
          AppendLooseString(rng, out, k);
          out.push_back(':');
          AppendLoose(rng, out, RandomValue(rng, 5));
        }
      }
      AppendSpace(rng, out);
      out.push_back('}');
      break;
    }
    default:
      AppendCompact(out, v);
  }
  AppendSpace(rng, out);
}

std::string StructuredJson(Rng& rng) {
  Value v = RandomValue(rng, 0);
  // Draws 3 and 4 both reach the loose writer, so it makes two inputs in five and each strict
  // writer one.
  switch (rng.Below(5)) {
    case 0:
      return WriteCompact(v);
    case 1:
      return WriteIndented(v, static_cast<int>(rng.Below(5)));
    case 2:
      return WriteCanonical(v);
    default: {
      std::string out;
      AppendLoose(rng, out, v);
      return out;
    }
  }
}

std::string Nested(Rng& rng) {
  // 500 to 529 levels lie on both sides of the default limit of 512, so some of these texts are
  // accepted and others refused.
  size_t depth = 500 + rng.Below(30);
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += rng.Chance(50) ? "[" : "{\"k\":";
  out += "1";
  std::string closers;
  // Each closer goes in at the front, which mirrors the openers: [{"k":1 is finished with }]. The
  // scan may look at single characters because the key k contains no bracket.
  for (char c : out) {
    if (c == '[') closers.insert(closers.begin(), ']');
    if (c == '{') closers.insert(closers.begin(), '}');
  }
  // The last closer belongs to the outermost container, so dropping it leaves the text unfinished
  // at its very end.
  if (rng.Chance(20) && !closers.empty())
    closers.pop_back();  // now and then left open
  return out + closers;
}

std::string Mutate(Rng& rng, std::string s,
                   const std::vector<std::string>& corpus) {
  static const char* const kTokens[] = {
      "{",    "}",    "[", "]", ",",  ":", "\"", "\\",   "\\u", "\\ud800",
      "true", "null", "-", "0", "1e", ".", " ",  "\xFF", "\xC3"};
  // One to four edits build on each other. An earlier one may have emptied the text, which is why
  // the edits that pick an existing byte test for that first.
  for (size_t ops = 1 + rng.Below(4); ops > 0; --ops) {
    switch (rng.Below(7)) {
      case 0:  // flip a bit
        if (!s.empty())
          s[rng.Below(s.size())] ^= static_cast<char>(1u << rng.Below(8));
        break;
      case 1:  // set a random byte
        if (!s.empty())
          s[rng.Below(s.size())] = static_cast<char>(rng.Below(256));
        break;
      case 2:  // insert a token
        // Adding one to the size makes the end of the text a possible position, and lets an empty
        // text receive a token.
        s.insert(rng.Below(s.size() + 1),
                 kTokens[rng.Below(std::size(kTokens))]);
        break;
      case 3:  // delete a range
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          // Removes one to eight bytes, capped by what is left after the start: with three bytes
          // left the draw is 0 to 2 and the length 1 to 3.
          s.erase(at, 1 + rng.Below(std::min<size_t>(8, s.size() - at)));
        }
        break;
      case 4:  // duplicate a range
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          // The piece is copied out before the insertion shifts the text; substr cuts a length
          // that runs past the end.
          std::string piece = s.substr(at, 1 + rng.Below(16));
          s.insert(rng.Below(s.size() + 1), piece);
        }
        break;
      case 5: {  // splice with another corpus entry
        const std::string& other = corpus[rng.Below(corpus.size())];
        // Joins a beginning of s to an ending of the other entry, and either part may be empty. As
        // s is the function's own copy, the corpus entry it came from stays unchanged.
        s = s.substr(0, rng.Below(s.size() + 1)) +
            other.substr(rng.Below(other.size() + 1));
        break;
      }
      default:  // truncate
        s.resize(rng.Below(s.size() + 1));
    }
  }
  return s;
}

// ---- checks ----

[[noreturn]] void Fail(std::string_view input, std::string_view what) {
  std::fprintf(stderr,
               "json_fuzz: invariant broken: %.*s\ninput (%zu bytes, hex):",
               static_cast<int>(what.size()), what.data(), input.size());
  for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned c = p[i];
    // C0 and C1 could start only overlong forms, and F5 and above only code points past U+10FFFF,
    // so they get width 0 like a stray continuation byte.
    size_t w = c < 0x80                 ? 1
               : c >= 0xC2 && c <= 0xDF ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    // The length test must come before the loop below, which reads the following bytes without
    // looking at the end.
    if (w == 0 || i + w > n) return false;
    for (size_t k = 1; k < w; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    // Four lead bytes narrow the range of the second byte. E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates (ED A0 80 would be U+D800) and F4 values above U+10FFFF.
    if (c == 0xE0 && p[i + 1] < 0xA0) return false;
    if (c == 0xED && p[i + 1] > 0x9F) return false;
    if (c == 0xF0 && p[i + 1] < 0x90) return false;
    if (c == 0xF4 && p[i + 1] > 0x8F) return false;
    i += w;
  }
  return true;
}

// Returns the number of nested containers: 0 for a scalar, 1 for [] and 2 for [[1]]. This is the
// same count that max_depth limits, so CheckOne can compare the two directly.
int CheckTree(std::string_view input, const Value& v) {
  switch (v.type()) {
    case Type::kString:
      if (!ValidUtf8(v.as_string()))
        Fail(input, "parsed string is not valid UTF-8");
      return 0;
    case Type::kNumber:
      if (!Value::NumberFromText(v.number_text()).has_value())
        Fail(input, "bad number text");
      return 0;
    case Type::kArray: {
      int depth = 0;
      for (const Value& e : v.as_array())
        depth = std::max(depth, CheckTree(input, e));
      return depth + 1;
    }
    case Type::kObject: {
      int depth = 0;
      // The views point into keys owned by v, which outlives the set.
      std::set<std::string_view> keys;
      for (const auto& [k, e] : v.as_object()) {
        if (!ValidUtf8(k)) Fail(input, "parsed key is not valid UTF-8");
        if (!keys.insert(k).second) Fail(input, "duplicate key after parsing");
        depth = std::max(depth, CheckTree(input, e));
      }
      return depth + 1;
    }
    default:
      return 0;
  }
}

// Every finite double survives each of its text forms; the canonical one is
// also a valid JSON number in the right notation.
void CheckDouble(double d) {
  if (!std::isfinite(d)) {
    if (base::FormatCanonicalNumber(d).has_value())
      Fail("", "a non-finite double was encoded");
    return;
  }
  // The hexadecimal form shows the double exactly, and it stands in for the input in failure
  // messages. The longest finite one takes 24 characters.
  char bits[32];
  std::snprintf(bits, sizeof bits, "%a", d);
  auto text = base::FormatCanonicalNumber(d);
  // A text that does not parse compares unequal to d and so fails here as well. Negative zero
  // equals zero, so a lost sign would go unnoticed.
  if (!text.has_value() || base::ParseDouble(*text) != d ||
      !Value::NumberFromText(*text).has_value()) {
    Fail(bits, "canonical number text does not round-trip");
  }
  double a = std::fabs(d);
  bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  // Fails when both sides agree, that is, when a plain number has an exponent or the other way
  // round. For 1e20 plain is true and no e may appear; for 1e21 plain is false and one must.
  if (plain == (text->find('e') != std::string::npos))
    Fail(bits, "canonical notation misplaced");
  if (base::ParseDouble(base::FormatValueText(d)) != d ||
      base::ParseDouble(base::FormatPlainDecimal(d)) != d) {
    Fail(bits, "value or plain text does not round-trip");
  }
}

// Every input counts as either parsed or refused. first_only overlaps with both, since a fully
// parsed input has a first value too.
struct Stats {
  uint64_t inputs = 0, parsed = 0, refused = 0, first_only = 0, bytes = 0;
};

// Returns true when the input parsed (worth keeping in the corpus).
bool CheckOne(std::string_view input, Stats& stats) {
  ++stats.inputs;
  stats.bytes += input.size();
  auto full = Parse(input);
  auto first = ParseFirstValue(input);
  if (full.has_value()) {
    ++stats.parsed;
    const Value& v = *full;
    int depth = CheckTree(input, v);
    if (depth > 512)
      Fail(input, "nesting beyond the default limit was accepted");
    if (!first.has_value() || !(first->value == v))
      Fail(input, "first-value parse disagrees");

    std::string compact = WriteCompact(v);
    auto again = Parse(compact);
    if (!again.has_value())
      Fail(input, "compact output does not parse: " + again.error().message());
    if (!(*again == v)) Fail(input, "compact output reads back differently");
    // Value equality ignores the order of members, so the texts are compared as well; a reordered
    // object would pass the test above.
    if (WriteCompact(*again) != compact)
      Fail(input, "compact output is not reproduced");

    std::string canonical = WriteCanonical(v);
    auto canon_again = Parse(canonical);
    if (!canon_again.has_value())
      Fail(input, "canonical output does not parse");
    if (!(*canon_again == v))
      Fail(input, "canonical output reads back differently");
    if (WriteCanonical(*canon_again) != canonical)
      Fail(input, "canonical form is not a fixed point");

    auto indented = Parse(WriteIndented(v));
    if (!indented.has_value() || !(*indented == v))
      Fail(input, "indented output reads back differently");

    ParseOptions shallow;
    shallow.max_depth = 3;
    // In {"a":[[[1]]],"a":1} the kept tree has depth 1 but the text nests four levels, so a
    // refusal at limit 3 is accepted here.
    auto limited = Parse(input, shallow);
    // A value dropped for a repeated key may nest deeper than what is kept, so
    // only one direction holds exactly.
    if (limited.has_value() && (depth > 3 || !(*limited == v)))
      Fail(input, "depth limit misapplied");
    // This depends on the wording of the parser's message: a depth error has to contain "nesting".
    if (!limited.has_value() &&
        limited.error().message().find("nesting") == std::string::npos) {
      Fail(input, "a shallower limit refused for another reason");
    }
    // An empty input would make the size minus one wrap round to a huge limit. For a single byte
    // the limit becomes 0, which must then act as a real limit and not as "none".
    if (!input.empty()) {
      ParseOptions tight;
      tight.max_bytes = input.size() - 1;
      auto big = Parse(input, tight);
      if (big.has_value() || !big.error().Is(base::ErrorKind::kTooLarge)) {
        Fail(input, "size limit not applied");
      }
    }
  } else {
    ++stats.refused;
    const auto& msg = full.error().message();
    // A refusal under the default options, including one for depth, must be an invalid argument
    // that names an offset. A size error would fail here.
    if (!full.error().Is(base::ErrorKind::kInvalidArgument) ||
        msg.rfind("json: ", 0) != 0 ||
        msg.find(" at offset ") == std::string::npos) {
      Fail(input, "unexpected error shape: " + msg);
    }
  }
  // The string writer and the quoting and number helpers see the same bytes.
  std::string quoted;
  AppendQuoted(quoted, input);
  auto as_string = Parse(quoted);
  if (!as_string.has_value() || !as_string->is_string() ||
      !ValidUtf8(as_string->as_string())) {
    Fail(input, "a written string literal does not read back as text");
  }
  std::string q = base::Quote(input);
  // The length test is needed because a lone quote would be both the first and the last character.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"' || !ValidUtf8(q)) {
    Fail(input, "Quote gave a malformed result");
  }
  for (auto parsed :
       {base::ParseDouble(input), base::ParseDoubleGeneral(input)}) {
    // Most inputs are no number at all and are skipped, as are infinities and NaN, for which the
    // canonical form has no text.
    if (!parsed.has_value() || !std::isfinite(*parsed)) continue;
    auto text = base::FormatCanonicalNumber(*parsed);
    if (!text.has_value() || base::ParseDouble(*text) != *parsed) {
      Fail(input, "a parsed double does not survive its canonical text");
    }
    if (base::ParseDouble(base::FormatValueText(*parsed)) != *parsed ||
        base::ParseDouble(base::FormatPlainDecimal(*parsed)) != *parsed) {
      Fail(input, "a parsed double does not survive its value or plain text");
    }
  }
  (void)base::ParseInt64(input);
  // Runs for refused inputs too, as "123 456" has a readable first value although the whole text
  // is an error.
  if (first.has_value()) {
    ++stats.first_only;
    const size_t end = first->end;
    // The end is an offset into the whole input, one past the value, so leading white space counts
    // towards it.
    if (end == 0 || end > input.size())
      Fail(input, "first-value end out of range");
    std::string prefix(input.substr(0, end));
    auto alone = Parse(prefix);
    if (!alone.has_value() || !(*alone == first->value)) {
      Fail(input, "the first value does not parse on its own");
    }
    // Whatever follows the value must not change it or where it ends.
    for (const char* tail : {"", " ", "]", "}", ",", "x", "\"", "\xFF"}) {
      auto again = ParseFirstValue(prefix + tail);
      if (!again.has_value() || again->end != end ||
          !(again->value == first->value)) {
        Fail(input, "the first value depends on what follows it");
      }
    }
  }
  return full.has_value();
}

}  // namespace
}  // namespace orvane::json

int main(int argc, char** argv) {
  using namespace orvane::json;
  // Abort does not flush stdio buffers, so with line buffering the seed line is out before a
  // failure can end the program, even into a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Text that is no number gives 0, and the loop then stops before checking anything.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const uint64_t max_iterations =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  const uint64_t seed = argc > 3
                            ? std::strtoull(argv[3], nullptr, 10)
                            : static_cast<uint64_t>(std::random_device{}());
  std::printf(
      "json_fuzz: seed %llu, %.0f s%s\n", static_cast<unsigned long long>(seed),
      seconds,
      max_iterations
          ? (", at most " + std::to_string(max_iterations) + " inputs").c_str()
          : "");
  Rng rng(seed);
  std::vector<std::string> corpus(std::begin(kSeeds), std::end(kSeeds));
  Stats stats;
  uint64_t by_kind[5] = {};
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; max_iterations == 0 || i < max_iterations; ++i) {
    // The clock is read once in 256 rounds, so a run may go a little over its time.
    if ((i & 255) == 0) {
      std::chrono::duration<double> elapsed =
          std::chrono::steady_clock::now() - start;
      if (elapsed.count() >= seconds) break;
    }
    // The seeds are checked within the first round and do not count as iterations: a limit of 1
    // still checks 13 inputs, the 12 seeds and one generated text.
    for (const char* s : kSeeds) {
      if (i == 0) CheckOne(s, stats);
    }
    std::string input;
    // The shares are 20% random bytes, 30% structured, 1% deep, 5% numbers and 44% mutations of
    // the corpus.
    size_t kind = rng.Below(100);
    if (kind < 20) {
      input = RandomBytes(rng);
      ++by_kind[0];
    } else if (kind < 50) {
      input = StructuredJson(rng);
      ++by_kind[1];
    } else if (kind < 51) {
      input = Nested(rng);
      ++by_kind[2];
    } else if (kind < 56) {
      // Number texts and doubles from random bit patterns.
      uint64_t raw = rng.Next();
      double d;
      // Copying the bits makes each exponent equally likely, from subnormal to huge; about one
      // draw in 2048 is an infinity or NaN, which CheckDouble handles apart.
      std::memcpy(&d, &raw, sizeof d);
      CheckDouble(d);
      input = RandomNumberText(rng);
      if (rng.Chance(30)) input = Mutate(rng, input, corpus);
      ++by_kind[4];
    } else {
      input = Mutate(rng, corpus[rng.Below(corpus.size())], corpus);
      ++by_kind[3];
    }
    bool ok = CheckOne(input, stats);
    if (ok && input.size() <= 4096 && rng.Chance(10)) {
      if (corpus.size() < 4000) {
        corpus.push_back(std::move(input));
      } else {
        // The seeds fill the first slots and are never replaced; a full corpus gives up a random
        // later entry, so its size stays at 4000.
        corpus[std::size(kSeeds) +
               rng.Below(corpus.size() - std::size(kSeeds))] = std::move(input);
      }
    }
  }
  std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  // Reached only when no check failed, since Fail does not return.
  std::printf(
      "json_fuzz: %llu inputs in %.1f s (random bytes %llu, structured %llu, "
      "deep %llu, "
      "mutated %llu, numbers %llu); parsed %llu, refused %llu, first-value "
      "reads %llu, %llu "
      "bytes; corpus %zu; "
      "no invariant broken\n",
      static_cast<unsigned long long>(stats.inputs), elapsed.count(),
      static_cast<unsigned long long>(by_kind[0]),
      static_cast<unsigned long long>(by_kind[1]),
      static_cast<unsigned long long>(by_kind[2]),
      static_cast<unsigned long long>(by_kind[3]),
      static_cast<unsigned long long>(by_kind[4]),
      static_cast<unsigned long long>(stats.parsed),
      static_cast<unsigned long long>(stats.refused),
      static_cast<unsigned long long>(stats.first_only),
      static_cast<unsigned long long>(stats.bytes), corpus.size());
  return 0;
}
