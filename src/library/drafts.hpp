#pragma once
// What callers submit to create or change records, and how it is read from JSON.
#include <optional>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"
#include "store/records.hpp"

namespace orvik {

struct BookmarkDraft {
  OptionalText id;
  std::string url;
  OptionalText title;
  OptionalText description;
  OptionalText image_url;
  OptionalText favicon_url;
  OptionalText site_name;
  OptionalText author;
  OptionalText published_at;
  std::vector<std::string> tags;
  OptionalText collection_id;
  bool favorite = false;
  bool archived = false;
  OptionalText notes;
  ArchiveMode archive_mode = ArchiveMode::None;
};

struct CollectionDraft {
  OptionalText id;
  std::string name;
  std::string color;
};

struct SavedQueryDraft {
  OptionalText id;
  std::string name;
  std::string query;
};

// Readers give the reader error text ("missing field `url`", ...); callers wrap it.
// The object readers walk members in order, refusing a known key given twice.
Result<BookmarkDraft> read_bookmark_draft_object(const json::Object& members);
Result<BookmarkDraft> read_bookmark_draft_array(const json::Array& elements);
// A draft value: object or array; anything else "invalid type: ..., expected struct BookmarkDraft".
Result<BookmarkDraft> read_bookmark_draft_value(const json::Value& value);
// The members a create request left, in body order; unknown keys ignored.
Result<BookmarkDraft> read_bookmark_draft_flattened(const json::Object& members);

Result<CollectionDraft> read_collection_draft_value(const json::Value& value);
Result<SavedQueryDraft> read_saved_query_draft_value(const json::Value& value);

}  // namespace orvik
