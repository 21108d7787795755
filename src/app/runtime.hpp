#pragma once
// The process-wide async runtime: a pool of worker threads for the
// asynchronous commands, a separate pool for blocking work so that long bodies
// such as password hashing never hold a worker, one dedicated command thread
// on which the synchronous commands run one at a time, in the order they
// arrive, the network threads of the local API, which only move bytes and
// never wait on anything else, and threads of their own for work that waits
// on page requests, so that no slow site holds a worker. Created on first
// use; lives for the process.
#include <functional>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "api/lifecycle.hpp"
#include "app/network_threads.hpp"

namespace orvik::app {

class Runtime {
 public:
  // The one runtime, created by the first call from any thread.
  static Runtime& get();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::thread_pool& workers() { return workers_; }
  boost::asio::thread_pool& blocking() { return blocking_; }
  boost::asio::thread_pool& command_thread() { return command_thread_; }
  // Where the local API runs: the network threads, and name look-ups on the
  // pool for blocking work.
  api::ApiRuntime api();

  // Runs `job` on a worker thread; nothing waits for it.
  void spawn(std::function<void()> job);
  // Runs `job` on the pool for blocking work.
  void spawn_blocking(std::function<void()> job);
  // Queues `job` behind every synchronous command queued before it.
  void run_command(std::function<void()> job);
  // Runs `job`, which waits on page requests, on a thread of its own kind:
  // an idle one, else a new one, never behind another job.
  void spawn_network(std::function<void()> job);

 private:
  Runtime();
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool command_thread_;
  boost::asio::thread_pool network_;
  // The strand states the order guarantee outright rather than leaning on the
  // pool having a single thread.
  boost::asio::strand<boost::asio::thread_pool::executor_type> command_order_;
  NetworkThreads page_requests_;
};

}  // namespace orvik::app
