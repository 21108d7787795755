#pragma once
// Putting a finished file in place. A rename replaces the target in one step,
// so the target name is never left empty; the folder is then flushed, so that
// a power cut cannot bring the old file back once success was answered.
#include <filesystem>

#include "json/result.hpp"

namespace orvik {

// Flushes a folder's entries (creations, renames, removals) to the disk.
// Failure: the operating system's error text.
Status fsync_folder(const std::filesystem::path& folder);

// Renames `from` over `to` (both in the same folder), then flushes the folder
// of `to`. Failure: the operating system's error text; when the rename itself
// failed, nothing has changed. A failed flush after the rename is a failure
// as well: the change may not survive a power cut.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvik
