// Saving one bookmark, the builders behind it, and the batch add.
#include <gtest/gtest.h>

#include <regex>

#include "library/bookmark_builder.hpp"
#include "library/normalize_url.hpp"
#include "library/operations.hpp"
#include "library/url_resolution.hpp"
#include "library_fixture.hpp"
#include "store/pending.hpp"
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

// Normalizes a test address and records a non-fatal failure naming the text when normalize_url
// rejects it; every caller here passes an address the tests expect to be accepted.
url::Url parsed(const std::string& text) {
  auto u = normalize_url(text);
  EXPECT_TRUE(u.ok()) << text;
  return *u;
}

// ---- Builders --------------------------------------------------------------

TEST(BookmarkBuilder, NewRecordFromADraft) {
  // Only "c1" exists, so the draft's collection_id survives; an id missing from this list is
  // dropped, as the next test shows.
  std::vector<CollectionPtr> collections = {make_collection("c1", "One")};
  // The draft's own address plays no part: new_bookmark takes the parsed URL as a separate
  // argument, and b.url comes from that.
  BookmarkDraft d = draft_for("ignored");
  // A given id is discarded; new_bookmark makes a fresh random id of version-4 UUID form, checked
  // by the pattern below.
  d.id = "ignored-id";
  // Titles have every run of blanks, tabs and newlines collapsed to one space and are trimmed,
  // giving "A title with gaps".
  d.title = "  A\n  title\twith   gaps ";
  // Optional texts that are blank after trimming become absent, as description, favicon_url and
  // author show below.
  d.description = " \t ";
  // Image addresses are only trimmed, not parsed, so "not a url" is kept as it stands.
  d.image_url = "  not a url  ";
  d.favicon_url = "";
  d.site_name = " Site ";
  d.author = "\n";
  d.published_at = " yesterday ";
  // Tags lose all leading '#' signs, are trimmed and lowercased, blanks are dropped, and later
  // duplicates go while first order stays: "#News" becomes "news", " news " repeats it, "##Tech"
  // becomes "tech", "" is dropped, and "NEWS" and "tech" repeat earlier ones, leaving {"news",
  // "tech"}.
  d.tags = {"#News", " news ", "##Tech", "", "NEWS", "tech"};
  d.collection_id = "c1";
  d.favorite = true;
  // Notes are only trimmed at their ends; inner newlines and runs of spaces stay, unlike the
  // title.
  d.notes = "  line one\n\n  line   two  ";
  d.archive_mode = ArchiveMode::Html;

  Bookmark b = new_bookmark(d, parsed("https://www.www.Example.com/a"), collections);
  // Version-4 UUID form: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(b.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << b.id;
  EXPECT_EQ(b.url, "https://www.www.example.com/a");
  EXPECT_EQ(b.title, "A title with gaps");
  EXPECT_EQ(b.domain, "example.com");
  EXPECT_FALSE(b.description);
  EXPECT_EQ(b.image_url, std::optional<std::string>("not a url"));
  EXPECT_FALSE(b.favicon_url);
  EXPECT_EQ(b.site_name, std::optional<std::string>("Site"));
  EXPECT_FALSE(b.author);
  EXPECT_EQ(b.published_at, std::optional<std::string>("yesterday"));
  EXPECT_EQ(b.tags, (std::vector<std::string>{"news", "tech"}));
  EXPECT_EQ(b.collection_id, std::optional<std::string>("c1"));
  EXPECT_TRUE(b.favorite);
  EXPECT_FALSE(b.archived);
  EXPECT_EQ(b.notes, std::optional<std::string>("line one\n\n  line   two"));
  EXPECT_EQ(b.open_count, 0u);
  EXPECT_FALSE(b.last_opened_at);
  EXPECT_LE(b.created_at, b.updated_at);
  // A new record has no copy yet, whatever the mode.
  EXPECT_EQ(b.archive.mode, ArchiveMode::Html);
  EXPECT_FALSE(b.archive.folder);
  EXPECT_FALSE(b.archive.html_available);

  // The same draft built twice still yields two different ids.
  EXPECT_NE(new_bookmark(d, parsed("https://example.com/a"), collections).id, b.id);
}

// Blank or missing titles fall back to the domain, and a collection id absent from the list is
// cleared.
TEST(BookmarkBuilder, DefaultTitlesAndUnknownCollections) {
  struct Case {
    std::optional<std::string> title;
    const char* url;
    const char* expected_title;
    const char* expected_domain;
  };
  const Case cases[] = {
      {std::nullopt, "https://www.example.com/", "example.com", "example.com"},
      {std::string("   "), "https://www.www.example.com/", "example.com", "example.com"},
      {std::string(""), "http://sub.www.example.com/", "sub.www.example.com", "sub.www.example.com"},
      {std::nullopt, "https://www.www./", "", ""},
      {std::string(" Kept "), "https://www.example.com/", "Kept", "example.com"},
  };
  for (const auto& c : cases) {
    BookmarkDraft d = draft_for("x");
    d.title = c.title;
    d.collection_id = "no-such";
    Bookmark b = new_bookmark(d, parsed(c.url), {make_collection("c1", "One")});
    EXPECT_EQ(b.title, c.expected_title) << c.url;
    EXPECT_EQ(b.domain, c.expected_domain) << c.url;
    EXPECT_FALSE(b.collection_id) << c.url;
  }
}

// apply_bookmark_draft overwrites the editable fields from the draft but keeps id, created_at and
// the open counters, and refreshes updated_at.
TEST(BookmarkBuilder, ApplyReplacesEveryEditableFieldAndKeepsTheRest) {
  // make_bookmark's later arguments give tags, a collection and an archive folder, so each can be
  // seen cleared or kept afterwards.
  Bookmark b = *make_bookmark("id-1", "https://old.example/", {"a"}, std::string("c1"), std::string("folder-1"));
  b.description = "old";
  b.notes = "old";
  b.open_count = 7;
  b.last_opened_at = "2024-03-01T00:00:00+00:00";
  b.archive.html_available = true;
  // A copy taken before the edit, to compare the kept fields against.
  Bookmark kept_copy = b;

  // "html" keeps the saved copy of an edit.
  BookmarkDraft html = draft_for("x");
  // draft_for gives no description, notes, tags or collection, so applying it clears each of these
  // on the record.
  html.archive_mode = ArchiveMode::Html;
  apply_bookmark_draft(b, html, parsed("https://new.example/p"), {make_collection("c1", "One")});
  EXPECT_EQ(b.id, "id-1");
  EXPECT_EQ(b.created_at, kept_copy.created_at);
  EXPECT_EQ(b.open_count, 7u);
  EXPECT_EQ(b.last_opened_at, kept_copy.last_opened_at);
  EXPECT_NE(b.updated_at, kept_copy.updated_at);
  EXPECT_EQ(b.url, "https://new.example/p");
  // The title falls back to the new domain since the draft has none.
  EXPECT_EQ(b.title, "new.example");
  EXPECT_FALSE(b.description);  // left out of the draft: cleared
  EXPECT_FALSE(b.notes);
  EXPECT_TRUE(b.tags.empty());
  EXPECT_FALSE(b.collection_id);
  // Html mode keeps the whole archive state, folder and html_available included.
  EXPECT_EQ(b.archive, kept_copy.archive);

  // "none" clears the saved-copy state.
  apply_bookmark_draft(b, draft_for("x"), parsed("https://new.example/p"), {});
  EXPECT_EQ(b.archive, BookmarkArchive{});
}

// collapse_optional_text keeps absence but turns blank text into an empty string, not into
// absence; dropping blank fields is done by the bookmark builders.
TEST(CollapseOptionalText, KeepsAbsenceAndCollapses) {
  EXPECT_EQ(collapse_optional_text(std::nullopt), std::nullopt);
  EXPECT_EQ(collapse_optional_text(std::string(" a \n\n b\t c ")), std::optional<std::string>("a b c"));
  EXPECT_EQ(collapse_optional_text(std::string(" \n ")), std::optional<std::string>(""));
}

// ---- store_bookmark_draft --------------------------------------------------

class StoreBookmark : public LibraryTest {};

TEST_F(StoreBookmark, CreatesAndWritesTheRecord) {
  // The input is trimmed, given https, its host lowercased and its fragment dropped; path and
  // query keep their case.
  BookmarkDraft d = draft_for("  Example.com/Path?q#frag ");
  // "#B" becomes "b", so the later "b" is a duplicate and the stored tags are b then a.
  d.tags = {"#B", "a", "b"};
  auto snap = store_bookmark_draft(state, d);
  ASSERT_TRUE(snap.ok()) << snap.error();
  ASSERT_EQ(snap->bookmarks.size(), 1u);
  const Bookmark& b = *snap->bookmarks[0].bookmark;
  EXPECT_EQ(b.url, "https://example.com/Path?q");

  // A new record is stored with archive mode "none" and no folder, and its title defaults to the
  // domain.
  Rows stored = rows("SELECT id, url, title, domain, archive_mode, archive_folder FROM bookmarks");
  EXPECT_EQ(stored, (Rows{{b.id, "https://example.com/Path?q", "example.com", "example.com", "none", "NULL"}}));
  // Tag rows keep the draft's order in their position column.
  EXPECT_EQ(rows("SELECT tag FROM bookmark_tags ORDER BY position"), (Rows{{"b"}, {"a"}}));
}

TEST_F(StoreBookmark, DuplicateAndExistenceRules) {
  // Two existing records; the one accepted new address below is appended as a third.
  seed(library_of({make_bookmark("one", "https://a.example/x"), make_bookmark("two", "https://b.example/")}));

  struct Case {
    std::optional<std::string> id;
    const char* url;
    const char* error;  // nullptr: accepted
  };
  // The duplicate check runs before the existence check: "ghost" with a taken address gets the
  // duplicate message, and only with a free address the missing-record one. Ids match
  // case-sensitively, so "ONE" is not found. An edit may keep its own address; a fragment makes no
  // difference, while a trailing "/" does.
  const Case cases[] = {
      {std::nullopt, "a.example/x", "That URL is already on your Orvik"},
      {std::nullopt, "https://a.example/x#top", "That URL is already on your Orvik"},
      {std::string("two"), "https://a.example/x", "That URL is already on your Orvik"},
      {std::string("ghost"), "https://a.example/x", "That URL is already on your Orvik"},
      {std::string("ghost"), "https://free.example/", "That bookmark no longer exists"},
      {std::string("ONE"), "https://free.example/", "That bookmark no longer exists"},
      {std::string("one"), "https://a.example/x", nullptr},   // an edit keeps its own address
      {std::nullopt, "https://a.example/x/", nullptr},        // a trailing "/" is another address
      {std::nullopt, "", "A URL is required"},
      {std::nullopt, "ftp://a.example/", "Only http and https URLs are supported"},
  };
  for (const auto& c : cases) {
    BookmarkDraft d = draft_for(c.url);
    d.id = c.id;
    // Each refused case must leave the row count unchanged.
    std::size_t before = count("bookmarks");
    auto r = store_bookmark_draft(state, d);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
      EXPECT_EQ(count("bookmarks"), before) << c.url;
    } else {
      EXPECT_TRUE(r.ok()) << c.url << ": " << r.error();
    }
  }
  // Only the trailing-slash case created a record, since "one" was an edit, and it was appended
  // after the seeded two.
  Library lib = live();
  ASSERT_EQ(lib.bookmarks.size(), 3u);
  EXPECT_EQ(lib.bookmarks[2]->url, "https://a.example/x/");  // appended
}

TEST_F(StoreBookmark, EditKeepsPlaceIdentityAndCounters) {
  auto first = make_bookmark("one", "https://a.example/");
  // A separate copy, so the test can check afterwards that storing swapped in a new record instead
  // of changing this one.
  auto edited = std::make_shared<Bookmark>(*make_bookmark("two", "https://b.example/", {"old"}));
  edited->open_count = 5;
  edited->last_opened_at = "2024-05-05T00:00:00+00:00";
  seed(library_of({first, edited, make_bookmark("three", "https://c.example/")}));

  BookmarkDraft d = draft_for("https://b2.example/");
  d.id = "two";
  d.title = "New title";
  // The draft has no tags, so the edit clears "old" both in memory and in bookmark_tags.
  auto r = store_bookmark_draft(state, d);
  ASSERT_TRUE(r.ok()) << r.error();
  Library lib = live();
  ASSERT_EQ(lib.bookmarks.size(), 3u);
  // The edited record stays at index 1, between its neighbours.
  const Bookmark& b = *lib.bookmarks[1];
  EXPECT_EQ(b.id, "two");
  EXPECT_EQ(b.url, "https://b2.example/");
  EXPECT_EQ(b.open_count, 5u);
  EXPECT_EQ(b.last_opened_at, edited->last_opened_at);
  EXPECT_EQ(b.created_at, edited->created_at);
  EXPECT_TRUE(b.tags.empty());
  // The shared record itself was never changed.
  EXPECT_EQ(edited->url, "https://b.example/");
  EXPECT_EQ(rows("SELECT url, title, open_count FROM bookmarks WHERE id = 'two'"),
            (Rows{{"https://b2.example/", "New title", "5"}}));
  EXPECT_EQ(count("bookmark_tags"), 0u);
}

TEST_F(StoreBookmark, SavedCopyFollowsTheArchiveMode) {
  // Both bookmarks start with a queued capture; "one" also has an archive folder on disk.
  seed(library_of({make_bookmark("one", "https://a.example/", {}, std::nullopt, std::string("copy-1")),
                   make_bookmark("two", "https://b.example/")}),
       {PendingArchive{"one", ArchiveMode::Html, "2024-01-01T00:00:00+00:00"},
        PendingArchive{"two", ArchiveMode::Html, "2024-01-01T00:00:00+00:00"}});
  make_archive_folder("copy-1");

  // "html" twice: one entry for the bookmark, at the end, queued by the last save.
  BookmarkDraft keep = draft_for("https://a.example/");
  // Saving with Html moves "one"'s queue entry to the end instead of adding a second one, so after
  // two saves the queue reads two, one.
  keep.id = "one";
  keep.archive_mode = ArchiveMode::Html;
  ASSERT_TRUE(store_bookmark_draft(state, keep).ok());
  auto second = store_bookmark_draft(state, keep);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(queue_file_ids(), (std::vector<std::string>{"two", "one"}));
  // Html keeps the existing folder and its database columns.
  EXPECT_TRUE(fs::exists(archive_folder("copy-1")));
  EXPECT_EQ(rows("SELECT archive_mode, archive_folder FROM bookmarks WHERE id = 'one'"),
            (Rows{{"html", "copy-1"}}));
  ASSERT_EQ(second->bookmarks.size(), 2u);
  // The snapshot reports html_available for "one", whose folder exists.
  EXPECT_TRUE(second->bookmarks[0].html_available);

  // "none" removes the copy from disk after the write and drops the queue entries.
  BookmarkDraft drop = keep;
  // Switching to None deletes the folder, removes "one" from the queue, nulls every archive column
  // and leaves only "two" pending.
  drop.archive_mode = ArchiveMode::None;
  auto dropped = store_bookmark_draft(state, drop);
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_FALSE(fs::exists(archive_folder("copy-1")));
  EXPECT_EQ(queue_file_ids(), (std::vector<std::string>{"two"}));
  EXPECT_EQ(rows("SELECT archive_mode, archive_folder, archive_updated_at FROM bookmarks WHERE id = 'one'"),
            (Rows{{"none", "NULL", "NULL"}}));
  EXPECT_FALSE(dropped->bookmarks[0].html_available);
  EXPECT_EQ(dropped->pending_archives.size(), 1u);
}

TEST_F(StoreBookmark, FailedWriteKeepsTheChangeInMemoryOnly) {
  seed(library_of({make_bookmark("one", "https://a.example/")}));
  // With the database unusable the save fails, yet the new record stays in memory: after mending,
  // the snapshot shows 2 bookmarks while the table has 1, and no capture was queued for it.
  break_database();
  BookmarkDraft d = draft_for("https://new.example/");
  d.archive_mode = ArchiveMode::Html;
  auto r = store_bookmark_draft(state, d);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(queue().empty());  // no capture queued after a failed write
  mend_database();
  auto snap = get_snapshot(state);
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->bookmarks.size(), 2u);
  EXPECT_EQ(count("bookmarks"), 1u);

  // The next successful write of any operation stores the earlier change too.
  ASSERT_TRUE(store_bookmark_draft(state, draft_for("https://third.example/")).ok());
  // The later write stored the whole library, the earlier record included, hence three rows.
  EXPECT_EQ(count("bookmarks"), 3u);
}

TEST_F(StoreBookmark, QueueWriteFailureIsReportedAfterTheSave) {
  // A directory at the queue file's path makes writing the queue fail after the bookmark row was
  // written.
  fs::create_directories(state.pending_archives_path);  // a folder where the file goes
  BookmarkDraft d = draft_for("https://a.example/");
  d.archive_mode = ArchiveMode::Html;
  auto r = store_bookmark_draft(state, d);
  // The error is returned although the row exists and the capture stays queued in memory.
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(count("bookmarks"), 1u);
  EXPECT_EQ(queue().size(), 1u);  // kept in memory for the next rewrite
}

TEST_F(StoreBookmark, PoisonedArchiveLockAfterTheWrite) {
  seed(library_of({make_bookmark("one", "https://a.example/", {}, std::nullopt, std::string("copy-1"))}));
  make_archive_folder("copy-1");
  // Poisoning the archive lock makes removing the folder fail after the record is written.
  state.archive->poison_for_test();
  // draft_for's default mode is None, so this edit must drop "one"'s copy.
  BookmarkDraft d = draft_for("https://a.example/");
  d.id = "one";
  auto r = store_bookmark_draft(state, d);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Orvik archive lock was poisoned");
  // The record is saved without its copy; the folder stays on disk.
  EXPECT_EQ(rows("SELECT archive_mode FROM bookmarks"), (Rows{{"none"}}));
  EXPECT_TRUE(fs::exists(archive_folder("copy-1")));
}

// ---- save_bookmark ---------------------------------------------------------

class SaveBookmark : public LibraryTest {
 protected:
  // Each raw text the fake resolver is given, in call order.
  std::vector<std::string> requests;
  void SetUp() override {
    // Fake resolver: "fail" returns an error, "short" acts as a redirect to a page with a
    // fragment, and any other address is only normalized.
    set_url_resolver([this](std::string_view raw) -> Result<url::Url> {
      requests.emplace_back(raw);
      if (raw == "https://fail.example/") return make_error("Could not prepare URL resolution: boom");
      if (raw == "https://short.example/") return normalize_url("https://final.example/page#section");
      return normalize_url(raw);
    });
  }
  // Clears the resolver so later tests do not use the fake.
  void TearDown() override { set_url_resolver(nullptr); }
};

TEST_F(SaveBookmark, ResolvesOnlyWhenTheAddressIsNewOrChanged) {
  seed(library_of({make_bookmark("one", "https://a.example/")}));

  // " A.example " normalizes to the stored address, so no resolution is requested.
  BookmarkDraft keep = draft_for(" A.example ");
  keep.id = "one";
  ASSERT_TRUE(save_bookmark(state, keep).ok());
  EXPECT_TRUE(requests.empty());

  auto created = save_bookmark(state, draft_for("short.example"));
  ASSERT_TRUE(created.ok()) << created.error();
  // The resolver receives the normalized text, and the stored URL is the resolved page with its
  // fragment dropped.
  EXPECT_EQ(requests, std::vector<std::string>{"https://short.example/"});
  EXPECT_EQ(live().bookmarks.back()->url, "https://final.example/page");

  // Two addresses that end on the same page are duplicates.
  auto again = save_bookmark(state, draft_for("https://final.example/page"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "That URL is already on your Orvik");

  BookmarkDraft ghost = draft_for("https://a.example/");
  ghost.id = "ghost";
  EXPECT_EQ(save_bookmark(state, ghost).error(), "That URL is already on your Orvik");
  // Requests so far: short, final and ghost, which makes 3.
  EXPECT_EQ(requests.size(), 3u);  // an id no bookmark has is resolved

  EXPECT_EQ(save_bookmark(state, draft_for("fail.example")).error(), "Could not prepare URL resolution: boom");
  // The blank address is refused before resolution, so only "fail" adds a request: 4.
  EXPECT_EQ(save_bookmark(state, draft_for(" ")).error(), "A URL is required");
  EXPECT_EQ(requests.size(), 4u);
}

TEST_F(SaveBookmark, LockedApp) {
  seed(library_of({make_bookmark("one", "https://a.example/")}));
  // An edit is refused before any resolution, while a new bookmark is resolved first and refused
  // afterwards.
  lock_app();
  BookmarkDraft edit = draft_for("https://changed.example/");
  edit.id = "one";
  EXPECT_EQ(save_bookmark(state, edit).error(), "Orvik is locked");
  EXPECT_TRUE(requests.empty());  // refused before any request
  // A new bookmark is checked only after its address was resolved.
  EXPECT_EQ(save_bookmark(state, draft_for("https://new.example/")).error(), "Orvik is locked");
  EXPECT_EQ(requests.size(), 1u);
}

// ---- add_bookmark_batch ----------------------------------------------------

class BatchAdd : public LibraryTest {};

// Batch drafts are appended in order after the existing records, written together, and Html drafts
// queue captures in batch order.
TEST_F(BatchAdd, AddsAllInOrderAndQueuesCaptures) {
  seed(library_of({make_bookmark("one", "https://a.example/")}));
  std::vector<BookmarkDraft> drafts = {draft_for("b.example"), draft_for("c.example"), draft_for("d.example")};
  // The id is ignored: the first draft becomes a new record with an id of its own.
  drafts[0].id = "one";  // ignored: a batch only creates
  drafts[0].archive_mode = ArchiveMode::Html;
  drafts[2].archive_mode = ArchiveMode::Html;
  auto snap = add_bookmark_batch(state, drafts);
  ASSERT_TRUE(snap.ok()) << snap.error();
  Library lib = live();
  ASSERT_EQ(lib.bookmarks.size(), 4u);
  EXPECT_EQ(lib.bookmarks[0]->url, "https://a.example/");
  EXPECT_EQ(lib.bookmarks[1]->url, "https://b.example/");
  EXPECT_EQ(lib.bookmarks[3]->url, "https://d.example/");
  EXPECT_NE(lib.bookmarks[1]->id, "one");
  EXPECT_EQ(count("bookmarks"), 4u);
  // Only drafts 0 and 2 asked for Html, which are the records at index 1 and 3.
  EXPECT_EQ(queue_file_ids(), (std::vector<std::string>{lib.bookmarks[1]->id, lib.bookmarks[3]->id}));
  EXPECT_EQ(snap->bookmarks.size(), 4u);

  // An empty batch succeeds and returns the unchanged snapshot of 4 records.
  auto empty = add_bookmark_batch(state, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->bookmarks.size(), 4u);
}

TEST_F(BatchAdd, RefusesTheWholeBatch) {
  seed(library_of({make_bookmark("one", "https://a.example/")}));
  struct Case {
    std::vector<std::string> urls;
    bool locked;
    const char* error;
  };
  // Errors name the 1-based draft position. Per-draft address checks come before the lock check:
  // the first locked case reports draft 3's blank address, the second, with valid drafts, reports
  // the lock. Duplicates are found within the batch after normalization as well as against the
  // library.
  const Case cases[] = {
      {{"b.example", "c.example", " "}, true, "Bookmark 3: A URL is required"},
      {{"mailto:x", "c.example"}, false, "Bookmark 1: That URL does not look valid"},
      {{"b.example", "c.example"}, true, "Orvik is locked"},
      {{"b.example", "https://b.example/#x"}, false,
       "Bookmark 2: that URL is already on your Orvik or duplicated in this batch"},
      {{"b.example", "a.example"}, false, "Bookmark 2: that URL is already on your Orvik or duplicated in this batch"},
  };
  for (const auto& c : cases) {
    std::vector<BookmarkDraft> drafts;
    for (const auto& u : c.urls) drafts.push_back(draft_for(u));
    if (c.locked) lock_app();
    auto r = add_bookmark_batch(state, drafts);
    // Unlocked after each case so the next one starts unlocked.
    unlock_app();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // A refused batch adds nothing in memory or in the table.
    EXPECT_EQ(live().bookmarks.size(), 1u);
    EXPECT_EQ(count("bookmarks"), 1u);
  }
}

TEST_F(BatchAdd, FailedWriteLeavesNoTrace) {
  // Unlike a single save, a failed batch write leaves nothing in memory and queues no capture.
  break_database();
  std::vector<BookmarkDraft> drafts = {draft_for("b.example")};
  drafts[0].archive_mode = ArchiveMode::Html;
  EXPECT_FALSE(add_bookmark_batch(state, drafts).ok());
  mend_database();
  EXPECT_TRUE(get_snapshot(state)->bookmarks.empty());
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(queue_file_ids(), std::vector<std::string>{"<none>"});
}

}  // namespace
}  // namespace orvik
