/*
 * Turns a draft into a Bookmark record: new_bookmark stamps a fresh id and creation time, then
 * apply_bookmark_draft overwrites every editable field from the draft, the normalised url and the
 * known collections. Calling apply_bookmark_draft alone on an existing record leaves its id and
 * creation time as they were.
 */
#include "library/bookmark_builder.hpp"

#include <algorithm>

#include "library/operations.hpp"
#include "store/text.hpp"

namespace orvik {

Bookmark new_bookmark(const BookmarkDraft& draft, const url::Url& url, const std::vector<CollectionPtr>& collections) {
  Bookmark b;
  b.created_at = now_rfc3339();
  b.id = new_uuid();
  // Every other field, updatedAt included, is the draft's to set.
  apply_bookmark_draft(b, draft, url, collections);
  return b;
}

void apply_bookmark_draft(Bookmark& b, const BookmarkDraft& draft, const url::Url& url,
                          const std::vector<CollectionPtr>& collections) {
  // The host's label serves twice: as the title when the collapsed draft title is empty, and as
  // the domain.
  std::string label = site_label(url.host());

  std::string title = draft.title ? collapse_whitespace(*draft.title) : std::string();
  if (title.empty()) title = label;

  // Only an id naming one of the given collections is kept; any other id leaves the field empty
  // rather than pointing at nothing.
  OptionalText collection;
  if (draft.collection_id &&
      std::any_of(collections.begin(), collections.end(),
                  [&](const CollectionPtr& c) { return c->id == *draft.collection_id; })) {
    collection = draft.collection_id;
  }

  b.url = url.href();
  b.title = std::move(title);
  b.description = collapse_optional_text(trimmed_optional_text(draft.description));
  b.image_url = trimmed_optional_text(draft.image_url);
  b.favicon_url = trimmed_optional_text(draft.favicon_url);
  b.site_name = trimmed_optional_text(draft.site_name);
  b.author = trimmed_optional_text(draft.author);
  b.published_at = trimmed_optional_text(draft.published_at);
  b.domain = std::move(label);
  b.tags = normalize_tags(draft.tags);
  b.collection_id = std::move(collection);
  b.favorite = draft.favorite;
  b.archived = draft.archived;
  b.notes = trimmed_optional_text(draft.notes);
  // Html writes only the mode, so the rest of an existing archive state stays; any other mode
  // resets the whole archive.
  if (draft.archive_mode == ArchiveMode::Html) {
    b.archive.mode = ArchiveMode::Html;
  } else {
    // The folder on disk is the caller's to remove.
    b.archive = BookmarkArchive{};
  }
  b.updated_at = now_rfc3339();
}

}  // namespace orvik
