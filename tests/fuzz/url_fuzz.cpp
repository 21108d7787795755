// The URL parser on arbitrary text: with and without a base, and its
// serialisation read back must give itself again.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "library/normalize_url.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line, when there is one, is the base for the rest.
  std::string_view base_text, relative = input;
  if (auto nl = input.find('\n'); nl != std::string_view::npos) {
    base_text = input.substr(0, nl);
    relative = input.substr(nl + 1);
  }

  for (std::string_view text : {input, relative}) {
    auto parsed = orvik::url::parse(text);
    if (!parsed) continue;
    std::string href = parsed->href();
    auto again = orvik::url::parse(href);
    ORVIK_FUZZ_CHECK(again.has_value());
    ORVIK_FUZZ_CHECK(again->href() == href);
    (void)parsed->href_without_fragment();
    (void)parsed->pathname();
    (void)parsed->host_and_port();
    (void)parsed->port_or_default();
  }
  if (auto base = orvik::url::parse(base_text)) {
    if (auto joined = orvik::url::parse(relative, &*base)) {
      auto again = orvik::url::parse(joined->href());
      ORVIK_FUZZ_CHECK(again.has_value() && again->href() == joined->href());
    }
  }
  (void)orvik::url::domain_to_ascii(input);
  (void)orvik::url::domain_to_ascii(input, true);
  (void)orvik::url::percent_decode(input);
  // A normalised address normalised again stays as it is (the duplicate rule rests on it).
  if (auto normal = orvik::normalize_url(input); normal.ok()) {
    auto twice = orvik::normalize_url(normal->href());
    ORVIK_FUZZ_CHECK(twice.ok() && twice->href() == normal->href());
  }
  return 0;
}
