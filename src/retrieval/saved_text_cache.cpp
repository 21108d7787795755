#include "retrieval/saved_text_cache.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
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

namespace {

struct HashedWord {
  std::string_view word;
  std::size_t hash;
  bool operator==(const HashedWord& other) const { return word == other.word; }
};
struct PassHash {
  std::size_t operator()(const HashedWord& w) const { return w.hash; }
};

std::uint32_t shard_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 7) & (kShards - 1); }

// The distinct words of a list, each with its hash, in first-seen order.
std::vector<HashedWord> distinct_words(const std::vector<std::string_view>& words) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, words.size() * 2));
  std::vector<std::int32_t> slots(capacity, -1);
  std::vector<HashedWord> out;
  out.reserve(words.size());
  for (std::string_view w : words) {
    const std::size_t h = std::hash<std::string_view>{}(w);
    for (std::size_t i = h & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
      const std::int32_t slot = slots[i];
      if (slot < 0) {
        slots[i] = static_cast<std::int32_t>(out.size());
        out.push_back(HashedWord{w, h});
        break;
      }
      if (out[static_cast<std::size_t>(slot)].hash == h && out[static_cast<std::size_t>(slot)].word == w) break;
    }
  }
  return out;
}

}  // namespace

// Word numbers are (local number << 6 | shard): shards are filled by many
// threads at once, each shard under its own lock.
struct SavedTextCache::Vocabulary {
  struct Shard {
    std::mutex mutex;
    std::unordered_map<HashedWord, std::uint32_t, PassHash> ids;  // views into `words`
    std::deque<std::string> words;                                 // by local number; never moves
  };
  std::array<Shard, kShards> shards;

  // Numbers for the distinct words of one text: one lock per shard touched.
  std::vector<std::uint32_t> intern(const std::vector<HashedWord>& words) {
    std::array<std::vector<const HashedWord*>, kShards> by_shard;
    for (const auto& w : words) by_shard[shard_of(w.hash)].push_back(&w);
    std::vector<std::uint32_t> ids;
    ids.reserve(words.size());
    for (std::uint32_t s = 0; s < kShards; ++s) {
      if (by_shard[s].empty()) continue;
      Shard& shard = shards[s];
      std::lock_guard<std::mutex> g(shard.mutex);
      for (const HashedWord* w : by_shard[s]) {
        auto it = shard.ids.find(*w);
        if (it == shard.ids.end()) {
          const std::string& stored = shard.words.emplace_back(w->word);
          it = shard.ids.emplace(HashedWord{stored, w->hash}, static_cast<std::uint32_t>(shard.words.size() - 1)).first;
        }
        ids.push_back(it->second << kShardBits | s);
      }
    }
    return ids;
  }

  std::size_t size() {
    std::size_t total = 0;
    for (auto& s : shards) total += s.words.size();
    return total;
  }
  std::size_t largest_shard() {
    std::size_t largest = 0;
    for (auto& s : shards) largest = std::max(largest, s.words.size());
    return largest;
  }
};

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
      prepared->word_ids = vocabulary_->intern(distinct_words(archive_word_list(prepared->lowered)));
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
  // One flat table indexed by word number; threads fill whole blocks of it.
  constexpr std::size_t kBlock = 1 << 14;
  WordScores scores;
  scores.scores_.assign(vocabulary_->largest_shard() << kShardBits, 0.0f);
  const std::size_t blocks = (scores.scores_.size() + kBlock - 1) / kBlock;
  parallel_for(blocks, [&](std::size_t block) {
    const std::size_t end = std::min(scores.scores_.size(), (block + 1) * kBlock);
    for (std::size_t id = block * kBlock; id < end; ++id) {
      const auto& words = vocabulary_->shards[id & (kShards - 1)].words;
      const std::size_t local = id >> kShardBits;
      if (local < words.size()) scores.scores_[id] = term.word_score(words[local]);
    }
  });
  return scores;
}

SavedTextCache& saved_text_cache() {
  static SavedTextCache cache;
  return cache;
}

}  // namespace orvik
