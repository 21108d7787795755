#pragma once
// The route table and what the server asks of it once a request's head has
// arrived. Paths are matched on the raw target: literal segments compared
// exactly, a ":id" segment taking any one non-empty segment, a literal
// winning over ":id" where both fit. A path without a route is 404, a method
// the path lacks 405 with Allow, and HEAD is answered by a GET route.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request_guard.hpp"
#include "api/response.hpp"
#include "store/state.hpp"

namespace orvik::api {

// Starts a job that waits on page requests where no slow site holds up
// another's thread; nothing waits for it.
using Spawner = std::function<void(std::function<void()>)>;

// A thread of its own for each job: for routers built without the runtime's.
void spawn_on_own_thread(std::function<void()> job);

// What a handler receives, in its input order.
struct RouteCall {
  const SharedState& state;
  // The ":id" segment, percent-decoded; empty for paths without one.
  std::string id;
  // The raw query, without "?".
  std::string query;
  // The buffered body of a route that reads one.
  std::string body;
  // Whether the client has closed its connection; a long handler asks before
  // it commits, so that an abandoned request changes nothing.
  std::function<bool()> client_gone = [] { return false; };
  // Where the jobs of a create and the background saved-copy runs go.
  Spawner spawn_network = spawn_on_own_thread;
};

using Handler = Response (*)(RouteCall& call);

struct Route {
  std::string_view method;
  std::string_view pattern;
  Handler handler;
  // A JSON body: its Content-Type is checked before it is buffered.
  bool reads_body = false;
  // Names files on this computer or operates the app lock.
  bool loopback_only = false;
};

struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> content_type;
  bool from_loopback = false;
};

// A request either answered at once, or routed: its body is read when the
// route reads one, then the handler runs (on a thread that may block).
struct RoutePlan {
  std::optional<Response> answer;
  const Route* route = nullptr;
  std::string id;
  std::string query;
};

class Router {
 public:
  Router(SharedState state, std::vector<Route> routes, HostPolicy policy, Spawner spawn_network = {});
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  RoutePlan plan(const RequestHead& head) const;
  // Runs the planned route's handler; blocking.
  Response run(const RoutePlan& plan, std::string body, std::function<bool()> client_gone = {}) const;

 private:
  struct Path {
    std::vector<std::string_view> segments;  // ":id" marks the parameter
    std::vector<const Route*> routes;        // in registration order
    std::string allow;
  };
  const Path* match(std::string_view path, std::string_view& id_segment) const;

  SharedState state_;
  std::vector<Route> routes_;
  std::vector<Path> paths_;
  HostPolicy policy_;
  Spawner spawn_network_;
};

}  // namespace orvik::api
