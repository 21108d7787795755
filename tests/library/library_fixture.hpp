#pragma once
// A library state on its own temporary database file, with a second SQLite
// connection to read back what the operations wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "library/drafts.hpp"
#include "store/persist.hpp"
#include "store/state.hpp"
#include "temp_dir.hpp"

namespace orvik::testing {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// Rows of a query on the file, through a connection of the test's own; NULL reads "NULL".
inline Rows read_rows(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  Rows rows;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << database;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

inline BookmarkPtr make_bookmark(std::string id, std::string url, std::vector<std::string> tags = {},
                                 OptionalText collection = std::nullopt, OptionalText folder = std::nullopt) {
  auto b = std::make_shared<Bookmark>();
  b->id = std::move(id);
  b->url = std::move(url);
  b->title = b->id;
  b->domain = "example.com";
  b->tags = std::move(tags);
  b->collection_id = std::move(collection);
  b->created_at = "2024-01-01T00:00:00+00:00";
  b->updated_at = "2024-01-01T00:00:00+00:00";
  if (folder) {
    b->archive.mode = ArchiveMode::Html;
    b->archive.folder = std::move(folder);
    b->archive.updated_at = "2024-01-02T00:00:00+00:00";
  }
  return b;
}

inline BookmarkDraft draft_for(std::string url) {
  BookmarkDraft d;
  d.url = std::move(url);
  return d;
}

inline Library library_of(std::vector<BookmarkPtr> bookmarks, std::vector<CollectionPtr> collections = {},
                          std::vector<SavedQueryPtr> saved_queries = {}) {
  Library library;
  library.bookmarks = std::move(bookmarks);
  library.collections = std::move(collections);
  library.saved_queries = std::move(saved_queries);
  return library;
}

inline CollectionPtr make_collection(std::string id, std::string name) {
  return std::make_shared<Collection>(Collection{std::move(id), std::move(name), "#000000", "2024-01-01T00:00:00+00:00"});
}

class LibraryTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path database = dir / "orvik.sqlite3";
  SharedState state = start(Library{});

  // A state whose database file already holds `library`.
  SharedState start(Library library, std::vector<PendingArchive> queue = {}) {
    EXPECT_TRUE(write_library_diff(database, Library{}, library).ok());
    return make_shared_state(std::move(library), database, dir / "storage-preference.json", SecurityPreference{},
                             std::move(queue), ApiServerController{});
  }
  void seed(Library library, std::vector<PendingArchive> queue = {}) {
    state = start(std::move(library), std::move(queue));
  }

  Rows rows(const std::string& sql) { return read_rows(database, sql); }
  std::size_t count(const std::string& table) {
    return std::stoul(rows("SELECT COUNT(*) FROM " + table)[0][0]);
  }

  Library live() {
    auto g = state.data->lock();
    EXPECT_TRUE(g.ok());
    return g.ok() ? **g : Library{};
  }
  std::vector<PendingArchive> queue() {
    auto g = state.pending_archives->lock();
    return **g;
  }
  // Ids of the entries in "pending-archives.json" ("<none>" without the file).
  std::vector<std::string> queue_file_ids() {
    if (!fs::exists(state.pending_archives_path)) return {"<none>"};
    auto v = json::parse(read_file(state.pending_archives_path));
    EXPECT_TRUE(v.ok());
    std::vector<std::string> ids;
    for (const auto& e : v->as_array()) ids.push_back(e.find("id")->as_string());
    return ids;
  }

  void lock_app() { **state.app_locked->lock() = true; }
  void unlock_app() { **state.app_locked->lock() = false; }
  // Points the state at a database that cannot be opened (a file stands where its folder should be).
  void break_database() {
    write_file(dir / "blocker", "x");
    **state.storage_path->lock() = dir / "blocker" / "orvik.sqlite3";
  }
  void mend_database() { **state.storage_path->lock() = database; }
  fs::path archive_folder(const std::string& name) { return dir / "archives" / name; }
  void make_archive_folder(const std::string& name) {
    write_file(archive_folder(name) / "page.html", "<p>x</p>");
    write_file(archive_folder(name) / "content.txt", "x");
  }
};

}  // namespace orvik::testing
