#pragma once
// How a draft becomes a stored bookmark: default title, domain, cleaned texts,
// normalised tags, the collection test, the saved-copy state and time stamps.
#include <vector>

#include "library/drafts.hpp"
#include "store/records.hpp"
#include "url/url.hpp"

namespace orvik {

// A new record (fresh id, created now) finished by apply_bookmark_draft.
// `url` is the result of normalize_url; the draft's own url and id are not read.
Bookmark new_bookmark(const BookmarkDraft& draft, const url::Url& url, const std::vector<CollectionPtr>& collections);

// Writes every editable field of the draft onto the record; id, createdAt,
// lastOpenedAt and openCount stay. An unknown collection id is dropped.
void apply_bookmark_draft(Bookmark& bookmark, const BookmarkDraft& draft, const url::Url& url,
                          const std::vector<CollectionPtr>& collections);

}  // namespace orvik
