// Page details and readable text out of arbitrary downloaded bytes: no
// crash, no hang at any depth of nesting, and every text that comes out is
// UTF-8, as the snapshot and the saved copies need.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "retrieval/archive_store.hpp"
#include "retrieval/page_metadata.hpp"
#include "store/text.hpp"

namespace {

void check_text(const orvik::OptionalText& text) {
  if (text) ORVIK_FUZZ_CHECK(orvik::is_valid_utf8(*text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto page_url = orvik::url::parse("https://www.example.com/articles/page.html?x=1");
  std::string_view html(reinterpret_cast<const char*>(data), size);

  auto metadata = orvik::extract_page_metadata(html, *page_url);
  ORVIK_FUZZ_CHECK(orvik::is_valid_utf8(metadata.url));
  ORVIK_FUZZ_CHECK(orvik::is_valid_utf8(metadata.title));
  ORVIK_FUZZ_CHECK(orvik::is_valid_utf8(metadata.domain));
  for (const auto* text : {&metadata.description, &metadata.image_url, &metadata.favicon_url, &metadata.site_name,
                           &metadata.author, &metadata.published_at}) {
    check_text(*text);
  }

  ORVIK_FUZZ_CHECK(orvik::is_valid_utf8(orvik::page_text(html)));
  ORVIK_FUZZ_CHECK(orvik::is_valid_utf8(orvik::saved_copy_text(html)));
  return 0;
}
