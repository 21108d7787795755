/*
 * Builds the error texts for reading a JSON Value and the typed readers that return them. describe
 * names a value's kind and content, using quoted for strings and format_f64 for floats.
 * invalid_type, invalid_value and the other builders wrap describe into a fixed "found, expected"
 * sentence. Each read_ function checks the Value's kind and either returns the converted value or
 * an error in that wording.
 */
#include "json/read.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "json/decimal.hpp"

namespace orvik::json {

namespace {

// std::to_chars with base 16 gives lowercase hex without leading zeros, so U+00A0 prints as a0.
void append_hex(std::string& out, std::uint32_t cp) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
  out.append(buf, r.ptr);
}

// The string as a debug listing shows it: quoted, with \" \\ \n \r \t \0 and
// \u{..} for characters that do not print.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    UChar32 cp;
    std::int32_t idx = static_cast<std::int32_t>(i);
    // U8_NEXT moves idx past one code point, or past an ill-formed sequence and sets cp negative;
    // raw keeps the original bytes.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), idx, static_cast<std::int32_t>(s.size()), cp);
    std::string_view raw = s.substr(i, static_cast<std::size_t>(idx) - i);
    i = static_cast<std::size_t>(idx);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0) {
      out += "\\u{fffd}";
      continue;
    }
    bool printable = true;
    if (cp != ' ') {
      switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
          printable = false;
          break;
        default:
          break;
      }
    }
    if (printable) {
      out.append(raw);
    } else {
      out += "\\u{";
      append_hex(out, static_cast<std::uint32_t>(cp));
      out += "}";
    }
  }
  out += "\"";
  return out;
}

}  // namespace

// Uses the exponent form below 1e-5 and from 1e16 up: 1e16 gives "1e16", 0.00001 gives "0.00001",
// and 123.0 gives "123.0".
std::string format_f64(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  return shortest_decimal(d, DecimalLayout{-5, 15, false});
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Kind::Signed: return "integer `" + std::to_string(v.as_signed()) + "`";
    case Kind::Float: return "floating point `" + format_f64(v.as_float()) + "`";
    case Kind::String: return "string " + quoted(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Reached only for a kind value outside the enumerators.
  return "value";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}
std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string unknown_variant(std::string_view text, std::string_view first, std::string_view second) {
  return "unknown variant `" + std::string(text) + "`, expected `" + std::string(first) + "` or `" +
         std::string(second) + "`";
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return make_error(invalid_type(v, "a string"));
  return v.as_string();
}

Result<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return make_error(invalid_type(v, "a string"));
  return std::optional<std::string>(v.as_string());
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return make_error(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::optional<bool>> read_optional_bool(const Value& v) {
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_bool()) return make_error(invalid_type(v, "a boolean"));
  return std::optional<bool>(v.as_bool());
}

namespace {
template <class T>
Result<T> read_unsigned(const Value& v, std::string_view name) {
  switch (v.kind()) {
    case Kind::Unsigned:
      if (v.as_unsigned() > std::numeric_limits<T>::max()) return make_error(invalid_value(v, name));
      return static_cast<T>(v.as_unsigned());
    case Kind::Signed:
      return make_error(invalid_value(v, name));
    default:
      return make_error(invalid_type(v, name));
  }
}
}  // namespace

Result<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint16_t> read_u16(const Value& v) { return read_unsigned<std::uint16_t>(v, "u16"); }

// Stops at the first element that is not a string and returns only that error.
Result<std::vector<std::string>> read_string_list(const Value& v) {
  if (!v.is_array()) return make_error(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) return make_error(invalid_type(e, "a string"));
    out.push_back(e.as_string());
  }
  return out;
}

// Returns 0 for first and 1 for second. Either name is accepted as a string or as a one-key map
// whose value is null, or an empty map when empty_object_unit is set.
Result<int> read_unit_variant(const Value& v, std::string_view first, std::string_view second,
                              bool empty_object_unit) {
  auto pick = [&](const std::string& text) -> Result<int> {
    if (text == first) return 0;
    if (text == second) return 1;
    return make_error(unknown_variant(text, first, second));
  };
  if (v.is_string()) return pick(v.as_string());
  if (v.is_object()) {
    const auto& members = v.as_object();
    // The message always describes an empty map, whatever the object holds.
    if (members.size() != 1) return make_error(invalid_value(Value(Object{}), "map with a single key"));
    auto which = pick(members[0].first);
    // An unknown key is reported before the key's value is checked for being a unit.
    if (!which.ok()) return which;
    const Value& unit = members[0].second;
    bool is_unit = unit.is_null() || (empty_object_unit && unit.is_object() && unit.as_object().empty());
    if (!is_unit) return make_error(invalid_type(unit, "unit"));
    return which;
  }
  return make_error(invalid_type(v, "string or map"));
}

}  // namespace orvik::json
