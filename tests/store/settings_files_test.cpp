/*
 * Tests the settings file writers and readers. The writers must produce exact JSON texts and
 * create missing folders. Each one writes through a sibling whose extension is replaced by ".tmp",
 * then renames that file over the target, and reports each failing step with a fixed message
 * prefix. The readers get tables of texts to accept or refuse, covering object and array forms,
 * defaults, unknown and duplicate fields, number ranges, trailing data and a byte order mark. Each
 * test makes its own TempDir, and read_file and write_file move raw text in and out of it.
 */
#include "store/settings_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {
// One settings text for a reader: accepted as `expected`, or refused.
template <class T>
struct ReadCase {
  const char* text;
  bool ok;
  // Only compared when ok is true; refused cases pass {} here.
  T expected;
};

// The test stops at the first accepted case that fails, because `*r` on a failed result must not
// be read. Refused cases use EXPECT, so every one of them is checked.
template <class T, std::size_t N>
void expect_reads(Result<T> (*read)(std::string_view), const ReadCase<T> (&cases)[N]) {
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.text;
    } else {
      EXPECT_FALSE(r.ok()) << c.text;
    }
  }
}
}  // namespace

// ---------------------------------------------------------------- writing

TEST(SettingsFiles, FileTextsByteForByte) {
  TempDir dir;
  // The quotes inside the path must come out escaped in the file. The object is indented by two
  // spaces and has no trailing newline.
  ASSERT_TRUE(write_storage_preference(dir / "storage-preference.json",
                                       StoragePreference{"/home/me/Orvik \"main\"/orvik.sqlite3"})
                  .ok());
  EXPECT_EQ(read_file(dir / "storage-preference.json"),
            "{\n  \"dataPath\": \"/home/me/Orvik \\\"main\\\"/orvik.sqlite3\"\n}");

  // A missing hash is written as an explicit null, not left out.
  ASSERT_TRUE(write_security_preference(dir / "security-preference.json", SecurityPreference{1, 15, std::nullopt}).ok());
  EXPECT_EQ(read_file(dir / "security-preference.json"),
            "{\n  \"version\": 1,\n  \"timeoutMinutes\": 15,\n  \"passwordHash\": null\n}");

  ASSERT_TRUE(write_security_preference(dir / "security-preference.json",
                                        SecurityPreference{1, 30, std::string("$argon2id$v=19$x")})
                  .ok());
  EXPECT_EQ(read_file(dir / "security-preference.json"),
            "{\n  \"version\": 1,\n  \"timeoutMinutes\": 30,\n  \"passwordHash\": \"$argon2id$v=19$x\"\n}");

  // An empty queue is the bare text [] with no newline or indentation.
  ASSERT_TRUE(write_pending_archives(dir / "pending-archives.json", {}).ok());
  EXPECT_EQ(read_file(dir / "pending-archives.json"), "[]");

  // queuedAt is a plain string and is written exactly as given, fractional seconds included.
  PendingArchive a{"b1", ArchiveMode::Html, "2025-01-02T03:04:05.123+00:00"};
  ASSERT_TRUE(write_pending_archives(dir / "pending-archives.json", {a}).ok());
  EXPECT_EQ(read_file(dir / "pending-archives.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"b1\",\n"
            "    \"mode\": \"html\",\n"
            "    \"queuedAt\": \"2025-01-02T03:04:05.123+00:00\"\n"
            "  }\n"
            "]");

  // Entries are separated by "}," and ArchiveMode::None is written as "none".
  PendingArchive b{"b2", ArchiveMode::None, "2025-01-02T03:04:06+00:00"};
  ASSERT_TRUE(write_pending_archives(dir / "pending-archives.json", {a, b}).ok());
  EXPECT_EQ(read_file(dir / "pending-archives.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"b1\",\n"
            "    \"mode\": \"html\",\n"
            "    \"queuedAt\": \"2025-01-02T03:04:05.123+00:00\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b2\",\n"
            "    \"mode\": \"none\",\n"
            "    \"queuedAt\": \"2025-01-02T03:04:06+00:00\"\n"
            "  }\n"
            "]");

  // A default-constructed preference is written as version 1, disabled, "localhost" and port 9876.
  ASSERT_TRUE(save_api_server_preference(dir / "api-server-preference.json", ApiServerPreference{}).ok());
  EXPECT_EQ(read_file(dir / "api-server-preference.json"),
            "{\n  \"version\": 1,\n  \"enabled\": false,\n  \"interface\": \"localhost\",\n  \"port\": 9876\n}");

  // Nothing but the four files: every temporary file was renamed into place.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u);
}

TEST(SettingsFiles, WrittenFilesReadBack) {
  TempDir dir;
  // A non-ASCII letter and a tab in the path must survive the write and the read unchanged.
  StoragePreference storage{"/data/é\ttab/orvik.sqlite3"};
  ASSERT_TRUE(write_storage_preference(dir / "s.json", storage).ok());
  EXPECT_EQ(read_storage_preference(read_file(dir / "s.json"))->data_path, storage.data_path);

  // 4294967295 is the largest 32-bit unsigned value. The empty hash must come back as an empty
  // string, not as a missing one.
  SecurityPreference security{1, 4294967295u, std::string("")};
  ASSERT_TRUE(write_security_preference(dir / "k.json", security).ok());
  EXPECT_EQ(*read_security_preference(read_file(dir / "k.json")), security);

  // An id holding a quote and a backslash checks escaping on both the writing and the reading
  // side.
  std::vector<PendingArchive> queue{{"a", ArchiveMode::Html, "t1"}, {"b\"\\", ArchiveMode::None, "t2"}};
  ASSERT_TRUE(write_pending_archives(dir / "p.json", queue).ok());
  EXPECT_EQ(*read_pending_archives_text(read_file(dir / "p.json")), queue);

  // Every field differs from the defaults, so a field the writer dropped would show up as a
  // mismatch.
  ApiServerPreference api{1, true, "::1", 1};
  ASSERT_TRUE(save_api_server_preference(dir / "a.json", api).ok());
  EXPECT_EQ(*read_api_server_preference(read_file(dir / "a.json")), api);
}

TEST(SettingsFiles, TemporaryNameReplacesTheExtension) {
  TempDir dir;
  // A folder in the temporary file's place makes the write fail there, which
  // shows the name that was used; the target is never touched.
  fs::create_directory(dir / "storage-preference.tmp");
  write_file(dir / "storage-preference.json", "old");
  auto r = write_storage_preference(dir / "storage-preference.json", StoragePreference{"/x"});
  ASSERT_FALSE(r.ok());
  // The prefix names the write step, not the folder or rename step.
  EXPECT_TRUE(r.error().starts_with("Could not write Orvik data: ")) << r.error();
  EXPECT_EQ(read_file(dir / "storage-preference.json"), "old");
  // Had ".tmp" been appended instead, this would have been the temporary name; its absence shows
  // the extension was replaced.
  EXPECT_FALSE(fs::exists(dir / "storage-preference.json.tmp"));

  // A stale temporary file from an earlier failure is emptied and reused.
  write_file(dir / "pending-archives.tmp", std::string(500, 'x'));
  // The 500 bytes must be truncated first, or the renamed file would hold [] followed by leftover
  // x's.
  ASSERT_TRUE(write_pending_archives(dir / "pending-archives.json", {}).ok());
  EXPECT_EQ(read_file(dir / "pending-archives.json"), "[]");
  EXPECT_FALSE(fs::exists(dir / "pending-archives.tmp"));
}

TEST(SettingsFiles, MissingFoldersAreCreated) {
  TempDir dir;
  fs::path target = dir.path() / "a" / "b" / "c" / "security-preference.json";
  // All three nested folders a, b and c are created before the file is written.
  ASSERT_TRUE(write_security_preference(target, SecurityPreference{}).ok());
  EXPECT_TRUE(fs::is_regular_file(target));

  // A file where a folder must go.
  write_file(dir / "plain", "x");
  // "plain" is a regular file, so the folder "plain/sub" cannot be made and the folder step
  // reports the error.
  auto r = write_security_preference(dir.path() / "plain" / "sub" / "security-preference.json", SecurityPreference{});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Could not create Orvik data folder: ")) << r.error();
}

TEST(SettingsFiles, FailedRenameLeavesTheTargetInPlace) {
  TempDir dir;
  // A non-empty folder under the target's name cannot be replaced by a file;
  // the move fails and the folder with its content stays as it was.
  fs::path target = dir / "api-server-preference.json";
  // write_file makes the target path a folder that holds keep.txt.
  write_file(target / "keep.txt", "keep");
  auto r = save_api_server_preference(target, ApiServerPreference{});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Could not finalize Orvik data: ")) << r.error();
  EXPECT_EQ(read_file(target / "keep.txt"), "keep");
  // The new content waits in the temporary file.
  EXPECT_EQ(read_file(dir / "api-server-preference.tmp"),
            "{\n  \"version\": 1,\n  \"enabled\": false,\n  \"interface\": \"localhost\",\n  \"port\": 9876\n}");
}

TEST(SettingsFiles, ReplacesAnExistingFileWhole) {
  TempDir dir;
  fs::path target = dir / "pending-archives.json";
  // The 1000 leading spaces make the old file far longer than the new text. An in-place overwrite
  // without truncation would therefore leave old bytes behind.
  write_file(target, std::string(1000, ' ') + "[{\"id\": \"old\", \"mode\": \"html\", \"queuedAt\": \"t\", \"extra\": 1}]");
  auto hard_link = dir / "other-name.json";
  // The hard link tells replacement from rewriting: writing into the same file would change the
  // text under both names.
  fs::create_hard_link(target, hard_link);
  ASSERT_TRUE(write_pending_archives(target, {}).ok());
  EXPECT_EQ(read_file(target), "[]");
  // A new file took the name; the old one lives on under its other name.
  EXPECT_NE(read_file(hard_link), "[]");
}

TEST(SettingsFiles, StoragePathThatIsNotUnicodeIsNotWritten) {
  TempDir dir;
  // The byte 0xFF never occurs in UTF-8, so encoding fails and neither the target nor the
  // temporary file is left behind.
  auto r = write_storage_preference(dir / "storage-preference.json", StoragePreference{"/data/\xff/orvik.sqlite3"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not encode Orvik data: path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(dir / "storage-preference.json"));
  EXPECT_FALSE(fs::exists(dir / "storage-preference.tmp"));

  // The folder step comes before the encoding: a missing folder is made, and
  // a folder that cannot be made is the error reported.
  auto in_new_folder =
      write_storage_preference(dir / "made" / "storage-preference.json", StoragePreference{"/data/\xff"});
  // The folder was created even though encoding then failed.
  EXPECT_EQ(in_new_folder.error(), "Could not encode Orvik data: path contains invalid UTF-8 characters");
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  write_file(dir / "plain", "x");
  auto under_a_file =
      write_storage_preference(dir / "plain" / "sub" / "storage-preference.json", StoragePreference{"/data/\xff"});
  // rfind with position 0 returns 0 only when the text begins with the prefix, so this checks the
  // message start.
  EXPECT_EQ(under_a_file.error().rfind("Could not create Orvik data folder: ", 0), 0u) << under_a_file.error();
}

// ---------------------------------------------------------------- reading

TEST(SettingsReaders, StoragePreference) {
  // Each case is one input text and the path it must yield.
  struct Case {
    const char* text;
    const char* path;  // null: refused
  };
  // A one-string array is accepted as the positional form and an empty path string is accepted. A
  // bare string, an empty or two-element array, trailing data, a byte order mark and empty text
  // are refused.
  const Case cases[] = {
      {"{\"dataPath\": \"/a/b.sqlite3\"}", "/a/b.sqlite3"},
      {" \t\r\n{\"dataPath\":\"/a\"} \n\t\r", "/a"},
      {"[\"/a\"]", "/a"},
      {"{\"other\": [1, {\"x\": null}], \"dataPath\": \"relative\"}", "relative"},
      {"{\"dataPath\": \"\"}", ""},
      {"{}", nullptr},
      {"{\"dataPath\": null}", nullptr},
      {"{\"dataPath\": 5}", nullptr},
      {"{\"dataPath\": \"/a\", \"dataPath\": \"/b\"}", nullptr},
      {"[]", nullptr},
      {"[\"/a\", \"/b\"]", nullptr},
      {"\"/a\"", nullptr},
      {"null", nullptr},
      {"{\"dataPath\": \"/a\"} {}", nullptr},
      {"{\"dataPath\": \"/a\"}x", nullptr},
      {"\xEF\xBB\xBF{\"dataPath\": \"/a\"}", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_storage_preference(c.text);
    if (c.path) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->data_path, c.path) << c.text;
    } else {
      EXPECT_FALSE(r.ok()) << c.text;
    }
  }
  // The error texts are exact, not just failures.
  EXPECT_EQ(read_storage_preference("{}").error(), "missing field `dataPath`");
  EXPECT_EQ(read_storage_preference("{\"dataPath\": \"/a\", \"dataPath\": \"/b\"}").error(),
            "duplicate field `dataPath`");
  EXPECT_EQ(read_storage_preference("true").error(), "invalid type: boolean `true`, expected struct StoragePreference");
}

TEST(SettingsReaders, SecurityPreference) {
  // These are the values a missing field takes.
  const SecurityPreference defaults{1, 15, std::nullopt};
  // Missing fields take the defaults in both the object and the array form. timeoutMinutes accepts
  // only plain integers from 0 to 4294967295, so negatives, fractions, exponents, 1.0 and quoted
  // numbers are refused.
  const ReadCase<SecurityPreference> cases[] = {
      {"{}", true, defaults},
      {"[]", true, defaults},
      {"{\"passwordHash\": null}", true, defaults},
      {"{\"passwordHash\": \"\"}", true, {1, 15, std::string("")}},
      {"{\"version\": 7, \"timeoutMinutes\": 30}", true, {7, 30, std::nullopt}},
      {"{\"timeoutMinutes\": 0}", true, {1, 0, std::nullopt}},
      {"{\"timeoutMinutes\": 4294967295}", true, {1, 4294967295u, std::nullopt}},
      {"{\"unknown\": {\"a\": [1]}, \"timeoutMinutes\": 5}", true, {1, 5, std::nullopt}},
      {"[2, 3]", true, {2, 3, std::nullopt}},
      {"[2, 3, \"h\"]", true, {2, 3, std::string("h")}},
      {"[2, 3, \"h\", 4]", false, {}},
      {"{\"timeoutMinutes\": -1}", false, {}},
      {"{\"timeoutMinutes\": 2.5}", false, {}},
      {"{\"timeoutMinutes\": 1e2}", false, {}},
      {"{\"timeoutMinutes\": 1.0}", false, {}},
      {"{\"timeoutMinutes\": 4294967296}", false, {}},
      {"{\"timeoutMinutes\": \"15\"}", false, {}},
      {"{\"timeoutMinutes\": null}", false, {}},
      {"{\"version\": true}", false, {}},
      {"{\"passwordHash\": 1}", false, {}},
      {"{\"timeoutMinutes\": 5, \"timeoutMinutes\": 5}", false, {}},
      {"{} []", false, {}},
      {"not json", false, {}},
      {"42", false, {}},
  };
  expect_reads(read_security_preference, cases);
}

TEST(SettingsReaders, PendingQueue) {
  // Object fields may come in any order and unknown ones are ignored. The array entry gives mode
  // as the object {"none": null}, which reads as ArchiveMode::None.
  auto two = read_pending_archives_text(
      "[{\"queuedAt\": \"t1\", \"mode\": \"html\", \"id\": \"a\", \"note\": 1},"
      " [\"b\", {\"none\": null}, \"t2\"]]");
  ASSERT_TRUE(two.ok()) << two.error();
  std::vector<PendingArchive> expected{{"a", ArchiveMode::Html, "t1"}, {"b", ArchiveMode::None, "t2"}};
  EXPECT_EQ(*two, expected);
  EXPECT_TRUE(read_pending_archives_text("[]")->empty());

  // One bad entry makes the whole file fail.
  const char* refused[] = {
      "{\"id\": \"a\", \"mode\": \"html\", \"queuedAt\": \"t\"}",
      "null",
      "[{\"id\": \"a\", \"mode\": \"html\", \"queuedAt\": \"t\"}, {\"id\": \"b\", \"mode\": \"HTML\", \"queuedAt\": \"t\"}]",
      "[{\"id\": \"a\", \"mode\": \"html\"}]",
      "[{\"id\": \"a\", \"mode\": \"html\", \"queuedAt\": null}]",
      "[{\"id\": \"a\", \"id\": \"a\", \"mode\": \"html\", \"queuedAt\": \"t\"}]",
      "[[\"a\", \"html\"]]",
      "[[\"a\", \"html\", \"t\", \"x\"]]",
      "[\"a\"]",
      "[] []",
  };
  for (const char* text : refused) EXPECT_FALSE(read_pending_archives_text(text).ok()) << text;
  // Mode names are matched case-sensitively, so only lowercase "none" and "html" are accepted.
  EXPECT_EQ(read_pending_archives_text("[{\"id\": \"a\", \"mode\": \"HTML\", \"queuedAt\": \"t\"}]").error(),
            "unknown variant `HTML`, expected `none` or `html`");
  // The array form needs exactly three elements; the message gives the count found.
  EXPECT_EQ(read_pending_archives_text("[[\"a\"]]").error(),
            "invalid length 1, expected struct PendingArchive with 3 elements");
}

TEST(SettingsReaders, ApiServerPreference) {
  // Per the cases below, the defaults are version 1, disabled, "localhost" and port 9876.
  const ApiServerPreference defaults{};
  // Trailing elements of the array form may be left out and take the defaults, but a fifth element
  // is refused. port must lie in 0 to 65535, so 70000 and -1 are refused, and strings, 80.0 and
  // null are refused as well.
  const ReadCase<ApiServerPreference> cases[] = {
      {"{}", true, defaults},
      {"{\"enabled\": true}", true, {1, true, "localhost", 9876}},
      {"{\"port\": 80, \"interface\": \"0.0.0.0\", \"extra\": \"x\"}", true, {1, false, "0.0.0.0", 80}},
      {"{\"version\": 7}", true, {7, false, "localhost", 9876}},
      {"{\"port\": 0}", true, {1, false, "localhost", 0}},
      {"{\"port\": 65535}", true, {1, false, "localhost", 65535}},
      {"[1, true, \"::1\"]", true, {1, true, "::1", 9876}},
      {"[1, true, \"::1\", 2]", true, {1, true, "::1", 2}},
      {"[1, true, \"::1\", 2, 3]", false, {}},
      {"{\"port\": 70000}", false, {}},
      {"{\"port\": -1}", false, {}},
      {"{\"port\": \"80\"}", false, {}},
      {"{\"port\": 80.0}", false, {}},
      {"{\"enabled\": \"yes\"}", false, {}},
      {"{\"enabled\": null}", false, {}},
      {"{\"interface\": null}", false, {}},
      {"{\"port\": 1, \"port\": 2}", false, {}},
      {"{\"enabled\": true} x", false, {}},
      {"\xEF\xBB\xBF{\"enabled\": true}", false, {}},
  };
  expect_reads(read_api_server_preference, cases);
}

TEST(SettingsReaders, TextFile) {
  TempDir dir;
  // The é here is stored as valid two-byte UTF-8.
  write_file(dir / "ok.json", "{\"a\": \"é\"}");
  EXPECT_EQ(*read_text_file(dir / "ok.json"), "{\"a\": \"é\"}");
  // A lone 0xE9 byte is not valid UTF-8, so the read fails even though the file exists.
  write_file(dir / "latin1.json", "{\"a\": \"\xe9\"}");
  EXPECT_FALSE(read_text_file(dir / "latin1.json").ok());
  // A missing file and a folder both fail, just as bad encoding does.
  EXPECT_FALSE(read_text_file(dir / "missing.json").ok());
  fs::create_directory(dir / "folder.json");
  EXPECT_FALSE(read_text_file(dir / "folder.json").ok());
}
