// Every reader of the local API's request bodies and queries on arbitrary
// text. The first byte picks the reader, the rest is the body. No refusal
// may quote a string value that was sent.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/bodies.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace orvik;
using namespace orvik::api;

// A refusal carries no string value of the body: at most the key names.
template <class T>
void check_refusal(const Result<T>& read, const json::Value& body) {
  if (read.ok()) return;
  std::string text = deserialize_refusal(read.error());
  if (!body.is_object()) return;
  for (const auto& [key, value] : body.as_object()) {
    // Only values with a byte no refusal's own words hold: any other value
    // may equal a word of the refusal itself.
    if (!value.is_string() || value.as_string().find('\x01') == std::string::npos) continue;
    ORVIK_FUZZ_CHECK(text.find(value.as_string()) == std::string::npos);
  }
}

template <class T>
void run(std::string_view body, Result<T> (*reader)(const json::Value&)) {
  auto parsed = parse_json_body(body);
  if (!parsed.ok()) return;
  auto read = reader(*parsed);
  check_refusal(read, *parsed);
  wipe_strings(*parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 16) {
    case 0: run(body, read_create_bookmark_request); break;
    case 1: run(body, read_batch_create_request); break;
    case 2: run(body, read_status_update); break;
    case 3: run(body, read_url_request); break;
    case 4: run(body, read_archive_request); break;
    case 5: run(body, read_security_request); break;
    case 6: run(body, read_password_request); break;
    case 7: run(body, read_storage_request); break;
    case 8: run(body, read_file_request); break;
    case 9: run(body, read_bookmark_draft_body); break;
    case 10: run(body, read_collection_draft_body); break;
    case 11: run(body, read_saved_query_draft_body); break;
    case 12: run(body, read_metadata_behavior); break;
    case 13: {
      for (const auto& [key, value] : read_form_pairs(body)) (void)key, (void)value;
      if (auto query = read_bookmark_page_query(body); query.ok()) (void)query->limit;
      break;
    }
    case 14: (void)is_json_content_type(body); break;
    default: (void)without_body_values(std::string(body)); break;
  }
  return 0;
}
