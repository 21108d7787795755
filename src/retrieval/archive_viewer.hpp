#pragma once
// Reading a saved copy back: finding a bookmark's copy folder, the page for
// the in-app viewer with the address its links refer to, and the page's
// export to a file the user chose.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// What tells one version of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

// The identity of a regular file (links followed); absent for anything else.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// One file of a copy folder: absent when it is not a regular file (links
// followed), else its bytes. `identity`, when given, receives the identity of
// the file as it was read.
Result<std::optional<std::string>> read_archive_file(const std::filesystem::path& folder, std::string_view name,
                                                     FileIdentity* identity = nullptr);

struct LocatedCopy {
  Bookmark bookmark;            // as it stood under the data lock
  std::filesystem::path folder;  // the copy folder, its name checked
};

Result<LocatedCopy> locate_saved_copy(const SharedState& state, std::string_view id);
Result<ArchiveHtml> get_archive_html(const SharedState& state, std::string_view id);
Status export_archive_html(const SharedState& state, std::string_view id, const std::string& path);

}  // namespace orvik
