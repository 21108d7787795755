#pragma once
// How an imported CSV file's header line names its columns, and how single
// cells become field values.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "store/records.hpp"

namespace orvik {

using CsvNames = std::span<const std::string_view>;

// A header names `name` when, trimmed and without the U+FEFF characters at its
// start, it equals the name with ASCII letters compared regardless of case.
bool csv_header_matches(std::string_view header, std::string_view name);
bool has_csv_column(const std::vector<std::string>& headers, CsvNames names);
// The column the first matching name decides (its leftmost header), or
// absent when no name matches any header.
std::optional<std::size_t> find_csv_column(const std::vector<std::string>& headers, CsvNames names);
// The record's trimmed cell in that column; empty when the record is shorter.
std::string_view csv_cell(std::span<const std::string_view> record, std::optional<std::size_t> column);
std::string_view csv_field(const std::vector<std::string>& headers, std::span<const std::string_view> record,
                           CsvNames names);

// Empty is false; "1", "y", "yes", "true", "on" and "0", "n", "no", "false",
// "off" in any ASCII case; anything else is "{label} must be true or false".
Result<bool> parse_csv_flag(std::string_view cell, std::string_view label);
// Empty is absent; otherwise an RFC 3339 date and time kept as written, or
// "{label} must be an RFC 3339 timestamp".
Result<OptionalText> parse_csv_timestamp(std::string_view cell, std::string_view label);
// Empty is 0; decimal digits with an optional "+", at most 4294967295.
Result<std::uint32_t> parse_csv_open_count(std::string_view cell);
// Split at every "|" when the cell holds one, else at every ","; then
// normalised (trimmed, leading "#" removed, lower-cased, repeats dropped).
std::vector<std::string> parse_csv_tags(std::string_view cell);

}  // namespace orvik
