#pragma once
// The whole library as the page and the API see it.
#include <filesystem>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// A path as text: its UTF-8 form, invalid sequences replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);
// Folder joined with a name: "/" between unless the folder is empty or ends in "/".
std::filesystem::path join_path(const std::filesystem::path& folder, const std::string& name);

LibrarySnapshot build_library_snapshot(const Library& library, const std::filesystem::path& database_path,
                                       std::vector<PendingArchive> pending);
// The snapshot of the library the caller holds through lock_library.
Result<LibrarySnapshot> library_view(const SharedState& state, const Library& library);
Result<LibrarySnapshot> get_snapshot(const SharedState& state);

}  // namespace orvik
