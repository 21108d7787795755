#include "app/runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>

namespace orvik::app {

namespace {
std::size_t worker_count() {
  // Saving a bookmark blocks a worker for up to its network time limit, so
  // keep a few even on small machines.
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime()
    : workers_(worker_count()),
      blocking_(4),
      command_thread_(1),
      network_(2),
      command_order_(boost::asio::make_strand(command_thread_)) {}

Runtime& Runtime::get() {
  // Never destroyed: tasks may still be running when the process exits, and
  // joining them from a static destructor would hold up the exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> job) { boost::asio::post(workers_, std::move(job)); }

void Runtime::spawn_blocking(std::function<void()> job) { boost::asio::post(blocking_, std::move(job)); }

api::ApiRuntime Runtime::api() { return api::ApiRuntime{network_.get_executor(), blocking_.get_executor()}; }

void Runtime::run_command(std::function<void()> job) { boost::asio::post(command_order_, std::move(job)); }

}  // namespace orvik::app
