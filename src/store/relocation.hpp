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

// Beside the settings files while a storage move runs: the folder that the
// new database is being built in.
inline constexpr const char* kStorageMoveRecordFileName = "storage-move-target";
std::filesystem::path storage_move_record_path(const std::filesystem::path& storage_preference_path);
// At start-up: the temporary databases of a move that was cut short are
// removed from its folder, and the record with them.
void clear_interrupted_storage_move(const std::filesystem::path& storage_preference_path);

}  // namespace orvik
