/*
 * Turns library bookmarks into CSV records in the fixed column order of the header and writes them
 * through CsvWriter. export_bookmarks_csv keeps the library locked throughout, maps collection ids
 * to names, and picks either every bookmark or those listed by id. It then fills one reused
 * CsvExportRow per bookmark, so each row's views hold only until the next build. The header is
 * written just before the first record, so an empty selection leaves a file with no header line.
 */
#include "csv/export.hpp"

#include <charconv>

namespace orvik {

namespace {

// An absent text and an empty text both export as an empty cell, so the file cannot tell them
// apart.
std::string_view text_or_empty(const OptionalText& text) { return text ? std::string_view(*text) : std::string_view(); }

}  // namespace

const std::array<std::string_view, kCsvExportColumns>& csv_export_header() {
  // The order here must match the order in which build_csv_export_row fills its fields.
  static constexpr std::array<std::string_view, kCsvExportColumns> kHeader = {
      "id",     "url",  "title",      "description", "image_url", "favicon_url",    "site_name",
      "author", "published_at", "domain", "tags",   "collection", "favorite",       "archived",
      "notes",  "created_at",   "updated_at", "last_opened_at", "open_count"};
  return kHeader;
}

void build_csv_export_row(const Bookmark& b,
                          const std::unordered_map<std::string_view, std::string_view>& collection_names,
                          CsvExportRow& row) {
  // Cleared first because the same row is reused for every bookmark; tags ["a","b"] give "a|b",
  // and no tags give an empty cell.
  row.tags.clear();
  for (std::size_t i = 0; i < b.tags.size(); ++i) {
    if (i > 0) row.tags += '|';
    row.tags += b.tags[i];
  }
  // No collection, or an id that names no known collection, gives an empty collection cell.
  std::string_view collection;
  if (b.collection_id) {
    auto it = collection_names.find(*b.collection_id);
    if (it != collection_names.end()) collection = it->second;
  }
  // The end is one byte short of the 12-byte buffer; 4294967295 needs only 10 digits, so end stays
  // inside and the view below covers just the digits.
  auto [end, ec] = std::to_chars(row.open_count, row.open_count + sizeof row.open_count - 1, b.open_count);
  (void)ec;  // a 32-bit count always fits
  // The tags and open-count cells view the row's own members, so these fields are valid only in
  // this row object, not in a copy of it.
  row.fields = {b.id,
                b.url,
                b.title,
                text_or_empty(b.description),
                text_or_empty(b.image_url),
                text_or_empty(b.favicon_url),
                text_or_empty(b.site_name),
                text_or_empty(b.author),
                text_or_empty(b.published_at),
                b.domain,
                row.tags,
                collection,
                b.favorite ? "true" : "false",
                b.archived ? "true" : "false",
                text_or_empty(b.notes),
                b.created_at,
                b.updated_at,
                text_or_empty(b.last_opened_at),
                std::string_view(row.open_count, static_cast<std::size_t>(end - row.open_count))};
}

// Builds the id map once, so the cost grows with the library plus the list; an empty list returns
// before the map is built.
std::vector<const Bookmark*> select_bookmarks_by_id(const Library& library, const std::vector<std::string>& ids) {
  std::vector<const Bookmark*> chosen;
  if (ids.empty()) return chosen;
  std::unordered_map<std::string_view, const Bookmark*> by_id;
  by_id.reserve(library.bookmarks.size());
  // try_emplace keeps the first bookmark when two share an id.
  for (const auto& b : library.bookmarks) by_id.try_emplace(b->id, b.get());
  chosen.reserve(ids.size());
  // Example: ids ["b","x","b"] with only "b" in the library give two pointers to b, and "x" is
  // dropped without an error.
  for (const auto& id : ids) {
    auto it = by_id.find(id);
    if (it != by_id.end()) chosen.push_back(it->second);
  }
  return chosen;
}

// header_written is kept by the caller between calls; a failed header write leaves it false.
Status write_csv_export_row(CsvWriter& writer, const CsvExportRow& row, bool& header_written) {
  if (!header_written) {
    ORVIK_TRY_STATUS(writer.write_record(csv_export_header()));
    header_written = true;
  }
  return writer.write_record(row.fields);
}

Result<std::uint64_t> export_bookmarks_csv(const SharedState& state, const std::filesystem::path& path,
                                           const std::optional<std::vector<std::string>>& bookmark_ids) {
  // Held to the end: the file is one consistent state of the library.
  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  const Library& library = **guard;

  std::unordered_map<std::string_view, std::string_view> collection_names;
  collection_names.reserve(library.collections.size());
  // When two collections share an id, the first one's name is kept.
  for (const auto& c : library.collections) collection_names.try_emplace(c->id, c->name);

  std::vector<const Bookmark*> chosen;
  // A present but empty list exports nothing, while an absent list exports every bookmark.
  if (bookmark_ids) {
    chosen = select_bookmarks_by_id(library, *bookmark_ids);
  } else {
    chosen.reserve(library.bookmarks.size());
    for (const auto& b : library.bookmarks) chosen.push_back(b.get());
  }

  auto writer = CsvWriter::create(path);
  if (!writer.ok()) return make_error("Could not create CSV file: " + writer.error());
  CsvExportRow row;
  bool header_written = false;
  for (const Bookmark* b : chosen) {
    build_csv_export_row(*b, collection_names, row);
    Status written = write_csv_export_row(*writer, row, header_written);
    if (!written.ok()) return make_error("Could not write CSV row: " + written.error());
  }
  Status finished = writer->finish();
  if (!finished.ok()) return make_error("Could not finish CSV file: " + finished.error());
  // Equals the number of records written, because any failed write has already returned.
  return static_cast<std::uint64_t>(chosen.size());
}

}  // namespace orvik
