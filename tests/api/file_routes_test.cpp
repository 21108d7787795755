// The storage move and CSV import and export through a running server: the
// operations' refusals and what is left on disk, and that these routes send
// no event and answer only callers on this computer.
#include <gtest/gtest.h>

#include "api/routes.hpp"
#include "api_fixture.hpp"
#include "event_recorder.hpp"
#include "json/writer.hpp"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Extends ApiTest with an event recorder, helpers that build JSON bodies with escaped paths, and
// readers for the live library and the error text.
class FileRoutesTest : public ApiTest {
 protected:
  // Collects every event the API sends, so each test can check that these routes send none.
  EventRecorder events;

  // The order matters: seed the library, attach the recorder as the stored application handle,
  // then start the server, so events go to the recorder from the first request on.
  void begin(Library library) {
    seed(std::move(library));
    events.attach(state);
    start();
  }
  // A copy of the library held in shared state, taken under its lock.
  Library live() { return **state.data->lock(); }
  // Returns the "error" field of a JSON answer. When there is none it returns a marker followed by
  // the raw body, so a mismatch shows what actually came back.
  std::string error_of(const HttpAnswer& a) {
    auto v = json::parse(a.body);
    return v.ok() && v->find("error") ? v->find("error")->as_string() : "<no error> " + a.body;
  }
  // The path goes through the JSON escaper, so quotes or backslashes in the temporary directory
  // still give a valid body.
  std::string path_body(const fs::path& path) {
    std::string out = R"({"path":)";
    json::Writer::append_escaped(out, path.native());
    return out + "}";
  }
  // `overwrite` is pasted in as raw JSON, so callers pass literal text such as "true", and null
  // leaves the field out.
  std::string storage_body(const fs::path& directory, const std::string& file_name, const char* overwrite = nullptr) {
    std::string out = R"({"directory":)";
    json::Writer::append_escaped(out, directory.native());
    out += R"(,"fileName":)";
    json::Writer::append_escaped(out, file_name);
    if (overwrite) out += std::string(R"(,"overwrite":)") + overwrite;
    return out + "}";
  }
};

// Walks the real route table and requires `loopback_only` on each of the four file-naming
// patterns. Other routes are not checked.
TEST_F(FileRoutesTest, EveryFileRouteIsForThisComputerOnly) {
  for (const api::Route& r : api::api_routes()) {
    std::string_view p = r.pattern;
    bool names_files = p == "/api/v1/storage" || p == "/api/v1/import/csv" || p == "/api/v1/export/csv" ||
                       p == "/api/v1/bookmarks/:id/archive/export";
    if (names_files) {
      EXPECT_TRUE(r.loopback_only) << p;
    }
  }
}

TEST_F(FileRoutesTest, StorageMoveOntoAnExistingFileNeedsOverwrite) {
  begin(library_of({make_bookmark("b1", "https://example.com/")}));
  fs::path target_dir = dir / "elsewhere";
  write_file(target_dir / "library.db.sqlite3", "not a database");

  // The file name gets its extension; the refusal keeps its prefix but does
  // not quote the path made of the body's texts.
  HttpAnswer refused = send_json("PUT", "/api/v1/storage", storage_body(target_dir, "library.db"));
  // Without overwrite the move is refused, and both the existing file and the configured storage
  // path are left as they were.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_of(refused),
            "STORAGE_FILE_EXISTS:The chosen storage file already exists. Replace it with the current Orvik library?");
  EXPECT_EQ(read_file(target_dir / "library.db.sqlite3"), "not a database");
  EXPECT_EQ(**state.storage_path->lock(), database);

  // With "overwrite":"true" the file is replaced, and the new database holds the one seeded
  // bookmark.
  HttpAnswer moved = send_json("PUT", "/api/v1/storage", storage_body(target_dir, "library.db", "true"));
  ASSERT_EQ(moved.status, 200) << moved.body;
  auto snapshot = json::parse(moved.body);
  EXPECT_EQ(snapshot->find("dataPath")->as_string(), (target_dir / "library.db.sqlite3").native());
  EXPECT_EQ(read_rows(target_dir / "library.db.sqlite3", "SELECT id FROM bookmarks"), Rows{{"b1"}});
  // The move copies: the old database file is still there afterwards.
  EXPECT_TRUE(fs::exists(database)) << "the old file stays";
  EXPECT_EQ(events.count(), 0u);
}

// Every case except the last gets its own error even though the library is locked, so the body
// checks and the existence check come before the lock gate. Only a valid, free target reaches the
// gate and gets 423.
TEST_F(FileRoutesTest, StorageChecksBeforeTheGate) {
  begin(Library{});
  write_file(dir / "taken.sqlite3", "x");
  set_locked(true);
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {storage_body("relative/dir", "a"), 400, "Choose an absolute folder for Orvik data"},
      {storage_body(dir.path(), "  "), 400, "A storage file name is required"},
      {storage_body(dir.path(), "a:b"), 400, "The storage file name contains characters that are not portable"},
      {storage_body(dir.path(), "taken"), 409,
       "STORAGE_FILE_EXISTS:The chosen storage file already exists. Replace it with the current Orvik library?"},
      {storage_body(dir / "new", "fresh"), 423, "Orvik is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpAnswer a = send_json("PUT", "/api/v1/storage", c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(error_of(a), c.error);
  }
  // The locked refusal did not create the target folder.
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(FileRoutesTest, ImportSkipsInvalidRowsInTheNativeLayout) {
  begin(library_of({make_bookmark("b1", "https://example.com/a")}));
  write_file(dir / "in.csv", "url,title,collection\nexample.com/a,New A,Reading\nftp://x.example,B,\nexample.com/c,C,\n");
  HttpAnswer a = send_json("POST", "/api/v1/import/csv", path_body(dir / "in.csv"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"imported":1,"updated":1,"skipped":1})");
  Library after = live();
  ASSERT_EQ(after.bookmarks.size(), 2u);
  EXPECT_EQ(after.bookmarks[0]->title, "New A");
  EXPECT_EQ(after.bookmarks[1]->url, "https://example.com/c");
  ASSERT_EQ(after.collections.size(), 1u);
  // The count is read from the SQLite file, so the import must be on disk and not only in memory.
  EXPECT_EQ(read_rows(database, "SELECT COUNT(*) FROM bookmarks")[0][0], "2");
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(FileRoutesTest, ImportRefusals) {
  begin(Library{});
  write_file(dir / "header-only.csv", "url,title\n");
  write_file(dir / "empty.csv", "");
  write_file(dir / "raindrop.csv", "id,title,note,excerpt,url,folder,tags,created,cover,highlights,favorite\n"
                                   "1,A,,,ftp://x.example,,,,,,\n");
  // A directory with a .csv name, so opening it fails with "Is a directory".
  fs::create_directories(dir / "folder.csv");
  struct Case {
    fs::path path;
    bool locked;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing.csv", false, 400, "Could not open CSV file: No such file or directory"},
      {dir / "folder.csv", false, 400, "Could not open CSV file: Is a directory"},
      {dir / "empty.csv", false, 400, "Missing required a URL column (url, link, or uri) column"},
      // The file is read before the gate.
      {dir / "header-only.csv", true, 400, "No valid bookmark rows were found in the CSV file"},
      {dir / "raindrop.csv", false, 400, "No valid bookmark rows were found in the CSV file"},
  };
  // Only the header-only case runs while locked, and it still gets the row error, not 423.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.native());
    set_locked(c.locked);
    HttpAnswer a = send_json("POST", "/api/v1/import/csv", path_body(c.path));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(error_of(a), c.error);
  }
  set_locked(false);
  // None of the refused imports added a bookmark.
  EXPECT_TRUE(live().bookmarks.empty());
  // A body without "path" touches no file.
  HttpAnswer a = send_json("POST", "/api/v1/import/csv", R"({"file":"/tmp/x.csv"})");
  // A body without the required field is rejected as unprocessable (422), and the answer carries
  // the deserialiser's message.
  EXPECT_EQ(a.status, 422);
  EXPECT_NE(a.body.find("missing field `path`"), std::string::npos) << a.body;
}

TEST_F(FileRoutesTest, ExportWritesEveryBookmark) {
  begin(Library{});
  HttpAnswer empty = send_json("POST", "/api/v1/export/csv", path_body(dir / "empty.csv"));
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, R"({"exported":0})");
  // An empty library writes an empty file, with not even a header row.
  EXPECT_EQ(read_file(dir / "empty.csv"), "");

  // The server is stopped and started again after reseeding, so the second export sees the
  // two-bookmark library.
  seed(library_of({make_bookmark("b1", "https://example.com/1"), make_bookmark("b2", "https://example.com/2")}));
  server->stop();
  start();
  HttpAnswer two = send_json("POST", "/api/v1/export/csv", path_body(dir / "two.csv"));
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(two.body, R"({"exported":2})");
  std::string text = read_file(dir / "two.csv");
  EXPECT_NE(text.find("https://example.com/1"), std::string::npos);
  EXPECT_NE(text.find("https://example.com/2"), std::string::npos);

  // Locked: the file is neither created nor truncated.
  write_file(dir / "kept.csv", "old");
  set_locked(true);
  EXPECT_EQ(send_json("POST", "/api/v1/export/csv", path_body(dir / "kept.csv")).status, 423);
  EXPECT_EQ(send_json("POST", "/api/v1/export/csv", path_body(dir / "new.csv")).status, 423);
  EXPECT_EQ(read_file(dir / "kept.csv"), "old");
  EXPECT_FALSE(fs::exists(dir / "new.csv"));
  set_locked(false);

  // Using the directory itself as the target fails when the file is created. Only the fixed prefix
  // of the error is checked.
  HttpAnswer folder = send_json("POST", "/api/v1/export/csv", path_body(dir.path()));
  EXPECT_EQ(folder.status, 400);
  EXPECT_EQ(error_of(folder).rfind("Could not create CSV file: ", 0), 0u) << folder.body;
}

}  // namespace
}  // namespace orvik::testing
