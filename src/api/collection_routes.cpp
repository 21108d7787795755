// Collections and saved queries over the API. A POST always creates, whatever
// the body holds under "id"; a PUT takes the id from the path alone. Saved
// query changes are announced to the window, collection changes are not.
#include "api/bodies.hpp"
#include "api/errors.hpp"
#include "api/library_events.hpp"
#include "api/routes.hpp"
#include "json/writer.hpp"
#include "library/operations.hpp"
#include "store/snapshot.hpp"

namespace orvik::api {

namespace {

// The body's draft with the id the route decides: none for a create, the
// path's for a change. Any "id" in the body is dropped.
std::optional<CollectionDraft> draft_with_id(Extracted<CollectionDraft>& body, OptionalText id) {
  if (!body.value) return std::nullopt;
  return CollectionDraft{std::move(id), std::move(body.value->name), std::move(body.value->color)};
}

std::optional<SavedQueryDraft> draft_with_id(Extracted<SavedQueryDraft>& body, OptionalText id) {
  if (!body.value) return std::nullopt;
  return SavedQueryDraft{std::move(id), std::move(body.value->name), std::move(body.value->query)};
}

// The list of one kind of record, as the snapshot holds it.
template <class Records>
Response list_answer(const SharedState& state, Records LibrarySnapshot::*records) {
  auto snapshot = get_snapshot(state);
  if (!snapshot.ok()) return api_error_response(ApiError(snapshot.take_error().message));
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : (*snapshot).*records) write_json(w, *r);
  w.end_array();
  return json_answer(std::move(out));
}

// The snapshot of a saved-query change, with the event after a success.
Response announced(const SharedState& state, Result<LibrarySnapshot> changed) {
  if (changed.ok()) notify_api_library_changed(state);
  return answer(std::move(changed));
}

}  // namespace

Response api_list_collections(RouteCall& call) { return list_answer(call.state, &LibrarySnapshot::collections); }

Response api_create_collection(RouteCall& call) {
  auto body = json_body<CollectionDraft>(call.body, read_collection_draft_body);
  auto draft = draft_with_id(body, std::nullopt);
  if (!draft) return std::move(body.rejection);
  return answer(save_collection(call.state, std::move(*draft)));
}

Response api_update_collection(RouteCall& call) {
  auto body = json_body<CollectionDraft>(call.body, read_collection_draft_body);
  auto draft = draft_with_id(body, call.id);
  if (!draft) return std::move(body.rejection);
  return answer(save_collection(call.state, std::move(*draft)));
}

Response api_delete_collection(RouteCall& call) { return answer(delete_collection(call.state, call.id)); }

Response api_list_saved_queries(RouteCall& call) { return list_answer(call.state, &LibrarySnapshot::saved_queries); }

Response api_create_saved_query(RouteCall& call) {
  auto body = json_body<SavedQueryDraft>(call.body, read_saved_query_draft_body);
  auto draft = draft_with_id(body, std::nullopt);
  if (!draft) return std::move(body.rejection);
  return announced(call.state, save_saved_query(call.state, std::move(*draft)));
}

Response api_update_saved_query(RouteCall& call) {
  auto body = json_body<SavedQueryDraft>(call.body, read_saved_query_draft_body);
  auto draft = draft_with_id(body, call.id);
  if (!draft) return std::move(body.rejection);
  return announced(call.state, save_saved_query(call.state, std::move(*draft)));
}

Response api_delete_saved_query(RouteCall& call) {
  return announced(call.state, delete_saved_query(call.state, call.id));
}

}  // namespace orvik::api
