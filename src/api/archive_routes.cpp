// Saved copies over the API: capture or remove one, read it, write it to a
// file, search the text of all of them, and work the pending queue. A capture
// runs inside its request; none of these routes announces its change.
#include "api/bodies.hpp"
#include "api/errors.hpp"
#include "api/routes.hpp"
#include "retrieval/archive_search.hpp"
#include "retrieval/archive_viewer.hpp"
#include "retrieval/capture.hpp"
#include "retrieval/pending_worker.hpp"

namespace orvik::api {

Response api_capture_archive(RouteCall& call) {
  auto body = json_body<ArchiveRequest>(call.body, read_archive_request);
  if (!body.value) return std::move(body.rejection);
  return answer(archive_bookmark(call.state, call.id, body.value->mode));
}

Response api_delete_archive(RouteCall& call) { return answer(archive_bookmark(call.state, call.id, ArchiveMode::None)); }

Response api_get_archive_html(RouteCall& call) { return answer(get_archive_html(call.state, call.id)); }

Response api_export_archive(RouteCall& call) {
  auto body = json_body<FileRequest>(call.body, read_file_request);
  if (!body.value) return std::move(body.rejection);
  Status exported = export_archive_html(call.state, call.id, body.value->path);
  if (!exported.ok()) return api_error_response(ApiError(exported.take_error().message));
  return json_answer(write_exported_flag());
}

Response api_search_archives(RouteCall& call) {
  // Decoded as a form; the last "q" counts, and none is the empty query.
  std::string query;
  for (auto& [key, value] : read_form_pairs(call.query))
    if (key == "q") query = std::move(value);
  return answer(search_archives(call.state, query));
}

Response api_process_pending_archives(RouteCall& call) {
  // A client that goes away ends the run before its next entry, so the worker
  // is free again for the next caller.
  return answer(drain_pending_archives(call.state, call.client_gone));
}

}  // namespace orvik::api
