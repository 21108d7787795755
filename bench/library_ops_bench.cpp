// Saving a new bookmark into a library of 100,000: the whole store_bookmark_draft
// (checks, record, database write of the difference, queue bookkeeping and the
// snapshot), without the network. Prints the time of each save.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "library/operations.hpp"
#include "store/persist.hpp"
#include "store/snapshot.hpp"
#include "store/state.hpp"

namespace fs = std::filesystem;
using namespace orvik;

int main() {
  constexpr std::size_t kLibrarySize = 100000;
  constexpr int kSaves = 50;

  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("orvik-bench-" + std::to_string(rd()));
  fs::create_directories(dir);
  fs::path database = dir / "orvik.sqlite3";

  Library library;
  library.collections.push_back(std::make_shared<Collection>(Collection{"c1", "Reading", "#e87752", "2024-01-01T00:00:00+00:00"}));
  // Room for the 50 saves too, so growing the vector does not land inside a timed save.
  library.bookmarks.reserve(kLibrarySize + kSaves);
  for (std::size_t i = 0; i < kLibrarySize; ++i) {
    auto b = std::make_shared<Bookmark>();
    // Twelve-digit numbers from 100000000000 upward keep every id distinct and of the same length.
    b->id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    b->url = "https://site" + std::to_string(i % 997) + ".example/articles/" + std::to_string(i);
    b->title = "Article number " + std::to_string(i);
    b->description = "A description of a page that a person saved for later reading.";
    b->domain = "site" + std::to_string(i % 997) + ".example";
    b->tags = {"tag" + std::to_string(i % 50), "topic" + std::to_string(i % 7)};
    // Every third bookmark belongs to c1, the collection the drafts also name.
    if (i % 3 == 0) b->collection_id = "c1";
    b->created_at = "2024-01-01T00:00:00.000000000+00:00";
    b->updated_at = b->created_at;
    library.bookmarks.push_back(std::move(b));
  }
  auto fill_start = std::chrono::steady_clock::now();
  // Every bookmark is written as new, so the saves below each add one record to an existing
  // database of 100,000.
  Status filled = write_library_diff(database, Library{}, library);
  if (!filled.ok()) {
    std::fprintf(stderr, "could not fill the database: %s\n", filled.error().c_str());
    return 1;
  }
  double fill_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fill_start).count();

  SharedState state = make_shared_state(std::move(library), database, dir / "storage-preference.json",
                                        SecurityPreference{}, {}, ApiServerController{});

  std::vector<double> times;
  for (int i = 0; i < kSaves; ++i) {
    BookmarkDraft draft;
    // An address without a scheme, different for each save, so none of them meets an earlier one.
    draft.url = "new-site.example/page/" + std::to_string(i);
    draft.title = "A new page";
    draft.tags = {"#New", "reading"};
    draft.collection_id = "c1";
    auto start = std::chrono::steady_clock::now();
    auto snapshot = store_bookmark_draft(state, std::move(draft));
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Each save must grow the snapshot by exactly one: after the tenth save (i = 9) it holds
    // 100,010 bookmarks.
    if (!snapshot.ok() || snapshot->bookmarks.size() != kLibrarySize + i + 1) {
      std::fprintf(stderr, "save failed: %s\n", snapshot.ok() ? "wrong size" : snapshot.error().c_str());
      return 1;
    }
  }

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  double mean = std::accumulate(times.begin(), times.end(), 0.0) / times.size();
  std::printf("library of %zu bookmarks (filled in %.0f ms)\n", kLibrarySize, fill_ms);
  std::printf("store_bookmark_draft of a new bookmark, %d saves, with persist and snapshot:\n", kSaves);
  // Index size × 9 / 10 is the 46th of the 50 sorted times; median and maximum are read the same
  // way.
  std::printf("  median %.2f ms, mean %.2f ms, p90 %.2f ms, max %.2f ms (target <= 15 ms)\n",
              sorted[sorted.size() / 2], mean, sorted[sorted.size() * 9 / 10], sorted.back());

  // Where the time goes: the write of one new record and the snapshot alone.
  std::vector<double> persist_times, view_times;
  for (int i = 0; i < 10; ++i) {
    // The guard holds the library for the whole round, so the copy, the append, the write and the
    // view see one library.
    auto guard = lock_library(state);
    Library& live = **guard;
    // A copy of the last record with a new id and address, so each round adds one new bookmark.
    auto b = std::make_shared<Bookmark>(*live.bookmarks.back());
    b->id = "ffffffff-0000-4000-8000-" + std::to_string(100000000000 + i);
    b->url = "https://breakdown.example/" + std::to_string(i);
    live.bookmarks.push_back(std::move(b));
    auto t0 = std::chrono::steady_clock::now();
    // The write and the view are timed apart: t0 to t1 for the write, t1 to t2 for the view.
    Status written = persist_library(state, live);
    auto t1 = std::chrono::steady_clock::now();
    auto view = library_view(state, live);
    auto t2 = std::chrono::steady_clock::now();
    if (!written.ok() || !view.ok()) return 1;
    persist_times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    view_times.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // Sorted so that index size / 2 gives each median, the sixth of ten.
  std::sort(persist_times.begin(), persist_times.end());
  std::sort(view_times.begin(), view_times.end());
  std::printf("  of which persist_library median %.2f ms, library_view median %.2f ms\n",
              persist_times[persist_times.size() / 2], view_times[view_times.size() / 2]);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
