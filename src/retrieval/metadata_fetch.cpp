#include "retrieval/metadata_fetch.hpp"

#include "retrieval/page_metadata.hpp"
#include "store/text.hpp"

namespace orvik {

Result<PageMetadata> fetch_page_metadata(std::string_view raw_url) {
  return fetch_page_metadata(raw_url, page_request_limits());
}

Result<PageMetadata> fetch_page_metadata(std::string_view raw_url, const RequestLimits& limits) {
  ORVIK_TRY_ASSIGN(FetchedPage page, fetch_page(raw_url, FetchPurpose::Metadata, limits));
  // The declared character set is never consulted: every page is read as
  // UTF-8, and whatever is not UTF-8 becomes U+FFFD.
  return extract_page_metadata(decode_utf8_lossy(page.body), page.final_url);
}

}  // namespace orvik
