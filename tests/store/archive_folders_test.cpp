/*
 * Tests the archive folder helpers: which folder names are accepted, and where the archive root
 * sits relative to the database path. They also cover how archive availability is read from the
 * disk, and how removal and tree copying handle links, missing entries and failures. Every test
 * works inside a TempDir and puts the database path there, so the archive root is dir/archives.
 * The needed files are built with write_file and compared back with read_file.
 */
#include "retrieval/archive_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {
// Fixed id and timestamp let the status test check that mode, folder and updated_at pass through
// unchanged while only the availability flags are recomputed.
Bookmark html_bookmark(std::optional<std::string> folder, ArchiveMode mode = ArchiveMode::Html) {
  Bookmark b;
  b.id = "b1";
  b.archive.mode = mode;
  b.archive.folder = std::move(folder);
  b.archive.updated_at = "2025-01-01T00:00:00+00:00";
  b.archive.html_available = true;  // stored flags are never trusted
  b.archive.text_available = true;
  return b;
}
}  // namespace

// Accepted names may hold spaces, non-ASCII letters and inner dots. Refused are empty names, '.',
// '..', any leading dot, path separators, reserved punctuation, tabs, DEL and C1 control
// characters.
TEST(ArchiveFolders, SafeFolderNames) {
  const std::pair<const char*, bool> cases[] = {
      {"Hello-World-0123456789ab", true},
      {"日本", true},
      {"a b", true},
      {"é", true},
      {"a\xC2\xA0" "b", true},    // U+00A0 is no control character
      {"x..y", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {".orvik-archive-1234", false},
      {"a/b", false},
      {"a:b", false},
      {"a\\b", false},
      {"a\"b", false},
      {"a*b", false},
      {"a?b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xC2\x80", false},  // U+0080
      {"a\xC2\x9F", false},  // U+009F
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_folder_name(name), safe) << name;
  // The embedded NUL needs the explicit length of 3, since a C string would end at it and test
  // only "a".
  EXPECT_FALSE(is_safe_folder_name(std::string("a\0b", 3)));
}

// The root is the folder holding the database file joined with "archives". Doubled slashes
// collapse, and a trailing slash drops the last component, so "/data/lib/" gives "/data/archives".
// A bare "/" gives a relative "archives".
TEST(ArchiveFolders, RootBesideTheDatabase) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/lib/orvik.sqlite3", "/data/lib/archives"},
      {"/orvik.sqlite3", "/archives"},
      {"orvik.sqlite3", "archives"},
      {"rel/orvik.sqlite3", "rel/archives"},
      {"/data//orvik.sqlite3", "/data/archives"},
      {"/data/lib/", "/data/archives"},
      {"/", "archives"},
  };
  for (const auto& [db, root] : cases) EXPECT_EQ(archive_root(db).native(), root) << db;
}

// Availability comes from page.html and content.txt inside the bookmark's folder under the root. A
// directory named page.html does not count. Mode None or no folder gives false for both, and ".."
// is refused even though both files exist one level up.
TEST(ArchiveFolders, StatusReadsTheDisk) {
  TempDir dir;
  fs::path db = dir / "orvik.sqlite3";
  write_file(dir.path() / "archives" / "only-html" / "page.html", "<p>");
  write_file(dir.path() / "archives" / "both" / "page.html", "<p>");
  write_file(dir.path() / "archives" / "both" / "content.txt", "text");
  fs::create_directories(dir.path() / "archives" / "folders" / "page.html");
  write_file(dir.path() / "archives" / "folders" / "content.txt", "text");
  // Files right beside the root, reachable through "..".
  write_file(dir / "page.html", "<p>");
  write_file(dir / "content.txt", "x");

  struct Case {
    Bookmark bookmark;
    bool html;
    bool text;
  };
  const Case cases[] = {
      {html_bookmark("only-html"), true, false},
      {html_bookmark("both"), true, true},
      {html_bookmark("folders"), false, true},  // a folder named page.html is no file
      {html_bookmark("both", ArchiveMode::None), false, false},
      {html_bookmark(std::nullopt), false, false},
      {html_bookmark(".."), false, false},
      {html_bookmark("missing"), false, false},
  };
  // Mode, folder and timestamp are copied from the bookmark unchanged; only the two flags come
  // from the disk.
  for (const auto& c : cases) {
    BookmarkArchive a = archive_status(c.bookmark, db);
    EXPECT_EQ(a.html_available, c.html) << c.bookmark.archive.folder.value_or("(none)");
    EXPECT_EQ(a.text_available, c.text) << c.bookmark.archive.folder.value_or("(none)");
    EXPECT_EQ(a.mode, c.bookmark.archive.mode);
    EXPECT_EQ(a.folder, c.bookmark.archive.folder);
    EXPECT_EQ(a.updated_at, c.bookmark.archive.updated_at);
  }
}

// Removal deletes the folder together with its nested contents but leaves the archive root in
// place.
TEST(ArchiveFolders, RemoveTakesTheWholeFolder) {
  TempDir dir;
  fs::path db = dir / "orvik.sqlite3";
  fs::path root = dir / "archives";
  write_file(root / "copy" / "page.html", "<p>");
  write_file(root / "copy" / "nested" / "deep.txt", "x");
  ASSERT_TRUE(remove_archive_folder(db, std::string("copy")).ok());
  EXPECT_FALSE(fs::exists(root / "copy"));
  EXPECT_TRUE(fs::exists(root));

  // Nothing there, no name, or a name that is refused: nothing is done.
  EXPECT_TRUE(remove_archive_folder(db, std::string("copy")).ok());
  EXPECT_TRUE(remove_archive_folder(db, std::nullopt).ok());
  write_file(dir / "outside.txt", "keep");
  // ".." would resolve to the TempDir itself, so the surviving outside.txt shows the refused name
  // touched nothing.
  EXPECT_TRUE(remove_archive_folder(db, std::string("..")).ok());
  EXPECT_TRUE(remove_archive_folder(db, std::string(".")).ok());
  EXPECT_EQ(read_file(dir / "outside.txt"), "keep");
  EXPECT_TRUE(fs::exists(root));

  // A plain file in a copy's place is not a saved copy: the removal fails.
  write_file(root / "stray", "x");
  auto stray = remove_archive_folder(db, std::string("stray"));
  ASSERT_FALSE(stray.ok());
  EXPECT_TRUE(stray.error().starts_with("Could not remove the saved page copy: ")) << stray.error();
  EXPECT_TRUE(fs::exists(root / "stray"));
}

// Removal acts on a link itself: a linked copy folder, a link nested inside a copy and a dangling
// link are all removed without reaching their targets. symlink_status is used so that a leftover
// link is still seen even when its target is gone.
TEST(ArchiveFolders, RemoveNeverFollowsALink) {
  TempDir dir;
  fs::path db = dir / "orvik.sqlite3";
  fs::path root = dir / "archives";
  write_file(dir / "elsewhere" / "precious.txt", "keep");

  // The copy folder itself is a link: the link goes, its target stays.
  fs::create_directories(root);
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");
  ASSERT_TRUE(remove_archive_folder(db, std::string("linked")).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
  EXPECT_EQ(read_file(dir / "elsewhere" / "precious.txt"), "keep");

  // A link inside the copy folder, and a dangling link in the copy's place.
  write_file(root / "copy" / "page.html", "<p>");
  fs::create_directory_symlink(dir / "elsewhere", root / "copy" / "inner");
  ASSERT_TRUE(remove_archive_folder(db, std::string("copy")).ok());
  EXPECT_FALSE(fs::exists(root / "copy"));
  EXPECT_EQ(read_file(dir / "elsewhere" / "precious.txt"), "keep");

  fs::create_symlink(dir / "nowhere", root / "dangling");
  ASSERT_TRUE(remove_archive_folder(db, std::string("dangling")).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dangling")));
}

// Copying creates missing parent folders of the destination, copies hidden files and empty
// folders, overwrites existing files completely and keeps destination files the source lacks.
TEST(ArchiveFolders, CopyTreeCopiesNestedContentAndReplacesFiles) {
  TempDir dir;
  fs::path src = dir / "src";
  fs::path dst = dir.path() / "new" / "deeper" / "dst";
  write_file(src / "page.html", "<html>");
  write_file(src / ".orvik-file-1234", "hidden temp");
  write_file(src / "a" / "b" / "c.txt", "nested");
  fs::create_directories(src / "empty");
  // Longer than the new content, so a copy that kept the old length would leave trailing bytes.
  write_file(dst / "page.html", "old content that is longer");
  write_file(dst / "other.txt", "stays");

  ASSERT_TRUE(copy_archive_tree(src, dst).ok());
  EXPECT_EQ(read_file(dst / "page.html"), "<html>");
  EXPECT_EQ(read_file(dst / ".orvik-file-1234"), "hidden temp");
  EXPECT_EQ(read_file(dst / "a" / "b" / "c.txt"), "nested");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  EXPECT_EQ(read_file(dst / "other.txt"), "stays");
  EXPECT_EQ(read_file(src / "page.html"), "<html>");  // the source is left alone
}

// Links of every kind in the source are left out of the copy: a folder link, a file link and a
// link back to the source itself.
TEST(ArchiveFolders, CopyTreeSkipsLinks) {
  TempDir dir;
  fs::path src = dir / "src";
  fs::path dst = dir / "dst";
  write_file(dir / "secret" / "key.txt", "secret");
  write_file(src / "page.html", "<html>");
  fs::create_directory_symlink(dir / "secret", src / "dir-link");
  fs::create_symlink(dir / "secret" / "key.txt", src / "file-link");
  fs::create_directory_symlink(src, src / "loop");

  ASSERT_TRUE(copy_archive_tree(src, dst).ok());
  EXPECT_EQ(read_file(dst / "page.html"), "<html>");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "dir-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "file-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "loop")));
}

// Each failing step has its own message prefix: reading a missing source, creating a destination
// below a plain file, and copying a file onto a non-empty folder.
TEST(ArchiveFolders, CopyTreeFailures) {
  TempDir dir;
  write_file(dir / "src" / "page.html", "<html>");
  write_file(dir / "plain", "x");

  auto no_source = copy_archive_tree(dir / "missing", dir / "d1");
  ASSERT_FALSE(no_source.ok());
  EXPECT_TRUE(no_source.error().starts_with("Could not read the archive folder: ")) << no_source.error();

  auto no_destination = copy_archive_tree(dir / "src", dir.path() / "plain" / "d2");
  ASSERT_FALSE(no_destination.ok());
  EXPECT_TRUE(no_destination.error().starts_with("Could not create the archive destination: "))
      << no_destination.error();

  // A folder where the file must go.
  fs::create_directories(dir.path() / "d3" / "page.html" / "x");
  auto blocked = copy_archive_tree(dir / "src", dir / "d3");
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("Could not copy an archived file: ")) << blocked.error();

  // A pipe is no file to copy; reading it would wait forever.
  ASSERT_EQ(::mkfifo((dir / "src" / "pipe").c_str(), 0600), 0);
  // The FIFO is added only after the earlier cases, so only this last copy meets it.
  auto pipe = copy_archive_tree(dir / "src", dir / "d4");
  ASSERT_FALSE(pipe.ok());
  EXPECT_TRUE(pipe.error().starts_with("Could not copy an archived file: ")) << pipe.error();
}

// Both helpers put their fixed text before the error code's system message.
TEST(ArchiveFolders, ErrorTexts) {
  auto ec = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(inspect_archive_error(ec).message, "Could not inspect an existing archive: " + ec.message());
  EXPECT_EQ(read_archive_folder_error(ec).message, "Could not read the existing archive folder: " + ec.message());
}
