#include "store/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "store/os_error.hpp"

namespace orvik {

namespace {

Error lock_error(const std::string& cause) { return make_error("Could not lock the Orvik library: " + cause); }

}  // namespace

Status lock_library_for_this_process(const std::filesystem::path& folder) {
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return lock_error(ec.message());
  }
  const std::filesystem::path path = folder / kInstanceLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lock_error(os_error_text(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return lock_error(os_error_text(err));
  }

  // A lock belongs to the open file it was taken on, and a second open file
  // of this process would be refused like another process: the files this
  // process holds are remembered instead (with the process, so that a forked
  // child does not take its parent's locks for its own).
  static std::mutex mutex;
  static std::set<std::tuple<pid_t, dev_t, ino_t>> held;
  std::lock_guard<std::mutex> guard(mutex);
  const pid_t self = ::getpid();
  if (held.contains({self, st.st_dev, st.st_ino})) {
    ::close(fd);
    return {};
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return make_error(kAlreadyRunningText);
    return lock_error(os_error_text(err));
  }
  // The descriptor stays open, and the lock held, until the process ends.
  held.emplace(self, st.st_dev, st.st_ino);
  return {};
}

}  // namespace orvik
