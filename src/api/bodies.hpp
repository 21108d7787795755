#pragma once
// The records the local API reads from request bodies and from the bookmark
// list's query, and the answer shapes that belong to the API alone. A reader
// gives the record or the reader's refusal, which names where the fault sits
// ("bookmarks[2].fetchMetadata: invalid type: ...") and never quotes a string
// value that was sent: a password must not come back in an answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/response.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "library/drafts.hpp"
#include "store/records.hpp"

namespace orvik::api {

enum class MetadataBehavior { Override, AddNewOnly };

// The draft's keys at the top level of the object, beside the two settings.
struct CreateBookmarkRequest {
  BookmarkDraft draft;
  bool fetch_metadata = false;
  MetadataBehavior metadata_behavior = MetadataBehavior::AddNewOnly;
};

struct BatchCreateRequest {
  std::vector<CreateBookmarkRequest> bookmarks;
};

struct StatusUpdate {
  std::optional<bool> favorite;
  std::optional<bool> archived;
};

struct UrlRequest {
  std::string url;
};

struct ArchiveRequest {
  ArchiveMode mode = ArchiveMode::Html;
};

struct SecurityRequest {
  OptionalText current_password;
  OptionalText new_password;
  std::uint32_t timeout_minutes = 0;
  bool remove_password = false;
};

struct PasswordRequest {
  std::string password;
};

struct StorageRequest {
  std::string directory;
  std::string file_name;
  bool overwrite = false;
};

struct FileRequest {
  std::string path;
};

struct BookmarkPageQuery {
  std::uint64_t offset = 0;
  std::uint64_t limit = 100;
};

// One page of the library in stored order, with each bookmark's saved-copy
// flags as read from the disk for this page.
struct BookmarkPage {
  std::vector<SnapshotBookmark> bookmarks;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::uint64_t total = 0;
};

Result<CreateBookmarkRequest> read_create_bookmark_request(const json::Value& body);
Result<BatchCreateRequest> read_batch_create_request(const json::Value& body);
Result<StatusUpdate> read_status_update(const json::Value& body);
Result<UrlRequest> read_url_request(const json::Value& body);
Result<ArchiveRequest> read_archive_request(const json::Value& body);
Result<SecurityRequest> read_security_request(const json::Value& body);
Result<PasswordRequest> read_password_request(const json::Value& body);
Result<StorageRequest> read_storage_request(const json::Value& body);
Result<FileRequest> read_file_request(const json::Value& body);
// The drafts taken whole as bodies, by the readers the commands use.
Result<BookmarkDraft> read_bookmark_draft_body(const json::Value& body);
Result<CollectionDraft> read_collection_draft_body(const json::Value& body);
Result<SavedQueryDraft> read_saved_query_draft_body(const json::Value& body);

// "override" or "add-new-only".
Result<MetadataBehavior> read_metadata_behavior(const json::Value& value);

// A query string as an HTML form sends it: pairs split at "&" and the first
// "=", "+" for a blank, percent escapes decoded (bytes that are not UTF-8 read
// as U+FFFD); empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> read_form_pairs(std::string_view query);
// offset and limit, each an unsigned decimal number; other keys ignored.
Result<BookmarkPageQuery> read_bookmark_page_query(std::string_view query);

std::string write_bookmark_page(const BookmarkPage& page);
// {"exported": count} of a CSV export and {"exported": true} of a saved-copy export.
std::string write_exported_count(std::uint64_t count);
std::string write_exported_flag();

// A reader's text with the string value it quotes left out: `invalid type:
// string "x", expected ...` becomes `invalid type: string, expected ...`, and
// `unknown variant `x`, expected ...` loses the text.
std::string without_body_values(std::string message);

// The body as JSON, or the 400 text "Failed to parse the request body as
// JSON: ..." without the parser's "last read" token.
Result<json::Value> parse_json_body(std::string_view body);
// The 422 text for a reader's refusal.
std::string deserialize_refusal(std::string_view reader_message);

// Overwrites every string of a parsed body that held a secret.
void wipe_strings(json::Value& value);

// A body read into its record, or the framework's refusal: 400 for text that
// is not JSON, 422 for JSON that does not fit. With `Secret`, every string of
// the parsed body is wiped once the record is read.
template <class T>
struct Extracted {
  std::optional<T> value;
  Response rejection;
};

enum class Holds { Plain, Secret };

template <class T, Holds holds = Holds::Plain>
Extracted<T> json_body(std::string_view body, Result<T> (*reader)(const json::Value&)) {
  auto parsed = parse_json_body(body);
  if (!parsed.ok()) return {std::nullopt, text_rejection(400, parsed.take_error().message)};
  auto read = reader(*parsed);
  if constexpr (holds == Holds::Secret) wipe_strings(*parsed);
  if (!read.ok()) return {std::nullopt, text_rejection(422, deserialize_refusal(read.error()))};
  return {std::move(read).value(), {}};
}

// Whether a Content-Type names JSON: type application with subtype json or a
// subtype ending in "+json", parameters allowed.
bool is_json_content_type(std::string_view value);

}  // namespace orvik::api
