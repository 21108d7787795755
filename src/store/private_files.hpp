#pragma once
// The library's data is the user's alone: folders Orvik makes for it are
// 0700 and files it makes there 0600. Folders and files that are already
// there keep their modes, and a file written to replace one takes its mode.
#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvik {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// create_directories with every folder it makes private; the errors are its
// own (a file in the way is "Not a directory").
std::error_code create_private_folders(const std::filesystem::path& folder);

// The permission bits for a file about to take `target`'s name: those of
// the file there now, or 0600 when there is none.
mode_t replacement_file_mode(const std::filesystem::path& target);

// Whether `text` is a UUID as this program writes them (lower-case hex in
// groups of 8-4-4-4-12), the part that makes our temporary names unique.
bool is_lowercase_uuid(std::string_view text);

}  // namespace orvik
