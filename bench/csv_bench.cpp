// CSV import and export figures: validating and importing a file of 100,000
// rows in the raindrop layout (quoted fields, non-ASCII titles, tags,
// collections, time stamps) into an empty library and into one of 100,000
// other bookmarks, the database write included; exporting 100,000 bookmarks;
// and one password hash with the parameters of every new password.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "csv/export.hpp"
#include "csv/import.hpp"
#include "csv/rows.hpp"
#include "lock/password.hpp"
#include "store/persist.hpp"
#include "store/state.hpp"
#include "store/text.hpp"

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;

namespace {

// Used as the number of rows in the file, the size of the other library and the count that
// validation must report as valid.
constexpr std::size_t kRows = 100000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A seeded generator of words and sentences, so the same seed always yields the same file.
class Words {
 public:
  explicit Words(unsigned seed) : rng_(seed) {}
  // Uniform in [0, n - 1].
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::string word() {
    // 24 words, multi-byte UTF-8 among them, so titles and notes carry non-ASCII text.
    static const char* kWords[] = {"réseau", "naïve",  "Straße", "東京",   "über",   "café",   "données", "Ελλάδα",
                                   "guide",  "notes",  "how",    "build",  "a",      "simple", "library", "reading",
                                   "the",    "of",     "design", "rust",   "python", "deep",   "dive",    "release"};
    return kWords[pick(std::size(kWords))];
  }
  // Exactly the given number of words, separated by single spaces.
  std::string sentence(std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += word();
    }
    return s;
  }

 private:
  std::mt19937 rng_;
};

// A quoted CSV field: quotes doubled.
std::string quoted(const std::string& text) {
  // Each quote is doubled inside the surrounding quotes: a "b" becomes "a ""b""".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void write_raindrop_file(const fs::path& path, unsigned seed) {
  Words w(seed);
  std::ofstream out(path, std::ios::binary);
  // Eleven columns, and each row below writes them in this order.
  out << "id,title,note,excerpt,url,folder,tags,created,cover,highlights,favorite\n";
  for (std::size_t i = 0; i < kRows; ++i) {
    std::string tags;
    // Three tags from 300 names, joined by ", " inside one quoted field; a row can repeat a tag.
    for (int k = 0; k < 3; ++k) tags += (k ? ", " : "") + std::string("tag") + std::to_string(w.pick(300));
    // The title holds a comma and quotes, every third note spans two lines, highlights stay empty
    // and every seventh row is a favorite; seed and i in the URL keep each URL unique within the
    // file.
    out << 900000 + i << ',' << quoted(w.sentence(6) + ", \"part " + std::to_string(i % 9) + "\"") << ','
        << (i % 3 == 0 ? quoted(w.sentence(10) + "\nsecond line") : "") << ',' << quoted(w.sentence(20)) << ','
        << "https://www.site" << w.pick(2000) << ".example.com/articles/" << seed << "/" << i << "?ref=list#top"
        << ',' << quoted("Folder " + std::to_string(w.pick(40))) << ',' << quoted(tags) << ','
        << format_rfc3339(1600000000 + static_cast<long long>(i) * 37, 123000000) << ','
        << "https://cdn.example.com/covers/" << i << ".jpg" << ',' << "" << ',' << (i % 7 == 0 ? "true" : "false")
        << '\n';
  }
}

// Seed 7 gives words apart from the file's; the one collection shares its name with one of the
// file's folder values.
Library other_bookmarks(std::size_t n) {
  Words w(7);
  Library library;
  library.collections.push_back(std::make_shared<Collection>(Collection{new_uuid(), "Folder 3", "#e87752", now_rfc3339()}));
  library.bookmarks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto b = std::make_shared<Bookmark>();
    b->id = new_uuid();
    // These addresses sit on other*.example.org hosts, none of which appears among the file's
    // site*.example.com addresses.
    b->url = "https://other" + std::to_string(i % 997) + ".example.org/page/" + std::to_string(i);
    b->title = w.sentence(6);
    b->description = w.sentence(20);
    b->domain = "other" + std::to_string(i % 997) + ".example.org";
    b->tags = {"tag" + std::to_string(i % 300), "topic" + std::to_string(i % 7)};
    // Every third bookmark belongs to the one collection.
    if (i % 3 == 0) b->collection_id = library.collections[0]->id;
    b->created_at = format_rfc3339(1500000000 + static_cast<long long>(i) * 60, 0);
    b->updated_at = b->created_at;
    library.bookmarks.push_back(std::move(b));
  }
  return library;
}

// The library goes to the database before the state is built; a failed write is only reported, and
// the bench goes on.
SharedState state_on(const fs::path& dir, Library library) {
  fs::create_directories(dir);
  const fs::path database = dir / "orvik.sqlite3";
  Status filled = write_library_diff(database, Library{}, library);
  if (!filled.ok()) std::fprintf(stderr, "could not fill the library: %s\n", filled.error().c_str());
  return make_shared_state(std::move(library), database, dir / "storage-preference.json", SecurityPreference{}, {},
                           api::ApiServerController{});
}

// Times one whole import into the given state and prints how many rows were added and how many
// were updated.
void import_into(const char* what, const SharedState& state, const fs::path& file) {
  auto start = Clock::now();
  auto summary = import_csv(state, file, CsvImporter::Raindrop, false);
  double ms = ms_since(start);
  if (!summary.ok()) {
    std::printf("import into %s failed: %s\n", what, summary.error().c_str());
    return;
  }
  std::printf("import into %-28s %8.0f ms  (%llu imported, %llu updated)\n", what, ms,
              static_cast<unsigned long long>(summary->imported), static_cast<unsigned long long>(summary->updated));
}

}  // namespace

int main() {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("orvik-csv-bench-" + std::to_string(rd()));
  fs::create_directories(dir);
  const fs::path file = dir / "raindrop.csv";
  write_raindrop_file(file, 1);
  std::printf("raindrop file: %zu rows, %.1f MB\n", kRows, static_cast<double>(fs::file_size(file)) / 1e6);

  SharedState empty = state_on(dir / "empty", Library{});
  {
    auto start = Clock::now();
    auto report = validate_csv_import(empty, file, CsvImporter::Raindrop);
    double ms = ms_since(start);
    // Anything short of all 100,000 valid rows ends the bench, since later figures would cover a
    // different import.
    if (!report.ok() || report->valid_rows != kRows) {
      std::printf("validation failed: %s\n", report.ok() ? "not every row is valid" : report.error().c_str());
      return 1;
    }
    // Rows per second from the time: 100,000 rows in 500 ms give 200,000.
    std::printf("validation:                      %8.0f ms  (%.0f rows per second; target >= 100000)\n", ms,
                kRows / (ms / 1000));
  }

  import_into("an empty library (<= 2 s)", empty, file);
  {
    // Where the import's time goes: the same bookmarks written to a new file
    // by the store's writer alone.
    Library imported = **empty.data->lock();
    auto start = Clock::now();
    // A difference from an empty library into a new file, so only the writer's time is measured.
    Status written = write_library_diff(dir / "write-only.sqlite3", Library{}, imported);
    // The temporary string behind c_str lives until the end of the full expression, so printf
    // reads valid text.
    std::printf("  of which the database write:    %8.0f ms%s\n", ms_since(start),
                written.ok() ? "" : (" failed: " + written.error()).c_str());
  }
  SharedState full = state_on(dir / "full", other_bookmarks(kRows));
  import_into("100,000 others (<= 3 s)", full, file);

  {
    const fs::path out = dir / "export.csv";
    auto start = Clock::now();
    // The state named empty now holds the imported rows, so this export writes those 100,000
    // bookmarks.
    auto written = export_bookmarks_csv(empty, out, std::nullopt);
    double ms = ms_since(start);
    if (!written.ok()) {
      std::printf("export failed: %s\n", written.error().c_str());
    } else {
      std::printf("export of %llu bookmarks:        %8.0f ms  (%.1f MB; target <= 1 s)\n",
                  static_cast<unsigned long long>(*written), ms, static_cast<double>(fs::file_size(out)) / 1e6);
    }
  }

  {
    auto start = Clock::now();
    // The whole new_security_preference call is timed; its result is checked only for failure.
    auto preference = new_security_preference("correct horse battery staple", 15);
    double ms = ms_since(start);
    std::printf("one password hash (Argon2id, 19 MiB, 2 passes): %.0f ms%s\n", ms,
                preference.ok() ? "" : (" failed: " + preference.error()).c_str());
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
