#pragma once
// Moving the library's database (and copying its saved copies) to another folder.
#include <filesystem>
#include <string>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

Result<LibrarySnapshot> relocate_storage(const SharedState& state, const std::string& directory,
                                         const std::string& file_name, bool overwrite);
Status copy_archive_folders(const std::filesystem::path& current_database, const std::filesystem::path& target);
Status write_library_to_file(const std::filesystem::path& target, const Library& library);
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvik
