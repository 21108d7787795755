#pragma once
// How an operation's error text becomes an HTTP answer: the status is chosen
// from the words of the message alone, and the body is {"error": message}.
#include <string>
#include <string_view>

#include "api/response.hpp"
#include "json/result.hpp"
#include "store/records_json.hpp"
#include "store/snapshot.hpp"

namespace orvik::api {

// "Orvik is locked" (the whole text) 423; "no longer exists" or "not
// available" 404; "already" or a leading "STORAGE_FILE_EXISTS:" 409; "Could
// not fetch" or "took too long" 502; anything else 400. Never 500.
unsigned api_error_status(std::string_view message);

struct ApiError {
  explicit ApiError(std::string text) : message(std::move(text)), status(api_error_status(message)) {}
  std::string message;
  unsigned status;
};

// The error's status with the body {"error": message}.
Response api_error_response(const ApiError& error);

// 403 {"error": text}: a request refused before or instead of routing.
Response forbidden(std::string_view text);

// 200 with the JSON of a successful result, else the error answer.
template <class T>
Response answer(Result<T> result) {
  if (!result.ok()) return api_error_response(ApiError(result.take_error().message));
  return json_answer(to_compact_json(*result));
}

inline Response answer(Result<LibrarySnapshot> result) {
  if (!result.ok()) return api_error_response(ApiError(result.take_error().message));
  return json_answer(snapshot_json(*result));
}

}  // namespace orvik::api
