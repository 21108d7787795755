#pragma once
// The local HTTP API's controller as the shared state holds it: the settings
// file path, the settings in force, the slot of the running server and the last
// error. Every copy of the state shares these handles. Its locks are apart from
// the state's own ten locks.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "store/records.hpp"

namespace orvik::api {

// A running server; defined by the server code.
class RunningServer;

struct ApiServerController {
  struct Shared {
    std::filesystem::path preference_path;

    std::mutex settings_mutex;
    bool settings_poisoned = false;
    ApiServerPreference settings;

    std::mutex slot_mutex;
    std::shared_ptr<RunningServer> server;

    std::mutex error_mutex;
    bool error_poisoned = false;
    std::optional<std::string> last_error;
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

}  // namespace orvik::api
