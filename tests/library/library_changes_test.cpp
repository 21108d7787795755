// Bookmark changes without a draft, collections, saved queries and tag renames.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "library/operations.hpp"
#include "library_fixture.hpp"
#include "store/snapshot.hpp"

namespace orvik {
namespace {

using testing::draft_for;
using testing::library_of;
using testing::LibraryTest;
using testing::make_bookmark;
using testing::make_collection;
using testing::Rows;
namespace fs = std::filesystem;

// Seeded rows carry this stamp, so an updated_at still equal to it shows that an operation left
// the row unstamped.
constexpr const char* kOldTime = "2024-01-01T00:00:00+00:00";

// ---- Every operation behind the app lock and the data lock ----------------

TEST(LibraryGates, ShapeChecksComeBeforeTheLockAndTheLockBeforeTheLibrary) {
  testing::TempDir dir;
  // The expected texts show that this state starts locked. Every case below depends on that.
  SharedState state = make_shared_state(Library{}, dir / "orvik.sqlite3", dir / "storage-preference.json",
                                        SecurityPreference{1, 15, std::string("hash")}, {},
                                        ApiServerController{});
  using Op = std::function<Result<LibrarySnapshot>()>;
  // Shape checks (empty selection, blank or bad names, a bad query, an empty URL) answer even
  // while locked. Every other call answers "Orvik is locked" before any id is looked up.
  const std::pair<Op, const char*> cases[] = {
      // Refused on their shape while the app is locked.
      {[&] { return move_bookmarks_to_collection(state, {}, std::nullopt); }, "Choose at least one bookmark to move"},
      {[&] { return save_collection(state, CollectionDraft{std::nullopt, " \t ", "red"}); },
       "A collection name is required"},
      {[&] { return save_saved_query(state, SavedQueryDraft{std::nullopt, "", " "}); }, "A saved query name is required"},
      {[&] { return save_saved_query(state, SavedQueryDraft{std::nullopt, "n", "or x"}); },
       "The saved query has an unexpected or operator"},
      {[&] { return rename_tag(state, " ## ", "x"); }, "Choose a tag to rename"},
      {[&] { return rename_tag(state, "x", "#"); }, "A new tag name is required"},
      {[&] { return rename_tag(state, "Work", "#work"); }, "Choose a different tag name"},
      {[&] { return store_bookmark_draft(state, draft_for("")); }, "A URL is required"},
      // Everything else meets the lock first, even with ids that do not exist.
      {[&] { return store_bookmark_draft(state, draft_for("a.example")); }, "Orvik is locked"},
      {[&] { return delete_bookmark(state, "ghost"); }, "Orvik is locked"},
      {[&] { return record_bookmark_open(state, "ghost"); }, "Orvik is locked"},
      {[&] { return update_bookmark_status(state, "ghost", true, std::nullopt); }, "Orvik is locked"},
      {[&] { return move_bookmarks_to_collection(state, {"a", "a"}, std::string("ghost")); }, "Orvik is locked"},
      {[&] { return save_collection(state, CollectionDraft{std::string("ghost"), "n", ""}); }, "Orvik is locked"},
      {[&] { return delete_collection(state, "ghost"); }, "Orvik is locked"},
      {[&] { return save_saved_query(state, SavedQueryDraft{std::nullopt, "n", "coffee"}); }, "Orvik is locked"},
      {[&] { return delete_saved_query(state, "ghost"); }, "Orvik is locked"},
      {[&] { return rename_tag(state, "a", "b"); }, "Orvik is locked"},
  };
  // The case index is streamed out so that a failure names its row.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = cases[i].first();
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.error(), cases[i].second) << i;
  }
  // None of the refused calls created the database file.
  EXPECT_FALSE(std::filesystem::exists(dir / "orvik.sqlite3"));

  // A poisoned data lock is reported the same way by every operation.
  **state.app_locked->lock() = false;
  state.data->poison_for_test();
  EXPECT_EQ(delete_collection(state, "x").error(), "Orvik data lock was poisoned");
  EXPECT_EQ(rename_tag(state, "a", "b").error(), "Orvik data lock was poisoned");
}

// ---- Bookmark changes ------------------------------------------------------

class BookmarkChanges : public LibraryTest {};

// "one" has a saved copy and a queue entry, "two" has only a queue entry, and "three" has neither.
TEST_F(BookmarkChanges, DeleteRemovesRecordCopyAndQueueEntries) {
  seed(library_of({make_bookmark("one", "https://a.example/", {"t"}, std::nullopt, std::string("copy-1")),
                   make_bookmark("two", "https://b.example/"), make_bookmark("three", "https://c.example/")}),
       {PendingArchive{"one", ArchiveMode::Html, kOldTime}, PendingArchive{"two", ArchiveMode::Html, kOldTime}});
  make_archive_folder("copy-1");
  // An unrelated folder must be left alone by the delete.
  make_archive_folder("copy-other");

  auto r = delete_bookmark(state, "one");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(archive_folder("copy-1")));
  EXPECT_TRUE(fs::exists(archive_folder("copy-other")));
  // The remaining rows, the removal of one's tag rows and the queue file all show the delete
  // reached the database and the queue.
  EXPECT_EQ(rows("SELECT id FROM bookmarks ORDER BY id"), (Rows{{"three"}, {"two"}}));
  EXPECT_EQ(count("bookmark_tags"), 0u);
  EXPECT_EQ(queue_file_ids(), std::vector<std::string>{"two"});
  // The returned snapshot already shows the state after the delete.
  EXPECT_EQ(r->bookmarks.size(), 2u);
  EXPECT_EQ(r->pending_archives.size(), 1u);

  // Without a saved copy the queue entry still goes.
  ASSERT_TRUE(delete_bookmark(state, "two").ok());
  EXPECT_TRUE(queue_file_ids().empty());
  EXPECT_EQ(delete_bookmark(state, "two").error(), "That bookmark no longer exists");
  // Ids match case exactly, so "THREE" does not find "three".
  EXPECT_EQ(delete_bookmark(state, "THREE").error(), "That bookmark no longer exists");
}

TEST_F(BookmarkChanges, DeleteWritesTheDatabaseBeforeRemovingTheCopy) {
  // The same library is set up for both halves of this test.
  seed(library_of({make_bookmark("one", "https://a.example/", {}, std::nullopt, std::string("copy-1"))}),
       {PendingArchive{"one", ArchiveMode::Html, kOldTime}});
  make_archive_folder("copy-1");

  // A failed write leaves the saved copy and the queue alone.
  break_database();
  // The refusal leaves the record, the copy and the queue entry as they were.
  EXPECT_FALSE(delete_bookmark(state, "one").ok());
  EXPECT_TRUE(fs::exists(archive_folder("copy-1") / "page.html"));
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_EQ(count("bookmarks"), 1u);
  // The database is restored so the second half can seed it again.
  mend_database();

  // A poisoned archive lock is met before anything changes: record and copy stay.
  seed(library_of({make_bookmark("one", "https://a.example/", {}, std::nullopt, std::string("copy-1"))}),
       {PendingArchive{"one", ArchiveMode::Html, kOldTime}});
  // With the archive lock poisoned, the delete is refused while memory, the row and the copy are
  // all unchanged.
  state.archive->poison_for_test();
  auto r = delete_bookmark(state, "one");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Orvik archive lock was poisoned");
  EXPECT_EQ(count("bookmarks"), 1u);
  EXPECT_EQ(live().bookmarks.size(), 1u);
  EXPECT_TRUE(fs::exists(archive_folder("copy-1")));
}

TEST_F(BookmarkChanges, OpenCountsSaturateAndLeaveUpdatedAtAlone) {
  // The record is copied and the copy changed before seeding, so the maximum count is in place
  // from the start.
  auto full = std::make_shared<Bookmark>(*make_bookmark("one", "https://a.example/"));
  full->open_count = std::numeric_limits<std::uint32_t>::max();
  seed(library_of({full, make_bookmark("two", "https://b.example/")}));

  // At 4294967295 the count stays put instead of wrapping to 0. An open also sets last_opened_at
  // but leaves updated_at at kOldTime.
  ASSERT_TRUE(record_bookmark_open(state, "one").ok());
  ASSERT_TRUE(record_bookmark_open(state, "two").ok());
  ASSERT_TRUE(record_bookmark_open(state, "two").ok());
  Rows stored = rows("SELECT id, open_count, updated_at, last_opened_at IS NOT NULL FROM bookmarks ORDER BY id");
  EXPECT_EQ(stored, (Rows{{"one", "4294967295", kOldTime, "1"}, {"two", "2", kOldTime, "1"}}));
  EXPECT_EQ(full->open_count, std::numeric_limits<std::uint32_t>::max());  // the shared record is untouched
  EXPECT_EQ(record_bookmark_open(state, "ghost").error(), "That bookmark no longer exists");
}

// Even a call with both flags left as nullopt stamps updated_at.
TEST_F(BookmarkChanges, StatusFlagsAlwaysStampTheChange) {
  seed(library_of({make_bookmark("one", "https://a.example/")}));
  ASSERT_TRUE(update_bookmark_status(state, "one", std::nullopt, std::nullopt).ok());
  std::string first = rows("SELECT updated_at FROM bookmarks")[0][0];
  EXPECT_NE(first, kOldTime);
  // false and true turn favorite off and archived on. The nullopt on the next call leaves archived
  // as it was.
  ASSERT_TRUE(update_bookmark_status(state, "one", false, true).ok());
  EXPECT_EQ(rows("SELECT favorite, archived FROM bookmarks"), (Rows{{"0", "1"}}));
  ASSERT_TRUE(update_bookmark_status(state, "one", true, std::nullopt).ok());
  EXPECT_EQ(rows("SELECT favorite, archived FROM bookmarks"), (Rows{{"1", "1"}}));
  EXPECT_EQ(update_bookmark_status(state, "ghost", true, true).error(), "That bookmark no longer exists");
}

TEST_F(BookmarkChanges, MoveToCollection) {
  seed(library_of({make_bookmark("one", "https://a.example/", {}, std::string("c1")),
                   make_bookmark("two", "https://b.example/"), make_bookmark("three", "https://c.example/")},
                  {make_collection("c1", "One"), make_collection("c2", "Two")}));
  using Ids = std::vector<std::string>;

  // Trace of the check order: the target collection is checked first (case 3), then duplicates
  // (cases 2 and 4), then whether the bookmarks exist (case 1).
  const std::tuple<Ids, std::optional<std::string>, const char*> refusals[] = {
      {Ids{"one", "ghost"}, std::string("c1"), "One or more search results no longer exist"},
      {Ids{"one", "one"}, std::string("c1"), "The bookmark selection contains duplicates"},
      {Ids{"one", "one"}, std::string("ghost"), "That collection no longer exists"},
      {Ids{"ghost", "ghost"}, std::nullopt, "The bookmark selection contains duplicates"},
  };
  for (const auto& [ids, target, error] : refusals) {
    auto r = move_bookmarks_to_collection(state, ids, target);
    ASSERT_FALSE(r.ok()) << error;
    EXPECT_EQ(r.error(), error);
  }
  // None of the refused moves stamped any bookmark.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM bookmarks WHERE updated_at <> '" + std::string(kOldTime) + "'")[0][0], "0");

  // Only the bookmark not yet there changes.
  ASSERT_TRUE(move_bookmarks_to_collection(state, {"two", "one"}, std::string("c1")).ok());
  // "one" was already in c1 and keeps its old stamp, "two" is moved and stamped, and "three" was
  // not selected.
  EXPECT_EQ(rows("SELECT id, collection_id, updated_at = '" + std::string(kOldTime) + "' FROM bookmarks ORDER BY id"),
            (Rows{{"one", "c1", "1"}, {"three", "NULL", "1"}, {"two", "c1", "0"}}));

  // One time stamp for the whole move; no collection takes them out.
  ASSERT_TRUE(move_bookmarks_to_collection(state, {"one", "two", "three"}, std::nullopt).ok());
  // "one" and "two" both changed in this move and carry the same stamp.
  Rows stamps = rows("SELECT DISTINCT updated_at FROM bookmarks WHERE id IN ('one', 'two')");
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM bookmarks WHERE collection_id IS NULL")[0][0], "3");

  // A move that changes nothing writes nothing, even with the database gone.
  break_database();
  // Every selected bookmark is already outside any collection. The call succeeds without touching
  // the broken database.
  EXPECT_TRUE(move_bookmarks_to_collection(state, {"one"}, std::nullopt).ok());
}

// ---- Collections -----------------------------------------------------------

class Collections : public LibraryTest {};

TEST_F(Collections, CreateChangeAndNameRules) {
  // The seeded names are "WORK" and "été", which the cases below use to test case folding.
  seed(library_of({}, {make_collection("c1", "WORK"), make_collection("c2", "été")}));
  struct Case {
    std::optional<std::string> id;
    const char* name;
    const char* color;
    const char* error;
  };
  // Names are trimmed and compared with ASCII-only case folding, and the clash check comes before
  // the id check: " Work " under id "ghost" clashes with WORK. An empty id is an id that does not
  // exist, not a new collection.
  const Case cases[] = {
      {std::nullopt, "work", "", "A collection with that name already exists"},
      {std::string("ghost"), " Work ", "", "A collection with that name already exists"},
      {std::string("ghost"), "Free", "", "That collection no longer exists"},
      {std::string(""), "Free", "", "That collection no longer exists"},
      {std::nullopt, "ÉTÉ", " \t", nullptr},           // only ASCII letters fold
      {std::string("c1"), "work", " blue ", nullptr},  // its own name is no clash
      {std::nullopt, "  Reading \t  list  ", "a sentence, not a colour", nullptr},
  };
  for (const auto& c : cases) {
    auto r = save_collection(state, CollectionDraft{c.id, c.name, c.color});
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    }
  }
  // ORDER BY rowid gives insertion order. The two new collections are rows 2 and 3, after c1 and
  // c2.
  Rows stored = rows("SELECT id, name, color, created_at FROM collections ORDER BY rowid");
  ASSERT_EQ(stored.size(), 4u);
  // c1 is changed in place: its name becomes "work", its colour is trimmed to "blue" and
  // created_at is kept.
  EXPECT_EQ(stored[0], (std::vector<std::string>{"c1", "work", "blue", kOldTime}));
  EXPECT_EQ(stored[2][1], "ÉTÉ");
  // A blank colour is replaced by a fixed default.
  EXPECT_EQ(stored[2][2], "#e87752");
  // Inner runs of whitespace in the name collapse to one space. A colour that is not blank is kept
  // as written.
  EXPECT_EQ(stored[3][1], "Reading list");
  EXPECT_EQ(stored[3][2], "a sentence, not a colour");
  Library lib = live();
  ASSERT_EQ(lib.collections.size(), 4u);
  EXPECT_EQ(lib.collections[0]->id, "c1");  // a change keeps its place
  EXPECT_EQ(lib.collections[3]->name, "Reading list");
}

// Each bookmark in c1 loses its collection and is stamped. Bookmarks in c2 are untouched.
TEST_F(Collections, DeleteTakesBookmarksOut) {
  seed(library_of({make_bookmark("one", "https://a.example/", {}, std::string("c1")),
                   make_bookmark("two", "https://b.example/", {}, std::string("c2"))},
                  {make_collection("c1", "One"), make_collection("c2", "Two")}));
  ASSERT_TRUE(delete_collection(state, "c1").ok());
  EXPECT_EQ(rows("SELECT id FROM collections"), (Rows{{"c2"}}));
  EXPECT_EQ(rows("SELECT id, collection_id, updated_at = '" + std::string(kOldTime) + "' FROM bookmarks ORDER BY id"),
            (Rows{{"one", "NULL", "0"}, {"two", "c2", "1"}}));
  EXPECT_EQ(delete_collection(state, "c1").error(), "That collection no longer exists");
}

// The in-memory library keeps the new collection even though the database write failed.
TEST_F(Collections, FailedWriteShowsInTheNextSnapshot) {
  break_database();
  EXPECT_FALSE(save_collection(state, CollectionDraft{std::nullopt, "New", ""}).ok());
  mend_database();
  // The snapshot counts one collection while the table has none.
  EXPECT_EQ(get_snapshot(state)->collections.size(), 1u);
  EXPECT_EQ(count("collections"), 0u);
}

// ---- Saved queries ---------------------------------------------------------

TEST(SavedQueryCheck, QueryLanguageTexts) {
  // The check runs before the lock: on a locked app a sound query meets the lock.
  testing::TempDir dir;
  // Locked as in LibraryGates: a query that passes every check is answered "Orvik is locked".
  SharedState state = make_shared_state(Library{}, dir / "orvik.sqlite3", dir / "storage-preference.json",
                                        SecurityPreference{1, 15, std::string("hash")}, {},
                                        ApiServerController{});
  const char* locked = "Orvik is locked";
  // Operator words are matched in any case, and the refusal echoes the word as written. "or"
  // inside a word, as in "order", or after a minus, as in "-or", is a plain term. The
  // 2000-character limit applies after trimming.
  const std::pair<std::string, const char*> cases[] = {
      {" \t\n ", "A search query is required"},
      {"coffee -#work", locked},
      {"coffee (#work or -tea)", locked},
      {"coffee tea", locked},
      {"coffee(tea)", locked},
      {"--x #- ##", locked},
      {"order android -or", locked},
      {"a AND (b Or c) aNd d", locked},
      {"or coffee", "The saved query has an unexpected or operator"},
      {"coffee AND OR tea", "The saved query has an unexpected OR operator"},
      {"( and x)", "The saved query has an unexpected and operator"},
      {"coffee and", "The saved query cannot end with an operator"},
      {"coffee (tea and", "The saved query has mismatched parentheses"},
      {"()", "The saved query has mismatched parentheses"},
      {"coffee )", "The saved query has mismatched parentheses"},
      {"(a or )", "The saved query has mismatched parentheses"},
      {"((a)", "The saved query has mismatched parentheses"},
      {"coffee -", "The saved query contains an empty search term"},
      {"#", "The saved query contains an empty search term"},
      {"x -#", "The saved query contains an empty search term"},
      {"-( x )", "The saved query contains an empty search term"},
      {"a\u3000or\u00A0b", locked},  // Unicode white space separates tokens
      {std::string(2000, 'x'), locked},
      {"  " + std::string(2000, 'x') + "\n", locked},
      {std::string(2001, 'x'), "The saved query is too long"},
  };
  // Every case here is refused, either by a query check or by the lock.
  for (const auto& [query, expected] : cases) {
    auto r = save_saved_query(state, SavedQueryDraft{std::nullopt, "name", query});
    ASSERT_FALSE(r.ok()) << query;
    EXPECT_EQ(r.error(), expected) << query;
  }

  // The name limit is 100 characters after trimming and collapsing inner whitespace. In the third
  // case 50 + 1 + 49 = 100 is accepted, and a four-byte emoji counts as one character.
  const std::pair<std::string, const char*> names[] = {
      {std::string(100, 'n'), locked},
      {std::string(101, 'n'), "The saved query name is too long"},
      {" " + std::string(50, 'n') + "  \t  " + std::string(49, 'n') + " ", locked},
      {std::string(99, 'n') + "\xF0\x9F\x98\x80", locked},  // an emoji is one character
      {std::string(100, 'n') + "\xF0\x9F\x98\x80", "The saved query name is too long"},
  };
  // Every name case is also refused, by its length or by the lock.
  for (const auto& [name, expected] : names) {
    auto r = save_saved_query(state, SavedQueryDraft{std::nullopt, name, "q"});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), expected) << name;
  }
  // The name is checked first, the query length before its structure.
  EXPECT_EQ(save_saved_query(state, SavedQueryDraft{std::nullopt, "", std::string(3000, '(')}).error(),
            "A saved query name is required");
  EXPECT_EQ(save_saved_query(state, SavedQueryDraft{std::nullopt, "n", std::string(2001, '(')}).error(),
            "The saved query is too long");
}

class SavedQueries : public LibraryTest {};

TEST_F(SavedQueries, CreateChangeDelete) {
  // The name's inner whitespace collapses to one space. The query is trimmed only at its ends.
  auto created = save_saved_query(state, SavedQueryDraft{std::nullopt, "  My \t query ", "  coffee   or tea \n"});
  ASSERT_TRUE(created.ok()) << created.error();
  Rows stored = rows("SELECT id, name, query, created_at, updated_at FROM saved_queries");
  ASSERT_EQ(stored.size(), 1u);
  const std::string id = stored[0][0];
  EXPECT_EQ(stored[0][1], "My query");
  EXPECT_EQ(stored[0][2], "coffee   or tea");
  // When a saved query is created, created_at and updated_at are equal.
  EXPECT_EQ(stored[0][3], stored[0][4]);

  // Names clash regardless of case, and the clash is checked before whether the id exists.
  const std::tuple<std::optional<std::string>, const char*, const char*> refusals[] = {
      {std::nullopt, "MY QUERY", "A saved query with that name already exists"},
      {std::string("ghost"), "my query", "A saved query with that name already exists"},
      {std::string("ghost"), "free", "That saved query no longer exists"},
  };
  for (const auto& [draft_id, name, error] : refusals) {
    EXPECT_EQ(save_saved_query(state, SavedQueryDraft{draft_id, name, "x"}).error(), error) << name;
  }

  // Changing to a case variant of its own name is allowed. created_at is kept and updated_at
  // changes.
  ASSERT_TRUE(save_saved_query(state, SavedQueryDraft{id, "my QUERY", "tea"}).ok());
  Rows changed = rows("SELECT id, name, query, created_at, updated_at FROM saved_queries");
  EXPECT_EQ(changed[0][1], "my QUERY");
  EXPECT_EQ(changed[0][2], "tea");
  EXPECT_EQ(changed[0][3], stored[0][3]);
  EXPECT_NE(changed[0][4], stored[0][4]);

  // Deleting the saved query removes its row, and a second delete is refused.
  ASSERT_TRUE(delete_saved_query(state, id).ok());
  EXPECT_EQ(count("saved_queries"), 0u);
  EXPECT_EQ(delete_saved_query(state, id).error(), "That saved query no longer exists");
}

// ---- Tag rename ------------------------------------------------------------

class TagRename : public LibraryTest {};

// "b1" has both tags and is where the merge happens. "b2" also has both, "b3" has only "reading",
// and "b4" has neither.
TEST_F(TagRename, RenamesAndMergesAtTheEarlierPlace) {
  seed(library_of({make_bookmark("b1", "https://1.example/", {"a", "reading", "b", "books"}),
                   make_bookmark("b2", "https://2.example/", {"books", "a", "reading"}),
                   make_bookmark("b3", "https://3.example/", {"reading"}),
                   make_bookmark("b4", "https://4.example/", {"other"})}));
  // The names are read after trimming spaces and a leading # and folding case. Where a bookmark
  // already has "books", the merged tag takes the earlier of the two places: b1 goes from a,
  // reading, b, books to a, books, b.
  auto snap = rename_tag(state, "#Reading", "  Books");
  ASSERT_TRUE(snap.ok()) << snap.error();

  auto tags_of = [&](const std::string& id) {
    Rows r = rows("SELECT tag FROM bookmark_tags WHERE bookmark_id = '" + id + "' ORDER BY position");
    std::vector<std::string> out;
    for (auto& row : r) out.push_back(row[0]);
    return out;
  };
  EXPECT_EQ(tags_of("b1"), (std::vector<std::string>{"a", "books", "b"}));
  EXPECT_EQ(tags_of("b2"), (std::vector<std::string>{"books", "a"}));
  EXPECT_EQ(tags_of("b3"), (std::vector<std::string>{"books"}));
  EXPECT_EQ(tags_of("b4"), (std::vector<std::string>{"other"}));

  // The three renamed bookmarks share one stamp. b4 keeps its old one.
  Rows stamps = rows("SELECT id, updated_at FROM bookmarks ORDER BY id");
  EXPECT_EQ(stamps[0][1], stamps[1][1]);
  EXPECT_EQ(stamps[0][1], stamps[2][1]);
  EXPECT_NE(stamps[0][1], kOldTime);
  EXPECT_EQ(stamps[3][1], kOldTime);

  // Ties in count are ordered by name here: b comes before other.
  std::vector<TagCount> expected = {{"books", 3}, {"a", 2}, {"b", 1}, {"other", 1}};
  EXPECT_EQ(snap->tags, expected);

  // After the rename the old tag no longer exists.
  EXPECT_EQ(rename_tag(state, "reading", "x").error(), "That tag no longer exists");
}

// After a failed write, memory shows the rename while the table keeps the old tag.
TEST_F(TagRename, FailedWriteKeepsTheRenameLive) {
  seed(library_of({make_bookmark("b1", "https://1.example/", {"old"})}));
  break_database();
  EXPECT_FALSE(rename_tag(state, "old", "new").ok());
  mend_database();
  EXPECT_EQ(get_snapshot(state)->tags, (std::vector<TagCount>{{"new", 1}}));
  EXPECT_EQ(rows("SELECT tag FROM bookmark_tags"), (Rows{{"old"}}));
}

}  // namespace
}  // namespace orvik
