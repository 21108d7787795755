/*
 * Lists every route of the local API as data and wraps the list in a Router for one server start.
 * Each row gives the method, the pattern and the handler. An optional third field asks for a JSON
 * Content-Type check before the body is buffered. An optional fourth field restricts the route to
 * callers on this computer; omitted flags are false. The router groups rows with identical
 * patterns, so the order of methods within a group becomes the order of that path's 405 Allow
 * header.
 */
#include "api/routes.hpp"

namespace orvik::api {

// The table is built anew on each call, and the Router keeps pointers into its own copy of the
// vector, so changing this list changes nothing in a router already built.
std::vector<Route> api_routes() {
  // Paths in table order; the methods of one path together. A literal
  // segment wins over ":id", so ".../bookmarks/batch" is never an id.
  return {
      {"GET", "/", api_index},
      {"GET", "/api/v1", api_index},
      {"GET", "/api/v1/health", api_health},
      {"GET", "/api/v1/snapshot", api_snapshot},
      {"GET", "/api/v1/bookmarks", api_list_bookmarks},
      {"POST", "/api/v1/bookmarks", api_create_bookmark, true},
      {"POST", "/api/v1/bookmarks/batch", api_create_bookmarks_batch, true},
      {"GET", "/api/v1/bookmarks/:id", api_get_bookmark},
      {"PUT", "/api/v1/bookmarks/:id", api_update_bookmark, true},
      {"DELETE", "/api/v1/bookmarks/:id", api_delete_bookmark},
      {"PATCH", "/api/v1/bookmarks/:id/status", api_update_bookmark_status, true},
      {"POST", "/api/v1/bookmarks/:id/opened", api_record_bookmark_open},
      {"POST", "/api/v1/metadata", api_fetch_metadata, true},
      {"POST", "/api/v1/bookmarks/:id/metadata", api_refresh_metadata},
      {"PUT", "/api/v1/bookmarks/:id/archive", api_capture_archive, true},
      {"DELETE", "/api/v1/bookmarks/:id/archive", api_delete_archive},
      {"GET", "/api/v1/bookmarks/:id/archive/html", api_get_archive_html},
      {"GET", "/api/v1/archives/search", api_search_archives},
      {"POST", "/api/v1/archives/process-pending", api_process_pending_archives},
      {"GET", "/api/v1/saved-queries", api_list_saved_queries},
      {"POST", "/api/v1/saved-queries", api_create_saved_query, true},
      {"PUT", "/api/v1/saved-queries/:id", api_update_saved_query, true},
      {"DELETE", "/api/v1/saved-queries/:id", api_delete_saved_query},
      {"GET", "/api/v1/collections", api_list_collections},
      {"POST", "/api/v1/collections", api_create_collection, true},
      {"PUT", "/api/v1/collections/:id", api_update_collection, true},
      {"DELETE", "/api/v1/collections/:id", api_delete_collection},
      // The app lock's own routes: callers on this computer only.
      {"GET", "/api/v1/security", api_get_security, false, true},
      {"PUT", "/api/v1/security", api_configure_security, true, true},
      {"POST", "/api/v1/security/lock", api_lock, false, true},
      {"POST", "/api/v1/security/unlock", api_unlock, true, true},
      // Routes that name files on this computer: its callers only.
      {"PUT", "/api/v1/storage", api_configure_storage, true, true},
      {"POST", "/api/v1/import/csv", api_import_csv, true, true},
      {"POST", "/api/v1/export/csv", api_export_csv, true, true},
      {"POST", "/api/v1/bookmarks/:id/archive/export", api_export_archive, true, true},
  };
}

// The router is shared and const, so connections may read it from any thread; an empty
// spawn_network leaves RouteCall's default of a detached thread per job.
std::shared_ptr<const Router> build_api_router(const SharedState& state, HostPolicy policy, Spawner spawn_network) {
  return std::make_shared<const Router>(state, api_routes(), std::move(policy), std::move(spawn_network));
}

}  // namespace orvik::api
