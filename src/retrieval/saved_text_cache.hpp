#pragma once
// Speed machinery for the saved-text search, around rules that live in
// archive_search.cpp and archive_score.cpp:
// - each copy's lower-cased text and its distinct words are kept between
//   calls, keyed by the identity of the files they were read from (device,
//   inode, size, modification and change times), and read again as soon as
//   a file differs;
// - words are numbered in one shared vocabulary, so a term is scored once
//   per distinct word of the whole library, not once per word of each copy;
// - copies are read and scored on all cores.
// Every answer is the one the plain rules give.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/archive_score.hpp"
#include "retrieval/archive_viewer.hpp"

namespace orvik {

// Which files a saved text was read from.
struct SavedTextSource {
  std::optional<FileIdentity> content;  // "content.txt", when it was a regular file
  std::optional<FileIdentity> page;     // "page.html", when it was consulted and a regular file
  bool used_page = false;
  bool readable = true;  // false after a read error: never kept
};

// Reads the saved text of one copy folder, noting its files.
using SavedTextReader = std::string (*)(const std::filesystem::path& folder, SavedTextSource& source);

struct PreparedText {
  std::string lowered;
  std::vector<std::uint32_t> word_ids;  // the distinct words among its first 250,000
};

// A term's score for every word of the vocabulary.
class WordScores {
 public:
  float operator[](std::uint32_t id) const { return scores_[id]; }

 private:
  friend class SavedTextCache;
  std::vector<float> scores_;
};

class SavedTextCache {
 public:
  SavedTextCache();
  ~SavedTextCache();

  // Held by the caller around prepare and score_words.
  std::mutex& mutex() { return mutex_; }
  // For each folder (absent: the bookmark has no usable copy) its prepared
  // text, or null when the saved text is empty.
  std::vector<std::shared_ptr<const PreparedText>> prepare(const std::vector<std::optional<std::filesystem::path>>& folders,
                                                           SavedTextReader read);
  WordScores score_words(const TermMatcher& term) const;

 private:
  struct Vocabulary;
  struct Entries;
  std::mutex mutex_;
  std::unique_ptr<Vocabulary> vocabulary_;
  std::unique_ptr<Entries> entries_;
};

SavedTextCache& saved_text_cache();

// Runs body(i) for i in [0, n) on up to every core; returns when all are done.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

}  // namespace orvik
