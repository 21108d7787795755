#pragma once
// Writing saved copies: a folder per copy under the saved-copy root, holding
// "page.html", "content.txt" and "manifest.json". A copy is built whole in a
// hidden temporary folder and comes into being under its name by one rename,
// so readers see it whole or not at all. Nothing here takes a lock: callers
// hold the data lock and the archive lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "retrieval/page_request.hpp"
#include "store/records.hpp"

namespace orvik {

// The five keys of "manifest.json", in the order they are written.
struct ArchiveManifest {
  std::string source_url;
  std::string final_url;
  std::string title;
  std::string captured_at;
  ArchiveMode mode = ArchiveMode::Html;

  friend bool operator==(const ArchiveManifest&, const ArchiveManifest&) = default;
};

// Pretty-printed JSON; fails only for texts that are not UTF-8.
Result<std::string> encode_archive_manifest(const ArchiveManifest& manifest);
// One JSON object with the five keys, each exactly once and of its type;
// other keys are skipped. Absent when the text is anything else.
std::optional<ArchiveManifest> read_archive_manifest(std::string_view text);

// A readable slug of the title (or the URL when the title is blank), "-",
// and 12 hex digits of the URL's hash. Always passes is_safe_folder_name.
std::string archive_folder_name(std::string_view title, std::string_view url);

// Writes one file of a copy under a hidden temporary name, flushes it and
// renames it over `name` in `folder` in one step.
Status write_archive_file(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

// The readable text that "content.txt" holds for a downloaded body: the
// page's text, the body read as UTF-8 with each invalid sequence replaced.
std::string saved_copy_text(std::string_view body);

// Writes a new copy of the page for the bookmark as read when the capture
// began (its url and title) and answers the folder name. A copy of that name
// is replaced in one step; a copy under another recorded name stays, for the
// caller to discard once the database names the new one.
Result<std::string> store_page_copy(const Bookmark& bookmark, const std::filesystem::path& database_path,
                                    ArchiveMode mode, const FetchedPage& page);
// The same with the text of "content.txt" worked out beforehand (no lock
// needs to be held while a large page is parsed).
Result<std::string> store_page_copy(const Bookmark& bookmark, const std::filesystem::path& database_path,
                                    ArchiveMode mode, const FetchedPage& page, std::string_view content_text);

// Removes a saved-copy folder that no record names any more: first moved to
// a hidden temporary name in one step, so that a removal cut short leaves a
// leftover the next start clears away, never half a copy under its name.
// The rules of remove_archive_folder apply (unsafe names are never touched,
// a link is removed itself).
Status discard_archive_folder(const std::filesystem::path& database_path, const std::optional<std::string>& folder);

}  // namespace orvik
