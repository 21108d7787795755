#pragma once
// The SQLite database file: the only way to a connection. Every use opens its
// own connection and closes it when done.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace orvik {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;

// Creates the folder, opens the file, sets the busy timeout and foreign keys,
// and accepts schema version 1. A file that does not exist is first created
// whole with schema version 1 under a temporary name beside it, then moved
// into place.
Result<Connection> open_database(const std::filesystem::path& path);
Status create_schema(sqlite3* db);

// Names of our temporary database files ("{prefix}{uuid}.tmp"), beside the
// file they become: a new database and a moved one.
inline constexpr std::string_view kTemporaryDatabasePrefix = ".orvik-database-";

// Removes our temporary databases in `folder` (with their journals) that a
// first start or a storage move killed midway left behind: regular files of
// exactly those names, never a link.
void remove_temporary_databases(const std::filesystem::path& folder);

// "{message}: {cause}", the form of the store's database failures.
std::string with_cause(std::string_view message, std::string_view cause);

}  // namespace orvik
