#pragma once
// The pending-copy worker: works the queue of requested saved copies through
// archive_page, one entry after another, one run at a time in the process.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// A queue entry as the worker tells it apart: (id, queuedAt).
using PendingPair = std::pair<std::string, std::string>;

// The entries, in order, whose (id, queuedAt) is not listed; byte-for-byte.
std::vector<PendingArchive> drop_listed_pairs(std::vector<PendingArchive> entries,
                                              const std::vector<PendingPair>& tried);

// Works the queue once and answers the snapshot taken after the run. A second
// caller while a run goes on gets the current snapshot at once. Blocks on the
// network between entries and during each capture. A run whose caller has gone
// (`abandoned` answers true before an entry) stops there and frees the worker.
Result<LibrarySnapshot> drain_pending_archives(const SharedState& state,
                                               const std::function<bool()>& abandoned = {});

}  // namespace orvik
