// Adding bookmarks over the API (one, or a batch of up to 1000, all or none)
// and changing one named by its id. Creates are announced to the window;
// edits, flags, opens and deletions are not.
#include "api/bodies.hpp"
#include "api/create_pipeline.hpp"
#include "api/errors.hpp"
#include "api/library_events.hpp"
#include "api/routes.hpp"
#include "library/operations.hpp"

namespace orvik::api {

namespace {

// Past the pipeline, a create runs to its end unless nobody waits for it.
Response client_went_away() { return api_error_response(ApiError("The client closed the connection")); }

// The event follows every write of new bookmarks, also one whose later step
// (queueing a saved copy) failed; the background run only a full success.
Response after_create(const RouteCall& call, Result<LibrarySnapshot> saved, bool stored, bool wants_copy) {
  if (stored) notify_api_library_changed(call.state);
  if (saved.ok() && wants_copy) run_background_archive(call.state, call.spawn_network);
  return answer(std::move(saved));
}

}  // namespace

Response api_create_bookmark(RouteCall& call) {
  auto body = json_body<CreateBookmarkRequest>(call.body, read_create_bookmark_request);
  if (!body.value) return std::move(body.rejection);
  std::vector<CreateBookmarkRequest> requests;
  requests.push_back(std::move(*body.value));
  auto drafts = create_bookmarks_from_drafts(call.state, std::move(requests), call.client_gone, call.spawn_network);
  if (!drafts.ok()) return api_error_response(ApiError(drafts.take_error().message));
  if (call.client_gone()) return client_went_away();

  BookmarkDraft draft = std::move(drafts->front());
  draft.id.reset();  // a create never edits, whatever the body named
  bool wants_copy = draft.archive_mode == ArchiveMode::Html;
  bool stored = false;
  auto saved = store_bookmark_draft(call.state, std::move(draft), &stored);
  return after_create(call, std::move(saved), stored, wants_copy);
}

Response api_create_bookmarks_batch(RouteCall& call) {
  auto body = json_body<BatchCreateRequest>(call.body, read_batch_create_request);
  if (!body.value) return std::move(body.rejection);
  auto& requests = body.value->bookmarks;
  if (Status size = check_batch_size(requests.size()); !size.ok()) {
    return api_error_response(ApiError(size.take_error().message));
  }
  auto drafts = create_bookmarks_from_drafts(call.state, std::move(requests), call.client_gone, call.spawn_network);
  if (!drafts.ok()) return api_error_response(ApiError(drafts.take_error().message));
  if (call.client_gone()) return client_went_away();

  bool wants_copy = false;
  for (const auto& d : *drafts) wants_copy = wants_copy || d.archive_mode == ArchiveMode::Html;
  bool stored = false;
  auto saved = add_bookmark_batch(call.state, std::move(*drafts), &stored);
  return after_create(call, std::move(saved), stored, wants_copy);
}

Response api_update_bookmark(RouteCall& call) {
  auto body = json_body<BookmarkDraft>(call.body, read_bookmark_draft_body);
  if (!body.value) return std::move(body.rejection);
  BookmarkDraft& draft = *body.value;
  draft.id = call.id;  // the path names the bookmark, never the body
  bool wants_copy = draft.archive_mode == ArchiveMode::Html;
  // The window's save flow: no request when the stored URL stays.
  auto saved = save_bookmark(call.state, std::move(draft));
  if (saved.ok() && wants_copy) run_background_archive(call.state, call.spawn_network);
  return answer(std::move(saved));
}

Response api_delete_bookmark(RouteCall& call) { return answer(delete_bookmark(call.state, call.id)); }

Response api_update_bookmark_status(RouteCall& call) {
  auto body = json_body<StatusUpdate>(call.body, read_status_update);
  if (!body.value) return std::move(body.rejection);
  return answer(update_bookmark_status(call.state, call.id, body.value->favorite, body.value->archived));
}

Response api_record_bookmark_open(RouteCall& call) { return answer(record_bookmark_open(call.state, call.id)); }

}  // namespace orvik::api
