/*
 * Turns typed address text into a parsed http or https URL with no fragment; the href of the
 * result is the text the library stores and compares for duplicates.
 */
#include "library/normalize_url.hpp"

#include "store/text.hpp"

namespace orvik {

Result<url::Url> normalize_url(std::string_view input) {
  std::string_view trimmed = trim_whitespace(input);
  if (trimmed.empty()) return make_error("A URL is required");

  std::optional<url::Url> parsed;
  // The prefix test is byte for byte: "HTTP://" is refused below, not parsed.
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    parsed = url::parse(trimmed);
  } else if (trimmed.find("://") != std::string_view::npos) {
    return make_error("Only http and https URLs are supported");
  } else {
    std::string candidate;
    candidate.reserve(trimmed.size() + 8);
    candidate.append("https://");
    candidate.append(trimmed);
    parsed = url::parse(candidate);
  }
  if (!parsed) return make_error("That URL does not look valid");
  if ((parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->host())
    return make_error("Only http and https URLs are supported");
  // With the fragment gone, "site.org/page#top" and "site.org/page" normalise to the same href.
  parsed->clear_fragment();
  return std::move(*parsed);
}

}  // namespace orvik
