/*
 * Reads a CSV file one record at a time through a 1 MiB buffer and returns each record's fields as
 * views into a per-record text buffer. open refuses NUL-bearing paths and anything but a regular
 * file. On its first call, next skips a leading byte order mark. Each call then skips blank lines
 * and runs a quote-aware state machine until it reaches a line end outside quotes or the end of
 * the file. The views stay valid only until the next call, which clears and refills the same
 * buffers.
 */
#include "csv/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "store/file_reads.hpp"
#include "store/os_error.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

}  // namespace

Result<CsvReader> CsvReader::open(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return make_error("the path contains a NUL character");
  RegularFile file = open_regular_file(path);
  if (file.error == kNotRegularFile) return make_error("not a regular file");
  if (file.error != 0) return make_error(os_error_text(file.error));
  return CsvReader(file.fd);
}

CsvReader::CsvReader(int fd) : fd_(fd), buffer_(new char[kBufferBytes]) {}

// The source is left with -1, so only the new reader closes the descriptor.
CsvReader::CsvReader(CsvReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      end_(other.end_),
      started_(other.started_),
      finished_(other.finished_),
      read_error_(std::move(other.read_error_)),
      text_(std::move(other.text_)),
      ends_(std::move(other.ends_)) {}

CsvReader::~CsvReader() {
  if (fd_ >= 0) ::close(fd_);
}

// The position is always reset, so false means an empty buffer; a read error is stored rather than
// returned, and next reports it after the bytes already buffered.
bool CsvReader::fill() {
  pos_ = 0;
  end_ = 0;
  if (finished_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.get(), kBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = os_error_text(errno);
    // End of file and a failed read both mark the reader finished, so later calls return false
    // without reading again.
    if (n <= 0) {
      finished_ = true;
      return false;
    }
    end_ = static_cast<std::size_t>(n);
    return true;
  }
}

void CsvReader::skip_byte_order_mark() {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  // The mark may straddle two reads; gather its three bytes first.
  while (end_ < 3 && !finished_) {
    // Each read appends after the bytes already held, so the first three bytes are compared
    // together even when the file arrives a byte at a time.
    ssize_t n = ::read(fd_, buffer_.get() + end_, kBufferBytes - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = os_error_text(errno);
    if (n <= 0) {
      finished_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(n);
  }
  // A file shorter than three bytes, or one that starts differently, keeps pos_ at 0 and is read
  // from its first byte.
  if (end_ >= 3 && std::memcmp(buffer_.get(), kMark, 3) == 0) pos_ = 3;
}

CsvReader::Read CsvReader::next(std::vector<std::string_view>& fields, std::string& error) {
  fields.clear();
  if (!started_) {
    started_ = true;
    skip_byte_order_mark();
  }

  // Empty lines between records are no records.
  for (;;) {
    // A read error met between records is reported once and cleared; the next call finds the
    // reader finished and returns End.
    if (pos_ == end_ && !fill()) {
      if (read_error_.empty()) return Read::End;
      error = std::exchange(read_error_, std::string());
      return Read::Malformed;
    }
    // "\r" and "\n" are each a line end, so the pair "\r\n" is skipped here as two blank lines.
    if (!is_line_end(buffer_[pos_])) break;
    ++pos_;
  }

  text_.clear();
  ends_.clear();
  // raw_bytes counts every byte of the record, quotes and commas included, while text_ gets only
  // field contents.
  std::size_t raw_bytes = 0;
  bool too_long = false;
  auto take = [&](const char* from, std::size_t n) {
    raw_bytes += n;
    pos_ += n;
    if (too_long) return;
    // Past the limit the text is dropped, but the count and position still advance, so an
    // oversized record uses no more memory and is still consumed to its end.
    if (raw_bytes > kMaxCsvRecordBytes) {
      too_long = true;
      text_.clear();
      text_.shrink_to_fit();
      return;
    }
    if (from) text_.append(from, n);
  };
  // The line end is no part of the record's length.
  auto take_line_end = [&] { ++pos_; };
  // ends_ holds each field's end offset in text_. Example: "a,\n" gives ends [1,1], so the fields
  // are "a" and "".
  auto end_field = [&] {
    if (!too_long) ends_.push_back(text_.size());
  };

  enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
  State state = State::FieldStart;
  bool record_done = false;
  while (!record_done) {
    if (pos_ == end_ && !fill()) break;
    const char* p = buffer_.get() + pos_;
    const char* e = buffer_.get() + end_;
    switch (state) {
      case State::FieldStart:
        // A quote opens a quoted field only at the field's start; a quote later in unquoted text
        // stays as text.
        if (*p == '"') {
          take(nullptr, 1);
          state = State::Quoted;
        } else if (*p == ',') {
          take(nullptr, 1);
          end_field();
        } else if (is_line_end(*p)) {
          take_line_end();
          end_field();
          record_done = true;
        } else {
          state = State::Unquoted;
        }
        break;
      case State::Unquoted: {
        const char* q = p;
        while (q < e && *q != ',' && !is_line_end(*q)) ++q;
        take(p, static_cast<std::size_t>(q - p));
        // The buffer ran out in mid-field; the loop refills it and continues in the same state.
        if (q == e) break;
        end_field();
        if (*q == ',') {
          take(nullptr, 1);
          state = State::FieldStart;
        } else {
          take_line_end();
          record_done = true;
        }
        break;
      }
      case State::Quoted: {
        // Inside quotes, commas and line ends are part of the field until the next quote.
        const void* found = std::memchr(p, '"', static_cast<std::size_t>(e - p));
        const char* q = found ? static_cast<const char*>(found) : e;
        take(p, static_cast<std::size_t>(q - p));
        if (q == e) break;
        take(nullptr, 1);
        state = State::QuoteInQuoted;
        break;
      }
      case State::QuoteInQuoted:
        if (*p == '"') {
          take(p, 1);  // a quote written twice
          state = State::Quoted;
        } else if (*p == ',') {
          take(nullptr, 1);
          end_field();
          state = State::FieldStart;
        } else if (is_line_end(*p)) {
          take_line_end();
          end_field();
          record_done = true;
        } else {
          // Example: "ab"cd, yields the field abcd.
          state = State::Unquoted;  // text after the closing quote, kept as written
        }
        break;
    }
  }

  if (!record_done) {
    // The file ended (or failed) inside the record.
    if (!read_error_.empty()) {
      error = std::exchange(read_error_, std::string());
      return Read::Malformed;
    }
    // An unclosed quote at the end of the file is an error; a last unquoted line without a line
    // end is a normal record.
    if (state == State::Quoted && !too_long) {
      error = "a quoted field is not closed before the end of the file";
      return Read::Malformed;
    }
    end_field();
  }
  if (too_long) {
    error = "the record is longer than 16 MiB";
    return Read::Malformed;
  }

  // Fields are checked for valid UTF-8 before trimming; one bad field clears all the fields, so
  // none of the record is returned.
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    std::string_view field(text_.data() + start, ends_[i] - start);
    start = ends_[i];
    if (!is_valid_utf8(field)) {
      error = "field " + std::to_string(i + 1) + " is not valid UTF-8 text";
      fields.clear();
      return Read::Malformed;
    }
    fields.push_back(trim_whitespace(field));
  }
  return Read::Record;
}

}  // namespace orvik
