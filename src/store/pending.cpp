/*
 * Works on the shared pending-archive queue and the archive-worker flag, each under its own
 * poisonable lock, and returns any lock error as is. Enqueue and dequeue change the in-memory list
 * first and then rewrite the whole file from it. Claim and release act as a test-and-set on the
 * worker flag, which stays set until release clears it.
 */
#include "store/pending.hpp"

#include <algorithm>

#include "store/settings_files.hpp"
#include "store/text.hpp"

namespace orvik {

Result<std::vector<PendingArchive>> read_pending_archives(const SharedState& state) {
  auto queue = state.pending_archives->lock();
  if (!queue.ok()) return queue.take_error();
  return **queue;
}

Result<std::string> enqueue_pending_archive(const SharedState& state, const std::string& id, ArchiveMode mode) {
  auto queue = state.pending_archives->lock();
  if (!queue.ok()) return queue.take_error();
  std::string queued_at = now_rfc3339();
  auto& entries = **queue;
  // Any earlier entry for this id is dropped whatever its mode, so each id is queued at most once.
  std::erase_if(entries, [&](const PendingArchive& p) { return p.id == id; });
  entries.push_back(PendingArchive{id, mode, queued_at});
  // Memory first: a failed rewrite keeps the new entry, and the next
  // successful rewrite stores the whole list.
  ORVIK_TRY_STATUS(write_pending_archives(state.pending_archives_path, entries));
  return queued_at;
}

Status dequeue_pending_archive(const SharedState& state, const std::string& id, std::optional<ArchiveMode> mode,
                               const std::optional<std::string>& queued_at) {
  auto queue = state.pending_archives->lock();
  if (!queue.ok()) return queue.take_error();
  auto& entries = **queue;
  auto removed = std::erase_if(entries, [&](const PendingArchive& p) {
    // An absent mode or queued_at matches any value; a given queued_at leaves an entry that was
    // queued again later in place.
    return p.id == id && (!mode || p.mode == *mode) && (!queued_at || p.queued_at == *queued_at);
  });
  // When nothing matched, the file is not rewritten.
  if (removed == 0) return {};
  return write_pending_archives(state.pending_archives_path, entries);
}

Result<bool> claim_archive_worker(const SharedState& state) {
  auto running = state.archive_worker->lock();
  if (!running.ok()) return running.take_error();
  // A run is already active: answers false and leaves the flag set.
  if (**running) return false;
  **running = true;
  return true;
}

Status release_archive_worker(const SharedState& state) {
  auto running = state.archive_worker->lock();
  if (!running.ok()) return running.take_error();
  **running = false;
  return {};
}

}  // namespace orvik
