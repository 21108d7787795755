// The JSON reader and every typed reader built on it, on arbitrary text.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "library/drafts.hpp"
#include "store/records_json.hpp"

namespace {

// Runs every typed reader on one value and discards the results; only an abort or crash matters.
// Most readers meet a shape they do not expect and refuse.
void read_typed(const orvik::json::Value& v) {
  namespace json = orvik::json;
  (void)json::describe(v);
  (void)json::read_string(v);
  (void)json::read_optional_string(v);
  (void)json::read_bool(v);
  (void)json::read_optional_bool(v);
  (void)json::read_u32(v);
  (void)json::read_u16(v);
  (void)json::read_string_list(v);
  (void)json::read_unit_variant(v, "none", "html");
  (void)json::read_unit_variant(v, "none", "html", true);
  (void)orvik::read_archive_mode_value(v);
  (void)orvik::read_archive_mode_value(v, true);
  (void)orvik::read_csv_importer_value(v);
  (void)orvik::read_bookmark_draft_value(v);
  (void)orvik::read_collection_draft_value(v);
  (void)orvik::read_saved_query_draft_value(v);
  // The object and array readers are called only on a value of the matching kind.
  if (v.is_object()) {
    (void)orvik::read_bookmark_draft_object(v.as_object());
    (void)orvik::read_bookmark_draft_flattened(v.as_object());
  }
  if (v.is_array()) (void)orvik::read_bookmark_draft_array(v.as_array());
  // format_f64 is exercised only with values the parser produced as floats.
  if (v.kind() == json::Kind::Float) (void)json::format_f64(v.as_float());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = orvik::json::parse(text);
  // A refused parse must still explain itself with a non-empty message.
  if (!parsed.ok()) {
    ORVIK_FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  const auto& value = *parsed;
  read_typed(value);
  // Every member and element one level down, where the readers meet them.
  if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) read_typed(member);
  } else if (value.is_array()) {
    for (const auto& element : value.as_array()) read_typed(element);
  }
  return 0;
}
