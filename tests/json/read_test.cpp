/*
 * Tests for the JSON reader. parse turns text into a Value that keeps member order and repeated
 * keys, sorts numbers into unsigned, signed and floating kinds, and refuses bad text with a fixed
 * English message that ends in a line and column. describe and format_f64 produce the "found" part
 * of type errors, and the typed readers (read_string, read_u32, read_unit_variant and the rest)
 * build their refusals from them. Because other code and tests compare these texts, every expected
 * string here is exact.
 */
#include "json/read.hpp"

#include <gtest/gtest.h>

#include "json/value.hpp"

using namespace orvik::json;

namespace {
// On a failed parse the test is marked failed but still gets a default Value, so later checks fail
// on its kind instead of reading an error result.
Value parsed(const std::string& text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
  return v.ok() ? *v : Value();
}
}  // namespace

TEST(JsonParse, KeepsMemberOrderAndRepeatedKeys) {
  // The repeated "b" stays a separate third member; nothing is merged while parsing.
  Value v = parsed(R"({"b": 1, "a": [true, null, "x"], "b": 2})");
  ASSERT_TRUE(v.is_object());
  const auto& m = v.as_object();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[2].first, "b");
  // A lookup sees the last of a repeated key, as a map built from the text would.
  EXPECT_EQ(v.find("b")->as_unsigned(), 2u);
  // An absent key gives a null pointer, not an error.
  EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(JsonParse, NumberKinds) {
  EXPECT_EQ(parsed("5").kind(), Kind::Unsigned);
  EXPECT_EQ(parsed("-5").kind(), Kind::Signed);
  EXPECT_EQ(parsed("1.5").kind(), Kind::Float);
  EXPECT_EQ(parsed("1e3").kind(), Kind::Float);
  // The largest 64-bit unsigned value still parses as Unsigned; one more, on the next line, does
  // not.
  EXPECT_EQ(parsed("18446744073709551615").as_unsigned(), 18446744073709551615ull);
  // Beyond 64 bits a whole number becomes floating point.
  EXPECT_EQ(parsed("18446744073709551616").kind(), Kind::Float);
  // A negative zero is no whole number: counts refuse it.
  EXPECT_EQ(parsed("-0").kind(), Kind::Float);
  EXPECT_EQ(parsed("0").kind(), Kind::Unsigned);
  // The refusal shows -0 as `-0.0`, the same float text describe gives 2.0 as "2.0".
  EXPECT_EQ(read_u32(parsed("-0")).error(), "invalid type: floating point `-0.0`, expected u32");
  // The same refusal for an array element shows the typed readers work on any Value, not only a
  // top-level one.
  EXPECT_EQ(read_u16(parsed("[-0]").as_array()[0]).error(), "invalid type: floating point `-0.0`, expected u16");
}

TEST(JsonParse, RefusesMalformedTextWithAPosition) {
  // Each text breaks a different rule: empty input, unclosed object, trailing comma, missing
  // colon, cut-off literal, two values, text after the value, a lone surrogate escape and a raw
  // control byte.
  const char* bad[] = {"", "{", "[1,]", "{\"a\" 1}", "tru", "1 2", "{} x", "\"\\ud800\"", "\"a\x01\""};
  for (const char* text : bad) {
    auto v = parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
  }
  // Whitespace around the value is allowed, but a leading byte order mark on the next line is
  // refused.
  EXPECT_TRUE(parse(" \t\r\n{}\n ").ok());
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}").ok());
  auto trailing = parse("{} x");
  // In "{} x" the x is the fourth character, so it is reported at column 4.
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 4");
}

// The refusal says what is wrong in our own words: never the parser's internal
// tags, never the bytes it last read (which need not be UTF-8 at all).
TEST(JsonParse, RefusalTextsAreOurOwnValidUtf8Words) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The column is that of the last character read when the fault was found: in "1e400" that is the
  // final 0 at column 5, and in "[-1e999]" the last 9 at column 7.
  const Case cases[] = {
      {std::string("\"\xE9\"", 3), "invalid UTF-8 in a string at line 1 column 3"},
      {"[\"ok\", \"\xFF\xFE\"]", "invalid UTF-8 in a string at line 1 column 9"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "invalid unicode code point at line 1 column 8"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"tru", "expected ident at line 1 column 3"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\"}", "expected `,` or `}` at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "expected value at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.ok()) << c.error;
    EXPECT_EQ(v.error(), c.error);
    EXPECT_EQ(v.error().find("json.exception"), std::string::npos) << v.error();
    // Every byte of the message must be ASCII. So even a refusal of invalid UTF-8 input cannot
    // carry the input's bytes.
    for (unsigned char byte : v.error()) EXPECT_LT(byte, 0x80) << c.error;
  }
}

// A float always shows a fraction or an exponent, and a string is quoted with its escapes written
// again, so the text stays on one line.
TEST(JsonDescribe, FoundTexts) {
  struct Case {
    const char* json;
    const char* found;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e20", "floating point `1e20`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"0.001", "floating point `0.001`"},
      {"1e-7", "floating point `1e-7`"},
      {"\"x\"", "string \"x\""},
      {R"("a\"b\\c\nd\te")", R"(string "a\"b\\c\nd\te")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  // describe is given the parsed value, so these cases also show that 1e15 parses as Float and is
  // written out in full.
  for (const auto& c : cases) EXPECT_EQ(describe(parsed(c.json)), c.found) << c.json;
}

// Where the written-out form gives way to the exponent form, on both sides.
TEST(JsonDescribe, FloatTextsAtTheLayoutEdges) {
  struct Case {
    double value;
    const char* text;
  };
  // Written-out form is used from 1e-5 up to below 1e16, and exponent form outside that range.
  // Unlike format_float32 in the writer, a positive exponent has no plus sign: 1e16 gives "1e16".
  const Case cases[] = {
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {-2.5e-7, "-2.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1e300, "-1e300"},
      {5e-324, "5e-324"},
      {-0.5, "-0.5"},
  };
  // The shortest digits that read back to the same double are used, so 0.1 + 0.2 shows all
  // seventeen of its digits.
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

// "invalid type" means the JSON kind is wrong. "invalid value" means a whole number lies outside
// the target range: -1 and 4294967296 (2^32) for u32, and 70000 for u16.
TEST(JsonTypedReaders, RefusalTexts) {
  EXPECT_EQ(read_string(parsed("5")).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_string(parsed("null")).error(), "invalid type: null, expected a string");
  // For an optional string, null is accepted and means the value is absent.
  EXPECT_FALSE(read_optional_string(parsed("null"))->has_value());
  EXPECT_EQ(read_bool(parsed("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_bool(parsed("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_u32(parsed("15.5")).error(), "invalid type: floating point `15.5`, expected u32");
  EXPECT_EQ(read_u32(parsed("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_u32(parsed("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*read_u32(parsed("4294967295")), 4294967295u);
  EXPECT_EQ(read_u16(parsed("70000")).error(), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(*read_u16(parsed("0")), 0u);
  EXPECT_EQ(read_string_list(parsed("null")).error(), "invalid type: null, expected a sequence");
  // A list is refused at its first bad element, and the message names that element, not the list.
  EXPECT_EQ(read_string_list(parsed("[\"a\", 7]")).error(), "invalid type: integer `7`, expected a string");
  EXPECT_TRUE(read_string_list(parsed("[]"))->empty());
}

// read_unit_variant returns the position of the matching name among those it is given: 0 for
// "none" and 1 for "html". It accepts a bare string or a one-key object whose value is null. Names
// must match case exactly, so "HTML" and "Html" are refused.
TEST(JsonTypedReaders, UnitVariants) {
  struct Case {
    const char* json;
    int index;
    const char* error;
  };
  const Case cases[] = {
      {"\"none\"", 0, nullptr},
      {"\"html\"", 1, nullptr},
      {"{\"html\": null}", 1, nullptr},
      {"\"HTML\"", -1, "unknown variant `HTML`, expected `none` or `html`"},
      {"{\"Html\": null}", -1, "unknown variant `Html`, expected `none` or `html`"},
      {"{}", -1, "invalid value: map, expected map with a single key"},
      {"{\"html\": null, \"none\": null}", -1, "invalid value: map, expected map with a single key"},
      {"{\"html\": 1}", -1, "invalid type: integer `1`, expected unit"},
      {"{\"html\": {}}", -1, "invalid type: map, expected unit"},
      {"1", -1, "invalid type: integer `1`, expected string or map"},
      {"null", -1, "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    // The names are passed in order, so their order sets the index the reader returns.
    auto r = read_unit_variant(parsed(c.json), "none", "html");
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      EXPECT_EQ(*r, c.index);
    }
  }
  // Create requests also take an empty object as the member's value.
  EXPECT_EQ(*read_unit_variant(parsed("{\"html\": {}}"), "none", "html", true), 1);
}

TEST(JsonParse, RefusesContainersNestedTooDeep) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 levels of nesting are accepted and 128 are refused. The error points at the 128th opening
  // bracket, column 128.
  EXPECT_TRUE(parse(nested(127)).ok());
  auto refused = parse(nested(128));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 128");
  // Objects count alike, and a bracket inside a string does not count.
  std::string objects = "{\"[\":";
  // The first key is "[" so a bracket inside a string is present. This loop adds 127 more objects,
  // 128 in all.
  for (int i = 1; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  auto deep_objects = parse(objects);
  ASSERT_FALSE(deep_objects.ok());
  // Each opening "{\"x\":" is five characters, so the 128th brace starts at column 127 × 5 + 1 =
  // 636.
  EXPECT_EQ(deep_objects.error(), "recursion limit exceeded at line 1 column 636");
  // A body of megabytes of brackets is refused, not a crash.
  EXPECT_FALSE(parse(std::string(2'000'000, '[')).ok());
}
