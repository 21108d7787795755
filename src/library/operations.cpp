/*
 * Applies every user edit to bookmarks, collections, saved queries and tags. Each operation takes
 * the library guard before checking against the library, and it replaces touched records through
 * replace_record instead of changing shared ones. persist_library then writes the library, and the
 * answer is built from that same library. Bookmark saves also drive the archive: an Html archive
 * mode queues a capture after the write, while any other mode discards the previous saved-copy
 * folder and queue entries. Only save_bookmark reaches the network, and it does so before any lock
 * is taken.
 */
#include "library/operations.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "library/bookmark_builder.hpp"
#include "library/normalize_url.hpp"
#include "library/url_resolution.hpp"
#include "retrieval/archive_folders.hpp"
#include "retrieval/archive_store.hpp"
#include "store/pending.hpp"
#include "store/persist.hpp"
#include "store/snapshot.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

// Used whenever a saved collection's colour is blank or only whitespace, on create and on edit
// alike.
constexpr const char* kDefaultCollectionColor = "#e87752";

// Records are shared with the persisted copy and with snapshots: a change
// works on a copy that then takes the old record's place.
template <class T, class F>
void replace_record(std::shared_ptr<const T>& slot, F&& change) {
  // The copy is mutable, and the slot is re-pointed only after the change is complete, so no
  // holder of the old pointer ever sees a half-made edit.
  auto copy = std::make_shared<T>(*slot);
  change(*copy);
  slot = std::move(copy);
}

// Linear scan that returns the first record with that id, or end() when there is none.
template <class Ptr>
typename std::vector<Ptr>::iterator find_by_id(std::vector<Ptr>& records, const std::string& id) {
  return std::find_if(records.begin(), records.end(), [&](const Ptr& r) { return r->id == id; });
}

// Names of collections and saved queries are unique regardless of ASCII case;
// a record being edited may keep its own.
template <class Ptr>
bool name_taken(const std::vector<Ptr>& records, std::string_view name, const OptionalText& own_id) {
  // For a new record (no own_id) any match counts, so "Work" clashes with an existing "work". For
  // an edit, only the record's own id is exempt.
  return std::any_of(records.begin(), records.end(), [&](const Ptr& r) {
    return equals_ignoring_ascii_case(r->name, name) && (!own_id || r->id != *own_id);
  });
}

// Removes the saved copy's folder and every queue entry of the bookmark; the
// caller holds the data lock, the archive lock is taken here.
Status drop_saved_copy(const SharedState& state, const std::string& id, const OptionalText& folder) {
  // Lock order: the storage path is checked first, then the archive lock is held across both the
  // folder discard and the dequeue.
  auto path = current_storage_path(state);
  if (!path.ok()) return storage_path_lock_error();
  auto archive = lock_archive(state);
  if (!archive.ok()) return archive.take_error();
  ORVIK_TRY_STATUS(discard_archive_folder(*path, folder));
  return dequeue_pending_archive(state, id);
}

// The query-language check of a saved query, on the trimmed text.
Status check_query_structure(std::string_view query) {
  // Tokeniser: white space splits terms, and each parenthesis becomes its own token. For example,
  // "(rust and -#old)" yields "(", "rust", "and", "-#old", ")".
  std::vector<std::string> tokens;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t start = i;
    // next_char advances i by a whole character, so the substring from start copies every byte of
    // a multi-byte character into the term.
    char32_t c = next_char(query, i);
    if (is_white_space(c)) {
      flush();
    } else if (c == '(' || c == ')') {
      flush();
      tokens.emplace_back(1, static_cast<char>(c));
    } else {
      current.append(query.substr(start, i - start));
    }
  }
  flush();
  if (tokens.empty()) return make_error("A search query is required");

  // operand_expected starts true and becomes true again after "(" and after and/or. In that state
  // ")" and operators are refused, and the text must end with it false and depth at 0. For
  // example, "(a or" fails as ending with an operator, and "(a" fails on depth 1. Two adjacent
  // terms are accepted.
  int depth = 0;
  bool operand_expected = true;
  for (const auto& token : tokens) {
    if (token == ")") {
      if (depth == 0 || operand_expected) return make_error("The saved query has mismatched parentheses");
      --depth;
      operand_expected = false;
    } else if (token == "(") {
      ++depth;
      operand_expected = true;
    } else if (equals_ignoring_ascii_case(token, "and") || equals_ignoring_ascii_case(token, "or")) {
      if (operand_expected) return make_error("The saved query has an unexpected " + token + " operator");
      operand_expected = true;
    } else {
      // Tokens are never empty, so front() is valid. A leading '-' negates the term, which makes
      // "-", "#" and "-#" count as empty terms.
      std::string_view body = token;
      if (body.front() == '-') body.remove_prefix(1);
      if (body.empty() || body == "#") return make_error("The saved query contains an empty search term");
      operand_expected = false;
    }
  }
  if (depth != 0) return make_error("The saved query has mismatched parentheses");
  if (operand_expected) return make_error("The saved query cannot end with an operator");
  return {};
}

}  // namespace

// An absent text stays absent; a present one is collapsed even if the result is empty.
std::optional<std::string> collapse_optional_text(std::optional<std::string> text) {
  if (!text) return text;
  return collapse_whitespace(*text);
}

// The address is normalised again here because this function is also called directly, not only
// through save_bookmark.
Result<LibrarySnapshot> store_bookmark_draft(const SharedState& state, BookmarkDraft draft, bool* stored) {
  ORVIK_TRY_ASSIGN(url::Url url, normalize_url(draft.url));
  const std::string url_text = url.href();

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  // The record an edit names; a missing one is reported after the URL check.
  auto edited = draft.id ? find_by_id(library.bookmarks, *draft.id) : library.bookmarks.end();
  OptionalText old_folder;
  // The old saved-copy folder is read before the record is replaced, so it can still be discarded
  // after the edit.
  if (edited != library.bookmarks.end()) old_folder = (*edited)->archive.folder;

  // A bookmark may keep its own URL on edit. An edit whose id is missing but whose URL matches
  // another record gets the duplicate message, not the missing one.
  for (const auto& b : library.bookmarks) {
    if (b->url == url_text && (!draft.id || b->id != *draft.id)) {
      return make_error("That URL is already on your Orvik");
    }
  }

  std::string bookmark_id;
  if (draft.id) {
    if (edited == library.bookmarks.end()) return make_error("That bookmark no longer exists");
    replace_record(*edited, [&](Bookmark& b) { apply_bookmark_draft(b, draft, url, library.collections); });
    bookmark_id = (*edited)->id;
  } else {
    auto record = std::make_shared<const Bookmark>(new_bookmark(draft, url, library.collections));
    bookmark_id = record->id;
    library.bookmarks.push_back(std::move(record));
  }

  // stored is set only after a good write, so a caller can tell that a later queue or discard
  // failure happened after the record was saved.
  ORVIK_TRY_STATUS(persist_library(state, library));
  if (stored) *stored = true;

  // The branch runs while the library guard is still held. Any mode other than Html removes a
  // previous copy and its queue entries; for a new bookmark old_folder is empty, and its queue
  // entries are still dequeued.
  if (draft.archive_mode == ArchiveMode::Html) {
    auto queued = enqueue_pending_archive(state, bookmark_id, ArchiveMode::Html);
    if (!queued.ok()) return queued.take_error();
  } else {
    ORVIK_TRY_STATUS(drop_saved_copy(state, bookmark_id, old_folder));
  }
  return library_view(state, library);
}

Result<LibrarySnapshot> save_bookmark(const SharedState& state, BookmarkDraft draft) {
  ORVIK_TRY_ASSIGN(url::Url normalized, normalize_url(draft.url));
  std::string url_text = normalized.href();

  // Resolution is skipped only for an edit whose stored URL equals the new normalised href. A new
  // bookmark, a changed address or an id that is not found all resolve. The guard is released
  // before the network call.
  bool must_resolve = true;
  if (draft.id) {
    auto guard = lock_library(state);
    if (!guard.ok()) return guard.take_error();
    const Library& library = **guard;
    for (const auto& b : library.bookmarks) {
      if (b->id == *draft.id) {
        must_resolve = b->url != url_text;
        break;
      }
    }
  }

  if (must_resolve) {
    ORVIK_TRY_ASSIGN(url::Url resolved, resolve_bookmark_url(url_text));
    // The resolved href becomes the draft's URL, and store_bookmark_draft normalises it once more
    // under the lock.
    draft.url = resolved.href();
  } else {
    draft.url = std::move(url_text);
  }
  return store_bookmark_draft(state, std::move(draft));
}

// Stops at the first refused address and numbers from 1, so a bad third draft gives "Bookmark 3:
// ...".
Result<std::vector<url::Url>> check_batch_urls(const std::vector<BookmarkDraft>& drafts) {
  std::vector<url::Url> urls;
  urls.reserve(drafts.size());
  for (std::size_t n = 0; n < drafts.size(); ++n) {
    auto url = normalize_url(drafts[n].url);
    if (!url.ok()) return make_error("Bookmark " + std::to_string(n + 1) + ": " + url.error());
    urls.push_back(std::move(url).value());
  }
  return urls;
}

Result<LibrarySnapshot> add_bookmark_batch(const SharedState& state, std::vector<BookmarkDraft> drafts, bool* stored) {
  ORVIK_TRY_ASSIGN(std::vector<url::Url> urls, check_batch_urls(drafts));
  std::vector<std::string> url_texts;
  url_texts.reserve(urls.size());
  for (const auto& u : urls) url_texts.push_back(u.href());

  std::vector<std::string> capture_ids;
  {
    auto guard = lock_library(state);
    if (!guard.ok()) return guard.take_error();

    Library& library = **guard;
    // The views point into existing records' URLs and into url_texts, and both outlive the set. A
    // failed insert catches a URL already in the library or one seen earlier in the batch, so
    // equal drafts 1 and 3 fail as "Bookmark 3".
    std::unordered_set<std::string_view> seen;
    seen.reserve(library.bookmarks.size() + drafts.size());
    for (const auto& b : library.bookmarks) seen.insert(b->url);

    std::vector<BookmarkPtr> added;
    added.reserve(drafts.size());
    for (std::size_t n = 0; n < drafts.size(); ++n) {
      BookmarkDraft& draft = drafts[n];
      // Any id a caller supplied is dropped, so every batch draft creates a new record.
      draft.id.reset();
      if (!seen.insert(url_texts[n]).second) {
        return make_error("Bookmark " + std::to_string(n + 1) +
                          ": that URL is already on your Orvik or duplicated in this batch");
      }
      auto record = std::make_shared<const Bookmark>(new_bookmark(draft, urls[n], library.collections));
      // Captures are only collected here; they are queued after the write succeeds and the library
      // guard is released.
      if (draft.archive_mode == ArchiveMode::Html) capture_ids.push_back(record->id);
      added.push_back(std::move(record));
    }

    // All or nothing: the batch stays in the live library only after a good
    // write; a failed one takes it out again.
    const auto before = static_cast<std::ptrdiff_t>(library.bookmarks.size());
    library.bookmarks.insert(library.bookmarks.end(), std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
    Status written = persist_library(state, library);
    if (!written.ok()) {
      // Erasing from the recorded size takes out exactly the appended batch, leaving the live
      // library as it was before the call.
      library.bookmarks.erase(library.bookmarks.begin() + before, library.bookmarks.end());
      return written.take_error();
    }
    if (stored) *stored = true;
  }

  // A queue failure here returns an error even though the batch is already stored, which is what
  // stored reports.
  for (const auto& id : capture_ids) {
    auto queued = enqueue_pending_archive(state, id, ArchiveMode::Html);
    if (!queued.ok()) return queued.take_error();
  }
  // The guard has been released by this point, so the answer comes from get_snapshot rather than
  // from library_view.
  return get_snapshot(state);
}

Result<LibrarySnapshot> delete_bookmark(const SharedState& state, const std::string& id) {
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  auto it = find_by_id(library.bookmarks, id);
  if (it == library.bookmarks.end()) return make_error("That bookmark no longer exists");
  // The folder is copied before the record is erased, because the record's memory may go with it.
  OptionalText folder = (*it)->archive.folder;

  // Both locks are checked before anything changes; the archive lock then
  // covers the write, the folder, the queue and the answer.
  auto path = current_storage_path(state);
  if (!path.ok()) return storage_path_lock_error();
  auto archive = lock_archive(state);
  if (!archive.ok()) return archive.take_error();

  std::erase_if(library.bookmarks, [&](const BookmarkPtr& b) { return b->id == id; });
  // The record leaves the database before its saved copy leaves the disk, so
  // a failed write never leaves a bookmark whose copy is gone.
  ORVIK_TRY_STATUS(persist_library(state, library));
  // If the discard or the dequeue fails, the record is already gone from the stored library and
  // the error is still returned.
  ORVIK_TRY_STATUS(discard_archive_folder(*path, folder));
  ORVIK_TRY_STATUS(dequeue_pending_archive(state, id));
  return library_view(state, library);
}

Result<LibrarySnapshot> record_bookmark_open(const SharedState& state, const std::string& id) {
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  auto it = find_by_id(library.bookmarks, id);
  if (it == library.bookmarks.end()) return make_error("That bookmark no longer exists");
  replace_record(*it, [](Bookmark& b) {
    // The counter saturates at the largest uint32 value instead of wrapping to 0. Opening changes
    // last_opened_at but not updated_at.
    if (b.open_count < std::numeric_limits<std::uint32_t>::max()) ++b.open_count;
    b.last_opened_at = now_rfc3339();
  });

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

Result<LibrarySnapshot> update_bookmark_status(const SharedState& state, const std::string& id,
                                               std::optional<bool> favorite, std::optional<bool> archived) {
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  auto it = find_by_id(library.bookmarks, id);
  if (it == library.bookmarks.end()) return make_error("That bookmark no longer exists");
  replace_record(*it, [&](Bookmark& b) {
    // An absent flag leaves the field as it was; updated_at is stamped even when both are absent.
    if (favorite) b.favorite = *favorite;
    if (archived) b.archived = *archived;
    b.updated_at = now_rfc3339();
  });

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

Result<LibrarySnapshot> move_bookmarks_to_collection(const SharedState& state,
                                                     const std::vector<std::string>& bookmark_ids,
                                                     const std::optional<std::string>& collection_id) {
  if (bookmark_ids.empty()) return make_error("Choose at least one bookmark to move");

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  if (collection_id && find_by_id(library.collections, *collection_id) == library.collections.end()) {
    return make_error("That collection no longer exists");
  }

  // Duplicates show as a smaller set: for ["a","b","a"] the set holds 2 against 3 ids.
  std::unordered_set<std::string_view> selection(bookmark_ids.begin(), bookmark_ids.end());
  if (selection.size() < bookmark_ids.size()) return make_error("The bookmark selection contains duplicates");

  std::unordered_set<std::string_view> found;
  for (const auto& b : library.bookmarks) {
    if (selection.count(b->id)) found.insert(b->id);
  }
  // found counts distinct selected ids present in the library, so a single missing id refuses the
  // whole move before anything changes.
  if (found.size() < selection.size()) return make_error("One or more search results no longer exist");

  const std::string now = now_rfc3339();
  bool changed = false;
  for (auto& slot : library.bookmarks) {
    // Bookmarks already in the target are skipped. An empty collection_id takes bookmarks out of
    // any collection. When nothing changes, no write happens but a view is still returned.
    if (!selection.count(slot->id) || slot->collection_id == collection_id) continue;
    replace_record(slot, [&](Bookmark& b) {
      b.collection_id = collection_id;
      b.updated_at = now;
    });
    changed = true;
  }

  if (changed) ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

Result<LibrarySnapshot> save_collection(const SharedState& state, CollectionDraft draft) {
  // The name is collapsed before the uniqueness check, so "My  Work" and "my work" clash.
  std::string name = collapse_whitespace(draft.name);
  if (name.empty()) return make_error("A collection name is required");

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  if (name_taken(library.collections, name, draft.id)) {
    return make_error("A collection with that name already exists");
  }

  std::string color(trim_whitespace(draft.color));
  if (color.empty()) color = kDefaultCollectionColor;

  // A new collection gets a fresh uuid and created_at; an edit keeps both.
  if (!draft.id) {
    auto c = std::make_shared<Collection>();
    c->id = new_uuid();
    c->name = std::move(name);
    c->color = std::move(color);
    c->created_at = now_rfc3339();
    library.collections.push_back(std::move(c));
  } else {
    auto it = find_by_id(library.collections, *draft.id);
    if (it == library.collections.end()) return make_error("That collection no longer exists");
    replace_record(*it, [&](Collection& c) {
      c.name = std::move(name);
      c.color = std::move(color);
    });
  }

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

Result<LibrarySnapshot> delete_collection(const SharedState& state, const std::string& id) {
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  // Bookmarks in the removed collection are left without one, and each gets its own now_rfc3339
  // stamp.
  auto removed = std::erase_if(library.collections, [&](const CollectionPtr& c) { return c->id == id; });
  if (removed == 0) return make_error("That collection no longer exists");

  for (auto& slot : library.bookmarks) {
    if (slot->collection_id != id) continue;
    replace_record(slot, [](Bookmark& b) {
      b.collection_id.reset();
      b.updated_at = now_rfc3339();
    });
  }

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

Result<LibrarySnapshot> save_saved_query(const SharedState& state, SavedQueryDraft draft) {
  std::string name = collapse_whitespace(draft.name);
  if (name.empty()) return make_error("A saved query name is required");
  // The limits are counted in characters through char_count, not in bytes: 100 for the name and
  // 2000 for the trimmed query.
  if (char_count(name) > 100) return make_error("The saved query name is too long");
  std::string query(trim_whitespace(draft.query));
  if (char_count(query) > 2000) return make_error("The saved query is too long");
  ORVIK_TRY_STATUS(check_query_structure(query));

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  if (name_taken(library.saved_queries, name, draft.id)) {
    return make_error("A saved query with that name already exists");
  }

  const std::string now = now_rfc3339();
  if (!draft.id) {
    auto q = std::make_shared<SavedQuery>();
    q->id = new_uuid();
    q->name = std::move(name);
    q->query = std::move(query);
    q->created_at = now;
    q->updated_at = now;
    library.saved_queries.push_back(std::move(q));
  } else {
    auto it = find_by_id(library.saved_queries, *draft.id);
    if (it == library.saved_queries.end()) return make_error("That saved query no longer exists");
    replace_record(*it, [&](SavedQuery& q) {
      q.name = std::move(name);
      q.query = std::move(query);
      q.updated_at = now;
    });
  }

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

Result<LibrarySnapshot> delete_saved_query(const SharedState& state, const std::string& id) {
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  auto removed = std::erase_if(library.saved_queries, [&](const SavedQueryPtr& q) { return q->id == id; });
  if (removed == 0) return make_error("That saved query no longer exists");

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

Result<LibrarySnapshot> rename_tag(const SharedState& state, const std::string& old_name,
                                   const std::string& new_name) {
  // Both names are normalised as one-element tag lists; an empty result means the name normalised
  // to nothing. The equality test compares the normalised forms.
  auto old_tags = normalize_tags({old_name});
  if (old_tags.empty()) return make_error("Choose a tag to rename");
  auto new_tags = normalize_tags({new_name});
  if (new_tags.empty()) return make_error("A new tag name is required");
  const std::string& from = old_tags.front();
  const std::string& to = new_tags.front();
  if (from == to) return make_error("Choose a different tag name");

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  // Matches the normalised old name exactly against each bookmark's stored tags.
  auto carries = [&](const BookmarkPtr& b) { return std::find(b->tags.begin(), b->tags.end(), from) != b->tags.end(); };
  if (std::none_of(library.bookmarks.begin(), library.bookmarks.end(), carries)) {
    return make_error("That tag no longer exists");
  }

  const std::string now = now_rfc3339();
  for (auto& slot : library.bookmarks) {
    if (!carries(slot)) continue;
    replace_record(slot, [&](Bookmark& b) {
      std::replace(b.tags.begin(), b.tags.end(), from, to);
      // Merges with the new name when the bookmark carried it already.
      b.tags = normalize_tags(b.tags);
      b.updated_at = now;
    });
  }

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

}  // namespace orvik
