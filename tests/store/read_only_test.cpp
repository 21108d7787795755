// A library on a read-only disk (a backup, a read-only bind mount) opens and
// shows; each write answers its own error. Run as root, the test mounts the
// library read-only in a mount namespace of a child process; run as another
// user, it takes away the write permissions instead, which the system
// refuses in the same places with "Permission denied".
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "store/instance_lock.hpp"
#include "store/load.hpp"
#include "store/pending.hpp"
#include "store/persist.hpp"
#include "store/snapshot.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kCannotMakeReadOnly = 77;

Result<SharedState> load(const fs::path& folder) {
  return load_app_state(folder / "orvik.sqlite3", folder / "storage-preference.json");
}

// A library with one bookmark, written without taking any lock.
void make_library(const fs::path& folder, bool with_lock_file) {
  Bookmark kept;
  kept.id = "kept";
  kept.url = "https://kept.example/";
  kept.title = "Kept";
  kept.domain = "kept.example";
  kept.created_at = kept.updated_at = "2025-01-01T00:00:00+00:00";
  Library library;
  library.bookmarks.push_back(std::make_shared<const Bookmark>(kept));
  ASSERT_TRUE(write_library_diff(folder / "orvik.sqlite3", Library{}, library).ok());
  if (with_lock_file) testing::write_file(folder / kInstanceLockFileName, "");
}

// In a child: the folder becomes read-only for this process. Answers an
// empty text, or why it could not.
std::string make_read_only(const fs::path& folder) {
  if (::geteuid() != 0) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
    }
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    return ec ? ec.message() : "";
  }
  auto failed = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed("bind mount");
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return failed("read-only remount");
  return "";
}

TEST(ReadOnlyLibrary, OpensAndRefusesEachWriteWithItsOwnText) {
  for (bool lock_file_there : {true, false}) {
    SCOPED_TRACE(lock_file_there ? "with its lock file" : "without a lock file");
    TempDir dir;
    const fs::path folder = dir / "library";
    make_library(folder, lock_file_there);

    // The child reports what went wrong on a pipe; its status says where.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    auto child = testing::run_in_child([&]() -> int {
      ::close(report[0]);
      auto say = [&](const std::string& text) {
        (void)!::write(report[1], text.data(), text.size());
      };
      if (std::string why = make_read_only(folder); !why.empty()) {
        say(why);
        return kCannotMakeReadOnly;
      }
      auto state = load(folder);
      if (!state.ok()) {
        say("start: " + state.error());
        return 1;
      }
      auto shown = get_snapshot(*state);
      if (!shown.ok() || shown->bookmarks.size() != 1 || shown->bookmarks[0].bookmark->title != "Kept") {
        say("the library does not show");
        return 2;
      }
      Status saved;
      {
        auto data = lock_library(*state);
        if (!data.ok()) return 5;
        auto edited = std::make_shared<Bookmark>(*(*data)->bookmarks[0]);
        edited->title = "Edited";
        (*data)->bookmarks[0] = edited;
        saved = persist_library(*state, **data);
      }
      if (saved.ok() || !saved.error().starts_with("Could not ")) {
        say("save: " + (saved.ok() ? std::string("stored") : saved.error()));
        return 3;
      }
      auto queued = enqueue_pending_archive(*state, "kept", ArchiveMode::Html);
      if (queued.ok() || !queued.error().starts_with("Could not write Orvik data: ")) {
        say("queue: " + (queued.ok() ? std::string("stored") : queued.error()));
        return 4;
      }
      return 0;
    });
    ::close(report[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    ASSERT_TRUE(child.exited) << said;
    if (child.exit_status == kCannotMakeReadOnly) GTEST_SKIP() << "no read-only mount here: " << said;
    EXPECT_EQ(child.exit_status, 0) << said;
  }
}

}  // namespace
}  // namespace orvik
