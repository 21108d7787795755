#pragma once
// Saved-copy folders on the disk: names that may be used, availability, removal and copying.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/result.hpp"
#include "store/records.hpp"

namespace orvik {

// Hidden temporary names in the saved-copy root, each followed by a UUID: a
// copy being built (or an old one being removed), and a file being written.
inline constexpr std::string_view kArchiveTemporaryPrefix = ".orvik-archive-";
inline constexpr std::string_view kArchiveFileTemporaryPrefix = ".orvik-file-";

bool is_safe_folder_name(const std::string& name);
// The folder "archives" beside the database file.
std::filesystem::path archive_root(const std::filesystem::path& database_path);
// Mode, folder and updatedAt as stored; the two flags read from the disk.
BookmarkArchive archive_status(const Bookmark& bookmark, const std::filesystem::path& database_path);
Status remove_archive_folder(const std::filesystem::path& database_path, const std::optional<std::string>& folder);
// Copies a folder's content; never follows or enters a symbolic link. Folders
// and files it makes are private; those already there keep their modes.
Status copy_archive_tree(const std::filesystem::path& source, const std::filesystem::path& destination);
// Clears away what captures and removals cut short left in the saved-copy
// root beside `database_path`: folders and regular files under our hidden
// temporary names, and nothing else (links stay, and are never followed).
void remove_archive_leftovers(const std::filesystem::path& database_path);
Error inspect_archive_error(const std::error_code& ec);
Error read_archive_folder_error(const std::error_code& ec);

}  // namespace orvik
