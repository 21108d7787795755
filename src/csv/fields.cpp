/*
 * Matches the column names in a CSV header and turns trimmed cells into typed values for import.
 * Column look-ups try each wanted name against every header, so the order of the names, not of the
 * headers, decides priority. The parse helpers share one rule: an empty cell gives a default
 * (false, absent, 0 or no tags) rather than an error.
 */
#include "csv/fields.hpp"

#include <array>

#include "store/text.hpp"

namespace orvik {

bool csv_header_matches(std::string_view header, std::string_view name) {
  std::string_view h = trim_whitespace(header);
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (h.starts_with(kByteOrderMark)) h.remove_prefix(kByteOrderMark.size());
  return equals_ignoring_ascii_case(h, name);
}

bool has_csv_column(const std::vector<std::string>& headers, CsvNames names) {
  for (std::string_view name : names)
    for (const auto& header : headers)
      if (csv_header_matches(header, name)) return true;
  return false;
}

// Example: names {"url","link"} with headers ["link","URL"] give 1, because "url" is tried first.
std::optional<std::size_t> find_csv_column(const std::vector<std::string>& headers, CsvNames names) {
  for (std::string_view name : names)
    for (std::size_t i = 0; i < headers.size(); ++i)
      if (csv_header_matches(headers[i], name)) return i;
  return std::nullopt;
}

std::string_view csv_cell(std::span<const std::string_view> record, std::optional<std::size_t> column) {
  // A missing column and a record that is too short both read as an empty cell.
  if (!column || *column >= record.size()) return {};
  return trim_whitespace(record[*column]);
}

std::string_view csv_field(const std::vector<std::string>& headers, std::span<const std::string_view> record,
                           CsvNames names) {
  return csv_cell(record, find_csv_column(headers, names));
}

Result<bool> parse_csv_flag(std::string_view cell, std::string_view label) {
  std::string_view t = trim_whitespace(cell);
  if (t.empty()) return false;
  static constexpr std::array<std::string_view, 5> kTrue = {"1", "y", "yes", "true", "on"};
  static constexpr std::array<std::string_view, 5> kFalse = {"0", "n", "no", "false", "off"};
  for (auto word : kTrue)
    if (equals_ignoring_ascii_case(t, word)) return true;
  for (auto word : kFalse)
    if (equals_ignoring_ascii_case(t, word)) return false;
  return make_error(std::string(label) + " must be true or false");
}

Result<OptionalText> parse_csv_timestamp(std::string_view cell, std::string_view label) {
  std::string_view t = trim_whitespace(cell);
  if (t.empty()) return OptionalText();
  // The cell is only checked; it is stored exactly as trimmed and is not reformatted.
  if (!parse_rfc3339(t)) return make_error(std::string(label) + " must be an RFC 3339 timestamp");
  return OptionalText(std::string(t));
}

Result<std::uint32_t> parse_csv_open_count(std::string_view cell) {
  std::string_view t = trim_whitespace(cell);
  if (t.empty()) return std::uint32_t{0};
  // Only one "+" is dropped: "+" alone is refused, and "-3" fails at the digit check.
  if (t.front() == '+') t.remove_prefix(1);
  auto refused = [] { return make_error("Open count must be a non-negative whole number"); };
  if (t.empty()) return refused();
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return refused();
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the value never goes past 10 × 4294967295 + 9 and cannot wrap;
    // "4294967296" is refused.
    if (value > UINT32_MAX) return refused();
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string> parse_csv_tags(std::string_view cell) {
  std::string_view t = trim_whitespace(cell);
  if (t.empty()) return {};
  // Example: "a, b|c" splits at "|" into "a, b" and "c", so the comma stays inside the first tag.
  const char separator = t.find('|') != std::string_view::npos ? '|' : ',';
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t at = t.find(separator);
    // Pieces are kept as split, empty ones too (as from "a||b"), and left to normalize_tags.
    pieces.emplace_back(t.substr(0, at));
    if (at == std::string_view::npos) break;
    t.remove_prefix(at + 1);
  }
  return normalize_tags(pieces);
}

}  // namespace orvik
