#pragma once
// Writes only what changed between two libraries, in one transaction.
#include <filesystem>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// `old_library` is what the file is assumed to hold, `new_library` what it must hold.
Status write_library_diff(const std::filesystem::path& database_path, const Library& old_library,
                          const Library& new_library);
// Writes the difference between the persisted copy and `library` (normally the
// live one, whose data lock the caller holds); on success the persisted copy
// becomes `library`.
Status persist_library(const SharedState& state, const Library& library);

}  // namespace orvik
