/*
 * Refreshes one bookmark's page details in three steps over the same shared state. Under
 * lock_library it finds the bookmark by id and copies its url and updated_at, then releases the
 * lock. With no lock held it fetches the page, normalises the address the page reports and
 * prepares every new field. It then locks again, checks that nothing changed and that no other
 * bookmark holds the new address, swaps in a new record, persists and answers with library_view.
 */
#include "library/metadata_refresh.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "library/normalize_url.hpp"
#include "library/operations.hpp"
#include "retrieval/metadata_fetch.hpp"
#include "store/persist.hpp"
#include "store/snapshot.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

// The fields a refresh writes, ready before the library is locked again.
struct RefreshedFields {
  std::string url;
  std::string title;
  OptionalText description;
  OptionalText image_url;
  OptionalText favicon_url;
  OptionalText site_name;
  OptionalText author;
  OptionalText published_at;
  std::string domain;
};

// The title is whitespace-collapsed, the description trimmed and then collapsed, and the other
// optional texts only trimmed. The domain comes from the normalised host, so it follows the page's
// final address rather than the stored one.
RefreshedFields refreshed_fields(PageMetadata m, const url::Url& url) {
  RefreshedFields f;
  f.url = url.href();
  f.title = collapse_whitespace(m.title);
  f.description = collapse_optional_text(trimmed_optional_text(std::move(m.description)));
  f.image_url = trimmed_optional_text(std::move(m.image_url));
  f.favicon_url = trimmed_optional_text(std::move(m.favicon_url));
  f.site_name = trimmed_optional_text(std::move(m.site_name));
  f.author = trimmed_optional_text(std::move(m.author));
  f.published_at = trimmed_optional_text(std::move(m.published_at));
  f.domain = site_label(url.host());
  return f;
}

}  // namespace

Result<LibrarySnapshot> refresh_metadata(const SharedState& state, const std::string& id) {
  // Read: the two texts that tell whether the bookmark changed meanwhile.
  std::string url_before;
  std::string updated_before;
  {
    auto guard = lock_library(state);
    if (!guard.ok()) return guard.take_error();
    const Library& library = **guard;
    const Bookmark* found = nullptr;
    for (const auto& b : library.bookmarks) {
      if (b->id == id) {
        found = b.get();
        break;
      }
    }
    if (!found) return make_error("That bookmark no longer exists");
    url_before = found->url;
    updated_before = found->updated_at;
  }

  // Download and read the page with no lock held.
  ORVIK_TRY_ASSIGN(PageMetadata metadata, fetch_page_metadata(url_before));
  ORVIK_TRY_ASSIGN(url::Url new_url, normalize_url(metadata.url));
  RefreshedFields fields = refreshed_fields(std::move(metadata), new_url);

  // Commit only what still holds.
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;
  BookmarkPtr* slot = nullptr;
  for (auto& b : library.bookmarks) {
    // The duplicate test runs over every bookmark before the slot is known, so it can refuse even
    // when the bookmark itself has vanished. Its own id is skipped, so a page whose final address
    // is unchanged refreshes normally.
    if (b->id != id && b->url == fields.url) return make_error("That refreshed URL is already on your Orvik");
    if (b->id == id && !slot) slot = &b;
  }
  if (!slot) return make_error("That bookmark no longer exists");
  // A difference in either text means another edit or refresh committed in between; the fetched
  // data is dropped, not merged.
  if ((*slot)->url != url_before || (*slot)->updated_at != updated_before) {
    return make_error("This bookmark changed while its metadata was being refreshed");
  }

  // The edit is made on a copy and a new shared record takes the slot, so any snapshot still
  // holding the old pointer sees it unchanged.
  Bookmark refreshed = **slot;
  refreshed.url = std::move(fields.url);
  refreshed.title = std::move(fields.title);
  refreshed.description = std::move(fields.description);
  refreshed.image_url = std::move(fields.image_url);
  refreshed.favicon_url = std::move(fields.favicon_url);
  refreshed.site_name = std::move(fields.site_name);
  refreshed.author = std::move(fields.author);
  refreshed.published_at = std::move(fields.published_at);
  refreshed.domain = std::move(fields.domain);
  refreshed.updated_at = now_rfc3339();
  *slot = std::make_shared<const Bookmark>(std::move(refreshed));

  ORVIK_TRY_STATUS(persist_library(state, library));
  return library_view(state, library);
}

}  // namespace orvik
