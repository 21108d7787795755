// Reading import files row by row: layouts, required columns, every row
// problem with its row number, merged repeats and the report's exact JSON.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "csv/rows.hpp"
#include "library/library_fixture.hpp"
#include "store/records_json.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

using testing::TempDir;
using testing::write_file;

// Folder of the fixture files read below: native_mixed.csv, raindrop_export.csv and
// raindrop_missing_columns.csv.
const std::filesystem::path kFixtures = ORVIK_CSV_FIXTURES;

// Expects the read to succeed. On failure it logs the error and returns an empty result, so later
// size assertions fail instead of touching a missing value.
CsvReadResult read_ok(const std::filesystem::path& path, CsvImporter importer) {
  auto read = read_csv_rows(path, importer);
  EXPECT_TRUE(read.ok()) << read.error();
  return read.ok() ? std::move(read).value() : CsvReadResult{};
}

// Whole-report form used where the exact JSON text, key order included, is checked.
std::string report_json(const std::filesystem::path& path, CsvImporter importer) {
  return to_compact_json(read_ok(path, importer).report);
}

// Rows are numbered with the header as row 1, so the seven data rows are rows 2 to 8. Three are
// valid but only two rows come back, because row 4 merges into row 2.
TEST(CsvRows, NativeFileReportsEachProblemWithItsRowAndMergesRepeats) {
  CsvReadResult read = read_ok(kFixtures / "native_mixed.csv", CsvImporter::Native);
  EXPECT_EQ(to_compact_json(read.report),
            R"({"totalRows":7,"validRows":3,"invalidRows":4,"errorCount":4,"errors":[)"
            R"({"row":3,"message":"Only http and https URLs are supported"},)"
            R"({"row":5,"message":"Created time must be an RFC 3339 timestamp"},)"
            R"({"row":6,"message":"Favorite must be true or false"},)"
            R"({"row":8,"message":"Open count must be a non-negative whole number"}]})");
  EXPECT_FALSE(read.unsupported);
  ASSERT_EQ(read.rows.size(), 2u);

  // Row 4 repeats row 2's URL (a fragment and a missing scheme apart) and is merged into it.
  const CsvImportRow& one = read.rows[0];
  // The merged row's expectations show the notes of both rows joined by an empty line, and the
  // tags of both in one list.
  EXPECT_EQ(one.id, std::optional<std::string>("a1"));
  EXPECT_EQ(one.url, "https://example.com/one");
  EXPECT_EQ(one.host, std::optional<std::string>("example.com"));
  EXPECT_EQ(one.title, "One");
  EXPECT_EQ(one.description, std::optional<std::string>("A first description"));
  EXPECT_EQ(one.tags, (std::vector<std::string>{"work", "later", "news"}));
  EXPECT_EQ(one.collection, std::optional<std::string>("Reading"));
  EXPECT_TRUE(one.favorite);
  EXPECT_FALSE(one.archived);
  EXPECT_EQ(one.notes, std::optional<std::string>("line one\nline two\nline three\n\nsecond note"));
  EXPECT_EQ(one.created_at, "2023-12-31T00:00:00-05:00");  // earlier once offsets count
  EXPECT_EQ(one.updated_at, "2024-02-01T00:00:00Z");
  EXPECT_EQ(one.last_opened_at, std::optional<std::string>("2024-01-05T00:00:00Z"));
  EXPECT_EQ(one.open_count, 7u);
  EXPECT_TRUE(one.has_usage_columns);

  // No times were given, so created and updated are generated once and share the same UTC text
  // with a +00:00 offset. The regex allows optional fractional seconds.
  const CsvImportRow& four = read.rows[1];
  EXPECT_EQ(four.url, "https://www.example.org/four");
  EXPECT_EQ(four.title, "");
  EXPECT_EQ(four.open_count, 5u);
  EXPECT_EQ(four.created_at, four.updated_at);  // both generated: the same text
  EXPECT_TRUE(std::regex_match(four.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
  EXPECT_EQ(four.last_opened_at, std::nullopt);
}

// Raindrop layout: the id column is skipped and the created time fills both times. No usage
// columns are read, so open_count is 0 and has_usage_columns is false. Quotes, commas and é in the
// title come through intact.
TEST(CsvRows, RaindropLayoutReadsItsOwnColumnsAndFixedValues) {
  CsvReadResult read = read_ok(kFixtures / "raindrop_export.csv", CsvImporter::Raindrop);
  EXPECT_EQ(to_compact_json(read.report),
            R"({"totalRows":2,"validRows":2,"invalidRows":0,"errorCount":0,"errors":[]})");
  ASSERT_EQ(read.rows.size(), 2u);
  const CsvImportRow& r = read.rows[0];
  EXPECT_EQ(r.id, std::nullopt);  // the service's id column is never read
  EXPECT_EQ(r.url, "https://blog.example.com/caf%C3%A9");
  EXPECT_EQ(r.title, "Caf\xC3\xA9, \"na\xC3\xAFve\" notes");
  EXPECT_EQ(r.description, std::optional<std::string>("An excerpt, with commas"));
  EXPECT_EQ(r.image_url, std::optional<std::string>("https://img.example.com/c.jpg"));
  EXPECT_EQ(r.collection, std::optional<std::string>("Reading"));
  EXPECT_EQ(r.tags, (std::vector<std::string>{"rust", "systems"}));
  EXPECT_EQ(r.created_at, "2023-05-06T07:08:09.123Z");
  EXPECT_EQ(r.updated_at, r.created_at);
  EXPECT_EQ(r.last_opened_at, std::nullopt);
  EXPECT_EQ(r.open_count, 0u);
  EXPECT_FALSE(r.has_usage_columns);
  EXPECT_TRUE(r.favorite);
  EXPECT_EQ(read.rows[1].notes, std::optional<std::string>("a note"));
  EXPECT_FALSE(read.rows[1].favorite);

  // The same file read as native: no excerpt, cover or folder synonyms there,
  // but "folder" is a collection name and "note" the notes.
  CsvReadResult native = read_ok(kFixtures / "raindrop_export.csv", CsvImporter::Native);
  ASSERT_EQ(native.rows.size(), 2u);
  EXPECT_EQ(native.rows[0].id, std::optional<std::string>("101"));
  EXPECT_EQ(native.rows[0].description, std::nullopt);
  EXPECT_EQ(native.rows[0].image_url, std::nullopt);
  EXPECT_EQ(native.rows[0].collection, std::optional<std::string>("Reading"));
  EXPECT_EQ(native.rows[0].created_at, "2023-05-06T07:08:09.123Z");
}

// When required columns are missing the result is unsupported with no rows, and each missing
// column is one report error with a null row, in the order shown.
TEST(CsvRows, MissingColumnsAreListedAndNoRecordIsRead) {
  CsvReadResult raindrop = read_ok(kFixtures / "raindrop_missing_columns.csv", CsvImporter::Raindrop);
  EXPECT_TRUE(raindrop.unsupported);
  EXPECT_TRUE(raindrop.rows.empty());
  EXPECT_EQ(to_compact_json(raindrop.report),
            R"({"totalRows":0,"validRows":0,"invalidRows":0,"errorCount":2,"errors":[)"
            R"({"row":null,"message":"Missing required excerpt column"},)"
            R"({"row":null,"message":"Missing required favorite column"}]})");

  TempDir dir;
  write_file(dir / "empty.csv", "");
  write_file(dir / "no_url.csv", "title,href\nA,https://example.com\n");
  // An empty file and a header lacking url, link and uri give the same single message, worded
  // exactly as the report states it.
  for (const char* name : {"empty.csv", "no_url.csv"}) {
    SCOPED_TRACE(name);
    CsvReadResult native = read_ok(dir / name, CsvImporter::Native);
    EXPECT_TRUE(native.unsupported);
    EXPECT_EQ(to_compact_json(native.report),
              R"({"totalRows":0,"validRows":0,"invalidRows":0,"errorCount":1,"errors":[)"
              R"({"row":null,"message":"Missing required a URL column (url, link, or uri) column"}]})");
  }
  // A raindrop file needs "url" itself, not a synonym.
  write_file(dir / "link.csv", "link,title,excerpt,created,favorite\n");
  // For Raindrop, link is not accepted in place of url.
  EXPECT_EQ(read_ok(dir / "link.csv", CsvImporter::Raindrop).report.errors[0].message, "Missing required url column");
  // A native file with a link column alone is fine.
  write_file(dir / "link_only.csv", "\xEF\xBB\xBF Link \nexample.com/a\n");
  CsvReadResult link = read_ok(dir / "link_only.csv", CsvImporter::Native);
  ASSERT_EQ(link.rows.size(), 1u);
  EXPECT_EQ(link.rows[0].url, "https://example.com/a");
}

// A header with no data rows is a report entry, not a failure. Open failures are prefixed "Could
// not open CSV file: ", header read failures "Could not read CSV headers: ".
TEST(CsvRows, FileLevelProblemsAndFailures) {
  TempDir dir;
  write_file(dir / "header_only.csv", "url,title\r\n\r\n");
  EXPECT_EQ(report_json(dir / "header_only.csv", CsvImporter::Native),
            R"({"totalRows":0,"validRows":0,"invalidRows":0,"errorCount":1,"errors":[)"
            R"({"row":null,"message":"The CSV file does not contain any bookmark rows"}]})");

  auto missing = read_csv_rows(dir / "missing.csv", CsvImporter::Native);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Could not open CSV file: No such file or directory");
  auto folder = read_csv_rows(dir.path(), CsvImporter::Native);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Could not open CSV file: Is a directory");

  write_file(dir / "bad_header.csv", "url,ti\xFFtle\nexample.com\n");
  auto header = read_csv_rows(dir / "bad_header.csv", CsvImporter::Native);
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(header.error(), "Could not read CSV headers: field 2 is not valid UTF-8 text");
  // A 17 MiB header passes the 16 MiB cap. Unlike an over-long data record it fails the whole
  // read, since no columns can be known.
  write_file(dir / "long_header.csv", std::string(17 * 1024 * 1024, 'h') + "\nexample.com\n");
  auto long_header = read_csv_rows(dir / "long_header.csv", CsvImporter::Native);
  ASSERT_FALSE(long_header.ok());
  EXPECT_EQ(long_header.error(), "Could not read CSV headers: the record is longer than 16 MiB");
}

// Rows count records, not lines: row 2 spans three lines and the next is row 3. Malformed records
// still count in totalRows (5) and carry the prefix "Malformed CSV record: ".
TEST(CsvRows, MalformedRecordsCountAsRowsAndReadingGoesOn) {
  TempDir dir;
  write_file(dir / "in.csv",
             "url,notes\n"
             "example.com/a,\"one\ntwo\nthree\"\n"    // row 2 over three lines
             "example.com/b,\xC3\x28\n"               // row 3: not UTF-8
             "\"example.com/c\",x\n"                  // row 4
             ",no url\n"                             // row 5
             "\"example.com/d");                      // row 6: quote left open
  EXPECT_EQ(report_json(dir / "in.csv", CsvImporter::Native),
            R"({"totalRows":5,"validRows":2,"invalidRows":3,"errorCount":3,"errors":[)"
            R"({"row":3,"message":"Malformed CSV record: field 2 is not valid UTF-8 text"},)"
            R"({"row":5,"message":"A URL is required"},)"
            R"({"row":6,"message":"Malformed CSV record: a quoted field is not closed before the end of the file"}]})");
}

// 150 rows fail on "sometimes" and one row with an empty favorite passes. The list keeps the first
// 100, rows 2 to 101, while error_count goes on to 150.
TEST(CsvRows, TheListStopsAtAHundredButTheCountsDoNot) {
  TempDir dir;
  std::string text = "url,favorite\n";
  for (int i = 0; i < 150; ++i) text += "example.com/" + std::to_string(i) + ",sometimes\n";
  text += "example.com/ok,\n";
  write_file(dir / "in.csv", text);
  CsvReadResult read = read_ok(dir / "in.csv", CsvImporter::Native);
  EXPECT_EQ(read.report.total_rows, 151u);
  EXPECT_EQ(read.report.valid_rows, 1u);
  EXPECT_EQ(read.report.invalid_rows, 150u);
  EXPECT_EQ(read.report.error_count, 150u);
  ASSERT_EQ(read.report.errors.size(), 100u);
  EXPECT_EQ(read.report.errors.front().row, std::optional<std::uint64_t>(2));
  EXPECT_EQ(read.report.errors.back().row, std::optional<std::uint64_t>(101));
  EXPECT_EQ(read.report.errors.back().message, "Favorite must be true or false");
}

TEST(CsvRows, ChecksRunInTheirOrderAndTheFirstFailureIsTheRowsError) {
  TempDir dir;
  // Every cell of the first data row is wrong; each next row mends one more.
  write_file(dir / "in.csv",
             "url,created_at,updated_at,last_opened_at,open_count,favorite,archived\n"
             "ftp://example.com/0,no,no,no,no,no!,no!\n"
             "example.com/1,no,no,no,no,no!,no!\n"
             "example.com/2,,no,no,no,no!,no!\n"
             "example.com/3,,,no,no,no!,no!\n"
             "example.com/4,,,,no,no!,no!\n"
             "example.com/5,,,,,no!,no!\n"
             "example.com/6,,,,,,no!\n"
             "http://,,,,,,\n");
  CsvReadResult read = read_ok(dir / "in.csv", CsvImporter::Native);
  std::vector<std::string> messages;
  for (const auto& e : read.report.errors) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Only http and https URLs are supported", "Created time must be an RFC 3339 timestamp",
                          "Updated time must be an RFC 3339 timestamp", "Last-opened time must be an RFC 3339 timestamp",
                          "Open count must be a non-negative whole number", "Favorite must be true or false",
                          "Archived must be true or false", "That URL does not look valid"}));
  // The raindrop layout reads no usage columns, so those cells cannot fail.
  write_file(dir / "r.csv", "url,title,excerpt,created,favorite,open_count,last_opened_at\n"
                            "example.com/x,T,,,true,-1,never\n");
  // With an empty excerpt and created, plus open_count -1 and last opened "never", this row is
  // still valid for Raindrop.
  CsvReadResult raindrop = read_ok(dir / "r.csv", CsvImporter::Raindrop);
  EXPECT_EQ(raindrop.report.valid_rows, 1u);
}

// The LibraryTest fixture supplies state, dir, lock_app and unlock_app.
class ValidateTest : public testing::LibraryTest {};

// A file with missing columns still yields a report (two errors, as in the raindrop test above);
// only open failures come back as errors.
TEST_F(ValidateTest, AnswersTheReportOrTheGatesRefusal) {
  auto report = validate_csv_import(state, kFixtures / "raindrop_missing_columns.csv", CsvImporter::Raindrop);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->error_count, 2u);

  auto missing = validate_csv_import(state, dir / "missing.csv", CsvImporter::Native);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Could not open CSV file: No such file or directory");

  // Locked: refused before the file is opened.
  lock_app();
  auto locked = validate_csv_import(state, dir / "missing.csv", CsvImporter::Native);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "Orvik is locked");
  unlock_app();

  // The data lock is released again at once.
  EXPECT_TRUE(state.data->lock().ok());
}

}  // namespace
}  // namespace orvik
