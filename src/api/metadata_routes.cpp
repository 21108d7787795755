// Page details over the API: fetched for any URL (no library, so also while
// the app is locked), or refreshed for a stored bookmark by the window's own
// optimistic flow. Neither announces a change or touches the saved copies.
#include "api/bodies.hpp"
#include "api/errors.hpp"
#include "api/routes.hpp"
#include "library/metadata_refresh.hpp"
#include "retrieval/metadata_fetch.hpp"

namespace orvik::api {

Response api_fetch_metadata(RouteCall& call) {
  auto body = json_body<UrlRequest>(call.body, read_url_request);
  if (!body.value) return std::move(body.rejection);
  return answer(fetch_page_metadata(body.value->url));
}

Response api_refresh_metadata(RouteCall& call) { return answer(refresh_metadata(call.state, call.id)); }

}  // namespace orvik::api
