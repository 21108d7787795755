// A request as it arrives on the API's socket: the head parsed with the
// server's own limits, then the host and origin guard and the route plan.
// Only routes that read the library run their handler; nothing is written.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "api/routes.hpp"
#include "fuzz_check.hpp"
#include "store/api_controller.hpp"

namespace {

namespace http = boost::beast::http;
using namespace orvik;

struct Fixture {
  SharedState state = make_shared_state(Library{}, "/nonexistent/orvik/orvik.sqlite3",
                                        "/nonexistent/orvik/storage-preference.json", SecurityPreference{}, {},
                                        load_api_server_controller("/nonexistent/orvik/api-server-preference.json"));
  std::shared_ptr<const api::Router> router =
      api::build_api_router(state, api::HostPolicy{"localhost", "orvik-fuzz-host"});
};

std::optional<std::string_view> header(const http::request<http::string_body>& req, http::field field) {
  auto it = req.find(field);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  // The first byte of the input says whether the caller is on this computer.
  if (size == 0) return 0;
  bool from_loopback = data[0] & 1;
  http::request_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(2'097'152);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data + 1, size - 1), ec);
  if (ec || !parser.is_header_done()) return 0;

  const auto& req = parser.get();
  api::RequestHead head;
  head.method = std::string_view(req.method_string().data(), req.method_string().size());
  head.target = std::string_view(req.target().data(), req.target().size());
  head.host = header(req, http::field::host);
  head.origin = header(req, http::field::origin);
  head.content_type = header(req, http::field::content_type);
  head.from_loopback = from_loopback;
  auto plan = fixture.router->plan(head);
  if (plan.answer) {
    ORVIK_FUZZ_CHECK(plan.answer->status >= 400 || plan.answer->status == 200 || plan.answer->status == 204);
    return 0;
  }
  ORVIK_FUZZ_CHECK(plan.route != nullptr);
  ORVIK_FUZZ_CHECK(!plan.route->loopback_only || from_loopback);
  if (plan.route->method == "GET" && !plan.route->reads_body) {
    auto answer = fixture.router->run(plan, parser.is_done() ? req.body() : std::string());
    ORVIK_FUZZ_CHECK(answer.status >= 200 && answer.status < 600);
  }
  return 0;
}
