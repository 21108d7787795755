/*
 * Tests relocate_storage, which moves the live library to a chosen folder and file name. It checks
 * the input first, adds the .sqlite3 extension, writes the database, copies saved-copy folders,
 * writes the storage preference and only then switches the shared path. Each Fixture holds the
 * sample library in memory, pointing at old/orvik.sqlite3, with its settings in app. Results are
 * read back through a fresh load that follows the preference file. Failing cases check that the
 * path, the preference and the target folders stay as they were. write_library_to_file and
 * same_location get their own tests at the end.
 */
#include "store/relocation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "store/load.hpp"
#include "store/settings_files.hpp"
#include "store/snapshot.hpp"
#include "child_process.hpp"
#include "store/database.hpp"
#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The first bookmark fills every optional field and sets archive mode html with folder "good". The
// archive tests put files under that folder name, so its availability flags become true after a
// move.
Library sample_library() {
  Library lib;
  lib.collections.push_back(std::make_shared<Collection>(
      Collection{"c1", "Reading", "#e87752", "2025-01-01T00:00:00+00:00"}));
  Bookmark a;
  a.id = "b1";
  a.url = "https://example.com/";
  a.title = "Example";
  a.description = "An example";
  a.domain = "example.com";
  a.tags = {"news", "later"};
  a.collection_id = "c1";
  a.favorite = true;
  a.notes = "notes";
  a.created_at = "2025-01-01T00:00:00+00:00";
  a.updated_at = "2025-01-02T00:00:00+00:00";
  a.last_opened_at = "2025-01-03T00:00:00+00:00";
  a.open_count = 3;
  a.archive.mode = ArchiveMode::Html;
  a.archive.folder = "good";
  a.archive.updated_at = "2025-01-02T00:00:00+00:00";
  Bookmark b;
  b.id = "b2";
  b.url = "https://other.org/page";
  b.title = "Other";
  b.domain = "other.org";
  b.archived = true;
  b.created_at = "2025-02-01T00:00:00+00:00";
  b.updated_at = "2025-02-01T00:00:00+00:00";
  lib.bookmarks.push_back(std::make_shared<Bookmark>(a));
  lib.bookmarks.push_back(std::make_shared<Bookmark>(b));
  lib.saved_queries.push_back(std::make_shared<SavedQuery>(
      SavedQuery{"q1", "Unread", "#later -news", "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00"}));
  return lib;
}

// The app's settings live in "app"; the database starts in "old".
struct Fixture {
  // dir is declared first because members are built in declaration order, and old_db and
  // preference read dir.path() when they are built.
  TempDir dir;
  fs::path old_db = dir.path() / "old" / "orvik.sqlite3";
  fs::path preference = dir.path() / "app" / "storage-preference.json";
  SharedState state;

  explicit Fixture(std::optional<std::string> password_hash = std::nullopt) {
    // The queue holds one pending entry for b1. A password hash passed in makes the app answer
    // "Orvik is locked". Nothing is written to disk here: tests that need the old database file
    // write it themselves.
    state = make_shared_state(sample_library(), old_db, preference, SecurityPreference{1, 15, password_hash},
                              {{"b1", ArchiveMode::Html, "2025-01-05T00:00:00+00:00"}}, ApiServerController{});
  }
  // Dereferences without a check, so a poisoned path lock would end the test here rather than fail
  // it.
  fs::path storage_path() const { return *current_storage_path(state); }
  // relocate_storage takes folders as text, so this gives absolute strings under the temporary
  // folder.
  std::string p(const std::string& rel) const { return (dir.path() / rel).native(); }
};

// Copies and sorts by id, so the comparison does not depend on the order in which the loaded
// library lists its items.
template <class T>
std::vector<T> sorted_values(const std::vector<std::shared_ptr<const T>>& items) {
  std::vector<T> out;
  for (const auto& i : items) out.push_back(*i);
  std::sort(out.begin(), out.end(), [](const T& x, const T& y) { return x.id < y.id; });
  return out;
}

// What a fresh start-up finds through the storage preference.
void expect_library_on_disk(const fs::path& preference, const Library& expected) {
  // The default path is one no test writes, so a match with the expected library shows that the
  // preference was followed.
  auto loaded = load_app_state(preference.parent_path() / "unused-default.sqlite3", preference);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  auto data = lock_library(*loaded);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(sorted_values((**data).bookmarks), sorted_values(expected.bookmarks));
  EXPECT_EQ(sorted_values((**data).collections), sorted_values(expected.collections));
  EXPECT_EQ(sorted_values((**data).saved_queries), sorted_values(expected.saved_queries));
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form means a missing folder gives an empty list instead of throwing; tests use
  // that to show nothing was created.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().native());
  // Sorted, so the comparisons with literal vectors do not depend on the order the directory
  // returns entries in.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Every case fails before any file is touched, which is why one fixture serves them all and why
// the final checks find the old path, no new folder and no preference.
TEST(Relocation, ChecksComeFirstWithTheirTexts) {
  Fixture f;
  const std::string absolute = "Choose an absolute folder for Orvik data";
  const std::string required = "A storage file name is required";
  const std::string portable = "The storage file name contains characters that are not portable";
  const std::string d = f.p("new");
  struct Case {
    std::string directory;
    std::string name;
    std::string error;
  };
  // A folder that is blank, starts with "./" or "~", or uses a drive letter is not absolute here.
  // A name that is blank, including only a wide space, counts as missing. The last case shows the
  // name is trimmed before the check: "  ..  " becomes "..", which is refused as not portable
  // rather than as blank.
  const Case cases[] = {
      {"relative/dir", "lib", absolute},
      {"", "lib", absolute},
      {"   ", "lib", absolute},
      {"C:\\data", "lib", absolute},
      {"~/data", "lib", absolute},
      {"./" + d, "lib", absolute},
      {d, "", required},
      {d, " \t\n ", required},
      {d, "\xE3\x80\x80", required},  // U+3000 is white space too
      {d, "a:b", portable},
      {d, "a/b", portable},
      {d, "a\\b", portable},
      {d, "a\tb", portable},
      {d, "a\x7f" "b", portable},
      {d, "a\xC2\x85" "b", portable},  // U+0085
      {d, "a\xC2\x9F", portable},      // U+009F
      {d, "a\"b", portable},
      {d, "a*b", portable},
      {d, "a?b", portable},
      {d, "a<b", portable},
      {d, "a>b", portable},
      {d, "a|b", portable},
      {d, ".", portable},
      {d, "..", portable},
      {d, "  ..  ", portable},
  };
  for (const auto& c : cases) {
    auto r = relocate_storage(f.state, c.directory, c.name, false);
    ASSERT_FALSE(r.ok()) << c.directory << " / " << c.name;
    EXPECT_EQ(r.error(), c.error) << c.directory << " / " << c.name;
  }
  // A relative folder is refused before the name is looked at.
  EXPECT_EQ(relocate_storage(f.state, "data", "", false).error(), absolute);
  // After all these refusals, state, disk and preference are unchanged.
  EXPECT_EQ(f.storage_path(), f.old_db);
  EXPECT_FALSE(fs::exists(f.dir / "new"));
  EXPECT_FALSE(fs::exists(f.preference));
}

TEST(Relocation, ExtensionRule) {
  // The extension is kept only when the name already ends in ".sqlite3", in any letter case;
  // otherwise it is appended to the trimmed name. For example "lib." becomes "lib..sqlite3", and a
  // bare ".sqlite3" is treated as a name and gets a second extension.
  const std::pair<const char*, const char*> cases[] = {
      {"library", "library.sqlite3"},
      {"a.sqlite3", "a.sqlite3"},
      {"lib.SQLite3", "lib.SQLite3"},
      {"lib.SQLITE3", "lib.SQLITE3"},
      {"lib.db", "lib.db.sqlite3"},
      {".hidden", ".hidden.sqlite3"},
      {".sqlite3", ".sqlite3.sqlite3"},
      {"lib.", "lib..sqlite3"},
      {"  my library  ", "my library.sqlite3"},
      {"a.sqlite3.bak", "a.sqlite3.bak.sqlite3"},
  };
  for (const auto& [given, stored] : cases) {
    // Each case needs its own fixture, because a successful move switches the state to the new
    // path.
    Fixture f;
    // Spaces and a tab around the folder are trimmed, so this still reaches dir/new.
    auto r = relocate_storage(f.state, "  " + f.p("new") + "\t", given, false);
    ASSERT_TRUE(r.ok()) << given << ": " << r.error();
    EXPECT_EQ(r->data_file_name, stored) << given;
    EXPECT_TRUE(fs::is_regular_file(f.dir.path() / "new" / stored)) << given;
  }
}

TEST(Relocation, MovesTheWholeLibrary) {
  Fixture f;
  // The old database and its saved copies stay where they are.
  ASSERT_TRUE(write_library_to_file(f.old_db, Library{}).ok());
  // Kept so that the end of the test can prove the old database was not rewritten by the move.
  const std::string old_bytes = read_file(f.old_db);
  write_file(f.dir.path() / "old" / "archives" / "good" / "page.html", "<p>saved</p>");
  write_file(f.dir.path() / "old" / "archives" / "good" / "content.txt", "saved");

  const fs::path target = f.dir.path() / "new place" / "lib.sqlite3";
  auto r = relocate_storage(f.state, f.p("new place"), "lib", false);
  ASSERT_TRUE(r.ok()) << r.error();

  // The answer describes the new location and the whole library.
  EXPECT_EQ(r->data_path, target.native());
  EXPECT_EQ(r->data_directory, f.p("new place"));
  EXPECT_EQ(r->data_file_name, "lib.sqlite3");
  EXPECT_EQ(r->archive_directory, f.p("new place/archives"));
  ASSERT_EQ(r->bookmarks.size(), 2u);
  // bookmarks[0] is b1, whose folder "good" now holds both page.html and content.txt in the new
  // archive folder.
  EXPECT_TRUE(r->bookmarks[0].html_available);  // read from the new folder
  EXPECT_TRUE(r->bookmarks[0].text_available);
  EXPECT_EQ(r->collections.size(), 1u);
  EXPECT_EQ(r->saved_queries.size(), 1u);
  ASSERT_EQ(r->pending_archives.size(), 1u);
  EXPECT_EQ(r->pending_archives[0].id, "b1");

  // State, preference and disk all point at the new file.
  EXPECT_EQ(f.storage_path(), target);
  // The preference is written in the pretty form, holding only the new path.
  EXPECT_EQ(read_file(f.preference), "{\n  \"dataPath\": \"" + target.native() + "\"\n}");
  expect_library_on_disk(f.preference, sample_library());
  EXPECT_EQ(read_file(f.dir.path() / "new place" / "archives" / "good" / "page.html"), "<p>saved</p>");
  EXPECT_EQ(read_file(f.old_db), old_bytes);
  EXPECT_TRUE(fs::exists(f.dir.path() / "old" / "archives" / "good" / "page.html"));
  // No temporary database is left behind, nor the record of the move.
  EXPECT_EQ(entries(f.dir / "new place"), (std::vector<std::string>{"archives", "lib.sqlite3"}));
  // The settings folder ends with just the lock file and the preference.
  EXPECT_EQ(entries(f.dir / "app"), (std::vector<std::string>{"orvik.lock", "storage-preference.json"}));

  // The persisted copy is not the relocation's business.
  auto snapshot = get_snapshot(f.state);
  ASSERT_TRUE(snapshot.ok());
  // After the move the snapshot reports the new path too.
  EXPECT_EQ(snapshot->data_path, target.native());
}

// Cut at the NUL, the folder would be another one: "new", which exists, so the
// move would ask to replace a file that is not there, and write elsewhere.
TEST(Relocation, AFolderWithANulIsRefused) {
  Fixture f;
  fs::create_directories(f.dir / "new");
  const std::string folder = f.p("new") + std::string(1, '\0') + "/more";
  // Both overwrite values give the same text, so the folder is refused before the existence
  // question is asked.
  for (bool overwrite : {false, true}) {
    auto r = relocate_storage(f.state, folder, "lib", overwrite);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Choose an absolute folder for Orvik data");
  }
  EXPECT_EQ(f.storage_path(), f.old_db);
  EXPECT_TRUE(entries(f.dir / "new").empty());
  EXPECT_FALSE(fs::exists(f.preference));
}

// A folder reached through a link is the same folder: the current file is
// rewritten without a question and no saved copy is copied onto itself.
TEST(Relocation, AFolderReachedThroughALinkIsTheSameFolder) {
  // Through the link, "orvik" in link names the current file, so even without overwrite there is
  // no STORAGE_FILE_EXISTS question. The entry list shows that no temporary file or second copy
  // folder is left.
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    Fixture f;
    ASSERT_TRUE(write_library_to_file(f.old_db, Library{}).ok());
    write_file(f.dir.path() / "old" / "archives" / "good" / "page.html", "<p>kept</p>");
    fs::create_directory_symlink(f.dir / "old", f.dir / "link");

    auto r = relocate_storage(f.state, f.p("link"), "orvik", overwrite);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(f.dir / "old" / "archives" / "good" / "page.html"), "<p>kept</p>");
    EXPECT_EQ(entries(f.dir / "old"), (std::vector<std::string>{"archives", "orvik.sqlite3"}));
    expect_library_on_disk(f.preference, sample_library());
  }
  {
    // A new folder inside the saved-copy folder, reached through a link.
    Fixture f;
    write_file(f.dir.path() / "old" / "archives" / "good" / "page.html", "<p>");
    fs::create_directory_symlink(f.dir / "old" / "archives", f.dir / "alias");
    // alias/sub resolves to old/archives/sub. Links are resolved before the nesting check, so the
    // move is refused and sub is never created.
    auto r = relocate_storage(f.state, f.p("alias/sub"), "lib", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Choose a storage location outside the current archive folder (and vice versa)");
    EXPECT_EQ(entries(f.dir / "old" / "archives"), (std::vector<std::string>{"good"}));
  }
}

// An older database at the target was left with a hot journal by a writer
// that died. The journal must not be rolled onto the new file.
TEST(Relocation, AStaleJournalOfTheReplacedFileIsRemoved) {
  Fixture f;
  const fs::path target = f.dir.path() / "new" / "lib.sqlite3";
  // Creates the target as a real database with its tables, so the child's inserts into collections
  // succeed.
  ASSERT_TRUE(open_database(target).ok());
  auto writer = orvik::testing::run_in_child([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open(target.c_str(), &db) != SQLITE_OK) return 1;
    // A tiny cache spills changed pages into the file before the commit.
    std::string sql = "PRAGMA cache_size = 2; BEGIN;";
    for (int i = 0; i < 400; ++i)
      sql += "INSERT INTO collections VALUES ('c" + std::to_string(i) + "', 'name " + std::to_string(i) + "', '" +
             std::string(300, 'x') + "', 'now');";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 2;
    return 0;  // ends without COMMIT or close, as a killed writer would
  });
  ASSERT_TRUE(writer.exited);
  ASSERT_EQ(writer.exit_status, 0);
  ASSERT_TRUE(fs::exists(fs::path(target.native() + "-journal")));

  // The target exists, so the move needs overwrite.
  auto r = relocate_storage(f.state, f.p("new"), "lib", true);
  ASSERT_TRUE(r.ok()) << r.error();
  // The journal beside the replaced file is gone after the move.
  EXPECT_FALSE(fs::exists(fs::path(target.native() + "-journal")));
  expect_library_on_disk(f.preference, sample_library());
}

TEST(Relocation, ExistingTargetNeedsOverwrite) {
  Fixture f;
  const fs::path target = f.dir.path() / "new" / "lib.sqlite3";
  write_file(target, "not a database");

  // Without overwrite, an existing target is refused with a text that starts with
  // STORAGE_FILE_EXISTS and the full path. The file, the state path and the preference are all
  // left as they were.
  auto refused = relocate_storage(f.state, f.p("new"), "lib", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "STORAGE_FILE_EXISTS:" + target.native() + " already exists. Replace it with the current Orvik library?");
  EXPECT_EQ(read_file(target), "not a database");
  EXPECT_EQ(f.storage_path(), f.old_db);
  EXPECT_FALSE(fs::exists(f.preference));

  // With overwrite the non-database file is replaced, and the library loads from it.
  auto replaced = relocate_storage(f.state, f.p("new"), "lib", true);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(f.storage_path(), target);
  expect_library_on_disk(f.preference, sample_library());
}

TEST(Relocation, FolderUnderTheTargetNameCountsAsExisting) {
  Fixture f;
  const fs::path target = f.dir.path() / "new" / "lib.sqlite3";
  // A folder holding a file now occupies the exact target path.
  write_file(target / "inside.txt", "keep");
  auto refused = relocate_storage(f.state, f.p("new"), "lib.sqlite3", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("STORAGE_FILE_EXISTS:" + target.native())) << refused.error();

  // A file cannot take a folder's place; the folder stays whole and nothing moves.
  auto failed = relocate_storage(f.state, f.p("new"), "lib.sqlite3", true);
  ASSERT_FALSE(failed.ok());
  // The failure comes at the last step; the entry list below shows the temporary database was
  // removed again.
  EXPECT_TRUE(failed.error().starts_with("Could not finalize the Orvik database: ")) << failed.error();
  EXPECT_EQ(read_file(target / "inside.txt"), "keep");
  EXPECT_EQ(entries(f.dir / "new"), (std::vector<std::string>{"lib.sqlite3"}));
  EXPECT_EQ(f.storage_path(), f.old_db);
  EXPECT_FALSE(fs::exists(f.preference));
}

TEST(Relocation, SameLocationRewritesTheCurrentFile) {
  Fixture f;
  // The current file holds an empty library; the live one has content.
  ASSERT_TRUE(write_library_to_file(f.old_db, Library{}).ok());
  write_file(f.dir.path() / "old" / "archives" / "good" / "page.html", "<p>");

  // Spelled differently, but the same place: no question asked.
  auto r = relocate_storage(f.state, f.p("old") + "/./", "orvik", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_regular_file(f.old_db));
  expect_library_on_disk(f.preference, sample_library());
  EXPECT_EQ(entries(f.dir / "old" / "archives"), (std::vector<std::string>{"good"}));

  // Another name in the same folder shares the saved-copy folder: nothing copied.
  auto renamed = relocate_storage(f.state, f.p("old"), "renamed", false);
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(entries(f.dir / "old"), (std::vector<std::string>{"archives", "orvik.sqlite3", "renamed.sqlite3"}));
  EXPECT_EQ(entries(f.dir / "old" / "archives"), (std::vector<std::string>{"good"}));
  // Still true, because the shared folder already holds b1's saved copy.
  EXPECT_TRUE(renamed->bookmarks[0].html_available);
}

// Only "good" comes across, with its nested folder. The loose file, the dot-prefixed temporary
// folder, the name with a colon and the linked folder are all left behind, so nothing outside the
// archive folder is reached through the link.
TEST(Relocation, CopiesOnlySavedCopyFolders) {
  Fixture f;
  fs::path old_root = f.dir.path() / "old" / "archives";
  write_file(old_root / "good" / "page.html", "<p>");
  write_file(old_root / "good" / "nested" / "deep.txt", "deep");
  write_file(old_root / "loose-file.txt", "x");
  write_file(old_root / ".orvik-archive-1234" / "page.html", "unfinished");
  write_file(old_root / "bad:name" / "page.html", "refused name");
  write_file(f.dir / "outside" / "secret.txt", "secret");
  fs::create_directory_symlink(f.dir / "outside", old_root / "linked");

  auto r = relocate_storage(f.state, f.p("new"), "lib", false);
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path new_root = f.dir.path() / "new" / "archives";
  EXPECT_EQ(entries(new_root), (std::vector<std::string>{"good"}));
  EXPECT_EQ(read_file(new_root / "good" / "nested" / "deep.txt"), "deep");
}

TEST(Relocation, NoOldSavedCopiesNoNewFolder) {
  Fixture f;
  auto r = relocate_storage(f.state, f.p("new"), "lib", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(entries(f.dir / "new"), (std::vector<std::string>{"lib.sqlite3"}));
  // No archive folder is created when there was none before, and availability is false.
  EXPECT_FALSE(r->bookmarks[0].html_available);
}

TEST(Relocation, NestedSavedCopyFoldersAreRefused) {
  const std::string text = "Choose a storage location outside the current archive folder (and vice versa)";
  {
    // The new folder inside the current saved-copy folder.
    Fixture f;
    write_file(f.dir.path() / "old" / "archives" / "good" / "page.html", "<p>");
    auto r = relocate_storage(f.state, f.p("old/archives/sub"), "lib", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
    EXPECT_FALSE(fs::exists(f.dir / "old" / "archives" / "sub"));
    EXPECT_EQ(f.storage_path(), f.old_db);
    EXPECT_FALSE(fs::exists(f.preference));
  }
  {
    // The current database folder inside the new saved-copy folder.
    Fixture f;
    // With the current database in x/archives, its own archive folder is x/archives/archives.
    // Moving to x would make x/archives the new archive folder, which holds the current one.
    fs::path current = f.dir.path() / "x" / "archives" / "orvik.sqlite3";
    ASSERT_TRUE(write_library_to_file(current, Library{}).ok());
    {
      // Changes the path directly under its lock; the guard is released at the end of the block
      // before relocate_storage takes the lock again.
      auto g = f.state.storage_path->lock();
      ASSERT_TRUE(g.ok());
      **g = current;
    }
    write_file(f.dir.path() / "x" / "archives" / "archives" / "good" / "page.html", "<p>");
    auto r = relocate_storage(f.state, f.p("x"), "lib", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  {
    // Without an old saved-copy folder there is nothing to nest.
    Fixture f;
    // With no old archive folder, old/archives/sub is allowed and created as needed.
    auto r = relocate_storage(f.state, f.p("old/archives/sub"), "lib", false);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(entries(f.dir / "old" / "archives" / "sub"), (std::vector<std::string>{"lib.sqlite3"}));
  }
}

TEST(Relocation, LockedAppAnswersChecksFirst) {
  // A stored hash makes the app locked.
  Fixture f(std::string("$argon2id$stored"));
  write_file(f.dir / "new" / "taken.sqlite3", "x");
  EXPECT_EQ(relocate_storage(f.state, "relative", "lib", false).error(), "Choose an absolute folder for Orvik data");
  EXPECT_EQ(relocate_storage(f.state, f.p("new"), "a:b", false).error(),
            "The storage file name contains characters that are not portable");
  // The folder, name and existence checks all come before the lock check: the taken name still
  // gets the question, while a free name, or overwrite, gets "Orvik is locked".
  EXPECT_TRUE(relocate_storage(f.state, f.p("new"), "taken", false).error().starts_with("STORAGE_FILE_EXISTS:"));
  EXPECT_EQ(relocate_storage(f.state, f.p("new"), "lib", false).error(), "Orvik is locked");
  EXPECT_EQ(relocate_storage(f.state, f.p("new"), "taken", true).error(), "Orvik is locked");
  EXPECT_EQ(entries(f.dir / "new"), (std::vector<std::string>{"taken.sqlite3"}));
  EXPECT_FALSE(fs::exists(f.preference));
  EXPECT_EQ(f.storage_path(), f.old_db);
}

TEST(Relocation, PoisonedLocks) {
  {
    Fixture f;
    // The storage path lock is poisoned, so the move stops with that lock's own text.
    f.state.storage_path->poison_for_test();
    EXPECT_EQ(relocate_storage(f.state, f.p("new"), "lib", false).error(), "Orvik storage path lock was poisoned");
  }
  {
    Fixture f;
    f.state.archive->poison_for_test();
    // The archive lock is checked before anything is written, so no folder is created.
    EXPECT_EQ(relocate_storage(f.state, f.p("new"), "lib", false).error(), "Orvik archive lock was poisoned");
    EXPECT_FALSE(fs::exists(f.dir / "new"));
  }
  {
    // The move has taken effect, yet the error is the answer.
    Fixture f;
    f.state.pending_archives->poison_for_test();
    // The pending lock is reached only after the switch, so the new path and the preference are
    // already in place.
    EXPECT_EQ(relocate_storage(f.state, f.p("new"), "lib", false).error(), "Orvik pending archive lock was poisoned");
    EXPECT_EQ(f.storage_path(), f.dir.path() / "new" / "lib.sqlite3");
    EXPECT_TRUE(fs::exists(f.preference));
  }
}

TEST(Relocation, FailedPreferenceWriteKeepsThePath) {
  Fixture f;
  // A file where the settings folder should be makes the preference write fail. The shared path
  // stays on the old file, though the new database already written is left in place.
  write_file(f.dir / "app", "a file where the settings folder should be");
  auto r = relocate_storage(f.state, f.p("new"), "lib", false);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Could not create Orvik data folder: ")) << r.error();
  EXPECT_EQ(f.storage_path(), f.old_db);
  EXPECT_TRUE(fs::is_regular_file(f.dir / "new" / "lib.sqlite3"));
}

TEST(Relocation, UsesThePathInForceOnceItHoldsTheLocks) {
  Fixture f;
  // Saved copies of the old path and of the path another move put in force.
  write_file(f.dir.path() / "old" / "archives" / "stale" / "page.html", "stale");
  fs::path moved = f.dir.path() / "moved" / "orvik.sqlite3";
  write_file(f.dir.path() / "moved" / "archives" / "fresh" / "page.html", "fresh");

  // Starts as an error so that a mover that never assigns is visible.
  Result<LibrarySnapshot> result = make_error("not run");
  {
    // Holding the data lock makes the mover block after it first reads the path.
    auto data = lock_library(f.state);
    ASSERT_TRUE(data.ok());
    std::thread mover([&] { result = relocate_storage(f.state, f.p("new"), "lib", false); });
    // Let the mover read the path and wait for the data lock, then change the
    // path as a move that finished in between would have.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      auto path = f.state.storage_path->lock();
      ASSERT_TRUE(path.ok());
      **path = moved;
    }
    // Must come before join: the mover waits for this lock, so joining first would never return.
    data->release();
    mover.join();
  }
  ASSERT_TRUE(result.ok()) << result.error();
  // Only "fresh" was copied, so the path is read again once the locks are held: the stale copies
  // under the first path were ignored.
  EXPECT_EQ(entries(f.dir / "new" / "archives"), (std::vector<std::string>{"fresh"}));
}

TEST(WriteLibraryToFile, Failures) {
  TempDir dir;
  write_file(dir / "plain", "x");
  // The parent "plain" is a file, so the folder cannot be made.
  auto no_folder = write_library_to_file(dir.path() / "plain" / "sub" / "lib.sqlite3", sample_library());
  ASSERT_FALSE(no_folder.ok());
  EXPECT_TRUE(no_folder.error().starts_with("Could not create Orvik data folder: ")) << no_folder.error();

  write_file(dir.path() / "db" / "lib.sqlite3" / "inside.txt", "keep");
  // A folder at the target name lets the database be written but not put in place.
  auto blocked = write_library_to_file(dir.path() / "db" / "lib.sqlite3", sample_library());
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("Could not finalize the Orvik database: ")) << blocked.error();
  // The temporary database is removed again.
  EXPECT_EQ(entries(dir / "db"), (std::vector<std::string>{"lib.sqlite3"}));
}

TEST(WriteLibraryToFile, ReplacesAFileInOneStep) {
  TempDir dir;
  fs::path target = dir / "lib.sqlite3";
  write_file(target, "old bytes");
  // The second name on the same file shows whether the old file's contents were changed.
  fs::create_hard_link(target, dir / "other-name");
  ASSERT_TRUE(write_library_to_file(target, sample_library()).ok());
  // The name now holds a new file; the old one was never emptied or removed first.
  EXPECT_EQ(read_file(dir / "other-name"), "old bytes");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"lib.sqlite3", "other-name"}));
}

// Compares paths by their text components, without touching the disk. Repeated and trailing
// slashes and inner "." parts do not count, "..", letter case and absolute against relative do. A
// leading "./" stays significant, so "./a" differs from "a" but matches "././a", and "" differs
// from ".".
TEST(SameLocation, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b", "/a//b/", true},
      {"/a/./b/.", "/a/b", true},
      {"//a", "/a", true},
      {"/a/b", "/a/B", false},
      {"/a/../b", "/b", false},
      {"/a/..", "/a/..", true},
      {"/a", "a", false},
      {"a/b", "a/b/", true},
      {"./a", "a", false},
      {"./a", "././a", true},
      {"/", "/.", true},
      {"", ".", false},
  };
  for (const auto& c : cases) {
    // Each pair is also checked in reverse, so the comparison must give the same answer both ways.
    EXPECT_EQ(same_location(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_location(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}
