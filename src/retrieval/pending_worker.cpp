#include "retrieval/pending_worker.hpp"

#include <cstdio>
#include <set>
#include <string_view>

#include "retrieval/capture.hpp"
#include "store/pending.hpp"
#include "store/snapshot.hpp"

namespace orvik {

namespace {

// The one answer after which an entry can never succeed.
constexpr std::string_view kBookmarkGone = "That bookmark no longer exists";

// Holds the worker flag from a successful claim until release(), or until
// the scope ends abnormally, so a run that throws never blocks later runs.
class WorkerClaim {
 public:
  explicit WorkerClaim(const SharedState& state) : state_(state) {}
  WorkerClaim(const WorkerClaim&) = delete;
  WorkerClaim& operator=(const WorkerClaim&) = delete;
  ~WorkerClaim() {
    if (held_) (void)release_archive_worker(state_);
  }
  Status release() {
    held_ = false;
    return release_archive_worker(state_);
  }

 private:
  const SharedState& state_;
  bool held_ = true;
};

void report_unfinished(const std::string& id, const std::string& error) {
  // One write per line, so lines of concurrent callers never interleave.
  std::string line = "Could not finish pending saved copy for " + id + ": " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Result<LibrarySnapshot> work_queue(const SharedState& state, const std::function<bool()>& abandoned) {
  std::vector<PendingPair> tried;
  for (;;) {
    // Read afresh each pass: entries queued meanwhile, or queued again with a
    // new time, are taken in this run; nothing is tried twice.
    ORVIK_TRY_ASSIGN(auto queue, read_pending_archives(state));
    auto batch = drop_listed_pairs(std::move(queue), tried);
    if (batch.empty()) break;
    for (const auto& entry : batch) {
      if (abandoned && abandoned()) return make_error("The saved-copy run was abandoned");
      tried.emplace_back(entry.id, entry.queued_at);
      auto captured = archive_page(state, entry.id, entry.mode, entry.queued_at);
      if (captured.ok()) continue;
      if (captured.error() == kBookmarkGone) {
        ORVIK_TRY_STATUS(dequeue_pending_archive(state, entry.id, entry.mode, entry.queued_at));
        continue;
      }
      report_unfinished(entry.id, captured.error());
    }
  }
  return get_snapshot(state);
}

}  // namespace

std::vector<PendingArchive> drop_listed_pairs(std::vector<PendingArchive> entries,
                                              const std::vector<PendingPair>& tried) {
  if (tried.empty()) return entries;
  // A run may try thousands of entries; look them up rather than scan.
  std::set<std::pair<std::string_view, std::string_view>> listed;
  for (const auto& [id, queued_at] : tried) listed.emplace(id, queued_at);
  std::erase_if(entries, [&](const PendingArchive& p) {
    return listed.contains({std::string_view(p.id), std::string_view(p.queued_at)});
  });
  return entries;
}

Result<LibrarySnapshot> drain_pending_archives(const SharedState& state, const std::function<bool()>& abandoned) {
  ORVIK_TRY_ASSIGN(bool claimed, claim_archive_worker(state));
  // Another run is in progress; its claim is not ours to release.
  if (!claimed) return get_snapshot(state);

  WorkerClaim claim(state);
  Result<LibrarySnapshot> answer = work_queue(state, abandoned);
  ORVIK_TRY_STATUS(claim.release());
  return answer;
}

}  // namespace orvik
