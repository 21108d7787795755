#pragma once
// Builds the one shared state at start-up from the settings files and the database.
#include <filesystem>

#include "json/result.hpp"
#include "store/state.hpp"

namespace orvik {

Result<SharedState> load_app_state(const std::filesystem::path& default_database_path,
                                   const std::filesystem::path& storage_preference_path);

}  // namespace orvik
