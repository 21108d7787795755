// CSV export: the file's exact bytes, selections, refusals, and a round trip
// through the import of texts with commas, quotes, line breaks and non-ASCII.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv/export.hpp"
#include "csv/import.hpp"
#include "library/library_fixture.hpp"

namespace orvik {
namespace {

using testing::read_file;
using testing::write_file;

// The export writes this header line in this column order, and it writes it only when at least one
// row follows.
const std::string kHeader =
    "id,url,title,description,image_url,favicon_url,site_name,author,published_at,domain,tags,collection,favorite,"
    "archived,notes,created_at,updated_at,last_opened_at,open_count\n";

// This bookmark fills every field with text that needs quoting or escaping: a comma in the URL,
// doubled quotes, a line break, a CRLF in the notes, non-ASCII, and the largest 32-bit open count.
// It also has a published time that is not a date.
BookmarkPtr full_bookmark() {
  auto b = std::make_shared<Bookmark>();
  b->id = "b1";
  b->url = "https://example.com/a?x=1,2";
  b->title = "Commas, \"quotes\" and caf\xC3\xA9";
  b->description = "first line\nsecond line";
  b->image_url = "https://example.com/i.png";
  b->favicon_url = "https://example.com/f.ico";
  b->site_name = " Example | Site #1 ";
  b->author = "A. Writer";
  b->published_at = "not a date";
  b->domain = "example.com";
  b->tags = {"a", "b", "c"};
  b->collection_id = "c1";
  b->favorite = true;
  b->archived = false;
  b->notes = "say \"hi\"\r\nthen go";
  b->created_at = "2024-01-01T00:00:00+00:00";
  b->updated_at = "2024-01-02T00:00:00.5Z";
  b->last_opened_at = "2024-01-03T00:00:00Z";
  b->open_count = 4294967295u;
  return b;
}

class ExportTest : public testing::LibraryTest {
 protected:
  // The output file sits in the fixture's temporary folder.
  std::filesystem::path out = dir / "out.csv";
  // Passing nullopt selects every bookmark, while a list selects by id in the list's order.
  Result<std::uint64_t> export_all() { return export_bookmarks_csv(state, out, std::nullopt); }
  Result<std::uint64_t> export_ids(std::vector<std::string> ids) { return export_bookmarks_csv(state, out, ids); }
};

TEST_F(ExportTest, WritesTheExactBytes) {
  seed(testing::library_of({full_bookmark(), testing::make_bookmark("b2", "https://example.org/")},
                           {testing::make_collection("c1", "Reading, later")}));
  // A collection id that names no collection (the database would refuse it).
  (**state.data->lock()).bookmarks[1] = testing::make_bookmark("b2", "https://example.org/", {}, std::string("gone"));
  auto written = export_all();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, 2u);
  // Only cells with commas, quotes or line breaks are quoted, with inner quotes doubled. Leading
  // spaces, bars and # stay bare. Tags are joined with "|", the collection is written by its name,
  // and booleans are written as true/false.
  EXPECT_EQ(read_file(out),
            kHeader +
                "b1,\"https://example.com/a?x=1,2\",\"Commas, \"\"quotes\"\" and caf\xC3\xA9\",\"first line\nsecond line\","
                "https://example.com/i.png,https://example.com/f.ico, Example | Site #1 ,A. Writer,not a date,"
                "example.com,a|b|c,\"Reading, later\",true,false,\"say \"\"hi\"\"\r\nthen go\","
                "2024-01-01T00:00:00+00:00,2024-01-02T00:00:00.5Z,2024-01-03T00:00:00Z,4294967295\n"
                // no collection of that id, no tags, nothing optional
                "b2,https://example.org/,b2,,,,,,,example.com,,,false,false,,2024-01-01T00:00:00+00:00,"
                "2024-01-01T00:00:00+00:00,,0\n");
}

TEST_F(ExportTest, SelectionsFollowTheListAndNothingChosenIsAnEmptyFile) {
  seed(testing::library_of({testing::make_bookmark("one", "https://a.example/"),
                            testing::make_bookmark("two", "https://b.example/")}));
  // Ids that match nothing are dropped, and a repeated id yields a repeated row, so the count here
  // is 3.
  auto twice = export_ids({"two", "missing", "two", "one"});
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, 3u);
  std::string text = read_file(out);
  ASSERT_EQ(text.rfind(kHeader, 0), 0u);
  std::vector<std::string> ids;
  // Each row's first cell is read up to its first comma. This works only because these ids and
  // URLs hold no commas or line breaks.
  for (std::size_t at = kHeader.size(); at < text.size(); at = text.find('\n', at) + 1)
    ids.push_back(text.substr(at, text.find(',', at) - at));
  EXPECT_EQ(ids, (std::vector<std::string>{"two", "two", "one"}));

  // An empty list and a list with no matches both count as nothing chosen.
  for (auto ids : {std::vector<std::string>{}, std::vector<std::string>{"missing"}}) {
    write_file(out, "old content");
    auto none = export_ids(ids);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(read_file(out), "");  // truncated, not even a header
  }
  seed(Library{});
  write_file(out, "old content");
  EXPECT_EQ(*export_all(), 0u);
  EXPECT_EQ(read_file(out), "");
}

TEST_F(ExportTest, RefusalsLeaveTheFileAlone) {
  seed(testing::library_of({testing::make_bookmark("one", "https://a.example/")}));
  write_file(out, "kept");
  // While locked, the export fails before the output is opened, so the earlier content stays.
  lock_app();
  auto locked = export_all();
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "Orvik is locked");
  EXPECT_EQ(read_file(out), "kept");
  unlock_app();

  auto no_folder = export_bookmarks_csv(state, dir / "missing" / "out.csv", std::nullopt);
  ASSERT_FALSE(no_folder.ok());
  // Opening the file fails and the message carries the system error text after a fixed prefix.
  EXPECT_EQ(no_folder.error(), "Could not create CSV file: No such file or directory");
  auto folder = export_bookmarks_csv(state, dir.path(), std::nullopt);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Could not create CSV file: Is a directory");
}

TEST_F(ExportTest, AWriteFailureNamesTheRow) {
  // /dev/full accepts the open and refuses every write.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<BookmarkPtr> many;
  for (int i = 0; i < 200; ++i)
    many.push_back(testing::make_bookmark("id" + std::to_string(i), "https://a.example/" + std::to_string(i)));
  seed(testing::library_of(many));
  // Two hundred rows make a row write fail and report it. With one short row, the same failure
  // shows up only when the file is finished.
  auto failed = export_bookmarks_csv(state, "/dev/full", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not write CSV row: No space left on device");
  seed(testing::library_of({testing::make_bookmark("one", "https://a.example/")}));
  auto small = export_bookmarks_csv(state, "/dev/full", std::nullopt);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "Could not finish CSV file: No space left on device");
}

TEST_F(ExportTest, AnExportImportsBackAsTheSameBookmarks) {
  auto tricky = std::make_shared<Bookmark>(*full_bookmark());
  tricky->url = "https://example.com/a?x=1,2";
  // Line breaks inside a description are collapsed on import, so the round trip can only match a
  // single-line description. The same goes for the site name's outer spaces.
  tricky->description = "one line";  // collapsed on import, so written collapsed
  tricky->site_name = "Example | Site #1";
  auto plain = testing::make_bookmark("b2", "https://www.example.org/path", {"x"});
  seed(testing::library_of({tricky, plain}, {testing::make_collection("c1", "Reading, later")}));
  const Library before = live();
  ASSERT_TRUE(export_all().ok());

  // Into a fresh library: every field but the domain comes back as it was.
  testing::TempDir other;
  auto database = other / "orvik.sqlite3";
  // An empty diff against an empty library sets up the new database file before the state uses it.
  ASSERT_TRUE(write_library_diff(database, Library{}, Library{}).ok());
  SharedState fresh = make_shared_state(Library{}, database, other / "storage-preference.json", SecurityPreference{}, {},
                                        api::ApiServerController{});
  // This uses the native importer without skipping invalid rows, so any invalid row would refuse
  // the whole import.
  auto summary = import_csv(fresh, out, CsvImporter::Native, false);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->imported, 2u);
  Library after = **fresh.data->lock();
  ASSERT_EQ(after.bookmarks.size(), 2u);
  ASSERT_EQ(after.collections.size(), 1u);
  EXPECT_EQ(after.collections[0]->name, "Reading, later");
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Bookmark expected = *before.bookmarks[i];
    // The collection comes back under a new id in the fresh library, so the expected id is mapped
    // to the imported collection's id.
    expected.collection_id = expected.collection_id ? std::optional<std::string>(after.collections[0]->id) : std::nullopt;
    expected.domain = i == 0 ? "example.com" : "example.org";  // the domain is recomputed from the URL
    EXPECT_EQ(*after.bookmarks[i], expected);
  }
  // Into the library it came from: every row updates its own bookmark.
  auto again = import_csv(state, out, CsvImporter::Native, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->updated, 2u);
  EXPECT_EQ(again->imported, 0u);
}

}  // namespace
}  // namespace orvik
