#pragma once
// Every change a user makes to the library. Each checks the input's shape
// without a lock, takes lock_library, checks against the library, changes the
// live library, persists and answers with the snapshot.
#include <optional>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "library/drafts.hpp"
#include "store/records.hpp"
#include "store/state.hpp"
#include "url/url.hpp"

namespace orvik {

// Creates or edits one bookmark under the library lock; no network. `stored`,
// when given, tells whether the change was written even if a later step failed.
Result<LibrarySnapshot> store_bookmark_draft(const SharedState& state, BookmarkDraft draft, bool* stored = nullptr);
// The command: normalises, resolves the address over the network with no lock
// held (blocking; runs on a network thread), then store_bookmark_draft.
Result<LibrarySnapshot> save_bookmark(const SharedState& state, BookmarkDraft draft);
// Each draft's normalised URL in order, or "Bookmark {n}: {error}" for the first refused.
Result<std::vector<url::Url>> check_batch_urls(const std::vector<BookmarkDraft>& drafts);
// All or nothing; the first draft at fault is named by its position. `stored`
// as for store_bookmark_draft: a failed queue write comes after the batch's.
Result<LibrarySnapshot> add_bookmark_batch(const SharedState& state, std::vector<BookmarkDraft> drafts,
                                           bool* stored = nullptr);
// The optional-text form of collapse_whitespace.
std::optional<std::string> collapse_optional_text(std::optional<std::string> text);

Result<LibrarySnapshot> delete_bookmark(const SharedState& state, const std::string& id);
Result<LibrarySnapshot> record_bookmark_open(const SharedState& state, const std::string& id);
Result<LibrarySnapshot> update_bookmark_status(const SharedState& state, const std::string& id,
                                               std::optional<bool> favorite, std::optional<bool> archived);
Result<LibrarySnapshot> move_bookmarks_to_collection(const SharedState& state,
                                                     const std::vector<std::string>& bookmark_ids,
                                                     const std::optional<std::string>& collection_id);

Result<LibrarySnapshot> save_collection(const SharedState& state, CollectionDraft draft);
Result<LibrarySnapshot> delete_collection(const SharedState& state, const std::string& id);

Result<LibrarySnapshot> save_saved_query(const SharedState& state, SavedQueryDraft draft);
Result<LibrarySnapshot> delete_saved_query(const SharedState& state, const std::string& id);

Result<LibrarySnapshot> rename_tag(const SharedState& state, const std::string& old_name, const std::string& new_name);

}  // namespace orvik
