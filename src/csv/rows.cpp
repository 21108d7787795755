/*
 * Turns a bookmark CSV file into checked rows and a report of problems. read_csv takes the first
 * record as the header line, stops early when the layout's required columns are absent, and
 * otherwise resolves each field's column once with find_columns. It then runs read_row on every
 * later record, counting each result into the report through add_error. When rows are kept, a map
 * from normalised URL to position folds repeats into the first row with that URL through
 * merge_csv_row. read_csv_rows keeps rows; validate_csv_import passes the library gate first and
 * keeps only the report.
 */
#include "csv/rows.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "csv/fields.hpp"
#include "csv/reader.hpp"
#include "library/normalize_url.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

// The header names of each field, in order of preference; empty means the
// layout does not read the field.
struct Layout {
  CsvNames url, created, updated, last_opened, open_count, id, title, description, image, favicon, site, author,
      published, tags, collection, favorite, archived, notes, usage;
  // Each required column and the label of its missing-column message.
  std::vector<std::pair<CsvNames, std::string_view>> required;
};

// Each list is tried in its written order, so a file with both "url" and "link" headers takes its
// URL from "url".
constexpr std::string_view kUrl[] = {"url", "link", "uri"};
constexpr std::string_view kNativeCreated[] = {"created_at", "created"};
constexpr std::string_view kNativeUpdated[] = {"updated_at", "updated"};
constexpr std::string_view kLastOpened[] = {"last_opened_at", "last_opened"};
constexpr std::string_view kOpenCount[] = {"open_count", "visits"};
constexpr std::string_view kId[] = {"id"};
constexpr std::string_view kTitle[] = {"title", "name"};
constexpr std::string_view kNativeDescription[] = {"description", "summary"};
constexpr std::string_view kNativeImage[] = {"image_url", "image", "thumbnail"};
constexpr std::string_view kFavicon[] = {"favicon_url", "favicon", "icon"};
constexpr std::string_view kSite[] = {"site_name", "site"};
constexpr std::string_view kAuthor[] = {"author", "creator"};
constexpr std::string_view kPublished[] = {"published_at", "published", "date"};
constexpr std::string_view kTags[] = {"tags", "labels", "keywords"};
constexpr std::string_view kCollection[] = {"collection", "folder", "group"};
constexpr std::string_view kFavorite[] = {"favorite", "favourite", "starred"};
constexpr std::string_view kArchived[] = {"archived", "archive"};
constexpr std::string_view kNotes[] = {"notes", "note"};
// Used only to learn whether any usage column is present at all, so either the last-opened or the
// open-count names are enough.
constexpr std::string_view kUsage[] = {"last_opened_at", "last_opened", "open_count", "visits"};
// The raindrop layout's required checks use these single exact names, unlike the wider name lists
// the same layout reads fields from.
constexpr std::string_view kRaindropUrl[] = {"url"};
constexpr std::string_view kRaindropTitle[] = {"title"};
constexpr std::string_view kRaindropExcerpt[] = {"excerpt"};
constexpr std::string_view kRaindropCreated[] = {"created"};
constexpr std::string_view kRaindropFavorite[] = {"favorite"};
constexpr std::string_view kRaindropCover[] = {"cover"};

// Function-local statics build each layout once, on first use, and are handed out by reference.
// Any importer other than Raindrop gets the native layout.
const Layout& layout_of(CsvImporter importer) {
  // The braces follow Layout's member order, ending with usage and then required; adding or
  // reordering a Layout member shifts every later initializer here.
  static const Layout native{kUrl,      kNativeCreated, kNativeUpdated, kLastOpened, kOpenCount, kId,     kTitle,
                             kNativeDescription, kNativeImage, kFavicon, kSite, kAuthor, kPublished, kTags,
                             kCollection, kFavorite, kArchived, kNotes, kUsage,
                             {{kUrl, "a URL column (url, link, or uri)"}}};
  // The service's export: updated time read from "created", its id and the
  // usage columns never read.
  static const Layout raindrop{kUrl,      kRaindropCreated, kRaindropCreated, {}, {}, {}, kTitle,
                               kRaindropExcerpt, kRaindropCover, kFavicon, kSite, kAuthor, kPublished, kTags,
                               kCollection, kFavorite, kArchived, kNotes, {},
                               {{kRaindropUrl, "url"},
                                {kRaindropTitle, "title"},
                                {kRaindropExcerpt, "excerpt"},
                                {kRaindropCreated, "created"},
                                {kRaindropFavorite, "favorite"}}};
  return importer == CsvImporter::Raindrop ? raindrop : native;
}

// The column of every field, found once per file.
struct Columns {
  // Each member is the record index found for that field, or empty when none of the field's names
  // is among the headers.
  std::optional<std::size_t> url, created, updated, last_opened, open_count, id, title, description, image,
      favicon, site, author, published, tags, collection, favorite, archived, notes;
  bool has_usage_columns = false;
};

// Runs one header lookup per field per file, so every record can then be read by index without
// searching the headers again.
Columns find_columns(const Layout& l, const std::vector<std::string>& headers) {
  auto find = [&](CsvNames names) { return find_csv_column(headers, names); };
  Columns c;
  c.url = find(l.url);
  c.created = find(l.created);
  c.updated = find(l.updated);
  c.last_opened = find(l.last_opened);
  c.open_count = find(l.open_count);
  c.id = find(l.id);
  c.title = find(l.title);
  c.description = find(l.description);
  c.image = find(l.image);
  c.favicon = find(l.favicon);
  c.site = find(l.site);
  c.author = find(l.author);
  c.published = find(l.published);
  c.tags = find(l.tags);
  c.collection = find(l.collection);
  c.favorite = find(l.favorite);
  c.archived = find(l.archived);
  c.notes = find(l.notes);
  c.has_usage_columns = has_csv_column(headers, l.usage);
  return c;
}

// An empty cell and an absent column both end up unset. Since the reader trims white space, a cell
// of only spaces is empty too.
OptionalText optional_cell(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return std::string(cell);
}

// One record's checks, in their fixed order; the first failure is the row's error.
Result<CsvImportRow> read_row(const Columns& c, CsvImporter importer, std::span<const std::string_view> record) {
  auto cell = [&](std::optional<std::size_t> column) { return csv_cell(record, column); };
  const bool native = importer == CsvImporter::Native;
  CsvImportRow row;

  // The URL is checked first, so a row with a bad URL reports that error and no other; its
  // normalised href is the key used to merge repeats.
  ORVIK_TRY_ASSIGN(url::Url url, normalize_url(cell(c.url)));
  row.url = url.href();
  row.host = url.host();

  // A missing created time becomes the time of reading, and a missing updated time copies
  // created_at, so both are always set on a valid row.
  ORVIK_TRY_ASSIGN(OptionalText created, parse_csv_timestamp(cell(c.created), "Created time"));
  row.created_at = created ? std::move(*created) : now_rfc3339();
  ORVIK_TRY_ASSIGN(OptionalText updated, parse_csv_timestamp(cell(c.updated), "Updated time"));
  row.updated_at = updated ? std::move(*updated) : row.created_at;
  // Only native rows read last-opened time, open count and id; raindrop rows keep the defaults of
  // unset, 0 and unset.
  if (native) {
    ORVIK_TRY_ASSIGN(row.last_opened_at, parse_csv_timestamp(cell(c.last_opened), "Last-opened time"));
    ORVIK_TRY_ASSIGN(row.open_count, parse_csv_open_count(cell(c.open_count)));
    row.id = optional_cell(cell(c.id));
  }
  row.title = std::string(cell(c.title));
  // A blank description stays unset rather than becoming an empty string.
  if (std::string_view description = cell(c.description); !description.empty())
    row.description = collapse_whitespace(description);
  row.image_url = optional_cell(cell(c.image));
  row.favicon_url = optional_cell(cell(c.favicon));
  row.site_name = optional_cell(cell(c.site));
  row.author = optional_cell(cell(c.author));
  row.published_at = optional_cell(cell(c.published));
  row.tags = parse_csv_tags(cell(c.tags));
  row.collection = optional_cell(cell(c.collection));
  // Favorite and Archived are the last checks that can fail, so a bad flag is reported only when
  // every earlier value passed.
  ORVIK_TRY_ASSIGN(row.favorite, parse_csv_flag(cell(c.favorite), "Favorite"));
  ORVIK_TRY_ASSIGN(row.archived, parse_csv_flag(cell(c.archived), "Archived"));
  row.notes = optional_cell(cell(c.notes));
  row.has_usage_columns = native && c.has_usage_columns;
  return row;
}

// Every error is counted, but the list stops at kMaxListedCsvErrors: a 101st error makes
// error_count 101 while errors keeps 100 entries. An empty row marks a file-level error.
void add_error(CsvValidationReport& report, std::optional<std::uint64_t> row, std::string message) {
  ++report.error_count;
  if (report.errors.size() < kMaxListedCsvErrors) report.errors.push_back(CsvRowError{row, std::move(message)});
}

// Both texts passed the RFC 3339 check or were generated.
int compare_times(const std::string& a, const std::string& b) {
  // If either text fails to parse the result is 0, so a merge keeps the earlier row's value.
  auto x = parse_rfc3339(a);
  auto y = parse_rfc3339(b);
  if (!x || !y) return 0;
  return compare_instants(*x, *y);
}

// Compares whole paragraphs split at each blank line, not substrings: with notes "a\n\nb", the
// piece "b" matches on the second pass, while "a" does not match inside "ab\n\nc".
bool notes_hold(std::string_view notes, std::string_view piece) {
  for (;;) {
    std::size_t at = notes.find("\n\n");
    if (notes.substr(0, at) == piece) return true;
    if (at == std::string_view::npos) return false;
    notes.remove_prefix(at + 2);
  }
}

}  // namespace

// Earlier values win wherever they are set; the later row fills only the gaps, except for times,
// count and flags, which are combined.
void merge_csv_row(CsvImportRow& earlier, CsvImportRow later) {
  if (earlier.title.empty()) earlier.title = std::move(later.title);
  for (auto [mine, theirs] : {std::pair{&earlier.description, &later.description},
                              std::pair{&earlier.image_url, &later.image_url},
                              std::pair{&earlier.favicon_url, &later.favicon_url},
                              std::pair{&earlier.site_name, &later.site_name},
                              std::pair{&earlier.author, &later.author},
                              std::pair{&earlier.published_at, &later.published_at},
                              std::pair{&earlier.collection, &later.collection}}) {
    // Only an unset field is filled; a set field keeps its value even when the later row differs.
    if (!*mine) *mine = std::move(*theirs);
  }
  // Tags become a union in earlier order, with new tags appended. A tag repeated within the later
  // row is added once, because the first copy is found on the second pass.
  for (auto& tag : later.tags)
    if (std::find(earlier.tags.begin(), earlier.tags.end(), tag) == earlier.tags.end())
      earlier.tags.push_back(std::move(tag));
  // Notes are joined by a blank line unless the later text is already one of the earlier
  // paragraphs. For example, "a" merged with "b" gives "a\n\nb"; merging "a" again changes
  // nothing.
  if (later.notes) {
    if (!earlier.notes) {
      earlier.notes = std::move(later.notes);
    } else if (!notes_hold(*earlier.notes, *later.notes)) {
      *earlier.notes += "\n\n";
      *earlier.notes += *later.notes;
    }
  }
  // created_at keeps the earliest instant and updated_at the latest; on a tie or an unparsable
  // text, the earlier row's value stays.
  if (compare_times(later.created_at, earlier.created_at) < 0) earlier.created_at = std::move(later.created_at);
  if (compare_times(later.updated_at, earlier.updated_at) > 0) earlier.updated_at = std::move(later.updated_at);
  // A set last-opened time replaces an unset one; between two set times, the later instant wins.
  if (later.last_opened_at &&
      (!earlier.last_opened_at || compare_times(*later.last_opened_at, *earlier.last_opened_at) > 0))
    earlier.last_opened_at = std::move(later.last_opened_at);
  // The larger count is kept; counts are not added together.
  earlier.open_count = std::max(earlier.open_count, later.open_count);
  earlier.favorite = earlier.favorite || later.favorite;
  earlier.archived = earlier.archived || later.archived;
  earlier.has_usage_columns = earlier.has_usage_columns || later.has_usage_columns;
}

namespace {

// Reads and judges the whole file; the valid rows are kept (and repeats
// merged) only when `keep_rows` is set, which changes no count.
Result<CsvReadResult> read_csv(const std::filesystem::path& path, CsvImporter importer, bool keep_rows) {
  auto reader = CsvReader::open(path);
  if (!reader.ok()) return make_error("Could not open CSV file: " + reader.error());

  std::vector<std::string_view> fields;
  std::string problem;
  std::vector<std::string> headers;
  // Only a malformed header line fails the call. An empty file yields no headers, so its required
  // columns are reported missing instead.
  switch (reader->next(fields, problem)) {
    case CsvReader::Read::Record:
      headers.assign(fields.begin(), fields.end());
      break;
    case CsvReader::Read::Malformed:
      return make_error("Could not read CSV headers: " + problem);
    case CsvReader::Read::End:
      break;  // an empty file has an empty header line
  }

  CsvReadResult result;
  CsvValidationReport& report = result.report;
  const Layout& layout = layout_of(importer);
  // Every missing required column gets its own error before returning, not just the first one
  // found.
  for (const auto& [names, label] : layout.required) {
    if (!has_csv_column(headers, names)) {
      add_error(report, std::nullopt, "Missing required " + std::string(label) + " column");
      result.unsupported = true;
    }
  }
  // Returns with total_rows at 0 and without the no-rows error, since no record was read.
  if (result.unsupported) return result;

  const Columns columns = find_columns(layout, headers);
  // Keys view the rows' own URL texts, which stay in place.
  std::unordered_map<std::string_view, std::size_t> position_of_url;
  // Counts records, not file lines: the reader skips blank lines, and malformed records still
  // advance the number. A header followed by two records gives rows 2 and 3.
  std::uint64_t row_number = 1;  // the header line is row 1
  for (;;) {
    CsvReader::Read read = reader->next(fields, problem);
    if (read == CsvReader::Read::End) break;
    ++row_number;
    ++report.total_rows;
    if (read == CsvReader::Read::Malformed) {
      ++report.invalid_rows;
      add_error(report, row_number, "Malformed CSV record: " + problem);
      continue;
    }
    // The fields are views that the next call to next overwrites, so read_row copies every text it
    // keeps.
    Result<CsvImportRow> row = read_row(columns, importer, fields);
    if (!row.ok()) {
      ++report.invalid_rows;
      add_error(report, row_number, row.take_error().message);
      continue;
    }
    ++report.valid_rows;
    // Without kept rows there is no deduplication, so valid_rows counts repeated URLs in every
    // mode.
    if (!keep_rows) continue;
    auto it = position_of_url.find(row->url);
    if (it == position_of_url.end()) {
      // The map key is taken from the stored row, because row has just been moved from.
      const CsvImportRow& added = result.rows.emplace_back(std::move(row).value());
      position_of_url.emplace(added.url, result.rows.size() - 1);
    } else {
      merge_csv_row(result.rows[it->second], std::move(row).value());
    }
  }
  // A header with no records is a file-level error but does not set unsupported.
  if (report.total_rows == 0) add_error(report, std::nullopt, "The CSV file does not contain any bookmark rows");
  return result;
}

}  // namespace

Result<CsvReadResult> read_csv_rows(const std::filesystem::path& path, CsvImporter importer) {
  return read_csv(path, importer, true);
}

Result<CsvValidationReport> validate_csv_import(const SharedState& state, const std::filesystem::path& path,
                                                CsvImporter importer) {
  {
    // The gate lives in its own block, so the lock is released before the file is read; a gate
    // failure returns without opening the file.
    auto gate = lock_library(state);
    if (!gate.ok()) return gate.take_error();
  }
  // Only the report is answered: the rows need not be kept.
  ORVIK_TRY_ASSIGN(CsvReadResult read, read_csv(path, importer, false));
  // The unsupported flag is dropped here; missing required columns show up only as errors in a
  // successful report.
  return std::move(read.report);
}

}  // namespace orvik
