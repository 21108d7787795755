#pragma once
// The local API's HTTP/1.1 server on Boost.Beast: one task per connection,
// keep-alive and pipelined requests answered in order, "Expect:
// 100-continue" answered before a body is read, HEAD answered without a body.
// The network threads only read and write; every handler runs on the
// handler pool and its answer is written back on the connection's strand.
//
// A request head or body that does not arrive within its time limit ends the
// connection, and so does an answer the client stops reading, so no stalled
// client holds up a stop. At most `max_connections` connections are served at
// once; further ones wait in the listen queue.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/router.hpp"

namespace orvik::api {

struct ServerLimits {
  std::chrono::milliseconds head_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  // An answer that makes no progress for this long ends its connection.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  std::size_t max_connections = 256;
  std::uint64_t body_limit = 2'097'152;
  std::uint32_t header_limit = 64 * 1024;
};

class HttpServer;

// Starts serving the router on every listener, each connection a task of its
// own; returns at once with the handle that stops it.
std::shared_ptr<HttpServer> serve_api_server(boost::asio::any_io_executor io,
                                             std::vector<boost::asio::ip::tcp::acceptor> listeners,
                                             std::shared_ptr<const Router> router, ServerLimits limits = {});

class HttpServer {
 public:
  // Stops accepting, closes idle connections at once and lets every request
  // in progress be answered, then closes its connection. Returns at once.
  void shutdown();
  // Whether serving has ended: every listener and connection closed.
  bool ended() const;
  void wait_until_ended();
  std::vector<boost::asio::ip::tcp::endpoint> local_endpoints() const;

  class Impl;

 private:
  friend std::shared_ptr<HttpServer> serve_api_server(boost::asio::any_io_executor,
                                                      std::vector<boost::asio::ip::tcp::acceptor>,
                                                      std::shared_ptr<const Router>, ServerLimits);
  explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvik::api
