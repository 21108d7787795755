#pragma once
// The one canonical form of every web address that enters the library.
#include <string_view>

#include "json/result.hpp"
#include "url/url.hpp"

namespace orvik {

// Trims, puts "https://" in front of an address without a scheme, parses by
// the URL Standard and drops the fragment. Refuses with "A URL is required",
// "Only http and https URLs are supported" or "That URL does not look valid".
Result<url::Url> normalize_url(std::string_view input);

}  // namespace orvik
