/*
 * Opens a path read-only without blocking, confirms by fstat that it is a regular file, then
 * clears O_NONBLOCK and hands back the descriptor; any other outcome closes it and reports the
 * reason instead.
 */
#include "store/file_reads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvik {

RegularFile open_regular_file(const std::filesystem::path& path) {
  RegularFile file;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  if (::fstat(fd, &file.st) != 0) {
    file.error = errno;
  } else if (S_ISDIR(file.st.st_mode)) {
    file.error = EISDIR;
  } else if (!S_ISREG(file.st.st_mode)) {
    file.error = kNotRegularFile;
  }
  // Each refusal closes the descriptor here, so a result carrying an error never holds an open
  // one.
  if (file.error != 0) {
    ::close(fd);
    return file;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
  return file;
}

}  // namespace orvik
