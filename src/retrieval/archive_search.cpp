/*
 * Scores search words against the saved text of every bookmark's copy. copy_folder finds a
 * bookmark's folder, and read_saved_text reads "content.txt" or falls back to the text of
 * "page.html". prepare_library passes those folders to the shared cache. score_terms scores each
 * distinct term once against the cache's whole vocabulary. A parallel loop then scores each
 * bookmark: a term found anywhere in the lowered text scores 10, otherwise it gets its best word
 * score. Both public searches take the library and archive locks, then hold the cache mutex from
 * preparation through the parallel scoring.
 */
#include "retrieval/archive_search.hpp"

#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "retrieval/archive_folders.hpp"
#include "retrieval/archive_score.hpp"
#include "retrieval/archive_viewer.hpp"
#include "retrieval/page_metadata.hpp"
#include "retrieval/saved_text_cache.hpp"
#include "store/text.hpp"

namespace orvik {

namespace fs = std::filesystem;

namespace {

// Counted in bytes, while kKeptChars counts UTF-8 characters.
constexpr std::size_t kLongTextBytes = 25'000'000;
constexpr std::size_t kKeptChars = 12'500'000;

// A text over 25,000,000 bytes keeps its first 12,500,000 characters.
void cut_long_text(std::string& text) {
  if (text.size() <= kLongTextBytes) return;
  std::size_t i = 0;
  // Counts characters by skipping continuation bytes (10xxxxxx), so the cut lands on a character
  // boundary; "é" (0xC3 0xA9) advances i by two for one character.
  for (std::size_t chars = 0; i < text.size() && chars < kKeptChars; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  text.resize(i);
}

std::optional<fs::path> copy_folder(const fs::path& database_path, const Bookmark& bookmark) {
  // The mode is not looked at: a folder name alone makes a copy.
  const auto& folder = bookmark.archive.folder;
  // A name that fails is_safe_folder_name gives no folder, and no path under the root is built
  // from it.
  if (!folder || !is_safe_folder_name(*folder)) return std::nullopt;
  return archive_root(database_path) / *folder;
}

// The saved text of a copy folder; a file that cannot be read counts as absent.
std::string read_saved_text(const fs::path& folder, SavedTextSource& source) {
  FileIdentity identity;
  auto content = read_archive_file(folder, "content.txt", &identity);
  // A read failure marks the source unreadable but still falls through to "page.html".
  if (!content.ok()) {
    source.readable = false;
  } else if (*content) {
    source.content = identity;
    std::string text = is_valid_utf8(**content) ? std::move(**content) : decode_utf8_lossy(**content);
    cut_long_text(text);
    // Content that is only white space falls through to the page, just like absent content.
    if (!trim_whitespace(text).empty()) return text;
  }
  // Set before the page is read, so it also marks a page that turns out absent or unreadable.
  source.used_page = true;
  auto page = read_archive_file(folder, "page.html", &identity);
  if (!page.ok()) {
    source.readable = false;
    return {};
  }
  // An absent page gives empty text and leaves readable as it was.
  if (!*page) return {};
  source.page = identity;
  return page_text(is_valid_utf8(**page) ? **page : decode_utf8_lossy(**page));
}

// Whether the term occurs in the text, as text.find would tell. Sixteen
// candidate positions at a time are tested on the term's first and last
// bytes; only those that pass both are compared whole.
bool contains(std::string_view text, std::string_view term) {
  const std::size_t k = term.size();
  if (k == 0) return true;
  if (k > text.size()) return false;
  // A one-byte term needs no first/last test; memchr scans it directly.
  if (k == 1) return std::memchr(text.data(), term[0], text.size()) != nullptr;
  std::size_t i = 0;
#ifdef __SSE2__
  // The number of start offsets where the term fits: a 20-byte text and a 3-byte term give 18, so
  // the vector loop tests 0–15 and memmem covers 16–17.
  const std::size_t positions = text.size() - k + 1;
  const __m128i first = _mm_set1_epi8(term[0]);
  const __m128i last = _mm_set1_epi8(term[k - 1]);
  for (; i + 16 <= positions; i += 16) {
    const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // The last lane reads byte i+15+k-1, which is at most text.size()-1 while i+16 <= positions.
    const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + k - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      // First and last bytes already matched, so only the k-2 middle bytes are compared; for k=2
      // this compares nothing.
      if (std::memcmp(text.data() + at + 1, term.data() + 1, k - 2) == 0) return true;
    }
  }
#endif
  // Finishes the offsets the vector loop left over, or the whole text when SSE2 is not built in.
  return ::memmem(text.data() + i, text.size() - i, term.data(), k) != nullptr;
}

// score_term for a prepared text, with the word scores worked out once per
// distinct word of the library.
float prepared_term_score(const PreparedText& text, std::string_view term, const WordScores& scores) {
  // A substring match takes the top score of 10 without looking at words.
  if (contains(text.lowered, term)) return 10.0f;
  float best = 0;
  // best starts at 0, so negative word scores never lower a text below 0.
  for (std::uint32_t id : text.word_ids) best = std::max(best, scores[id]);
  return best;
}

// The terms' word scores over the whole vocabulary, once per distinct term.
struct ScoredTerms {
  std::vector<std::string> terms;
  std::vector<WordScores> scores;
};

ScoredTerms score_terms(const SavedTextCache& cache, std::vector<std::string> terms) {
  ScoredTerms out;
  out.terms = std::move(terms);
  // Each TermMatcher is built once per term and scored against the cache's whole vocabulary.
  for (const auto& term : out.terms) out.scores.push_back(cache.score_words(TermMatcher(term)));
  return out;
}

std::vector<std::shared_ptr<const PreparedText>> prepare_library(SavedTextCache& cache,
                                                                 const fs::path& database_path,
                                                                 const Library& library) {
  std::vector<std::optional<fs::path>> folders;
  folders.reserve(library.bookmarks.size());
  // One entry per bookmark in library order, so prepared[i] lines up with library->bookmarks[i]
  // when hits are built.
  for (const auto& b : library.bookmarks) folders.push_back(copy_folder(database_path, *b));
  return cache.prepare(folders, read_saved_text);
}

// Orders floats by the IEEE 754 total order as signed integers.
std::int32_t total_order_key(float f) {
  std::int32_t bits = std::bit_cast<std::int32_t>(f);
  // Negative floats get every bit but the sign flipped, so signed comparison follows float order:
  // -1.0f keys above -2.0f; positive keys are unchanged.
  return bits ^ ((bits >> 31) & std::numeric_limits<std::int32_t>::max());
}

}  // namespace

std::string archived_text(const fs::path& database_path, const Bookmark& bookmark) {
  auto folder = copy_folder(database_path, bookmark);
  if (!folder) return {};
  SavedTextSource source;
  return read_saved_text(*folder, source);
}

std::optional<ArchiveSearchHit> score_archive_query(const fs::path& database_path, std::string_view query,
                                                    const Bookmark& bookmark) {
  // Both sides are lower-cased here because score_term expects lower-cased input.
  const std::string text = to_lower_unicode(archived_text(database_path, bookmark));
  const std::string lowered_query = to_lower_unicode(query);
  // Query terms are unlimited; the text's words stay capped at kMaxArchiveWords.
  const auto terms = archive_word_list(lowered_query, std::numeric_limits<std::size_t>::max());
  const auto words = archive_word_list(text);
  float score = 0;
  for (std::string_view term : terms) {
    float s = score_term(text, words, term);
    if (s <= 0) return std::nullopt;
    score += s;
  }
  // An empty query leaves score at 0 and gives no hit.
  if (score > 0) return ArchiveSearchHit{bookmark.id, score};
  return std::nullopt;
}

std::vector<std::string> clean_archive_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> cleaned;
  for (const auto& raw : terms) {
    std::string term = to_lower_unicode(trim_whitespace(raw));
    // Duplicates are found after lowering, so "Cat" and "cat" count once.
    if (term.empty() || std::find(cleaned.begin(), cleaned.end(), term) != cleaned.end()) continue;
    cleaned.push_back(std::move(term));
  }
  return cleaned;
}

Result<std::vector<ArchiveSearchHit>> search_archives(const SharedState& state, std::string_view query) {
  // A blank query answers empty before any path or lock is taken.
  if (trim_whitespace(query).empty()) return std::vector<ArchiveSearchHit>();
  ORVIK_TRY_ASSIGN(fs::path database_path, current_storage_path(state));
  ORVIK_TRY_ASSIGN(auto library, lock_library(state));
  ORVIK_TRY_ASSIGN(auto archive, lock_archive(state));

  const std::string lowered_query = to_lower_unicode(query);
  const auto query_words = archive_word_list(lowered_query, std::numeric_limits<std::size_t>::max());
  // Repeated words count again, but are scored once.
  std::vector<std::string> distinct;
  // Maps each query word to its slot in distinct: "a b a" gives distinct [a, b] and term_index [0,
  // 1, 0].
  std::vector<std::size_t> term_index;
  for (std::string_view w : query_words) {
    auto it = std::find(distinct.begin(), distinct.end(), w);
    term_index.push_back(static_cast<std::size_t>(it - distinct.begin()));
    if (it == distinct.end()) distinct.emplace_back(w);
  }

  SavedTextCache& cache = saved_text_cache();
  // Held through preparation, term scoring and the parallel loop, since all of them read the
  // cache.
  std::lock_guard<std::mutex> cache_guard(cache.mutex());
  const auto prepared = prepare_library(cache, database_path, *library);
  const ScoredTerms scored = score_terms(cache, std::move(distinct));

  std::vector<std::optional<float>> scores(prepared.size());
  parallel_for(prepared.size(), [&](std::size_t i) {
    // An absent text, or a query with no words, leaves the score empty.
    if (!prepared[i] || term_index.empty()) return;
    // -1 marks a term not yet scored; real scores are 0 to 10.
    std::vector<float> per_term(scored.terms.size(), -1.0f);
    float total = 0;
    for (std::size_t t : term_index) {
      if (per_term[t] < 0) per_term[t] = prepared_term_score(*prepared[i], scored.terms[t], scored.scores[t]);
      // Any word scoring 0 rules the bookmark out.
      if (per_term[t] <= 0) return;
      // A repeated word adds again: for "a b a", a's score counts twice.
      total += per_term[t];
    }
    if (total > 0) scores[i] = total;
  });

  std::vector<ArchiveSearchHit> hits;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i]) hits.push_back(ArchiveSearchHit{library->bookmarks[i]->id, *scores[i]});
  }
  // Highest first; the stable sort keeps library order among equal scores.
  std::stable_sort(hits.begin(), hits.end(), [](const ArchiveSearchHit& a, const ArchiveSearchHit& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  return hits;
}

Result<std::vector<ArchiveTermScore>> search_archive_terms(const SharedState& state,
                                                           const std::vector<std::string>& terms) {
  std::vector<std::string> cleaned = clean_archive_terms(terms);
  if (cleaned.empty()) return std::vector<ArchiveTermScore>();
  ORVIK_TRY_ASSIGN(fs::path database_path, current_storage_path(state));
  ORVIK_TRY_ASSIGN(auto library, lock_library(state));
  ORVIK_TRY_ASSIGN(auto archive, lock_archive(state));

  SavedTextCache& cache = saved_text_cache();
  std::lock_guard<std::mutex> cache_guard(cache.mutex());
  const auto prepared = prepare_library(cache, database_path, *library);
  const ScoredTerms scored = score_terms(cache, std::move(cleaned));

  std::vector<std::vector<float>> scores(prepared.size());
  parallel_for(prepared.size(), [&](std::size_t i) {
    if (!prepared[i]) return;  // an empty text is passed over
    // Only present texts get a row, so absent ones add no entries below.
    scores[i].resize(scored.terms.size());
    for (std::size_t t = 0; t < scored.terms.size(); ++t) {
      scores[i][t] = prepared_term_score(*prepared[i], scored.terms[t], scored.scores[t]);
    }
  });

  std::vector<ArchiveTermScore> out;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    for (std::size_t t = 0; t < scores[i].size(); ++t) {
      if (scores[i][t] > 0) out.push_back(ArchiveTermScore{library->bookmarks[i]->id, scored.terms[t], scores[i][t]});
    }
  }
  return out;
}

}  // namespace orvik
