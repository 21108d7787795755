#pragma once
// The JSON forms of the records: every key in field order, absent values as null.
#include <string>
#include <vector>

#include "json/read.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "store/records.hpp"

namespace orvik {

void write_json(json::Writer& w, const BookmarkArchive& a);
// The bookmark with its archive flags as stored (both false in the live library).
void write_json(json::Writer& w, const Bookmark& b);
// The bookmark with the archive flags of a snapshot.
void write_json(json::Writer& w, const Bookmark& b, bool html_available, bool text_available);
void write_json(json::Writer& w, const Collection& c);
void write_json(json::Writer& w, const SavedQuery& q);
void write_json(json::Writer& w, const TagCount& t);
void write_json(json::Writer& w, const PendingArchive& p);
void write_json(json::Writer& w, const LibrarySnapshot& s);
void write_json(json::Writer& w, const SecurityStatus& s);
void write_json(json::Writer& w, const PageMetadata& m);
void write_json(json::Writer& w, const ArchiveHtml& h);
void write_json(json::Writer& w, const CsvImportSummary& s);
void write_json(json::Writer& w, const CsvRowError& e);
void write_json(json::Writer& w, const CsvValidationReport& r);
void write_json(json::Writer& w, const ArchiveSearchHit& h);
void write_json(json::Writer& w, const ArchiveTermScore& t);
void write_json(json::Writer& w, const StoragePreference& p);
void write_json(json::Writer& w, const SecurityPreference& p);
void write_json(json::Writer& w, const ApiServerPreference& p);
void write_json(json::Writer& w, const ApiServerStatus& s);

template <class T>
void write_json(json::Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

template <class T>
std::string to_compact_json(const T& value) {
  std::string out;
  json::Writer w(out, false);
  write_json(w, value);
  return out;
}

template <class T>
std::string to_pretty_json(const T& value) {
  std::string out;
  out.reserve(128);
  json::Writer w(out, true);
  write_json(w, value);
  return out;
}

// The compact snapshot, written straight into one buffer sized up front.
std::string snapshot_json(const LibrarySnapshot& s);

// ArchiveMode and CsvImporter from a value read already (command arguments,
// draft members): "html", or {"html": null}.
Result<ArchiveMode> read_archive_mode_value(const json::Value& v, bool empty_object_unit = false);
Result<CsvImporter> read_csv_importer_value(const json::Value& v);

}  // namespace orvik
