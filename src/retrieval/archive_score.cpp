#include "retrieval/archive_score.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "store/text.hpp"

namespace orvik {

namespace {

constexpr float kSubstring = 10.0f;
constexpr float kEqual = 9.0f;
constexpr float kPrefix = 7.0f;
constexpr float kNear = 5.0f;
constexpr float kRunStep = 0.35f;
constexpr float kOne = 1.0f;
constexpr float kInOrderScale = 3.0f;
constexpr std::size_t kEditDistanceBytes = 64;

std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_char(text, i));
  return out;
}

// Levenshtein distance, one row at a time.
std::size_t edit_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t near_threshold(std::size_t term_chars) { return std::max<std::size_t>(1, term_chars / 4); }

// Rule 4: the term's characters in order, runs of neighbours counting more.
template <class NextChar>
float in_order_score(NextChar next, const std::vector<char32_t>& term) {
  const std::size_t m = term.size();
  std::size_t i = 0;
  float run = 0;
  float sum = 0;
  while (i < m) {
    char32_t c;
    if (!next(c)) return 0;
    if (c == term[i]) {
      run += kOne;
      sum += kOne + kRunStep * run;
      ++i;
    } else {
      run = 0;
    }
  }
  return (sum / static_cast<float>(m)) * kInOrderScale;
}

// Rule 4 over a word's UTF-8 text.
float in_order_score_of_text(std::string_view word, const std::vector<char32_t>& term) {
  std::size_t at = 0;
  return in_order_score(
      [&](char32_t& c) {
        if (at >= word.size()) return false;
        c = next_char(word, at);
        return true;
      },
      term);
}

// The word rules as written, used by score_term.
float plain_word_score(std::string_view word, std::string_view term, const std::vector<char32_t>& term_chars) {
  if (word == term) return kEqual;
  if (word.size() >= term.size() && word.starts_with(term)) return kPrefix;
  if (term.size() <= kEditDistanceBytes && word.size() <= kEditDistanceBytes) {
    std::size_t d = edit_distance(chars_of(word), term_chars);
    if (d <= near_threshold(term_chars.size())) return kNear - static_cast<float>(d);
  }
  return in_order_score_of_text(word, term_chars);
}

}  // namespace

namespace {

// How a byte can begin white space: never, as ASCII white space, or as the
// first byte of a longer character that may be white space (beyond ASCII,
// every white space character begins with C2, E1, E2 or E3).
enum : unsigned char { kWordByte, kAsciiSpace, kMaybeSpace };
constexpr auto kByteKinds = [] {
  std::array<unsigned char, 256> kinds{};
  for (unsigned char b : {' ', '\t', '\n', '\v', '\f', '\r'}) kinds[b] = kAsciiSpace;
  for (unsigned b : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) kinds[b] = kMaybeSpace;
  return kinds;
}();

// The byte length of the white space character at `i`, or 0.
std::size_t space_length(std::string_view text, std::size_t i) {
  switch (kByteKinds[static_cast<unsigned char>(text[i])]) {
    case kWordByte: return 0;
    case kAsciiSpace: return 1;
    default: {
      std::size_t next = i;
      return is_white_space(next_char(text, next)) ? next - i : 0;
    }
  }
}

}  // namespace

bool next_archive_word(std::string_view text, std::size_t& at, std::string_view& word) {
  for (std::size_t len; at < text.size() && (len = space_length(text, at)) != 0;) at += len;
  if (at == text.size()) return false;
  const std::size_t start = at;
  // Continuation bytes never look like the start of white space. Eight bytes
  // at a time up to one that may begin white space (ASCII white space or a
  // lead byte C2, E1, E2 or E3), then byte by byte.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (;;) {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
      // Whether a byte equals b, in the byte's top bit.
      auto equal = [](std::uint64_t v, unsigned char b) {
        const std::uint64_t x = v ^ (kOnes * b);
        return ~(((x & kLow7) + kLow7) | x | kLow7);
      };
      while (at + 8 <= n) {
        std::uint64_t v;
        std::memcpy(&v, p + at, 8);
        // Bytes 09 to 0D and 20 are below 0x21; the four lead bytes are E1 to E3 and C2.
        const std::uint64_t ascii = ~v & kHigh;
        const std::uint64_t low = ~((v & kLow7) + kOnes * (0x80 - 0x21)) & ascii;
        const std::uint64_t lead = equal(v, 0xC2) | equal(v, 0xE1) | equal(v, 0xE2) | equal(v, 0xE3);
        const std::uint64_t stop = (low | lead) & kHigh;
        if (stop != 0) {
          at += static_cast<std::size_t>(std::countr_zero(stop)) / 8;
          break;
        }
        at += 8;
      }
    }
    if (at >= n) break;
    if (space_length(text, at) != 0) break;
    ++at;
  }
  word = text.substr(start, at - start);
  return true;
}

std::vector<std::string_view> archive_word_list(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> words;
  // About one word in six bytes: room made once, not grown word by word.
  words.reserve(std::min(limit, text.size() / 6 + 16));
  std::size_t at = 0;
  for (std::string_view word; words.size() < limit && next_archive_word(text, at, word);) words.push_back(word);
  return words;
}

float score_term(std::string_view text, const std::vector<std::string_view>& words, std::string_view term) {
  if (text.find(term) != std::string_view::npos) return kSubstring;
  if (words.empty()) return 0;
  const std::vector<char32_t> term_chars = chars_of(term);
  float best = 0;
  for (std::string_view word : words) best = std::max(best, plain_word_score(word, term, term_chars));
  return best;
}

// ---- the prepared term ----

TermMatcher::TermMatcher(std::string_view term)
    : term_(term), chars_(chars_of(term)), threshold_(near_threshold(chars_.size())) {
  short_term_ = term.size() <= kEditDistanceBytes;
  if (!short_term_) return;
  for (std::size_t i = 0; i < chars_.size(); ++i) {
    std::uint64_t bit = std::uint64_t{1} << i;
    char32_t c = chars_[i];
    if (c < 128) {
      ascii_masks_[c] |= bit;
      continue;
    }
    auto it = std::find_if(other_masks_.begin(), other_masks_.end(), [&](const auto& e) { return e.first == c; });
    if (it == other_masks_.end()) {
      other_masks_.emplace_back(c, bit);
    } else {
      it->second |= bit;
    }
  }
}

std::uint64_t TermMatcher::char_mask(char32_t c) const {
  if (c < 128) return ascii_masks_[c];
  for (const auto& [ch, mask] : other_masks_)
    if (ch == c) return mask;
  return 0;
}

float TermMatcher::word_score(std::string_view word) const {
  if (word == term_) return kEqual;
  if (word.size() >= term_.size() && word.starts_with(term_)) return kPrefix;
  const std::size_t m = chars_.size();
  if (m == 0) return 0;
  char32_t word_chars[kEditDistanceBytes];
  std::size_t n = 0;
  if (short_term_ && word.size() <= kEditDistanceBytes) {
    for (std::size_t i = 0; i < word.size();) word_chars[n++] = next_char(word, i);
    // The distance is at least the difference in length.
    std::size_t gap = n > m ? n - m : m - n;
    if (gap <= threshold_) {
      // Myers' bit-parallel Levenshtein distance (Hyyrö's form for whole
      // strings): one column of the table per word character.
      const std::uint64_t top = std::uint64_t{1} << (m - 1);
      std::uint64_t pv = ~std::uint64_t{0};
      std::uint64_t mv = 0;
      std::size_t d = m;
      for (std::size_t j = 0; j < n; ++j) {
        std::uint64_t eq = char_mask(word_chars[j]);
        std::uint64_t xv = eq | mv;
        std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
        std::uint64_t ph = mv | ~(xh | pv);
        std::uint64_t mh = pv & xh;
        if (ph & top) {
          ++d;
        } else if (mh & top) {
          --d;
        }
        ph = (ph << 1) | 1;
        mh <<= 1;
        pv = mh | ~(xv | ph);
        mv = ph & xv;
      }
      if (d <= threshold_) return kNear - static_cast<float>(d);
    }
    std::size_t at = 0;
    return in_order_score(
        [&](char32_t& c) {
          if (at >= n) return false;
          c = word_chars[at++];
          return true;
        },
        chars_);
  }
  return in_order_score_of_text(word, chars_);
}

}  // namespace orvik
