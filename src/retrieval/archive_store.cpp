#include "retrieval/archive_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "retrieval/archive_folders.hpp"
#include "retrieval/page_metadata.hpp"
#include "store/file_writes.hpp"
#include "store/os_error.hpp"
#include "store/private_files.hpp"
#include "store/text.hpp"

namespace orvik {

namespace fs = std::filesystem;

// ---- the manifest ----

Result<std::string> encode_archive_manifest(const ArchiveManifest& m) {
  for (std::string_view text : {std::string_view(m.source_url), std::string_view(m.final_url),
                                std::string_view(m.title), std::string_view(m.captured_at)}) {
    // JSON text is UTF-8; anything else would give a file no reader accepts.
    if (!is_valid_utf8(text)) return make_error("Could not encode the archive manifest: invalid UTF-8 in a text");
  }
  std::string out;
  json::Writer w(out, true);
  w.begin_object();
  w.member("sourceUrl", m.source_url);
  w.member("finalUrl", m.final_url);
  w.member("title", m.title);
  w.member("capturedAt", m.captured_at);
  w.member("mode", to_text(m.mode));
  w.end_object();
  return out;
}

std::optional<ArchiveManifest> read_archive_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  ArchiveManifest m;
  std::string* const texts[] = {&m.source_url, &m.final_url, &m.title, &m.captured_at};
  constexpr std::string_view kTextKeys[] = {"sourceUrl", "finalUrl", "title", "capturedAt"};
  bool seen[5] = {};
  // The parsed object keeps repeated keys, so a key given twice is seen here.
  for (const auto& [key, value] : parsed->as_object()) {
    std::size_t slot = 0;
    while (slot < 4 && kTextKeys[slot] != key) ++slot;
    if (slot == 4 && key != "mode") continue;
    if (seen[slot] || !value.is_string()) return std::nullopt;
    seen[slot] = true;
    if (slot < 4) {
      *texts[slot] = value.as_string();
    } else if (value.as_string() == "html") {
      m.mode = ArchiveMode::Html;
    } else if (value.as_string() == "none") {
      m.mode = ArchiveMode::None;
    } else {
      return std::nullopt;
    }
  }
  for (bool s : seen)
    if (!s) return std::nullopt;
  return m;
}

// ---- folder names ----

namespace {

constexpr std::size_t kSlugLimit = 72;

bool kept_in_slug(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names that some systems reserve for devices, in any letter case.
bool is_reserved_device_name(std::string_view slug) {
  std::string upper;
  for (char c : slug) upper += ascii_upper(c);
  if (upper.size() == 3) return upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL";
  if (upper.size() == 4) {
    std::string_view stem = std::string_view(upper).substr(0, 3);
    return (stem == "COM" || stem == "LPT") && upper[3] >= '0' && upper[3] <= '9';
  }
  return false;
}

}  // namespace

std::string archive_folder_name(std::string_view title, std::string_view url) {
  std::string_view source = trim_whitespace(title).empty() ? url : title;
  std::string slug;
  bool in_run = false;
  std::size_t i = 0;
  while (i < source.size() && slug.size() < kSlugLimit) {
    char32_t c = next_char(source, i);
    if (kept_in_slug(c)) {
      slug += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  auto trimmed = [](char c) { return c == '-' || c == '.' || c == ' '; };
  std::size_t begin = 0, end = slug.size();
  while (begin < end && trimmed(slug[begin])) ++begin;
  while (end > begin && trimmed(slug[end - 1])) --end;
  slug = slug.substr(begin, end - begin);
  if (slug.empty()) slug = "page";
  if (is_reserved_device_name(slug)) slug = "page-" + slug;

  // 64-bit FNV-1a over the URL, kept to 48 bits.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char b : url) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  hash &= 0xFFFFFFFFFFFFULL;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(hash));
  return slug + "-" + hex;
}

// ---- writing ----

namespace {

Error file_error(std::string_view message, int err) { return make_error(std::string(message) + os_error_text(err)); }

bool exists_no_follow(const fs::path& p, struct stat* st) { return ::lstat(p.c_str(), st) == 0; }

Status write_all_and_flush(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_error("Could not write the saved page copy: ", errno);
    }
    if (n == 0) return make_error("Could not write the saved page copy: failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return file_error("Could not flush the saved page copy: ", errno);
  return {};
}

// After a rename: a power cut must not bring the old entry back once the copy
// was answered as saved.
Status flushed_folder_of(const fs::path& target) {
  Status flushed = fsync_folder(target.parent_path());
  if (!flushed.ok()) return make_error("Could not flush the saved page copy: " + flushed.error());
  return {};
}

}  // namespace

Status write_archive_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  const fs::path target = folder / name;
  std::error_code ec = create_private_folders(target.parent_path());
  if (ec) return make_error("Could not create the archive folder: " + ec.message());

  const fs::path temporary = target.parent_path() / (std::string(kArchiveFileTemporaryPrefix) + new_uuid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return file_error("Could not write the saved page copy: ", errno);
  // A file replaced keeps its mode; where modes do not exist, nothing to keep.
  if (mode_t mode = replacement_file_mode(target); mode != kPrivateFileMode) (void)::fchmod(fd, mode);

  Status written = write_all_and_flush(fd, bytes);
  ::close(fd);
  if (written.ok()) {
    // The file takes the target's place in one rename (never removed first);
    // only a folder in that place cannot be replaced by a file.
    struct stat st;
    if (exists_no_follow(target, &st) && S_ISDIR(st.st_mode)) {
      written = file_error("Could not replace the saved page copy: ", EISDIR);
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
      written = file_error("Could not finalize the saved page copy: ", errno);
    } else {
      return flushed_folder_of(target);
    }
  }
  if (!written.ok()) ::unlink(temporary.c_str());
  return written;
}

namespace {

// Moves the finished temporary folder to the target. A copy already there is
// swapped out in one step and removed afterwards, so a failed move never
// leaves the bookmark without its copy.
Status move_copy_into_place(const fs::path& temporary, const fs::path& target) {
  struct stat st;
  if (exists_no_follow(target, &st)) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      std::error_code ignored;
      fs::remove_all(temporary, ignored);  // the old copy, hidden now
      return flushed_folder_of(target);
    }
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
      return file_error("Could not finalize the saved page copy: ", err);
    }
    // A file system that cannot swap: the old copy steps aside under a
    // hidden name, and comes back when the new one cannot take its place.
    const fs::path aside = target.parent_path() / (std::string(kArchiveTemporaryPrefix) + new_uuid());
    if (::rename(target.c_str(), aside.c_str()) != 0) {
      return file_error("Could not replace the saved page copy: ", errno);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      int failed = errno;
      ::rename(aside.c_str(), target.c_str());
      return file_error("Could not finalize the saved page copy: ", failed);
    }
    std::error_code ignored;
    fs::remove_all(aside, ignored);
    return flushed_folder_of(target);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return file_error("Could not finalize the saved page copy: ", errno);
  }
  return flushed_folder_of(target);
}

}  // namespace

std::string saved_copy_text(std::string_view body) { return page_text(decode_utf8_lossy(body)); }

Result<std::string> store_page_copy(const Bookmark& bookmark, const fs::path& database_path, ArchiveMode mode,
                                    const FetchedPage& page) {
  return store_page_copy(bookmark, database_path, mode, page, saved_copy_text(page.body));
}

Result<std::string> store_page_copy(const Bookmark& bookmark, const fs::path& database_path, ArchiveMode mode,
                                    const FetchedPage& page, std::string_view content_text) {
  const fs::path root = archive_root(database_path);
  std::error_code ec = create_private_folders(root);
  if (ec) return make_error("Could not create the archive folder: " + ec.message());

  std::string name = archive_folder_name(bookmark.title, bookmark.url);
  const fs::path temporary = root / (std::string(kArchiveTemporaryPrefix) + new_uuid());
  if (::mkdir(temporary.c_str(), kPrivateFolderMode) != 0)
    return file_error("Could not prepare the archive folder: ", errno);

  Status files = [&]() -> Status {
    ORVIK_TRY_STATUS(write_archive_file(temporary, "page.html", page.body));
    ORVIK_TRY_STATUS(write_archive_file(temporary, "content.txt", content_text));
    ArchiveManifest manifest{bookmark.url, page.final_url.href(), bookmark.title, now_rfc3339(), mode};
    ORVIK_TRY_ASSIGN(std::string encoded, encode_archive_manifest(manifest));
    return write_archive_file(temporary, "manifest.json", encoded);
  }();
  if (!files.ok()) {
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    return files.take_error();
  }

  // From here on a failure leaves the finished copy hidden under its
  // temporary name, for the next start to clear away.
  ORVIK_TRY_STATUS(move_copy_into_place(temporary, root / name));
  return name;
}

Status discard_archive_folder(const fs::path& database_path, const std::optional<std::string>& folder) {
  if (!folder || !is_safe_folder_name(*folder)) return {};
  const fs::path root = archive_root(database_path);
  const fs::path target = root / *folder;
  struct stat st;
  if (exists_no_follow(target, &st) && S_ISDIR(st.st_mode)) {
    const fs::path hidden = root / (std::string(kArchiveTemporaryPrefix) + new_uuid());
    if (::rename(target.c_str(), hidden.c_str()) == 0) {
      std::error_code ec;
      fs::remove_all(hidden, ec);
      if (ec) return make_error("Could not remove the saved page copy: " + ec.message());
      return {};
    }
  }
  return remove_archive_folder(database_path, folder);
}

}  // namespace orvik
