// The readers of the four settings files on arbitrary text; what one reads,
// written back in the file's own form, reads back the same.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "store/records_json.hpp"
#include "store/settings_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto storage = orvik::read_storage_preference(text); storage.ok()) {
    auto again = orvik::read_storage_preference(orvik::to_pretty_json(*storage));
    ORVIK_FUZZ_CHECK(again.ok() && again->data_path == storage->data_path);
  }
  if (auto security = orvik::read_security_preference(text); security.ok()) {
    auto again = orvik::read_security_preference(orvik::to_pretty_json(*security));
    ORVIK_FUZZ_CHECK(again.ok() && *again == *security);
  }
  if (auto queue = orvik::read_pending_archives_text(text); queue.ok()) {
    auto again = orvik::read_pending_archives_text(orvik::to_pretty_json(*queue));
    ORVIK_FUZZ_CHECK(again.ok() && *again == *queue);
  }
  if (auto api = orvik::read_api_server_preference(text); api.ok()) {
    auto again = orvik::read_api_server_preference(orvik::write_api_server_preference(*api));
    ORVIK_FUZZ_CHECK(again.ok() && *again == *api);
  }
  return 0;
}
