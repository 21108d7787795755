#pragma once
// Typed reading of parsed JSON values, with the refusal texts users see:
// "invalid type: integer `5`, expected a string", "missing field `url`",
// "duplicate field `url`", "invalid length 2, expected ..." and so on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"

namespace orvik::json {

// How a refusal names the value it met: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view text, std::string_view first, std::string_view second);

// A float as it appears in refusals ("1.5", "1.0", "1e20", "-0.0").
std::string format_f64(double d);

Result<std::string> read_string(const Value& v);                            // expected a string
Result<std::optional<std::string>> read_optional_string(const Value& v);    // null is absent
Result<bool> read_bool(const Value& v);                                     // expected a boolean
Result<std::optional<bool>> read_optional_bool(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);                             // expected u32
Result<std::uint16_t> read_u16(const Value& v);                             // expected u16
Result<std::vector<std::string>> read_string_list(const Value& v);          // expected a sequence

// A two-valued enumeration (ArchiveMode, CsvImporter, ...) from a value read
// already: the exact text as a string, or an object whose one member has the
// text as key and null as value. Gives the index (0 or 1) of the text matched.
// With `empty_object_unit`, the member's value may also be an empty object.
Result<int> read_unit_variant(const Value& v, std::string_view first, std::string_view second,
                              bool empty_object_unit = false);

}  // namespace orvik::json
