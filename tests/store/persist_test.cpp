/*
 * Tests how a library is saved to its SQLite file. write_library_diff writes only what differs
 * between an old and a new Library, all or nothing. persist_library does the same for a
 * SharedState's live library against the copy it last stored. Records are shared pointers to const
 * values. Tests mark rows with outside SQL, write, and read the file back through a separate
 * read-only connection. This shows which rows a write touched and that the file ends up equal to
 * the new library. A failure must leave the file's bytes unchanged, keep the change in memory, and
 * let the next write store it.
 */
#include "store/persist.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

using testing::TempDir;
using testing::read_file;

using Rows = std::vector<std::string>;

// Each row of a query as "a|b|c"; NULL shows as "~". Read through a connection
// of its own, as another program would see the file.
Rows query(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  Connection db(raw);
  sqlite3_stmt* s = nullptr;
  // A failed prepare leaves s null, and the loop guard then yields no rows instead of stepping a
  // null statement.
  EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  Rows out;
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      if (i) row += '|';
      // Every column is read as text, so integers come back in decimal and only NULL gives a null
      // pointer, shown as "~".
      const unsigned char* t = sqlite3_column_text(s, i);
      row += t ? reinterpret_cast<const char*>(t) : "~";
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return out;
}

// Opens the file read-write, unlike query, so tests can change rows behind the writer's back. Any
// SQL error fails the test and shows the engine's message.
void exec(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  Connection db(raw);
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

// The id seeds the URL, title and domain, so distinct ids give distinct URLs. Every optional field
// is left empty, and both timestamps are equal.
Bookmark make_bookmark(const std::string& id, std::vector<std::string> tags = {}) {
  Bookmark b;
  b.id = id;
  b.url = "https://" + id + ".example/";
  b.title = "Title " + id;
  b.domain = id + ".example";
  b.tags = std::move(tags);
  b.created_at = "2025-01-01T00:00:00+00:00";
  b.updated_at = b.created_at;
  return b;
}

BookmarkPtr share(Bookmark b) { return std::make_shared<const Bookmark>(std::move(b)); }

// A new record: a copy of `b` with `edit` applied.
BookmarkPtr edited(const BookmarkPtr& b, const std::function<void(Bookmark&)>& edit) {
  // The original stays untouched because records are shared and const; the edit lives only in the
  // new pointer.
  Bookmark copy = *b;
  edit(copy);
  return share(std::move(copy));
}

CollectionPtr collection(const std::string& id, const std::string& name) {
  // The fields go in the order id, name, color, created_at, which is the column order
  // expect_file_holds reads back.
  return std::make_shared<const Collection>(Collection{id, name, "#e87752", "2025-01-01"});
}

SavedQueryPtr saved_query(const std::string& id, const std::string& name) {
  // The query text is "#" plus the id, so no two saved queries share it.
  return std::make_shared<const SavedQuery>(SavedQuery{id, name, "#" + id, "2025-01-01", "2025-01-02"});
}

// What the file must hold for a library, in the form `stored` reads it back.
Rows expected_bookmarks(const Library& library) {
  Rows rows;
  auto opt = [](const OptionalText& t) { return t ? *t : std::string("~"); };
  for (const auto& b : library.bookmarks) {
    // The columns follow the bookmarks table's order so the rows can be compared with SELECT *. An
    // absent optional becomes "~" as query prints NULL, booleans become 1 or 0, and the archive
    // mode becomes html or none.
    rows.push_back(b->id + "|" + b->url + "|" + b->title + "|" + opt(b->description) + "|" + opt(b->image_url) +
                   "|" + opt(b->favicon_url) + "|" + opt(b->site_name) + "|" + opt(b->author) + "|" +
                   opt(b->published_at) + "|" + b->domain + "|" + opt(b->collection_id) + "|" +
                   (b->favorite ? "1" : "0") + "|" + (b->archived ? "1" : "0") + "|" + opt(b->notes) + "|" +
                   b->created_at + "|" + b->updated_at + "|" + opt(b->last_opened_at) + "|" +
                   std::to_string(b->open_count) + "|" + (b->archive.mode == ArchiveMode::Html ? "html" : "none") +
                   "|" + opt(b->archive.folder) + "|" + opt(b->archive.updated_at));
  }
  // Each row starts with its id, so sorting lines the rows up with the ORDER BY id in
  // stored_bookmarks.
  std::sort(rows.begin(), rows.end());
  return rows;
}

Rows expected_tags(const Library& library) {
  Rows rows;
  for (const auto& b : library.bookmarks)
    for (std::size_t i = 0; i < b->tags.size(); ++i) rows.push_back(b->id + "|" + std::to_string(i) + "|" + b->tags[i]);
  std::sort(rows.begin(), rows.end());
  return rows;
}

Rows stored_bookmarks(const std::filesystem::path& path) {
  return query(path, "SELECT * FROM bookmarks ORDER BY id");
}
Rows stored_tags(const std::filesystem::path& path) {
  return query(path, "SELECT bookmark_id, position, tag FROM bookmark_tags ORDER BY bookmark_id, position");
}

// Checks all four tables against the library and requires app_metadata to hold exactly one row:
// data_version with value 4.
void expect_file_holds(const std::filesystem::path& path, const Library& library) {
  EXPECT_EQ(stored_bookmarks(path), expected_bookmarks(library));
  EXPECT_EQ(stored_tags(path), expected_tags(library));
  Rows collections, queries;
  for (auto& c : library.collections) collections.push_back(c->id + "|" + c->name + "|" + c->color + "|" + c->created_at);
  for (auto& q : library.saved_queries)
    queries.push_back(q->id + "|" + q->name + "|" + q->query + "|" + q->created_at + "|" + q->updated_at);
  std::sort(collections.begin(), collections.end());
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(query(path, "SELECT * FROM collections ORDER BY id"), collections);
  EXPECT_EQ(query(path, "SELECT * FROM saved_queries ORDER BY id"), queries);
  EXPECT_EQ(query(path, "SELECT key, value FROM app_metadata"), (Rows{"data_version|4"}));
}

// dir is declared before path, so path is built from a folder that already exists.
struct Db {
  TempDir dir;
  std::filesystem::path path = dir / "orvik.sqlite3";
  Db() {
    // Opening creates the file with its schema. The handle is dropped when the constructor
    // returns, so every write opens the file by path itself.
    auto db = open_database(path);
    EXPECT_TRUE(db.ok());
  }
};

// "a" is in collection c1 with tags x, y and z. "b" shares tag y, "c" has no tags, and there is
// one saved query.
Library three_bookmarks() {
  Library library;
  library.collections = {collection("c1", "Reading")};
  Bookmark a = make_bookmark("a", {"x", "y", "z"});
  a.collection_id = "c1";
  library.bookmarks = {share(a), share(make_bookmark("b", {"y"})), share(make_bookmark("c"))};
  library.saved_queries = {saved_query("q1", "One")};
  return library;
}

TEST(WriteLibraryDiff, EmptyOldInsertsEverythingWithEveryColumn) {
  Db db;
  Library library = three_bookmarks();
  Bookmark full = make_bookmark("full", {"news"});
  full.description = "desc";
  full.image_url = "https://img.example/a.png";
  full.favicon_url = "https://img.example/f.ico";
  full.site_name = "Site";
  full.author = "Ann";
  full.published_at = "2024";
  full.favorite = true;
  full.archived = true;
  full.notes = "";  // an empty text is not NULL
  full.last_opened_at = "2025-02-02";
  // 4294967295 is the largest 32-bit unsigned value, and it must come back as an SQLite integer.
  full.open_count = 4294967295u;
  // expected_bookmarks compares only the mode, folder and updated_at of the archive.
  full.archive = BookmarkArchive{ArchiveMode::Html, "folder", "2025-03-03", true, true};
  library.bookmarks.push_back(share(full));

  ASSERT_TRUE(write_library_diff(db.path, Library{}, library).ok());
  expect_file_holds(db.path, library);
  // typeof shows the storage classes: booleans and counts are integers, and the empty notes are
  // text rather than NULL.
  EXPECT_EQ(query(db.path, "SELECT typeof(favorite), typeof(open_count), typeof(notes) FROM bookmarks WHERE id='full'"),
            (Rows{"integer|integer|text"}));
}

TEST(WriteLibraryDiff, UnchangedRecordsAreNotWritten) {
  Db db;
  Library old_library = three_bookmarks();
  ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());
  // Rows edited behind the writer's back show which rows a write touches.
  exec(db.path,
       "UPDATE bookmarks SET title = 'outside'; UPDATE bookmark_tags SET tag = tag || '!';"
       "UPDATE collections SET color = 'outside'; UPDATE saved_queries SET query = 'outside';"
       "UPDATE app_metadata SET value = '0';");
  // Tag rowids change when tag rows are deleted and inserted again, so equal rowids later show the
  // rows were left in place.
  Rows tag_rowids = query(db.path, "SELECT rowid, bookmark_id, position, tag FROM bookmark_tags ORDER BY rowid");

  // Equal libraries, once sharing records and once as field-for-field copies.
  Library copies;
  for (auto& b : old_library.bookmarks) copies.bookmarks.push_back(share(*b));
  for (auto& c : old_library.collections) copies.collections.push_back(std::make_shared<const Collection>(*c));
  for (auto& q : old_library.saved_queries) copies.saved_queries.push_back(std::make_shared<const SavedQuery>(*q));
  // Both passes must count as unchanged, so records are compared by their values and not only by
  // pointer.
  for (const Library* same : {&old_library, &copies}) {
    ASSERT_TRUE(write_library_diff(db.path, old_library, *same).ok());
    EXPECT_EQ(query(db.path, "SELECT DISTINCT title FROM bookmarks"), (Rows{"outside"}));
    EXPECT_EQ(query(db.path, "SELECT rowid, bookmark_id, position, tag FROM bookmark_tags ORDER BY rowid"), tag_rowids);
    EXPECT_EQ(query(db.path, "SELECT color FROM collections"), (Rows{"outside"}));
    EXPECT_EQ(query(db.path, "SELECT query FROM saved_queries"), (Rows{"outside"}));
    EXPECT_EQ(query(db.path, "SELECT value FROM app_metadata"), (Rows{"4"})) << "the version is written every time";
    // Resets the version so the next pass again proves that the version row is rewritten.
    exec(db.path, "UPDATE app_metadata SET value = '0'");
  }
}

TEST(WriteLibraryDiff, TitleChangeKeepsTagRowsAndTagChangesRewriteThem) {
  Db db;
  Library old_library = three_bookmarks();
  ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());
  // Marks every row; a row that the next write rewrites gets its notes back as NULL.
  exec(db.path, "UPDATE bookmarks SET notes = 'outside'");
  const std::string tags_of_a = "SELECT rowid, position, tag FROM bookmark_tags WHERE bookmark_id = 'a' ORDER BY position";
  Rows rowids_before = query(db.path, tags_of_a);

  Library retitled = old_library;
  retitled.bookmarks[0] = edited(old_library.bookmarks[0], [](Bookmark& b) { b.title = "New title"; });
  ASSERT_TRUE(write_library_diff(db.path, old_library, retitled).ok());
  // Only "a" was rewritten: its notes are NULL again while "b" and "c" keep the marker.
  EXPECT_EQ(query(db.path, "SELECT id, title, notes FROM bookmarks ORDER BY id"),
            (Rows{"a|New title|~", "b|Title b|outside", "c|Title c|outside"}));
  EXPECT_EQ(query(db.path, tags_of_a), rowids_before) << "tag rows untouched";

  struct Case {
    const char* name;
    std::vector<std::string> tags;
  };
  // The cases run in sequence, each starting from the tags the previous one stored: [x y z] → [z x
  // y] → [x z] → [] → [x y z w].
  const Case cases[] = {{"reordered", {"z", "x", "y"}}, {"one removed", {"x", "z"}}, {"all removed", {}},
                        {"added", {"x", "y", "z", "w"}}};
  Library current = retitled;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library next = current;
    next.bookmarks[0] = edited(current.bookmarks[0], [&](Bookmark& b) { b.tags = c.tags; });
    ASSERT_TRUE(write_library_diff(db.path, current, next).ok());
    Rows expected;
    // Positions are renumbered from 0 after every change; for example, "one removed" stores 0|x
    // and 1|z.
    for (std::size_t i = 0; i < c.tags.size(); ++i) expected.push_back(std::to_string(i) + "|" + c.tags[i]);
    EXPECT_EQ(query(db.path, "SELECT position, tag FROM bookmark_tags WHERE bookmark_id = 'a' ORDER BY position"),
              expected);
    // "b" shares tag y with "a", and its tag row must survive every rewrite of a's tags.
    EXPECT_EQ(query(db.path, "SELECT tag FROM bookmark_tags WHERE bookmark_id = 'b'"), (Rows{"y"}));
    current = next;
  }
}

TEST(WriteLibraryDiff, ListReshapesLeaveTheFileEqualToTheNewLibrary) {
  // Each case rearranges the list [a b c d e]; the file must end up holding
  // exactly the new library, and records that kept their pointer are not written.
  struct Case {
    const char* name;
    std::function<void(std::vector<BookmarkPtr>&)> reshape;
  };
  auto retitle = [](const BookmarkPtr& b) { return edited(b, [](Bookmark& x) { x.title += " (edited)"; }); };
  const Case cases[] = {
      {"append", [](auto& v) { v.push_back(share(make_bookmark("n", {"t"}))); }},
      {"prepend", [](auto& v) { v.insert(v.begin(), share(make_bookmark("n"))); }},
      {"delete in the middle", [](auto& v) { v.erase(v.begin() + 2); }},
      {"delete first and last", [](auto& v) { v.erase(v.begin()); v.pop_back(); }},
      {"edit in the middle", [&](auto& v) { v[2] = retitle(v[2]); }},
      {"edit first and last", [&](auto& v) { v[0] = retitle(v[0]); v[4] = retitle(v[4]); }},
      {"move, edit, insert and delete",
       [&](auto& v) {
         // "d" (v[3]) is dropped, "c" moves up edited, a new "n" is inserted, and "b" moves after
         // it.
         std::vector<BookmarkPtr> next{v[0], retitle(v[2]), share(make_bookmark("n")), v[1], v[4]};
         v = next;
       }},
      {"reverse", [](auto& v) { std::reverse(v.begin(), v.end()); }},
      {"replace all", [](auto& v) { v = {share(make_bookmark("p")), share(make_bookmark("q", {"y"}))}; }},
      {"clear", [](auto& v) { v.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    Library old_library;
    // Each bookmark is tagged with its own id, so tag rows show which bookmarks survived.
    for (const char* id : {"a", "b", "c", "d", "e"}) old_library.bookmarks.push_back(share(make_bookmark(id, {id})));
    ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());
    // Marks every stored row so the test can tell rewritten rows from rows left alone.
    exec(db.path, "UPDATE bookmarks SET notes = 'outside'");

    Library new_library = old_library;
    c.reshape(new_library.bookmarks);
    ASSERT_TRUE(write_library_diff(db.path, old_library, new_library).ok());

    EXPECT_EQ(stored_tags(db.path), expected_tags(new_library));
    for (const auto& b : new_library.bookmarks) {
      // A bookmark whose pointer was in the old list must keep the marker. A new or edited one was
      // written, so its notes are NULL.
      bool kept = std::find(old_library.bookmarks.begin(), old_library.bookmarks.end(), b) != old_library.bookmarks.end();
      EXPECT_EQ(query(db.path, "SELECT title, notes FROM bookmarks WHERE id = '" + b->id + "'"),
                (Rows{b->title + "|" + (kept ? "outside" : "~")}))
          << b->id;
    }
    // The row count shows that the rows of bookmarks removed from the list are gone.
    EXPECT_EQ(query(db.path, "SELECT count(*) FROM bookmarks"), (Rows{std::to_string(new_library.bookmarks.size())}));
  }
}

TEST(WriteLibraryDiff, DeletionsAndTheirCascades) {
  Db db;
  Library old_library = three_bookmarks();
  old_library.collections.push_back(collection("c2", "Later"));
  old_library.saved_queries.push_back(saved_query("q2", "Two"));
  ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());

  Library new_library = old_library;
  new_library.bookmarks.erase(new_library.bookmarks.begin());  // "a", with three tags
  new_library.collections.erase(new_library.collections.begin());  // "c1", still named by "a" only
  new_library.saved_queries.pop_back();
  ASSERT_TRUE(write_library_diff(db.path, old_library, new_library).ok());
  // expect_file_holds also shows that the three tag rows of "a" were deleted with it.
  expect_file_holds(db.path, new_library);

  // A collection deleted while a stored bookmark still names it leaves NULL there.
  Library named = new_library;
  // "b" now names c2, and this write stores that.
  named.bookmarks[0] = edited(named.bookmarks[0], [](Bookmark& b) { b.collection_id = "c2"; });
  ASSERT_TRUE(write_library_diff(db.path, new_library, named).ok());
  Library without = named;
  without.collections.clear();
  ASSERT_TRUE(write_library_diff(db.path, named, without).ok());
  // Deleting c2 sets the stored collection_id of "b" to NULL, although the library in memory still
  // names c2.
  EXPECT_EQ(query(db.path, "SELECT id, collection_id FROM bookmarks ORDER BY id"), (Rows{"b|~", "c|~"}));
  EXPECT_EQ(query(db.path, "SELECT count(*) FROM collections"), (Rows{"0"}));
}

TEST(WriteLibraryDiff, FreedUrlsAndNamesCanBeTakenInTheSameWrite) {
  Db db;
  Library old_library = three_bookmarks();
  ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());

  Library new_library;
  Bookmark successor = make_bookmark("a2", {"x"});
  // "a2" takes the URL of "a" in the same write that deletes "a".
  successor.url = old_library.bookmarks[0]->url;
  new_library.bookmarks = {share(successor), old_library.bookmarks[1], old_library.bookmarks[2]};
  // The new names differ from the deleted "Reading" and "One" only in letter case.
  new_library.collections = {collection("c9", "READING")};
  new_library.saved_queries = {saved_query("q9", "one")};
  auto written = write_library_diff(db.path, old_library, new_library);
  ASSERT_TRUE(written.ok()) << written.error();
  expect_file_holds(db.path, new_library);
}

// After a failed write, changes made one at a time can add up to records that
// exchange their unique values. Such a diff must still be written, or every
// later write fails on the constraint and all later changes are lost.
TEST(WriteLibraryDiff, RecordsThatExchangeUniqueValuesAreWritten) {
  struct Case {
    const char* name;
    std::function<void(Library&)> swap;
  };
  const Case cases[] = {
      {"collections exchange names",
       [](Library& l) {
         // c1 takes c2's name and c2 takes c1's, in a different letter case.
         l.collections = {collection("c1", "Later"), collection("c2", "reading")};
       }},
      {"saved queries exchange names",
       [](Library& l) {
         l.saved_queries = {saved_query("q1", "TWO"), saved_query("q2", "One")};
       }},
      {"bookmarks exchange URLs",
       [](Library& l) {
         // Both URLs are captured before either edit, because the second edit needs the original
         // URL of "a".
         std::string a = l.bookmarks[0]->url;
         std::string b = l.bookmarks[1]->url;
         l.bookmarks[0] = edited(l.bookmarks[0], [&](Bookmark& x) { x.url = b; });
         l.bookmarks[1] = edited(l.bookmarks[1], [&](Bookmark& x) { x.url = a; });
       }},
      {"three bookmarks rotate URLs and one is new",
       [](Library& l) {
         // "a" takes b's URL, "b" gets a new one, "c" takes a's URL, and the new "d" takes c's, so
         // the URLs move along a chain.
         std::string a = l.bookmarks[0]->url;
         std::string b = l.bookmarks[1]->url;
         std::string c = l.bookmarks[2]->url;
         l.bookmarks[0] = edited(l.bookmarks[0], [&](Bookmark& x) { x.url = b; });
         l.bookmarks[1] = edited(l.bookmarks[1], [&](Bookmark& x) { x.url = "https://new.example/"; });
         l.bookmarks[2] = edited(l.bookmarks[2], [&](Bookmark& x) { x.url = a; });
         l.bookmarks.push_back(edited(share(make_bookmark("d")), [&](Bookmark& x) { x.url = c; }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    Library old_library = three_bookmarks();
    old_library.collections.push_back(collection("c2", "Later"));
    old_library.saved_queries.push_back(saved_query("q2", "Two"));
    ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());
    Library new_library = old_library;
    c.swap(new_library);
    auto written = write_library_diff(db.path, old_library, new_library);
    ASSERT_TRUE(written.ok()) << written.error();
    expect_file_holds(db.path, new_library);
    // And the file keeps taking changes.
    Library next = new_library;
    next.bookmarks.push_back(share(make_bookmark("e")));
    ASSERT_TRUE(write_library_diff(db.path, new_library, next).ok());
    expect_file_holds(db.path, next);
  }
}

TEST(WriteLibraryDiff, FailureRollsBackEverything) {
  Db db;
  Library old_library = three_bookmarks();
  ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());
  // The file's raw bytes, to compare with what is there after the failed write.
  const std::string before = read_file(db.path);

  // Earlier statements succeed before the foreign key refuses the last bookmark.
  Library new_library = old_library;
  new_library.bookmarks.erase(new_library.bookmarks.begin() + 1);
  new_library.collections.push_back(collection("c2", "New"));
  new_library.bookmarks[0] = edited(new_library.bookmarks[0], [](Bookmark& b) { b.tags = {"q"}; });
  new_library.bookmarks.push_back(share(make_bookmark("d")));
  // "e" names a collection that neither exists nor is added, so its insert fails on the foreign
  // key after the other changes have run.
  new_library.bookmarks.push_back(edited(share(make_bookmark("e")), [](Bookmark& b) { b.collection_id = "nope"; }));
  auto written = write_library_diff(db.path, old_library, new_library);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Could not save a Orvik bookmark: FOREIGN KEY constraint failed");
  EXPECT_EQ(read_file(db.path), before);
  // The failure leaves no rollback journal beside the database file.
  EXPECT_FALSE(std::filesystem::exists(db.dir / "orvik.sqlite3-journal"));
}

// `count` bookmarks "{prefix}{n}" with `tags` tags each, some in collection c1.
std::vector<BookmarkPtr> many_bookmarks(const std::string& prefix, std::size_t count, std::size_t tags) {
  std::vector<BookmarkPtr> out;
  for (std::size_t i = 0; i < count; ++i) {
    char id[32];
    // Ids are the prefix followed by five zero-padded digits; for example, prefix "new" and i 42
    // give new00042, so the ids sort in creation order.
    std::snprintf(id, sizeof id, "%s%05zu", prefix.c_str(), i);
    Bookmark b = make_bookmark(id);
    // Tag numbers are (7i + 13k) mod 50; for i = 1 with three tags that is 7, 20 and 33. Tags
    // overlap across bookmarks but do not repeat within one while tags is at most 50.
    for (std::size_t k = 0; k < tags; ++k) b.tags.push_back("tag" + std::to_string((i * 7 + k * 13) % 50));
    // Every third bookmark is in c1 and every fifth has a description, so nullable columns vary
    // across rows.
    if (i % 3 == 0) b.collection_id = "c1";
    if (i % 5 == 0) b.description = "about " + std::string(id);
    out.push_back(share(std::move(b)));
  }
  return out;
}

// The schema as a new file stores it, and the engine's own check of every
// index against its table.
void expect_sound_schema(const std::filesystem::path& path) {
  // A freshly created file supplies the reference schema, so a write that rebuilt an index must
  // leave sqlite_master exactly as a new file has it.
  TempDir fresh;
  ASSERT_TRUE(open_database(fresh / "fresh.sqlite3").ok());
  const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
  EXPECT_EQ(query(path, schema), query(fresh / "fresh.sqlite3", schema));
  EXPECT_EQ(query(path, "PRAGMA integrity_check"), (Rows{"ok"}));
  // An empty foreign key check means no row refers to a missing row.
  EXPECT_EQ(query(path, "PRAGMA foreign_key_check"), Rows{});
}

TEST(WriteLibraryDiff, LargeWritesStoreWhatRowByRowWritesStore) {
  // Writes with thousands of tag rows go in many rows to a statement, some
  // with the tag index built afresh; the file must hold exactly the new
  // library, positions included, under the schema a new file has.
  struct Case {
    const char* name;
    std::function<Library()> old_library;
    std::function<Library(const Library&)> new_library;
    bool file_holds_new_ids = false;  // the file was written whole from a newer library
  };
  // Holds c1 because many_bookmarks puts every third bookmark in it.
  auto base = [] {
    Library l;
    l.collections = {collection("c1", "Reading")};
    return l;
  };
  // Returns a builder that appends count new bookmarks with the given number of tags each to the
  // old library.
  auto grown = [](std::size_t count, std::size_t tags) {
    return [count, tags](const Library& old) {
      Library l = old;
      for (auto& b : many_bookmarks("new", count, tags)) l.bookmarks.push_back(b);
      return l;
    };
  };
  const Case cases[] = {
      {"fill an empty file", base, grown(600, 3)},
      {"add to a file with more tags than are added",
       [&] {
         Library l = base();
         // 1500 bookmarks with 2 tags each make 3000 tag rows, more than the 1200 this case adds.
         l.bookmarks = many_bookmarks("old", 1500, 2);
         return l;
       },
       grown(400, 3)},
      {"add, retag, retitle and remove",
       [&] {
         Library l = base();
         l.bookmarks = many_bookmarks("old", 300, 3);
         return l;
       },
       [](const Library& old) {
         Library l = old;
         // Removes old00010 through old00019; every fourth remaining bookmark then has its tags
         // reversed.
         l.bookmarks.erase(l.bookmarks.begin() + 10, l.bookmarks.begin() + 20);
         for (std::size_t i = 0; i < l.bookmarks.size(); i += 4)
           l.bookmarks[i] = edited(l.bookmarks[i], [](Bookmark& b) { std::reverse(b.tags.begin(), b.tags.end()); });
         l.bookmarks[1] = edited(l.bookmarks[1], [](Bookmark& b) { b.title = "Retitled"; });
         for (auto& b : many_bookmarks("new", 500, 3)) l.bookmarks.push_back(b);
         return l;
       }},
      {"new bookmarks the file already holds", base, grown(500, 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    const Library old_library = c.old_library();
    const Library new_library = c.new_library(old_library);
    // In the last case the file is first written from the new library, so the diff's inserts meet
    // rows that are already there.
    ASSERT_TRUE(write_library_diff(db.path, Library{}, c.file_holds_new_ids ? new_library : old_library).ok());
    // Makes the stored rows differ from the library, so the checks show whether the write replaced
    // them.
    if (c.file_holds_new_ids)
      exec(db.path, "UPDATE bookmarks SET title = 'stale'; DELETE FROM bookmark_tags WHERE position = 0");

    auto written = write_library_diff(db.path, old_library, new_library);
    ASSERT_TRUE(written.ok()) << written.error();
    expect_file_holds(db.path, new_library);
    expect_sound_schema(db.path);
  }
}

TEST(WriteLibraryDiff, LargeWriteFailuresReportTheFirstFailingRow) {
  // A duplicate tag on one bookmark and an unknown collection on the next:
  // written row by row, the tag fails first, and that is the answer.
  Db db;
  Library old_library;
  old_library.collections = {collection("c1", "Reading")};
  ASSERT_TRUE(write_library_diff(db.path, Library{}, old_library).ok());
  const std::string before = read_file(db.path);

  Library new_library = old_library;
  new_library.bookmarks = many_bookmarks("new", 600, 3);
  // Bookmark 100 gets a duplicate tag and bookmark 101 an unknown collection.
  new_library.bookmarks[100] = edited(new_library.bookmarks[100], [](Bookmark& b) { b.tags = {"same", "same"}; });
  new_library.bookmarks[101] = edited(new_library.bookmarks[101], [](Bookmark& b) { b.collection_id = "nope"; });
  auto written = write_library_diff(db.path, old_library, new_library);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            "Could not save a Orvik bookmark tag: UNIQUE constraint failed: bookmark_tags.bookmark_id, bookmark_tags.tag");
  // The failed large write leaves the bytes as they were, and expect_sound_schema then shows the
  // indexes are intact.
  EXPECT_EQ(read_file(db.path), before);
  expect_sound_schema(db.path);
}

TEST(WriteLibraryDiff, OpenFailuresPassThrough) {
  Db db;
  // A schema version the code does not accept, so the open error reaches the caller unchanged.
  exec(db.path, "PRAGMA user_version = 9");
  auto written = write_library_diff(db.path, Library{}, three_bookmarks());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "This is not a supported Orvik database (schema version 9)");
}

// The shared state around a database that holds `library`.
struct Persisted {
  // db is declared before state, so its path and folder exist when state's initializer uses them.
  Db db;
  SharedState state;
  explicit Persisted(const Library& library)
      : state(make_shared_state(library, db.path, db.dir / "storage-preference.json", SecurityPreference{}, {},
                                ApiServerController{})) {
    // Writes the library to the file, so the file matches the library the state starts with.
    EXPECT_TRUE(write_library_diff(db.path, Library{}, library).ok());
  }

  // Applies `change` to the live library and persists it, as every operation does.
  Status change(const std::function<void(Library&)>& edit) {
    // The guard stays held through persist_library, which receives the locked library itself.
    auto live = lock_library(state);
    EXPECT_TRUE(live.ok());
    edit(**live);
    return persist_library(state, **live);
  }
  Library live() {
    auto guard = lock_library(state);
    // Returns a copy, so the guard is released before the caller compares it.
    return **guard;
  }
  // The copy of the library that the state last stored.
  Library persisted() { return **state.persisted_data->lock(); }
};

// Vector equality compares shared_ptr values, so this asks whether the same record objects are
// held, not only equal fields.
bool same_records(const Library& a, const Library& b) {
  return a.bookmarks == b.bookmarks && a.collections == b.collections && a.saved_queries == b.saved_queries &&
         a.version == b.version;
}

TEST(PersistLibrary, SuccessMakesThePersistedCopyTheLibrary) {
  Persisted p(three_bookmarks());
  auto stored = p.change([](Library& l) {
    l.bookmarks[1] = edited(l.bookmarks[1], [](Bookmark& b) { b.title = "Changed"; });
  });
  ASSERT_TRUE(stored.ok()) << stored.error();
  // After a success, the persisted copy holds the very record objects of the live library.
  EXPECT_TRUE(same_records(p.persisted(), p.live())) << "the copy shares the live records";
  expect_file_holds(p.db.path, p.live());
}

TEST(PersistLibrary, FailedChangeStaysInMemoryAndIsWrittenNext) {
  Persisted p(three_bookmarks());
  const Library before = p.live();
  const std::string file_before = read_file(p.db.path);

  auto failed = p.change([](Library& l) {
    // c-new does not exist yet, so the foreign key rejects the write.
    l.bookmarks[0] = edited(l.bookmarks[0], [](Bookmark& b) { b.collection_id = "c-new"; b.title = "Moved"; });
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not save a Orvik bookmark: FOREIGN KEY constraint failed");
  EXPECT_EQ(read_file(p.db.path), file_before);
  EXPECT_EQ(p.live().bookmarks[0]->title, "Moved");
  // The persisted copy still holds the old records, so the next diff includes this change.
  EXPECT_TRUE(same_records(p.persisted(), before));

  // The next change, whatever it is, stores the earlier one as well.
  auto stored = p.change([](Library& l) { l.collections.push_back(collection("c-new", "New")); });
  ASSERT_TRUE(stored.ok()) << stored.error();
  // Adding c-new made the earlier move valid, and the diff from the persisted copy stored both
  // changes.
  expect_file_holds(p.db.path, p.live());
  EXPECT_TRUE(same_records(p.persisted(), p.live()));
}

TEST(PersistLibrary, VanishedFileGetsTheWholeLibrary) {
  Persisted p(three_bookmarks());
  // With the file gone, expect_file_holds can pass only if the whole library is written, not just
  // the one changed bookmark.
  std::filesystem::remove_all(p.db.dir / "orvik.sqlite3");
  auto stored = p.change([](Library& l) {
    l.bookmarks[2] = edited(l.bookmarks[2], [](Bookmark& b) { b.favorite = true; });
  });
  ASSERT_TRUE(stored.ok()) << stored.error();
  expect_file_holds(p.db.path, p.live());
}

// Drops root's power to write anywhere for the life of the object, so that
// file permissions apply in the tests below whoever runs them.
class WithoutRoot {
 public:
  // Switches the effective user to 65534 only when running as root. switched_ records whether that
  // worked, so the destructor goes back to root only then.
  WithoutRoot() {
    if (geteuid() == 0) switched_ = seteuid(65534) == 0;
  }
  ~WithoutRoot() {
    if (switched_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }

 private:
  bool switched_ = false;
};

TEST(PersistLibrary, UnwritableFileOrFolderFailsAndTheNextWriteStoresTheChange) {
  struct Case {
    const char* name;
    bool folder;
    mode_t locked_mode;
  };
  // A file with mode 0444 cannot be written, and a folder with mode 0555 cannot take new files.
  const Case cases[] = {{"read-only file", false, 0444}, {"read-only folder", true, 0555}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Persisted p(three_bookmarks());
    const std::filesystem::path target = c.folder ? p.db.dir.path() : p.db.path;
    const std::string file_before = read_file(p.db.path);
    const Library before = p.live();
    // The database is private to its owner; the folder case wants it
    // writable for the unprivileged user a root run switches to.
    if (c.folder) {
      ASSERT_EQ(chmod(p.db.path.c_str(), 0666), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), c.locked_mode), 0);
    Status failed;
    {
      // Scoped, so root is back before the modes are restored below.
      WithoutRoot unprivileged;
      failed = p.change([](Library& l) {
        l.bookmarks[0] = edited(l.bookmarks[0], [](Bookmark& b) { b.title = "Pending"; });
      });
    }
    // The modes are restored before the checks, so a failing check still leaves the temporary
    // folder removable.
    ASSERT_EQ(chmod(target.c_str(), c.folder ? 0755 : 0644), 0);
    ASSERT_FALSE(failed.ok());
    // Only the prefix is fixed, because the cause that follows comes from SQLite.
    EXPECT_TRUE(failed.error().starts_with("Could not save a Orvik bookmark: ")) << failed.error();
    EXPECT_EQ(read_file(p.db.path), file_before);
    EXPECT_EQ(p.live().bookmarks[0]->title, "Pending");
    EXPECT_TRUE(same_records(p.persisted(), before));

    auto stored = p.change([](Library& l) {
      l.bookmarks[1] = edited(l.bookmarks[1], [](Bookmark& b) { b.archived = true; });
    });
    ASSERT_TRUE(stored.ok()) << stored.error();
    expect_file_holds(p.db.path, p.live());
  }
}

TEST(PersistLibrary, PoisonedLocksRefuse) {
  {
    Persisted p(three_bookmarks());
    // With the storage path lock poisoned, persist fails before it writes anything.
    p.state.storage_path->poison_for_test();
    EXPECT_EQ(p.change([](Library&) {}).error(), "Orvik storage path lock was poisoned");
  }
  {
    Persisted p(three_bookmarks());
    p.state.persisted_data->poison_for_test();
    EXPECT_EQ(p.change([](Library&) {}).error(), "Orvik persisted data lock was poisoned");
    // A failure on the persisted data lock must not leave the storage path lock held.
    EXPECT_TRUE(p.state.storage_path->lock().ok()) << "the storage path lock was released";
  }
}

}  // namespace
}  // namespace orvik
