/*
 * Builds the one shared state of the native side and gives callers guarded access to its parts.
 * Each field gets its own named, ranked lock. Every accessor here holds at most one of these locks
 * at a time: a scoped block releases the first lock before the next is taken. Read or lock
 * failures come back as the caller's error, not as a throw.
 */
#include "store/state.hpp"

namespace orvik {

SharedState make_shared_state(Library library, std::filesystem::path storage_path,
                              std::filesystem::path storage_preference_path, SecurityPreference security,
                              std::vector<PendingArchive> pending, api::ApiServerController api_server) {
  SharedState s;
  Library persisted = library;  // shares every record
  bool locked = security.password_hash.has_value();
  // The library is moved in only after the persisted copy has been taken from it, so that copy is
  // made from the full library.
  s.data = make_lock<Library>("data", LockRank::Data, std::move(library));
  s.persisted_data = make_lock<Library>("persisted data", LockRank::PersistedData, std::move(persisted));
  s.storage_path = make_lock<std::filesystem::path>("storage path", LockRank::StoragePath, std::move(storage_path));
  // The two sibling files sit in the preference file's folder, so both are derived before that
  // path is moved. For example, "/d/storage.json" gives "/d/security-preference.json".
  s.security_preference_path = storage_preference_path.parent_path() / "security-preference.json";
  s.pending_archives_path = storage_preference_path.parent_path() / "pending-archives.json";
  s.storage_preference_path = std::move(storage_preference_path);
  s.security = make_lock<SecurityPreference>("security", LockRank::Security, std::move(security));
  s.app_locked = make_lock<bool>("app", LockRank::App, locked);
  s.security_operation = make_lock<PasswordFailures>("security operation", LockRank::SecurityOperation);
  s.pending_archives =
      make_lock<std::vector<PendingArchive>>("pending archive", LockRank::PendingArchive, std::move(pending));
  s.archive = make_lock<Nothing>("archive", LockRank::Archive);
  s.archive_worker = make_lock<bool>("archive worker", LockRank::ArchiveWorker, false);
  s.api_server = std::move(api_server);
  s.app_handle = make_lock<std::optional<AppHandle>>("app handle", LockRank::AppHandle);
  return s;
}

Result<LockGuard<Library>> lock_library(const SharedState& state) {
  {
    auto app = state.app_locked->lock();
    if (!app.ok()) return app.take_error();
    if (**app) return make_error("Orvik is locked");
  }
  return state.data->lock();
}

Result<LockGuard<Nothing>> lock_archive(const SharedState& state) { return state.archive->lock(); }

Result<SecurityPreference> read_security_state(const SharedState& state) {
  auto g = state.security->lock();
  if (!g.ok()) return g.take_error();
  return **g;
}

Status store_security_state(const SharedState& state, SecurityPreference preference) {
  {
    auto g = state.security->lock();
    if (!g.ok()) return g.take_error();
    **g = std::move(preference);
  }
  auto app = state.app_locked->lock();
  if (!app.ok()) return app.take_error();
  **app = false;
  return {};
}

Result<SecurityStatus> get_security_status(const SharedState& state) {
  auto pref = read_security_state(state);
  if (!pref.ok()) return pref.take_error();
  bool locked;
  {
    auto app = state.app_locked->lock();
    if (!app.ok()) return app.take_error();
    locked = **app;
  }
  SecurityStatus status;
  status.password_configured = pref->password_hash.has_value();
  std::uint32_t t = pref->timeout_minutes;
  // Zero means the default of 15 minutes, and values above a day are capped. So 0 gives 15, 2000
  // gives 1440 and 30 stays 30.
  status.timeout_minutes = t == 0 ? 15 : (t > 1440 ? 1440 : t);
  status.locked = locked;
  return status;
}

Status store_app_handle(const SharedState& state, AppHandle handle) {
  auto g = state.app_handle->lock();
  if (!g.ok()) return g.take_error();
  **g = std::move(handle);
  return {};
}

Error storage_path_lock_error() { return make_error("Orvik storage path lock was poisoned"); }

Result<std::filesystem::path> current_storage_path(const SharedState& state) {
  auto g = state.storage_path->lock();
  if (!g.ok()) return g.take_error();
  return **g;
}

}  // namespace orvik
