/*
 * Tests open_database and create_schema against real SQLite files in temporary folders. They cover
 * creating a new database and its schema, refusing unusable files without changing them, and
 * leaving no partial file after a failed or killed first start. They also check that names are
 * treated literally as file paths and that foreign keys are enforced. Helpers read query results
 * as text, write foreign database files with raw sqlite3 calls, and open a separate connection to
 * inspect what was left on disk. Some tests lower RLIMIT_FSIZE, in the test process or in a child,
 * to make writes fail at chosen points.
 */
#include "store/database.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Every cell of every row as text; NULL shows as "<null>".
std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
  // Prepares the statement and steps it to the end, turning each column into text. A failed
  // prepare is recorded as a test failure and leaves s null, so no rows are returned;
  // sqlite3_finalize accepts null.
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return out;
}

// Runs one or more statements and returns only SQLite's result code, with no callback and no error
// text.
int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// A database file left by another program after `sql`.
void write_database(const std::filesystem::path& path, const char* sql) {
  // Plain sqlite3_open creates the file if it is absent, and the exec result is ignored; callers
  // then check how open_database reacts to the file.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, sql);
  sqlite3_close(db);
}

// An independent connection, as another program would open the file.
Connection probe(const std::filesystem::path& path) {
  // Opened read-write without SQLITE_OPEN_CREATE, so the file must already exist; the returned
  // Connection owns the handle.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  return Connection(db);
}

TEST(OpenDatabase, NewFileInMissingFoldersGetsSchemaVersionOne) {
  TempDir dir;
  auto path = dir / "a/b/orvik.sqlite3";
  {
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(rows(db->get(), "PRAGMA foreign_keys"), (std::vector<std::vector<std::string>>{{"1"}}));
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(path));

  auto db = probe(path);
  // Schema version 1 is read from user_version, the metadata table must hold exactly the
  // data_version row, and sqlite_master ordered by rowid shows the creation order.
  EXPECT_EQ(rows(db.get(), "PRAGMA user_version")[0][0], "1");
  EXPECT_EQ(rows(db.get(), "SELECT key, value FROM app_metadata"),
            (std::vector<std::vector<std::string>>{{"data_version", "4"}}));
  EXPECT_EQ(rows(db.get(), "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"table", "app_metadata"},
                                                   {"table", "collections"},
                                                   {"table", "bookmarks"},
                                                   {"table", "bookmark_tags"},
                                                   {"index", "bookmark_tags_tag_idx"},
                                                   {"table", "saved_queries"}}));
  std::vector<std::string> columns;
  for (auto& r : rows(db.get(), "PRAGMA table_info(bookmarks)")) columns.push_back(r[1]);
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "url", "title", "description", "image_url", "favicon_url",
                                               "site_name", "author", "published_at", "domain", "collection_id",
                                               "favorite", "archived", "notes", "created_at", "updated_at",
                                               "last_opened_at", "open_count", "archive_mode", "archive_folder",
                                               "archive_updated_at"}));
  // The probe is closed before the byte snapshot that the second open is compared against.
  db.reset();

  // A second open accepts the file and changes nothing in it.
  std::string before = read_file(path);
  {
    auto again = open_database(path);
    ASSERT_TRUE(again.ok()) << again.error();
  }
  EXPECT_EQ(read_file(path), before);
}

// A zero-byte file and a database without user_version both report version 0, and a non-SQLite
// file fails at inspection with SQLite's cause appended. In every case the file must survive byte
// for byte.
TEST(OpenDatabase, RefusesFilesItCannotUseAndKeepsThem) {
  struct Case {
    const char* name;
    void (*prepare)(const std::filesystem::path&);
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"zero-byte file", [](const std::filesystem::path& p) { write_file(p, ""); },
       "This is not a supported Orvik database (schema version 0)"},
      {"schema version 2",
       [](const std::filesystem::path& p) { write_database(p, "CREATE TABLE t (x); PRAGMA user_version = 2;"); },
       "This is not a supported Orvik database (schema version 2)"},
      {"existing database without a version",
       [](const std::filesystem::path& p) { write_database(p, "CREATE TABLE t (x);"); },
       "This is not a supported Orvik database (schema version 0)"},
      {"not an SQLite file",
       [](const std::filesystem::path& p) { write_file(p, std::string(4096, 'x') + "not a database"); },
       "Could not inspect the Orvik database schema: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "orvik.sqlite3";
    c.prepare(path);
    std::string before = read_file(path);
    auto db = open_database(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().substr(0, c.expected_prefix.size()), c.expected_prefix) << db.error();
    // Prefixes ending in ": " are followed by the engine's message, so only a longer text is
    // required; the others must match exactly.
    if (c.expected_prefix.ends_with(": ")) {
      EXPECT_GT(db.error().size(), c.expected_prefix.size()) << "the engine's cause follows";
    } else {
      EXPECT_EQ(db.error(), c.expected_prefix);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(read_file(path), before);
  }
}

// A plain file where a parent folder must be created makes folder creation fail before any
// database work.
TEST(OpenDatabase, FolderThatIsAFileFails) {
  TempDir dir;
  write_file(dir / "plain", "x");
  auto db = open_database(dir / "plain/orvik.sqlite3");
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.error().starts_with("Could not create Orvik data folder: ")) << db.error();
}

TEST(OpenDatabase, FailedSchemaLeavesNoFile) {
  TempDir dir;
  auto path = dir / "orvik.sqlite3";
  // No byte may be written: the new file can be created but never filled.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tiny = saved;
  tiny.rlim_cur = 0;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto db = open_database(path);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.error().starts_with("Could not initialize the Orvik database: ")) << db.error();
  // A failed initialisation removes the file it created.
  EXPECT_FALSE(std::filesystem::exists(path));

  // The next attempt starts again from an absent file.
  auto again = open_database(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(rows(again->get(), "PRAGMA user_version")[0][0], "1");
}

// A first start killed while the file is being created: the size limit kills
// the process at its first write past the limit, at a different step for
// each limit. What is left is no file or a whole one, never a file that every
// later start refuses.
TEST(OpenDatabase, KilledFirstStartLeavesNoFileOrAWholeOne) {
  // Each limit stops the child at a different write. A child that runs to the end exits with 0 or
  // 1, or with 2 if the limit could not be set.
  for (rlim_t limit : {rlim_t{0}, rlim_t{512}, rlim_t{4096}, rlim_t{12288}, rlim_t{24576}}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    auto path = dir / "orvik.sqlite3";
    auto child = testing::run_in_child([&] {
      // The default action is restored so that going past the limit kills the child with SIGXFSZ.
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit small = {limit, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
      return open_database(path).ok() ? 0 : 1;
    });
    ASSERT_FALSE(child.timed_out);
    // Whether the child died of SIGXFSZ or exited, the parent's own open must then succeed on
    // whatever was left.
    EXPECT_TRUE(child.signal == SIGXFSZ || child.exited) << child.signal;
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(rows(db->get(), "PRAGMA user_version")[0][0], "1");
    EXPECT_EQ(rows(db->get(), "SELECT value FROM app_metadata")[0][0], "4");
  }
}

TEST(OpenDatabase, ANewFileAppearsOnlyWhole) {
  // Run with no limit, so any extra entry in the folder would be a leftover from creation.
  TempDir dir;
  auto path = dir / "orvik.sqlite3";
  ASSERT_TRUE(open_database(path).ok());
  // Nothing is left beside it: the temporary file became the database.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"orvik.sqlite3"});
}

// create_schema on an already initialised database fails at its first CREATE, and the error
// carries SQLite's text. Autocommit being on again shows no transaction stayed open.
TEST(CreateSchema, FailureRollsBackAndNamesTheCause) {
  TempDir dir;
  auto db = open_database(dir / "orvik.sqlite3");
  ASSERT_TRUE(db.ok());
  auto again = create_schema(db->get());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Could not initialize the Orvik database: table app_metadata already exists");
  EXPECT_TRUE(sqlite3_get_autocommit(db->get())) << "no transaction stays open";
}

TEST(OpenDatabase, NamesAreAlwaysFilePaths) {
  // Names the engine could read as options or as a database in memory.
  for (const std::string name : {"file:orvik.sqlite3?mode=memory", ":memory:", "file::memory:"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    // The working directory is switched so the relative name lands in the TempDir, and restored
    // before any assertion.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto db = open_database(name);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(db.ok()) << db.error();
    // reset closes the connection before the check that a regular file with that literal name
    // exists.
    db->reset();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name));
  }
}

// An empty path and a path with an embedded NUL are refused with fixed messages; the length 14
// keeps the NUL in the string.
TEST(OpenDatabase, UnusablePathsAreRefused) {
  auto empty = open_database("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Could not open the Orvik database: the path is empty");
  auto nul = open_database(std::string("orvik\0.sqlite3", 14));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "Could not open the Orvik database: path contains a NUL byte");
}

TEST(OpenDatabase, APathWithANulMakesNoFolder) {
  // Cut at the NUL, the folder to create would be "made" beside the test's.
  TempDir dir;
  auto path = dir.path().native() + "/made" + std::string(1, '\0') + "/x/orvik.sqlite3";
  auto db = open_database(path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "Could not open the Orvik database: path contains a NUL byte");
  // The NUL is refused before any folder is created, so no "made" folder appears.
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

TEST(OpenDatabase, ForeignKeysAreEnforced) {
  TempDir dir;
  auto opened = open_database(dir / "orvik.sqlite3");
  ASSERT_TRUE(opened.ok());
  sqlite3* db = opened->get();
  // The template has one %s for collection_id, replaced per case by with_collection.
  const std::string insert_bookmark =
      "INSERT INTO bookmarks VALUES ('b1', 'https://a.example/', 't', NULL, NULL, NULL, NULL, NULL, NULL, "
      "'a.example', %s, 0, 0, NULL, '2025', '2025', NULL, 0, 'none', NULL, NULL)";
  auto with_collection = [&](const std::string& value) {
    std::string sql = insert_bookmark;
    sql.replace(sql.find("%s"), 2, value);
    return sql;
  };

  // A bookmark pointing at a missing collection is rejected, and nothing is stored.
  EXPECT_NE(exec(db, with_collection("'missing'")), SQLITE_OK);
  EXPECT_EQ(rows(db, "SELECT count(*) FROM bookmarks")[0][0], "0");

  ASSERT_EQ(exec(db, "INSERT INTO collections VALUES ('c1', 'Reading', '#fff', '2025')"), SQLITE_OK);
  ASSERT_EQ(exec(db, with_collection("'c1'")), SQLITE_OK);
  ASSERT_EQ(exec(db, "INSERT INTO bookmark_tags VALUES ('b1', 0, 'x'), ('b1', 1, 'y')"), SQLITE_OK);

  // Deleting the collection keeps the bookmark but sets its collection_id to NULL.
  ASSERT_EQ(exec(db, "DELETE FROM collections WHERE id = 'c1'"), SQLITE_OK);
  EXPECT_EQ(rows(db, "SELECT collection_id FROM bookmarks"), (std::vector<std::vector<std::string>>{{"<null>"}}));

  // Deleting the bookmark removes its tag rows as well.
  ASSERT_EQ(exec(db, "DELETE FROM bookmarks WHERE id = 'b1'"), SQLITE_OK);
  EXPECT_EQ(rows(db, "SELECT count(*) FROM bookmark_tags")[0][0], "0");
}

}  // namespace
}  // namespace orvik
