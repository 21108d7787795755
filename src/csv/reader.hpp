#pragma once
// Reads CSV text from a file one record at a time, in one streaming pass.
//
// The rules: fields are separated by ","; a field that begins with a double
// quote is quoted: it runs to the next lone quote, holds separators and line
// breaks as they stand, and writes a quote as two quotes; characters after
// the closing quote belong to the field as written; a quote inside a field
// that did not begin with one is an ordinary character. A record ends at LF,
// CR or CR LF; lines with no characters at all are skipped and are not
// records. A UTF-8 byte-order mark at the very start of the file is skipped.
// Records may have any number of fields. Each delivered field is checked as
// UTF-8 (a record with a field that is not is malformed) and trimmed of
// Unicode white space at both ends.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace orvik {

// A longer record is malformed instead of being held in memory.
inline constexpr std::size_t kMaxCsvRecordBytes = std::size_t{16} * 1024 * 1024;

class CsvReader {
 public:
  enum class Read { Record, Malformed, End };

  // Opens a regular file; anything else (a folder, a FIFO, a device) is
  // refused without waiting on it. The failure is the system's own text.
  static Result<CsvReader> open(const std::filesystem::path& path);

  CsvReader(CsvReader&& other) noexcept;
  CsvReader& operator=(CsvReader&&) = delete;
  CsvReader(const CsvReader&) = delete;
  ~CsvReader();

  // The next record's trimmed fields (views valid until the next call), or
  // why the next record cannot be delivered, or the end of the file. After a
  // malformed record reading goes on with the one after it; after a read
  // failure of the file itself there is nothing more.
  Read next(std::vector<std::string_view>& fields, std::string& error);

 private:
  explicit CsvReader(int fd);
  // Reads more of the file into the emptied buffer; false at its end or on a
  // read failure (then `read_error_` holds its text).
  bool fill();
  void skip_byte_order_mark();

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::string read_error_;
  // The current record: its field bytes one after another, and where each ends.
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace orvik
