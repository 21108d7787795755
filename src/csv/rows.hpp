#pragma once
// Reading a bookmark list from a CSV file in the "native" or the "raindrop"
// layout, judged row by row into a report, without touching the library.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// At most this many problems are listed in a report; all are counted.
inline constexpr std::size_t kMaxListedCsvErrors = 100;

// One valid row; rows that repeat its URL are merged into it.
struct CsvImportRow {
  OptionalText id;
  std::string url;    // the normalised URL's text form: the row's key and the URL stored
  OptionalText host;  // the normalised URL's host
  std::string title;
  OptionalText description;
  OptionalText image_url;
  OptionalText favicon_url;
  OptionalText site_name;
  OptionalText author;
  OptionalText published_at;
  std::vector<std::string> tags;
  OptionalText collection;
  bool favorite = false;
  bool archived = false;
  OptionalText notes;
  std::string created_at;
  std::string updated_at;
  OptionalText last_opened_at;
  std::uint32_t open_count = 0;
  bool has_usage_columns = false;
};

struct CsvReadResult {
  std::deque<CsvImportRow> rows;  // in the order their URLs first appear; never moved once added
  CsvValidationReport report;
  bool unsupported = false;  // a required column is missing
};

// Fails only when the file cannot be opened ("Could not open CSV file: ...")
// or its header line cannot be read ("Could not read CSV headers: ...");
// every other problem goes into the report.
Result<CsvReadResult> read_csv_rows(const std::filesystem::path& path, CsvImporter importer);

// Folds a later row with the same URL into the earlier one.
void merge_csv_row(CsvImportRow& earlier, CsvImportRow later);

// The validation step: passes the library gate (released at once), then
// reads the file and answers its report.
Result<CsvValidationReport> validate_csv_import(const SharedState& state, const std::filesystem::path& path,
                                                CsvImporter importer);

}  // namespace orvik
