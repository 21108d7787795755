#pragma once
// A page's details fetched over the network: one download with the metadata
// limits, its body read as UTF-8, then the extraction. Takes no lock and does
// not look at the app lock; blocks the calling thread for the download.
#include <string_view>

#include "json/result.hpp"
#include "retrieval/page_request.hpp"
#include "store/records.hpp"

namespace orvik {

// Fails with the texts of fetch_page, e.g. "The page is too large for
// metadata extraction (the limit is 3 MB)".
Result<PageMetadata> fetch_page_metadata(std::string_view raw_url);
Result<PageMetadata> fetch_page_metadata(std::string_view raw_url, const RequestLimits& limits);

}  // namespace orvik
