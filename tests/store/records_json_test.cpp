/*
 * Checks that library records turn into fixed JSON text and that two enumeration readers accept or
 * refuse values. The compact form is one line, with every key present, absent values written as
 * null and empty lists as []. The pretty form puts each key on its own line with two-space
 * indents. Each test builds values in memory and compares the whole output, or looks for one exact
 * piece of it, so a change in key order, spacing or escaping fails here.
 */
#include "store/records_json.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace orvik;

namespace {
// Only the fields a bookmark must have are set, so every optional key shows its absent form. The
// update time carries a fractional second and the creation time does not, so both spellings can be
// seen passing through unchanged.
Bookmark bare_bookmark() {
  Bookmark b;
  b.id = "b1";
  b.url = "https://example.com/";
  b.title = "Example";
  b.domain = "example.com";
  b.created_at = "2025-01-02T03:04:05+00:00";
  b.updated_at = "2025-01-02T03:04:05.500+00:00";
  return b;
}
}  // namespace

// The expected text is compared whole, so reordering keys or leaving out a null key fails here.
// The archive part is a nested object whose mode defaults to "none" and whose two availability
// flags are false.
TEST(RecordsJson, BookmarkWithAbsentValuesHasEveryKey) {
  EXPECT_EQ(to_compact_json(bare_bookmark()),
            R"({"id":"b1","url":"https://example.com/","title":"Example","description":null,"imageUrl":null,)"
            R"("faviconUrl":null,"siteName":null,"author":null,"publishedAt":null,"domain":"example.com",)"
            R"("tags":[],"collectionId":null,"favorite":false,"archived":false,"notes":null,)"
            R"("createdAt":"2025-01-02T03:04:05+00:00","updatedAt":"2025-01-02T03:04:05.500+00:00",)"
            R"("lastOpenedAt":null,"openCount":0,"archive":{"mode":"none","folder":null,"updatedAt":null,)"
            R"("htmlAvailable":false,"textAvailable":false}})");
}

TEST(RecordsJson, TitleEscapes) {
  Bookmark b = bare_bookmark();
  // The title mixes a quote, a tab, control byte 0x01, a two-byte UTF-8 sequence and a slash.
  b.title = "a\"b\tc\x01\xC3\xA9/";
  std::string json = to_compact_json(b);
  EXPECT_NE(json.find(R"("title":"a\"b\tc\u0001)" "\xC3\xA9" R"(/")"), std::string::npos) << json;
}

TEST(RecordsJson, EmptySnapshot) {
  LibrarySnapshot s;
  s.data_path = "/data/orvik.sqlite3";
  s.data_directory = "/data";
  s.data_file_name = "orvik.sqlite3";
  s.archive_directory = "/data/archives";
  // An empty snapshot still writes version 4 first, an empty array for each list, the four paths
  // as given, and pendingArchives last.
  EXPECT_EQ(snapshot_json(s),
            R"({"version":4,"bookmarks":[],"collections":[],"savedQueries":[],"tags":[],)"
            R"("dataPath":"/data/orvik.sqlite3","dataDirectory":"/data","dataFileName":"orvik.sqlite3",)"
            R"("archiveDirectory":"/data/archives","pendingArchives":[]})");
}

TEST(RecordsJson, SnapshotCarriesDiskFlagsNotStoredOnes) {
  auto b = std::make_shared<Bookmark>(bare_bookmark());
  b->archive.mode = ArchiveMode::Html;
  b->archive.folder = "f";
  LibrarySnapshot s;
  // The two flags after the pointer are the html and text availability the snapshot holds. The
  // output's htmlAvailable is true only because of them, since nothing on the bookmark itself sets
  // it.
  s.bookmarks.push_back({b, true, false});
  std::string json = snapshot_json(s);
  EXPECT_NE(json.find(R"("archive":{"mode":"html","folder":"f","updatedAt":null,"htmlAvailable":true,"textAvailable":false})"),
            std::string::npos);
}

TEST(RecordsJson, PrettyQueueFile) {
  std::vector<PendingArchive> queue;
  // An empty queue prints as "[]" on one line. A non-empty one puts each object on its own
  // indented lines, with a comma after every closing brace except the last.
  EXPECT_EQ(to_pretty_json(queue), "[]");
  queue.push_back({"a", ArchiveMode::Html, "t1"});
  EXPECT_EQ(to_pretty_json(queue), "[\n  {\n    \"id\": \"a\",\n    \"mode\": \"html\",\n    \"queuedAt\": \"t1\"\n  }\n]");
  queue.push_back({"b", ArchiveMode::None, "t2"});
  EXPECT_EQ(to_pretty_json(queue),
            "[\n  {\n    \"id\": \"a\",\n    \"mode\": \"html\",\n    \"queuedAt\": \"t1\"\n  },\n"
            "  {\n    \"id\": \"b\",\n    \"mode\": \"none\",\n    \"queuedAt\": \"t2\"\n  }\n]");
}

TEST(RecordsJson, ResultRecords) {
  EXPECT_EQ(to_compact_json(SecurityStatus{true, 15, false}),
            R"({"passwordConfigured":true,"timeoutMinutes":15,"locked":false})");
  EXPECT_EQ(to_compact_json(CsvRowError{std::nullopt, "Missing column url"}),
            R"({"row":null,"message":"Missing column url"})");
  // 10.0f keeps its ".0". One third as a float prints as 0.33333334, which has float precision,
  // not double precision.
  EXPECT_EQ(to_compact_json(std::vector<ArchiveSearchHit>{{"a", 10.0f}, {"b", 1.0f / 3.0f}}),
            R"([{"id":"a","score":10.0},{"id":"b","score":0.33333334}])");
  EXPECT_EQ(to_compact_json(ArchiveTermScore{"a", "rust", 2.5f}), R"({"id":"a","term":"rust","score":2.5})");
  EXPECT_EQ(to_pretty_json(SecurityPreference{1, 15, std::nullopt}),
            "{\n  \"version\": 1,\n  \"timeoutMinutes\": 15,\n  \"passwordHash\": null\n}");
  // The quotes inside the path are escaped in the pretty form as well.
  EXPECT_EQ(to_pretty_json(StoragePreference{"/data/a \"b\".sqlite3"}),
            "{\n  \"dataPath\": \"/data/a \\\"b\\\".sqlite3\"\n}");
  EXPECT_EQ(to_compact_json(ApiServerStatus{true, "localhost", 9876, false, "http://localhost:9876", "boom"}),
            R"({"enabled":true,"interface":"localhost","port":9876,"running":false,"url":"http://localhost:9876","error":"boom"})");
}

TEST(RecordsJson, ModeAndImporterReaders) {
  auto parsed = [](const char* t) { return *json::parse(t); };
  // Both the object form with a null value and the plain string select Html. Matching is
  // case-sensitive: "HTML" and "Raindrop" are refused with a text that names both accepted
  // variants in backticks.
  EXPECT_EQ(*read_archive_mode_value(parsed("{\"html\": null}")), ArchiveMode::Html);
  EXPECT_EQ(read_archive_mode_value(parsed("\"HTML\"")).error(), "unknown variant `HTML`, expected `none` or `html`");
  EXPECT_EQ(*read_csv_importer_value(parsed("\"raindrop\"")), CsvImporter::Raindrop);
  EXPECT_EQ(read_csv_importer_value(parsed("\"Raindrop\"")).error(),
            "unknown variant `Raindrop`, expected `native` or `raindrop`");
}
