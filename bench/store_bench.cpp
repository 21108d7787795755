// Library store figures for a large synthetic library: the start-up load, the
// persist of a one-field change, the snapshot and its JSON text, and the peak
// resident memory. The library is written by one process and measured by a
// fresh one, so the memory figure is the program's own.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "store/load.hpp"
#include "store/persist.hpp"
#include "store/records_json.hpp"
#include "store/snapshot.hpp"
#include "store/state.hpp"
#include "store/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// VmHWM is the peak resident size of this process, in kB; -1 means the line was not found.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

class Generator {
 public:
  // A fixed seed gives the same word, tag and domain lists on every run with the same standard
  // library. Each word has 1 to 3 syllables.
  explicit Generator(unsigned seed) : rng_(seed) {
    const char* syllables[] = {"ra", "ko", "mi", "ten", "lo", "va", "sun", "der", "pi", "xel", "no", "ga",
                               "tri", "bel", "us", "an", "or", "qui", "ze", "mod"};
    for (int i = 0; i < 400; ++i) {
      std::string w;
      int n = 1 + static_cast<int>(pick(3));
      for (int k = 0; k < n; ++k) w += syllables[pick(20)];
      words_.push_back(w);
    }
    // Tags are the first 300 words, with "-dev" added to every seventh. The domains join two
    // random words and may repeat.
    for (int i = 0; i < 300; ++i) tags_.push_back(words_[i] + (i % 7 == 0 ? "-dev" : ""));
    for (int i = 0; i < 2000; ++i) domains_.push_back(words_[pick(400)] + words_[pick(400)] + ".example.com");
  }

  // n must be at least 1; the answer lies in [0, n-1].
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Words joined by `separator` up to about `length` characters.
  std::string joined_words(std::size_t length, char separator) {
    std::string s;
    // The loop stops once the text reaches length, so it may run over by one word. A length of 0
    // gives an empty string.
    while (s.size() < length) {
      if (!s.empty()) s += separator;
      s += words_[pick(words_.size())];
    }
    return s;
  }
  std::string sentence(std::size_t length) { return joined_words(length, ' '); }
  std::string slug(std::size_t length) { return joined_words(length, '-'); }

  orvik::Bookmark bookmark(std::size_t index, const std::vector<orvik::CollectionPtr>& collections) {
    orvik::Bookmark b;
    b.id = orvik::new_uuid();
    const std::string& domain = domains_[pick(domains_.size())];
    b.url = "https://www." + domain + "/articles/" + std::to_string(index) + "/" + slug(30 + pick(40));
    b.title = sentence(40 + pick(20));
    b.description = sentence(130 + pick(40));
    b.image_url = "https://cdn." + domain + "/images/" + std::to_string(index) + "/cover-large.jpg";
    b.favicon_url = "https://www." + domain + "/favicon.ico";
    b.site_name = words_[pick(words_.size())];
    if (index % 2 == 0) b.author = sentence(12);
    if (index % 2 == 1) b.published_at = "2024-05-06T07:08:09+00:00";
    b.domain = "www." + domain;
    // Three draws, with duplicates skipped, give one to three distinct tags.
    for (int k = 0; k < 3; ++k) {
      const std::string& t = tags_[pick(tags_.size())];
      if (std::find(b.tags.begin(), b.tags.end(), t) == b.tags.end()) b.tags.push_back(t);
    }
    // Every field depends on index modulo a small number. For example, index 0 gets an author, a
    // collection, favourite, archived, notes and an HTML archive, while index 1 gets a published
    // date and last_opened_at.
    if (index % 4 == 0) b.collection_id = collections[pick(collections.size())]->id;
    b.favorite = index % 9 == 0;
    b.archived = index % 13 == 0;
    if (index % 3 == 0) b.notes = sentence(80);
    // Bookmarks are 60 s apart from 1700000000 seconds, with a fixed fraction of 123456700 ns.
    b.created_at = orvik::format_rfc3339(1700000000 + static_cast<long long>(index) * 60, 123456700);
    b.updated_at = b.created_at;
    if (index % 5 == 1) b.last_opened_at = b.created_at;
    b.open_count = static_cast<std::uint32_t>(index % 17);
    if (index % 5 == 0) {
      b.archive.mode = orvik::ArchiveMode::Html;
      b.archive.folder = "copy-" + b.id;
      b.archive.updated_at = b.created_at;
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
  std::vector<std::string> tags_;
  std::vector<std::string> domains_;
};

// Builds the library and writes it into a new database in `dir`.
int fill(const std::filesystem::path& dir, std::size_t size) {
  const auto database = dir / "orvik.sqlite3";
  std::printf("== %zu bookmarks ==\n", size);
  {
    Generator gen(42);
    orvik::Library library;
    for (int i = 0; i < 20; ++i)
      library.collections.push_back(std::make_shared<const orvik::Collection>(
          orvik::Collection{orvik::new_uuid(), "Collection " + std::to_string(i), "#e87752", "2023-01-01T00:00:00+00:00"}));
    for (int i = 0; i < 10; ++i)
      library.saved_queries.push_back(std::make_shared<const orvik::SavedQuery>(orvik::SavedQuery{
          orvik::new_uuid(), "Query " + std::to_string(i), "#" + gen.sentence(10), "2023-01-01", "2023-01-01"}));
    library.bookmarks.reserve(size);
    std::size_t tags = 0;
    for (std::size_t i = 0; i < size; ++i) {
      library.bookmarks.push_back(std::make_shared<const orvik::Bookmark>(gen.bookmark(i, library.collections)));
      tags += library.bookmarks.back()->tags.size();
      const auto& a = library.bookmarks.back()->archive;
      if (a.mode == orvik::ArchiveMode::Html) {
        // Each HTML-archived bookmark gets a folder named in archive.folder, holding a page and a
        // text file made from its title.
        auto folder = dir / "archives" / *a.folder;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "page.html") << "<html><body>" << library.bookmarks.back()->title << "</body></html>";
        std::ofstream(folder / "content.txt") << library.bookmarks.back()->title;
      }
    }
    // Only the database write is timed; building the library and the archive files are left out.
    auto start = Clock::now();
    auto filled = orvik::write_library_diff(database, orvik::Library{}, library);
    if (!filled.ok()) {
      std::printf("fill failed: %s\n", filled.error().c_str());
      return 1;
    }
    std::printf("tags in all:                  %zu\n", tags);
    std::printf("fill of an empty file:        %8.1f ms\n", ms_since(start));
    std::printf("database size:                %8.1f MB\n",
                static_cast<double>(std::filesystem::file_size(database)) / 1e6);
  }
  return 0;
}

// What the program does with that database: load it, persist changes, take
// snapshots. Runs in a fresh process, so the peak memory is the program's own.
int measure(const std::filesystem::path& dir, std::size_t size) {
  const auto database = dir / "orvik.sqlite3";
  auto start = Clock::now();
  auto loaded = orvik::load_app_state(database, dir / "storage-preference.json");
  double load_ms = ms_since(start);
  if (!loaded.ok()) {
    std::printf("load failed: %s\n", loaded.error().c_str());
    return 1;
  }
  const orvik::SharedState& state = *loaded;
  std::printf("start-up load:                %8.1f ms\n", load_ms);

  // One title change at a time, at the front, in the middle and at the end.
  std::vector<double> persist_ms;
  for (int round = 0; round < 10; ++round) {
    // The front, middle and end over 10 rounds give 30 writes. size must be at least 1 and within
    // the loaded library.
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      auto live = orvik::lock_library(state);
      // Records are held as shared pointers to const, so a change is a copied bookmark swapped
      // into the vector while the lock is held for the persist.
      orvik::Bookmark changed = *(**live).bookmarks[at];
      changed.title = "Changed title " + std::to_string(round);
      (**live).bookmarks[at] = std::make_shared<const orvik::Bookmark>(std::move(changed));
      auto t = Clock::now();
      auto stored = orvik::persist_library(state, **live);
      persist_ms.push_back(ms_since(t));
      if (!stored.ok()) {
        std::printf("persist failed: %s\n", stored.error().c_str());
        return 1;
      }
    }
  }
  std::sort(persist_ms.begin(), persist_ms.end());
  // The median is element 15 of the 30 sorted times, and the max is the last.
  std::printf("persist of one change:        %8.2f ms median, %.2f ms max (%zu writes)\n",
              persist_ms[persist_ms.size() / 2], persist_ms.back(), persist_ms.size());

  double snapshot_ms = 1e9, json_ms = 1e9;
  std::size_t json_bytes = 0;
  // The best of five rounds is kept for each step. json_bytes is the size from the last round.
  for (int round = 0; round < 5; ++round) {
    auto t = Clock::now();
    auto snapshot = orvik::get_snapshot(state);
    snapshot_ms = std::min(snapshot_ms, ms_since(t));
    if (!snapshot.ok()) {
      std::printf("snapshot failed: %s\n", snapshot.error().c_str());
      return 1;
    }
    t = Clock::now();
    std::string text = orvik::snapshot_json(*snapshot);
    json_ms = std::min(json_ms, ms_since(t));
    json_bytes = text.size();
  }
  std::printf("get_snapshot:                 %8.1f ms\n", snapshot_ms);
  std::printf("snapshot_json:                %8.1f ms, %.1f MB\n", json_ms, static_cast<double>(json_bytes) / 1e6);
  std::printf("snapshot + JSON:              %8.1f ms\n", snapshot_ms + json_ms);
  std::printf("peak resident memory:         %8.1f MB\n", static_cast<double>(peak_rss_kib()) / 1024.0);
  return 0;
}

// Runs `step` in a child process and answers whether it succeeded.
template <class Step>
bool in_child(Step&& step) {
  // Output is flushed before fork so buffered lines are not printed twice. The child flushes again
  // because _exit skips stdio.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    int code = step();
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // It succeeds only when the child exits normally with status 0; a signal or a non-zero code
  // counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {10000, 100000};
  if (argc > 1) {
    sizes.clear();
    // Each argument replaces the default sizes. Text that is not a number parses as 0.
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  }
  int status = 0;
  for (std::size_t size : sizes) {
    char pattern[] = "/tmp/orvik-store-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path dir = pattern;
    // The measure step is skipped when fill fails. Either failure makes the exit status 1, and the
    // loop goes on to the next size.
    if (!in_child([&] { return fill(dir, size); }) || !in_child([&] { return measure(dir, size); })) status = 1;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ec);
  }
  return status;
}
