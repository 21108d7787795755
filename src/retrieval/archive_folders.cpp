#include "retrieval/archive_folders.hpp"

#include <sys/stat.h>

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

std::filesystem::path archive_root(const std::filesystem::path& database_path) {
  return database_path.parent_path() / "archives";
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

Status remove_archive_folder(const std::filesystem::path&, const std::optional<std::string>&) {
  return make_error("not built yet");
}

Status copy_archive_tree(const std::filesystem::path&, const std::filesystem::path&) {
  return make_error("not built yet");
}

Error inspect_archive_error(const std::error_code& ec) {
  return make_error("Could not inspect an existing archive: " + ec.message());
}

Error read_archive_folder_error(const std::error_code& ec) {
  return make_error("Could not read the existing archive folder: " + ec.message());
}

}  // namespace orvik
