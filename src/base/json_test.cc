/*
 * Pins down the exact behaviour of the JSON parser, the value types and the three writers with
 * fixed inputs and expected bytes. Most tests parse a text through MustParse and compare what a
 * writer or getter makes of it; the rest build values in code, which can hold things the parser
 * never yields, such as invalid UTF-8. Refusals are checked by error kind, and where it matters by
 * message text and offset, so rewording an error can break a test. The tests share no state and
 * may run in any order.
 */
#include "base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvane::json {
namespace {

using base::ErrorKind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A function that returns a value cannot use ASSERT, so a failure is recorded and a null Value
// handed back, which keeps the caller from dereferencing an error. The message is read only if the
// expectation fails, as a successful result has no error to ask for.
Value MustParse(std::string_view text, const ParseOptions& options = {}) {
  auto v = Parse(text, options);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().message();
  return v.has_value() ? *v : Value();
}

struct CanonicalCase {
  const char* name;
  std::string input;
  std::string canonical;
};

TEST(JsonCanonicalTest, ParsedInputsWriteTheCanonicalBytes) {
  // Replacement goes by byte, not by sequence: FF, E2 and 82 give three U+FFFD before the z, and
  // ED A0 80 three more after it. Each unpaired surrogate escape gives one, five in that case.
  // Some literals are split in two because a hex escape runs on through any hex digit that
  // follows, so \xBD directly before an A would be read as one longer escape.
  const CanonicalCase cases[] = {
      {"keys sorted by bytes", R"({"b":1,"a":2,"B":3})",
       R"({"B":3,"a":2,"b":1})"},
      {"nested objects sorted, arrays kept",
       R"({"z":[3,1,{"y":1,"x":2}],"m":{"b":null,"a":true}})",
       R"({"m":{"a":true,"b":null},"z":[3,1,{"x":2,"y":1}]})"},
      {"non-ASCII keys sort after ASCII by UTF-8 bytes",
       R"({"é":1,"z":2,"Z":3,"😀":4,"ÿ":5})",
       "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1,\"\xC3\xBF\":5,\"\xF0\x9F\x98\x80\":"
       "4}"},
      {"html characters escaped", R"({"title":"<a> & b"})",
       R"({"title":"\u003ca\u003e \u0026 b"})"},
      {"keys escaped like text", R"({"<k>":1})", R"({"\u003ck\u003e":1})"},
      {"short escapes and lower-case hex",
       R"(["\u0001\b\f\n\r\t\u001F\u0000"])",
       R"(["\u0001\b\f\n\r\t\u001f\u0000"])"},
      {"quote, backslash and solidus", R"(["\"\\\/"])", R"(["\"\\/"])"},
      {"DEL and non-ASCII stay raw", "[\"\\u007f\\u00e9\"]",
       "[\"\x7f\xC3\xA9\"]"},
      {"line and paragraph separators escaped", "[\"\\u2028\xE2\x80\xA9\"]",
       R"(["\u2028\u2029"])"},
      {"numbers keep their text",
       "[1.50,12345678901234567890,-0,1E+2,0.000001e-5,-0.0e00]",
       "[1.50,12345678901234567890,-0,1E+2,0.000001e-5,-0.0e00]"},
      {"invalid bytes become one U+FFFD each",
       "[\"a\xFF\xE2\x82z\xED\xA0\x80\"]",
       "[\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF"
       "\xBF\xBD\"]"},
      {"surrogate pair decoded", R"(["\ud83d\ude00"])",
       "[\"\xF0\x9F\x98\x80\"]"},
      {"lone surrogates become U+FFFD",
       R"(["\ud800x\udc00\ud800\u0041\ud800\ud800"])",
       "[\"\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"
       "A\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"white space dropped",
       " { \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } ",
       R"({"a":[1,2],"b":{},"c":[]})"},
      {"literals", "[true,false,null]", "[true,false,null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = MustParse(c.input);
    EXPECT_EQ(WriteCanonical(v), c.canonical);
    // The canonical bytes are a fixed point.
    EXPECT_EQ(WriteCanonical(MustParse(c.canonical)), c.canonical);
  }
}

TEST(JsonCanonicalTest, ComputedNumbersUseTheShortestForm) {
  // The pairs mark where the notation changes: 1e-6 and 1e20 are written out, 1.5e-7 and 1e21 take
  // an exponent, which has a sign but no padding zeros. 9.999999999999999e20 lies just under the
  // limit and gets its 16 digits filled up with five zeros. The smallest subnormal and the largest
  // finite double are there for the extremes.
  const std::pair<double, const char*> cases[] = {
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {2e-10, "2e-10"},
      {1e-6, "0.000001"},
      {1e20, "100000000000000000000"},
      {0.1, "0.1"},
      {123456789, "123456789"},
      {0, "0"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1e-100, "-1e-100"},
      {9.999999999999999e20, "999999999999999900000"},
  };
  for (const auto& [d, text] : cases) {
    auto v = Value::FromDouble(d);
    // Has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(WriteCanonical(*v), text);
  }
}

TEST(JsonCanonicalTest, NonFiniteNumbersAreRefused) {
  // JSON has no way to write these, so the refusal comes when the value is made and the writers
  // never meet one.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    auto v = Value::FromDouble(d);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().Is(ErrorKind::kInvalidArgument));
  }
}

TEST(JsonCanonicalTest, ProgramTextWithInvalidBytesIsEscaped) {
  // Text built by the program (not parsed) may still hold invalid UTF-8.
  std::string out;
  AppendQuoted(out, "a\xFF\xC3(b\xE2\x80\xA8<");
  EXPECT_EQ(out, R"("a\ufffd\ufffd(b\u2028\u003c")");
  Object o;
  o.Set("k\x80", Value("v"));
  EXPECT_EQ(WriteCanonical(Value(o)), R"({"k\ufffd":"v"})");
}

TEST(JsonCanonicalTest, ProgramIntegersArePlainDecimal) {
  // The lowest 64-bit integer is spelled as a subtraction because 9223372036854775808 does not fit
  // the signed type before the minus applies. The unsigned maximum is beyond the signed range, so
  // it would come out wrong if it passed through int64_t.
  Value v(Array{Value(int64_t{-9223372036854775807 - 1}),
                Value(uint64_t{18446744073709551615u}), Value(0), Value(42u)});
  EXPECT_EQ(WriteCanonical(v),
            "[-9223372036854775808,18446744073709551615,0,42]");
}

TEST(JsonParseTest, RejectsWhatStrictJsonForbids) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"   ", 3},
      {"01", 1},
      {"[1,]", 3},
      {R"({"a":1,})", 7},
      {"// c\n1", 0},
      {"/* c */ 1", 0},
      {"NaN", 0},
      {"Infinity", 0},
      {"-Infinity", 1},
      {"-", 1},
      {"1.", 2},
      {".5", 0},
      {"+1", 0},
      {"1e", 2},
      {"1e+", 3},
      {"0x10", 1},
      {"\"abc", 4},
      {"\"a\tb\"", 2},
      {"[1 2]", 3},
      {R"({"a" 1})", 5},
      {"{a:1}", 1},
      {"'x'", 0},
      {"tru", 3},
      {"trUe", 2},
      {"nul", 3},
      {"[", 1},
      {"{", 1},
      {R"("\x")", 2},
      {R"("\u12")", 5},
      {R"("\u12g4")", 5},
      {"1 2", 2},
      {"\xEF\xBB\xBF"
       "1",
       0},
      {"[1]]", 3},
      {"{}}", 2},
      {"[1,,2]", 3},
      {R"({"a":1 "b":2})", 7},
      {"\"\\", 2},
  };
  for (const auto& [text, offset] : cases) {
    auto v = Parse(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_TRUE(v.error().Is(ErrorKind::kInvalidArgument)) << text;
    EXPECT_THAT(v.error().message(), StartsWith("json: ")) << text;
    EXPECT_THAT(v.error().message(),
                HasSubstr("at offset " + std::to_string(offset)))
        << text;
  }
}

TEST(JsonParseTest, LastDuplicateKeyWinsAtTheFirstPosition) {
  // The later value takes over the slot of the first, so a keeps its place before b although its
  // new value comes after it in the text.
  Value v = MustParse(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":5})");
  EXPECT_EQ(WriteCompact(v), R"({"a":{"x":3},"b":5,"c":4})");

  // Large objects settle duplicates the same way.
  std::string text = "{";
  // The loop leaves a trailing comma for the two repeated keys that follow. Forty-two members are
  // written and 40 must remain, with k3 still at index 3 and k39 at index 39.
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"last","k39":"end"})";
  Value big = MustParse(text);
  ASSERT_EQ(big.as_object().size(), 40u);
  EXPECT_EQ(big.as_object().members()[3].first, "k3");
  EXPECT_EQ(*big.Find("k3"), Value("last"));
  EXPECT_EQ(big.as_object().members()[39].second, Value("end"));
}

TEST(JsonParseTest, DepthLimit) {
  ParseOptions three;
  three.max_depth = 3;
  // Only containers count as levels: two arrays and an object make three, and the number inside
  // adds none. In the next input the fourth bracket, at offset 3, is one too many.
  EXPECT_TRUE(Parse("[[{\"a\":1}]]", three).has_value());
  auto deep = Parse("[[[[1]]]]", three);
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(deep.error().Is(ErrorKind::kInvalidArgument));
  EXPECT_THAT(deep.error().message(), HasSubstr("offset 3"));

  // The default allows 512 levels and refuses the 513th, without recursion on
  // the stack.
  EXPECT_TRUE(Parse(std::string(512, '[') + std::string(512, ']')).has_value());
  EXPECT_FALSE(
      Parse(std::string(513, '[') + std::string(513, ']')).has_value());
  // The brackets are never closed, so this text would be refused anyway; what matters is that the
  // call returns an error for such depth instead of exhausting the stack.
  EXPECT_FALSE(Parse(std::string(100000, '[')).has_value());
}

TEST(JsonParseTest, SizeLimit) {
  ParseOptions small;
  small.max_bytes = 8;
  // The limit is inclusive: this text has exactly 8 bytes, the next one 9.
  EXPECT_TRUE(Parse("[1,2,33]", small).has_value());
  auto v = Parse("[1,2,333]", small);
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().Is(ErrorKind::kTooLarge));
}

// The memory a parse may take for its values is capped: an input of many
// tiny values costs far more memory than bytes, and is refused once its tree
// would pass the cap, whatever its nesting; text-heavy input of the same
// size passes.
TEST(JsonParseTest, MemoryLimit) {
  ParseOptions capped;
  // The cap is 1,048,576 bytes. The zeros take two bytes of text each, so 200,000 bytes hold about
  // 100,000 values, and the cap leaves roughly ten bytes for each of them.
  capped.max_memory = 1 << 20;
  std::string zeros = "[0";
  while (zeros.size() < 200'000) zeros += ",0";
  zeros += "]";
  std::string nested = "{\"a\":[{\"b\":" + zeros + "}]}";
  std::string keys = "{";
  for (int i = 0; keys.size() < 200'000; ++i)
    keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":true";
  keys += "}";
  for (const std::string* tiny : {&zeros, &nested, &keys}) {
    auto v = Parse(*tiny, capped);
    ASSERT_FALSE(v.has_value()) << tiny->substr(0, 20);
    EXPECT_TRUE(v.error().Is(ErrorKind::kTooLarge));
    // The size limit reports the same error kind, so the word in the message is what tells the two
    // apart.
    EXPECT_THAT(v.error().message(), HasSubstr("memory"));
    EXPECT_TRUE(Parse(*tiny).has_value());  // no cap by default
  }
  std::string text = "[";
  // Strings of 200 characters fill the same amount of text with fewer than a thousand values, so
  // the cost per value hardly matters and the cap is not reached.
  for (int i = 0; text.size() < 200'000; ++i) {
    if (i) text += ',';
    text += "\"" + std::string(200, 'a' + i % 26) + "\"";
  }
  text += "]";
  EXPECT_TRUE(Parse(text, capped).has_value());
}

TEST(JsonParseTest, FirstValueOnlyIgnoresWhatFollows) {
  ParseOptions first;
  first.first_value_only = true;
  // The last column is the offset just past the value, with leading white space included, hence 5
  // for "  [1]x". For "01" the first value is 0 and ends at 1, though the whole text is no valid
  // JSON.
  const std::tuple<std::string, std::string, size_t> cases[] = {
      {R"({"a":1} trailing {garbage)", R"({"a":1})", 7},
      {"  [1]x", "[1]", 5},
      {"123abc", "123", 3},
      {"1 2", "1", 1},
      {"\"s\"\"t\"", "\"s\"", 3},
      {"null,", "null", 4},
      {"01", "0", 1},
  };
  for (const auto& [text, compact, end] : cases) {
    auto v = Parse(text, first);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(WriteCompact(*v), compact);
    auto p = ParseFirstValue(text);
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(p->end, end) << text;
    // Without the option the same text must fail, which shows that it is the option that tolerates
    // the tail.
    EXPECT_FALSE(Parse(text).has_value()) << text;
  }
  // The option forgives only what comes after a complete value; a missing or unfinished one is
  // still an error.
  EXPECT_FALSE(Parse("  ", first).has_value());
  EXPECT_FALSE(Parse("[1,", first).has_value());
}

TEST(JsonParseTest, StringsWithoutEscapesAndWithThemDecodeAlike) {
  // The first and last strings contain no escapes, one in ASCII and one in raw UTF-8; the middle
  // one mixes several. Note that \/ decodes to a plain slash.
  Value v = MustParse(R"(["plain","caf\u00e9 \"q\" \\ \/","日本"])");
  const Array& a = v.as_array();
  EXPECT_EQ(a[0].as_string(), "plain");
  EXPECT_EQ(a[1].as_string(), "caf\xC3\xA9 \"q\" \\ /");
  EXPECT_EQ(a[2].as_string(), "日本");
}

TEST(JsonNumberTest, TextIsExactAndGettersConvert) {
  // GetInt64 goes by how the number is written, so 1e2 is refused although it equals 100.
  // GetDouble gives nothing for 1e400, which overflows, but 0.0 for 1e-400, which underflows.
  Value v = MustParse(
      "[1.50,12345678901234567890,-0,1e2,-9223372036854775808,1e400,1e-400,7]");
  const Array& a = v.as_array();
  EXPECT_EQ(a[0].number_text(), "1.50");
  EXPECT_EQ(a[0].GetDouble(), 1.5);
  EXPECT_EQ(a[0].GetInt64(), std::nullopt);  // a fraction
  EXPECT_EQ(a[1].number_text(), "12345678901234567890");
  EXPECT_EQ(a[1].GetInt64(), std::nullopt);  // out of range
  EXPECT_EQ(a[2].GetInt64(), 0);
  // The sign bit is tested because -0.0 == 0.0 holds, so a comparison would not notice a lost
  // minus.
  EXPECT_TRUE(std::signbit(*a[2].GetDouble()));
  EXPECT_EQ(a[3].GetInt64(), std::nullopt);  // an exponent
  EXPECT_EQ(a[3].GetDouble(), 100.0);
  EXPECT_EQ(a[4].GetInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(a[5].GetDouble(), std::nullopt);
  EXPECT_EQ(a[6].GetDouble(), 0.0);
  EXPECT_EQ(a[7].GetInt64(), 7);
  EXPECT_EQ(Value("7").GetInt64(), std::nullopt);
  EXPECT_EQ(Value(true).GetDouble(), std::nullopt);
  // Numbers compare by their text.
  EXPECT_NE(a[0], *Value::NumberFromText("1.5"));
  EXPECT_EQ(a[0], *Value::NumberFromText("1.50"));
}

TEST(JsonNumberTest, NumberFromTextAcceptsOnlyJsonNumbers) {
  for (const char* good :
       {"0", "-0", "1.5e-7", "1E+21", "12345678901234567890123"}) {
    auto v = Value::NumberFromText(good);
    ASSERT_TRUE(v.has_value()) << good;
    EXPECT_EQ(v->number_text(), good);
  }
  // White space around the number is refused here, while Parse allows it around any value: the
  // text is kept exactly as given and must be the number alone.
  for (const char* bad :
       {"", "01", "1.", "+1", " 1", "1 ", "NaN", "0x1", ".5", "1e", "--1"}) {
    auto v = Value::NumberFromText(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_TRUE(v.error().Is(ErrorKind::kInvalidArgument));
  }
}

TEST(JsonObjectTest, InsertionOrderSetFindErase) {
  // z comes first and stays first after its value is replaced, while the new key m goes to the
  // end. The second Erase returns false because the key is already gone.
  Object o{{"z", 1}, {"a", 2}};
  o.Set("m", Value("x"));
  o.Set("z", Value(3));  // replaced in place
  EXPECT_EQ(WriteCompact(Value(o)), R"({"z":3,"a":2,"m":"x"})");
  ASSERT_NE(o.Find("a"), nullptr);
  EXPECT_EQ(o.Find("A"), nullptr);
  EXPECT_TRUE(o.Erase("a"));
  EXPECT_FALSE(o.Erase("a"));
  EXPECT_EQ(WriteCompact(Value(o)), R"({"z":3,"m":"x"})");
  // Equality does not depend on member order.
  EXPECT_EQ(Value(Object{{"a", 1}, {"b", 2}}),
            Value(Object{{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value(Object{{"a", 1}, {"b", 2}}),
            Value(Object{{"b", 2}, {"a", 2}}));
  // Here one object is contained in the other, which a comparison that walks only the left side's
  // members would take for equal.
  EXPECT_NE(Value(Object{{"a", 1}}), Value(Object{{"a", 1}, {"b", 2}}));
  // Find on a value that is no object gives a null pointer, so a lookup needs no type test before
  // it.
  EXPECT_EQ(Value().Find("a"), nullptr);
}

TEST(JsonWriterTest, IndentedMatchesTheTwoSpaceLayout) {
  // Empty containers stay on one line, and the characters < and > are escaped in this layout as
  // well. The width of 4 at the end is checked only by reading the text back.
  Value v = MustParse(R"({"b":[1,{"c":"<x>"},[],{}],"a":{"d":null},"e":1.50})");
  EXPECT_EQ(WriteIndented(v),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": \"\\u003cx\\u003e\"\n"
            "    },\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"a\": {\n"
            "    \"d\": null\n"
            "  },\n"
            "  \"e\": 1.50\n"
            "}");
  EXPECT_EQ(WriteIndented(Value(Array{})), "[]");
  EXPECT_EQ(WriteIndented(Value("s")), "\"s\"");
  EXPECT_EQ(MustParse(WriteIndented(v, 4)), v);
}

TEST(JsonWriterTest, CompactKeepsMemberOrder) {
  // The < is given as an escape because the writer always escapes it; with a raw one the output
  // could not equal the input.
  std::string text =
      R"({"b":1,"a":[true,false,null,"\u003c"],"c":{"y":-0.5e3,"x":""}})";
  EXPECT_EQ(WriteCompact(MustParse(text)), text);
  std::string out = "prefix:";
  // Both calls add to what the string already holds. The canonical one sorts the keys, so b and a
  // change places.
  AppendCompact(out, MustParse("[1]"));
  AppendCanonical(out, MustParse(R"({"b":1,"a":2})"));
  EXPECT_EQ(out, R"(prefix:[1]{"a":2,"b":1})");
}

TEST(JsonValueTest, TypesAndTypedGetters) {
  EXPECT_EQ(Value().type(), Type::kNull);
  // A null pointer has to become JSON null and a string literal a string; a literal would also
  // convert to bool, so adding constructors can change which one is picked.
  EXPECT_EQ(Value(nullptr).type(), Type::kNull);
  EXPECT_EQ(Value(false).type(), Type::kBool);
  EXPECT_EQ(Value("x").type(), Type::kString);
  EXPECT_EQ(Value(std::string_view("x")).type(), Type::kString);
  EXPECT_EQ(Value(3).type(), Type::kNumber);
  EXPECT_EQ(Value(Array{}).type(), Type::kArray);
  EXPECT_EQ(Value(Object{}).type(), Type::kObject);
  EXPECT_EQ(TypeName(Type::kObject), "object");
  EXPECT_EQ(Value(true).GetBool(), true);
  // Getters do not convert between types: 1 is not read as true, nor a number as its text.
  EXPECT_EQ(Value(1).GetBool(), std::nullopt);
  EXPECT_EQ(Value("s").GetString(), "s");
  EXPECT_EQ(Value(1).GetString(), std::nullopt);
}

}  // namespace
}  // namespace orvane::json
