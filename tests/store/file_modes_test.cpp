// The library's data is private to the user: folders Orvik makes are 0700,
// files it makes there 0600, under the usual umask 022; what is already
// there keeps its mode, also a file that a write replaces.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "store/instance_lock.hpp"
#include "store/load.hpp"
#include "store/private_files.hpp"
#include "store/relocation.hpp"
#include "store/settings_files.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sets the process umask to 022 for one scope and puts back the earlier mask when the scope ends,
// so the expected modes do not depend on the runner's umask. Under 022 a plain create gives 0755
// folders and 0644 files, so a 0700 or 0600 result shows that the code asked for the private mode
// itself.
class UsualUmask {
 public:
  // umask returns the mask it replaces, which is kept in old_ for the destructor.
  UsualUmask() : old_(::umask(022)) {}
  ~UsualUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Uses lstat, so a symbolic link reports its own mode rather than its target's. The 07777 mask
// keeps the permission and setuid, setgid and sticky bits and drops the file-type bits, so a
// folder's 040700 compares as 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The mode of the database's journal while a write is under way.
mode_t journal_mode_during_a_write(const fs::path& database) {
  // BEGIN IMMEDIATE with an INSERT makes SQLite create the rollback journal, named by appending
  // "-journal" to the database path, and keep it while the transaction is open. Its mode is read
  // then, and ROLLBACK leaves the database unchanged. If the open or the statement fails, 0 is
  // returned, which matches no expected mode, so the calling EXPECT fails.
  sqlite3* db = nullptr;
  mode_t mode = 0;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO app_metadata(key, value) VALUES ('probe', '1');", nullptr,
                   nullptr, nullptr) == SQLITE_OK) {
    fs::path journal = database;
    journal += "-journal";
    mode = mode_of(journal);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Runs on both paths; sqlite3_close accepts a null handle as a no-op.
  sqlite3_close(db);
  return mode;
}

TEST(FileModes, WhatOrvikMakesIsPrivate) {
  UsualUmask umask;
  TempDir dir;
  const fs::path data = dir / "share" / "com.orvik.bookmarks";
  // Neither "share" nor the data folder exists yet, so the load has to create both levels, and
  // each is checked for 0700 below.
  auto state = load_app_state(data / "orvik.sqlite3", data / "storage-preference.json");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(mode_of(dir / "share"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "orvik.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(data / kInstanceLockFileName), 0600u);
  EXPECT_EQ(journal_mode_during_a_write(data / "orvik.sqlite3"), 0600u);

  // Each of the three writers creates its file from nothing; the loop checks that every one comes
  // out 0600 and not the umask's 0644.
  ASSERT_TRUE(write_security_preference(state->security_preference_path, SecurityPreference{1, 15, "$argon2id$x"}).ok());
  ASSERT_TRUE(write_pending_archives(state->pending_archives_path, {}).ok());
  ASSERT_TRUE(save_api_server_preference(data / "api-server-preference.json", ApiServerPreference{}).ok());
  for (const char* name : {"security-preference.json", "pending-archives.json", "api-server-preference.json"}) {
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
  }

  // A storage move: the new folders, the database and the saved copies it copies.
  write_file(data / "archives" / "A-page-0123456789ab" / "page.html", "<p>a page</p>");
  // Neither "moved" nor "deeper" exists, so the relocation creates both, writes library.sqlite3
  // there and copies the archives tree; every folder it makes must be 0700 and every file 0600,
  // and the storage preference it rewrites stays 0600.
  ASSERT_TRUE(relocate_storage(*state, (dir / "moved" / "deeper").native(), "library", false).ok());
  EXPECT_EQ(mode_of(data / "storage-preference.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "moved"), 0700u);
  EXPECT_EQ(mode_of(dir / "moved" / "deeper"), 0700u);
  EXPECT_EQ(mode_of(dir / "moved" / "deeper" / "library.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(dir / "moved" / "deeper" / "archives"), 0700u);
  EXPECT_EQ(mode_of(dir / "moved" / "deeper" / "archives" / "A-page-0123456789ab"), 0700u);
  EXPECT_EQ(mode_of(dir / "moved" / "deeper" / "archives" / "A-page-0123456789ab" / "page.html"), 0600u);
}

// Every entry here is made before Orvik touches it, each with a mode different from the private
// one, so any change by the load, a settings write or a move would show.
TEST(FileModes, WhatIsThereKeepsItsMode) {
  UsualUmask umask;
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  // 0750 differs from both 0700 and the umask's 0755, so neither a tightening nor a re-creation
  // could pass unnoticed.
  fs::permissions(data, static_cast<fs::perms>(0750));
  write_file(data / "api-server-preference.json", "{}");
  fs::permissions(data / "api-server-preference.json", static_cast<fs::perms>(0644));
  auto state = load_app_state(data / "orvik.sqlite3", data / "storage-preference.json");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(mode_of(data), 0750u);

  // A settings file replaced by a write keeps the mode it had.
  ASSERT_TRUE(save_api_server_preference(data / "api-server-preference.json", ApiServerPreference{}).ok());
  // The write replaces the file with a new one, yet it must carry over 0644 rather than take the
  // 0600 of a freshly made file.
  EXPECT_EQ(mode_of(data / "api-server-preference.json"), 0644u);

  // A database that a move replaces, and a saved-copy file it copies over.
  const fs::path target = dir / "target";
  // write_file makes the target folder under umask 022, which gives it the 0755 expected after the
  // move.
  write_file(target / "library.sqlite3", "an older file");
  fs::permissions(target / "library.sqlite3", static_cast<fs::perms>(0640));
  write_file(target / "archives" / "A-page-0123456789ab" / "page.html", "older");
  fs::permissions(target / "archives" / "A-page-0123456789ab" / "page.html", static_cast<fs::perms>(0644));
  write_file(data / "archives" / "A-page-0123456789ab" / "page.html", "<p>a page</p>");
  ASSERT_TRUE(relocate_storage(*state, target.native(), "library", true).ok());
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(mode_of(target / "library.sqlite3"), 0640u);
  EXPECT_EQ(mode_of(target / "archives" / "A-page-0123456789ab" / "page.html"), 0644u);
  // The content is the moved copy while the mode is the old file's, so the file really was
  // replaced and not skipped.
  EXPECT_EQ(testing::read_file(target / "archives" / "A-page-0123456789ab" / "page.html"), "<p>a page</p>");
}

// create_private_folders returns an error code: false on success, with the system's text from
// message() on failure.
TEST(FileModes, PrivateFoldersAreMadeLikeCreateDirectories) {
  UsualUmask umask;
  TempDir dir;
  // The trailing empty element gives a path ending in a separator; it is accepted as
  // create_directories accepts it, and every level made is 0700.
  EXPECT_FALSE(create_private_folders(dir / "a" / "b" / "c" / ""));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
  // A folder that already exists, and an empty path, are both not errors.
  EXPECT_FALSE(create_private_folders(dir / "a" / "b"));  // already there
  EXPECT_FALSE(create_private_folders({}));

  write_file(dir / "file", "x");
  // A regular file at the path, or at any folder level above it, gives "Not a directory", and the
  // file is left unchanged.
  EXPECT_EQ(create_private_folders(dir / "file").message(), "Not a directory");
  EXPECT_EQ(create_private_folders(dir / "file" / "below").message(), "Not a directory");
  EXPECT_EQ(testing::read_file(dir / "file"), "x");
}

}  // namespace
}  // namespace orvik
