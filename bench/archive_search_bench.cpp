// Saved-text search figures on a library of 10,000 saved copies of about
// 30 KB of text each (words drawn from a vocabulary of 60,000, non-ASCII
// among them): search_archive_terms with 2 terms, first call (nothing kept
// from an earlier call; the files in the system's page cache, as just
// written) and repeated calls; search_archives with a 2-word query.
// Targets: repeated call <= 200 ms, first call <= 2 s.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "retrieval/archive_search.hpp"
#include "store/state.hpp"

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kCopies = 10'000;
constexpr std::size_t kTextBytes = 30'000;
constexpr std::size_t kVocabulary = 60'000;

// CPU time of the whole process, every thread included.
double cpu_ms() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  static const char* kSyllables[] = {"ka", "ro", "mi", "te", "su", "la", "ne", "vo", "di", "pa", "qu", "ex",
                                     "st", "ré", "ße", "ün", "çe", "σο", "да", "東", "ing", "tion", "er", "al"};
  std::vector<std::string> words;
  words.reserve(kVocabulary);
  for (std::size_t i = 0; i < kVocabulary; ++i) {
    std::string w;
    std::size_t n = 1 + rng() % 4;
    for (std::size_t s = 0; s < n; ++s) w += kSyllables[rng() % std::size(kSyllables)];
    if (rng() % 10 == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    if (rng() % 8 == 0) w += rng() % 2 ? "," : ".";
    words.push_back(std::move(w));
  }
  return words;
}

// Zipf-like choice: a few words very often, most words rarely.
std::size_t pick_word(std::mt19937& rng) {
  double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  return std::min<std::size_t>(kVocabulary - 1, static_cast<std::size_t>(std::pow(kVocabulary, u)) - 1);
}

template <class F>
double median_ms(int runs, F f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("orvik-archive-search-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "archives");
  std::mt19937 rng(42);
  const auto vocabulary = make_vocabulary(rng);

  auto start = Clock::now();
  Library library;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (std::size_t i = 0; i < kCopies; ++i) {
    std::string text;
    text.reserve(kTextBytes + 64);
    while (text.size() < kTextBytes) {
      text += vocabulary[pick_word(rng)];
      text += rng() % 12 == 0 ? '\n' : ' ';
    }
    auto b = std::make_shared<Bookmark>();
    b->id = "bookmark-" + std::to_string(i);
    b->url = "https://example.com/" + std::to_string(i);
    b->title = b->id;
    b->archive.mode = ArchiveMode::Html;
    b->archive.folder = "copy-" + std::to_string(i);
    const fs::path folder = dir / "archives" / *b->archive.folder;
    fs::create_directories(folder);
    std::ofstream(folder / "content.txt", std::ios::binary) << text;
    std::ofstream(folder / "page.html", std::ios::binary) << "<p>" << text.substr(0, 100) << "</p>";
    // Saved copies are older than a moment: their texts may be kept between calls.
    fs::last_write_time(folder / "content.txt", old);
    library.bookmarks.push_back(std::move(b));
  }
  std::printf("library: %zu saved copies of ~%zu bytes of text (%.0f ms to write)\n", kCopies, kTextBytes,
              ms_since(start));

  SharedState state = make_shared_state(std::move(library), dir / "orvik.sqlite3", dir / "storage-preference.json",
                                        SecurityPreference{}, {}, ApiServerController{});
  // A frequent word and a misspelt rarer one, so that every rule runs.
  const std::vector<std::string> terms = {vocabulary[3], vocabulary[500] + "x"};
  std::size_t answers = 0;

  start = Clock::now();
  double cpu_start = cpu_ms();
  auto first = search_archive_terms(state, terms);
  double first_ms = ms_since(start);
  double first_cpu = cpu_ms() - cpu_start;
  if (!first.ok()) {
    std::fprintf(stderr, "search failed: %s\n", first.error().c_str());
    return 1;
  }
  answers = first->size();
  cpu_start = cpu_ms();
  double repeated_ms = median_ms(7, [&] { answers = search_archive_terms(state, terms)->size(); });
  double repeated_cpu = (cpu_ms() - cpu_start) / 7;
  std::printf("search_archive_terms, 2 terms: first call %.1f ms (target <= 2000; %.0f ms of CPU on all threads), "
              "repeated call %.1f ms median of 7 (target <= 200; %.0f ms of CPU on average); %zu scores\n",
              first_ms, first_cpu, repeated_ms, repeated_cpu, answers);

  const std::string query = vocabulary[3] + " " + vocabulary[40];
  std::size_t hits = 0;
  cpu_start = cpu_ms();
  double query_ms = median_ms(7, [&] { hits = search_archives(state, query)->size(); });
  double query_cpu = (cpu_ms() - cpu_start) / 7;
  std::printf("search_archives, 2-word query: %.1f ms median of 7 (%.0f ms of CPU on average); %zu hits\n", query_ms,
              query_cpu, hits);
  std::printf("cores: %u; load average at the end: ", std::thread::hardware_concurrency());
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) std::printf("%.1f\n", load[0]);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
