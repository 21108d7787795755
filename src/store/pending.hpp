#pragma once
// The queue of requested saved copies, in memory and in "pending-archives.json",
// and the flag that lets one run over it be active at a time.
#include <optional>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

Result<std::vector<PendingArchive>> read_pending_archives(const SharedState& state);
// Replaces the bookmark's entries with one queued now; gives its queuedAt.
Result<std::string> enqueue_pending_archive(const SharedState& state, const std::string& id, ArchiveMode mode);
Status dequeue_pending_archive(const SharedState& state, const std::string& id,
                               std::optional<ArchiveMode> mode = std::nullopt,
                               const std::optional<std::string>& queued_at = std::nullopt);
Result<bool> claim_archive_worker(const SharedState& state);
Status release_archive_worker(const SharedState& state);

}  // namespace orvik
