#include "retrieval/archive_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "store/private_files.hpp"

namespace orvik {

bool is_safe_folder_name(const std::string& name) {
  if (name.empty() || name == ".." || name.front() == '.') return false;
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F in UTF-8: C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      unsigned char d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return false;
      default:
        break;
    }
    ++i;
  }
  // With "/" refused and no leading ".", the name is exactly one component.
  return true;
}

namespace {
// The folder of a file path, split as the snapshot splits it: trailing
// separators and "." components do not count, and a root or a bare name has
// no folder (the empty path).
std::string parent_folder(const std::string& p) {
  std::string_view t(p);
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  while (t.size() > 1 && t.ends_with("/.")) {
    t.remove_suffix(2);
    while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  }
  if (t.empty() || t == "/" || t == ".") return {};
  std::size_t slash = t.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  std::string_view dir = t.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}
}  // namespace

std::filesystem::path archive_root(const std::filesystem::path& database_path) {
  std::string folder = parent_folder(database_path.native());
  if (folder.empty()) return "archives";
  if (folder.back() != '/') folder += '/';
  return folder + "archives";
}

namespace {
bool is_plain_file(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}
}  // namespace

BookmarkArchive archive_status(const Bookmark& bookmark, const std::filesystem::path& database_path) {
  BookmarkArchive a;
  a.mode = bookmark.archive.mode;
  a.folder = bookmark.archive.folder;
  a.updated_at = bookmark.archive.updated_at;
  if (a.mode == ArchiveMode::Html && a.folder && is_safe_folder_name(*a.folder)) {
    std::filesystem::path dir = archive_root(database_path) / *a.folder;
    a.html_available = is_plain_file(dir / "page.html");
    a.text_available = is_plain_file(dir / "content.txt");
  }
  return a;
}

Status remove_archive_folder(const std::filesystem::path& database_path, const std::optional<std::string>& folder) {
  if (!folder || !is_safe_folder_name(*folder)) return {};
  std::filesystem::path target = archive_root(database_path) / *folder;
  std::error_code ec;
  // lstat: a link in the copy's place is removed itself, never what it points to.
  auto status = std::filesystem::symlink_status(target, ec);
  if (ec || !std::filesystem::exists(status)) return {};
  // What is removed is a folder; anything else in its place is not ours.
  if (!std::filesystem::is_directory(status) && !std::filesystem::is_symlink(status)) {
    return make_error("Could not remove the saved page copy: " +
                      std::make_error_code(std::errc::not_a_directory).message());
  }
  std::filesystem::remove_all(target, ec);
  if (ec) return make_error("Could not remove the saved page copy: " + ec.message());
  return {};
}

namespace {

// One regular file's bytes into `destination`: a new file is private, one
// already there keeps its mode. Links are opened as neither source nor
// destination.
std::error_code copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto os_error = [] { return std::error_code(errno, std::system_category()); };
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return os_error();
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (out < 0) {
    std::error_code ec = os_error();
    ::close(in);
    return ec;
  }
  std::error_code ec;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = os_error();
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ec = w < 0 ? os_error() : std::make_error_code(std::errc::io_error);
        break;
      }
      done += w;
    }
    if (ec) break;
  }
  ::close(in);
  if (::close(out) != 0 && !ec) ec = os_error();
  return ec;
}

}  // namespace

Status copy_archive_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  std::error_code ec = create_private_folders(destination);
  if (ec) return make_error("Could not create the archive destination: " + ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return make_error("Could not read the archive folder: " + ec.message());
  // A failed step to the next entry ends the loop with `ec` set.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    fs::file_status own = entry.symlink_status(ec);
    if (ec) return make_error("Could not inspect an archive folder: " + ec.message());
    // Links are neither followed nor entered: a copy never reaches outside
    // the folder it was asked to copy.
    if (fs::is_symlink(own)) continue;
    fs::path target = destination / entry.path().filename();
    if (fs::is_directory(own)) {
      ORVIK_TRY_STATUS(copy_archive_tree(entry.path(), target));
      continue;
    }
    std::error_code copied = fs::is_regular_file(own) ? copy_file_bytes(entry.path(), target)
                                                        : std::make_error_code(std::errc::not_supported);
    if (copied) return make_error("Could not copy an archived file: " + copied.message());
  }
  if (ec) return make_error("Could not inspect an archive folder: " + ec.message());
  return {};
}

void remove_archive_leftovers(const std::filesystem::path& database_path) {
  namespace fs = std::filesystem;
  auto ours = [](std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && is_lowercase_uuid(name.substr(prefix.size()));
  };
  std::error_code ec;
  for (fs::directory_iterator it(archive_root(database_path), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const bool folder = ours(name, kArchiveTemporaryPrefix);
    if (!folder && !ours(name, kArchiveFileTemporaryPrefix)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::error_code ignored;
    // remove_all removes the links it meets inside, never what they name.
    if (folder && S_ISDIR(st.st_mode)) fs::remove_all(it->path(), ignored);
    if (!folder && S_ISREG(st.st_mode)) fs::remove(it->path(), ignored);
  }
}

Error inspect_archive_error(const std::error_code& ec) {
  return make_error("Could not inspect an existing archive: " + ec.message());
}

Error read_archive_folder_error(const std::error_code& ec) {
  return make_error("Could not read the existing archive folder: " + ec.message());
}

}  // namespace orvik
