// Importing CSV rows into the library: refusals before the gate, matching by
// URL and collection name, the field rules of updates and creations, one
// write, and what a failed write leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv/import.hpp"
#include "csv/rows.hpp"
#include "library/library_fixture.hpp"
#include "store/records_json.hpp"
#include "store/text.hpp"

namespace orvik {
namespace {

using testing::write_file;

// Each test starts from the fixture's library and database. Files written by csv() get fresh names
// so that earlier inputs are never overwritten.
class ImportTest : public testing::LibraryTest {
 protected:
  std::filesystem::path csv(const std::string& text) {
    auto path = dir / ("in" + std::to_string(++files_) + ".csv");
    write_file(path, text);
    return path;
  }
  // skip_invalid decides whether invalid rows are skipped and counted or make the whole import
  // refuse.
  Result<CsvImportSummary> import(const std::string& text, bool skip_invalid = false,
                                  CsvImporter importer = CsvImporter::Native) {
    return import_csv(state, csv(text), importer, skip_invalid);
  }
  // This gives the summary as compact JSON, or "error: " followed by the message, so a single
  // string comparison covers both outcomes.
  std::string summary(const std::string& text, bool skip_invalid = false) {
    auto s = import(text, skip_invalid);
    return s.ok() ? to_compact_json(*s) : "error: " + s.error();
  }
  // This reads the snapshot taken by refresh(), not the live state, so refresh() must be called
  // after each import.
  const Bookmark& bookmark(std::size_t i) { return *live_.bookmarks.at(i); }
  void refresh() { live_ = live(); }

  Library live_;
  int files_ = 0;
};

TEST_F(ImportTest, RefusalsComeBeforeAnyChange) {
  struct Case {
    std::string text;
    bool skip_invalid;
    CsvImporter importer;
    std::string error;
  };
  // The validation error starts with a fixed code before the colon, and it is returned whenever
  // skip_invalid is false and the file has any invalid row or no rows at all.
  const std::string required = "CSV_VALIDATION_REQUIRED:Some rows are invalid. Review the validation results before importing.";
  const std::vector<Case> cases = {
      {"url\nexample.com\nftp://example.com\n", false, CsvImporter::Native, required},
      {"url,title\n", false, CsvImporter::Native, required},
      {"url,title\n", true, CsvImporter::Native, "No valid bookmark rows were found in the CSV file"},
      {"url\nftp://example.com\n", true, CsvImporter::Native, "No valid bookmark rows were found in the CSV file"},
      {"url,title,created,favorite\nexample.com,A,,\n", true, CsvImporter::Raindrop, "Missing required excerpt column"},
      {"url,title,created,favorite\nexample.com,A,,\n", false, CsvImporter::Raindrop, "Missing required excerpt column"},
      {"", true, CsvImporter::Native, "Missing required a URL column (url, link, or uri) column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = import(c.text, c.skip_invalid, c.importer);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  auto missing = import_csv(state, dir / "nothing.csv", CsvImporter::Native, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Could not open CSV file: No such file or directory");
  // None of the refusals touched the in-memory library or the database.
  EXPECT_TRUE(live().bookmarks.empty());
  EXPECT_EQ(count("bookmarks"), 0u);
}

TEST_F(ImportTest, SkippedRowsAreCountedAndTheRestIsWrittenOnce) {
  // The ftp row is skipped. "example.com/a#again" matches the first row's URL and adds neither a
  // bookmark nor a count. "Reading" and "reading" name a single collection.
  EXPECT_EQ(summary("url,title,collection\nexample.com/a,A,Reading\nftp://x.example,B,\nexample.com/b,B,reading\n"
                    "example.com/a#again,,\n",
                    true),
            R"({"imported":2,"updated":0,"skipped":1})");
  refresh();
  ASSERT_EQ(live_.bookmarks.size(), 2u);
  ASSERT_EQ(live_.collections.size(), 1u);
  EXPECT_EQ(count("bookmarks"), 2u);
  EXPECT_EQ(count("collections"), 1u);
  EXPECT_EQ(rows("SELECT url, title, collection_id FROM bookmarks ORDER BY url"),
            (testing::Rows{{"https://example.com/a", "A", live_.collections[0]->id},
                           {"https://example.com/b", "B", live_.collections[0]->id}}));
}

TEST_F(ImportTest, NewBookmarksAndCollectionsByTheirRules) {
  seed(testing::library_of({testing::make_bookmark("taken", "https://example.com/old")},
                           {testing::make_collection("c1", "Reading")}));
  // Row one reuses the seeded id and has an empty title. Rows two and three name one new
  // collection in different cases. Row four repeats an id that row two took.
  EXPECT_EQ(summary("id,url,title,collection,tags,description,notes,created_at,updated_at,last_opened_at,open_count\n"
                    "taken,www.example.net/x,,reading,B|a|#b,\"  two\n words \",\"  keep\n  this  \","
                    "2020-01-01T00:00:00Z,2020-02-01T00:00:00Z,2020-03-01T00:00:00Z,4\n"
                    "free-id,example.net/y,\"  A   title \",Later,,,,,,,\n"
                    "other,example.net/z,Z,LATER,,,,,,,\n"
                    "free-id,example.net/w,W,,,,,,,,\n"),
            R"({"imported":4,"updated":0,"skipped":0})");
  refresh();
  ASSERT_EQ(live_.bookmarks.size(), 5u);
  ASSERT_EQ(live_.collections.size(), 2u);
  const Collection& later = *live_.collections[1];
  EXPECT_EQ(later.name, "Later");
  // A created collection gets this colour and an RFC 3339 creation time.
  EXPECT_EQ(later.color, "#e87752");
  EXPECT_TRUE(parse_rfc3339(later.created_at).has_value());

  // New bookmarks are appended after the seeded one, in file order, starting at index 1.
  const Bookmark& x = bookmark(1);
  EXPECT_NE(x.id, "taken");  // an id another bookmark has is not taken over
  EXPECT_EQ(x.id.size(), 36u);
  EXPECT_EQ(x.url, "https://www.example.net/x");
  EXPECT_EQ(x.title, "example.net");  // the site label, "www." dropped
  EXPECT_EQ(x.domain, "example.net");
  EXPECT_EQ(x.collection_id, std::optional<std::string>("c1"));  // "reading" finds "Reading"
  // Tags follow the bar rule and keep their first order with "#b" folded onto "b".
  EXPECT_EQ(x.tags, (std::vector<std::string>{"b", "a"}));
  // The description's inner whitespace and line break collapse to single spaces, while the notes
  // are only trimmed at the ends.
  EXPECT_EQ(x.description, std::optional<std::string>("two words"));
  EXPECT_EQ(x.notes, std::optional<std::string>("keep\n  this"));
  EXPECT_EQ(x.created_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(x.updated_at, "2020-02-01T00:00:00Z");
  EXPECT_EQ(x.last_opened_at, std::optional<std::string>("2020-03-01T00:00:00Z"));
  EXPECT_EQ(x.open_count, 4u);
  EXPECT_EQ(x.archive, BookmarkArchive{});

  EXPECT_EQ(bookmark(2).id, "free-id");
  EXPECT_EQ(bookmark(2).title, "A title");
  EXPECT_EQ(bookmark(2).collection_id, std::optional<std::string>(later.id));
  EXPECT_EQ(bookmark(3).collection_id, std::optional<std::string>(later.id));  // "LATER" reuses it
  EXPECT_NE(bookmark(4).id, "free-id");  // taken by a row earlier in the same file
  EXPECT_EQ(count("bookmarks"), 5u);
  EXPECT_EQ(count("collections"), 2u);
}

TEST_F(ImportTest, ARowWithAStoredUrlRewritesThatBookmark) {
  auto stored = testing::make_bookmark("b1", "https://example.com/page", {"old", "tags"}, "c1", "saved-copy");
  {
    auto b = std::make_shared<Bookmark>(*stored);
    b->description = "old description";
    b->last_opened_at = "2023-01-01T00:00:00Z";
    b->open_count = 9;
    b->favorite = true;
    stored = b;
  }
  seed(testing::library_of({stored}, {testing::make_collection("c1", "Reading")}));

  // Without usage columns the open count and time stay; an empty title keeps the stored one.
  EXPECT_EQ(summary("url,title,tags,updated\nexample.com/page,,new,2024-05-05T05:05:05+02:00\n"),
            R"({"imported":0,"updated":1,"skipped":0})");
  refresh();
  ASSERT_EQ(live_.bookmarks.size(), 1u);
  const Bookmark& b = bookmark(0);
  EXPECT_EQ(b.id, "b1");
  // An empty title cell keeps the stored title, and the created time stays because the row has no
  // created column.
  EXPECT_EQ(b.title, "b1");
  EXPECT_EQ(b.created_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(b.updated_at, "2024-05-05T05:05:05+02:00");
  EXPECT_EQ(b.tags, std::vector<std::string>{"new"});
  EXPECT_EQ(b.description, std::nullopt);  // absent in the row clears it
  // A field whose column is missing from the file is cleared. This applies to the description, the
  // collection and the favourite flag.
  EXPECT_EQ(b.collection_id, std::nullopt);
  EXPECT_FALSE(b.favorite);
  // The open count and last-opened time are usage fields, so they stay when neither column is
  // present.
  EXPECT_EQ(b.open_count, 9u);
  EXPECT_EQ(b.last_opened_at, std::optional<std::string>("2023-01-01T00:00:00Z"));
  EXPECT_EQ(b.archive, stored->archive);  // the saved copy stays
  EXPECT_EQ(b.domain, "example.com");

  // With an open-count column, empty cells set 0 and clear the last-opened time.
  EXPECT_EQ(summary("url,title,open_count,collection\nexample.com/page,New title,,READING\n"),
            R"({"imported":0,"updated":1,"skipped":0})");
  refresh();
  EXPECT_EQ(bookmark(0).title, "New title");
  EXPECT_EQ(bookmark(0).open_count, 0u);
  EXPECT_EQ(bookmark(0).last_opened_at, std::nullopt);
  EXPECT_EQ(bookmark(0).collection_id, std::optional<std::string>("c1"));
  EXPECT_EQ(rows("SELECT title, open_count, last_opened_at FROM bookmarks"),
            (testing::Rows{{"New title", "0", "NULL"}}));
}

TEST_F(ImportTest, TheSameFileTwiceUpdatesWhatTheFirstRunCreated) {
  const std::string text = "url,collection\nexample.com/1,Inbox\nexample.com/2,inbox\nexample.com/1#dup,\n";
  EXPECT_EQ(summary(text), R"({"imported":2,"updated":0,"skipped":0})");
  // The second run matches every row to a bookmark from the first run by URL, and the "#dup" row
  // again adds nothing.
  EXPECT_EQ(summary(text), R"({"imported":0,"updated":2,"skipped":0})");
  refresh();
  EXPECT_EQ(live_.bookmarks.size(), 2u);
  EXPECT_EQ(live_.collections.size(), 1u);
  EXPECT_EQ(count("bookmarks"), 2u);
}

TEST_F(ImportTest, ALockedAppIsRefusedAfterTheFileIsJudged) {
  lock_app();
  auto valid = import("url\nexample.com\n");
  ASSERT_FALSE(valid.ok());
  EXPECT_EQ(valid.error(), "Orvik is locked");
  // The file is judged before the lock is checked, so a file with no valid rows reports that and
  // not the lock.
  auto empty = import("url\n", true);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No valid bookmark rows were found in the CSV file");
  unlock_app();
  EXPECT_TRUE(live().bookmarks.empty());
}

TEST_F(ImportTest, AFailedWriteKeepsEveryRowInMemoryForTheNextWrite) {
  break_database();
  // The write fails after the rows were applied in memory.
  auto failed = import("url,collection\nexample.com/1,Inbox\nexample.com/2,\n");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Could not create Orvik data folder: ", 0), 0u) << failed.error();
  // Memory holds both rows and the new collection even though the database write failed.
  EXPECT_EQ(live().bookmarks.size(), 2u);  // all rows, never half
  EXPECT_EQ(live().collections.size(), 1u);
  mend_database();
  // The next successful write stores the earlier two rows along with this one, so the database
  // ends with three bookmarks and one collection.
  EXPECT_EQ(summary("url\nexample.com/3\n"), R"({"imported":1,"updated":0,"skipped":0})");
  EXPECT_EQ(count("bookmarks"), 3u);
  EXPECT_EQ(count("collections"), 1u);
}

TEST_F(ImportTest, AFileChangedAfterValidationIsReadAgain) {
  auto path = csv("url\nexample.com/first\nftp://bad.example\n");
  // The report reflects the file as it was then, with one invalid row.
  auto report = validate_csv_import(state, path, CsvImporter::Native);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->invalid_rows, 1u);
  write_file(path, "url\nexample.com/second\n");
  // The import reads the file again, finds no invalid row, and so succeeds even without
  // skip_invalid.
  auto imported = import_csv(state, path, CsvImporter::Native, false);
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(to_compact_json(*imported), R"({"imported":1,"updated":0,"skipped":0})");
  refresh();
  ASSERT_EQ(live_.bookmarks.size(), 1u);
  EXPECT_EQ(bookmark(0).url, "https://example.com/second");
}

}  // namespace
}  // namespace orvik
