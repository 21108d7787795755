#pragma once
// The four small JSON settings files beside the database: written whole under
// a temporary name, flushed, then renamed over the old file in one step.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "store/records.hpp"

namespace orvik {

// Writes `text` to `path` by the scheme above, with the texts
// "Could not create Orvik data folder: ...", "Could not write Orvik data: ...",
// "Could not flush Orvik data: ...", "Could not finalize Orvik data: ...".
Status write_settings_file(const std::filesystem::path& path, std::string_view text);

Status write_storage_preference(const std::filesystem::path& path, const StoragePreference& preference);
Status write_security_preference(const std::filesystem::path& path, const SecurityPreference& preference);
Status write_pending_archives(const std::filesystem::path& path, const std::vector<PendingArchive>& queue);
Status save_api_server_preference(const std::filesystem::path& path, const ApiServerPreference& preference);

// Readers of a whole file's text; failures are the JSON reader's own texts.
Result<StoragePreference> read_storage_preference(std::string_view text);
Result<SecurityPreference> read_security_preference(std::string_view text);
Result<std::vector<PendingArchive>> read_pending_archives_text(std::string_view text);
Result<ApiServerPreference> read_api_server_preference(std::string_view text);
// The pretty JSON text of "api-server-preference.json".
std::string write_api_server_preference(const ApiServerPreference& preference);

// A whole file as UTF-8 text; fails when it cannot be read or is not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace orvik
