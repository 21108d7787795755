#pragma once
// The library's records and the result records handed to the page and the API.
// Fields are in declaration order, which is also the order of their JSON keys.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik {

using OptionalText = std::optional<std::string>;

enum class ArchiveMode { None, Html };
enum class CsvImporter { Native, Raindrop };

const char* to_text(ArchiveMode mode);
const char* to_text(CsvImporter importer);

struct BookmarkArchive {
  ArchiveMode mode = ArchiveMode::None;
  OptionalText folder;
  OptionalText updated_at;
  bool html_available = false;
  bool text_available = false;

  friend bool operator==(const BookmarkArchive&, const BookmarkArchive&) = default;
};

struct Bookmark {
  std::string id;
  std::string url;
  std::string title;
  OptionalText description;
  OptionalText image_url;
  OptionalText favicon_url;
  OptionalText site_name;
  OptionalText author;
  OptionalText published_at;
  std::string domain;
  std::vector<std::string> tags;
  OptionalText collection_id;
  bool favorite = false;
  bool archived = false;
  OptionalText notes;
  std::string created_at;
  std::string updated_at;
  OptionalText last_opened_at;
  std::uint32_t open_count = 0;
  BookmarkArchive archive;

  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

struct Collection {
  std::string id;
  std::string name;
  std::string color;
  std::string created_at;

  friend bool operator==(const Collection&, const Collection&) = default;
};

struct SavedQuery {
  std::string id;
  std::string name;
  std::string query;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const SavedQuery&, const SavedQuery&) = default;
};

// Records are immutable once shared: a change builds a new record and swaps
// the pointer, so the live and the persisted library share every record that
// did not change, and a copy of the library copies pointers only.
using BookmarkPtr = std::shared_ptr<const Bookmark>;
using CollectionPtr = std::shared_ptr<const Collection>;
using SavedQueryPtr = std::shared_ptr<const SavedQuery>;

inline constexpr std::uint32_t kLibraryVersion = 4;

struct Library {
  std::vector<BookmarkPtr> bookmarks;
  std::vector<CollectionPtr> collections;
  std::vector<SavedQueryPtr> saved_queries;
  std::uint32_t version = kLibraryVersion;
};

struct TagCount {
  std::string name;
  std::uint64_t count = 0;
  friend bool operator==(const TagCount&, const TagCount&) = default;
};

struct PendingArchive {
  std::string id;
  ArchiveMode mode = ArchiveMode::Html;
  std::string queued_at;
  friend bool operator==(const PendingArchive&, const PendingArchive&) = default;
};

// One bookmark of a snapshot: the shared record and the availability of its
// saved copy as read from the disk when the snapshot was built.
struct SnapshotBookmark {
  BookmarkPtr bookmark;
  bool html_available = false;
  bool text_available = false;
};

struct LibrarySnapshot {
  std::uint32_t version = kLibraryVersion;
  std::vector<SnapshotBookmark> bookmarks;
  std::vector<CollectionPtr> collections;
  std::vector<SavedQueryPtr> saved_queries;
  std::vector<TagCount> tags;
  std::string data_path;
  std::string data_directory;
  std::string data_file_name;
  std::string archive_directory;
  std::vector<PendingArchive> pending_archives;
};

struct SecurityStatus {
  bool password_configured = false;
  std::uint32_t timeout_minutes = 15;
  bool locked = false;
};

struct PageMetadata {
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

struct ArchiveHtml {
  std::string html;
  std::string base_url;
};

struct CsvImportSummary {
  std::uint64_t imported = 0;
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;
};

struct CsvRowError {
  std::optional<std::uint64_t> row;
  std::string message;
};

struct CsvValidationReport {
  std::uint64_t total_rows = 0;
  std::uint64_t valid_rows = 0;
  std::uint64_t invalid_rows = 0;
  std::uint64_t error_count = 0;
  std::vector<CsvRowError> errors;
};

struct ArchiveSearchHit {
  std::string id;
  float score = 0;
};

struct ArchiveTermScore {
  std::string id;
  std::string term;
  float score = 0;
};

struct StoragePreference {
  std::string data_path;
};

struct SecurityPreference {
  std::uint32_t version = 1;
  std::uint32_t timeout_minutes = 15;
  OptionalText password_hash;
  friend bool operator==(const SecurityPreference&, const SecurityPreference&) = default;
};

struct ApiServerPreference {
  std::uint32_t version = 1;
  bool enabled = false;
  std::string interface = "localhost";
  std::uint16_t port = 9876;
  friend bool operator==(const ApiServerPreference&, const ApiServerPreference&) = default;
};

struct ApiServerStatus {
  bool enabled = false;
  std::string interface;
  std::uint16_t port = 0;
  bool running = false;
  std::string url;
  OptionalText error;
};

}  // namespace orvik
