#include "api/bodies.hpp"

#include <functional>
#include <span>

#include "json/read.hpp"
#include "json/writer.hpp"
#include "lock/password.hpp"
#include "store/records_json.hpp"
#include "store/text.hpp"
#include "url/url.hpp"

namespace orvik::api {

// ---- refusals ----

namespace {

// The part of `message` that follows `marker`, up to the closing quote of a
// quoted string (with \" and \\ escapes); npos when no such string follows.
std::size_t quoted_end(const std::string& message, std::size_t open_quote) {
  for (std::size_t i = open_quote + 1; i < message.size(); ++i) {
    if (message[i] == '\\') {
      ++i;
    } else if (message[i] == '"') {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string without_body_values(std::string message) {
  // The reader names a string as `string "..."` right after these words.
  for (std::string_view marker : {"invalid type: string \"", "invalid value: string \""}) {
    std::size_t at = message.find(marker);
    if (at == std::string::npos) continue;
    std::size_t open = at + marker.size() - 1;
    std::size_t close = quoted_end(message, open);
    if (close == std::string::npos) close = message.size() - 1;
    message.erase(open - 1, close - open + 2);  // the blank before the quote too
  }
  // "unknown variant `{text}`, expected `a` or `b`": the text may hold
  // anything, but the expectation is the last thing in the message.
  constexpr std::string_view variant = "unknown variant `";
  if (std::size_t at = message.find(variant); at != std::string::npos) {
    std::size_t end = message.rfind("`, expected `");
    if (end != std::string::npos && end >= at + variant.size() - 1) {
      message.erase(at + variant.size() - 2, end - (at + variant.size() - 2) + 1);
    }
  }
  return message;
}

Result<json::Value> parse_json_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (parsed.ok()) return parsed;
  // The parser shows the token it stopped in, which can be part of a string;
  // the position it appends last stays.
  std::string message = parsed.take_error().message;
  constexpr std::string_view last_read = "; last read: ";
  if (std::size_t at = message.find(last_read); at != std::string::npos) {
    std::size_t position = message.rfind(" at line ");
    message.erase(at, (position != std::string::npos && position > at ? position : message.size()) - at);
  }
  return make_error("Failed to parse the request body as JSON: " + message);
}

std::string deserialize_refusal(std::string_view reader_message) {
  return "Failed to deserialize the JSON body into the target type: " + std::string(reader_message);
}

void wipe_strings(json::Value& value) {
  if (value.is_string()) {
    wipe_secret(value.as_string());
  } else if (value.is_array()) {
    for (auto& item : value.as_array()) wipe_strings(item);
  } else if (value.is_object()) {
    for (auto& [key, item] : value.as_object()) {
      wipe_secret(key);
      wipe_strings(item);
    }
  }
}

namespace {

std::string member_path(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

std::string element_path(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

// A refusal at `path` (empty: the body itself).
Error fault(std::string_view path, std::string message) {
  message = without_body_values(std::move(message));
  if (path.empty()) return make_error(std::move(message));
  return make_error(std::string(path) + ": " + message);
}

// Reads one member's value at its path; the refusal is complete.
using FieldReader = std::function<Status(const json::Value&, const std::string& path)>;

enum class Presence {
  Required,  // must be given; null is a wrong type unless the reader takes it
  Optional,  // absent or null: not given; still required in the array form
  Defaulted  // absent: the default; may be left off the end of the array form
};

struct Field {
  std::string_view key;
  Presence presence;
  FieldReader read;
};

// A leaf value read with one of the JSON readers into `target`.
template <class T, class Reader>
FieldReader into(T& target, Reader reader) {
  return [&target, reader](const json::Value& v, const std::string& path) -> Status {
    auto r = reader(v);
    if (!r.ok()) return fault(path, r.take_error().message);
    target = std::move(r).value();
    return {};
  };
}

std::string element_count(std::string_view record, std::size_t n) {
  return "struct " + std::string(record) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// A record as an object (unknown keys skipped, a known key given twice
// refused when it is met, required keys tested in field order at the end) or
// as an array of its values in field order, of which only defaulted ones may
// be left off at the end.
Status read_record(const json::Value& v, const std::string& path, std::string_view record,
                   std::span<const Field> fields) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.as_object()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) return fault(path, json::duplicate_field(key));
        seen[i] = true;
        ORVIK_TRY_STATUS(fields[i].read(value, member_path(path, key)));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].presence == Presence::Required && !seen[i]) return fault(path, json::missing_field(fields[i].key));
    }
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() > fields.size()) return fault(path, json::invalid_length(items.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < items.size(); ++i) ORVIK_TRY_STATUS(fields[i].read(items[i], element_path(path, i)));
    for (std::size_t i = items.size(); i < fields.size(); ++i) {
      if (fields[i].presence != Presence::Defaulted) {
        return fault(path, json::invalid_length(i, element_count(record, fields.size())));
      }
    }
    return {};
  }
  return fault(path, json::invalid_type(v, "struct " + std::string(record)));
}

Result<MetadataBehavior> read_behavior_value(const json::Value& v) {
  ORVIK_TRY_ASSIGN(int which, json::read_unit_variant(v, "override", "add-new-only"));
  return which == 0 ? MetadataBehavior::Override : MetadataBehavior::AddNewOnly;
}

Result<ArchiveMode> read_mode_value(const json::Value& v) { return read_archive_mode_value(v); }

// What a create request has read so far: its two settings, and the members
// kept for the draft reader in body order.
struct CreateRequestParts {
  CreateBookmarkRequest request;
  bool seen_fetch = false;
  bool seen_behavior = false;
  json::Object kept;
};

// Sorts one member of a create request: the two settings are read as they are
// met; every other member is kept, unread, for the draft reader.
Status read_create_bookmark_request_key(CreateRequestParts& parts, const std::string& key, const json::Value& value,
                                        const std::string& path) {
  if (key == "fetchMetadata") {
    if (parts.seen_fetch) return fault(path, json::duplicate_field(key));
    parts.seen_fetch = true;
    return into(parts.request.fetch_metadata, json::read_bool)(value, member_path(path, key));
  }
  if (key == "metadataBehavior") {
    if (parts.seen_behavior) return fault(path, json::duplicate_field(key));
    parts.seen_behavior = true;
    return into(parts.request.metadata_behavior, read_behavior_value)(value, member_path(path, key));
  }
  parts.kept.emplace_back(key, value);
  return {};
}

// The draft reader sees the kept members only, and skips those no draft has.
Result<CreateBookmarkRequest> read_create_request_at(const json::Value& v, const std::string& path) {
  if (!v.is_object()) return fault(path, json::invalid_type(v, "struct CreateBookmarkRequest"));
  CreateRequestParts parts;
  for (const auto& [key, value] : v.as_object()) {
    ORVIK_TRY_STATUS(read_create_bookmark_request_key(parts, key, value, path));
  }
  auto draft = read_bookmark_draft_flattened(parts.kept);
  if (!draft.ok()) return fault(path, draft.take_error().message);
  parts.request.draft = std::move(draft).value();
  return std::move(parts.request);
}

template <class T>
Result<T> whole_body(Result<T> read) {
  if (!read.ok()) return fault("", read.take_error().message);
  return read;
}

}  // namespace

Result<MetadataBehavior> read_metadata_behavior(const json::Value& value) {
  return whole_body(read_behavior_value(value));
}

Result<CreateBookmarkRequest> read_create_bookmark_request(const json::Value& body) {
  return read_create_request_at(body, "");
}

Result<BatchCreateRequest> read_batch_create_request(const json::Value& body) {
  BatchCreateRequest r;
  FieldReader list = [&r](const json::Value& v, const std::string& path) -> Status {
    if (!v.is_array()) return fault(path, json::invalid_type(v, "a sequence"));
    r.bookmarks.reserve(v.as_array().size());
    for (std::size_t i = 0; i < v.as_array().size(); ++i) {
      ORVIK_TRY_ASSIGN(auto request, read_create_request_at(v.as_array()[i], element_path(path, i)));
      r.bookmarks.push_back(std::move(request));
    }
    return {};
  };
  const Field fields[] = {{"bookmarks", Presence::Required, list}};
  ORVIK_TRY_STATUS(read_record(body, "", "BatchCreateRequest", fields));
  return r;
}

Result<StatusUpdate> read_status_update(const json::Value& body) {
  StatusUpdate r;
  const Field fields[] = {
      {"favorite", Presence::Optional, into(r.favorite, json::read_optional_bool)},
      {"archived", Presence::Optional, into(r.archived, json::read_optional_bool)},
  };
  ORVIK_TRY_STATUS(read_record(body, "", "StatusUpdate", fields));
  return r;
}

Result<UrlRequest> read_url_request(const json::Value& body) {
  UrlRequest r;
  const Field fields[] = {{"url", Presence::Required, into(r.url, json::read_string)}};
  ORVIK_TRY_STATUS(read_record(body, "", "UrlRequest", fields));
  return r;
}

Result<ArchiveRequest> read_archive_request(const json::Value& body) {
  ArchiveRequest r;
  const Field fields[] = {{"mode", Presence::Defaulted, into(r.mode, read_mode_value)}};
  ORVIK_TRY_STATUS(read_record(body, "", "ArchiveRequest", fields));
  return r;
}

Result<SecurityRequest> read_security_request(const json::Value& body) {
  SecurityRequest r;
  const Field fields[] = {
      {"currentPassword", Presence::Optional, into(r.current_password, json::read_optional_string)},
      {"newPassword", Presence::Optional, into(r.new_password, json::read_optional_string)},
      {"timeoutMinutes", Presence::Required, into(r.timeout_minutes, json::read_u32)},
      {"removePassword", Presence::Defaulted, into(r.remove_password, json::read_bool)},
  };
  ORVIK_TRY_STATUS(read_record(body, "", "SecurityRequest", fields));
  return r;
}

Result<PasswordRequest> read_password_request(const json::Value& body) {
  PasswordRequest r;
  const Field fields[] = {{"password", Presence::Required, into(r.password, json::read_string)}};
  ORVIK_TRY_STATUS(read_record(body, "", "PasswordRequest", fields));
  return r;
}

Result<StorageRequest> read_storage_request(const json::Value& body) {
  StorageRequest r;
  const Field fields[] = {
      {"directory", Presence::Required, into(r.directory, json::read_string)},
      {"fileName", Presence::Required, into(r.file_name, json::read_string)},
      {"overwrite", Presence::Defaulted, into(r.overwrite, json::read_bool)},
  };
  ORVIK_TRY_STATUS(read_record(body, "", "StorageRequest", fields));
  return r;
}

Result<FileRequest> read_file_request(const json::Value& body) {
  FileRequest r;
  const Field fields[] = {{"path", Presence::Required, into(r.path, json::read_string)}};
  ORVIK_TRY_STATUS(read_record(body, "", "FileRequest", fields));
  return r;
}

Result<BookmarkDraft> read_bookmark_draft_body(const json::Value& body) {
  return whole_body(read_bookmark_draft_value(body));
}

Result<CollectionDraft> read_collection_draft_body(const json::Value& body) {
  return whole_body(read_collection_draft_value(body));
}

Result<SavedQueryDraft> read_saved_query_draft_body(const json::Value& body) {
  return whole_body(read_saved_query_draft_value(body));
}

// ---- the query ----

namespace {

std::string decode_form_part(std::string_view part) {
  std::string spaced(part);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return decode_utf8_lossy(url::percent_decode(spaced));
}

// An unsigned decimal number as the standard number parser reads one: an
// optional "+", then digits only; the first fault met decides the text.
Result<std::uint64_t> read_unsigned_text(std::string_view text) {
  if (text.empty()) return make_error("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+' && digits.size() > 1) digits.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return make_error("invalid digit found in string");
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return make_error("number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string_view key = eq == std::string_view::npos ? pair : pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      pairs.emplace_back(decode_form_part(key), decode_form_part(value));
    }
    start = amp + 1;
  }
  return pairs;
}

Result<BookmarkPageQuery> read_bookmark_page_query(std::string_view query) {
  BookmarkPageQuery q;
  bool seen_offset = false;
  bool seen_limit = false;
  for (const auto& [key, value] : read_form_pairs(query)) {
    bool is_offset = key == "offset";
    if (!is_offset && key != "limit") continue;
    bool& seen = is_offset ? seen_offset : seen_limit;
    if (seen) return make_error(json::duplicate_field(key));
    seen = true;
    ORVIK_TRY_ASSIGN((is_offset ? q.offset : q.limit), read_unsigned_text(value));
  }
  return q;
}

// ---- answers ----

std::string write_bookmark_page(const BookmarkPage& page) {
  std::string out;
  out.reserve(64 + page.bookmarks.size() * 1024);
  json::Writer w(out);
  w.begin_object();
  w.key("bookmarks");
  w.begin_array();
  for (const auto& b : page.bookmarks) write_json(w, *b.bookmark, b.html_available, b.text_available);
  w.end_array();
  w.member("offset", page.offset);
  w.member("limit", page.limit);
  w.member("total", page.total);
  w.end_object();
  return out;
}

std::string write_exported_count(std::uint64_t count) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("exported", count);
  w.end_object();
  return out;
}

std::string write_exported_flag() { return R"({"exported":true})"; }

// ---- content type ----

bool is_json_content_type(std::string_view value) {
  std::string_view essence = value.substr(0, value.find(';'));
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  auto token = [](std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
      if (!ok) return false;
    }
    return true;
  };
  if (!token(type) || !token(subtype)) return false;
  if (!equals_ignoring_ascii_case(type, "application")) return false;
  if (equals_ignoring_ascii_case(subtype, "json")) return true;
  return subtype.size() > 5 && equals_ignoring_ascii_case(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace orvik::api
