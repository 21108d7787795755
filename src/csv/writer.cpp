/*
 * Writes CSV text to a POSIX file descriptor through a fixed buffer. create opens the file;
 * write_record quotes fields and queues bytes through put, which drains the buffer to the file
 * whenever it is full; finish drains the remainder and closes. After the first failed write,
 * failed_ and error_ stay set: drain discards its bytes and every later call returns the same
 * system text. The destructor only closes the descriptor, so bytes still buffered are lost unless
 * finish runs.
 */
#include "csv/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "store/os_error.hpp"

namespace orvik {

namespace {

bool needs_quotes(std::string_view field) { return field.find_first_of(",\"\r\n") != std::string_view::npos; }

}  // namespace

Result<CsvWriter> CsvWriter::create(const std::filesystem::path& path) {
  // c_str would end the path at an embedded NUL and open a different file.
  if (path.native().find('\0') != std::string::npos) return make_error("the path contains a NUL character");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return make_error(os_error_text(errno));
  return CsvWriter(fd);
}

CsvWriter::CsvWriter(int fd) : fd_(fd), buffer_(new char[kBufferBytes]) {}

// Setting the source's descriptor to -1 keeps its destructor from closing the moved file.
CsvWriter::CsvWriter(CsvWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(other.used_),
      failed_(other.failed_),
      error_(other.error_) {}

CsvWriter::~CsvWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool CsvWriter::drain() {
  if (failed_) {
    used_ = 0;
    return false;
  }
  std::size_t done = 0;
  // Loops over short writes, retries EINTR, and treats a zero-byte write as EIO so the loop cannot
  // spin.
  while (done < used_) {
    ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      used_ = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return true;
}

void CsvWriter::put(std::string_view text) {
  while (!text.empty()) {
    if (used_ == kBufferBytes && !drain()) {
      failed_ = true;
      return;
    }
    std::size_t n = std::min(text.size(), kBufferBytes - used_);
    std::memcpy(buffer_.get() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

Status CsvWriter::write_record(std::span<const std::string_view> fields) {
  if (failed_) return make_error(os_error_text(error_));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) put(',');
    std::string_view field = fields[i];
    if (!needs_quotes(field)) {
      put(field);
      continue;
    }
    put('"');
    // Each quote is written twice: a"b becomes "a""b", since the piece up to the quote is followed
    // by one more quote.
    for (std::size_t q; (q = field.find('"')) != std::string_view::npos; field.remove_prefix(q + 1)) {
      put(field.substr(0, q + 1));
      put('"');
    }
    put(field);
    put('"');
    if (failed_) break;
  }
  put('\n');
  if (failed_) return make_error(os_error_text(error_));
  return {};
}

Status CsvWriter::finish() {
  if (failed_) return make_error(os_error_text(error_));
  if (!drain()) {
    failed_ = true;
    return make_error(os_error_text(error_));
  }
  // fd_ is cleared before close, so the destructor cannot close the descriptor again even when
  // close fails.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return make_error(os_error_text(errno));
  return {};
}

}  // namespace orvik
