#pragma once
// Writes CSV records to a file through a buffer of 8192 bytes: "," between
// fields, a single line feed after every record, UTF-8 as given, no
// byte-order mark. A field is enclosed in double quotes only when it holds a
// comma, a double quote, a carriage return or a line feed; a quote inside is
// written twice.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "json/result.hpp"

namespace orvik {

class CsvWriter {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  // Creates the file or truncates an existing one; failures are the system's text.
  static Result<CsvWriter> create(const std::filesystem::path& path);

  CsvWriter(CsvWriter&& other) noexcept;
  CsvWriter& operator=(CsvWriter&&) = delete;
  CsvWriter(const CsvWriter&) = delete;
  ~CsvWriter();

  // Failures are the system's text; what was written before stays written.
  Status write_record(std::span<const std::string_view> fields);
  // Writes what the buffer still holds and closes the file.
  Status finish();

 private:
  explicit CsvWriter(int fd);
  void put(char c) {
    if (used_ == kBufferBytes && !drain()) failed_ = true;
    buffer_[used_++] = c;
  }
  void put(std::string_view text);
  // Writes out the buffer; once a write failed, nothing more reaches the file.
  bool drain();

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace orvik
