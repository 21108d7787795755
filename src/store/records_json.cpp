/*
 * Turns each record into JSON through json::Writer, writing its keys in a fixed order with
 * camelCase names, and maps the two enums to and from their text names. A bookmark is written
 * either with its stored archive flags or with the flags a snapshot read from the disk, and the
 * snapshot writer nests the bookmark, collection, saved-query, tag and pending-archive writers.
 * snapshot_json estimates the snapshot's size, reserves one buffer, advises huge pages for it and
 * writes compactly into it. The two readers turn an already parsed value into ArchiveMode or
 * CsvImporter and pass any error on.
 */
#include "store/records_json.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace orvik {

namespace {

// A large library's text runs to a hundred megabytes; filling it in 2 MiB pages
// instead of 4 KiB ones saves most of the page faults. Only advice: the
// kernel may ignore it, and the text is the same either way.
void advise_huge_pages(std::string& buffer) {
  // kHuge is 2 MiB, so a buffer under 8 MiB of capacity gets no advice.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (buffer.capacity() < 4 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  auto end = begin + buffer.capacity();
  // Rounds the start up and the end down to 2 MiB boundaries, so only whole huge pages inside the
  // buffer are advised. Data at 3 MiB with 9 MiB capacity ends at 12 MiB, and the range becomes 4
  // to 12 MiB. The result of madvise is not checked.
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

// Any value other than Html gives "none", and any other than Raindrop gives "native".
const char* to_text(ArchiveMode mode) { return mode == ArchiveMode::Html ? "html" : "none"; }
const char* to_text(CsvImporter importer) { return importer == CsvImporter::Raindrop ? "raindrop" : "native"; }

void write_json(json::Writer& w, const BookmarkArchive& a) {
  w.begin_object();
  w.member("mode", to_text(a.mode));
  w.member("folder", a.folder);
  w.member("updatedAt", a.updated_at);
  w.member("htmlAvailable", a.html_available);
  w.member("textAvailable", a.text_available);
  w.end_object();
}

// The two flags passed in take the place of the stored ones in the output.
void write_json(json::Writer& w, const Bookmark& b, bool html_available, bool text_available) {
  w.begin_object();
  w.member("id", b.id);
  w.member("url", b.url);
  w.member("title", b.title);
  w.member("description", b.description);
  w.member("imageUrl", b.image_url);
  w.member("faviconUrl", b.favicon_url);
  w.member("siteName", b.site_name);
  w.member("author", b.author);
  w.member("publishedAt", b.published_at);
  w.member("domain", b.domain);
  w.key("tags");
  w.begin_array();
  for (const auto& t : b.tags) w.string(t);
  w.end_array();
  w.member("collectionId", b.collection_id);
  w.member("favorite", b.favorite);
  w.member("archived", b.archived);
  w.member("notes", b.notes);
  w.member("createdAt", b.created_at);
  w.member("updatedAt", b.updated_at);
  w.member("lastOpenedAt", b.last_opened_at);
  w.member("openCount", b.open_count);
  w.key("archive");
  // A copy of the archive is changed, so the shared record is left as it is.
  BookmarkArchive a = b.archive;
  a.html_available = html_available;
  a.text_available = text_available;
  write_json(w, a);
  w.end_object();
}

void write_json(json::Writer& w, const Bookmark& b) {
  // Writes the flags stored in the record itself.
  write_json(w, b, b.archive.html_available, b.archive.text_available);
}

void write_json(json::Writer& w, const Collection& c) {
  w.begin_object();
  w.member("id", c.id);
  w.member("name", c.name);
  w.member("color", c.color);
  w.member("createdAt", c.created_at);
  w.end_object();
}

void write_json(json::Writer& w, const SavedQuery& q) {
  w.begin_object();
  w.member("id", q.id);
  w.member("name", q.name);
  w.member("query", q.query);
  w.member("createdAt", q.created_at);
  w.member("updatedAt", q.updated_at);
  w.end_object();
}

void write_json(json::Writer& w, const TagCount& t) {
  w.begin_object();
  w.member("name", t.name);
  w.member("count", t.count);
  w.end_object();
}

void write_json(json::Writer& w, const PendingArchive& p) {
  w.begin_object();
  w.member("id", p.id);
  w.member("mode", to_text(p.mode));
  w.member("queuedAt", p.queued_at);
  w.end_object();
}

void write_json(json::Writer& w, const LibrarySnapshot& s) {
  w.begin_object();
  w.member("version", s.version);
  w.key("bookmarks");
  w.begin_array();
  // Each bookmark takes the availability flags kept beside it in the snapshot, not the ones in its
  // record.
  for (const auto& sb : s.bookmarks) write_json(w, *sb.bookmark, sb.html_available, sb.text_available);
  w.end_array();
  w.key("collections");
  w.begin_array();
  for (const auto& c : s.collections) write_json(w, *c);
  w.end_array();
  w.key("savedQueries");
  w.begin_array();
  for (const auto& q : s.saved_queries) write_json(w, *q);
  w.end_array();
  w.key("tags");
  // Tags and pending archives go through the vector template, one object per element.
  write_json(w, s.tags);
  w.member("dataPath", s.data_path);
  w.member("dataDirectory", s.data_directory);
  w.member("dataFileName", s.data_file_name);
  w.member("archiveDirectory", s.archive_directory);
  w.key("pendingArchives");
  write_json(w, s.pending_archives);
  w.end_object();
}

std::string snapshot_json(const LibrarySnapshot& s) {
  // A bookmark is a few hundred bytes of keys plus its texts; size once.
  std::size_t estimate = 512;
  // Each bookmark adds 420 bytes for keys and punctuation plus its required texts; each present
  // optional adds two for its quotes, and each tag adds three. A bookmark with a 36-byte id, a
  // 40-byte url, a 20-byte title, an 11-byte domain, two 24-byte times, no optionals and two
  // 5-byte tags adds 575 + 16 = 591.
  for (const auto& sb : s.bookmarks) {
    const Bookmark& b = *sb.bookmark;
    estimate += 420 + b.id.size() + b.url.size() + b.title.size() + b.domain.size() + b.created_at.size() +
                b.updated_at.size();
    for (const auto* o : {&b.description, &b.image_url, &b.favicon_url, &b.site_name, &b.author,
                          &b.published_at, &b.collection_id, &b.notes, &b.last_opened_at, &b.archive.folder,
                          &b.archive.updated_at})
      if (*o) estimate += (*o)->size() + 2;
    for (const auto& t : b.tags) estimate += t.size() + 3;
  }
  estimate += s.collections.size() * 160 + s.saved_queries.size() * 200 + s.tags.size() * 40 +
              s.pending_archives.size() * 120;
  std::string out;
  // The reserve adds an eighth on top: an estimate of 1103 reserves 1240.
  out.reserve(estimate + estimate / 8);
  // Advice is given after reserving and before anything is written, so the pages the writer fills
  // are the ones advised.
  advise_huge_pages(out);
  // false picks the compact form, as in to_compact_json.
  json::Writer w(out, false);
  write_json(w, s);
  return out;
}

void write_json(json::Writer& w, const SecurityStatus& s) {
  w.begin_object();
  w.member("passwordConfigured", s.password_configured);
  w.member("timeoutMinutes", s.timeout_minutes);
  w.member("locked", s.locked);
  w.end_object();
}

void write_json(json::Writer& w, const PageMetadata& m) {
  w.begin_object();
  w.member("url", m.url);
  w.member("title", m.title);
  w.member("description", m.description);
  w.member("imageUrl", m.image_url);
  w.member("faviconUrl", m.favicon_url);
  w.member("siteName", m.site_name);
  w.member("author", m.author);
  w.member("publishedAt", m.published_at);
  w.member("domain", m.domain);
  w.end_object();
}

void write_json(json::Writer& w, const ArchiveHtml& h) {
  w.begin_object();
  w.member("html", h.html);
  w.member("baseUrl", h.base_url);
  w.end_object();
}

void write_json(json::Writer& w, const CsvImportSummary& s) {
  w.begin_object();
  w.member("imported", s.imported);
  w.member("updated", s.updated);
  w.member("skipped", s.skipped);
  w.end_object();
}

void write_json(json::Writer& w, const CsvRowError& e) {
  w.begin_object();
  w.key("row");
  // A row number that is absent is written as null.
  if (e.row) w.uint(*e.row); else w.null();
  w.member("message", e.message);
  w.end_object();
}

void write_json(json::Writer& w, const CsvValidationReport& r) {
  w.begin_object();
  w.member("totalRows", r.total_rows);
  w.member("validRows", r.valid_rows);
  w.member("invalidRows", r.invalid_rows);
  w.member("errorCount", r.error_count);
  w.key("errors");
  write_json(w, r.errors);
  w.end_object();
}

void write_json(json::Writer& w, const ArchiveSearchHit& h) {
  w.begin_object();
  w.member("id", h.id);
  w.key("score");
  // Scores go out through float32.
  w.float32(h.score);
  w.end_object();
}

void write_json(json::Writer& w, const ArchiveTermScore& t) {
  w.begin_object();
  w.member("id", t.id);
  w.member("term", t.term);
  w.key("score");
  w.float32(t.score);
  w.end_object();
}

void write_json(json::Writer& w, const StoragePreference& p) {
  w.begin_object();
  w.member("dataPath", p.data_path);
  w.end_object();
}

void write_json(json::Writer& w, const SecurityPreference& p) {
  w.begin_object();
  w.member("version", p.version);
  w.member("timeoutMinutes", p.timeout_minutes);
  w.member("passwordHash", p.password_hash);
  w.end_object();
}

void write_json(json::Writer& w, const ApiServerPreference& p) {
  w.begin_object();
  w.member("version", p.version);
  w.member("enabled", p.enabled);
  w.member("interface", p.interface);
  w.member("port", p.port);
  w.end_object();
}

void write_json(json::Writer& w, const ApiServerStatus& s) {
  w.begin_object();
  w.member("enabled", s.enabled);
  w.member("interface", s.interface);
  w.member("port", s.port);
  w.member("running", s.running);
  w.member("url", s.url);
  w.member("error", s.error);
  w.end_object();
}

Result<ArchiveMode> read_archive_mode_value(const json::Value& v, bool empty_object_unit) {
  // The index says which of the two names matched, 0 for the first; empty_object_unit is passed
  // through unchanged.
  auto which = json::read_unit_variant(v, "none", "html", empty_object_unit);
  if (!which.ok()) return which.take_error();
  // Index 0 maps to None, and any other index to Html.
  return *which == 0 ? ArchiveMode::None : ArchiveMode::Html;
}

Result<CsvImporter> read_csv_importer_value(const json::Value& v) {
  auto which = json::read_unit_variant(v, "native", "raindrop");
  if (!which.ok()) return which.take_error();
  return *which == 0 ? CsvImporter::Native : CsvImporter::Raindrop;
}

}  // namespace orvik
