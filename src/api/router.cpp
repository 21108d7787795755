/*
 * Groups the route table by pattern once, then handles each request in two steps. plan checks the
 * head in a fixed order: Host and Origin policy, path, method, loopback restriction, id decoding,
 * then JSON type. It either fixes an answer or names a route. run later calls that route's handler
 * with the state, id, query and buffered body. Path entries keep pointers into routes_, so routes_
 * must not be resized after construction.
 */
#include "api/router.hpp"

#include <exception>
#include <thread>

#include "api/bodies.hpp"
#include "api/errors.hpp"
#include "store/text.hpp"
#include "url/url.hpp"

namespace orvik::api {

namespace {

constexpr std::string_view kParameter = ":id";

// Splitting starts after the first character, which must be "/"; match checks this for request
// paths, and patterns are written that way.
std::vector<std::string_view> split_segments(std::string_view path) {
  // "/a/b" gives "a", "b"; "/" gives one empty segment, as "/a/" ends in one.
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  for (;;) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// The thread is detached and nothing joins it, so the job must own or share whatever it uses after
// the caller returns.
void spawn_on_own_thread(std::function<void()> job) { std::thread(std::move(job)).detach(); }

Router::Router(SharedState state, std::vector<Route> routes, HostPolicy policy, Spawner spawn_network)
    : state_(std::move(state)),
      routes_(std::move(routes)),
      policy_(std::move(policy)),
      spawn_network_(std::move(spawn_network)) {
  // Routes with identical segment lists share one Path, and its Allow text collects their methods
  // in table order; "/api/v1/bookmarks/:id" gives "GET,HEAD,PUT,DELETE".
  for (const Route& route : routes_) {
    auto segments = split_segments(route.pattern);
    Path* path = nullptr;
    for (auto& p : paths_)
      if (p.segments == segments) path = &p;
    if (!path) path = &paths_.emplace_back(Path{std::move(segments), {}, {}});
    path->routes.push_back(&route);
    if (!path->allow.empty()) path->allow += ",";
    path->allow += route.method;
    if (route.method == "GET") path->allow += ",HEAD";
  }
}

const Router::Path* Router::match(std::string_view raw_path, std::string_view& id_segment) const {
  // A target not starting with "/", such as an absolute URL or "*", matches nothing and ends as
  // 404.
  if (raw_path.empty() || raw_path.front() != '/') return nullptr;
  auto segments = split_segments(raw_path);
  const Path* best = nullptr;
  for (const Path& path : paths_) {
    // Only patterns with as many segments can fit, and ":id" needs a non-empty segment, so
    // "/api/v1/bookmarks//status" fits nothing.
    if (path.segments.size() != segments.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < segments.size() && fits; ++i) {
      fits = path.segments[i] == kParameter ? !segments[i].empty() : path.segments[i] == segments[i];
    }
    if (!fits) continue;
    // Where two patterns fit, the first segment where they differ decides:
    // a literal there wins over the parameter.
    if (best) {
      // For "/api/v1/bookmarks/batch" both "bookmarks/batch" and "bookmarks/:id" fit; at the
      // fourth segment the literal side wins, whichever was registered first.
      for (std::size_t i = 0; i < segments.size(); ++i) {
        bool mine = path.segments[i] == kParameter;
        bool theirs = best->segments[i] == kParameter;
        if (mine != theirs) {
          if (!mine) best = &path;
          break;
        }
      }
    } else {
      best = &path;
    }
  }
  if (best) {
    // id_segment is left untouched when the match has no parameter, so callers pass it in empty.
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (best->segments[i] == kParameter) id_segment = segments[i];
  }
  return best;
}

RoutePlan Router::plan(const RequestHead& head) const {
  RoutePlan plan;
  // The policy runs first, so a foreign request gets 403 even for a path that does not exist.
  if (auto refused = refuse_foreign_request(policy_, head.host, head.origin)) {
    plan.answer = std::move(*refused);
    return plan;
  }
  std::string_view target = head.target;
  std::size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  // The path is matched before percent-decoding, so an encoded "%2F" stays inside one segment.
  if (question != std::string_view::npos) plan.query = std::string(target.substr(question + 1));

  std::string_view id_segment;
  const Path* path = match(raw_path, id_segment);
  if (!path) {
    plan.answer = empty_answer(404);
    return plan;
  }
  // HEAD is looked up as GET, so a path without a GET route answers HEAD with 405.
  std::string_view method = head.method == "HEAD" ? std::string_view("GET") : head.method;
  for (const Route* route : path->routes)
    if (route->method == method) plan.route = route;
  if (!plan.route) {
    Response refused = empty_answer(405);
    refused.allow = path->allow;
    plan.answer = std::move(refused);
    return plan;
  }
  // Checked after method routing, so a remote caller still gets 404 or 405 on these paths but
  // never reaches the handler.
  if (plan.route->loopback_only && !head.from_loopback) {
    plan.answer = refuse_remote_caller();
    return plan;
  }
  if (!id_segment.empty()) {
    plan.id = url::percent_decode(id_segment);
    if (!is_valid_utf8(plan.id)) {
      plan.answer = text_rejection(400, "Invalid URL: the path segment is not valid UTF-8 once percent-decoded");
      return plan;
    }
  }
  // Only the declared type is checked, before any body is read; a body route without Content-Type
  // gets 415.
  if (plan.route->reads_body && !(head.content_type && is_json_content_type(*head.content_type))) {
    plan.answer = text_rejection(415, "Expected request with `Content-Type: application/json`");
    return plan;
  }
  return plan;
}

Response Router::run(const RoutePlan& plan, std::string body, std::function<bool()> client_gone) const {
  // Empty functions leave RouteCall's defaults in place, so a router built without a spawner
  // starts each network job on a detached thread.
  RouteCall call{state_, plan.id, plan.query, std::move(body)};
  if (client_gone) call.client_gone = std::move(client_gone);
  if (spawn_network_) call.spawn_network = spawn_network_;
  try {
    return plan.route->handler(call);
  } catch (const std::exception& e) {
    // Handlers report failures as values; this only keeps the connection answered.
    return api_error_response(ApiError(std::string("The request failed: ") + e.what()));
  } catch (...) {
    return api_error_response(ApiError("The request failed"));
  }
}

}  // namespace orvik::api
