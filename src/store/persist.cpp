#include "store/persist.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/database.hpp"

namespace orvik {

namespace {

constexpr const char* kUpsertCollection =
    "INSERT INTO collections(id, name, color, created_at) VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "name = excluded.name, color = excluded.color, created_at = excluded.created_at";

constexpr const char* kUpsertBookmark =
    "INSERT INTO bookmarks(id, url, title, description, image_url, favicon_url, site_name, author, "
    "published_at, domain, collection_id, favorite, archived, notes, created_at, updated_at, last_opened_at, "
    "open_count, archive_mode, archive_folder, archive_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "url = excluded.url, title = excluded.title, description = excluded.description, "
    "image_url = excluded.image_url, favicon_url = excluded.favicon_url, site_name = excluded.site_name, "
    "author = excluded.author, published_at = excluded.published_at, domain = excluded.domain, "
    "collection_id = excluded.collection_id, favorite = excluded.favorite, archived = excluded.archived, "
    "notes = excluded.notes, created_at = excluded.created_at, updated_at = excluded.updated_at, "
    "last_opened_at = excluded.last_opened_at, open_count = excluded.open_count, "
    "archive_mode = excluded.archive_mode, archive_folder = excluded.archive_folder, "
    "archive_updated_at = excluded.archive_updated_at";

// A bookmark new to the library is inserted alone first; the upsert and the
// tag delete run only when the file already holds its id (a file written
// whole from the live library, such as a storage move's copy).
constexpr const char* kInsertNewBookmark =
    "INSERT INTO bookmarks(id, url, title, description, image_url, favicon_url, site_name, author, "
    "published_at, domain, collection_id, favorite, archived, notes, created_at, updated_at, last_opened_at, "
    "open_count, archive_mode, archive_folder, archive_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)\n"
    "ON CONFLICT(id) DO NOTHING";

// A large write's tag rows go in many to a statement: the same columns, a
// row of parameters repeated.
constexpr std::string_view kInsertTagsHead = "INSERT INTO bookmark_tags(bookmark_id, position, tag) VALUES ";
constexpr std::string_view kTagRow = "(?, ?, ?)";
constexpr std::size_t kTagsPerInsert = 256;
// From this many tag rows, a write takes the bulk path.
constexpr std::size_t kBulkMinimum = 1024;

// The tag index, dropped while a write adds at least half as many tag rows as
// the file holds, and built again in one pass before the commit. The text is
// the schema's own, so the stored schema stays as it was.
constexpr const char* kDropTagIndex = "DROP INDEX bookmark_tags_tag_idx";
constexpr const char* kCreateTagIndex = "CREATE INDEX bookmark_tags_tag_idx ON bookmark_tags(tag)";

constexpr const char* kDeleteTags = "DELETE FROM bookmark_tags WHERE bookmark_id = ?1";
constexpr const char* kInsertTag = "INSERT INTO bookmark_tags(bookmark_id, position, tag) VALUES (?1, ?2, ?3)";
constexpr const char* kDeleteBookmark = "DELETE FROM bookmarks WHERE id = ?1";
constexpr const char* kDeleteCollection = "DELETE FROM collections WHERE id = ?1";

constexpr const char* kUpsertSavedQuery =
    "INSERT INTO saved_queries(id, name, query, created_at, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "name = excluded.name, query = excluded.query,\n"
    "created_at = excluded.created_at, updated_at = excluded.updated_at";
constexpr const char* kDeleteSavedQuery = "DELETE FROM saved_queries WHERE id = ?1";

// A changed row's unique value moves to a placeholder first, so that rows
// that exchange values (two collections swapping names, two bookmarks
// swapping URLs, after a failed write left both changes pending) never meet
// on the constraint. A placeholder is a line break and the row's id: unique,
// and no URL or collapsed name holds a line break.
constexpr const char* kMoveBookmarkUrl = "UPDATE bookmarks SET url = ?2 WHERE id = ?1";
constexpr const char* kMoveCollectionName = "UPDATE collections SET name = ?2 WHERE id = ?1";
constexpr const char* kMoveSavedQueryName = "UPDATE saved_queries SET name = ?2 WHERE id = ?1";

constexpr const char* kUpsertMetadata =
    "INSERT INTO app_metadata(key, value) VALUES ('data_version', ?1)\n"
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// One SQL text, prepared on its first use in a write and reset after each row.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db), sql_(sql) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Binds through `bind` (given the statement) and runs it to completion;
  // failures come back as "{message}: {engine error}".
  template <class Bind>
  Status run(std::string_view message, Bind&& bind) {
    if (!stmt_ && sqlite3_prepare_v2(db_, sql_, -1, &stmt_, nullptr) != SQLITE_OK)
      return make_error(with_cause(message, sqlite3_errmsg(db_)));
    int rc = bind(stmt_);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt_);
    Status outcome;
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) outcome = make_error(with_cause(message, sqlite3_errmsg(db_)));
    sqlite3_reset(stmt_);
    return outcome;
  }

 private:
  sqlite3* db_;
  const char* sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

int bind_text(sqlite3_stmt* s, int index, const std::string& text) {
  return sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int bind_optional(sqlite3_stmt* s, int index, const OptionalText& text) {
  return text ? bind_text(s, index, *text) : sqlite3_bind_null(s, index);
}

int bind_id(sqlite3_stmt* s, const std::string& id) { return bind_text(s, 1, id); }

// The 21 columns of a bookmark row from parameter `first` on.
int bind_bookmark(sqlite3_stmt* s, int first, const Bookmark& b) {
  const int f = first - 1;
  int rc = bind_text(s, f + 1, b.id);
  if (rc == SQLITE_OK) rc = bind_text(s, f + 2, b.url);
  if (rc == SQLITE_OK) rc = bind_text(s, f + 3, b.title);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 4, b.description);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 5, b.image_url);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 6, b.favicon_url);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 7, b.site_name);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 8, b.author);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 9, b.published_at);
  if (rc == SQLITE_OK) rc = bind_text(s, f + 10, b.domain);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 11, b.collection_id);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, f + 12, b.favorite ? 1 : 0);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, f + 13, b.archived ? 1 : 0);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 14, b.notes);
  if (rc == SQLITE_OK) rc = bind_text(s, f + 15, b.created_at);
  if (rc == SQLITE_OK) rc = bind_text(s, f + 16, b.updated_at);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 17, b.last_opened_at);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, f + 18, static_cast<sqlite3_int64>(b.open_count));
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_text(s, f + 19, b.archive.mode == ArchiveMode::Html ? "html" : "none", -1, SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 20, b.archive.folder);
  if (rc == SQLITE_OK) rc = bind_optional(s, f + 21, b.archive.updated_at);
  return rc;
}

Status run_plain(sqlite3* db, const char* sql, std::string_view message) {
  Statement s(db, sql);
  return s.run(message, [](sqlite3_stmt*) { return SQLITE_OK; });
}

// Rows of one table inserted many to a statement: a large write (an import)
// runs a few thousand statements instead of one per row. `bind` binds one
// item's values from a given parameter on and answers like sqlite3_bind_*.
template <class Item, class Bind>
class ManyRows {
 public:
  ManyRows(sqlite3* db, std::string_view head, std::string_view row, int params_per_row, std::size_t per_statement,
           std::string_view message, Bind bind)
      : db_(db),
        head_(head),
        row_(row),
        params_per_row_(params_per_row),
        per_statement_(per_statement),
        message_(message),
        bind_(bind),
        full_sql_(sql_for(per_statement)),
        full_(db, full_sql_.c_str()) {
    pending_.reserve(per_statement);
  }

  bool full() const { return pending_.size() == per_statement_; }
  void add(Item item) { pending_.push_back(item); }

  Status flush() {
    if (pending_.empty()) return {};
    auto bind_all = [this](sqlite3_stmt* s) {
      int rc = SQLITE_OK;
      for (std::size_t i = 0; i < pending_.size() && rc == SQLITE_OK; ++i)
        rc = bind_(s, static_cast<int>(i) * params_per_row_ + 1, pending_[i]);
      return rc;
    };
    Status outcome;
    if (pending_.size() == per_statement_) {
      outcome = full_.run(message_, bind_all);
    } else {
      const std::string sql = sql_for(pending_.size());
      Statement rest(db_, sql.c_str());
      outcome = rest.run(message_, bind_all);
    }
    pending_.clear();
    return outcome;
  }

 private:
  std::string sql_for(std::size_t rows) const {
    std::string sql(head_);
    sql.reserve(head_.size() + rows * (row_.size() + 2));
    for (std::size_t i = 0; i < rows; ++i) {
      if (i) sql += ", ";
      sql += row_;
    }
    return sql;
  }

  sqlite3* db_;
  std::string_view head_;
  std::string_view row_;
  int params_per_row_;
  std::size_t per_statement_;
  std::string_view message_;
  Bind bind_;
  std::string full_sql_;
  Statement full_;
  std::vector<Item> pending_;
};

// What differs between two lists of records matched by id.
template <class T>
struct ListDiff {
  // In the new list's order: the old record (null when new) and the new one.
  std::vector<std::pair<const T*, const T*>> changed;
  std::vector<const T*> removed;
};

// Records whose pointer is the same in both lists are unchanged without a look
// at their fields. The lists are walked in step from both ends while their ids
// agree; only the stretch between needs a lookup table.
template <class T>
ListDiff<T> diff_lists(const std::vector<std::shared_ptr<const T>>& old_list,
                       const std::vector<std::shared_ptr<const T>>& new_list) {
  ListDiff<T> diff;
  auto compare = [&diff](const T* o, const T* n) {
    if (o != n && !(*o == *n)) diff.changed.emplace_back(o, n);
  };
  auto same_id = [](const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
    return a == b || a->id == b->id;
  };

  const std::size_t old_size = old_list.size();
  const std::size_t new_size = new_list.size();
  std::size_t head = 0;
  while (head < old_size && head < new_size && same_id(old_list[head], new_list[head])) {
    compare(old_list[head].get(), new_list[head].get());
    ++head;
  }
  std::size_t tail = 0;
  while (tail < old_size - head && tail < new_size - head &&
         same_id(old_list[old_size - 1 - tail], new_list[new_size - 1 - tail]))
    ++tail;

  const std::size_t old_end = old_size - tail;
  const std::size_t new_end = new_size - tail;
  if (head < old_end || head < new_end) {
    std::unordered_map<std::string_view, const T*> old_by_id;
    old_by_id.reserve(old_end - head);
    for (std::size_t i = head; i < old_end; ++i) old_by_id.emplace(old_list[i]->id, old_list[i].get());
    for (std::size_t i = head; i < new_end; ++i) {
      const T* n = new_list[i].get();
      auto it = old_by_id.find(n->id);
      if (it == old_by_id.end()) {
        diff.changed.emplace_back(nullptr, n);
      } else {
        compare(it->second, n);
        old_by_id.erase(it);
      }
    }
    diff.removed.reserve(old_by_id.size());
    for (const auto& [id, o] : old_by_id) diff.removed.push_back(o);
  }
  for (std::size_t k = 0; k < tail; ++k) compare(old_list[old_end + k].get(), new_list[new_end + k].get());
  return diff;
}

// Deletes the rows of the removed records by their ids.
template <class T>
Status delete_removed(sqlite3* db, const char* sql, std::string_view message, const std::vector<const T*>& removed) {
  Statement del(db, sql);
  for (const T* r : removed) ORVIK_TRY_STATUS(del.run(message, [r](sqlite3_stmt* s) { return bind_id(s, r->id); }));
  return {};
}

// Moves the unique value of every stored record whose value changes to its
// placeholder (see above).
template <class T, class Unique>
Status move_aside(sqlite3* db, const char* sql, std::string_view message,
                  const std::vector<std::pair<const T*, const T*>>& changed, Unique unique) {
  Statement move(db, sql);
  std::string placeholder;
  for (const auto& pair : changed) {
    // Named pointers, not a structured binding: clang 14 cannot capture one.
    const T* o = pair.first;
    const T* n = pair.second;
    if (!o || unique(*o) == unique(*n)) continue;
    placeholder = "\n" + n->id;
    ORVIK_TRY_STATUS(move.run(message, [&](sqlite3_stmt* s) {
      int rc = bind_id(s, n->id);
      if (rc == SQLITE_OK) rc = bind_text(s, 2, placeholder);
      return rc;
    }));
  }
  return {};
}

struct LibraryDiff {
  ListDiff<Collection> collections;
  ListDiff<Bookmark> bookmarks;
  ListDiff<SavedQuery> queries;
};

// How a write runs: row by row, or for a large write with tag rows many to a
// statement (and perhaps the tag index built afresh). A failed bulk attempt is
// rolled back and followed by a row-by-row one, whose outcome and message are
// the ones reported: they name the first row that fails, as always.
struct WritePlan {
  bool bulk = false;
  bool rebuild_tag_index = false;
};

// Writes the differences and commits.
Status write_changes(sqlite3* db, const LibraryDiff& diff, WritePlan plan) {
  const ListDiff<Collection>& collections = diff.collections;
  const ListDiff<Bookmark>& bookmarks = diff.bookmarks;
  const ListDiff<SavedQuery>& queries = diff.queries;

  // Deletions first: a url or name they free may be taken by an upsert below.
  ORVIK_TRY_STATUS(delete_removed(db, kDeleteBookmark, "Could not delete a Orvik bookmark", bookmarks.removed));
  ORVIK_TRY_STATUS(delete_removed(db, kDeleteSavedQuery, "Could not delete a Orvik saved query", queries.removed));
  ORVIK_TRY_STATUS(delete_removed(db, kDeleteCollection, "Could not delete a Orvik collection", collections.removed));

  ORVIK_TRY_STATUS(move_aside(db, kMoveCollectionName, "Could not save a Orvik collection", collections.changed,
                              [](const Collection& c) -> const std::string& { return c.name; }));
  ORVIK_TRY_STATUS(move_aside(db, kMoveBookmarkUrl, "Could not save a Orvik bookmark", bookmarks.changed,
                              [](const Bookmark& b) -> const std::string& { return b.url; }));
  ORVIK_TRY_STATUS(move_aside(db, kMoveSavedQueryName, "Could not save a Orvik saved query", queries.changed,
                              [](const SavedQuery& q) -> const std::string& { return q.name; }));

  {
    Statement upsert(db, kUpsertCollection);
    for (const auto& [o, c] : collections.changed) {
      ORVIK_TRY_STATUS(upsert.run("Could not save a Orvik collection", [c = c](sqlite3_stmt* s) {
        int rc = bind_text(s, 1, c->id);
        if (rc == SQLITE_OK) rc = bind_text(s, 2, c->name);
        if (rc == SQLITE_OK) rc = bind_text(s, 3, c->color);
        if (rc == SQLITE_OK) rc = bind_text(s, 4, c->created_at);
        return rc;
      }));
    }
  }

  if (plan.rebuild_tag_index)
    ORVIK_TRY_STATUS(run_plain(db, kDropTagIndex, "Could not save a Orvik bookmark tag"));
  {
    Statement insert_new(db, kInsertNewBookmark);
    Statement upsert(db, kUpsertBookmark);
    Statement delete_tags(db, kDeleteTags);
    Statement insert_tag(db, kInsertTag);
    using TagAt = std::pair<const Bookmark*, std::size_t>;
    auto bind_tag = [](sqlite3_stmt* s, int first, TagAt t) {
      int rc = bind_text(s, first, t.first->id);
      if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, first + 1, static_cast<sqlite3_int64>(t.second));
      if (rc == SQLITE_OK) rc = bind_text(s, first + 2, t.first->tags[t.second]);
      return rc;
    };
    ManyRows<TagAt, decltype(bind_tag)> tag_rows(db, kInsertTagsHead, kTagRow, 3, kTagsPerInsert,
                                                 "Could not save a Orvik bookmark tag", bind_tag);

    for (const auto& [o, b] : bookmarks.changed) {
      bool stored_before = o != nullptr;
      if (!stored_before) {
        ORVIK_TRY_STATUS(insert_new.run("Could not save a Orvik bookmark",
                                        [b = b](sqlite3_stmt* s) { return bind_bookmark(s, 1, *b); }));
        stored_before = sqlite3_changes(db) == 0;
      }
      if (stored_before) {
        ORVIK_TRY_STATUS(upsert.run("Could not save a Orvik bookmark",
                                    [b = b](sqlite3_stmt* s) { return bind_bookmark(s, 1, *b); }));
        if (o && o->tags == b->tags) continue;
        ORVIK_TRY_STATUS(delete_tags.run("Could not update Orvik bookmark tags",
                                         [b = b](sqlite3_stmt* s) { return bind_id(s, b->id); }));
      }
      for (std::size_t position = 0; position < b->tags.size(); ++position) {
        if (plan.bulk) {
          // Every bookmark a queued tag names is in the file by now.
          if (tag_rows.full()) ORVIK_TRY_STATUS(tag_rows.flush());
          tag_rows.add({b, position});
          continue;
        }
        ORVIK_TRY_STATUS(insert_tag.run("Could not save a Orvik bookmark tag", [b = b, position](sqlite3_stmt* s) {
          int rc = bind_text(s, 1, b->id);
          if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(position));
          if (rc == SQLITE_OK) rc = bind_text(s, 3, b->tags[position]);
          return rc;
        }));
      }
    }
    ORVIK_TRY_STATUS(tag_rows.flush());
  }
  if (plan.rebuild_tag_index)
    ORVIK_TRY_STATUS(run_plain(db, kCreateTagIndex, "Could not save a Orvik bookmark tag"));

  {
    Statement upsert(db, kUpsertSavedQuery);
    for (const auto& [o, q] : queries.changed) {
      ORVIK_TRY_STATUS(upsert.run("Could not save a Orvik saved query", [q = q](sqlite3_stmt* s) {
        int rc = bind_text(s, 1, q->id);
        if (rc == SQLITE_OK) rc = bind_text(s, 2, q->name);
        if (rc == SQLITE_OK) rc = bind_text(s, 3, q->query);
        if (rc == SQLITE_OK) rc = bind_text(s, 4, q->created_at);
        if (rc == SQLITE_OK) rc = bind_text(s, 5, q->updated_at);
        return rc;
      }));
    }
  }

  {
    Statement metadata(db, kUpsertMetadata);
    const std::string version = std::to_string(kLibraryVersion);
    ORVIK_TRY_STATUS(metadata.run("Could not save Orvik database metadata",
                                  [&version](sqlite3_stmt* s) { return bind_text(s, 1, version); }));
  }

  return run_plain(db, "COMMIT", "Could not commit the Orvik database update");
}

}  // namespace

Status write_library_diff(const std::filesystem::path& database_path, const Library& old_library,
                          const Library& new_library) {
  LibraryDiff diff{diff_lists(old_library.collections, new_library.collections),
                   diff_lists(old_library.bookmarks, new_library.bookmarks),
                   diff_lists(old_library.saved_queries, new_library.saved_queries)};
  // In id order, each index insert lands beside the one before it: a large
  // write (an import) touches each index page once instead of at random.
  std::sort(diff.bookmarks.changed.begin(), diff.bookmarks.changed.end(),
            [](const auto& a, const auto& b) { return a.second->id < b.second->id; });
  WritePlan plan;
  {
    std::size_t new_tags = 0;
    for (const auto& [o, b] : diff.bookmarks.changed)
      if (!o || o->tags != b->tags) new_tags += b->tags.size();
    plan.bulk = new_tags >= kBulkMinimum;
    if (plan.bulk) {
      // Counted only for a large write: a walk over every record would cost a
      // small change more than its own write.
      std::size_t stored_tags = 0;
      for (const auto& b : old_library.bookmarks) stored_tags += b->tags.size();
      plan.rebuild_tag_index = new_tags * 2 >= stored_tags;
    }
  }

  ORVIK_TRY_ASSIGN(Connection db, open_database(database_path));
  // A large write (a fresh file filled with the whole library) would otherwise
  // spill the default two megabytes of cache to the file again and again.
  (void)run_plain(db.get(), "PRAGMA cache_size = -65536", "Could not size the Orvik database cache");
  auto attempt = [&](WritePlan plan) -> Status {
    ORVIK_TRY_STATUS(run_plain(db.get(), "BEGIN DEFERRED", "Could not start a Orvik database transaction"));
    Status outcome = write_changes(db.get(), diff, plan);
    if (!outcome.ok() && !sqlite3_get_autocommit(db.get()))
      (void)run_plain(db.get(), "ROLLBACK", "Could not roll back the Orvik database update");
    return outcome;
  };
  if (plan.bulk) {
    Status outcome = attempt(plan);
    if (outcome.ok() || !sqlite3_get_autocommit(db.get())) return outcome;
  }
  return attempt(WritePlan{});
}

Status persist_library(const SharedState& state, const Library& library) {
  auto path = state.storage_path->lock();
  if (!path.ok()) return path.take_error();
  auto persisted = state.persisted_data->lock();
  if (!persisted.ok()) return persisted.take_error();

  // A file that vanished since the last write is filled with the whole library,
  // not with the differences alone.
  static const Library kEmpty;
  struct stat st;
  const bool vanished = ::stat((**path).c_str(), &st) != 0 && errno == ENOENT;

  ORVIK_TRY_STATUS(write_library_diff(**path, vanished ? kEmpty : **persisted, library));
  **persisted = library;  // records are shared, never copied
  return {};
}

}  // namespace orvik
