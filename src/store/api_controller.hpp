#pragma once
// The local HTTP API as the shared state holds it: the settings file path, the
// settings in force, the slot of the running server and the last error. Every
// copy of the state shares these handles; their locks are apart from the
// state's own ten. The API builds and runs the server; the store only keeps it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "store/locks.hpp"
#include "store/records.hpp"

namespace orvik {

// A listening server as the slot keeps it. Dropping one starts its graceful
// shutdown without waiting for it.
class RunningApiServer {
 public:
  virtual ~RunningApiServer() = default;
  // Whether serving has ended on its own.
  virtual bool ended() const = 0;
  // Signals the shutdown and waits until every connection has closed: a
  // request in progress is answered first, an idle connection closes at once.
  virtual void stop() = 0;
};

struct ApiServerController {
  struct Shared {
    std::filesystem::path preference_path;
    PoisonLock<ApiServerPreference> settings{"API settings", LockRank::ApiSettings};
    // The slot lock: held across a whole start, stop or status check, name
    // look-ups, binds and the wait for a graceful stop included, so starts and
    // stops never overlap. The settings and error locks are taken only inside
    // it or alone.
    std::mutex slot_mutex;
    std::unique_ptr<RunningApiServer> slot;
    PoisonLock<OptionalText> last_error{"API error", LockRank::ApiError};
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// "localhost": the interface when none is given.
std::string default_api_interface();

// The check and normalisation of every API setting, at start-up and on change:
// port 0 refused, the interface trimmed ("localhost" when nothing is left) and
// refused when it holds white space or a slash; the version becomes 1.
Result<ApiServerPreference> validate_api_settings(ApiServerPreference settings);

// Reads "api-server-preference.json" at start-up; defaults, silently, for a
// file that is missing, unreadable, not JSON or out of bounds. Starts nothing.
ApiServerController load_api_server_controller(const std::filesystem::path& preference_path);

// A copy of the settings in force ("Orvik API settings lock was poisoned").
Result<ApiServerPreference> read_api_settings(const ApiServerController& controller);
Status replace_api_settings(const ApiServerController& controller, ApiServerPreference settings);
// Replaces the last error; nothing clears it ("Orvik API error lock was poisoned").
Status set_api_error(const ApiServerController& controller, OptionalText error);
Result<OptionalText> read_api_error(const ApiServerController& controller);

// The status the two API commands answer; the url's host is bracketed when it
// holds a colon and is not bracketed yet.
ApiServerStatus api_server_status(const ApiServerPreference& settings, bool running, OptionalText error);
std::string write_api_server_status(const ApiServerStatus& status);

}  // namespace orvik
