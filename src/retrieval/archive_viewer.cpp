/*
 * Reads a bookmark's saved copy back from its folder on disk. locate_saved_copy copies the
 * bookmark under the library lock, checks its folder name and confirms page.html exists under the
 * archive lock. It then releases both locks. get_archive_html and export_archive_html take the
 * archive lock again and read the file through read_archive_file, which treats a file that has
 * since gone as absent. The viewer falls back from the manifest's final URL to the bookmark's
 * address; the export writes the page bytes unchanged.
 */
#include "retrieval/archive_viewer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "retrieval/archive_folders.hpp"
#include "retrieval/archive_store.hpp"
#include "store/file_reads.hpp"
#include "store/os_error.hpp"
#include "store/text.hpp"

namespace orvik {

namespace fs = std::filesystem;

namespace {

// Device, inode, size and both timestamps together let operator== tell a replaced or rewritten
// file from the one seen before.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Error read_error(int err) { return make_error("Could not read the saved page copy: " + os_error_text(err)); }

}  // namespace

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

Result<std::optional<std::string>> read_archive_file(const fs::path& folder, std::string_view name,
                                                     FileIdentity* identity) {
  const fs::path path = folder / name;
  // A stat before opening: a missing path or anything but a regular file answers absent without an
  // open.
  if (!regular_file_identity(path)) return std::optional<std::string>();
  // Non-blocking open: something swapped in since the look (a pipe) must not
  // hold the caller; it is then no regular file and reads as absent.
  RegularFile file = open_regular_file(path);
  // The file can change between the stat and the open; a race that leaves nothing regular there
  // reads as absent, not as an error.
  if (file.error == ENOENT || file.error == EISDIR || file.error == kNotRegularFile) return std::optional<std::string>();
  if (file.error != 0) return read_error(file.error);
  const int fd = file.fd;
  const struct stat& st = file.st;
  std::string bytes;
  // Sized from the open file's stat, so an unchanged file fills the buffer in one pass. A 100-byte
  // file reads 100, grows to 65,636, reads 0, and is cut back to 100.
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file grew meanwhile
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return read_error(err);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  // The identity comes from the stat taken at open, before the bytes were read.
  if (identity) *identity = identity_of(st);
  return std::optional<std::string>(std::move(bytes));
}

Result<LocatedCopy> locate_saved_copy(const SharedState& state, std::string_view id) {
  LocatedCopy located;
  {
    ORVIK_TRY_ASSIGN(auto library, lock_library(state));
    const BookmarkPtr* found = nullptr;
    for (const auto& b : library->bookmarks) {
      if (b->id == id) {
        found = &b;
        break;
      }
    }
    if (!found) return make_error("That bookmark no longer exists");
    // A copy of the record, so it stays usable after the library lock is released at the end of
    // this block.
    located.bookmark = **found;
  }
  // The mode is not looked at: a folder name alone makes a copy.
  const auto& folder = located.bookmark.archive.folder;
  // The folder name must pass is_safe_folder_name before it is joined to the archive root.
  if (!folder || !is_safe_folder_name(*folder)) return make_error("This bookmark has no saved copy yet");
  ORVIK_TRY_ASSIGN(fs::path database, current_storage_path(state));
  located.folder = archive_root(database) / *folder;
  {
    ORVIK_TRY_ASSIGN(auto archive, lock_archive(state));
    // Checked under the archive lock, which is released on return, so callers must still expect
    // the file to be gone when they read it.
    if (!regular_file_identity(located.folder / "page.html")) {
      return make_error("The saved HTML copy is not available");
    }
  }
  return located;
}

Result<ArchiveHtml> get_archive_html(const SharedState& state, std::string_view id) {
  ORVIK_TRY_ASSIGN(LocatedCopy located, locate_saved_copy(state, id));
  ORVIK_TRY_ASSIGN(auto archive, lock_archive(state));
  ORVIK_TRY_ASSIGN(auto page, read_archive_file(located.folder, "page.html"));
  // page.html may have been removed between locate_saved_copy and this read.
  if (!page) return make_error("The saved HTML copy is not available");
  if (!is_valid_utf8(*page)) return make_error("The saved HTML copy is not valid HTML text");
  ORVIK_TRY_ASSIGN(auto manifest_text, read_archive_file(located.folder, "manifest.json"));
  // A damaged or missing manifest is not reported: the bookmark's address serves.
  std::string base_url = located.bookmark.url;
  if (manifest_text && is_valid_utf8(*manifest_text)) {
    // The manifest's final_url replaces the bookmark's address only when the text is UTF-8 and
    // parses.
    if (auto manifest = read_archive_manifest(*manifest_text)) base_url = std::move(manifest->final_url);
  }
  return ArchiveHtml{std::move(*page), std::move(base_url)};
}

Status export_archive_html(const SharedState& state, std::string_view id, const std::string& path) {
  ORVIK_TRY_ASSIGN(LocatedCopy located, locate_saved_copy(state, id));
  ORVIK_TRY_ASSIGN(auto archive, lock_archive(state));
  ORVIK_TRY_ASSIGN(auto page, read_archive_file(located.folder, "page.html"));
  if (!page) return make_error("The saved HTML copy is not available");
  // A NUL would cut the path short and name another file.
  if (path.find('\0') != std::string::npos) {
    return make_error("Could not export the saved HTML copy: the path contains a NUL character");
  }
  // O_TRUNC replaces whatever the chosen file held; 0666 is further narrowed by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return make_error("Could not export the saved HTML copy: " + os_error_text(errno));
  std::size_t done = 0;
  while (done < page->size()) {
    ssize_t n = ::write(fd, page->data() + done, page->size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as EIO, so the loop cannot spin without progress.
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return make_error("Could not export the saved HTML copy: " + os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed close is reported too, so an export whose bytes did not all land is not taken as
  // done.
  if (::close(fd) != 0) return make_error("Could not export the saved HTML copy: " + os_error_text(errno));
  return {};
}

}  // namespace orvik
