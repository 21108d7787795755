#include "store/load.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/database.hpp"
#include "store/instance_lock.hpp"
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

// One column value copied out of a statement, for decoding on another thread.
struct CopiedCell {
  int type = SQLITE_NULL;
  sqlite3_int64 integer = 0;
  std::size_t offset = 0;  // of a text in the batch's bytes
  std::size_t size = 0;
};

// Rows copied out of a statement: `columns` cells a row, texts in `bytes`.
struct RowBatch {
  std::size_t sequence = 0;  // place among the batches of one query
  std::string bytes;
  std::vector<CopiedCell> cells;
  std::size_t rows = 0;

  void clear() {
    bytes.clear();
    cells.clear();
    rows = 0;
  }

  void append(sqlite3_stmt* stmt, int columns) {
    for (int c = 0; c < columns; ++c) {
      CopiedCell cell;
      cell.type = sqlite3_column_type(stmt, c);
      if (cell.type == SQLITE_INTEGER) {
        cell.integer = sqlite3_column_int64(stmt, c);
      } else if (cell.type == SQLITE_TEXT) {
        std::string_view text = StatementRow(stmt).text(c);
        cell.offset = bytes.size();
        cell.size = text.size();
        bytes.append(text);
      }
      cells.push_back(cell);
    }
    ++rows;
  }
};

class CopiedRow {
 public:
  CopiedRow(const RowBatch& batch, std::size_t row, int columns, const std::vector<std::string>& names)
      : batch_(batch), first_(row * static_cast<std::size_t>(columns)), names_(names) {}
  int type(int column) const { return cell(column).type; }
  sqlite3_int64 integer(int column) const { return cell(column).integer; }
  std::string_view text(int column) const {
    const CopiedCell& c = cell(column);
    return std::string_view(batch_.bytes).substr(c.offset, c.size);
  }
  std::string name(int column) const { return names_[static_cast<std::size_t>(column)]; }

 private:
  const CopiedCell& cell(int column) const { return batch_.cells[first_ + static_cast<std::size_t>(column)]; }
  const RowBatch& batch_;
  std::size_t first_;
  const std::vector<std::string>& names_;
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
// The same rows as the table stores them, for sorting in memory.
constexpr const char* kStoredOrderBookmarkQuery = ORVIK_BOOKMARK_SELECT;
#undef ORVIK_BOOKMARK_SELECT
constexpr int kBookmarkColumns = 21;
constexpr std::string_view kDecodeBookmark = "Could not decode a Orvik bookmark";

// Batches of copied rows between the thread that steps the query and the one
// that turns them into records; a few batches in flight, reused.
class BatchChannel {
 public:
  static constexpr std::size_t kRowsPerBatch = 256;
  static constexpr std::size_t kInFlight = 8;

  // A cleared batch to fill; waits while too many are in flight. Empty when
  // the reader has stopped.
  std::optional<RowBatch> take_empty() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || !spare_.empty() || in_flight_ < kInFlight; });
    if (stopped_) return std::nullopt;
    ++in_flight_;
    if (spare_.empty()) return RowBatch{};
    RowBatch batch = std::move(spare_.back());
    spare_.pop_back();
    batch.clear();
    return batch;
  }

  void send(RowBatch batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(std::move(batch));
    ready_.notify_all();
  }

  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    ready_.notify_all();
  }

  // The next batch in order; empty when all have been handed over.
  std::optional<RowBatch> receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return finished_ || !full_.empty(); });
    if (full_.empty()) return std::nullopt;
    RowBatch batch = std::move(full_.front());
    full_.pop_front();
    return batch;
  }

  void recycle(RowBatch batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_flight_;
    spare_.push_back(std::move(batch));
    ready_.notify_all();
  }

  // The reader met a row it cannot decode: nothing more is needed.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RowBatch> full_;
  std::vector<RowBatch> spare_;
  std::size_t in_flight_ = 0;
  bool finished_ = false;
  bool stopped_ = false;
};

// Decoded bookmarks of one batch, and the first row of it that did not decode.
struct DecodedBatch {
  std::size_t sequence = 0;
  std::vector<std::shared_ptr<Bookmark>> bookmarks;
  std::optional<std::string> error;
};

// Reads the bookmark rows in query order. This thread steps the query while
// builder threads turn the copied rows into records, which is where most of
// the time goes; the first row that does not decode, or else the first failed
// step, is the error.
Status read_bookmarks(sqlite3* db, const char* query, std::vector<std::shared_ptr<Bookmark>>& bookmarks) {
  Statement s;
  if (sqlite3_prepare_v2(db, query, -1, &s.stmt, nullptr) != SQLITE_OK)
    return make_error(with_cause("Could not read Orvik bookmarks", sqlite3_errmsg(db)));
  std::vector<std::string> names;
  for (int c = 0; c < kBookmarkColumns; ++c) names.push_back(StatementRow(s.stmt).name(c));

  BatchChannel channel;
  const std::size_t wanted = std::thread::hardware_concurrency() >= 4 ? 2 : 1;
  std::vector<std::vector<DecodedBatch>> decoded(wanted);
  std::vector<std::thread> builders;
  for (std::size_t k = 0; k < wanted; ++k) {
    try {
      builders.emplace_back([&channel, &names, &out = decoded[k]] {
        while (auto batch = channel.receive()) {
          DecodedBatch result;
          result.sequence = batch->sequence;
          result.bookmarks.reserve(batch->rows);
          for (std::size_t r = 0; r < batch->rows; ++r) {
            BasicRowReader<CopiedRow> row{CopiedRow(*batch, r, kBookmarkColumns, names)};
            auto b = std::make_shared<Bookmark>();
            if (!read_bookmark_row(row, *b)) {
              result.error = row.take_error();
              channel.stop();
              break;
            }
            result.bookmarks.push_back(std::move(b));
          }
          out.push_back(std::move(result));
          channel.recycle(std::move(*batch));
        }
      });
    } catch (const std::system_error&) {
      break;  // fewer builders, or none
    }
  }

  if (builders.empty()) {
    // No thread to spare: decode each row as it comes.
    for (;;) {
      int rc = sqlite3_step(s.stmt);
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return make_error(with_cause(kDecodeBookmark, sqlite3_errmsg(db)));
      RowReader row{StatementRow(s.stmt)};
      auto b = std::make_shared<Bookmark>();
      if (!read_bookmark_row(row, *b))
        return make_error(with_cause(kDecodeBookmark, row.take_error()));
      bookmarks.push_back(std::move(b));
    }
  }

  std::optional<std::string> step_error;
  std::size_t sequence = 0;
  std::optional<RowBatch> batch = channel.take_empty();
  while (batch) {
    int rc = sqlite3_step(s.stmt);
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_DONE) step_error = sqlite3_errmsg(db);
      break;
    }
    batch->append(s.stmt, kBookmarkColumns);
    if (batch->rows == BatchChannel::kRowsPerBatch) {
      batch->sequence = sequence++;
      channel.send(std::move(*batch));
      batch = channel.take_empty();
    }
  }
  if (batch && batch->rows > 0) {
    batch->sequence = sequence++;
    channel.send(std::move(*batch));
  }
  channel.finish();
  for (auto& t : builders) t.join();

  // Batches back in query order. Every batch before a failed step was sent,
  // so the first undecodable row comes before it.
  std::vector<DecodedBatch> all;
  for (auto& list : decoded)
    for (auto& d : list) all.push_back(std::move(d));
  std::sort(all.begin(), all.end(),
            [](const DecodedBatch& a, const DecodedBatch& b) { return a.sequence < b.sequence; });
  std::size_t total = 0;
  for (const auto& d : all) {
    if (d.error) return make_error(with_cause(kDecodeBookmark, *d.error));
    total += d.bookmarks.size();
  }
  if (step_error) return make_error(with_cause(kDecodeBookmark, *step_error));
  bookmarks.reserve(total);
  for (auto& d : all)
    for (auto& b : d.bookmarks) bookmarks.push_back(std::move(b));
  return {};
}

// The bookmarks in the order of the bookmark query: by created_at, ties by id.
// Letting SQLite sort 100,000 rows costs more than reading them; they are
// read as stored and sorted here instead. Once every row has decoded, both
// keys are valid UTF-8 texts, and comparing them byte by byte (shorter first
// on a common start) is exactly SQLite's BINARY order; a stable sort keeps
// the stored order of full ties. A row that does not decode sends the read
// back to the sorted query, so that the failure reported is the first one in
// the defined order.
Status read_bookmarks_in_order(sqlite3* db, std::vector<std::shared_ptr<Bookmark>>& bookmarks) {
  if (read_bookmarks(db, kStoredOrderBookmarkQuery, bookmarks).ok()) {
    std::stable_sort(bookmarks.begin(), bookmarks.end(), [](const auto& a, const auto& b) {
      int by_time = a->created_at.compare(b->created_at);
      return by_time != 0 ? by_time < 0 : a->id < b->id;
    });
    return {};
  }
  bookmarks.clear();
  return read_bookmarks(db, kBookmarkQuery, bookmarks);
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
  Status bookmark_status = read_bookmarks_in_order(db, bookmarks);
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

// A storage move or a first start killed midway leaves its temporary
// database (".orvik-database-{uuid}.tmp", perhaps with its journal) beside the
// database; with the library locked to this process, none is still in use.
void remove_stale_temporary_databases(const std::filesystem::path& database_path) {
  const std::filesystem::path folder = database_path.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(kTemporaryDatabasePrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kTemporaryDatabasePrefix.size());
    constexpr std::size_t kUuidLength = 36;
    if (rest.size() < kUuidLength || !rest.substr(kUuidLength).starts_with(".tmp")) continue;
    std::string_view suffix = rest.substr(kUuidLength + 4);
    if (!suffix.empty() && suffix != "-journal" && suffix != "-wal" && suffix != "-shm") continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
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
    ORVIK_TRY_STATUS(read_library(database_path, db.get(), library));
  }
  remove_stale_temporary_databases(database_path);

  std::vector<PendingArchive> pending =
      load_pending_archives(sibling(storage_preference_path, "pending-archives.json"));
  ApiServerController api_server =
      load_api_server_controller(sibling(storage_preference_path, "api-server-preference.json"));
  return make_shared_state(std::move(library), std::move(database_path), storage_preference_path,
                           std::move(security), std::move(pending), std::move(api_server));
}

}  // namespace orvik
