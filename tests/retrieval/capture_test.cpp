// capture_archive through the command layer: the copy on disk and on the
// record, download failures, the library changed during a download, removal,
// and requests that must not touch the disk.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "retrieval/archive_store.hpp"
#include "retrieval/copies_fixture.hpp"
#include "store/persist.hpp"
#include "store/relocation.hpp"

namespace orvik::testing {
namespace {

using CaptureTest = CopiesTest;

// Returns the string stored under `key`, or "<absent>" when the key is missing or holds something
// other than a string, so a test can assert that a field was dropped from the answer by comparing
// against "<absent>".
std::string text_at(const json::Value& record, const char* key) {
  const json::Value* v = record.find(key);
  return v && v->is_string() ? v->as_string() : "<absent>";
}
// Looks one level down, inside the record's "archive" object, and returns "<no archive>" when that
// object itself is missing, so a missing object cannot be mistaken for a missing field.
std::string archive_text(const json::Value& record, const char* key) {
  const json::Value* archive = record.find("archive");
  return archive ? text_at(*archive, key) : "<no archive>";
}
// True only when the archive object exists, has the key, and that value reads as true; any missing
// level gives false rather than an error.
bool archive_flag(const json::Value& record, const char* key) {
  const json::Value* archive = record.find("archive");
  return archive && archive->find(key) && archive->find(key)->as_bool();
}

// Follows one bookmark through a first capture, a refresh under the same name and a capture after
// a title change, checking the answer, the files, the database and the queue each time.
TEST_F(CaptureTest, RecordsTheCopyAndReplacesItOnRefresh) {
  const std::string body = html_page("Example", "Hello saved world");
  serve("/page", body);
  const std::string url = server_.url("/page");
  const std::string id = add_bookmark("/page", "Example page", ArchiveMode::Html);
  const Bookmark before = bookmark(id);

  // Runs capture_archive through the command layer and waits for its single answer, whose text is
  // the JSON snapshot the other helpers parse.
  RecordedAnswer first = capture(id, "html");
  ASSERT_TRUE(first.ok) << first.text;
  // The expected folder comes from the same archive_folder_name the code under test uses, so the
  // test depends on title and address alone, not on the name's exact form.
  const std::string name = archive_folder_name("Example page", url);
  json::Value record = bookmark_in(first, id);
  EXPECT_EQ(archive_text(record, "mode"), "html");
  EXPECT_EQ(archive_text(record, "folder"), name);
  EXPECT_TRUE(archive_flag(record, "htmlAvailable"));
  EXPECT_TRUE(archive_flag(record, "textAvailable"));
  // The bookmark's own updatedAt moves as well as the copy's, because recording a copy counts as a
  // change to the bookmark.
  EXPECT_NE(text_at(record, "updatedAt"), before.updated_at);
  // add_bookmark in Html mode queued a request; a successful capture leaves no entry for this
  // bookmark in the answer's pendingArchives.
  EXPECT_TRUE(pending_in(first).empty());
  // The page is kept byte for byte as served; content.txt and manifest.json only need to contain
  // the text and the address.
  EXPECT_EQ(read_file(archives() / name / "page.html"), body);
  EXPECT_NE(read_file(archives() / name / "content.txt").find("Hello saved world"), std::string::npos);
  EXPECT_NE(read_file(archives() / name / "manifest.json").find(url), std::string::npos);
  // Written whole and moved into place: no temporary name is left behind.
  EXPECT_EQ(archive_entries(), std::vector<std::string>{name});

  // The record is in the database, not only in memory.
  auto reloaded = load_app_state(dir_ / app::kDatabaseFileName, dir_ / app::kStoragePreferenceFileName);
  // Reloading from the files on disk, not from the running state, proves the folder name was
  // written to the database.
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
  auto stored = get_snapshot(*reloaded);
  ASSERT_TRUE(stored.ok());
  // front() is enough because the library holds only this one bookmark.
  EXPECT_EQ(stored->bookmarks.front().bookmark->archive.folder, name);
  EXPECT_TRUE(stored->pending_archives.empty());

  // Same title and address: the same folder, new times.
  RecordedAnswer again = capture(id, "html");
  // Refresh with the title unchanged: the folder name must come out the same and be reused.
  ASSERT_TRUE(again.ok) << again.text;
  json::Value refreshed = bookmark_in(again, id);
  EXPECT_EQ(archive_text(refreshed, "folder"), name);
  // Both the copy's time and the bookmark's time change on a refresh, even though the folder
  // stays.
  EXPECT_NE(archive_text(refreshed, "updatedAt"), archive_text(record, "updatedAt"));
  EXPECT_NE(text_at(refreshed, "updatedAt"), text_at(record, "updatedAt"));

  // A new title: a folder of the new name, and the old one is gone.
  resave(id, "Renamed page", ArchiveMode::Html);
  // The resave in Html mode queues a new request, and this capture takes it under the new title.
  RecordedAnswer renamed = capture(id, "html");
  ASSERT_TRUE(renamed.ok) << renamed.text;
  const std::string new_name = archive_folder_name("Renamed page", url);
  EXPECT_EQ(archive_text(bookmark_in(renamed, id), "folder"), new_name);
  // Only the new folder is left, so the capture removed the folder the record named before.
  EXPECT_EQ(archive_entries(), std::vector<std::string>{new_name});
  EXPECT_TRUE(queue().empty());
}

// A download that fails must leave no folder and no record, and must keep a queue entry so the
// worker can try again later.
TEST_F(CaptureTest, FailedDownloadKeepsTheRequestQueuedAndWritesNothing) {
  struct Case {
    std::string path;
    std::string response;
    std::string error;
  };
  // Covers a failing status and an announced Content-Length of 50,000,001 bytes, one byte over the
  // 50,000,000 saved-copy limit.
  const std::vector<Case> cases = {
      {"/missing", http_response(404, "Not Found"), "The page returned HTTP 404 Not Found"},
      // Announced over the limit: refused before any byte of the body.
      {"/huge", "HTTP/1.1 200 OK\r\ncontent-length: 50000001\r\nconnection: close\r\n\r\n",
       "The page is too large to save (the limit is 50 MB)"},
  };
  // Each case adds its own bookmark on its own path. archive_entries is checked after every case,
  // so an empty root at the end also shows that no earlier case left anything behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_.on(c.path, c.response);
    const std::string id = add_bookmark(c.path, "Page " + c.path, ArchiveMode::Html);
    // The queue time set when add_bookmark saved the bookmark, kept for comparison after the
    // capture.
    const auto saved_at = queued_at(id);
    RecordedAnswer a = capture(id, "html");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error);
    // This request's own entry stays for the worker.
    ASSERT_TRUE(queued_at(id).has_value());
    // The entry that survives carries a time other than add_bookmark's, so it is not the untouched
    // original.
    EXPECT_NE(queued_at(id), saved_at);
    EXPECT_FALSE(bookmark(id).archive.folder.has_value());
    // Nothing at all, not even a temporary name, appears under the saved-copy root.
    EXPECT_TRUE(archive_entries().empty());
  }
}

// A body of exactly 50,000,000 bytes is accepted; the refused side of this boundary is covered by
// the declared-length case above.
TEST_F(CaptureTest, AcceptsAPageOfExactlyTheSizeLimit) {
  std::string body = "<!doctype html><p>";
  // resize keeps the short HTML prefix and pads with 'a' up to exactly 50,000,000 bytes.
  body.resize(50'000'000, 'a');
  // Sent chunked with no Content-Length, so the limit can only be enforced by counting bytes as
  // they arrive. 1 << 20 is 1,048,576.
  server_.on("/limit", [&body](Exchange& ex) {
    ex.send("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\nconnection: close\r\n\r\n" + chunked(body, 1 << 20));
  });
  const std::string id = add_bookmark("/limit", "At the limit", ArchiveMode::Html);
  RecordedAnswer a = capture(id, "html");
  ASSERT_TRUE(a.ok) << a.text;
  const auto folder = bookmark(id).archive.folder;
  ASSERT_TRUE(folder.has_value());
  // The stored page.html has exactly the limit's size, so no byte was cut off at the boundary.
  EXPECT_EQ(fs::file_size(archives() / *folder / "page.html"), 50'000'000u);
}

// The bookmark is deleted while its page is held at the server, so the capture finishes against a
// library that no longer has it.
TEST_F(CaptureTest, BookmarkDeletedDuringTheDownloadLeavesNoFolder) {
  auto held = serve_held("/slow", html_page("Slow", "text"));
  const std::string id = add_bookmark("/slow", "Slow page", ArchiveMode::Html);
  auto pending = start_capture(id, "html");
  // Waiting for `arrived` makes sure the request has reached the server before the deletion, so
  // the deletion really falls inside the download.
  ASSERT_TRUE(held->arrived.wait());
  // The deletion goes straight to the library operation, not through the command layer, and must
  // succeed while the download is held.
  ASSERT_TRUE(delete_bookmark(state(), id).ok());
  // Letting the held handler send its page lets the capture run on to its recording step.
  held->released.raise();

  // answer_of waits up to 60 seconds and also checks that the responder was settled exactly once.
  RecordedAnswer a = answer_of(pending);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "That bookmark no longer exists");
  EXPECT_TRUE(archive_entries().empty());
  // The queue is empty afterwards: this capture did not put back an entry for the deleted
  // bookmark.
  EXPECT_TRUE(queue().empty());
}

// The bookmark is saved in mode None while its download is held; the capture then answers ok but
// records no copy.
TEST_F(CaptureTest, BookmarkSavedWithoutCopyDuringTheDownloadRecordsNothing) {
  auto held = serve_held("/slow", html_page("Slow", "text"));
  const std::string id = add_bookmark("/slow", "Slow page", ArchiveMode::Html);
  auto pending = start_capture(id, "html");
  ASSERT_TRUE(held->arrived.wait());
  // Saving in mode None mid-download is what makes the capture record nothing when it resumes.
  resave(id, "Slow page", ArchiveMode::None);
  held->released.raise();

  RecordedAnswer a = answer_of(pending);
  // This outcome counts as success, unlike a deletion, and the answer shows the record in mode
  // "none" with no folder.
  ASSERT_TRUE(a.ok) << a.text;
  json::Value record = bookmark_in(a, id);
  EXPECT_EQ(archive_text(record, "mode"), "none");
  EXPECT_EQ(archive_text(record, "folder"), "<absent>");
  EXPECT_TRUE(queue().empty());
  // Checked before anything is written: no copy is left on disk unrecorded.
  EXPECT_TRUE(archive_entries().empty());
}

// An edit saved in mode "html" queues a new request, so the capture begun
// before it records nothing of the old record; the worker then takes the new one.
TEST_F(CaptureTest, BookmarkEditedDuringTheDownloadIsCapturedAnew) {
  // Built by hand instead of with serve_held so that only the first request is held and the
  // worker's later request is answered at once.
  auto held = std::make_shared<HeldPage>();
  // Registering the page in held_ lets TearDown release it if an assertion ends the test early.
  held_.push_back(held);
  // A shared atomic counter, because the handler is copied into the server and runs on its thread.
  auto served = std::make_shared<std::atomic<int>>(0);
  server_.on("/page", [held, served](Exchange& ex) {
    // fetch_add returns the value before the increment, so only the request that sees 0, the first
    // one, waits.
    if (served->fetch_add(1) == 0) {
      held->arrived.raise();
      // The 60-second cap lets the handler return even if the test never raises `released`.
      held->released.wait(std::chrono::seconds(60));
    }
    ex.send(http_response(200, "OK", {}, html_page("Page", "text")));
  });
  const std::string id = add_bookmark("/page", "Old title", ArchiveMode::Html);
  auto pending = start_capture(id, "html");
  ASSERT_TRUE(held->arrived.wait());
  // The edit under a new title queues a fresh request while the first download is held.
  resave(id, "New title", ArchiveMode::Html);
  held->released.raise();

  RecordedAnswer a = answer_of(pending);
  ASSERT_TRUE(a.ok) << a.text;
  // The resumed capture answers ok but leaves no folder on the record.
  EXPECT_EQ(archive_text(bookmark_in(a, id), "folder"), "<absent>");
  // The answer's queue holds exactly this bookmark's id, the entry the edit queued.
  EXPECT_EQ(pending_in(a), std::vector<std::string>{id});

  // The worker fetches the page a second time, unheld, and records it under the new title.
  ASSERT_TRUE(call("process_pending_archives", "{}").ok);
  EXPECT_EQ(bookmark(id).archive.folder, archive_folder_name("New title", server_.url("/page")));
  EXPECT_TRUE(queue().empty());
}

// A copy written beside the old database after a move would be recorded but
// never found: the request waits in the queue for the new place instead.
TEST_F(CaptureTest, StorageMovedDuringTheDownloadLeavesTheRequestQueued) {
  // The same first-request-only hold as above, here used to move the storage mid-download.
  auto held = std::make_shared<HeldPage>();
  held_.push_back(held);
  auto served = std::make_shared<std::atomic<int>>(0);
  server_.on("/page", [held, served](Exchange& ex) {
    if (served->fetch_add(1) == 0) {
      held->arrived.raise();
      held->released.wait(std::chrono::seconds(60));
    }
    ex.send(http_response(200, "OK", {}, html_page("Page", "text")));
  });
  const std::string id = add_bookmark("/page", "Page", ArchiveMode::Html);
  auto pending = start_capture(id, "html");
  ASSERT_TRUE(held->arrived.wait());
  const fs::path moved = dir_ / "moved";
  // The database and saved copies move to dir_/moved while the page is held.
  auto relocated = relocate_storage(state(), moved.string(), "library.sqlite3", false);
  ASSERT_TRUE(relocated.ok()) << relocated.error();
  held->released.raise();

  RecordedAnswer a = answer_of(pending);
  ASSERT_TRUE(a.ok) << a.text;
  // After the move the resumed capture records no folder and keeps the request queued.
  EXPECT_EQ(archive_text(bookmark_in(a, id), "folder"), "<absent>");
  EXPECT_EQ(pending_in(a), std::vector<std::string>{id});
  // Nothing was written under the old saved-copy root either.
  EXPECT_TRUE(archive_entries().empty());

  // The worker picks up the queued request and writes the copy under the new location.
  ASSERT_TRUE(call("process_pending_archives", "{}").ok);
  const auto folder = bookmark(id).archive.folder;
  ASSERT_TRUE(folder.has_value());
  // The page lands under moved/archives, beside the moved database.
  EXPECT_TRUE(fs::is_regular_file(moved / "archives" / *folder / "page.html"));
  EXPECT_TRUE(queue().empty());
}

// Two captures of one bookmark overlap, and only the one that was requested later may be recorded.
TEST_F(CaptureTest, OfTwoRefreshesTheLaterRequestIsRecorded) {
  auto held = std::make_shared<HeldPage>();
  held_.push_back(held);
  auto served = std::make_shared<std::atomic<int>>(0);
  server_.on("/page", [held, served](Exchange& ex) {
    if (served->fetch_add(1) == 0) {
      held->arrived.raise();
      held->released.wait(std::chrono::seconds(60));
    }
    ex.send(http_response(200, "OK", {}, html_page("Page", "text")));
  });
  const std::string id = add_bookmark("/page", "Page", ArchiveMode::Html);

  // The earlier capture's request is the server's first, so it is held.
  auto earlier = start_capture(id, "html");
  ASSERT_TRUE(held->arrived.wait());
  // This capture's request is the second one, answered at once, so it finishes while the earlier
  // one is still held.
  RecordedAnswer later = capture(id, "html");
  ASSERT_TRUE(later.ok) << later.text;
  // The record the later capture wrote, kept to check that the earlier capture does not overwrite
  // it.
  const Bookmark recorded = bookmark(id);
  ASSERT_TRUE(recorded.archive.folder.has_value());
  held->released.raise();

  RecordedAnswer first = answer_of(earlier);
  ASSERT_TRUE(first.ok) << first.text;
  // Its queue entry was replaced: the earlier capture records nothing.
  EXPECT_EQ(bookmark(id).archive.updated_at, recorded.archive.updated_at);
  // The bookmark's own time is unchanged too.
  EXPECT_EQ(bookmark(id).updated_at, recorded.updated_at);
  EXPECT_TRUE(queue().empty());
}

// The app is locked mid-download; the capture must refuse without writing anything or dropping its
// request.
TEST_F(CaptureTest, AppLockedDuringTheDownloadWritesNothing) {
  auto held = serve_held("/slow", html_page("Slow", "text"));
  const std::string id = add_bookmark("/slow", "Slow page", ArchiveMode::Html);
  auto pending = start_capture(id, "html");
  ASSERT_TRUE(held->arrived.wait());
  // set_locked writes the flag in the shared state that the command checks.
  set_locked(true);
  held->released.raise();

  RecordedAnswer a = answer_of(pending);
  EXPECT_FALSE(a.ok);
  // The resumed capture refuses with the lock message.
  EXPECT_EQ(a.text, "Orvik is locked");
  set_locked(false);
  EXPECT_TRUE(archive_entries().empty());
  // The request stays queued, so it can be taken again once the app is unlocked.
  EXPECT_TRUE(queued_at(id).has_value());
  EXPECT_FALSE(bookmark(id).archive.folder.has_value());
}

// Capturing in mode "none" removes the copy and every queue entry for the bookmark, and does the
// same when there is nothing to remove.
TEST_F(CaptureTest, RemovalClearsTheCopyAndEveryQueueEntry) {
  serve("/page", html_page("Page", "text"));
  const std::string id = add_bookmark("/page", "Page", ArchiveMode::Html);
  ASSERT_TRUE(capture(id, "html").ok);
  ASSERT_EQ(archive_entries().size(), 1u);
  // A second request queued after the copy exists, so the removal has both a folder and an entry
  // to clear.
  ASSERT_TRUE(enqueue_pending_archive(state(), id, ArchiveMode::Html).ok());

  // With a copy, then again with none: both clear the fields and set a new time.
  for (int round = 0; round < 2; ++round) {
    // Round 0 starts with a folder and a queue entry; round 1 starts with neither.
    SCOPED_TRACE(round);
    const Bookmark before = bookmark(id);
    RecordedAnswer a = capture(id, "none");
    ASSERT_TRUE(a.ok) << a.text;
    json::Value record = bookmark_in(a, id);
    EXPECT_EQ(archive_text(record, "mode"), "none");
    EXPECT_EQ(archive_text(record, "folder"), "<absent>");
    // The copy's own time disappears along with the folder.
    EXPECT_EQ(archive_text(record, "updatedAt"), "<absent>");
    // The bookmark's time still changes in round 1, when there was nothing to remove.
    EXPECT_NE(text_at(record, "updatedAt"), before.updated_at);
    EXPECT_TRUE(pending_in(a).empty());
    // The saved-copy root is empty after both rounds.
    EXPECT_TRUE(archive_entries().empty());
  }
}

// A saved copy leaves the disk only once the database no longer names it: a
// capture under a new folder name, or a removal, whose database write fails
// keeps the copy the database still names, whole.
TEST_F(CaptureTest, TheCopyTheDatabaseNamesStaysWhenTheWriteFails) {
  // Gives the bookmark a stored copy under its old title, then changes the title so that an Html
  // capture would pick a new folder name.
  serve("/page", html_page("Page", "text"));
  const std::string id = add_bookmark("/page", "Old title", ArchiveMode::Html);
  ASSERT_TRUE(capture(id, "html").ok);
  // The folder the database names, which must survive both failing writes.
  const std::string stored_name = archive_folder_name("Old title", server_.url("/page"));
  // The resave changes the title; from then on an Html capture would pick another folder.
  resave(id, "New title", ArchiveMode::Html);

  const fs::path db = dir_ / app::kDatabaseFileName;
  // The Html case tries to replace the folder, the None case to remove it; both start from the
  // same database, because the first write fails.
  for (const char* mode : {"html", "none"}) {
    SCOPED_TRACE(mode);
    // A folder in the database file's place: the write cannot open it.
    fs::rename(db, dir_ / "database-aside");
    // With a directory at the database file's path the capture's write cannot open it; the real
    // file waits under another name.
    fs::create_directory(db);
    RecordedAnswer a = capture(id, mode);
    // The real database is put back before the checks, so the reload reads what the failed capture
    // left.
    fs::remove(db);
    fs::rename(dir_ / "database-aside", db);
    // The failed write turns the whole capture into an error.
    EXPECT_FALSE(a.ok);

    // Loads a new state from the restored database file rather than trusting the running one.
    auto reloaded = load_app_state(db, dir_ / app::kStoragePreferenceFileName);
    ASSERT_TRUE(reloaded.ok()) << reloaded.error();
    auto stored = get_snapshot(*reloaded);
    ASSERT_TRUE(stored.ok());
    // The database still names the folder from before the failure.
    EXPECT_EQ(stored->bookmarks.front().bookmark->archive.folder, stored_name);
    // All three files of the old copy are still present.
    for (const char* file : {"page.html", "content.txt", "manifest.json"}) {
      EXPECT_TRUE(fs::is_regular_file(archives() / stored_name / file)) << file;
    }
  }
}

// A record whose folder points outside the saved-copy root must not cause files outside it to be
// replaced or deleted.
TEST_F(CaptureTest, RecordedFolderOutsideTheRootIsNeverTouched) {
  const std::string id = add_bookmark("/page", "Page", ArchiveMode::Html);
  // A damaged record pointing out of the saved-copy root.
  write_file(dir_ / "outside" / "keep.txt", "mine");
  {
    // Editing the library under its lock: the front bookmark is copied, changed and swapped in,
    // rather than changed in place.
    auto guard = lock_library(state());
    ASSERT_TRUE(guard.ok());
    auto changed = std::make_shared<Bookmark>(*(*guard)->bookmarks.front());
    changed->archive.folder = "../outside";
    (*guard)->bookmarks.front() = changed;
    // Persisting the change means the capture's own reads see the bad folder in the database too.
    ASSERT_TRUE(persist_library(state(), **guard).ok());
  }
  serve("/page", html_page("Page", "text"));
  RecordedAnswer captured = capture(id, "html");
  ASSERT_TRUE(captured.ok) << captured.text;
  // The capture succeeds and the file outside the root is unchanged.
  EXPECT_EQ(read_file(dir_ / "outside" / "keep.txt"), "mine");

  // The resave queues an Html request again before the removal case.
  resave(id, "Page", ArchiveMode::Html);
  {
    // This time the bad folder is set only in memory, without persisting.
    auto guard = lock_library(state());
    ASSERT_TRUE(guard.ok());
    auto changed = std::make_shared<Bookmark>(*(*guard)->bookmarks.front());
    changed->archive.folder = "../outside";
    (*guard)->bookmarks.front() = changed;
  }
  // The removal answers ok and clears the folder from the record; the outside file stays.
  RecordedAnswer removed = capture(id, "none");
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(read_file(dir_ / "outside" / "keep.txt"), "mine");
  EXPECT_FALSE(bookmark(id).archive.folder.has_value());
}

// A copy asked for a bookmark kept without one: nothing downloaded, nothing
// written, the queue as it is.
TEST_F(CaptureTest, CopyOfABookmarkInModeNoneDownloadsNothing) {
  // A bookmark in mode None asked for an Html copy: no download, no files.
  serve("/plain", html_page("Plain", "text"));
  const std::string id = add_bookmark("/plain", "Plain", ArchiveMode::None);
  RecordedAnswer a = capture(id, "html");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(archive_text(bookmark_in(a, id), "mode"), "none");
  // The server never received a request for this page.
  EXPECT_EQ(requests_for("/plain"), 0u);
  EXPECT_TRUE(archive_entries().empty());
  // The answer still lists a pending entry for this id, though no download was made.
  EXPECT_EQ(pending_in(a), std::vector<std::string>{id});
}

// Bad arguments and a locked app are each refused, and none of them changes the bookmark, the
// queue or the server's record of requests.
TEST_F(CaptureTest, RefusalsChangeNothing) {
  const std::string id = add_bookmark("/page", "Page", ArchiveMode::None);
  struct Case {
    std::string args;
    std::string error;
  };
  // The shared start of the argument errors about `mode`; a missing id has its own wording, naming
  // `id` instead.
  const std::string prefix = "invalid args `mode` for command `capture_archive`: ";
  const std::vector<Case> cases = {
      {R"({"id": "no-such-id", "mode": "html"})", "That bookmark no longer exists"},
      {R"({"id": "no-such-id", "mode": "none"})", "That bookmark no longer exists"},
      {R"({"id": ")" + id + R"(", "mode": "HTML"})", prefix + "unknown variant `HTML`, expected `none` or `html`"},
      {R"({"mode": "html"})",
       "invalid args `id` for command `capture_archive`: command capture_archive missing required key id"},
      {R"({"id": ")" + id + R"("})",
       prefix + "command capture_archive missing required key mode"},
  };
  // The whole record is compared at the end, so any change to any field is caught.
  const Bookmark before = bookmark(id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    RecordedAnswer a = call("capture_archive", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error);
  }
  // Both modes are refused with the lock message while the app is locked.
  set_locked(true);
  for (const char* mode : {"html", "none"}) {
    RecordedAnswer a = capture(id, mode);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Orvik is locked");
  }
  set_locked(false);
  // After every refusal the bookmark still equals the copy taken before the first one.
  EXPECT_EQ(bookmark(id), before);
  EXPECT_TRUE(queue().empty());
  // No refusal reached the network.
  EXPECT_EQ(server_.requests().size(), 0u);
}

}  // namespace
}  // namespace orvik::testing
