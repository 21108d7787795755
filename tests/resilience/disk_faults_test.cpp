// Every kind of write meets a full disk and a read-only folder: it answers
// its own error text, keeps the change in memory and leaves the old file as
// it was; once the fault is gone, the next write stores everything.
//
// A full disk is a file size limit of 0 (writes fail with EFBIG). A read-only
// folder is one without write permission; since root ignores permission
// bits, each case runs in a child process that drops to "nobody" first.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "csv/export.hpp"
#include "library/operations.hpp"
#include "retrieval/archive_folders.hpp"
#include "retrieval/archive_store.hpp"
#include "store/load.hpp"
#include "store/pending.hpp"
#include "store/persist.hpp"
#include "store/relocation.hpp"
#include "store/settings_files.hpp"
#include "temp_dir.hpp"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Each test in the suite runs once for each of these two faults.
enum class Fault { FullDisk, ReadOnlyFolder };

// The fault on the folder (read-only) or on the whole process (full disk).
class DiskFault {
 public:
  // The fault starts in the constructor and ends at lift or destruction. A scoped block around the
  // failing call therefore bounds it, and the checks after the block run without it.
  DiskFault(Fault kind, fs::path folder) : kind_(kind), folder_(std::move(folder)) {
    if (kind_ == Fault::FullDisk) {
      ::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &saved_);
      // Only the soft limit drops to 0. Keeping the hard limit lets the process, even as nobody,
      // raise the soft limit back in lift.
      rlimit none{0, saved_.rlim_max};
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    } else {
      // chmod needs the caller to own the folder; in_child arranges this when running as root.
      EXPECT_EQ(::chmod(folder_.c_str(), 0555), 0);
    }
  }
  // A failed ASSERT that leaves the scope early still lifts the fault here.
  ~DiskFault() { lift(); }
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    if (kind_ == Fault::FullDisk) {
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved_), 0);
    } else {
      EXPECT_EQ(::chmod(folder_.c_str(), 0755), 0);
    }
  }

 private:
  Fault kind_;
  fs::path folder_;
  rlimit saved_{};
  bool lifted_ = false;
};

// Runs `body` in a child process, as "nobody" when this process is root (the
// folder is handed over first); the child's failures fail the test.
void in_child(const fs::path& folder, const std::function<void()>& body) {
  bool drop = ::geteuid() == 0;
  const uid_t nobody = 65534;
  if (drop) {
    // Every entry under the folder must belong to nobody so that the child can write there and
    // chmod it. After the first refused chown, && stops any further attempts.
    bool handed_over = ::chown(folder.c_str(), nobody, nobody) == 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      handed_over = handed_over && ::chown(entry.path().c_str(), nobody, nobody) == 0;
    }
    // The skip returns from in_child, so body never runs.
    if (!handed_over) GTEST_SKIP() << "root here cannot hand a folder to nobody";
  }
  // Flushing before fork keeps output buffered in this process from being written a second time by
  // the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Supplementary groups and the group are dropped before the user, since after setuid the
    // process can no longer change them. Exit code 77 tells the parent to skip.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      std::fprintf(stderr, "cannot drop to nobody\n");
      ::_exit(77);
    }
    // Assertion failures in body are recorded only in the child's copy of the test state. An
    // ASSERT returns only from the lambda, so control still reaches the exit that reports the
    // failures through the status.
    body();
    // _exit skips atexit handlers and stdio flushing, so output is flushed by hand first.
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop root's privileges here";
  // A child killed by a signal is not WIFEXITED, so it counts as a failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed (status " << status << ")";
}

struct LibraryFolder {
  fs::path root;
  fs::path database() const { return root / "orvik.sqlite3"; }
  SharedState load() const {
    auto loaded = load_app_state(database(), root / "storage-preference.json");
    // A load failure records a test failure and yields a default SharedState, so the caller
    // carries on instead of stopping.
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    return loaded.ok() ? std::move(loaded).value() : SharedState{};
  }
};

BookmarkDraft draft(const std::string& url, std::string notes = {}) {
  BookmarkDraft d;
  d.url = url;
  // Empty notes are left unset rather than stored as an empty text.
  if (!notes.empty()) d.notes = std::move(notes);
  return d;
}

std::vector<std::string> urls_in(const SharedState& state) {
  std::vector<std::string> urls;
  auto guard = lock_library(state);
  EXPECT_TRUE(guard.ok());
  if (guard.ok()) {
    for (const auto& b : (*guard)->bookmarks) urls.push_back(b->url);
  }
  // Sorting makes comparisons independent of the order in which the library holds its bookmarks.
  std::sort(urls.begin(), urls.end());
  return urls;
}

std::string integrity_of(const fs::path& database) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  // Opening read-only keeps the check from creating or changing the file. The answer is the first
  // row of integrity_check, which is "ok" for a sound file.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // The handle is closed even when opening failed, since SQLite may allocate one even then.
  sqlite3_close(db);
  return answer;
}

// The texts a failed database write may give: which step meets the fault
// first is up to SQLite's journal.
const std::vector<std::string> kWriterTexts = {
    "Could not open the Orvik database: ",          "Could not initialize the Orvik database: ",
    "Could not start a Orvik database transaction: ", "Could not save a Orvik collection: ",
    "Could not save a Orvik bookmark: ",            "Could not update Orvik bookmark tags: ",
    "Could not save a Orvik bookmark tag: ",        "Could not save Orvik database metadata: ",
    "Could not commit the Orvik database update: ", "Could not create Orvik data folder: ",
    "Could not delete a Orvik bookmark: ",          "Could not delete a Orvik collection: ",
    "Could not save a Orvik saved query: ",         "Could not delete a Orvik saved query: ",
};

::testing::AssertionResult is_writer_text(const std::string& text) {
  for (const auto& prefix : kWriterTexts) {
    // rfind(prefix, 0) == 0 tests for a leading prefix, and the size check demands a cause after
    // it. For example, "Could not save a Orvik bookmark: File too large" passes, but the bare
    // prefix does not.
    if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size()) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not a database writer's text: " << text;
}

class DiskFaults : public ::testing::TestWithParam<Fault> {
 protected:
  TempDir dir;
  // The library's own folder, so that a read-only fault covers only it.
  fs::path root = dir / "data";
  void SetUp() override { fs::create_directory(root); }
  Fault fault() const { return GetParam(); }
  // The error a system call gives under this fault.
  std::string cause() const { return fault() == Fault::FullDisk ? "File too large" : "Permission denied"; }
};

TEST_P(DiskFaults, SettingsFileWritersKeepTheOldFile) {
  fs::path folder = root;
  // The whole temporary folder goes to the child, so in_child hands all of it to nobody when
  // running as root.
  in_child(dir.path(), [&] {
    struct Case {
      const char* file;
      std::function<Status(const fs::path&, int)> write;  // the value differs with its argument
    };
    std::vector<Case> cases = {
        {"storage-preference.json",
         [](const fs::path& p, int n) {
           // Each writer's content depends on n, so writes 1, 2 and 3 store different files and
           // the final check can tell write 3 from write 1.
           return write_storage_preference(p, StoragePreference{"/library/" + std::to_string(n)});
         }},
        {"security-preference.json",
         [](const fs::path& p, int n) {
           return write_security_preference(p, SecurityPreference{1, static_cast<std::uint32_t>(n), std::nullopt});
         }},
        {"api-server-preference.json",
         [](const fs::path& p, int n) {
           return save_api_server_preference(p, ApiServerPreference{1, true, "localhost",
                                                                    static_cast<std::uint16_t>(9000 + n)});
         }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      fs::path path = folder / c.file;
      // Write 1 creates the old file that the failing write must leave alone.
      ASSERT_TRUE(c.write(path, 1).ok());
      auto before = read_file(path);
      {
        DiskFault f(fault(), folder);
        auto failed = c.write(path, 2);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "Could not write Orvik data: " + cause());
      }
      EXPECT_EQ(read_file(path), before);
      ASSERT_TRUE(c.write(path, 3).ok());
      // A different file after write 3 shows that writing works again once the fault is gone.
      EXPECT_NE(read_file(path), before);
    }
  });
}

TEST_P(DiskFaults, PendingQueueKeepsItsEntryInMemory) {
  LibraryFolder lib{root};
  in_child(dir.path(), [&] {
    // An empty diff writes the database before the state is loaded from it.
    ASSERT_TRUE(write_library_diff(lib.database(), {}, {}).ok());
    SharedState state = lib.load();
    ASSERT_TRUE(enqueue_pending_archive(state, "first", ArchiveMode::Html).ok());
    auto before = read_file(state.pending_archives_path);
    {
      DiskFault f(fault(), root);
      auto failed = enqueue_pending_archive(state, "second", ArchiveMode::Html);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error(), "Could not write Orvik data: " + cause());
    }
    EXPECT_EQ(read_file(state.pending_archives_path), before);
    auto queue = read_pending_archives(state);
    ASSERT_TRUE(queue.ok());
    // Both entries are in memory, although the file still holds only the first.
    EXPECT_EQ(queue->size(), 2u);
    // The next rewrite stores the entry the failed one kept in memory.
    ASSERT_TRUE(enqueue_pending_archive(state, "third", ArchiveMode::Html).ok());
    auto stored = read_pending_archives_text(read_file(state.pending_archives_path));
    ASSERT_TRUE(stored.ok());
    // Three stored entries, with the one from the failed write in the middle, show that the next
    // rewrite keeps the order.
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[1].id, "second");
  });
}

TEST_P(DiskFaults, DatabaseWriteKeepsTheChangeInMemory) {
  LibraryFolder lib{root};
  in_child(dir.path(), [&] {
    ASSERT_TRUE(write_library_diff(lib.database(), {}, {}).ok());
    SharedState state = lib.load();
    ASSERT_TRUE(store_bookmark_draft(state, draft("https://one.example/")).ok());
    {
      DiskFault f(fault(), root);
      auto failed = store_bookmark_draft(state, draft("https://two.example/", std::string(20000, 'n')));
      ASSERT_FALSE(failed.ok());
      EXPECT_TRUE(is_writer_text(failed.error()));
    }
    // Memory holds both bookmarks, while the database, still sound, holds only the first.
    EXPECT_EQ(urls_in(state), (std::vector<std::string>{"https://one.example/", "https://two.example/"}));
    EXPECT_EQ(integrity_of(lib.database()), "ok");
    EXPECT_EQ(urls_in(lib.load()), (std::vector<std::string>{"https://one.example/"}));
    // The next successful write carries the bookmark that the failed write kept only in memory.
    ASSERT_TRUE(store_bookmark_draft(state, draft("https://three.example/")).ok());
    EXPECT_EQ(urls_in(lib.load()), (std::vector<std::string>{"https://one.example/", "https://three.example/",
                                                             "https://two.example/"}));
  });
}

// After a failed deletion the next write holds both the deletion and a new
// record that takes the freed URL; it must not trip over the old row.
TEST_P(DiskFaults, UrlFreedDuringTheFaultIsTakenAfterIt) {
  LibraryFolder lib{root};
  in_child(dir.path(), [&] {
    ASSERT_TRUE(write_library_diff(lib.database(), {}, {}).ok());
    SharedState state = lib.load();
    auto first = store_bookmark_draft(state, draft("https://reused.example/", "first"));
    ASSERT_TRUE(first.ok());
    std::string first_id = first->bookmarks.at(0).bookmark->id;
    {
      DiskFault f(fault(), root);
      // The failed deletion leaves the old row in the database. The next write must remove that
      // row while inserting the new record with the same URL.
      auto failed = delete_bookmark(state, first_id);
      ASSERT_FALSE(failed.ok());
      EXPECT_TRUE(is_writer_text(failed.error()));
    }
    auto second = store_bookmark_draft(state, draft("https://reused.example/", "second"));
    ASSERT_TRUE(second.ok()) << second.error();
    SharedState reloaded = lib.load();
    auto guard = lock_library(reloaded);
    ASSERT_TRUE(guard.ok());
    // Reloading from disk shows exactly one bookmark for the URL: the one with notes "second".
    ASSERT_EQ((*guard)->bookmarks.size(), 1u);
    EXPECT_EQ((*guard)->bookmarks[0]->notes, OptionalText("second"));
  });
}

TEST_P(DiskFaults, CsvExportAnswersTheStepThatFailed) {
  LibraryFolder lib{root};
  in_child(dir.path(), [&] {
    ASSERT_TRUE(write_library_diff(lib.database(), {}, {}).ok());
    SharedState state = lib.load();
    ASSERT_TRUE(store_bookmark_draft(state, draft("https://small.example/")).ok());
    // The export file sits in root, so the read-only fault covers its creation.
    fs::path out = root / "export.csv";
    {
      DiskFault f(fault(), root);
      auto failed = export_bookmarks_csv(state, out, std::nullopt);
      ASSERT_FALSE(failed.ok());
      // A size limit does not stop the creation of an empty file, so only the full disk case gets
      // past the create step.
      if (fault() == Fault::FullDisk) {
        // One short row stays in the buffer until the final flush.
        EXPECT_EQ(failed.error(), "Could not finish CSV file: File too large");
      } else {
        EXPECT_EQ(failed.error(), "Could not create CSV file: Permission denied");
        EXPECT_FALSE(fs::exists(out));
      }
    }
    // A row longer than the writer's buffer fails at its own write.
    ASSERT_TRUE(store_bookmark_draft(state, draft("https://large.example/", std::string(20000, 'x'))).ok());
    // Only the full disk case can reach a row write; a read-only folder would fail at create
    // again.
    if (fault() == Fault::FullDisk) {
      DiskFault f(fault(), root);
      auto failed = export_bookmarks_csv(state, out, std::nullopt);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error(), "Could not write CSV row: File too large");
    }
    // With the fault gone, the export succeeds over any file the failed attempt left behind and
    // counts both bookmarks.
    auto exported = export_bookmarks_csv(state, out, std::nullopt);
    ASSERT_TRUE(exported.ok()) << exported.error();
    EXPECT_EQ(*exported, 2u);
  });
}

TEST_P(DiskFaults, StorageMoveLeavesTheLibraryWhereItWas) {
  LibraryFolder lib{root};
  // The target lies outside root, so a read-only fault on it leaves the current library writable.
  fs::path target = dir / "target";
  fs::create_directory(target);
  in_child(dir.path(), [&] {
    ASSERT_TRUE(write_library_diff(lib.database(), {}, {}).ok());
    SharedState state = lib.load();
    ASSERT_TRUE(store_bookmark_draft(state, draft("https://moved.example/")).ok());
    {
      DiskFault f(fault(), target);
      auto failed = relocate_storage(state, target.string(), "moved", false);
      ASSERT_FALSE(failed.ok());
      EXPECT_TRUE(is_writer_text(failed.error()));
    }
    // After the failed move, the state must still use the old database, and no preference pointing
    // elsewhere may have been written.
    auto path = current_storage_path(state);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, lib.database());
    EXPECT_FALSE(fs::exists(root / "storage-preference.json"));
    // No half-written database is left behind in the target.
    EXPECT_TRUE(fs::is_empty(target));
    auto moved = relocate_storage(state, target.string(), "moved", false);
    ASSERT_TRUE(moved.ok()) << moved.error();
    // Loading through root's files still finds the bookmark after the move.
    EXPECT_EQ(urls_in(lib.load()), (std::vector<std::string>{"https://moved.example/"}));
  });
}

TEST_P(DiskFaults, SavedCopyKeepsTheCopyBeforeIt) {
  LibraryFolder lib{root};
  in_child(dir.path(), [&] {
    Bookmark bookmark;
    bookmark.url = "https://copied.example/";
    bookmark.title = "Copied";
    FetchedPage page{*url::parse(bookmark.url), "<title>Copied</title><p>first</p>"};
    // The returned value names the copy's folder under archive_root.
    auto first = store_page_copy(bookmark, lib.database(), ArchiveMode::Html, page);
    ASSERT_TRUE(first.ok()) << first.error();
    fs::path copies = archive_root(lib.database());
    fs::path copy = copies / *first;
    auto before = read_file(copy / "page.html");
    // The bookmark now refers to the first copy, which the failing store must leave intact.
    bookmark.archive.folder = *first;
    page.body = "<title>Copied</title><p>second</p>";
    {
      // The fault is on the folder holding all copies. A read-only folder therefore fails while
      // preparing a new folder, and a full disk fails only when writing the page.
      DiskFault f(fault(), copies);
      auto failed = store_page_copy(bookmark, lib.database(), ArchiveMode::Html, page);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error(), fault() == Fault::FullDisk
                                    ? "Could not write the saved page copy: File too large"
                                    : "Could not prepare the archive folder: Permission denied");
    }
    EXPECT_EQ(read_file(copy / "page.html"), before);
    // Nothing half-made is left beside the copies.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(copies)) names.push_back(entry.path().filename().string());
    // Only the first copy's folder remains; the failed store left no partial folder.
    EXPECT_EQ(names, std::vector<std::string>{*first});
    auto again = store_page_copy(bookmark, lib.database(), ArchiveMode::Html, page);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(read_file(copies / *again / "page.html"), page.body);
  });
}

// The name generator yields readable test names such as
// Faults/DiskFaults.SettingsFileWritersKeepTheOldFile/FullDisk.
INSTANTIATE_TEST_SUITE_P(Faults, DiskFaults, ::testing::Values(Fault::FullDisk, Fault::ReadOnlyFolder),
                         [](const auto& info) {
                           return std::string(info.param == Fault::FullDisk ? "FullDisk" : "ReadOnlyFolder");
                         });

}  // namespace
}  // namespace orvik::testing
