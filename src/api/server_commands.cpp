/*
 * Changes the API server's settings and reports its state. configure_api_server validates the
 * request, then under the slot lock stops the current server, starts the new one when enabled,
 * saves the preference file and only then replaces the in-memory settings. A failed start or save
 * brings the previous settings back into service and records the failure as the last error.
 * get_api_server_status drops a server that ended by itself and reports the settings, whether it
 * runs and the last error.
 */
#include "api/server_commands.hpp"

#include "store/settings_files.hpp"

namespace orvik::api {

namespace {

constexpr const char* kErrorLockPoisoned = "Orvik API error lock was poisoned";

// Starts the previous settings again after a failed change; a failure of this
// restart is dropped, the one that caused the roll-back is reported.
void restart_previous(const SharedState& state, const ApiServerPreference& previous, const ApiRuntime& runtime,
                      std::unique_ptr<RunningApiServer>& slot) {
  // A disabled previous setting leaves the slot empty, matching the settings still held in memory.
  if (!previous.enabled) return;
  auto again = start_api_server(state, previous, runtime);
  if (again.ok()) slot = std::move(again).value();
}

// Keeps `failure` as the last error and answers it.
Error record_failure(const ApiServerController& controller, std::string failure) {
  // When the error store's lock is poisoned, the caller gets that message and the original failure
  // is not kept.
  if (!set_api_error(controller, failure).ok()) return make_error(kErrorLockPoisoned);
  return make_error(std::move(failure));
}

}  // namespace

Result<ApiServerStatus> configure_api_server(const SharedState& state, const ApiRuntime& runtime, bool enabled,
                                             std::string interface, std::uint16_t port) {
  // Validation runs before any lock is taken, so invalid settings leave the running server
  // untouched.
  ORVIK_TRY_ASSIGN(ApiServerPreference requested,
                   validate_api_settings(ApiServerPreference{1, enabled, std::move(interface), port}));
  const ApiServerController& controller = state.api_server;
  // These are the settings a failed start or save rolls back to.
  ORVIK_TRY_ASSIGN(ApiServerPreference previous, read_api_settings(controller));

  // Held to the end, so a status call cannot see the empty slot between the stop and the new
  // start.
  std::lock_guard<std::mutex> slot_lock(controller.shared->slot_mutex);
  auto& slot = controller.shared->slot;
  // Even the settings already in force are bound afresh.
  stop_api_server(slot);

  bool started = false;
  if (requested.enabled) {
    auto server = start_api_server(state, requested, runtime);
    if (!server.ok()) {
      restart_previous(state, previous, runtime, slot);
      return record_failure(controller, server.error());
    }
    slot = std::move(server).value();
    started = true;
  }

  // Saved only after a successful start, so an address that cannot be bound never reaches the
  // file; a failed save stops the new server before rolling back.
  if (auto saved = save_api_server_preference(controller.shared->preference_path, requested); !saved.ok()) {
    stop_api_server(slot);
    restart_previous(state, previous, runtime, slot);
    return record_failure(controller, saved.error());
  }

  // The in-memory settings change last, once both the start and the save have succeeded.
  ORVIK_TRY_STATUS(replace_api_settings(controller, requested));
  if (!set_api_error(controller, std::nullopt).ok()) return make_error(kErrorLockPoisoned);
  return api_server_status(requested, started, std::nullopt);
}

Result<ApiServerStatus> get_api_server_status(const SharedState& state) {
  const ApiServerController& controller = state.api_server;
  ORVIK_TRY_ASSIGN(ApiServerPreference settings, read_api_settings(controller));
  bool running;
  {
    std::lock_guard<std::mutex> slot_lock(controller.shared->slot_mutex);
    auto& slot = controller.shared->slot;
    // The server that ended is emptied from the slot here, so this call and later ones report it
    // as not running, with the error set next.
    if (slot && slot->ended()) {
      // Serving ended by itself: its outcome is dropped with it.
      stop_api_server(slot);
      if (!set_api_error(controller, std::string("The API server stopped unexpectedly")).ok()) {
        return make_error(kErrorLockPoisoned);
      }
    }
    running = slot != nullptr;
  }
  // Read after the slot lock is released, so a configure call that runs in between may already
  // have replaced this error.
  auto error = read_api_error(controller);
  if (!error.ok()) return make_error(kErrorLockPoisoned);
  return api_server_status(settings, running, std::move(error).value());
}

}  // namespace orvik::api
