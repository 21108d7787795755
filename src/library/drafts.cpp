/*
 * Reads the drafts that commands receive as JSON: bookmark, collection and saved-query drafts,
 * each given as an object keyed by field name or as an array of fields in a fixed order. Object
 * readers walk members in text order, skip unknown keys, refuse a known key given twice and report
 * a missing required key. Array readers read fields by position, then check the length. The first
 * failure stops the read and returns a refusal text from json/read.hpp.
 */
#include "library/drafts.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <string_view>

#include "json/read.hpp"
#include "store/records_json.hpp"

namespace orvik {

namespace {

// The draft's fields in array order.
enum BookmarkField : int {
  kId, kUrl, kTitle, kDescription, kImageUrl, kFaviconUrl, kSiteName, kAuthor, kPublishedAt,
  kTags, kCollectionId, kFavorite, kArchived, kNotes, kArchiveMode,
};

// Index i here must name field i of BookmarkField: the object reader turns a key into its index
// and read_bookmark_field switches on it, while the array reader uses the position itself.
constexpr std::array<std::string_view, 15> kBookmarkKeys = {
    "id",       "url",        "title",       "description", "imageUrl",
    "faviconUrl", "siteName",  "author",      "publishedAt", "tags",
    "collectionId", "favorite", "archived",   "notes",       "archiveMode"};

constexpr std::size_t kBookmarkFieldCount = kBookmarkKeys.size();

// Field number of a key, or -1 for a key that names no field.
int match_bookmark_draft_field(std::string_view key) {
  for (std::size_t i = 0; i < kBookmarkKeys.size(); ++i) {
    if (kBookmarkKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// Reads `v` with `reader` into `field`.
template <class T, class Reader>
Status set(T& field, const json::Value& v, Reader reader) {
  // On failure the macro returns the error at once and `field` keeps what it held; on success the
  // read value is moved in.
  ORVIK_TRY_ASSIGN(field, reader(v));
  return {};
}

Status set_optional(OptionalText& field, const json::Value& v) { return set(field, v, json::read_optional_string); }

// Reads one field of a bookmark draft by its number.
Status read_bookmark_field(BookmarkDraft& d, int field, const json::Value& v, bool empty_object_unit) {
  switch (field) {
    case kId: return set_optional(d.id, v);
    case kUrl: return set(d.url, v, json::read_string);
    case kTitle: return set_optional(d.title, v);
    case kDescription: return set_optional(d.description, v);
    case kImageUrl: return set_optional(d.image_url, v);
    case kFaviconUrl: return set_optional(d.favicon_url, v);
    case kSiteName: return set_optional(d.site_name, v);
    case kAuthor: return set_optional(d.author, v);
    case kPublishedAt: return set_optional(d.published_at, v);
    case kTags: return set(d.tags, v, json::read_string_list);
    case kCollectionId: return set_optional(d.collection_id, v);
    case kFavorite: return set(d.favorite, v, json::read_bool);
    case kArchived: return set(d.archived, v, json::read_bool);
    case kNotes: return set_optional(d.notes, v);
    case kArchiveMode:
      // Only the archive mode reads the flag, which read_bookmark_draft_flattened sets to true.
      return set(d.archive_mode, v, [&](const json::Value& m) { return read_archive_mode_value(m, empty_object_unit); });
    default: return {};
  }
}

// Walks members in order: unknown keys skipped, a known key given twice refused.
Result<BookmarkDraft> read_bookmark_members(const json::Object& members, bool empty_object_unit) {
  BookmarkDraft d;
  std::bitset<kBookmarkFieldCount> seen;
  for (const auto& [key, value] : members) {
    int field = match_bookmark_draft_field(key);
    if (field < 0) continue;
    // The test comes before the read, so a second occurrence is refused even when its value would
    // read; a field counts as seen only once its value has read.
    if (seen.test(static_cast<std::size_t>(field))) return make_error(json::duplicate_field(key));
    ORVIK_TRY_STATUS(read_bookmark_field(d, field, value, empty_object_unit));
    seen.set(static_cast<std::size_t>(field));
  }
  // Every other field may be absent and keeps the draft's default.
  if (!seen.test(kUrl)) return make_error(json::missing_field("url"));
  return d;
}

// An array longer than the record, as a command argument reports it.
Error too_many_elements(std::size_t count) {
  return make_error(json::invalid_length(count, "fewer elements in array"));
}

// Collections and saved queries: an optional id, a name and one more text
// (`third`), as an object or as an array of the three in that order.
template <class Draft>
Result<Draft> read_named_draft(const json::Value& value, std::string_view record, std::string_view third_key,
                               std::string Draft::*third, bool third_required) {
  Draft d;
  if (value.is_object()) {
    const std::string_view keys[3] = {"id", "name", third_key};
    bool seen[3] = {false, false, false};
    for (const auto& [key, v] : value.as_object()) {
      // The position in `keys` is the field: "name" gives 1, and a key not in the table gives 3,
      // which is skipped.
      auto field = std::find(std::begin(keys), std::end(keys), key) - std::begin(keys);
      if (field == 3) continue;
      if (seen[field]) return make_error(json::duplicate_field(key));
      if (field == 0) {
        ORVIK_TRY_ASSIGN(d.id, json::read_optional_string(v));
      } else if (field == 1) {
        ORVIK_TRY_ASSIGN(d.name, json::read_string(v));
      } else {
        ORVIK_TRY_ASSIGN(d.*third, json::read_string(v));
      }
      seen[field] = true;
    }
    if (!seen[1]) return make_error(json::missing_field("name"));
    if (third_required && !seen[2]) return make_error(json::missing_field(third_key));
    return d;
  }
  if (value.is_array()) {
    const auto& e = value.as_array();
    if (e.size() > 0) {
      ORVIK_TRY_ASSIGN(d.id, json::read_optional_string(e[0]));
    }
    if (e.size() > 1) {
      ORVIK_TRY_ASSIGN(d.name, json::read_string(e[1]));
    }
    if (e.size() > 2) {
      ORVIK_TRY_ASSIGN(d.*third, json::read_string(e[2]));
    }
    // Elements present are read before the length is checked, so a type error in them is reported
    // first. A collection may stop after its name: ["c1", "Reading"] has 2 elements, not below 2,
    // so the colour keeps its default; a saved query needs 3.
    if (e.size() < (third_required ? 3u : 2u)) {
      return make_error(json::invalid_length(e.size(), "struct " + std::string(record) + " with 3 elements"));
    }
    if (e.size() > 3) return too_many_elements(e.size());
    return d;
  }
  return make_error(json::invalid_type(value, "struct " + std::string(record)));
}

}  // namespace

Result<BookmarkDraft> read_bookmark_draft_object(const json::Object& members) {
  return read_bookmark_members(members, false);
}

Result<BookmarkDraft> read_bookmark_draft_flattened(const json::Object& members) {
  return read_bookmark_members(members, true);
}

Result<BookmarkDraft> read_bookmark_draft_array(const json::Array& elements) {
  BookmarkDraft d;
  // Only the first 15 elements are read; a type error in them comes before any length error.
  std::size_t present = std::min(elements.size(), kBookmarkFieldCount);
  for (std::size_t i = 0; i < present; ++i) {
    ORVIK_TRY_STATUS(read_bookmark_field(d, static_cast<int>(i), elements[i], false));
  }
  if (elements.size() < kBookmarkFieldCount) {
    // Trailing fields with defaults (tags, favorite, archived, archiveMode) may
    // be left off; the first missing field without one is the length reported.
    std::size_t n = elements.size();
    auto has_default = [](std::size_t field) {
      return field == kTags || field == kFavorite || field == kArchived || field == kArchiveMode;
    };
    while (n < kBookmarkFieldCount && has_default(n)) ++n;
    if (n < kBookmarkFieldCount) {
      return make_error(json::invalid_length(n, "struct BookmarkDraft with 15 elements"));
    }
  }
  if (elements.size() > kBookmarkFieldCount) return too_many_elements(elements.size());
  return d;
}

// An object goes to the reader that does not take an empty object as the archive mode; a kind
// other than object or array is refused by type.
Result<BookmarkDraft> read_bookmark_draft_value(const json::Value& value) {
  if (value.is_object()) return read_bookmark_draft_object(value.as_object());
  if (value.is_array()) return read_bookmark_draft_array(value.as_array());
  return make_error(json::invalid_type(value, "struct BookmarkDraft"));
}

Result<CollectionDraft> read_collection_draft_value(const json::Value& value) {
  // The colour has a default; id and name do not.
  return read_named_draft(value, "CollectionDraft", "color", &CollectionDraft::color, false);
}

// A query has no default, so both the object and the array form must give it.
Result<SavedQueryDraft> read_saved_query_draft_value(const json::Value& value) {
  return read_named_draft(value, "SavedQueryDraft", "query", &SavedQueryDraft::query, true);
}

}  // namespace orvik
