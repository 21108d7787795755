/*
 * Tests for the JSON Writer, which appends to a string the caller owns. They cover string
 * escaping, both through a Writer and through the static append_escaped. They also cover the
 * compact and pretty layouts that come from the begin/end, key and member calls, and the static
 * format_float32. Expected texts are exact, so any change in spacing, escapes or number text fails
 * here.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using orvik::json::Writer;

TEST(JsonWriter, EscapesLikeTheStoredFiles) {
  std::string out;
  Writer w(out);
  w.string("a\"b\tc\x01\xC3\xA9/\\\x7F\b\f\r\n");
  EXPECT_EQ(out, "\"a\\\"b\\tc\\u0001\xC3\xA9/\\\\\x7F\\b\\f\\r\\n\"");
}

TEST(JsonWriter, EscapesWhereverTheyStandInALongText) {
  // Every byte that needs an escape, at every offset of a longer plain text.
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xc3\xa9"};
  const std::string escaped[] = {"\\\"", "\\\\", "\\n", "\\u0000", "\\u001f", "\x7f", "\xc3\xa9"};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    // The special byte is moved from the first position to the last, and the plain text around it
    // is always 20 bytes long.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text = std::string(at, 'a') + specials[k] + std::string(20 - at, 'b');
      std::string out;
      Writer::append_escaped(out, text);
      EXPECT_EQ(out, "\"" + std::string(at, 'a') + escaped[k] + std::string(20 - at, 'b') + "\"") << k << " at " << at;
    }
  }
}

TEST(JsonWriter, PrettyLayout) {
  std::string out;
  // The second argument selects the pretty layout: two-space indent, one member per line and ": "
  // after keys, while empty containers stay as [] and {}.
  Writer w(out, true);
  w.begin_array();
  w.begin_object();
  w.member("id", "a");
  w.member("mode", "html");
  w.end_object();
  w.begin_object();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("obj");
  w.begin_object();
  w.end_object();
  w.end_object();
  w.end_array();
  EXPECT_EQ(out,
            "[\n  {\n    \"id\": \"a\",\n    \"mode\": \"html\"\n  },\n  {\n    \"empty\": [],\n    \"obj\": {}\n  }\n]");
}

TEST(JsonWriter, CompactLayout) {
  std::string out;
  // By default the layout is compact, with no spaces or newlines.
  Writer w(out);
  w.begin_object();
  // The std::uint64_t{1} argument picks the whole-number form of member, which writes 1 rather
  // than a float.
  w.member("a", std::uint64_t{1});
  w.key("b");
  w.null();
  w.key("c");
  w.begin_array();
  w.boolean(true);
  w.boolean(false);
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, "{\"a\":1,\"b\":null,\"c\":[true,false]}");
}

// Shortest digits that read back to the same float. Written-out form is used up to below 1e13 and
// down to 1e-6, and exponent form with an explicit plus sign elsewhere: 1e12f gives
// "1000000000000.0" but 1e13f gives "1e+13".
TEST(JsonWriter, Float32ShortestForms) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {10.0f, "10.0"},        {1.0f / 3.0f, "0.33333334"}, {0.5f, "0.5"},     {0.0f, "0.0"},
      // Zero is zero whatever its sign.
      {-0.0f, "0.0"},
      {1e-7f, "1e-7"},        {1.5e13f, "1.5e+13"},        {1e12f, "1000000000000.0"},
      {1.25e-6f, "0.00000125"}, {-2.5f, "-2.5"},           {123456.78f, "123456.78"},
      // The edges of the written-out form.
      {1e13f, "1e+13"},         {9.999999e12f, "9999999000000.0"}, {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},   {-3.4028235e38f, "-3.4028235e+38"}, {1.4e-45f, "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(Writer::format_float32(c.value), c.text) << c.text;
  // Infinity and NaN have no JSON number form and are written as null.
  EXPECT_EQ(Writer::format_float32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(Writer::format_float32(std::nanf("")), "null");
}
