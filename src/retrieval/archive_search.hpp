#pragma once
// Search terms scored against the text of every saved copy. Each call reads
// the copies again; what was read before is reused only while the files on
// the disk are the same ones (see saved_text_cache.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// The bookmark's saved text: "content.txt" when it holds more than white
// space, else the readable text of "page.html", else empty. Never fails.
std::string archived_text(const std::filesystem::path& database_path, const Bookmark& bookmark);

// One bookmark scored against a whole query: every word must match; the hit
// carries the sum of the word scores.
std::optional<ArchiveSearchHit> score_archive_query(const std::filesystem::path& database_path,
                                                    std::string_view query, const Bookmark& bookmark);

// The terms trimmed and lower-cased, blank and repeated ones dropped.
std::vector<std::string> clean_archive_terms(const std::vector<std::string>& terms);

// Every bookmark whose saved text matches the whole query, highest score first.
Result<std::vector<ArchiveSearchHit>> search_archives(const SharedState& state, std::string_view query);
// Every positive score of a bookmark and a term, in library order, then term order.
Result<std::vector<ArchiveTermScore>> search_archive_terms(const SharedState& state,
                                                           const std::vector<std::string>& terms);

}  // namespace orvik
