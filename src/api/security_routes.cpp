// The app lock over the API: read its state, change the password and the
// timeout, lock and unlock. None passes the library gate, so all answer while
// the app is locked; the operations' own lock serialises them with the
// window's. Password texts are wiped once the operation has answered.
#include "api/bodies.hpp"
#include "api/errors.hpp"
#include "api/routes.hpp"
#include "lock/app_lock.hpp"
#include "lock/password.hpp"

namespace orvik::api {

Response api_get_security(RouteCall& call) { return answer(get_security_status(call.state)); }

Response api_configure_security(RouteCall& call) {
  auto body = json_body<SecurityRequest, Holds::Secret>(call.body, read_security_request);
  wipe_secret(call.body);
  if (!body.value) return std::move(body.rejection);
  SecurityRequest& request = *body.value;
  Response answered = answer(update_security_settings(call.state, request.current_password, request.new_password,
                                                      request.timeout_minutes, request.remove_password));
  if (request.current_password) wipe_secret(*request.current_password);
  if (request.new_password) wipe_secret(*request.new_password);
  return answered;
}

Response api_lock(RouteCall& call) { return answer(engage_app_lock(call.state)); }

Response api_unlock(RouteCall& call) {
  auto body = json_body<PasswordRequest, Holds::Secret>(call.body, read_password_request);
  wipe_secret(call.body);
  if (!body.value) return std::move(body.rejection);
  Response answered = answer(unlock_with_password(call.state, body.value->password));
  wipe_secret(body.value->password);
  return answered;
}

}  // namespace orvik::api
