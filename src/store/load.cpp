#include "store/load.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/database.hpp"
#include "retrieval/archive_folders.hpp"
#include "store/instance_lock.hpp"
#include "store/relocation.hpp"
#include "store/settings_files.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

constexpr std::uint32_t kDefaultTimeoutMinutes = 15;
constexpr std::uint32_t kMaxTimeoutMinutes = 1440;

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

// ASCII runs are checked eight bytes at a time; the rest by the full rule.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i == text.size() || is_valid_utf8(text.substr(i));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// The values of the current row of a statement.
class StatementRow {
 public:
  explicit StatementRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int type(int column) const { return sqlite3_column_type(stmt_, column); }
  sqlite3_int64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string_view text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string_view(data ? data : "", static_cast<std::size_t>(size));
  }
  std::string name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
  }

 private:
  sqlite3_stmt* stmt_;
};

// Reads typed values out of one row; the first failing column leaves its
// description in `error` and makes every read answer false.
template <class Row>
class BasicRowReader {
 public:
  explicit BasicRowReader(Row row) : row_(std::move(row)) {}

  bool text(int column, std::string& out) {
    std::string_view view;
    if (!text_view(column, view)) return false;
    out.assign(view.data(), view.size());
    return true;
  }

  bool optional_text(int column, OptionalText& out) {
    if (row_.type(column) == SQLITE_NULL) {
      out.reset();
      return true;
    }
    std::string_view view;
    if (!text_view(column, view)) return false;
    out.emplace(view.data(), view.size());
    return true;
  }

  bool flag(int column, bool& out) {
    int type = row_.type(column);
    if (type != SQLITE_INTEGER) return type_error(column, type);
    out = row_.integer(column) != 0;
    return true;
  }

  bool u32(int column, std::uint32_t& out) {
    int type = row_.type(column);
    if (type != SQLITE_INTEGER) return type_error(column, type);
    sqlite3_int64 v = row_.integer(column);
    if (v < 0 || v > 4294967295LL) {
      error_ = "Integer " + std::to_string(v) + " out of range at index " + std::to_string(column);
      return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }

  bool archive_mode(int column, ArchiveMode& out) {
    std::string_view view;
    if (!text_view(column, view)) return false;
    if (view == "none") {
      out = ArchiveMode::None;
    } else if (view == "html") {
      out = ArchiveMode::Html;
    } else {
      return type_error(column, SQLITE_TEXT);
    }
    return true;
  }

  bool text_view(int column, std::string_view& out) {
    int type = row_.type(column);
    if (type != SQLITE_TEXT) return type_error(column, type);
    out = row_.text(column);
    // Bytes that are not UTF-8 would break every JSON answer built from them.
    if (!is_utf8(out)) {
      error_ = "Invalid UTF-8 text at index: " + std::to_string(column) + ", name: " + row_.name(column);
      return false;
    }
    return true;
  }

  std::string take_error() { return std::move(error_); }

 private:
  bool type_error(int column, int type) {
    error_ = std::string("Invalid column type ") + type_name(type) + " at index: " + std::to_string(column) +
             ", name: " + row_.name(column);
    return false;
  }

  Row row_;
  std::string error_;
};

using RowReader = BasicRowReader<StatementRow>;

// Bookmark id to its tags in position order. The tag rows arrive grouped by
// bookmark id, so each group is gathered once and sized exactly; the lookup
// index is built when all rows are in, with its size known.
class TagTable {
 public:
  void add(std::string_view id, std::string_view tag) {
    if (groups_.empty() || groups_.back().id != id) {
      close_group();
      groups_.push_back(Group{std::string(id), {}});
    }
    gathering_.emplace_back(tag);
  }

  void finish() {
    close_group();
    std::size_t capacity = 16;
    while (capacity < groups_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      std::size_t slot = hash(groups_[i].id) & (capacity - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (capacity - 1);
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }

  // Moves the tags of `id` out of the table; none gives an empty list.
  std::vector<std::string> take(std::string_view id) {
    if (slots_.empty()) return {};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash(id) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      Group& group = groups_[slots_[slot] - 1];
      if (group.id == id) return std::move(group.tags);
    }
    return {};
  }

 private:
  struct Group {
    std::string id;
    std::vector<std::string> tags;
  };

  static std::size_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

  void close_group() {
    if (groups_.empty()) return;
    groups_.back().tags.assign(std::make_move_iterator(gathering_.begin()), std::make_move_iterator(gathering_.end()));
    gathering_.clear();
  }

  std::vector<Group> groups_;
  std::vector<std::string> gathering_;
  std::vector<std::uint32_t> slots_;
};

// Runs `query`, handing each row to `read_row`, which answers false when the
// row does not decode; texts per kind of record as `read_what` / `decode_what`.
template <class ReadRow>
Status read_rows(sqlite3* db, const char* query, std::string_view read_what, std::string_view decode_what,
                 ReadRow&& read_row) {
  Statement s;
  if (sqlite3_prepare_v2(db, query, -1, &s.stmt, nullptr) != SQLITE_OK)
    return make_error(with_cause(read_what, sqlite3_errmsg(db)));
  for (;;) {
    int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return make_error(with_cause(decode_what, sqlite3_errmsg(db)));
    RowReader row{StatementRow(s.stmt)};
    if (!read_row(row)) return make_error(with_cause(decode_what, row.take_error()));
  }
}

// Columns in the order whose first failure is the one reported; the tags are
// attached once the tag table is complete.
template <class Reader>
bool read_bookmark_row(Reader& row, Bookmark& b) {
  return row.text(0, b.id) && row.u32(17, b.open_count) && row.text(1, b.url) && row.text(2, b.title) &&
         row.optional_text(3, b.description) && row.optional_text(4, b.image_url) &&
         row.optional_text(5, b.favicon_url) && row.optional_text(6, b.site_name) && row.optional_text(7, b.author) &&
         row.optional_text(8, b.published_at) && row.text(9, b.domain) && row.optional_text(10, b.collection_id) &&
         row.flag(11, b.favorite) && row.flag(12, b.archived) && row.optional_text(13, b.notes) &&
         row.text(14, b.created_at) && row.text(15, b.updated_at) && row.optional_text(16, b.last_opened_at) &&
         row.archive_mode(18, b.archive.mode) && row.optional_text(19, b.archive.folder) &&
         row.optional_text(20, b.archive.updated_at);
}

void tune_for_reading(sqlite3* db);

Status read_tags(sqlite3* db, TagTable& tags) {
  ORVIK_TRY_STATUS(read_rows(db, "SELECT bookmark_id, tag FROM bookmark_tags ORDER BY bookmark_id, position",
                             "Could not read Orvik tags", "Could not decode a Orvik tag", [&](RowReader& row) {
                               std::string_view id;
                               std::string_view tag;
                               if (!row.text_view(0, id) || !row.text_view(1, tag)) return false;
                               tags.add(id, tag);
                               return true;
                             }));
  tags.finish();
  return {};
}

#define ORVIK_BOOKMARK_SELECT                                                                               \
  "SELECT id, url, title, description, image_url, favicon_url, site_name, author, published_at, domain, " \
  "collection_id, favorite, archived, notes, created_at, updated_at, last_opened_at, open_count, "        \
  "archive_mode, archive_folder, archive_updated_at FROM bookmarks"
constexpr const char* kBookmarkQuery = ORVIK_BOOKMARK_SELECT " ORDER BY created_at, id";
// The same rows as the table stores them, a range of rowids at a time, for
// sorting in memory.
constexpr const char* kRowidRangeBookmarkQuery = ORVIK_BOOKMARK_SELECT " WHERE rowid BETWEEN ?1 AND ?2";
#undef ORVIK_BOOKMARK_SELECT
constexpr std::string_view kDecodeBookmark = "Could not decode a Orvik bookmark";

// Sorts by created_at, then id, both compared byte by byte. The records lie
// all over the heap; the sort runs on small keys holding the first bytes of
// each created_at, in order, and looks at the records only where those agree.
// Zero bytes pad a short text, which keeps a text before every longer one
// that it begins. Full ties keep the stored order.
void sort_by_creation(std::vector<std::shared_ptr<Bookmark>>& bookmarks) {
  struct Key {
    std::uint64_t start[3];
    std::uint32_t index;
  };
  auto big_endian = [](std::string_view text, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      std::uint8_t byte = from + i < text.size() ? static_cast<std::uint8_t>(text[from + i]) : 0;
      word = (word << 8) | byte;
    }
    return word;
  };
  std::vector<Key> keys(bookmarks.size());
  for (std::size_t i = 0; i < bookmarks.size(); ++i) {
    const std::string& created = bookmarks[i]->created_at;
    keys[i] = Key{{big_endian(created, 0), big_endian(created, 8), big_endian(created, 16)},
                  static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&bookmarks](const Key& a, const Key& b) {
    for (int w = 0; w < 3; ++w) {
      if (a.start[w] != b.start[w]) return a.start[w] < b.start[w];
    }
    const Bookmark& x = *bookmarks[a.index];
    const Bookmark& y = *bookmarks[b.index];
    if (int by_time = x.created_at.compare(y.created_at); by_time != 0) return by_time < 0;
    if (int by_id = x.id.compare(y.id); by_id != 0) return by_id < 0;
    return a.index < b.index;
  });
  std::vector<std::shared_ptr<Bookmark>> sorted;
  sorted.reserve(bookmarks.size());
  for (const Key& k : keys) sorted.push_back(std::move(bookmarks[k.index]));
  bookmarks = std::move(sorted);
}

// Reads the bookmark rows in the order of `query`; the first row that does not
// decode, or a failed step, is the error.
Status read_bookmarks(sqlite3* db, const char* query, std::vector<std::shared_ptr<Bookmark>>& bookmarks) {
  return read_rows(db, query, "Could not read Orvik bookmarks", kDecodeBookmark, [&](RowReader& row) {
    auto b = std::make_shared<Bookmark>();
    if (!read_bookmark_row(row, *b)) return false;
    bookmarks.push_back(std::move(b));
    return true;
  });
}

// Reads the bookmark rows whose rowid lies in [first, last], in rowid order,
// on its own connection when `own` is set. Answers false for anything that
// does not go through: a row that does not decode, a failed step, a
// connection that cannot be had.
bool read_rowid_range(const std::filesystem::path& path, sqlite3* shared, bool own, sqlite3_int64 first,
                      sqlite3_int64 last, std::vector<std::shared_ptr<Bookmark>>& out) {
  Result<Connection> opened = own ? open_database(path) : Result<Connection>(Connection());
  if (!opened.ok()) return false;
  sqlite3* db = own ? opened->get() : shared;
  Statement s;
  if (sqlite3_prepare_v2(db, kRowidRangeBookmarkQuery, -1, &s.stmt, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_int64(s.stmt, 1, first);
  sqlite3_bind_int64(s.stmt, 2, last);
  for (;;) {
    int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return false;
    RowReader row{StatementRow(s.stmt)};
    auto b = std::make_shared<Bookmark>();
    if (!read_bookmark_row(row, *b)) return false;
    out.push_back(std::move(b));
  }
}

// Every bookmark row as the table stores them, the table split by rowid
// between a few threads, each with its own connection (this one keeps the
// first part). False when any part did not go through.
bool read_stored_bookmarks(const std::filesystem::path& path, sqlite3* db,
                           std::vector<std::shared_ptr<Bookmark>>& bookmarks) {
  sqlite3_int64 low = 0, high = -1;
  {
    Statement s;
    if (sqlite3_prepare_v2(db, "SELECT min(rowid), max(rowid) FROM bookmarks", -1, &s.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(s.stmt) != SQLITE_ROW)
      return false;
    if (sqlite3_column_type(s.stmt, 0) == SQLITE_NULL) return true;  // no rows
    low = sqlite3_column_int64(s.stmt, 0);
    high = sqlite3_column_int64(s.stmt, 1);
  }
  constexpr sqlite3_int64 kRowsPerPart = 1024;
  const auto span = static_cast<unsigned long long>(high) - static_cast<unsigned long long>(low);
  std::size_t parts = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  parts = std::min<std::size_t>(parts, static_cast<std::size_t>(span / kRowsPerPart) + 1);

  std::vector<std::vector<std::shared_ptr<Bookmark>>> read(parts);
  std::vector<char> done(parts, 0);
  const unsigned long long step = span / parts + 1;
  auto bounds = [&](std::size_t k) {
    unsigned long long first = static_cast<unsigned long long>(low) + step * k;
    unsigned long long last = k + 1 == parts ? static_cast<unsigned long long>(high) : first + step - 1;
    return std::pair{static_cast<sqlite3_int64>(first), static_cast<sqlite3_int64>(last)};
  };
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      helpers.emplace_back([&, k] {
        auto [first, last] = bounds(k);
        done[k] = read_rowid_range(path, nullptr, true, first, last, read[k]);
      });
    } catch (const std::system_error&) {
      auto [first, last] = bounds(k);  // no thread to spare: read it here
      done[k] = read_rowid_range(path, db, false, first, last, read[k]);
    }
  }
  {
    auto [first, last] = bounds(0);
    done[0] = read_rowid_range(path, db, false, first, last, read[0]);
  }
  for (auto& t : helpers) t.join();
  if (std::find(done.begin(), done.end(), 0) != done.end()) return false;
  std::size_t total = 0;
  for (const auto& part : read) total += part.size();
  bookmarks.reserve(total);
  for (auto& part : read)
    for (auto& b : part) bookmarks.push_back(std::move(b));
  return true;
}

// The bookmarks in the order of the bookmark query: by created_at, ties by id.
// Letting SQLite sort 100,000 rows costs more than reading them; they are
// read as stored and sorted here instead. Once every row has decoded, both
// keys are valid UTF-8 texts, and comparing them byte by byte (shorter first
// on a common start) is exactly SQLite's BINARY order. A row that does not
// decode sends the read back to the sorted query, so that the failure
// reported is the first one in the defined order.
Status read_bookmarks_in_order(const std::filesystem::path& path, sqlite3* db,
                               std::vector<std::shared_ptr<Bookmark>>& bookmarks) {
  if (!read_stored_bookmarks(path, db, bookmarks)) {
    bookmarks.clear();
    return read_bookmarks(db, kBookmarkQuery, bookmarks);
  }
  sort_by_creation(bookmarks);
  return {};
}

// Reads the four kinds of record; failures are reported in that order. The
// tags are read on a connection of their own beside the bookmarks, each query
// being its own read as it would be on one connection.
Status read_library(const std::filesystem::path& path, sqlite3* db, Library& library) {
  ORVIK_TRY_STATUS(read_rows(db, "SELECT id, name, color, created_at FROM collections ORDER BY created_at, id",
                             "Could not read Orvik collections", "Could not decode a Orvik collection",
                             [&](RowReader& row) {
                               auto c = std::make_shared<Collection>();
                               if (!row.text(0, c->id) || !row.text(1, c->name) || !row.text(2, c->color) ||
                                   !row.text(3, c->created_at))
                                 return false;
                               library.collections.push_back(std::move(c));
                               return true;
                             }));

  TagTable tags;
  std::optional<Status> tag_status;  // stays empty when the helper could not read them
  std::thread helper;
  try {
    helper = std::thread([&path, &tags, &tag_status] {
      auto own = open_database(path);
      if (!own.ok()) return;
      tune_for_reading(own->get());
      tag_status = read_tags(own->get(), tags);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the tags are read below on this connection.
  }

  std::vector<std::shared_ptr<Bookmark>> bookmarks;
  Status bookmark_status = read_bookmarks_in_order(path, db, bookmarks);
  if (helper.joinable()) helper.join();
  if (!tag_status) tag_status = read_tags(db, tags);
  ORVIK_TRY_STATUS(std::move(*tag_status));
  ORVIK_TRY_STATUS(std::move(bookmark_status));

  // A collection id that names no collection (a file written by hand or by
  // another program) would make the first write of its bookmark fail on the
  // foreign key, and every write after it: it is read as no collection.
  std::unordered_set<std::string_view> collection_ids;
  collection_ids.reserve(library.collections.size());
  for (const auto& c : library.collections) collection_ids.insert(c->id);

  library.bookmarks.reserve(bookmarks.size());
  for (auto& b : bookmarks) {
    b->tags = tags.take(b->id);
    if (b->collection_id && !collection_ids.contains(*b->collection_id)) b->collection_id.reset();
    library.bookmarks.push_back(std::move(b));
  }

  ORVIK_TRY_STATUS(read_rows(db,
                             "SELECT id, name, query, created_at, updated_at FROM saved_queries ORDER BY created_at, id",
                             "Could not read Orvik saved queries", "Could not decode a Orvik saved query",
                             [&](RowReader& row) {
                               auto q = std::make_shared<SavedQuery>();
                               if (!row.text(0, q->id) || !row.text(1, q->name) || !row.text(2, q->query) ||
                                   !row.text(3, q->created_at) || !row.text(4, q->updated_at))
                                 return false;
                               library.saved_queries.push_back(std::move(q));
                               return true;
                             }));
  library.version = kLibraryVersion;
  return {};
}

// The tag query looks up rows all over its table: mapping the file saves a
// system call and a copy for each. (The bookmark query reads its table in
// order, and a mapping would only add its pages and those of its sort to the
// resident memory.) The setting changes nothing that is read, so a refusal is
// no error.
void tune_for_reading(sqlite3* db) {
  Statement s;
  if (sqlite3_prepare_v2(db, "PRAGMA mmap_size = 268435456", -1, &s.stmt, nullptr) == SQLITE_OK)
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
    }
}

// The timeout as the state holds it: 0 means the default, longer ones are capped.
std::uint32_t bounded_timeout(std::uint32_t minutes) {
  if (minutes == 0) return kDefaultTimeoutMinutes;
  return minutes > kMaxTimeoutMinutes ? kMaxTimeoutMinutes : minutes;
}

SecurityPreference load_security_preference(const std::filesystem::path& path) {
  SecurityPreference security;
  security.version = 1;
  security.timeout_minutes = kDefaultTimeoutMinutes;
  auto text = read_text_file(path);
  if (!text.ok()) return security;
  auto parsed = read_security_preference(*text);
  if (!parsed.ok()) {
    std::fputs("Orvik security settings were not valid JSON; using the defaults\n", stderr);
    return security;
  }
  security.timeout_minutes = bounded_timeout(parsed->timeout_minutes);
  security.password_hash = std::move(parsed->password_hash);
  return security;
}

std::vector<PendingArchive> load_pending_archives(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  auto text = read_text_file(path);
  if (text.ok()) {
    auto queue = read_pending_archives_text(*text);
    if (queue.ok()) return std::move(*queue);
  }
  std::fputs("Orvik pending archive state was not valid JSON; starting with an empty queue\n", stderr);
  return {};
}

std::filesystem::path sibling(const std::filesystem::path& path, const char* name) {
  std::filesystem::path p = path;
  p.replace_filename(name);
  return p;
}

}  // namespace

Result<SharedState> load_app_state(const std::filesystem::path& default_database_path,
                                   const std::filesystem::path& storage_preference_path) {
  // Before anything is read or written: a second process on this library
  // would overwrite the changes of the first.
  ORVIK_TRY_STATUS(lock_library_for_this_process(storage_preference_path.parent_path()));

  std::filesystem::path database_path = default_database_path;
  if (auto text = read_text_file(storage_preference_path); text.ok()) {
    if (auto preference = read_storage_preference(*text); preference.ok())
      database_path = std::filesystem::path(std::move(preference->data_path));
  }

  SecurityPreference security = load_security_preference(sibling(storage_preference_path, "security-preference.json"));

  Library library;
  {
    ORVIK_TRY_ASSIGN(Connection db, open_database(database_path));
    // Two settings folders may name one database: its own lock keeps one
    // writer, taken before anything is read.
    ORVIK_TRY_STATUS(lock_database_for_this_process(database_path));
    ORVIK_TRY_STATUS(read_library(database_path, db.get(), library));
  }
  // With the library locked to this process, what earlier runs cut short is
  // no longer in use: temporary databases beside the database and in the
  // folder of an interrupted storage move, half-built or half-removed saved
  // copies.
  remove_temporary_databases(database_path.parent_path());
  clear_interrupted_storage_move(storage_preference_path);
  remove_archive_leftovers(database_path);

  std::vector<PendingArchive> pending =
      load_pending_archives(sibling(storage_preference_path, "pending-archives.json"));
  ApiServerController api_server =
      load_api_server_controller(sibling(storage_preference_path, "api-server-preference.json"));
  return make_shared_state(std::move(library), std::move(database_path), storage_preference_path,
                           std::move(security), std::move(pending), std::move(api_server));
}

}  // namespace orvik
