// process_pending_archives through the command layer: which entries a run
// tries and how often, what a failure leaves in the queue and on standard
// error, one run at a time, and the worker flag released on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "retrieval/copies_fixture.hpp"
#include "retrieval/pending_worker.hpp"

namespace orvik::testing {
namespace {

using WorkerTest = CopiesTest;

PendingArchive entry(std::string id, std::string queued_at) {
  return PendingArchive{std::move(id), ArchiveMode::Html, std::move(queued_at)};
}

TEST(DropListedPairs, KeepsTheUnlistedEntriesInOrder) {
  const std::vector<PendingArchive> queue = {entry("a", "t1"), entry("b", "t1"), entry("a", "t2"),
                                             entry("c", "t3")};
  struct Case {
    std::vector<PendingPair> tried;
    std::vector<std::string> kept;  // "id@queuedAt"
  };
  const std::vector<Case> cases = {
      {{}, {"a@t1", "b@t1", "a@t2", "c@t3"}},
      {{{"a", "t1"}}, {"b@t1", "a@t2", "c@t3"}},
      // Both texts must match: a requeued entry (new time) is kept.
      {{{"a", "t2"}, {"b", "t2"}, {"c", "t1"}}, {"a@t1", "b@t1", "c@t3"}},
      // Compared byte for byte: no trimming, no case folding.
      {{{"A", "t1"}, {"b ", "t1"}, {"c", "T3"}}, {"a@t1", "b@t1", "a@t2", "c@t3"}},
      {{{"c", "t3"}, {"b", "t1"}, {"a", "t2"}, {"a", "t1"}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& p : drop_listed_pairs(queue, c.tried)) kept.push_back(p.id + "@" + p.queued_at);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(WorkerTest, EmptyQueueAnswersTheSnapshotAndFreesTheFlag) {
  RecordedAnswer a = call("process_pending_archives", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(pending_in(a).empty());
  auto claimed = claim_archive_worker(state());
  ASSERT_TRUE(claimed.ok());
  EXPECT_TRUE(*claimed);
  ASSERT_TRUE(release_archive_worker(state()).ok());
}

// The road of a bookmark saved with a copy: the save queues it, the run captures it.
TEST_F(WorkerTest, BookmarkSavedWithACopyGetsItFromTheRun) {
  serve("/article", html_page("Article", "Words worth keeping"));
  RecordedAnswer saved = call("save_bookmark", R"({"draft": {"url": ")" + server_.url("/article") +
                                                   R"(", "title": "Article", "archiveMode": "html"}})");
  ASSERT_TRUE(saved.ok) << saved.text;
  ASSERT_EQ(pending_in(saved).size(), 1u);
  const std::string id = pending_in(saved).front();

  RecordedAnswer a = call("process_pending_archives", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(pending_in(a).empty());
  const auto folder = bookmark(id).archive.folder;
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(read_file(archives() / *folder / "content.txt").find("Words worth keeping"), std::string::npos);
}

TEST_F(WorkerTest, EachEntryIsTriedOnceAndOnlyFailuresStay) {
  serve("/good", html_page("Good", "text"));
  const std::string good = add_bookmark("/good", "Good", ArchiveMode::Html);
  const std::string failing = add_bookmark("/missing", "Missing", ArchiveMode::Html);
  const auto failing_at = queued_at(failing);
  // An entry whose bookmark is gone leaves silently.
  ASSERT_TRUE(enqueue_pending_archive(state(), "gone-bookmark", ArchiveMode::Html).ok());

  ::testing::internal::CaptureStderr();
  RecordedAnswer a = call("process_pending_archives", "{}");
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(err, "Could not finish pending saved copy for " + failing + ": The page returned HTTP 404 Not Found\n");
  EXPECT_EQ(pending_in(a), std::vector<std::string>{failing});
  EXPECT_EQ(queue(), (std::vector<PendingArchive>{entry(failing, *failing_at)}));
  EXPECT_EQ(requests_for("/missing"), 1u);
  EXPECT_TRUE(bookmark(good).archive.folder.has_value());

  // The next run tries it again.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call("process_pending_archives", "{}").ok);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(requests_for("/missing"), 2u);
  EXPECT_EQ(requests_for("/good"), 1u);
}

// Credentials of a bookmark's address never reach standard error.
TEST_F(WorkerTest, FailureLineNamesNoCredentials) {
  BookmarkDraft draft;
  draft.url = "http://reader:s3cret@127.0.0.1:" + std::to_string(closed_port()) + "/private";
  draft.title = "Private";
  draft.archive_mode = ArchiveMode::Html;
  auto saved = store_bookmark_draft(state(), draft);
  ASSERT_TRUE(saved.ok()) << saved.error();
  const std::string id = saved->bookmarks.back().bookmark->id;

  ::testing::internal::CaptureStderr();
  RecordedAnswer a = call("process_pending_archives", "{}");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(err.rfind("Could not finish pending saved copy for " + id + ": Could not fetch page details: ", 0), 0u)
      << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  EXPECT_EQ(err.find("reader"), std::string::npos) << err;
  EXPECT_EQ(queue().size(), 1u);
}

TEST_F(WorkerTest, ASecondCallDuringARunAnswersAtOnce) {
  auto held = serve_held("/slow", html_page("Slow", "text"));
  const std::string id = add_bookmark("/slow", "Slow", ArchiveMode::Html);
  auto running = start("process_pending_archives", "{}");
  ASSERT_TRUE(held->arrived.wait());

  RecordedAnswer second = call("process_pending_archives", "{}");
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(pending_in(second), std::vector<std::string>{id});
  held->released.raise();

  RecordedAnswer first = answer_of(running);
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_TRUE(pending_in(first).empty());
  EXPECT_EQ(requests_for("/slow"), 1u);
}

TEST_F(WorkerTest, LockedAppKeepsEveryEntry) {
  const std::string one = add_bookmark("/one", "One", ArchiveMode::Html);
  const std::string two = add_bookmark("/two", "Two", ArchiveMode::Html);
  const auto before = queue();
  set_locked(true);

  ::testing::internal::CaptureStderr();
  RecordedAnswer a = call("process_pending_archives", "{}");
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Orvik is locked");
  EXPECT_EQ(err, "Could not finish pending saved copy for " + one + ": Orvik is locked\n" +
                     "Could not finish pending saved copy for " + two + ": Orvik is locked\n");
  set_locked(false);
  EXPECT_EQ(queue(), before);
  EXPECT_TRUE(server_.requests().empty());
  auto claimed = claim_archive_worker(state());
  ASSERT_TRUE(claimed.ok());
  EXPECT_TRUE(*claimed);
}

TEST_F(WorkerTest, BookmarkQueuedAgainDuringTheRunIsCapturedAgain) {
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
  auto running = start("process_pending_archives", "{}");
  ASSERT_TRUE(held->arrived.wait());
  ASSERT_TRUE(enqueue_pending_archive(state(), id, ArchiveMode::Html).ok());
  held->released.raise();

  RecordedAnswer a = answer_of(running);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(requests_for("/page"), 2u);
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(bookmark(id).archive.folder.has_value());
}

// A capture left unrecorded without an error (here: a bookmark kept without
// a copy) keeps its entry and is not tried again within the run.
TEST_F(WorkerTest, UnrecordedCaptureStaysQueuedWithoutADownload) {
  serve("/plain", html_page("Plain", "text"));
  const std::string id = add_bookmark("/plain", "Plain", ArchiveMode::None);
  ASSERT_TRUE(enqueue_pending_archive(state(), id, ArchiveMode::Html).ok());
  const auto before = queue();

  ::testing::internal::CaptureStderr();
  RecordedAnswer a = call("process_pending_archives", "{}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(queue(), before);
  EXPECT_EQ(requests_for("/plain"), 0u);
  EXPECT_TRUE(archive_entries().empty());
}

TEST_F(WorkerTest, PoisonedLocksEndTheRunAndFreeTheFlag) {
  struct Case {
    const char* name;
    void (*poison)(const SharedState&);
    std::string error;
    bool flag_usable;
  };
  const std::vector<Case> cases = {
      {"queue", [](const SharedState& s) { s.pending_archives->poison_for_test(); },
       "Orvik pending archive lock was poisoned", true},
      {"worker flag", [](const SharedState& s) { s.archive_worker->poison_for_test(); },
       "Orvik archive worker lock was poisoned", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    auto loaded = load_app_state(folder / app::kDatabaseFileName, folder / app::kStoragePreferenceFileName);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    app::manage_state(*loaded);
    c.poison(*loaded);
    RecordedAnswer a = call("process_pending_archives", "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error);
    if (c.flag_usable) {
      auto claimed = claim_archive_worker(*loaded);
      ASSERT_TRUE(claimed.ok());
      EXPECT_TRUE(*claimed);
    }
  }
}

}  // namespace
}  // namespace orvik::testing
