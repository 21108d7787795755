/*
 * Checks how build_library_snapshot turns a Library, a data-file path and a list of pending
 * archives into a snapshot: tag counts and their order, the folder and file texts derived from the
 * path, and archive flags read from files on disk. It also checks get_snapshot's error texts when
 * its locks are poisoned. The bookmark helper builds the records, and TempDir supplies real
 * archive folders. Every snapshot is built from a plain Library value, so no shared state is
 * needed except in the lock test.
 */
#include "store/snapshot.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::TempDir;

namespace {
// Builds one shared Bookmark; the archive folder is left empty unless given, which the archive
// test relies on for its "nofolder" case.
BookmarkPtr bookmark(std::string id, std::vector<std::string> tags, ArchiveMode mode = ArchiveMode::None,
                     std::optional<std::string> folder = std::nullopt) {
  auto b = std::make_shared<Bookmark>();
  b->id = std::move(id);
  b->tags = std::move(tags);
  b->archive.mode = mode;
  b->archive.folder = std::move(folder);
  return b;
}
}  // namespace

// Counts run high to low, and ties fall back to code-point order. So "Zeta" (Z is 0x5A) sorts
// before "a" (0x61). Bookmark 4 lists "x" twice and yields x=2, so repeats within one bookmark
// each count.
TEST(Snapshot, TagCountsSortedByCountThenCodePoint) {
  Library lib;
  lib.bookmarks = {bookmark("1", {"b", "a"}), bookmark("2", {"b", "c"}), bookmark("3", {"Zeta", "alpha", "ab"}),
                   bookmark("4", {"x", "x"})};
  auto s = build_library_snapshot(lib, "/d/orvik.sqlite3", {});
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& t : s.tags) got.emplace_back(t.name, t.count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"b", 2}, {"x", 2}, {"Zeta", 1}, {"a", 1}, {"ab", 1}, {"alpha", 1}, {"c", 1}}));
}

// The archive folder is always the data file's folder plus "archives". A bare file name gives an
// empty folder and a relative "archives". The root gives "/archives" with no doubled slash.
TEST(Snapshot, PathTexts) {
  struct Case {
    const char* path;
    const char* dir;
    const char* file;
    const char* archives;
  };
  // In the last case the final component is "..", which gives an empty file name while the folder
  // is still "/data".
  const Case cases[] = {
      {"/data/orvik.sqlite3", "/data", "orvik.sqlite3", "/data/archives"},
      {"orvik.sqlite3", "", "orvik.sqlite3", "archives"},
      {"/orvik.sqlite3", "/", "orvik.sqlite3", "/archives"},
      {"/data/..", "/data", "", "/data/archives"},
  };
  for (const auto& c : cases) {
    auto s = build_library_snapshot(Library{}, c.path, {});
    EXPECT_EQ(s.data_path, c.path);
    EXPECT_EQ(s.data_directory, c.dir) << c.path;
    EXPECT_EQ(s.data_file_name, c.file) << c.path;
    EXPECT_EQ(s.archive_directory, c.archives) << c.path;
  }
  // Bytes that are not UTF-8 become U+FFFD.
  auto s = build_library_snapshot(Library{}, "/d\xFF/x.sqlite3", {});
  EXPECT_EQ(s.data_directory, "/d\xEF\xBF\xBD");
}

// A flag is true only when the mode is not None, the folder is named and is not hidden or "..",
// and the expected file exists as a regular file: page.html for html, content.txt for text.
TEST(Snapshot, ArchiveFlagsComeFromTheDisk) {
  TempDir dir;
  auto db = dir / "orvik.sqlite3";
  orvik::testing::write_file(dir / "archives/full/page.html", "<p>");
  orvik::testing::write_file(dir / "archives/full/content.txt", "p");
  orvik::testing::write_file(dir / "archives/half/page.html", "<p>");
  std::filesystem::create_directories(dir / "archives/half/content.txt");  // a folder does not count
  orvik::testing::write_file(dir / "archives/.hidden/page.html", "<p>");

  Library lib;
  lib.bookmarks = {bookmark("full", {}, ArchiveMode::Html, "full"), bookmark("half", {}, ArchiveMode::Html, "half"),
                   bookmark("none", {}, ArchiveMode::None, "full"), bookmark("hidden", {}, ArchiveMode::Html, ".hidden"),
                   bookmark("up", {}, ArchiveMode::Html, ".."), bookmark("nofolder", {}, ArchiveMode::Html)};
  // A pending archive for "none" does not turn on its flags; it is only carried through into the
  // snapshot's pending list.
  auto s = build_library_snapshot(lib, db, {PendingArchive{"none", ArchiveMode::Html, "t"}});
  std::vector<std::pair<bool, bool>> flags;
  for (const auto& b : s.bookmarks) flags.emplace_back(b.html_available, b.text_available);
  EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{
                       {true, true}, {true, false}, {false, false}, {false, false}, {false, false}, {false, false}}));
  // The live records keep both flags false.
  EXPECT_FALSE(lib.bookmarks[0]->archive.html_available);
  ASSERT_EQ(s.pending_archives.size(), 1u);
  EXPECT_EQ(s.pending_archives[0].id, "none");
}

// With both locks poisoned, the storage-path error wins, so that lock is taken before the
// pending-archive lock.
TEST(Snapshot, ViewFailsOnPoisonedLocks) {
  SharedState s = make_shared_state(Library{}, "/x/orvik.sqlite3", "/x/storage-preference.json", {}, {}, {});
  s.pending_archives->poison_for_test();
  EXPECT_EQ(get_snapshot(s).error(), "Orvik pending archive lock was poisoned");
  s.storage_path->poison_for_test();
  EXPECT_EQ(get_snapshot(s).error(), "Orvik storage path lock was poisoned");
  // Neither failure left the data lock held.
  EXPECT_TRUE(lock_library(s).ok());
}

// Tags t0..t999 each appear 3 times (3000 / 1000), and "all" appears 3000 times, giving 1001
// entries. Among the equal counts, code-point order puts "t0" first and "t999" last.
TEST(Snapshot, TagCountsOverManyDistinctTags) {
  // Enough distinct tags to make the counting table grow several times.
  Library lib;
  for (int i = 0; i < 3000; ++i) {
    lib.bookmarks.push_back(bookmark(std::to_string(i), {"t" + std::to_string(i % 1000), "all"}));
  }
  auto s = build_library_snapshot(lib, "/d/orvik.sqlite3", {});
  ASSERT_EQ(s.tags.size(), 1001u);
  EXPECT_EQ(s.tags[0].name, "all");
  EXPECT_EQ(s.tags[0].count, 3000u);
  EXPECT_EQ(s.tags[1].name, "t0");
  EXPECT_EQ(s.tags[1].count, 3u);
  EXPECT_EQ(s.tags.back().name, "t999");
  for (std::size_t i = 1; i < s.tags.size(); ++i) EXPECT_EQ(s.tags[i].count, 3u);
}
