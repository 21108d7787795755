#include "retrieval/archive_score.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "store/text.hpp"

using namespace orvik;

namespace {

float score(std::string_view text, std::string_view term) {
  return score_term(text, archive_word_list(text), term);
}

}  // namespace

TEST(ScoreTerm, Rules) {
  const std::string long_term = "abcdefghijklmnopqrstuvwx";  // 24 characters: up to 6 edits are near
  std::string six_off = long_term;
  for (int i = 0; i < 6; ++i) six_off[i * 4] = '9';
  std::string twenty = long_term.substr(0, 20);
  std::string five_off = twenty;
  for (int i = 0; i < 5; ++i) five_off[i * 4] = '9';
  const struct {
    std::string text;
    std::string term;
    float score;
  } cases[] = {
      {"xx foobar yy", "oba", 10.0f},
      {"foobar", "foobar", 10.0f},
      {"one two", "e t", 10.0f},  // across words
      {"abd", "abc", 4.0f},
      {"zz abd q", "abc", 4.0f},
      {"axbc", "abc", 4.0f},
      {"ab", "abc", 4.0f},
      {"axbxc", "abc", 4.0500002f},
      {"xaxbxcx", "abc", 4.0500002f},
      {"axbxc abd", "abc", 4.0500002f},  // the best word counts
      {"xyz", "abc", 0.0f},
      {"cba", "abc", 0.0f},
      {"", "abc", 0.0f},
      {" \n\t ", "abc", 0.0f},
      {"abcdefgh", "abxdefgh", 5.0f - 1.0f},
      {"abcdefgh", "abxdefxh", 5.0f - 2.0f},  // 8 characters: 2 edits are near
      // Near but below zero: the in-order rule is not tried and 0 stands.
      {six_off, long_term, 0.0f},
      {five_off, twenty, 0.0f},
      // Characters, not bytes, for distances.
      {"café", "cafe", 4.0f},
      {"日本語", "日本人", 4.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(score(c.text, c.term), c.score) << c.text << " / " << c.term;

  // With in-order runs: "abcd" in "abxcd": runs 1, 2 then 1, 2 -> 1.35 + 1.7 + 1.35 + 1.7.
  float expected = ((1.0f + 0.35f * 1) + (1.0f + 0.35f * 2) + (1.0f + 0.35f * 1) + (1.0f + 0.35f * 2));
  EXPECT_EQ(score("zzabxxcdzz", "abcd"), expected / 4 * 3);
}

TEST(ScoreTerm, LongWordsAndTermsSkipTheEditDistance) {
  // A term over 64 bytes one substitution away would be near; only the
  // in-order rule decides for it.
  std::string term = std::string(40, 'a') + std::string(30, 'b');
  std::string word = std::string(40, 'a') + "x" + std::string(29, 'b');
  float s = score(word, term);
  EXPECT_EQ(s, 0.0f);  // one 'b' short: the word ends first
  EXPECT_GT(score(word + "b", term), 5.0f);
  // A word over 64 bytes against a short term.
  EXPECT_EQ(score(std::string(70, 'x') + "a", "ab"), 0.0f);
  EXPECT_EQ(score("a" + std::string(70, 'x') + "b", "ab"), 2.7f / 2 * 3);
}

TEST(ScoreTerm, EqualAndPrefixWords) {
  TermMatcher m("abc");
  EXPECT_EQ(m.word_score("abc"), 9.0f);
  EXPECT_EQ(m.word_score("abcdef"), 7.0f);
  EXPECT_EQ(m.word_score("abd"), 4.0f);
  EXPECT_EQ(m.word_score("axbxc"), 4.0500002f);
  EXPECT_EQ(m.word_score("xyz"), 0.0f);
}

TEST(ArchiveWordList, SplitsAtUnicodeWhiteSpace) {
  auto words = archive_word_list("  a\xC2\xA0" "b\xE3\x80\x80" "c\u2028d\te\n\nf\u200Bg  ");
  EXPECT_EQ(words, (std::vector<std::string_view>{"a", "b", "c", "d", "e", "f\u200Bg"}));  // U+200B is no space
  std::string many;
  for (int i = 0; i < 300'000; ++i) many += "w" + std::to_string(i) + " ";
  auto capped = archive_word_list(many);
  ASSERT_EQ(capped.size(), 250'000u);
  EXPECT_EQ(capped.back(), "w249999");
  // The substring rule still sees the whole text.
  EXPECT_EQ(score_term(many, capped, "w299999"), 10.0f);
  // "w299999" itself is past the cap: the nearest capped words are two edits away.
  EXPECT_EQ(score_term(many, capped, "w299999x"), 3.0f);
}

// Split character by character as the rule reads, against the splitter's
// fast scan, on random texts of white space and of characters that share
// its first bytes or sit next to it in value.
TEST(ArchiveWordList, SameWordsAsACharacterByCharacterSplit) {
  auto plain = [](std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t at = i;
      const bool space = is_white_space(next_char(text, at));
      if (space) {
        if (i > start) words.push_back(text.substr(start, i - start));
        start = at;
      }
      i = at;
    }
    if (start < text.size()) words.push_back(text.substr(start));
    return words;
  };
  const std::vector<std::string> pieces = {
      " ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00A0", "\u1680", "\u2000", "\u200A", "\u2028",
      "\u2029", "\u202F", "\u205F", "\u3000",                                       // white space
      std::string(1, '\0'), "\x08", "\x0E", "\x1F", "!", "\x7F",                     // next to it
      "\u00A9", "\u0084", "\u1681", "\u200B", "\u20AC", "\u3001", "\u30A2", "\u00E9",  // same first bytes
      "\xC2", "\xE2\x80", "\xE3",                                                     // cut short
      "a", "Bc", "abcdefghijklmnop", "日本", "\U0001F600"};
  std::mt19937 rng(21);
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    const int len = static_cast<int>(rng() % 50);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    EXPECT_EQ(archive_word_list(text), plain(text)) << text;
  }
}

// The prepared matcher gives the plain rules' scores, non-ASCII included.
TEST(TermMatcher, SameScoresAsThePlainRules) {
  std::mt19937 rng(11);
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", "é", "ß", "σ", "ς", "日", "本", "\xEF\xBF\xBD"};
  auto random_text = [&](std::size_t max_chars) {
    std::string s;
    std::size_t n = rng() % (max_chars + 1);
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int n = 0; n < 20'000; ++n) {
    std::string term = random_text(n % 10 == 0 ? 40 : 9);
    if (term.empty()) term = "a";
    std::string word = random_text(n % 7 == 0 ? 70 : 12);
    if (word.empty()) word = "b";
    TermMatcher m(term);
    float fast = word.find(term) != std::string::npos ? 10.0f : std::max(0.0f, m.word_score(word));
    EXPECT_EQ(fast, score(word, term)) << word << " / " << term;
  }
}
