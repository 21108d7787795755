#include "store/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "store/os_error.hpp"
#include "store/private_files.hpp"

namespace orvik {

namespace {

Error lock_error(const std::string& cause) { return make_error("Could not lock the Orvik library: " + cause); }

// A lock belongs to the open file it was taken on, and a second open file
// of this process would be refused like another process: the files this
// process holds are remembered instead (with the process, so that a forked
// child does not take its parent's locks for its own).
struct Held {
  pid_t pid;
  dev_t dev;
  ino_t ino;
  std::string path;  // as it was locked
  int fd;
};

std::mutex& held_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Held>& held_files() {
  static std::vector<Held> held;
  return held;
}

bool holds_file(dev_t dev, ino_t ino) {
  const pid_t self = ::getpid();
  const auto& held = held_files();
  return std::any_of(held.begin(), held.end(),
                     [&](const Held& h) { return h.pid == self && h.dev == dev && h.ino == ino; });
}

// Where a writable descriptor is refused (a read-only disk, a file that may
// only be read), the lock is taken on a read-only one.
bool write_refused(int err) { return err == EROFS || err == EACCES || err == EPERM; }

// Answers 0, or the error number of the lock call.
int lock_exclusively(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Remembers `fd` as this process's lock for `path`; a lock of this process
// under the same name (on a file since replaced) is let go.
void remember(const std::filesystem::path& path, int fd, const struct stat& st) {
  const pid_t self = ::getpid();
  auto& held = held_files();
  for (auto it = held.begin(); it != held.end();) {
    if (it->pid == self && it->path == path.native()) {
      ::close(it->fd);
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  held.push_back(Held{self, st.st_dev, st.st_ino, path.native(), fd});
}

// Locks the file at `path` for the rest of the process. `create` makes a
// missing lock file; a folder that refuses it (a read-only disk) has none to
// lock. Without `create`, a missing file is an error of the open. Answers 0
// when the file is held now (or already was), else the error number.
int lock_for_process(const std::filesystem::path& path, bool create) {
  std::lock_guard<std::mutex> guard(held_mutex());
  struct stat st;
  // Looked up before any open: closing a second descriptor of a file would
  // drop the record locks the database engine holds on it in this process.
  if (::stat(path.c_str(), &st) == 0 && holds_file(st.st_dev, st.st_ino)) return 0;

  const int follow = create ? O_NOFOLLOW : 0;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | follow | (create ? O_CREAT : 0), kPrivateFileMode);
  if (fd < 0 && write_refused(errno)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | follow);
    if (fd < 0 && errno == ENOENT && create) return 0;
  }
  if (fd < 0) return errno;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (holds_file(st.st_dev, st.st_ino)) {  // replaced meanwhile by a file this process holds
    ::close(fd);
    return 0;
  }
  if (int err = lock_exclusively(fd); err != 0) {
    ::close(fd);
    return err;
  }
  // The descriptor stays open, and the lock held, until the process ends.
  remember(path, fd, st);
  return 0;
}

Status lock_status(int err) {
  if (err == 0) return {};
  if (err == EWOULDBLOCK) return make_error(kAlreadyRunningText);
  return lock_error(os_error_text(err));
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Status lock_library_for_this_process(const std::filesystem::path& folder) {
  if (!folder.empty()) {
    std::error_code ec = create_private_folders(folder);
    if (ec) return lock_error(ec.message());
  }
  // A folder on a read-only disk may have no lock file to take: nothing can
  // be written there, and the database's own lock still keeps one writer.
  return lock_status(lock_for_process(folder / kInstanceLockFileName, true));
}

Status lock_database_for_this_process(const std::filesystem::path& database) {
  return lock_status(lock_for_process(database, false));
}

bool holds_database(const std::filesystem::path& database) {
  std::lock_guard<std::mutex> guard(held_mutex());
  const pid_t self = ::getpid();
  const auto& held = held_files();
  return std::any_of(held.begin(), held.end(),
                     [&](const Held& h) { return h.pid == self && h.path == database.native(); });
}

Result<FileLock> lock_existing_database(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(held_mutex());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileLock();
  if (holds_file(st.st_dev, st.st_ino)) return FileLock();
  // Without blocking: what is at the path may have changed since it was looked at.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && write_refused(errno)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileLock();  // the move's own steps report what is wrong with the file
  FileLock lock(fd);
  if (int err = lock_exclusively(fd); err != 0) {
    if (err == EWOULDBLOCK) return make_error(kAlreadyRunningText);
    return lock_error(os_error_text(err));
  }
  return lock;
}

Result<FileLock> lock_new_file(int fd) {
  FileLock lock(fd);
  if (int err = lock_exclusively(fd); err != 0) return lock_error(os_error_text(err));
  return lock;
}

void hold_database(const std::filesystem::path& database, FileLock lock) {
  if (!lock.held()) return;
  struct stat st;
  if (::fstat(lock.fd(), &st) != 0) return;
  std::lock_guard<std::mutex> guard(held_mutex());
  remember(database, lock.release(), st);
}

void release_database(const std::filesystem::path& database) {
  std::lock_guard<std::mutex> guard(held_mutex());
  const pid_t self = ::getpid();
  auto& held = held_files();
  for (auto it = held.begin(); it != held.end();) {
    if (it->pid == self && it->path == database.native()) {
      ::close(it->fd);
      it = held.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace orvik
