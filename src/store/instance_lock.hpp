#pragma once
// One process per library: two processes writing one database would each
// overwrite the other's acknowledged changes from their own persisted copy.
#include <filesystem>

#include "json/result.hpp"

namespace orvik {

// The lock file's name in the application data folder.
inline constexpr const char* kInstanceLockFileName = "orvik.lock";

// The error text when another process holds the library.
inline constexpr const char* kAlreadyRunningText =
    "Orvik is already running with this library: close the other Orvik window first";

// Takes an exclusive lock on the lock file in `folder` (created with the folder
// when missing) and holds it until the process ends. Taking it again in the
// same process succeeds; while another process holds it, the call fails with
// `kAlreadyRunningText` at once. Other failures: "Could not lock the Orvik
// library: {error}".
Status lock_library_for_this_process(const std::filesystem::path& folder);

}  // namespace orvik
