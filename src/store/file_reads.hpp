#pragma once
// Opening a file to read it only when it is a regular file: a FIFO, a socket
// or a device could hold the open or a read for ever.
#include <sys/stat.h>

#include <filesystem>

namespace orvik {

// Any kind of file other than a regular file or a folder.
inline constexpr int kNotRegularFile = -1;

// A descriptor the caller closes, with the file's status; or, with `fd` -1,
// the error: the number of the failed open or fstat, EISDIR for a folder, or
// kNotRegularFile.
struct RegularFile {
  int fd = -1;
  int error = 0;
  struct stat st {};
};

RegularFile open_regular_file(const std::filesystem::path& path);

}  // namespace orvik
