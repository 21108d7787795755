#pragma once
// Refreshing a stored bookmark's details from its page. Optimistic: the URL
// and the time of the last change are copied under the library lock, the page
// is fetched and read with no lock held, and the result is written only if
// the bookmark has not changed in the meantime.
#include <string>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// Overwrites url, title, description, imageUrl, faviconUrl, siteName, author,
// publishedAt, domain and updatedAt with what the page offers now; nothing
// else of the bookmark, nor the queue of pending copies. Blocks for the
// download.
Result<LibrarySnapshot> refresh_metadata(const SharedState& state, const std::string& id);

}  // namespace orvik
