/*
 * Tests how a fetched page is saved as a copy folder under the archives folder beside the
 * database: the folder name from title and URL, the JSON manifest, single-file writes, and
 * store_page_copy and discard_archive_folder on real temporary folders. store_page_copy picks the
 * name, writes page.html, content.txt and manifest.json, and returns the name. Recording that name
 * on the bookmark and discarding the older folder is the caller's job, so the tests do those steps
 * by hand. Some tests change process-wide settings (umask, file size limit, SIGXFSZ handling) and
 * restore them right after the call under test.
 */
#include "retrieval/archive_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "retrieval/archive_folders.hpp"
#include "store/text.hpp"
#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The 12 hex digits every name of this URL ends with.
std::string url_hash(std::string_view url) {
  // The title "x" does not matter here; only the URL part of the name is kept.
  std::string name = archive_folder_name("x", url);
  return name.substr(name.size() - 12);
}

// Sorted so that comparisons do not depend on directory listing order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Bookmark bookmark(std::string title, std::string url, std::optional<std::string> folder = std::nullopt) {
  Bookmark b;
  b.id = "b1";
  b.url = std::move(url);
  b.title = std::move(title);
  b.archive.mode = ArchiveMode::Html;
  b.archive.folder = std::move(folder);
  return b;
}

// The final URL is parsed and dereferenced unchecked, so callers pass only valid addresses.
FetchedPage page(std::string body, std::string_view final_url = "https://example.com/final") {
  return FetchedPage{*url::parse(final_url), std::move(body)};
}

}  // namespace

TEST(ArchiveFolderName, SlugFromTitleOrUrl) {
  const std::string url = "https://example.com/a";
  const std::string h = "-" + url_hash(url);
  // Each run of disallowed characters becomes one '-', while a '-' already in the title is kept
  // ("a - b" gives "a---b"). Leading and trailing dots and dashes are cut. A slug cut at 72
  // characters loses a trailing '-' (71 b's). A blank title falls back to the URL. An empty slug
  // becomes "page". Names such as con, nul., Com1 and Lpt0 get a "page-" prefix, unlike COM10,
  // con.txt or COMx. An invalid byte acts as a separator.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, World!", "Hello-World"},
      {"a - b", "a---b"},
      {"...x...", "x"},
      {"日本語のページ", "page"},
      {"Ünïcödé", "n-c-d"},
      {"under_score.dots", "under_score.dots"},
      {std::string(100, 'a'), std::string(72, 'a')},
      {std::string(71, 'b') + " x", std::string(71, 'b')},
      {"   ", "https-example.com-a"},
      {"", "https-example.com-a"},
      {"con", "page-con"},
      {"Com1", "page-Com1"},
      {"nul.", "page-nul"},
      {"Lpt0", "page-Lpt0"},
      {"COM10", "COM10"},
      {"con.txt", "con.txt"},
      {"COMx", "COMx"},
      {"bad\xFF" "byte", "bad-byte"},
  };
  // Every full name is the slug, a '-', then the 12-digit URL hash.
  for (const auto& [title, slug] : cases) EXPECT_EQ(archive_folder_name(title, url), slug + h) << title;
}

TEST(ArchiveFolderName, HashOfTheUrl) {
  EXPECT_EQ(url_hash("a"), "dc4c8601ec8c");
  EXPECT_EQ(url_hash(""), "9ce484222325");  // the offset basis alone
  // The name is fixed for a given title and URL, and changes when only the URL changes.
  EXPECT_EQ(archive_folder_name("Same", "https://example.com/a"), archive_folder_name("Same", "https://example.com/a"));
  EXPECT_NE(archive_folder_name("Same", "https://example.com/a"), archive_folder_name("Same", "https://example.com/b"));
  // The title is used untrimmed once it is not blank.
  EXPECT_EQ(archive_folder_name(" T ", "u"), "T-" + url_hash("u"));
}

TEST(ArchiveFolderName, EveryNameIsSafe) {
  // Random titles are built from separators, dots, control and multi-byte characters, "con", and
  // invalid bytes. The same string is used as the URL.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "Z", "9", "-", ".", "_", " ", "/", ":", "\\", "\t", "é", "日", "\x7f",
                                           "\xC2\x85", "..", "con", "\xFF"};
  for (int n = 0; n < 2000; ++n) {
    std::string title;
    int len = static_cast<int>(rng() % 120);
    for (int i = 0; i < len; ++i) title += pieces[rng() % pieces.size()];
    std::string name = archive_folder_name(title, title);
    EXPECT_TRUE(is_safe_folder_name(name)) << title;
    // At most 72 slug characters plus '-' plus 12 hash digits gives 85.
    EXPECT_LE(name.size(), 85u);
  }
}

TEST(ArchiveManifest, EncodedPrettyInKeyOrder) {
  ArchiveManifest m{"https://example.com/a", "https://example.com/b", "Tïtle \"q\"", "2025-01-02T03:04:05+00:00",
                    ArchiveMode::Html};
  auto text = encode_archive_manifest(m);
  ASSERT_TRUE(text.ok());
  // Two-space indent, keys in a fixed order, non-ASCII text written raw, quotes escaped, and no
  // trailing newline. Reading it back gives an equal manifest.
  EXPECT_EQ(*text,
            "{\n"
            "  \"sourceUrl\": \"https://example.com/a\",\n"
            "  \"finalUrl\": \"https://example.com/b\",\n"
            "  \"title\": \"Tïtle \\\"q\\\"\",\n"
            "  \"capturedAt\": \"2025-01-02T03:04:05+00:00\",\n"
            "  \"mode\": \"html\"\n"
            "}");
  EXPECT_EQ(read_archive_manifest(*text), m);
  m.title = "bad \xFF";
  // A title that is not valid UTF-8 makes encoding fail instead of writing bad JSON.
  EXPECT_FALSE(encode_archive_manifest(m).ok());
}

TEST(ArchiveManifest, ReaderRules) {
  const std::string full = R"("sourceUrl": "s", "finalUrl": "f", "title": "", "capturedAt": "not a time")";
  // All five keys are required as strings, and mode must be exactly "html" or "none". Unknown keys
  // of any type are ignored even when repeated, but a repeated known key is rejected. Surrounding
  // white space is allowed, trailing text is not. capturedAt is not checked as a time.
  const std::pair<std::string, bool> cases[] = {
      {"{" + full + R"(, "mode": "html"})", true},
      {"{" + full + R"(, "mode": "none"})", true},
      {"{" + full + R"(, "mode": "html", "note": [1, {"x": null}]})", true},
      {"{" + full + R"(, "mode": "html", "note": 1, "note": 2})", true},
      {" {" + full + R"(, "mode": "html"} )" "\n", true},
      {"{" + full + R"(, "mode": "pdf"})", false},
      {"{" + full + R"(, "mode": "HTML"})", false},
      {"{" + full + R"(, "mode": null})", false},
      {"{" + full + "}", false},
      {R"({"sourceUrl": "s", "finalUrl": "f", "title": "", "mode": "html"})", false},
      {R"({"sourceUrl": "s", "finalUrl": "f", "title": null, "capturedAt": "c", "mode": "html"})", false},
      {R"({"sourceUrl": "s", "finalUrl": 1, "title": "", "capturedAt": "c", "mode": "html"})", false},
      {"{" + full + R"(, "mode": "html", "title": "again"})", false},
      {"{" + full + R"(, "mode": "html", "mode": "html"})", false},
      {"{" + full + R"(, "mode": "html"} x)", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(read_archive_manifest(text).has_value(), readable) << text;
  auto none = read_archive_manifest("{" + full + R"(, "mode": "none"})");
  ASSERT_TRUE(none);
  // "none" reads as ArchiveMode::None, and the other fields are kept as given, including the empty
  // title.
  EXPECT_EQ(*none, (ArchiveManifest{"s", "f", "", "not a time", ArchiveMode::None}));
}

TEST(WriteArchiveFile, WritesAndReplacesInOneStep) {
  TempDir dir;
  const fs::path folder = dir / "deep" / "copy";
  // The missing "deep/copy" folders are created first. A second write, even of empty text,
  // replaces the file and leaves no other entry.
  ASSERT_TRUE(write_archive_file(folder, "page.html", "first").ok());
  EXPECT_EQ(read_file(folder / "page.html"), "first");
  ASSERT_TRUE(write_archive_file(folder, "page.html", "").ok());
  EXPECT_EQ(read_file(folder / "page.html"), "");
  EXPECT_EQ(entries(folder), std::vector<std::string>{"page.html"});

  // A folder in the file's place stays; no temporary file is left.
  fs::create_directories(folder / "content.txt" / "inner");
  // The error gives the system's reason text. The folder in the file's place and its contents
  // survive, and no temporary file is left in the folder.
  auto refused = write_archive_file(folder, "content.txt", "text");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Could not replace the saved page copy: Is a directory");
  EXPECT_TRUE(fs::is_directory(folder / "content.txt" / "inner"));
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"content.txt", "page.html"}));

  // The folder cannot be made where a file stands.
  write_file(dir / "file", "x");
  // Creating the folder fails because a path part is a regular file; only the message prefix is
  // fixed, the reason after it comes from the system.
  auto blocked = write_archive_file(dir / "file" / "sub", "page.html", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Could not create the archive folder: ", 0), 0u) << blocked.error();
}

class StorePageCopy : public ::testing::Test {
 protected:
  fs::path db() const { return dir_ / "orvik.sqlite3"; }
  fs::path root() const { return dir_ / "archives"; }
  // Each store writes an Html copy whose final URL is the fixed page() address, with "readable" as
  // the default content text.
  Result<std::string> store(const Bookmark& b, std::string body, std::string_view text = "readable") {
    return store_page_copy(b, db(), ArchiveMode::Html, page(std::move(body)), text);
  }
  TempDir dir_;
};

TEST_F(StorePageCopy, WritesTheThreeFiles) {
  auto b = bookmark("Hello, World!", "https://example.com/a");
  // The body holds a byte that is not valid UTF-8, while the content text is given separately as
  // proper "café".
  auto name = store(b, std::string("<p>caf\xE9</p>"), "café");
  ASSERT_TRUE(name.ok()) << name.error();
  // The name is "Hello-World" plus the URL hash, and it is the only entry under archives.
  EXPECT_EQ(*name, "Hello-World-" + url_hash(b.url));
  EXPECT_EQ(entries(root()), std::vector<std::string>{*name});
  const fs::path copy = root() / *name;
  EXPECT_EQ(entries(copy), (std::vector<std::string>{"content.txt", "manifest.json", "page.html"}));
  EXPECT_EQ(read_file(copy / "page.html"), "<p>caf\xE9</p>");  // bytes as received
  EXPECT_EQ(read_file(copy / "content.txt"), "café");
  // The manifest keeps the bookmark's URL as source, the fetched page's as final, and the
  // bookmark's title. Its capture time must parse as RFC 3339.
  auto manifest = read_archive_manifest(read_file(copy / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->source_url, "https://example.com/a");
  EXPECT_EQ(manifest->final_url, "https://example.com/final");
  EXPECT_EQ(manifest->title, "Hello, World!");
  EXPECT_EQ(manifest->mode, ArchiveMode::Html);
  EXPECT_TRUE(parse_rfc3339(manifest->captured_at)) << manifest->captured_at;
}

TEST_F(StorePageCopy, ReplacesAndRenames) {
  auto b = bookmark("Title", "https://example.com/a");
  auto first = store(b, "one");
  ASSERT_TRUE(first.ok());
  // A stray file placed by hand, to show whether the folder is replaced whole.
  write_file(root() / *first / "stray.txt", "left by hand");

  // The same title and URL: replaced in place, the old folder's content gone.
  b.archive.folder = *first;
  // The recorded folder has the target name, so it is replaced whole: the stray file is gone and
  // only the three files remain.
  auto again = store(b, "two");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(entries(root() / *again), (std::vector<std::string>{"content.txt", "manifest.json", "page.html"}));
  EXPECT_EQ(read_file(root() / *again / "page.html"), "two");

  // A new title: a new folder; the recorded one stays until the database
  // names the new one (the caller discards it then).
  b.title = "New title";
  // The new title gives a new name. The recorded old folder stays with its "two" page; names sort
  // with "New-title" before "Title".
  auto renamed = store(b, "three");
  ASSERT_TRUE(renamed.ok());
  EXPECT_NE(*renamed, *first);
  EXPECT_EQ(entries(root()), (std::vector<std::string>{*renamed, *first}));
  EXPECT_EQ(read_file(root() / *first / "page.html"), "two");

  // A folder of the target name that is not the recorded one is replaced whole.
  auto other = bookmark("Other", "https://example.com/o", *renamed);
  const std::string target = archive_folder_name(other.title, other.url);
  write_file(root() / target / "old.txt", "x");
  auto collided = store(other, "four");
  ASSERT_TRUE(collided.ok());
  EXPECT_EQ(entries(root()), (std::vector<std::string>{*renamed, target, *first}));
  EXPECT_EQ(entries(root() / target), (std::vector<std::string>{"content.txt", "manifest.json", "page.html"}));
}

TEST_F(StorePageCopy, UnsafeRecordedFolderIsNeverTouched) {
  write_file(dir_ / "outside" / "keep.txt", "x");
  for (const char* recorded : {"..", "../outside", ".hidden", "a/b"}) {
    // Recorded names that reach the parent, leave the root, start with a dot or hold a slash are
    // ignored, and the copy is still stored.
    auto b = bookmark("T", "https://example.com/a", std::string(recorded));
    ASSERT_TRUE(store(b, "page").ok()) << recorded;
  }
  EXPECT_EQ(read_file(dir_ / "outside" / "keep.txt"), "x");
  // Nothing besides the archives folder appears beside outside, and keep.txt is unchanged.
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"archives", "outside"}));
}

// Discarding an old copy: the folder goes whole, through a hidden name; what
// is not a folder of ours stays.
TEST_F(StorePageCopy, DiscardRemovesOnlySavedCopyFolders) {
  auto b = bookmark("Old", "https://example.com/a");
  auto old_name = store(b, "old");
  ASSERT_TRUE(old_name.ok());
  // Discarding the recorded name removes the folder and all it holds, leaving archives empty.
  ASSERT_TRUE(discard_archive_folder(db(), *old_name).ok());
  EXPECT_TRUE(entries(root()).empty());

  // A file where a folder is recorded cannot be removed as a copy folder.
  write_file(root() / *old_name, "not a folder");
  // A regular file with the recorded name is refused with the system reason and left as it was.
  auto failed = discard_archive_folder(db(), *old_name);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not remove the saved page copy: Not a directory");
  EXPECT_EQ(read_file(root() / *old_name), "not a folder");

  // Unsafe names are never touched; a link is removed itself.
  write_file(dir_ / "outside" / "keep.txt", "x");
  for (const char* recorded : {"..", "../outside", ".hidden", "a/b"}) {
    // Unsafe names succeed and change nothing.
    EXPECT_TRUE(discard_archive_folder(db(), std::string(recorded)).ok()) << recorded;
  }
  // The link points outside archives. Discarding it removes only the link, so the outside file and
  // the remaining regular file survive.
  fs::create_directory_symlink(dir_ / "outside", root() / "linked");
  ASSERT_TRUE(discard_archive_folder(db(), std::string("linked")).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "linked")));
  EXPECT_EQ(read_file(dir_ / "outside" / "keep.txt"), "x");
  EXPECT_EQ(entries(root()), std::vector<std::string>{*old_name});
}

// Saved copies are the user's alone (under the usual umask 022).
TEST_F(StorePageCopy, CopiesArePrivate) {
  // Under umask 022, default modes would be 0755 for folders and 0644 for files (0777 & ~022), so
  // 0700 and 0600 show the modes are set explicitly.
  const mode_t old_umask = ::umask(022);
  auto name = store(bookmark("T", "https://example.com/a"), "page");
  ::umask(old_umask);
  ASSERT_TRUE(name.ok()) << name.error();
  auto mode_of = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(root() / *name), 0700u);
  for (const char* file : {"page.html", "content.txt", "manifest.json"}) {
    EXPECT_EQ(mode_of(root() / *name / file), 0600u) << file;
  }
}

TEST_F(StorePageCopy, FailedWriteLeavesNothingBehind) {
  auto b = bookmark("T", "https://example.com/a");
  auto kept = store(b, "kept");
  ASSERT_TRUE(kept.ok());
  b.archive.folder = *kept;

  // Files may grow to 64 bytes only: "content.txt" fails after "page.html".
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ is ignored so that exceeding the limit fails the write with "File too large" instead
  // of ending the test process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 5-byte page fits under 64 bytes, but the 1000-byte content text does not. The limit and
  // handler are restored before any assertion can return early.
  auto failed = store(b, "short", std::string(1000, 'x'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not write the saved page copy: File too large");
  // The copy targets the recorded folder, yet the old folder and its "kept" page survive and no
  // partial entry is left, so the failed files never replace it.
  EXPECT_EQ(entries(root()), std::vector<std::string>{*kept});
  EXPECT_EQ(read_file(root() / *kept / "page.html"), "kept");
}

TEST_F(StorePageCopy, RootThatCannotBeMade) {
  // A regular file stands where the archives root belongs. Storing fails with the folder-creation
  // message and leaves the file untouched.
  write_file(root(), "a file");
  auto failed = store(bookmark("T", "https://example.com/a"), "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Could not create the archive folder: ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(root()), "a file");
}

TEST_F(StorePageCopy, ContentIsThePageTextOfTheBodyReadAsUtf8) {
  // With no content text given, it is derived from the body.
  auto name = store_page_copy(bookmark("T", "https://example.com/a"), db(), ArchiveMode::Html,
                              page("<html><body><p>caf\xE9  <script>hidden()</script>ok</p></body></html>"));
  ASSERT_TRUE(name.ok()) << name.error();
  // The invalid byte becomes U+FFFD, the script is dropped, and the surrounding spaces merge into
  // one. A four-byte emoji passes through, and the title text is left out of the result.
  EXPECT_EQ(read_file(root() / *name / "content.txt"), "caf\uFFFD ok");
  EXPECT_EQ(saved_copy_text("<title>T</title><body>\xF0\x9F\x98\x80 x</body>"), "\U0001F600 x");
}
