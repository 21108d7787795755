#include "csv/import.hpp"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "csv/rows.hpp"
#include "store/persist.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

constexpr const char* kImportedCollectionColor = "#e87752";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The library's look-ups, built once so that the import's cost grows with the
// file plus the library. Keys view the records' own texts; records replaced
// during the import are kept alive until it ends so that no key dangles.
class LibraryIndex {
 public:
  explicit LibraryIndex(const Library& library) {
    bookmark_at_.reserve(library.bookmarks.size());
    ids_.reserve(library.bookmarks.size());
    for (std::size_t i = 0; i < library.bookmarks.size(); ++i) {
      bookmark_at_.try_emplace(library.bookmarks[i]->url, i);  // the first with a URL wins
      ids_.insert(library.bookmarks[i]->id);
    }
    for (const auto& c : library.collections) collection_id_.try_emplace(ascii_lower(c->name), c->id);
  }

  // The id of the collection named `name` (ASCII case ignored), made when missing.
  std::string collection_for(Library& library, const std::string& name) {
    auto [it, added] = collection_id_.try_emplace(ascii_lower(name));
    if (added) {
      auto c = std::make_shared<Collection>(Collection{new_uuid(), name, kImportedCollectionColor, now_rfc3339()});
      it->second = c->id;
      library.collections.push_back(std::move(c));
    }
    return it->second;
  }

  std::optional<std::size_t> bookmark_with_url(std::string_view url) const {
    auto it = bookmark_at_.find(url);
    if (it == bookmark_at_.end()) return std::nullopt;
    return it->second;
  }

  // The row's own id when no bookmark has it yet, else a fresh one.
  std::string new_bookmark_id(const OptionalText& wanted) const {
    if (wanted && !ids_.contains(*wanted)) return *wanted;
    for (;;) {
      std::string id = new_uuid();
      if (!ids_.contains(id)) return id;
    }
  }

  void replace(Library& library, std::size_t index, BookmarkPtr record) {
    kept_alive_.push_back(std::exchange(library.bookmarks[index], std::move(record)));
  }

  void append(Library& library, BookmarkPtr record) {
    bookmark_at_.try_emplace(record->url, library.bookmarks.size());
    ids_.insert(record->id);
    library.bookmarks.push_back(std::move(record));
  }

 private:
  std::unordered_map<std::string_view, std::size_t> bookmark_at_;
  std::unordered_set<std::string_view> ids_;
  std::unordered_map<std::string, std::string> collection_id_;
  std::vector<BookmarkPtr> kept_alive_;
};

// The fields a row rewrites on an existing bookmark and sets on a new one.
void apply_row(Bookmark& b, CsvImportRow& row, std::string domain, OptionalText collection_id) {
  if (!row.title.empty()) b.title = collapse_whitespace(row.title);
  b.domain = std::move(domain);
  b.description = std::move(row.description);
  b.image_url = std::move(row.image_url);
  b.favicon_url = std::move(row.favicon_url);
  b.site_name = std::move(row.site_name);
  b.author = std::move(row.author);
  b.published_at = std::move(row.published_at);
  b.tags = std::move(row.tags);
  b.collection_id = std::move(collection_id);
  b.favorite = row.favorite;
  b.archived = row.archived;
  b.notes = std::move(row.notes);
  b.updated_at = std::move(row.updated_at);
}

}  // namespace

Result<CsvImportSummary> import_csv(const SharedState& state, const std::filesystem::path& path,
                                    CsvImporter importer, bool skip_invalid) {
  // The file is read and judged before the gate: a locked app still answers
  // the file's own problems first.
  ORVIK_TRY_ASSIGN(CsvReadResult read, read_csv_rows(path, importer));
  if (read.unsupported) {
    return make_error(read.report.errors.empty() ? std::string("The CSV format is not supported")
                                                 : read.report.errors.front().message);
  }
  if (!skip_invalid && read.report.error_count != 0) {
    return make_error("CSV_VALIDATION_REQUIRED:Some rows are invalid. Review the validation results before importing.");
  }
  if (read.rows.empty()) return make_error("No valid bookmark rows were found in the CSV file");

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  Library& library = **guard;

  CsvImportSummary summary;
  summary.skipped = read.report.invalid_rows;
  LibraryIndex index(library);
  for (CsvImportRow& row : read.rows) {
    OptionalText collection_id;
    if (row.collection) collection_id = index.collection_for(library, *row.collection);
    std::string domain = site_label(row.host);

    if (auto at = index.bookmark_with_url(row.url)) {
      auto b = std::make_shared<Bookmark>(*library.bookmarks[*at]);
      if (row.has_usage_columns) {
        b->last_opened_at = std::move(row.last_opened_at);
        b->open_count = row.open_count;
      }
      apply_row(*b, row, std::move(domain), std::move(collection_id));
      index.replace(library, *at, std::move(b));
      ++summary.updated;
    } else {
      auto b = std::make_shared<Bookmark>();
      b->id = index.new_bookmark_id(row.id);
      b->url = row.url;
      if (row.title.empty()) b->title = domain;
      b->created_at = std::move(row.created_at);
      b->last_opened_at = std::move(row.last_opened_at);
      b->open_count = row.open_count;
      apply_row(*b, row, std::move(domain), std::move(collection_id));
      index.append(library, std::move(b));
      ++summary.imported;
    }
  }

  // One write for the whole file; when it fails the rows stay in the live
  // library and the next successful write stores them.
  if (summary.imported + summary.updated != 0) ORVIK_TRY_STATUS(persist_library(state, library));
  return summary;
}

}  // namespace orvik
