#include "retrieval/saved_text_cache.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <exception>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "store/text.hpp"

namespace orvik {

namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t kShardBits = 6;
constexpr std::uint32_t kShards = 1u << kShardBits;
}  // namespace

// ---- work on every core ----

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), n);
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) body(i);
    } catch (...) {
      std::lock_guard<std::mutex> g(failure_mutex);
      if (!failure) failure = std::current_exception();
      next.store(n);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// ---- the shared vocabulary ----

struct SavedTextCache::Vocabulary {
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<const std::string*> words;  // by local number; the map's keys do not move
  };
  std::array<Shard, kShards> shards;

  std::uint32_t intern(std::string_view word) {
    std::uint32_t shard_index = static_cast<std::uint32_t>(std::hash<std::string_view>{}(word) >> 7) & (kShards - 1);
    Shard& shard = shards[shard_index];
    std::lock_guard<std::mutex> g(shard.mutex);
    auto [it, inserted] = shard.ids.try_emplace(std::string(word), static_cast<std::uint32_t>(shard.words.size()));
    if (inserted) shard.words.push_back(&it->first);
    return it->second << kShardBits | shard_index;
  }

  std::size_t size() {
    std::size_t total = 0;
    for (auto& s : shards) total += s.words.size();
    return total;
  }
};

float WordScores::operator[](std::uint32_t id) const { return shards_[id & (kShards - 1)][id >> kShardBits]; }

// ---- kept texts ----

namespace {

struct Entry {
  SavedTextSource source;
  std::shared_ptr<const PreparedText> text;
  std::uint64_t last_call = 0;
};

// Whether the files a text was read from are still the same ones.
bool still_current(const fs::path& folder, const SavedTextSource& source) {
  if (regular_file_identity(folder / "content.txt") != source.content) return false;
  if (!source.used_page) return true;
  return regular_file_identity(folder / "page.html") == source.page;
}

// A file changed within the last moments may change again within the same
// tick of the file system's clock, keeping its identity: such a text is used
// once and read again next time.
bool settled(const SavedTextSource& source) {
  const std::time_t recent = std::time(nullptr) - 2;
  for (const auto& id : {source.content, source.page}) {
    if (id && id->modified.tv_sec >= recent) return false;
  }
  return true;
}

}  // namespace

struct SavedTextCache::Entries {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> by_folder;
  std::uint64_t call = 0;
  std::size_t live_words = 0;
};

SavedTextCache::SavedTextCache() : vocabulary_(std::make_unique<Vocabulary>()), entries_(std::make_unique<Entries>()) {}
SavedTextCache::~SavedTextCache() = default;

std::vector<std::shared_ptr<const PreparedText>> SavedTextCache::prepare(
    const std::vector<std::optional<fs::path>>& folders, SavedTextReader read) {
  Entries& entries = *entries_;
  // Words of replaced copies stay in the vocabulary; once they far outnumber
  // the live ones, everything is read afresh.
  if (vocabulary_->size() > 2 * entries.live_words + 1'000'000) {
    entries.by_folder.clear();
    vocabulary_ = std::make_unique<Vocabulary>();
  }
  const std::uint64_t call = ++entries.call;
  std::vector<std::shared_ptr<const PreparedText>> out(folders.size());

  parallel_for(folders.size(), [&](std::size_t i) {
    if (!folders[i]) return;
    const fs::path& folder = *folders[i];
    const std::string& key = folder.native();
    std::optional<Entry> kept;
    {
      std::lock_guard<std::mutex> g(entries.mutex);
      auto it = entries.by_folder.find(key);
      if (it != entries.by_folder.end()) kept = it->second;
    }
    if (kept && still_current(folder, kept->source)) {
      out[i] = kept->text;
      std::lock_guard<std::mutex> g(entries.mutex);
      entries.by_folder[key].last_call = call;
      return;
    }

    SavedTextSource source;
    std::string text = read(folder, source);
    std::shared_ptr<PreparedText> prepared;
    if (!text.empty()) {
      prepared = std::make_shared<PreparedText>();
      prepared->lowered = to_lower_unicode(text);
      text = std::string();
      std::vector<std::string_view> words = archive_word_list(prepared->lowered);
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end()), words.end());
      prepared->word_ids.reserve(words.size());
      for (std::string_view w : words) prepared->word_ids.push_back(vocabulary_->intern(w));
    }
    out[i] = prepared;
    std::lock_guard<std::mutex> g(entries.mutex);
    if (source.readable && settled(source)) {
      entries.by_folder[key] = Entry{source, std::move(prepared), call};
    } else {
      entries.by_folder.erase(key);
    }
  });

  // Copies that no bookmark names any more are forgotten.
  entries.live_words = 0;
  for (auto it = entries.by_folder.begin(); it != entries.by_folder.end();) {
    if (it->second.last_call != call) {
      it = entries.by_folder.erase(it);
      continue;
    }
    if (it->second.text) entries.live_words += it->second.text->word_ids.size();
    ++it;
  }
  return out;
}

WordScores SavedTextCache::score_words(const TermMatcher& term) const {
  WordScores scores;
  scores.shards_.resize(kShards);
  parallel_for(kShards, [&](std::size_t s) {
    const auto& words = vocabulary_->shards[s].words;
    auto& out = scores.shards_[s];
    out.resize(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) out[i] = term.word_score(*words[i]);
  });
  return scores;
}

SavedTextCache& saved_text_cache() {
  static SavedTextCache cache;
  return cache;
}

}  // namespace orvik
