#include "api/routes.hpp"

namespace orvik::api {

std::vector<Route> api_routes() {
  // Paths in table order; the methods of one path together. A literal
  // segment wins over ":id", so ".../bookmarks/batch" is never an id.
  return {
      {"GET", "/", api_index},
      {"GET", "/api/v1", api_index},
      {"GET", "/api/v1/health", api_health},
      {"GET", "/api/v1/snapshot", api_snapshot},
      {"GET", "/api/v1/bookmarks", api_list_bookmarks},
      {"GET", "/api/v1/bookmarks/:id", api_get_bookmark},
      // The app lock's own routes: callers on this computer only.
      {"GET", "/api/v1/security", api_get_security, false, true},
      {"PUT", "/api/v1/security", api_configure_security, true, true},
      {"POST", "/api/v1/security/lock", api_lock, false, true},
      {"POST", "/api/v1/security/unlock", api_unlock, true, true},
  };
}

std::shared_ptr<const Router> build_api_router(const SharedState& state, HostPolicy policy) {
  return std::make_shared<const Router>(state, api_routes(), std::move(policy));
}

}  // namespace orvik::api
