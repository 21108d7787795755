#include "retrieval/saved_text_cache.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <atomic>
#include <cstring>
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

// A quick hash for short words, eight bytes at a time. Memory up to
// `readable_end` may be read past the word's end (and masked off).
std::size_t word_hash(std::string_view w, const char* readable_end) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ w.size();
  const char* p = w.data();
  std::size_t n = w.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  if (n > 0) {
    std::uint64_t v = 0;
    if (std::endian::native == std::endian::little && readable_end - p >= 8) {
      std::memcpy(&v, p, 8);
      v &= ~std::uint64_t{0} >> (64 - 8 * n);  // the same bytes a shorter copy would give
    } else {
      std::memcpy(&v, p, n);
    }
    h = (h ^ v) * 0x94D049BB133111EBULL;
    h ^= h >> 29;
  }
  // The finaliser of MurmurHash3: every input bit reaches every output bit.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return static_cast<std::size_t>(h ^ (h >> 33));
}

std::uint32_t shard_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 7) & (kShards - 1); }

// The distinct words among the text's first 250,000, each with its hash,
// in first-seen order: one pass, no list of every word.
std::vector<HashedWord> distinct_words(std::string_view text) {
  // Room for about one distinct word in sixteen bytes before the first growth.
  std::size_t capacity = std::bit_ceil(std::clamp<std::size_t>(text.size() / 8, 1024, 1 << 16));
  std::vector<std::int32_t> slots(capacity, -1);
  std::vector<HashedWord> out;
  auto place = [&](std::size_t h, std::int32_t index) {
    std::size_t i = h & (capacity - 1);
    while (slots[i] >= 0) i = (i + 1) & (capacity - 1);
    slots[i] = index;
  };
  std::size_t at = 0;
  std::string_view w;
  for (std::size_t count = 0; count < kMaxArchiveWords && next_archive_word(text, at, w); ++count) {
    const std::size_t h = word_hash(w, text.data() + text.size());
    std::size_t i = h & (capacity - 1);
    bool seen = false;
    for (std::int32_t slot; (slot = slots[i]) >= 0; i = (i + 1) & (capacity - 1)) {
      const HashedWord& other = out[static_cast<std::size_t>(slot)];
      if (other.hash == h && other.word == w) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    slots[i] = static_cast<std::int32_t>(out.size());
    out.push_back(HashedWord{w, h});
    // At most half full: grow and place every word again.
    if (out.size() * 2 > capacity) {
      capacity *= 2;
      slots.assign(capacity, -1);
      for (std::size_t k = 0; k < out.size(); ++k) place(out[k].hash, static_cast<std::int32_t>(k));
    }
  }
  return out;
}

}  // namespace

// Word numbers are (local number << 6 | shard). Each shard is filled by one
// thread at a time, so no lock is needed.
struct SavedTextCache::Vocabulary {
  struct Shard {
    // Open addressing, at most half full: (hash, local number + 1), 0 when free.
    std::vector<std::pair<std::size_t, std::uint32_t>> slots = std::vector<std::pair<std::size_t, std::uint32_t>>(64);
    std::deque<std::string> words;  // by local number
  };
  std::array<Shard, kShards> shards;

  std::uint32_t intern(std::uint32_t s, const HashedWord& w) {
    Shard& shard = shards[s];
    // Bits 7 to 12 chose the shard; higher ones choose the slot.
    std::size_t mask = shard.slots.size() - 1;
    std::size_t i = (w.hash >> 16) & mask;
    for (; shard.slots[i].second != 0; i = (i + 1) & mask) {
      const auto& [hash, number] = shard.slots[i];
      if (hash == w.hash && shard.words[number - 1] == w.word) return (number - 1) << kShardBits | s;
    }
    shard.words.emplace_back(w.word);
    const auto local = static_cast<std::uint32_t>(shard.words.size() - 1);
    shard.slots[i] = {w.hash, local + 1};
    if (shard.words.size() * 2 > shard.slots.size()) {
      std::vector<std::pair<std::size_t, std::uint32_t>> grown(shard.slots.size() * 2);
      mask = grown.size() - 1;
      for (const auto& slot : shard.slots) {
        if (slot.second == 0) continue;
        std::size_t j = (slot.first >> 16) & mask;
        while (grown[j].second != 0) j = (j + 1) & mask;
        grown[j] = slot;
      }
      shard.slots = std::move(grown);
    }
    return local << kShardBits | s;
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

namespace {

// A text read in this call, its distinct words waiting for their numbers.
struct NewText {
  std::shared_ptr<PreparedText> text;  // null for an empty text
  SavedTextSource source;
  // Distinct words copied one after another, grouped by shard, so that each
  // shard's pass reads them in order; `words` holds (offset, length) in
  // `packed`, and the words of shard s are [starts[s], starts[s + 1]).
  std::string packed;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
  std::vector<std::size_t> hashes;  // of `words`
  std::array<std::uint32_t, kShards + 1> starts{};
};

std::unique_ptr<NewText> read_new_text(const fs::path& folder, SavedTextReader read) {
  auto fresh = std::make_unique<NewText>();
  std::string text = read(folder, fresh->source);
  if (text.empty()) return fresh;
  fresh->text = std::make_shared<PreparedText>();
  std::string& lowered = fresh->text->lowered;
  lowered = to_lower_unicode(text);
  text = std::string();
  const std::vector<HashedWord> distinct = distinct_words(lowered);
  // Counting sort by shard.
  for (const auto& w : distinct) ++fresh->starts[shard_of(w.hash) + 1];
  for (std::uint32_t s = 0; s < kShards; ++s) fresh->starts[s + 1] += fresh->starts[s];
  std::array<std::uint32_t, kShards> next;
  std::copy(fresh->starts.begin(), fresh->starts.end() - 1, next.begin());
  std::vector<const HashedWord*> ordered(distinct.size());
  std::size_t bytes = 0;
  for (const auto& w : distinct) {
    ordered[next[shard_of(w.hash)]++] = &w;
    bytes += w.word.size();
  }
  fresh->packed.reserve(bytes);
  fresh->words.reserve(distinct.size());
  fresh->hashes.reserve(distinct.size());
  for (const HashedWord* w : ordered) {
    fresh->hashes.push_back(w->hash);
    fresh->words.emplace_back(static_cast<std::uint32_t>(fresh->packed.size()), static_cast<std::uint32_t>(w->word.size()));
    fresh->packed.append(w->word);
  }
  fresh->text->word_ids.resize(distinct.size());
  return fresh;
}

}  // namespace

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
  std::vector<std::unique_ptr<NewText>> fresh(folders.size());

  // Kept texts whose files are unchanged; the others read, lowered and split.
  parallel_for(folders.size(), [&](std::size_t i) {
    if (!folders[i]) return;
    const fs::path& folder = *folders[i];
    const Entry* kept = nullptr;
    {
      std::lock_guard<std::mutex> g(entries.mutex);
      auto it = entries.by_folder.find(folder.native());
      if (it != entries.by_folder.end()) kept = &it->second;
    }
    // Entries are neither added nor removed during this pass.
    if (kept && still_current(folder, kept->source)) {
      out[i] = kept->text;
      return;
    }
    fresh[i] = read_new_text(folder, read);
  });
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i] && !fresh[i]) entries.by_folder[folders[i]->native()].last_call = call;
  }

  // Numbers for the new words, one thread per shard.
  parallel_for(kShards, [&](std::size_t s) {
    const auto shard = static_cast<std::uint32_t>(s);
    for (auto& f : fresh) {
      if (!f || !f->text) continue;
      for (std::uint32_t j = f->starts[s]; j < f->starts[s + 1]; ++j) {
        std::string_view word(f->packed.data() + f->words[j].first, f->words[j].second);
        f->text->word_ids[j] = vocabulary_->intern(shard, HashedWord{word, f->hashes[j]});
      }
    }
  });

  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!fresh[i]) continue;
    NewText& f = *fresh[i];
    f.words = {};
    f.hashes = {};
    f.packed = {};
    out[i] = f.text;
    if (f.source.readable && settled(f.source)) {
      entries.by_folder[folders[i]->native()] = Entry{f.source, std::move(f.text), call};
    } else {
      entries.by_folder.erase(folders[i]->native());
    }
  }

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
