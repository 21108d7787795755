#pragma once
// Bringing the valid rows of a CSV file into the live library: bookmarks
// matched by URL, collections by name, everything written in one go.
#include <filesystem>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// Reads and judges the file with no lock held, refuses a file of the wrong
// layout, with problems not to be skipped or without valid rows, then merges
// every row under the library gate and persists once.
Result<CsvImportSummary> import_csv(const SharedState& state, const std::filesystem::path& path,
                                    CsvImporter importer, bool skip_invalid);

}  // namespace orvik
