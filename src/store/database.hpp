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

// Creates the folder, opens (creating) the file, sets the busy timeout and
// foreign keys, and accepts schema version 1 or gives a new file version 1.
Result<Connection> open_database(const std::filesystem::path& path);
Status create_schema(sqlite3* db);

// "{message}: {cause}", the form of the store's database failures.
std::string with_cause(std::string_view message, std::string_view cause);

}  // namespace orvik
