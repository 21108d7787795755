#include "store/database.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string_view>
#include <system_error>

#include "store/file_writes.hpp"
#include "store/instance_lock.hpp"
#include "store/os_error.hpp"
#include "store/private_files.hpp"
#include "store/text.hpp"

namespace orvik {

std::string with_cause(std::string_view message, std::string_view cause) {
  std::string text(message);
  text += ": ";
  text += cause;
  return text;
}

namespace {

// Runs a text of one or more statements, one prepared statement at a time.
int run_script(sqlite3* db, std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &tail);
    if (rc != SQLITE_OK) return rc;
    if (!stmt) continue;  // white space or a comment
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_OK;
}

constexpr std::string_view kSchema = R"sql(BEGIN IMMEDIATE;
CREATE TABLE app_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE collections (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  color TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE bookmarks (
  id TEXT PRIMARY KEY,
  url TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  description TEXT,
  image_url TEXT,
  favicon_url TEXT,
  site_name TEXT,
  author TEXT,
  published_at TEXT,
  domain TEXT NOT NULL,
  collection_id TEXT REFERENCES collections(id) ON DELETE SET NULL,
  favorite INTEGER NOT NULL CHECK (favorite IN (0, 1)),
  archived INTEGER NOT NULL CHECK (archived IN (0, 1)),
  notes TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_opened_at TEXT,
  open_count INTEGER NOT NULL CHECK (open_count >= 0),
  archive_mode TEXT NOT NULL CHECK (archive_mode IN ('none', 'html')),
  archive_folder TEXT,
  archive_updated_at TEXT
);
CREATE TABLE bookmark_tags (
  bookmark_id TEXT NOT NULL REFERENCES bookmarks(id) ON DELETE CASCADE,
  position INTEGER NOT NULL CHECK (position >= 0),
  tag TEXT NOT NULL,
  PRIMARY KEY (bookmark_id, tag),
  UNIQUE (bookmark_id, position)
);
CREATE INDEX bookmark_tags_tag_idx ON bookmark_tags(tag);
CREATE TABLE saved_queries (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  query TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT INTO app_metadata(key, value) VALUES ('data_version', '4');
PRAGMA user_version = 1;
COMMIT;
)sql";

// The SQLite library may be built to read "file:" names as URIs whatever the
// open flags say, and it reads ":memory:" as a database in memory; a stored
// path is a path, so such a name is made explicit.
std::string engine_file_name(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  if (raw.starts_with("file:") || raw == ":memory:") return "./" + raw;
  return raw;
}

bool file_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Status create_schema(sqlite3* db) {
  int rc = run_script(db, kSchema);
  if (rc != SQLITE_OK) {
    std::string text = with_cause("Could not initialize the Orvik database", sqlite3_errmsg(db));
    if (!sqlite3_get_autocommit(db)) run_script(db, "ROLLBACK");
    return make_error(std::move(text));
  }
  return {};
}

namespace {

Result<Connection> open_connection(const std::filesystem::path& path) {
  std::string name = engine_file_name(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    return make_error(
        with_cause("Could not open the Orvik database", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db.get(), 1);

  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK)
    return make_error(with_cause("Could not configure the Orvik database", sqlite3_errmsg(db.get())));

  if (run_script(db.get(), "PRAGMA foreign_keys = 1") != SQLITE_OK)
    return make_error(with_cause("Could not enable Orvik database integrity checks", sqlite3_errmsg(db.get())));
  return db;
}

Result<sqlite3_int64> schema_version(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
  sqlite3_int64 version = 0;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      version = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_ERROR;
    }
  }
  std::string cause = rc == SQLITE_ERROR && sqlite3_errcode(db) == SQLITE_OK ? std::string("the query returned no rows")
                                                                             : std::string(sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return make_error(with_cause("Could not inspect the Orvik database schema", cause));
  return version;
}

// Puts a finished file at a name that is still free: a file that appeared
// there meanwhile is kept, never replaced.
int link_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// A new file is built whole under a temporary name beside its place and moved
// there once its schema is committed: a start killed meanwhile leaves either
// no file or a whole one, never an empty file that later starts refuse. The
// file is made here, private to the user, before the engine opens it (the
// engine gives its journal the file's mode). When this process holds the
// database of that name (the file vanished since), the new file is locked
// before it takes the name, so that no other process can start on it.
Status create_database_file(const std::filesystem::path& path) {
  const std::filesystem::path tmp =
      path.parent_path() / (std::string(kTemporaryDatabasePrefix) + new_uuid() + ".tmp");
  auto discard = [&tmp] {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
  };
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return make_error(with_cause("Could not open the Orvik database", os_error_text(errno)));
  FileLock lock(fd);
  if (holds_database(path)) {
    auto locked = lock_new_file(lock.release());
    if (!locked.ok()) {
      discard();
      return locked.take_error();
    }
    lock = std::move(locked).value();
  } else {
    ::close(lock.release());
  }
  {
    auto db = open_connection(tmp);
    if (!db.ok()) {
      discard();
      return db.take_error();
    }
    Status created = create_schema(db->get());
    if (!created.ok()) {
      db->reset();
      discard();
      return created;
    }
  }
  int err = link_into_place(tmp, path);
  if (err != 0) {
    discard();
    // Another start created the file first: that file is used.
    if (err == EEXIST) return {};
    return make_error(with_cause("Could not open the Orvik database", os_error_text(err)));
  }
  hold_database(path, std::move(lock));
  // The new name must survive a power cut as well as the file's content.
  (void)fsync_folder(path.parent_path());
  return {};
}

}  // namespace

void remove_temporary_databases(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(kTemporaryDatabasePrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kTemporaryDatabasePrefix.size());
    constexpr std::size_t kUuidLength = 36;
    if (rest.size() < kUuidLength || !is_lowercase_uuid(rest.substr(0, kUuidLength)) ||
        !rest.substr(kUuidLength).starts_with(".tmp"))
      continue;
    std::string_view suffix = rest.substr(kUuidLength + 4);
    if (!suffix.empty() && suffix != "-journal" && suffix != "-wal" && suffix != "-shm") continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

Result<Connection> open_database(const std::filesystem::path& path) {
  // A NUL would cut the path short in every call below: the folder made, the
  // file tested and the file created would all be another one.
  if (path.native().find('\0') != std::string::npos)
    return make_error(with_cause("Could not open the Orvik database", "path contains a NUL byte"));
  // An empty name would give a temporary database that vanishes on close.
  if (path.empty()) return make_error(with_cause("Could not open the Orvik database", "the path is empty"));

  if (path.has_parent_path()) {
    std::error_code ec = create_private_folders(path.parent_path());
    if (ec) return make_error(with_cause("Could not create Orvik data folder", ec.message()));
  }

  if (!file_exists(path)) ORVIK_TRY_STATUS(create_database_file(path));

  ORVIK_TRY_ASSIGN(Connection db, open_connection(path));
  ORVIK_TRY_ASSIGN(sqlite3_int64 version, schema_version(db.get()));
  if (version == 1) return db;
  return make_error("This is not a supported Orvik database (schema version " + std::to_string(version) + ")");
}

}  // namespace orvik
