/*
 * Tests the queue of pending archive requests that a SharedState keeps in memory and mirrors to a
 * JSON file. make_state points every path of a new state into a fresh temporary folder and seeds
 * the queue from a given list. file_queue parses that file back, so each test can set it beside
 * the in-memory queue that read_pending_archives returns. The tests cover which entries enqueue
 * and dequeue replace or remove, a rewrite that fails because its temporary file is blocked, the
 * worker flag that copies of a state share, and the error each call returns once its lock is
 * poisoned.
 */
#include "store/pending.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/settings_files.hpp"
#include "store/snapshot.hpp"
#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
namespace fs = std::filesystem;

namespace {

SharedState make_state(const TempDir& dir, std::vector<PendingArchive> queue = {}) {
  return make_shared_state(Library{}, dir / "orvik.sqlite3", dir / "storage-preference.json", SecurityPreference{},
                           std::move(queue), ApiServerController{});
}

// Records a test failure and returns an empty list when the file cannot be read or parsed, so
// callers compare against {} instead of dereferencing a failed result.
std::vector<PendingArchive> file_queue(const SharedState& s) {
  auto text = read_text_file(s.pending_archives_path);
  EXPECT_TRUE(text.ok());
  if (!text.ok()) return {};
  auto queue = read_pending_archives_text(*text);
  EXPECT_TRUE(queue.ok());
  return queue.ok() ? *queue : std::vector<PendingArchive>{};
}

std::vector<std::string> ids(const std::vector<PendingArchive>& queue) {
  std::vector<std::string> out;
  for (const auto& p : queue) out.push_back(p.id);
  return out;
}

}  // namespace

TEST(PendingQueue, EnqueueReplacesTheBookmarksEntryAtTheEnd) {
  TempDir dir;
  SharedState s = make_state(dir);
  auto first = enqueue_pending_archive(s, "a", ArchiveMode::Html);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(enqueue_pending_archive(s, "b", ArchiveMode::Html).ok());
  // Enqueueing an id again drops its earlier entry whatever that entry's mode was and appends a
  // new one, so a, b becomes b, a.
  auto again = enqueue_pending_archive(s, "a", ArchiveMode::None);
  ASSERT_TRUE(again.ok());

  auto queue = *read_pending_archives(s);
  ASSERT_EQ(ids(queue), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(queue[1].mode, ArchiveMode::None);
  // The enqueue result is the timestamp it stored, and that timestamp carries a +00:00 offset.
  EXPECT_EQ(queue[1].queued_at, *again);
  EXPECT_TRUE(queue[1].queued_at.ends_with("+00:00"));
  EXPECT_EQ(file_queue(s), queue);
}

TEST(PendingQueue, DequeueMatchesIdModeAndTime) {
  TempDir dir;
  // Two entries for "a" that differ in mode and time let each dequeue filter be checked on its
  // own.
  std::vector<PendingArchive> start{{"a", ArchiveMode::Html, "t1"},
                                    {"b", ArchiveMode::Html, "t2"},
                                    {"a", ArchiveMode::None, "t3"},
                                    {"c", ArchiveMode::Html, "t4"}};
  SharedState s = make_state(dir, start);

  // Nothing matches: no file is written.
  ASSERT_TRUE(dequeue_pending_archive(s, "zzz").ok());
  // No "b" entry has mode None and no "c" entry has that time, so neither call matches anything.
  ASSERT_TRUE(dequeue_pending_archive(s, "b", ArchiveMode::None).ok());
  ASSERT_TRUE(dequeue_pending_archive(s, "c", ArchiveMode::Html, std::string("other time")).ok());
  // The start queue was only handed to memory, so a missing file proves that a dequeue which
  // matches nothing skips the write.
  EXPECT_FALSE(fs::exists(s.pending_archives_path));
  EXPECT_EQ(*read_pending_archives(s), start);

  // With a mode only that mode's entries go.
  ASSERT_TRUE(dequeue_pending_archive(s, "a", ArchiveMode::None).ok());
  // Only the None entry of "a" (t3) goes, and the Html entry at t1 stays first.
  EXPECT_EQ(ids(*read_pending_archives(s)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(file_queue(s), *read_pending_archives(s));

  // With mode and time exactly that entry goes.
  ASSERT_TRUE(dequeue_pending_archive(s, "c", ArchiveMode::Html, std::string("t4")).ok());
  EXPECT_EQ(ids(*read_pending_archives(s)), (std::vector<std::string>{"a", "b"}));

  // The id alone removes every request of the bookmark.
  ASSERT_TRUE(enqueue_pending_archive(s, "b", ArchiveMode::Html).ok());
  ASSERT_TRUE(dequeue_pending_archive(s, "b").ok());
  EXPECT_EQ(ids(*read_pending_archives(s)), (std::vector<std::string>{"a"}));
  // The file is a JSON array indented by two spaces, with the keys id, mode and queuedAt and no
  // trailing newline.
  EXPECT_EQ(read_file(s.pending_archives_path),
            "[\n  {\n    \"id\": \"a\",\n    \"mode\": \"html\",\n    \"queuedAt\": \"t1\"\n  }\n]");
}

TEST(PendingQueue, FailedRewriteKeepsTheChangeInMemory) {
  TempDir dir;
  SharedState s = make_state(dir);
  ASSERT_TRUE(enqueue_pending_archive(s, "a", ArchiveMode::Html).ok());
  // Kept so the test can show that the later failed rewrites leave the file's bytes alone.
  const std::string written = read_file(s.pending_archives_path);

  // A folder in the temporary file's place makes every rewrite fail.
  fs::create_directory(dir / "pending-archives.tmp");
  auto r = enqueue_pending_archive(s, "b", ArchiveMode::Html);
  ASSERT_FALSE(r.ok());
  // rfind at position 0 tests for a prefix: the error starts with the write message and then gives
  // the cause.
  EXPECT_EQ(r.error().rfind("Could not write Orvik data: ", 0), 0u) << r.error();
  // The change still reaches memory even though the write failed.
  EXPECT_EQ(ids(*read_pending_archives(s)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_file(s.pending_archives_path), written);
  {
    // A snapshot taken while writes fail sees the in-memory queue, not the file.
    auto data = lock_library(s);
    ASSERT_TRUE(data.ok());
    auto snapshot = library_view(s, **data);
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ(ids(snapshot->pending_archives), (std::vector<std::string>{"a", "b"}));
  }
  // Dequeue acts the same way: it reports the failed write and still removes "a" in memory.
  auto removed = dequeue_pending_archive(s, "a");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(ids(*read_pending_archives(s)), (std::vector<std::string>{"b"}));

  // The next successful rewrite stores the whole list.
  fs::remove(dir / "pending-archives.tmp");
  ASSERT_TRUE(enqueue_pending_archive(s, "c", ArchiveMode::None).ok());
  // "b", queued while writes were failing, reaches the file together with "c".
  EXPECT_EQ(ids(file_queue(s)), (std::vector<std::string>{"b", "c"}));
}

TEST(PendingQueue, WorkerFlagLetsOneRunAtATime) {
  TempDir dir;
  SharedState s = make_state(dir);
  // The copy shares the worker flag, so a claim made through either state blocks the other.
  SharedState copy = s;
  // A claim returns true only when the flag was free and the claim took it.
  EXPECT_TRUE(*claim_archive_worker(s));
  EXPECT_FALSE(*claim_archive_worker(copy));
  // Release works through any copy, not only through the one that claimed.
  ASSERT_TRUE(release_archive_worker(copy).ok());
  EXPECT_TRUE(*claim_archive_worker(copy));
  EXPECT_FALSE(*claim_archive_worker(s));
}

TEST(PendingQueue, PoisonedLocks) {
  TempDir dir;
  SharedState s = make_state(dir, {{"a", ArchiveMode::Html, "t"}});
  // Once the queue lock is poisoned, every queue call fails with the same message.
  s.pending_archives->poison_for_test();
  const std::string text = "Orvik pending archive lock was poisoned";
  EXPECT_EQ(read_pending_archives(s).error(), text);
  EXPECT_EQ(enqueue_pending_archive(s, "b", ArchiveMode::Html).error(), text);
  EXPECT_EQ(dequeue_pending_archive(s, "a").error(), text);
  // The start queue never reached the file, and none of the failing calls wrote it.
  EXPECT_FALSE(fs::exists(s.pending_archives_path));

  // The worker flag has its own lock, poisoned separately from the queue's.
  s.archive_worker->poison_for_test();
  EXPECT_EQ(claim_archive_worker(s).error(), "Orvik archive worker lock was poisoned");
  EXPECT_EQ(release_archive_worker(s).error(), "Orvik archive worker lock was poisoned");
}
