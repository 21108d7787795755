#include "retrieval/capture.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "retrieval/archive_folders.hpp"
#include "retrieval/archive_store.hpp"
#include "retrieval/page_request.hpp"
#include "store/pending.hpp"
#include "store/persist.hpp"
#include "store/snapshot.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

constexpr const char* kBookmarkGone = "That bookmark no longer exists";

std::vector<BookmarkPtr>::iterator find_bookmark(Library& library, const std::string& id) {
  return std::find_if(library.bookmarks.begin(), library.bookmarks.end(),
                      [&](const BookmarkPtr& b) { return b->id == id; });
}

// Records are shared with the persisted copy and with snapshots: the change
// goes into a new record that takes the old one's place.
void set_archive(BookmarkPtr& slot, BookmarkArchive archive) {
  auto changed = std::make_shared<Bookmark>(*slot);
  changed->archive = std::move(archive);
  changed->updated_at = now_rfc3339();
  slot = std::move(changed);
}

// Mode "none": the copy leaves the record, the queue and the disk. The
// database lets go of the folder before the folder goes, so that a failure
// or a kill in between never leaves a bookmark naming a missing copy.
Result<LibrarySnapshot> remove_copy(const SharedState& state, const std::string& id) {
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  auto archive = lock_archive(state);
  if (!archive.ok()) return archive.take_error();
  Library& library = **guard;

  // Read under the locks, which a storage move holds too: the copy removed is
  // the one beside the database in force.
  auto database_path = current_storage_path(state);
  if (!database_path.ok()) return storage_path_lock_error();
  auto it = find_bookmark(library, id);
  if (it == library.bookmarks.end()) return make_error(kBookmarkGone);
  const OptionalText folder = (*it)->archive.folder;
  set_archive(*it, BookmarkArchive{});
  ORVIK_TRY_STATUS(persist_library(state, library));
  Status removed = discard_archive_folder(*database_path, folder);
  ORVIK_TRY_STATUS(dequeue_pending_archive(state, id));
  ORVIK_TRY_STATUS(std::move(removed));
  return library_view(state, library);
}

// Whether the queue still holds the entry this capture belongs to.
Result<bool> still_queued(const SharedState& state, const std::string& id, ArchiveMode mode,
                          const std::string& queued_at) {
  ORVIK_TRY_ASSIGN(auto queue, read_pending_archives(state));
  return std::any_of(queue.begin(), queue.end(), [&](const PendingArchive& p) {
    return p.id == id && p.mode == mode && p.queued_at == queued_at;
  });
}

// Mode "html": download with no lock held; then, under the locks, write and
// record the copy only if the bookmark still wants it. A copy under the
// folder name recorded before goes once the database names the new one.
Result<LibrarySnapshot> capture_copy(const SharedState& state, const std::string& id, ArchiveMode mode,
                                     const OptionalText& queued_at, const Bookmark& record,
                                     const std::filesystem::path& database_path) {
  ORVIK_TRY_ASSIGN(FetchedPage page, fetch_page(record.url, FetchPurpose::SavedCopy));
  // Parsed before the locks: a page of up to 50 MB must not hold up every
  // other library operation while its text is worked out.
  const std::string text = saved_copy_text(page.body);

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  auto archive = lock_archive(state);
  if (!archive.ok()) return archive.take_error();
  Library& library = **guard;
  // The library moved to another folder during the download: a copy
  // written beside the old database would be recorded but never found.
  // The request stays queued for a capture into the new place.
  auto current_path = current_storage_path(state);
  if (!current_path.ok()) return storage_path_lock_error();
  if (*current_path != database_path) return library_view(state, library);

  // Deleted during the download: nothing is written.
  auto it = find_bookmark(library, id);
  if (it == library.bookmarks.end()) return make_error(kBookmarkGone);
  // Saved with another mode meanwhile, or the request replaced by a later
  // one: nothing is written or recorded.
  if ((*it)->archive.mode != mode) return library_view(state, library);
  if (queued_at) {
    ORVIK_TRY_ASSIGN(bool queued, still_queued(state, id, mode, *queued_at));
    if (!queued) return library_view(state, library);
  }

  ORVIK_TRY_ASSIGN(std::string folder, store_page_copy(record, database_path, mode, page, text));
  const OptionalText replaced = (*it)->archive.folder;
  BookmarkArchive captured;
  captured.mode = mode;
  captured.folder = folder;
  captured.updated_at = now_rfc3339();
  set_archive(*it, std::move(captured));
  ORVIK_TRY_STATUS(persist_library(state, library));
  Status removed = replaced && *replaced != folder ? discard_archive_folder(database_path, replaced) : Status{};
  ORVIK_TRY_STATUS(dequeue_pending_archive(state, id, mode, queued_at));
  ORVIK_TRY_STATUS(std::move(removed));
  return library_view(state, library);
}

}  // namespace

Result<LibrarySnapshot> archive_page(const SharedState& state, const std::string& id, ArchiveMode mode,
                                     const OptionalText& queued_at) {
  BookmarkPtr record;
  {
    auto guard = lock_library(state);
    if (!guard.ok()) return guard.take_error();
    Library& library = **guard;
    auto it = find_bookmark(library, id);
    if (it == library.bookmarks.end()) return make_error(kBookmarkGone);
    // A capture that the check after the download would not record is
    // answered now, before anything is downloaded or written.
    if (mode == ArchiveMode::Html && (*it)->archive.mode != mode) return library_view(state, library);
    record = *it;  // records are immutable: the pointer is the copy
  }

  auto database_path = current_storage_path(state);
  if (!database_path.ok()) return storage_path_lock_error();

  if (mode == ArchiveMode::None) return remove_copy(state, id);
  return capture_copy(state, id, mode, queued_at, *record, *database_path);
}

Result<LibrarySnapshot> archive_bookmark(const SharedState& state, const std::string& id, ArchiveMode mode) {
  if (mode == ArchiveMode::None) return archive_page(state, id, mode, std::nullopt);
  {
    auto guard = lock_library(state);
    if (!guard.ok()) return guard.take_error();
    const Library& library = **guard;
    bool exists = std::any_of(library.bookmarks.begin(), library.bookmarks.end(),
                              [&](const BookmarkPtr& b) { return b->id == id; });
    if (!exists) return make_error(kBookmarkGone);
  }
  ORVIK_TRY_ASSIGN(std::string queued_at, enqueue_pending_archive(state, id, mode));
  return archive_page(state, id, mode, queued_at);
}

}  // namespace orvik
