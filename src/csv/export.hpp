#pragma once
// Writing all bookmarks, or a chosen list of them, to a CSV file in the
// program's own layout, the one the "native" import reads back.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "csv/writer.hpp"
#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

inline constexpr std::size_t kCsvExportColumns = 19;

// One line of the file, viewing the texts of one bookmark (valid while the
// bookmark and the collection names are).
struct CsvExportRow {
  std::array<std::string_view, kCsvExportColumns> fields;
  std::string tags;        // joined with "|"
  char open_count[12] = {};  // decimal
};

// The column names of the header line, in order.
const std::array<std::string_view, kCsvExportColumns>& csv_export_header();

void build_csv_export_row(const Bookmark& bookmark,
                          const std::unordered_map<std::string_view, std::string_view>& collection_names,
                          CsvExportRow& row);

// Each listed id in list order: its bookmark when one has it (repeats give
// repeats), nothing when none has it.
std::vector<const Bookmark*> select_bookmarks_by_id(const Library& library, const std::vector<std::string>& ids);

// Writes the header before the first record only.
Status write_csv_export_row(CsvWriter& writer, const CsvExportRow& row, bool& header_written);

// Holds the library gate from start to finish; answers the number of records
// written (the header not counted).
Result<std::uint64_t> export_bookmarks_csv(const SharedState& state, const std::filesystem::path& path,
                                           const std::optional<std::vector<std::string>>& bookmark_ids);

}  // namespace orvik
