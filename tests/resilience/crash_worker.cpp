// A child that makes changes through the real operations until it is killed.
//
//   orvik_crash_worker ROOT SEED OPS ACK_FD KILL_AT PAGES [DIGEST_FILE]
//
// Loads the library in ROOT, runs OPS changes chosen by SEED (saved copies
// of the pages served at the URL PAGES among them) and writes
// "ack N" on ACK_FD after change N has returned. With KILL_AT > 0 it kills
// itself with SIGKILL just before its KILL_AT-th file-changing call (write,
// rename, fsync, unlink, truncate, a creating open...). With DIGEST_FILE it
// writes the digest of its state after loading and after every change, and
// at the end the number of file-changing calls it made.
//
// The file calls are counted by defining them here: the executable comes
// first in symbol lookup, so SQLite and the C++ library call these, which
// count and then go on to the next definition (the sanitizer's, then libc's).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "library/operations.hpp"
#include "library_digest.hpp"
#include "retrieval/capture.hpp"
#include "store/load.hpp"
#include "store/pending.hpp"
#include "store/relocation.hpp"

namespace {

std::atomic<long> g_calls{0};
long g_kill_at = 0;
// The digest file is the harness's own; its writes are not counted.
int g_digest_fd = -1;

void count_call(int fd = -1) {
  if (fd >= 0 && (fd <= 2 || fd == g_digest_fd)) return;
  // Only files count: a write to a socket or a pipe changes nothing on disk,
  // and their number may differ from run to run.
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) return;
  long n = ++g_calls;
  if (g_kill_at > 0 && n == g_kill_at) ::kill(::getpid(), SIGKILL);
}

template <class F>
F next_fn(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool creates(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next_fn<ssize_t (*)(int, const void*, size_t)>("write");
  count_call(fd);
  return real(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto real = next_fn<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  count_call(fd);
  return real(fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  static auto real = next_fn<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  count_call(fd);
  return real(fd, buf, n, off);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  static auto real = next_fn<ssize_t (*)(int, const struct iovec*, int)>("writev");
  count_call(fd);
  return real(fd, iov, count);
}
int fsync(int fd) {
  static auto real = next_fn<int (*)(int)>("fsync");
  count_call();
  return real(fd);
}
int fdatasync(int fd) {
  static auto real = next_fn<int (*)(int)>("fdatasync");
  count_call();
  return real(fd);
}
int ftruncate(int fd, off_t len) {
  static auto real = next_fn<int (*)(int, off_t)>("ftruncate");
  count_call();
  return real(fd, len);
}
int ftruncate64(int fd, off64_t len) {
  static auto real = next_fn<int (*)(int, off64_t)>("ftruncate64");
  count_call();
  return real(fd, len);
}
int rename(const char* from, const char* to) {
  static auto real = next_fn<int (*)(const char*, const char*)>("rename");
  count_call();
  return real(from, to);
}
int renameat(int a, const char* from, int b, const char* to) {
  static auto real = next_fn<int (*)(int, const char*, int, const char*)>("renameat");
  count_call();
  return real(a, from, b, to);
}
int unlink(const char* path) {
  static auto real = next_fn<int (*)(const char*)>("unlink");
  count_call();
  return real(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  static auto real = next_fn<int (*)(int, const char*, int)>("unlinkat");
  count_call();
  return real(dirfd, path, flags);
}
int mkdir(const char* path, mode_t mode) {
  static auto real = next_fn<int (*)(const char*, mode_t)>("mkdir");
  count_call();
  return real(path, mode);
}
int open(const char* path, int flags, ...) {
  static auto real = next_fn<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (creates(flags)) count_call();
  return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  static auto real = next_fn<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (creates(flags)) count_call();
  return real(path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  static auto real = next_fn<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (creates(flags)) count_call();
  return real(dirfd, path, flags, mode);
}

}  // extern "C"

namespace {

using namespace orvik;
using orvik::testing::LibraryDigest;
using orvik::testing::digest_of;
using orvik::testing::to_line;

// The changes, chosen by the seed and the library's content alone, so that
// two runs with one seed make the same changes.
class Changes {
 public:
  Changes(SharedState& state, std::filesystem::path root, std::string pages, unsigned seed)
      : state_(state), root_(std::move(root)), pages_(std::move(pages)), rng_(seed) {}

  void run_one(int n) {
    if (n <= 5) return first_copy_renamed(n);
    switch (pick(17)) {
      case 0:
      case 1:
      case 2: return save(n);
      case 3:
      case 4: return edit();
      case 5: return remove_bookmark();
      case 6: return flags();
      case 7: return open_one();
      case 8: return collection(n);
      case 9: return move_to_collection();
      case 10: return saved_query(n);
      case 11: return rename_a_tag(n);
      case 12: return batch(n);
      case 13: return relocate(n);
      case 14:
      case 15: return capture();
      default: return remove_copy();
    }
  }

 private:
  unsigned pick(unsigned bound) { return bound == 0 ? 0 : rng_() % bound; }

  Library library() {
    auto guard = lock_library(state_);
    return guard.ok() ? **guard : Library{};
  }
  // Sorted by URL or name: the same record in two runs whatever the ids.
  auto bookmarks() {
    auto list = library().bookmarks;
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->url < b->url; });
    return list;
  }
  auto collections() {
    auto list = library().collections;
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    return list;
  }

  BookmarkDraft draft(int n) {
    BookmarkDraft d;
    d.url = pages_ + "/site" + std::to_string(pick(40)) + "/page/" + std::to_string(n);
    d.title = "Page " + std::to_string(n);
    d.tags = {"tag" + std::to_string(pick(5)), "tag" + std::to_string(pick(5))};
    d.notes = pick(2) ? OptionalText("note \"" + std::to_string(n) + "\"") : std::nullopt;
    d.favorite = pick(2);
    d.archive_mode = pick(2) == 0 ? ArchiveMode::Html : ArchiveMode::None;
    auto cs = collections();
    if (!cs.empty() && pick(2)) d.collection_id = cs[pick(cs.size())]->id;
    return d;
  }

  void save(int n) { (void)store_bookmark_draft(state_, draft(n)); }

  void edit() {
    auto bs = bookmarks();
    // Often one with a saved copy: its next copy then gets a new folder name.
    std::vector<BookmarkPtr> copied;
    for (const auto& b : bs)
      if (b->archive.folder) copied.push_back(b);
    if (!copied.empty() && pick(2)) bs = copied;
    if (bs.empty()) return;
    const auto& b = *bs[pick(bs.size())];
    BookmarkDraft d;
    d.id = b.id;
    d.url = b.url;
    d.title = b.title + " (edited)";
    d.tags = {"edited", "tag" + std::to_string(pick(5))};
    d.collection_id = b.collection_id;
    // A bookmark with a copy mostly keeps wanting one.
    d.archive_mode = pick(b.archive.folder ? 4 : 2) ? ArchiveMode::Html : ArchiveMode::None;
    (void)store_bookmark_draft(state_, d);
  }

  void remove_bookmark() {
    auto bs = bookmarks();
    if (!bs.empty()) (void)delete_bookmark(state_, bs[pick(bs.size())]->id);
  }

  void flags() {
    auto bs = bookmarks();
    if (bs.empty()) return;
    (void)update_bookmark_status(state_, bs[pick(bs.size())]->id, pick(2) == 1, std::optional<bool>(pick(2) == 1));
  }

  void open_one() {
    auto bs = bookmarks();
    if (!bs.empty()) (void)record_bookmark_open(state_, bs[pick(bs.size())]->id);
  }

  void collection(int n) {
    auto cs = collections();
    unsigned what = pick(3);
    if (cs.empty() || what == 0) {
      (void)save_collection(state_, CollectionDraft{std::nullopt, "Shelf " + std::to_string(n), "#e87752"});
    } else if (what == 1) {
      const auto& c = *cs[pick(cs.size())];
      (void)save_collection(state_, CollectionDraft{c.id, c.name + " renamed", "#123456"});
    } else {
      (void)delete_collection(state_, cs[pick(cs.size())]->id);
    }
  }

  void move_to_collection() {
    auto bs = bookmarks();
    auto cs = collections();
    if (bs.empty()) return;
    std::vector<std::string> ids;
    for (const auto& b : bs) {
      if (pick(2)) ids.push_back(b->id);
    }
    std::optional<std::string> target;
    if (!cs.empty() && pick(3)) target = cs[pick(cs.size())]->id;
    (void)move_bookmarks_to_collection(state_, ids, target);
  }

  void saved_query(int n) {
    auto qs = library().saved_queries;
    std::sort(qs.begin(), qs.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    if (!qs.empty() && pick(3) == 0) {
      (void)delete_saved_query(state_, qs[pick(qs.size())]->id);
      return;
    }
    SavedQueryDraft d{std::nullopt, "Query " + std::to_string(n), "#tag" + std::to_string(pick(5)) + " OR page"};
    if (!qs.empty() && pick(2)) {
      d.id = qs[0]->id;
      d.name = qs[0]->name;
    }
    (void)save_saved_query(state_, d);
  }

  void rename_a_tag(int n) {
    (void)rename_tag(state_, "tag" + std::to_string(pick(5)), "renamed" + std::to_string(n % 3));
  }

  void batch(int n) {
    std::vector<BookmarkDraft> drafts;
    for (int i = 0; i < 3; ++i) {
      auto d = draft(n);
      d.url = pages_ + "/batch/" + std::to_string(n) + "/" + std::to_string(i);
      drafts.push_back(std::move(d));
    }
    (void)add_bookmark_batch(state_, std::move(drafts));
  }

  // Every sequence begins with a bookmark whose saved copy is recorded, then
  // recorded again under a new folder name after a change of title, then
  // removed.
  void first_copy_renamed(int n) {
    if (n == 1) {
      auto d = draft(n);
      d.archive_mode = ArchiveMode::Html;
      (void)store_bookmark_draft(state_, d);
      return;
    }
    auto bs = bookmarks();
    if (bs.empty()) return;
    const Bookmark& b = *bs.front();
    if (n == 3) {
      BookmarkDraft d;
      d.id = b.id;
      d.url = b.url;
      d.title = b.title + " (renamed)";
      d.tags = b.tags;
      d.collection_id = b.collection_id;
      d.archive_mode = ArchiveMode::Html;
      (void)store_bookmark_draft(state_, d);
      return;
    }
    (void)archive_bookmark(state_, b.id, n == 5 ? ArchiveMode::None : ArchiveMode::Html);
  }

  // A saved copy: a queued request, as the pending-copy worker takes it, or
  // a new request for a bookmark kept in mode "html" (its title may have
  // changed since its last copy, which renames the folder).
  void capture() {
    auto queue = read_pending_archives(state_);
    if (queue.ok() && !queue->empty() && pick(2)) {
      const PendingArchive& entry = (*queue)[pick(queue->size())];
      (void)archive_page(state_, entry.id, entry.mode, entry.queued_at);
      return;
    }
    std::vector<BookmarkPtr> kept;
    for (const auto& b : bookmarks())
      if (b->archive.mode == ArchiveMode::Html) kept.push_back(b);
    if (!kept.empty()) (void)archive_bookmark(state_, kept[pick(kept.size())]->id, ArchiveMode::Html);
  }

  void remove_copy() {
    std::vector<BookmarkPtr> copied;
    for (const auto& b : bookmarks())
      if (b->archive.folder) copied.push_back(b);
    if (!copied.empty()) (void)archive_bookmark(state_, copied[pick(copied.size())]->id, ArchiveMode::None);
  }

  void relocate(int n) {
    auto folder = root_ / ("moved-" + std::to_string(n % 2));
    (void)relocate_storage(state_, folder.string(), "library-" + std::to_string(n), false);
  }

  SharedState& state_;
  std::filesystem::path root_;
  std::string pages_;
  std::mt19937 rng_;
};

LibraryDigest current_digest(const SharedState& state, const std::filesystem::path& root) {
  Library library;
  if (auto guard = lock_library(state); guard.ok()) library = **guard;
  auto pending = read_pending_archives(state);
  auto path = current_storage_path(state);
  return digest_of(library, pending.ok() ? *pending : std::vector<PendingArchive>{}, path.ok() ? *path : "",
                   root);
}

void send(int fd, const std::string& line) {
  static auto real = next_fn<ssize_t (*)(int, const void*, size_t)>("write");
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = real(fd, line.data() + done, line.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s ROOT SEED OPS ACK_FD KILL_AT PAGES [DIGEST_FILE]\n", argv[0]);
    return 2;
  }
  std::filesystem::path root = argv[1];
  unsigned seed = static_cast<unsigned>(std::stoul(argv[2]));
  int ops = std::stoi(argv[3]);
  int ack_fd = std::stoi(argv[4]);
  std::string pages = argv[6];
  std::string digest_file = argc > 7 ? argv[7] : "";
  if (!digest_file.empty()) {
    static auto real_open = next_fn<int (*)(const char*, int, ...)>("open");
    g_digest_fd = real_open(digest_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_digest_fd < 0) return 2;
  }
  g_kill_at = std::stol(argv[5]);
  g_calls = 0;

  auto loaded = load_app_state(root / "orvik.sqlite3", root / "storage-preference.json");
  if (!loaded.ok()) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().c_str());
    return 1;
  }
  SharedState state = std::move(loaded).value();
  if (g_digest_fd >= 0) send(g_digest_fd, to_line(current_digest(state, root)) + "\n");

  Changes changes(state, root, pages, seed);
  for (int n = 1; n <= ops; ++n) {
    changes.run_one(n);
    send(ack_fd, "ack " + std::to_string(n) + "\n");
    if (g_digest_fd >= 0) send(g_digest_fd, to_line(current_digest(state, root)) + "\n");
  }
  if (g_digest_fd >= 0) send(g_digest_fd, "calls " + std::to_string(g_calls.load()) + "\n");
  return 0;
}
