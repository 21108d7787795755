#pragma once
// Capturing a bookmark's page into a saved copy, or removing the copy, and
// recording the outcome on the bookmark. A capture is optimistic: the page is
// downloaded with no lock held, written under the data and archive locks, and
// recorded only when the bookmark still wants that copy.
#include <string>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// Captures ("html") or removes ("none") one bookmark's copy. With `queued_at`
// the capture commits only while that very queue entry is still queued.
// Blocks on the network; callers run it where waiting holds no runtime worker.
Result<LibrarySnapshot> archive_page(const SharedState& state, const std::string& id, ArchiveMode mode,
                                     const OptionalText& queued_at);

// A request for a copy: "html" queues it first, so a capture that fails now is
// retried by the pending-copy worker, then captures; "none" removes the copy.
Result<LibrarySnapshot> archive_bookmark(const SharedState& state, const std::string& id, ArchiveMode mode);

}  // namespace orvik
