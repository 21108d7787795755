/*
 * Makes folders with 0700 permissions, choosing from the top down which to create, picks the
 * permission bits for a file that will replace another, and checks the 8-4-4-4-12 lower-case UUID
 * shape.
 */
#include "store/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace orvik {

std::error_code create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  // The missing folders, innermost first: those are the ones made here.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = folder;
  // Climbs toward the root until a path exists: a non-folder there ends with not_a_directory, and
  // any stat error besides ENOENT is returned. For /a/b/c with only /a present, missing ends as
  // [/a/b/c, /a/b].
  for (;;) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return {errno, std::system_category()};
    missing.push_back(at);
    std::filesystem::path parent = at.parent_path();
    if (parent.empty() || parent == at) break;
    at = std::move(parent);
  }
  // Walking the list backwards creates the outermost folder first, so each mkdir finds its parent.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) == 0) continue;
    int err = errno;
    struct stat st;
    // Made meanwhile by someone else: fine when it is a folder.
    if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return {err, std::system_category()};
  }
  return {};
}

mode_t replacement_file_mode(const std::filesystem::path& target) {
  struct stat st;
  // stat follows links; masking with 07777 keeps the permission, setuid, setgid and sticky bits
  // and drops the file-type bits.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return kPrivateFileMode;
}

bool is_lowercase_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace orvik
