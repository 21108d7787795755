// The saved-copy manifest reader on arbitrary text; a manifest it accepts,
// written again, reads back the same.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "retrieval/archive_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = orvik::read_archive_manifest(text);
  if (!manifest) return 0;
  auto encoded = orvik::encode_archive_manifest(*manifest);
  ORVIK_FUZZ_CHECK(encoded.ok());
  auto again = orvik::read_archive_manifest(*encoded);
  ORVIK_FUZZ_CHECK(again.has_value() && *again == *manifest);
  return 0;
}
