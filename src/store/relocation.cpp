#include "store/relocation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <optional>
#include <utility>
#include <vector>

#include "retrieval/archive_folders.hpp"
#include "store/database.hpp"
#include "store/file_reads.hpp"
#include "store/file_writes.hpp"
#include "store/instance_lock.hpp"
#include "store/os_error.hpp"
#include "store/pending.hpp"
#include "store/persist.hpp"
#include "store/private_files.hpp"
#include "store/settings_files.hpp"
#include "store/snapshot.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

// A path split into what counts for comparing locations: the root, then every
// name. Repeated and trailing separators do not count, nor do "." components
// except one that begins a relative path.
std::vector<std::string_view> location_components(const std::string& p) {
  std::vector<std::string_view> parts;
  std::string_view rest(p);
  if (rest.starts_with('/')) {
    parts.push_back("/");
  } else if (rest == "." || rest.starts_with("./")) {
    parts.push_back(".");
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t next = rest.find('/', i);
    if (next == std::string_view::npos) next = rest.size();
    std::string_view name = rest.substr(i, next - i);
    if (!name.empty() && name != ".") parts.push_back(name);
    i = next + 1;
  }
  return parts;
}

// A folder's identity on the disk, when it can be read.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (!out.empty() && out != "/") out += '/';
    out += parts[i];
  }
  return out;
}

// Two spellings of one existing folder (through a link, or "..") are the
// same folder: they share device and inode.
bool same_folder(const std::string& a, const std::string& b) {
  auto ia = identity(a);
  return ia && ia == identity(b);
}

// Whether `inner` names the same location as `outer` or one inside it.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto a = location_components(inner.native());
  auto b = location_components(outer.native());
  if (a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin())) return true;
  auto outer_identity = identity(outer.native());
  if (!outer_identity) return false;
  for (std::size_t n = a.size(); n > 0; --n) {
    if (identity(joined(a, n)) == outer_identity) return true;
  }
  return false;
}

bool exists_following_links(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder_following_links(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_portable_file_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t c = next_char(name, i);
    if (c <= 31 || (c >= 127 && c <= 159)) return false;
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

// The file name with ".sqlite3" appended unless that is its extension already.
std::string with_database_extension(std::string name) {
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 &&
      equals_ignoring_ascii_case(std::string_view(name).substr(dot + 1), "sqlite3")) {
    return name;
  }
  return name + ".sqlite3";
}

Error storage_file_exists(const std::filesystem::path& target) {
  return make_error("STORAGE_FILE_EXISTS:" + path_to_text(target) +
                    " already exists. Replace it with the current Orvik library?");
}

}  // namespace

bool same_location(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto pa = location_components(a.native());
  auto pb = location_components(b.native());
  if (pa == pb) return true;
  // Otherwise the same name in the same folder, the folders compared by
  // identity on the disk.
  if (pa.size() < 2 || pb.size() < 2 || pa.back() != pb.back()) return false;
  return same_folder(joined(pa, pa.size() - 1), joined(pb, pb.size() - 1));
}

Status copy_archive_folders(const std::filesystem::path& current_database, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const fs::path old_root = archive_root(current_database);
  const fs::path new_root = archive_root(target);
  if (same_location(old_root, new_root)) return {};
  if (!is_folder_following_links(old_root)) return {};
  if (within(new_root, old_root) || within(old_root, new_root)) {
    return make_error("Choose a storage location outside the current archive folder (and vice versa)");
  }

  std::error_code ec = create_private_folders(new_root);
  if (ec) return make_error("Could not create the new archive folder: " + ec.message());
  fs::directory_iterator it(old_root, ec);
  if (ec) return read_archive_folder_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    fs::file_status own = entry.symlink_status(ec);
    if (ec) return inspect_archive_error(ec);
    // A link is never followed, not even to a folder: what is copied stays
    // what lies inside the old saved-copy folder.
    if (!fs::is_directory(own)) continue;
    std::string name = path_to_text(entry.path().filename());
    if (!is_safe_folder_name(name)) continue;
    ORVIK_TRY_STATUS(copy_archive_tree(entry.path(), new_root / entry.path().filename()));
  }
  if (ec) return inspect_archive_error(ec);
  return {};
}

Status write_library_to_file(const std::filesystem::path& target, const Library& library) {
  namespace fs = std::filesystem;
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec = create_private_folders(folder);
    if (ec) return make_error("Could not create Orvik data folder: " + ec.message());
  }
  const fs::path tmp = join_path(folder, std::string(kTemporaryDatabasePrefix) + new_uuid() + ".tmp");

  auto discard_tmp = [&tmp] {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  };

  Library empty;
  Status written = write_library_diff(tmp, empty, library);
  if (!written.ok()) {
    discard_tmp();
    return written;
  }
  // The new file is locked before it takes the target's name: from the
  // moment it is there, no other process can start on it. It takes the mode
  // of a file it replaces.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    discard_tmp();
    return make_error("Could not finalize the Orvik database: " + os_error_text(err));
  }
  auto locked = lock_new_file(fd);
  if (!locked.ok()) {
    discard_tmp();
    return locked.take_error();
  }
  if (mode_t mode = replacement_file_mode(target); mode != kPrivateFileMode) (void)::fchmod(locked->fd(), mode);
  // A journal left beside the target by an older file would be rolled onto
  // the new one by the next connection, damaging it.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path stale = target;
    stale += suffix;
    if (::unlink(stale.c_str()) != 0 && errno != ENOENT) {
      int err = errno;
      discard_tmp();
      return make_error("Could not replace the Orvik database: " + os_error_text(err));
    }
  }
  // One rename over the target: a failed move never leaves the target name
  // without a database, which matters most when the target is the file in use.
  Status placed = replace_file(tmp, target);
  if (!placed.ok()) {
    discard_tmp();
    return make_error("Could not finalize the Orvik database: " + placed.error());
  }
  hold_database(target, std::move(locked).value());
  return {};
}

std::filesystem::path storage_move_record_path(const std::filesystem::path& storage_preference_path) {
  std::filesystem::path p = storage_preference_path;
  p.replace_filename(kStorageMoveRecordFileName);
  return p;
}

void clear_interrupted_storage_move(const std::filesystem::path& storage_preference_path) {
  const std::filesystem::path record = storage_move_record_path(storage_preference_path);
  auto folder = read_text_file(record);
  if (!folder.ok()) return;
  if (!folder->empty() && folder->find('\0') == std::string::npos) remove_temporary_databases(*folder);
  std::error_code ignored;
  std::filesystem::remove(record, ignored);
}

Result<LibrarySnapshot> relocate_storage(const SharedState& state, const std::string& directory,
                                         const std::string& file_name, bool overwrite) {
  std::string folder(trim_whitespace(directory));
  // A NUL would cut the folder short in every system call below, so that the
  // checks and the writes would all meet another place.
  if (!folder.starts_with('/') || folder.find('\0') != std::string::npos)
    return make_error("Choose an absolute folder for Orvik data");
  std::string name(trim_whitespace(file_name));
  if (name.empty()) return make_error("A storage file name is required");
  if (!is_portable_file_name(name)) return make_error("The storage file name contains characters that are not portable");
  name = with_database_extension(std::move(name));
  const std::filesystem::path target = join_path(folder, name);

  // Another file at the target is replaced only when the caller says so.
  auto refused_existing = [&](const std::filesystem::path& current) {
    return !overwrite && !same_location(target, current) && exists_following_links(target);
  };

  std::filesystem::path current;
  {
    auto path = current_storage_path(state);
    if (!path.ok()) return storage_path_lock_error();
    current = std::move(path).value();
  }
  if (refused_existing(current)) return storage_file_exists(target);

  auto data = lock_library(state);
  if (!data.ok()) return data.take_error();
  auto archive = lock_archive(state);
  if (!archive.ok()) return archive.take_error();

  // The path read above may be stale: another move could have finished while
  // this one waited for the locks. Only the path read under them counts.
  {
    auto path = current_storage_path(state);
    if (!path.ok()) return storage_path_lock_error();
    if (*path != current) {
      current = std::move(path).value();
      if (refused_existing(current)) return storage_file_exists(target);
    }
  }

  const bool moving = !same_location(target, current);
  // A library that another Orvik has open is not written over; the lock
  // taken here is held until the new file has replaced it.
  FileLock replaced;
  if (moving) {
    ORVIK_TRY_ASSIGN(replaced, lock_existing_database(target));
  }

  // Where the new database is being built, for a start after a kill to
  // clear away what the move left there. Only that tidying needs it: a
  // record that cannot be written stops nothing (the move's own writes
  // answer for the disk).
  const std::filesystem::path record = storage_move_record_path(state.storage_preference_path);
  (void)write_settings_file(record, target.parent_path().native());
  struct Recorded {
    const std::filesystem::path& path;
    ~Recorded() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } recorded{record};
  ORVIK_TRY_STATUS(copy_archive_folders(current, target));
  ORVIK_TRY_STATUS(write_library_to_file(target, **data));
  // From here the new file is held; not taken into use, it is let go again.
  auto unused = [&] {
    if (moving) release_database(target);
  };
  Status preferred = write_storage_preference(state.storage_preference_path, StoragePreference{target.native()});
  if (!preferred.ok()) {
    unused();
    return preferred.take_error();
  }

  auto storage = state.storage_path->lock();
  if (!storage.ok()) {
    unused();
    return storage_path_lock_error();
  }
  **storage = target;
  // The library left the old file: another Orvik may open that one now.
  if (moving) release_database(current);
  auto pending = read_pending_archives(state);
  if (!pending.ok()) return pending.take_error();
  LibrarySnapshot snapshot = build_library_snapshot(**data, target, std::move(pending).value());
  storage->release();
  archive->release();
  data->release();
  return snapshot;
}

}  // namespace orvik
