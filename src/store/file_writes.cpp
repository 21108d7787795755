#include "store/file_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/os_error.hpp"

namespace orvik {

Status fsync_folder(const std::filesystem::path& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(os_error_text(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder at all; their entries are as safe
  // as they can get.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return make_error(os_error_text(err));
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return make_error(os_error_text(errno));
  return fsync_folder(to.parent_path());
}

}  // namespace orvik
