#pragma once
// Page details and readable text out of a downloaded page. Both are pure
// functions of their input: no state, no locks, no files, no network, and
// neither can fail. The page is parsed by the HTML5 algorithm (gumbo); every
// tree walk is iterative, so no depth of nesting can exhaust the stack.
#include <string>
#include <string_view>

#include "store/records.hpp"
#include "url/url.hpp"

namespace orvik {

// The page's details (`PageMetadata` and its JSON form live with the other
// records). `page_url` is the address the page came from: the base of every
// relative reference and the source of `url` and `domain`.
PageMetadata extract_page_metadata(std::string_view html, const url::Url& page_url);

// The readable text of a page: the body's text nodes (a frameset page's whole
// tree), without script, style, noscript, svg or template content, white
// space collapsed. A text over 25,000,000 bytes keeps its first 12,500,000
// characters.
std::string page_text(std::string_view html);

}  // namespace orvik
