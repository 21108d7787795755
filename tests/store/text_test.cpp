#include "store/text.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace orvik;

TEST(Text, CollapseWhitespace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\t\n\xC2\xA0" "b", "a b"},
      {"  lead and trail  ", "lead and trail"},
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},  // U+200B is not white space
      {"\xE3\x80\x80\xE2\x80\xA8", ""},                        // U+3000, U+2028
      {"", ""},
      {"x\x01y  z", "x\x01y z"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

TEST(Text, TrimmedOptional) {
  EXPECT_FALSE(trimmed_optional_text(std::nullopt));
  EXPECT_FALSE(trimmed_optional_text(std::string("\xE3\x80\x80")));
  EXPECT_EQ(*trimmed_optional_text(std::string(" a  b\n")), "a  b");
}

TEST(Text, NormalizeTags) {
  EXPECT_EQ(normalize_tags({"##News", "news", " News ", "#", ""}), std::vector<std::string>{"news"});
  EXPECT_EQ(normalize_tags({"# News"}), std::vector<std::string>{" news"});
  EXPECT_EQ(normalize_tags({"c#", "a b"}), (std::vector<std::string>{"c#", "a b"}));
  // Full lower-casing: final sigma, and one character becoming two.
  EXPECT_EQ(normalize_tags({"ΟΔΟΣ", "İ"}), (std::vector<std::string>{"οδος", "i̇"}));
  EXPECT_EQ(normalize_tags({"B", "a", "b", "A"}), (std::vector<std::string>{"b", "a"}));
}

TEST(Text, EqualsIgnoringAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Work", "wORK", true},
      {"SQLITE3", "sqlite3", true},
      {"", "", true},
      {"work", "works", false},
      {"@[", "`{", false},                   // neighbours of A-Z are not folded
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Text, NextCharReadsInvalidBytesAsReplacement) {
  const std::string text = "\xC3\xA9\xFF" "a\xF0\x9F\x98\x80";
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(next_char(text, i));
  EXPECT_EQ(chars, (std::vector<char32_t>{0xE9, 0xFFFD, 'a', 0x1F600}));
}

TEST(Text, SiteLabel) {
  EXPECT_EQ(site_label(std::string("www.example.com")), "example.com");
  EXPECT_EQ(site_label(std::string("www.www.example.com")), "example.com");
  EXPECT_EQ(site_label(std::string("wwwexample.com")), "wwwexample.com");
  EXPECT_EQ(site_label(std::string("a.www.b")), "a.www.b");
  EXPECT_EQ(site_label(std::string("www.www.")), "");
  EXPECT_EQ(site_label(std::nullopt), "unknown site");
}

TEST(Text, Rfc3339Fractions) {
  EXPECT_EQ(format_rfc3339(1735787045, 0), "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(format_rfc3339(1735787045, 500000000), "2025-01-02T03:04:05.500+00:00");
  EXPECT_EQ(format_rfc3339(1735787045, 123456000), "2025-01-02T03:04:05.123456+00:00");
  EXPECT_EQ(format_rfc3339(1735787045, 123456700), "2025-01-02T03:04:05.123456700+00:00");
  std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(now_rfc3339(), form));
}

TEST(Text, UuidAndCounts) {
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = new_uuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, new_uuid());
  EXPECT_EQ(char_count("h\xC3\xA9llo"), 5u);
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9"));
}
