#pragma once
// The one shared state of the native side. Copies share every lock and value;
// only the three paths are copied.
#include <any>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "api/controller.hpp"
#include "json/result.hpp"
#include "store/locks.hpp"
#include "store/records.hpp"

namespace orvik {

// The shell's application handle, opaque to the store.
using AppHandle = std::any;

// Wrong passwords typed in a row, for the growing wait before the next
// verification. Guarded by the security operation lock, which every lock,
// unlock and settings change holds from its first step to its last.
struct PasswordFailures {
  std::uint32_t in_a_row = 0;
};

struct SharedState {
  SharedLock<Library> data;
  SharedLock<Library> persisted_data;
  SharedLock<std::filesystem::path> storage_path;
  std::filesystem::path storage_preference_path;
  std::filesystem::path security_preference_path;
  SharedLock<SecurityPreference> security;
  SharedLock<bool> app_locked;
  SharedLock<PasswordFailures> security_operation;
  SharedLock<std::vector<PendingArchive>> pending_archives;
  std::filesystem::path pending_archives_path;
  SharedLock<Nothing> archive;
  SharedLock<bool> archive_worker;
  api::ApiServerController api_server;
  SharedLock<std::optional<AppHandle>> app_handle;
};

// A state with fresh, unpoisoned locks holding the given values.
SharedState make_shared_state(Library library, std::filesystem::path storage_path,
                              std::filesystem::path storage_preference_path, SecurityPreference security,
                              std::vector<PendingArchive> pending, api::ApiServerController api_server);

// The app-lock gate before every library read or change: "Orvik is locked"
// while the app is locked, else the guard on the live library.
Result<LockGuard<Library>> lock_library(const SharedState& state);
Result<LockGuard<Nothing>> lock_archive(const SharedState& state);

Result<SecurityPreference> read_security_state(const SharedState& state);
// Puts the new preference in force and clears the locked flag.
Status store_security_state(const SharedState& state, SecurityPreference preference);
Result<SecurityStatus> get_security_status(const SharedState& state);
Status store_app_handle(const SharedState& state, AppHandle handle);

// The storage path lock's poison text, for callers that copy the path.
Error storage_path_lock_error();

// Copies the database path out of its lock.
Result<std::filesystem::path> current_storage_path(const SharedState& state);

}  // namespace orvik
