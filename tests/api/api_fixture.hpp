/*
 * Gives each API test a server of its own on a system-chosen port. A temporary folder holds the
 * database and the preference files, two network threads and one blocking thread run the work, and
 * a shared state built from a seeded library backs the server. A test may call seed first, then
 * start, which records the bound port; call then opens a fresh connection per request and sends
 * host() as the Host value. TearDown stops a started server before the fixture's members, its
 * pools and state among them, are destroyed.
 */
#pragma once
// An API server on 127.0.0.1 at a port the system picks, over a state on a
// temporary data folder, with network threads and a blocking pool of its own.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/lifecycle.hpp"
#include "http_client.hpp"
#include "library/library_fixture.hpp"
#include "store/persist.hpp"
#include "store/state.hpp"
#include "temp_dir.hpp"

namespace orvik::testing {

// A port nothing listens on right now.
inline std::uint16_t free_port() {
  // Binding port 0 lets the system pick the port; the acceptor closes on return, so the port is
  // only known free at the moment of the call.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A listener of another program, holding its port.
struct Squatter {
  boost::asio::io_context io;
  // The acceptor opens, binds and listens at construction and keeps the port for the Squatter's
  // whole lifetime.
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

class ApiTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, so dir already exists when this path and the state below are built.
  std::filesystem::path database = dir / "orvik.sqlite3";
  boost::asio::thread_pool io{2};
  boost::asio::thread_pool blocking{1};
  // Built at construction over an empty library, so a test that never calls seed still has a valid
  // state and database.
  SharedState state = make_state(Library{});
  std::unique_ptr<api::RunningServer> server;
  std::uint16_t port = 0;

  // A test whose start failed leaves server null, so nothing is stopped.
  void TearDown() override {
    if (server) server->stop();
  }

  api::ApiRuntime runtime() { return api::ApiRuntime{io.get_executor(), blocking.get_executor()}; }

  SharedState make_state(Library library, SecurityPreference security = {}) {
    // Stores the library as a diff from an empty one into the database before the state loads it;
    // EXPECT rather than ASSERT because the function must return a value.
    EXPECT_TRUE(write_library_diff(database, Library{}, library).ok());
    return make_shared_state(std::move(library), database, dir / "storage-preference.json", std::move(security), {},
                             load_api_server_controller(dir / "api-server-preference.json"));
  }
  // Must come before start, because start hands the current state to the server.
  void seed(Library library) { state = make_state(std::move(library)); }

  void start(api::ServerLimits limits = {}, std::string interface = "127.0.0.1") {
    auto started = api::start_api_server(state, ApiServerPreference{1, true, std::move(interface), 0}, runtime(), limits);
    // On failure the ASSERT returns from start, leaving server null and port 0.
    ASSERT_TRUE(started.ok()) << started.error();
    server = std::move(started).value();
    // Records the port of the first listening endpoint; call and host use it.
    port = server->local_endpoints().at(0).port();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // One request on a connection of its own.
  HttpAnswer call(const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  std::optional<std::string> body = std::nullopt) {
    HttpClient client(port);
    EXPECT_TRUE(client.connected());
    client.send(http_request(method, target, host(), headers, body));
    // A HEAD answer has no body to read, so the client is told not to wait for one.
    auto answer = client.read_answer(method == "HEAD");
    EXPECT_TRUE(answer.has_value()) << method << " " << target << " got no answer";
    // When no answer came, the failure is already recorded and an empty answer is returned so the
    // test can continue.
    return answer.value_or(HttpAnswer{});
  }
  HttpAnswer get(const std::string& target) { return call("GET", target); }
  HttpAnswer send_json(const std::string& method, const std::string& target, const std::string& body) {
    return call(method, target, {{"Content-Type", "application/json"}}, body);
  }

  // The first dereference reaches the guard from lock, the second the flag it protects.
  void set_locked(bool locked) { **state.app_locked->lock() = locked; }
};

}  // namespace orvik::testing
