/*
 * Tests two file helpers by their observable results. replace_file renames a temporary file onto a
 * target, so the target ends with the new content and the temporary name is gone; when the rename
 * fails it reports the system's error text and leaves the target as it was. fsync_folder succeeds
 * on an existing folder and reports a missing one with the same kind of text.
 */
#include "store/file_writes.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace orvik {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ReplaceFile, PutsTheNewFileInPlaceOfTheOldOne) {
  TempDir dir;
  write_file(dir / "settings.tmp", "new");
  write_file(dir / "settings.json", "old");
  ASSERT_TRUE(replace_file(dir / "settings.tmp", dir / "settings.json").ok());
  EXPECT_EQ(read_file(dir / "settings.json"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
}

TEST(ReplaceFile, AFailedRenameLeavesTheTargetAsItWas) {
  TempDir dir;
  write_file(dir / "settings.json", "old");
  auto placed = replace_file(dir / "missing.tmp", dir / "settings.json");
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error(), "No such file or directory");
  EXPECT_EQ(read_file(dir / "settings.json"), "old");
}

TEST(FsyncFolder, FlushesAFolderAndNamesWhatIsMissing) {
  TempDir dir;
  EXPECT_TRUE(fsync_folder(dir.path()).ok());
  auto missing = fsync_folder(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace orvik
