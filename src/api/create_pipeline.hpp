#pragma once
// Preparing the bookmarks of one API create call: every URL checked, a locked
// app and stored or repeated URLs refused, each URL resolved (or its page's
// details fetched) in jobs of which at most eight run at once, then the
// resolved URLs checked again. Nothing is saved here.
#include <cstddef>
#include <functional>
#include <vector>

#include "api/bodies.hpp"
#include "api/router.hpp"
#include "json/result.hpp"
#include "library/drafts.hpp"
#include "store/state.hpp"

namespace orvik::api {

// Network jobs of one call that may run at the same time.
inline constexpr std::size_t kCreateJobPermits = 8;
inline constexpr std::size_t kMaxBatchSize = 1000;

// Puts fetched page details onto a draft: "override" replaces the seven page
// fields (a field the page lacks is cleared), "add-new-only" fills only those
// the draft leaves absent or blank. The url always becomes the page's final one.
BookmarkDraft apply_page_metadata(BookmarkDraft draft, PageMetadata metadata, MetadataBehavior behavior);

// "A batch must contain at least one bookmark" for 0, "A batch cannot contain
// more than 1000 bookmarks" above the limit.
Status check_batch_size(std::size_t count);

// One draft per request, in request order, with the resolved (or fetched) URL.
// Blocks while the jobs run; `client_gone` is asked while it waits, and a
// client that went away ends the call with every job still waiting dropped.
// The first job to fail, in order of finishing, ends the call. The jobs run
// where `spawn_network` puts them.
Result<std::vector<BookmarkDraft>> create_bookmarks_from_drafts(const SharedState& state,
                                                                std::vector<CreateBookmarkRequest> requests,
                                                                const std::function<bool()>& client_gone = {},
                                                                const Spawner& spawn_network = spawn_on_own_thread);

}  // namespace orvik::api
