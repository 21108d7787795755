#pragma once
// One HTTP answer of the local API, before the server writes it.
#include <string>

namespace orvik::api {

struct Response {
  unsigned status = 200;
  // Empty for the answers without a body type (404, 405).
  std::string content_type;
  std::string body;
  // The Allow header of a 405.
  std::string allow;
};

inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kPlainTextType = "text/plain; charset=utf-8";

inline Response json_answer(std::string json, unsigned status = 200) {
  return Response{status, kJsonType, std::move(json), {}};
}

// A refusal of the request as the framework gives it: a plain-text body.
inline Response text_rejection(unsigned status, std::string text) {
  return Response{status, kPlainTextType, std::move(text), {}};
}

inline Response empty_answer(unsigned status) { return Response{status, {}, {}, {}}; }

}  // namespace orvik::api
