#pragma once
// The one place where saving a bookmark reaches the network: the final address
// of a page after its redirects. Tests put a resolver of their own in its place.
#include <functional>
#include <string_view>

#include "json/result.hpp"
#include "url/url.hpp"

namespace orvik {

using UrlResolver = std::function<Result<url::Url>(std::string_view raw_url)>;

// Replaces the resolver for the rest of the process; an empty one restores the default.
void set_url_resolver(UrlResolver resolver);
// Follows the address to the page's final address (no lock may be held).
Result<url::Url> resolve_bookmark_url(std::string_view raw_url);

}  // namespace orvik
