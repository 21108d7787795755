/*
 * Checks the text helpers. These cover Unicode white-space collapsing and trimming, tag
 * normalisation, ASCII-only case comparison, lossy UTF-8 decoding, site labels, and RFC 3339
 * formatting, parsing and ordering. They also cover random UUIDs and full Unicode lower-casing.
 * The lower-casing tests use ICU's whole-string utf8ToLower as the reference, on random mixes of
 * tricky pieces and on every character below U+10000 in several contexts. Byte strings are spelled
 * out as escapes so that ill-formed UTF-8 can be fed in on purpose.
 */
#include "store/text.hpp"

#include <gtest/gtest.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/utf8.h>

#include <random>
#include <regex>
#include <set>

using namespace orvik;

// Any run of Unicode white space, including tab, newline and no-break space, becomes one space,
// and the ends are trimmed. Zero-width characters and control bytes such as 0x01 are not white
// space and stay.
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

// An empty result after trimming becomes nullopt. Unlike collapse_whitespace, inner runs such as
// the two spaces in "a  b" are kept.
TEST(Text, TrimmedOptional) {
  EXPECT_FALSE(trimmed_optional_text(std::nullopt));
  EXPECT_FALSE(trimmed_optional_text(std::string("\xE3\x80\x80")));
  EXPECT_EQ(*trimmed_optional_text(std::string(" a  b\n")), "a  b");
}

// Leading '#' signs are dropped, then the text is lower-cased, and empty results are discarded.
// Duplicates keep the first spelling's position, so B,a,b,A gives b,a. "# News" keeps its inner
// space because only the outer white space is trimmed.
TEST(Text, NormalizeTags) {
  EXPECT_EQ(normalize_tags({"##News", "news", " News ", "#", ""}), std::vector<std::string>{"news"});
  EXPECT_EQ(normalize_tags({"# News"}), std::vector<std::string>{" news"});
  EXPECT_EQ(normalize_tags({"c#", "a b"}), (std::vector<std::string>{"c#", "a b"}));
  // Full lower-casing: final sigma, and one character becoming two.
  EXPECT_EQ(normalize_tags({"ΟΔΟΣ", "İ"}), (std::vector<std::string>{"οδος", "i̇"}));
  EXPECT_EQ(normalize_tags({"B", "a", "b", "A"}), (std::vector<std::string>{"b", "a"}));
}

// '@' and '[' sit right beside A–Z and differ from '`' and '{' by the same 0x20 that separates
// letter cases. They must still compare unequal.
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

// next_char advances i past what it reads. A bad byte such as 0xFF consumes one byte and yields
// U+FFFD, while a four-byte sequence yields one character above U+FFFF.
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

// Fractions use the shortest of 0, 3, 6 or 9 digits that holds the nanoseconds exactly. So
// 500000000 gives ".500", 123456000 gives ".123456", and 123456700 needs all nine. The offset is
// always +00:00.
TEST(Text, Rfc3339Fractions) {
  EXPECT_EQ(format_rfc3339(1735787045, 0), "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(format_rfc3339(1735787045, 500000000), "2025-01-02T03:04:05.500+00:00");
  EXPECT_EQ(format_rfc3339(1735787045, 123456000), "2025-01-02T03:04:05.123456+00:00");
  EXPECT_EQ(format_rfc3339(1735787045, 123456700), "2025-01-02T03:04:05.123456700+00:00");
  std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(now_rfc3339(), form));
}

// The pattern requires version 4 and a variant nibble of 8–b. char_count counts code points, so
// "héllo" has 6 bytes but 5 characters.
TEST(Text, UuidAndCounts) {
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = new_uuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, new_uuid());
  EXPECT_EQ(char_count("h\xC3\xA9llo"), 5u);
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9"));
}

// The parser accepts second 60, lower-case t and z, and a space in place of T. It also accepts
// fractions of any length, year 0000 and offsets up to ±23:59. It refuses missing parts,
// impossible dates, out-of-range fields, a bare point, colonless offsets, and any extra text
// before or after.
TEST(Text, Rfc3339Reading) {
  const char* accepted[] = {
      "2024-02-29T23:59:60Z",          // a leap year's last day, a leap second
      "2023-12-31t00:00:00z",          // lower-case letters
      "2023-12-31 00:00:00+00:00",     // a blank between date and time
      "1985-04-12T23:20:50.52Z",
      "1996-12-19T16:39:57-08:00",
      "2000-02-29T00:00:00.000000000000000001+14:59",  // a fraction longer than nanoseconds
      "0000-01-01T00:00:00Z",
      "2100-04-30T12:00:00-23:59",
  };
  for (const char* text : accepted) EXPECT_TRUE(parse_rfc3339(text).has_value()) << text;
  const char* refused[] = {
      "2024-01-02",                  // a date without a time
      "2024-01-02T03:04:05",         // no offset
      "2023-02-29T00:00:00Z",        // not a leap year
      "1900-02-29T00:00:00Z",        // a century that is not a leap year
      "2024-04-31T00:00:00Z",        // April has 30 days
      "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z", "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z", "2024-01-01T23:60:00Z", "2024-01-01T23:59:61Z",
      "2024-01-01T00:00:00.Z",       // a point without digits
      "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00+01:60", "2024-01-01T00:00:00+0100",
      "2024-01-01T00:00:00Zx", " 2024-01-01T00:00:00Z", "2024-1-01T00:00:00Z", "2024-01-01X00:00:00Z",
      "2024-01-01T00:00:00UTC", "24-01-01T00:00:00Z", "",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

// compare_instants returns -1, 0 or 1 after applying offsets. Fractions compare by their digits
// beyond nanoseconds, so ".0000000001" is later than no fraction.
TEST(Text, Rfc3339InstantsCompareAcrossOffsetsAndFractions) {
  auto cmp = [](const char* a, const char* b) { return compare_instants(*parse_rfc3339(a), *parse_rfc3339(b)); };
  EXPECT_EQ(cmp("2024-01-01T10:00:00+02:00", "2024-01-01T08:00:00Z"), 0);
  EXPECT_EQ(cmp("2024-01-01T00:30:00+01:00", "2023-12-31T23:59:59Z"), -1);
  EXPECT_EQ(cmp("2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00.500000000000Z"), 0);
  EXPECT_EQ(cmp("2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00.49999999999Z"), 1);
  EXPECT_EQ(cmp("2024-01-01T00:00:00Z", "2024-01-01T00:00:00.0000000001Z"), -1);
  // A leap second lies after every fraction of the second before it and before the next minute.
  EXPECT_EQ(cmp("2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999Z"), 1);
  EXPECT_EQ(cmp("2016-12-31T23:59:60.9Z", "2017-01-01T00:00:00Z"), -1);
  EXPECT_EQ(cmp("1969-12-31T23:59:59Z", "1970-01-01T00:00:00Z"), -1);
}

// Each input puts non-ASCII characters after runs of ASCII, including runs of eight or more bytes.
// A bulk path over plain bytes and the per-character rules then both have to give the same
// answers.
TEST(Text, FastPathsAgreeWithTheCharacterRules) {
  // Runs of ASCII and of characters that cannot be white space, around ones that are.
  EXPECT_EQ(collapse_whitespace("long ascii run\xC2\xA0then\xE2\x80\x83" "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC\xC2\xA9"),
            "long ascii run then caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC\xC2\xA9");
  EXPECT_EQ(collapse_whitespace("\xC2\x85" "a\xE1\x9A\x80" "b\xE2\x80\xAF"), "a b");
  EXPECT_TRUE(is_valid_utf8("eight ascii bytes then \xC3\xA9 and more ascii"));
  EXPECT_FALSE(is_valid_utf8("eight ascii bytes then \xC3 and more ascii"));
  // The bytes form an encoded surrogate after eight ASCII bytes; is_valid_utf8 must reject it even
  // though each byte looks like a lead or continuation byte.
  EXPECT_FALSE(is_valid_utf8("12345678\xED\xA0\x80"));  // a surrogate
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    std::string id = new_uuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // All 300 UUIDs must differ, not only the pair checked earlier.
  EXPECT_EQ(seen.size(), 300u);
}

// A truncated but otherwise well-begun sequence becomes one U+FFFD. Overlong forms and encoded
// surrogates can never start a valid sequence, so each of their bytes is replaced separately.
TEST(Text, DecodeUtf8LossyReplacesEachIllFormedSequence) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"valid text is kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a lone Latin-1 byte", "caf\xE9!", "caf" + r + "!"},
      {"a truncated sequence is one replacement", "a\xE2\x82" "b", "a" + r + "b"},
      {"a stray continuation byte", "\x80x", r + "x"},
      {"an overlong form, byte by byte", "\xC0\xAF", r + r},
      {"an encoded surrogate, byte by byte", "\xED\xA0\x80", r + r + r},
      {"a sequence cut off at the end", "ok\xF0\x9F\x98", "ok" + r},
      {"NUL survives", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.name;
}

// Full lower-casing depends on context. Σ becomes final ς only after a letter and when no letter
// follows, as in "AΣ." but not "AΣb" or a lone "Σ". Some letters grow: İ becomes i plus a
// combining dot.
TEST(Text, LowerCaseIsUnicodeFull) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz", "abc xyz"},
      {"ΟΔΟΣ ΚΑΙ", "οδος και"},  // final sigma at a word's end
      {"ΣΑ Σ AΣ. AΣb", "σα σ aς. aσb"},
      {"İstanbul", "i\u0307stanbul"},  // one letter becomes two
      {"STRAẞE", "straße"},
      {std::string(100, 'A') + " ÉTÉ " + std::string(100, 'B') + " ΟΔΟΣ", std::string(100, 'a') + " été " +
                                                                             std::string(100, 'b') + " οδος"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_unicode(in), out) << in;
}

// Lowered piece by piece or whole by ICU: the same text.
TEST(Text, LowerCaseAgreesWithIcuOnWholeTexts) {
  // This is the reference: ICU lowers the whole string at once with the root locale, no options
  // and no edit record.
  auto whole = [](const std::string& text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::ErrorCode status;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    return out;
  };
  // The fixed seed makes the 6000 random texts, each up to 39 pieces, the same on every run, so a
  // failure can be reproduced.
  std::mt19937 rng(3);
  const std::vector<std::string> pieces = {
      "A", "b", "Σ", "σ", "İ", "É", ".", "'", "\u00AD", " ", "\n", "\u00A0", "\u3000", "x", "Ω", "ﬁ",
      std::string(70, 'Q'), "MiXeD CaSe\tWoRdS", "@[`{Z",             // ASCII around the letters' edges
      "\t", "\v", "\f", "\r", std::string("\x08\x0E\x1F\x21\x7F\0", 6),  // around white space's edges
      "Ⱥ", "ẞ", "\U00010400", "\U0001F600", "\u0301", "東",           // longer, shorter, above U+FFFF
      "\xC3", "\xFF", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\x80"};  // ill-formed bytes
  for (int n = 0; n < 6000; ++n) {
    std::string text;
    int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    EXPECT_EQ(to_lower_unicode(text), whole(text)) << text;
  }
}

// Every character below U+10000 lowers as ICU lowers it, alone, between
// letters, next to capital sigma and at a word's edges.
TEST(Text, LowerCaseAgreesWithIcuOnEveryCharacter) {
  // Same ICU reference as above, repeated here because each test keeps its own lambda.
  auto whole = [](const std::string& text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::ErrorCode status;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    return out;
  };
  int differing = 0;
  // The loop starts above ASCII and skips the surrogate range, which cannot be encoded. It stops
  // after ten mismatches to keep the output short.
  for (UChar32 c = 0x80; c < 0x10000 && differing < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[4];
    int32_t len = 0;
    // Characters from 0x80 to 0xFFFF encode to two or three bytes, so the four-byte buffer is
    // enough.
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
    const std::string ch(buf, static_cast<std::size_t>(len));
    // Each character is placed alone, after a letter, on both sides of a capital sigma, doubled,
    // and next to a tab and an ASCII run. This covers the contexts where final-sigma and word-edge
    // rules apply.
    const std::string text = ch + " A" + ch + "Σ " + "Σ" + ch + " xΣ" + ch + " " + ch + ch + "Z\tABCDEFGH" + ch;
    if (to_lower_unicode(text) != whole(text)) {
      ++differing;
      ADD_FAILURE() << "U+" << std::hex << c << ": " << text;
    }
  }
}
