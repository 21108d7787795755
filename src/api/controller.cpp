/*
 * Builds a controller with fresh shared state, setting only the settings file path.
 */
#include "api/controller.hpp"

namespace orvik::api {

ApiServerController load_api_server_controller(const std::filesystem::path& preference_path) {
  ApiServerController c;
  c.shared->preference_path = preference_path;
  return c;
}

}  // namespace orvik::api
