#include "api/errors.hpp"

#include "json/writer.hpp"

namespace orvik::api {

namespace {
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An answer never quotes what the request sent: a failed page request names
// its address at the end (" for url (...)"), which is left out here.
std::string_view without_request_url(std::string_view message) {
  std::size_t at = message.find(" for url (");
  if (at == std::string_view::npos || !message.ends_with(')')) return message;
  return message.substr(0, at);
}

std::string error_body(std::string_view message) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("error", message);
  w.end_object();
  return out;
}
}  // namespace

unsigned api_error_status(std::string_view message) {
  if (message == "Orvik is locked") return 423;
  if (contains(message, "no longer exists")) return 404;
  if (contains(message, "not available")) return 404;
  if (contains(message, "already")) return 409;
  if (message.starts_with("STORAGE_FILE_EXISTS:")) return 409;
  if (contains(message, "Could not fetch")) return 502;
  if (contains(message, "took too long")) return 502;
  return 400;
}

Response api_error_response(const ApiError& error) {
  return json_answer(error_body(without_request_url(error.message)), error.status);
}

Response forbidden(std::string_view text) { return json_answer(error_body(text), 403); }

}  // namespace orvik::api
