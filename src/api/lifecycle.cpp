/*
 * Starts and stops the API server from its settings. The interface is parsed as an address or else
 * resolved with getaddrinfo on the blocking executor, the endpoints are bound to listeners, and
 * only then is the router built and serving started. run_api_server holds the slot mutex while
 * starting and records either the running server or the error text. A non-loopback listener prints
 * a warning.
 */
#include "api/lifecycle.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <sstream>

#include <boost/asio/post.hpp>

#include "api/request_guard.hpp"
#include "api/routes.hpp"
#include "store/text.hpp"

namespace orvik::api {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The system's resolver, as a blocking call.
Result<std::vector<tcp::endpoint>> look_up(const std::string& name, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is passed, so the port is set on each address afterwards.
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // With EAI_SYSTEM, the cause is in errno rather than in the resolver's code.
    std::string cause = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return make_error("failed to lookup address information: " + cause);
  }
  std::vector<tcp::endpoint> endpoints;
  for (addrinfo* a = found; a; a = a->ai_next) {
    tcp::endpoint endpoint;
    // An address longer than the endpoint's storage is skipped.
    if (a->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
    endpoint.resize(a->ai_addrlen);
    endpoint.port(port);
    // getaddrinfo may list the same address more than once; keeping one copy means each address is
    // bound only once.
    if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end()) endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  return endpoints;
}

// An address needs no look-up; "[::1]" names the IPv6 address it brackets.
Result<std::vector<tcp::endpoint>> resolve(const std::string& interface, std::uint16_t port,
                                           const ApiRuntime& runtime) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(interface, ec);
  // "[::1]" fails as a plain address, so the text between the brackets is parsed as IPv6.
  if (ec && interface.size() > 2 && interface.front() == '[' && interface.back() == ']') {
    address = asio::ip::make_address_v6(interface.substr(1, interface.size() - 2), ec);
  }
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
  std::promise<Result<std::vector<tcp::endpoint>>> done;
  auto answer = done.get_future();
  // done and interface are captured by reference, which works because this call waits on the
  // future until the lookup has finished.
  asio::post(runtime.blocking, [&done, &interface, port] { done.set_value(look_up(interface, port)); });
  return answer.get();
}

Result<tcp::acceptor> listen_on(const tcp::endpoint& endpoint, const asio::any_io_executor& io,
                                boost::system::error_code& failure) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // Connections over the server's connection cap wait in this backlog.
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    failure = ec;
    return make_error(ec.message());
  }
  return acceptor;
}

bool is_localhost(const std::string& interface) { return equals_ignoring_ascii_case(interface, "localhost"); }

}  // namespace

Result<std::vector<tcp::acceptor>> bind_listeners(const std::string& interface,
                                                  const std::vector<tcp::endpoint>& endpoints,
                                                  const asio::any_io_executor& io) {
  // "localhost" binds every address it resolves to, such as both IPv4 and IPv6 loopback. Any other
  // name binds only the first address that works.
  const bool everywhere = is_localhost(interface);
  std::vector<tcp::acceptor> listeners;
  std::string last_failure = "could not resolve to any address";
  for (const auto& endpoint : endpoints) {
    boost::system::error_code code;
    auto listener = listen_on(endpoint, io, code);
    if (listener.ok()) {
      listeners.push_back(std::move(listener).value());
      if (!everywhere) break;
      continue;
    }
    last_failure = listener.error();
    // A family the system lacks, or an address this machine does not have, is skipped for
    // localhost. Any other failure, such as the port being in use, fails the whole start.
    bool absent = code == asio::error::address_family_not_supported || code.value() == EADDRNOTAVAIL;
    if (everywhere && !absent) return make_error(last_failure);
  }
  // An empty endpoint list leaves the starting text "could not resolve to any address" as the
  // error.
  if (listeners.empty()) return make_error(last_failure);
  return listeners;
}

namespace {

std::string endpoint_text(const tcp::endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;
  return out.str();
}

void warn_when_reachable_from_elsewhere(const std::vector<tcp::endpoint>& endpoints) {
  std::string exposed;
  for (const auto& e : endpoints) {
    if (is_loopback_address(e.address())) continue;
    if (!exposed.empty()) exposed += ", ";
    exposed += endpoint_text(e);
  }
  if (exposed.empty()) return;
  std::fprintf(stderr,
               "Orvik API server is listening on %s, which is not a loopback address: other computers can reach "
               "the API, which has no password\n",
               exposed.c_str());
}

}  // namespace

Result<std::unique_ptr<RunningServer>> start_api_server(const SharedState& state, const ApiServerPreference& settings,
                                                        const ApiRuntime& runtime, ServerLimits limits) {
  auto fail = [&](const std::string& cause) {
    return make_error("Could not bind the API server to " + settings.interface + ":" + std::to_string(settings.port) +
                      ": " + cause);
  };
  auto endpoints = resolve(settings.interface, settings.port, runtime);
  if (!endpoints.ok()) return fail(endpoints.error());
  auto listeners = bind_listeners(settings.interface, *endpoints, runtime.io);
  if (!listeners.ok()) return fail(listeners.error());

  // The router is built only once the listeners are bound.
  auto router = build_api_router(state, HostPolicy{settings.interface, machine_host_name()}, runtime.spawn_network);
  auto server = serve_api_server(runtime.io, std::move(listeners).value(), std::move(router), limits);
  // The bound endpoints are used, so a port of 0 is reported as the port that was actually
  // assigned.
  warn_when_reachable_from_elsewhere(server->local_endpoints());
  return std::make_unique<RunningServer>(std::move(server));
}

void run_api_server(const SharedState& state, const ApiRuntime& runtime) {
  auto settings = read_api_settings(state.api_server);
  if (!settings.ok() || !settings->enabled) return;
  // The mutex is held across the whole start, so two runs cannot both fill the slot.
  std::lock_guard<std::mutex> slot(state.api_server.shared->slot_mutex);
  auto started = start_api_server(state, *settings, runtime);
  if (started.ok()) {
    state.api_server.shared->slot = std::move(started).value();
    (void)set_api_error(state.api_server, std::nullopt);
    return;
  }
  std::fprintf(stderr, "Orvik API server could not start: %s\n", started.error().c_str());
  (void)set_api_error(state.api_server, started.error());
}

void stop_api_server(std::unique_ptr<RunningApiServer>& slot) {
  // The slot is empty before stop runs; an empty slot does nothing.
  std::unique_ptr<RunningApiServer> server = std::move(slot);
  if (!server) return;
  server->stop();
}

}  // namespace orvik::api
