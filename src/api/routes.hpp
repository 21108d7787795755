#pragma once
// The local API's route table and its handlers. Every handler takes, in this
// order, the shared state, the path's id, then its query or JSON body; a
// query or body that cannot be read is refused before the handler acts.
#include <memory>

#include "api/request_guard.hpp"
#include "api/router.hpp"
#include "store/state.hpp"

namespace orvik::api {

// The router of one server start, over that start's copy of the state.
std::shared_ptr<const Router> build_api_router(const SharedState& state, HostPolicy policy);

// The rows of the table, in registration order.
std::vector<Route> api_routes();

Response api_index(RouteCall& call);
Response api_health(RouteCall& call);
Response api_snapshot(RouteCall& call);
Response api_list_bookmarks(RouteCall& call);
Response api_get_bookmark(RouteCall& call);
Response api_get_security(RouteCall& call);
Response api_configure_security(RouteCall& call);
Response api_lock(RouteCall& call);
Response api_unlock(RouteCall& call);

}  // namespace orvik::api
