#pragma once
// How well a search term matches the lower-cased text of a saved page.
// Scores are 32-bit floats computed in single precision; this file's
// translation unit is built without fused multiply-add so that every
// platform gives the same figures.
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvik {

inline constexpr std::size_t kMaxArchiveWords = 250'000;

// Moves `at` past the next word of the text (a run of characters other than
// Unicode white space) and gives it; false when no word is left.
bool next_archive_word(std::string_view text, std::size_t& at, std::string_view& word);

// The text split at runs of Unicode white space, empty pieces dropped, at
// most the first `limit` words; views into the text.
std::vector<std::string_view> archive_word_list(std::string_view lowered, std::size_t limit = kMaxArchiveWords);

// The term's score against the text and its words, 0 to 10; all three
// lower-cased already.
float score_term(std::string_view text, const std::vector<std::string_view>& words, std::string_view term);

// One term prepared for scoring many words: the word rules of score_term with
// a bit-parallel edit distance and a length bound. Same scores, faster.
class TermMatcher {
 public:
  explicit TermMatcher(std::string_view term);
  std::string_view term() const { return term_; }
  // The word's score by the word rules (may be negative).
  float word_score(std::string_view word) const;

 private:
  std::uint64_t char_mask(char32_t c) const;

  std::string_view term_;
  std::vector<char32_t> chars_;
  std::size_t threshold_ = 1;
  bool short_term_ = false;  // at most 64 bytes: the edit distance applies
  std::uint64_t ascii_masks_[128] = {};
  std::vector<std::pair<char32_t, std::uint64_t>> other_masks_;
};

}  // namespace orvik
