#pragma once
// Starting, serving, stopping and replacing the local HTTP server. A running
// server lives in the controller's slot; the slot lock serialises every start
// and stop.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "api/http_server.hpp"
#include "json/result.hpp"
#include "store/state.hpp"

namespace orvik::api {

// Where the server runs: the network threads (sockets and timers only, never
// blocked) and the pool for blocking work, which runs the name look-ups; and
// where work that waits on page requests runs, each job on a thread of its own
// kind so that no slow site holds another's thread (empty where none is needed).
struct ApiRuntime {
  boost::asio::any_io_executor io;
  boost::asio::any_io_executor blocking;
  std::function<void(std::function<void()>)> spawn_network = {};
};

class RunningServer : public RunningApiServer {
 public:
  explicit RunningServer(std::shared_ptr<HttpServer> server) : server_(std::move(server)) {}
  // Dropping a running server starts its graceful shutdown without waiting.
  ~RunningServer() override { server_->shutdown(); }
  bool ended() const override { return server_->ended(); }
  void stop() override {
    server_->shutdown();
    server_->wait_until_ended();
  }
  std::vector<boost::asio::ip::tcp::endpoint> local_endpoints() const { return server_->local_endpoints(); }

 private:
  std::shared_ptr<HttpServer> server_;
};

// Binds the first of the resolved addresses that accepts; "localhost" binds
// every address it resolves to, leaving out only those the machine lacks.
// A failure is the system's text for the last address tried.
Result<std::vector<boost::asio::ip::tcp::acceptor>> bind_listeners(
    const std::string& interface, const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
    const boost::asio::any_io_executor& io);

// Resolves the interface, binds, builds the router over the state and starts
// serving. Touches neither the slot nor the last error. Failures read "Could
// not bind the API server to {interface}:{port}: {error}".
Result<std::unique_ptr<RunningServer>> start_api_server(const SharedState& state, const ApiServerPreference& settings,
                                                        const ApiRuntime& runtime, ServerLimits limits = {});

// At start-up: starts the server when the settings enable it. A failed start
// goes to standard error and becomes the last error; nothing fails.
void run_api_server(const SharedState& state, const ApiRuntime& runtime);

// With the slot lock held: empties the slot, waiting until that server has
// closed every connection.
void stop_api_server(std::unique_ptr<RunningApiServer>& slot);

}  // namespace orvik::api
