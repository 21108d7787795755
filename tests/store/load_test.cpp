/*
 * Tests load_app_state, which takes a default database path and a storage-preference path and
 * returns a SharedState. It picks the database from the preference or falls back to the default,
 * creates the file when absent, and reads bookmarks with their tags, collections and saved queries
 * into a live Library and an equal persisted copy. Security and pending-archive settings fall back
 * to defaults on bad input, with a fixed line on stderr. Any row that does not decode fails the
 * whole load with the record kind, column index and column name. A load also clears leftovers of
 * interrupted runs and holds the library against other processes, which get kAlreadyRunningText;
 * the OneWriter tests start such processes with fork.
 */
#include "store/load.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.hpp"
#include "store/database.hpp"
#include "store/instance_lock.hpp"
#include "store/persist.hpp"
#include "store/relocation.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

// ASSERT_EQ inside a void helper returns only from this helper, so a failing statement stops the
// test only through its fatal-failure flag; the SQLite message and the statement are printed.
void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
}

// Plain sqlite3_open, so the file holds only what the test writes into it. The Connection takes
// the handle even when the open failed.
Connection raw_open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  return Connection(db);
}

// A version 1 file whose tables have the right columns but no constraints, so
// rows that the real schema would refuse can be stored.
void create_loose_database(const std::filesystem::path& path) {
  auto db = raw_open(path);
  exec(db.get(),
       "CREATE TABLE app_metadata (key, value);"
       "CREATE TABLE collections (id, name, color, created_at);"
       "CREATE TABLE bookmarks (id, url, title, description, image_url, favicon_url, site_name, author, "
       "published_at, domain, collection_id, favorite, archived, notes, created_at, updated_at, last_opened_at, "
       "open_count, archive_mode, archive_folder, archive_updated_at);"
       "CREATE TABLE bookmark_tags (bookmark_id, position, tag);"
       "CREATE TABLE saved_queries (id, name, query, created_at, updated_at);"
       "PRAGMA user_version = 1;");
}

// SQL literals of one bookmark row, in column order; tests replace single values.
std::vector<std::string> bookmark_values(const std::string& id, const std::string& created_at = "2025-01-01") {
  return {"'" + id + "'", "'https://" + id + ".example/'", "'Title " + id + "'", "NULL", "NULL", "NULL",
          "NULL",         "NULL", "NULL", "'" + id + ".example'", "NULL", "0", "0", "NULL",
          "'" + created_at + "'", "'" + created_at + "'", "NULL", "0", "'none'", "NULL", "NULL"};
}

// Joins the literals with ", " and none before the first; {"'a'", "1"} gives "INSERT INTO
// bookmarks VALUES ('a', 1)".
std::string insert_bookmark(const std::vector<std::string>& values) {
  std::string sql = "INSERT INTO bookmarks VALUES (";
  for (std::size_t i = 0; i < values.size(); ++i) sql += (i ? ", " : "") + values[i];
  return sql + ")";
}

// Each Files has its own temporary folder. dir is declared first so that it is built before the
// two paths that are made from it.
struct Files {
  TempDir dir;
  std::filesystem::path database = dir / "orvik.sqlite3";
  std::filesystem::path storage_preference = dir / "storage-preference.json";

  Result<SharedState> load() { return load_app_state(database, storage_preference); }
};

// Returns a copy of the live library, taken while its lock is held. Bookmarks are held by pointer,
// so the copy's entries are the same records.
Library live(const SharedState& state) { return **state.data->lock(); }

std::vector<std::string> ids_of(const Library& library) {
  std::vector<std::string> ids;
  for (auto& b : library.bookmarks) ids.push_back(b->id);
  return ids;
}

TEST(LoadAppState, NoFilesGiveAnEmptyLibraryAndDefaults) {
  Files f;
  ::testing::internal::CaptureStderr();
  // Stderr is captured around the load to show that a first start prints nothing.
  auto state = f.load();
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(printed, "");

  EXPECT_TRUE(std::filesystem::is_regular_file(f.database));
  EXPECT_EQ(**state->storage_path->lock(), f.database);
  EXPECT_EQ(state->storage_preference_path, f.storage_preference);
  // Each settings path is the file of that name in the folder of the two given paths.
  EXPECT_EQ(state->security_preference_path, f.dir / "security-preference.json");
  EXPECT_EQ(state->pending_archives_path, f.dir / "pending-archives.json");
  EXPECT_EQ(state->api_server.shared->preference_path, f.dir / "api-server-preference.json");

  Library library = live(*state);
  EXPECT_TRUE(library.bookmarks.empty());
  EXPECT_TRUE(library.collections.empty());
  EXPECT_TRUE(library.saved_queries.empty());
  // A freshly created database reads as a library of version 4.
  EXPECT_EQ(library.version, 4u);
  EXPECT_TRUE((**state->pending_archives->lock()).empty());
  // Defaults are version 1, a timeout of 15 and no password hash, so the app does not start
  // locked.
  EXPECT_EQ(**state->security->lock(), (SecurityPreference{1, 15, std::nullopt}));
  EXPECT_FALSE(**state->app_locked->lock());
  EXPECT_FALSE(**state->archive_worker->lock());
  EXPECT_FALSE((**state->app_handle->lock()).has_value());
  // Nothing but the database is written at start-up.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "pending-archives.json"));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "security-preference.json"));
}

TEST(LoadAppState, StoragePreferenceChoosesTheDatabase) {
  struct Case {
    const char* name;
    std::string text;
    bool uses_preference;
  };
  // "@" stands for the chosen path. The object and array forms are both accepted; bad JSON, a
  // missing dataPath or a null dataPath fall back to the default database without printing
  // anything.
  const Case cases[] = {
      {"valid", R"({"dataPath": "@"})", true},
      {"array form", R"(["@"])", true},
      {"invalid JSON", "{", false},
      {"missing dataPath", "{}", false},
      {"null dataPath", R"({"dataPath": null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    auto chosen = f.dir / "elsewhere/library.sqlite3";
    std::string text = c.text;
    // Only the first '@' is replaced; no case text has more than one.
    if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, chosen.string());
    write_file(f.storage_preference, text);
    ::testing::internal::CaptureStderr();
    auto state = f.load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(state.ok()) << state.error();
    // With the preference in use, the load creates elsewhere/library.sqlite3 and never creates
    // orvik.sqlite3; without it, it creates orvik.sqlite3.
    auto expected = c.uses_preference ? chosen : f.database;
    EXPECT_EQ(**state->storage_path->lock(), expected);
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_EQ(std::filesystem::exists(f.database), !c.uses_preference);
  }
}

TEST(LoadAppState, SecurityPreferenceIsBoundedAndLocksWithAPassword) {
  struct Case {
    const char* text;
    std::uint32_t timeout;
    OptionalText hash;
    bool printed;
  };
  // Timeouts: 0 gives the default 15, 5000 is capped at 1440, and 1440 is kept. An unknown version
  // 7 is read and stored as 1. An empty hash is a present hash. Both unparseable JSON and a
  // negative timeout give the defaults and print the same line.
  const Case cases[] = {
      {R"({"version": 1, "timeoutMinutes": 0, "passwordHash": null})", 15, std::nullopt, false},
      {R"({"version": 1, "timeoutMinutes": 5000, "passwordHash": null})", 1440, std::nullopt, false},
      {R"({"version": 1, "timeoutMinutes": 1440, "passwordHash": null})", 1440, std::nullopt, false},
      {R"({"version": 7, "timeoutMinutes": 30})", 30, std::nullopt, false},
      {R"({"timeoutMinutes": 1, "passwordHash": "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"})", 1,
       "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", false},
      {R"({"passwordHash": ""})", 15, "", false},
      {"{", 15, std::nullopt, true},
      {R"({"timeoutMinutes": -1})", 15, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Files f;
    write_file(f.dir / "security-preference.json", c.text);
    ::testing::internal::CaptureStderr();
    auto state = f.load();
    std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(printed, c.printed ? "Orvik security settings were not valid JSON; using the defaults\n" : "");
    EXPECT_EQ(**state->security->lock(), (SecurityPreference{1, c.timeout, c.hash}));
    // The app starts locked exactly when a hash is present, even an empty one.
    EXPECT_EQ(**state->app_locked->lock(), c.hash.has_value());
  }
}

TEST(LoadAppState, PendingQueueFile) {
  {
    Files f;
    // One queued entry: the mode is the lower-case text "html", and queuedAt is kept as stored
    // text.
    const std::string text =
        "[\n  {\n    \"id\": \"b1\",\n    \"mode\": \"html\",\n    \"queuedAt\": \"2025-01-01T00:00:00+00:00\"\n  }\n]";
    write_file(f.dir / "pending-archives.json", text);
    ::testing::internal::CaptureStderr();
    auto state = f.load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(**state->pending_archives->lock(),
              (std::vector<PendingArchive>{{"b1", ArchiveMode::Html, "2025-01-01T00:00:00+00:00"}}));
  }
  // Three rejected files: one that does not parse, a mode in capitals, and a valid array followed
  // by a stray byte. Each gives an empty queue with one printed line, and the file itself is not
  // rewritten.
  for (std::string bad : {std::string("{"), std::string(R"([{"id": "b1", "mode": "HTML", "queuedAt": "t"}])"),
                          std::string("[]\xff")}) {
    SCOPED_TRACE(bad);
    Files f;
    write_file(f.dir / "pending-archives.json", bad);
    ::testing::internal::CaptureStderr();
    auto state = f.load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Orvik pending archive state was not valid JSON; starting with an empty queue\n");
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_TRUE((**state->pending_archives->lock()).empty());
    EXPECT_EQ(read_file(f.dir / "pending-archives.json"), bad) << "the file is left as it was";
  }
}

TEST(LoadAppState, ReadsEveryFieldOfEveryRecord) {
  Files f;
  {
    // Written through open_database, so the real schema and its constraints hold for these rows.
    auto db = open_database(f.database);
    ASSERT_TRUE(db.ok());
    exec(db->get(),
         "INSERT INTO collections VALUES ('c1', 'Reading', '#e87752', '2025-01-01T00:00:00+00:00');"
         "INSERT INTO saved_queries VALUES ('q1', 'Rust', '#rust -old', '2025-01-02', '2025-01-03');");
    // open_count 4294967295 is the largest 32-bit unsigned value; one more fails the load in
    // RowsThatDoNotDecodeFailTheLoad.
    exec(db->get(), insert_bookmark({"'b1'", "'https://a.example/x'", "'A title'", "'desc'", "'https://img/'",
                                     "'https://fav/'", "'Site'", "'Ann'", "'2024'", "'a.example'", "'c1'", "1",
                                     "0", "'notes'", "'2025-01-01'", "'2025-01-02'", "'2025-01-03'", "4294967295",
                                     "'html'", "'folder-1'", "'2025-01-04'"}));
    exec(db->get(), "INSERT INTO bookmark_tags VALUES ('b1', 0, 'news'), ('b1', 1, 'tech');");
  }
  auto state = f.load();
  ASSERT_TRUE(state.ok()) << state.error();
  Library library = live(*state);
  ASSERT_EQ(library.bookmarks.size(), 1u);
  // The tags come from bookmark_tags in position order, and favorite 1 reads as true.
  Bookmark expected{"b1",
                    "https://a.example/x",
                    "A title",
                    "desc",
                    "https://img/",
                    "https://fav/",
                    "Site",
                    "Ann",
                    "2024",
                    "a.example",
                    {"news", "tech"},
                    "c1",
                    true,
                    false,
                    "notes",
                    "2025-01-01",
                    "2025-01-02",
                    "2025-01-03",
                    4294967295u,
                    BookmarkArchive{ArchiveMode::Html, "folder-1", "2025-01-04", false, false}};
  EXPECT_EQ(*library.bookmarks[0], expected);
  ASSERT_EQ(library.collections.size(), 1u);
  EXPECT_EQ(*library.collections[0], (Collection{"c1", "Reading", "#e87752", "2025-01-01T00:00:00+00:00"}));
  ASSERT_EQ(library.saved_queries.size(), 1u);
  EXPECT_EQ(*library.saved_queries[0], (SavedQuery{"q1", "Rust", "#rust -old", "2025-01-02", "2025-01-03"}));

  // The persisted copy starts equal to the live library.
  Library persisted = **state->persisted_data->lock();
  ASSERT_EQ(persisted.bookmarks.size(), 1u);
  EXPECT_EQ(*persisted.bookmarks[0], expected);
  EXPECT_EQ(persisted.collections.size(), 1u);
  EXPECT_EQ(persisted.saved_queries.size(), 1u);
}

// The loose schema lets through rows the real schema refuses: a favorite of 2, a collection id
// naming nothing, and a tag for a bookmark that does not exist.
TEST(LoadAppState, OrderTagsAndLooseRows) {
  Files f;
  create_loose_database(f.database);
  {
    auto db = raw_open(f.database);
    // Creation time first, ties by id, both as stored text.
    exec(db.get(), insert_bookmark(bookmark_values("b", "2025-02-01")));
    exec(db.get(), insert_bookmark(bookmark_values("c", "2025-01-01")));
    exec(db.get(), insert_bookmark(bookmark_values("a", "2025-02-01")));
    auto favorite_two = bookmark_values("d", "2025-03-01");
    favorite_two[11] = "2";
    favorite_two[10] = "'no-such-collection'";
    exec(db.get(), insert_bookmark(favorite_two));
    // Tags are inserted out of order and come back by position. The 'ghost' tag belongs to no
    // bookmark and is dropped without an error.
    exec(db.get(),
         "INSERT INTO bookmark_tags VALUES ('a', 2, 'third'), ('a', 0, 'first'), ('a', 1, 'second'),"
         " ('ghost', 0, 'orphan');"
         "INSERT INTO collections VALUES ('y', 'Y', '#1', '2025-01-02'), ('x', 'X', '#1', '2025-01-02'),"
         " ('z', 'Z', '#1', '2025-01-01');"
         "INSERT INTO saved_queries VALUES ('q2', 'Two', 'b', '2025', '2025'), ('q1', 'One', 'a', '2025', '2025'),"
         " ('q0', 'Zero', 'c', '2024', '2024');");
  }
  auto state = f.load();
  ASSERT_TRUE(state.ok()) << state.error();
  Library library = live(*state);
  EXPECT_EQ(ids_of(library), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(library.bookmarks[1]->tags, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(library.bookmarks[0]->tags.empty());
  // A stored favorite of 2 reads as true.
  EXPECT_TRUE(library.bookmarks[3]->favorite);
  // A collection id that names no collection reads as no collection.
  EXPECT_EQ(library.bookmarks[3]->collection_id, std::nullopt);

  std::vector<std::string> collections, queries;
  for (auto& c : library.collections) collections.push_back(c->id);
  for (auto& q : library.saved_queries) queries.push_back(q->id);
  // Collections and saved queries are also ordered by created_at and then by id: z (2025-01-01)
  // comes before x and y, which tie; q0 (2024) comes before q1 and q2.
  EXPECT_EQ(collections, (std::vector<std::string>{"z", "x", "y"}));
  EXPECT_EQ(queries, (std::vector<std::string>{"q0", "q1", "q2"}));
}

TEST(LoadAppState, ManyRowsKeepTheirOrderTagsAndFirstError) {
  // Enough rows to pass through the loader in many pieces.
  const int count = 3000;
  Files f;
  {
    auto db = open_database(f.database);
    ASSERT_TRUE(db.ok());
    exec(db->get(), "BEGIN");
    for (int i = 0; i < count; ++i) {
      char created[32];
      // %05d zero-pads, so text order matches number order. Row i gets the time count - i, so
      // id2999 gets T00001 and loads first, and the k-th loaded row is i = count - 1 - k.
      std::snprintf(created, sizeof created, "2025-01-01T%05d", count - i);  // inserted newest first
      std::string id = "id" + std::to_string(i);
      exec(db->get(), insert_bookmark(bookmark_values(id, created)));
      // Position 1 is inserted before position 0, so the tag order can only come from the position
      // column.
      exec(db->get(), "INSERT INTO bookmark_tags VALUES ('" + id + "', 1, 'second" + std::to_string(i) + "'), ('" + id +
                          "', 0, 'first')");
    }
    exec(db->get(), "COMMIT");
  }
  {
    auto state = f.load();
    ASSERT_TRUE(state.ok()) << state.error();
    Library library = live(*state);
    ASSERT_EQ(library.bookmarks.size(), static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
      const Bookmark& b = *library.bookmarks[static_cast<std::size_t>(k)];
      const int i = count - 1 - k;
      ASSERT_EQ(b.id, "id" + std::to_string(i));
      ASSERT_EQ(b.title, "Title id" + std::to_string(i));
      ASSERT_EQ(b.tags, (std::vector<std::string>{"first", "second" + std::to_string(i)}));
    }
  }
  // Two bad rows far apart: the one read first is reported.
  {
    auto db = open_database(f.database);
    ASSERT_TRUE(db.ok());
    // ignore_check_constraints lets negative counts be stored. id700 has T02300 and id2500 has
    // T00500, so id2500 comes first in load order and its -6 is the reported error, even though
    // its row was stored later.
    exec(db->get(), "PRAGMA ignore_check_constraints = 1; UPDATE bookmarks SET open_count = -5 WHERE id = 'id700';"
                    "UPDATE bookmarks SET open_count = -6 WHERE id = 'id2500'");
  }
  auto state = f.load();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "Could not decode a Orvik bookmark: Integer -6 out of range at index 17");
}

TEST(LoadAppState, RowsThatDoNotDecodeFailTheLoad) {
  struct Case {
    const char* name;
    int column;
    std::string value;
    std::string expected;
  };
  // Each case has one good row and one with a single bad value. The message names the record kind,
  // the type found and the column's index and name. Out-of-range integers, for a 32-bit unsigned
  // count, are reported with the value and index only.
  const Case cases[] = {
      {"open count too large", 17, "4294967296",
       "Could not decode a Orvik bookmark: Integer 4294967296 out of range at index 17"},
      {"negative open count", 17, "-1", "Could not decode a Orvik bookmark: Integer -1 out of range at index 17"},
      {"favorite as text", 11, "'yes'",
       "Could not decode a Orvik bookmark: Invalid column type Text at index: 11, name: favorite"},
      {"null title", 2, "NULL", "Could not decode a Orvik bookmark: Invalid column type Null at index: 2, name: title"},
      {"archive mode in capitals", 18, "'HTML'",
       "Could not decode a Orvik bookmark: Invalid column type Text at index: 18, name: archive_mode"},
      {"title not UTF-8", 2, "CAST(X'41C328' AS TEXT)",
       "Could not decode a Orvik bookmark: Invalid UTF-8 text at index: 2, name: title"},
      {"notes as a number", 13, "5",
       "Could not decode a Orvik bookmark: Invalid column type Integer at index: 13, name: notes"},
      {"url as a blob", 1, "X'41'", "Could not decode a Orvik bookmark: Invalid column type Blob at index: 1, name: url"},
      {"open count as a real", 17, "1.5",
       "Could not decode a Orvik bookmark: Invalid column type Real at index: 17, name: open_count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    create_loose_database(f.database);
    {
      auto db = raw_open(f.database);
      exec(db.get(), insert_bookmark(bookmark_values("ok")));
      auto values = bookmark_values("bad");
      values[c.column] = c.value;
      exec(db.get(), insert_bookmark(values));
    }
    auto state = f.load();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), c.expected);
  }
}

// Two columns are bad. The reported one follows the order in which columns are read, not their
// index.
TEST(LoadAppState, FirstFailingColumnIsReported) {
  Files f;
  create_loose_database(f.database);
  {
    auto db = raw_open(f.database);
    auto values = bookmark_values("x");
    values[2] = "NULL";     // title, read after open_count
    values[17] = "'many'";  // open_count, read second
    exec(db.get(), insert_bookmark(values));
  }
  auto state = f.load();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "Could not decode a Orvik bookmark: Invalid column type Text at index: 17, name: open_count");
}

TEST(LoadAppState, OtherRecordsThatDoNotDecode) {
  struct Case {
    const char* name;
    std::string sql;
    std::string expected;
  };
  // Other record kinds use their own label. The index is the column's place in the loader's query,
  // so the tag column, third in its table, is reported at index 1.
  const Case cases[] = {
      {"collection without a name", "INSERT INTO collections VALUES ('c', NULL, '#1', '2025')",
       "Could not decode a Orvik collection: Invalid column type Null at index: 1, name: name"},
      {"tag as a number", "INSERT INTO bookmark_tags VALUES ('b', 0, 7)",
       "Could not decode a Orvik tag: Invalid column type Integer at index: 1, name: tag"},
      {"saved query text not UTF-8", "INSERT INTO saved_queries VALUES ('q', 'n', CAST(X'FF' AS TEXT), '1', '1')",
       "Could not decode a Orvik saved query: Invalid UTF-8 text at index: 2, name: query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    create_loose_database(f.database);
    {
      auto db = raw_open(f.database);
      exec(db.get(), c.sql);
    }
    auto state = f.load();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), c.expected);
  }
}

TEST(LoadAppState, DatabaseFailuresEndTheLoad) {
  {
    Files f;
    {
      auto db = raw_open(f.database);
      // A user_version of 3 is refused before any table is read.
      exec(db.get(), "CREATE TABLE t (x); PRAGMA user_version = 3;");
    }
    auto state = f.load();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "This is not a supported Orvik database (schema version 3)");
  }
  {
    // A version 1 file without the tables fails at the first query.
    Files f;
    {
      auto db = raw_open(f.database);
      // A version 1 file without the expected tables is not repaired; the first read, of
      // collections, fails with SQLite's own text.
      exec(db.get(), "CREATE TABLE t (x); PRAGMA user_version = 1;");
    }
    write_file(f.dir / "security-preference.json", "{");
    ::testing::internal::CaptureStderr();
    auto state = f.load();
    // The security line is still printed although the load fails.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Orvik security settings were not valid JSON; using the defaults\n");
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "Could not read Orvik collections: no such table: collections");
  }
}

// The loaded order is the order of "ORDER BY created_at, id", however it is
// reached: random rows stored in random order and read in several parts, with
// ties on the time, ids that are prefixes of one another, texts beyond ASCII
// and gaps where rows were deleted.
TEST(LoadAppState, OrderIsTheSqlOrderOnRandomRows) {
  Files f;
  // A fixed seed makes the random rows the same on every run. The pieces include multi-byte UTF-8
  // and single characters, so ids are often prefixes of one another.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "B", "z", "0", "é", "É", "ß", "日本", "\xF0\x9F\x98\x80", "-", " ", "~"};
  auto text = [&](std::size_t max_pieces) {
    std::string out;
    std::size_t n = 1 + rng() % max_pieces;
    for (std::size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
    return out;
  };
  std::vector<std::string> times = {"2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00.5+00:00",
                                    "2025-01-01T00:00:00Z", "2024-12-31T23:59:59+00:00", "2025", "é"};
  std::set<std::string> ids;
  while (ids.size() < 2500) ids.insert(text(4));
  std::vector<std::string> shuffled(ids.begin(), ids.end());
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  {
    auto db = open_database(f.database);
    ASSERT_TRUE(db.ok());
    exec(db->get(), "BEGIN");
    int n = 0;
    for (const auto& id : shuffled) {
      sqlite3_stmt* stmt = nullptr;
      // Placeholders ?1, ?2 and ?3 take the id, the url and created_at. The url gets a running
      // number, so each row's url is distinct.
      auto values = bookmark_values("x", "x");
      values[0] = "?1";
      values[1] = "?2";
      values[14] = "?3";
      ASSERT_EQ(sqlite3_prepare_v2(db->get(), insert_bookmark(values).c_str(), -1, &stmt, nullptr), SQLITE_OK);
      std::string url = "https://e.example/" + std::to_string(n++);
      std::string time = times[rng() % times.size()];
      // SQLITE_TRANSIENT makes SQLite copy each text, since the strings are rebuilt on every pass.
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, url.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, time.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db->get());
      sqlite3_finalize(stmt);
    }
    exec(db->get(), "COMMIT");
    // Gaps in the stored order, as deletions leave them.
    exec(db->get(), "DELETE FROM bookmarks WHERE rowid % 7 = 0 OR rowid BETWEEN 900 AND 1400");
  }
  std::vector<std::string> sql_order;
  {
    auto db = raw_open(f.database);
    sqlite3_stmt* stmt = nullptr;
    // The expected order is asked of SQLite itself, so it uses whatever comparison the bookmarks
    // table declares.
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT id FROM bookmarks ORDER BY created_at, id", -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      sql_order.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  auto state = f.load();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(ids_of(live(*state)), sql_order);
}

// A file written without foreign-key enforcement: the bookmark names a
// collection that is not there. Once loaded, every write goes through.
TEST(LoadAppState, ACollectionIdNamingNoCollectionDoesNotBlockWrites) {
  Files f;
  {
    auto db = open_database(f.database);
    ASSERT_TRUE(db.ok());
    auto values = bookmark_values("b1");
    values[10] = "'gone'";
    // foreign_keys = 0 lets b1 name the collection 'gone'. b2 is inserted after it in the same
    // call.
    exec(db->get(), "PRAGMA foreign_keys = 0;" + insert_bookmark(values) + ";" + insert_bookmark(bookmark_values("b2")));
  }
  auto state = f.load();
  ASSERT_TRUE(state.ok()) << state.error();
  Library library = live(*state);
  ASSERT_EQ(library.bookmarks.size(), 2u);
  // Both rows have the same created_at, so b1 loads first by id.
  EXPECT_EQ(library.bookmarks[0]->collection_id, std::nullopt);

  // A change of that bookmark, then of another one: both are stored.
  auto data = lock_library(*state);
  ASSERT_TRUE(data.ok());
  for (std::size_t i : {0u, 1u}) {
    auto changed = std::make_shared<Bookmark>(*(**data).bookmarks[i]);
    changed->title = "Changed " + changed->id;
    (**data).bookmarks[i] = changed;
    Status written = persist_library(*state, **data);
    ASSERT_TRUE(written.ok()) << written.error();
  }
  // The held library is let go before the second load reads the stored result.
  data->release();
  auto again = f.load();
  ASSERT_TRUE(again.ok()) << again.error();
  Library reloaded = live(*again);
  EXPECT_EQ(reloaded.bookmarks[0]->title, "Changed b1");
  EXPECT_EQ(reloaded.bookmarks[1]->title, "Changed b2");
}

// A settings file that is not a regular file is one that cannot be read: a
// FIFO must not hold up the start waiting for a writer.
TEST(LoadAppState, SettingsFilesThatAreNotRegularFilesAreUnreadable) {
  // Opening a FIFO for reading blocks until a writer opens it, so each load runs in a child with a
  // 20-second limit. A hang then shows as timed_out instead of stopping the whole test run.
  for (const char* name :
       {"storage-preference.json", "security-preference.json", "pending-archives.json", "api-server-preference.json"}) {
    SCOPED_TRACE(name);
    Files f;
    ASSERT_EQ(::mkfifo((f.dir / name).c_str(), 0600), 0);
    auto child = testing::run_in_child(
        [&] {
          ::testing::internal::CaptureStderr();
          auto state = f.load();
          std::string printed = ::testing::internal::GetCapturedStderr();
          // Exit 1 means the load failed and 2 means stderr differed. Only the pending-archive
          // file prints its line; the other unreadable files are taken silently.
          if (!state.ok()) return 1;
          bool pending = std::string(name) == "pending-archives.json";
          std::string expected = pending ? "Orvik pending archive state was not valid JSON; starting with an empty queue\n" : "";
          return printed == expected ? 0 : 2;
        },
        std::chrono::seconds(20));
    EXPECT_FALSE(child.timed_out) << "the start waited on the FIFO";
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_status, 0);
  }
}

// Runs cut short leave our temporary databases beside the database and in
// the folder of an interrupted storage move, and saved copies half built or
// half removed; the next start removes them, and only them: exactly our
// names, regular files and folders only, never through a link.
TEST(LoadAppState, RemovesWhatRunsCutShortLeftBehind) {
  namespace fs = std::filesystem;
  Files f;
  // Builds names that differ only in their final character, so each path below has its own name.
  auto uuid = [](char last) { return std::string("0f0e0d0c-0b0a-4908-8706-05040302010") + last; };
  const fs::path moved = f.dir / "moved";
  const fs::path archives = f.dir / "archives";
  const fs::path outside = f.dir / "outside";
  write_file(outside / "keep.txt", "keep");

  // These are removed: temporary databases with their journal and WAL siblings, both beside the
  // database and in the interrupted move's folder, plus archive and file entries in archives.
  const std::vector<fs::path> ours = {
      f.dir / (".orvik-database-" + uuid('0') + ".tmp"),
      f.dir / (".orvik-database-" + uuid('0') + ".tmp-journal"),
      f.dir / (".orvik-database-" + uuid('0') + ".tmp-wal"),
      moved / (".orvik-database-" + uuid('1') + ".tmp"),
      moved / (".orvik-database-" + uuid('1') + ".tmp-journal"),
      archives / (".orvik-archive-" + uuid('2')),
      archives / (".orvik-file-" + uuid('3')),
  };
  for (const auto& p : ours) write_file(p, "partial");
  // The archive entry is turned into a folder with nested content and a link to "outside".
  // Removing it must delete the link itself and not what the link names.
  fs::remove(archives / (".orvik-archive-" + uuid('2')));
  write_file(archives / (".orvik-archive-" + uuid('2')) / "page.html", "half a copy");
  write_file(archives / (".orvik-archive-" + uuid('2')) / "nested" / "x", "deeper");
  fs::create_directory_symlink(outside, archives / (".orvik-archive-" + uuid('2')) / "link-out");

  // These stay: names with the wrong prefix, a suffix, upper-case letters, a short id, or a folder
  // that no move record names. The last two carry our names but the wrong kind of entry: an
  // archive name used by a regular file, and a file name used by a folder.
  const std::vector<fs::path> others = {
      f.dir / ".orvik-database-short.tmp",
      f.dir / (".orvik-database-" + uuid('0') + ".tmp.bak"),
      f.dir / ("orvik-database-" + uuid('0') + ".tmp"),
      f.dir / ".orvik-database-0F0E0D0C-0B0A-4908-8706-050403020100.tmp",
      f.dir / "notes.tmp",
      f.dir / "elsewhere" / (".orvik-database-" + uuid('4') + ".tmp"),
      archives / ".orvik-archive-backup" / "page.html",
      archives / (".orvik-archive-" + uuid('5') + "-old") / "page.html",
      archives / ("orvik-archive-" + uuid('5')) / "page.html",
      archives / ("Saved-copy-" + uuid('5')) / "page.html",
      archives / (".orvik-file-" + uuid('6') + ".txt"),
      // Our names, but not the kind of entry we leave.
      archives / (".orvik-archive-" + uuid('7')),
      archives / (".orvik-file-" + uuid('8')) / "inside",
  };
  for (const auto& p : others) write_file(p, "keep");
  // Links named like leftovers stay, and so does what they name.
  const std::vector<std::pair<fs::path, fs::path>> links = {
      {archives / (".orvik-archive-" + uuid('9')), outside},
      {archives / (".orvik-file-" + uuid('a')), outside / "keep.txt"},
      {f.dir / (".orvik-database-" + uuid('b') + ".tmp"), outside / "keep.txt"},
      {moved / (".orvik-database-" + uuid('c') + ".tmp"), outside},
  };
  for (const auto& [link, to] : links) fs::create_symlink(to, link);
  // The move into "moved" was cut short; "elsewhere" is no move's folder.
  write_file(f.dir / kStorageMoveRecordFileName, moved.native());

  auto state = f.load();
  ASSERT_TRUE(state.ok()) << state.error();
  // symlink_status does not follow links, so a leftover link would count as still there.
  for (const auto& p : ours) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : others) EXPECT_EQ(read_file(p), "keep") << p;
  for (const auto& [link, to] : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // "outside" still holds only keep.txt, so nothing was made or removed through any link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  // The move record itself is removed once its folder has been cleaned.
  EXPECT_FALSE(fs::exists(f.dir / kStorageMoveRecordFileName));
}

// One process per library: while another process holds the library, a load
// fails at once and reads or writes nothing.
TEST(LoadAppState, ASecondProcessOnOneLibraryIsRefused) {
  Files f;
  auto first = f.load();
  ASSERT_TRUE(first.ok()) << first.error();
  // The same process may load its library again.
  ASSERT_TRUE(f.load().ok());

  // This file has a leftover's name; it must still be there after the refused start, which shows
  // the refused load removed nothing.
  write_file(f.dir / ".orvik-database-0f0e0d0c-0b0a-4908-8706-050403020100.tmp", "another's move in progress");
  // The child's exit code is 0 if it loaded, 1 if it was refused as already running, and 2 for any
  // other error.
  auto second = testing::run_in_child([&] {
    auto state = f.load();
    if (state.ok()) return 0;
    return state.error() == kAlreadyRunningText ? 1 : 2;
  });
  EXPECT_TRUE(second.exited);
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_TRUE(std::filesystem::exists(f.dir / ".orvik-database-0f0e0d0c-0b0a-4908-8706-050403020100.tmp"));
}

TEST(LoadAppState, AnotherHolderOfTheLockFileIsAnotherProcess) {
  Files f;
  // An flock lock belongs to the open file description, so this separate open holds the lock
  // against the load even though both are in this process.
  int fd = ::open((f.dir / kInstanceLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto state = f.load();
  ::close(fd);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), kAlreadyRunningText);
  // The refused load does not create the database.
  EXPECT_FALSE(std::filesystem::exists(f.database)) << "nothing is written";
}

// A settings folder whose storage preference names `database`.
std::filesystem::path settings_naming(const TempDir& dir, const std::string& name,
                                      const std::filesystem::path& database) {
  // The path is written into the JSON text as it is, which is enough for the temporary paths these
  // tests use.
  auto folder = dir / name;
  write_file(folder / "storage-preference.json", "{\"dataPath\": \"" + database.native() + "\"}");
  return folder;
}

Result<SharedState> load_settings(const std::filesystem::path& folder) {
  return load_app_state(folder / "orvik.sqlite3", folder / "storage-preference.json");
}

// How a start in another process ends: 0 started, 1 refused as already
// running, 2 another failure.
int start_elsewhere(const std::filesystem::path& settings) {
  auto child = testing::run_in_child([&] {
    auto state = load_settings(settings);
    if (state.ok()) return 0;
    if (state.error() == kAlreadyRunningText) return 1;
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 2;
  });
  // Gives -1 when the child did not exit normally.
  return child.exited ? child.exit_status : -1;
}

// Another process that holds the library of `settings` until this object ends.
class RunningElsewhere {
 public:
  // The child loads the library, reports 'y' or 'n' through ready, then blocks on release until it
  // reads end of file. Each side closes the pipe ends it does not use, so that end of file can
  // arrive. If a pipe fails, pid_ stays -1 and started() is false.
  explicit RunningElsewhere(const std::filesystem::path& settings) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char answer = load_settings(settings).ok() ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    // If the child ends before writing, read returns 0, because the parent has closed its own copy
    // of the write end, and started_ stays false.
    started_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  // The release end must be closed before waitpid: the child exits only after its read sees end of
  // file, so waiting first would block for ever.
  ~RunningElsewhere() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool started_ = false;
};

// One library, one writer: the database file itself is locked, so neither a
// lock file removed while Orvik runs nor a second settings folder naming the
// same database starts a second writer.
TEST(OneWriter, TheDatabaseItselfIsLocked) {
  TempDir dir;
  const auto database = dir / "shared" / "library.sqlite3";
  // The first process holds the database in "shared". A second settings folder that names the same
  // database is refused, and so is a start after the first folder's lock file is removed, because
  // the lock on the database file itself stays.
  auto first = load_settings(settings_naming(dir, "first", database));
  ASSERT_TRUE(first.ok()) << first.error();

  EXPECT_EQ(start_elsewhere(settings_naming(dir, "second", database)), 1) << "a second settings folder";
  std::filesystem::remove(dir / "first" / kInstanceLockFileName);
  EXPECT_EQ(start_elsewhere(dir / "first"), 1) << "the lock file removed";
  // Another library is not held.
  EXPECT_EQ(start_elsewhere(settings_naming(dir, "third", dir / "other.sqlite3")), 0);
}

// A database file made anew while Orvik runs (it had vanished) is locked
// before it takes the database's name.
TEST(OneWriter, ADatabaseMadeAnewIsLockedToo) {
  TempDir dir;
  const auto database = dir / "shared" / "library.sqlite3";
  auto first = load_settings(settings_naming(dir, "first", database));
  ASSERT_TRUE(first.ok()) << first.error();
  // The database vanishes while the library is held. Persisting creates it again, and another
  // process is still refused on it.
  std::filesystem::remove(database);
  {
    auto data = lock_library(*first);
    ASSERT_TRUE(data.ok());
    ASSERT_TRUE(persist_library(*first, **data).ok());
  }
  ASSERT_TRUE(std::filesystem::exists(database));
  EXPECT_EQ(start_elsewhere(settings_naming(dir, "second", database)), 1);
}

// A storage move takes the lock with it: the new database is held from the
// moment it has its name (also when the move rewrites the file in place),
// and the old one is let go.
TEST(OneWriter, TheLockMovesWithTheLibrary) {
  TempDir dir;
  const auto old_database = dir / "old" / "library.sqlite3";
  auto state = load_settings(settings_naming(dir, "first", old_database));
  ASSERT_TRUE(state.ok()) << state.error();

  // The first move goes to new/moved.sqlite3. That file is then held and the old database is free.
  // The second move targets the same file and rewrites it in place, and the file stays held.
  ASSERT_TRUE(relocate_storage(*state, (dir / "new").native(), "moved", false).ok());
  EXPECT_EQ(start_elsewhere(settings_naming(dir, "second", dir / "new" / "moved.sqlite3")), 1);
  EXPECT_EQ(start_elsewhere(settings_naming(dir, "third", old_database)), 0);

  ASSERT_TRUE(relocate_storage(*state, (dir / "new").native(), "moved", false).ok());
  EXPECT_EQ(start_elsewhere(dir / "second"), 1) << "rewritten in place";
}

// A move onto the database another Orvik has open is refused, and that
// database stays as it was; once the other Orvik has ended, the move goes.
TEST(OneWriter, AMoveOntoALibraryInUseIsRefused) {
  TempDir dir;
  const auto other_database = dir / "other" / "library.sqlite3";
  auto state = load_settings(settings_naming(dir, "first", dir / "mine.sqlite3"));
  ASSERT_TRUE(state.ok()) << state.error();
  {
    // The other process holds the target while it runs. The move onto it fails with
    // kAlreadyRunningText, leaves its bytes and this library's storage path as they were, and
    // succeeds once the holder has ended at the close of this scope.
    RunningElsewhere other(settings_naming(dir, "second", other_database));
    ASSERT_TRUE(other.started());
    const std::string before = read_file(other_database);
    auto moved = relocate_storage(*state, (dir / "other").native(), "library", true);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), kAlreadyRunningText);
    EXPECT_EQ(read_file(other_database), before);
    EXPECT_EQ(**state->storage_path->lock(), dir / "mine.sqlite3");
  }
  auto moved = relocate_storage(*state, (dir / "other").native(), "library", true);
  EXPECT_TRUE(moved.ok()) << moved.error();
}

}  // namespace
}  // namespace orvik
