// The CSV reader and both import layouts on arbitrary file content. The
// bytes go through a real file, since the reader takes its input from one.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "csv/reader.hpp"
#include "csv/rows.hpp"
#include "fuzz_check.hpp"

namespace {

// In memory where there is a place for it: the target runs millions of times.
std::filesystem::path scratch_folder() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

const std::filesystem::path& input_path() {
  static const std::filesystem::path path =
      scratch_folder() / ("orvik-csv-fuzz-" + std::to_string(::getpid()) + ".csv");
  return path;
}

struct RemoveAtExit {
  ~RemoveAtExit() {
    std::error_code ec;
    std::filesystem::remove(input_path(), ec);
  }
} remove_at_exit;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto reader = orvik::CsvReader::open(input_path());
  ORVIK_FUZZ_CHECK(reader.ok());
  std::vector<std::string_view> fields;
  std::string error;
  std::size_t records = 0;
  for (;;) {
    auto read = reader->next(fields, error);
    if (read == orvik::CsvReader::Read::End) break;
    if (read == orvik::CsvReader::Read::Malformed) {
      ORVIK_FUZZ_CHECK(!error.empty());
      continue;
    }
    ORVIK_FUZZ_CHECK(!fields.empty());
    ++records;
    // Records are never longer than the input that holds them.
    ORVIK_FUZZ_CHECK(records <= size);
  }
  for (auto importer : {orvik::CsvImporter::Native, orvik::CsvImporter::Raindrop}) {
    auto rows = orvik::read_csv_rows(input_path(), importer);
    if (!rows.ok()) continue;
    ORVIK_FUZZ_CHECK(rows->report.errors.size() <= orvik::kMaxListedCsvErrors);
    ORVIK_FUZZ_CHECK(rows->report.error_count >= rows->report.errors.size());
    for (const auto& row : rows->rows) ORVIK_FUZZ_CHECK(!row.url.empty());
  }
  return 0;
}
