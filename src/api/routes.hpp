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
std::shared_ptr<const Router> build_api_router(const SharedState& state, HostPolicy policy,
                                               Spawner spawn_network = {});

// The rows of the table, in registration order.
std::vector<Route> api_routes();

Response api_index(RouteCall& call);
Response api_health(RouteCall& call);
Response api_snapshot(RouteCall& call);
Response api_list_bookmarks(RouteCall& call);
Response api_get_bookmark(RouteCall& call);
Response api_create_bookmark(RouteCall& call);
Response api_create_bookmarks_batch(RouteCall& call);
Response api_update_bookmark(RouteCall& call);
Response api_delete_bookmark(RouteCall& call);
Response api_update_bookmark_status(RouteCall& call);
Response api_record_bookmark_open(RouteCall& call);
Response api_fetch_metadata(RouteCall& call);
Response api_refresh_metadata(RouteCall& call);
Response api_capture_archive(RouteCall& call);
Response api_delete_archive(RouteCall& call);
Response api_get_archive_html(RouteCall& call);
Response api_search_archives(RouteCall& call);
Response api_process_pending_archives(RouteCall& call);
Response api_export_archive(RouteCall& call);
Response api_list_saved_queries(RouteCall& call);
Response api_create_saved_query(RouteCall& call);
Response api_update_saved_query(RouteCall& call);
Response api_delete_saved_query(RouteCall& call);
Response api_list_collections(RouteCall& call);
Response api_create_collection(RouteCall& call);
Response api_update_collection(RouteCall& call);
Response api_delete_collection(RouteCall& call);
Response api_configure_storage(RouteCall& call);
Response api_import_csv(RouteCall& call);
Response api_export_csv(RouteCall& call);
Response api_get_security(RouteCall& call);
Response api_configure_security(RouteCall& call);
Response api_lock(RouteCall& call);
Response api_unlock(RouteCall& call);

}  // namespace orvik::api
