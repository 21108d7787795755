/*
 * Tests opening and exporting a bookmark's saved HTML copy through get_archive_html and
 * export_archive_html. SetUp builds a SharedState with seven bookmarks and one copy folder holding
 * page.html and a manifest. A view returns the page text plus a base address: the manifest's
 * finalUrl when the manifest is complete and readable, otherwise the bookmark's URL. Refusals are
 * compared as exact user-facing messages, and view and export follow the same lookup rules.
 * read_archive_file is also tested alone for what counts as a present file.
 */
#include "retrieval/archive_viewer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "store/state.hpp"
#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A complete manifest whose finalUrl differs from every bookmark URL, so each view shows which
// address served as base.
const std::string kManifest =
    R"({"sourceUrl": "https://old.example/", "finalUrl": "https://final.example/page", "title": "T",)"
    R"( "capturedAt": "2025-01-01T00:00:00+00:00", "mode": "html"})";

BookmarkPtr bookmark(std::string id, std::optional<std::string> folder, ArchiveMode mode = ArchiveMode::Html) {
  auto b = std::make_shared<Bookmark>();
  b->id = std::move(id);
  b->url = "https://example.com/now";
  b->title = "T";
  b->archive.mode = mode;
  b->archive.folder = std::move(folder);
  return b;
}

class ArchiveViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Library library;
    // copy and none-mode share the one real folder. The next four record no folder or an unsafe
    // name, and missing records a safe name that does not exist.
    library.bookmarks = {bookmark("copy", "copy-folder"),
                         bookmark("none-mode", "copy-folder", ArchiveMode::None),
                         bookmark("no-folder", std::nullopt),
                         bookmark("dotdot", ".."),
                         bookmark("hidden", ".orvik-archive-x"),
                         bookmark("slash", "a/b"),
                         bookmark("missing", "missing-folder")};
    state_.emplace(make_shared_state(std::move(library), dir_ / "orvik.sqlite3", dir_ / "storage-preference.json",
                                     SecurityPreference{}, {}, ApiServerController{}));
    // Valid UTF-8 with a non-ASCII letter, so the view accepts it as text.
    write_file(copy() / "page.html", "<p>saved é</p>");
    write_file(copy() / "manifest.json", kManifest);
  }
  fs::path copy() const { return dir_ / "archives" / "copy-folder"; }
  const SharedState& state() const { return *state_; }
  // "html | base" or "error: text".
  std::string view(std::string_view id) {
    auto html = get_archive_html(state(), id);
    return html.ok() ? html->html + " | " + html->base_url : "error: " + html.error();
  }
  std::string exported(std::string_view id, const fs::path& path) {
    auto done = export_archive_html(state(), id, path.string());
    return done.ok() ? "ok" : "error: " + done.error();
  }

  TempDir dir_;
  std::optional<SharedState> state_;
};

}  // namespace

TEST_F(ArchiveViewerTest, FindsTheCopyByItsFolderName) {
  EXPECT_EQ(view("copy"), "<p>saved é</p> | https://final.example/page");
  // A folder name alone makes a copy, whatever the mode.
  EXPECT_EQ(view("none-mode"), "<p>saved é</p> | https://final.example/page");
  // An unknown id, a folder that is unrecorded or unsafe (parent, dot-prefixed, slash), and a safe
  // but missing folder each give their own message. Export gives the same refusals and creates no
  // output file.
  const std::pair<const char*, const char*> refusals[] = {
      {"gone", "That bookmark no longer exists"},
      {"no-folder", "This bookmark has no saved copy yet"},
      {"dotdot", "This bookmark has no saved copy yet"},
      {"hidden", "This bookmark has no saved copy yet"},
      {"slash", "This bookmark has no saved copy yet"},
      {"missing", "The saved HTML copy is not available"},
  };
  for (const auto& [id, text] : refusals) {
    EXPECT_EQ(view(id), std::string("error: ") + text) << id;
    EXPECT_EQ(exported(id, dir_ / "out.html"), std::string("error: ") + text) << id;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.html"));
}

TEST_F(ArchiveViewerTest, BaseAddressFromACompleteManifestOnly) {
  // A complete manifest is used even with an empty finalUrl, mode "none" and an extra key. A
  // missing key, unknown mode, repeated known key, non-string value or invalid UTF-8 makes the
  // whole manifest unusable, so the bookmark's URL serves.
  const std::pair<std::string, std::string> cases[] = {
      {kManifest, "https://final.example/page"},
      {R"({"sourceUrl": "", "finalUrl": "", "title": "", "capturedAt": "", "mode": "none", "extra": 1})", ""},
      {"", "https://example.com/now"},
      {"not json", "https://example.com/now"},
      {R"({"sourceUrl": "s", "finalUrl": "f", "title": "t", "mode": "html"})", "https://example.com/now"},
      {R"({"sourceUrl": "s", "finalUrl": "f", "title": "t", "capturedAt": "c", "mode": "pdf"})",
       "https://example.com/now"},
      {R"({"sourceUrl": "s", "finalUrl": "f", "finalUrl": "g", "title": "t", "capturedAt": "c", "mode": "html"})",
       "https://example.com/now"},
      {R"({"sourceUrl": "s", "finalUrl": "f", "title": "t", "capturedAt": "c", "mode": "html", "title": "u"})",
       "https://example.com/now"},
      {R"({"sourceUrl": "s", "finalUrl": 5, "title": "t", "capturedAt": "c", "mode": "html"})",
       "https://example.com/now"},
      {"{\"sourceUrl\": \"s\", \"finalUrl\": \"f\xFF\", \"title\": \"t\", \"capturedAt\": \"c\", \"mode\": \"html\"}",
       "https://example.com/now"},
  };
  for (const auto& [manifest, base] : cases) {
    write_file(copy() / "manifest.json", manifest);
    EXPECT_EQ(view("copy"), "<p>saved é</p> | " + base) << manifest;
  }
  // A missing manifest also falls back to the bookmark's URL.
  fs::remove(copy() / "manifest.json");
  EXPECT_EQ(view("copy"), "<p>saved é</p> | https://example.com/now");
  // A folder in the manifest's place is no manifest either.
  fs::create_directories(copy() / "manifest.json");
  EXPECT_EQ(view("copy"), "<p>saved é</p> | https://example.com/now");
}

TEST_F(ArchiveViewerTest, PageThatIsNoFileOrNoText) {
  write_file(copy() / "page.html", "<p>caf\xE9</p>");
  // A page that is not valid UTF-8 is refused by the view.
  EXPECT_EQ(view("copy"), "error: The saved HTML copy is not valid HTML text");
  // The export writes the bytes whatever their encoding.
  EXPECT_EQ(exported("copy", dir_ / "latin1.html"), "ok");
  EXPECT_EQ(read_file(dir_ / "latin1.html"), "<p>caf\xE9</p>");

  fs::remove(copy() / "page.html");
  // A folder named page.html makes the copy unavailable for both view and export.
  fs::create_directories(copy() / "page.html");
  EXPECT_EQ(view("copy"), "error: The saved HTML copy is not available");
  EXPECT_EQ(exported("copy", dir_ / "out.html"), "error: The saved HTML copy is not available");

  // Links are followed: a link to a page counts as the page.
  fs::remove_all(copy() / "page.html");
  write_file(dir_ / "elsewhere.html", "<p>linked</p>");
  fs::create_symlink(dir_ / "elsewhere.html", copy() / "page.html");
  EXPECT_EQ(view("copy"), "<p>linked</p> | https://final.example/page");
}

TEST_F(ArchiveViewerTest, PipeInPlaceOfTheManifestNeverBlocks) {
  // No regular file: absent, so the bookmark's address serves.
  fs::remove(copy() / "manifest.json");
  // Opening a FIFO for reading waits for a writer, so this view would hang if the manifest were
  // opened before its type was checked.
  ASSERT_EQ(::mkfifo((copy() / "manifest.json").c_str(), 0600), 0);
  EXPECT_EQ(view("copy"), "<p>saved é</p> | https://example.com/now");
}

TEST_F(ArchiveViewerTest, ExportCreatesOrReplacesTheFile) {
  const fs::path out = dir_ / "export.html";
  // The new page is shorter than the old file, and no tail of the old text remains, so the file is
  // replaced whole.
  write_file(out, "an older and much longer file that is replaced whole");
  EXPECT_EQ(exported("copy", out), "ok");
  EXPECT_EQ(read_file(out), "<p>saved é</p>");
  // No extension added.
  EXPECT_EQ(exported("copy", dir_ / "plain"), "ok");
  EXPECT_EQ(read_file(dir_ / "plain"), "<p>saved é</p>");

  // A missing parent folder and a path that is a folder fail with the system reason, and the
  // folder stays in place.
  EXPECT_EQ(exported("copy", dir_ / "no-such-folder" / "x.html"),
            "error: Could not export the saved HTML copy: No such file or directory");
  fs::create_directories(dir_ / "a-folder");
  EXPECT_EQ(exported("copy", dir_ / "a-folder"), "error: Could not export the saved HTML copy: Is a directory");
  EXPECT_TRUE(fs::is_directory(dir_ / "a-folder"));
  // The six-character suffix starts with an embedded NUL. The path is refused before any file is
  // created, so nothing exists at the part before the NUL.
  auto nul = export_archive_html(state(), "copy", (dir_ / "x").string() + std::string("\0.html", 6));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "Could not export the saved HTML copy: the path contains a NUL character");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(ArchiveViewerTest, LockedAppAndPoisonedLocks) {
  **state().app_locked->lock() = true;
  // A locked app refuses both view and export; with only the archive lock poisoned, the view
  // reports that lock.
  EXPECT_EQ(view("copy"), "error: Orvik is locked");
  EXPECT_EQ(exported("copy", dir_ / "out.html"), "error: Orvik is locked");
  **state().app_locked->lock() = false;
  state().archive->poison_for_test();
  EXPECT_EQ(view("copy"), "error: Orvik archive lock was poisoned");
}

TEST(ReadArchiveFile, AbsentUnlessARegularFile) {
  TempDir dir;
  write_file(dir / "f.txt", "bytes");
  fs::create_directories(dir / "d");
  FileIdentity identity;
  // A regular file is returned with its bytes, and the identity filled in matches
  // regular_file_identity for the same path.
  auto read = read_archive_file(dir.path(), "f.txt", &identity);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->value_or("absent"), "bytes");
  EXPECT_EQ(identity, regular_file_identity(dir / "f.txt"));
  for (const char* name : {"missing", "d"}) {
    // A missing name and a folder are both a successful read with no content, not an error.
    auto absent = read_archive_file(dir.path(), name);
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(*absent) << name;
  }
  // An unreadable entry that is a regular file by its details: a folder
  // cannot stand in, so a link loop serves (its details cannot be read).
  fs::create_symlink(dir / "loop", dir / "loop");
  // A link to itself cannot be resolved, yet the read still succeeds and reports the file absent.
  auto loop = read_archive_file(dir.path(), "loop");
  ASSERT_TRUE(loop.ok());
  EXPECT_FALSE(*loop);
}
